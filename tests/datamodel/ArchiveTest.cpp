#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "chipcore/datamodel/Archive.h"
#include "tests/datamodel/OperationSets.h"

using namespace chipcore::datamodel;
using json = nlohmann::ordered_json;

namespace {

using Bytes = std::vector<uint8_t>;
using Purpose = Credential::SecretPurpose;

const std::string kDataDir = CORVEX_DATAMODEL_DATA;

// Golden files are rewritten from the current output when CORVEX_UPDATE_GOLDEN is set; review
// the difference before committing it.
void expectGolden(const std::string& name, const std::string& actual) {
    const std::string path = kDataDir + "/" + name;
    if (std::getenv("CORVEX_UPDATE_GOLDEN")) {
        std::ofstream(path, std::ios::binary) << actual;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(actual, expected.str()) << name;
}

CardPath pathOf(std::list<Bytes> list, uint16_t id) {
    CardPath p;
    p.adfList = std::move(list);
    p.id = id;
    return p;
}

PinAttribute pinAttribute() {
    PinAttribute a;
    a.minSize = 4;
    a.maxSize = 8;
    a.reservedSize = 8;
    a.format = PinFormat::AsciiNumeric;
    a.caseSensitive = true;
    a.padded = true;
    a.paddingChar = 0xFF;
    a.initialized = true;
    a.changeDelay = 90;
    a.lastUpdate.tm_year = 120;  // not archived
    return a;
}

std::unique_ptr<RsaPrivateKeyObject> rsaPrivateKey() {
    auto key = std::make_unique<RsaPrivateKeyObject>(
        Bytes{0x01}, pathOf({{0x3F, 0x00}, {0x50, 0x15}}, 0x4401),
        KeyPropertySet().set(bitOf(KeyProperty::Sensitive)),
        keyOps({KeyOperation::Sign, KeyOperation::Decipher}), "Auth key", true, false, false, false);
    key->setKeySize(2048);
    key->setPublicModulus({0xC5, 0x01});
    key->setPublicExponent({0x01, 0x00, 0x01});
    key->setPrimeP(Bytes{0xF1});
    key->setPrimeQ(Bytes{0xF2});
    key->setExponentP(Bytes{0xF3});
    key->setExponentQ(Bytes{0xF4});
    key->setCoefficient(Bytes{0xF5});
    key->setPublicKeyInfo({0x30, 0x0D});
    key->setContainerName("not archived");
    key->setAllowedMechanisms({CryptoMechanism::RsaPkcs, CryptoMechanism::RsaPkcsOaepVariant1});
    key->setKeyGenMechanism(KeyGenType::RsaKeyPair);
    key->addAccessConditionRules(
        {AccessConditionRule(ops({OperationValue::PsoDecipher}), AccessCondition(2, 1, 0)),
         AccessConditionRule(ops({OperationValue::ExtAuth}), AccessCondition(0x12, 1, 2))});
    key->setStartDate({'2', '0', '2', '4'});
    key->setLifeCycleSate(static_cast<LifeCycleState>(-1));
    return key;
}

// One application holding an object of every kind, and one empty application.
std::unique_ptr<SmartCard> sampleCard() {
    auto card = std::make_unique<SmartCard>("Corvex card");
    card->setSerialNumber({0x12, 0x34});
    card->setManufacturerID("Varnel");
    card->setLastUpdatePath(pathOf({{0x3F, 0x00}}, 0x2F02));
    card->setLastUpdate({0x20, 0x24});
    card->setMechanismReferences({{0x02, CryptoMechanism::Sha256RsaPkcs}, {0x01, CryptoMechanism::AesEcb}});
    card->setProfileGuid("ADB50DA1-56D9-48C2-9B79-4D3C1CD9A288");
    card->setProfileDescription("Sample \"profile\"");

    card->addCredential(
        std::make_unique<PasswordCredential>(Purpose::UserPin, 1, 0x81, "User PIN", false, pinAttribute()));
    auto finger = std::make_unique<BiometricCredential>(Credential::SecretType::Fingerprint, Purpose::UserPin,
                                                        2, 0x91, "Finger", false);
    finger->setBioInfoList({{1, Credential::eBioType::Fingerprint, Credential::eBioSubType::RightIndex},
                            {-2, Credential::eBioType::Fingerprint, Credential::eBioSubType::LeftThumb}});
    card->addCredential(std::move(finger));
    auto admin =
        std::make_unique<ChallengeResponseCredential>(Purpose::Administrator, 3, 0x01, "Admin key", false);
    admin->setAuthKeyId({0x0A});
    admin->setKeySize(192);
    admin->setSMRequired(true, true, false);
    card->addCredential(std::move(admin));
    card->addCredential(
        std::make_unique<PasswordCredential>(Purpose::Puk, 4, 0x82, "PUK", false, PinAttribute()));

    auto app =
        std::make_unique<Application>("PKCS#15", Bytes{0xA0, 0x00, 0x00, 0x00, 0x63}, Bytes{0x50, 0x15});
    auto sigPin = std::make_unique<Credential>(Credential::SecretType::Password, Purpose::SignaturePin, 5,
                                               0x85, "Sig PIN", true,
                                               static_cast<Credential::UnblockingMode>(2), 4, Bytes{4});
    sigPin->extendedID({0x02});
    app->addCredential(std::move(sigPin));
    app->addPrivateKey(rsaPrivateKey());
    auto ecKey = std::make_unique<EcPrivateKeyObject>(Bytes{0x02}, pathOf({}, 0x4402), KeyPropertySet(),
                                                      keyOps({KeyOperation::Derive}), Bytes{0x06, 0x03, 0x2B},
                                                      "ECDH key", true, true, true, true);
    ecKey->setValue(Bytes{0xEE, 0xEE});
    app->addPrivateKey(std::move(ecKey));
    auto rsaPub = std::make_unique<RsaPublicKeyObject>("Auth pub", false, true, true, true);
    rsaPub->setPublicModulus({0xC5, 0x01});
    rsaPub->setEphemeral(true);  // not archived
    app->addPublicKey(std::move(rsaPub));
    auto ecPub = std::make_unique<EcPublicKeyObject>("ECDH pub", false, true, true, true);
    ecPub->setEcPoint({0x04, 0x11, 0x22});
    app->addPublicKey(std::move(ecPub));
    app->addPublicKey(std::make_unique<PublicKeyObject>("Plain pub", false, true, true, true));
    auto secret = std::make_unique<SecretKeyObject>("AES key", true, false, false, true);
    secret->setKeyType(KeyType::Aes);
    secret->setValue(Bytes(16, 0x5A));
    secret->setKeyOperations(keyOps({KeyOperation::Encipher, KeyOperation::Decipher}));
    app->addSecretKey(std::move(secret));
    auto cert = std::make_unique<X509CertificateObject>(Bytes{0x01}, pathOf({}, 0x4301), "Auth cert", false,
                                                        true, true, true);
    cert->setValue({0x30, 0x82});
    cert->setCategory(CertificateCategory::TokenUser);
    cert->addAccessConditionRules(buildAc(false, 0, 0));
    app->addCertificate(std::move(cert));
    app->addCertificate(std::make_unique<CertificateAttributObject>("Attr cert", false, true, true, true));
    auto ca = std::make_unique<CertificateObject>("CA", false, false, true, false);
    ca->setCategory(CertificateCategory::Authority);
    app->addTrustedCertificate(std::move(ca));
    app->addUsefulCertificate(
        std::make_unique<X509CertificateObject>("Useful, not archived", false, true, true, true));
    app->addOpaqueDataObject(std::make_unique<OpaqueDataObject>(
        buildAc(true, 1, 2), pathOf({}, 0x5100), Bytes{0xDA, 0x7A}, "app", "Data", true, true, true, true));
    app->addMechanism(CryptoMechanism::RsaPkcs,
                      {1024, 4096, {MechanismCapability::Sign, MechanismCapability::Decrypt}});
    app->addMechanism(CryptoMechanism::Ecdh1Derive, {256, 384, {MechanismCapability::Derive}});
    app->setTechnicalPath("EF.OD", pathOf({{0x50, 0x15}}, 0x5031));
    app->setReadOnly(true);
    app->setCredObjectCreationPolicy(credentialObjectCreationPolicy::FingerprintAsUser);
    FileAccessConditions fileAc;
    fileAc.update = AccessCondition(1, 1, 0);
    fileAc.deletion = AccessCondition::never;
    Directory root("MF", 0x3F00);
    File od("EF.OD", 0x5031, 0x100, fileAc, FileAccessConditions());
    od.setData({0xA8, 0x00});
    DirAccessConditions dirAc;
    dirAc.createEF = AccessCondition(2, 1, 2);
    Directory pkcs15("PKCS15", 0x5015, dirAc, DirAccessConditions());
    pkcs15.addFile(od);
    root.addDirectory(pkcs15);
    root.addFile(File("EF.DIR", 0x2F00));
    app->getRoot() = root;
    card->addApplication(std::move(app), false);
    card->addApplication(std::make_unique<Application>("Empty"), false);
    return card;
}

CredentialMap sampleCredentialMap() {
    CredentialMap map;
    map[3] = std::make_unique<PasswordCredential>(Purpose::Puk, 3, 0x82, "PUK", false, PinAttribute());
    map[1] =
        std::make_unique<PasswordCredential>(Purpose::UserPin, 1, 0x81, "User PIN", false, pinAttribute());
    map[2] = std::make_unique<Credential>(Credential::SecretType::Password, Purpose::SignaturePin, 2, 0x85,
                                          "Plain", false, Credential::UnblockingMode::Default, 0, Bytes{});
    map[7] = nullptr;
    return map;
}

template <class T>
std::string binary(const T& value) {
    std::ostringstream out;
    {
        cereal::BinaryOutputArchive ar(out);
        ar(value);
    }
    return out.str();
}

template <class T>
json jsonOf(const T& value) {
    std::ostringstream out;
    {
        cereal::JSONOutputArchive ar(out);
        ar(cereal::make_nvp("v", value));
    }
    return json::parse(out.str())["v"];
}

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace

TEST(Archive, CardContentDocument) {
    std::string text;
    exportCardContent(sampleCard(), text);
    expectGolden("card-content.json", text);

    const json doc = json::parse(text);
    ASSERT_EQ(doc.size(), 1u);
    const json& card = doc["cardContent"]["ptr_wrapper"];
    EXPECT_EQ(card["valid"], 1);
    const json& app = card["data"]["applications"][0]["ptr_wrapper"]["data"];
    EXPECT_FALSE(app.contains("usefulCertificates"));

    // Key material is written empty; the public parts in full.
    const json& rsa = app["privateKeys"][0];
    EXPECT_EQ(rsa["polymorphic_name"], "RsaPrivateKeyObject");
    const json& rsaData = rsa["ptr_wrapper"]["data"];
    for (const char* member : {"primeP", "primeQ", "exponentP", "exponentQ", "coefficient"})
        EXPECT_EQ(rsaData[member], json::array()) << member;
    EXPECT_EQ(rsaData["publicModulus"], json::array({0xC5, 0x01}));
    EXPECT_EQ(app["privateKeys"][1]["ptr_wrapper"]["data"]["value"], json::array());
    EXPECT_EQ(app["secretKeys"][0]["ptr_wrapper"]["data"]["value"], json::array());

    // Negative enumerations keep their sign; mechanisms are unsigned.
    const json& keyObject = rsaData["PrivateKeyObject"]["KeyObject"];
    EXPECT_EQ(keyObject["DataObject"]["lifeCycleState"], -1);
    EXPECT_EQ(keyObject["allowedMechanisms"], json::array({1, 2147483649u}));
    // The decipher rule reached the Decipher entry; Sign keeps kind 1. Entries ascend by key.
    EXPECT_EQ(keyObject["keyOperationAccess"][0]["key"], 1);
    EXPECT_EQ(keyObject["keyOperationAccess"][0]["value"]["_acByte"], 2);
    EXPECT_EQ(keyObject["keyOperationAccess"][1]["key"], 2);
    EXPECT_EQ(keyObject["keyOperationAccess"][1]["value"]["_acByte"], 1);

    // The polymorphic names are numbered across the whole document, each written once.
    const json& pubs = app["publicKeys"];
    EXPECT_TRUE(pubs[0].contains("polymorphic_name"));
    EXPECT_EQ(pubs[2]["polymorphic_id"], 1073741824);  // exactly the declared class
    EXPECT_FALSE(pubs[2].contains("polymorphic_name"));
    const json& firstPassword = card["data"]["globalCredentials"][0];
    EXPECT_EQ(firstPassword["polymorphic_id"], 2147483648u + 7);  // after six names in the application
    EXPECT_EQ(card["data"]["globalCredentials"][3]["polymorphic_id"], 7);

    const json& attr = app["certificates"][1]["ptr_wrapper"]["data"];
    ASSERT_EQ(attr.size(), 1u);
    EXPECT_TRUE(attr["CertificateObject"].begin().key() == "DataObject");

    const json& password = firstPassword["ptr_wrapper"]["data"];
    EXPECT_EQ(password.begin().key(), "_label");
    EXPECT_EQ(std::next(password.begin(), 17).key(), "_pinAttribute");
    EXPECT_FALSE(password.contains("Credential"));

    EXPECT_EQ(card["data"]["applications"][1]["ptr_wrapper"]["data"]["root"]["name"], "");
}

TEST(Archive, CredentialMapDocument) {
    std::string text;
    exportCredentialMap(sampleCredentialMap(), text);
    expectGolden("credential-map.json", text);

    const json map = json::parse(text)["credentialMap"];
    ASSERT_EQ(map.size(), 4u);
    EXPECT_EQ(map[0]["key"], 1);
    EXPECT_EQ(map[0]["value"]["polymorphic_id"], 2147483649u);
    EXPECT_EQ(map[0]["value"]["polymorphic_name"], "PasswordCredential");
    EXPECT_EQ(map[1]["value"]["polymorphic_id"], 1073741824);
    EXPECT_FALSE(map[1]["value"].contains("polymorphic_name"));
    EXPECT_EQ(map[2]["value"]["polymorphic_id"], 1);
    EXPECT_FALSE(map[2]["value"].contains("polymorphic_name"));
    EXPECT_EQ(map[3]["key"], 7);
    EXPECT_EQ(map[3]["value"], json({{"polymorphic_id", 0}}));
}

TEST(Archive, CardContentWithoutCard) {
    std::string text;
    exportCardContent(nullptr, text);
    EXPECT_EQ(json::parse(text)["cardContent"], json({{"ptr_wrapper", {{"valid", 0}}}}));
}

TEST(Archive, UnregisteredClassFailsAndLeavesTheOutput) {
    struct Unregistered : OpaqueDataObject {};
    auto card = std::make_unique<SmartCard>("c");
    auto app = std::make_unique<Application>("a");
    app->addOpaqueDataObject(std::make_unique<Unregistered>());
    card->addApplication(std::move(app), false);
    std::string text = "previous";
    try {
        exportCardContent(card, text);
        FAIL() << "an unregistered class was written";
    } catch (const cereal::Exception& e) {
        EXPECT_NE(std::string(e.what()).find("Unregistered"), std::string::npos) << e.what();
    }
    EXPECT_EQ(text, "previous");
}

TEST(Archive, BitSetAndByteSequenceForms) {
    struct Case {
        std::string binaryHex;
        unsigned long data;
        std::string bytes;
    };
    const OperationSet empty;
    const KeyOperationSet first = keyOps({KeyOperation::Encipher}) | KeyOperationSet().set(11);
    const OperationSet ext = ops({OperationValue::ExtAuth});
    const KeyPropertySet props = KeyPropertySet().set(0).set(4);
    EXPECT_EQ(hex(binary(empty)), "030000");
    EXPECT_EQ(jsonOf(empty), json({{"type", 0}, {"data", 0}}));
    EXPECT_EQ(hex(binary(first)), "038010");
    EXPECT_EQ(jsonOf(first)["data"], 2049);
    EXPECT_EQ(hex(binary(ext)), "030020");
    EXPECT_EQ(jsonOf(ext)["data"], 1024);
    EXPECT_EQ(hex(binary(props)), "0388");
    EXPECT_EQ(jsonOf(props)["data"], 17);

    EXPECT_EQ(hex(binary(Bytes{})), "0000000000000000");
    EXPECT_EQ(jsonOf(Bytes{}), json::array());
    EXPECT_EQ(jsonOf(Bytes{0x00, 0xFF}), json::array({0, 255}));
}

TEST(Archive, BinaryForms) {
    // A key through its base-class pointer: id, name, valid flag, then the records of the chain.
    std::unique_ptr<PrivateKeyObject> key = rsaPrivateKey();
    const std::string keyBytes = binary(key);
    expectGolden("rsa-private-key.bin", keyBytes);
    EXPECT_EQ(hex(keyBytes.substr(0, 4)), "01000080");                 // 0x80000001, little-endian
    EXPECT_EQ(keyBytes.find(std::string("\xF1")), std::string::npos);  // no private part

    const std::string mapBytes = binary(sampleCredentialMap());
    expectGolden("credential-map.bin", mapBytes);

    AccessCondition condition(0x12, 3, 4);
    EXPECT_EQ(hex(binary(condition)), "120304");
    EXPECT_EQ(hex(binary(pathOf({{0x3F, 0x00}}, 0x5031))),
              "0100000000000000"
              "0200000000000000"
              "3F00"
              "3150");
}

TEST(Archive, DocumentsReadBack) {
    const std::string text = [] {
        std::string t;
        exportCardContent(sampleCard(), t);
        return t;
    }();
    std::unique_ptr<SmartCard> card;
    {
        std::istringstream in(text);
        cereal::JSONInputArchive ar(in);
        ar(cereal::make_nvp("cardContent", card));
    }
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->getProfileDescription(), "SAMPLE \"PROFILE\"");
    Application& app = *card->getApplications().front();
    ASSERT_EQ(app.getPrivateKeys().size(), 2u);
    auto* rsa = dynamic_cast<RsaPrivateKeyObject*>(app.getPrivateKeys().front().get());
    ASSERT_NE(rsa, nullptr);
    EXPECT_EQ(rsa->keyType(), KeyType::Rsa);
    EXPECT_TRUE(rsa->getPrimeP().empty());
    EXPECT_NE(dynamic_cast<BiometricCredential*>(std::next(card->getCredentials().begin())->get()), nullptr);
    EXPECT_EQ(app.getRoot().getFile("PKCS15", "EF.OD")->data(), (Bytes{0xA8, 0x00}));
    std::string again;
    exportCardContent(card, again);
    EXPECT_EQ(again, text);

    // The binary form reads back to the same record.
    const std::string bytes = binary(sampleCredentialMap());
    CredentialMap map;
    {
        std::istringstream in(bytes);
        cereal::BinaryInputArchive ar(in);
        ar(map);
    }
    EXPECT_EQ(binary(map), bytes);
    ASSERT_NE(dynamic_cast<PasswordCredential*>(map.at(1).get()), nullptr);
    EXPECT_EQ(dynamic_cast<PasswordCredential*>(map.at(1).get())->minSize(), 4);
    EXPECT_EQ(map.at(7), nullptr);

    // A reader takes members by key, in any order, and ignores unknown ones.
    std::istringstream in(
        R"({"v": {"_credentialAltID": 3, "extra": true, "_acByte": 2, "_credentialID": 1}})");
    cereal::JSONInputArchive ar(in);
    AccessCondition c;
    ar(cereal::make_nvp("v", c));
    EXPECT_EQ(c.acByte, 2);
    EXPECT_EQ(c.credentialID, 1);
    EXPECT_EQ(c.credentialAltID, 3);
}
