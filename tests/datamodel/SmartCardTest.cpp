/*
 * Checks the in-memory model of a card: how an application derives its path, which objects a
 * removal takes out, how a directory tree is searched and copied, and how a card orders
 * applications and refuses credentials. The helpers build paths and labelled objects, which the
 * tests move into an application and look up through its getters. Each test builds its own model,
 * so none depends on the order they run in.
 */
#include <gtest/gtest.h>

#include "chipcore/datamodel/SmartCard.h"

using namespace chipcore::datamodel;

namespace {

using Bytes = std::vector<uint8_t>;

CardPath pathOf(std::list<Bytes> list, uint16_t id) {
    CardPath p;
    p.adfList = std::move(list);
    p.id = id;
    return p;
}

template <class T>
std::unique_ptr<T> at(const CardPath& path, const std::string& label) {
    // Every object gets the same four flags, so path, label and type are all that tell two of them
    // apart. The caller owns the result until it moves it into an application.
    auto object = std::make_unique<T>(label, false, true, true, true);
    object->setPath(path);
    return object;
}

std::vector<std::string> labels(const std::list<std::unique_ptr<CertificateObject>>& list) {
    std::vector<std::string> out;
    for (const auto& o : list) out.push_back(o->getLabel());
    return out;
}

}  // namespace

TEST(Application, PathFromConstructionAndBytes) {
    const Bytes aid = {0xA0, 0x00, 0x00, 0x00, 0x63};
    // Without an identifier the path has no entry at all, while an empty identifier still adds one
    // entry of zero bytes.
    EXPECT_TRUE(Application("a").getPath().adfList.empty());
    const Application emptyAid("a", Bytes{});
    ASSERT_EQ(emptyAid.getPath().adfList.size(), 1u);
    EXPECT_TRUE(emptyAid.getPath().adfList.front().empty());

    struct Case {
        Bytes bytes;
        std::list<Bytes> want;
    };
    // The bytes are cut into pairs and each pair becomes an entry after the aid, but 3F 00
    // discards what was gathered before it. In the last row aid and 50 15 are gathered, 3F 00
    // drops both, and 44 01 follows, leaving {3F 00, 44 01}.
    const Case cases[] = {
        {{0x3F, 0x00}, {{0x3F, 0x00}}},  // the master file restarts the path
        {{0x3F, 0x00, 0x50, 0x15}, {{0x3F, 0x00}, {0x50, 0x15}}},
        {{0x50, 0x15}, {aid, {0x50, 0x15}}},
        {{0x50, 0x15, 0x44}, {aid, {0x50, 0x15}}},  // odd byte dropped
        {{0x50}, {aid}},                            // fewer than two bytes
        {{}, {aid}},
        {{0x50, 0x15, 0x3F, 0x00, 0x44, 0x01}, {{0x3F, 0x00}, {0x44, 0x01}}},
    };
    for (const auto& c : cases) {
        Application app("a", aid);
        app.setPath(c.bytes);
        EXPECT_EQ(app.getPath().adfList, c.want);
        EXPECT_EQ(app.getPath().id, 0);
    }
    const Application both("a", aid, {0x50, 0x15});
    EXPECT_EQ(both.getPath().adfList, (std::list<Bytes>{aid, {0x50, 0x15}}));
}

TEST(Application, TechnicalPathsAndMechanismsKeepTheFirstEntry) {
    Application app("a");
    app.setTechnicalPath("EF.OD", pathOf({{0x50, 0x15}}, 0x5031));
    app.setTechnicalPath("EF.OD", pathOf({}, 0x9999));
    EXPECT_EQ(app.getTechnicalPath("EF.OD").id, 0x5031);
    // An unknown name gives an empty path with id 0, not an error.
    const CardPath none = app.getTechnicalPath("EF.TokenInfo");
    EXPECT_TRUE(none.adfList.empty());
    EXPECT_EQ(none.id, 0);

    CryptoMechanismProperty first{1024, 2048, {MechanismCapability::Sign}};
    CryptoMechanismProperty second{256, 256, {MechanismCapability::Derive}};
    app.addMechanism(CryptoMechanism::RsaPkcs, first);
    app.addMechanism(CryptoMechanism::RsaPkcs, second);
    // The list follows the same rule entry by entry: RsaPkcs is present and keeps its maximum of
    // 2048, while Ecdh1Derive is new and comes in with 256.
    app.addMechanismList({{CryptoMechanism::RsaPkcs, second}, {CryptoMechanism::Ecdh1Derive, second}});
    ASSERT_EQ(app.getCryptoMechanisms().size(), 2u);
    EXPECT_EQ(app.getCryptoMechanisms().at(CryptoMechanism::RsaPkcs).maxKeySize, 2048u);
    EXPECT_EQ(app.getCryptoMechanisms().at(CryptoMechanism::Ecdh1Derive).minKeySize, 256u);
    EXPECT_EQ(app.getCredObjectCreationPolicy(), credentialObjectCreationPolicy::Default);
    EXPECT_FALSE(app.isReadOnly());
}

TEST(Application, RemovalsByPathAndKeyType) {
    // The two paths differ in the id alone, so a removal that compared just the directory list
    // would take the wrong object.
    const CardPath p1 = pathOf({{0x50, 0x15}}, 0x4401);
    const CardPath p2 = pathOf({{0x50, 0x15}}, 0x4402);
    Application app("a");
    app.addCertificate(at<X509CertificateObject>(p1, "c1"));
    app.addCertificate(at<X509CertificateObject>(p2, "c2"));
    app.addCertificate(at<X509CertificateObject>(p1, "c3"));
    app.removeCertificate(p1);
    EXPECT_EQ(labels(app.getCertificates()), (std::vector<std::string>{"c2", "c3"}));  // only the first match
    app.removeCertificate(pathOf({}, 0x4401));
    EXPECT_EQ(app.getCertificates().size(), 2u);

    app.addPrivateKey(at<RsaPrivateKeyObject>(p1, "rsa"));
    app.addPrivateKey(at<EcPrivateKeyObject>(p1, "ec"));
    // Both keys lie at p1, so the key type decides which one goes; further down, the right type at
    // p2 removes nothing either.
    app.removePrivateKey(p1, KeyType::Ec);
    ASSERT_EQ(app.getPrivateKeys().size(), 1u);
    EXPECT_EQ(app.getPrivateKeys().front()->getLabel(), "rsa");
    app.removePrivateKey(p2, KeyType::Rsa);
    EXPECT_EQ(app.getPrivateKeys().size(), 1u);

    // The key type is set on the object, and the removal compares it: asking for Des at the right
    // path leaves the Aes key in place.
    auto secret = at<SecretKeyObject>(p1, "aes");
    secret->setKeyType(KeyType::Aes);
    app.addSecretKey(std::move(secret));
    app.removeSecretKey(p1, KeyType::Des);
    EXPECT_EQ(app.getSecretKeys().size(), 1u);
    app.removeSecretKey(p1, KeyType::Aes);
    EXPECT_TRUE(app.getSecretKeys().empty());

    app.addPublicKey(at<RsaPublicKeyObject>(p2, "pub"));
    app.removePublicKey(p2, KeyType::Rsa);
    EXPECT_TRUE(app.getPublicKeys().empty());

    app.addOpaqueDataObject(std::make_unique<OpaqueDataObject>(p1, "app", "d", false, true, true, true));
    app.removeOpaqueDataObject(p2);
    EXPECT_EQ(app.getOpaqueDataObjects().size(), 1u);
    app.removeOpaqueDataObject(p1);
    EXPECT_TRUE(app.getOpaqueDataObjects().empty());

    app.addUsefulCertificate(at<X509CertificateObject>(p1, "u"));
    app.addTrustedCertificate(at<X509CertificateObject>(p2, "t"));
    // Each call names the path held by the other list, so a removal acting on the wrong list would
    // be noticed.
    app.removeUsefulCertificate(p2);
    app.removeTrustedCertificate(p1);
    EXPECT_EQ(app.getUsefulCertificates().size(), 1u);
    EXPECT_EQ(app.getTrustedCertificates().size(), 1u);
}

TEST(Application, RemoveAllObjectsKeepsTrustedUsefulAndCredentials) {
    const CardPath p = pathOf({}, 1);
    Application app("a");
    app.addOpaqueDataObject(std::make_unique<OpaqueDataObject>());
    app.addCertificate(at<X509CertificateObject>(p, "c"));
    app.addPublicKey(at<RsaPublicKeyObject>(p, "pub"));
    app.addPrivateKey(at<RsaPrivateKeyObject>(p, "priv"));
    app.addSecretKey(at<SecretKeyObject>(p, "sec"));
    app.addTrustedCertificate(at<X509CertificateObject>(p, "t"));
    app.addUsefulCertificate(at<X509CertificateObject>(p, "u"));
    app.addCredential(std::make_unique<PasswordCredential>(Credential::SecretPurpose::UserPin, 1, 1, "p",
                                                           true, PinAttribute()));
    app.addCredential(std::make_unique<PasswordCredential>(Credential::SecretPurpose::UserPin, 1, 1, "p",
                                                           true, PinAttribute()));
    app.getRoot().addFile(File("EF", 0x2F00));
    app.addPrivateKey(nullptr);  // null pointers are not taken in

    app.removeAllObjects();
    EXPECT_TRUE(app.getOpaqueDataObjects().empty());
    EXPECT_TRUE(app.getCertificates().empty());
    EXPECT_TRUE(app.getPublicKeys().empty());
    EXPECT_TRUE(app.getPrivateKeys().empty());
    EXPECT_TRUE(app.getSecretKeys().empty());
    EXPECT_EQ(app.getTrustedCertificates().size(), 1u);
    EXPECT_EQ(app.getUsefulCertificates().size(), 1u);
    EXPECT_EQ(app.getCredentials().size(), 2u);  // duplicates are allowed here
    EXPECT_EQ(app.getRoot().countFiles(), 1u);
}

TEST(Directory, FilesAndSubDirectories) {
    Directory root("root", 0x3F00);
    File ef("EF.ATR", 0x2F01);
    ef.setData({0x01, 0x02, 0x03});
    // The value needs 33 bits and the model keeps the lower 32, so 0x1'0000'0040 reads back as
    // 0x40. The size comes from the data, three bytes here, and does not depend on this maximum.
    ef.setMaxSize(0x1'0000'0040UL);
    EXPECT_EQ(ef.size(), 3u);
    EXPECT_EQ(ef.maxSize(), 0x40u);
    root.addFile(ef);
    root.addFile(File("EF.ATR", 0x9999));  // name present: unchanged
    EXPECT_EQ(root.getFile("EF.ATR")->id(), 0x2F01);

    FileAccessConditions locked;
    locked.read = AccessCondition::never;
    Directory app("PKCS15", 0x5015);
    // The first set of conditions is for contact access, the second stays at its defaults. The
    // never condition shows up below as the byte 0xFF.
    app.addFile(File("EF.OD", 0x5031, 0x200, locked, FileAccessConditions()));
    app.addFile(File("EF.TokenInfo", 0x5032));
    root.addDirectory(app);
    // EF.OD will exist three times, with ids 0x5031, 0x4444 and 0x1111, so the id returned tells
    // which directory answered.
    Directory other("OTHER", 0x5016);
    other.addFile(File("EF.OD", 0x4444));
    root.addDirectory(other);
    root.addFile(File("EF.OD", 0x1111));

    EXPECT_EQ(root.getFile("PKCS15", "EF.OD")->id(), 0x5031);
    EXPECT_EQ(root.getFile("PKCS15", "EF.OD")->contactAc().read.acByte, 0xFF);
    EXPECT_EQ(root.getFile("PKCS15", "EF.OD")->maxSize(), 0x200u);
    EXPECT_EQ(root.getFile("NOPE", "EF.OD")->id(), 0x1111);  // falls back to the own files
    EXPECT_EQ(root.getFile("", "EF.OD")->id(), 0x1111);
    // The directory exists, so there is no fallback: EF.ATR lies in the root and is not found
    // here.
    EXPECT_EQ(root.getFile("PKCS15", "EF.ATR"), nullptr);
    EXPECT_EQ(root.getDir(uint16_t{0x5016})->dirName(), "OTHER");
    EXPECT_EQ(root.getDir(uint16_t{0x7777}), nullptr);
    EXPECT_EQ(root.getNameFiles(), (std::vector<std::string>{"EF.ATR", "EF.OD"}));

    // The added copy is deep: changing the original changes nothing in the tree.
    app.addFile(File("EF.NEW", 0x5033));
    EXPECT_EQ(root.getDir("PKCS15")->countFiles(), 2u);

    root.removeFile(uint16_t{0x7777}, uint16_t{0x5031});  // no such directory: nothing removed
    EXPECT_EQ(root.getDir("PKCS15")->countFiles(), 2u);
    root.removeFile(uint16_t{0x5015}, uint16_t{0x5031});
    EXPECT_EQ(root.getDir("PKCS15")->countFiles(), 1u);
    // Directory id 0 stands for the directory itself. OTHER still holds an EF.OD at this point, so
    // the null result also shows that a lookup by file name alone does not descend.
    root.removeFile(uint16_t{0}, uint16_t{0x1111});
    EXPECT_EQ(root.getFile("EF.OD"), nullptr);
    root.removeDirectory(uint16_t{0x5016});
    EXPECT_EQ(root.countDirs(), 1u);
    root.removeDirectory("PKCS15");
    root.removeFile("EF.ATR");
    EXPECT_EQ(root.countDirs(), 0u);
    EXPECT_EQ(root.countFiles(), 0u);
}

TEST(SmartCard, ApplicationsCredentialsAndDescription) {
    SmartCard card("card");
    card.addApplication(std::make_unique<Application>("second"), false);
    // The true flag puts an application in front, false at the end: the order grows from second,
    // to first second, to first second third.
    card.addApplication(std::make_unique<Application>("first"), true);
    card.addApplication(std::make_unique<Application>("third"), false);
    std::vector<std::string> names;
    for (const auto& app : card.getApplications()) names.push_back(app->getName());
    EXPECT_EQ(names, (std::vector<std::string>{"first", "second", "third"}));

    EXPECT_TRUE(card.addCredential(std::make_unique<PasswordCredential>(Credential::SecretPurpose::UserPin, 1,
                                                                        1, "a", false, PinAttribute())));
    // This one differs from the first in purpose, second number and label and is refused all the
    // same, whereas an application keeps even two identical ones. The return value reports the
    // refusal, and the stored credential stays.
    EXPECT_FALSE(card.addCredential(std::make_unique<PasswordCredential>(Credential::SecretPurpose::Puk, 1, 2,
                                                                         "b", false, PinAttribute())));
    EXPECT_EQ(card.getCredentialsCount(), 1u);
    EXPECT_EQ(card.getCredentials().front()->getLabel(), "a");

    // Letters come back in upper case; digits, spaces and the hyphen are unchanged.
    card.setProfileDescription("Qualified Sig-Card v2");
    EXPECT_EQ(card.getProfileDescription(), "QUALIFIED SIG-CARD V2");
    card.setMechanismReferences({{0x02, CryptoMechanism::Sha256RsaPkcs}});
    EXPECT_EQ(card.getMechanismReferences().at(0x02), CryptoMechanism::Sha256RsaPkcs);
    EXPECT_EQ(card.getApplicationsCount(), 3u);
}
