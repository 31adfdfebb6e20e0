/*
 * Signs payloads with cose::sign and hands the results, intact and damaged, to cose::verify, which
 * must return false and leave the caller's payload as it was whenever it refuses a message. The
 * tests preload that payload with "keep" to see an unwanted write. Fixed hex messages then probe
 * the CBOR reader with impossible counts and lengths. The last test trades signed files with a
 * Python peer in both directions, and is skipped where the peer's modules are missing. Keys come
 * from DER fixtures, so no state passes from one test to another.
 */
#include "chipcore/framework-crypto/Cose.h"

#include <gtest/gtest.h>

#include "CryptoFixtures.h"
#include "CryptoVectors.h"
#include "chipcore/framework-crypto/ECKey.h"

using namespace chipcore;
using namespace cryptotest;

namespace {

std::unique_ptr<crypto::ECKey> p384() {
    return crypto::ECKey::importKey(fixtureBuffer("ec-p384.der"));
}

std::unique_ptr<crypto::ECKey> p256() {
    return crypto::ECKey::importKey(fixtureBuffer("ec-p256.der"));
}

// The script is found next to this source, from the path the compiler put into __FILE__. The cut
// is at the last slash, so that path needs a directory part.
std::string coseFile() {
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/cose_peer.py";
}

const std::string kJson = R"({"policy":{"minLength":6,"history":3}})";

}  // namespace

TEST(CoseTest, SignsAndVerifiesWithTheSameKey) {
    auto key = p384();
    ASSERT_TRUE(key);
    std::vector<uint8_t> message = cose::sign("key-1", *key, kJson);
    ASSERT_FALSE(message.empty());
    // CBOR puts the major type in the top three bits: type 6 (tag) is 0xC0, and 0xC0 + 18 = 0xD2.
    EXPECT_EQ(message[0], 0xD2);  // tag 18
    std::vector<uint8_t> payload;
    ASSERT_TRUE(cose::verify(*key, message, payload));
    EXPECT_EQ(payload, ascii(kJson));

    // Any damage: false, and the payload is left alone.
    for (size_t at : {size_t{5}, message.size() / 2, message.size() - 1}) {
        // One flipped bit near the start, in the middle and in the last byte; the copy keeps the
        // rounds independent.
        std::vector<uint8_t> damaged = message;
        damaged[at] ^= 0x01;
        std::vector<uint8_t> untouched = ascii("keep");
        EXPECT_FALSE(cose::verify(*key, damaged, untouched)) << at;
        EXPECT_EQ(untouched, ascii("keep"));
    }
    std::vector<uint8_t> truncated(message.begin(), message.end() - 1);
    EXPECT_FALSE(cose::verify(*key, truncated, payload));
}

TEST(CoseTest, RefusesOtherKeysSizesAndEmptyPayloads) {
    auto key = p384();
    std::vector<uint8_t> message = cose::sign("k", *key, kJson);
    std::vector<uint8_t> payload = ascii("keep");
    auto other = crypto::ECKey::importKey(fixtureBuffer("ec-p384-b.der"));
    ASSERT_TRUE(other);
    EXPECT_FALSE(cose::verify(*other, message, payload));
    EXPECT_EQ(payload, ascii("keep"));
    // The payload limit lies somewhere from 1800 to 1999 characters: 1800 still signs and 2000
    // gives an empty message.
    EXPECT_TRUE(cose::sign("k", *key, std::string(2000, 'x')).empty());
    EXPECT_FALSE(cose::sign("k", *key, std::string(1800, 'x')).empty());
    // ES384 is P-384 only.
    EXPECT_TRUE(cose::sign("k", *p256(), kJson).empty());
    EXPECT_FALSE(cose::verify(*p256(), message, payload));
    EXPECT_EQ(payload, ascii("keep"));

    // The two sides differ here: an empty payload can be signed, but verify refuses the result
    // although key and signature belong together.
    std::vector<uint8_t> empty = cose::sign("k", *key, "");
    ASSERT_FALSE(empty.empty());
    EXPECT_FALSE(cose::verify(*key, empty, payload));
    EXPECT_EQ(payload, ascii("keep"));
    EXPECT_FALSE(cose::verify(*key, {}, payload));
    // Reads as tag 18, an array of four, an empty protected header, an empty map, an empty payload
    // and a signature declared 0x60 = 96 bytes long, of which none follow.
    EXPECT_FALSE(cose::verify(*key, hx("D28440A0405860"), payload));
}

TEST(CoseTest, CountsAndLengthsBeyondTheMessageAreRefusedUnread) {
    auto key = p384();
    std::vector<uint8_t> payload = ascii("keep");
    // Arrays, maps and strings declaring more than the message holds (the decoder would
    // allocate for the declared count first), an indefinite length, and a protected header
    // whose map declares four thousand million pairs.
    for (const char* message : {"9AFFFFFFFF", "D29B0000000400000000", "D284BAFFFFFFFF01", "D2845AFFFFFFFF",
                                "D29F40A04040FF", "D28445BAFFFFFFFFA0414140"}) {
        // For example, D2 9B 0000000400000000 is tag 18 and an array of 4 * 2^32 elements with
        // nothing behind it, and D2 84 5A FFFFFFFF starts a byte string of 2^32 - 1 bytes.
        EXPECT_FALSE(cose::verify(*key, hx(message), payload)) << message;
        EXPECT_EQ(payload, ascii("keep")) << message;
    }
}

TEST(CoseTest, NulCharactersEndKeyIdentifierAndPayload) {
    auto key = p384();
    // The explicit lengths 5 and 8 carry the NUL and the text after it into the strings; from the
    // bare literals they would already stop at the NUL.
    std::vector<uint8_t> cut = cose::sign(std::string("ab\0cd", 5), *key, std::string("pay\0load", 8));
    std::vector<uint8_t> payload;
    ASSERT_TRUE(cose::verify(*key, cut, payload));
    EXPECT_EQ(payload, ascii("pay"));
    // The same message as from the cut texts, apart from the random signature.
    std::vector<uint8_t> plain = cose::sign("ab", *key, "pay");
    // Equal sizes come first, so that the ranges compared below have the same length.
    ASSERT_EQ(cut.size(), plain.size());
    // An ES384 signature is two 48-byte numbers, 96 bytes at the end of the message. Headers and
    // payload before it must match byte for byte, so the key identifier was cut to "ab" as well.
    EXPECT_EQ(std::vector<uint8_t>(cut.begin(), cut.end() - 96),
              std::vector<uint8_t>(plain.begin(), plain.end() - 96));
}

TEST(CoseTest, InteroperatesWithPython) {
    if (!pythonHas("cbor2, cryptography")) GTEST_SKIP() << "python3-cbor2 or python3-cryptography missing";
    auto key = p384();
    TempDir dir;
    writeFile(dir.file("msg"), cose::sign("key-7", *key, kJson));
    ASSERT_EQ(run(python() + " " + coseFile() + " verify " + dataDir() + "ec-p384-pub.der " +
                  dir.file("msg") + " " + dir.file("out")),
              0);
    EXPECT_EQ(readFile(dir.file("out")), ascii("key-7|" + kJson));

    // The suffix is pasted onto the command line, so " untagged" needs its leading space. With it
    // verify must accept the same structure without tag 18 in front.
    for (const char* form : {"", " untagged"}) {
        SCOPED_TRACE(form);
        ASSERT_EQ(run(python() + " " + coseFile() + " sign " + dataDir() + "ec-p384.der peer-kid '" + kJson +
                      "' " + dir.file("theirs") + form),
                  0);
        std::vector<uint8_t> payload;
        EXPECT_TRUE(cose::verify(*key, readFile(dir.file("theirs")), payload));
        EXPECT_EQ(payload, ascii(kJson));
    }
    // Their message under another key.
    std::vector<uint8_t> payload;
    // Both rounds wrote to the same file, so this reads the untagged message of the second one.
    // The fresh payload must still be empty after the refusal.
    EXPECT_FALSE(cose::verify(*crypto::ECKey::importKey(fixtureBuffer("ec-p384-b.der")),
                              readFile(dir.file("theirs")), payload));
    EXPECT_TRUE(payload.empty());
}
