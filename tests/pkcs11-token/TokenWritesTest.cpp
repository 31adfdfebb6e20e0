// Token objects written to the PKCS#15 test card and seen again by a token that analyses the card
// afresh: creation, changed attributes, deletion, refusals that leave card and object as they
// were; key pairs generated on the card; values read from the card on first need.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "TokenBench.h"
#include "cardemu/Pkcs15TestCard.h"
#include "chipcore/asn1/FileSystemHelper.h"
#include "chipcore/card/pkcs15service/PKCS15Service.h"
#include "pkcs11/objectbuilder/Pkcs11ObjectBuilder.h"
#include "pkcs11/objects/CertificateObjects.h"
#include "pkcs11/objects/PrivateKeyObjects.h"
#include "pkcs11/objects/PublicKeyObjects.h"
#include "pkcs11/pkcs11_utils/UniqueId.h"
#include "pkcs11/token/TokenWrites.h"

using namespace tokentest;
using namespace corvex::pkcs11;
using cardemu::Pkcs15TestCard;
namespace dm = chipcore::datamodel;

namespace {

constexpr uint16_t kDf = Pkcs15TestCard::kDf;
const Bytes kP256 = bytes("06 08 2A 86 48 CE 3D 03 01 07");

// The PKCS#15 test card in a reader of the scripted PC/SC service; tokens made by the factory.
struct P15Bench {
    chipcore::test::TempDir dir;
    cardemu::FakePcsc pcsc;
    std::shared_ptr<Pkcs15TestCard> card = std::make_shared<Pkcs15TestCard>();
    // Declared last and therefore destroyed first, while the scripted service and the card still
    // exist.
    std::shared_ptr<chipcore::iso7816::SCardReader> reader;

    // The settings come first because the tokens are made under them, and the card must be in the
    // reader before the connection is opened.
    P15Bench() {
        librarySettings(dir, "");
        pcsc.addReader(kReader);
        pcsc.insertCard(kReader, card);
        reader = std::make_shared<chipcore::iso7816::SCardReader>(kReader, nullptr);
        EXPECT_EQ(reader->connect(3, false), 0u);
    }
    // The settings are a global, so they are dropped here and do not reach the next test.
    ~P15Bench() { gSettings.reset(); }

    // Each call makes a separate token over the same reader, so it knows only what the card itself
    // tells it. The result can be null, which the tests check before they go on with their main
    // token.
    std::shared_ptr<Token> make() {
        auto token = Token::create(reader, nullptr);
        if (token) token->initialize();
        return token;
    }
    // The checks here do not stop the test, so a null token is still returned and the caller has
    // to assert on it.
    std::shared_ptr<Token> loggedIn() {
        auto token = make();
        EXPECT_TRUE(token);
        if (token) {
            EXPECT_EQ(token->authenticate(CKU_USER, secret(Pkcs15TestCard::kUserPin)), CKR_OK);
        }
        return token;
    }
    // The directory files of the card demand the user PIN for writing.
    void protectDirectories() {
        // Only writing is restricted. Reading stays free, which lets tokens without a login list
        // the objects in the refusal test.
        for (uint16_t fid : {0x4402, 0x4403, 0x4404, 0x4405}) card->protectEf({kDf, fid}, 0, 0x81);
    }
};

// Copies the attribute structures but not what they point to: the values must outlive the use of
// the returned vector.
std::vector<CK_ATTRIBUTE> attrs(std::initializer_list<CK_ATTRIBUTE> list) {
    return list;
}

// The attributes hold raw pointers, so the labels, values and static variables behind them must
// exist until create has returned. A template that is refused gives a null object and a failed
// expectation.
std::unique_ptr<Pkcs11Object> build(const std::vector<CK_ATTRIBUTE>& list) {
    auto object = Pkcs11ObjectBuilder::create(list);
    EXPECT_TRUE(object);
    return object;
}

// Variables rather than the plain constants, because an attribute needs the address of its value,
// and not const, because that pointer is a void*.
CK_OBJECT_CLASS kData = CKO_DATA, kCertificate = CKO_CERTIFICATE, kPublic = CKO_PUBLIC_KEY,
                kPrivate = CKO_PRIVATE_KEY;
CK_BBOOL kTrue = CK_TRUE;

// Builds a token data object, public unless told otherwise. The application name is fixed to one
// that is not "MiniDriver", so its value is read back exactly as stored.
std::unique_ptr<Pkcs11Object> dataObject(const std::string& label, const Bytes& value, CK_BBOOL priv = CK_FALSE) {
    static const std::string application = "Bench";
    // Static so that the attribute has an address to point to. Every call overwrites it, so the
    // template has to be used up before the next call, as it is here.
    static CK_BBOOL p;
    p = priv;
    return build(attrs({{CKA_CLASS, &kData, sizeof kData},
                        {CKA_TOKEN, &kTrue, 1},
                        {CKA_PRIVATE, &p, 1},
                        {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
                        {CKA_APPLICATION, const_cast<char*>(application.data()), application.size()},
                        {CKA_VALUE, const_cast<uint8_t*>(value.data()), value.size()}}));
}

// Returns the first object of that class and label that is also a T, or null. The caller does not
// own the pointer, and it must be looked up again when the token is replaced. With a temporary
// token, as in findObject(*b.make(), ...), the result may only be tested for null, since the token
// is gone at the end of the expression.
template <class T = StorageObject>
T* findObject(Token& token, CK_OBJECT_CLASS cls, const std::string& label) {
    for (const auto& [handle, view] : token.getObjects()) {
        auto* object = dynamic_cast<T*>(Token::objectOf(view));
        // The class and label are asked of the storage object, so T can be chosen freely for what
        // the caller wants back.
        auto* storage = dynamic_cast<StorageObject*>(Token::objectOf(view));
        if (object && storage && storage->getClass() == cls && storage->getLabel() == label) return object;
    }
    return nullptr;
}

// checkObjectReady makes the token fetch the value from the card if the object does not hold it
// yet; only then is the attribute read. A missing attribute comes back as an empty value, so the
// two cannot be told apart here.
Bytes valueOf(Token& token, StorageObject& object) {
    bool publicValues = false;
    EXPECT_EQ(token.checkObjectReady(object, publicValues), CKR_OK);
    const auto value = object.getAttribute(CKA_VALUE);
    return value ? value->asVector() : Bytes();
}

// The unique id of a token object carries its card path. The last part of that path is the file
// identifier, or the key reference in the case of a key.
uint16_t fileOf(const StorageObject& object) {
    dm::CardPath path;
    toPath(object.getUniqueId(), path);
    return path.id;
}

}  // namespace

TEST(TokenWrites, ObjectsRoundTripToTheCard) {
    P15Bench b;
    auto token = b.loggedIn();
    ASSERT_TRUE(token);
    const Bytes value = bytes("DA 7A 00 01 02");
    const Bytes certificate = b.card->ecCertificate();
    // The label, identifier and certificate are named locals because the template built in the
    // lambda points into them.
    const std::string certLabel = "Written certificate";
    const Bytes certId = bytes("C1 C2");
    CK_CERTIFICATE_TYPE x509 = CKC_X_509;

    struct Case {
        const char* name;
        // A function instead of a finished object: addObject takes ownership, so the object is
        // built at the moment it is handed over.
        std::function<std::unique_ptr<Pkcs11Object>()> object;
        CK_OBJECT_CLASS cls;
        std::string label;
        Bytes value;
    };
    const Case cases[] = {
        {"data object", [&] { return dataObject("Written data", value); }, CKO_DATA, "Written data", value},
        {"certificate",
         [&] {
             return build(attrs({{CKA_CLASS, &kCertificate, sizeof kCertificate},
                                 {CKA_CERTIFICATE_TYPE, &x509, sizeof x509},
                                 {CKA_TOKEN, &kTrue, 1},
                                 {CKA_LABEL, const_cast<char*>(certLabel.data()), certLabel.size()},
                                 {CKA_ID, const_cast<uint8_t*>(certId.data()), certId.size()},
                                 {CKA_VALUE, const_cast<uint8_t*>(certificate.data()), certificate.size()}}));
         },
         CKO_CERTIFICATE, certLabel, certificate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The number that the next listed object will get as its handle; one creation must use
        // exactly this one.
        const CK_ULONG next = token->getIndexToken();
        CK_OBJECT_HANDLE h = 0;
        ASSERT_EQ(token->addObject(c.object(), &h, 0), CKR_OK);
        EXPECT_EQ(h, next);
        auto* created = dynamic_cast<StorageObject*>(token->getObject(h).get());
        ASSERT_TRUE(created);
        // Kept as a number because the object itself is gone after the removal, when the file is
        // checked once more.
        const uint16_t fid = fileOf(*created);
        // Looks at the card directly, past the token, so a value held only in memory would not
        // pass.
        EXPECT_EQ(b.card->content({kDf, fid}), c.value);

        // A token made afresh lists it from the directory files and reads the value.
        auto fresh = b.make();
        StorageObject* listed = findObject(*fresh, c.cls, c.label);
        ASSERT_TRUE(listed);
        // The path that the first token noted at creation must equal the one that the second token
        // works out from the directory files.
        EXPECT_EQ(listed->getUniqueId(), created->getUniqueId());
        EXPECT_EQ(valueOf(*fresh, *listed), c.value);

        // A changed label and (for the data object) a changed value reach the card.
        const std::string renamed = c.label + " renamed";
        // This changes the object in memory only; nothing is sent to the card before updateObject.
        created->addAttribute(CKA_LABEL, chipcore::core::stringToBytes(renamed));
        // Five bytes, as many as the value the object was created with.
        const Bytes newValue = bytes("0A 0B 0C 0D 0E");  // files keep their size
        if (c.cls == CKO_DATA) created->addAttribute(CKA_VALUE, newValue);
        ASSERT_EQ(token->updateObject(created), CKR_OK);
        // The assignment releases the previous token, so the old listed pointer must not be used
        // before it is looked up again.
        fresh = b.make();
        listed = findObject(*fresh, c.cls, renamed);
        ASSERT_TRUE(listed);
        // The old label must be gone as well, otherwise the change would have added a second
        // directory entry instead of replacing the first.
        EXPECT_FALSE(findObject(*fresh, c.cls, c.label));
        if (c.cls == CKO_DATA) {
            EXPECT_EQ(valueOf(*fresh, *listed), newValue);
        }

        // Setting what it already holds sends nothing.
        const int sent = b.pcsc.count(cardemu::FakePcsc::Transmit);
        ASSERT_EQ(token->updateObject(created), CKR_OK);
        EXPECT_EQ(b.pcsc.count(cardemu::FakePcsc::Transmit), sent);

        // From here on the created pointer is no longer used. The removal is checked in three
        // places: the token's handle, the file on the card, and the directory as a new token reads
        // it.
        ASSERT_EQ(token->removeObject(h, 0), CKR_OK);
        EXPECT_FALSE(token->getObject(h));
        EXPECT_FALSE(b.card->exists({kDf, fid}));
        fresh = b.make();
        EXPECT_FALSE(findObject(*fresh, c.cls, renamed));
    }
}

TEST(TokenWrites, RefusedWritesLeaveCardAndObjectsAsTheyWere) {
    P15Bench b;
    // Set before the first token is made, so that the protection holds for every write in this
    // test.
    b.protectDirectories();
    auto token = b.make();
    ASSERT_TRUE(token);

    // Creation without the user's login: refused, no handle used, nothing left on the card.
    const CK_ULONG next = token->getIndexToken();
    CK_OBJECT_HANDLE h = 0;
    EXPECT_EQ(token->addObject(dataObject("Refused", bytes("01")), &h, 0), CKR_USER_NOT_LOGGED_IN);
    // The handle counter must not move for an object that was never listed. The successful
    // creation below then gets this same number.
    EXPECT_EQ(token->getIndexToken(), next);
    EXPECT_FALSE(findObject(*b.make(), CKO_DATA, "Refused"));
    // Only the directory files are protected, so a value file could have been created before the
    // refusal. Without a directory entry no listing would show it, hence the direct look at the
    // card.
    EXPECT_FALSE(b.card->exists({kDf, 0x4702}));
    // After the login the same creation succeeds.
    ASSERT_EQ(token->authenticate(CKU_USER, secret(Pkcs15TestCard::kUserPin)), CKR_OK);
    ASSERT_EQ(token->addObject(dataObject("Kept", bytes("01 02 03")), &h, 0), CKR_OK);
    EXPECT_EQ(h, next);
    // The login exists on two sides: the logout ends it in the token, the reset below ends it in
    // the card.
    ASSERT_EQ(token->logout(), CKR_OK);
    b.card->reset();  // the card forgets the verification

    // A change the card refuses: the object and the card content keep the old label and value.
    auto* kept = findObject<DataObject>(*token, CKO_DATA, "Kept");
    ASSERT_TRUE(kept);
    const uint16_t fid = fileOf(*kept);
    // Both the label and the value are changed, because each has to be turned back on its own.
    kept->addAttribute(CKA_LABEL, chipcore::core::stringToBytes("Changed"));
    // Three bytes for three: the size fits, so the missing login is the only reason for a refusal.
    kept->addAttribute(CKA_VALUE, bytes("FF FF FF"));
    // The card refuses and the token has to undo what addAttribute did to the object in memory.
    // The next lines check the object, the file, the directory and the card service's own content.
    EXPECT_EQ(token->updateObject(kept), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(kept->getLabel(), "Kept");
    EXPECT_EQ(kept->getValue(), bytes("01 02 03"));
    EXPECT_EQ(b.card->content({kDf, fid}), bytes("01 02 03"));
    EXPECT_TRUE(findObject(*b.make(), CKO_DATA, "Kept"));
    // The card service holds a model of the card's objects beside the token's own list. A new
    // label left in that model would disagree with the card and could be carried along by a later
    // write.
    bool changedInContent = false;
    for (const auto& a : token->getCardService()->getCardObjects()->getApplications())
        for (const auto& o : a->getOpaqueDataObjects()) changedInContent |= o->getLabel() == "Changed";
    EXPECT_FALSE(changedInContent);
    // A second try after the login goes through: nothing of the refused one stayed behind.
    ASSERT_EQ(token->authenticate(CKU_USER, secret(Pkcs15TestCard::kUserPin)), CKR_OK);
    // The label has to be set again because the refused update put the old one back. The value is
    // not set, so this update changes the label alone.
    kept->addAttribute(CKA_LABEL, chipcore::core::stringToBytes("Changed"));
    EXPECT_EQ(token->updateObject(kept), CKR_OK);
    EXPECT_TRUE(findObject(*b.make(), CKO_DATA, "Changed"));
    ASSERT_EQ(token->logout(), CKR_OK);
    b.card->reset();

    // A deletion the card refuses keeps the object listed; without the verification the deletion
    // of this public object is not permitted (C_DestroyObject has no code for a missing log-in).
    CK_OBJECT_HANDLE handle = 0;
    // Finds the handle by comparing pointers. It stays 0, which PKCS#11 reserves as the invalid
    // handle, if the object is no longer listed.
    for (const auto& [hh, view] : token->getObjects())
        if (Token::objectOf(view) == kept) handle = hh;
    EXPECT_EQ(token->removeObject(handle, 0), CKR_ACTION_PROHIBITED);
    // The very same object must still be there, not one rebuilt after the refusal, so that
    // pointers to it remain usable.
    EXPECT_EQ(token->getObject(handle).get(), kept);
    EXPECT_TRUE(findObject(*b.make(), CKO_DATA, "Changed"));
}

TEST(TokenWrites, PrivateObjectIsReadOnlyAfterTheLogin) {
    P15Bench b;
    auto token = b.loggedIn();
    ASSERT_TRUE(token);
    CK_OBJECT_HANDLE h = 0;
    ASSERT_EQ(token->addObject(dataObject("Secret data", bytes("5E C2 E7"), CK_TRUE), &h, 0), CKR_OK);
    // The handle of the private object is overwritten because it is not needed: both objects are
    // looked up by label in another token.
    ASSERT_EQ(token->addObject(dataObject("Open data", bytes("09 E9")), &h, 0), CKR_OK);
    ASSERT_EQ(token->logout(), CKR_OK);
    b.card->reset();

    auto fresh = b.make();
    auto* secretData = findObject(*fresh, CKO_DATA, "Secret data");
    auto* openData = findObject(*fresh, CKO_DATA, "Open data");
    // The private object is listed even without a login, since its label comes from the directory;
    // only its value is withheld.
    ASSERT_TRUE(secretData && openData);
    bool publicValues = false;
    // The failed read must leave the object not ready. If it were marked as read, the attempt
    // after the login would return no value instead of going to the card again.
    EXPECT_EQ(fresh->checkObjectReady(*secretData, publicValues), CKR_FUNCTION_FAILED);
    // Without a login the public object can still be read, so the refusal above belongs to the
    // private object and not to the connection.
    EXPECT_EQ(valueOf(*fresh, *openData), bytes("09 E9"));
    ASSERT_EQ(fresh->authenticate(CKU_USER, secret(Pkcs15TestCard::kUserPin)), CKR_OK);
    EXPECT_EQ(valueOf(*fresh, *secretData), bytes("5E C2 E7"));
}

namespace {

// One kind of key pair to generate. The two templates are functions because generateKeyPair takes
// ownership of the objects.
struct PairTemplate {
    const char* name;
    CK_MECHANISM_TYPE mechanism;
    std::function<std::unique_ptr<Pkcs11Object>()> publicKey;
    std::function<std::unique_ptr<Pkcs11Object>()> privateKey;
};

// The size and the key type are static for the same reason as in dataObject: the attributes need
// an address. The size is overwritten by each call and must be used before the next one.
std::unique_ptr<Pkcs11Object> rsaPublic(const std::string& label, CK_ULONG bits, const Bytes& exponent) {
    static CK_ULONG b;
    static CK_KEY_TYPE rsa = CKK_RSA;
    b = bits;
    return build(attrs({{CKA_CLASS, &kPublic, sizeof kPublic},
                        {CKA_KEY_TYPE, &rsa, sizeof rsa},
                        {CKA_TOKEN, &kTrue, 1},
                        {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
                        {CKA_MODULUS_BITS, &b, sizeof b},
                        {CKA_PUBLIC_EXPONENT, const_cast<uint8_t*>(exponent.data()), exponent.size()},
                        {CKA_VERIFY, &kTrue, 1}}));
}

// Gives neither a size nor an identifier, so whatever the finished key reports of these was filled
// in by the token or the card.
std::unique_ptr<Pkcs11Object> rsaPrivate(const std::string& label) {
    static CK_KEY_TYPE rsa = CKK_RSA;
    return build(attrs({{CKA_CLASS, &kPrivate, sizeof kPrivate},
                        {CKA_KEY_TYPE, &rsa, sizeof rsa},
                        {CKA_TOKEN, &kTrue, 1},
                        {CKA_PRIVATE, &kTrue, 1},
                        {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
                        {CKA_SIGN, &kTrue, 1}}));
}

// Serves for both halves of a pair. The class comes as a pointer because the attribute points to
// it, so callers pass the address of one of the class variables above.
std::unique_ptr<Pkcs11Object> ecKey(CK_OBJECT_CLASS* cls, const std::string& label) {
    static CK_KEY_TYPE ec = CKK_EC;
    return build(attrs({{CKA_CLASS, cls, sizeof *cls},
                        {CKA_KEY_TYPE, &ec, sizeof ec},
                        {CKA_TOKEN, &kTrue, 1},
                        {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
                        {CKA_EC_PARAMS, const_cast<uint8_t*>(kP256.data()), kP256.size()}}));
}

// Reads a number of the key as big-endian bytes without leading zeros, so 65537 becomes 01 00 01.
// The key must have a parameter of that name. OpenSSL allocates the number because the pointer
// starts as null, and it is freed here.
Bytes bn(const cardemu::PKey& key, const char* name) {
    BIGNUM* v = nullptr;
    EVP_PKEY_get_bn_param(key.get(), name, &v);
    Bytes out(static_cast<std::size_t>(BN_num_bytes(v)));
    BN_bn2bin(v, out.data());
    BN_free(v);
    return out;
}

// The low byte of the path's identifier is the key reference on the card: 0x0010 gives 0x10.
uint8_t referenceOf(const StorageObject& object) {
    return static_cast<uint8_t>(fileOf(object) & 0xFF);
}

}  // namespace

TEST(TokenKeys, GeneratedPairsGetHandlesAndTheCardsPublicValues) {
    P15Bench b;
    auto token = b.loggedIn();
    ASSERT_TRUE(token);
    const PairTemplate cases[] = {
        {"RSA-2048, exponent 65537", CKM_RSA_PKCS_KEY_PAIR_GEN,
         [] { return rsaPublic("Gen RSA", 2048, bytes("01 00 01")); }, [] { return rsaPrivate("Gen RSA"); }},
        {"RSA-1024, exponent 3", CKM_RSA_PKCS_KEY_PAIR_GEN, [] { return rsaPublic("Gen RSA3", 1024, bytes("03")); },
         [] { return rsaPrivate("Gen RSA3"); }},
        {"EC P-256", CKM_EC_KEY_PAIR_GEN, [] { return ecKey(&kPublic, "Gen EC"); },
         [] { return ecKey(&kPrivate, "Gen EC"); }},
    };
    for (const PairTemplate& c : cases) {
        SCOPED_TRACE(c.name);
        const CK_ULONG next = token->getIndexToken();
        CK_OBJECT_HANDLE pub = 0, priv = 0;
        ASSERT_EQ(token->generateKeyPair(c.mechanism, c.publicKey(), c.privateKey(), &pub, &priv), CKR_OK);
        // Both handles come from the same counter, the public key first: with a next number of 7
        // the pair is listed under 7 and 8.
        EXPECT_EQ(pub, next);
        EXPECT_EQ(priv, next + 1);
        auto* publicKey = dynamic_cast<PublicKeyObject*>(token->getObject(pub).get());
        auto* privateKey = dynamic_cast<PrivateKeyObject*>(token->getObject(priv).get());
        ASSERT_TRUE(publicKey && privateKey);
        // The casts bring both halves to their common base, so one loop can check what must hold
        // for each of them.
        for (KeyObject* k : {static_cast<KeyObject*>(publicKey), static_cast<KeyObject*>(privateKey)}) {
            EXPECT_TRUE(k->isLocal());
            EXPECT_EQ(k->getKeyGenMechanism(), c.mechanism);
            // The templates carry no identifier, so one has to be assigned during generation. It
            // must be the same on both halves, since applications find the matching key by it.
            EXPECT_FALSE(k->getId().empty());
        }
        EXPECT_EQ(publicKey->getId(), privateKey->getId());
        const uint8_t ref = referenceOf(*publicKey);
        EXPECT_EQ(referenceOf(*privateKey), ref);
        // The card's own key serves as the reference for all the values below. The second argument
        // is true for the elliptic-curve pair and false for the RSA pairs.
        const cardemu::PKey onCard = b.card->publicKeyAt(ref, !dynamic_cast<RSAPublicKeyObject*>(publicKey));
        ASSERT_TRUE(onCard);
        // The public key information is the card key's, on both objects.
        EXPECT_EQ(publicKey->getPublicKeyInfo(), cardemu::publicKeyDer(onCard));
        EXPECT_EQ(privateKey->getPublicKeyInfo(), cardemu::publicKeyDer(onCard));
        if (auto* rsa = dynamic_cast<RSAPublicKeyObject*>(publicKey)) {
            EXPECT_EQ(rsa->getModulus(), bn(onCard, "n"));
            EXPECT_EQ(rsa->getPublicExponent(), bn(onCard, "e"));
            // The size is compared with that of the key on the card, not with the number requested
            // in the template.
            EXPECT_EQ(rsa->getModulusBits(), static_cast<CK_ULONG>(EVP_PKEY_get_bits(onCard.get())));
            // The private template named no size, so this one must have been taken from the
            // generated key.
            EXPECT_EQ(dynamic_cast<RSAPrivateKeyObject*>(privateKey)->getModulusBits(),
                      static_cast<uint32_t>(EVP_PKEY_get_bits(onCard.get())));
        }

        // A token made afresh lists the pair; the public key's values come from the card with the
        // card key's own exponent.
        auto fresh = b.make();
        auto* listed = findObject<PublicKeyObject>(*fresh, CKO_PUBLIC_KEY, publicKey->getLabel());
        ASSERT_TRUE(listed);
        EXPECT_TRUE(findObject(*fresh, CKO_PRIVATE_KEY, privateKey->getLabel()));
        bool publicValues = false;
        // Here the public key of the new token gets its values, by a read from the card.
        EXPECT_EQ(fresh->checkObjectReady(*listed, publicValues), CKR_OK);
        // The flag reports that public values were obtained for this object; a data object leaves
        // it false.
        EXPECT_TRUE(publicValues);
        if (auto* rsa = dynamic_cast<RSAPublicKeyObject*>(listed)) {
            EXPECT_EQ(rsa->getModulus(), bn(onCard, "n"));
            // The pair with exponent 3 matters here: a token that simply assumed 65537 would pass
            // with the other RSA pair.
            EXPECT_EQ(rsa->getPublicExponent(), bn(onCard, "e"));
        }
    }
}

TEST(TokenKeys, RefusedGenerationListsNothing) {
    P15Bench b;
    auto token = b.make();
    ASSERT_TRUE(token);
    const CK_ULONG next = token->getIndexToken();
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    // Without the user's login the card refuses.
    EXPECT_EQ(token->generateKeyPair(CKM_EC_KEY_PAIR_GEN, ecKey(&kPublic, "No"), ecKey(&kPrivate, "No"), &pub, &priv),
              CKR_USER_NOT_LOGGED_IN);
    // No handle may be used up for either half of a pair that does not exist.
    EXPECT_EQ(token->getIndexToken(), next);
    ASSERT_EQ(token->authenticate(CKU_USER, secret(Pkcs15TestCard::kUserPin)), CKR_OK);
    // Applies to one generation only. The user is logged in by now, so this is an error from the
    // card during generation and not a missing permission.
    b.card->failNextGeneration(0x6A84);
    EXPECT_EQ(token->generateKeyPair(CKM_EC_KEY_PAIR_GEN, ecKey(&kPublic, "No"), ecKey(&kPrivate, "No"), &pub, &priv),
              CKR_GENERAL_ERROR);
    EXPECT_EQ(token->getIndexToken(), next);
    // Asks the token that made the attempt, because a half-finished pair would show up in its own
    // list first.
    EXPECT_FALSE(findObject(*token, CKO_PUBLIC_KEY, "No"));
    // A null handle pointer is an argument error, even though the user is logged in and the card
    // would accept the generation.
    EXPECT_EQ(token->generateKeyPair(CKM_EC_KEY_PAIR_GEN, ecKey(&kPublic, "No"), ecKey(&kPrivate, "No"), nullptr, &priv),
              CKR_ARGUMENTS_BAD);
}

namespace {

// A family whose generation answers without the public values: the token cannot list the pair.
struct NoPublicValues : chipcore::card::PKCS15Service {
    explicit NoPublicValues(chipcore::iso7816::ApduStack* stack)
        : PKCS15Service(stack, chipcore::iso7816::Aid(Pkcs15TestCard::kAppletAid), chipcore::iso7816::Aid(),
                        chipcore::card::CardProfile::Generic) {}
    // The base class really generates the pair on the card. Only afterwards is the public point
    // taken out of the model, so the token faces a key that exists but cannot be described.
    Status generateKeyPair(dm::PrivateKeyObject* privateKey, dm::PublicKeyObject* publicKey, uint8_t credential,
                           chipcore::crypto::SecureBuffer* secret) override {
        const Status s = PKCS15Service::generateKeyPair(privateKey, publicKey, credential, secret);
        if (auto* ec = dynamic_cast<dm::EcPublicKeyObject*>(publicKey)) ec->setEcPoint({});
        // Noted here because the token will delete the pair and the test still needs to know where
        // on the card it was.
        generated = static_cast<uint8_t>(privateKey->getPath().id & 0xFF);
        return s;
    }
    // Stays 0 until a generation has run; the test relies on that to know that the card was
    // reached.
    uint8_t generated = 0;
};

}  // namespace

TEST(TokenKeys, PairThatCannotBeListedIsDeletedFromTheCard) {
    P15Bench b;
    // The token is put together by hand because the factory would choose the service itself. The
    // stack manager is made first, since the service needs its stack.
    auto mgr = std::make_unique<SmApduStackMgr>(kReader, nullptr, b.reader,
                                                std::make_unique<ApduLoggingLayer>(*b.reader, nullptr),
                                                chipcore::card::CardType::Ias, chipcore::card::CardProfile::Generic,
                                                false);
    auto service = std::make_unique<NoPublicValues>(mgr->getStack());
    // Taken before the service is moved into the token. It stays valid as long as the token, the
    // service's owner, exists.
    NoPublicValues* family = service.get();
    auto token = std::make_shared<Token>(nullptr, std::move(service), std::move(mgr), kReader, false);
    // The card's content is analysed before the initialisation, and both are done before the login
    // and the generation.
    token->startAnalyseCardContent();
    token->initialize();
    ASSERT_EQ(token->authenticate(CKU_USER, secret(Pkcs15TestCard::kUserPin)), CKR_OK);
    const CK_ULONG next = token->getIndexToken();
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    EXPECT_EQ(token->generateKeyPair(CKM_EC_KEY_PAIR_GEN, ecKey(&kPublic, "Orphan"), ecKey(&kPrivate, "Orphan"), &pub,
                                     &priv),
              CKR_GENERAL_ERROR);
    // Without this check the test could pass although no key had ever been generated.
    ASSERT_NE(family->generated, 0);
    // The card must no longer hold a key under the noted reference: a pair without any handle
    // could never be deleted by an application.
    EXPECT_FALSE(b.card->publicKeyAt(family->generated));
    EXPECT_EQ(token->getIndexToken(), next);
    auto fresh = b.make();
    EXPECT_FALSE(findObject(*fresh, CKO_PUBLIC_KEY, "Orphan"));
    EXPECT_FALSE(findObject(*fresh, CKO_PRIVATE_KEY, "Orphan"));
}

TEST(TokenRead, MiniDriverValuesAreUnwrappedAndReadOnce) {
    P15Bench b;
    auto token = b.make();
    ASSERT_TRUE(token);
    const Bytes plain = bytes("10 20 30 40");
    const Bytes wrapped = chipcore::asn1::FileSystemHelper::toKSPDataValue(plain);
    // If wrapping changed nothing, the cases below could not tell an unwrapped value from a raw
    // one.
    ASSERT_NE(wrapped, plain);
    // The file is put on the card by hand and has no directory entry, so the objects below are
    // given its path themselves.
    b.card->addEf({kDf}, 0x4710, wrapped);
    struct Case {
        const char* application;
        Bytes expected;
    };
    // The application name must match exactly. A different case or a longer name gives the stored
    // bytes with their wrapping.
    const Case cases[] = {{"MiniDriver", plain}, {"minidriver", wrapped}, {"MiniDriver2", wrapped}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.application);
        // A free-standing object that the token does not list: only the path and the application
        // name decide how its value is read.
        DataObject object;
        object.addAttribute(CKA_TOKEN, true);
        object.addAttribute(CKA_APPLICATION, chipcore::core::stringToBytes(c.application));
        dm::CardPath path;
        path.adfList.push_back(Pkcs15TestCard::kApplicationAid);
        path.id = 0x4710;
        object.setPath(path);
        ASSERT_FALSE(object.isReady());
        // The first need of the value, and the only point in the loop at which the file has to be
        // read.
        EXPECT_EQ(valueOf(*token, object), c.expected);
        EXPECT_TRUE(object.isReady());
        const int sent = b.pcsc.count(cardemu::FakePcsc::Transmit);
        // Starts as true so that it shows whether the call writes false for an object without
        // public values.
        bool publicValues = true;
        EXPECT_EQ(token->checkObjectReady(object, publicValues), CKR_OK);
        EXPECT_FALSE(publicValues);
        // An object that is already ready must be answered from memory, without a single command
        // to the card.
        EXPECT_EQ(b.pcsc.count(cardemu::FakePcsc::Transmit), sent);
    }
}

TEST(TokenRead, EcPrivateKeyTakesItsPublicValueFromTheCard) {
    P15Bench b;
    auto token = b.make();
    ASSERT_TRUE(token);
    dm::CardPath path;
    path.adfList.push_back(Pkcs15TestCard::kApplicationAid);
    path.id = 0x0002;
    const Bytes spki = cardemu::publicKeyDer(b.card->ecKey());
    // The expected default identifier is the SHA-1 of the whole encoded public key information,
    // not of the bare curve point.
    Bytes sha1(SHA_DIGEST_LENGTH);
    SHA1(spki.data(), spki.size(), sha1.data());
    // An empty identifier is replaced by the hash, whereas one that is already set, here 77, must
    // survive the read. Changing it would separate the key from its certificate or public key.
    for (const Bytes& id : {Bytes(), bytes("77")}) {
        ECPrivateKeyObject key;
        key.addAttribute(CKA_TOKEN, true);
        key.addAttribute(CKA_ID, id);
        // The curve is supplied with the key; the point, and with it the public key information,
        // comes from the card.
        key.setECParams(kP256);
        key.setPath(path);
        bool publicValues = false;
        EXPECT_EQ(token->checkObjectReady(key, publicValues), CKR_OK);
        EXPECT_TRUE(key.isReady());
        EXPECT_EQ(key.getPublicKeyInfo(), spki);
        EXPECT_EQ(key.getId(), id.empty() ? sha1 : id);
    }
}

namespace {

// A service that reads a bare modulus from the card and holds no exponent for it.
struct ModulusOnly : PinCardService {
    using PinCardService::PinCardService;
    // Reports success with 256 bytes of modulus and nothing else. The exponent is neither part of
    // the answer nor known to the service.
    Status readPublicKey(const dm::CardPath&, bool, Bytes& out) override {
        ++reads;
        out = Bytes(256, 0xC5);
        return kOk;
    }
    int reads = 0;
};

}  // namespace

TEST(TokenRead, RsaModulusWithoutItsExponentIsNotUsed) {
    Bench bench;
    ModulusOnly* service = nullptr;
    auto token = bench.makeWith<ModulusOnly>(&service);
    ASSERT_TRUE(token);
    dm::CardPath path;
    path.adfList.push_back(kApplet);
    path.id = 0x0005;

    RSAPublicKeyObject publicKey;
    publicKey.addAttribute(CKA_TOKEN, true);
    publicKey.addAttribute(CKA_ID, bytes("05"));
    publicKey.setPath(path);
    bool publicValues = true;
    // A public key with a guessed exponent could give wrong results unnoticed, so the read counts
    // as failed. The object stays not ready and takes no modulus over.
    EXPECT_EQ(token->checkObjectReady(publicKey, publicValues), CKR_FUNCTION_FAILED);
    EXPECT_FALSE(publicValues);
    EXPECT_FALSE(publicKey.isReady());
    EXPECT_TRUE(publicKey.getModulus().empty());

    RSAPrivateKeyObject privateKey;
    privateKey.addAttribute(CKA_TOKEN, true);
    privateKey.addAttribute(CKA_ID, bytes("05"));
    privateKey.setPath(path);
    // The private key can do without public values because its operations run on the card. It
    // becomes ready, but the modulus without its exponent is not kept here either.
    EXPECT_EQ(token->checkObjectReady(privateKey, publicValues), CKR_OK);
    EXPECT_TRUE(privateKey.isReady());
    EXPECT_TRUE(privateKey.getModulus().empty());
    EXPECT_TRUE(privateKey.getPublicKeyInfo().empty());
}

namespace {

// The base service over the bench card, recording what object creation and key generation hand
// it; the card side succeeds and places the objects under file 3101 and key reference 10.
struct RecordingService : PinCardService {
    using PinCardService::PinCardService;
    using PinCardService::goToLocation;
    // What the token handed over: the path as it was before the service placed the object, the
    // credential number, and whether a PIN came with it.
    struct Call {
        dm::CardPath path;
        uint8_t credential = 0xEE;
        bool secret = false;
    };
    // Counts the selection and still carries it out, so the card's state remains the real one.
    Status goToLocation(const dm::CardPath& path, bool directoryOnly) override {
        ++locations;
        return PinCardService::goToLocation(path, directoryOnly);
    }
    Status create(dm::DataObject* object, uint8_t credential, chipcore::crypto::SecureBuffer* secret) override {
        // Recorded before the path is changed below, otherwise the test would see the place given
        // by the service and not the one the token asked for.
        calls.push_back({object->getPath(), credential, secret != nullptr});
        dm::CardPath placed = object->getPath();
        placed.id = 0x3101;
        object->setPath(placed);
        // Only keys get an identifier from the service. The test expects it on the token's object,
        // which shows that the answer is copied back.
        if (auto* key = dynamic_cast<dm::KeyObject*>(object)) key->setId({0x31});
        return kOk;
    }
    Status generateKeyPair(dm::PrivateKeyObject* privateKey, dm::PublicKeyObject* publicKey, uint8_t credential,
                           chipcore::crypto::SecureBuffer* secret) override {
        // One record for the pair, with the private key's path, in the same list as the creations,
        // so the order of all calls can be checked.
        calls.push_back({privateKey->getPath(), credential, secret != nullptr});
        // Both halves get the same reference and identifier, which is what ties them together.
        for (dm::KeyObject* k : {static_cast<dm::KeyObject*>(privateKey), static_cast<dm::KeyObject*>(publicKey)}) {
            dm::CardPath placed = k->getPath();
            placed.id = 0x10;
            k->setPath(placed);
            k->setId({0x10});
        }
        // A modulus with a leading zero bit: 2047 bits.
        Bytes modulus(256, 0x5A);
        auto* rsaPrivate = dynamic_cast<dm::RsaPrivateKeyObject*>(privateKey);
        auto* rsaPublic = dynamic_cast<dm::RsaPublicKeyObject*>(publicKey);
        // Only RSA pairs are served. For another kind the call has been recorded and the paths are
        // already set when the error is returned.
        if (!rsaPrivate || !rsaPublic) return kGeneralError;
        rsaPrivate->setPublicModulus(modulus);
        rsaPrivate->setPublicExponent(bytes("01 00 01"));
        rsaPublic->setPublicModulus(modulus);
        rsaPublic->setPublicExponent(bytes("01 00 01"));
        return kOk;
    }
    // Leaves no entry in calls; the test recognises it by the identifier 20 03 on the finished
    // key.
    Status generateSecretKey(dm::SecretKeyObject* key) override {
        dm::CardPath placed = key->getPath();
        placed.id = 0x20;
        key->setPath(placed);
        key->setId({0x20, 0x03});
        return kOk;
    }
    // Only counted: the test wants to know when the token asks for the refresh, not what the
    // refresh does.
    Status updateCacheFileKsp() override {
        ++cacheUpdates;
        return kOk;
    }
    std::vector<Call> calls;
    int locations = 0;
    int cacheUpdates = 0;
};

// Sets the attribute in both cases, so "false" is tested as an explicit value and not as a missing
// attribute.
std::unique_ptr<Pkcs11Object> alwaysAuthenticateKey(bool always) {
    auto key = rsaPrivate("Consent key");
    key->addAttribute(CKA_ALWAYS_AUTHENTICATE, always);
    return key;
}

}  // namespace

TEST(TokenWriteTargets, CredentialAndPlaceFollowTheSlot) {
    const Bytes slotApplication = bytes("A0 00 00 00 77 01");
    struct Case {
        const char* name;
        uint8_t slotCredential;
        uint8_t credential;  // handed to the conversion, seen in the card content's rules
        bool goesToGenericApplication;
    };
    const Case cases[] = {{"user-role slot", 0, 1, true}, {"administrator slot", 2, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        RecordingService* service = nullptr;
        auto token = bench.makeWith<RecordingService>(&service, nullptr, c.slotCredential);
        ASSERT_TRUE(token);
        token->setAdfAid(slotApplication);
        // Making the token may already have selected places on the card; counting starts with the
        // write itself.
        service->locations = 0;
        CK_OBJECT_HANDLE h = 0;
        ASSERT_EQ(token->addObject(dataObject("Placed", bytes("01")), &h, 0), CKR_OK);
        ASSERT_EQ(service->calls.size(), 1u);
        // For the user role the token first goes to the generic application. In the administrator
        // slot it selects nothing and names the slot's own application in the path instead.
        EXPECT_EQ(service->locations, c.goesToGenericApplication ? 1 : 0);
        if (!c.goesToGenericApplication) {
            ASSERT_EQ(service->calls[0].path.adfList.size(), 1u);
            EXPECT_EQ(service->calls[0].path.adfList.front(), slotApplication);
        }
        // The object carries the place the card service gave it.
        auto* placed = dynamic_cast<StorageObject*>(token->getObject(h).get());
        ASSERT_TRUE(placed);
        EXPECT_EQ(fileOf(*placed), 0x3101);
        // Only keys and certificates refresh the key-storage cache, and only for the user role.
        EXPECT_EQ(service->cacheUpdates, 0);
        ASSERT_EQ(token->addObject(rsaPrivate("Placed key"), &h, 0), CKR_OK);
        // The data object above left the counter at 0, so this single refresh belongs to the key.
        EXPECT_EQ(service->cacheUpdates, c.goesToGenericApplication ? 1 : 0);
        // The template had no identifier; this one was assigned by the service during creation.
        EXPECT_EQ(dynamic_cast<KeyObject*>(token->getObject(h).get())->getId(), bytes("31"));

        // Secret keys are generated for the user role only; elsewhere nothing reaches the card.
        auto aes = std::make_unique<SecretKeyObject>();
        aes->addAttribute(CKA_TOKEN, true);
        aes->addAttribute(CKA_KEY_TYPE, static_cast<CK_ULONG>(CKK_AES));
        aes->addAttribute(CKA_VALUE_LEN, 16UL);
        // The commands sent and the handle counter are noted to prove that the refusal comes
        // before any exchange with the card.
        const int sent = bench.sent();
        const CK_ULONG next = token->getIndexToken();
        const CK_RV rv = token->generateKey(CKM_AES_KEY_GEN, std::move(aes), &h);
        if (!c.goesToGenericApplication) {
            EXPECT_EQ(rv, CKR_GENERAL_ERROR);
            EXPECT_EQ(bench.sent(), sent);
            EXPECT_EQ(token->getIndexToken(), next);
            // The administrator slot has no generated key, so the remaining checks are for the
            // user role.
            continue;
        }
        ASSERT_EQ(rv, CKR_OK);
        EXPECT_EQ(h, next);
        auto* key = dynamic_cast<SecretKeyObject*>(token->getObject(h).get());
        ASSERT_TRUE(key);
        EXPECT_TRUE(key->isLocal());
        EXPECT_EQ(key->getKeyGenMechanism(), static_cast<CK_MECHANISM_TYPE>(CKM_AES_KEY_GEN));
        // Both bytes are kept as the service set them, not just the key reference in the first.
        EXPECT_EQ(key->getId(), bytes("20 03"));
    }
}

TEST(TokenWriteTargets, ConsentKeysGoWithTheHeldUserPin) {
    Bench bench;
    RecordingService* service = nullptr;
    auto token = bench.makeWith<RecordingService>(&service);
    ASSERT_TRUE(token);
    CK_OBJECT_HANDLE h = 0, h2 = 0;
    ASSERT_EQ(token->addObject(alwaysAuthenticateKey(true), &h, 0), CKR_OK);  // before the login: no PIN held
    ASSERT_EQ(token->authenticate(CKU_USER, secret("1234")), CKR_OK);
    ASSERT_EQ(token->addObject(alwaysAuthenticateKey(true), &h, 0), CKR_OK);
    // With the attribute false the key needs no consent, so no PIN goes along even though the
    // token holds one at this point.
    ASSERT_EQ(token->addObject(alwaysAuthenticateKey(false), &h, 0), CKR_OK);
    // The consent attribute is on the private half, and it must have the same effect in generation
    // as in creation.
    ASSERT_EQ(token->generateKeyPair(CKM_RSA_PKCS_KEY_PAIR_GEN, rsaPublic("Pair", 2048, bytes("01 00 01")),
                                     alwaysAuthenticateKey(true), &h, &h2),
              CKR_OK);
    ASSERT_EQ(token->logout(), CKR_OK);
    // After the logout the user's PIN is gone: nothing is presented for the key.
    ASSERT_EQ(token->addObject(alwaysAuthenticateKey(true), &h, 0), CKR_OK);

    // In order: a consent key before the login, one after it, a plain key, a generated pair, and a
    // consent key after the logout. The expected table follows this order.
    ASSERT_EQ(service->calls.size(), 5u);
    const struct {
        uint8_t credential;
        bool secret;
    } expected[] = {{1, false}, {1, true}, {0, false}, {1, true}, {1, false}};
    // The credential follows the attribute alone: 1 for a consent key, 0 otherwise. The PIN also
    // needs a login, which is why the first and last rows have credential 1 but no secret.
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(service->calls[i].credential, expected[i].credential);
        EXPECT_EQ(service->calls[i].secret, expected[i].secret);
    }
}

TEST(TokenKeys, ModulusBitsAreTheTrueBitLength) {
    Bench bench;
    RecordingService* service = nullptr;
    auto token = bench.makeWith<RecordingService>(&service);
    ASSERT_TRUE(token);
    ASSERT_EQ(token->authenticate(CKU_USER, secret("1234")), CKR_OK);
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    // The template asks for 2048 bits while the service answers with a shorter modulus, so a size
    // copied from the template would be noticed.
    ASSERT_EQ(token->generateKeyPair(CKM_RSA_PKCS_KEY_PAIR_GEN, rsaPublic("Bits", 2048, bytes("01 00 01")),
                                     rsaPrivate("Bits"), &pub, &priv),
              CKR_OK);
    // 256 bytes whose first is 5A: 2047 bits, not 8 times the length.
    EXPECT_EQ(dynamic_cast<RSAPublicKeyObject*>(token->getObject(pub).get())->getModulusBits(), 2047u);
    // The private half works out its size from the same modulus and must agree with the public
    // one.
    EXPECT_EQ(dynamic_cast<RSAPrivateKeyObject*>(token->getObject(priv).get())->getModulusBits(), 2047u);
}

// The card's answer to a write, as the card service gives it, is the standard's code for a new
// object (C_CreateObject, key generation) and for a change (C_SetAttributeValue, C_DestroyObject).
TEST(TokenWrites, CardAnswersAreTheStandardsCodes) {
    using S = Token::Service;
    const struct {
        const char* answer;
        // A plain number and not the enumeration, because the last row uses a value for which
        // there is no name.
        uint32_t status;
        // The same answer can mean different things: for kNotFound a creation reports a general
        // error, while a change reports that the object's handle is no longer valid.
        CK_RV create, change;
    } cases[] = {
        {"written", S::kOk, CKR_OK, CKR_OK},
        {"security status not satisfied", S::kVerificationRequired, CKR_USER_NOT_LOGGED_IN, CKR_USER_NOT_LOGGED_IN},
        {"conditions of use not satisfied", S::kConditionsNotSatisfied, CKR_TOKEN_WRITE_PROTECTED,
         CKR_ACTION_PROHIBITED},
        {"refused by the card's rules", S::kSecurityRefusal, CKR_TOKEN_WRITE_PROTECTED, CKR_ACTION_PROHIBITED},
        {"no room", S::kNotEnoughMemory, CKR_DEVICE_MEMORY, CKR_DEVICE_MEMORY},
        {"too long for the card", S::kDataTooLong, CKR_DEVICE_MEMORY, CKR_DEVICE_MEMORY},
        {"a key the card cannot hold", S::kWrongParameters, CKR_TEMPLATE_INCONSISTENT, CKR_GENERAL_ERROR},
        {"not for this card", S::kFunctionNotSupported, CKR_TEMPLATE_INCONSISTENT, CKR_ACTION_PROHIBITED},
        {"not of this kind", S::kOperationNotSupported, CKR_TEMPLATE_INCONSISTENT, CKR_ACTION_PROHIBITED},
        {"reference taken", S::kAlreadyExists, CKR_TEMPLATE_INCONSISTENT, CKR_GENERAL_ERROR},
        {"object gone", S::kNotFound, CKR_GENERAL_ERROR, CKR_OBJECT_HANDLE_INVALID},
        {"anything else", S::kGeneralError, CKR_GENERAL_ERROR, CKR_GENERAL_ERROR},
        {"a card status the service does not name", S::kGeneralError + 0x6F00, CKR_GENERAL_ERROR, CKR_GENERAL_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // Without a kind the function must treat the status as that of a creation.
        EXPECT_EQ(writeResult(c.status), c.create);
        EXPECT_EQ(writeResult(c.status, WriteKind::Create), c.create);
        EXPECT_EQ(writeResult(c.status, WriteKind::Change), c.change);
    }
}
