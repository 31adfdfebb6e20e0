/*
 * Builds the model of a PIV card from what its containers answer. analyseContent adds mechanisms,
 * credentials, certificates and data objects to one application, and addCertificats calls addKeys
 * for the certificates it has a value for, so a private key enters the model through its
 * certificate. The key reference is the identifier that ties the two together; the tables
 * translate between it and the container number. Reads go through the service's readFile with its
 * cache allowed.
 */
#include "chipcore/card/piv/NistProfile.h"

#include "chipcore/card/piv/PivService.h"
#include "chipcore/card/piv/PivTables.h"
#include "chipcore/core/Logger.h"
#include "chipcore/framework-crypto/CurveDB.h"
#include "chipcore/framework-crypto/PublicKeyValues.h"
#include "chipcore/framework-crypto/X509Certificate.h"
#include "chipcore/framework-openssl-asn1/Asn1.h"
#include "chipcore/iso7816/tlv/ElementFactory.h"
#include "chipcore/iso7816/tlv/TemplateBuilder.h"

namespace chipcore::piv {

using namespace datamodel;
using Purpose = Credential::SecretPurpose;

namespace {

// adfList stays empty, so the path is a bare number: a container number for certificates and data
// objects, a key reference for the private keys of addKeys.
CardPath pivPath(uint16_t id) {
    CardPath p;
    p.id = id;
    return p;
}

}  // namespace

std::unique_ptr<SmartCard> NistProfile::create(card::CardServiceInterface& service, const card::Settings& settings,
                                               bool contactless, const Bytes& offCardCertificates) {
    NistProfile profile(settings, contactless, offCardCertificates);
    return profile.analyseContent(service, false);
}

std::unique_ptr<SmartCard> NistProfile::analyseContent(card::CardServiceInterface& service, bool) {
    auto* piv = dynamic_cast<PivService*>(&service);
    auto card = std::make_unique<SmartCard>("PIV");
    auto application = std::make_unique<Application>("PIV");
    application->setAid({});
    // With a service of another kind the caller gets a card without applications: the one just
    // made is dropped, not added.
    if (!piv) return card;
    DiscoveryObjectInfo* discovery = piv->getDiscoveryObjectInfo();
    addMechanisms(piv, application.get());
    addCredentials(piv, discovery, application.get());
    addCertificats(piv, application.get());
    addDataObjects(piv, application.get());
    card->addApplication(std::move(application), false);
    return card;
}

void NistProfile::addCredentials(PivService*, DiscoveryObjectInfo* discovery, Application* application) {
    // The mask keeps bit 0x2000 and the low byte of the policy. 0x6020 is reduced to 0x2020 and
    // gives reference 0x00; 0x6010 is reduced to 0x2010 and gives 0x80, as does a card without a
    // discovery object.
    const uint8_t reference = discovery && (discovery->pinUsagePolicy & 0x20FF) == 0x2020 ? 0x00 : 0x80;
    const PinAttribute pin = defaultPivPinAttribute(false);
    // Both entries carry the same reference, so they are one PIN on the card under two
    // identifiers. addKeys names identifier 6 for key 9C and 1 for most others.
    for (auto [purpose, id, label] : {std::tuple{Purpose::UserPin, uint8_t(1), "PIN"},
                                      std::tuple{Purpose::SignaturePin, uint8_t(6), "Signature PIN"}}) {
        if (purpose == Purpose::SignaturePin && settings.disabledVirtualPIN) continue;
        auto c = std::make_unique<PasswordCredential>(purpose, id, reference, label, true, pin);
        c->changeCredentialID(0);
        // 4 is the identifier of the PUK added after the loop.
        c->addUnblockCredentialID(4);
        application->addCredential(std::move(c));
    }
    application->addCredential(
        std::make_unique<PasswordCredential>(Purpose::Puk, 4, 0x81, "PUK", true, defaultPivPinAttribute(true)));
}

bool NistProfile::isDecipherKey(crypto::X509Certificate* certificate) {
    if (!certificate) return false;
    // One bit of the mask is enough; the extended key usage is asked for when none is set.
    if (certificate->keyUsage() & 0x38) return true;
    return certificate->checkExtendedKeyUsage("1.3.6.1.4.1.311.20.2.2");
}

void NistProfile::addCertificats(PivService* service, Application* application) {
    // The retired keys with certificates on the card are the first ones the key history counts;
    // without a key history there are none.
    const KeyHistoryInfo* history = service->getKeyHistoryInfo();
    const unsigned retired = history ? history->keysWithOnCardCerts : 0;
    for (uint16_t n : certificateAvailableForNistProfile) {
        // With three retired certificates in the history, 1001 to 1003 are read and 1004 to 1014
        // are skipped without asking the card. Numbers outside 1001 to 1014 pass.
        if (n > 0x1000 && n <= 0x1014 && n - 0x1000u > retired) continue;
        const uint8_t reference = getKeyIdFromContainerID(n);
        // Made before the read, so that a container that cannot be read can still be listed.
        auto certificate = std::make_unique<X509CertificateObject>(Bytes{reference}, pivPath(n), containerName(n),
                                                                   false, false, false, false);
        Bytes value;
        const auto s = service->readFile(pivPath(n), value, false, false);
        // Absent, or a container with no certificate in it (logged where it was read).
        if (s == card::CardServiceInterface::kNotFound ||
            s == card::CardServiceInterface::kOperationNotSupported ||
            (s == card::CardServiceInterface::kOk && value.empty()))
            continue;
        if (s != card::CardServiceInterface::kOk) {
            // There, but its answer did not come whole: listed without a value, which its first
            // read asks the card for again (and reports as failed while the card cannot give it).
            core::Logger::warning(settings.logger,
                                  "PIV container %04X could not be read (0x%08X): listed unreadable",
                                  static_cast<unsigned>(n), static_cast<unsigned>(s));
            application->addCertificate(std::move(certificate));
            continue;
        }
        certificate->setValue(value);
        application->addCertificate(std::move(certificate));
        crypto::X509Certificate parsed(value);
        addKeys(application, reference, &parsed);
    }
    if (settings.disableOffCardCertificate || offCardCertificates.empty()) return;
    iso7816::TemplateBuilder t;
    t.topLevelTag(iso7816::BerTag(0x30)).countedChild(iso7816::BerTag(0x30), 0, 20, iso7816::makeOctetString);
    // A block that does not decode adds nothing; the certificates read from the card stay.
    if (!t.acceptEncoded(offCardCertificates.data(), offCardCertificates.size())) return;
    for (auto& [tag, element] : t.getElementList()) {
        auto* v = dynamic_cast<iso7816::OctetString*>(element.get());
        // An element that is missing or empty ends the list, while one that is merely too short is
        // skipped.
        if (!v || v->empty()) break;
        // A child too short to name a key carries nothing.
        if (v->size() <= 3) continue;
        // The key reference is the third byte and the certificate starts at the fourth: a child of
        // 900 bytes with 9A at index 2 gives reference 9A and 897 bytes of certificate.
        const uint8_t reference = v->ptr()[2];
        bool held = false;
        // What is already listed wins, be it from the card, even unreadable, or from an earlier
        // child of this block.
        for (const auto& c : application->getCertificates())
            if (c && c->getId() == Bytes{reference}) held = true;
        if (held) continue;
        const uint16_t n = getContainerIDFromKeyId(reference);
        auto certificate = std::make_unique<X509CertificateObject>(Bytes{reference}, pivPath(n), containerName(n),
                                                                   false, false, false, false);
        certificate->storeInCard(false);
        const Bytes value(v->ptr() + 3, v->ptr() + v->size());
        certificate->setValue(value);
        application->addCertificate(std::move(certificate));
        crypto::X509Certificate parsed(value);
        addKeys(application, getKeyIdFromContainerID(n), &parsed);
    }
}

// Takes the key's type and size from the certificate and its path, credential and access condition
// from the reference. A type other than rsa or ecc adds no key.
void NistProfile::addKeys(Application* application, uint8_t reference, crypto::X509Certificate* certificate) {
    if (!certificate) return;
    const std::string type = certificate->keyType();
    const bool rsa = type == "rsa";
    if (!rsa && type != "ecc") return;
    const auto publicKey = crypto::PublicKeyValues::ofInfo(certificate->publicKeyInfoDER());
    std::unique_ptr<PrivateKeyObject> key;
    std::string curve;
    if (rsa) {
        if (!publicKey->rsa()) return;
        key = std::make_unique<RsaPrivateKeyObject>(keyName(reference), true, false, false, false);
        key->setKeySize(static_cast<unsigned long>(publicKey->bits));
    } else {
        if (!publicKey->ec()) return;
        curve = publicKey->curveName;
        auto named = crypto::CurveDB::lookup(curve);
        key = std::make_unique<EcPrivateKeyObject>(keyName(reference), true, false, false, false);
        // The size in the curve table comes first; the one found in the public key serves for a
        // curve the table does not have.
        key->setKeySize(named ? static_cast<unsigned long>(named->bits) : static_cast<unsigned long>(publicKey->bits));
    }
    key->setId({reference});
    key->setPath(pivPath(reference));
    const bool encipher = isDecipherKey(certificate);
    // The values for a deciphering key, 0x26 and 0x104, include the 0x04 of the others, so such a
    // key keeps that operation.
    const uint32_t usual = rsa ? (encipher ? 0x26 : 0x04) : (encipher ? 0x104 : 0x04);
    uint32_t operations = usual;
    uint8_t credential = 1;
    uint32_t properties = rsa ? 0x0B : 0x00;
    KeyGenType generation = KeyGenType::Unavailable;
    const bool standard = reference == 0x9A || reference == 0x9C || reference == 0x9D || reference == 0x9E;
    // Retired keys fall outside this test: their generation stays Unavailable and no generation
    // mechanism is set on them.
    if (standard) {
        properties = rsa ? 0x1B : 0x10;
        generation = rsa ? KeyGenType::RsaKeyPair : KeyGenType::EcKeyPair;
    }
    if (reference == 0x9C) {
        credential = 6;
        // Replaces the value derived from the certificate, so for key 9C the result of
        // isDecipherKey has no effect.
        operations = 0x204;
        key->setUserConsent(1);
    } else if (reference == 0x9E) {
        // Credential 0 is turned into AccessCondition::always below, so key 9E asks for no
        // credential; key 9C gets AccessCondition(1, 6, 0).
        credential = 0;
        key->setPrivate(false);
    }
    key->setDefaultCredentialId(credential);
    key->setKeyProperties(KeyPropertySet(properties));
    if (generation != KeyGenType::Unavailable) key->setKeyGenMechanism(generation);
    key->setKeyOperations(KeyOperationSet(operations),
                          credential == 0 ? AccessCondition::always : AccessCondition(1, credential, 0));
    if (!rsa) {
        // The cast holds because a key that is not RSA was made as an EcPrivateKeyObject above.
        auto* ec = static_cast<EcPrivateKeyObject*>(key.get());
        ec->setEcParams(curveParameters(curve));
    }
    application->addPrivateKey(std::move(key));
}

void NistProfile::addDataObjects(PivService* service, Application* application) {
    for (uint16_t n : dataObjectsAvailableForNistProfile) {
        auto entry = pivContainerMap.find(n);
        const bool found = entry != pivContainerMap.end();
        Bytes value;
        // Read to learn whether the object is there: the value is not put into the model.
        const auto s = service->readFile(pivPath(n), value, false, false);
        if (s == card::CardServiceInterface::kNotFound || (s == card::CardServiceInterface::kOk && value.empty()))
            continue;
        // A number the container map lacks is still listed, as not private and without an object
        // identifier.
        auto object = std::make_unique<OpaqueDataObject>(pivPath(n), "PIV", containerName(n),
                                                         found && entry->second.isPrivate, false, false, false);
        if (found && !entry->second.oid.empty())
            object->setApplicationOID(
                applicationOid(entry->second.oid));
        application->addOpaqueDataObject(std::move(object));
    }
}

}  // namespace chipcore::piv
