#include "chipcore/cache/SharedMemoryCache.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <chrono>
#include <cstring>
#include <thread>

#include "CacheTestSupport.h"
#include "chipcore/cache/Serialization.h"
#include "chipcore/core/IPCMutex.h"
#include "chipcore/core/IpcName.h"
#include "chipcore/core/NamedMutex.h"
#include "chipcore/core/SharedMemory.h"

using namespace chipcore;
using namespace chipcore::cache;
using cachetest::spawn;
using cachetest::waitFor;

namespace {

using Bytes = std::vector<uint8_t>;
const std::string kReader = "Virtual PCD 00 00";

class Cache : public cachetest::ProtectedTest {};

}  // namespace

TEST_F(Cache, DataObjectsTable) {
    SharedMemoryCache cache({kReader}, 0xFFFFFFFF, prefix);
    ASSERT_TRUE(cache.isValid());
    for (size_t n : {1, 15, 16, 17}) {
        Bytes v(n, static_cast<uint8_t>(n));
        ASSERT_EQ(kCacheOk, cache.add(kReader, "k", v));
        EXPECT_EQ((n & ~size_t{15}) + 16, cache.getReadersInfo(kReader)->dataObjects.at("k").data.size());
        Bytes out;
        ASSERT_EQ(kCacheOk, cache.get(kReader, "k", out));
        EXPECT_EQ(v, out);
    }
    Bytes out = {7};
    EXPECT_EQ(kCacheOk, cache.add(kReader, "empty", {}));
    EXPECT_EQ(kCacheOk, cache.get(kReader, "empty", out));
    EXPECT_TRUE(out.empty());
    std::vector<std::string> names = {"already"};
    EXPECT_EQ(kCacheOk, cache.list(kReader, names));
    std::sort(names.begin() + 1, names.end());
    EXPECT_EQ((std::vector<std::string>{"already", "empty", "k"}), names);
    std::map<std::string, Bytes> contents = {{"k", {42}}};
    EXPECT_EQ(kCacheOk, cache.list(kReader, contents));
    EXPECT_EQ((std::map<std::string, Bytes>{{"k", {42}}, {"empty", {}}}), contents);

    EXPECT_EQ(kCacheFailure, cache.update(kReader, "missing", {1}));
    EXPECT_EQ(kCacheNotFound, cache.update(kReader, "missing", {}));
    EXPECT_EQ(kCacheOk, cache.update(kReader, "k", {5, 6}));
    EXPECT_EQ(kCacheOk, cache.get(kReader, "k", out));
    EXPECT_EQ((Bytes{5, 6}), out);
    EXPECT_EQ(kCacheOk, cache.update(kReader, "k", {}));
    EXPECT_EQ(kCacheNotFound, cache.get(kReader, "k", out));
    EXPECT_EQ(kCacheNotFound, cache.remove(kReader, "k"));
    EXPECT_EQ(kCacheOk, cache.remove(kReader, "empty"));

    for (auto rc : {cache.add("nobody", "k", {1}), cache.get("nobody", "k", out), cache.remove("nobody", "k"),
                    cache.removeAll("nobody"), cache.list("nobody", names)})
        EXPECT_EQ(kCacheUnknownReader, rc);
}

TEST_F(Cache, CredentialsSecureMessagingAndCardState) {
    SharedMemoryCache cache({kReader}, 0xFFFFFFFF, prefix);
    EXPECT_EQ(kCacheNotFound, cache.addCredential(kReader, "", {1}, false));
    const uint64_t before = cache.getGuid();
    EXPECT_EQ(kCacheOk, cache.addCredential(kReader, "PIN", {}, false));  // nothing stored, stamps renewed
    EXPECT_FALSE(cache.isCredentialSet(kReader, "PIN"));
    EXPECT_GE(cache.getGuid(), before);
    EXPECT_EQ(kCacheOk, cache.addCredential(kReader, "PIN", {'1', '2', '3', '4'}, false));
    EXPECT_EQ(kCacheOk, cache.addCredential(kReader, "PIN", {'9', '9'}, false));
    Bytes secret;
    EXPECT_EQ(kCacheOk, cache.getCredential(kReader, "PIN", secret));
    EXPECT_EQ((Bytes{'9', '9'}), secret);
    EXPECT_TRUE(cache.isCredentialSet(kReader, "PIN"));
    EXPECT_FALSE(cache.isCredentialSet(kReader, ""));
    EXPECT_FALSE(cache.isCredentialSet("nobody", "PIN"));
    EXPECT_EQ(kCacheNotFound, cache.getCredential(kReader, "PUK", secret));
    EXPECT_EQ(kCacheNotFound, cache.removeCredential(kReader, ""));

    int32_t encType = 99, macType = 99;
    Bytes enc = {0xCC}, mac = {0xDD};
    EXPECT_EQ(kCacheOk, cache.getSMKeys(kReader, encType, enc, macType, mac));
    EXPECT_EQ(0, encType);
    EXPECT_EQ((Bytes{0xCC}), enc);  // nothing stored: left as passed
    EXPECT_EQ(kCacheOk, cache.updateSMKeys(kReader, 3, Bytes(16, 0xE1), 4, Bytes(16, 0xA1)));
    EXPECT_EQ(kCacheOk, cache.updateSMKeys(kReader, -1, {}, 5, {}));
    EXPECT_EQ(kCacheOk, cache.getSMKeys(kReader, encType, enc, macType, mac));
    EXPECT_EQ(3, encType);
    EXPECT_EQ(5, macType);
    EXPECT_EQ(Bytes(16, 0xE1), enc);
    EXPECT_EQ(Bytes(16, 0xA1), mac);
    EXPECT_EQ(kCacheOk, cache.updateSMParameters(kReader, true, Bytes(8, 1), Bytes(8, 2)));
    EXPECT_EQ(kCacheOk, cache.updateCardParameters(kReader, 4, 11, {0xA0, 0, 0, 3, 8}));
    EXPECT_EQ(kCacheOk, cache.add(kReader, "!CARD_SERIAL_NUMBER!", {1}));
    EXPECT_EQ(kCacheOk, cache.updateLastUpdate(kReader, {7, 7}));
    EXPECT_EQ(kCacheOk, cache.updateEnteringCredential(kReader, true));

    // removeAll keeps the session keys, SSC and MCV.
    EXPECT_EQ(kCacheOk, cache.removeAll(kReader));
    const ReaderCacheInfo* r = cache.getReadersInfo(kReader);
    EXPECT_TRUE(r->dataObjects.empty() && r->credentials.empty() && r->aid.empty() && r->lastUpdate.empty());
    EXPECT_FALSE(r->smInfo.smOn);
    EXPECT_EQ(16u, r->smInfo.encKey.length);
    EXPECT_EQ(8u, r->smInfo.ssc.length);
    EXPECT_TRUE(r->enteringCredential);

    // removeReader keeps only the MCV, the entering flag, version and name.
    EXPECT_EQ(kCacheOk, cache.updateSMParameters(kReader, true, Bytes(8, 1), Bytes(8, 2)));
    EXPECT_EQ(kCacheOk, cache.removeReader(kReader));
    r = cache.getReadersInfo(kReader);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0, r->smInfo.encKeyType);
    EXPECT_EQ(0u, r->smInfo.encKey.length + r->smInfo.macKey.length + r->smInfo.ssc.length);
    EXPECT_EQ(8u, r->smInfo.mcv.length);
    EXPECT_TRUE(r->enteringCredential);
    EXPECT_EQ(kReader, r->readerName);
    EXPECT_EQ(kCacheOk, cache.removeReader(kReader));
    EXPECT_EQ(kCacheUnknownReader, cache.removeReader("never seen"));
}

TEST_F(Cache, ProcessesShareEveryKindOfEntry) {
    SharedMemoryCache cache({kReader}, 0xFFFFFFFF, prefix);
    pid_t child = spawn([&] {
        SharedMemoryCache other({kReader}, 0xFFFFFFFF, prefix);
        bool ok =
            other.add(kReader, "!EF!:A000000308:0101", Bytes(700, 0x42)) == kCacheOk &&
            other.addCredential(kReader, "User PIN", {'1', '2', '3', '4', '5', '6'}, true) == kCacheOk &&
            other.updateSMKeys(kReader, 1, Bytes(16, 0x11), 2, Bytes(16, 0x22)) == kCacheOk &&
            other.updateSMParameters(kReader, true, Bytes(16, 0x33), Bytes(8, 0x44)) == kCacheOk &&
            other.updateCardParameters(kReader, 4, 11, {0xA0, 0x00, 0x00, 0x03, 0x08}) == kCacheOk;
        return ok ? 0 : 1;
    });
    ASSERT_EQ(0, waitFor(child));
    Bytes file, pin, enc, mac, ssc, mcv, aid;
    int32_t encType = 0, macType = 0, type = 0, profile = 0;
    bool smOn = false;
    EXPECT_EQ(kCacheOk, cache.get(kReader, "!EF!:A000000308:0101", file));
    EXPECT_EQ(Bytes(700, 0x42), file);
    EXPECT_EQ(kCacheOk, cache.getCredential(kReader, "User PIN", pin));
    EXPECT_EQ((Bytes{'1', '2', '3', '4', '5', '6'}), pin);
    EXPECT_EQ(kCacheOk, cache.getSMKeys(kReader, encType, enc, macType, mac));
    EXPECT_EQ(Bytes(16, 0x22), mac);
    EXPECT_EQ(kCacheOk, cache.getSMParameters(kReader, smOn, ssc, mcv));
    EXPECT_TRUE(smOn);
    EXPECT_EQ(Bytes(16, 0x33), ssc);
    EXPECT_EQ(kCacheOk, cache.getCardParameters(kReader, type, profile, aid));
    EXPECT_EQ(4, type);
    EXPECT_EQ(11, profile);
    // The stamp is the other process's last change, loaded here.
    EXPECT_NE(0u, cache.getGuid());
}

TEST_F(Cache, ConcurrentProcessesNeverLoseEachOthersEntries) {
    SharedMemoryCache cache({kReader}, 0xFFFFFFFF, prefix);
    constexpr int kProcesses = 4, kEach = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.push_back(spawn([&, p] {
            SharedMemoryCache mine({kReader}, 0xFFFFFFFF, prefix);
            for (int i = 0; i < kEach; ++i)
                if (mine.add(kReader, cachetest::entryKey('p', p, i), {uint8_t(p), uint8_t(i)}) != kCacheOk)
                    return 1;
            return 0;
        }));
    }
    // Two cache objects of this process on threads of their own, at the same time.
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            SharedMemoryCache mine({kReader}, 0xFFFFFFFF, prefix);
            for (int i = 0; i < kEach; ++i)
                EXPECT_EQ(kCacheOk, mine.add(kReader, cachetest::entryKey('t', t, i), {1}));
        });
    }
    for (auto& t : threads) t.join();
    for (pid_t c : children) EXPECT_EQ(0, waitFor(c));
    std::vector<std::string> names;
    ASSERT_EQ(kCacheOk, cache.list(kReader, names));
    EXPECT_EQ(size_t{(kProcesses + 2) * kEach}, names.size());
    Bytes v;
    EXPECT_EQ(kCacheOk, cache.get(kReader, "p3_24", v));
    EXPECT_EQ((Bytes{3, 24}), v);
}

TEST_F(Cache, AProcessKilledWhileHoldingTheLockDoesNotStopTheOthers) {
    SharedMemoryCache cache({kReader}, 0xFFFFFFFF, prefix);
    const std::string lockName = cache.getMemLockReaderName(kReader);
    pid_t holder = cachetest::spawnHolding([&](auto hold) {
        core::IPCMutex m(lockName);
        if (!m.lock(1000)) return 1;
        hold();
        return 0;
    });
    ASSERT_GT(holder, 0);
    ASSERT_EQ(0, kill(holder, SIGKILL));
    EXPECT_EQ(128 + SIGKILL, waitFor(holder));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kCacheOk, cache.add(kReader, "after", {1}));
    pid_t other = spawn([&] {
        SharedMemoryCache o({kReader}, 0xFFFFFFFF, prefix);
        Bytes v;
        return o.get(kReader, "after", v) == kCacheOk && v == Bytes{1} ? 0 : 1;
    });
    EXPECT_EQ(0, waitFor(other));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A process killed while it has the cache open keeps none of its segments:
// the last process that closes removes the global and the reader segment,
// and the key files of their mutexes.
TEST_F(Cache, SegmentsOfAKilledProcessGoWithTheLastUser) {
    auto cache = std::make_unique<SharedMemoryCache>(std::vector<std::string>{kReader}, 0xFFFFFFFF, prefix);
    const std::vector<std::string> segments = {cache->getMemSharedGlobalName(),
                                               cache->getMemSharedReaderName(kReader)};
    const std::vector<std::string> mutexes = {cache->getMemLockGlobalName(), cache->getMemLockReaderName(kReader)};
    auto present = [](const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0;
    };
    pid_t user = cachetest::spawnHolding([&](auto hold) {
        SharedMemoryCache mine({kReader}, 0xFFFFFFFF, prefix);
        if (mine.add(kReader, "k", {1}) != kCacheOk) return 1;
        hold();
        return 0;
    });
    ASSERT_GT(user, 0);
    ASSERT_EQ(0, kill(user, SIGKILL));
    EXPECT_EQ(128 + SIGKILL, waitFor(user));
    for (const auto& s : segments) EXPECT_TRUE(present("/dev/shm" + core::IpcName::sharedMemoryName(s))) << s;

    cache.reset();
    for (const auto& s : segments) {
        EXPECT_FALSE(present("/dev/shm" + core::IpcName::sharedMemoryName(s))) << s;
        EXPECT_FALSE(present(core::IpcName::mutexKeyPath(core::SharedMemory::guardName(s)))) << s;
    }
    for (const auto& m : mutexes) EXPECT_FALSE(present(core::IpcName::mutexKeyPath(m))) << m;
}

TEST_F(Cache, CorruptSegmentIsWipedAndRebuilt) {
    {
        SharedMemoryCache cache({kReader}, 0xFFFFFFFF, prefix);
        ASSERT_EQ(kCacheOk, cache.add(kReader, "k", {1, 2}));
        // A writer killed in the middle of its change left a hostile name length in the reader segment.
        core::SharedMemory seg(cache.getMemSharedReaderName(kReader), 0,
                               SharedMemoryCache::kReaderSegmentSize, true);
        ASSERT_TRUE(seg.checkValid());
        const uint64_t huge = 0x7FFFFFFFFFFFFFFFull;
        seg.beginChange();
        std::memcpy(seg.address() + 4, &huge, 8);
        Bytes v;
        // This process goes on with its own copy; the segment is rewritten whole at the next save.
        EXPECT_EQ(kCacheOk, cache.get(kReader, "k", v));
        EXPECT_EQ((Bytes{1, 2}), v);
        EXPECT_EQ(0, seg.address()[4]);
        EXPECT_EQ(kCacheOk, cache.add(kReader, "k2", {3}));
        ReaderCacheInfo stored;
        ASSERT_TRUE(serialization::Deserializer(seg.address(), seg.size()).deserialize(stored));
        EXPECT_EQ(2u, stored.dataObjects.size());

        // A wiped global segment gets a fresh global record from the next process.
        core::SharedMemory global(cache.getMemSharedGlobalName(), 0, SharedMemoryCache::kGlobalSegmentSize,
                                  true);
        global.beginChange();
        std::memset(global.address(), 0xFF, 64);
        SharedMemoryCache next({kReader}, 0xFFFFFFFF, prefix);
        GlobalCacheInfo g;
        ASSERT_TRUE(serialization::Deserializer(global.address(), global.size()).deserialize(g));
        EXPECT_EQ(1, g.version);
        EXPECT_EQ(1u, g.readers.count(kReader));
    }
}

TEST_F(Cache, RecordTooLargeForItsSegmentIsRefused) {
    SharedMemoryCache cache({kReader}, 0xFFFFFFFF, prefix);
    ASSERT_EQ(kCacheOk, cache.add(kReader, "a", Bytes(6000000, 1)));
    EXPECT_EQ(kCacheFailure, cache.add(kReader, "b", Bytes(6000000, 2)));
    Bytes v;
    EXPECT_EQ(kCacheNotFound, cache.get(kReader, "b", v));
    EXPECT_EQ(kCacheOk, cache.get(kReader, "a", v));
    EXPECT_EQ(6000000u, v.size());
    // Shrinking leaves nothing of the old record behind the new one.
    ASSERT_EQ(kCacheOk, cache.remove(kReader, "a"));
    core::SharedMemory seg(cache.getMemSharedReaderName(kReader), 0, SharedMemoryCache::kReaderSegmentSize,
                           true);
    auto end = serialization::Deserializer::extentOfReader(seg.address(), seg.size());
    ASSERT_TRUE(end.has_value());
    const uint8_t* p = seg.address();
    EXPECT_TRUE(std::all_of(p + *end, p + 6100000, [](uint8_t b) { return b == 0; }));
}

TEST_F(Cache, ReadersAddedLaterAndPerUserNames) {
    SharedMemoryCache cache({}, 0xFFFFFFFF, prefix);
    // An empty list on a fresh machine writes no global record.
    core::SharedMemory global(cache.getMemSharedGlobalName(), 0, SharedMemoryCache::kGlobalSegmentSize, true);
    EXPECT_EQ(0, global.address()[0]);
    const std::string odd = "ACS ../../etc/passwd 01";
    EXPECT_EQ(kCacheUnknownReader, cache.add(odd, "k", {1}));
    EXPECT_EQ(kCacheOk, cache.addReader(odd));
    EXPECT_EQ(kCacheOk, cache.add(odd, "k", {1}));
    GlobalCacheInfo g;
    ASSERT_TRUE(serialization::Deserializer(global.address(), global.size()).deserialize(g));
    EXPECT_EQ(1u, g.readers.count(odd));

    // The segment is private to the user: no '/' from the reader name, mode 0600.
    const std::string shm = core::IpcName::sharedMemoryName(cache.getMemSharedReaderName(odd));
    EXPECT_EQ(std::string::npos, shm.find('/', 1));
    int fd = shm_open(shm.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(0, fstat(fd, &st));
    close(fd);
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(geteuid(), st.st_uid);

    // Another process that finds the reader already known creates nothing for it.
    pid_t child = spawn([&] {
        SharedMemoryCache other({}, 0xFFFFFFFF, prefix);
        Bytes v;
        return other.addReader(odd) == kCacheOk && !other.isReaderCached(odd) ? 0 : 1;
    });
    EXPECT_EQ(0, waitFor(child));
    EXPECT_EQ(kCacheOk, cache.removeReader(odd));

    // Over-long names are bounded by the object names, not refused.
    const std::string longName(400, 'R');
    EXPECT_EQ(kCacheOk, cache.addReader(longName));
    EXPECT_EQ(kCacheOk, cache.add(longName, "k", {2}));
    Bytes v;
    EXPECT_EQ(kCacheOk, cache.get(longName, "k", v));
    EXPECT_EQ(kCacheOk, cache.removeReader(longName));
}

TEST_F(Cache, DiagnosticDumpShowsNoClearSecrets) {
    SharedMemoryCache cache({kReader}, 0xFFFFFFFF, prefix);
    ASSERT_EQ(kCacheOk, cache.updateSMParameters(kReader, true, Bytes(8, 0x5C), {}));
    ASSERT_EQ(kCacheOk, cache.add(kReader, "k", {1}));
    ::testing::internal::CaptureStdout();
    cache.displayInfo("");
    cache.displayInfo(kReader);
    cache.displayInfo("unknown");
    const std::string text = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, text.find("GlobalCacheInfo\n\tVersion: 1\n\tUID: "));
    EXPECT_NE(std::string::npos, text.find("\tEvent on Reader: " + kReader + "\n\tReader: " + kReader));
    EXPECT_NE(std::string::npos, text.find("\t SM=1"));
    EXPECT_NE(std::string::npos, text.find("\t nbObjects=1"));
    EXPECT_NE(std::string::npos, text.find("\tEvent on Reader: unknown\n"));
    EXPECT_EQ(std::string::npos, text.find("5C5C5C5C5C5C5C5C"));
}

TEST_F(Cache, ASegmentThatIsNotPrivateIsNotUsedAndTheCacheGoesOnInProcess) {
    // Someone made the reader's segment readable by others before we came.
    const std::string readerShm = core::IpcName::sharedMemoryName(prefix + "Corvex_ReaderData_" + kReader);
    int fd = shm_open(readerShm.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    fchmod(fd, 0644);
    close(fd);
    {
        SharedMemoryCache cache({kReader}, 0xFFFFFFFF, prefix);
        EXPECT_TRUE(cache.isValid());
        EXPECT_EQ(kCacheOk, cache.add(kReader, "k", {1, 2, 3}));
        Bytes v;
        EXPECT_EQ(kCacheOk, cache.get(kReader, "k", v));
        EXPECT_EQ((Bytes{1, 2, 3}), v);
        struct stat st {};
        fd = shm_open(readerShm.c_str(), O_RDONLY, 0);
        ASSERT_GE(fd, 0);
        fstat(fd, &st);
        close(fd);
        EXPECT_EQ(0, st.st_size);  // nothing was written into it
    }
    shm_unlink(readerShm.c_str());
}

// Adding the value an entry holds keeps its protected form, but only while
// that form still reads back as the value: under another protection key the
// value is protected again.
TEST_F(Cache, AddingTheHeldValueAgainKeepsItReadable) {
    SharedMemoryCache cache({kReader}, 0xFFFFFFFF, prefix);
    const Bytes value(100, 0x42);
    ASSERT_EQ(kCacheOk, cache.add(kReader, "k", value));
    const Bytes before = cache.getReadersInfo(kReader)->dataObjects.at("k").data;
    const Bytes token = cache.getGlobalCacheInfo().readers.at(kReader);
    ASSERT_EQ(kCacheOk, cache.add(kReader, "k", value));
    EXPECT_EQ(before, cache.getReadersInfo(kReader)->dataObjects.at("k").data);
    EXPECT_NE(token, cache.getGlobalCacheInfo().readers.at(kReader));  // the stamps are still renewed

    // A segment that did not decode is written again, even for an add that changes nothing here.
    core::SharedMemory seg(cache.getMemSharedReaderName(kReader), 0, SharedMemoryCache::kReaderSegmentSize,
                           true);
    ASSERT_TRUE(seg.checkValid());
    seg.beginChange();  // and its writer killed before the end
    std::memset(seg.address() + 4, 0xFF, 8);
    ASSERT_EQ(kCacheOk, cache.add(kReader, "k", value));
    ReaderCacheInfo stored;
    ASSERT_TRUE(serialization::Deserializer(seg.address(), seg.size()).deserialize(stored));
    ASSERT_EQ(1u, stored.dataObjects.count("k"));
    EXPECT_EQ(before, stored.dataObjects.at("k").data);

    crypto::setMemoryProtectionSetting(std::string(64, '7'), std::string(32, '1'));
    ASSERT_EQ(kCacheOk, cache.add(kReader, "k", value));
    EXPECT_NE(before, cache.getReadersInfo(kReader)->dataObjects.at("k").data);
    Bytes back;
    ASSERT_EQ(kCacheOk, cache.get(kReader, "k", back));
    EXPECT_EQ(value, back);
    // A value of the same length that differs is stored.
    Bytes other = value;
    other.back() = 0x43;
    ASSERT_EQ(kCacheOk, cache.add(kReader, "k", other));
    ASSERT_EQ(kCacheOk, cache.get(kReader, "k", back));
    EXPECT_EQ(other, back);
}

// Reads decide from a consistent copy of the segments and take no lock; a change takes the
// reader's lock and the global one once each (one semaphore operation to take, one to give back).
TEST_F(Cache, ReadsTakeNoLockAndAChangeTakesEachLockOnce) {
    SharedMemoryCache cache({kReader}, 0xFFFFFFFF, prefix);
    pid_t writer = spawn([&] {
        SharedMemoryCache other({kReader}, 0xFFFFFFFF, prefix);
        bool ok = other.add(kReader, "file", Bytes(3000, 0x42)) == kCacheOk &&
                  other.addCredential(kReader, "User PIN", {'1', '2', '3', '4'}, true) == kCacheOk &&
                  other.updateCardParameters(kReader, 4, 11, {0xA0, 0x00}) == kCacheOk;
        return ok ? 0 : 1;
    });
    ASSERT_EQ(0, waitFor(writer));

    auto reads = [&] {
        Bytes file, pin, aid, ssc, mcv, stamp;
        int32_t type = 0, profile = 0;
        bool smOn = false, entering = true;
        std::vector<std::string> names;
        EXPECT_EQ(kCacheOk, cache.get(kReader, "file", file));
        EXPECT_EQ(Bytes(3000, 0x42), file);
        EXPECT_EQ(kCacheNotFound, cache.get(kReader, "absent", file));
        EXPECT_EQ(kCacheOk, cache.list(kReader, names));
        EXPECT_EQ(kCacheOk, cache.getCredential(kReader, "User PIN", pin));
        EXPECT_EQ((Bytes{'1', '2', '3', '4'}), pin);
        EXPECT_TRUE(cache.isCredentialSet(kReader, "User PIN"));
        EXPECT_EQ(kCacheOk, cache.getCardParameters(kReader, type, profile, aid));
        EXPECT_EQ(4, type);
        EXPECT_EQ(kCacheOk, cache.getSMParameters(kReader, smOn, ssc, mcv));
        EXPECT_EQ(kCacheOk, cache.getEnteringCredential(kReader, entering));
        EXPECT_EQ(kCacheOk, cache.getLastUpdate(kReader, stamp));
    };
    // Opening the cache over stored records: each of its four mutexes (the two segments' and
    // their users' guards) is opened in one operation, each region mapped under its guard (two
    // more), and no record is read under a lock.
    uint64_t before = core::NamedMutex_Operations();
    auto opened = std::make_unique<SharedMemoryCache>(std::vector<std::string>{kReader}, 0xFFFFFFFF, prefix);
    EXPECT_EQ(core::NamedMutex_Operations() - before, 8u);
    opened.reset();

    // What another process wrote, then what this one wrote itself.
    before = core::NamedMutex_Operations();
    for (int i = 0; i < 3; ++i) reads();
    EXPECT_EQ(before, core::NamedMutex_Operations());

    before = core::NamedMutex_Operations();
    ASSERT_EQ(kCacheOk, cache.add(kReader, "mine", {7}));
    EXPECT_EQ(before + 4, core::NamedMutex_Operations());

    before = core::NamedMutex_Operations();
    reads();
    Bytes mine;
    EXPECT_EQ(kCacheOk, cache.get(kReader, "mine", mine));
    EXPECT_EQ(Bytes{7}, mine);
    EXPECT_EQ(before, core::NamedMutex_Operations());
}

// One process rewrites a reader record without pause (each record whole: card type, profile and
// application identifier tell the same number, and a file that number fills; lengths stay the
// same, so a copy torn between two writes would still decode) while another reads it without
// the lock: every read sees one whole record, and the last read sees the last write.
TEST_F(Cache, ReadsWithoutTheLockSeeOnlyWholeRecordsWhileAnotherProcessWrites) {
    SharedMemoryCache cache({kReader}, 0xFFFFFFFF, prefix);
    constexpr int kWrites = 400;
    auto fileOf = [](int n) { return Bytes(20000, static_cast<uint8_t>(n)); };
    ASSERT_EQ(kCacheOk, cache.updateCardParameters(kReader, 0, 0, Bytes(32, 0)));
    int go[2];
    ASSERT_EQ(0, pipe(go));
    pid_t writer = spawn([&] {
        close(go[1]);
        char c = 0;
        if (read(go[0], &c, 1) != 1) return 2;
        SharedMemoryCache other({kReader}, 0xFFFFFFFF, prefix);
        for (int n = 1; n <= kWrites; ++n) {
            if (other.add(kReader, "file", fileOf(n)) != kCacheOk) return 1;
            const Bytes aid(32, static_cast<uint8_t>(n));
            if (other.updateCardParameters(kReader, n, n, aid) != kCacheOk) return 1;
        }
        return 0;
    });
    close(go[0]);
    ASSERT_EQ(1, write(go[1], "x", 1));
    close(go[1]);
    int reads = 0, last = 0, status = -1;
    bool done = false;
    while (!done) {
        done = waitpid(writer, &status, WNOHANG) != 0;
        int32_t type = -1, profile = -1;
        Bytes aid, file;
        ASSERT_EQ(kCacheOk, cache.getCardParameters(kReader, type, profile, aid));
        ASSERT_EQ(type, profile);
        ASSERT_GE(type, last);  // never an older record than one seen before
        last = type;
        ASSERT_EQ(aid, Bytes(32, static_cast<uint8_t>(type)));
        const uint32_t rc = cache.get(kReader, "file", file);
        if (type > 0) {
            ASSERT_EQ(kCacheOk, rc);
            // The file of this number's write or of a later one, whole.
            ASSERT_FALSE(file.empty());
            const int n = type + ((file[0] - type) & 0xFF);
            ASSERT_LE(n, kWrites);
            ASSERT_EQ(fileOf(n), file) << type;
        }
        ++reads;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(kWrites, last);
    EXPECT_GT(reads, 10);
}
