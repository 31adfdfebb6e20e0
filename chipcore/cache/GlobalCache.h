// The per-reader cache shared by every process of the user: card facts,
// secure-messaging state, cached card files and credential secrets, keyed by
// the reader name. GlobalCache keeps the in-process copies and implements the
// operations; a subclass provides the storage. Every operation that changes a
// reader's record holds that reader's storage lock, then the global one, from
// its load to its save, so concurrent processes never lose each other's
// changes; an operation that only reads takes no lock of its own, and the
// storage's loads give it one consistent state of each record.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "chipcore/cache/CacheRecords.h"

namespace chipcore::cache {

constexpr uint32_t kCacheOk = 0;
constexpr uint32_t kCacheFailure = 0xA0020000;
constexpr uint32_t kCacheNotFound = 0xA0020001;
constexpr uint32_t kCacheUnknownReader = 0xA0020002;

class GlobalCache {
public:
    GlobalCache() = default;
    GlobalCache(const GlobalCache&) = delete;
    GlobalCache& operator=(const GlobalCache&) = delete;
    virtual ~GlobalCache() = default;

    virtual bool isValid() { return false; }
    virtual uint32_t add(const std::string& reader, const std::string& key,
                         const std::vector<uint8_t>& value);
    virtual uint32_t update(const std::string& reader, const std::string& key,
                            const std::vector<uint8_t>& value);
    virtual uint32_t get(const std::string& reader, const std::string& key, std::vector<uint8_t>& value);
    virtual uint32_t remove(const std::string& reader, const std::string& key);
    virtual uint32_t removeAll(const std::string& reader);
    // Appends the cached keys.
    virtual uint32_t list(const std::string& reader, std::vector<std::string>& names);
    // Inserts every entry in clear; keys already in the map keep their value.
    virtual uint32_t list(const std::string& reader, std::map<std::string, std::vector<uint8_t>>& contents);
    virtual uint32_t addCredential(const std::string& reader, const std::string& label,
                                   const std::vector<uint8_t>& secret, bool flag);
    virtual uint32_t getCredential(const std::string& reader, const std::string& label,
                                   std::vector<uint8_t>& secret);
    virtual bool isCredentialSet(const std::string& reader, const std::string& label);
    virtual uint32_t removeCredential(const std::string& reader, const std::string& label);
    virtual uint32_t removeCredentials(const std::string& label);
    virtual uint32_t removeAllReaders();
    virtual uint32_t removeReader(const std::string& reader);
    virtual uint32_t addReader(const std::string& reader);

    // A type of -1 or an empty key leaves the stored one unchanged.
    uint32_t updateSMKeys(const std::string& reader, int32_t encKeyType, const std::vector<uint8_t>& encKey,
                          int32_t macKeyType, const std::vector<uint8_t>& macKey);
    // Keys not stored leave the caller's vectors as they were.
    uint32_t getSMKeys(const std::string& reader, int32_t& encKeyType, std::vector<uint8_t>& encKey,
                       int32_t& macKeyType, std::vector<uint8_t>& macKey);
    uint32_t updateSMParameters(const std::string& reader, bool smOn, const std::vector<uint8_t>& ssc,
                                const std::vector<uint8_t>& mcv);
    uint32_t getSMParameters(const std::string& reader, bool& smOn, std::vector<uint8_t>& ssc,
                             std::vector<uint8_t>& mcv);
    // Runs step on the active flag and the stored counter (empty when none is stored)
    // and stores the counter it leaves, all under the reader's lock, so that no two
    // processes read the same counter value.
    uint32_t updateSMCounter(const std::string& reader,
                             const std::function<void(bool smOn, std::vector<uint8_t>& ssc)>& step);
    uint32_t updateCardParameters(const std::string& reader, int32_t cardType, int32_t cardProfile,
                                  const std::vector<uint8_t>& aid);
    uint32_t getCardParameters(const std::string& reader, int32_t& cardType, int32_t& cardProfile,
                               std::vector<uint8_t>& aid);
    uint32_t updateEnteringCredential(const std::string& reader, bool flag);
    uint32_t getEnteringCredential(const std::string& reader, bool& flag);
    uint32_t resetEnteringCredential();
    uint32_t updateLastUpdate(const std::string& reader, const std::vector<uint8_t>& stamp);
    uint32_t getLastUpdate(const std::string& reader, std::vector<uint8_t>& stamp);
    uint64_t getGuid();
    bool isReaderCached(const std::string& reader);
    // The in-process record, or null. The pointer is valid until the next call on the cache.
    ReaderCacheInfo* getReadersInfo(const std::string& reader);
    std::unordered_map<std::string, ReaderCacheInfo>& getReadersInfo() { return readersInfo; }
    GlobalCacheInfo& getGlobalCacheInfo() { return globalInfo; }
    // Diagnostic dump on standard output; secrets appear only in protected form.
    void displayInfo(const std::string& reader);

protected:
    virtual bool loadReaderInfo(const std::string& reader) = 0;
    virtual bool loadGlobalInfo() = 0;
    // False when the record was not written (it does not fit its storage).
    virtual bool saveReaderInfo(const std::string& reader) = 0;
    virtual bool saveGlobalInfo() = 0;
    virtual void createReaderCtx(const std::string& reader) = 0;
    virtual void removeReaderCtx(const std::string& reader) = 0;
    // Cross-process exclusion from load to save: the reader's (when given),
    // then the global. False when it cannot be had in time.
    virtual bool lockRecords(const std::string* reader) {
        (void)reader;
        return true;
    }
    virtual void unlockRecords() {}
    // The in-process global record changed without being saved: what was last
    // loaded is no longer what this process holds.
    virtual void globalChanged() {}

    void createReadersInfo();
    void createReaderInfo(const std::string& reader);
    void updateReaderInfo(const std::string& reader, ReaderCacheInfo&& record);
    void updateUid();
    void updateUid(const std::string& reader);
    void createGlobalInfo();

    std::mutex lock;
    GlobalCacheInfo globalInfo;
    std::unordered_map<std::string, ReaderCacheInfo> readersInfo;
    std::vector<std::string> readerNames;

private:
    // Record: the reader record changed; Stamped: it changed and its stamps
    // are renewed; Restamped: the stamps are renewed for a record that is
    // byte for byte what the load found.
    enum class Change { None, Record, Stamped, Restamped };
    class RecordsScope;
    template <class Work>
    uint32_t onReader(const std::string& reader, Work&& work);
    template <class Work>
    uint32_t readReader(const std::string& reader, Work&& work);
    static void clearCardState(ReaderCacheInfo& record);
};

}  // namespace chipcore::cache
