// The selection claim of the reader's record as another process may have written it.
#include "pkcs11/smstackmgr/SelectionClaim.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "chipcore/core/Conversions.h"

namespace corvex::pkcs11 {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes(const std::string& hex) { return chipcore::core::hexStringToBytes(hex); }

// 16 bytes, the part in front of the claim. A value that ends here parses to no claim.
const std::string kRandom = "000102030405060708090A0B0C0D0E0F";
// 13 bytes, which is why the rows below put the length byte 0D before it.
const std::string kPlace = "0CA000000063504B43532D3135";

TEST(SelectionClaim, ParsesWhatItEncodesAndRejectsTheRest) {
    // Layout the rows spell out: random bytes, one length byte, the place, then three bytes per
    // counter, a two-byte key and its value. So 000203 is key 0x0002 with value 0x03. Length 28 is
    // 40 and overruns the 13 bytes that follow; 0081 lacks its value byte, and the whole claim is
    // rejected, not just that counter.
    const struct {
        const char* name;
        std::string value;
        bool claims;
        size_t placeSize;
        size_t counters;
    } cases[] = {
        {"random bytes alone: nothing claimed", kRandom, false, 0, 0},
        {"shorter than the random bytes", "0001", false, 0, 0},
        {"a place", kRandom + "0D" + kPlace, true, 13, 0},
        {"a place and two counters (in key order)", kRandom + "0D" + kPlace + "000203" + "0081FF", true, 13, 2},
        {"a place of length 0", kRandom + "00" + "0081FF", false, 0, 0},
        {"a place longer than the value", kRandom + "28" + kPlace, false, 0, 0},
        {"a counter cut short", kRandom + "0D" + kPlace + "0081", false, 0, 0},
    };
    for (const auto& c : cases) {
        const Bytes value = bytes(c.value);
        const auto claim = SelectionClaim::parse(value.data(), value.size());
        // Stops the test on a mismatch, so the row's remaining checks run only on the expected
        // outcome.
        ASSERT_EQ(claim.has_value(), c.claims) << c.name;
        if (!claim) continue;
        EXPECT_EQ(claim->place.size(), c.placeSize) << c.name;
        EXPECT_EQ(claim->counters.size(), c.counters) << c.name;
        // Byte equality holds only because the row lists its counters in ascending key order.
        EXPECT_EQ(claim->encode(bytes(kRandom)), value) << c.name;
    }
    const Bytes value = bytes(kRandom + "0D" + kPlace + "000203" + "0081FF");
    const auto claim = SelectionClaim::parse(value.data(), value.size());
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->place, bytes(kPlace));
    EXPECT_EQ(claim->counters.at(0x0081), 0xFF);
    EXPECT_EQ(claim->counters.at(0x0002), 0x03);
    EXPECT_FALSE(SelectionClaim::parse(nullptr, 0));

    SelectionClaim none;
    EXPECT_TRUE(none.encode(bytes(kRandom)).empty());
    // With a valid place set, the two-byte random part is the only reason left for an empty
    // result.
    none.place = bytes(kPlace);
    EXPECT_TRUE(none.encode(bytes("0001")).empty());
    // 256 is one more than the single length byte can hold.
    none.place.assign(256, 0x01);
    EXPECT_TRUE(none.encode(bytes(kRandom)).empty());
}

// The fuzz corpus (seeds and findings) replayed.
TEST(SelectionClaim, FuzzCorpusRoundTrips) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(SELECTIONCLAIM_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const Bytes value((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto claim = SelectionClaim::parse(value.data(), value.size());
        if (claim) {
            // A parsed claim implies at least kRandomBytes bytes in the value, so this range stays
            // inside it.
            const Bytes again = claim->encode(Bytes(value.begin(), value.begin() + SelectionClaim::kRandomBytes));
            const auto reparsed = SelectionClaim::parse(again.data(), again.size());
            ASSERT_TRUE(reparsed) << entry.path();
            // Fields are compared, not bytes, since a corpus file need not hold its counters in
            // key order.
            EXPECT_EQ(reparsed->place, claim->place) << entry.path();
            EXPECT_EQ(reparsed->counters, claim->counters) << entry.path();
        }
        ++files;
    }
    // An empty corpus directory would otherwise pass without checking anything.
    EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace corvex::pkcs11
