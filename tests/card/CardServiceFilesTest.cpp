// The card service's file access and file cache against the file-system card: cache keys, the
// cache rules of reads, writes, deletes and data objects, and the shared cache across processes
// bound to the card in the reader.
#include <gtest/gtest.h>

#include <map>

#include "CardBench.h"
#include "cache/CacheTestSupport.h"
#include "chipcore/cache/SharedMemoryCache.h"
#include "chipcore/card/cardservice/CardCache.h"

using namespace cardtest;
using chipcore::card::CardService;
using chipcore::card::CardServiceInterface;
using chipcore::datamodel::CardPath;

namespace {

constexpr uint32_t kOk = 0;

CardPath path(std::initializer_list<Bytes> directories, uint16_t id) {
    CardPath p;
    for (const auto& d : directories) p.adfList.push_back(d);
    p.id = id;
    return p;
}

const Bytes kMf = bytes("3F 00");
const Bytes kDf = bytes("50 00");

struct FilesBench : ServiceBench {
    FilesBench() {
        card.addEf({0x5000}, 0x4401, bytes("01 02 03 04 05"));
        service.setCacheHandler(cache.handlers());
    }
    MapCache cache;
};

}  // namespace

TEST(CardServiceFiles, CacheKeys) {
    EXPECT_EQ(CardService::fileCacheKey(path({bytes("3F 00"), bytes("50 15")}, 0x4401)), "!EF!:3F00:5015:4401");
    EXPECT_EQ(CardService::fileCacheKey(path({bytes("A0 00 00 00 01 02 03")}, 0x5031)), "!EF!:A0000000010203:5031");
    EXPECT_EQ(CardService::fileCacheKey(path({}, 0x2F00)), "!EF!:2F00");
    ServiceBench b;
    EXPECT_EQ(b.service.dataObjectCacheKey(0x5FC102), "!A0000000010203!DO!005FC102");
    CardService bare(nullptr, {}, {}, chipcore::card::CardProfile::Generic);
    EXPECT_EQ(bare.dataObjectCacheKey(0x5FC102), "!!DO!005FC102");
}

TEST(CardServiceFiles, ReadsOnceThenFromTheCache) {
    FilesBench b;
    const CardPath p = path({kMf, kDf}, 0x4401);
    Bytes out;
    ASSERT_EQ(b.service.readFile(p, out, false, false), kOk);
    EXPECT_EQ(hex(out), "01 02 03 04 05");
    const int reads = b.card.count(0xB0);
    EXPECT_GT(reads, 0);
    const std::size_t sent = b.stack.sent.size();
    Bytes again;
    ASSERT_EQ(b.service.readFile(p, again, false, false), kOk);
    EXPECT_EQ(again, out);
    EXPECT_EQ(b.stack.sent.size(), sent) << "a cached file is read without any APDU";

    // A forced read goes to the card and refreshes the entry; no-store leaves it alone.
    b.card.addEf({0x5000}, 0x4402, bytes("AA"));
    b.cache.entries["!EF!:3F00:5000:4401"] = bytes("EE");
    ASSERT_EQ(b.service.readFile(p, again, true, false), kOk);
    EXPECT_EQ(hex(b.cache.entries["!EF!:3F00:5000:4401"]), "01 02 03 04 05");
    ASSERT_EQ(b.service.readFile(path({kMf, kDf}, 0x4402), again, false, true), kOk);
    EXPECT_EQ(b.cache.entries.count("!EF!:3F00:5000:4402"), 0u);

    // A cached empty file is an empty success.
    b.cache.entries["!EF!:3F00:5000:4403"] = {};
    again = bytes("01");
    EXPECT_EQ(b.service.readFile(path({kMf, kDf}, 0x4403), again, false, false), kOk);
    EXPECT_TRUE(again.empty());
}

// The card's answer that a file is not there is kept like a content for a path from the MF or
// an application: asked once, then answered from the cache until the file is created. A path
// from the current directory is asked each time; a forced read asks the card.
TEST(CardServiceFiles, AbsentFilesAreKeptForPathsFromAFixedPlace) {
    // The base service builds no control parameters: these name a transparent EF of the size.
    struct Creating : CardService {
        using CardService::CardService;
        Status buildEFControlProperties(const chipcore::datamodel::FileAccessConditions&, const CardPath& p,
                                        uint16_t size, Bytes& fcp) override {
            fcp = {0x62, 0x0B, 0x80, 0x02, uint8_t(size >> 8), uint8_t(size), 0x82,
                   0x01, 0x01, 0x83, 0x02, uint8_t(p.id >> 8), uint8_t(p.id)};
            return kOk;
        }
    };
    FilesBench b;
    Creating service(&b.stack, chipcore::iso7816::Aid(ServiceBench::kApplet), {},
                     chipcore::card::CardProfile::Generic);
    service.setCacheHandler(b.cache.handlers());
    constexpr uint32_t kNotFound = 0xA0020001;
    for (const CardPath& missing : {path({kMf, kDf}, 0x4499), path({ServiceBench::kApplet}, 0x4499)}) {
        SCOPED_TRACE(CardService::fileCacheKey(missing));
        Bytes out = bytes("01");
        EXPECT_EQ(service.readFile(missing, out, false, false), kNotFound);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(b.cache.entries.count(CardService::absentFileKey(missing)), 1u);
        std::size_t sent = b.stack.sent.size();
        EXPECT_EQ(service.readFile(missing, out, false, false), kNotFound);
        EXPECT_EQ(b.stack.sent.size(), sent) << "answered from the cache";
        EXPECT_EQ(service.readFile(missing, out, true, false), kNotFound);
        EXPECT_GT(b.stack.sent.size(), sent) << "a forced read asks the card";
    }
    EXPECT_EQ(CardService::absentFileKey(path({kMf, kDf}, 0x4499)), "!EF!:3F00:5000:4499!ABSENT");

    // No-store keeps nothing; a path from the current directory names another file in each one.
    Bytes out;
    EXPECT_EQ(service.readFile(path({kMf, kDf}, 0x4498), out, false, true), kNotFound);
    EXPECT_EQ(b.cache.entries.count("!EF!:3F00:5000:4498!ABSENT"), 0u);
    for (int i = 0; i < 2; ++i) {
        const std::size_t sent = b.stack.sent.size();
        EXPECT_EQ(service.readFile(path({}, 0x4497), out, false, false), kNotFound);
        EXPECT_GT(b.stack.sent.size(), sent);
    }
    EXPECT_EQ(b.cache.entries.count("!EF!:4497!ABSENT"), 0u);

    // Once created, the file is read from the card.
    const CardPath created = path({kMf, kDf}, 0x4499);
    ASSERT_EQ(service.createFile(created, 3, {}), kOk);
    EXPECT_EQ(b.cache.entries.count(CardService::absentFileKey(created)), 0u);
    ASSERT_EQ(service.readFile(created, out, false, false), kOk);
    EXPECT_EQ(hex(out), "00 00 00");
}

TEST(CardServiceFiles, FilesOfPrivateObjectsAreNeverCached) {
    FilesBench b;
    auto content = std::make_unique<chipcore::datamodel::SmartCard>("card");
    auto application = std::make_unique<chipcore::datamodel::Application>("app", kDf);
    auto secret = std::make_unique<chipcore::datamodel::OpaqueDataObject>(path({kMf, kDf}, 0x4401), "", "secret",
                                                                          true, true, true, true);
    application->addOpaqueDataObject(std::move(secret));
    content->addApplication(std::move(application), false);
    b.service.setCardContent(std::move(content));
    Bytes out;
    ASSERT_EQ(b.service.readFile(path({kMf, kDf}, 0x4401), out, false, false), kOk);
    EXPECT_TRUE(b.cache.entries.empty());
    b.cache.entries["!EF!:3F00:5000:4401"] = bytes("EE");
    ASSERT_EQ(b.service.readFile(path({kMf, kDf}, 0x4401), out, false, false), kOk);
    EXPECT_EQ(hex(out), "01 02 03 04 05") << "a cached copy of a protected file is not served";
}

TEST(CardServiceFiles, UpdateRules) {
    FilesBench b;
    const CardPath p = path({kMf, kDf}, 0x4401);
    // Longer than the maximum: refused before any APDU.
    EXPECT_EQ(b.service.updateFile(p, pattern(11), 10, false, false), 0xA0020014u);
    EXPECT_TRUE(b.stack.sent.empty());
    // Maximum 0 and all ones never refuse by length; a different length needs a resize, which
    // this card cannot do: nothing is written.
    EXPECT_EQ(b.service.updateFile(p, pattern(11), 0, false, false), 0xA0020000u);
    EXPECT_EQ(b.service.updateFile(p, pattern(11), CardServiceInterface::kNoMaximumSize, false, false),
              0xA0020000u);
    EXPECT_EQ(b.card.count(0xD6), 0);
    // Same length: written and cached; a failed write leaves the entry.
    ASSERT_EQ(b.service.updateFile(p, bytes("0A 0B 0C 0D 0E"), 10, false, false), kOk);
    EXPECT_EQ(hex(b.card.content({0x5000, 0x4401})), "0A 0B 0C 0D 0E");
    EXPECT_EQ(hex(b.cache.entries["!EF!:3F00:5000:4401"]), "0A 0B 0C 0D 0E");
    EXPECT_NE(b.service.updateFile(path({kMf, kDf}, 0x4499), bytes("01"), 10, false, false), kOk);
    EXPECT_EQ(b.cache.entries.count("!EF!:3F00:5000:4499"), 0u);
}

TEST(CardServiceFiles, DeleteRules) {
    FilesBench b;
    // Nothing to delete: success without DELETE FILE.
    EXPECT_EQ(b.service.deleteFile(path({kMf, kDf}, 0x4499)), kOk);
    EXPECT_EQ(b.card.count(0xE4), 0);
    Bytes out;
    ASSERT_EQ(b.service.readFile(path({kMf, kDf}, 0x4401), out, false, false), kOk);
    ASSERT_EQ(b.service.deleteFile(path({kMf, kDf}, 0x4401)), kOk);
    EXPECT_FALSE(b.card.exists({0x5000, 0x4401}));
    EXPECT_EQ(b.cache.entries.count("!EF!:3F00:5000:4401"), 0u);
}

TEST(CardServiceFiles, DataObjectsThroughTheCache) {
    FilesBench b;
    b.card.putObject(0x0101, bytes("01 02"));
    b.card.putObject(0x0102, bytes("01 02 03"));
    Bytes out;
    ASSERT_EQ(b.service.getData(0x0101, out, true, false), kOk);
    ASSERT_EQ(b.service.getData(0x0102, out, true, false), kOk);
    EXPECT_EQ(b.cache.entries.count(b.service.dataObjectCacheKey(0x0101)), 0u) << "two bytes are not kept";
    EXPECT_EQ(hex(b.cache.entries[b.service.dataObjectCacheKey(0x0102)]), "01 02 03");
    // An empty cached object is a miss.
    b.cache.entries[b.service.dataObjectCacheKey(0x0101)] = {};
    out.clear();
    ASSERT_EQ(b.service.getData(0x0101, out, true, false), kOk);
    EXPECT_EQ(hex(out), "01 02");

    // PUT DATA caches the GET DATA form; empty data removes the entry.
    ASSERT_EQ(b.service.putData(0x5FC105, bytes("AA BB"), false, false), kOk);
    EXPECT_EQ(hex(b.cache.entries[b.service.dataObjectCacheKey(0x5FC105)]), "53 02 AA BB");
    ASSERT_EQ(b.service.putData(0x5FC105, {}, false, false), kOk);
    EXPECT_EQ(b.cache.entries.count(b.service.dataObjectCacheKey(0x5FC105)), 0u);
}

// The shared cache: a file read in one process is found by another process serving the same
// card in the same reader; another card in that reader is read afresh.
class CardServiceSharedCache : public cachetest::ProtectedTest {};

TEST_F(CardServiceSharedCache, BoundToTheCardInTheReader) {
    const std::string reader = "Virtual Reader 0";
    const CardPath p = path({kMf, kDf}, 0x4401);
    const Bytes identity = bytes("3B 80 80 01 01 00 11 22");
    // The segment lives while a process holds it: the first process stays while the others run.
    chipcore::cache::SharedMemoryCache first({reader}, 0xFFFFFFFF, prefix);
    {
        ServiceBench b;
        b.card.addEf({0x5000}, 0x4401, bytes("01 02 03"));
        b.service.setCacheHandler(chipcore::card::bindCardCache(first, reader, identity));
        Bytes out;
        ASSERT_EQ(b.service.readFile(p, out, false, false), kOk);
        ASSERT_GT(b.card.count(0xB0), 0);
    }
    // Each child serves its own emulated card; its answer is the number of READ BINARY it saw,
    // or 100 when the content read was not the first card's.
    auto child = [&](const Bytes& cardIdentity, const Bytes& content) {
        return cachetest::spawn([&, cardIdentity, content] {
            chipcore::cache::SharedMemoryCache cache({reader}, 0xFFFFFFFF, prefix);
            ServiceBench b;
            b.card.addEf({0x5000}, 0x4401, content);
            b.service.setCacheHandler(chipcore::card::bindCardCache(cache, reader, cardIdentity));
            Bytes out;
            if (b.service.readFile(p, out, false, false) != 0) return 101;
            if (out != content) return 100;
            return b.card.count(0xB0);
        });
    };
    EXPECT_EQ(cachetest::waitFor(child(identity, bytes("01 02 03"))), 0) << "same card: no READ BINARY";
    const int fresh = cachetest::waitFor(child(bytes("3B 80 80 01 01 00 33 44"), bytes("09 08")));
    EXPECT_GT(fresh, 0) << "another card is read afresh";
    EXPECT_LT(fresh, 100) << "another card never gets the first card's file";
}
