#include "chipcore/cache/SharedMemoryCache.h"

#include <cstring>

#include "chipcore/core/Logger.h"
#include "chipcore/framework-crypto/Hash.h"

namespace chipcore::cache {

namespace {

constexpr std::size_t kMaxObjectName = 255;

// The named mutexes count recursion per process: cache objects of one process
// keep apart through this lock, held with them.
std::recursive_mutex& processRecordsLock() {
    static std::recursive_mutex m;
    return m;
}

}  // namespace

SharedMemoryCache::SharedMemoryCache(const std::vector<std::string>& readers, uint32_t id_,
                                     const std::string& namePrefix)
    : id(id_), prefix(namePrefix) {
    readerNames = readers;
    globalSegment =
        std::make_unique<core::SharedMemory>(getMemSharedGlobalName(), id, kGlobalSegmentSize, true);
    globalMutex = std::make_unique<core::IPCMutex>(getMemLockGlobalName(), id);
    // Nothing else reaches the object yet: `lock` is not needed. A record that
    // is there is read without the lock; else the lock is held across load and
    // create, so two first processes write one record.
    if (!loadGlobalInfo()) {
        const bool locked = lockRecords(nullptr);
        if (!loadGlobalInfo()) createGlobalInfo();
        if (locked) unlockRecords();
    }
    createReadersInfo();
}

SharedMemoryCache::~SharedMemoryCache() {
    readerMutexes.clear();
    readerSegments.clear();
    globalMutex.reset();
    globalSegment.reset();
}

bool SharedMemoryCache::isValid() {
    return globalSegment && globalMutex && globalSegment->checkValid() && globalMutex->checkValid();
}

namespace {

// Named mutexes take names of at most 255 bytes: a longer reader name is
// replaced by its SHA-256 in hexadecimal.
std::string boundedName(const std::string& base, const std::string& reader) {
    std::string name = base + reader;
    if (name.size() > kMaxObjectName) name = base + crypto::Hash::SHA256(reader);
    return name;
}

}  // namespace

std::string SharedMemoryCache::getMemSharedReaderName(const std::string& reader) const {
    return boundedName(prefix + "Corvex_ReaderData_", reader);
}

std::string SharedMemoryCache::getMemLockReaderName(const std::string& reader) const {
    return boundedName(prefix + "Corvex_Reader_Mutex_", reader);
}

bool SharedMemoryCache::usable(core::SharedMemory* segment, core::IPCMutex* mutex) const {
    return segment != nullptr && mutex != nullptr && segment->checkValid() && mutex->checkValid();
}

bool SharedMemoryCache::heldByScope(const core::IPCMutex* mutex) const {
    for (const auto& level : held)
        for (const core::IPCMutex* m : level)
            if (m != nullptr && m == mutex) return true;
    return false;
}

bool SharedMemoryCache::lockShort(core::IPCMutex& mutex) {
    return heldByScope(&mutex) || mutex.lock(kLockWaitMs);
}

void SharedMemoryCache::unlockShort(core::IPCMutex& mutex) {
    if (!heldByScope(&mutex)) mutex.unlock();
}

bool SharedMemoryCache::lockRecords(const std::string* reader) {
    processRecordsLock().lock();
    Taken taken{};
    std::size_t count = 0;
    auto take = [&](core::IPCMutex* m) {
        if (m == nullptr || !m->checkValid()) return true;  // unusable: in-process copy only
        if (!m->lock(kLockWaitMs)) return false;
        taken[count++] = m;
        return true;
    };
    core::IPCMutex* readerMutex = nullptr;
    if (reader != nullptr) {
        std::lock_guard<std::recursive_mutex> g(contextLock);
        auto it = readerMutexes.find(*reader);
        if (it != readerMutexes.end()) readerMutex = it->second.get();
    }
    if (!take(readerMutex) || !take(globalMutex.get())) {
        core::Logger::warning(logger, "Shared cache: lock not had within %u ms", kLockWaitMs);
        while (count > 0) taken[--count]->unlock();
        processRecordsLock().unlock();
        return false;
    }
    held.push_back(taken);
    ++lockSerial;
    return true;
}

void SharedMemoryCache::unlockRecords() {
    if (held.empty()) return;
    ++lockSerial;
    for (auto m = held.back().rbegin(); m != held.back().rend(); ++m)
        if (*m != nullptr) (*m)->unlock();
    held.pop_back();
    processRecordsLock().unlock();
}

namespace {

// Tries without the lock before taking it: each one lost only to another process's save.
constexpr int kUnlockedTries = 3;

}  // namespace

std::optional<bool> SharedMemoryCache::loadGlobalUnlocked() {
    core::SharedMemory& segment = *globalSegment;
    const uint8_t* base = segment.address();
    const std::size_t size = segment.size();
    for (int attempt = 0; attempt < kUnlockedTries; ++attempt) {
        const uint64_t before = segment.changes();
        if (before == 0) return false;  // never written: a new, zero-filled region
        if (!settled(before)) return std::nullopt;
        if (before == globalSeen.changes) return globalSeen.result;
        const bool ok = serialization::Deserializer::checkGlobal(base, size) &&
                        serialization::Deserializer(base, size).deserialize(globalScratch);
        if (segment.changes() != before || !ok) {
            // A decode over a torn or bad copy leaves values that the next decode would keep
            // where their protected form ends alike: the scratch starts empty again.
            globalScratch = GlobalCacheInfo{};
            if (!ok && segment.changes() == before) return std::nullopt;  // the locked load clears it
            continue;
        }
        std::swap(globalInfo, globalScratch);
        globalSeen = {before, globalInfo.version != 0, 0};
        return globalSeen.result;
    }
    return std::nullopt;
}

bool SharedMemoryCache::loadGlobalInfo() {
    if (!usable(globalSegment.get(), globalMutex.get())) return true;
    if (!heldByScope(globalMutex.get()))
        if (std::optional<bool> loaded = loadGlobalUnlocked()) return *loaded;
    std::lock_guard<std::recursive_mutex> records(processRecordsLock());
    if (!lockShort(*globalMutex)) return true;
    const uint64_t changes = globalSegment->changes();
    if (settled(changes) && changes == globalSeen.changes) {
        unlockShort(*globalMutex);
        return globalSeen.result;
    }
    // Checked whole before the in-process record is touched, then decoded into it in place.
    const uint8_t* base = globalSegment->address();
    const std::size_t size = globalSegment->size();
    bool ok = serialization::Deserializer::checkGlobal(base, size) &&
              serialization::Deserializer(base, size).deserialize(globalInfo);
    if (!ok) {
        core::Logger::warning(logger, "Shared cache: global segment does not decode; cleared");
        globalSegment->clear();
        globalSeen = {};
    } else {
        globalSeen = {settled(changes) ? changes : 0, globalInfo.version != 0, 0};
    }
    unlockShort(*globalMutex);
    return ok && globalInfo.version != 0;
}

std::optional<bool> SharedMemoryCache::loadReaderUnlocked(const std::string& reader,
                                                          core::SharedMemory& segment) {
    const uint8_t* base = segment.address();
    const std::size_t size = segment.size();
    for (int attempt = 0; attempt < kUnlockedTries; ++attempt) {
        const uint64_t before = segment.changes();
        if (before == 0) return false;  // never written: a new, zero-filled region
        if (!settled(before)) return std::nullopt;
        auto seen = readerSeen.find(reader);
        if (seen != readerSeen.end() && seen->second.changes == before) return seen->second.result;
        int32_t version = 0;
        bool named = false;
        std::size_t end = 0;
        const bool checked = serialization::Deserializer::checkReader(base, size, version, named, &end);
        const bool wanted = checked && version != 0 && named;
        const bool decoded = wanted && serialization::Deserializer(base, size).deserialize(readerScratch);
        const bool bad = !checked || (wanted && !decoded);
        if (segment.changes() != before || bad) {
            readerScratch = ReaderCacheInfo{};  // as for the global record
            if (bad && segment.changes() == before) return std::nullopt;  // the locked load clears it
            continue;
        }
        if (wanted) {
            auto it = readersInfo.find(reader);
            if (it == readersInfo.end()) it = readersInfo.emplace(reader, ReaderCacheInfo{}).first;
            std::swap(it->second, readerScratch);
        }
        readerSeen[reader] = {before, wanted, end};
        return wanted;
    }
    return std::nullopt;
}

bool SharedMemoryCache::loadReaderInfo(const std::string& reader) {
    {
        std::lock_guard<std::recursive_mutex> g(contextLock);
        auto s = readerSegments.find(reader);
        auto m = readerMutexes.find(reader);
        if (s == readerSegments.end() || m == readerMutexes.end()) return true;
        if (!usable(s->second.get(), m->second.get())) return true;
        if (!heldByScope(m->second.get()))
            if (std::optional<bool> loaded = loadReaderUnlocked(reader, *s->second)) return *loaded;
    }
    std::lock_guard<std::recursive_mutex> records(processRecordsLock());
    std::lock_guard<std::recursive_mutex> g(contextLock);
    auto s = readerSegments.find(reader);
    auto m = readerMutexes.find(reader);
    if (s == readerSegments.end() || m == readerMutexes.end()) return true;
    core::SharedMemory& segment = *s->second;
    core::IPCMutex& mutex = *m->second;
    if (!usable(&segment, &mutex)) return true;
    if (!lockShort(mutex)) return true;
    const uint64_t changes = segment.changes();
    auto seen = readerSeen.find(reader);
    if (settled(changes) && seen != readerSeen.end() && seen->second.changes == changes) {
        if (heldByScope(&mutex)) knownExtent = {&segment, seen->second.end, lockSerial};
        const bool result = seen->second.result;
        unlockShort(mutex);
        return result;
    }
    const uint8_t* base = segment.address();
    const std::size_t size = segment.size();
    int32_t version = 0;
    bool named = false;
    bool result = false;
    std::size_t end = 0;
    if (!serialization::Deserializer::checkReader(base, size, version, named, &end)) {
        core::Logger::warning(logger, "Shared cache: reader segment does not decode; cleared");
        segment.clear();
        end = 0;
        readerSeen.erase(reader);
    } else {
        bool decoded = true;
        if (version != 0 && named) {
            // Decoded in place into the in-process record; the segment holds these
            // very bytes already, so there is no write-back.
            auto it = readersInfo.find(reader);
            if (it == readersInfo.end()) it = readersInfo.emplace(reader, ReaderCacheInfo{}).first;
            decoded = result = serialization::Deserializer(base, size).deserialize(it->second);
        }
        if (decoded && settled(changes))
            readerSeen[reader] = {changes, result, end};
        else
            readerSeen.erase(reader);
    }
    if (heldByScope(&mutex)) knownExtent = {&segment, end, lockSerial};
    unlockShort(mutex);
    return result;
}

template <class Record>
bool SharedMemoryCache::writeRecord(const Record& record, core::SharedMemory& segment, bool reader,
                                    std::optional<std::size_t> previous, std::size_t* writtenOut) {
    uint8_t* base = segment.address();
    const std::size_t size = segment.size();
    if (!previous)
        previous = reader ? serialization::Deserializer::extentOfReader(base, size)
                          : serialization::Deserializer::extentOfGlobal(base, size);
    std::size_t scratch = 0;
    std::size_t& written = writtenOut != nullptr ? *writtenOut : scratch;
    // Readers that take no lock see the change counted (nothing is written when it does not fit).
    segment.beginChange();
    if (!serializer.serialize(record, base, size, written)) {
        segment.endChange();
        core::Logger::error(logger, "Shared cache: record of %zu bytes does not fit its segment of %zu",
                            written, size);
        return false;
    }
    // What lies past the old record is zero already; a segment that did not decode is cleared whole.
    const std::size_t end = previous ? *previous : size;
    if (end > written) std::memset(base + written, 0, end - written);
    segment.endChange();
    return true;
}

bool SharedMemoryCache::saveGlobalInfo() {
    if (!usable(globalSegment.get(), globalMutex.get())) return true;
    if (!lockShort(*globalMutex)) return false;
    bool ok = writeRecord(globalInfo, *globalSegment, false);
    globalSeen = {};
    if (ok) globalSeen = {globalSegment->changes(), globalInfo.version != 0, 0};
    unlockShort(*globalMutex);
    return ok;
}

bool SharedMemoryCache::saveReaderInfo(const std::string& reader) {
    std::lock_guard<std::recursive_mutex> g(contextLock);
    auto s = readerSegments.find(reader);
    auto m = readerMutexes.find(reader);
    auto r = readersInfo.find(reader);
    if (s == readerSegments.end() || m == readerMutexes.end() || r == readersInfo.end()) return true;
    if (!usable(s->second.get(), m->second.get())) return true;
    const bool scoped = heldByScope(m->second.get());
    if (!lockShort(*m->second)) return false;
    std::optional<std::size_t> previous;
    if (scoped && knownExtent.segment == s->second.get() && knownExtent.serial == lockSerial)
        previous = knownExtent.end;
    std::size_t written = 0;
    bool ok = writeRecord(r->second, *s->second, true, previous, &written);
    knownExtent = {};
    if (ok && scoped) knownExtent = {s->second.get(), written, lockSerial};
    readerSeen.erase(reader);
    if (ok)
        readerSeen[reader] = {s->second->changes(), r->second.version != 0 && !r->second.readerName.empty(),
                              written};
    unlockShort(*m->second);
    return ok;
}

void SharedMemoryCache::createReaderCtx(const std::string& reader) {
    std::lock_guard<std::recursive_mutex> g(contextLock);
    if (readerSegments.count(reader)) return;
    readerSegments[reader] =
        std::make_unique<core::SharedMemory>(getMemSharedReaderName(reader), id, kReaderSegmentSize, true);
    readerMutexes[reader] = std::make_unique<core::IPCMutex>(getMemLockReaderName(reader), id);
}

void SharedMemoryCache::removeReaderCtx(const std::string& reader) {
    std::lock_guard<std::recursive_mutex> g(contextLock);
    knownExtent = {};
    readerSeen.erase(reader);
    readerMutexes.erase(reader);
    readerSegments.erase(reader);
}

}  // namespace chipcore::cache
