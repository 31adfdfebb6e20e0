// The shared cache over named shared-memory segments, one for the global
// record and one per reader, each guarded by a named inter-process mutex.
// Segments and mutexes are private to the user (core's IpcName escapes and
// bounds the reader part of their names). Records are rewritten in place
// under the lock; a save clears only what the previous record used beyond the
// new one. A segment counts its changes (SharedMemory::changes): a load
// decodes nothing while the count is the one this process last loaded or
// wrote, and a load outside lockRecords takes no lock when it sees the same
// even count before and after decoding (another process's save between the
// two makes it decode again, and after a few tries take the lock). A region
// whose count is still 0 was never written: it holds no record.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chipcore/cache/GlobalCache.h"
#include "chipcore/cache/Serialization.h"
#include "chipcore/core/IPCMutex.h"
#include "chipcore/core/Logger.h"
#include "chipcore/core/SharedMemory.h"

namespace chipcore::cache {

class SharedMemoryCache : public GlobalCache {
public:
    static constexpr std::size_t kGlobalSegmentSize = 100000;
    static constexpr std::size_t kReaderSegmentSize = 10000000;
    static constexpr unsigned int kLockWaitMs = 10000;

    // `namePrefix` goes in front of every segment and mutex name (tests keep
    // their objects apart with it); the product passes none.
    SharedMemoryCache(const std::vector<std::string>& readers, uint32_t id,
                      const std::string& namePrefix = "");
    ~SharedMemoryCache() override;

    bool isValid() override;
    // Where lock time-outs and records that do not decode or fit are reported (not owned; null:
    // nowhere).
    void setLogger(core::Logger* to) { logger = to; }

    std::string getMemSharedReaderName(const std::string& reader) const;
    std::string getMemLockReaderName(const std::string& reader) const;
    std::string getMemSharedGlobalName() const { return prefix + "Corvex_GlobalData"; }
    std::string getMemLockGlobalName() const { return prefix + "Corvex_GlobalData_Mutex"; }

protected:
    bool loadReaderInfo(const std::string& reader) override;
    bool loadGlobalInfo() override;
    bool saveReaderInfo(const std::string& reader) override;
    bool saveGlobalInfo() override;
    void createReaderCtx(const std::string& reader) override;
    void removeReaderCtx(const std::string& reader) override;
    bool lockRecords(const std::string* reader) override;
    void unlockRecords() override;
    void globalChanged() override { globalSeen = {}; }

private:
    // The segment and its mutex when both can be used.
    bool usable(core::SharedMemory* segment, core::IPCMutex* mutex) const;
    // A load or save inside lockRecords does not lock again (each lock costs several system calls).
    bool heldByScope(const core::IPCMutex* mutex) const;
    bool lockShort(core::IPCMutex& mutex);
    void unlockShort(core::IPCMutex& mutex);
    // What this process last loaded or wrote of a segment: while the segment's
    // count of changes is `changes`, the in-process record is what it holds.
    struct Seen {
        uint64_t changes = 0;  // 0: nothing known
        bool result = false;   // what the load gave
        std::size_t end = 0;   // where a reader record ends
    };
    static bool settled(uint64_t changes) { return changes != 0 && (changes & 1) == 0; }
    // Loads without the lock; none when the lock is needed after all.
    std::optional<bool> loadGlobalUnlocked();
    std::optional<bool> loadReaderUnlocked(const std::string& reader, core::SharedMemory& segment);
    // `previous`: where the record in the segment ends, when known;
    // `written` gets the new record's length.
    template <class Record>
    bool writeRecord(const Record& record, core::SharedMemory& segment, bool reader,
                     std::optional<std::size_t> previous = std::nullopt, std::size_t* written = nullptr);

    uint32_t id;
    std::string prefix;
    core::Logger* logger = nullptr;
    std::recursive_mutex contextLock;
    std::unique_ptr<core::SharedMemory> globalSegment;
    std::unique_ptr<core::IPCMutex> globalMutex;
    std::map<std::string, std::unique_ptr<core::SharedMemory>> readerSegments;
    std::map<std::string, std::unique_ptr<core::IPCMutex>> readerMutexes;
    serialization::Serializer serializer;
    // Mutexes taken by lockRecords (the reader's, then the global; null where
    // none was taken), released in reverse by unlockRecords.
    using Taken = std::array<core::IPCMutex*, 2>;
    std::vector<Taken> held;
    // Where the record of a reader segment ends, as learnt by a load under a
    // lock that the running operation still holds: its save then clears what
    // the old record used without walking it again. Every take and release by
    // lockRecords and unlockRecords makes it stale.
    struct KnownExtent {
        const core::SharedMemory* segment = nullptr;
        std::size_t end = 0;
        uint64_t serial = 0;
    };
    KnownExtent knownExtent;
    uint64_t lockSerial = 1;
    Seen globalSeen;
    std::map<std::string, Seen> readerSeen;
    // Decoded into without the lock, then swapped with the in-process record.
    GlobalCacheInfo globalScratch;
    ReaderCacheInfo readerScratch;
};

}  // namespace chipcore::cache
