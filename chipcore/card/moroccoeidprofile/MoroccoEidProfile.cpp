/*
 * Assembles a card model from literals: create makes two applications, fills each through addPairs
 * and addData, adds mechanisms and credentials, and then hands it to the card. Each Pair row
 * becomes a certificate, a private key and a public key under one identifier. The credential
 * number in a row refers to a credential that create adds to the same application, so the rows and
 * the credentials have to be changed together.
 */
#include "chipcore/card/moroccoeidprofile/MoroccoEidProfile.h"

#include "chipcore/card/cardservice/ModelDefaults.h"

namespace chipcore::card {

using namespace datamodel;
using Bytes = std::vector<uint8_t>;
using Purpose = Credential::SecretPurpose;

namespace {

const Bytes kEpkiAid = {0xE8, 0x28, 0xBD, 0x08, 0x0F, 0xF2, 0x50, 0x51, 0x58, 0x20, 0x5A, 0x55, 0x51};
const Bytes kQscdAid = {0x51, 0x53, 0x43, 0x44, 0x20, 0x41, 0x70, 0x70, 0x6C, 0x69, 0x63, 0x61, 0x74, 0x69, 0x6F, 0x6E};
// secp384r1.
const Bytes kCurve = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22};

// The application's identifier is the one entry of adfList, so at(kQscdAid, 0x341F) means file
// 341F directly inside that application.
CardPath at(const Bytes& aid, uint16_t id) {
    CardPath p;
    p.adfList.push_back(aid);
    p.id = id;
    return p;
}

// Takes two digits at a time, so "18AD" gives the bytes 18 and AD. A single digit left at the end
// is dropped, and std::stoi throws on a pair it cannot convert.
Bytes hexBytes(const char* text) {
    Bytes out;
    for (const char* p = text; p[0] && p[1]; p += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    return out;
}

// One key pair with its certificate: the private key, the public key and the certificate share
// an identifier; the keys share a path.
struct Pair {
    const char* keyLabel;
    const char* certificateLabel;
    uint16_t keyFile, certificateFile;
    const char* id;
    // Becomes the default credential of the private key. The rows repeat the number as the second
    // argument of condition, so both must change together.
    uint8_t credential;
    AccessCondition condition;
    unsigned long operations;  // of the private key
    bool destroyable;
};

void addPairs(Application& application, const Bytes& aid, std::initializer_list<Pair> pairs) {
    // Three lists, because the application gets all public keys first, then the private keys, then
    // the certificates, each in the order of the rows.
    std::vector<std::unique_ptr<PublicKeyObject>> publicKeys;
    std::vector<std::unique_ptr<PrivateKeyObject>> privateKeys;
    std::vector<std::unique_ptr<CertificateObject>> certificates;
    for (const Pair& p : pairs) {
        const Bytes id = hexBytes(p.id);
        auto certificate = std::make_unique<X509CertificateObject>(id, at(aid, p.certificateFile), p.certificateLabel,
                                                                   false, false, false, p.destroyable);
        auto privateKey = std::make_unique<EcPrivateKeyObject>(id, at(aid, p.keyFile), KeyPropertySet(0x1B),
                                                               KeyOperationSet(), kCurve, p.keyLabel, true, false,
                                                               false, p.destroyable);
        // The constructor was given an empty operation set; the operations of the row are set here
        // together with the condition that guards them.
        privateKey->setKeyOperations(KeyOperationSet(p.operations), p.condition);
        privateKey->setDefaultCredentialId(p.credential);
        privateKey->setKeyGenMechanism(KeyGenType::EcKeyPair);
        // The size belongs to the curve in kCurve and is set again on the public key below;
        // another curve means changing all three.
        privateKey->setKeySize(384);
        auto publicKey = std::make_unique<EcPublicKeyObject>(id, at(aid, p.keyFile), KeyPropertySet(0x14),
                                                             KeyOperationSet(0x040), kCurve, p.keyLabel, false, false,
                                                             false, p.destroyable);
        publicKey->setKeyGenMechanism(KeyGenType::EcKeyPair);
        publicKey->setKeySize(384);
        publicKeys.push_back(std::move(publicKey));
        privateKeys.push_back(std::move(privateKey));
        certificates.push_back(std::move(certificate));
    }
    for (auto& k : publicKeys) application.addPublicKey(std::move(k));
    for (auto& k : privateKeys) application.addPrivateKey(std::move(k));
    for (auto& c : certificates) application.addCertificate(std::move(c));
}

// The label comes before the owner here, but after it in the OpaqueDataObject constructor. Both
// are plain strings, so the compiler would not notice a swap.
void addData(Application& application, const Bytes& aid, const char* label, const char* owner, uint16_t file,
             bool modifiable) {
    application.addOpaqueDataObject(
        std::make_unique<OpaqueDataObject>(at(aid, file), owner, label, false, modifiable, false, false));
}

}  // namespace

std::unique_ptr<SmartCard> MoroccoEidProfile::create() {
    using M = CryptoMechanism;
    using Cap = MechanismCapability;
    auto card = std::make_unique<SmartCard>("Morocco EID Card");

    auto epki = std::make_unique<Application>("ePKI", kEpkiAid);
    epki->setReadOnly(true);
    epki->setTechnicalPath("CIAinfo", at(kEpkiAid, 0x5032));
    // The two rows differ in what opens the key: the first names credential 1, the PIN, the second
    // credential 8, the fingerprint, both added further down.
    addPairs(*epki, kEpkiAid,
             {{"Clé d'authentification; PIN", "Certificat Authentification; PIN", 0x0001, 0x3401,
               "18ADB6FBA2D01162ED80367A55568902", 1, AccessCondition(0x01, 1, 0), 0x004, false},
              {"Clé d'authentification; MOC", "Certificat Authentification; MOC", 0x0002, 0x3402,
               "6846C602ECBC9B75EB6701732522EC51", 8, AccessCondition(0x0A, 8, 0), 0x004, false}});
    addData(*epki, kEpkiAid, "ZUQ Key Container 01", "CSP", 0xF001, false);
    addData(*epki, kEpkiAid, "ZUQ Key Container 02", "CSP", 0xF002, false);
    addData(*epki, kEpkiAid, "Adresse électronique #1", "QX ZUQ Application", 0x0101, true);
    addData(*epki, kEpkiAid, "Adresse électronique #2", "QX ZUQ Application", 0x0102, true);
    addData(*epki, kEpkiAid, "Numéro de téléphone", "QX ZUQ Application", 0x0103, true);
    addData(*epki, kEpkiAid, "Contact en cas d'urgence", "QX ZUQ Application", 0x0104, true);
    epki->addMechanism(M::RsaPkcs, mechanismProperty(1024, 2048, {Cap::Sign}));
    epki->addMechanism(M::Sha256RsaPkcs, mechanismProperty(1024, 2048, {Cap::Sign}));
    epki->addMechanism(M::Sha384RsaPkcs, mechanismProperty(1024, 2048, {Cap::Sign}));
    epki->addMechanism(M::Sha512RsaPkcs, mechanismProperty(1024, 2048, {Cap::Sign}));
    // The lower bound follows the digest: SHA-384 starts at 384 bits and SHA-512 at 512, so a
    // 384-bit key is offered the first but not the second.
    epki->addMechanism(M::Ecdsa, mechanismProperty(256, 521, {Cap::Sign}));
    epki->addMechanism(M::EcdsaSha256, mechanismProperty(256, 521, {Cap::Sign}));
    epki->addMechanism(M::EcdsaSha384, mechanismProperty(384, 521, {Cap::Sign}));
    epki->addMechanism(M::EcdsaSha512, mechanismProperty(512, 521, {Cap::Sign}));
    epki->addCredential(std::make_unique<PasswordCredential>(Purpose::UserPin, 1, 2, "PIN", false, defaultPinAttribute()));
    epki->addCredential(std::make_unique<BiometricCredential>(Credential::SecretType::Fingerprint, Purpose::UserPin, 8,
                                                              8, "Biometric", true));
    // Handed over last, since epki is empty after the move.
    card->addApplication(std::move(epki), false);

    auto qscd = std::make_unique<Application>("QSCD", kQscdAid);
    qscd->setReadOnly(true);
    qscd->setTechnicalPath("CIAinfo", at(kQscdAid, 0x5032));
    qscd->addMechanism(M::EcdsaSha384, mechanismProperty(384, 521, {Cap::Sign, Cap::Verify}));
    // This pair is marked destroyable, which addPairs passes to the certificate and both keys; the
    // authentication pairs above are not.
    addPairs(*qscd, kQscdAid,
             {{"Clé de signature qualifiée", "Certificat de signature qualifiée", 0x001F, 0x341F,
               "D6E7DED10E676A0B3C7E582E7C929077", 3, AccessCondition(0x01, 3, 0), 0x204, true}});
    addData(*qscd, kQscdAid, "QSCD Key Container 1F", "CSP", 0xF01F, false);
    auto signaturePin =
        std::make_unique<PasswordCredential>(Purpose::SignaturePin, 3, 0x84, "Signature PIN", true, defaultPinAttribute());
    // This PIN gets a path of its own, the application's identifier with file 0; the other
    // credentials here are left without one.
    signaturePin->setPath(at(kQscdAid, 0));
    qscd->addCredential(std::move(signaturePin));
    card->addApplication(std::move(qscd), false);

    // Added to the card itself, so the PUK belongs to neither application.
    card->addCredential(std::make_unique<PasswordCredential>(Purpose::Administrator, 2, 3, "PUK", false, defaultPinAttribute()));
    return card;
}

}  // namespace chipcore::card
