#include "chipcore/card/scpkcs15profile/ScPkcs15Profile.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "asn-incl.h"
#include "chipcore/asn1/ApplicationMecanismHelper.h"
#include "chipcore/asn1/ApplicationTemplateHelper.h"
#include "chipcore/asn1/Asn1Decode.h"
#include "chipcore/asn1/AuthenticationObjectHelpher.h"
#include "chipcore/asn1/CertificateObjectHelpher.h"
#include "chipcore/asn1/DataContainerObjectHelper.h"
#include "chipcore/asn1/P15Helper.h"
#include "chipcore/asn1/PrivateKeyObjectHelper.h"
#include "chipcore/asn1/PublicKeyObjectHelper.h"
#include "chipcore/asn1/SecretKeyObjectHelper.h"
#include "chipcore/core/Conversions.h"

namespace chipcore::card {

using namespace datamodel;
namespace p15 = iso7816_15;
using Bytes = ScPkcs15Profile::Bytes;
using Status = ScPkcs15Profile::Status;

namespace {

constexpr Status kOk = 0;
constexpr Status kGeneralError = CardServiceInterface::kGeneralError;
constexpr Status kNotFound = CardServiceInterface::kNotFound;
constexpr Status kVerificationRequired = CardServiceInterface::kVerificationRequired;

bool accepted(Status s) {
    return s == kOk || s == kNotFound || s == kVerificationRequired;
}

CardPath under(const CardPath& base, uint16_t id) {
    CardPath p = base;
    p.id = id;
    return p;
}

Status read(CardServiceInterface& service, const CardPath& path, Bytes& out) {
    out.clear();
    return service.readFile(path, out, false, false);
}

// A directory file named by EF.OD: its records, not the room after them.
Status readDirectory(CardServiceInterface& service, const CardPath& path, Bytes& out) {
    out.clear();
    return service.readDirectoryFile(path, out);
}

std::string text(const SNACC::UTF8String* s) {
    return s ? core::wstring_to_utf8(*s) : std::string();
}

template <class T>
const p15::Path* pathOf(const T* choice) {
    return choice && choice->choiceId == T::pathCid ? choice->path : nullptr;
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

template <class List>
void cloneInto(const List& from, CredentialVector& to) {
    for (const auto& c : from) to.push_back(c->clone());
}

}  // namespace

std::unique_ptr<SmartCard> ScPkcs15Profile::create(CardServiceInterface& service, bool first, bool aidOnly,
                                                   Status* status) {
    ScPkcs15Profile profile;
    auto card = profile.analyseContent(service, first, aidOnly);
    if (status) *status = card ? kOk : profile.damaged ? kGeneralError : kNotFound;
    return card;
}

std::unique_ptr<SmartCard> ScPkcs15Profile::analyseContent(CardServiceInterface& service, bool, bool aidOnly) {
    damaged = false;
    auto card = std::make_unique<SmartCard>("PKCS#15 eID Card");
    CardPath dirPath;
    dirPath.id = 0x2F00;
    Bytes dir;
    Status s = read(service, dirPath, dir);
    if (s != kOk || dir.size() <= 4) {
        if (service.selectApplet(false) != kOk) service.selectApplet(true);
        if (read(service, dirPath, dir) != kOk) return nullptr;
    }
    try {
        applications = asn1::ApplicationTemplateHelper::toApplications(dir, aidOnly);
    } catch (...) {
        damaged = true;
        return nullptr;
    }
    bool primary = true;
    for (auto& application : applications) {
        if (!application || application->getName() == "ID Application") continue;
        const Status analysed = analyseApplication(service, *application, card.get(), primary);
        if (damaged) return nullptr;
        if (analysed != kOk) {
            service.selectApplication(false);
            continue;
        }
        if (primary) {
            card->setLabel(application->getName());
            card->addApplication(std::move(application), false);
        } else {
            const bool front = application->getName().find("ornID") != std::string::npos;
            card->addApplication(std::move(application), front);
        }
        primary = false;
    }
    postAnalyseProfile(service, card.get());
    return card;
}

Status ScPkcs15Profile::analyseApplication(CardServiceInterface& service, Application& application, SmartCard* card,
                                           bool primary) {
    // A directory file that does not decode ends the analysis with a status, never an exception.
    try {
        return analyse(service, application, card, primary);
    } catch (...) {
        damaged = true;
        return kGeneralError;
    }
}

Status ScPkcs15Profile::analyse(CardServiceInterface& service, Application& application, SmartCard* card,
                                bool primary) {
    CardCapabilities capabilities{};
    Status s = service.getCardCapabilities(capabilities);
    if (s != kOk) return s;
    if (primary) {
        s = readProfilInfo(service, application, card);
        if (!accepted(s) && s != CardServiceInterface::kConditionsNotSatisfied) return s;
    }
    const CardPath base = application.getPath();

    // EF.OD, kept as an indefinite-length SEQUENCE for its decoding below.
    Bytes od;
    s = read(service, under(base, 0x5031), od);
    if (!accepted(s)) return s;
    if (od.empty()) return kGeneralError;
    Bytes wrapped = {0x30, 0x80};
    wrapped.insert(wrapped.end(), od.begin(), od.end());
    wrapped.insert(wrapped.end(), {0x00, 0x00});

    Bytes tokenInfo;
    s = read(service, under(base, 0x5032), tokenInfo);
    if (!accepted(s)) return s;
    if (tokenInfo.empty()) return kGeneralError;
    p15::CIAInfo info;
    try {
        asn1::detail::decode(info, tokenInfo);
    } catch (...) {
        // Used as far as it decoded.
    }

    application.setTechnicalPath(szOD, under(base, 0x5031));
    application.setTechnicalPath(szCIAinfo, under(base, 0x5032));
    if (info.serialNumber && info.serialNumber->Len() > 0) card->setSerialNumber(asn1::detail::octets(*info.serialNumber));
    if (!text(info.manufacturerID).empty()) card->setManufacturerID(text(info.manufacturerID));
    if (!text(info.label).empty()) application.setName(text(info.label));
    if (asn1::detail::bit(info.cardflags, 0)) application.setReadOnly(true);
    if (info.lastUpdate && info.lastUpdate->choiceId == p15::LastUpdate::generalizedTimeCid) {
        const Bytes stamp = asn1::P15Helper::toVector(info.lastUpdate->generalizedTime);
        if (primary && !stamp.empty()) card->setLastUpdate(stamp);
    } else if (info.lastUpdate && info.lastUpdate->choiceId == p15::LastUpdate::referencedTimeCid &&
               info.lastUpdate->referencedTime &&
               info.lastUpdate->referencedTime->choiceId == p15::ReferencedValue::pathCid) {
        CardPath target = base;
        bool ok = false;
        asn1::P15Helper::P15PathToCardPath(info.lastUpdate->referencedTime->path, target, ok);
        if (target.adfList.empty() && !application.getAid().empty()) target.adfList.push_back(application.getAid());
        if (!target.adfList.empty() || target.id != 0) {
            application.setTechnicalPath(szLastUpdate, target);
            Bytes stamp;
            if (read(service, target, stamp) == kOk && !stamp.empty() && primary) {
                card->setLastUpdate(stamp);
                card->setLastUpdatePath(target);
            }
        }
    }

    // Mechanisms.
    std::map<unsigned, CryptoMechanism> references;
    references = asn1::ApplicationMecanismHelper::toMapReferenceAlgorithm(info.supportedAlgorithms);
    if (!application.isReadOnly() && card->getMechanismReferences().empty()) card->setMechanismReferences(references);
    application.addMechanismList(
        asn1::ApplicationMecanismHelper::toMechanismList(info, capabilities.maxEccKeySize, capabilities.maxRsaKeySize));

    // Directory files named by EF.OD: the first path of each kind, the second AOD as AOD+.
    p15::ODContent content;
    try {
        asn1::detail::decode(content, wrapped);
    } catch (...) {
        damaged = true;
        return kGeneralError;
    }
    std::map<std::string, CardPath> paths;
    for (const char* name : {szPrKD, szPuKD, szSKD, szCD, szTrustedCD, szUsefulCD, szDCOD, szAOD, szAODAdditional})
        paths[name] = under(base, 0);
    std::map<std::string, bool> found;
    auto record = [&](const char* name, const p15::Path* path) {
        if (!path) return;
        const char* target = name;
        if (found[name]) {
            if (std::string(name) != szAOD || found[szAODAdditional]) return;
            target = szAODAdditional;
        }
        CardPath p = base;
        bool ok = false;
        asn1::P15Helper::P15PathToCardPath(path, p, ok);
        if (!ok) return;
        found[target] = true;
        paths[target] = p;
        application.setTechnicalPath(target, p);
    };
    for (const p15::CIOChoice& entry : content) {
        switch (entry.choiceId) {
            case p15::CIOChoice::privateKeysCid: record(szPrKD, pathOf(entry.privateKeys)); break;
            case p15::CIOChoice::publicKeysCid: record(szPuKD, pathOf(entry.publicKeys)); break;
            case p15::CIOChoice::secretKeysCid: record(szSKD, pathOf(entry.secretKeys)); break;
            case p15::CIOChoice::certificatesCid: record(szCD, pathOf(entry.certificates)); break;
            case p15::CIOChoice::trustedCertificatesCid: record(szTrustedCD, pathOf(entry.trustedCertificates)); break;
            case p15::CIOChoice::usefulCertificatesCid: record(szUsefulCD, pathOf(entry.usefulCertificates)); break;
            case p15::CIOChoice::dataContainerObjectsCid: record(szDCOD, pathOf(entry.dataContainerObjects)); break;
            case p15::CIOChoice::authObjectsCid: record(szAOD, pathOf(entry.authObjects)); break;
            default: break;
        }
    }
    for (const char* name : {szPrKD, szPuKD, szSKD, szCD, szTrustedCD, szUsefulCD, szDCOD, szAOD, szAODAdditional})
        if (!found[name]) application.setTechnicalPath(name, paths[name]);

    // Credentials.
    Bytes aod, aodPlus;
    s = readDirectory(service, paths[szAOD], aod);
    if (!accepted(s)) return s;
    if (paths[szAODAdditional].id != 0) {
        s = readDirectory(service, paths[szAODAdditional], aodPlus);
        if (!accepted(s)) return s;
    }
    asn1::AuthenticationObjectHelpher::fillAuthIdMap(aod, authIdToCredentialId, credentialIdToAuthId);
    asn1::AuthenticationObjectHelpher::fillAuthIdMap(aodPlus, authIdToCredentialId, credentialIdToAuthId);
    CredentialVector credentials =
        asn1::AuthenticationObjectHelpher::toCredentials(aod, authIdToCredentialId, credentialIdToAuthId, base);
    if (!aodPlus.empty()) {
        CredentialVector more =
            asn1::AuthenticationObjectHelpher::toCredentials(aodPlus, authIdToCredentialId, credentialIdToAuthId, base);
        for (auto& c : more) credentials.push_back(std::move(c));
    }
    bool localAdded = false;
    for (const auto& c : credentials) {
        if (c->isLocal()) {
            application.addCredential(c->clone());
            localAdded = true;
        } else {
            card->addCredential(c->clone());
        }
    }
    // The credentials the object helpers resolve authIds against: this application's and the
    // card's.
    CredentialVector known;
    cloneInto(application.getCredentials(), known);
    cloneInto(card->getCredentials(), known);

    // Admin key.
    Credential* adminKey = getAdminKeyCredential(card->getCredentials());
    if (!adminKey && !capabilities.flags[0] && capabilities.flags[1]) addAdminKey(card);

    // Keys and certificates.
    Bytes file;
    s = readDirectory(service, paths[szPrKD], file);
    if (!accepted(s)) return s;
    auto privateKeys = asn1::PrivateKeyObjectHelper::toPrivateKeys(file, base, references, &known);
    s = readDirectory(service, paths[szPuKD], file);
    if (!accepted(s)) return s;
    auto publicKeys = asn1::PublicKeyObjectHelper::toPublicKeys(file, base, references, &known);
    s = readDirectory(service, paths[szCD], file);
    if (!accepted(s)) return s;
    auto certificates = asn1::CertificateObjectHelpher::toCertificates(file, base, &known);
    asn1::CertificateObjectHelpher::Certificates trusted, useful;
    asn1::SecretKeyObjectHelper::Keys secretKeys;
    if (paths[szTrustedCD].id != 0) {
        s = readDirectory(service, paths[szTrustedCD], file);
        if (!accepted(s)) return s;
        trusted = asn1::CertificateObjectHelpher::toCertificates(file, base, &known);
        for (auto& c : trusted) {
            if (c->getObjectType() != ObjectType::X509Certificate) continue;
            if (auto* x = dynamic_cast<X509CertificateObject*>(c.get())) x->trusted(true);
            c->setCategory(CertificateCategory::Authority);
        }
    }
    if (paths[szUsefulCD].id != 0) {
        s = readDirectory(service, paths[szUsefulCD], file);
        if (!accepted(s)) return s;
        useful = asn1::CertificateObjectHelpher::toCertificates(file, base, &known);
        for (auto& c : useful)
            if (c->getObjectType() == ObjectType::X509Certificate) c->setCategory(CertificateCategory::OtherEntity);
    }
    if (paths[szSKD].id != 0) {
        s = readDirectory(service, paths[szSKD], file);
        if (!accepted(s)) return s;
        secretKeys = asn1::SecretKeyObjectHelper::toSecretKeys(file, base, references, &known);
    }

    // Challenge-response credentials take their key's reference, size and algorithm.
    if (adminKey) {
        for (const auto& c : card->getCredentials()) {
            auto* cr = dynamic_cast<ChallengeResponseCredential*>(c.get());
            if (!cr) continue;
            for (const auto& key : secretKeys) {
                if (key->getId() != cr->authKeyId()) continue;
                cr->cardCredentialID(static_cast<uint8_t>(key->getPath().id & 0xFF));
                cr->setKeySize(key->getKeySize());
                cr->setKeyAlgo(key->keyType());
            }
        }
    }

    // The derived signature PIN.
    const bool nonRepudiation = std::any_of(privateKeys.begin(), privateKeys.end(),
                                            [](const auto& k) { return k->canNonRepudiate(); });
    auto* userPin = dynamic_cast<PasswordCredential*>(getUserPinCredential(card->getCredentials()));
    if (!localAdded && !getSignaturePinCredential(card->getCredentials()) && nonRepudiation &&
        !service.getSettings().disabledVirtualPIN && userPin) {
        const auto id = static_cast<uint8_t>((authIdToCredentialId.size() + 15) % 256);
        auto signaturePin = std::make_unique<PasswordCredential>(Credential::SecretPurpose::SignaturePin, id,
                                                                 userPin->getCardCredentialID(), "Signature PIN",
                                                                 false, userPin->getPinAttribut());
        signaturePin->setVirtualCredential(true);
        application.addCredential(std::move(signaturePin));
        for (auto& key : privateKeys)
            if (key->canNonRepudiate() && key->isKeyOperationSupported(KeyOperation::NonRepudiation))
                key->updateKeyOperation(KeyOperation::NonRepudiation, AccessCondition(1, id, 0));
    }

    for (auto& k : publicKeys) application.addPublicKey(std::move(k));
    for (auto& k : privateKeys) application.addPrivateKey(std::move(k));
    for (auto& c : certificates) application.addCertificate(std::move(c));
    for (auto& c : trusted) application.addTrustedCertificate(std::move(c));
    for (auto& c : useful) application.addUsefulCertificate(std::move(c));
    for (auto& k : secretKeys) application.addSecretKey(std::move(k));

    if (paths[szDCOD].id != 0) {
        s = readDirectory(service, paths[szDCOD], file);
        if (!accepted(s)) return s;
        for (auto& o : asn1::DataContainerObjectHelper::toDataObjects(file, base, &known))
            application.addOpaqueDataObject(std::move(o));
    }

    if (!primary) return kOk;
    s = readFileSystem(service, application);
    analyseProfileInfo(service, application, card);
    return s == kNotFound || s == kVerificationRequired ? kOk : s;
}

Status ScPkcs15Profile::readProfilInfo(CardServiceInterface& service, Application& application, SmartCard* card) {
    CardPath path;
    path.adfList.push_back(application.getAid());
    path.id = 0xEE00;
    Bytes content;
    const Status s = read(service, path, content);
    if (s != kOk || content.empty()) return s;
    try {
        const nlohmann::json info =
            nlohmann::json::from_cbor(reinterpret_cast<const char*>(content.data()),
                                      reinterpret_cast<const char*>(content.data() + content.size()), true, true, nlohmann::json::cbor_tag_handler_t::error);
        if (info.is_discarded() || info.is_null()) return s;
        if (info.contains("guid") && !info.at("guid").is_null()) card->setProfileGuid(info.at("guid").get<std::string>());
        if (info.contains("description") && !info.at("description").is_null())
            card->setProfileDescription(info.at("description").get<std::string>());
    } catch (const nlohmann::json::exception&) {
        // A damaged profile file is left aside.
    }
    return s;
}

void ScPkcs15Profile::analyseProfileInfo(CardServiceInterface&, Application& application, SmartCard* card) {
    const auto it = CardProfileGuidMap.find(upper(card->getProfileGuid()));
    if (it != CardProfileGuidMap.end() && it->second == CardProfileGuid::Guid3)
        application.setCredObjectCreationPolicy(credentialObjectCreationPolicy::FingerprintAsUser);
}

}  // namespace chipcore::card
