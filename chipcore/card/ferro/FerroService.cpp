#include "chipcore/card/ferro/FerroService.h"

#include "chipcore/asn1/AuthenticationObjectHelpher.h"
#include "chipcore/card/ferroprofile/FerroProfile.h"
#include "chipcore/card/iso7816card/SecretValue.h"
#include "chipcore/card/romaniaeidprofile/RomaniaEidCardProfile.h"
#include "chipcore/card/scpkcs15profile/ScPkcs15Profile.h"
#include "chipcore/core/Conversions.h"
#include "chipcore/iso7816/records/BiometricTemplate.h"

namespace chipcore::ferro {

using namespace datamodel;
using Status = FerroService::Status;
using BioType = iso7816::BiometricType;
using Position = iso7816::FingerPosition;
using SubType = Credential::eBioSubType;

namespace {

// The biometric type of a secret type; None for one that is not biometric.
BioType bioTypeOf(Credential::SecretType type) {
    switch (type) {
        case Credential::SecretType::Fingerprint: return BioType::Fingerprint;
        case Credential::SecretType::FacialImage: return BioType::Face;
        case Credential::SecretType::Iris: return BioType::Iris;
        default: return BioType::None;
    }
}

bool acceptedSubType(BioType type, SubType subType) {
    const auto v = static_cast<int32_t>(subType);
    switch (type) {
        case BioType::Fingerprint:
            return v == 5 || v == 6 || v == 9 || v == 10 || v == 13 || v == 14 || v == 17 || v == 18 || v == 21 ||
                   v == 22;
        case BioType::Face: return v == 0;
        case BioType::Iris: return v == 1 || v == 2;
        default: return false;
    }
}

card::Iso7816CardInterface::Secret secretOf(const core::IntBuffer<uint8_t>& bytes) {
    return std::make_unique<crypto::SecureBuffer>(bytes);
}

// The biometric data template of the sample the caller gave (the clear sample erased after use).
Status biometricTemplate(crypto::SecureBuffer& value, BioType type, core::IntBuffer<uint8_t>& data) {
    core::IntBuffer<uint8_t> sample;
    if (!card::clearSecret(value, sample)) return FerroService::kWrongParameters;
    const auto bioTemplate = iso7816::BiometricDataTemplate::fromInputData(sample, type);
    sample.secureErase();
    if (!bioTemplate) return FerroService::kGeneralError;
    data = bioTemplate->encoded();
    return FerroService::kOk;
}

}  // namespace

std::unique_ptr<card::CardServiceInterface> FerroService::create(iso7816::ApduStack* stack,
                                                                 const iso7816::Aid& appletAid,
                                                                 const iso7816::Aid& applicationAid,
                                                                 CardProfile profile) {
    return std::make_unique<FerroService>(stack, appletAid, applicationAid, profile);
}

FerroService::FerroService(iso7816::ApduStack* stack, const iso7816::Aid& appletAid,
                           const iso7816::Aid& applicationAid, CardProfile profile)
    : IasService(stack, appletAid, applicationAid, profile) {
    replaceIasCard(std::make_unique<FerroCard>(stack, appletAid, applicationAid, getCardProfile()));
}

FerroService::~FerroService() = default;

Status FerroService::getCardCapabilities(card::CardCapabilities& capabilities) {
    IasService::getCardCapabilities(capabilities);
    if (!card()) capabilities.maxExtendedNe = 65536;
    capabilities.maxRsaKeySize = 4096;
    capabilities.keyEncodingVariant = 1;
    return kOk;
}

std::unique_ptr<SmartCard> FerroService::createProfile() {
    return card::FerroProfile::create(*this, true, true);
}

Status FerroService::authenticateBioCredential(BiometricCredential& credential, crypto::SecureBuffer* value,
                                               uint8_t& tries) {
    if (!card()) return kGeneralError;
    if (!card::hasSecret(value)) return kWrongParameters;
    const BioType type = bioTypeOf(credential.getSecretType());
    if (type == BioType::None) return kFunctionNotSupported;
    core::IntBuffer<uint8_t> data;
    if (const Status t = biometricTemplate(*value, type, data); t != kOk) return t;
    const uint8_t reference = credential.getCardCredentialID();
    auto s = card()->verifyBiometric(reference, secretOf(data), tries);
    if (s == card::Iso7816CardInterface::kWrongParameters) {
        selectApplet(true);
        s = card()->verifyBiometric(reference, secretOf(data), tries);
    }
    data.secureErase();
    return convertStatus(s);
}

Status FerroService::changeBioCredential(BiometricCredential& credential, SubType finger,
                                         crypto::SecureBuffer* value) {
    if (!card()) return kFunctionNotSupported;
    if (!card::hasSecret(value)) return kWrongParameters;
    const BioType type = bioTypeOf(credential.getSecretType());
    if (type == BioType::None) return kFunctionNotSupported;
    if (!acceptedSubType(type, finger)) return kWrongParameters;

    Status s = selectMF();
    if (s != kOk) return convertStatus(s);
    std::unique_ptr<iso7816::BiometricInfoTemplateGroup> group;
    auto cs = card()->getBITG(group);
    if (cs != 0 || !group) return convertStatus(cs ? cs : kGeneralError);

    std::list<Credential::BiometricInfo> list = credential.getBioInfoList();
    const auto bioType = static_cast<Credential::eBioType>(type);
    bool changed = true;
    if (list.empty()) {
        list.push_back({credential.getCardCredentialID(), bioType, finger});
    } else if (list.size() == 1 && static_cast<int32_t>(list.front().bioSubType) == -1) {
        list.front().bioType = bioType;
        list.front().bioSubType = finger;
    } else {
        bool known = false;
        for (const auto& info : list) known = known || info.bioSubType == finger;
        if (known)
            changed = false;
        else
            list.push_back({list.front().referenceQualifier, bioType, finger});
    }

    // The new reference joins the group beside the ones it holds: replacing them would drop
    // the other enrolled sub-types from the card while the directory file still lists them.
    const auto position = static_cast<Position>(finger);
    bool added = false;
    iso7816::BiometricDataTemplate* entry = group->getBioInfo(type, position);
    if (!entry) {
        entry = group->addBioInfo(type, position, false);
        if (!entry) return kGeneralError;
        added = true;
    }
    const uint8_t reference = entry->getReferenceQualifier();

    core::IntBuffer<uint8_t> data;
    if (const Status t = biometricTemplate(*value, type, data); t != kOk) return t;

    if (added) {
        cs = card()->putBITG(*group);
        if (cs != 0) {
            data.secureErase();
            return convertStatus(cs);
        }
    }
    cs = card()->changeReferenceBiometricData(reference, secretOf(data));
    data.secureErase();
    if (cs != 0) return convertStatus(cs);
    return changed ? updateCredentialBioDescription(credential, list) : kOk;
}

Status FerroService::updateCredentialBioDescription(BiometricCredential& credential,
                                                    const std::list<Credential::BiometricInfo>& list) {
    Application* application = getCurrentApplication();
    if (!application) return kGeneralError;
    auto rewrite = [&](const CardPath& path, bool& written) -> Status {
        written = false;
        Bytes content;
        const Status read = readFile(path, content, false, false);
        if (read != kOk) return read;
        const Bytes updated = asn1::AuthenticationObjectHelpher::updateAOD(content, &credential, list);
        if (updated.empty() || updated == content) return kOk;
        written = true;
        return updateFile(path, updated, kNoMaximumSize, false, false);
    };
    bool written = false;
    const CardPath additional = application->getTechnicalPath(card::ScPkcs15Profile::szAODAdditional);
    if (!additional.adfList.empty() || additional.id != 0) {
        const Status s = rewrite(additional, written);
        if (s != kOk || written) return s;
    }
    return rewrite(application->getTechnicalPath(card::ScPkcs15Profile::szAOD), written);
}

Status FerroService::getCardStatus(bool& special) {
    special = false;
    if (!getCardObjects()) analyseCardContent();
    SmartCard* content = getCardObjects();
    if (!content) return kOk;
    for (const auto& credential : content->getCredentials()) {
        if (!credential) continue;
        card::CredentialInfo info;
        if (getCredentialInfo(credential->getCredentialID(), info, false) == kOk && info.state == 3) {
            special = true;
            break;
        }
    }
    return kOk;
}

Status FerroService::getCardHolderPersonalDataInfo(card::PersonalDataInfo& info) {
    SmartCard* content = getCardObjects();
    if (!content) return kFunctionNotSupported;
    const auto profile = card::CardProfileGuidMap.find(core::toUpper(content->getProfileGuid()));
    if (profile != card::CardProfileGuidMap.end() && profile->second == card::CardProfileGuid::Guid5)
        return card::RomaniaEidCardProfile::getCardHolderPersonalDataInfo(this, info);
    return kFunctionNotSupported;
}

}  // namespace chipcore::ferro
