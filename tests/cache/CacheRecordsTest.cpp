/*
 * Pins down the byte layout of the reader and global cache records and how the decoder behaves on
 * damaged input. Records are built in memory, turned into bytes by the Serializer, and then
 * compared with hand-written bytes or read back by the Deserializer, sometimes after single fields
 * have been overwritten. Several tests work out field offsets from encodedSize, so they rely on
 * the layout fixed by the first two tests. Sensitive fields are held as ProtectedValue objects,
 * which depend on a process-wide protection setting that the fixture installs before each test and
 * resets afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "chipcore/cache/CacheRecords.h"
#include "chipcore/cache/Serialization.h"
#include "chipcore/core/Conversions.h"
#include "chipcore/framework-crypto-secure/MemoryProtection.h"

using namespace chipcore;
using namespace chipcore::cache;
using chipcore::serialization::Deserializer;
using chipcore::serialization::Serializer;

namespace {

using Bytes = std::vector<uint8_t>;

// Drops spaces so that the expected bytes can be grouped by field. Adjacent literals are joined
// before the call, so one call can span many lines.
Bytes hex(const std::string& text) {
    std::string digits;
    for (char c : text)
        if (c != ' ') digits += c;
    return core::hexStringToBytes(digits);
}

// Besides encoding, it checks on every use that encodedSize equals the number of bytes really
// written. The offset calculations in later tests depend on that equality. The marker byte is
// removed before the result is returned.
Bytes encode(const ReaderCacheInfo& r) {
    Serializer s;
    Bytes out = {0xEE};  // appended to, not replaced
    s.serialize(r, out);
    EXPECT_EQ(0xEE, out[0]);
    out.erase(out.begin());
    EXPECT_EQ(Serializer::encodedSize(r), out.size());
    return out;
}

// ProtectedValue needs the protection setting in place, so each test starts with the same one. The
// reset also undoes the change made by the test that switches to another key.
class Records : public ::testing::Test {
protected:
    void SetUp() override { crypto::setMemoryProtectionSetting(std::string(64, 'A'), std::string(32, '5')); }
    void TearDown() override { crypto::resetMemoryProtectionSetting(); }
};

}  // namespace

// Integers are little-endian with 4 bytes, flags take 1 byte, and lengths and counts take 8. A key
// type of -1 is stored as FFFFFFFF. An unset protected value still takes 12 bytes, a zero data
// length of 8 and a zero clear length of 4, so the fields after it shift only with real content.
TEST_F(Records, EmptyReaderRecordHasTheFixedLayout) {
    ReaderCacheInfo r;
    r.version = 1;
    r.readerName = "RD";
    r.cardType = 4;
    r.cardProfile = 0x0B;
    r.aid = {0xA0, 0x00};
    r.smInfo.encKeyType = 2;
    r.smInfo.macKeyType = -1;
    r.lastUpdate = {0x33};
    const Bytes golden =
        hex("01000000"                             // version
            "0200000000000000 5244"                // readerName
            "04000000 0B000000"                    // cardType, cardProfile
            "0200000000000000 A000"                // aid
            "00"                                   // smOn
            "02000000 0000000000000000 00000000"   // encKeyType, encKey
            "FFFFFFFF 0000000000000000 00000000"   // macKeyType, macKey
            "0000000000000000 00000000"            // ssc
            "0000000000000000 00000000"            // mcv
            "00"                                   // enteringCredential
            "0100000000000000 33"                  // lastUpdate
            "0000000000000000 0000000000000000");  // dataObjects, credentials
    EXPECT_EQ(golden, encode(r));
}

// Covers what the empty record cannot: map entries and the global record. A map is a count
// followed by key length, key and value for each entry, and a protected value is its data length,
// the data and then the clear length. For the clear bytes 1, 2, 3 this is 10 hex, 16 encrypted
// bytes and 03000000.
TEST_F(Records, ProtectedEntriesAndGlobalRecordLayout) {
    ReaderCacheInfo r;
    r.version = 1;
    r.readerName = "R";
    r.smInfo.smOn = true;
    r.enteringCredential = true;
    ProtectedValue pv;
    ASSERT_TRUE(ProtectedValue::protect({1, 2, 3}, pv));
    r.dataObjects["K"] = pv;
    r.credentials["L"] = ProtectedValue();
    // The encrypted bytes are taken from the object itself, so the expected record fixes their
    // position and length but not their content.
    const std::string cipher = core::hexToString(pv.data);
    const Bytes golden =
        hex("01000000 0100000000000000 52 00000000 00000000 0000000000000000 01 00000000"
            "0000000000000000 00000000 00000000 0000000000000000 00000000"
            "0000000000000000 00000000 0000000000000000 00000000 01 0000000000000000"
            "0100000000000000 0100000000000000 4B 1000000000000000" +
            cipher + "03000000 0100000000000000 0100000000000000 4C 0000000000000000 00000000");
    EXPECT_EQ(golden, encode(r));

    GlobalCacheInfo g;
    g.version = 1;
    // Eight different byte values make the order visible: the number is stored as 08 07 up to 01.
    g.uid = 0x0102030405060708ull;
    g.readers["AB"] = {9, 8, 7, 6, 5, 4, 3, 2};
    Serializer s;
    Bytes out;
    s.serialize(g, out);
    EXPECT_EQ(hex("01000000 0807060504030201 0100000000000000 0200000000000000 4142 0800000000000000 "
                  "0908070605040302"),
              out);

    GlobalCacheInfo back;
    Deserializer d(out);
    ASSERT_TRUE(d.deserialize(back));
    // The decoder must stop exactly at the end of the record, and the extent found without
    // decoding must agree with it.
    EXPECT_EQ(out.size(), d.consumed());
    EXPECT_EQ(g.uid, back.uid);
    EXPECT_EQ(g.readers, back.readers);
    EXPECT_EQ(out.size(), Deserializer::extentOfGlobal(out.data(), out.size() + 0));
}

// Encrypted data fills whole 16-byte blocks with at least one byte of padding, so 15 bytes fit in
// one block while 16 need two. Empty input is a special case that stays at 0 bytes and still
// round-trips.
TEST_F(Records, ProtectedValueSizesAndRoundTrip) {
    for (auto [n, size] :
         std::vector<std::pair<size_t, size_t>>{{1, 16}, {15, 16}, {16, 32}, {17, 32}, {0, 0}}) {
        Bytes clear(n, 0x5A);
        ProtectedValue pv;
        ASSERT_TRUE(ProtectedValue::protect(clear, pv));
        EXPECT_EQ(size, pv.data.size()) << n;
        EXPECT_EQ(n, pv.length);
        // Starts with a stray byte to show that unprotect replaces the content, which matters most
        // for the empty value.
        Bytes back = {1};
        ASSERT_TRUE(pv.unprotect(back));
        EXPECT_EQ(clear, back);
    }
    // Another key cannot read it, and says so.
    ProtectedValue pv;
    ASSERT_TRUE(ProtectedValue::protect({1, 2, 3}, pv));
    // Only the first string differs from the fixture's setting. A failed unprotect must also leave
    // the output empty, so that no wrongly decrypted bytes reach the caller.
    crypto::setMemoryProtectionSetting(std::string(64, 'B'), std::string(32, '5'));
    Bytes back;
    EXPECT_FALSE(pv.unprotect(back));
    EXPECT_TRUE(back.empty());
}

// Lengths and counts in a stored record are checked against the bytes that are really there. A
// good record is decoded first, so the failures further down can be put down to the one change
// made in each copy.
TEST_F(Records, DecodingTrustsNoStoredLength) {
    ReaderCacheInfo r;
    r.version = 1;
    r.readerName = "Reader";
    ASSERT_TRUE(ProtectedValue::protect(Bytes(40, 1), r.dataObjects["!EF!:A000:0101"]));
    Bytes good = encode(r);

    ReaderCacheInfo back;
    Deserializer d(good);
    ASSERT_TRUE(d.deserialize(back));
    EXPECT_EQ("Reader", back.readerName);
    EXPECT_EQ(r.dataObjects.at("!EF!:A000:0101").data, back.dataObjects.at("!EF!:A000:0101").data);
    EXPECT_EQ(good.size(), Deserializer::extentOfReader(good.data(), good.size()));

    // A zero-filled segment is a record with version 0.
    Bytes zeros(4096, 0);
    ReaderCacheInfo none;
    // With every length and count zero, the record ends after 110 bytes, and the rest of the 4096
    // is ignored. Trailing bytes are therefore no error, which lets a record lie in a larger
    // segment.
    ASSERT_TRUE(Deserializer(zeros).deserialize(none));
    EXPECT_EQ(0, none.version);

    ReaderCacheInfo bare = r;
    bare.dataObjects.clear();
    // Without data objects or credentials a record ends in two 8-byte counts, and the first of
    // them is the one wanted. Everything before it is the same in good, so the offset holds there
    // too.
    const size_t countAt = Serializer::encodedSize(bare) - 16;  // the data-object count
    struct Case {
        const char* what;
        size_t offset;  // where to write the hostile 8-byte value
        uint64_t value;
    };
    // Offset 4 is the name length, directly after the 4-byte version. The first value is the
    // largest signed 64-bit number, the second is just the record's own size, which is too long
    // because the name starts at byte 12. The count asks for far more entries than the bytes can
    // hold.
    for (const Case& c : {Case{"name length past the end", 4, 0x7FFFFFFFFFFFFFFFull},
                          Case{"name length one beyond", 4, good.size()},
                          Case{"object count huge", countAt, 0xFFFFFFFFull}}) {
        Bytes bad = good;
        std::memcpy(bad.data() + c.offset, &c.value, 8);
        ReaderCacheInfo out;
        EXPECT_FALSE(Deserializer(bad).deserialize(out)) << c.what;
        EXPECT_FALSE(Deserializer::extentOfReader(bad.data(), bad.size()).has_value()) << c.what;
    }
    // Truncated anywhere: never decodes.
    for (size_t cut = 1; cut < good.size(); cut += 7) {
        ReaderCacheInfo out;
        EXPECT_FALSE(Deserializer(good.data(), cut).deserialize(out)) << cut;
    }
    // A protected value whose clear length does not match its bytes.
    Bytes odd = good;
    const size_t lengthAt = good.size() - 8 - 4;  // the entry's clear length, before the credential count
    // Overwrites the low byte, turning 40 into 99. The entry has 48 encrypted bytes, which cannot
    // hold 99 clear ones.
    odd[lengthAt] = 99;
    ReaderCacheInfo out;
    EXPECT_FALSE(Deserializer(odd).deserialize(out));
}

// Decoding into a record that already holds entries gives exactly the stored
// record: entries it lacks are dropped, changed ones replaced, a later
// duplicate key wins, and a failed check leaves the record alone.
TEST_F(Records, DecodingInPlaceGivesTheStoredRecordExactly) {
    // The target starts out different in each way that matters: a longer name, a lastUpdate the
    // stored record lacks, an entry of another length, an entry that is nearly equal, and keys
    // that must disappear.
    ReaderCacheInfo stored;
    stored.version = 2;
    stored.readerName = "Reader B";
    stored.aid = {0xA0, 0x00};
    // The fill byte is the last character of the key, so entry 0102 holds twenty times '2'. This
    // tells the three entries apart and is checked after decoding.
    for (const char* key : {"!EF!:A000:0101", "!EF!:A000:0102", "!EF!:A000:0103"})
        ASSERT_TRUE(ProtectedValue::protect(Bytes(20, key[13]), stored.dataObjects[key]));
    ASSERT_TRUE(ProtectedValue::protect({1, 2}, stored.credentials["PIN"]));
    const Bytes bytes = encode(stored);

    ReaderCacheInfo held;
    held.version = 1;
    held.readerName = "Reader A, a longer name than the stored one";
    held.lastUpdate = {9, 9, 9};
    ASSERT_TRUE(ProtectedValue::protect(Bytes(70, 7), held.dataObjects["!EF!:A000:0102"]));
    // Same length, one clear byte apart (in the first block): still replaced.
    Bytes almost(20, '1');
    almost[0] = '0';
    ASSERT_TRUE(ProtectedValue::protect(almost, held.dataObjects["!EF!:A000:0101"]));
    ASSERT_TRUE(ProtectedValue::protect(Bytes(5, 5), held.dataObjects["!EF!:A000:0999"]));
    ASSERT_TRUE(ProtectedValue::protect({3}, held.credentials["PUK"]));
    ASSERT_TRUE(Deserializer(bytes).deserialize(held));
    EXPECT_EQ(stored.version, held.version);
    EXPECT_EQ(stored.readerName, held.readerName);
    EXPECT_EQ(stored.aid, held.aid);
    // The stored record has no lastUpdate, so an empty field must clear the old value and not be
    // skipped.
    EXPECT_TRUE(held.lastUpdate.empty());
    ASSERT_EQ(3u, held.dataObjects.size());
    for (const auto& [key, value] : stored.dataObjects) {
        ASSERT_EQ(1u, held.dataObjects.count(key)) << key;
        EXPECT_EQ(value.data, held.dataObjects.at(key).data) << key;
        EXPECT_EQ(value.length, held.dataObjects.at(key).length) << key;
    }
    ASSERT_EQ(1u, held.credentials.size());
    EXPECT_EQ(stored.credentials.at("PIN").data, held.credentials.at("PIN").data);
    Bytes clear;
    ASSERT_TRUE(held.dataObjects.at("!EF!:A000:0102").unprotect(clear));
    EXPECT_EQ(Bytes(20, '2'), clear);
    EXPECT_EQ(0u, held.credentials.count("PUK"));

    // The same key twice: the second entry is the one kept, once.
    ReaderCacheInfo one;
    one.version = 1;
    one.readerName = "R";
    ASSERT_TRUE(ProtectedValue::protect({1}, one.dataObjects["K"]));
    Bytes twice = encode(one);
    ReaderCacheInfo other = one;
    ASSERT_TRUE(ProtectedValue::protect({2, 2}, other.dataObjects["K"]));
    const Bytes second = encode(other);
    const std::size_t entries = twice.size() - 8;  // the entry ends at the credential count
    ReaderCacheInfo bare = one;
    bare.dataObjects.clear();
    const std::size_t countAt = Serializer::encodedSize(bare) - 16;
    Bytes dup(twice.begin(), twice.begin() + static_cast<long>(countAt));
    const uint64_t two = 2;
    dup.insert(dup.end(), reinterpret_cast<const uint8_t*>(&two), reinterpret_cast<const uint8_t*>(&two) + 8);
    dup.insert(dup.end(), twice.begin() + static_cast<long>(countAt + 8),
               twice.begin() + static_cast<long>(entries));
    dup.insert(dup.end(), second.begin() + static_cast<long>(countAt + 8), second.end());
    // Begins as a copy of the filled record, so the duplicate is decoded over existing entries,
    // all of which have to go.
    ReaderCacheInfo back = held;
    ASSERT_TRUE(Deserializer(dup).deserialize(back));
    ASSERT_EQ(1u, back.dataObjects.size());
    ASSERT_TRUE(back.dataObjects.at("K").unprotect(clear));
    EXPECT_EQ(Bytes({2, 2}), clear);

    // checkReader validates the bytes without building a record, and reports the version and
    // whether a name is present. One missing byte at the end is enough for it to fail. Zeros pass
    // as version 0 without a name, so a caller has to look at both outputs as well as the result.
    int32_t version = -1;
    bool named = false;
    EXPECT_TRUE(Deserializer::checkReader(bytes.data(), bytes.size(), version, named));
    EXPECT_EQ(2, version);
    EXPECT_TRUE(named);
    EXPECT_FALSE(Deserializer::checkReader(bytes.data(), bytes.size() - 1, version, named));
    const Bytes zeros(4096, 0);
    EXPECT_TRUE(Deserializer::checkReader(zeros.data(), zeros.size(), version, named));
    EXPECT_EQ(0, version);
    EXPECT_FALSE(named);
}

// Records written straight into a segment have the archive's bytes exactly.
TEST_F(Records, DirectWritingGivesTheArchiveBytes) {
    // Uses distinct values, a negative key type and both filled and unset protected values, so
    // that a field written in the wrong order or width changes the comparison.
    ReaderCacheInfo r;
    r.version = 3;
    r.readerName = "Reader";
    r.cardType = 0x01020304;
    r.cardProfile = 7;
    r.aid = {0xA0, 0x00, 0x00, 0x03, 0x08};
    r.smInfo.smOn = true;
    r.smInfo.encKeyType = -2;
    r.smInfo.macKeyType = 9;
    ASSERT_TRUE(ProtectedValue::protect(Bytes(16, 1), r.smInfo.encKey));
    ASSERT_TRUE(ProtectedValue::protect(Bytes(3, 2), r.smInfo.ssc));
    r.enteringCredential = true;
    r.lastUpdate = {1, 2, 3};
    ASSERT_TRUE(ProtectedValue::protect(Bytes(40, 3), r.dataObjects["!EF!:A000:0101"]));
    // Indexing alone creates the entry, here with a default protected value that has no data.
    r.dataObjects["empty"];
    ASSERT_TRUE(ProtectedValue::protect({4}, r.credentials["PIN"]));
    GlobalCacheInfo g;
    g.version = 1;
    g.uid = 0x1122334455667788ull;
    g.readers["Reader"] = Bytes(8, 5);
    g.readers["Other"] = {};

    Serializer s;
    const Bytes archived = encode(r);
    // The three extra bytes act as a guard: they must still be CC afterwards, which shows that the
    // writer stays within the size it reports.
    Bytes direct(archived.size() + 3, 0xCC);
    std::size_t written = 0;
    ASSERT_TRUE(s.serialize(r, direct.data(), direct.size(), written));
    EXPECT_EQ(archived.size(), written);
    EXPECT_EQ(archived, Bytes(direct.begin(), direct.begin() + static_cast<long>(written)));
    EXPECT_EQ(Bytes(3, 0xCC), Bytes(direct.begin() + static_cast<long>(written), direct.end()));
    // A buffer one byte too small is refused by the return value.
    EXPECT_FALSE(s.serialize(r, direct.data(), archived.size() - 1, written));

    Bytes globalArchived;
    s.serialize(g, globalArchived);
    // Here the buffer has exactly the needed size, so the writer must not ask for spare room. The
    // reader "Other" adds an entry whose value has length zero.
    Bytes globalDirect(globalArchived.size());
    ASSERT_TRUE(s.serialize(g, globalDirect.data(), globalDirect.size(), written));
    EXPECT_EQ(globalArchived, globalDirect);
}
