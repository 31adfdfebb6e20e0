// Card information: capabilities, identity, applet and platform versions (read once, then kept
// in the shared cache through the cache handlers), free memory and the profile export.
#include "chipcore/card/cardservice/CardService.h"
#include "chipcore/datamodel/Archive.h"
#include "chipcore/iso7816/SmSuspension.h"

namespace chipcore::card {

using Card = Iso7816CardInterface;

namespace {

const char* modelName(CardType type) {
    switch (type) {
        case CardType::Iso7816: return "Iso7816";
        case CardType::Ias: return "IAS";
        case CardType::Veritra: return "Veritra";
        case CardType::Piv: return "PIV";
        case CardType::IasLds: return "IAS-LDS";
        case CardType::ZuvaVova: return "ZuvaVOVA";
        case CardType::Ferro: return "Ferro";
        case CardType::Lds: return "LDS";
        default: return "Unknown";
    }
}

}  // namespace

void CardService::exportProfile(ProfileInfo what, std::string& out) {
    if (what == ProfileInfo::Credentials)
        datamodel::exportCredentialMap(m_credentials, out);
    else if (what == ProfileInfo::Content)
        datamodel::exportCardContent(m_content, out);
}

CardService::Status CardService::getCardCapabilities(CardCapabilities& c) {
    using F = CardCapabilities::Flag;
    static constexpr bool kBase[9] = {false, true, true, false, true, true, true, false, false};
    for (std::size_t i = 0; i < 9; ++i) c.flags[i] = kBase[i];
    c.flags[F::extendedLengthSupported] = true;
    c.flags[F::absolutePathSupported] = false;
    c.capabilityLevel = 3;
    c.maxShortNe = 256;
    c.maxExtendedNe = 65536;
    c.maxRandomLength = 16;
    // A card object without a reader stack knows nothing of a card.
    if (card() && card()->getApduStack()) {
        c.flags[F::extendedLengthSupported] = card()->isExtendedLengthSupported();
        c.flags[F::absolutePathSupported] = card()->isAbsolutePathSupported();
        c.maxShortNe = card()->maxShortNe();
        c.maxExtendedNe = card()->maxExtendedNe();
        c.maxRandomLength = card()->maxRandomLength();
    }
    return kOk;
}

CardService::Status CardService::getSerialNumber(Bytes& serial, SerialNumberFormatType& format, SerialNumberOrigin) {
    if (m_serialNumber.empty()) return kOperationNotSupported;
    serial = m_serialNumber;
    format = m_serialFormat;
    return kOk;
}

CardService::Status CardService::getCardUniqueNumber(Bytes& number) {
    if (m_uniqueNumber.empty()) return kOperationNotSupported;
    number = m_uniqueNumber;
    return kOk;
}

CardService::Status CardService::readCardIdentity(Bytes& number) {
    // The cache is not read meanwhile; what the card gives may still be stored.
    struct Aside {
        CacheGet& slot;
        CacheGet held;
        explicit Aside(CacheGet& s) : slot(s), held(std::move(s)) { slot = CacheGet(); }
        ~Aside() { slot = std::move(held); }
    } aside(std::get<0>(m_cache));
    number.clear();
    Status s = getCardUniqueNumber(number);
    if (s != kOk || number.empty()) {
        number.clear();
        SerialNumberFormatType format = SerialNumberFormatType::Default;
        s = getSerialNumber(number, format, SerialNumberOrigin::Default);
        if (s != kOk) number.clear();
    }
    if (number.empty()) return s == kOk ? kOperationNotSupported : s;
    return kOk;
}

CardService::Status CardService::setCardUniqueNumber(const Bytes&) {
    return kOperationNotSupported;
}

CardService::Status CardService::getCardModel(std::string& model) {
    std::string name = modelName(getCardType());
    if (m_profile == CardProfile::Sscd) name += " (SSCD)";
    model = name;
    return kOk;
}

CardService::Status CardService::getManufacturerID(std::string&) {
    return kOk;
}

CardService::Status CardService::getTokenLabel(std::string& label) {
    label = "Generic 7816 Card";
    return kOk;
}

CardService::Status CardService::getLastUpdate(Bytes&, bool) {
    return kOperationNotSupported;
}

CardService::Status CardService::updateLastUpdate(const Bytes&) {
    return kOperationNotSupported;
}

CardService::Status CardService::updateCardLabel(const std::string&) {
    return kOperationNotSupported;
}

CardService::Status CardService::getAppletVersion(uint32_t& version) {
    const std::string key = "!" + getApplicationName() + "!AppletVersion";
    Bytes cached;
    // A cached value shorter than four bytes counts as absent.
    if (std::get<0>(m_cache) && std::get<0>(m_cache)(key, cached) && cached.size() >= 4) {
        version = uint32_t(cached[0]) | uint32_t(cached[1]) << 8 | uint32_t(cached[2]) << 16 |
                  uint32_t(cached[3]) << 24;
        return kOk;
    }
    if (m_appletVersionCache != 0) {
        version = m_appletVersionCache;
        return kOk;
    }
    // A card that answered it has no version object is not asked again while its cached
    // entries stay.
    const std::string none = key + "!None";
    if (std::get<0>(m_cache) && std::get<0>(m_cache)(none, cached)) return kOperationNotSupported;
    if (!card()) return kOperationNotSupported;
    uint32_t read = 0;
    // Asked where the card is known to be inside the applet, the card's "not found" is the
    // applet's own answer: selecting the applet again would ask it the same question.
    const bool insideApplet = knownAtApplet(true);
    Card::Status s = card()->getAppletVersion(read);
    if (s == Card::kGeneralError || (s == Card::kNotFound && !insideApplet)) {
        selectApplet(false);
        s = card()->getAppletVersion(read);
    }
    if (s == Card::kWrongParameters) {
        selectApplet(true);
        s = card()->getAppletVersion(read);
    }
    if (s != Card::kOk) {
        if ((s == Card::kNotFound || s == Card::kWrongParameters || s == Card::kFunctionNotSupported) &&
            std::get<1>(m_cache))
            std::get<1>(m_cache)(none, Bytes{0x00});
        return kOperationNotSupported;
    }
    m_appletVersionCache = read;
    version = read;
    if (std::get<1>(m_cache))
        std::get<1>(m_cache)(key, Bytes{uint8_t(read), uint8_t(read >> 8), uint8_t(read >> 16), uint8_t(read >> 24)});
    return kOk;
}

CardService::Status CardService::appletVersionBytes(const std::string& name, Bytes& out,
                                                    Card::Status (Card::*read)(Bytes&)) {
    const std::string key = "!" + getApplicationName() + "!" + name;
    Bytes cached;
    if (std::get<0>(m_cache) && std::get<0>(m_cache)(key, cached) && !cached.empty()) {
        out = cached;
        return kOk;
    }
    if (!card()) return kOperationNotSupported;
    Bytes value;
    Card::Status s = (card()->*read)(value);
    if (s == Card::kGeneralError || s == Card::kWrongParameters) {
        selectApplet(true);
        s = (card()->*read)(value);
    }
    if (s != Card::kOk) return kOperationNotSupported;
    out = value;
    if (std::get<1>(m_cache)) std::get<1>(m_cache)(key, value);
    return kOk;
}

CardService::Status CardService::getAppletCommencialVersion(Bytes& version) {
    return appletVersionBytes("CommencialVersion", version, &Card::getAppletCommencialVersion);
}

CardService::Status CardService::getAppletInternalVersion(Bytes& version) {
    return appletVersionBytes("InternalVersion", version, &Card::getAppletInternalVersion);
}

CardService::Status CardService::getMemoryInfo(uint32_t&, uint32_t& free) {
    if (!card()) return kGeneralError;
    Status selected;
    {
        iso7816::SmSuspension suspended(stack());
        selected = selectApplet(iso7816::CARD_MANAGER_AID, true);
        if (selected == kNotFound) selected = selectApplet(iso7816::LEGACY_CARD_MANAGER_AID, true);
        if (selected == kOk) {
            Bytes answer;
            if (card()->getData(0xDF64, answer, true) == Card::kOk) {
                if (answer.size() == 2) free = uint32_t(answer[0]) << 8 | answer[1];
                if (answer.size() == 3) free = uint32_t(answer[0]) << 16 | uint32_t(answer[1]) << 8 | answer[2];
            }
        }
        selectApplet(false);
    }
    return selected;
}

CardService::Status CardService::getPlatformInfo(Bytes& cplc, Bytes& identification, Bytes& platformVersion) {
    if (!card()) return kOk;
    iso7816::SmSuspension suspended(stack());
    auto fill = [&](const std::string& key, Bytes& out, const std::function<Card::Status(Bytes&)>& read) {
        Bytes cached;
        if (std::get<0>(m_cache) && std::get<0>(m_cache)(key, cached)) out = cached;
        if (!out.empty()) return;
        Bytes value;
        if (read(value) != Card::kOk) return;
        out = value;
        if (std::get<1>(m_cache)) std::get<1>(m_cache)(key, value);
    };
    fill("CPLC", cplc, [&](Bytes& v) { return card()->getCPLC(v); });
    fill("CardIdentificationData", identification, [&](Bytes& v) { return card()->getData(0xDF52, v, true); });
    fill("PlatformCommercialVersion", platformVersion, [&](Bytes& v) { return card()->getData(0xDF66, v, true); });
    return kOk;
}

}  // namespace chipcore::card
