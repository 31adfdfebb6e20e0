#include "cardemu/FakePcsc.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace cardemu {

namespace {

FakePcsc* g_instance = nullptr;

constexpr LONG kNoSmartcard = static_cast<LONG>(0x8010000C);
constexpr LONG kNotTransacted = static_cast<LONG>(0x80100016);
constexpr LONG kCommError = static_cast<LONG>(0x80100013);
constexpr LONG kUnsupported = static_cast<LONG>(0x8010001F);
constexpr DWORD kCardPresentPowered = 0x0034;  // present, powered, negotiable
constexpr DWORD kCardAbsent = 0x0002;

bool isPnp(const char* name) {
    return name != nullptr && strcasecmp(name, "\\\\?PnP?\\Notification") == 0;
}

std::string multiString(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) {
        out += n;
        out += '\0';
    }
    out += '\0';
    return out;
}

// The protocol a connect or reconnect settles on: T=1 before T=0, 0 when none of the
// preferred ones is offered (the card's protocol bits: 1 T=0, 2 T=1).
DWORD pickProtocol(DWORD preferred, uint32_t offered) {
    if ((preferred & SCARD_PROTOCOL_T1) && (offered & 2)) return SCARD_PROTOCOL_T1;
    if ((preferred & SCARD_PROTOCOL_T0) && (offered & 1)) return SCARD_PROTOCOL_T0;
    return 0;
}

// Copies an answer out the PC/SC way: with no buffer only its length is given back.
LONG copyOut(const void* data, std::size_t size, void* buffer, LPDWORD length) {
    if (buffer != nullptr) {
        if (*length < size) return SCARD_E_INSUFFICIENT_BUFFER;
        std::memcpy(buffer, data, size);
    }
    *length = static_cast<DWORD>(size);
    return SCARD_S_SUCCESS;
}

}  // namespace

const chipcore::iso7816::PcscFunctions FakePcsc::kTable = {
    &FakePcsc::establish, &FakePcsc::release, &FakePcsc::list,      &FakePcsc::statusChange,
    &FakePcsc::cancel,    &FakePcsc::connect, &FakePcsc::reconnect, &FakePcsc::disconnect,
    &FakePcsc::status,    &FakePcsc::begin,   &FakePcsc::end,       &FakePcsc::transmit,
    &FakePcsc::getAttrib, &FakePcsc::control,
};

FakePcsc::FakePcsc() {
    g_instance = this;
    chipcore::iso7816::setPcscFunctions(&kTable);
}

FakePcsc::~FakePcsc() {
    chipcore::iso7816::setPcscFunctions(nullptr);
    g_instance = nullptr;
}

FakePcsc* FakePcsc::instance() {
    return g_instance;
}

void FakePcsc::changed() {
    m_changed.notify_all();
}

void FakePcsc::addReader(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Reader r;
    r.name = name;
    m_readers.push_back(r);
    ++m_readerChanges;
    changed();
}

void FakePcsc::removeReader(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_readers.begin(); it != m_readers.end(); ++it) {
        if (it->name == name) {
            m_readers.erase(it);
            break;
        }
    }
    ++m_readerChanges;
    changed();
}

void FakePcsc::insertCard(const std::string& reader, std::shared_ptr<Card> card, bool mute) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Reader* r = findReader(reader)) {
        r->card = std::move(card);
        r->mute = mute;
        r->linkLost = false;
        ++r->events;
    }
    changed();
}

void FakePcsc::removeCard(const std::string& reader) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Reader* r = findReader(reader)) {
        r->card.reset();
        r->linkLost = false;
        ++r->events;
    }
    changed();
}

void FakePcsc::setFeatures(const std::string& reader, const Bytes& tlv) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Reader* r = findReader(reader)) r->features = tlv;
}

void FakePcsc::setControlAnswer(uint32_t code, const Bytes& answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_controlAnswers[code] = answer;
}

void FakePcsc::holdControl(uint32_t code, bool held) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (held) {
        m_heldControl = code;
    } else {
        m_heldControl.reset();
    }
    changed();
}

int FakePcsc::heldControls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_heldControls;
}

int FakePcsc::disconnectsDuringControl() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_disconnectsDuringControl;
}

void FakePcsc::failNext(Fn fn, LONG code, int times) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int i = 0; i < times; ++i) m_faults[fn].push_back(code);
}

void FakePcsc::clearFaults() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

void FakePcsc::replyNext(const Bytes& reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies.push_back(reply);
}

void FakePcsc::pullCardAfter(const std::string& reader, int transmits) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pullReader = reader;
    m_pullAfter = transmits;
}

void FakePcsc::pullCardAtCall(const std::string& reader, int calls, PullAnswer answer, bool back) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pullReader = reader;
    m_pullCalls = calls;
    m_pullAnswer = answer;
    m_pullBack = back;
}

std::vector<FakePcsc::Fn> FakePcsc::cardCalls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cardCalls;
}

bool FakePcsc::pulledNow(Reader* reader, Fn fn) {
    m_cardCalls.push_back(fn);
    if (m_pullCalls < 0 || reader == nullptr || reader->name != m_pullReader || m_pullCalls-- != 0) return false;
    if (!reader->card) return false;
    // Only the card's answers go: the service still reports it, and only a transmit fails.
    if (m_pullAnswer == PullAnswer::Unseen) {
        reader->linkLost = true;
        return fn == Transmit;
    }
    if (!m_pullBack) {
        reader->card.reset();
        ++reader->events;
        changed();
    }
    return true;
}

LONG FakePcsc::pulledAnswer() const {
    switch (m_pullAnswer) {
        case PullAnswer::Removed: return SCARD_W_REMOVED_CARD;
        case PullAnswer::NoCard: return kNoSmartcard;
        default: return kCommError;
    }
}

void FakePcsc::setServiceRunning(bool running) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_service = running;
    if (!running) {
        m_contexts.clear();
        m_handles.clear();
    }
    changed();
}

void FakePcsc::setPnpSupported(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pnp = on;
}

void FakePcsc::resetCard(const std::string& reader) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [h, handle] : m_handles)
        if (handle.reader == reader) handle.reset = true;
}

void FakePcsc::loseProtocol(const std::string& reader) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Reader* r = findReader(reader);
    if (r == nullptr || !r->card) return;
    r->card->reset();
    r->noProtocol = true;
}

int FakePcsc::count(Fn fn) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counts[fn];
}

void FakePcsc::clearCounts() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int& c : m_counts) c = 0;
    m_connectProtocols.clear();
    m_reconnectDispositions.clear();
    m_endDispositions.clear();
    m_controlInputs.clear();
    m_controlCodes.clear();
    m_transmitProtocols.clear();
    m_transmitRooms.clear();
}

std::vector<uint32_t> FakePcsc::connectProtocols() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connectProtocols;
}
std::vector<uint32_t> FakePcsc::reconnectDispositions() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reconnectDispositions;
}
std::vector<uint32_t> FakePcsc::endDispositions() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_endDispositions;
}
std::vector<Bytes> FakePcsc::controlInputs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_controlInputs;
}
std::vector<uint32_t> FakePcsc::controlCodes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_controlCodes;
}
std::vector<uint32_t> FakePcsc::transmitProtocols() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_transmitProtocols;
}
std::vector<uint32_t> FakePcsc::transmitRooms() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_transmitRooms;
}
int FakePcsc::openTransactions() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const auto& [h, handle] : m_handles) n += handle.inTransaction ? 1 : 0;
    return n;
}
int FakePcsc::waitingCalls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting;
}

bool FakePcsc::takeFault(Fn fn, LONG& code) {
    ++m_counts[fn];
    auto it = m_faults.find(fn);
    if (it == m_faults.end() || it->second.empty()) return false;
    code = it->second.front();
    it->second.pop_front();
    return code != SCARD_S_SUCCESS;
}

bool FakePcsc::cardGone(const Handle& handle, const Reader* reader) const {
    return reader == nullptr || !reader->card || reader->events != handle.events;
}

FakePcsc::Reader* FakePcsc::findReader(const std::string& name) {
    for (auto& r : m_readers)
        if (r.name == name) return &r;
    return nullptr;
}

DWORD FakePcsc::readerState(const Reader& r) const {
    DWORD s = r.card ? SCARD_STATE_PRESENT : SCARD_STATE_EMPTY;
    if (r.card && r.mute) s |= SCARD_STATE_MUTE;
    return s | (static_cast<DWORD>(r.events & 0xFFFF) << 16);
}

// Table entries

LONG FakePcsc::establish(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT context) {
    FakePcsc& f = *g_instance;
    std::lock_guard<std::mutex> lock(f.m_mutex);
    LONG code;
    if (f.takeFault(Establish, code)) return code;
    if (!f.m_service) return SCARD_E_NO_SERVICE;
    *context = ++f.m_nextContext;
    f.m_contexts[*context] = false;
    return SCARD_S_SUCCESS;
}

LONG FakePcsc::release(SCARDCONTEXT context) {
    FakePcsc& f = *g_instance;
    std::lock_guard<std::mutex> lock(f.m_mutex);
    LONG code;
    if (f.takeFault(Release, code)) return code;
    return f.m_contexts.erase(context) ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

LONG FakePcsc::list(SCARDCONTEXT context, LPCSTR, LPSTR readers, LPDWORD length) {
    FakePcsc& f = *g_instance;
    std::lock_guard<std::mutex> lock(f.m_mutex);
    LONG code;
    if (f.takeFault(List, code)) return code;
    if (!f.m_service) return SCARD_E_NO_SERVICE;
    if (!f.m_contexts.count(context)) return SCARD_E_INVALID_HANDLE;
    if (f.m_readers.empty()) return SCARD_E_NO_READERS_AVAILABLE;
    std::vector<std::string> names;
    for (const auto& r : f.m_readers) names.push_back(r.name);
    const std::string multi = multiString(names);
    return copyOut(multi.data(), multi.size(), readers, length);
}

LONG FakePcsc::statusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states, DWORD n) {
    FakePcsc& f = *g_instance;
    std::unique_lock<std::mutex> lock(f.m_mutex);
    LONG code;
    if (f.takeFault(StatusChange, code)) return code;
    for (DWORD i = 0; i < n; ++i)
        if (!isPnp(states[i].szReader)) f.pulledNow(f.findReader(states[i].szReader ? states[i].szReader : ""), StatusChange);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    for (;;) {
        if (!f.m_service) return SCARD_E_NO_SERVICE;
        auto ctx = f.m_contexts.find(context);
        if (ctx == f.m_contexts.end()) return SCARD_E_INVALID_HANDLE;
        if (ctx->second) {
            ctx->second = false;
            const std::chrono::milliseconds delay = f.m_cancelDelay;
            if (delay.count() > 0) {
                // Still in the wait meanwhile, as far as the caller can tell.
                lock.unlock();
                std::this_thread::sleep_for(delay);
            }
            return SCARD_E_CANCELLED;
        }
        bool any = false;
        for (DWORD i = 0; i < n; ++i) {
            SCARD_READERSTATE& s = states[i];
            DWORD now;
            if (isPnp(s.szReader)) {
                if (!f.m_pnp) {
                    s.dwEventState = SCARD_STATE_UNKNOWN | SCARD_STATE_CHANGED;
                    any = true;
                    continue;
                }
                now = static_cast<DWORD>(f.m_readerChanges & 0xFFFF) << 16;
            } else {
                Reader* r = f.findReader(s.szReader ? s.szReader : "");
                if (r == nullptr) return SCARD_E_UNKNOWN_READER;
                now = f.readerState(*r);
                if (r->card) {
                    // The service keeps at most MAX_ATR_SIZE bytes of an answer to reset.
                    const Bytes atr = r->card->atr();
                    const size_t kept = std::min(atr.size(), sizeof s.rgbAtr);
                    s.cbAtr = static_cast<DWORD>(kept);
                    std::memcpy(s.rgbAtr, atr.data(), kept);
                } else {
                    s.cbAtr = 0;
                }
            }
            if ((s.dwCurrentState & ~static_cast<DWORD>(SCARD_STATE_CHANGED)) != now) {
                s.dwEventState = now | SCARD_STATE_CHANGED;
                any = true;
            } else {
                s.dwEventState = now;
            }
        }
        if (any) return SCARD_S_SUCCESS;
        if (timeout == 0) return SCARD_E_TIMEOUT;
        ++f.m_waiting;
        ++f.m_waitingContexts[context];
        bool timedOut = false;
        if (timeout == INFINITE) {
            f.m_changed.wait(lock);
        } else {
            timedOut = f.m_changed.wait_until(lock, deadline) == std::cv_status::timeout;
        }
        f.m_waitingContexts[context]--;
        --f.m_waiting;
        if (timedOut) {
            auto again = f.m_contexts.find(context);
            if (again != f.m_contexts.end() && again->second) {
                again->second = false;
                return SCARD_E_CANCELLED;
            }
            return SCARD_E_TIMEOUT;
        }
    }
}

LONG FakePcsc::cancel(SCARDCONTEXT context) {
    FakePcsc& f = *g_instance;
    std::lock_guard<std::mutex> lock(f.m_mutex);
    LONG code;
    if (f.takeFault(Cancel, code)) return code;
    auto ctx = f.m_contexts.find(context);
    if (ctx == f.m_contexts.end()) return SCARD_E_INVALID_HANDLE;
    // As with pcsc-lite, a cancel only ends a wait that is in progress.
    if (f.m_waitingContexts[context] > 0) {
        ctx->second = true;
        f.changed();
    }
    return SCARD_S_SUCCESS;
}

void FakePcsc::setCancelledWakeDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelDelay = delay;
}

LONG FakePcsc::connect(SCARDCONTEXT context, LPCSTR reader, DWORD share, DWORD preferred, LPSCARDHANDLE card,
                       LPDWORD active) {
    FakePcsc& f = *g_instance;
    std::lock_guard<std::mutex> lock(f.m_mutex);
    f.m_connectProtocols.push_back(static_cast<uint32_t>(preferred));
    LONG code;
    if (f.takeFault(Connect, code)) return code;
    if (!f.m_service) return SCARD_E_NO_SERVICE;
    if (!f.m_contexts.count(context)) return SCARD_E_INVALID_HANDLE;
    Reader* r = f.findReader(reader ? reader : "");
    if (r == nullptr) return SCARD_E_UNKNOWN_READER;
    DWORD protocol = 0;
    if (share != SCARD_SHARE_DIRECT) {
        if (!r->card) return kNoSmartcard;
        protocol = pickProtocol(preferred, r->card->protocols());
        if (protocol == 0) return SCARD_E_PROTO_MISMATCH;
        r->card->powerOn();
    }
    const SCARDHANDLE h = ++f.m_nextHandle;
    f.m_handles[h] = Handle{r->name, static_cast<uint32_t>(protocol), false, false, r->events};
    *card = h;
    *active = protocol;
    return SCARD_S_SUCCESS;
}

LONG FakePcsc::reconnect(SCARDHANDLE card, DWORD, DWORD preferred, DWORD initialization, LPDWORD active) {
    FakePcsc& f = *g_instance;
    std::lock_guard<std::mutex> lock(f.m_mutex);
    f.m_reconnectDispositions.push_back(static_cast<uint32_t>(initialization));
    LONG code;
    if (f.takeFault(Reconnect, code)) return code;
    if (!f.m_service) return SCARD_E_NO_SERVICE;
    auto h = f.m_handles.find(card);
    if (h == f.m_handles.end()) return SCARD_E_INVALID_HANDLE;
    Reader* r = f.findReader(h->second.reader);
    if (f.pulledNow(r, Reconnect)) return f.pulledAnswer();
    if (r == nullptr || !r->card) return SCARD_W_REMOVED_CARD;
    const DWORD protocol = pickProtocol(preferred, r->card->protocols());
    if (protocol == 0) return SCARD_E_PROTO_MISMATCH;
    if (initialization != SCARD_LEAVE_CARD) {
        r->card->reset();
        for (auto& [other, handle] : f.m_handles)
            if (other != card && handle.reader == r->name) handle.reset = true;
    }
    r->noProtocol = false;
    h->second.protocol = static_cast<uint32_t>(protocol);
    h->second.reset = false;
    h->second.events = r->events;
    *active = protocol;
    return SCARD_S_SUCCESS;
}

LONG FakePcsc::disconnect(SCARDHANDLE card, DWORD disposition) {
    FakePcsc& f = *g_instance;
    std::lock_guard<std::mutex> lock(f.m_mutex);
    LONG code;
    if (f.takeFault(Disconnect, code)) return code;
    auto h = f.m_handles.find(card);
    if (h == f.m_handles.end()) return SCARD_E_INVALID_HANDLE;
    if (h->second.controls > 0) ++f.m_disconnectsDuringControl;
    Reader* r = f.findReader(h->second.reader);
    if (r && r->card && disposition != SCARD_LEAVE_CARD) r->card->reset();
    f.m_handles.erase(h);
    return SCARD_S_SUCCESS;
}

LONG FakePcsc::status(SCARDHANDLE card, LPSTR names, LPDWORD namesLength, LPDWORD state, LPDWORD protocol,
                      LPBYTE atr, LPDWORD atrLength) {
    FakePcsc& f = *g_instance;
    std::lock_guard<std::mutex> lock(f.m_mutex);
    LONG code;
    if (f.takeFault(Status, code)) return code;
    if (!f.m_service) return SCARD_E_NO_SERVICE;
    auto h = f.m_handles.find(card);
    if (h == f.m_handles.end()) return SCARD_E_INVALID_HANDLE;
    Reader* r = f.findReader(h->second.reader);
    if (f.pulledNow(r, Status)) {
        if (state) *state = kCardAbsent;
        return f.pulledAnswer();
    }
    if (f.cardGone(h->second, r)) {
        if (state) *state = kCardAbsent;
        return SCARD_W_REMOVED_CARD;
    }
    if (h->second.reset) return SCARD_W_RESET_CARD;
    const std::string multi = multiString({r->name});
    if (namesLength) {
        const LONG rv = copyOut(multi.data(), multi.size(), names, namesLength);
        if (rv != SCARD_S_SUCCESS) return rv;
    }
    if (state) *state = kCardPresentPowered | (static_cast<DWORD>(r->events & 0xFFFF) << 16);
    if (protocol) *protocol = h->second.protocol;
    const Bytes a = r->card->atr();
    return atrLength ? copyOut(a.data(), a.size(), atr, atrLength) : SCARD_S_SUCCESS;
}

LONG FakePcsc::begin(SCARDHANDLE card) {
    FakePcsc& f = *g_instance;
    std::lock_guard<std::mutex> lock(f.m_mutex);
    LONG code;
    if (f.takeFault(Begin, code)) return code;
    auto h = f.m_handles.find(card);
    if (h == f.m_handles.end()) return SCARD_E_INVALID_HANDLE;
    if (f.pulledNow(f.findReader(h->second.reader), Begin)) return f.pulledAnswer();
    if (f.cardGone(h->second, f.findReader(h->second.reader))) return SCARD_W_REMOVED_CARD;
    if (h->second.reset) return SCARD_W_RESET_CARD;
    h->second.inTransaction = true;
    return SCARD_S_SUCCESS;
}

LONG FakePcsc::end(SCARDHANDLE card, DWORD disposition) {
    FakePcsc& f = *g_instance;
    std::lock_guard<std::mutex> lock(f.m_mutex);
    f.m_endDispositions.push_back(static_cast<uint32_t>(disposition));
    LONG code;
    if (f.takeFault(End, code)) return code;
    auto h = f.m_handles.find(card);
    if (h == f.m_handles.end()) return SCARD_E_INVALID_HANDLE;
    if (f.pulledNow(f.findReader(h->second.reader), End)) {
        // The service lets go of the transaction of a card that went.
        if (!f.m_pullBack) h->second.inTransaction = false;
        return f.pulledAnswer();
    }
    if (h->second.reset) return SCARD_W_RESET_CARD;
    h->second.inTransaction = false;
    Reader* r = f.findReader(h->second.reader);
    if (disposition != SCARD_LEAVE_CARD && r != nullptr && r->card) {
        r->card->reset();
        for (auto& [other, handle] : f.m_handles)
            if (other != card && handle.reader == r->name) handle.reset = true;
    }
    return SCARD_S_SUCCESS;
}

LONG FakePcsc::transmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, LPCBYTE send, DWORD sendLength,
                        SCARD_IO_REQUEST*, LPBYTE recv, LPDWORD recvLength) {
    FakePcsc& f = *g_instance;
    std::lock_guard<std::mutex> lock(f.m_mutex);
    f.m_transmitProtocols.push_back(sendPci ? static_cast<uint32_t>(sendPci->dwProtocol) : 0);
    f.m_transmitRooms.push_back(recvLength ? static_cast<uint32_t>(*recvLength) : 0);
    LONG code;
    if (f.takeFault(Transmit, code)) return code;
    if (!f.m_service) return SCARD_E_NO_SERVICE;
    auto h = f.m_handles.find(card);
    if (h == f.m_handles.end()) return SCARD_E_INVALID_HANDLE;
    if (h->second.reset) return SCARD_W_RESET_CARD;
    Reader* r = f.findReader(h->second.reader);
    if (r != nullptr && r->card && f.m_pullAfter >= 0 && r->name == f.m_pullReader && f.m_pullAfter-- == 0) {
        r->card.reset();
        ++r->events;
        f.changed();
    }
    const std::shared_ptr<Card> before = r != nullptr ? r->card : nullptr;
    if (f.pulledNow(r, Transmit)) {
        const Bytes command(send, send + sendLength);
        Bytes cut;
        switch (f.m_pullAnswer) {
            case PullAnswer::Removed: return SCARD_W_REMOVED_CARD;
            case PullAnswer::NoCard: return kNoSmartcard;
            case PullAnswer::Lost:
            case PullAnswer::Unseen: return kNotTransacted;
            case PullAnswer::Empty: before->process(command); break;  // the answer is lost
            case PullAnswer::Truncated: cut = Bytes(1, before->process(command).front()); break;
            case PullAnswer::NoDiagnosis: cut = {0x6F, 0x00}; break;
        }
        if (!cut.empty()) std::memcpy(recv, cut.data(), std::min<std::size_t>(cut.size(), *recvLength));
        *recvLength = static_cast<DWORD>(std::min<std::size_t>(cut.size(), *recvLength));
        return SCARD_S_SUCCESS;
    }
    if (f.cardGone(h->second, r)) return SCARD_W_REMOVED_CARD;
    if (r != nullptr && r->linkLost) return kNotTransacted;
    if (r != nullptr && r->noProtocol) return SCARD_E_PROTO_MISMATCH;
    if (sendPci == nullptr || sendPci->dwProtocol != h->second.protocol) return SCARD_E_PROTO_MISMATCH;
    Bytes answer;
    if (!f.m_replies.empty()) {
        answer = f.m_replies.front();
        f.m_replies.pop_front();
    } else {
        answer = r->card->process(Bytes(send, send + sendLength));
    }
    if (answer.size() > *recvLength) return SCARD_E_INSUFFICIENT_BUFFER;
    if (!answer.empty()) std::memcpy(recv, answer.data(), answer.size());
    *recvLength = static_cast<DWORD>(answer.size());
    return SCARD_S_SUCCESS;
}

LONG FakePcsc::getAttrib(SCARDHANDLE card, DWORD attribute, LPBYTE buffer, LPDWORD length) {
    FakePcsc& f = *g_instance;
    std::lock_guard<std::mutex> lock(f.m_mutex);
    LONG code;
    if (f.takeFault(GetAttrib, code)) return code;
    auto h = f.m_handles.find(card);
    if (h == f.m_handles.end()) return SCARD_E_INVALID_HANDLE;
    Reader* r = f.findReader(h->second.reader);
    if (f.pulledNow(r, GetAttrib)) return f.pulledAnswer();
    if (attribute != 0x00090303 || !f.m_atrAttribute || r == nullptr || !r->card) return kUnsupported;
    const Bytes atr = r->card->atr();
    if (buffer == nullptr || *length < atr.size()) {
        *length = static_cast<DWORD>(atr.size());
        return buffer == nullptr ? SCARD_S_SUCCESS : SCARD_E_INSUFFICIENT_BUFFER;
    }
    std::memcpy(buffer, atr.data(), atr.size());
    *length = static_cast<DWORD>(atr.size());
    return SCARD_S_SUCCESS;
}

LONG FakePcsc::control(SCARDHANDLE card, DWORD code, LPCVOID in, DWORD inLength, LPVOID out, DWORD outLength,
                       LPDWORD returned) {
    FakePcsc& f = *g_instance;
    std::unique_lock<std::mutex> lock(f.m_mutex);
    if (f.m_heldControl == static_cast<uint32_t>(code)) {
        auto held = f.m_handles.find(card);
        if (held != f.m_handles.end()) ++held->second.controls;
        ++f.m_heldControls;
        f.m_changed.wait(lock, [&] { return f.m_heldControl != static_cast<uint32_t>(code); });
        --f.m_heldControls;
        held = f.m_handles.find(card);
        if (held != f.m_handles.end()) --held->second.controls;
    }
    f.m_controlCodes.push_back(static_cast<uint32_t>(code));
    const auto* bytes = static_cast<const uint8_t*>(in);
    f.m_controlInputs.push_back(bytes ? Bytes(bytes, bytes + inLength) : Bytes{});
    LONG fault;
    if (f.takeFault(Control, fault)) return fault;
    auto h = f.m_handles.find(card);
    if (h == f.m_handles.end()) return SCARD_E_INVALID_HANDLE;
    if (h->second.reset) return SCARD_W_RESET_CARD;
    Reader* r = f.findReader(h->second.reader);
    // A card pulled while the reader's PIN pad waits for its user, or before.
    if (f.pulledNow(r, Control)) return f.pulledAnswer();
    if (f.cardGone(h->second, r)) return SCARD_W_REMOVED_CARD;
    Bytes answer;
    if (code == 0x42000D48) {
        if (r == nullptr || r->features.empty()) return kUnsupported;
        answer = r->features;
    } else {
        auto it = f.m_controlAnswers.find(static_cast<uint32_t>(code));
        if (it == f.m_controlAnswers.end()) return kUnsupported;
        answer = it->second;
    }
    if (answer.size() > outLength) return SCARD_E_INSUFFICIENT_BUFFER;
    if (!answer.empty()) std::memcpy(out, answer.data(), answer.size());
    *returned = static_cast<DWORD>(answer.size());
    return SCARD_S_SUCCESS;
}

}  // namespace cardemu
