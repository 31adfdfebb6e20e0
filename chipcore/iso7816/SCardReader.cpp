#include "chipcore/iso7816/SCardReader.h"

#include <algorithm>
#include <atomic>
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

constexpr uint32_t kScardENoSmartcard = 0x8010000C;
constexpr uint32_t kScardESharingViolation = 0x8010000B;

}  // namespace

// Construction and destruction

SCardReader::SCardReader(const std::string& name, core::Logger* logger) : m_logger(logger), m_name(name) {
    establishContext(0);
}

SCardReader::SCardReader(const std::wstring& name, core::Logger* logger)
    : SCardReader(core::wstring_to_utf8(name), logger) {}

SCardReader::SCardReader(const std::string& name, core::Logger* logger,
                         const std::shared_ptr<SharedPcscContext>& shared)
    : m_sharedContext(shared), m_logger(logger), m_name(name) {
    if (!m_sharedContext) {
        establishContext(0);
        return;
    }
    uint32_t rv = 0;
    m_context = m_sharedContext->get(&rv);
    trace("SCardReader::SCardReader shared context (Return = 0x%08X)", rv);
}

void SCardReader::claimCardContext() {
    if (!m_sharedContext || m_lent) return;
    if (m_sharedContext->lend()) {
        m_lent = true;
        return;
    }
    // Another reader object's handles are there: a call of theirs that waits (a PIN pad, a card
    // another program holds) does not hold this reader's.
    SCARDCONTEXT context = 0;
    const uint32_t rv = status32(pcsc().establishContext(0, nullptr, nullptr, &context));
    trace("SCardReader::claimCardContext::SCardEstablishContext (Return = 0x%08X)", rv);
    if (rv != 0) return;
    m_sharedContext.reset();
    m_context = fromHandle(context);
}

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
    Lock lock(m_mutex);
    if (m_ownsHandles) {
        disconnect(0);
        if (m_sharedContext) {
            if (m_lent) m_sharedContext->giveBack();
        } else if (m_context != 0) {
            pcsc().releaseContext(toContext(m_context));
        }
        m_sharedContext.reset();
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
    return core::utf8_to_wstring(name());
}

std::string SCardReader::name() const {
    Lock lock(m_mutex);
    return m_name;
}

void SCardReader::setShareMode(uint32_t shareMode) {
    Lock lock(m_mutex);
    m_shareMode = shareMode;
}

void SCardReader::setLogger(core::Logger* logger) {
    Lock lock(m_mutex);
    m_logger = logger;
}

uint64_t SCardReader::contextRenewals() const {
    Lock lock(m_mutex);
    return m_contextRenewals;
}

// Connection

uint32_t SCardReader::disconnect(uint32_t disposition) {
    Lock lock(m_mutex);
    uint32_t rv = 0;
    if (m_card != 0) {
        rv = seen(status32(pcsc().disconnect(toHandle(m_card), disposition)));
        if (rv == 0 || rv == 6 || rv == kScardEInvalidHandle) m_card = 0;
    }
    m_protocol = 0;
    transactionOver();
    m_connectionEvents.reset();
    // A later connection may find the card reset.
    forgetCard();
    trace("SCardReader::disconnect::SCardDisconnect (Return = 0x%08X)", rv);
    return rv;
}

bool SCardReader::abandonConnection() {
    Lock lock(m_mutex);
    // A caller's handles stay the caller's to close.
    if (!m_ownsHandles) return false;
    ++m_abandoned;
    bool reset = false;
    uint32_t rv = kScardEInvalidHandle;
    for (const uint32_t disposition : {1u, 2u, 0u}) {
        if (m_card == 0) break;
        rv = disconnect(disposition);
        reset = m_card == 0 && rv == 0 && disposition != 0;
    }
    // A handle the service would not close is not used again either.
    m_card = 0;
    m_resetOwed = !reset && !m_removed;
    trace("SCardReader::abandonConnection (Return = 0x%08X / reset = %d)", rv, reset ? 1 : 0);
    return reset;
}

uint64_t SCardReader::connectionsAbandoned() const {
    return m_abandoned.load();
}

void SCardReader::forgetCard() {
    ++m_selectionChanges;
    ++m_directoryChanges;
    m_application.clear();
    m_atr.clear();
}

uint32_t SCardReader::seen(uint32_t status) {
    if (status == kScardWRemovedCard || status == kScardENoSmartcard) m_removed = true;
    if (status != 0 && status != kScardWResetCard && status != kScardESharingViolation &&
        status != kScardETimeout && status != kErrorInsufficientBuffer && status != kErrorIoDevice)
        ++m_handleFailures;
    if (serviceGone(status) || status == kScardEInvalidHandle) m_serviceDoubt = true;
    return status;
}

bool SCardReader::hasConnection() const {
    Lock lock(m_mutex);
    return m_card != 0 && m_protocol != 0 && !m_removed;
}

uint64_t SCardReader::handleFailures() const {
    Lock lock(m_mutex);
    return m_handleFailures;
}

bool SCardReader::cardRemoved() const {
    Lock lock(m_mutex);
    return m_removed;
}

int32_t SCardReader::getContext() {
    Lock lock(m_mutex);
    return m_context;
}

int32_t SCardReader::getCardHandle() {
    Lock lock(m_mutex);
    return m_card;
}

void SCardReader::setPCSCContext(int32_t context, int32_t cardHandle) {
    Lock lock(m_mutex);
    m_context = context;
    m_card = cardHandle;
    m_contactless.reset();
    m_removed = false;
    m_atr.clear();
}

int32_t SCardReader::transactionDepth() const {
    Lock lock(m_mutex);
    return m_depth;
}

uint64_t SCardReader::selectionChanges() const {
    Lock lock(m_mutex);
    return m_selectionChanges;
}

uint64_t SCardReader::cardResets() const {
    Lock lock(m_mutex);
    return m_cardResets;
}

uint64_t SCardReader::directoryChanges() const {
    Lock lock(m_mutex);
    return m_directoryChanges;
}

std::vector<uint8_t> SCardReader::currentApplication() const {
    Lock lock(m_mutex);
    return m_application;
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
    {
        Lock lock(m_mutex);
        m_shareMode = shareMode;
    }
    return connect(preferredProtocols, withContactlessCheck);
}

uint32_t SCardReader::connect(uint32_t preferredProtocols, bool withContactlessCheck) {
    uint32_t rv = 0;
    {
        Lock lock(m_mutex);
        rv = disconnect(0);
        if (rv != 0) return rv;
        m_removed = false;
        uint32_t presence = 0;
        if (!checkCardPresent(presence, true)) {
            if (presence != 0) return presence;
            m_protocol = 0;
            return kScardWRemovedCard;
        }
        claimCardContext();
        rv = connectCard(preferredProtocols);
        if (rv == 0) m_serviceDoubt = false;
        if (rv == 0 && m_resetOwed) {
            // The card kept an authentication of the handle given up: it is reset first.
            DWORD active = 0;
            rv = seen(status32(
                pcsc().reconnect(toHandle(m_card), m_shareMode, m_protocol != 0 ? m_protocol : 3, 1, &active)));
            trace("SCardReader::connect::SCardReconnect owed reset (Return = 0x%08X)", rv);
            if (rv == 0) {
                m_protocol = static_cast<uint32_t>(active);
                ++m_cardResets;
                m_resetOwed = false;
            } else {
                disconnect(0);
            }
        }
        if (rv == 0) {
            // The count of the card this handle reaches: a card that came in between the presence
            // check and the connection has a count of its own.
            uint32_t events = 0;
            if (withContactlessCheck) readCardEvents(events);
            m_connectionEvents = m_cardEvents;
        }
    }
    // Outside the lock: the check may consult the memo.
    if (rv == 0 && withContactlessCheck) checkContactless(rv);
    Lock lock(m_mutex);
    if (rv != 0) m_protocol = 0;
    traceConnect(rv, preferredProtocols);
    return rv;
}

uint32_t SCardReader::connect2(const std::string& readerName, uint32_t& protocol,
                               uint32_t preferredProtocols) {
    Lock lock(m_mutex);
    if (isConnectedToReader(readerName)) {
        protocol = getProtocol(true);
        return 0;
    }
    m_name = readerName;
    uint32_t rv = disconnect(0);
    m_removed = false;
    if (rv == 0) {
        uint32_t presence = 0;
        if (!checkCardPresent(presence, true)) {
            m_protocol = 0;
            protocol = 0;
            return presence != 0 ? presence : kScardWRemovedCard;
        }
        claimCardContext();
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
    if (present) {
        m_cardEvents = static_cast<uint32_t>(state.dwEventState) >> 16;
        if (m_card == 0) m_atr.assign(state.rgbAtr, state.rgbAtr + std::min<std::size_t>(state.cbAtr, sizeof(state.rgbAtr)));
    }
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
    Lock lock(m_mutex);
    if (!m_ownsHandles) return false;
    if (m_sharedContext) {
        // Its other users find the same new context.
        const int32_t fresh = m_sharedContext->renew(m_context);
        trace("SCardReader::renewContext shared (Context = 0x%08X)", static_cast<uint32_t>(fresh));
        if (fresh == 0) return false;
        m_context = fresh;
    } else {
        SCARDCONTEXT context = 0;
        const uint32_t rv = status32(pcsc().establishContext(0, nullptr, nullptr, &context));
        trace("SCardReader::renewContext::SCardEstablishContext (Return = 0x%08X)", rv);
        if (rv != 0) return false;
        if (m_context != 0) pcsc().releaseContext(toContext(m_context));
        m_context = fromHandle(context);
    }
    // The card handle went with the old context; nothing known of the card holds.
    m_card = 0;
    m_protocol = 0;
    transactionOver();
    forgetCard();
    m_contactless.reset();
    ++m_contextRenewals;
    return true;
}

bool SCardReader::checkCardPresent(uint32_t& status, bool viaStatusChange) {
    Lock lock(m_mutex);
    if (viaStatusChange || m_card == 0) return presenceViaStatusChange(status, true);
    // This connection's card went: a card inserted since is another one.
    if (m_removed) {
        status = kScardWRemovedCard;
        return false;
    }
    auto query = [&]() {
        uint32_t state = 0, protocol = 0;
        status = seen(cardStatus(state, protocol));
        const uint32_t low = state & 0xFFFF;
        const bool present = status == 0 && (low & (kCardUnknown | kCardAbsent)) == 0;
        trace(
            "SCardReader::checkCardPresent::SCardStatus (Return = 0x%08X / CardPresent = %d / dwState = %d)",
            status, present ? 1 : 0, static_cast<int>(low));
        return present;
    };
    bool present = query();
    if (status == kScardWResetCard && !m_removed) {
        uint32_t protocol = 0;
        reconnectAfterReset(protocol, true);
        present = query();
    }
    return present;
}

bool SCardReader::connectedCardPresent() {
    Lock lock(m_mutex);
    if (m_card == 0 || m_removed) return false;
    SCARD_READERSTATE state = {};
    state.szReader = m_name.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const uint32_t rv = status32(pcsc().getStatusChange(toContext(m_context), 0, &state, 1));
    const bool present = rv == 0 && cardPresentState(state.dwEventState);
    const uint32_t events = static_cast<uint32_t>(state.dwEventState) >> 16;
    const bool same = present && (!m_connectionEvents || *m_connectionEvents == events);
    trace("SCardReader::connectedCardPresent::SCardGetStatusChange (Return = 0x%08X / dwEventState = %08X / same card = %d)",
          rv, static_cast<uint32_t>(state.dwEventState), same ? 1 : 0);
    if (rv == 0 && !same) m_removed = true;
    return same;
}

bool SCardReader::isCardPresent() {
    uint32_t status = 0;
    return checkCardPresent(status, false);
}

bool SCardReader::readCardEvents(uint32_t& cardEvents) {
    Lock lock(m_mutex);
    SCARD_READERSTATE state = {};
    state.szReader = m_name.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const uint32_t rv = status32(pcsc().getStatusChange(toContext(m_context), 0, &state, 1));
    if (rv != 0 || !cardPresentState(state.dwEventState)) return false;
    const uint32_t events = static_cast<uint32_t>(state.dwEventState) >> 16;
    // A card of another insertion than the one the presence check saw: its ATR is asked.
    if (events != m_cardEvents) m_atr.clear();
    m_cardEvents = events;
    cardEvents = m_cardEvents;
    return true;
}

bool SCardReader::readProcessInsertion(uint64_t& insertion) {
    Lock lock(m_mutex);
    uint32_t events = 0;
    if (!readCardEvents(events)) return false;
    insertion = (static_cast<uint64_t>(static_cast<uint32_t>(m_context)) << 32) | events;
    return true;
}

bool SCardReader::isSmartCardServiceRunning() {
    Lock lock(m_mutex);
    // A connection whose last answers showed no sign of the service going: it runs (the reader
    // watcher reports a service that stops as the card's removal, which disconnects).
    if (m_card != 0 && m_protocol != 0 && !m_serviceDoubt && !m_removed) return true;
    auto ask = [this] {
        SCARD_READERSTATE state = {};
        state.szReader = m_name.c_str();
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        return status32(pcsc().getStatusChange(toContext(m_context), 50, &state, 1));
    };
    uint32_t rv = ask();
    // A service that was restarted answers again on a new context only.
    if ((serviceGone(rv) || rv == kScardEInvalidHandle) && renewContext()) rv = ask();
    const bool running = !serviceGone(rv) && rv != kScardEInvalidHandle;
    if (running) m_serviceDoubt = false;
    return running;
}

uint32_t SCardReader::getStatus(bool& present, std::vector<uint8_t>& atr) const {
    Lock lock(m_mutex);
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
    Lock lock(m_mutex);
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
    Lock lock(m_mutex);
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
    Lock lock(m_mutex);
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
    Lock lock(m_mutex);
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
    Lock lock(m_mutex);
    uint32_t state = 0, protocol = 0;
    const uint32_t rv = cardStatus(state, protocol);
    trace("SCardReader::getActiveStatus::SCardStatus (Return = 0x%08X dwActiveProtocol = %d)", rv,
          static_cast<int>(protocol));
    return rv;
}

core::IntBuffer<uint8_t> SCardReader::getAtr() const {
    Lock lock(m_mutex);
    // Asked once per connection.
    if (m_card != 0 && !m_atr.empty()) {
        core::IntBuffer<uint8_t> known = core::toByteBuffer(m_atr);
        if (tracing()) trace("SCardReader::getAtr [%s] (known from the connection)", formatAtr(known).c_str());
        return known;
    }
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
    if (m_card != 0) m_atr = core::toByteVector(atr);
    return atr;
}

// Reconnect

uint32_t SCardReader::reconnect2(uint32_t& protocol, uint32_t lastProtocol, uint32_t initialization,
                                 uint32_t preferredProtocols, bool restoreTransaction) {
    Lock lock(m_mutex);
    forgetCard();
    // The handle reaches no card inserted after its own was pulled.
    if (m_removed) {
        m_protocol = 0;
        protocol = 0;
        transactionOver();
        return kScardWRemovedCard;
    }
    const uint32_t protocols = preferredProtocols != 0 ? preferredProtocols
                               : lastProtocol != 0     ? lastProtocol
                                                       : 3;
    auto doReconnect = [&]() {
        DWORD active = 0;
        uint32_t rv =
            seen(status32(pcsc().reconnect(toHandle(m_card), m_shareMode, protocols, initialization, &active)));
        if (rv == 6) rv = kScardEInvalidHandle;
        if (rv != 0) {
            m_protocol = 0;
            protocol = 0;
        } else {
            m_protocol = static_cast<uint32_t>(active);
            protocol = m_protocol;
            ++m_cardResets;
        }
        return rv;
    };
    // pcsc-lite keeps a handle's transaction through its reconnection: a reset inside ours is done
    // before any other connection can take the card, and the transaction goes on at its depth.
    const bool held = m_depth > 0;
    const uint32_t rv = doReconnect();
    trace(
        "SCardReader::reconnect2::SCardReconnect (Return = 0x%08X / m_dwShareMode = %d / m_dwActiveProtocol "
        "= %d / "
        "dwPreferredProtocols = %d/ dwLastProtocol = %d)",
        rv, static_cast<int>(m_shareMode), static_cast<int>(m_protocol), static_cast<int>(preferredProtocols),
        static_cast<int>(lastProtocol));
    if (held && (rv != 0 || !restoreTransaction)) {
        // The card goes to others only as the reconnection was to leave it: a reset that did not
        // happen is asked of the transaction's end.
        const uint32_t ended =
            seen(status32(pcsc().endTransaction(toHandle(m_card), rv != 0 ? initialization : 0)));
        trace("SCardReader::reconnect2::SCardEndTransaction (Return = 0x%08X)", ended);
    }
    if (rv != 0 || !restoreTransaction || !held) transactionOver();
    return rv;
}

uint32_t SCardReader::reconnect(uint32_t& protocol, uint32_t initialization) {
    Lock lock(m_mutex);
    return reconnect2(protocol, m_protocol, initialization, m_protocol, true);
}

uint32_t SCardReader::reconnectAfterReset(uint32_t& protocol, bool restoreTransaction) {
    return reconnect2(protocol, m_protocol, 0, kProtocolT0 | kProtocolT1, restoreTransaction);
}

uint32_t SCardReader::reset(uint32_t initialization) {
    Lock lock(m_mutex);
    uint32_t scratch = 0;
    return reconnect(scratch, initialization);
}

// Transactions

namespace {

thread_local const void* tTransactionOwner = nullptr;

uint64_t threadSerial() {
    static std::atomic<uint64_t> next{0};
    thread_local const uint64_t serial = ++next;
    return serial;
}

}  // namespace

TransactionOwner::TransactionOwner(const void* owner) : m_previous(tTransactionOwner) { tTransactionOwner = owner; }

TransactionOwner::~TransactionOwner() { tTransactionOwner = m_previous; }

SCardReader::Owner SCardReader::currentOwner() {
    if (tTransactionOwner) return Owner{tTransactionOwner, 0};
    return Owner{nullptr, threadSerial()};
}

void SCardReader::awaitTurn(std::unique_lock<std::recursive_mutex>& lock) {
    if (!m_ownsHandles) return;
    const Owner owner = currentOwner();
    // Only the owner counts: the thread that took the transaction waits like any other when it
    // speaks for another owner.
    m_turn.wait(lock, [&] { return m_depth == 0 || m_owner == owner; });
}

void SCardReader::transactionTaken() {
    m_depth = 1;
    m_owner = currentOwner();
}

void SCardReader::transactionOver() {
    m_depth = 0;
    m_owner = Owner{};
    m_turn.notify_all();
}

uint32_t SCardReader::beginTransaction() {
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    awaitTurn(lock);
    if (m_depth > 0) {
        ++m_depth;
        return 0;
    }
    uint32_t rv = seen(status32(pcsc().beginTransaction(toHandle(m_card))));
    trace("SCardReader::beginTransaction::SCardBeginTransaction (Return = 0x%08X)", rv);
    if (rv != 0 && rv != kScardWResetCard) return rv;
    uint32_t scratch = 0;
    if (rv == 0) {
        transactionTaken();
        // The protocol is the connection's own; a connection without one reconnects inside the
        // transaction it now holds.
        if (m_protocol != 0) return 0;
        return reconnect2(scratch, 0, 0, m_protocol, true);
    }
    // A reset card: pcsc-lite gave no transaction; reconnected, it is asked again.
    rv = reconnectAfterReset(scratch, false);
    if (rv != 0) return rv;
    rv = seen(status32(pcsc().beginTransaction(toHandle(m_card))));
    trace("SCardReader::beginTransaction::SCardBeginTransaction after reconnect (Return = 0x%08X)", rv);
    if (rv != 0) return rv;
    transactionTaken();
    return 0;
}

uint32_t SCardReader::endTransaction() {
    Lock lock(m_mutex);
    if (m_depth == 0) return 0;
    if (--m_depth > 0) return 0;
    transactionOver();
    // Others may use the card from now on.
    m_application.clear();
    const uint32_t rv = seen(status32(pcsc().endTransaction(toHandle(m_card), 0)));
    trace("SCardReader::endTransaction::SCardEndTransaction (Return = 0x%08X)", rv);
    if (rv != kScardWResetCard) return rv;
    // Reset by another connection: pcsc-lite may keep the transaction of a reset handle, so it
    // is ended again once the handle is reconnected.
    uint32_t scratch = 0;
    const uint32_t reconnected = reconnectAfterReset(scratch, false);
    if (reconnected == 0) pcsc().endTransaction(toHandle(m_card), 0);
    return reconnected;
}

// Reader control

uint32_t SCardReader::control(uint32_t code, const uint8_t* in, std::size_t inLength, uint8_t* out,
                              std::size_t outLength, std::size_t& received) {
    Lock lock(m_mutex);
    received = 0;
    if (m_card == 0) return kScardEInvalidHandle;
    if (m_removed) return kScardWRemovedCard;
    DWORD length = 0;
    uint32_t rv = status32(pcsc().control(toHandle(m_card), code, in, static_cast<DWORD>(inLength), out,
                                          static_cast<DWORD>(outLength), &length));
    // A refused control code is the reader's answer; only a card or service gone is noted.
    if (rv == kScardWRemovedCard || rv == kScardENoSmartcard || rv == kScardEInvalidHandle || serviceGone(rv))
        seen(rv);
    if (rv == 0) received = std::min<std::size_t>(length, outLength);
    trace("SCardReader::control::SCardControl (Return = 0x%08X / dwControlCode = 0x%08X)", rv, code);
    return rv;
}

// Contactless check

bool SCardReader::checkContactless(uint32_t& status) {
    // Every connect and token check asks; the card answers once while it stays in the reader.
    // The memo is asked and told outside the lock.
    bool contactless = false;
    bool decided = false;
    uint32_t events = 0;
    std::vector<uint8_t> atr;
    {
        Lock lock(m_mutex);
        events = m_cardEvents;
        if (m_contactless && m_contactlessEvents == m_cardEvents) {
            status = 0;
            contactless = *m_contactless;
            if (!m_ownsHandles) return contactless;
            decided = true;
        } else if (m_ownsHandles && m_uidMemo.known) {
            atr = core::toByteVector(getAtr());
        }
    }
    if (!decided && !atr.empty() && m_uidMemo.known(events, atr)) {
        // The reader answered for this card insertion already that it has no UID.
        Lock lock(m_mutex);
        status = 0;
        m_contactless = false;
        m_contactlessEvents = events;
        trace("SCardReader::checkContactless (known for this card: bContactLess = 0)");
        decided = true;
    }
    if (!decided) {
        bool remember = false;
        {
            Lock lock(m_mutex);
            static const uint8_t kGetUid[] = {0xFF, 0xCA, 0x00, 0x00, 0x00};
            uint8_t answer[256];
            DWORD length = sizeof(answer);
            const SCARD_IO_REQUEST* pci = SCARD_PCI_T1;
            if (m_ownsHandles && m_protocol == kProtocolT0) pci = SCARD_PCI_T0;
            status = seen(status32(
                pcsc().transmit(toHandle(m_card), pci, kGetUid, sizeof(kGetUid), nullptr, answer, &length)));
            contactless = status == 0 && length >= 2 && length < 256 && answer[length - 2] == 0x90 &&
                          answer[length - 1] == 0x00;
            std::memset(answer, 0, sizeof(answer));
            if (status == 0) {
                m_contactless = contactless;
                m_contactlessEvents = m_cardEvents;
                events = m_cardEvents;
                remember = !contactless && m_ownsHandles && m_uidMemo.remember;
                if (remember) atr = core::toByteVector(getAtr());
            }
            if (!m_ownsHandles) return contactless;
            trace("SCardReader::checkContactless::SCardTransmit (Return = 0x%08X / bContactLess = %d)", status,
                  contactless ? 1 : 0);
        }
        if (remember) m_uidMemo.remember(events, atr);
    }
    Lock lock(m_mutex);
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

namespace {

// Whether the data of a command under secure messaging carries a value of the plain command (a
// plain, BER-TLV or enciphered data object) rather than only its Le, status or MAC objects.
// Data that does not parse counts as a value.
bool securedDataCarriesValue(const CommandApdu& command) {
    std::vector<uint8_t> data(command.getNc());
    if (!data.empty()) command.getCData(data.data());
    std::size_t at = 0;
    while (at < data.size()) {
        const uint8_t tag = data[at++];
        // Secure-messaging objects have one-byte tags of the context-specific class.
        if ((tag & 0xC0) != 0x80 || (tag & 0x1F) == 0x1F || at >= data.size()) return true;
        std::size_t length = data[at++];
        if (length > 0x80) {
            const std::size_t bytes = length & 0x7F;
            if (bytes > 2 || at + bytes > data.size()) return true;
            length = 0;
            for (std::size_t i = 0; i < bytes; ++i) length = length << 8 | data[at++];
        } else if (length == 0x80) {
            return true;
        }
        if (length > data.size() - at) return true;
        at += length;
        // 80 to 87: plain and enciphered values; B0 to B3: BER-TLV encoded values.
        if ((tag >= 0x80 && tag <= 0x87) || (tag >= 0xB0 && tag <= 0xB3)) return true;
    }
    return false;
}

}  // namespace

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
            if (command.getP1() != 0x00) return Effect::Credential;
            if (command.getNc() == 0) return Effect::None;
            return secured && !securedDataCarriesValue(command) ? Effect::None : Effect::Credential;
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
        case 0x86:  // GENERAL AUTHENTICATE: a security state, never a selection
        case 0x87:
            return Effect::Credential;
        default:
            return Effect::Directory;
    }
}

void SCardReader::assumeApplication(const std::vector<uint8_t>& aid) {
    Lock lock(m_mutex);
    if (m_depth > 0) m_application = aid;
}

uint32_t SCardReader::transmit(const CommandApdu& command, std::unique_ptr<ResponseApdu>& response,
                               bool inTransaction) {
    if (!command.isEncodable()) return kScardEInvalidParameter;
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    awaitTurn(lock);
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
        // 61xx: selected, the answer's data held back for GET RESPONSE.
        const uint16_t sw = rv == 0 && response ? response->getSw() : 0;
        if (sw == 0x9000 || (sw & 0xFF00) == 0x6100) {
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
    // A pulled card's handle reaches no other card.
    if (m_removed) return kScardWRemovedCard;
    const bool mayReconnect = m_ownsHandles || m_reconnectAllowed;
    // The protocol of the connection; a borrowed handle's is asked once.
    uint32_t protocol = m_protocol != 0 || mayReconnect ? m_protocol : getProtocol(false);
    if (protocol == 0 && mayReconnect) {
        trace("SCardReader::transmit::SCardTransmit  SCARDHANDLE in error state or card not ready");
        const uint32_t rv = reconnect(protocol, 0);
        if (rv != 0) return rv;
    }
    const uint64_t before = m_exchanges;
    uint32_t rv = transmitWith(protocol, command, response, inTransaction);
    // Reset by another application before this command reached it, or the card left without the
    // connection's protocol (pcsc-lite unsets it when a reset by another application ends after
    // this handle reconnected on its notice, and tells no reset again): once more after one
    // reconnection with the card's protocol. The reader's lock makes it the reconnection of
    // every thread: the next command goes with the protocol it found.
    if ((rv == kScardWResetCard || rv == kScardEProtoMismatch) && mayReconnect && m_exchanges == before &&
        !m_removed) {
        trace("SCardReader::transmit::SCardTransmit  card reset (0x%08X), reconnecting", rv);
        rv = reconnectAfterReset(protocol, true);
        if (rv != 0) return rv;
        rv = transmitWith(protocol, command, response, inTransaction);
    }
    return rv;
}

uint32_t SCardReader::transmitWith(uint32_t protocol, const CommandApdu& command,
                                   std::unique_ptr<ResponseApdu>& response, bool inTransaction) {
    if (protocol == kProtocolT1) return protocolTransmit(kProtocolT1, command, response);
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
    for (int emptyRounds = 0; collected->getSw1() == 0x61;) {
        if (emptyRounds >= kMaxEmptyGetResponseRounds) return kScardFInternalError;
        const std::size_t announced = collected->getSw2() == 0 ? 256 : collected->getSw2();
        // A remainder the card announced whole (61 01 to 61 FF) comes in one GET RESPONSE, also
        // where the command expects less of it: not the expected part and then the rest.
        GetResponseCApdu getResponse(collected->getSw2() != 0 ? announced : std::min(remaining, announced),
                                     command.hideResponseData);
        std::unique_ptr<ResponseApdu> part;
        rv = protocolTransmit(protocol, getResponse, part);
        if (rv != 0) return rv;
        const std::size_t received = part->getNa();
        if (received != 0)
            part->getRData(collected->extendRData(received));
        else
            ++emptyRounds;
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
    // The answer's buffer, made for this command: a buffer kept per thread is already gone when an
    // application finalises the library from an exit handler (the log-out still talks to the card).
    // Not filled beforehand: only the bytes the service wrote are read, and those are erased at
    // the end (the whole buffer after a failed call, which may have written any part of it).
    struct Receive {
        std::unique_ptr<uint8_t[]> bytes;
        std::size_t count = 0;
        DWORD used = 0;
        uint32_t rv = 0;
        void make(std::size_t n) {
            wipe();
            bytes.reset(new uint8_t[n]);
            count = n;
            used = static_cast<DWORD>(n);
        }
        void wipe() const {
            if (bytes) core::detail::zeroize(bytes.get(), rv == 0 ? std::min<std::size_t>(used, count) : count);
        }
        uint8_t* ptr() const { return bytes.get(); }
        std::size_t size() const { return count; }
        ~Receive() { wipe(); }
    } receive;
    receive.make(firstReceive);
    DWORD& received = receive.used;
    const SCARD_IO_REQUEST* pci = protocol == kProtocolT0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    if (tracing()) trace("SCardReader::protocolTransmit::SCardTransmit %s", formatCApdu(command).c_str());

    auto call = [&]() {
        receive.rv = status32(pcsc().transmit(toHandle(m_card), pci, send.ptr(), static_cast<DWORD>(sendLength),
                                              nullptr, receive.ptr(), &received));
        return receive.rv;
    };
    uint32_t rv = seen(call());
    trace("SCardReader::protocolTransmit::SCardTransmit (0x%08X)", rv);
    if (rv == kErrorInsufficientBuffer) {
        receive.make(kRetryReceive);
        rv = seen(call());
        trace("SCardReader::protocolTransmit::SCardTransmit (Retry Reiner SCT) (0x%08X)", rv);
    }
    if (rv == kErrorIoDevice) {
        if (protocol == kProtocolT0 && ne > 256) return rv;
        // The buffer's own size: after the retry above it is smaller than the first one.
        received = static_cast<DWORD>(receive.size());
        rv = seen(call());
        trace("SCardReader::protocolTransmit::SCardTransmit (retry on ERROR_IO_DEVICE) (0x%08X)", rv);
    }
    if (rv != 0) return rv;
    ++m_exchanges;
    // No whole status word: the answer did not come from the card (a link that broke, a card
    // going away), so the command may not have reached it either.
    if (received < 2 || received > receive.size()) return seen(kScardFUnknownError);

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
