// The PC/SC readers the library knows, and the watcher's reader and card events turned into
// events for the listeners (the context manager first, then the slot manager).
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chipcore/iso7816/SharedPcscContext.h"
#include "chipcore/iso7816/SmartCardConnectionNotifier.h"

namespace chipcore::core {
class Logger;
}

namespace corvex::pkcs11 {

enum ScEvent : int32_t {
    SC_CARD_INSERTED = 0,
    SC_CARD_PRESENT = 1,  // not sent by the reader manager
    SC_READER_CONNECTED = 2,
    SC_READER_REMOVED = 3,
    SC_CARD_REMOVED = 4,
    SC_CARD_ABSENT = 5,  // not sent by the reader manager
};

class ScReaderManager : public chipcore::iso7816::ISmartCardConnectionNotifierRef {
public:
    using Listener = std::function<void(std::string readerName, ScEvent event)>;
    using ListenerId = uint64_t;

    explicit ScReaderManager(chipcore::core::Logger* logger = nullptr);
    ~ScReaderManager() override;
    ScReaderManager(const ScReaderManager&) = delete;
    ScReaderManager& operator=(const ScReaderManager&) = delete;

    // Lists the readers again (all readers the device manager's filter admits, with or
    // without a card); the list is left empty when PC/SC fails. One PC/SC context serves every
    // listing until stop(), and one reader object's card handles (context()).
    bool refresh();
    // Replaces any previous watcher with a running one; 0 when it runs. Without a watcher thread
    // (the application forbids the library threads of its own) the readers' state is taken now,
    // and each poll() of the shared part, in its caller's thread, delivers what changed since.
    int32_t start(bool watcherThread = true);
    // The watcher thread, started when the shared part first needs events (needEvents): the
    // readers' states are taken now, on the listings' context; until it runs the calls learn of
    // the changes since through the shared part's catchUp, and the watcher announces those after
    // the last one. Until then no thread and no connection of its own.
    void startOnDemand();
    // Asks the watcher to end without waiting for it, so that the caller's own work overlaps
    // its exit; stop() then waits for it.
    void requestStop();
    // Ends the watcher (no event is delivered once it returns) and the listing context.
    void stop();

    void callback(chipcore::iso7816::__READER_STATE state, std::string readerName, std::string cardText,
                  unsigned int count) override;

    void addReader(const std::string& name);
    void removeReader(const std::string& name);
    std::vector<std::string> readers() const;

    // Listeners are called on the watcher thread in the order they were added. Removing one
    // waits for a delivery in progress, so the listener's owner may then be destroyed.
    ListenerId addListener(Listener listener);
    void removeListener(ListenerId id);

    // The reader list and the listeners, kept alive by whoever holds them, so that an owner
    // that outlives the manager (a slot manager held by a waiting call) stays valid.
    class Shared {
    public:
        // The log of the card events a catch-up delivers.
        explicit Shared(chipcore::core::Logger* logger = nullptr) : m_logger(logger) {}
        bool refresh();
        void addReader(const std::string& name);
        void removeReader(const std::string& name);
        std::vector<std::string> readers() const;
        ListenerId addListener(Listener listener);
        void removeListener(ListenerId id);
        void deliver(const std::string& readerName, ScEvent event);
        void clear();
        // Without a watcher thread: the changes of the readers since the last poll, delivered to
        // the listeners in this thread; one poll at a time. Nothing while a watcher runs.
        void poll();
        bool polled() const;
        void setPoller(std::function<void()> poller);
        // Lets the listings' context go; a reader object that has it keeps it while it lives.
        void releaseContext();
        // The watcher's events are needed (events are awaited, or a dialog waits for a card): it
        // starts if it was left to start on demand, announcing what changed since the states
        // last known.
        void needEvents();
        // Starts the watcher from the readers' states given (known false: none known, it takes
        // them itself).
        using Starter = std::function<void(chipcore::iso7816::SmartCardConnectionNotifier::Baseline states, bool known)>;
        // states: the readers' states what changed is told from (known: taken).
        void setStarter(Starter starter, chipcore::iso7816::SmartCardConnectionNotifier::Baseline states = {},
                        bool known = false);
        // While the watcher is left to start on demand: the readers' states now, on the listings'
        // context (one question to the service), against those last known; a card that went,
        // came or was swapped and a reader that went are delivered to the listeners in this
        // thread, as the watcher would, and the states become the known ones. Without an answer
        // (or states never known) the watcher starts and tells. Nothing while a watcher runs or
        // the readers are polled.
        void catchUp();
        // The readers' states now, on the listings' context; false when the service did not answer.
        bool states(chipcore::iso7816::SmartCardConnectionNotifier::Baseline& states);
        // The card in the reader now (states): its insertion (the reader's event count plus one), 0
        // when the reader has none or went; nothing when it cannot be told.
        std::optional<uint64_t> cardInsertion(const std::string& reader);
        // The listings' context, for a reader object to keep its card handles on.
        std::shared_ptr<chipcore::iso7816::SharedPcscContext> context();

    private:
        void startLocked();

        std::vector<std::string> m_readers;
        // The listings' PC/SC context (null: none yet), under m_readersMutex.
        std::shared_ptr<chipcore::iso7816::SharedPcscContext> m_context;
        mutable std::mutex m_readersMutex;
        std::list<std::pair<ListenerId, Listener>> m_listeners;
        // Held over each delivery, and over a catch-up's look and its deliveries, so that those
        // and the watcher's come one after the other.
        std::recursive_mutex m_listenersMutex;
        ListenerId m_nextListener = 1;
        std::function<void()> m_poller;
        mutable std::mutex m_pollMutex;
        // Called once by needEvents or catchUp; under its mutex, so that stop() leaves no watcher
        // starting.
        Starter m_starter;
        chipcore::iso7816::SmartCardConnectionNotifier::Baseline m_startStates;
        bool m_startKnown = false;
        std::mutex m_starterMutex;
        chipcore::core::Logger* m_logger;
    };
    std::shared_ptr<Shared> shared() const { return m_shared; }

private:
    // One pass over the readers' states; the first one only takes them, as the watcher does.
    void pollReaders();
    void stopWatcher();

    // Set by the starter (under the shared part's starter mutex) or by start().
    std::unique_ptr<chipcore::iso7816::SmartCardConnectionNotifier> m_watcher;
    // The poll's context and each reader's last state (SCARD_STATE_* with the event count above).
    int32_t m_pollContext = 0;
    std::map<std::string, uint32_t> m_pollStates;
    bool m_pollBaseline = false;
    std::shared_ptr<Shared> m_shared;
    chipcore::core::Logger* m_logger;
};

}  // namespace corvex::pkcs11
