/*
 * Checks the DES-based ISO 9797 MAC algorithm 3 in two padding variants, and the padding class by
 * itself. Published ICAO values fix the result for a few messages; a slow reference built from
 * single DES blocks covers the other lengths and the ways a message can be split. The MAC objects
 * follow the Hash interface, so inserts accumulate and finish restarts. Bad keys, missing padding
 * markers and a zero block size are reported by exceptions.
 */
#include "chipcore/framework-crypto/Iso9797.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "CryptoVectors.h"
#include "chipcore/framework-crypto/CipherKey.h"
#include "chipcore/framework-crypto/SymmetricCipher.h"

using chipcore::core::IntBuffer;
using chipcore::crypto::Cipher;
using chipcore::crypto::CipherKey;
using chipcore::crypto::DesIso9797Alg3M1Mac;
using chipcore::crypto::DesIso9797Alg3Mac;
using chipcore::crypto::Hash;
using chipcore::crypto::ISO9797Padding;
using namespace cryptotest;

namespace {

std::vector<uint8_t> mac(Hash::Algorithm a, const std::vector<uint8_t>& key,
                         const std::vector<uint8_t>& data) {
    // The pointer is used unchecked; a key that is too short already throws inside create.
    return Hash::create(a, key.data(), key.size())->computeHash(data);
}

// MAC algorithm 3 written out block by block from single-DES ECB, as an
// independent reference for messages the published examples do not cover.
std::vector<uint8_t> reference(const std::vector<uint8_t>& key, std::vector<uint8_t> data) {
    // Runs one block through single DES with the 8 key bytes at offset: 0 selects the first half
    // of the key, 8 the second. Cipher::NONE turns padding off, so 8 bytes in give 8 bytes out.
    auto des = [&](size_t offset, bool encrypt, const std::vector<uint8_t>& block) {
        auto c = Cipher::create(
            CipherKey::create(Cipher::DES, Cipher::ECB, IntBuffer<uint8_t>(key.data() + offset, 8)),
            Cipher::NONE);
        return encrypt ? c->encrypt(block, Cipher::BINARY) : c->decrypt(block, Cipher::BINARY);
    };
    // The marker is added even when the length already fits: 8 bytes become 16, and an empty
    // message becomes one block. data is passed by value, so the caller's message is not changed.
    data.push_back(0x80);
    while (data.size() % 8) data.push_back(0);
    // Starting from zeros is the zero IV of the CBC chain: each data block is mixed into the
    // previous result and encrypted with the first key half.
    std::vector<uint8_t> h(8, 0);
    for (size_t i = 0; i < data.size(); i += 8) {
        for (size_t j = 0; j < 8; ++j) h[j] ^= data[i + j];
        h = des(0, true, h);
    }
    // The last chaining value is decrypted with the second key half and encrypted again with the
    // first. Only the final block thus gets the full triple DES treatment.
    return des(0, true, des(8, false, h));
}

}  // namespace

TEST(Iso9797Alg3Mac, IcaoBacWorkedExample) {
    // ICAO Doc 9303-11, Appendix D: MUTUAL AUTHENTICATE command and
    // response cryptograms under K_MAC.
    const auto kmac = hx("7962D9ECE03D1ACD4C76089DCE131543");
    // The message has 32 bytes, a whole number of blocks, so the MAC adds a complete padding block
    // of its own.
    EXPECT_EQ(mac(Hash::MAC_ISO9797_ALG3, kmac,
                  hx("72C29C2371CC9BDB65B779B8E8D37B29ECC154AA56A8799FAE2F498F76ED92F2")),
              hx("5F1448EEA8AD90A7"));
    EXPECT_EQ(mac(Hash::MAC_ISO9797_ALG3, kmac,
                  hx("46B9342A41396CD7386BF5803104D7CEDC122B9132139BAF2EEDC94EE178534F")),
              hx("2F2D235D074D7449"));
    // Secure messaging: SELECT EF.COM with SSC, padded header and DO'87'.
    EXPECT_EQ(mac(Hash::MAC_ISO9797_ALG3, hx("F1CB1F1FB5ADF208806B89DC579DC1F8"),
                  hx("887022120C06C227 0CA4020C80000000 8709016375432908C044F6")),
              hx("BF8B92D635FF24F8"));
}

TEST(Iso9797Alg3Mac, MatchesBlockwiseReferenceAndStreaming) {
    // hx skips the spaces. The key has 20 bytes, while reference() reads just the first 16, so
    // equal results show that the rest plays no part.
    const auto key = hx("0123456789ABCDEF FEDCBA9876543210 00112233");  // bytes after 16 are ignored
    std::vector<uint8_t> all(300);
    // Since 7 is odd, the byte values repeat only after 256 positions. Swapped or repeated blocks
    // thus differ from the right ones.
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 7 + 1);
    // The lengths lie around the block limits: 7 bytes need just the marker, 8 bytes need a whole
    // extra block, and 9 start a second one.
    for (size_t n : {0, 1, 7, 8, 9, 16, 17, 255, 300}) {
        SCOPED_TRACE(n);
        const std::vector<uint8_t> m(all.begin(), all.begin() + n);
        const auto expected = reference(key, m);
        EXPECT_EQ(mac(Hash::MAC_ISO9797_ALG3, key, m), expected);

        // Split inside a block, at a block boundary, and byte by byte.
        for (size_t split : {size_t(3), size_t(8)}) {
            // Without this check n - split would wrap to a huge size_t, for example with n = 7 and
            // split = 8. For n = 8 the second insert is empty, which is allowed.
            if (split > n) continue;
            auto h = Hash::create(Hash::MAC_ISO9797_ALG3, key.data(), key.size());
            h->insert(m.data(), split);
            h->insert(m.data() + split, n - split);
            std::vector<uint8_t> out(8);
            h->finish(out.data());
            EXPECT_EQ(out, expected) << "split " << split;
        }
        auto h = Hash::create(Hash::MAC_ISO9797_ALG3, key.data(), key.size());
        for (uint8_t b : m) h->insert(&b, 1);
        std::vector<uint8_t> out(8);
        h->finish(out.data());
        EXPECT_EQ(out, expected);
    }
}

TEST(Iso9797Alg3Mac, FinishRestartsAndNullOutputKeepsData) {
    const auto key = hx("7962D9ECE03D1ACD4C76089DCE131543");
    const auto m = hx("72C29C2371CC9BDB65B779B8E8D37B29ECC154AA56A8799FAE2F498F76ED92F2");
    DesIso9797Alg3Mac h(key.data(), key.size());
    EXPECT_EQ(h.name(), "ISO9797Alg3");
    EXPECT_EQ(h.size(), 8u);
    EXPECT_EQ(h.hashSizeInBits(), 64u);
    h.insert(m);
    // With no place to write to, finish must neither consume the message nor restart; otherwise
    // the next call would give the MAC of an empty message.
    h.finish(nullptr);  // ignored
    std::vector<uint8_t> out(8);
    h.finish(out.data());
    EXPECT_EQ(out, hx("5F1448EEA8AD90A7"));
    h.finish(out.data());
    // After a successful finish the object starts anew, so this is the MAC of the padding block
    // alone.
    EXPECT_EQ(out, reference(key, {}));
}

TEST(Iso9797Alg3M1Mac, ZeroPaddingVariant) {
    const auto key = hx("7962D9ECE03D1ACD4C76089DCE131543");
    const auto m = hx("72C29C2371CC9BDB65B779B8E8D37B29ECC154AA56A8799FAE2F498F76ED92F2");
    // A message already padded by method 2 gives the method-2 MAC.
    auto padded = m;
    // 32 + 8 = 40 bytes is a multiple of 8, so the zero-padding variant adds nothing and processes
    // the same blocks as the method 2 MAC.
    padded.insert(padded.end(), {0x80, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(mac(Hash::MAC_ISO9797_ALG3_M1, key, padded), hx("5F1448EEA8AD90A7"));
    // Zero bytes complete a partial block: 5 bytes equal the same 5 bytes
    // with three zeros.
    const auto five = hx("0102030405"), eight = hx("0102030405000000");
    EXPECT_EQ(mac(Hash::MAC_ISO9797_ALG3_M1, key, five), mac(Hash::MAC_ISO9797_ALG3_M1, key, eight));
    // The empty message is one zero block.
    EXPECT_EQ(mac(Hash::MAC_ISO9797_ALG3_M1, key, {}),
              mac(Hash::MAC_ISO9797_ALG3_M1, key, hx("0000000000000000")));

    DesIso9797Alg3M1Mac h(key.data(), key.size());
    // 10 bytes end inside the second block, so 2 bytes must be carried over to the next insert.
    h.insert(padded.data(), 10);
    h.insert(padded.data() + 10, padded.size() - 10);
    std::vector<uint8_t> out(8);
    h.finish(out.data());
    EXPECT_EQ(out, hx("5F1448EEA8AD90A7"));
}

TEST(Iso9797Mac, KeysShorterThanTwoDesKeysAreRefused) {
    const std::vector<uint8_t> k8(8, 1), k15(15, 1);
    for (auto a : {Hash::MAC_ISO9797_ALG3, Hash::MAC_ISO9797_ALG3_M1}) {
        EXPECT_THROW(Hash::create(a, k8.data(), k8.size()), std::runtime_error);
        // 15 bytes is one short of the two 8-byte DES keys needed. Failure is an exception here
        // and not an empty pointer.
        EXPECT_THROW(Hash::create(a, k15.data(), k15.size()), std::runtime_error);
        EXPECT_THROW(Hash::create(a, nullptr, 0), std::runtime_error);
    }
}

TEST(Iso9797Padding, PadAndUnpad) {
    auto p = ISO9797Padding::create(ISO9797Padding::METHOD_2, 8);
    EXPECT_EQ(p->pad({}), hx("8000000000000000"));
    EXPECT_EQ(p->pad(hx("01020304050607")), hx("0102030405060780"));
    // A full block still gets a whole block of padding; without it, unpad could not tell data from
    // padding.
    EXPECT_EQ(p->pad(hx("0102030405060708")), hx("0102030405060708 8000000000000000"));
    ISO9797Padding p16(ISO9797Padding::METHOD_2, 16);
    EXPECT_EQ(p16.pad(hx("01")), hx("01800000000000000000000000000000"));

    for (size_t n = 0; n <= 17; ++n) {
        std::vector<uint8_t> x(n, 0);  // trailing zeros of the data survive
        // The data itself looks like padding. For n = 3 and block size 8 the padded form is 80 00
        // 00 80 00 00 00 00, and unpad must cut at the last 80, not at the first.
        if (n) x[0] = 0x80;
        EXPECT_EQ(p->unpad(p->pad(x)), x) << n;
        EXPECT_EQ(p16.unpad(p16.pad(x)), x) << n;
    }
    // unpad does not ask for a multiple of the block size: these 5 bytes are accepted, and the
    // marker and the zeros after it are removed.
    EXPECT_EQ(p->unpad(hx("1122800000")), hx("1122"));
    EXPECT_EQ(p->unpad(hx("80")), std::vector<uint8_t>());
}

TEST(Iso9797Padding, UnpadWithoutMarkerFails) {
    ISO9797Padding p(ISO9797Padding::METHOD_2, 8);
    // Going back over the zeros, the first other byte is 33 and not 80, so there is no marker.
    // Input of zeros alone, or of no bytes, has none either.
    EXPECT_THROW(p.unpad(hx("1122330000")), std::runtime_error);
    EXPECT_THROW(p.unpad(hx("0000000000000000")), std::runtime_error);
    EXPECT_THROW(p.unpad({}), std::runtime_error);
    // A block size of 0 is refused in the constructor, with invalid_argument and not the
    // runtime_error that unpad throws.
    EXPECT_THROW(ISO9797Padding(ISO9797Padding::METHOD_2, 0), std::invalid_argument);
}
