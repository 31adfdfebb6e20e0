#include "chipcore/card/ferro/FerroCard.h"

#include <cstring>

#include "chipcore/iso7816/records/BiometricTemplate.h"

namespace chipcore::ferro {

using iso7816::CommandApduBuffer;
using Status = FerroCard::Status;

namespace {

constexpr uint32_t kSecurityViolation = 0x8010006A;
constexpr uint8_t kNoAnswer = 0x0C;

}  // namespace

const AppletVersionRow appletVersion[3] = {
    {100, {0x41, 0x76, 0x93, 0xFF}},
    {100, {0x41, 0x76, 0x92, 0xFF}},
    {101, {0x41, 0x92, 0x61, 0xFF}},
};

FerroCard::FerroCard(iso7816::ApduStack* stack, const iso7816::Aid& applet, const iso7816::Aid& application,
                     card::CardProfile profile)
    : IasCard(stack, applet, application, profile) {}

FerroCard::~FerroCard() = default;

FerroCard::Exchange FerroCard::selectByPath(const iso7816::Path& path, uint8_t p2) {
    Buffer data(path.size() + 2);
    data.ptr()[0] = 0x3F;
    data.ptr()[1] = 0x00;
    if (path.size()) path.copy(0, path.size(), data.ptr() + 2);
    if (p2 == kNoAnswer) return transmit(CommandApduBuffer(0x00, 0xA4, 0x09, p2, data.size(), data.ptr()));
    return transmit(CommandApduBuffer(0x00, 0xA4, 0x09, p2, data.size(), data.ptr(), 256));
}

Status FerroCard::selectPath(const iso7816::Path& path) {
    const Exchange e = selectByPath(path, kNoAnswer);
    if (e.code == kSecurityViolation) return kSecureMessagingFailure;
    if (!e.answered()) return kGeneralError;
    return convertSW(e.sw());
}

Status FerroCard::selectPath(const iso7816::Path& path, Buffer& fcp) {
    fcp.clear();
    const auto format = static_cast<uint8_t>(responseFormat());
    Exchange e = selectByPath(path, format);
    if (!e.answered()) return kGeneralError;
    if (e.sw() == 0x6A86 && format != kNoAnswer) {
        e = selectByPath(path, kNoAnswer);
        if (!e.answered()) return kGeneralError;
        return convertSW(e.sw());
    }
    if (e.sw() == 0x9000 && e.response->hasRData()) fcp = e.response->getRData();
    return convertSW(e.sw());
}

Status FerroCard::changeReferenceBiometricData(uint8_t reference, Secret data) {
    Buffer value;
    if (!data || !data->getValue(value) || value.empty()) return kWrongParameters;
    CommandApduBuffer command(0x00, 0x25, 0x01, reference, value.size(), value.ptr());
    command.hideCommandData = true;
    const Exchange e = transmit(command);
    value.secureErase();
    if (!e.answered()) return kGeneralError;
    uint8_t tries = 0;
    return analyseVerifyResult(e.sw(), tries);
}

Status FerroCard::getBITG(std::unique_ptr<iso7816::BiometricInfoTemplateGroup>& out) {
    out.reset();
    const uint8_t tag[] = {0x7F, 0x61};
    const Exchange e = transmit(CommandApduBuffer(0x00, 0xCB, 0x3F, 0xFF, sizeof tag, tag, 256));
    if (!e.answered()) return kGeneralError;
    if (e.sw() != 0x9000) return convertSW(e.sw());
    if (!e.response->hasRData()) return kWrongLength;
    out = iso7816::BiometricInfoTemplateGroup::fromEncoded(e.response->getRData());
    return out ? kOk : kGeneralError;
}

Status FerroCard::putBITG(const iso7816::BiometricInfoTemplateGroup& group) {
    const Buffer data = group.encoded();
    const Exchange e = transmit(CommandApduBuffer(0x00, 0xDB, 0x3F, 0xFF, data.size(), data.ptr()));
    if (!e.answered()) return kGeneralError;
    return convertSW(e.sw());
}

void FerroCard::reference(uint8_t shortReference, uint32_t longReference) {
    securityEnvironment().algorithmReference(shortReference).algorithmLongReference(longReference);
}

Status FerroCard::configureSEforRsaInternalAuth(datamodel::CryptoMechanism mechanism) {
    switch (static_cast<uint32_t>(mechanism)) {
        case 0x01: case 0x04: case 0x05: case 0x06: case 0x07: case 0x08:
        case 0x40: case 0x41: case 0x42: case 0x46:
            reference(algoRef_signRSA_PKCS, 0);
            return kOk;
        case 0x0E: reference(0, algoRef_signRSA_PKCS_PSS_SHA1); return kOk;
        case 0x47: reference(0, algoRef_signRSA_PKCS_PSS_SHA224); return kOk;
        case 0x43: reference(0, algoRef_signRSA_PKCS_PSS_SHA256); return kOk;
        case 0x44: reference(0, algoRef_signRSA_PKCS_PSS_SHA384); return kOk;
        case 0x45: reference(0, algoRef_signRSA_PKCS_PSS_SHA512); return kOk;
        default: return kMechanismNotSupported;
    }
}

Status FerroCard::configureSEforRsaPsoCDS(datamodel::CryptoMechanism mechanism, bool) {
    switch (static_cast<uint32_t>(mechanism)) {
        case 0x06: reference(algoRef_signRSA_PKCS_SHA1, 0); return kOk;
        case 0x46: reference(algoRef_signRSA_PKCS_SHA224, 0); return kOk;
        case 0x40: reference(algoRef_signRSA_PKCS_SHA256, 0); return kOk;
        case 0x41: reference(algoRef_signRSA_PKCS_SHA384, 0); return kOk;
        case 0x42: reference(algoRef_signRSA_PKCS_SHA512, 0); return kOk;
        case 0x0E: reference(0, algoRef_digitalsignRSA_PKCS_PSS_SHA1); return kOk;
        case 0x47: reference(0, algoRef_digitalsignRSA_PKCS_PSS_SHA224); return kOk;
        case 0x43: reference(0, algoRef_digitalsignRSA_PKCS_PSS_SHA256); return kOk;
        case 0x44: reference(0, algoRef_digitalsignRSA_PKCS_PSS_SHA384); return kOk;
        case 0x45: reference(0, algoRef_digitalsignRSA_PKCS_PSS_SHA512); return kOk;
        default: return kMechanismNotSupported;
    }
}

Status FerroCard::configureSEforRsaPsoDec(datamodel::CryptoMechanism mechanism) {
    switch (static_cast<uint32_t>(mechanism)) {
        case 0x01: reference(algoRef_decipherRSA_PKCS, 0); return kOk;
        case 0x09:
        case 0x80000002: reference(0, algoRef_decipherRSA_PKCS_OAEP_SHA256); return kOk;
        case 0x80000001: reference(algoRef_decipherRSA_PKCS_OAEP_SHA1, 0); return kOk;
        default: return kMechanismNotSupported;
    }
}

Status FerroCard::parseGetAppletResponse(Bytes answer, uint32_t& version) {
    if (answer.size() != 20) return kGeneralError;
    for (const AppletVersionRow& row : appletVersion)
        if (std::memcmp(row.prefix, answer.data(), 4) == 0) {
            version = row.version;
            return kOk;
        }
    return kGeneralError;
}

}  // namespace chipcore::ferro
