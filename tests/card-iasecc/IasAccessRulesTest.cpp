// Compact access rules and the control parameters of new files: the encoders, the translation of
// the data model's conditions through the credentials' security environments, and the FCP of
// CREATE FILE, each example a row that is encoded and read back.
#include <gtest/gtest.h>

#include "chipcore/card/iasecc/AccessConditions.h"
#include "chipcore/card/iasecc/IasAccessRules.h"
#include "tests/iso7816/HexBytes.h"

using namespace chipcore::ias;
using chipcore::datamodel::AccessCondition;
using chipcore::datamodel::AccessConditionRule;
using chipcore::datamodel::Credential;
using chipcore::datamodel::CredentialMap;
using chipcore::datamodel::KeyOperation;
using chipcore::datamodel::KeyProperty;
using chipcore::datamodel::OperationSet;
using chipcore::datamodel::OperationValue;
using chipcore::datamodel::PasswordCredential;
using hexbytes::bytes;
using hexbytes::hex;
using Bytes = std::vector<uint8_t>;
using P = Credential::SecretPurpose;

namespace {

// The PIN's card reference is its id with the top bit set, so id 4 gets 0x84. An id that is
// already in the map is replaced. The SE is stored as given, even 0 or a value above 15, which the
// refusal tests rely on.
void addPin(CredentialMap& map, uint8_t id, P purpose, uint8_t se) {
    auto pin = std::make_unique<PasswordCredential>(purpose, id, static_cast<uint8_t>(0x80 | id), "pin", true,
                                                    chipcore::datamodel::PinAttribute{});
    pin->setSE(se);
    map[id] = std::move(pin);
}

// Credential 1 the user PIN in SE 2, credential 3 in SE 5, credential 4 the administrator PIN in
// SE 1 (administrator SC byte 31).
CredentialMap fileCredentials(uint8_t userSe = 2) {
    CredentialMap map;
    addPin(map, 1, P::UserPin, userSe);
    addPin(map, 3, P::SignaturePin, 5);
    addPin(map, 4, P::Administrator, 1);
    return map;
}

// A condition met by credential id or, if alt is not 0, by credential alt as well. With the file
// credentials, credential(1, 3) gives SC byte 12 in the first rule and 15 in a second one: high
// digit 1 for a credential, low digit its SE.
AccessCondition credential(uint8_t id, uint8_t alt = 0) {
    return AccessCondition(0x02, id, alt);
}
const AccessCondition kAlways = AccessCondition::always;
const AccessCondition kNever = AccessCondition::never;
const AccessCondition kAdmin(0x06, 0, 0);
// As a deletion condition this gives the administrator's SC byte 31, just as kAdmin does; see the
// two rows that use it below.
const AccessCondition kNothing(0x07, 0, 0);

chipcore::datamodel::CardPath path(uint16_t id) {
    chipcore::datamodel::CardPath p;
    p.id = id;
    return p;
}

}  // namespace

TEST(IasAccessConditions, Encoders) {
    // A rule is an access mode byte followed by one SC byte for each of its set bits that has a
    // condition, from the highest bit down. With no bit set, the mode byte stands alone.
    EXPECT_EQ(hex(EFAccessConditions(0x00, 1, 2, 3, 4, 5, 6).encode()), "00");
    // Bit 7 has no SC byte of its own, so 80 also encodes to a single byte for all five kinds.
    for (const Bytes& b : {EFAccessConditions(0x80, 1, 2, 3, 4, 5, 6).encode(),
                           RsaPrivateKeyAccessConditions(0x80, 1, 2, 3, 4, 5, 6).encode(),
                           EccPrivateKeyAccessConditions(0x80, 1, 2, 3, 4, 5, 6).encode(),
                           RsaPublicKeyAccessConditions(0x80, 1, 2, 3, 4, 5).encode(),
                           EccPublicKeyAccessConditions(0x80, 1, 2, 3, 4).encode()})
        EXPECT_EQ(hex(b), "80");
    // 3B has bits 5, 4, 3, 1 and 0. The first argument, 31, belongs to bit 6, which is clear, so
    // it is left out and five SC bytes remain.
    EXPECT_EQ(hex(EFAccessConditions(0x3B, 0x31, 0xFF, 0xFF, 0xFF, 0x12, 0x00).encode()),
              "3B FF FF FF 12 00");
    // CB has bits 6, 3, 1 and 0. The second argument, 00, belongs to bit 5 and is dropped, which
    // gives FF 12 12 00.
    EXPECT_EQ(hex(RsaPublicKeyAccessConditions(0xCB, 0xFF, 0x00, 0x12, 0x12, 0x00).encode()),
              "CB FF 12 12 00");
    // Even FF yields six SC bytes at most, since bits 7 and 2 have none. The public keys have
    // fewer: RSA has nothing for bit 4, EC nothing for bits 5 and 4.
    EXPECT_EQ(hex(EFAccessConditions(0xFF, 1, 2, 3, 4, 5, 6).encode()), "FF 01 02 03 04 05 06");
    EXPECT_EQ(hex(RsaPrivateKeyAccessConditions(0xFF, 1, 2, 3, 4, 5, 6).encode()), "FF 01 02 03 04 05 06");
    EXPECT_EQ(hex(EccPrivateKeyAccessConditions(0xFF, 1, 2, 3, 4, 5, 6).encode()), "FF 01 02 03 04 05 06");
    EXPECT_EQ(hex(RsaPublicKeyAccessConditions(0xFF, 1, 2, 4, 5, 6).encode()), "FF 01 02 04 05 06");
    EXPECT_EQ(hex(EccPublicKeyAccessConditions(0xFF, 1, 4, 5, 6).encode()), "FF 01 04 05 06");
    // The mode byte is written as given although neither of its bits, 5 and 4, has a condition for
    // an EC public key.
    EXPECT_EQ(hex(EccPublicKeyAccessConditions(0x30, 1, 4, 5, 6).encode()), "30");
}

TEST(IasAccessConditions, DecodedRulesEncodeAgain) {
    // Several rules simply follow one another, and the mode byte alone tells where the next
    // begins. In the second row 7B takes the six bytes FF FF FF FF 31 12, then 41 with bits 6 and
    // 0 takes 31 15. The kind matters for this count: EB takes five bytes for an RSA public key.
    const std::pair<RuleKind, const char*> rows[] = {
        {RuleKind::File, "7B 31 FF FF FF 12 00"},
        {RuleKind::File, "7B FF FF FF FF 31 12 41 31 15"},
        {RuleKind::File, "7B 12 FF FF FF 12 00 40 31"},
        {RuleKind::File, "7A FF FF FF FF 00 40 31"},
        {RuleKind::RsaPrivateKey, "AB 13 13 11 00 A8 15 15"},
        {RuleKind::EcPrivateKey, "FB 13 13 13 13 13 00"},
        {RuleKind::RsaPublicKey, "EB 13 00 00 00 00 C0 15"},
        {RuleKind::EcPublicKey, "CB 13 00 00 00 C0 15"},
    };
    for (const auto& [kind, text] : rows) {
        SCOPED_TRACE(text);
        const Bytes in = bytes(text);
        const auto rules = decodeAccessRules(kind, in.data(), in.size());
        ASSERT_TRUE(rules);
        // Encoding the decoded rules must give back the same bytes, so neither the order of the
        // rules nor a byte FF or 00 may be lost.
        EXPECT_EQ(hex(encodeAccessRules(kind, *rules)), hex(in));
    }
    const Bytes two = bytes("7B FF FF FF FF 31 12 41 31 15");
    const auto rules = decodeAccessRules(RuleKind::File, two.data(), two.size());
    ASSERT_EQ(rules->size(), 2u);
    // In the second rule, 41, bit 6 has 31 and bit 0 has 15. Bit 1 is not set, and covers() tells
    // this apart from a condition that is present.
    EXPECT_EQ((*rules)[1].condition(0x40), 0x31);
    EXPECT_EQ((*rules)[1].condition(0x01), 0x15);
    EXPECT_FALSE((*rules)[1].covers(0x02));
    // A rule cut short, and no rule at all.
    const Bytes cut = bytes("7B 31 FF FF FF 12");
    EXPECT_FALSE(decodeAccessRules(RuleKind::File, cut.data(), cut.size()));
    EXPECT_FALSE(decodeAccessRules(RuleKind::File, cut.data(), 0));
}

TEST(IasAccessRules, FileAndDirectoryRules) {
    struct Row {
        const char* name;
        bool dir;
        AccessCondition read, update, deletion;  // for a directory: createEF, -, deletion
        uint8_t userSe;
        const char* expected;
    };
    // In the File rules bit 6 is deletion, bit 1 the update or, for a directory, createEF, and bit
    // 0 the read. The row "alternative credential" has update 31 and read 12 in its first rule;
    // the second, 41, adds deletion 31 and read 15. The administrator thus keeps deletion where
    // the condition is never or the user's, but needs no second rule where deletion is 31 or 00
    // already.
    const Row rows[] = {
        {"administrator deletion merged", false, kAlways, credential(1), kAdmin, 2, "7B 31 FF FF FF 12 00"},
        {"alternative credential", false, credential(1, 3), kAdmin, kNever, 2,
         "7B FF FF FF FF 31 12 41 31 15"},
        {"all always", false, kAlways, kAlways, kAlways, 2, "7B 00 FF FF FF 00 00"},
        {"administrator keeps deletion", false, kAlways, credential(1), credential(1), 2,
         "7B 12 FF FF FF 12 00 40 31"},
        {"credential 0 is the user", false, credential(0), credential(0), kNothing, 3,
         "7B 31 FF FF FF 13 13"},
        {"alternative of the same environment", false, credential(1, 5), kAlways, kAlways, 2,
         "7B 00 FF FF FF 00 12"},
        {"directory, credential 0 is SE 0", true, credential(0), {}, kNothing, 3, "7A 31 FF FF FF 10"},
        {"directory, administrator deletion", true, credential(1), {}, kAdmin, 2, "7A 31 FF FF FF 12"},
        {"directory, deletion never", true, kAlways, {}, kNever, 2, "7A FF FF FF FF 00 40 31"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Built anew for each row because the user's SE differs: with SE 3, credential 0 gives 13
        // for a file, while a directory gives 10 for it.
        CredentialMap map = fileCredentials(r.userSe);
        // Credential 5 shares SE 2 with the user PIN of most rows. As an alternative to credential
        // 1 it gives the same SC byte 12, and a second rule would add nothing.
        addPin(map, 5, P::Puk, 2);
        const IasAccessRules rules(&map);
        std::optional<Bytes> out;
        if (r.dir) {
            chipcore::datamodel::DirAccessConditions c;
            c.createEF = r.read;
            c.deletion = r.deletion;
            out = rules.getAccessCondition(c);
        } else {
            chipcore::datamodel::FileAccessConditions c;
            c.read = r.read;
            c.update = r.update;
            c.deletion = r.deletion;
            out = rules.getAccessCondition(c);
        }
        ASSERT_TRUE(out);
        EXPECT_EQ(hex(*out), hex(bytes(r.expected)));
        // Directories are read back with the File kind too; their mode byte 7A differs from 7B by
        // the missing bit 0, the read.
        const auto back = decodeAccessRules(RuleKind::File, out->data(), out->size());
        ASSERT_TRUE(back);
        EXPECT_EQ(hex(encodeAccessRules(RuleKind::File, *back)), hex(*out));
    }
}

TEST(IasAccessRules, ControlParameters) {
    CredentialMap map = fileCredentials();
    const IasAccessRules rules(&map);
    chipcore::datamodel::FileAccessConditions file;
    file.read = kAlways;
    file.update = credential(1);
    file.deletion = kAdmin;
    Bytes fcp;
    ASSERT_TRUE(rules.buildEFControlProperties(file, path(0xFD01), 0x0400, fcp));
    // The lengths add up from the inside: each rule has 7 bytes and 2 for its header, so A1 holds
    // 18 (12 hex). With the 2-byte header of A1 and 13 bytes for size, descriptor, identifier and
    // the empty 88, the total is 33 (21 hex). The same rule stands twice, in 8C for contact and 9C
    // for contactless.
    const char* efFcp =
        "62 21 80 02 04 00 82 01 01 83 02 FD 01 88 00 A1 12 8C 07 7B 31 FF FF FF 12 00 9C 07 7B 31 FF FF FF "
        "12 00";
    EXPECT_EQ(hex(fcp), hex(bytes(efFcp)));
    auto ef = decodeFcp(fcp.data(), fcp.size());
    ASSERT_TRUE(ef);
    EXPECT_FALSE(ef->df);
    EXPECT_EQ(ef->fid, 0xFD01);
    EXPECT_EQ(ef->size, 0x0400);
    EXPECT_EQ(hex(ef->acContact), "7B 31 FF FF FF 12 00");
    EXPECT_EQ(ef->acContactless, ef->acContact);

    chipcore::datamodel::DirAccessConditions dir;
    dir.createEF = credential(1);
    dir.deletion = kAdmin;
    // The buffer still holds the EF's parameters. The exact comparison below shows that the call
    // replaces them and does not append.
    ASSERT_TRUE(rules.buildDFControlProperties(dir, path(0xFC01), fcp));
    // No size (80) and no 88 for a directory, and rules of 6 bytes: A1 holds 2 x 8 = 16 (10 hex),
    // and the total is 3 + 4 + 18 = 25 (19 hex).
    const char* dfFcp = "62 19 82 01 38 83 02 FC 01 A1 10 8C 06 7A 31 FF FF FF 12 9C 06 7A 31 FF FF FF 12";
    EXPECT_EQ(hex(fcp), hex(bytes(dfFcp)));
    auto df = decodeFcp(fcp.data(), fcp.size());
    ASSERT_TRUE(df);
    EXPECT_TRUE(df->df);
    EXPECT_EQ(df->fid, 0xFC01);
    EXPECT_EQ(hex(df->acContact), "7A 31 FF FF FF 12");

    // Malformed FCPs: a DF with a size, an EF without, a cut A1, another descriptor.
    for (const char* bad :
         {"62 0D 80 02 00 10 82 01 38 83 02 FC 01 A1 00", "62 0D 82 01 01 83 02 FD 01 88 00 A1 03 8C 01 00",
          "62 0F 80 02 00 10 82 01 01 83 02 FD 01 88 00 A1 00",
          "62 12 80 02 00 10 82 01 02 83 02 FD 01 88 00 A1 03 8C 01 00"}) {
        const Bytes b = bytes(bad);
        EXPECT_FALSE(decodeFcp(b.data(), b.size())) << bad;
    }
}

TEST(IasAccessRules, ReadAndUpdatePairsTheCardTakes) {
    CredentialMap map = fileCredentials();
    const IasAccessRules rules(&map);
    struct Row {
        AccessCondition read, update;
        bool accepted;
    };
    // An update that is never allowed is refused with each read condition tried here. An update
    // that is always allowed passes with a read that is always allowed or bound to credential 1,
    // but not with never, the administrator or condition 01.
    const Row rows[] = {
        {kAlways, kAlways, true}, {kAlways, credential(1), true},
        {kAlways, kAdmin, true},  {credential(1), kAlways, true},
        {kAdmin, kAdmin, true},   {kNever, credential(1), true},
        {kNever, kAlways, false}, {kAdmin, kAlways, false},
        {kAlways, kNever, false}, {credential(1), kNever, false},
        {kNever, kNever, false},  {AccessCondition(0x01, 1, 0), kAlways, false},
    };
    for (const Row& r : rows) {
        chipcore::datamodel::FileAccessConditions c;
        c.read = r.read;
        c.update = r.update;
        // A marker byte: a refused pair must leave the caller's buffer as it was, not cleared or
        // half written.
        Bytes out = {0xEE};
        EXPECT_EQ(rules.buildEFControlProperties(c, path(0xFD02), 16, out), r.accepted)
            << int(r.read.acByte) << "/" << int(r.update.acByte);
        if (!r.accepted) {
            EXPECT_EQ(out, Bytes{0xEE});
        }
    }
}

TEST(IasAccessRules, CredentialsWithoutEnvironmentAreRefused) {
    CredentialMap map = fileCredentials();
    addPin(map, 6, P::Puk, 0);  // no SE of its own
    // An id can be in the map without an object behind it, and the lookup must cope with the null
    // pointer.
    map[7] = nullptr;
    addPin(map, 8, P::Puk, 0x12);  // more than the four bits of an SC byte
    const IasAccessRules rules(&map);
    // Credential 0 answers 0 although the map has no such entry, while the missing id 9 below is
    // refused.
    EXPECT_EQ(rules.getSE(0), 0);
    EXPECT_EQ(rules.getSE(3), 5);
    EXPECT_FALSE(rules.getSE(6));
    EXPECT_FALSE(rules.getSE(7));
    EXPECT_FALSE(rules.getSE(8));
    EXPECT_FALSE(rules.getSE(9));
    EXPECT_EQ(rules.getUserSE(), 2);
    // The high digit is the kind and the low digit the SE: 1 and 2 for the user, 3 and 1 for the
    // administrator. This is why an SE above 15 cannot be expressed and credential 8 is refused.
    EXPECT_EQ(rules.getUserAc(), 0x12);
    EXPECT_EQ(rules.getAdminAc(), 0x31);
    // In the last condition credential 1 is fine and only the alternative, 9, is unknown. The
    // whole condition is refused all the same; the alternative is not silently dropped.
    for (const AccessCondition& c :
         {credential(6), credential(7), credential(8), credential(9), credential(1, 9)}) {
        chipcore::datamodel::FileAccessConditions file;
        file.update = c;
        EXPECT_FALSE(rules.getAccessCondition(file));
        Bytes out;
        EXPECT_FALSE(rules.buildEFControlProperties(file, path(0xFD03), 16, out));
        // Nothing may be left in the buffer after a refusal. The directory call below uses the
        // same buffer and must keep it empty as well.
        EXPECT_TRUE(out.empty());
        chipcore::datamodel::DirAccessConditions dir;
        dir.createEF = c;
        EXPECT_FALSE(rules.buildDFControlProperties(dir, path(0xFC02), out));
        EXPECT_TRUE(out.empty());
    }
}

TEST(IasAccessRules, AdministratorScByte) {
    CredentialMap none;
    addPin(none, 1, P::UserPin, 2);
    // A card without an administrator is not an error: the SC byte becomes FF, never, and the SE
    // 255.
    EXPECT_EQ(IasAccessRules(&none).getAdminAc(), 0xFF);
    EXPECT_EQ(IasAccessRules(&none).getAdminSE(), 255);
    chipcore::datamodel::FileAccessConditions file;
    file.deletion = kAdmin;
    // Deletion by an administrator who does not exist becomes FF, with no second rule. Read and
    // update were left at their defaults and come out as 00, always.
    EXPECT_EQ(hex(*IasAccessRules(&none).getAccessCondition(file)), "7B FF FF FF FF 00 00");

    CredentialMap zero;
    addPin(zero, 0, P::Administrator, 4);
    // With id 0 the low digit is 0 and not the SE 4 stored in the credential, in line with
    // getSE(0). There is no user PIN in this map, hence FF for the user.
    EXPECT_EQ(IasAccessRules(&zero).getAdminAc(), 0x30);
    EXPECT_EQ(IasAccessRules(&zero).getUserAc(), 0xFF);

    CredentialMap unmapped;
    addPin(unmapped, 4, P::Administrator, 0);
    // Here an administrator exists but has SE 0. That is refused, unlike the missing administrator
    // above, which gives FF.
    EXPECT_FALSE(IasAccessRules(&unmapped).getAdminAc());
    EXPECT_FALSE(IasAccessRules(&unmapped).getAccessCondition(file));
    // A deletion by the user while the administrator has no environment: the user's rule alone,
    // without the administrator's alternative.
    addPin(unmapped, 1, P::UserPin, 2);
    chipcore::datamodel::FileAccessConditions byUser;
    byUser.read = kAlways;
    byUser.update = credential(1);
    byUser.deletion = credential(1);
    const auto userOnly = IasAccessRules(&unmapped).getAccessCondition(byUser);
    ASSERT_TRUE(userOnly);
    // The same conditions as the row "administrator keeps deletion" above, which ends in 40 31.
    // Without an SE for the administrator that second rule is left out, and the user's rule is
    // still encoded.
    EXPECT_EQ(hex(*userOnly), hex(bytes("7B 12 FF FF FF 12 00")));
}

namespace {

// Credential 1 the user PIN and default credential in SE 3, credential 2 in SE 1, credential 3 in
// SE 5.
CredentialMap keyCredentials() {
    CredentialMap map;
    addPin(map, 1, P::UserPin, 3);
    addPin(map, 2, P::SignaturePin, 1);
    addPin(map, 3, P::Puk, 5);
    return map;
}

// Collects the operations one access condition rule applies to; their order in the list does not
// matter.
OperationSet ops(std::initializer_list<OperationValue> list) {
    OperationSet s;
    for (OperationValue v : list) s.set(chipcore::datamodel::bitOf(v));
    return s;
}

// Builds a key whose default credential is 1, the user PIN in SE 3. That is where the 13 in the
// rows below comes from when no rule names another credential. The access rules are added last, on
// top of the default.
template <class Key>
std::unique_ptr<Key> key(bool priv, bool cardGenerated, std::initializer_list<KeyOperation> keyOps,
                         std::vector<AccessConditionRule> acrs) {
    auto k = std::make_unique<Key>("key", priv, true, false, true);
    k->setDefaultCredentialId(1);
    k->setKeyProperty(KeyProperty::CardGenerated, cardGenerated);
    chipcore::datamodel::KeyOperationSet s;
    for (KeyOperation o : keyOps) s.set(chipcore::datamodel::bitOf(o));
    k->setKeyOperations(s);
    k->addAccessConditionRules(acrs);
    return k;
}

}  // namespace

TEST(IasAccessRules, KeyRules) {
    using chipcore::datamodel::EcPrivateKeyObject;
    using chipcore::datamodel::EcPublicKeyObject;
    using chipcore::datamodel::RsaPrivateKeyObject;
    using chipcore::datamodel::RsaPublicKeyObject;
    CredentialMap map = keyCredentials();
    const IasAccessRules rules(&map);
    const AccessConditionRule readAlways(ops({OperationValue::Read}), kAlways);
    // Credential 2 is in SE 1, so update gets SC byte 11.
    const AccessConditionRule updateBy2(ops({OperationValue::Update, OperationValue::Delete}), credential(2));
    // Credential 1 or, as an alternative, credential 3 in SE 5: SC byte 13 in the first rule and
    // 15 in the second.
    const AccessConditionRule intAuth(ops({OperationValue::IntAuth}), credential(1, 3));
    struct Row {
        const char* name;
        // The encoded bytes themselves, not a reference into the key: the keys are temporaries and
        // are gone by the time the loop runs.
        std::optional<Bytes> rules;
        RuleKind kind;
        const char* expected;
    };
    // The operations choose the mode bits. Sign gives AB; Decipher and NonRepudiation add bits 6
    // and 4, which makes FB and two more SC bytes. In "three rules" AB takes 13 13 11 00, with 11
    // for the update and 00 for the read, and A8 adds 15 for bits 5 and 3. An imported key differs
    // from the first row in bit 3 alone, FF for 00. For public keys, external authenticate adds
    // bit 5, turning CB into EB.
    const Row rows[] = {
        {"rsa private, sign, read always",
         rules.getAccessCondition(
             key<RsaPrivateKeyObject>(true, true, {KeyOperation::Sign}, {readAlways}).get()),
         RuleKind::RsaPrivateKey, "AB 13 00 13 00"},
        {"rsa private, no rules",
         rules.getAccessCondition(
             key<RsaPrivateKeyObject>(
                 true, true, {KeyOperation::Sign, KeyOperation::Decipher, KeyOperation::NonRepudiation}, {})
                 .get()),
         RuleKind::RsaPrivateKey, "FB 13 13 13 13 13 00"},
        {"rsa private, three rules",
         rules.getAccessCondition(
             key<RsaPrivateKeyObject>(true, true, {KeyOperation::Sign}, {readAlways, updateBy2, intAuth})
                 .get()),
         RuleKind::RsaPrivateKey, "AB 13 13 11 00 A8 15 15"},
        {"rsa private, imported",
         rules.getAccessCondition(
             key<RsaPrivateKeyObject>(true, false, {KeyOperation::Sign}, {readAlways}).get()),
         RuleKind::RsaPrivateKey, "AB 13 FF 13 00"},
        {"ec private, derive, unwrap is not for ec",
         rules.getAccessCondition(
             key<EcPrivateKeyObject>(true, true, {KeyOperation::Derive, KeyOperation::KeyDecipher}, {})
                 .get()),
         RuleKind::EcPrivateKey, "9B 13 13 13 00"},
        {"rsa public, private object",
         rules.getAccessCondition(key<RsaPublicKeyObject>(true, false, {}, {}).get()), RuleKind::RsaPublicKey,
         "CB FF 13 13 00"},
        {"rsa public, public object",
         rules.getAccessCondition(key<RsaPublicKeyObject>(false, false, {}, {}).get()),
         RuleKind::RsaPublicKey, "CB FF 00 00 00"},
        {"ec public, three rules",
         rules.getAccessCondition(
             key<EcPublicKeyObject>(
                 false, false, {},
                 {readAlways, AccessConditionRule(ops({OperationValue::Update}), credential(2)),
                  AccessConditionRule(ops({OperationValue::PsoVerify}), kAlways)})
                 .get()),
         RuleKind::EcPublicKey, "CB 00 00 11 00"},
        {"ec public, verify with alternative",
         rules.getAccessCondition(
             key<EcPublicKeyObject>(false, false, {},
                                    {AccessConditionRule(ops({OperationValue::PsoVerify}), credential(1, 3))})
                 .get()),
         RuleKind::EcPublicKey, "CB 13 00 00 00 C0 15"},
        {"rsa public, verify and external authenticate",
         rules.getAccessCondition(
             key<RsaPublicKeyObject>(false, false, {},
                                     {AccessConditionRule(ops({OperationValue::PsoVerify}), credential(1, 3)),
                                      AccessConditionRule(ops({OperationValue::ExtAuth}), kAlways)})
                 .get()),
         RuleKind::RsaPublicKey, "EB 13 00 00 00 00 C0 15"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // An empty result means the key was refused, so the row ends here before the bytes are
        // read.
        ASSERT_TRUE(r.rules);
        EXPECT_EQ(hex(*r.rules), hex(bytes(r.expected)));
        // Each row is decoded with its own kind, since the same mode byte can stand for a
        // different number of SC bytes.
        const auto back = decodeAccessRules(r.kind, r.rules->data(), r.rules->size());
        ASSERT_TRUE(back);
        EXPECT_EQ(hex(encodeAccessRules(r.kind, *back)), hex(*r.rules));
    }
    // A default credential or a rule credential without SE refuses the key.
    auto orphan = key<RsaPrivateKeyObject>(true, true, {KeyOperation::Sign}, {readAlways});
    // With default credential 1 the same key is the first row above and is encoded, so the unknown
    // credential 9 alone causes the refusal.
    orphan->setDefaultCredentialId(9);
    EXPECT_FALSE(rules.getAccessCondition(orphan.get()));
    // The default credential 1 is valid here, but it does not stand in for the unknown credential
    // 8 of the rule.
    EXPECT_FALSE(rules.getAccessCondition(
        key<EcPublicKeyObject>(false, false, {},
                               {AccessConditionRule(ops({OperationValue::PsoVerify}), credential(8))})
            .get()));
}
