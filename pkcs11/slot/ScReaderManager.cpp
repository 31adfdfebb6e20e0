/*
 * Keeps the list of PC/SC readers and passes reader and card events to listeners. The events come
 * from a watcher, from polls on the caller's thread, or from catchUp, which compares card states
 * as long as a watcher is only prepared. Watcher and poll events go through callback, which
 * updates the list before it delivers; catchUp delivers by itself. The list with its context, the
 * listeners, the poller and the starter lie in Shared, under one mutex each. Poller and starter
 * capture the manager, so they are cleared before it goes.
 */
#include "pkcs11/slot/ScReaderManager.h"

#include <algorithm>

#include "chipcore/core/Conversions.h"
#include "chipcore/core/Logger.h"
#include "chipcore/iso7816/PCSCDeviceManager.h"
#include "chipcore/iso7816/PcscApi.h"
#include "chipcore/iso7816/PcscStatus.h"

namespace corvex::pkcs11 {

using chipcore::core::Logger;
using chipcore::core::toWString;
namespace iso = chipcore::iso7816;

namespace {

void logCardEvent(Logger* logger, bool inserted, const std::string& reader, const std::string& cardText) {
    if (inserted)
        Logger::info(logger, "\tSmartcard' %ls' inserted on reader '%ls'\n", toWString(cardText).c_str(),
                     toWString(reader).c_str());
    else
        Logger::info(logger, "\tSmartcard '%ls' removed on reader '%ls'\n", toWString(cardText).c_str(),
                     toWString(reader).c_str());
}

}  // namespace

// The result of this first listing is not looked at: with the service away the list starts empty,
// and a later refresh or event fills it.
ScReaderManager::ScReaderManager(Logger* logger) : m_shared(std::make_shared<Shared>(logger)), m_logger(logger) {
    refresh();
}

// stop comes first because watcher, poller and starter call into this object. clear then empties
// Shared, which lives on as long as another holder has it.
ScReaderManager::~ScReaderManager() {
    stop();
    m_shared->clear();
    if (m_pollContext != 0) iso::pcsc().releaseContext(iso::toContext(m_pollContext));
}

bool ScReaderManager::refresh() {
    return m_shared->refresh();
}

void ScReaderManager::addReader(const std::string& name) {
    m_shared->addReader(name);
}

void ScReaderManager::removeReader(const std::string& name) {
    m_shared->removeReader(name);
}

std::vector<std::string> ScReaderManager::readers() const {
    return m_shared->readers();
}

ScReaderManager::ListenerId ScReaderManager::addListener(Listener listener) {
    return m_shared->addListener(std::move(listener));
}

void ScReaderManager::removeListener(ListenerId id) {
    m_shared->removeListener(id);
}

void ScReaderManager::Shared::clear() {
    setPoller(nullptr);
    setStarter(nullptr);
    {
        std::lock_guard<std::recursive_mutex> lock(m_listenersMutex);
        m_listeners.clear();
    }
    // Takes and releases m_readersMutex itself, so it has to run before the lock below: that mutex
    // is not recursive.
    releaseContext();
    std::lock_guard<std::mutex> lock(m_readersMutex);
    m_readers.clear();
}

// Drops only this reference: a caller that got the context from context() keeps it alive. Until
// refresh or context() makes a new one, states() answers false.
void ScReaderManager::Shared::releaseContext() {
    std::lock_guard<std::mutex> lock(m_readersMutex);
    m_context.reset();
}

std::shared_ptr<iso::SharedPcscContext> ScReaderManager::Shared::context() {
    std::lock_guard<std::mutex> lock(m_readersMutex);
    if (!m_context) m_context = std::make_shared<iso::SharedPcscContext>();
    return m_context;
}

// False has two meanings: the service failed and the old list stands, or it answered that there
// are no readers and the list was replaced.
bool ScReaderManager::Shared::refresh() {
    std::lock_guard<std::mutex> lock(m_readersMutex);
    // A context of its own for the listings, kept: a new one per listing costs the service a
    // connection and a thread each time.
    if (!m_context) m_context = std::make_shared<iso::SharedPcscContext>();
    // The handle the last listing ran with, so that renew is told which one failed; 0 when there
    // was none.
    int32_t used = 0;
    auto listed = [this, &used](std::vector<std::string>& names) -> uint32_t {
        uint32_t status = 0;
        used = m_context->get(&status);
        // No handle and no status counts as a missing service, which leads to the one retry below.
        if (used == 0) return status != 0 ? status : iso::kScardENoService;
        return static_cast<uint32_t>(iso::PCSCDeviceManager().getReadersList(used, names, true));
    };
    std::vector<std::string> list;
    uint32_t rv = listed(list);
    // A context that did not survive a restart of the service: one new context, once.
    if (rv == iso::kScardEInvalidHandle || rv == iso::kScardENoService || rv == iso::kScardEServiceStopped) {
        m_context->renew(used);
        rv = listed(list);
    }
    // A service that is away (or failing) removes no reader: the slots an application was given
    // stay, without a token, until it answers again.
    if (rv != iso::kScardSuccess && rv != iso::kScardENoReadersAvailable) return false;
    m_readers = std::move(list);
    return rv == iso::kScardSuccess;
}

int32_t ScReaderManager::start(bool watcherThread) {
    // The previous watcher ends before the new one starts, so no event comes twice.
    stopWatcher();
    if (!watcherThread) {
        // Forgetting the old states makes the next successful listing a silent baseline: the cards
        // already inserted bring no events. The poller is set only after this first poll, so no
        // other thread polls meanwhile.
        m_pollStates.clear();
        m_pollBaseline = false;
        pollReaders();
        m_shared->setPoller([this] { pollReaders(); });
        return 0;
    }
    m_watcher = std::make_unique<iso::SmartCardConnectionNotifier>(this, m_logger);
    return m_watcher->start();
}

void ScReaderManager::startOnDemand() {
    stopWatcher();
    iso::SmartCardConnectionNotifier::Baseline baseline;
    // The states of this moment are what catchUp compares with later. They need the context and
    // the list of an earlier refresh; without a context, known is false.
    const bool known = m_shared->states(baseline);
    // The starter runs with m_starterMutex held and writes m_watcher. It must not call setStarter,
    // needEvents or catchUp, which take the same mutex.
    m_shared->setStarter(
        [this](iso::SmartCardConnectionNotifier::Baseline states, bool statesKnown) {
            // Without the states (the service away) the watcher takes them when it starts.
            m_watcher = statesKnown
                            ? std::make_unique<iso::SmartCardConnectionNotifier>(this, m_logger, std::move(states))
                            : std::make_unique<iso::SmartCardConnectionNotifier>(this, m_logger);
        },
        std::move(baseline), known);
}

void ScReaderManager::Shared::setStarter(Starter starter, iso::SmartCardConnectionNotifier::Baseline states,
                                         bool known) {
    std::lock_guard<std::mutex> lock(m_starterMutex);
    m_starter = std::move(starter);
    // Tests the member just assigned, as the parameter has been moved from. A null starter drops
    // the states too.
    m_startStates = m_starter ? std::move(states) : iso::SmartCardConnectionNotifier::Baseline();
    m_startKnown = m_starter && known;
}

// The caller holds m_starterMutex. The starter is taken out before it is called, so it runs at
// most once for each setStarter; the explicit null is needed because a moved-from std::function
// may still hold a target.
void ScReaderManager::Shared::startLocked() {
    if (!m_starter) return;
    const Starter starter = std::move(m_starter);
    m_starter = nullptr;
    starter(std::move(m_startStates), m_startKnown);
    m_startStates.clear();
    m_startKnown = false;
}

// May be called repeatedly: once the starter is used up, further calls do nothing, and catchUp
// returns at once as well.
void ScReaderManager::Shared::needEvents() {
    std::lock_guard<std::mutex> lock(m_starterMutex);
    startLocked();
}

namespace {

// A card the reader can talk to, as the watcher counts one.
bool hasCard(uint32_t state) {
    // A mute card does not count: 0x220 (present and mute) masks to 0x220, not to 0x20.
    return (state & static_cast<uint32_t>(SCARD_STATE_PRESENT | SCARD_STATE_MUTE)) ==
           static_cast<uint32_t>(SCARD_STATE_PRESENT);
}

}  // namespace

// A number that tells one insertion from the next: 0 for no usable card, otherwise the event count
// in the upper 16 bits plus one, so that a count of 0 differs from no card. State 0x00050022 gives
// 5 + 1 = 6. Empty when the service does not answer or the reader is not in the list.
std::optional<uint64_t> ScReaderManager::Shared::cardInsertion(const std::string& reader) {
    iso::SmartCardConnectionNotifier::Baseline now;
    if (!states(now)) return std::nullopt;
    for (const auto& [name, state] : now) {
        if (name != reader) continue;
        if (state & static_cast<uint32_t>(SCARD_STATE_UNKNOWN | SCARD_STATE_IGNORE) || !hasCard(state)) return 0;
        return static_cast<uint64_t>(state >> 16) + 1;
    }
    return std::nullopt;
}

// Delivers what changed since the stored states, on the caller's thread. The starter is checked
// twice because needEvents or a stop may take it while its mutex is free. That mutex is released
// again before the deliveries, so a listener may call needEvents; the listeners' mutex is
// recursive and stays held throughout.
void ScReaderManager::Shared::catchUp() {
    {
        std::lock_guard<std::mutex> lock(m_starterMutex);
        if (!m_starter) return;
    }
    // One look and its deliveries at a time, none beside the watcher's.
    std::lock_guard<std::recursive_mutex> delivering(m_listenersMutex);
    iso::SmartCardConnectionNotifier::Baseline now;
    const bool answered = states(now);
    std::vector<std::pair<std::string, ScEvent>> events;
    {
        std::lock_guard<std::mutex> lock(m_starterMutex);
        if (!m_starter) return;
        // Without both sets of states there is nothing to compare, so the starter is used now.
        if (!answered || !m_startKnown) return startLocked();
        auto known = [this](const std::string& name) -> const uint32_t* {
            for (const auto& [reader, state] : m_startStates)
                if (reader == name) return &state;
            return nullptr;
        };
        // A reader the listing no longer has took its card with it.
        for (const auto& known : m_startStates) {
            const std::string& reader = known.first;
            const bool listed = std::any_of(now.begin(), now.end(), [&](const auto& r) { return r.first == reader; });
            if (!listed && hasCard(known.second)) events.emplace_back(reader, SC_CARD_REMOVED);
        }
        for (auto& [reader, state] : now) {
            state &= ~static_cast<uint32_t>(SCARD_STATE_CHANGED);
            const uint32_t* before = known(reader);
            const bool had = before != nullptr && hasCard(*before), has = hasCard(state);
            // The count above the state bits moves with every insertion and removal: a card
            // taken out and another put in since is a removal and an insertion.
            const bool swapped = had && has && (*before >> 16) != (state >> 16);
            // The removal goes first, so listeners let go of the old card before they hear of the
            // new one. From 0x00030020 to 0x00050020 the count moves from 3 to 5 and both events
            // follow; from 0x00030020 to 0x00040010 only the removal does.
            if ((had && !has) || swapped) events.emplace_back(reader, SC_CARD_REMOVED);
            if ((!had && has) || swapped) events.emplace_back(reader, SC_CARD_INSERTED);
        }
        // Stored before the deliveries: a nested or later catchUp does not report the same changes
        // again, and a starter used by a listener gets the new states.
        m_startStates = std::move(now);
    }
    for (const auto& [reader, event] : events) {
        logCardEvent(m_logger, event == SC_CARD_INSERTED, reader, "");
        if (event == SC_CARD_INSERTED) addReader(reader);
        deliver(reader, event);
    }
}

// Asks for the current state of each listed reader without waiting. An empty list is a valid
// answer (true, no states); on false the output is empty.
bool ScReaderManager::Shared::states(iso::SmartCardConnectionNotifier::Baseline& states) {
    std::lock_guard<std::mutex> lock(m_readersMutex);
    states.clear();
    if (!m_context) return false;
    const int32_t context = m_context->get();
    if (context == 0) return false;
    std::vector<SCARD_READERSTATE> records(m_readers.size());
    for (std::size_t i = 0; i < m_readers.size(); ++i) {
        // Points into m_readers, so the lock must last until the call below has returned.
        records[i].szReader = m_readers[i].c_str();
        records[i].dwCurrentState = SCARD_STATE_UNAWARE;
    }
    if (!records.empty()) {
        const LONG rv = iso::pcsc().getStatusChange(iso::toContext(context), 0, records.data(),
                                                    static_cast<DWORD>(records.size()));
        if (rv != SCARD_S_SUCCESS && rv != SCARD_E_TIMEOUT) return false;
    }
    for (std::size_t i = 0; i < m_readers.size(); ++i)
        states.emplace_back(m_readers[i], static_cast<uint32_t>(records[i].dwEventState));
    return true;
}

void ScReaderManager::requestStop() {
    // No watcher starts from now on.
    m_shared->setStarter(nullptr);
    if (m_watcher) m_watcher->requestStop();
}

void ScReaderManager::stop() {
    // The listing context goes while a watcher asked to end (requestStop) leaves.
    m_shared->releaseContext();
    stopWatcher();
}

// Poller and starter are cleared before m_watcher is looked at: each setter waits for a running
// call, so a watcher just made by the starter is seen here. For the same reason this must not run
// inside a poll, whose thread already holds m_pollMutex.
void ScReaderManager::stopWatcher() {
    m_shared->setPoller(nullptr);
    m_shared->setStarter(nullptr);
    if (!m_watcher) return;
    m_watcher->stop(false);
    m_watcher.reset();
}

// Compares the readers and cards of now with m_pollStates and sends the differences through
// callback, in the caller's thread. The context is kept between polls and made anew after the
// service was away.
void ScReaderManager::pollReaders() {
    // The service went: the cards are gone, the readers stay (as with the watcher).
    auto serviceAway = [this] {
        for (auto& [name, state] : m_pollStates) {
            if (m_pollBaseline && (state & SCARD_STATE_PRESENT) != 0) callback(iso::READER_CARD_REMOVED, name, "", 0);
            // The reader stays known with state 0, so a card still inserted when the service
            // returns is reported as an insertion.
            state = 0;
        }
        if (m_pollContext != 0) iso::pcsc().releaseContext(iso::toContext(m_pollContext));
        m_pollContext = 0;
    };
    if (m_pollContext == 0) {
        SCARDCONTEXT context = 0;
        if (iso::pcsc().establishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
            return serviceAway();
        m_pollContext = iso::fromHandle(context);
    }
    std::vector<std::string> names;
    const uint32_t listed = static_cast<uint32_t>(iso::PCSCDeviceManager().getReadersList(m_pollContext, names, true));
    if (listed != iso::kScardSuccess && listed != iso::kScardENoReadersAvailable) return serviceAway();
    // No readers is an answer, not a failure: with the names empty, the loop below reports every
    // known reader as removed.
    if (listed != iso::kScardSuccess) names.clear();
    // Holds the value from before this poll, so the first successful listing only records and
    // announces nothing.
    const bool announce = m_pollBaseline;
    m_pollBaseline = true;
    for (auto it = m_pollStates.begin(); it != m_pollStates.end();) {
        if (std::find(names.begin(), names.end(), it->first) != names.end()) {
            ++it;
            continue;
        }
        // Copied because erasing the entry destroys its key. A reader that leaves with a card in
        // it brings only READER_REMOVED here, no removal of the card.
        const std::string gone = it->first;
        it = m_pollStates.erase(it);
        if (announce) callback(iso::READER_REMOVED, gone, "", 0);
    }
    if (names.empty()) return;
    std::vector<SCARD_READERSTATE> states(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        states[i].szReader = names[i].c_str();
        states[i].dwCurrentState = SCARD_STATE_UNAWARE;
    }
    const LONG rv = iso::pcsc().getStatusChange(iso::toContext(m_pollContext), 0, states.data(),
                                                static_cast<DWORD>(states.size()));
    if (rv != SCARD_S_SUCCESS && rv != SCARD_E_TIMEOUT) {
        // A context that did not survive a restart of the service: a new one at the next poll.
        if (rv == SCARD_E_INVALID_HANDLE || rv == SCARD_E_NO_SERVICE || rv == SCARD_E_SERVICE_STOPPED)
            serviceAway();
        return;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const uint32_t now = static_cast<uint32_t>(states[i].dwEventState) & ~static_cast<uint32_t>(SCARD_STATE_CHANGED);
        const bool present = (now & SCARD_STATE_PRESENT) != 0;
        const auto known = m_pollStates.find(names[i]);
        if (known == m_pollStates.end()) {
            m_pollStates[names[i]] = now;
            if (!announce) continue;
            // The reader is announced before its card, so a listener knows the reader when the
            // insertion arrives.
            callback(iso::READER_CONNECTED, names[i], "", 0);
            if (present) callback(iso::READER_CARD_INSERTED, names[i], "", 0);
            continue;
        }
        const uint32_t before = known->second;
        // Stored before the callbacks, which need only the two local values.
        known->second = now;
        const bool wasPresent = (before & SCARD_STATE_PRESENT) != 0;
        // The count above the state bits moves with every insertion and removal: a card taken out
        // and put back between two polls is a removal and an insertion.
        const bool otherCard = (before >> 16) != (now >> 16);
        if (wasPresent && (!present || otherCard)) callback(iso::READER_CARD_REMOVED, names[i], "", 0);
        if (present && (!wasPresent || otherCard)) callback(iso::READER_CARD_INSERTED, names[i], "", 0);
    }
}

// The list is updated before the delivery, so a listener that asks for the readers finds a
// connected one and no longer finds a removed one. An insertion adds its reader too, in case no
// connection was reported for it. The end of the watcher and unknown states return early, so event
// is set whenever deliver is reached.
void ScReaderManager::callback(iso::__READER_STATE state, std::string readerName, std::string cardText,
                               unsigned int) {
    ScEvent event;
    switch (state) {
    case iso::READER_CARD_INSERTED:
        logCardEvent(m_logger, true, readerName, cardText);
        m_shared->addReader(readerName);
        event = SC_CARD_INSERTED;
        break;
    case iso::READER_CARD_REMOVED:
        logCardEvent(m_logger, false, readerName, cardText);
        event = SC_CARD_REMOVED;
        break;
    case iso::READER_WATCHER_FINISHED:
        Logger::info(m_logger, "\tSmartcard thread finished\n");
        return;
    case iso::READER_CONNECTED:
        Logger::info(m_logger, "\tReader '%ls' connected to system\n", toWString(readerName).c_str());
        m_shared->addReader(readerName);
        event = SC_READER_CONNECTED;
        break;
    case iso::READER_REMOVED:
        Logger::info(m_logger, "\tReader '%ls' removed to system\n", toWString(readerName).c_str());
        m_shared->removeReader(readerName);
        event = SC_READER_REMOVED;
        break;
    default:
        return;
    }
    m_shared->deliver(readerName, event);
}

// Listeners run on the thread that brings the event, one delivery at a time; a slow one holds up
// other threads that deliver, add or remove listeners.
void ScReaderManager::Shared::deliver(const std::string& readerName, ScEvent event) {
    std::lock_guard<std::recursive_mutex> lock(m_listenersMutex);
    for (auto& [id, listener] : m_listeners) listener(readerName, event);
}

// Waits for a running poll to end, so after setPoller(nullptr) returns the old poller is not
// called again.
void ScReaderManager::Shared::setPoller(std::function<void()> poller) {
    std::lock_guard<std::mutex> lock(m_pollMutex);
    m_poller = std::move(poller);
}

// The mutex is held during the whole poll, so two threads never change the poll states together.
// Listeners called from it must not call poll, polled or setPoller.
void ScReaderManager::Shared::poll() {
    std::lock_guard<std::mutex> lock(m_pollMutex);
    if (m_poller) m_poller();
}

bool ScReaderManager::Shared::polled() const {
    std::lock_guard<std::mutex> lock(m_pollMutex);
    return static_cast<bool>(m_poller);
}

// Adding a known name changes nothing, so an insertion and a connection may both report the same
// reader.
void ScReaderManager::Shared::addReader(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_readersMutex);
    if (std::find(m_readers.begin(), m_readers.end(), name) == m_readers.end()) m_readers.push_back(name);
}

void ScReaderManager::Shared::removeReader(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_readersMutex);
    m_readers.erase(std::remove(m_readers.begin(), m_readers.end(), name), m_readers.end());
}

// Returns a copy, which the caller can go through without the lock while events change the list.
std::vector<std::string> ScReaderManager::Shared::readers() const {
    std::lock_guard<std::mutex> lock(m_readersMutex);
    return m_readers;
}

// The numbers only count up, so the id of a removed listener does not come to mean a later one.
ScReaderManager::ListenerId ScReaderManager::Shared::addListener(Listener listener) {
    std::lock_guard<std::recursive_mutex> lock(m_listenersMutex);
    const ListenerId id = m_nextListener++;
    m_listeners.emplace_back(id, std::move(listener));
    return id;
}

// Called from another thread, this waits for a delivery in progress; once it returns, the listener
// gets no more events. An unknown id is ignored.
void ScReaderManager::Shared::removeListener(ListenerId id) {
    std::lock_guard<std::recursive_mutex> lock(m_listenersMutex);
    m_listeners.remove_if([id](const auto& entry) { return entry.first == id; });
}

}  // namespace corvex::pkcs11
