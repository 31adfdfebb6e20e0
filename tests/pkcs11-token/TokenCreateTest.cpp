// Token creation on the bench card: the recognition paths, the objects of a new token with their
// fixed handles, and the new handles of private objects after a logout.
#include <cstring>

#include "TokenBench.h"
#include "chipcore/datamodel/Builders.h"
#include "pkcs11/include/pkcs11_vendor.h"

using namespace tokentest;
namespace dm = chipcore::datamodel;

namespace {

// The mask gets one F for each hex digit of the ATR, so a 4-byte ATR gives 8 digits and a mask of
// 8. The ATR is read from the bench's own card, so the row describes exactly that card; extra adds
// further properties such as Applet and Aid.
std::string atrRow(const Bench& b, const std::string& extra) {
    const std::string atr = chipcore::core::hexToString(b.card->atr());
    return cardRow(property("ATR", atr) + property("ATRMask", std::string(atr.size(), 'F')) + extra);
}

// A missing object also gives false, so a negative expectation built on this cannot tell an absent
// object from a different value. The const_cast is there because CK_ATTRIBUTE holds a plain
// pointer even for a value to compare.
bool has(Token& token, CK_OBJECT_HANDLE handle, CK_ATTRIBUTE_TYPE type, const void* value, CK_ULONG length) {
    const std::shared_ptr<corvex::pkcs11::Pkcs11Object> object = token.getObject(handle);
    if (!object) return false;
    CK_ATTRIBUTE a{type, const_cast<void*>(value), length};
    return object->isAttributesMatch(&a, 1);
}

bool hasText(Token& token, CK_OBJECT_HANDLE handle, CK_ATTRIBUTE_TYPE type, const std::string& text) {
    return has(token, handle, type, text.data(), text.size());
}

bool hasUlong(Token& token, CK_OBJECT_HANDLE handle, CK_ATTRIBUTE_TYPE type, CK_ULONG value) {
    return has(token, handle, type, &value, sizeof value);
}

}  // namespace

TEST(TokenCreate, RecognitionPaths) {
    struct Case {
        const char* name;
        // Settings, given the bench (the ATR rows need its card).
        std::function<std::string(const Bench&)> settings;
        bool token;
        // -1 leaves the count unchecked. 0 together with no token is the strictest case: then no
        // command of any kind may be sent.
        int selects;  // SELECT commands the card received
    };
    const Case cases[] = {
        {"applet probed from the AID list", [](const Bench&) { return aidRecognition(); }, true, 1},
        {"default card type: no SELECT while recognising, none for an empty default AID",
         [](const Bench&) { return property("DefaultCardType", "ISO7816"); }, true, 0},
        {"excluded card with a default type: no token, no command",
         [](const Bench& b) {
             // The row describes the bench card itself, so the exclusion has to win over a default
             // type that would otherwise give a token.
             return property("DefaultCardType", "iso7816") + collection("ExcludedSmartCards", atrRow(b, ""));
         },
         false, 0},
        {"model row whose applet does not answer: dropped, then the AID list",
         [](const Bench& b) {
             // The ATR matches, so the row's AID is tried first and costs one SELECT; the fallback
             // to the AID list costs the second.
             return collection("SmartCardsDB", atrRow(b, property("Applet", "iso7816") + property("Aid", "A000000099"))) +
                    aidRecognition();
         },
         true, 2},
        {"nothing known", [](const Bench&) { return std::string(); }, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.settings(c.settings(b));
        // Taken after the settings and before make(), so the difference covers token creation
        // alone.
        const int before = b.sent();
        auto token = b.make();
        EXPECT_EQ(token != nullptr, c.token);
        if (c.selects >= 0) {
            EXPECT_EQ(b.card->count(0xA4), c.selects);
        }
        // A count of zero SELECTs would still let other commands through, so the total is compared
        // as well.
        if (!c.token && c.selects == 0) {
            EXPECT_EQ(b.sent(), before);
        }
    }
}

TEST(TokenCreate, ProfileAndVendorObjectsTakeTheirFixedHandles) {
    Bench b(aidRecognition() + property("EnableICAODataClass", "true") + property("EnablePersonalDataClass", "true") +
            property("EnableCredentialClass", "true"));
    auto token = b.make();
    ASSERT_TRUE(token);
    const CK_ULONG profiles[] = {CKP_BASELINE_PROVIDER, CKP_AUTHENTICATION_TOKEN, CKP_PUBLIC_CERTIFICATES_TOKEN};
    // Handles follow the order of the array: the baseline profile is at 0x08000000, the public
    // certificates one at 0x08000002.
    for (CK_ULONG i = 0; i < 3; ++i) {
        EXPECT_TRUE(hasUlong(*token, 0x08000000 + i, CKA_CLASS, CKO_PROFILE));
        EXPECT_TRUE(hasUlong(*token, 0x08000000 + i, CKA_PROFILE_ID, profiles[i]));
    }
    // Numbers start at 1 and handles at 0, hence the -1: DG1 is at 0x08200000 and DG16 at
    // 0x0820000F. The next handle, 0x08200010, must be empty.
    for (CK_ULONG n = 1; n <= 16; ++n) {
        const CK_OBJECT_HANDLE h = 0x08200000 + n - 1;
        EXPECT_TRUE(hasUlong(*token, h, CKA_CLASS, CKO_ICAO_DATA));
        EXPECT_TRUE(hasText(*token, h, CKA_LABEL, "DG" + std::to_string(n)));
        const CK_BYTE id = static_cast<CK_BYTE>(n);
        EXPECT_TRUE(has(*token, h, CKA_OBJECT_ID, &id, 1));
    }
    EXPECT_FALSE(token->getObject(0x08200010));
    EXPECT_TRUE(hasText(*token, 0x08210000, CKA_LABEL, "Personal Data Information"));
    // The credentials in id order: the user PIN (type 0) and the administrator PIN (type 2).
    const CK_BYTE one = 1, two = 2;
    EXPECT_TRUE(has(*token, 0x08100000, CKA_ID, &one, 1));
    EXPECT_TRUE(hasUlong(*token, 0x08100000, CKA_CREDENTIAL_TYPE, 0));
    EXPECT_TRUE(has(*token, 0x08100001, CKA_ID, &two, 1));
    EXPECT_TRUE(hasUlong(*token, 0x08100001, CKA_CREDENTIAL_TYPE, 2));
    // Objects with fixed handles do not use up the running index, which still stands at its first
    // value.
    EXPECT_EQ(token->getIndexToken(), 1u);
}

TEST(TokenCreate, NoCredentialObjectsWithVirtualSlots) {
    Bench b(aidRecognition() + property("EnableCredentialClass", "true") + property("EnableVirtualSlot", "true"));
    auto token = b.make();
    ASSERT_TRUE(token);
    EXPECT_FALSE(token->getObject(0x08100000));
}

namespace {

// A card content of two private keys and one public key in one application.
struct ContentService : BaseService {
    using BaseService::BaseService;
    // The base analysis runs first and its status is passed on; the content set afterwards is the
    // one the token is to show. Private keys are added before the public key, and the test expects
    // handles 1 and 2 for them and 3 for the public key.
    Status analyseCardContent() override {
        const Status s = BaseService::analyseCardContent();
        auto card = std::make_unique<dm::SmartCard>("Bench");
        auto app = std::make_unique<dm::Application>("App", kApplet);
        for (uint8_t id : {0x45, 0x46}) {
            app->addPrivateKey(dm::RsaPrivateKeyObjectBuilder().label("Key").priv(true).id({id}).keySize(2048).build());
        }
        app->addPublicKey(dm::RsaPublicKeyObjectBuilder().label("Public").priv(false).id({0x45}).keySize(2048).build());
        card->addApplication(std::move(app), true);
        setCardContent(std::move(card));
        return s;
    }
};

}  // namespace

TEST(TokenCreate, LogoutGivesPrivateObjectsNewHandles) {
    Bench b;
    auto token = b.makeWith<ContentService>();
    ASSERT_TRUE(token->getObject(1) && token->getObject(2) && token->getObject(3));
    EXPECT_TRUE(token->getObject(1)->isPrivate() && token->getObject(2)->isPrivate());
    EXPECT_FALSE(token->getObject(3)->isPrivate());
    // Kept only to compare identity after the logout: the same object must come back under another
    // handle, not a rebuilt copy.
    corvex::pkcs11::Pkcs11Object* first = token->getObject(1).get();
    EXPECT_EQ(token->getIndexToken(), 4u);
    token->logout();
    // Private handles 1 and 2 become 4 and 5, the public key keeps 3, and the index moves from 4
    // to 6. Old handles are not given out again, so a stale one finds nothing.
    EXPECT_FALSE(token->getObject(1) || token->getObject(2));
    EXPECT_EQ(token->getObject(4).get(), first);
    EXPECT_TRUE(token->getObject(5) && token->getObject(3));
    EXPECT_EQ(token->getIndexToken(), 6u);
}
