// The card image's object directories through the data model and back to
// the same octets, and the cases where reading or writing must not lose or
// widen anything.
#include "asn1/Asn1HelperTestUtil.h"
#include "asn1/P15ObjectImage.h"
#include "chipcore/asn1/AuthenticationObjectHelpher.h"
#include "chipcore/asn1/CertificateObjectHelpher.h"
#include "chipcore/asn1/DataContainerObjectHelper.h"
#include "chipcore/asn1/PrivateKeyObjectHelper.h"
#include "chipcore/asn1/PublicKeyObjectHelper.h"
#include "chipcore/asn1/SecretKeyObjectHelper.h"

namespace {

using namespace p15maptest;
using namespace chipcore::asn1;
namespace dm = chipcore::datamodel;
namespace p15 = chipcore::iso7816_15;
using Mechanism = dm::CryptoMechanism;

// Reads encoded object directories into data-model objects, checks what was understood, then
// writes the objects back and compares octets. A case usually starts from an entry of the card
// image, decodes it into the generated structures, alters one field, encodes it again and hands it
// to a helper. Reading takes the application path, the map from algorithm reference to mechanism,
// and a list of credentials; writing takes a map of credentials by ID instead. Credentials
// supplies both forms from one AOD, and rebuild joins the single written entries into a whole
// directory file again.
const dm::CardPath kApplication{{{0x3F, 0x00}, {0x50, 0x15}}, 0};
const std::map<unsigned, Mechanism> kReferences = {{1, Mechanism::Ecdsa}, {3, Mechanism::RsaPkcs}};

// The credentials of the image's AOD, as a list for reading and a map for writing.
struct Credentials {
    // Reading helpers get a pointer to this list, while writing helpers get the map below, which
    // holds a clone of each credential under its credential ID.
    dm::CredentialVector list;
    dm::CredentialMap map;
    Credentials() {
        AuthIdMap authIds;
        SecurityEnvMap environments;
        // This has to run before toCredentials, which takes both maps as input. In the image the
        // user PIN names the SO PIN as its protector although that entry comes later, so the
        // identifiers are collected over the whole AOD first.
        AuthenticationObjectHelpher::fillAuthIdMap(p15image::aod(), authIds, environments);
        list = AuthenticationObjectHelpher::toCredentials(p15image::aod(), authIds, environments, kApplication);
        for (const auto& c : list) map.emplace(c->getCredentialID(), c->clone());
    }
};

// Joins the encodings in the order of the objects with nothing between them. A comparison with a
// whole directory file therefore also checks that reading kept the order of the entries.
template <class Objects, class Write>
Bytes rebuild(const Objects& objects, Write write) {
    Bytes out;
    for (const auto& o : objects) p15image::append(out, write(*o));
    return out;
}

// Covers the whole round trip: read, check the fields, write to the same octets, then read again
// both from a padded copy and from the written octets.
TEST(ObjectDirectories, PrivateKeysComeBackByteForByte) {
    const Credentials creds;
    const auto keys = PrivateKeyObjectHelper::toPrivateKeys(p15image::prkd(), kApplication, kReferences, &creds.list);
    ASSERT_EQ(keys.size(), 2u);
    // The cast to a reference throws if the entry was read as another key class, so the type is
    // checked here too. The size assertion above must come first, because keys[0] and keys[1] are
    // taken without a bounds check.
    const auto& rsa = dynamic_cast<const dm::RsaPrivateKeyObject&>(*keys[0]);
    EXPECT_EQ(rsa.getLabel(), "Signature key");
    EXPECT_TRUE(rsa.isPrivate());
    EXPECT_FALSE(rsa.isModifiable());
    EXPECT_EQ(rsa.getKeySize(), 2048u);
    EXPECT_EQ(rsa.getDefaultCredentialId(), 1);
    EXPECT_TRUE(rsa.canSign());
    EXPECT_TRUE(rsa.canNonRepudiate());
    EXPECT_TRUE(rsa.isCardGenerated());
    EXPECT_EQ(rsa.getKeyGenMechanism(), dm::KeyGenType::RsaKeyPair);
    EXPECT_EQ(rsa.getAllowedMechanisms(), std::vector<Mechanism>{Mechanism::RsaPkcs});
    // The key reference keeps its unsigned value: 0x81, not 0xFF81.
    EXPECT_EQ(rsa.getPath().id, 0x81);
    // kApplication has two path elements, so three means the key lies one directory deeper than
    // the application.
    EXPECT_EQ(rsa.getPath().adfList.size(), 3u);
    EXPECT_EQ(rsa.getAccessConditionRules().size(), 1u);  // the card's rule covers sign
    const auto& ec = dynamic_cast<const dm::EcPrivateKeyObject&>(*keys[1]);
    EXPECT_EQ(ec.getKeySize(), 256u);
    EXPECT_EQ(ec.getEcParams(), p15image::kP256);
    EXPECT_EQ(ec.getLifeCycleState(), dm::LifeCycleState::State5);

    // Each key goes through toVector on its own with the same application path and references as
    // for reading, since different ones could change the path or the algorithm references in the
    // entry.
    const Bytes again = rebuild(keys, [&](const dm::PrivateKeyObject& k) {
        return PrivateKeyObjectHelper::toVector(k, kApplication, kReferences, creds.map);
    });
    EXPECT_EQ(hexOf(again), hexOf(p15image::prkd()));
    // A shorter rewrite padded to the old length reads the same (filler is skipped).
    EXPECT_EQ(PrivateKeyObjectHelper::toPrivateKeys(Asn1Helper::padToLength(again, again.size() + 40), kApplication,
                                                    kReferences, &creds.list)
                  .size(),
              2u);
    // And once more from what was written.
    const auto reread = PrivateKeyObjectHelper::toPrivateKeys(again, kApplication, kReferences, &creds.list);
    ASSERT_EQ(reread.size(), 2u);
    EXPECT_EQ(reread[0]->getPath().id, 0x81);
}

// Reads one RSA entry with different INTEGER contents as its key reference. Contents 81 would be
// -127 as a signed number but must give 0x81. Contents 01 23 45 exceed the 16 bits of the id, and
// FF 81 is refused although its two octets would fit.
TEST(ObjectDirectories, KeyReferencesKeepTheirValue) {
    const struct {
        const char* reference;  // INTEGER contents
        bool read;
        uint16_t id;
    } cases[] = {{"81", true, 0x81}, {"00 81", true, 0x81}, {"01 23", true, 0x123}, {"01 23 45", false, 0},
                 {"FF 81", false, 0}};
    for (const auto& c : cases) {
        p15::PrivateKeyChoice choice = decoded<p15::PrivateKeyChoice>(hexOf(p15image::prkdRsa()));
        const Bytes value = hex(c.reference);
        // Builds the INTEGER by hand as tag 02, length and contents, so that contents such as a
        // lone 81 reach the decoder unchanged. The one-octet length is enough for contents below
        // 128 octets.
        Bytes element = {0x02, static_cast<uint8_t>(value.size())};
        p15image::append(element, value);
        *choice.privateRSAKey->classAttributes.keyReference = decoded<SNACC::AsnInt>(hexOf(element));
        // An entry whose reference cannot be held gives a null pointer here, not an exception.
        auto key = PrivateKeyObjectHelper::toPrivateKey(p15image::der(choice), kReferences);
        ASSERT_EQ(key != nullptr, c.read) << c.reference;
        if (!key) continue;
        EXPECT_EQ(key->getPath().id, c.id) << c.reference;
        const p15::PrivateKeyChoice written =
            decoded<p15::PrivateKeyChoice>(hexOf(PrivateKeyObjectHelper::toVector(*key, kReferences, {})));
        // The written reference is compared by its unsigned value and not by its octets, so both
        // 81 and 00 81 would pass for 0x81.
        const Bytes contents = chipcore::asn1::detail::octets(*written.privateRSAKey->classAttributes.keyReference);
        EXPECT_EQ(chipcore::asn1::detail::unsigned32(contents), c.id) << c.reference;
    }
}

TEST(ObjectDirectories, CompletedRulesNeverOpenAKeyOfAnUnknownCredential) {
    // The same key without its card rule, once protected by the known PIN, once by an
    // authId that no credential has, once by none.
    const Credentials creds;
    // Removes the card's own rules so that the library has to complete them from the key usage and
    // the authId. The structure owns these members, so each one is deleted and then set to null or
    // to a new object; a pointer left behind would be freed twice.
    auto withAuthId = [&](std::optional<uint8_t> authId) {
        p15::PrivateKeyChoice c = decoded<p15::PrivateKeyChoice>(hexOf(p15image::prkdRsa()));
        p15::CommonObjectAttributes& coa = c.privateRSAKey->commonObjectAttributes;
        delete coa.accessControlRules;
        coa.accessControlRules = nullptr;
        delete coa.authId;
        coa.authId = authId ? p15image::octs({*authId}) : nullptr;
        return PrivateKeyObjectHelper::toPrivateKey(p15image::der(c), kApplication, kReferences, &creds.list);
    };
    // The condition is returned by value because the key passed in is a temporary that is gone
    // after the calling statement. The test for empty is needed since a failed EXPECT does not
    // stop the function, and front() on an empty vector is undefined.
    auto conditionOf = [](const dm::PrivateKeyObject& key) {
        const auto rules = key.getAccessConditionRules();
        EXPECT_EQ(rules.size(), 1u);  // execute and pso_cds cover sign and non-repudiation
        return rules.empty() ? dm::AccessCondition() : rules.front().getAccessCondition();
    };
    const dm::AccessCondition known = conditionOf(*withAuthId(0x01));
    EXPECT_EQ(known.acByte, 2);
    EXPECT_EQ(known.credentialID, 1);
    // The authId 0x33 belongs to no credential, so the operations are closed with 0xFF. Treating
    // it like a missing authId would give 0, the always condition, and open the key.
    EXPECT_EQ(conditionOf(*withAuthId(0x33)).acByte, 0xFF);
    EXPECT_EQ(conditionOf(*withAuthId(std::nullopt)).acByte, 0);

    std::vector<dm::AccessConditionRule> rules;
    // A bitset string has bit 0 at its right end, so this usage has bits 1 and 5 set. The single
    // completed rule covers operations 0x084, which are bits 2 and 7.
    PrivateKeyObjectHelper::updateAccessConditionRules(std::bitset<12>("000000100010"), 1, rules);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].getOperations(), dm::OperationSet(0x084));
    rules = {{dm::OperationSet(0x020), dm::AccessCondition::always}};
    // Usage bit 2 needs operations 0x204, bits 2 and 9. The rule already present covers only
    // 0x020, bit 5, so it stays in first place and a second rule is appended.
    PrivateKeyObjectHelper::updateAccessConditionRules(std::bitset<12>("000000000100"), 1, rules);
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[1].getOperations(), dm::OperationSet(0x204));
}

// A rewrite writes each entry read from the card back as the card holds it, rules the library
// cannot map included (here: no credentials known), also from a padded file, and a relabelled
// entry changes in its label alone.
TEST(ObjectDirectories, ARewriteKeepsTheEntriesAsTheCardHoldsThem) {
    const Bytes padded = Asn1Helper::padToLength(p15image::prkd(), p15image::prkd().size() + 40);
    // With null in place of the credential list, the authIds in the entries cannot be resolved.
    // The rewrite below must still give the card's octets.
    auto keys = PrivateKeyObjectHelper::toPrivateKeys(padded, kApplication, kReferences, nullptr);
    ASSERT_EQ(keys.size(), 2u);
    const dm::CredentialMap none;
    auto write = [&](const dm::PrivateKeyObject& k) {
        return PrivateKeyObjectHelper::toVector(k, kApplication, kReferences, none);
    };
    EXPECT_EQ(hexOf(rebuild(keys, write)), hexOf(p15image::prkd()));

    // Only the second key is changed, so the first must still be written exactly as in the image.
    keys[1]->setLabel("renamed");
    EXPECT_EQ(hexOf(write(*keys[0])), hexOf(p15image::prkdRsa()));
    // Here before holds what the library wrote for the renamed key, and after holds the image
    // entry whose label is replaced by hand below. Both then pass through the same encoder, so any
    // difference beyond the label shows up.
    auto before = decoded<p15::PrivateKeyChoice>(hexOf(write(*keys[1])));
    auto after = decoded<p15::PrivateKeyChoice>(hexOf(p15image::prkdEc()));
    // Stops the test before privateECKey is followed, as that pointer is filled only when the
    // choice has this alternative.
    ASSERT_EQ(before.choiceId, p15::PrivateKeyChoice::privateECKeyCid);
    EXPECT_EQ(chipcore::core::wstring_to_utf8(*before.privateECKey->commonObjectAttributes.label), "renamed");
    after.privateECKey->commonObjectAttributes.label->assign(chipcore::core::utf8_to_wstring("renamed"));
    EXPECT_EQ(hexOf(Asn1ClassHelper<p15::PrivateKeyChoice>::toVector(before)),
              hexOf(Asn1ClassHelper<p15::PrivateKeyChoice>::toVector(after)));
}

TEST(ObjectDirectories, PublicKeysComeBackByteForByte) {
    const Credentials creds;
    const auto keys = PublicKeyObjectHelper::toPublicKeys(p15image::pukd(), kApplication, kReferences, &creds.list);
    ASSERT_EQ(keys.size(), 2u);
    const auto& rsa = dynamic_cast<const dm::RsaPublicKeyObject&>(*keys[0]);
    EXPECT_TRUE(rsa.isDirectValue());
    EXPECT_EQ(hexOf(rsa.getPublicExponent()), "01 00 01");
    // The leading 00 is kept from the INTEGER encoding: C3 has its top bit set and would make the
    // number negative without it.
    EXPECT_EQ(hexOf(rsa.getPublicModulus()), "00 C3 11 22 33 44 55 66 77");
    EXPECT_TRUE(rsa.isCardGenerated());
    EXPECT_EQ(rsa.getPath().id, 0x81);
    const auto& ec = dynamic_cast<const dm::EcPublicKeyObject&>(*keys[1]);
    // The EC entry points to a file, so its path is checked here, while the RSA entry above
    // carries modulus and exponent itself.
    EXPECT_FALSE(ec.isDirectValue());
    EXPECT_EQ(ec.getPath().adfList.size(), 3u);
    EXPECT_EQ(ec.getEcParams(), p15image::kP256);

    const Bytes again = rebuild(keys, [&](const dm::PublicKeyObject& k) {
        return PublicKeyObjectHelper::toVector(k, kApplication, kReferences, creds.map);
    });
    EXPECT_EQ(hexOf(again), hexOf(p15image::pukd()));
}

TEST(ObjectDirectories, KindsThatAreNotConvertedAreLeftOut) {
    // A Diffie-Hellman private key, and a secret key held in the directory.
    Bytes prkd = hex("A1 19 30 00 30 07 04 01 4B 03 02 03 08 A1 0C 30 0A 30 04 04 02 4B 04 A7 02 05 00");
    p15image::append(prkd, p15image::prkd());
    // The foreign entry stands first, which shows that reading goes on behind a skipped entry and
    // still finds both keys of the image.
    EXPECT_EQ(PrivateKeyObjectHelper::toPrivateKeys(prkd, kReferences).size(), 2u);
    Bytes skd = hex("30 17 30 00 30 07 04 01 4A 03 02 07 80 A1 0A 30 08 A0 06 04 04 01 02 03 04");
    p15image::append(skd, p15image::skd());
    EXPECT_EQ(SecretKeyObjectHelper::toSecretKeys(skd, kApplication, kReferences, nullptr).size(), 1u);
    EXPECT_TRUE(PrivateKeyObjectHelper::toPrivateKeys(Bytes{}, kReferences).empty());
    // The sequence announces five octets but two follow. Such cut input throws, whereas the empty
    // file above simply gives no keys.
    EXPECT_NE(thrownText([] { PrivateKeyObjectHelper::toPrivateKeys(hex("30 05 02 01"), kReferences); }), "");
}

// The flags are bit positions in the access flags. Bit 1 makes the key extractable unless bit 3 is
// set as well, and bit 4 marks it as generated on the card. Bits 0 and 2 do not make a public key
// sensible.
TEST(ObjectDirectories, PublicKeyAccessFlags) {
    const struct {
        std::initializer_list<std::size_t> flags;
        bool extractable, generated;
    } cases[] = {{{1}, true, false}, {{1, 3}, false, false}, {{0, 2, 4}, false, true}};
    for (const auto& c : cases) {
        p15::PublicKeyChoice choice = decoded<p15::PublicKeyChoice>(hexOf(p15image::pukdRsa()));
        p15image::setBits(*choice.publicRSAKey->classAttributes.accessFlags, 5, c.flags);
        const auto key = PublicKeyObjectHelper::toPublicKey(p15image::der(choice), kReferences);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->isExtractable(), c.extractable);
        EXPECT_EQ(key->isCardGenerated(), c.generated);
        EXPECT_FALSE(key->isSensible());
        EXPECT_EQ(key->getKeyGenMechanism(), c.generated ? dm::KeyGenType::RsaKeyPair : dm::KeyGenType::Unavailable);
    }
}

// The default credential is found through the authId in the entry: 02 leads to credential 2, while
// 09 matches no credential and gives 0.
TEST(ObjectDirectories, PublicKeyCredentialsComeFromTheAuthIds) {
    const Credentials creds;
    p15::PublicKeyChoice c = decoded<p15::PublicKeyChoice>(hexOf(p15image::pukdRsa()));
    c.publicRSAKey->commonObjectAttributes.authId = p15image::octs({0x02});
    const auto key = PublicKeyObjectHelper::toPublicKey(p15image::der(c), kApplication, kReferences, &creds.list);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->getDefaultCredentialId(), 2);  // the SO PIN, numbered 2 from authId 02
    // The entry owns the authId set above, so it is freed before the pointer is replaced.
    delete c.publicRSAKey->commonObjectAttributes.authId;
    c.publicRSAKey->commonObjectAttributes.authId = p15image::octs({0x09});
    EXPECT_EQ(PublicKeyObjectHelper::toPublicKey(p15image::der(c), kApplication, kReferences, &creds.list)
                  ->getDefaultCredentialId(),
              0);
}

TEST(ObjectDirectories, SecretKeysComeBackByteForByte) {
    const Credentials creds;
    const auto keys = SecretKeyObjectHelper::toSecretKeys(p15image::skd(), kApplication, kReferences, &creds.list);
    ASSERT_EQ(keys.size(), 1u);
    const dm::SecretKeyObject& key = *keys[0];
    EXPECT_EQ(key.keyType(), dm::KeyType::Des);
    // The entry's 128 bits make this a two-key DES key; the table below shows 64 and 192 bits for
    // the other DES kinds.
    EXPECT_EQ(key.getKeySize(), 128u);
    EXPECT_EQ(key.getKeyGenMechanism(), dm::KeyGenType::Des2Key);
    EXPECT_EQ(key.getPath().id, 0x83);
    EXPECT_EQ(key.getDefaultCredentialId(), 1);
    EXPECT_EQ(hexOf(SecretKeyObjectHelper::toVector(key, kApplication, kReferences, creds.map)), hexOf(p15image::skd()));
    // The application path plays no part in the entry.
    EXPECT_EQ(SecretKeyObjectHelper::toVector(key, kReferences, creds.map), p15image::skd());

    const struct {
        const char* oid;
        int keyLen;  // -1: none
        dm::KeyType type;
        uint32_t size;
        dm::KeyGenType kind;
    } cases[] = {
        {"1.3.36.3.1.3", -1, dm::KeyType::Des, 192, dm::KeyGenType::Des3Key},
        {"1.3.36.3.1.1", -1, dm::KeyType::Des, 64, dm::KeyGenType::DesKey},
        {"2.16.840.1.101.3.4.1", 256, dm::KeyType::Aes, 256, dm::KeyGenType::AesKey},
        {"2.16.840.1.101.3.4.1.42", 80, dm::KeyType::Des, 80, dm::KeyGenType::Des3Key},
    };
    // Each round changes only the key type and the length of the same image entry. Without a
    // length the size follows from the type, 192 or 64 bits; with one, the given length is the
    // size, even the 80 bits of the last case.
    for (const auto& c : cases) {
        p15::SecretKeyChoice choice = decoded<p15::SecretKeyChoice>(hexOf(p15image::skd()));
        choice.genericSecretKey->typeAttributes.keyType = SNACC::AsnOid(c.oid);
        delete choice.genericSecretKey->subClassAttributes->keyLen;
        // The new length is owned by the decoded entry, and a null pointer leaves the optional
        // field out of the encoding.
        choice.genericSecretKey->subClassAttributes->keyLen = c.keyLen < 0 ? nullptr : new SNACC::AsnInt(c.keyLen);
        const auto k = SecretKeyObjectHelper::toSecretKey(p15image::der(choice), kApplication, kReferences, nullptr);
        ASSERT_NE(k, nullptr) << c.oid;
        EXPECT_EQ(k->keyType(), c.type) << c.oid;
        EXPECT_EQ(k->getKeySize(), c.size) << c.oid;
        EXPECT_EQ(k->getKeyGenMechanism(), c.kind) << c.oid;
    }
}

TEST(ObjectDirectories, CertificatesComeBackByteForByte) {
    const Credentials creds;
    Bytes cd = p15image::cdByPath();
    // An SPKI certificate between the two is left out.
    p15image::append(cd, hex("A1 0F 30 00 30 03 04 01 48 A1 06 30 04 A0 02 05 00"));
    p15image::append(cd, p15image::cdDirect());
    const auto certificates = CertificateObjectHelpher::toCertificates(cd, kApplication, &creds.list);
    ASSERT_EQ(certificates.size(), 2u);
    const auto& ca = dynamic_cast<const dm::X509CertificateObject&>(*certificates[0]);
    EXPECT_TRUE(ca.isTrusted());
    EXPECT_EQ(ca.getPath().id, 0x4331);
    EXPECT_FALSE(ca.isPrivate());
    const auto& user = dynamic_cast<const dm::X509CertificateObject&>(*certificates[1]);
    EXPECT_FALSE(user.isTrusted());
    // A certificate stored inside the entry has no file, so the id stays 0 and the value has to be
    // kept in the object.
    EXPECT_EQ(user.getPath().id, 0);
    EXPECT_EQ(user.getValue(), p15image::kCertificate);  // kept, so it can be written back
    EXPECT_EQ(user.getAccessConditionRules().size(), 1u);

    const Bytes again = rebuild(certificates, [&](const dm::CertificateObject& c) {
        return CertificateObjectHelpher::toVector(c, kApplication, creds.map);
    });
    // The expected image has just the two X.509 entries, because a skipped entry has no object
    // from which it could be written again.
    EXPECT_EQ(hexOf(again), hexOf(p15image::cd()));
}

TEST(ObjectDirectories, TrustNeedsAuthorityTrue) {
    // authority FALSE written out (BER): not trusted, and written back as the card holds it.
    const std::string entry = "30 1B 30 07 0C 02 43 41 03 01 00 30 06 04 01 50 01 01 00 A1 08 30 06 30 04 04 02 43 31";
    const auto untrusted = CertificateObjectHelpher::toCertificate(hex(entry));
    ASSERT_NE(untrusted, nullptr);
    EXPECT_FALSE(dynamic_cast<const dm::X509CertificateObject&>(*untrusted).isTrusted());
    // The entry comes back with its explicit 01 01 00 for FALSE, which DER would leave out as a
    // default, so the octets read from the card take precedence over a fresh encoding.
    EXPECT_EQ(hexOf(CertificateObjectHelpher::toVector(*untrusted, {})), entry);
    // One the library makes leaves the default out (DER).
    const dm::X509CertificateObject made(Bytes{0x50}, dm::CardPath{{}, 0x4331}, "CA", false, false, true, true);
    // The X.509 alternative of the choice has no tag of its own, so the written entry can be
    // decoded directly as its inner type.
    const auto written = decoded<p15::CertificateObjectX509>(hexOf(CertificateObjectHelpher::toVector(made, {})));
    EXPECT_EQ(written.classAttributes.authority, nullptr);

    // A certificate with neither file nor value cannot be written; an attribute
    // certificate is not written at all.
    const dm::X509CertificateObject nowhere(Bytes{0x51}, "none", false, false, true, true);
    EXPECT_NE(thrownText([&] { CertificateObjectHelpher::toVector(nowhere, {}); }), "");
    const dm::CertificateAttributObject attribute("attr", false, false, false, false);
    // An attribute certificate gives an empty result, not an exception, so callers have to tell
    // the two outcomes apart.
    EXPECT_TRUE(CertificateObjectHelpher::toVector(attribute, {}).empty());
}

TEST(ObjectDirectories, DataContainersComeBackByteForByte) {
    const auto objects = DataContainerObjectHelper::toDataObjects(p15image::dcod(), kApplication, nullptr);
    ASSERT_EQ(objects.size(), 1u);
    const dm::OpaqueDataObject& o = *objects[0];
    EXPECT_EQ(o.getApplication(), "Lecteur ✓");
    EXPECT_EQ(hexOf(o.getApplicationOID()), "06 03 2A 03 04");
    EXPECT_EQ(o.getPath().id, 0x5001);
    EXPECT_TRUE(o.isModifiable());
    EXPECT_EQ(hexOf(DataContainerObjectHelper::toVector(o, kApplication, {})), hexOf(p15image::dcod()));

    // A path that names no file gives no path, not the application's.
    p15::DataContainerObjectDO tagged = decoded<p15::DataContainerObjectDO>(hexOf(p15image::dcod()));
    // This path holds only a tagged element and no file identifier. Falling back to kApplication
    // would make the object point at the application directory, hence the checks for an empty list
    // and id 0.
    tagged.typeAttributes = decoded<p15::Path>("30 05 A0 03 04 01 01");
    p15::DataContainerObjectChoice choice;
    choice.choiceId = p15::DataContainerObjectChoice::opaqueDOCid;
    // The structure is wrapped in the choice because toDataObject expects a directory entry; the
    // choice takes over the new object.
    choice.opaqueDO = new p15::DataContainerObjectDO(tagged);
    const auto noPath = DataContainerObjectHelper::toDataObject(p15image::der(choice), kApplication, nullptr);
    ASSERT_NE(noPath, nullptr);
    EXPECT_TRUE(noPath->getPath().adfList.empty());
    EXPECT_EQ(noPath->getPath().id, 0);
}

}  // namespace
