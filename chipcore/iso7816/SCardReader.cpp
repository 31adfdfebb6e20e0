#include "chipcore/iso7816/SCardReader.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "chipcore/core/Conversions.h"
#include "chipcore/iso7816/Atr.h"
#include "chipcore/iso7816/PcscApi.h"
#include "chipcore/iso7816/PcscStatus.h"
#include "chipcore/iso7816/TransportCApdu.h"

namespace chipcore::iso7816 {

const std::string SCardReader::kEmptyMultiString(2, '\0');

namespace {

constexpr uint32_t kShareDirect = 3;
constexpr uint32_t kAttrAtrString = 0x00090303;
constexpr std::size_t kMaxReceive = 65546;
constexpr std::size_t kRetryReceive = 65534;
constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorIoDevice = 1117;

// Card status bits of SCardStatus; pcsc-lite keeps an event counter in the high word.
constexpr DWORD kCardUnknown = 0x0001;
constexpr DWORD kCardAbsent = 0x0002;
constexpr DWORD kCardNegotiable = 0x0020;
constexpr DWORD kCardSpecific = 0x0040;

bool serviceGone(uint32_t status) {
    return status == kScardEServiceStopped || status == kScardENoService;
}

bool cardPresentState(DWORD eventState) {
    return (eventState & (kStatePresent | kStateMute)) == kStatePresent;
}

}  // namespace

// Construction and destruction

SCardReader::SCardReader(const std::string& name, core::Logger* logger) : m_logger(logger), m_name(name) {
    establishContext(0);
}

SCardReader::SCardReader(const std::wstring& name, core::Logger* logger)
    : SCardReader(core::wstring_to_utf8(name), logger) {}

SCardReader::SCardReader(uint32_t scope) {
    establishContext(scope);
}

SCardReader::SCardReader(int32_t context, int32_t cardHandle, bool inTransaction, bool reconnectAllowed)
    : SCardReader(context, cardHandle, nullptr, inTransaction, reconnectAllowed) {}

SCardReader::SCardReader(int32_t context, int32_t cardHandle, core::Logger* logger, bool inTransaction,
                         bool reconnectAllowed)
    : m_context(context),
      m_card(cardHandle),
      m_depth(inTransaction ? 1 : 0),
      m_ownsHandles(false),
      m_reconnectAllowed(reconnectAllowed),
      m_logger(logger) {
    char names[256] = {};
    DWORD namesLength = sizeof(names);
    DWORD state = 0, protocol = 0;
    uint8_t atr[Atr::kMaxLength];
    DWORD atrLength = sizeof(atr);
    const LONG rv = pcsc().status(toHandle(m_card), names, &namesLength, &state, &protocol, atr, &atrLength);
    if (rv == SCARD_S_SUCCESS) {
        m_name.assign(names, strnlen(names, sizeof(names)));
        m_protocol = static_cast<uint32_t>(protocol);
    }
}

SCardReader::~SCardReader() {
    if (m_ownsHandles) {
        disconnect(0);
        if (m_context != 0) pcsc().releaseContext(toContext(m_context));
        m_context = 0;
        trace("SCardReader::~SCardReader::SCardReleaseContext");
    }
    m_logger = nullptr;
}

void SCardReader::establishContext(uint32_t scope) {
    SCARDCONTEXT context = 0;
    const uint32_t rv = status32(pcsc().establishContext(scope, nullptr, nullptr, &context));
    m_context = rv == 0 ? fromHandle(context) : 0;
    trace("SCardReader::SCardReader::SCardEstablishContext (Return = 0x%08X)", rv);
}

void SCardReader::trace(const char* format, ...) const {
    if (!tracing()) return;
    va_list args;
    va_start(args, format);
    m_logger->log("T", format, args);
    va_end(args);
}

std::wstring SCardReader::getReaderNameW() const {
    return core::utf8_to_wstring(m_name);
}

// Connection

uint32_t SCardReader::disconnect(uint32_t disposition) {
    uint32_t rv = 0;
    if (m_card != 0) {
        rv = status32(pcsc().disconnect(toHandle(m_card), disposition));
        if (rv == 0 || rv == 6 || rv == kScardEInvalidHandle) m_card = 0;
    }
    m_protocol = 0;
    m_depth = 0;
    // A later connection may find the card reset.
    ++m_selectionChanges;
    ++m_directoryChanges;
    m_application.clear();
    trace("SCardReader::disconnect::SCardDisconnect (Return = 0x%08X)", rv);
    return rv;
}

uint32_t SCardReader::connectCard(uint32_t preferredProtocols) {
    SCARDHANDLE card = 0;
    DWORD active = 0;
    uint32_t rv = kScardEProtoMismatch;
    auto attempt = [&](uint32_t protocols) {
        card = 0;
        active = 0;
        rv = status32(
            pcsc().connect(toContext(m_context), m_name.c_str(), m_shareMode, protocols, &card, &active));
        if (rv == 0) {
            m_card = fromHandle(card);
            m_protocol = static_cast<uint32_t>(active);
        }
    };
    if (preferredProtocols == 3) attempt(kProtocolT1);
    if (preferredProtocols != 3 || rv == kScardEProtoMismatch) attempt(preferredProtocols);
    if (preferredProtocols == 3 && rv == kScardEProtoMismatch) {
        uint32_t drop = 0;
        if (m_card != 0) drop = disconnect(2);
        if (drop == 0) attempt(3);
    }
    return rv;
}

void SCardReader::traceConnect(uint32_t rv, uint32_t preferredProtocols) const {
    trace(
        "SCardReader::connect::SCardConnect (Return = 0x%08X / m_dwShareMode = %d / m_dwActiveProtocol = %d "
        "/ "
        "dwPreferredProtocols = %d)",
        rv, static_cast<int>(m_shareMode), static_cast<int>(m_protocol),
        static_cast<int>(preferredProtocols));
}

uint32_t SCardReader::connect(uint32_t shareMode, uint32_t preferredProtocols, bool withContactlessCheck) {
    m_shareMode = shareMode;
    return connect(preferredProtocols, withContactlessCheck);
}

uint32_t SCardReader::connect(uint32_t preferredProtocols, bool withContactlessCheck) {
    uint32_t rv = disconnect(0);
    if (rv != 0) return rv;
    uint32_t presence = 0;
    if (!checkCardPresent(presence, true)) {
        if (presence != 0) return presence;
        m_protocol = 0;
        return kScardWRemovedCard;
    }
    rv = connectCard(preferredProtocols);
    if (rv == 0 && withContactlessCheck) {
        // The count of the card this handle reaches: a card that came in between the presence
        // check and the connection has a count of its own.
        uint32_t events = 0;
        readCardEvents(events);
        checkContactless(rv);
    }
    if (rv != 0) m_protocol = 0;
    traceConnect(rv, preferredProtocols);
    return rv;
}

uint32_t SCardReader::connect2(const std::string& readerName, uint32_t& protocol,
                               uint32_t preferredProtocols) {
    if (isConnectedToReader(readerName)) {
        protocol = getProtocol(true);
        return 0;
    }
    m_name = readerName;
    uint32_t rv = disconnect(0);
    if (rv == 0) {
        uint32_t presence = 0;
        if (!checkCardPresent(presence, true)) {
            m_protocol = 0;
            protocol = 0;
            return presence != 0 ? presence : kScardWRemovedCard;
        }
        rv = connectCard(preferredProtocols);
        if (rv != 0) m_protocol = 0;
        traceConnect(rv, preferredProtocols);
    }
    protocol = rv == 0 ? m_protocol : 0;
    return rv;
}

// Presence and status

bool SCardReader::presenceViaStatusChange(uint32_t& status, bool retry) {
    SCARD_READERSTATE state = {};
    state.szReader = m_name.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    status = status32(pcsc().getStatusChange(toContext(m_context), 0, &state, 1));
    const bool present = status == 0 && cardPresentState(state.dwEventState);
    if (present) m_cardEvents = static_cast<uint32_t>(state.dwEventState) >> 16;
    trace(
        "SCardReader::checkCardPresent::SCardGetStatusChange (Return = 0x%08X / CardPresent = %d / "
        "dwEventState = %08X)",
        status, present ? 1 : 0, static_cast<uint32_t>(state.dwEventState));
    // A stopped service, or a context that did not survive a restart of it: a new context, one more try.
    if (retry && (serviceGone(status) || status == kScardEInvalidHandle) && renewContext()) {
        uint32_t second = 0;
        return presenceViaStatusChange(second, false);
    }
    return present;
}

bool SCardReader::renewContext() {
    if (!m_ownsHandles) return false;
    SCARDCONTEXT context = 0;
    const uint32_t rv = status32(pcsc().establishContext(0, nullptr, nullptr, &context));
    trace("SCardReader::renewContext::SCardEstablishContext (Return = 0x%08X)", rv);
    if (rv != 0) return false;
    if (m_context != 0) pcsc().releaseContext(toContext(m_context));
    m_context = fromHandle(context);
    // The card handle went with the old context; nothing known of the card holds.
    m_card = 0;
    m_protocol = 0;
    m_depth = 0;
    ++m_selectionChanges;
    ++m_directoryChanges;
    m_application.clear();
    m_contactless.reset();
    ++m_contextRenewals;
    return true;
}

bool SCardReader::checkCardPresent(uint32_t& status, bool viaStatusChange) {
    if (viaStatusChange || m_card == 0) return presenceViaStatusChange(status, true);
    auto query = [&]() {
        uint32_t state = 0, protocol = 0;
        status = cardStatus(state, protocol);
        const uint32_t low = state & 0xFFFF;
        const bool present = status == 0 && (low & (kCardUnknown | kCardAbsent)) == 0;
        trace(
            "SCardReader::checkCardPresent::SCardStatus (Return = 0x%08X / CardPresent = %d / dwState = %d)",
            status, present ? 1 : 0, static_cast<int>(low));
        return present;
    };
    bool present = query();
    if (status == kScardWResetCard) {
        uint32_t protocol = 0;
        reconnect(protocol, 0);
        present = query();
    }
    return present;
}

bool SCardReader::isCardPresent() {
    uint32_t status = 0;
    return checkCardPresent(status, false);
}

bool SCardReader::readCardEvents(uint32_t& cardEvents) {
    SCARD_READERSTATE state = {};
    state.szReader = m_name.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const uint32_t rv = status32(pcsc().getStatusChange(toContext(m_context), 0, &state, 1));
    if (rv != 0 || !cardPresentState(state.dwEventState)) return false;
    m_cardEvents = static_cast<uint32_t>(state.dwEventState) >> 16;
    cardEvents = m_cardEvents;
    return true;
}

bool SCardReader::isSmartCardServiceRunning() {
    auto ask = [this] {
        SCARD_READERSTATE state = {};
        state.szReader = m_name.c_str();
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        return status32(pcsc().getStatusChange(toContext(m_context), 50, &state, 1));
    };
    uint32_t rv = ask();
    // A service that was restarted answers again on a new context only.
    if ((serviceGone(rv) || rv == kScardEInvalidHandle) && renewContext()) rv = ask();
    return !serviceGone(rv) && rv != kScardEInvalidHandle;
}

uint32_t SCardReader::getStatus(bool& present, std::vector<uint8_t>& atr) const {
    SCARD_READERSTATE state = {};
    state.szReader = m_name.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const uint32_t rv = status32(pcsc().getStatusChange(toContext(m_context), 50, &state, 1));
    if ((rv == 0 || rv == kScardETimeout) && (state.dwEventState & kStatePresent) != 0) {
        present = true;
        const std::size_t n = std::min<std::size_t>(state.cbAtr, sizeof(state.rgbAtr));
        atr.assign(state.rgbAtr, state.rgbAtr + n);
    }
    return rv;
}

std::string SCardReader::getConnectedReaderName() const {
    if (m_card == 0) return kEmptyMultiString;
    DWORD length = 0;
    DWORD state = 0, protocol = 0;
    uint8_t atr[Atr::kMaxLength];
    DWORD atrLength = sizeof(atr);
    if (pcsc().status(toHandle(m_card), nullptr, &length, &state, &protocol, atr, &atrLength) !=
            SCARD_S_SUCCESS ||
        length == 0)
        return kEmptyMultiString;
    std::string names(length, '\0');
    atrLength = sizeof(atr);
    if (pcsc().status(toHandle(m_card), names.data(), &length, &state, &protocol, atr, &atrLength) !=
        SCARD_S_SUCCESS)
        return kEmptyMultiString;
    names.resize(std::min<std::size_t>(length, names.size()));
    return names;
}

bool SCardReader::isConnectedToReader(const std::string& name) const {
    if (name.empty()) return false;
    const std::string names = getConnectedReaderName();
    std::size_t start = 0;
    while (start < names.size()) {
        std::size_t end = names.find('\0', start);
        if (end == std::string::npos) end = names.size();
        if (end > start && names.compare(start, end - start, name) == 0 && name.size() == end - start)
            return true;
        start = end + 1;
    }
    return false;
}

ReaderInfo SCardReader::collectReaderInfo(bool direct) const {
    if (direct) {
        SCARDHANDLE card = 0;
        DWORD active = 0;
        const uint32_t rv =
            status32(pcsc().connect(toContext(m_context), m_name.c_str(), kShareDirect, 0, &card, &active));
        trace("SCardReader::collectReaderInfo::SCardConnect (Return = 0x%08X dwActiveProtocol = %d)", rv,
              static_cast<int>(active));
        if (rv == 0) {
            const uint32_t drop = status32(pcsc().disconnect(card, 0));
            trace("SCardReader::collectReaderInfo::SCardDisconnect (Return = 0x%08X)", drop);
        }
    }
    return {};
}

// Protocol and ATR

uint32_t SCardReader::cardStatus(uint32_t& state, uint32_t& protocol) const {
    DWORD cardState = 0, active = 0;
    DWORD namesLength = 0;
    uint8_t atr[Atr::kMaxLength];
    DWORD atrLength = sizeof(atr);
    const uint32_t rv = status32(
        pcsc().status(toHandle(m_card), nullptr, &namesLength, &cardState, &active, atr, &atrLength));
    state = static_cast<uint32_t>(cardState);
    protocol = static_cast<uint32_t>(active);
    return rv;
}

uint32_t SCardReader::getProtocol() const {
    trace("SCardReader::getProtocol (dwActiveProtocol = %d)", static_cast<int>(m_protocol));
    return m_protocol;
}

uint32_t SCardReader::getProtocol(bool cached) const {
    if (cached) return getProtocol();
    uint32_t state = 0, protocol = 0;
    const uint32_t rv = cardStatus(state, protocol);
    const uint32_t result = rv == 0 && (state & (kCardNegotiable | kCardSpecific)) != 0 ? protocol : 0;
    trace("SCardReader::getProtocol::SCardStatus (Return = 0x%08X dwActiveProtocol = %d)", rv,
          static_cast<int>(result));
    return result;
}

uint32_t SCardReader::getActiveStatus() const {
    uint32_t state = 0, protocol = 0;
    const uint32_t rv = cardStatus(state, protocol);
    trace("SCardReader::getActiveStatus::SCardStatus (Return = 0x%08X dwActiveProtocol = %d)", rv,
          static_cast<int>(protocol));
    return rv;
}

core::IntBuffer<uint8_t> SCardReader::getAtr() const {
    core::IntBuffer<uint8_t> atr(Atr::kMaxLength);
    DWORD length = static_cast<DWORD>(atr.size());
    uint32_t rv = status32(pcsc().getAttrib(toHandle(m_card), kAttrAtrString, atr.ptr(), &length));
    if (rv == 0 && length <= atr.size()) {
        atr.resize(length);
    } else {
        // Drivers that do not offer the attribute still report the ATR with the card status.
        DWORD state = 0, protocol = 0, namesLength = 0;
        length = static_cast<DWORD>(Atr::kMaxLength);
        atr.resize(Atr::kMaxLength);
        const uint32_t rv2 = status32(
            pcsc().status(toHandle(m_card), nullptr, &namesLength, &state, &protocol, atr.ptr(), &length));
        if (rv2 == 0 && length <= Atr::kMaxLength) {
            atr.resize(length);
        } else {
            atr.clear();
        }
    }
    if (tracing())
        trace("SCardReader::getAtr::SCardGetAttrib [%s] (Return = 0x%08X)", formatAtr(atr).c_str(), rv);
    return atr;
}

// Reconnect

uint32_t SCardReader::reconnect2(uint32_t& protocol, uint32_t lastProtocol, uint32_t initialization,
                                 uint32_t preferredProtocols, bool restoreTransaction) {
    ++m_selectionChanges;
    ++m_directoryChanges;
    m_application.clear();
    const uint32_t protocols = preferredProtocols != 0 ? preferredProtocols
                               : lastProtocol != 0     ? lastProtocol
                                                       : 3;
    auto doReconnect = [&]() {
        DWORD active = 0;
        uint32_t rv =
            status32(pcsc().reconnect(toHandle(m_card), m_shareMode, protocols, initialization, &active));
        if (rv == 6) rv = kScardEInvalidHandle;
        if (rv != 0) {
            m_protocol = 0;
            protocol = 0;
        } else {
            m_protocol = static_cast<uint32_t>(active);
            protocol = m_protocol;
        }
        return rv;
    };
    uint32_t rv = doReconnect();
    trace(
        "SCardReader::reconnect2::SCardReconnect (Return = 0x%08X / m_dwShareMode = %d / m_dwActiveProtocol "
        "= %d / "
        "dwPreferredProtocols = %d/ dwLastProtocol = %d)",
        rv, static_cast<int>(m_shareMode), static_cast<int>(m_protocol), static_cast<int>(preferredProtocols),
        static_cast<int>(lastProtocol));
    if (rv != 0 || !restoreTransaction || m_depth == 0) {
        m_depth = 0;
        return rv;
    }
    rv = status32(pcsc().beginTransaction(toHandle(m_card)));
    trace("SCardReader::reconnect2::SCardBeginTransaction (Return = 0x%08X)", rv);
    if (rv != kScardWResetCard) return rv;
    rv = doReconnect();
    if (rv != 0) {
        pcsc().endTransaction(toHandle(m_card), 0);
        trace("SCardReader::reconnect2::SCardEndTransaction");
        m_protocol = 0;
        return rv;
    }
    rv = status32(pcsc().beginTransaction(toHandle(m_card)));
    trace("SCardReader::reconnect2::SCardBeginTransaction after reconnect (Return = 0x%08X)", rv);
    return rv;
}

uint32_t SCardReader::reconnect(uint32_t& protocol, uint32_t initialization) {
    return reconnect2(protocol, m_protocol, initialization, m_protocol, true);
}

uint32_t SCardReader::reset(uint32_t initialization) {
    uint32_t scratch = 0;
    return reconnect(scratch, initialization);
}

// Transactions

uint32_t SCardReader::beginTransaction() {
    if (m_depth > 0) {
        ++m_depth;
        return 0;
    }
    uint32_t rv = status32(pcsc().beginTransaction(toHandle(m_card)));
    trace("SCardReader::beginTransaction::SCardBeginTransaction (Return = 0x%08X)", rv);
    if (rv != 0 && rv != kScardWResetCard) return rv;
    if (rv == 0 && getProtocol(false) != 0) {
        m_depth = 1;
        return 0;
    }
    uint32_t scratch = 0;
    rv = reconnect2(scratch, 0, 0, getProtocol(false), false);
    if (rv != 0) {
        pcsc().endTransaction(toHandle(m_card), 0);
        trace("SCardReader::beginTransaction::SCardEndTransaction");
        return rv;
    }
    rv = status32(pcsc().beginTransaction(toHandle(m_card)));
    trace("SCardReader::beginTransaction::SCardBeginTransaction after reconnect (Return = 0x%08X)", rv);
    if (rv != 0) return rv;
    m_depth = 1;
    return 0;
}

uint32_t SCardReader::endTransaction() {
    if (m_depth == 0) return 0;
    if (--m_depth > 0) return 0;
    // Others may use the card from now on.
    m_application.clear();
    const uint32_t rv = status32(pcsc().endTransaction(toHandle(m_card), 0));
    trace("SCardReader::endTransaction::SCardEndTransaction (Return = 0x%08X)", rv);
    if (rv != kScardWResetCard) return rv;
    uint32_t scratch = 0;
    return reconnect2(scratch, 0, 0, getProtocol(false), false);
}

// Contactless check

bool SCardReader::checkContactless(uint32_t& status) {
    // Every connect and token check asks; the card answers once while it stays in the reader.
    bool contactless = false;
    if (m_contactless && m_contactlessEvents == m_cardEvents) {
        status = 0;
        contactless = *m_contactless;
        if (!m_ownsHandles) return contactless;
    } else if (m_ownsHandles && m_uidMemo.known &&
               m_uidMemo.known(m_cardEvents, core::toByteVector(getAtr()))) {
        // The reader answered for this card insertion already that it has no UID.
        status = 0;
        m_contactless = false;
        m_contactlessEvents = m_cardEvents;
        trace("SCardReader::checkContactless (known for this card: bContactLess = 0)");
    } else {
        static const uint8_t kGetUid[] = {0xFF, 0xCA, 0x00, 0x00, 0x00};
        uint8_t answer[256];
        DWORD length = sizeof(answer);
        const SCARD_IO_REQUEST* pci = SCARD_PCI_T1;
        if (m_ownsHandles && getProtocol(false) == kProtocolT0) pci = SCARD_PCI_T0;
        status = status32(
            pcsc().transmit(toHandle(m_card), pci, kGetUid, sizeof(kGetUid), nullptr, answer, &length));
        contactless = status == 0 && length >= 2 && length < 256 && answer[length - 2] == 0x90 &&
                      answer[length - 1] == 0x00;
        std::memset(answer, 0, sizeof(answer));
        if (status == 0) {
            m_contactless = contactless;
            m_contactlessEvents = m_cardEvents;
            if (!contactless && m_ownsHandles && m_uidMemo.remember)
                m_uidMemo.remember(m_cardEvents, core::toByteVector(getAtr()));
        }
        if (!m_ownsHandles) return contactless;
        trace("SCardReader::checkContactless::SCardTransmit (Return = 0x%08X / bContactLess = %d)", status,
              contactless ? 1 : 0);
    }
    if (contactless && getProtocol(true) == kProtocolT0) {
        uint32_t protocol = 0;
        status = reconnect2(protocol, 0, 1, kProtocolT1, true);
        if (status == 22 || status == kScardEProtoMismatch) status = reconnect(protocol, 0);
    }
    if (status == 1) status = 0;
    return contactless;
}

bool SCardReader::isContactless() {
    uint32_t status = 0;
    return checkContactless(status);
}

// Transmit

SCardReader::Effect SCardReader::effectOf(const CommandApdu& command) {
    const uint8_t cla = command.getCla();
    // Proprietary classes and other logical channels are not known here.
    if ((cla & 0xE3) != 0) return Effect::Directory;
    const bool secured = (cla & 0x0C) != 0;
    switch (command.getIns()) {
        case 0xA4:  // SELECT
            // An EF under the current DF leaves the DF as it is.
            if (command.getP1() == 0x02) return Effect::None;
            // The name of a secured command cannot be read here.
            if (command.getP1() == 0x04 && (command.getP2() & 0x03) == 0 && !secured && command.getNc() > 0)
                return Effect::SelectApplication;
            return Effect::Directory;
        case 0x20:  // VERIFY: without data and qualifier 00 it only reads the state
            return command.getNc() == 0 && command.getP1() == 0x00 ? Effect::None : Effect::Credential;
        case 0x24:  // CHANGE REFERENCE DATA
        case 0x2C:  // RESET RETRY COUNTER
            return Effect::Credential;
        case 0xB0:  // READ BINARY (a short EF identifier names an EF of the current DF)
        case 0xB2:  // READ RECORD
        case 0xC0:  // GET RESPONSE
        case 0xCA:  // GET DATA
        case 0xCB:
        case 0x84:  // GET CHALLENGE
        case 0x22:  // MANAGE SECURITY ENVIRONMENT
        case 0x2A:  // PERFORM SECURITY OPERATION
        case 0x88:  // INTERNAL AUTHENTICATE
            return Effect::None;
        default:
            return Effect::Directory;
    }
}

void SCardReader::assumeApplication(const std::vector<uint8_t>& aid) {
    if (m_depth > 0) m_application = aid;
}

uint32_t SCardReader::transmit(const CommandApdu& command, std::unique_ptr<ResponseApdu>& response,
                               bool inTransaction) {
    if (!command.isEncodable()) return kScardEInvalidParameter;
    const Effect effect = effectOf(command);
    std::vector<uint8_t> name;
    if (effect == Effect::SelectApplication) {
        name.resize(command.getNc());
        command.getCData(name.data());
    }
    // Selecting the application that is current again changes nothing once the card confirms it.
    const bool again = effect == Effect::SelectApplication && !m_application.empty() && name == m_application;
    if (effect == Effect::Credential) {
        ++m_selectionChanges;
    } else if (effect == Effect::Directory || (effect == Effect::SelectApplication && !again)) {
        ++m_selectionChanges;
        ++m_directoryChanges;
        m_application.clear();
    }
    const uint32_t rv = transmitCommand(command, response, inTransaction);
    if (effect == Effect::SelectApplication) {
        if (rv == 0 && response && response->getSw() == 0x9000) {
            if (m_depth > 0) m_application = std::move(name);
        } else {
            if (again) {
                ++m_selectionChanges;
                ++m_directoryChanges;
            }
            m_application.clear();
        }
    }
    return rv;
}

uint32_t SCardReader::transmitCommand(const CommandApdu& command, std::unique_ptr<ResponseApdu>& response,
                                      bool inTransaction) {
    uint32_t protocol = getProtocol(false);
    if (protocol == kProtocolT1) return protocolTransmit(kProtocolT1, command, response);
    if (protocol == 0 && (m_ownsHandles || m_reconnectAllowed)) {
        trace("SCardReader::transmit::SCardTransmit  SCARDHANDLE in error state or card not ready");
        const uint32_t rv = reconnect(protocol, 0);
        if (rv != 0) return rv;
        if (protocol == kProtocolT1) return protocolTransmit(kProtocolT1, command, response);
    }
    if (command.getNc() <= 255 && !command.hasNe()) return protocolTransmit(protocol, command, response);
    trace("SCardReader::transmit::SCardTransmit need transaction in T0");
    TransactionScope scope(*this, inTransaction);
    return transmitT0(protocol, command, response);
}

uint32_t SCardReader::transmitT0(uint32_t protocol, const CommandApdu& command,
                                 std::unique_ptr<ResponseApdu>& response) {
    uint32_t rv = 0;
    if (command.getNc() > 255) {
        for (const EnvelopeCApdu& envelope : EnvelopeCApdu::wrapCApdu(command)) {
            rv = protocolTransmit(protocol, envelope, response);
            if (rv != 0) return rv;
            if (response->getSw() != 0x9000) break;
        }
    } else {
        rv = protocolTransmit(protocol, command, response);
        if (rv != 0) return rv;
    }

    if (response->getSw1() == 0x6C) {
        CommandApduBuffer repeat(command);
        repeat.setNe(response->getSw2() == 0 ? 256 : response->getSw2());
        rv = protocolTransmit(protocol, repeat, response);
        if (rv != 0) return rv;
    }

    if (response->getSw1() != 0x61) return 0;
    const std::size_t expected = command.getNe();
    const std::size_t already = response->getNa();
    if (already >= expected) return 0;

    auto* collected = dynamic_cast<ResponseApduBuffer*>(response.get());
    if (collected == nullptr) {
        auto copy = std::make_unique<ResponseApduBuffer>(*response);
        collected = copy.get();
        response = std::move(copy);
    }
    std::size_t remaining = expected - already;
    for (int round = 0; collected->getSw1() == 0x61; ++round) {
        if (round >= kMaxGetResponseRounds) return kScardFInternalError;
        const std::size_t announced = collected->getSw2() == 0 ? 256 : collected->getSw2();
        GetResponseCApdu getResponse(std::min(remaining, announced), command.hideResponseData);
        std::unique_ptr<ResponseApdu> part;
        rv = protocolTransmit(protocol, getResponse, part);
        if (rv != 0) return rv;
        const std::size_t received = part->getNa();
        if (received != 0) part->getRData(collected->extendRData(received));
        collected->setSw(part->getSw());
        if (part->getSw1() != 0x61 || received >= remaining) break;
        remaining -= received;
    }
    return 0;
}

uint32_t SCardReader::protocolTransmit(uint32_t protocol, const CommandApdu& command,
                                       std::unique_ptr<ResponseApdu>& response) {
    const std::size_t nc = command.getNc();
    const std::size_t ne = command.getNe();
    core::IntBuffer<uint8_t> send(nc + 9);
    std::size_t sendLength = command.encode(send.ptr(), !(protocol == kProtocolT0 && nc > 0));
    if (sendLength == 4) send.ptr()[sendLength++] = 0x00;  // P3

    const std::size_t firstReceive = std::min(ne + 256, kMaxReceive);
    // One receive buffer per thread, kept from command to command: the answer is copied out and
    // the bytes it took erased, instead of a buffer of the largest answer made and wiped each time.
    static thread_local core::IntBuffer<uint8_t> receive;
    if (receive.size() < firstReceive) receive.resize(firstReceive);
    DWORD received = static_cast<DWORD>(firstReceive);
    struct Erase {
        core::IntBuffer<uint8_t>& buffer;
        const DWORD& used;
        ~Erase() { core::detail::zeroize(buffer.ptr(), std::min<std::size_t>(used, buffer.size())); }
    } erase{receive, received};
    const SCARD_IO_REQUEST* pci = protocol == kProtocolT0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    if (tracing()) trace("SCardReader::protocolTransmit::SCardTransmit %s", formatCApdu(command).c_str());

    auto call = [&]() {
        return status32(pcsc().transmit(toHandle(m_card), pci, send.ptr(), static_cast<DWORD>(sendLength),
                                        nullptr, receive.ptr(), &received));
    };
    uint32_t rv = call();
    trace("SCardReader::protocolTransmit::SCardTransmit (0x%08X)", rv);
    if (rv == kErrorInsufficientBuffer) {
        receive.resize(kRetryReceive);
        received = static_cast<DWORD>(kRetryReceive);
        rv = call();
        trace("SCardReader::protocolTransmit::SCardTransmit (Retry Reiner SCT) (0x%08X)", rv);
    }
    if (rv == kErrorIoDevice) {
        if (protocol == kProtocolT0 && ne > 256) return rv;
        received = static_cast<DWORD>(firstReceive);
        rv = call();
        trace("SCardReader::protocolTransmit::SCardTransmit (retry on ERROR_IO_DEVICE) (0x%08X)", rv);
    }
    if (rv != 0) return rv;
    if (received < 2 || received > receive.size()) return kScardFUnknownError;

    const uint16_t sw =
        static_cast<uint16_t>((receive.ptr()[received - 2] << 8) | receive.ptr()[received - 1]);
    response = std::make_unique<ResponseApduBuffer>(core::IntBuffer<uint8_t>(receive.ptr(), received - 2), sw,
                                                    command.hideResponseData);
    if (tracing())
        trace("SCardReader::protocolTransmit::SCardTransmit %s",
              formatRApdu(*response, logHidesResponseData(command)).c_str());
    return 0;
}

// Trace texts

std::string SCardReader::formatCApdu(const CommandApdu& command) {
    std::string out = core::format("-> %02x %02x %02x %02x", command.getCla(), command.getIns(),
                                   command.getP1(), command.getP2());
    const std::size_t nc = command.getNc();
    if (nc > 0) {
        out += core::format(" NC=%zd", nc);
        if (logHidesCommandData(command)) {
            out += core::format(" %s ", "*");
        } else if (nc <= CommandApdu::kMaxNc) {
            core::IntBuffer<uint8_t> data(nc);
            command.getCData(data.ptr());
            for (uint8_t b : data) out += core::format(" %02x", b);
        }
    }
    if (command.getNe() > 0) out += core::format(" NE=%zd", command.getNe());
    return out;
}

std::string SCardReader::formatRApdu(const ResponseApdu& response, bool hide) {
    std::string out = core::format("<-%s", " ");
    if (response.hasRData()) {
        out += core::format("NA=%zd - ", response.getNa());
        if (hide || response.hideData) {
            out += core::format(" %s ", "*");
        } else {
            for (uint8_t b : response.getRData()) out += core::format("%02x ", b);
        }
    } else {
        out += core::format("%s", " ");
    }
    out += core::format("SW=%04x", response.getSw());
    return out;
}

std::string SCardReader::formatAtr(const core::IntBuffer<uint8_t>& atr) {
    std::string out;
    for (uint8_t b : atr) out += core::format("%02X", b);
    out += core::format(" >>%s", " ");
    for (uint8_t b : Atr::fromEncoded(atr)->getHistoricalBytes()) out += core::format("%02X", b);
    return out;
}

}  // namespace chipcore::iso7816
