#include "chipcore/card/zuvavova/ZuvaVovaService.h"

#include <algorithm>

namespace chipcore::zuvavova {

namespace {

constexpr uint16_t kUniqueNumberFile = 0xD003;
constexpr std::size_t kChallenge = 8;

}  // namespace

std::unique_ptr<card::CardServiceInterface> ZuvaVovaService::create(iso7816::ApduStack* stack,
                                                                    const iso7816::Aid& appletAid,
                                                                    const iso7816::Aid& applicationAid,
                                                                    card::CardProfile profile) {
    return std::make_unique<ZuvaVovaService>(stack, appletAid, applicationAid, profile);
}

ZuvaVovaService::ZuvaVovaService(iso7816::ApduStack* stack, const iso7816::Aid& appletAid,
                                 const iso7816::Aid& applicationAid, card::CardProfile profile)
    : PKCS15Service(stack, appletAid, applicationAid, profile) {
    setPkcs15Card(std::make_unique<ZuvaVovaCard>(stack, appletAid, applicationAid, profile));
    setSerialNumberFormat(card::SerialNumberFormatType::Ias);
}

ZuvaVovaService::~ZuvaVovaService() {
    core::secureErase(m_unique);
}

ZuvaVovaService::Status ZuvaVovaService::getCardUniqueNumber(Bytes& number) {
    if (m_unique.empty()) {
        datamodel::CardPath path;
        path.id = kUniqueNumberFile;
        // The number is what binds cached data to this card: it comes from the card, never
        // from the cache (the read may still store it there).
        Bytes read;
        Status s = readFile(path, read, true, false);
        if (s != kOk) {
            selectApplet(false);
            s = readFile(path, read, true, false);
        }
        if (s != kOk || read.empty()) return kOperationNotSupported;
        m_unique = std::move(read);
    }
    number = m_unique;
    return kOk;
}

ZuvaVovaService::Status ZuvaVovaService::getRandom(Bytes& out, std::size_t length) {
    if (length == 0) return kWrongParameters;
    core::secureErase(out);
    out.assign(length, 0);
    if (!card()) return kFunctionNotSupported;
    Bytes collected;
    for (std::size_t i = 0; i < length / kChallenge + 1; ++i) {
        Bytes challenge;
        // Every challenge must be as long as asked for, or the output would hold zeros.
        if (card()->getChallenge(challenge, kChallenge) != 0 || challenge.size() != kChallenge) {
            core::secureErase(collected);
            core::secureErase(out);
            out.clear();
            return kGeneralError;
        }
        collected.insert(collected.end(), challenge.begin(), challenge.end());
        core::secureErase(challenge);
    }
    std::copy(collected.begin(), collected.begin() + static_cast<std::ptrdiff_t>(length), out.begin());
    core::secureErase(collected);
    return kOk;
}

ZuvaVovaService::Status ZuvaVovaService::getCardCapabilities(card::CardCapabilities& c) {
    using F = card::CardCapabilities::Flag;
    static constexpr bool kFlags[10] = {true, false, true, false, true, true, true, true, false, true};
    for (std::size_t i = 0; i < 10; ++i) c.flags[i] = kFlags[i];
    c.flags[F::resizeFileSupported] = false;
    c.flags[F::absolutePathSupported] = false;
    c.capabilityLevel = 1;
    c.maxRsaKeySize = 4096;
    c.maxEccKeySize = 521;
    c.keyEncodingVariant = 1;
    if (card()) {
        c.flags[F::extendedLengthSupported] = card()->isExtendedLengthSupported();
        c.maxShortNe = card()->maxShortNe();
        c.maxExtendedNe = card()->maxExtendedNe();
        c.maxRandomLength = card()->maxRandomLength();
        // getRandom takes the bytes from the card's GET CHALLENGE.
        c.flags[F::hardwareRandomGenerator] = true;
    }
    // The login requirement the PKCS#15 token information states (the private keys show only
    // after C_Login), as for the other PKCS#15 families.
    card::CardCapabilities tokenInfo;
    if (PKCS15Service::getCardCapabilities(tokenInfo) == kOk)
        c.flags[F::loginRequired] = tokenInfo.flags[F::loginRequired];
    return kOk;
}

}  // namespace chipcore::zuvavova
