/*
 * Checks compression to the zlib format and the two ways back: decompress accepts zlib streams
 * only, while decompress_auto accepts zlib and gzip alike. Round trips run from empty input up to
 * the output limit, and other tests feed cut, altered or unrelated bytes that must be refused.
 * Several output vectors still hold older bytes when they are passed in, so a successful call has
 * to replace the content, not append to it.
 */
#include "chipcore/core/GZip.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

using chipcore::compress::GZip;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes bytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// "Hello from a gzip file.\n" as written by `gzip -n -9`.
const Bytes kGzipFile = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xf3,
                         0x48, 0xcd, 0xc9, 0xc9, 0x57, 0x48, 0x2b, 0xca, 0xcf, 0x55, 0x48,
                         0x54, 0x48, 0xaf, 0xca, 0x2c, 0x50, 0x48, 0xcb, 0xcc, 0x49, 0xd5,
                         0xe3, 0x02, 0x00, 0xe4, 0xc3, 0x92, 0x8e, 0x18, 0x00, 0x00, 0x00};
const std::string kGzipContent = "Hello from a gzip file.\n";

}  // namespace

TEST(GZipTest, ZlibRoundTrip) {
    const Bytes in = bytes(std::string(3000, 'a') + "some text that repeats, some text that repeats");
    Bytes packed, unpacked;
    ASSERT_TRUE(GZip::compress(in, packed));
    ASSERT_GE(packed.size(), 2u);
    // These two bytes are the usual zlib header for a 32 KiB window and the default level.
    EXPECT_EQ(packed[0], 0x78);
    EXPECT_EQ(packed[1], 0x9C);
    EXPECT_LT(packed.size(), in.size());
    // The same stream as zlib's one-call compress at the default level.
    Bytes reference(compressBound(in.size()));
    // refLen goes in as the room available and comes out as the length written, so the buffer is
    // cut to it before the comparison.
    uLongf refLen = reference.size();
    ASSERT_EQ(::compress(reference.data(), &refLen, in.data(), in.size()), Z_OK);
    reference.resize(refLen);
    EXPECT_EQ(packed, reference);
    ASSERT_TRUE(GZip::decompress(packed, unpacked));
    EXPECT_EQ(unpacked, in);
    Bytes viaAuto;
    ASSERT_TRUE(GZip::decompress_auto(packed, viaAuto));
    EXPECT_EQ(viaAuto, in);
}

// The output room grows with the stream: lengths at and around its doublings come out whole, and
// a stream cut short fails wherever it ends.
TEST(GZipTest, OutputsAroundTheRoomBoundaries) {
    for (std::size_t n : {std::size_t(1), std::size_t(4095), std::size_t(4096), std::size_t(4097), std::size_t(8192),
                          std::size_t(65537), std::size_t(1) << 20}) {
        SCOPED_TRACE(n);
        Bytes in(n);
        // The pattern repeats every 13 bytes and packs very small, so for the larger sizes the
        // packed length says little about the room that decompress needs.
        for (std::size_t i = 0; i < n; ++i) in[i] = static_cast<uint8_t>((i * 7) % 13);
        Bytes packed, unpacked;
        ASSERT_TRUE(GZip::compress(in, packed));
        ASSERT_TRUE(GZip::decompress(packed, unpacked));
        EXPECT_EQ(unpacked, in);
        // Without its last byte the stream still holds all its data but an incomplete check value;
        // cut at half, it ends much earlier. Both must fail.
        for (std::size_t cut : {packed.size() - 1, packed.size() / 2}) {
            Bytes out{1, 2, 3};
            EXPECT_FALSE(GZip::decompress(Bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut)), out));
        }
    }
}

// Empty content still packs to a header and a check value, so the result is not empty. Unpacking
// it succeeds and clears the old byte 9.
TEST(GZipTest, EmptyInputGivesAShortStreamOfNothing) {
    Bytes packed{1, 2, 3}, unpacked{9};
    ASSERT_TRUE(GZip::compress({}, packed));
    EXPECT_FALSE(packed.empty());
    ASSERT_TRUE(GZip::decompress(packed, unpacked));
    EXPECT_TRUE(unpacked.empty());
}

TEST(GZipTest, GzipFileOnlyThroughAutoDetection) {
    Bytes out;
    ASSERT_TRUE(GZip::decompress_auto(kGzipFile, out));
    EXPECT_EQ(out, bytes(kGzipContent));
    EXPECT_FALSE(GZip::decompress(kGzipFile, out));
}

TEST(GZipTest, BrokenInputFails) {
    Bytes packed, out;
    ASSERT_TRUE(GZip::compress(bytes("a payload long enough to be cut somewhere in its middle"), packed));
    // The three missing bytes belong to the four-byte check value at the end, so the data itself
    // is complete and only the unfinished end gives the cut away.
    const Bytes truncated(packed.begin(), packed.end() - 3);
    Bytes corrupt = packed;
    corrupt[corrupt.size() - 1] ^= 0x01;  // Adler-32 check value
    const Bytes gzipCut(kGzipFile.begin(), kGzipFile.begin() + 20);
    // An input of no bytes is a failure, unlike a valid stream that unpacks to nothing.
    for (const Bytes& bad : {Bytes{}, truncated, corrupt, bytes("plain text")}) {
        EXPECT_FALSE(GZip::decompress(bad, out));
        EXPECT_FALSE(GZip::decompress_auto(bad, out));
    }
    EXPECT_FALSE(GZip::decompress_auto(gzipCut, out));
}

// The limit is inclusive: kMaxOutput bytes pass and one more fails. The repeated fill byte keeps
// the packed stream small, so it is the output size that decides.
TEST(GZipTest, OutputLimitIsOneByteBelowFourMiB) {
    Bytes packed, out;
    ASSERT_TRUE(GZip::compress(Bytes(GZip::kMaxOutput, 0x5A), packed));
    ASSERT_TRUE(GZip::decompress(packed, out));
    EXPECT_EQ(out.size(), GZip::kMaxOutput);
    ASSERT_TRUE(GZip::decompress_auto(packed, out));
    EXPECT_EQ(out.size(), GZip::kMaxOutput);

    ASSERT_TRUE(GZip::compress(Bytes(GZip::kMaxOutput + 1, 0x5A), packed));
    EXPECT_FALSE(GZip::decompress(packed, out));
    EXPECT_FALSE(GZip::decompress_auto(packed, out));
}

TEST(GZipTest, IncompressibleInputOverTheRoomFails) {
    // Random-looking data grows by about 0.03 % plus a few bytes under
    // deflate: 1 MiB of it does not fit in input + 256 bytes.
    Bytes noise(1 << 20);
    // A xorshift generator with a fixed start value gives the same noise on every run. The start
    // must not be zero, since shifts and XORs would keep it zero.
    uint32_t x = 2463534242u;
    for (auto& b : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    Bytes out;
    // 0.03 % of 1048576 bytes is about 315, more than the 256 spare bytes.
    EXPECT_FALSE(GZip::compress(noise, out));
    // A thousand bytes of the same noise grow too, but only by a few bytes, which fit.
    const Bytes small(noise.begin(), noise.begin() + 1000);
    ASSERT_TRUE(GZip::compress(small, out));
    EXPECT_GT(out.size(), small.size());
}
