// Access control rules both ways, including the conditions that cannot be
// resolved or expressed (they never grant access), and the change and unblock
// credentials of passwords.
#include "asn1/Asn1HelperTestUtil.h"
#include "chipcore/asn1/P15Helper.h"

namespace {

using namespace p15maptest;
using chipcore::asn1::P15Helper;
namespace p15 = chipcore::iso7816_15;
namespace dm = chipcore::datamodel;
using dm::AccessCondition;
using SecretType = dm::Credential::SecretType;

// The one id fills both number arguments of the constructors, so a test can tell a credential by a
// single number. Types other than Password become a BiometricCredential that keeps the given type.
std::unique_ptr<dm::Credential> credential(SecretType type, uint8_t id, uint8_t authId, uint8_t se = 0) {
    std::unique_ptr<dm::Credential> c;
    if (type == SecretType::Password) {
        c = std::make_unique<dm::PasswordCredential>(dm::Credential::SecretPurpose::UserPin, id, id, "PIN", false,
                                                     dm::PinAttribute{});
    } else {
        c = std::make_unique<dm::BiometricCredential>(type, dm::Credential::SecretPurpose::UserPin, id, id, "BIO",
                                                      false);
    }
    // Rules reach a credential through these two values: the authId 04 01 02 is matched with the
    // one-octet extended ID and finds the finger, and a reference to environment 1 finds the PIN.
    c->extendedID({authId});
    c->setSE(se);
    return c;
}

// A PIN (1, authId 01, environment 1), a finger template (2, authId 02) and an SO PIN (3, authId 03).
struct Credentials {
    dm::CredentialVector list;
    dm::CredentialMap map;
    Credentials() {
        list.push_back(credential(SecretType::Password, 1, 0x01, 1));
        list.push_back(credential(SecretType::Fingerprint, 2, 0x02));
        list.push_back(credential(SecretType::Password, 3, 0x03));
        // The map gets clones, so it shares no object with the list. Reading rules takes the list
        // and writing takes the map; both must describe the same credentials or the round trip
        // below fails.
        for (const auto& c : list) map.emplace(c->getCredentialID(), c->clone());
    }
};

// Puts the three fields into one string, so that one comparison covers them all and a failure
// shows them together: {2, 1, 2} becomes "02 1 2".
std::string acText(const AccessCondition& ac) {
    char s[32];
    std::snprintf(s, sizeof s, "%02X %u %u", ac.acByte, ac.credentialID, ac.credentialAltID);
    return s;
}

struct ReadCase {
    const char* name;
    const char* rule;  // encoded AccessControlRule
    const char* operations;
    const char* condition;  // acByte credential alternative
};

// The first octet of a BIT STRING's content counts its unused bits, and bit 0 is the highest bit
// of the next octet. In "always", 05 A0 leaves the bits 101, so operations 0 and 2 are set; bitset
// prints the highest bit first, hence "00000000101". A single credential comes back as its own
// alternative, as in "01 1 1".
const ReadCase kRead[] = {
    {"always", "30 06 03 02 05 A0 05 00", "00000000101", "00 0 0"},
    {"PIN", "30 07 03 02 07 80 04 01 01", "00000000001", "01 1 1"},
    {"PIN or finger", "30 0C 03 02 07 80 A2 06 04 01 01 04 01 02", "00000000001", "02 1 2"},
    {"PIN by security environment", "30 0D 03 02 07 80 30 07 03 02 05 20 02 01 01", "00000000001", "01 1 1"},
    {"every bit", "30 08 03 03 05 FF E0 04 01 03", "11111111111", "01 3 3"},
    {"or with always", "30 0B 03 02 07 80 A2 05 04 01 09 05 00", "00000000001", "00 0 0"},
    // Nothing resolvable: forbidden, never open.
    {"unknown authId", "30 07 03 02 07 80 04 01 09", "00000000001", "FF 0 0"},
    {"or of unknown authIds", "30 0C 03 02 07 80 A2 06 04 01 08 04 01 09", "00000000001", "FF 0 0"},
    {"and", "30 0C 03 02 07 80 A1 06 04 01 01 04 01 03", "00000000001", "FF 0 0"},
    {"not always", "30 08 03 02 07 80 A0 02 05 00", "00000000001", "FF 0 0"},
    {"reference without user authentication", "30 0D 03 02 07 80 30 07 03 02 06 40 02 01 01", "00000000001",
     "FF 0 0"},
    {"reference without environment", "30 0A 03 02 07 80 30 04 03 02 05 20", "00000000001", "FF 0 0"},
    {"unknown environment", "30 0D 03 02 07 80 30 07 03 02 05 20 02 01 07", "00000000001", "FF 0 0"},
};

TEST(AccessRules, ReadFromTheCard) {
    Credentials creds;
    for (const ReadCase& c : kRead) {
        const p15::AccessControlRule rule = decoded<p15::AccessControlRule>(c.rule);
        dm::AccessConditionRule out;
        P15Helper::p15AcrToAcr(rule, out, &creds.list);
        EXPECT_EQ(out.getOperations().to_string(), c.operations) << c.name;
        EXPECT_EQ(acText(out.getAccessCondition()), c.condition) << c.name;
    }
    // Without credentials only always stays open.
    dm::AccessConditionRule out;
    // Index 1 is the "PIN" row, so the order of the table matters here. The same rule yields "01 1
    // 1" in the loop above, where the list is passed.
    P15Helper::p15AcrToAcr(decoded<p15::AccessControlRule>(kRead[1].rule), out, nullptr);
    EXPECT_EQ(acText(out.getAccessCondition()), "FF 0 0");
}

struct WriteCase {
    const char* name;
    AccessCondition condition;
    const char* written;  // encoded SecurityCondition; "" when it cannot be written
};

// Never is written as a "not" around always, A0 02 05 00, which the reader turns back into FF 0 0.
// An unknown kind is written the same way, while an unknown credential makes the call fail. Some
// detail is lost: 0x30 is written as plain always, and 0x0A with credential 0 names only the
// alternative.
const WriteCase kWrite[] = {
    {"always", AccessCondition::always, "05 00"},
    {"never", AccessCondition::never, "A0 02 05 00"},
    {"always with secure messaging", {0x30, 0, 0}, "05 00"},
    {"PIN", {1, 1, 0}, "04 01 01"},
    {"PIN names the PIN only", {1, 1, 2}, "04 01 01"},
    {"PIN or finger", {2, 1, 2}, "A2 06 04 01 01 04 01 02"},
    {"finger, credential 0", {0x0A, 0, 2}, "04 01 02"},
    {"unknown kind", {3, 1, 0}, "A0 02 05 00"},
    {"unknown credential", {1, 9, 0}, ""},
};

TEST(AccessRules, WrittenToTheCard) {
    Credentials creds;
    for (const WriteCase& c : kWrite) {
        p15::SecurityCondition sc;
        // The empty text in the table doubles as the expected failure, so one column covers both
        // the result and the encoding. The encoding is looked at only after success.
        const bool ok = P15Helper::OperationsToP15SecurityCondition(c.condition, sc, creds.map);
        EXPECT_EQ(ok, *c.written != 0) << c.name;
        if (ok) {
            EXPECT_EQ(encodedHex(sc), canon(c.written)) << c.name;
        }
    }
    p15::SecurityCondition sc;
    EXPECT_FALSE(P15Helper::OperationsToP15SecurityCondition({1, 1, 0}, sc, dm::CredentialMap{}));

    // Exactly the operations of the model, operation 10 included.
    p15::AccessMode mode;
    // Operation 10 lies in the second octet: eleven bits leave 5 unused, and 20 is bit 2 of that
    // octet, 8 + 2 = 10.
    P15Helper::operationToP15AccessMode(std::bitset<11>("10000000000"), mode);
    EXPECT_EQ(encodedHex(mode), "03 03 05 00 20");
}

TEST(AccessRules, RulesComeBackAsTheyWereWritten) {
    Credentials creds;
    // The PIN rule is {1, 1, 1} and not {1, 1, 0}: the alternative is not written, and the reader
    // fills it with the credential's own number, so a 0 would come back as 1.
    const std::vector<dm::AccessConditionRule> rules = {
        {std::bitset<11>("00000000001"), AccessCondition::always},
        {std::bitset<11>("00000001010"), AccessCondition::never},
        {std::bitset<11>("00001100000"), {1, 1, 1}},
        {std::bitset<11>("10000000000"), {2, 1, 2}},
    };
    p15::CommonObjectAttributesSeqOf* written = nullptr;
    P15Helper::acrsToP15Acrs(rules, &written, creds.map);
    ASSERT_NE(written, nullptr);
    // The list is handed out through the pointer and belongs to the caller from then on.
    std::unique_ptr<p15::CommonObjectAttributesSeqOf> owned(written);
    // Encoding and decoding again puts the octets themselves to the test, not just the objects in
    // memory.
    const p15::CommonObjectAttributesSeqOf again =
        decoded<p15::CommonObjectAttributesSeqOf>(encodedHex(*owned));
    std::vector<dm::AccessConditionRule> read;
    P15Helper::p15AcrsToAcrs(&again, read, &creds.list);
    // The sizes must agree before the loop, which indexes both vectors.
    ASSERT_EQ(read.size(), rules.size());
    for (std::size_t i = 0; i < rules.size(); ++i) {
        EXPECT_EQ(read[i].getOperations(), rules[i].getOperations()) << i;
        EXPECT_EQ(acText(read[i].getAccessCondition()), acText(rules[i].getAccessCondition())) << i;
    }
    // A rule that cannot be written fails the list instead of being written open.
    p15::CommonObjectAttributesSeqOf* failing = nullptr;
    EXPECT_NE(thrownText([&] { P15Helper::acrsToP15Acrs({{std::bitset<11>("1"), {1, 9, 0}}}, &failing, creds.map); }),
              "");
    // The output pointer stays null when the call throws, so the caller has nothing to free.
    EXPECT_EQ(failing, nullptr);
}

// No list at all means deletable, but an empty list does not. With a list, bit 3 of the access
// mode decides here: 04 10 sets it, while 07 80 sets only bit 0.
TEST(AccessRules, DeletableObjects) {
    EXPECT_TRUE(P15Helper::isDeletable(nullptr));
    const p15::CommonObjectAttributesSeqOf none{};
    EXPECT_FALSE(P15Helper::isDeletable(&none));
    const auto readOnly = decoded<p15::CommonObjectAttributesSeqOf>("30 08 30 06 03 02 07 80 05 00");
    EXPECT_FALSE(P15Helper::isDeletable(&readOnly));
    const auto deletable = decoded<p15::CommonObjectAttributesSeqOf>("30 08 30 06 03 02 04 10 05 00");
    EXPECT_TRUE(P15Helper::isDeletable(&deletable));
}

TEST(AccessRules, ChangeAndUnblockCredentials) {
    // The tables chain: environment 1 gives authId 03, which gives credential 3. That is how "by
    // environment" arrives at the SO PIN.
    const chipcore::asn1::AuthIdMap authIds = {{{0x01}, 1}, {{0x03}, 3}};
    const chipcore::asn1::SecurityEnvMap environments = {{1, {0x03}}};
    // In the results 0 stands for always and 0xFF for never. The mode 03 48 sets bits 1 and 4, so
    // one rule answers both the change and the unblock call. In "or", the unknown authId 09 is
    // passed over and 03 is taken.
    const struct {
        const char* name;
        const char* rules;
        bool allowed;
        uint8_t change;                // start value 7, default 5
        std::vector<uint8_t> unblock;  // default 5
    } cases[] = {
        {"not allowed", "30 00", false, 0xFF, {0xFF}},
        {"no rule for the operation", "30 08 30 06 03 02 07 80 05 00", true, 5, {5}},
        {"always", "30 08 30 06 03 02 03 48 05 00", true, 0, {0}},
        {"SO PIN", "30 09 30 07 03 02 03 48 04 01 03", true, 3, {3}},
        {"by environment", "30 0F 30 0D 03 02 03 48 30 07 03 02 06 40 02 01 01", true, 3, {3}},
        {"unknown authId", "30 09 30 07 03 02 03 48 04 01 09", true, 0xFF, {0xFF}},
        {"or", "30 0E 30 0C 03 02 03 48 A2 06 04 01 09 04 01 03", true, 3, {3}},
        {"not", "30 0A 30 08 03 02 03 48 A0 02 05 00", true, 0xFF, {0xFF}},
    };
    for (const auto& c : cases) {
        const auto rules = decoded<p15::CommonObjectAttributesSeqOf>(c.rules);
        // Starting at 7, a value no row expects, shows that the call really sets the result.
        uint8_t change = 7;
        P15Helper::getChangeCredentialID(&rules, authIds, environments, c.allowed, 5, change);
        EXPECT_EQ(change, c.change) << c.name;
        std::vector<uint8_t> unblock;
        P15Helper::getUnblockCredentialID(&rules, authIds, environments, c.allowed, 5, unblock);
        EXPECT_EQ(unblock, c.unblock) << c.name;
    }
    uint8_t change = 7;
    // Without a list the value is left as it was: neither the default 5 nor 0xFF is stored.
    P15Helper::getChangeCredentialID(nullptr, authIds, environments, true, 5, change);
    EXPECT_EQ(change, 7);
    std::vector<uint8_t> unblock;
    const auto noUnblockRule = decoded<p15::CommonObjectAttributesSeqOf>("30 08 30 06 03 02 07 80 05 00");
    // The default 0 is not passed on when no rule covers unblocking: the result is 0xFF, where the
    // default 5 gave {5} above. Otherwise a missing rule would read as always.
    P15Helper::getUnblockCredentialID(&noUnblockRule, authIds, environments, true, 0, unblock);
    EXPECT_EQ(unblock, std::vector<uint8_t>{0xFF});
    EXPECT_EQ(P15Helper::getIdFromSecurityEnv(authIds, environments, 1), 3);
    // An environment that is not in the table gives 0, which here means not found, unlike the 0
    // for always above.
    EXPECT_EQ(P15Helper::getIdFromSecurityEnv(authIds, environments, 2), 0);
}

}  // namespace
