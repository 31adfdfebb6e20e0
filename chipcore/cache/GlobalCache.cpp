#include "chipcore/cache/GlobalCache.h"

#include <pthread.h>
#include <string.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "chipcore/core/Conversions.h"
#include "chipcore/framework-crypto-secure/MemoryProtection.h"
#include "chipcore/framework-crypto/SecureRandom.h"

namespace chipcore::cache {

namespace {

constexpr std::size_t kTokenLength = 8;

// Tokens are change stamps: they are drawn from the kernel's generator in batches
// (one call per 32 tokens), and each is wiped from the batch as it is given
// out. A child process after fork starts a batch of its own.
class TokenPool {
public:
    constexpr TokenPool() = default;
    ~TokenPool() { explicit_bzero(bytes, sizeof bytes); }

    static TokenPool& instance();
    void fill(std::vector<uint8_t>& token) {
        token.resize(kTokenLength);
        std::lock_guard<std::mutex> g(mutex);
        if (sizeof bytes - used < kTokenLength) {
            crypto::SecureRandom::generateFromKernel(bytes, sizeof bytes);
            used = 0;
        }
        std::memcpy(token.data(), bytes + used, kTokenLength);
        explicit_bzero(bytes + used, kTokenLength);
        used += kTokenLength;
    }

private:
    std::mutex mutex;
    uint8_t bytes[32 * kTokenLength] = {};
    std::size_t used = sizeof bytes;
};

// Constant-initialised: it outlives every object of the library and is
// released, wiped, at unload.
constinit TokenPool gTokenPool;

TokenPool& TokenPool::instance() {
    static const bool forkHandlers = [] {
        pthread_atfork([] { gTokenPool.mutex.lock(); }, [] { gTokenPool.mutex.unlock(); },
                       [] {
                           new (&gTokenPool.mutex) std::mutex;
                           explicit_bzero(gTokenPool.bytes, sizeof gTokenPool.bytes);
                           gTokenPool.used = sizeof gTokenPool.bytes;
                       });
        return true;
    }();
    (void)forkHandlers;
    return gTokenPool;
}

std::vector<uint8_t> freshToken() {
    std::vector<uint8_t> token;
    TokenPool::instance().fill(token);
    return token;
}

uint64_t nowMilliseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

// Stores a clear value in protected form; false when protection fails.
bool store(ProtectedValue& target, const std::vector<uint8_t>& value) {
    ProtectedValue pv;
    if (!ProtectedValue::protect(value, pv)) return false;
    target = std::move(pv);
    return true;
}

// Compares without stopping at the first difference, a word at a time.
bool sameBytes(const uint8_t* a, const uint8_t* b, std::size_t n) {
    uint64_t diff = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        diff |= x ^ y;
    }
    for (; i < n; ++i) diff |= static_cast<uint64_t>(a[i] ^ b[i]);
    return diff == 0;
}

// Whether the protected value holds exactly `value` (deciphering is cheaper than enciphering).
bool holds(const ProtectedValue& stored, const std::vector<uint8_t>& value) {
    if (stored.length != value.size() || !stored.wellFormed()) return false;
    if (value.empty()) return stored.data.empty();
    // Not thread_local: a thread-local object with a destructor keeps the library loaded after dlclose.
    std::vector<uint8_t> clear;
    const bool same = stored.unprotect(clear) && sameBytes(clear.data(), value.data(), value.size());
    crypto::eraseBytes(clear);
    return same;
}

}  // namespace

// Holds the cross-process locks of one operation.
class GlobalCache::RecordsScope {
public:
    RecordsScope(GlobalCache& cache, const std::string* reader) : cache_(cache) {
        held = cache_.lockRecords(reader);
    }
    ~RecordsScope() { release(); }
    void release() {
        if (held) cache_.unlockRecords();
        held = false;
    }
    bool held = false;

private:
    GlobalCache& cache_;
};

template <class Work>
uint32_t GlobalCache::onReader(const std::string& reader, Work&& work) {
    std::lock_guard<std::mutex> guard(lock);
    RecordsScope scope(*this, &reader);
    if (!scope.held) return kCacheFailure;
    loadGlobalInfo();
    const bool loaded = loadReaderInfo(reader);
    auto it = readersInfo.find(reader);
    if (it == readersInfo.end()) return kCacheUnknownReader;
    Change change = Change::None;
    const uint32_t rc = work(it->second, change);
    if (change == Change::None) return rc;
    // A record the load did not take from storage is written even when unchanged.
    if (change == Change::Restamped && !loaded) change = Change::Stamped;
    if (change == Change::Restamped) {
        updateUid(reader);
        saveGlobalInfo();
        return rc;
    }
    if (!saveReaderInfo(reader)) {
        // Too large for its storage: take back the stored record, which we still hold locked.
        loadReaderInfo(reader);
        return kCacheFailure;
    }
    if (change == Change::Stamped) {
        updateUid(reader);
        saveGlobalInfo();
    }
    return rc;
}

// Reads change nothing: the loads alone keep the in-process copies current.
template <class Work>
uint32_t GlobalCache::readReader(const std::string& reader, Work&& work) {
    std::lock_guard<std::mutex> guard(lock);
    loadGlobalInfo();
    loadReaderInfo(reader);
    auto it = readersInfo.find(reader);
    if (it == readersInfo.end()) return kCacheUnknownReader;
    const ReaderCacheInfo& record = it->second;
    return work(record);
}

void GlobalCache::clearCardState(ReaderCacheInfo& r) {
    r.cardType = 0;
    r.cardProfile = 0;
    r.dataObjects.clear();
    r.credentials.clear();
    r.aid.clear();
    r.lastUpdate.clear();
    r.smInfo.smOn = false;
    r.smInfo.encKey = ProtectedValue();
    r.smInfo.macKey = ProtectedValue();
    r.smInfo.ssc = ProtectedValue();
    r.smInfo.encKeyType = 0;
    r.smInfo.macKeyType = 0;
}

uint32_t GlobalCache::add(const std::string& reader, const std::string& key,
                          const std::vector<uint8_t>& value) {
    return onReader(reader, [&](ReaderCacheInfo& r, Change& change) {
        auto it = r.dataObjects.find(key);
        // The protection is deterministic: a value equal to the stored one keeps
        // its protected form, which enciphering again would give byte for byte,
        // and the record stays as stored.
        if (it != r.dataObjects.end() && holds(it->second, value)) {
            change = Change::Restamped;
            return kCacheOk;
        }
        ProtectedValue pv;
        if (!ProtectedValue::protect(value, pv)) return kCacheFailure;
        r.dataObjects.insert_or_assign(key, std::move(pv));
        change = Change::Stamped;
        return kCacheOk;
    });
}

uint32_t GlobalCache::update(const std::string& reader, const std::string& key,
                             const std::vector<uint8_t>& value) {
    return onReader(reader, [&](ReaderCacheInfo& r, Change& change) {
        auto it = r.dataObjects.find(key);
        if (value.empty()) {
            if (it == r.dataObjects.end()) return kCacheNotFound;
            r.dataObjects.erase(it);
            change = Change::Stamped;
            return kCacheOk;
        }
        if (it == r.dataObjects.end()) return kCacheFailure;
        if (!store(it->second, value)) return kCacheFailure;
        change = Change::Stamped;
        return kCacheOk;
    });
}

uint32_t GlobalCache::get(const std::string& reader, const std::string& key, std::vector<uint8_t>& value) {
    return readReader(reader, [&](const ReaderCacheInfo& r) {
        auto it = r.dataObjects.find(key);
        if (it == r.dataObjects.end()) return kCacheNotFound;
        return it->second.unprotect(value) ? kCacheOk : kCacheFailure;
    });
}

uint32_t GlobalCache::remove(const std::string& reader, const std::string& key) {
    return onReader(reader, [&](ReaderCacheInfo& r, Change& change) {
        if (r.dataObjects.erase(key) == 0) return kCacheNotFound;
        change = Change::Stamped;
        return kCacheOk;
    });
}

uint32_t GlobalCache::removeAll(const std::string& reader) {
    return onReader(reader, [&](ReaderCacheInfo& r, Change& change) {
        r.dataObjects.clear();
        r.credentials.clear();
        r.cardType = 0;
        r.cardProfile = 0;
        r.aid.clear();
        r.lastUpdate.clear();
        r.smInfo.smOn = false;
        change = Change::Stamped;
        return kCacheOk;
    });
}

uint32_t GlobalCache::list(const std::string& reader, std::vector<std::string>& names) {
    return readReader(reader, [&](const ReaderCacheInfo& r) {
        for (const auto& entry : r.dataObjects) names.push_back(entry.first);
        return kCacheOk;
    });
}

uint32_t GlobalCache::list(const std::string& reader, std::map<std::string, std::vector<uint8_t>>& contents) {
    return readReader(reader, [&](const ReaderCacheInfo& r) {
        uint32_t rc = kCacheOk;
        for (const auto& [key, value] : r.dataObjects) {
            if (contents.count(key)) continue;
            std::vector<uint8_t> clear;
            if (value.unprotect(clear))
                contents.emplace(key, std::move(clear));
            else
                rc = kCacheFailure;
        }
        return rc;
    });
}

uint32_t GlobalCache::addCredential(const std::string& reader, const std::string& label,
                                    const std::vector<uint8_t>& secret, bool) {
    return onReader(reader, [&](ReaderCacheInfo& r, Change& change) {
        if (label.empty()) return kCacheNotFound;
        if (secret.empty()) {
            r.credentials.erase(label);
        } else {
            ProtectedValue pv;
            if (!ProtectedValue::protect(secret, pv)) return kCacheFailure;
            r.credentials.insert_or_assign(label, std::move(pv));
        }
        change = Change::Stamped;
        return kCacheOk;
    });
}

uint32_t GlobalCache::getCredential(const std::string& reader, const std::string& label,
                                    std::vector<uint8_t>& secret) {
    return readReader(reader, [&](const ReaderCacheInfo& r) {
        if (label.empty()) return kCacheNotFound;
        auto it = r.credentials.find(label);
        if (it == r.credentials.end()) return kCacheNotFound;
        return it->second.unprotect(secret) ? kCacheOk : kCacheFailure;
    });
}

bool GlobalCache::isCredentialSet(const std::string& reader, const std::string& label) {
    if (label.empty()) return false;
    bool set = false;
    readReader(reader, [&](const ReaderCacheInfo& r) {
        auto it = r.credentials.find(label);
        set = it != r.credentials.end() && it->second.length > 0;
        return kCacheOk;
    });
    return set;
}

uint32_t GlobalCache::removeCredential(const std::string& reader, const std::string& label) {
    return onReader(reader, [&](ReaderCacheInfo& r, Change& change) {
        if (label.empty() || r.credentials.erase(label) == 0) return kCacheNotFound;
        change = Change::Stamped;
        return kCacheOk;
    });
}

uint32_t GlobalCache::removeCredentials(const std::string& label) {
    if (label.empty()) return kCacheNotFound;
    std::lock_guard<std::mutex> guard(lock);
    for (auto& [reader, record] : readersInfo) {
        if (record.credentials.count(label) == 0) continue;
        RecordsScope scope(*this, &reader);
        if (!scope.held) continue;
        record.credentials.erase(label);
        saveReaderInfo(reader);
        updateUid(reader);
    }
    return kCacheOk;
}

uint32_t GlobalCache::removeAllReaders() {
    std::lock_guard<std::mutex> guard(lock);
    RecordsScope scope(*this, nullptr);
    loadGlobalInfo();
    for (auto& [reader, record] : readersInfo) {
        clearCardState(record);
        removeReaderCtx(reader);
    }
    globalInfo.readers.clear();
    saveGlobalInfo();
    return kCacheOk;
}

uint32_t GlobalCache::removeReader(const std::string& reader) {
    std::lock_guard<std::mutex> guard(lock);
    {
        RecordsScope scope(*this, &reader);
        if (!scope.held) return kCacheFailure;
        loadGlobalInfo();
        auto it = readersInfo.find(reader);
        if (it != readersInfo.end()) clearCardState(it->second);
        if (it == readersInfo.end() && globalInfo.readers.count(reader) == 0) return kCacheUnknownReader;
        saveReaderInfo(reader);
        updateUid(reader);
        globalInfo.readers.erase(reader);
        saveGlobalInfo();
    }
    removeReaderCtx(reader);
    return kCacheOk;
}

uint32_t GlobalCache::addReader(const std::string& reader) {
    std::lock_guard<std::mutex> guard(lock);
    loadGlobalInfo();
    if (globalInfo.readers.count(reader)) return kCacheOk;
    createReaderCtx(reader);
    RecordsScope scope(*this, &reader);
    if (!scope.held) return kCacheFailure;
    loadGlobalInfo();
    if (globalInfo.readers.count(reader)) return kCacheOk;  // another process was quicker
    // A reader whose storage cannot be used still gets a record of its own, kept in this process.
    if (!loadReaderInfo(reader) || readersInfo.count(reader) == 0) {
        globalInfo.readers[reader] = freshToken();
        createReaderInfo(reader);
        updateUid(reader);
        saveGlobalInfo();
    }
    return kCacheOk;
}

uint32_t GlobalCache::updateSMKeys(const std::string& reader, int32_t encKeyType,
                                   const std::vector<uint8_t>& encKey, int32_t macKeyType,
                                   const std::vector<uint8_t>& macKey) {
    return onReader(reader, [&](ReaderCacheInfo& r, Change& change) {
        ProtectedValue enc = r.smInfo.encKey, mac = r.smInfo.macKey;
        if ((!encKey.empty() && !store(enc, encKey)) || (!macKey.empty() && !store(mac, macKey)))
            return kCacheFailure;
        if (encKeyType != -1) r.smInfo.encKeyType = encKeyType;
        if (macKeyType != -1) r.smInfo.macKeyType = macKeyType;
        r.smInfo.encKey = std::move(enc);
        r.smInfo.macKey = std::move(mac);
        change = Change::Stamped;
        return kCacheOk;
    });
}

uint32_t GlobalCache::getSMKeys(const std::string& reader, int32_t& encKeyType, std::vector<uint8_t>& encKey,
                                int32_t& macKeyType, std::vector<uint8_t>& macKey) {
    return readReader(reader, [&](const ReaderCacheInfo& r) {
        encKeyType = r.smInfo.encKeyType;
        macKeyType = r.smInfo.macKeyType;
        bool ok = true;
        if (!r.smInfo.encKey.empty() && r.smInfo.encKey.length) ok = r.smInfo.encKey.unprotect(encKey) && ok;
        if (!r.smInfo.macKey.empty() && r.smInfo.macKey.length) ok = r.smInfo.macKey.unprotect(macKey) && ok;
        return ok ? kCacheOk : kCacheFailure;
    });
}

uint32_t GlobalCache::updateSMParameters(const std::string& reader, bool smOn,
                                         const std::vector<uint8_t>& ssc, const std::vector<uint8_t>& mcv) {
    return onReader(reader, [&](ReaderCacheInfo& r, Change& change) {
        ProtectedValue s, m;
        if (!store(s, ssc) || !store(m, mcv)) return kCacheFailure;
        r.smInfo.smOn = smOn;
        r.smInfo.ssc = std::move(s);
        r.smInfo.mcv = std::move(m);
        change = Change::Stamped;
        return kCacheOk;
    });
}

uint32_t GlobalCache::getSMParameters(const std::string& reader, bool& smOn, std::vector<uint8_t>& ssc,
                                      std::vector<uint8_t>& mcv) {
    return readReader(reader, [&](const ReaderCacheInfo& r) {
        smOn = r.smInfo.smOn;
        bool ok = true;
        if (!r.smInfo.ssc.empty() && r.smInfo.ssc.length) ok = r.smInfo.ssc.unprotect(ssc) && ok;
        if (!r.smInfo.mcv.empty() && r.smInfo.mcv.length) ok = r.smInfo.mcv.unprotect(mcv) && ok;
        return ok ? kCacheOk : kCacheFailure;
    });
}

uint32_t GlobalCache::updateSMCounter(const std::string& reader,
                                      const std::function<void(bool smOn, std::vector<uint8_t>& ssc)>& step) {
    return onReader(reader, [&](ReaderCacheInfo& r, Change& change) {
        std::vector<uint8_t> ssc;
        if (!r.smInfo.ssc.empty() && r.smInfo.ssc.length && !r.smInfo.ssc.unprotect(ssc)) return kCacheFailure;
        step(r.smInfo.smOn, ssc);
        ProtectedValue s;
        if (!store(s, ssc)) return kCacheFailure;
        r.smInfo.ssc = std::move(s);
        change = Change::Stamped;
        return kCacheOk;
    });
}

uint32_t GlobalCache::updateCardParameters(const std::string& reader, int32_t cardType, int32_t cardProfile,
                                           const std::vector<uint8_t>& aid) {
    return onReader(reader, [&](ReaderCacheInfo& r, Change& change) {
        r.cardType = static_cast<uint32_t>(cardType);
        r.cardProfile = static_cast<uint32_t>(cardProfile);
        r.aid = aid;
        change = Change::Stamped;
        return kCacheOk;
    });
}

uint32_t GlobalCache::getCardParameters(const std::string& reader, int32_t& cardType, int32_t& cardProfile,
                                        std::vector<uint8_t>& aid) {
    return readReader(reader, [&](const ReaderCacheInfo& r) {
        cardType = static_cast<int32_t>(r.cardType);
        cardProfile = static_cast<int32_t>(r.cardProfile);
        aid = r.aid;
        return kCacheOk;
    });
}

uint32_t GlobalCache::updateEnteringCredential(const std::string& reader, bool flag) {
    return onReader(reader, [&](ReaderCacheInfo& r, Change& change) {
        r.enteringCredential = flag;
        change = Change::Record;
        return kCacheOk;
    });
}

uint32_t GlobalCache::getEnteringCredential(const std::string& reader, bool& flag) {
    return readReader(reader, [&](const ReaderCacheInfo& r) {
        flag = r.enteringCredential;
        return kCacheOk;
    });
}

uint32_t GlobalCache::resetEnteringCredential() {
    std::lock_guard<std::mutex> guard(lock);
    for (auto& [reader, record] : readersInfo) {
        RecordsScope scope(*this, &reader);
        if (!scope.held) continue;
        record.enteringCredential = false;
        saveReaderInfo(reader);
    }
    return kCacheOk;
}

uint32_t GlobalCache::updateLastUpdate(const std::string& reader, const std::vector<uint8_t>& stamp) {
    return onReader(reader, [&](ReaderCacheInfo& r, Change& change) {
        r.lastUpdate = stamp;
        change = Change::Record;
        return kCacheOk;
    });
}

uint32_t GlobalCache::getLastUpdate(const std::string& reader, std::vector<uint8_t>& stamp) {
    return readReader(reader, [&](const ReaderCacheInfo& r) {
        stamp = r.lastUpdate;
        return kCacheOk;
    });
}

uint64_t GlobalCache::getGuid() {
    std::lock_guard<std::mutex> guard(lock);
    return globalInfo.uid;
}

bool GlobalCache::isReaderCached(const std::string& reader) {
    std::lock_guard<std::mutex> guard(lock);
    return readersInfo.count(reader) != 0;
}

ReaderCacheInfo* GlobalCache::getReadersInfo(const std::string& reader) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = readersInfo.find(reader);
    return it == readersInfo.end() ? nullptr : &it->second;
}

void GlobalCache::displayInfo(const std::string& reader) {
    std::lock_guard<std::mutex> guard(lock);
    RecordsScope scope(*this, reader.empty() ? nullptr : &reader);
    loadGlobalInfo();
    if (!reader.empty()) loadReaderInfo(reader);
    auto block = [](const ReaderCacheInfo& r) {
        std::printf("\tReader: %s\n\t Version: %d\n\t SM=%d\n\t SSC=%s\n\t MCV=%s\n\t nbObjects=%zu\n",
                    r.readerName.c_str(), r.version, r.smInfo.smOn ? 1 : 0,
                    core::hexToString(r.smInfo.ssc.data).c_str(),
                    core::hexToString(r.smInfo.mcv.data).c_str(), r.dataObjects.size());
    };
    if (reader.empty()) {
        std::printf("GlobalCacheInfo\n\tVersion: %d\n\tUID: %llu\n\tReaders: \n", globalInfo.version,
                    static_cast<unsigned long long>(globalInfo.uid));
        for (const auto& [name, token] : globalInfo.readers)
            std::printf("\t\t%s %s\n", name.c_str(), core::hexToString(token).c_str());
        for (const auto& entry : readersInfo) block(entry.second);
    } else {
        std::printf("\tEvent on Reader: %s\n", reader.c_str());
        auto it = readersInfo.find(reader);
        if (it != readersInfo.end()) block(it->second);
    }
    std::fflush(stdout);
}

void GlobalCache::createReadersInfo() {
    for (const std::string& reader : readerNames) {
        createReaderCtx(reader);
        // A stored record is read without the lock; a fresh one is written under it.
        if (loadReaderInfo(reader) && readersInfo.count(reader) != 0) continue;
        RecordsScope scope(*this, &reader);
        if (!loadReaderInfo(reader) || readersInfo.count(reader) == 0) createReaderInfo(reader);
    }
}

void GlobalCache::createReaderInfo(const std::string& reader) {
    ReaderCacheInfo fresh;
    fresh.version = 1;
    fresh.readerName = reader;
    readersInfo.emplace(reader, std::move(fresh));
    saveReaderInfo(reader);
}

void GlobalCache::updateReaderInfo(const std::string& reader, ReaderCacheInfo&& record) {
    readersInfo.insert_or_assign(reader, std::move(record));
}

void GlobalCache::updateUid() {
    globalInfo.uid = nowMilliseconds();
    globalChanged();
}

void GlobalCache::updateUid(const std::string& reader) {
    auto it = globalInfo.readers.find(reader);
    if (it != globalInfo.readers.end()) TokenPool::instance().fill(it->second);
    updateUid();
}

void GlobalCache::createGlobalInfo() {
    std::lock_guard<std::mutex> guard(lock);
    RecordsScope scope(*this, nullptr);
    globalInfo.version = 1;
    updateUid();
    bool entered = false;
    for (const std::string& reader : readerNames) {
        if (globalInfo.readers.count(reader)) continue;
        globalInfo.readers[reader] = freshToken();
        entered = true;
    }
    if (entered) saveGlobalInfo();
}

}  // namespace chipcore::cache
