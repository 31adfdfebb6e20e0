/*
 * Exercises symmetric ciphers through the three ways to use them: one-shot calls,
 * init/update/final driven by the caller, and whole streams. The central rule is that all three
 * give the same bytes for the same key, IV and input, so the one-shot form, pinned by published
 * AES vectors, serves as the reference for the others. Ciphers come from the factory, and the
 * calls that only SymmetricCipher offers are reached by a cast. Each test builds its own ciphers,
 * and several reuse one object to show that a call does not disturb the next.
 */
#include "chipcore/framework-crypto/SymmetricCipher.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "CryptoVectors.h"

using chipcore::core::IntBuffer;
using chipcore::crypto::Cipher;
using chipcore::crypto::CipherKey;
using chipcore::crypto::SymmetricCipher;
using namespace cryptotest;

namespace {

// The key simply counts up from 0x30 (to 0x3F for AES128), so equal arguments give equal keys. No
// IV is set here. Any algorithm other than AES128 and AES192 gets a 32-byte key.
std::unique_ptr<Cipher> aes(Cipher::Mode mode, Cipher::Padding padding,
                            Cipher::Algorithm a = Cipher::AES128) {
    const size_t n = a == Cipher::AES128 ? 16 : a == Cipher::AES192 ? 24 : 32;
    IntBuffer<uint8_t> key(n);
    for (size_t i = 0; i < n; ++i) key.ptr()[i] = static_cast<uint8_t>(0x30 + i);
    return Cipher::create(CipherKey::create(a, mode, padding, key), Cipher::NONE);
}

// A cast to a reference throws std::bad_cast when the object is of another class, so a wrong type
// ends the test instead of giving a null pointer.
SymmetricCipher& sym(Cipher& c) {
    return dynamic_cast<SymmetricCipher&>(c);
}

// Byte i is i * 31 + 7 modulo 256: 7, 38, 69 and so on. A shorter pattern is always the beginning
// of a longer one, and the values repeat after 256 bytes.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + 7);
    return v;
}

std::string streamed(Cipher& c, bool encrypt, const std::vector<uint8_t>& data) {
    std::istringstream in(std::string(data.begin(), data.end()));
    std::ostringstream out;
    if (encrypt)
        c.encrypt(in, out, Cipher::BINARY);
    else
        c.decrypt(in, out, Cipher::BINARY);
    return out.str();
}

std::vector<uint8_t> bytesOf(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace

TEST(SymmetricCipher, OneShotMatchesSp80038a) {
    auto c = Cipher::create(CipherKey::create(Cipher::AES128, Cipher::CBC,
                                              IntBuffer<uint8_t>(hx("2b7e151628aed2a6abf7158809cf4f3c"))),
                            Cipher::NONE);
    // The IV is set once for four calls. Each of them has to start from it again, or the later
    // ones would not match the vector.
    sym(*c).setIV(IntBuffer<uint8_t>(hx("000102030405060708090a0b0c0d0e0f")));
    const auto p = hx("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    const auto e = hx("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
    EXPECT_EQ(c->encrypt(p, Cipher::BINARY), e);
    EXPECT_EQ(c->encrypt(p.data(), p.size(), Cipher::BINARY), e);
    EXPECT_EQ(c->decrypt(e, Cipher::BINARY), p);
    EXPECT_EQ(c->decrypt(e.data(), e.size(), Cipher::BINARY), p);
}

TEST(SymmetricCipher, EmptyInputAndPadding) {
    EXPECT_EQ(aes(Cipher::CBC, Cipher::PKCS7)->encrypt(std::vector<uint8_t>(), Cipher::BINARY).size(), 16u);
    // Padding always adds at least one byte, so empty input becomes a full block of 16; without
    // padding there is nothing to write.
    EXPECT_TRUE(aes(Cipher::CBC, Cipher::NONE)->encrypt(std::vector<uint8_t>(), Cipher::BINARY).empty());
    auto c = aes(Cipher::CBC, Cipher::PKCS5);
    for (size_t n : {0, 1, 15, 16, 17, 100}) {
        const auto enc = c->encrypt(pattern(n), Cipher::BINARY);
        // Whole blocks plus one: 15 bytes give 16, 16 give 32 and 100 give 112. An exact multiple
        // gains a full padding block, which lets decryption remove padding without guessing.
        EXPECT_EQ(enc.size(), (n / 16 + 1) * 16) << n;
        EXPECT_EQ(c->decrypt(enc, Cipher::BINARY), pattern(n)) << n;
    }
}

TEST(SymmetricCipher, HexTextForms) {
    auto c = Cipher::create(CipherKey::create(Cipher::AES128, Cipher::ECB,
                                              IntBuffer<uint8_t>(hx("2b7e151628aed2a6abf7158809cf4f3c"))),
                            Cipher::NONE);
    // Both the input and the result are hex text. Either letter case is read, upper case is
    // written.
    EXPECT_EQ(c->encryptString("6bc1bee22e409f96e93d7e117393172a", Cipher::BINARY),
              "3AD77BB40D7A3660A89ECAF32466EF97");
    EXPECT_EQ(c->encryptString("6BC1BEE22E409F96E93D7E117393172A", Cipher::BINARY),
              "3AD77BB40D7A3660A89ECAF32466EF97");
    EXPECT_EQ(c->decryptString("3ad77bb40d7a3660a89ecaf32466ef97", Cipher::BINARY),
              "6BC1BEE22E409F96E93D7E117393172A");
}

TEST(SymmetricCipher, QueriesAndForwarders) {
    EXPECT_TRUE(aes(Cipher::ECB, Cipher::NONE)->isBlockCipher());
    EXPECT_TRUE(aes(Cipher::CBC, Cipher::NONE)->isBlockCipher());
    for (auto m : {Cipher::CFB, Cipher::OFB, Cipher::GCM, Cipher::WRAP})
        EXPECT_FALSE(aes(m, Cipher::NONE)->isBlockCipher()) << m;
    // RC4 is a stream cipher, so naming ECB as its mode must not make it a block cipher; its block
    // size is 1.
    auto rc4 =
        Cipher::create(CipherKey::create(Cipher::RC4, Cipher::ECB, IntBuffer<uint8_t>(16)), Cipher::NONE);
    EXPECT_FALSE(rc4->isBlockCipher());
    EXPECT_EQ(rc4->blockSize(), 1u);

    EXPECT_EQ(aes(Cipher::CBC, Cipher::PKCS7, Cipher::AES256)->getAlgorithm(), Cipher::AES256);
    EXPECT_EQ(aes(Cipher::CBC, Cipher::NONE)->blockSize(), 16u);
    EXPECT_EQ(sym(*aes(Cipher::GCM, Cipher::NONE)).ivSize(), 12u);
    EXPECT_FALSE(Cipher::create(nullptr, Cipher::NONE));

    // Built directly and without a key: the queries answer false or 0, the setters do nothing
    // harmful, and only the encryption itself throws.
    SymmetricCipher keyless(Cipher::AES128, Cipher::NONE);
    EXPECT_FALSE(keyless.isBlockCipher());
    EXPECT_EQ(keyless.blockSize(), 0u);
    EXPECT_EQ(keyless.ivSize(), 0u);
    keyless.setAAD({1});
    keyless.setIV(IntBuffer<uint8_t>(16));
    EXPECT_TRUE(keyless.getAuthenticationTag().empty());
    EXPECT_THROW(keyless.encrypt(std::vector<uint8_t>(16), Cipher::BINARY), std::runtime_error);
}

TEST(SymmetricCipher, CallerDrivenStreaming) {
    auto c = aes(Cipher::CBC, Cipher::PKCS7);
    auto& s = sym(*c);
    std::vector<uint8_t> out, all;
    s.encryptInit();
    // Ten bytes do not fill a block and are held back. The next ten make 20, so 16 come out and 4
    // wait for encryptFinal, which pads them to the second block. Each call replaces the content
    // of out, hence the copying into all.
    s.encryptUpdate(pattern(10), out);
    EXPECT_EQ(out.size(), 0u);
    s.encryptUpdate(pattern(10), out);
    EXPECT_EQ(out.size(), 16u);
    all = out;
    s.encryptFinal(out);
    EXPECT_EQ(out.size(), 16u);
    all.insert(all.end(), out.begin(), out.end());

    std::vector<uint8_t> twice = pattern(10);
    twice.insert(twice.end(), twice.begin(), twice.end());
    EXPECT_EQ(all, c->encrypt(twice, Cipher::BINARY));

    // Decrypt in pieces that do not line up with the blocks.
    std::vector<uint8_t> plain;
    s.decryptInit();
    // The 32 bytes go in as six pieces of 5 and one of 2; the minimum keeps the last piece inside
    // the vector.
    for (size_t i = 0; i < all.size(); i += 5) {
        s.decryptUpdate(std::vector<uint8_t>(all.begin() + i, all.begin() + std::min(all.size(), i + 5)),
                        out);
        plain.insert(plain.end(), out.begin(), out.end());
    }
    // The end of the text arrives only here, since the padding can be removed only once the last
    // block is known.
    s.decryptFinal(out);
    plain.insert(plain.end(), out.begin(), out.end());
    EXPECT_EQ(plain, twice);
}

TEST(SymmetricCipher, StreamsAreOneMessage) {
    for (size_t n : {0, 15, 4096, 5008, 9000}) {
        SCOPED_TRACE(n);
        const auto data = pattern(n);
        // Unpadded CBC: exactly the one-shot result.
        auto plainCbc = aes(Cipher::CBC, Cipher::NONE);
        // Without padding, only whole blocks can be encrypted, so 15 and 9000 are left out. 5008
        // is 313 blocks but no multiple of 256, so it ends in a partial chunk.
        if (n % 16 == 0) {
            const auto enc = streamed(*plainCbc, true, data);
            EXPECT_EQ(bytesOf(enc), plainCbc->encrypt(data, Cipher::BINARY));
            EXPECT_EQ(bytesOf(streamed(*plainCbc, false, bytesOf(enc))), data);
        }
        // Padded CBC: one padding block at the end, and the stream round-trips.
        auto padded = aes(Cipher::CBC, Cipher::PKCS7);
        const auto enc = streamed(*padded, true, data);
        EXPECT_EQ(bytesOf(enc), padded->encrypt(data, Cipher::BINARY));
        // A padding block after each chunk would make the result longer: 9000 bytes must give
        // exactly 9008.
        EXPECT_EQ(enc.size(), (n / 16 + 1) * 16);
        EXPECT_EQ(bytesOf(streamed(*padded, false, bytesOf(enc))), data);
    }
}

TEST(SymmetricCipher, GcmStreamUsesOneNonceAndOneTag) {
    // Chunks of one stream must not restart the key stream: the result equals
    // the one-shot encryption of the whole input, with its single tag.
    auto c = aes(Cipher::GCM, Cipher::NONE);
    c->setAAD(hx("feedface"));
    const auto data = pattern(1000);
    const auto enc = bytesOf(streamed(*c, true, data));
    // The tag belongs to the latest encryption and is copied before the one-shot call below makes
    // its own. The AAD was set once and must count for both, or the tags would differ.
    const auto tag = c->getAuthenticationTag();
    EXPECT_EQ(enc, c->encrypt(data, Cipher::BINARY));
    EXPECT_EQ(tag, c->getAuthenticationTag());
    // The second 256-byte chunk is not the first one's key stream again.
    std::vector<uint8_t> zeros(512, 0);
    // GCM combines the data with its key stream by XOR, so encrypting zeros shows the key stream
    // itself.
    const auto ks = bytesOf(streamed(*c, true, zeros));
    EXPECT_NE(std::vector<uint8_t>(ks.begin(), ks.begin() + 256),
              std::vector<uint8_t>(ks.begin() + 256, ks.end()));

    // Decryption needs the expected tag beforehand; it is the one saved from the first stream, not
    // that of the zeros.
    c->setAuthenticationTag(tag);
    EXPECT_EQ(bytesOf(streamed(*c, false, enc)), data);
    auto bad = enc;
    // One changed bit in byte 700 of 1000 has to surface as an exception, as the tag covers the
    // whole stream.
    bad[700] ^= 1;
    EXPECT_THROW(streamed(*c, false, bad), std::runtime_error);
}
