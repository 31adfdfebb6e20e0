/*
 * Watches the readers of the PC/SC service on its own thread and tells a client when a card is put
 * in or taken out. Construction starts the thread, which lists the readers, waits for a state
 * change, turns old and new states into callbacks, and lists again when the set of readers may
 * have changed. One mutex guards what callers and thread share; the thread lets go of it to wait,
 * pause or call the client, and looks at m_stop afterwards. Stopping a running notifier cancels
 * the wait and drops the client for good, so it cannot be started again.
 */
#include "chipcore/iso7816/SmartCardConnectionNotifier.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "chipcore/iso7816/PCSCDeviceManager.h"
#include "chipcore/iso7816/PcscApi.h"
#include "chipcore/iso7816/PcscStatus.h"

namespace chipcore::iso7816 {

// The pseudo-reader whose state changes when readers come or go. The state records keep a pointer
// to these characters, so the string must not change while a thread runs.
const std::string SmartCardConnectionNotifier::szPnPnotification = "\\\\?PNP?\\NOTIFICATION";

ISmartCardConnectionNotifierRef::~ISmartCardConnectionNotifierRef() = default;

namespace {

// Negative as int32_t, so start's callers can tell it from the positive error numbers of
// pthread_create.
constexpr int32_t kEFail = static_cast<int32_t>(0x80004005u);
// Tag kept in pvUserData, with two meanings: in the old list, a reader not yet found in the new
// listing; in the new list, a reader whose first state has not been handled yet.
constexpr uintptr_t kMarked = 1;

// A card that is present but mute counts as no card, so one that falls mute is told as removed.
bool hasCard(uint32_t state) {
    return (state & (kStatePresent | kStateMute)) == kStatePresent;
}

}  // namespace

// The reader-state records, one per reader name and a trailing one for the pseudo-reader when
// plug-and-play is available. Their names point into the list's own multi-string.
struct SmartCardConnectionNotifier::ReaderList {
    // Must not be resized once states point into it. Moving the list is fine, since a moved vector
    // keeps its buffer; a copy would still point into the source.
    std::vector<char> names;
    std::vector<SCARD_READERSTATE> states;
    bool pnp = false;

    // Leaves out the trailing pseudo-reader, so loops up to this count touch real readers only.
    std::size_t readerCount() const { return pnp && !states.empty() ? states.size() - 1 : states.size(); }
};

SmartCardConnectionNotifier::SmartCardConnectionNotifier(ISmartCardConnectionNotifierRef* client,
                                                         core::Logger* logger)
    : m_client(client), m_logger(logger) {
    start();
}

SmartCardConnectionNotifier::SmartCardConnectionNotifier(ISmartCardConnectionNotifierRef* client,
                                                         core::Logger* logger, Baseline baseline)
    : m_client(client), m_logger(logger), m_hasBaseline(true), m_baseline(std::move(baseline)) {
    // The baseline is in place before the thread starts, because run consumes it as its first
    // step.
    start();
}

SmartCardConnectionNotifier::~SmartCardConnectionNotifier() {
    stop(false);
    // stop can come back with an error and the thread unjoined; the object must not go away under
    // it, so this join waits without a limit.
    if (m_threadStarted) {
        pthread_join(m_thread, nullptr);
        m_threadStarted = false;
    }
}

bool SmartCardConnectionNotifier::isRunning() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Cleared by the thread itself as its last step, so this stays true for a while after
    // requestStop.
    return m_running;
}

bool SmartCardConnectionNotifier::isAllowedReader(int, const std::string& readerName) const {
    return isAllowedReaderName(m_ignored, readerName);
}

// Returns 0 if already running. The new thread blocks on the mutex until this returns, so it
// cannot clear m_running before it is set here.
int32_t SmartCardConnectionNotifier::start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_client == nullptr) return kEFail;
    if (m_running) return 0;
    // Cards already in the readers at the start are not news: nothing is told until the first
    // round is over, unless run finds a baseline.
    m_quiet = true;
    m_waiting = false;
    if (m_threadStarted) {
        // Joining under the lock cannot deadlock: m_running is false, so the old thread has
        // already given the mutex up for the last time.
        pthread_join(m_thread, nullptr);
        m_threadStarted = false;
    }
    // No background scheduling class here: the thread runs with default attributes.
    const int rv = pthread_create(&m_thread, nullptr, &SmartCardConnectionNotifier::threadProc, this);
    m_running = rv == 0;
    m_threadStarted = rv == 0;
    return rv;
}

void SmartCardConnectionNotifier::requestStop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running || m_stop) return;
        m_stop = true;
        // No new callback starts after this. One already under way has its own copy of the
        // pointer, so the client must live until the thread is joined.
        m_client = nullptr;
        cancelWait();
    }
    m_wake.notify_all();
}

// Call with the mutex held. While m_waiting is set the thread does not release m_context, so the
// handle is still good here.
void SmartCardConnectionNotifier::cancelWait() {
    if (m_context == 0 || !m_waiting) return;
    // A cancel that reaches the service before the wait does is lost. A wait just begun gets a
    // moment to arrive first; a cancel already sent gets time to end it (a busy machine wakes
    // the thread late), since each cancel costs the service a connection of its own.
    constexpr auto kSettle = std::chrono::milliseconds(2);
    constexpr auto kAgain = std::chrono::milliseconds(100);
    const auto now = std::chrono::steady_clock::now();
    if (now - m_waitSince < kSettle) return;
    if (m_cancelled && now - m_cancelledAt < kAgain) return;
    pcsc().cancel(toContext(m_context));
    // From its answer: on a busy machine the cancel itself can take longer than the pause.
    m_cancelled = true;
    m_cancelledAt = std::chrono::steady_clock::now();
}

int32_t SmartCardConnectionNotifier::stop(bool) {
    requestStop();
    {
        // requestStop does nothing if a stop was already asked or the thread ended by itself; the
        // join below is still due in both cases.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_threadStarted) return 0;
    }
    // A cancel that arrives just before the thread enters its wait does not end that wait: look
    // again until the thread is gone, soon at first (the wait starts within moments), then every
    // few milliseconds, cancelling as cancelWait allows.
    long pauseNs = 250 * 1000;
    // The pauses run 0.25, 0.5, 1, 2, 4, then 5 ms. For a wait begun just before the stop, the
    // looks at 0.25, 0.75 and 1.75 ms fall within kSettle, and the one at 3.75 ms sends the
    // cancel.
    for (;;) {
        timespec deadline{};
        // pthread_timedjoin_np takes an absolute CLOCK_REALTIME time. The pause is at most 5 ms,
        // so one carry into the seconds is enough.
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_nsec += pauseNs;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        const int rv = pthread_timedjoin_np(m_thread, nullptr, &deadline);
        if (rv == 0) break;
        // m_threadStarted stays set here, so the destructor or a later stop still joins the
        // thread.
        if (rv != ETIMEDOUT) return rv;
        pauseNs = std::min(2 * pauseNs, 5L * 1000 * 1000);
        std::lock_guard<std::mutex> lock(m_mutex);
        cancelWait();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_threadStarted = false;
    return 0;
}

void* SmartCardConnectionNotifier::threadProc(void* self) {
    static_cast<SmartCardConnectionNotifier*>(self)->run();
    return nullptr;
}

void SmartCardConnectionNotifier::pause(std::unique_lock<std::mutex>& lock, int ms) {
    // Gives the mutex up while sleeping. The predicate ends the pause early on a stop, and at once
    // if the stop came before it.
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop; });
}

void SmartCardConnectionNotifier::releaseContext() {
    if (m_context != 0) pcsc().releaseContext(toContext(m_context));
    m_context = 0;
}

void SmartCardConnectionNotifier::notify(std::unique_lock<std::mutex>& lock, __READER_STATE event,
                                         const std::string& reader) {
    if (m_quiet || m_stop || m_client == nullptr) return;
    // The client is called without the mutex, so it may call isRunning or requestStop from its
    // callback.
    ISmartCardConnectionNotifierRef* client = m_client;
    lock.unlock();
    client->callback(event, reader, std::string(), 0);
    lock.lock();
}

void SmartCardConnectionNotifier::notifyReaderUnplug(std::unique_lock<std::mutex>& lock,
                                                     const std::string& reader, uint32_t state) {
    // The loss of the reader itself is not told, only that of the card it held.
    if (hasCard(state)) notify(lock, READER_CARD_REMOVED, reader);
}

void SmartCardConnectionNotifier::notifyReaderChange(std::unique_lock<std::mutex>& lock,
                                                     const std::string& reader, uint32_t currentState,
                                                     uint32_t eventState) {
    if (m_quiet) return;
    // The low word holds the state flags, the upper one the event count.
    const bool before = hasCard(currentState & 0xFFFF);
    const bool now = hasCard(eventState & 0xFFFF);
    // The upper word counts the card events: a card taken out and another put in between two
    // waits shows a card both times, with another count.
    const bool swapped = before && now && (currentState >> 16) != (eventState >> 16);
    // Removal goes before insertion, so a swap reads in order: a card seen with count 4 and again
    // with count 6 gives REMOVED, then INSERTED.
    if ((before && !now) || swapped) notify(lock, READER_CARD_REMOVED, reader);
    if ((!before && now) || swapped) notify(lock, READER_CARD_INSERTED, reader);
}

void SmartCardConnectionNotifier::run() {
    // Held through listing and context calls too, so a caller needing the mutex waits for those to
    // end.
    std::unique_lock<std::mutex> lock(m_mutex);
    ReaderList current;
    if (m_hasBaseline) {
        // The readers as the client knew them: the first wait returns at once for those that
        // changed since, and readers gone since are seen at the first listing.
        m_hasBaseline = false;
        m_quiet = false;
        for (const auto& [name, state] : m_baseline) {
            current.names.insert(current.names.end(), name.begin(), name.end());
            current.names.push_back('\0');
        }
        current.names.push_back('\0');
        // Pointers are taken only now that names has stopped growing. Readers "A" and "BC" are
        // laid out as A, 0, B, C, 0, 0 and get offsets 0 and 2.
        std::size_t offset = 0;
        for (const auto& [name, state] : m_baseline) {
            SCARD_READERSTATE record = {};
            record.szReader = current.names.data() + offset;
            record.dwCurrentState = state & ~static_cast<DWORD>(kStateChanged);
            // The event state is filled in as well, because a reader gone before the first wait is
            // judged by it.
            record.dwEventState = record.dwCurrentState;
            current.states.push_back(record);
            offset += name.size() + 1;
        }
        m_baseline.clear();
    }
    bool relist = true;
    int pnp = -1;        // unknown until the first cycle with a context
    DWORD pnpState = 0;  // last state seen for the pseudo-reader (reader count in the high word)
    const std::string& pnpName = szPnPnotification;

    while (!m_stop) {
        // Context.
        if (m_context == 0) {
            SCARDCONTEXT context = 0;
            if (pcsc().establishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) {
                m_context = 0;
                pause(lock, kPollMs);
                if (m_stop) break;
                // Cards found once the service is back count as inserted.
                m_quiet = false;
                continue;
            }
            m_context = fromHandle(context);
            relist = true;
        }
        // Plug-and-play probe.
        if (pnp < 0) {
            // A zero timeout makes this a mere question: a service that does not know the
            // pseudo-reader flags it unknown, and the thread polls instead.
            SCARD_READERSTATE probe = {};
            probe.szReader = pnpName.c_str();
            pcsc().getStatusChange(toContext(m_context), 0, &probe, 1);
            pnp = (probe.dwEventState & kStateUnknown) == 0 ? 1 : 0;
            pnpState = probe.dwEventState & ~static_cast<DWORD>(kStateChanged);
        }
        // An endless wait is possible only because the pseudo-reader ends it when readers change.
        // Without it, the timeout brings the next listing.
        const DWORD waitTime = pnp == 1 ? INFINITE : kPollMs;

        // Reader names.
        bool rebuild = true;
        std::vector<char> names;
        if (relist) {
            uint32_t rv = 0;
            for (;;) {
                DWORD length = 0;
                // The first call asks for the size, the second for the names. If a reader arrives
                // in between, the buffer is too small and both are repeated.
                rv = status32(pcsc().listReaders(toContext(m_context), nullptr, nullptr, &length));
                if (rv == 0 && length > 0) {
                    names.assign(length, '\0');
                    rv = status32(pcsc().listReaders(toContext(m_context), nullptr, names.data(), &length));
                    if (rv == 0) names.resize(std::min<std::size_t>(length, names.size()));
                }
                if (rv != kScardEInsufficientBuffer || m_stop) break;
            }
            if (m_stop) break;
            if (rv == kScardEInvalidHandle || rv == kScardENoService || rv == kScardEServiceStopped) {
                // The empty list that follows reports the cards as removed; the next cycle makes a
                // new context.
                releaseContext();
                names.clear();
            } else if (rv == kScardENoReadersAvailable) {
                names.clear();
            } else if (rv != 0) {
                names.clear();
                // An unexplained failure keeps the old list, so no card is reported removed
                // because of it.
                rebuild = false;
            }
        } else {
            names = current.names;
        }

        if (rebuild) {
            // New list, carrying over the states of the readers seen before.
            ReaderList next;
            next.names = names;
            next.pnp = pnp == 1;
            for (std::size_t i = 0; i < current.readerCount(); ++i)
                current.states[i].pvUserData = (void*)kMarked;
            const std::vector<std::string> split = splitMultiString(next.names.data(), next.names.size());
            std::size_t offset = 0;
            for (const std::string& name : split) {
                // Names are laid out as in the multi-string; find this one's position there.
                while (offset < next.names.size() && next.names[offset] == '\0') ++offset;
                SCARD_READERSTATE record = {};
                bool found = false;
                for (std::size_t i = 0; i < current.readerCount(); ++i) {
                    if (name == current.states[i].szReader) {
                        record = current.states[i];
                        current.states[i].pvUserData = nullptr;
                        record.pvUserData = nullptr;
                        found = true;
                        break;
                    }
                }
                if (!found) {
                    // State 0 differs from what the service knows, so the next wait returns at
                    // once with the real state.
                    record.dwCurrentState = 0;
                    record.dwEventState = 0;
                    record.pvUserData = (void*)kMarked;
                }
                // A carried-over record still points into the old list's names, which are freed
                // when next replaces it.
                record.szReader = next.names.data() + offset;
                offset += name.size() + 1;
                next.states.push_back(record);
            }
            if (next.pnp) {
                SCARD_READERSTATE record = {};
                record.szReader = pnpName.c_str();
                // This state was taken before the listing, so a reader that came in the meantime
                // ends the next wait at once.
                record.dwCurrentState = pnpState;
                next.states.push_back(record);
            }
            // Readers that have gone.
            for (std::size_t i = 0; i < current.readerCount(); ++i) {
                if (current.states[i].pvUserData == (void*)kMarked)
                    notifyReaderUnplug(lock, current.states[i].szReader,
                                       static_cast<uint32_t>(current.states[i].dwEventState & 0xFFFF));
            }
            current = std::move(next);
            if (m_stop) break;
        }

        // Waiting, repeated while nothing but reader cards change under plug-and-play.
        bool cycle = false;
        while (!cycle) {
            if (current.readerCount() == 0) {
                if (pnp == 1 && m_context != 0) {
                    SCARD_READERSTATE record = {};
                    record.szReader = pnpName.c_str();
                    record.dwCurrentState = pnpState;
                    m_waiting = true;
                    m_waitSince = std::chrono::steady_clock::now();
                    m_cancelled = false;
                    const int32_t context = m_context;
                    lock.unlock();
                    const uint32_t rv =
                        status32(pcsc().getStatusChange(toContext(context), INFINITE, &record, 1));
                    lock.lock();
                    m_waiting = false;
                    if (rv == 0) {
                        pnpState = record.dwEventState & ~static_cast<DWORD>(kStateChanged);
                    } else if (rv != kScardECancelled) {
                        pause(lock, kWaitFailurePauseMs);
                    }
                    relist = true;
                } else {
                    pause(lock, kPollMs);
                    relist = true;
                }
                if (m_stop) break;
                m_quiet = false;
                cycle = true;
                break;
            }

            // A stop asked while the thread listed the readers: no wait to cancel.
            if (m_stop) break;
            m_waiting = true;
            m_waitSince = std::chrono::steady_clock::now();
            m_cancelled = false;
            const int32_t context = m_context;
            // The service writes into current without the mutex held; that works because the list
            // is local to this thread.
            lock.unlock();
            const uint32_t rv =
                status32(pcsc().getStatusChange(toContext(context), waitTime, current.states.data(),
                                                static_cast<DWORD>(current.states.size())));
            lock.lock();
            m_waiting = false;
            // A cancelled wait ends the thread even if no stop was asked; start can then run it
            // again.
            if (m_stop || rv == kScardECancelled) break;

            if (rv != 0) {
                m_quiet = false;
                if (pnp == 1 && rv == kScardETimeout) continue;
                // A reader that vanished between listing and waiting fails every wait: list again,
                // after a short pause so the thread never spins.
                relist = true;
                // A timeout has already used up the polling interval, so it needs no further
                // pause.
                if (rv != kScardETimeout) pause(lock, kWaitFailurePauseMs);
                if (m_stop) break;
                cycle = true;
                break;
            }

            for (std::size_t i = 0; i < current.readerCount(); ++i) {
                SCARD_READERSTATE& r = current.states[i];
                // A newly listed reader has no earlier state to compare, so only an insertion can
                // be told.
                if (r.pvUserData == (void*)kMarked) {
                    r.pvUserData = nullptr;
                    r.dwEventState &= ~static_cast<DWORD>(kStateChanged);
                    if (hasCard(static_cast<uint32_t>(r.dwEventState)))
                        notify(lock, READER_CARD_INSERTED, r.szReader);
                    r.dwCurrentState = r.dwEventState;
                } else if (r.dwEventState & kStateChanged) {
                    // The changed flag must go before this state is handed back as the current one
                    // for the next wait.
                    r.dwEventState &= ~static_cast<DWORD>(kStateChanged);
                    if ((r.dwEventState & kStateIgnore) == 0) {
                        notifyReaderChange(lock, r.szReader, static_cast<uint32_t>(r.dwCurrentState),
                                           static_cast<uint32_t>(r.dwEventState));
                        r.dwCurrentState = r.dwEventState;
                    }
                }
                if (m_stop) break;
            }
            if (m_stop) break;
            if (pnp != 1) {
                m_quiet = false;
                relist = true;
                cycle = true;
            } else {
                // The pseudo-reader was added last, after the real readers.
                SCARD_READERSTATE& p = current.states.back();
                if (p.dwEventState & kStateChanged) {
                    p.dwEventState &= ~static_cast<DWORD>(kStateChanged);
                    p.dwCurrentState = p.dwEventState;
                    pnpState = p.dwEventState;
                    relist = true;
                    m_quiet = false;
                    cycle = true;
                } else {
                    // Only cards changed, so the same list is waited on again with its updated
                    // states.
                    relist = false;
                    m_quiet = false;
                }
            }
        }
        if (m_stop) break;
        if (!cycle) break;
    }

    // Still under the mutex: whoever sees m_running false also finds the context released.
    releaseContext();
    m_running = false;
}

}  // namespace chipcore::iso7816
