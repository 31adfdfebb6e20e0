#include "chipcore/card/piv/PivService.h"

#include <cstdio>

#include "chipcore/card/piv/NistProfile.h"
#include "chipcore/card/piv/PivContainers.h"
#include "chipcore/card/piv/PivAtr.h"
#include "chipcore/card/piv/PivProfile.h"
#include "chipcore/card/piv/PivTables.h"
#include "chipcore/core/Logger.h"
#include "chipcore/iso7816/Atr.h"
#include "chipcore/iso7816/tlv/AppletVersionElement.h"
#include "chipcore/iso7816/tlv/DiscretionaryDo.h"
#include "chipcore/iso7816/SmSuspension.h"

namespace chipcore::piv {

using card::CardProfile;
using Card = card::Iso7816CardInterface;

namespace {

constexpr uint32_t kAppletVersionTag = 0x3FF0;
constexpr uint32_t kChuidTag = 0x5FC102;
constexpr uint32_t kKeyHistoryTag = 0x5FC10C;
constexpr uint32_t kDiscoveryTag = 0x7E;
constexpr uint32_t kCapabilityTag = 0x5FC107;
constexpr uint32_t kChvManagementTag = 0x3FF3;
constexpr uint32_t kDataContainersTag = 0x3FF6;
constexpr uint32_t kKeyContainersTag = 0x3FF7;
constexpr uint8_t kChangeMarkerSfi = 2;
constexpr uint8_t kUniqueNumberSfi = 3;
constexpr uint8_t kAdministrationKey = 0x9B;
// The card refused an extended command: every process sends it short APDUs.
constexpr const char* kShortLengthKey = "!PIV!SHORT";
// The content of the card's EF.ATR/INFO, or that it has none, read once for every process.
constexpr const char* kAtrInfoKey = "!PIV!ATRINFO";
constexpr card::SerialNumberFormatType kBinary = static_cast<card::SerialNumberFormatType>(3);

// The value of a leading 53 object; false when there is none or it is empty.
bool unwrap53(const std::vector<uint8_t>& in, std::vector<uint8_t>& value) {
    auto d = iso7816::DiscretionaryDo::fromEncoded(in.data(), in.size());
    if (!d || d->getValue().empty()) return false;
    value = d->getValue().data();
    return true;
}

// The administration key of the content: its type, when the first application holds key 9B.
bool administrationKeyType(datamodel::SmartCard* content, datamodel::KeyType& type) {
    if (!content || content->getApplications().empty()) return false;
    const auto& application = content->getApplications().front();
    if (!application) return false;
    for (const auto& key : application->getSecretKeys()) {
        if (key && key->getId() == std::vector<uint8_t>{kAdministrationKey}) {
            type = key->keyType();
            return true;
        }
    }
    return false;
}

}  // namespace

std::unique_ptr<card::CardServiceInterface> PivService::create(iso7816::ApduStack* stack,
                                                               const iso7816::Aid& appletAid,
                                                               const iso7816::Aid& applicationAid,
                                                               CardProfile profile) {
    return std::make_unique<PivService>(stack, appletAid, applicationAid, profile);
}

PivService::PivService(iso7816::ApduStack* stack, const iso7816::Aid& appletAid, const iso7816::Aid& applicationAid,
                       CardProfile profile)
    : CardService(stack, appletAid, applicationAid, profile), m_profile(profile) {
    core::IntBuffer<uint8_t> atr;
    if (stack) atr = stack->getAtr();
    auto pivCardObject = std::make_unique<PivCard>(stack, appletAid, applicationAid, profile);
    // A data object written is no longer absent, however it was written.
    pivCardObject->onWritten([this](uint32_t tag) {
        m_absentObjects.erase(tag);
        forgetDataObjectAbsence(tag);
    });
    setCard(std::move(pivCardObject));
    switch (profile) {
        case CardProfile::Kwe: m_instanceConfiguration = kKwe; return;
        case CardProfile::Civ: m_instanceConfiguration = kCiv; return;
        case CardProfile::Npivp: m_instanceConfiguration = kNpivp; return;
        default: break;
    }
    if (atr.empty()) return;
    // An answer to reset without historical bytes names no edition: the configuration stays
    // unknown and the profile becomes the NPIVP one, as for any unknown edition.
    std::unique_ptr<PivAtr> piv;
    if (auto parsed = iso7816::Atr::fromEncoded(atr)) {
        core::IntBuffer<uint8_t> historical(atr.ptr() + parsed->getHistoricalOffset(), parsed->getHistoricalLength());
        piv = PivAtr::fromEncoded(historical);
    }
    m_instanceConfiguration = piv ? static_cast<int32_t>(piv->getInstanceConfiguration()) : -1;
    switch (m_instanceConfiguration) {
        case kCiv: m_profile = CardProfile::Civ; break;
        case kKwe: m_profile = CardProfile::Kwe; break;
        case kKweOrlan: m_profile = CardProfile::KweOrlan; break;
        default: m_profile = CardProfile::Npivp; break;
    }
}

PivService::~PivService() = default;

void PivService::setCacheHandler(CacheHandlers handlers) {
    CardService::setCacheHandler(std::move(handlers));
    PivCard* piv = pivCard();
    if (!piv) return;
    Bytes marker;
    if (std::get<0>(cacheHandlers()) && std::get<0>(cacheHandlers())(kShortLengthKey, marker)) piv->useShortLength();
    piv->onShortLength([this] {
        if (std::get<1>(cacheHandlers())) std::get<1>(cacheHandlers())(kShortLengthKey, Bytes{0x01});
    });
    piv->atrInfoCache(
        [this](Bytes& out) { return std::get<0>(cacheHandlers()) && std::get<0>(cacheHandlers())(kAtrInfoKey, out); },
        [this](const Bytes& record) {
            const CacheHandlers& cache = cacheHandlers();
            if (std::get<1>(cache) && std::get<1>(cache)(kAtrInfoKey, record)) return;
            if (std::get<2>(cache)) std::get<2>(cache)(kAtrInfoKey, record);
        });
}

PivCard* PivService::pivCard() { return dynamic_cast<PivCard*>(card()); }

std::string PivService::cardLabel(int32_t configuration) {
    switch (configuration) {
        case kCiv:
        case kCiv2: return "CIV SmartCard";
        case kKwe: return "KWE & KWE-EP SmartCard";
        case kNpivp: return "NPIVP SmartCard";
        case kKweOrlan: return "Orlan KWE SmartCard";
        default: return "Unknown SmartCard";
    }
}

PivService::Status PivService::getCardCapabilities(card::CardCapabilities& c) {
    using F = card::CardCapabilities::Flag;
    c.flags[F::readOnly] = m_instanceConfiguration == kNpivp;
    c.flags[F::hardwareRandomGenerator] = !c.flags[F::readOnly];
    c.flags[F::hardwareSeedRandom] = false;
    c.flags[F::loginRequired] = true;
    c.flags[F::tokenInitialized] = true;
    c.flags[F::biometricCapture] = true;
    c.flags[F::qualifiedECDSASignatureOnCardHash] = true;
    c.flags[F::qualifiedRSASignatureOnCardHash] = true;
    c.flags[F::paddingPerformedOnCardForQualifiedRSASignature] = false;
    c.flags[F::extendedLengthSupported] = true;
    c.capabilityLevel = 0;
    c.maxShortNe = 256;
    c.maxExtendedNe = 65536;
    c.maxRsaKeySize = 4096;
    c.maxEccKeySize = 521;
    c.maxRandomLength = 8;
    if (card()) {
        c.flags[F::extendedLengthSupported] = card()->isExtendedLengthSupported();
        c.maxShortNe = card()->maxShortNe();
        c.maxExtendedNe = card()->maxExtendedNe();
        c.maxRandomLength = card()->maxRandomLength();
    }
    return kOk;
}

PivService::Status PivService::readFile(uint8_t sfi, Bytes& out, bool skipCacheRead, bool skipCacheWrite) {
    char key[8];
    std::snprintf(key, sizeof key, "!EF!%02X", sfi);
    const std::string absentKey = std::string(key) + "!ABSENT";
    const auto& cache = cacheHandlers();
    if (!skipCacheRead && std::get<0>(cache)) {
        Bytes cached;
        if (std::get<0>(cache)(key, cached) && !cached.empty()) {
            out = std::move(cached);
            return kOk;
        }
    }
    // A file the card has not, or a READ BINARY it does not take, is not asked for again.
    Bytes marker;
    if (m_absentFiles.count(sfi) || (std::get<0>(cache) && std::get<0>(cache)(absentKey, marker))) return kNotFound;
    PivCard* piv = pivCard();
    if (!piv) return kGeneralError;
    Bytes read;
    Card::Status s = piv->readFile(sfi, read);
    if (s == Card::kGeneralError) {
        selectApplet(false);
        s = piv->readFile(sfi, read);
    }
    if (s == Card::kNotFound || s == Card::kFunctionNotSupported) {
        m_absentFiles.insert(sfi);
        if (std::get<1>(cache)) std::get<1>(cache)(absentKey, Bytes());
        return kNotFound;
    }
    const Status status = convertStatus(s);
    if (status != kOk) return status;
    out = read;
    if (!skipCacheWrite && std::get<1>(cache)) std::get<1>(cache)(key, out);
    return kOk;
}

PivService::Status PivService::readFileKsp(uint8_t sfi, Bytes& out, bool skipCacheRead) {
    return readFile(sfi, out, skipCacheRead, false);
}

PivService::Status PivService::getSerialNumber(Bytes& serial, card::SerialNumberFormatType& format,
                                              card::SerialNumberOrigin) {
    format = kBinary;
    card::SerialNumberFormatType held = card::SerialNumberFormatType::Default;
    Bytes known;
    if (CardService::getSerialNumber(known, held, card::SerialNumberOrigin::Default) == kOk && !known.empty()) {
        serial = known;
        return kOk;
    }
    Bytes data;
    std::optional<Status> remembered;
    if (readFile(kUniqueNumberSfi, data, false, false) != kOk || data.empty()) {
        data.clear();
        Bytes answer;
        const Status first = getData(kChuidTag, answer, false, false);
        if (first == kOk) {
            Bytes value;
            data = unwrap53(answer, value) ? extractSerialFromCHUID(value) : answer;
        } else if (first == kNotFound) {
            remembered = first;
        } else {
            selectApplet(false);
            const Status s = getData(kChuidTag, answer, false, false);
            if (s == kOk)
                data = extractSerialFromCHUID(answer);
            else
                remembered = s;
        }
    }
    if (data.empty()) return remembered.value_or(kOperationNotSupported);
    setSerialNumber(data, kBinary);
    serial = data;
    return kOk;
}

PivService::Status PivService::getCardUniqueNumber(Bytes& number) {
    card::SerialNumberFormatType format = kBinary;
    return getSerialNumber(number, format, card::SerialNumberOrigin::Default);
}

PivService::Status PivService::readCardIdentity(Bytes& number) {
    setSerialNumber({}, kBinary);
    number.clear();
    // EF 03 from the card, unless this card answered it has none or takes no READ BINARY (here,
    // or in the cache bound to its answer to reset: a card of another shape then gives a CHUID
    // that matches no record made of its number).
    Bytes data;
    if (readFile(kUniqueNumberSfi, data, true, false) == kOk && !data.empty()) {
        setSerialNumber(data, kBinary);
        number = std::move(data);
        return kOk;
    }
    // The first answer of the CHUID holds its FASC-N and GUID: the rest, mostly the issuer's
    // signature, is not read. Every byte read is the identity, not only the number.
    PivCard* piv = pivCard();
    if (!piv) return kGeneralError;
    Bytes head;
    Card::Status c = piv->getDataHead(kChuidTag, head);
    if (c != Card::kOk && c != Card::kNotFound) {
        selectApplet(false);
        c = piv->getDataHead(kChuidTag, head);
    }
    const Status s = convertStatus(c);
    if (s == kNotFound && stack() && stack()->currentApplication() == PIV_DEFAULT_AID) {
        m_absentObjects.insert(kChuidTag);
        if (std::get<1>(cacheHandlers())) std::get<1>(cacheHandlers())(absentDataObjectKey(kChuidTag), Bytes());
    }
    if (s != kOk && s != kNotFound) return s;
    // An emptied CHUID (53 00) or one without a whole element tells this card from no other. What
    // this card answered is kept as a read of the object would keep it, so it is not asked again.
    const Bytes elements = s == kOk ? wholeChuidElements(head) : Bytes();
    if (elements.empty()) {
        if (head == Bytes{0x53, 0x00} && std::get<1>(cacheHandlers()))
            std::get<1>(cacheHandlers())(dataObjectCacheKey(kChuidTag), head);
        head.clear();
    } else {
        const Bytes serial = extractSerialFromCHUID(elements);
        if (!serial.empty()) setSerialNumber(serial, kBinary);
    }
    // Cards without a CHUID, and cards whose CHUIDs agree, are told apart by their first
    // certificate: the first answer of its container holds the certificate's serial number and
    // issuer. One short answer, as the CHUID's. A container the card answered it has not is not
    // asked again, here or by the reads after the proof.
    Bytes certificate;
    for (const uint32_t tag : {0x5FC105u, 0x5FC10Au, 0x5FC10Bu, 0x5FC101u}) {
        if (knownAbsent(tag)) continue;
        const Card::Status found = piv->getDataHead(tag, certificate);
        if (found == Card::kOk) break;
        certificate.clear();
        if (found != Card::kNotFound) return convertStatus(found);
        if (stack() && stack()->currentApplication() == PIV_DEFAULT_AID) {
            m_absentObjects.insert(tag);
            if (std::get<1>(cacheHandlers())) std::get<1>(cacheHandlers())(absentDataObjectKey(tag), Bytes());
        }
    }
    if (head.empty() && certificate.empty()) return kNotFound;
    // The length of the CHUID's part first: the two parts cannot be shifted into each other.
    number = {static_cast<uint8_t>(head.size() >> 8), static_cast<uint8_t>(head.size())};
    number.insert(number.end(), head.begin(), head.end());
    number.insert(number.end(), certificate.begin(), certificate.end());
    return kOk;
}

PivService::Status PivService::setCardUniqueNumber(const Bytes& number) {
    PivCard* piv = pivCard();
    if (!piv) return kGeneralError;
    return updateFile(kUniqueNumberSfi, number, ~uint64_t(0), false);
}

PivService::Status PivService::getLastUpdate(Bytes& stamp, bool fromCard) {
    Bytes data;
    const Status s = readFile(kChangeMarkerSfi, data, fromCard, false);
    if (s == kOk) stamp = data;
    return s;
}

PivService::Status PivService::getAppletVersion(uint32_t& version) {
    if (!card()) return kOperationNotSupported;
    Bytes answer;
    const Status s = getData(kAppletVersionTag, answer, false, false);
    if (s != kOk) return s;
    Bytes value;
    std::unique_ptr<iso7816::AppletVersionElement> element;
    if (unwrap53(answer, value))
        element = iso7816::AppletVersionElement::fromEncoded(core::IntBuffer<uint8_t>(value));
    else if (answer.size() == 4)
        element = iso7816::AppletVersionElement::fromEncoded(core::IntBuffer<uint8_t>(answer.data() + 2, 2));
    else
        return kOperationNotSupported;
    m_pivAppletVersion = element ? *element->asAppletVersion() : 0;
    // Read as BCD: 0x0240 is 240; a nibble that is no decimal digit gives 0.
    uint32_t decimal = 0, scale = 1;
    for (int i = 0; i < 8; ++i, scale *= 10) {
        const uint32_t digit = (m_pivAppletVersion >> (4 * i)) & 0x0F;
        if (digit > 9) {
            decimal = 0;
            break;
        }
        decimal += digit * scale;
    }
    version = decimal;
    return kOk;
}

uint32_t PivService::getPivAppletVersion() {
    // Asked once: a card without the maker's version object keeps answering it absent.
    if (!m_appletVersionRead) {
        m_appletVersionRead = true;
        uint32_t ignored = 0;
        getAppletVersion(ignored);
    }
    return m_pivAppletVersion;
}

PivService::Status PivService::getData(uint32_t tag, Bytes& out, bool directTag, bool bypassCache) {
    const CacheHandlers& cache = cacheHandlers();
    if (!bypassCache && knownAbsent(tag)) {
        out.clear();
        return kNotFound;
    }
    Status s = CardService::getData(tag, out, directTag, bypassCache);
    // An emptied container (53 00) is kept like any other answer.
    if (s == kOk && out == Bytes{0x53, 0x00} && std::get<1>(cache)) {
        Bytes held;
        const std::string key = dataObjectCacheKey(tag);
        if (!(std::get<0>(cache) && std::get<0>(cache)(key, held) && held == out)) std::get<1>(cache)(key, out);
    }
    // An object answered without data (an empty discovery object too) tells no more than a card
    // without it; a card capability container refused as wrong data (6A80) is not there either.
    if (s == kOk && out.empty() && !directTag) s = kNotFound;
    if (s == kWrongParameters && tag == kCapabilityTag && !directTag) s = kNotFound;
    // Only an answer of the PIV application itself says the card has no such object.
    if (s == kNotFound && stack() && stack()->currentApplication() == PIV_DEFAULT_AID) {
        m_absentObjects.insert(tag);
        if (std::get<1>(cache)) std::get<1>(cache)(absentDataObjectKey(tag), Bytes());
    }
    return s;
}

bool PivService::knownAbsent(uint32_t tag) {
    Bytes marker;
    return m_absentObjects.count(tag) ||
           (std::get<0>(cacheHandlers()) && std::get<0>(cacheHandlers())(absentDataObjectKey(tag), marker));
}

PivService::Status PivService::putData(uint32_t tag, const Bytes& data, bool directTag, bool tagged) {
    const Status s = CardService::putData(tag, data, directTag, tagged);
    if (s == kOk) m_absentObjects.erase(tag);
    return s;
}

PivService::Status PivService::getTokenLabel(std::string& label) {
    label = getCardObjects() ? getCardObjects()->getLabel() : "PIV SmartCard";
    return kOk;
}

PivService::Status PivService::getWrappedData(uint32_t tag, Bytes& value) {
    Bytes answer;
    const Status s = getData(tag, answer, false, false);
    if (s != kOk) return s;
    return unwrap53(answer, value) ? kOk : kOperationNotSupported;
}

PivService::Status PivService::getDiscoveryObjectInfo(std::unique_ptr<DiscoveryObjectInfo>& out) {
    Bytes answer;
    const Status s = getData(kDiscoveryTag, answer, false, false);
    if (s != kOk) return s;
    auto element = DiscoveryObjectElement::fromEncoded(core::IntBuffer<uint8_t>(answer));
    out = element ? element->asDiscoveryObject() : nullptr;
    return kOk;
}

DiscoveryObjectInfo* PivService::getDiscoveryObjectInfo() {
    if (!m_discoveryObjectInfo) getDiscoveryObjectInfo(m_discoveryObjectInfo);
    return m_discoveryObjectInfo.get();
}

PivService::Status PivService::getKeyHistory(std::unique_ptr<KeyHistoryInfo>& out) {
    Bytes answer;
    const Status s = getData(kKeyHistoryTag, answer, false, false);
    if (s != kOk) return s;
    auto element = KeyHistoryElement::fromEncoded(core::IntBuffer<uint8_t>(answer));
    out = element ? element->asKeyHistoryInfo() : nullptr;
    return kOk;
}

KeyHistoryInfo* PivService::getKeyHistoryInfo() {
    if (!m_keyHistoryInfo) getKeyHistory(m_keyHistoryInfo);
    return m_keyHistoryInfo.get();
}

PivService::Status PivService::getKeyContainerInfoList(std::unique_ptr<KeyContainerInfoList>& out) {
    Bytes value;
    const Status s = getWrappedData(kKeyContainersTag, value);
    if (s != kOk) return s;
    auto element = KeyContainerInfoElement::fromEncoded(core::IntBuffer<uint8_t>(value), 0x0240);
    out = element ? element->asKeyContainerInfoList() : nullptr;
    return kOk;
}

KeyContainerInfoList* PivService::getKeyContainerInfoList() {
    if (!m_keyContainerInfoList) getKeyContainerInfoList(m_keyContainerInfoList);
    return m_keyContainerInfoList.get();
}

PivService::Status PivService::getDataContainerInfoList(std::unique_ptr<DataContainerInfoList>& out) {
    Bytes value;
    const Status s = getWrappedData(kDataContainersTag, value);
    if (s != kOk) return s;
    auto element = ContainerInfoElement::fromEncoded(core::IntBuffer<uint8_t>(value));
    out = element ? std::make_unique<DataContainerInfoList>(element->list) : nullptr;
    return kOk;
}

DataContainerInfoList* PivService::getDataContainerInfoList() {
    if (!m_dataContainerInfoList) getDataContainerInfoList(m_dataContainerInfoList);
    return m_dataContainerInfoList.get();
}

PivService::Status PivService::getChvManagementInfo(std::unique_ptr<ChvManagementInfo>& out) {
    Bytes value;
    const Status s = getWrappedData(kChvManagementTag, value);
    if (s != kOk) return s;
    auto element = ChvManagementInfoElement::fromEncoded(core::IntBuffer<uint8_t>(value));
    if (!element) return kOperationNotSupported;
    out = element->asChvManagementInfo();
    return kOk;
}

std::unique_ptr<datamodel::SmartCard> PivService::readContent(Status& status) {
    status = kGeneralError;
    const std::string label = cardLabel(m_instanceConfiguration);
    const Status discovery = getDiscoveryObjectInfo(m_discoveryObjectInfo);
    // A card without a Discovery Object is analysed with the defaults of one that has none.
    if (discovery != kOk && discovery != kNotFound) {
        status = discovery;
        return nullptr;
    }
    if (discovery == kNotFound) m_discoveryObjectInfo.reset();
    getKeyHistory(m_keyHistoryInfo);
    // The change marker (or its absence) is learnt with the content and kept with the card's
    // record, as the token information and the log-in of later processes ask for it.
    Bytes stamp;
    getLastUpdate(stamp, false);
    const uint32_t version = getPivAppletVersion();
    if (version >= 0x0240) {
        status = getKeyContainerInfoList(m_keyContainerInfoList);
        if (status != kOk) return nullptr;
        status = getDataContainerInfoList(m_dataContainerInfoList);
        if (status != kOk) return nullptr;
        status = kGeneralError;
    }
    const bool contactless = contactlessProfile();
    std::unique_ptr<datamodel::SmartCard> content =
        version >= 0x0240 ? PivProfile::create(*this, getSettings(), contactless, {})
                          : NistProfile::create(*this, getSettings(), contactless, {});
    if (!content) return nullptr;
    content->setLabel(label);
    if (!content->getApplications().empty() && content->getApplications().front())
        content->getApplications().front()->setName(label);
    status = kOk;
    return content;
}

void PivService::keepChangeMarker() {
    datamodel::SmartCard* content = getCardObjects();
    Bytes stamp;
    if (content && getLastUpdate(stamp, false) == kOk && !stamp.empty()) content->setLastUpdate(stamp);
}

void PivService::takeContent(std::unique_ptr<datamodel::SmartCard> content) {
    setCardContent(std::move(content));
    keepChangeMarker();
    card::CardCapabilities capabilities;
    getCardCapabilities(capabilities);
    m_followsCard = getCardObjects() && !getCardObjects()->getLastUpdate().empty() &&
                    !capabilities.flags[card::CardCapabilities::readOnly];
}

PivService::Status PivService::analyseCardContent() {
    Status s = kGeneralError;
    std::unique_ptr<datamodel::SmartCard> content = readContent(s);
    if (!content) return s;
    takeContent(std::move(content));
    return kOk;
}

PivService::Status PivService::reloadDataAndCertificates(bool fromCard) {
    datamodel::SmartCard* content = getCardObjects();
    if (!content || !m_followsCard) return kFunctionNotSupported;
    // The description objects as the card holds them now: what this process kept of them, and
    // what it learnt absent, may be from before another program's change (unless another token
    // over the card just read them again).
    const CacheHandlers& cache = cacheHandlers();
    if (fromCard && std::get<3>(cache))
        for (uint32_t tag : {kKeyContainersTag, kDataContainersTag, kKeyHistoryTag})
            std::get<3>(cache)(dataObjectCacheKey(tag));
    m_absentObjects.clear();
    m_keyContainerInfoList.reset();
    m_dataContainerInfoList.reset();
    Status s = kGeneralError;
    std::unique_ptr<datamodel::SmartCard> read = readContent(s);
    if (!read) return s;
    datamodel::Application* mine = content->getApplications().empty() ? nullptr : content->getApplications().front().get();
    datamodel::Application* theirs = read->getApplications().empty() ? nullptr : read->getApplications().front().get();
    if (mine && theirs) {
        // The card keeps no public key objects: one this process generated stays with the private
        // key it was made with (the same public key), else it goes with it.
        for (auto& kept : mine->getPublicKeys()) {
            if (!kept) continue;
            const Bytes id = kept->getId();
            bool held = false;
            for (const auto& key : theirs->getPrivateKeys()) {
                if (!key || key->getId() != id || id.size() != 1) continue;
                Bytes value;
                const bool ec = key->keyType() == datamodel::KeyType::Ec;
                auto* ecPublic = dynamic_cast<datamodel::EcPublicKeyObject*>(kept.get());
                auto* rsaPublic = dynamic_cast<datamodel::RsaPublicKeyObject*>(kept.get());
                if (readPublicKey(datamodel::CardPath{{}, id[0]}, ec, value) != kOk) continue;
                held = ec ? ecPublic && ecPublic->getEcPoint() == value
                          : rsaPublic && rsaPublic->getPublicModulus() == value;
            }
            if (held) theirs->addPublicKey(std::move(kept));
        }
        mine->getOpaqueDataObjects().swap(theirs->getOpaqueDataObjects());
        mine->getCertificates().swap(theirs->getCertificates());
        mine->getPrivateKeys().swap(theirs->getPrivateKeys());
        mine->getPublicKeys().swap(theirs->getPublicKeys());
        mine->getSecretKeys().swap(theirs->getSecretKeys());
    }
    keepChangeMarker();
    return kOk;
}

bool PivService::contactlessProfile() {
    if (!card() || !card()->isContactless()) return false;
    const bool smOn = stack() && stack()->isSmOn();
    const bool virtualContact = m_discoveryObjectInfo && (m_discoveryObjectInfo->pinUsagePolicy & 0x0800) != 0;
    return !smOn || !virtualContact;
}

PivService::Status PivService::getRandom(Bytes& out, std::size_t length) {
    if (length == 0) return kWrongParameters;
    datamodel::KeyType type = datamodel::KeyType::Undefined;
    PivCard* piv = pivCard();
    if (!piv || !administrationKeyType(getCardObjects(), type)) {
        out.assign(length, 0);
        return CardService::getRandom(out, length);
    }
    const bool aes = type == datamodel::KeyType::Aes;
    const std::size_t block = aes ? 16 : 8;
    const uint8_t algorithm = aes ? 0x0C : 0x03;
    Bytes all;
    for (std::size_t i = 0; i < length / block + 1; ++i) {
        Bytes challenge(block, 0);
        Card::Status s = piv->getAuthenticateChallenge(kAdministrationKey, algorithm, challenge);
        if (s != Card::kOk) {
            selectApplet(true);
            challenge.assign(block, 0);
            s = piv->getAuthenticateChallenge(kAdministrationKey, algorithm, challenge);
            if (s != Card::kOk) return kGeneralError;
        }
        // A short challenge would leave part of the output unfilled.
        if (challenge.size() < block) return kGeneralError;
        all.insert(all.end(), challenge.begin(), challenge.begin() + static_cast<std::ptrdiff_t>(block));
    }
    out.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(length));
    core::secureErase(all);
    return kOk;
}

PivService::Status PivService::getAuthenticateChallenge(uint8_t id, Bytes& challenge) {
    auto it = getCredentials().find(id);
    if (it == getCredentials().end() || !it->second) return kWrongParameters;
    PivCard* piv = pivCard();
    if (!piv) return kGeneralError;
    auto* response = dynamic_cast<datamodel::ChallengeResponseCredential*>(it->second.get());
    const uint8_t algorithm = response && response->keyAlgo() == datamodel::KeyType::Aes ? 0x0C : 0x03;
    const uint8_t reference = it->second->getCardCredentialID();
    Card::Status s = piv->getAuthenticateChallenge(reference, algorithm, challenge);
    if (s == Card::kGeneralError) {
        selectApplet(false);
        s = piv->getAuthenticateChallenge(reference, algorithm, challenge);
    }
    return s == Card::kOk ? kOk : kGeneralError;
}

void PivService::activateSm() {
    if (stack() && !stack()->isSmOn()) stack()->enableSM();
}

PivService::Status PivService::selectWithoutSm(const std::vector<uint8_t>& aid) {
    if (!card()) return kGeneralError;
    const iso7816::SmSuspension plain(stack());
    return convertStatus(card()->selectApplication(iso7816::Aid(aid)));
}

PivService::Status PivService::selectPivApplication() { return selectWithoutSm(PIV_DEFAULT_AID); }

PivService::Status PivService::selecteBadgeApplication() { return selectWithoutSm(EBADGE_DEFAULT_AID); }

}  // namespace chipcore::piv
