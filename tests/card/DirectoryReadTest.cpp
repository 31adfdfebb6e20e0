// Directory files read to the end of their records: where the records end in the bytes read, the
// READ BINARY commands that takes on the file-system card, what the service returns and caches
// (the whole file, as before), and the SELECT of an application the card is known to be at, left
// out of a file read.
#include <gtest/gtest.h>

#include <optional>

#include "CardBench.h"

using namespace cardtest;
using chipcore::card::CardService;
using chipcore::datamodel::CardPath;

namespace {

constexpr std::size_t kToEnd = SIZE_MAX;

std::vector<std::string> readCommands(const cardemu::CardStack& stack) {
    std::vector<std::string> out;
    for (const auto& a : stack.sent)
        if (a.size() > 1 && a[1] == 0xB0) out.push_back(hex(a));
    return out;
}

// n records of the given size (a SEQUENCE each, short or long form), then room of zero bytes.
Bytes directory(std::size_t records, std::size_t recordSize, std::size_t room, uint8_t padding = 0x00) {
    Bytes out;
    for (std::size_t i = 0; i < records; ++i) {
        const std::size_t header = recordSize - 2 < 0x80 ? 2 : recordSize - 3 < 0x100 ? 3 : 4;
        const std::size_t value = recordSize - header;
        out.push_back(0x30);
        if (header == 3) out.push_back(0x81);
        if (header == 4) {
            out.push_back(0x82);
            out.push_back(static_cast<uint8_t>(value >> 8));
        }
        out.push_back(static_cast<uint8_t>(value));
        out.insert(out.end(), value, static_cast<uint8_t>(0x40 + i));
    }
    out.resize(std::max(room, out.size()), padding);
    return out;
}

}  // namespace

TEST(DirectoryRead, WhereTheRecordsEnd) {
    const struct {
        const char* name;
        Bytes bytes;
        std::optional<std::size_t> end;
    } cases[] = {
        {"records, then zero padding", bytes("30 02 01 02 A0 01 05 00 00"), 7},
        {"records, then FF padding", bytes("30 02 01 02 FF FF"), 4},
        {"padding at once", bytes("00 00 00"), 0},
        {"long-form lengths", bytes("30 81 02 01 02 A1 82 00 01 07 00"), 10},
        {"a tag of two bytes", bytes("BF 21 01 09 00"), 4},
        // The bytes read so far do not show the end: the read goes on.
        {"a record cut off", bytes("30 05 01 02 03"), std::nullopt},
        {"a length cut off", bytes("30 02 01 02 30 82 01"), std::nullopt},
        {"whole records up to the last byte", bytes("30 02 01 02"), std::nullopt},
        {"an indefinite length", bytes("30 80 01 00 00 00"), std::nullopt},
        {"a length field of four bytes", bytes("30 84 00 00 00 01 05 00"), std::nullopt},
        {"nothing read", Bytes{}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CardService::directoryContentEnd(c.bytes.data(), c.bytes.size()), c.end) << c.name;
}

TEST(DirectoryRead, ReadsStopAtTheChunkThatHoldsTheEnd) {
    Bytes stale = directory(1, 40, 1024);
    stale[600] = 0x30;  // bytes after the padding are no entries
    Bytes staleRead = stale;
    staleRead[600] = 0x00;
    const struct {
        const char* name;
        Bytes file;
        Bytes answer;  // empty: the file
        std::vector<std::string> reads;
    } cases[] = {
        {"records in the first chunk", directory(3, 60, 2048), {}, {"00 B0 00 00 00"}},
        {"a record across the first chunk's end", directory(3, 100, 2048), {}, {"00 B0 00 00 00", "00 B0 01 00 00"}},
        {"FF padding", directory(1, 200, 1024, 0xFF), {}, {"00 B0 00 00 00"}},
        {"a long record", directory(1, 700, 2048), {}, {"00 B0 00 00 00", "00 B0 01 00 00", "00 B0 02 00 00"}},
        {"bytes after the padding", stale, staleRead, {"00 B0 00 00 00"}},
        // No padding: the file to its end, as before.
        {"records fill the room", directory(4, 128, 512), {}, {"00 B0 00 00 00", "00 B0 01 00 00"}},
        {"no room", directory(2, 50, 100), {}, {"00 B0 00 00 00"}},
    };
    for (const auto& c : cases) {
        const Bytes& answer = c.answer.empty() ? c.file : c.answer;
        FileSystemBench b;
        b.card.addEf({}, 0x4401, c.file);
        ASSERT_EQ(b.iso.selectEF(0x4401), 0u) << c.name;
        Buffer out;
        EXPECT_EQ(b.iso.readBinaryContent(out, c.file.size(), CardService::directoryContentEnd), 0u) << c.name;
        EXPECT_EQ(out.data(), answer) << c.name;
        EXPECT_EQ(readCommands(b.stack), c.reads) << c.name;
        // Without a known size the room is not known: the read goes to the end of the file.
        FileSystemBench unsized;
        unsized.card.addEf({}, 0x4401, c.file);
        ASSERT_EQ(unsized.iso.selectEF(0x4401), 0u);
        EXPECT_EQ(unsized.iso.readBinaryContent(out, kToEnd, CardService::directoryContentEnd), 0u) << c.name;
        EXPECT_EQ(out.data(), c.file) << c.name;
        EXPECT_EQ(readCommands(unsized.stack).size(), c.file.size() / 256 + 1) << c.name;
    }
}

TEST(DirectoryRead, TheServiceReturnsAndCachesTheWholeFile) {
    ServiceBench b;
    MapCache cache;
    b.service.setCacheHandler(cache.handlers());
    const Bytes file = directory(2, 90, 2048);
    b.card.addEf({0x5000, 0x5100}, 0x4402, file);
    CardPath path;
    path.adfList.push_back(ServiceBench::kApplication);
    path.id = 0x4402;
    // The whole file after one READ BINARY: a rewrite of it keeps its size.
    Bytes out;
    ASSERT_EQ(b.service.readDirectoryFile(path, out), CardService::kOk);
    EXPECT_EQ(out, file);
    EXPECT_EQ(readCommands(b.stack).size(), 1u);
    EXPECT_EQ(cache.entries.at(CardService::fileCacheKey(path)), file);
    // A second read, of either kind, takes the cached file.
    const std::size_t sent = b.stack.sent.size();
    Bytes again;
    ASSERT_EQ(b.service.readFile(path, again, false, false), CardService::kOk);
    EXPECT_EQ(again, file);
    EXPECT_EQ(b.stack.sent.size(), sent);
}

TEST(DirectoryRead, AFileReadLeavesOutTheSelectOfTheApplicationTheCardIsAt) {
    for (bool known : {false, true}) {
        cardemu::FileSystemCard card;
        KnowingStack stack(card);
        CardService service(&stack, chipcore::iso7816::Aid(ServiceBench::kApplet),
                            chipcore::iso7816::Aid(ServiceBench::kApplication), chipcore::card::CardProfile::Generic);
        card.addDf({}, 0x5000, ServiceBench::kApplet);
        card.addDf({0x5000}, 0x5100, ServiceBench::kApplication);
        card.addEf({0x5000, 0x5100}, 0x4403, directory(1, 20, 20));
        CardPath path;
        path.adfList.push_back(ServiceBench::kApplication);
        path.id = 0x4403;
        // The card is at the application either way; the stack knows it or not.
        ASSERT_EQ(service.selectApplication(false), CardService::kOk);
        if (known) stack.current = ServiceBench::kApplication;
        stack.sent.clear();
        Bytes out;
        ASSERT_EQ(service.readFile(path, out, true, true), CardService::kOk) << known;
        std::size_t selects = 0;
        for (const auto& a : stack.sent) selects += a.size() > 2 && a[1] == 0xA4 && a[2] == 0x04;
        EXPECT_EQ(selects, known ? 0u : 1u) << known;
        // Another application the card is known to be at is no reason to leave the SELECT out.
        stack.current = ServiceBench::kApplet;
        stack.sent.clear();
        ASSERT_EQ(service.readFile(path, out, true, true), CardService::kOk);
        EXPECT_EQ(stack.sent.size(), 3u);
    }
}
