/*
 * Checks the unkeyed digests against published vectors, both in one call and streamed, and pins
 * down how a digest object moves from one message to the next. An object from Hash::create takes
 * any number of inserts, and finish writes the digest and leaves the object ready for a new
 * message. reset and computeHash drop whatever was inserted before. The static one-shot functions
 * are covered separately, since their result type depends on the argument type.
 */
#include "chipcore/framework-crypto/Hash.h"

#include <gtest/gtest.h>

#include "CryptoVectors.h"

using chipcore::crypto::Hash;
using namespace cryptotest;

namespace {

struct DigestVector {
    Hash::Algorithm algorithm;
    const char* name;
    // In bytes; the bit count is derived from it in the test.
    size_t size;
    // A C string, so a message in this table cannot contain a zero byte.
    const char* message;
    const char* digest;
};

// 56 characters, or 448 bits. SHA-1 and SHA-256 add at least 9 bytes of padding and length, and 56
// + 9 = 65 no longer fits a 64-byte block, so this message forces a second block made of padding.
const char* const k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

// FIPS 180-4 / FIPS 202 examples, RFC 1320, RFC 1321 and the RIPEMD-160
// authors' vectors.
const DigestVector kDigests[] = {
    {Hash::HASH_SHA1, "SHA-1", 20, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {Hash::HASH_SHA1, "SHA-1", 20, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {Hash::HASH_SHA1, "SHA-1", 20, k448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {Hash::HASH_SHA224, "SHA-224", 28, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {Hash::HASH_SHA256, "SHA-256", 32, "",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {Hash::HASH_SHA256, "SHA-256", 32, "abc",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {Hash::HASH_SHA256, "SHA-256", 32, k448,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {Hash::HASH_SHA384, "SHA-384", 48, "abc",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {Hash::HASH_SHA512, "SHA-512", 64, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {Hash::HASH_SHA3_224, "SHA3-224", 28, "abc", "e642824c3f8cf24ad09234ee7d3c766fc9a3a5168d0c94ad73b46fdf"},
    {Hash::HASH_SHA3_256, "SHA3-256", 32, "",
     "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
    {Hash::HASH_SHA3_256, "SHA3-256", 32, "abc",
     "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
    {Hash::HASH_SHA3_384, "SHA3-384", 48, "abc",
     "ec01498288516fc926459f58e2c6ad8df9b473cb0fc08c2596da7cf0e49be4b298d88cea927ac7f539f1edf228376d25"},
    {Hash::HASH_SHA3_512, "SHA3-512", 64, "abc",
     "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e"
     "10e116e9192af3c91a7ec57647e3934057340b4cf408d5a56592f8274eec53f0"},
    {Hash::HASH_MD5, "MD5", 16, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {Hash::HASH_MD5, "MD5", 16, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {Hash::HASH_MD5, "MD5", 16, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {Hash::HASH_MD4, "MD4", 16, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {Hash::HASH_MD4, "MD4", 16, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
    {Hash::HASH_MD4, "MD4", 16, "message digest", "d9130a8164549fe818874806e1c7014b"},
    {Hash::HASH_RIPEMD160, "RIPEMD-160", 20, "", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
    {Hash::HASH_RIPEMD160, "RIPEMD-160", 20, "abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
    {Hash::HASH_RIPEMD160, "RIPEMD-160", 20, "message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
};

}  // namespace

TEST(Hash, KnownAnswers) {
    for (const auto& v : kDigests) {
        SCOPED_TRACE(std::string(v.name) + " of \"" + v.message + "\"");
        // create without a key returns an empty pointer for an algorithm it does not serve, so the
        // check below must come before any use of h.
        auto h = Hash::create(v.algorithm);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->name(), v.name);
        EXPECT_EQ(h->size(), v.size);
        EXPECT_EQ(h->hashSizeInBits(), 8 * v.size);
        // computeHash runs first and the streamed pass follows on the same object, so leftovers
        // from the first computation would show up in the second.
        EXPECT_EQ(h->computeHash(ascii(v.message)), hx(v.digest));

        // The same message streamed byte by byte, after a discarded start.
        h->insert(ascii("discarded"));
        h->reset();
        // One byte per insert makes the digest collect its blocks itself, and for k448 also carry
        // the count across all 56 calls. An empty message makes no insert at all, so finish
        // follows reset directly.
        for (char c : std::string(v.message)) h->insert(reinterpret_cast<const uint8_t*>(&c), 1);
        // finish gets no length, so the buffer has to be sized from the digest before the call.
        std::vector<uint8_t> out(h->size());
        h->finish(out.data());
        EXPECT_EQ(out, hx(v.digest));
    }
}

TEST(Hash, MillionAs) {
    // FIPS 180-4: one million 'a', fed in uneven pieces.
    auto h = Hash::create(Hash::HASH_SHA256);
    // 997 is no multiple of the 64-byte block: the first piece fills 15 blocks and leaves 37 bytes
    // over. Later pieces therefore start at changing positions inside a block.
    const std::vector<uint8_t> piece(997, 'a');
    size_t left = 1000000;
    while (left) {
        // The last piece is shorter: 1003 pieces of 997 bytes make 999991, which leaves 9. Without
        // the minimum, left would wrap around below zero and the loop would go on.
        const size_t n = std::min(left, piece.size());
        h->insert(piece.data(), n);
        left -= n;
    }
    std::vector<uint8_t> out(32);
    h->finish(out.data());
    EXPECT_EQ(out, hx("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"));
}

TEST(Hash, FinishRestartsAndEmptyInsertsChangeNothing) {
    auto h = Hash::create(Hash::HASH_SHA1);
    std::vector<uint8_t> out(20);
    h->insert(ascii("ab"));
    h->insert(std::vector<uint8_t>());
    // A null pointer is allowed when the length is 0. The empty inserts sit between "ab" and "c",
    // so any effect on the buffered bytes or on the length would change the digest of "abc".
    h->insert(nullptr, 0);
    h->insert(chipcore::core::IntBuffer<uint8_t>());
    h->insert(chipcore::core::IntBuffer<uint8_t>(ascii("c")));
    h->finish(out.data());
    EXPECT_EQ(out, hx("a9993e364706816aba3e25717850c26c9cd0d89d"));
    // The next message starts from nothing.
    h->insert(ascii("abc"));
    // Had the first finish left its state behind, this would give the digest of a longer message
    // and not that of "abc" again.
    h->finish(out.data());
    EXPECT_EQ(out, hx("a9993e364706816aba3e25717850c26c9cd0d89d"));
    // Finish right after finish: the empty message.
    h->finish(out.data());
    EXPECT_EQ(out, hx("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    // computeHash drops data pending from a streamed computation.
    h->insert(ascii("pending"));
    // Mixing both styles is therefore possible, but a computeHash in the middle of a stream loses
    // the streamed part.
    EXPECT_EQ(h->computeHash(ascii("abc")), hx("a9993e364706816aba3e25717850c26c9cd0d89d"));
    // The secure-buffer form gives the same bytes.
    auto buffer = h->computeHash(chipcore::core::IntBuffer<uint8_t>(ascii("abc")));
    // This overload returns an IntBuffer, whose data() yields a vector that can be compared with
    // the parsed bytes.
    EXPECT_EQ(buffer.data(), hx("a9993e364706816aba3e25717850c26c9cd0d89d"));
}

// A new object is usable at once. Neither reset nor an insert is needed before finish, which then
// gives the digest of zero bytes.
TEST(Hash, FinishOnNeverStartedDigestGivesEmptyMessageValue) {
    auto h = Hash::create(Hash::HASH_SHA256);
    std::vector<uint8_t> out(32);
    h->finish(out.data());
    EXPECT_EQ(out, hx("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

TEST(Hash, CreateServesOnlyPlainDigests) {
    // Values without a plain digest give an empty pointer and no exception. Keyed algorithms need
    // the overload that takes a key. An unkeyed digest added with a value from 12 to 30 makes this
    // loop fail, so the range has to move with the enum.
    for (int a = 12; a <= 30; ++a) EXPECT_FALSE(Hash::create(static_cast<Hash::Algorithm>(a))) << a;
    EXPECT_FALSE(Hash::create(static_cast<Hash::Algorithm>(-1)));
}

TEST(Hash, OneShotStatics) {
    // Text arguments return the digest as hex in capitals, two digits per byte, and the comparison
    // is by string, so the case matters here.
    EXPECT_EQ(Hash::SHA1("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(Hash::MD5(""), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(Hash::MD4("abc"), "A448017AAF21D8525FC10AE87AA6729D");
    EXPECT_EQ(Hash::RIPEMD160("abc"), "8EB208F7E05D987A9B044A8E98C6B087F15A0BFC");
    EXPECT_EQ(Hash::SHA224("abc"), "23097D223405D8228642A477BDA255B32AADBCE4BDA0B3F7E36C9DA7");
    EXPECT_EQ(Hash::SHA256("abc"), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    EXPECT_EQ(Hash::SHA3_256("abc"), "3A985DA74FE225B2045C172D6BD390BD855F086E3E9D525B46BFE24511431532");
    // 48 digest bytes give 96 hex digits; for the 64-byte digests it is 128.
    EXPECT_EQ(Hash::SHA384("abc").size(), 96u);
    EXPECT_EQ(Hash::SHA512("abc").size(), 128u);
    EXPECT_EQ(Hash::SHA3_384("abc").size(), 96u);
    EXPECT_EQ(Hash::SHA3_512("abc").size(), 128u);
    // A byte vector selects the other overload, which returns the raw digest, 48 bytes here and
    // not 96 characters.
    EXPECT_EQ(Hash::SHA384(ascii("abc")),
              hx("cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
                 "8086072ba1e7cc2358baeca134c825a7"));
    EXPECT_EQ(Hash::SHA3_512(ascii("abc")),
              hx("b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e"
                 "10e116e9192af3c91a7ec57647e3934057340b4cf408d5a56592f8274eec53f0"));
    EXPECT_EQ(Hash::MD5(ascii("abc")), hx("900150983cd24fb0d6963f7d28e17f72"));
}
