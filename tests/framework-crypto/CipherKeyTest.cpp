/*
 * Tests CipherKey against published cipher vectors and pins down its length checks, padding, GCM
 * tag handling and exception texts. A test gets a key from CipherKey::create, sets IV, AAD or tag
 * on it, and sends data through run(), which performs init, update and final as one operation.
 * Those settings stay in the key object between runs, so the order of calls inside a test matters.
 * Failures are compared by message through thrownText, which shows the stage that refused. Vectors
 * are hex text that hx decodes, with kb wrapping the bytes for the key and IV arguments.
 */
#include "chipcore/framework-crypto/CipherKey.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "CryptoVectors.h"
#include "chipcore/framework-crypto/SymmetricCipher.h"

using chipcore::core::IntBuffer;
using chipcore::crypto::Cipher;
using chipcore::crypto::CipherKey;
using chipcore::crypto::Key;
using namespace cryptotest;

namespace {

IntBuffer<uint8_t> kb(const std::string& h) {
    return IntBuffer<uint8_t>(hx(h));
}

// Runs one whole operation on a key, the way the cipher does.
std::vector<uint8_t> run(CipherKey& key, bool encrypt, const std::vector<uint8_t>& in) {
    // Output can be longer than input: padding adds up to one block and key wrap adds 8 bytes. An
    // empty AES-CBC input gets 0 + 16 + 16 = 32 bytes of room, of which a padded encryption uses
    // 16.
    std::vector<uint8_t> out(in.size() + key.getBlockSize() + 16);
    size_t u = 0, f = 0;
    if (encrypt) {
        key.encryptInit();
        key.encryptUpdate(in.data(), in.size(), out.data(), u);
        // Final writes directly behind what update produced. Update holds back an incomplete
        // block, so 3 padded bytes under AES-CBC give u = 0 and f = 16.
        key.encryptFinal(out.data() + u, f);
    } else {
        key.decryptInit();
        key.decryptUpdate(in.data(), in.size(), out.data(), u);
        key.decryptFinal(out.data() + u, f);
    }
    // Reached only if no stage threw. When GCM decryption fails in final, the plaintext update has
    // already written goes away with the local buffer and the caller gets nothing.
    out.resize(u + f);
    return out;
}

// Catches std::runtime_error and types derived from it; another exception escapes and fails the
// test. A normal return yields a text that differs from the expected messages, so a missing
// exception shows up as a mismatch.
std::string thrownText(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no exception)";
}

// Four 16-byte blocks, so that chaining is exercised beyond the first one. CFB and OFB below
// produce the same first ciphertext block, 3b3fd92e..., and only the later blocks tell them apart.
const std::string kP =
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";
// Must stay defined above kBlockVectors, which stores kIV.c_str() while it is being initialised.
// The string is const, so those pointers stay valid.
const std::string kIV = "000102030405060708090a0b0c0d0e0f";

// One known answer, used in both directions with padding off. The cipher text is as long as the
// plain text except for key wrap, which adds 8 bytes: 16 in, 24 out. The plain member is a
// std::string so that rows can share kP.
struct BlockVector {
    const char* what;
    Cipher::Algorithm algorithm;
    Cipher::Mode mode;
    const char* key;
    const char* iv;
    std::string plain;
    const char* cipher;
};

const BlockVector kBlockVectors[] = {
    // NIST SP 800-38A
    {"ECB-AES128", Cipher::AES128, Cipher::ECB, "2b7e151628aed2a6abf7158809cf4f3c", "", kP,
     "3ad77bb40d7a3660a89ecaf32466ef97 f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed030688 7b0c785e27e8ad3f8223207104725dd4"},
    {"ECB-AES192", Cipher::AES192, Cipher::ECB, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "", kP,
     "bd334f1d6e45f25ff712a214571fa5cc 974104846d0ad3ad7734ecb3ecee4eef"
     "ef7afd2270e2e60adce0ba2face6444e 9a4b41ba738d6c72fb16691603c18e0e"},
    {"CBC-AES128", Cipher::AES128, Cipher::CBC, "2b7e151628aed2a6abf7158809cf4f3c", kIV.c_str(), kP,
     "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7"},
    {"CBC-AES256", Cipher::AES256, Cipher::CBC,
     "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", kIV.c_str(), kP,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd6 9cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461 b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {"CFB128-AES128", Cipher::AES128, Cipher::CFB, "2b7e151628aed2a6abf7158809cf4f3c", kIV.c_str(), kP,
     "3b3fd92eb72dad20333449f8e83cfb4a c8a64537a0b3a93fcde3cdad9f1ce58b"
     "26751f67a3cbb140b1808cf187a4f4df c04b05357c5d1c0eeac4c66f9ff7f2e6"},
    {"OFB-AES128", Cipher::AES128, Cipher::OFB, "2b7e151628aed2a6abf7158809cf4f3c", kIV.c_str(), kP,
     "3b3fd92eb72dad20333449f8e83cfb4a 7789508d16918f03f53c52dac54ed825"
     "9740051e9c5fecf64344f7a82260edcc 304c6528f659c77866a510d9c1d6ae5e"},
    // FIPS 81 / SP 800-67 examples
    {"DES-ECB", Cipher::DES, Cipher::ECB, "0123456789abcdef", "", "4e6f772069732074", "3fa40e8a984d4815"},
    {"TDEA-ECB", Cipher::TDES, Cipher::ECB, "0123456789abcdef 23456789abcdef01 456789abcdef0123", "",
     "5468652071756663 6b2062726f776e20 666f78206a756d70",
     "a826fd8ce53b855f cce21c8112256fe6 68d5c05dd9b6b900"},
    // RFC 3394 sections 4.1 and 4.6
    {"AES-128 key wrap", Cipher::AES128, Cipher::WRAP, "000102030405060708090a0b0c0d0e0f", "",
     "00112233445566778899aabbccddeeff", "1fa68b0a8112b447 aef34bd8fb5a7b82 9d3e862371d2cfe5"},
    {"AES-256 key wrap", Cipher::AES256, Cipher::WRAP,
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "",
     "00112233445566778899aabbccddeeff000102030405060708090a0b0c0d0e0f",
     "28c9f404c4b810f4cbccb35cfb87f8263f5786e2d80ed326cbc7f0e71a99f43bfb988b9b7a02dd21"},
    // RFC 6229, 128-bit key, first 16 bytes of keystream
    {"RC4", Cipher::RC4, Cipher::ECB, "0102030405060708090a0b0c0d0e0f10", "",
     "00000000000000000000000000000000", "9ac7cc9a609d1ef7b2932899cde41b97"},
    // RFC 2268: 16-byte key, 64 effective bits
    {"RC2-ECB", Cipher::RC2, Cipher::ECB, "88bca90e90875a7f0f79c384627bafb2", "", "0000000000000000",
     "1a807d272bbe5db1"},
};

}  // namespace

TEST(CipherKey, KnownAnswersBothWays) {
    for (const auto& v : kBlockVectors) {
        SCOPED_TRACE(v.what);
        auto key = CipherKey::create(v.algorithm, v.mode, Cipher::NONE, kb(v.key));
        ASSERT_TRUE(key);
        // Rows with no IV text skip the call, leaving the key as create made it.
        if (*v.iv) key->setIV(kb(v.iv));
        EXPECT_EQ(run(*key, true, hx(v.plain)), hx(v.cipher));
        EXPECT_EQ(run(*key, false, hx(v.cipher)), hx(v.plain));
        // Every operation starts from the key and IV again, stream ciphers
        // included.
        EXPECT_EQ(run(*key, true, hx(v.plain)), hx(v.cipher));
        // Two encryptions in a row, with no decryption between them to disturb the state. An RC4
        // key that carried on would start this one at keystream byte 16 and give other bytes.
        EXPECT_EQ(run(*key, true, hx(v.plain)), hx(v.cipher));
        EXPECT_EQ(run(*key, false, hx(v.cipher)), hx(v.plain));
    }
}

TEST(CipherKey, ClassesModesAndSizes) {
    const struct {
        Cipher::Algorithm a;
        size_t keyLength;
        const char* name;
        // The coarse value from algorithm(), as opposed to the exact one from getAlgo(): the three
        // AES sizes share Key::AES, and DES shares Key::DES with both triple-DES forms.
        Key::KeyAlgo family;
    } table[] = {
        {Cipher::DES, 8, "DES", Key::DES},           {Cipher::TDES, 24, "3DES", Key::DES},
        {Cipher::TDES112, 16, "3DES-112", Key::DES}, {Cipher::AES128, 16, "AES-128", Key::AES},
        {Cipher::AES192, 24, "AES-192", Key::AES},   {Cipher::AES256, 32, "AES-256", Key::AES},
        {Cipher::RC2, 16, "RC2", Key::RC2},          {Cipher::RC4, 16, "RC4", Key::RC4},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.name);
        // The key bytes don't matter here, only their number. CBC is passed for every row, RC4
        // included, and create must still return a key.
        auto k = CipherKey::create(t.a, Cipher::CBC, IntBuffer<uint8_t>(t.keyLength));
        ASSERT_TRUE(k);
        EXPECT_EQ(k->name(), t.name);
        EXPECT_EQ(k->algorithm(), t.family);
        EXPECT_EQ(k->getAlgo(), t.a);
        EXPECT_EQ(k->size(), t.keyLength);
        // The key holds keyLength bytes, yet exportKey hands out none of them.
        EXPECT_TRUE(k->exportKey().empty());
    }
    // Overrides algorithm() alone, so the checks below reach the defaults of the base class: the
    // name "Key", and RSA as the exact algorithm.
    struct Bare : CipherKey {
        Bare() : CipherKey(IntBuffer<uint8_t>(16)) {}
        KeyAlgo algorithm() const override { return Key::AES; }
    } bare;
    EXPECT_EQ(bare.name(), "Key");
    EXPECT_EQ(bare.getAlgo(), Cipher::RSA);
    // The key has 16 bytes, but the base class brings no cipher, so the failure comes from the
    // OpenSSL init call and not from the length check.
    EXPECT_EQ(thrownText([&] { bare.encryptInit(); }), "EVP_EncryptInit_ex error");

    // Returns the IV size first and the block size second. CFB, OFB and GCM turn AES into a stream
    // cipher and report a block size of 1, not 16; run() uses that figure when it sizes its
    // output.
    auto ivAndBlock = [](Cipher::Algorithm a, Cipher::Mode m, size_t keyLength) {
        auto k = CipherKey::create(a, m, IntBuffer<uint8_t>(keyLength));
        return std::make_pair(k->ivSize(), k->getBlockSize());
    };
    using P = std::pair<size_t, size_t>;
    EXPECT_EQ(ivAndBlock(Cipher::AES128, Cipher::ECB, 16), P(0, 16));
    EXPECT_EQ(ivAndBlock(Cipher::AES128, Cipher::CBC, 16), P(16, 16));
    EXPECT_EQ(ivAndBlock(Cipher::AES128, Cipher::CFB, 16), P(16, 1));
    EXPECT_EQ(ivAndBlock(Cipher::AES128, Cipher::OFB, 16), P(16, 1));
    EXPECT_EQ(ivAndBlock(Cipher::AES128, Cipher::GCM, 16), P(12, 1));
    EXPECT_EQ(ivAndBlock(Cipher::AES128, Cipher::WRAP, 16), P(8, 8));
    EXPECT_EQ(ivAndBlock(Cipher::TDES, Cipher::CBC, 24), P(8, 8));
    EXPECT_EQ(ivAndBlock(Cipher::DES, Cipher::ECB, 8), P(0, 8));
    EXPECT_EQ(ivAndBlock(Cipher::RC4, Cipher::ECB, 16), P(0, 1));

    for (auto m : {Cipher::ECB, Cipher::CBC, Cipher::CFB, Cipher::OFB, Cipher::GCM, Cipher::WRAP})
        EXPECT_EQ(CipherKey::create(Cipher::AES256, m, IntBuffer<uint8_t>(32))->mode(), m);
    EXPECT_EQ(CipherKey::create(Cipher::TDES112, Cipher::OFB, IntBuffer<uint8_t>(16))->mode(), Cipher::OFB);
    // This key was created with ECB, yet mode() throws for RC4, so callers can't count on getting
    // back the mode they passed to create.
    EXPECT_EQ(thrownText([] { CipherKey::create(Cipher::RC4, Cipher::ECB, IntBuffer<uint8_t>(16))->mode(); }),
              "EVP_CIPHER_mode error");
}

TEST(CipherKey, UnservedAlgorithmsAndModesGiveNoKey) {
    // An unsupported combination gives an empty result and not an exception, so a caller has to
    // test what create returns before using it.
    EXPECT_FALSE(CipherKey::create(Cipher::RSA, Cipher::ECB, IntBuffer<uint8_t>(16)));
    EXPECT_FALSE(CipherKey::create(static_cast<Cipher::Algorithm>(9), Cipher::ECB, IntBuffer<uint8_t>(16)));
    // GCM and key wrap are AES modes; no silent fall back to ECB.
    for (auto a : {Cipher::DES, Cipher::TDES, Cipher::TDES112, Cipher::RC2, Cipher::RC4})
        for (auto m : {Cipher::GCM, Cipher::WRAP})
            EXPECT_FALSE(CipherKey::create(a, m, IntBuffer<uint8_t>(16)));
    EXPECT_FALSE(CipherKey::create(Cipher::AES128, static_cast<Cipher::Mode>(6), IntBuffer<uint8_t>(16)));
    // A constructor has no empty result to return, so the same unsupported pair is reported by
    // throwing.
    EXPECT_THROW(chipcore::crypto::TDes112CipherKey(IntBuffer<uint8_t>(16), Cipher::TDES112, Cipher::GCM,
                                                    Cipher::NONE),
                 std::runtime_error);
}

TEST(CipherKey, KeyAndIvLengthsAreCheckedBeforeUse) {
    // One byte short of the 16 that AES-128 needs. Creating the key succeeds all the same; the
    // length is judged only when an operation starts.
    auto aes = CipherKey::create(Cipher::AES128, Cipher::CBC, IntBuffer<uint8_t>(15));
    EXPECT_EQ(thrownText([&] { aes->encryptInit(); }), "Invalid key length");
    aes->setKey(IntBuffer<uint8_t>(16));
    // Has to succeed: the refusal above must leave the object usable once a proper key is set.
    aes->encryptInit();
    // The context has just been initialised with a good key. After the key is cleared, the next
    // init must refuse and not carry on with the one the context still holds, even when the
    // direction changes.
    aes->setKey(nullptr, 0);
    EXPECT_TRUE(aes->getKey().empty());
    EXPECT_EQ(thrownText([&] { aes->decryptInit(); }), "Invalid key length");
    // Puts a valid key back so that the failures below can come only from the IV.
    aes->setKey(IntBuffer<uint8_t>(16));

    // The pointer form cuts the IV to the cipher's length; the buffer form
    // keeps it whole, and a wrong length is refused at the next init.
    const std::vector<uint8_t> iv20(20, 0x11);
    aes->setIV(iv20.data(), iv20.size());
    EXPECT_EQ(aes->getIV().size(), 16u);
    aes->setIV(IntBuffer<uint8_t>(iv20));
    EXPECT_EQ(aes->getIV().size(), 20u);
    EXPECT_EQ(thrownText([&] { aes->encryptInit(); }), "Invalid IV length");
    // Cutting only ever shortens. These 8 bytes are fewer than the 16 that CBC needs; they are not
    // filled up, and init refuses them.
    aes->setIV(iv20.data(), 8);
    EXPECT_EQ(thrownText([&] { aes->encryptInit(); }), "Invalid IV length");

    auto ecb = CipherKey::create(Cipher::AES128, Cipher::ECB, IntBuffer<uint8_t>(16));
    // ECB has an IV size of 0, so cutting 20 bytes to the cipher's length leaves nothing.
    ecb->setIV(iv20.data(), iv20.size());
    EXPECT_TRUE(ecb->getIV().empty());
}

TEST(CipherKey, EmptyIvIsAllZero) {
    // With a context that last ran under another IV, an empty IV still
    // means zeros.
    auto key = CipherKey::create(Cipher::AES128, Cipher::CBC, kb("2b7e151628aed2a6abf7158809cf4f3c"));
    const auto block = hx("6bc1bee22e409f96e93d7e117393172a");
    key->setIV(kb(kIV));
    const auto withIv = run(*key, true, block);
    key->setIV(nullptr, 0);
    const auto zeroIv = run(*key, true, block);
    // CBC XORs the IV into the first block before encrypting it. XOR with zeros changes nothing,
    // so plain ECB under the same key is the reference.
    auto ecb = CipherKey::create(Cipher::AES128, Cipher::ECB, kb("2b7e151628aed2a6abf7158809cf4f3c"));
    EXPECT_EQ(zeroIv, run(*ecb, true, block));  // CBC from zero = ECB for one block
    // Guards the comparison above: it shows that the first IV really was applied and that clearing
    // it made a difference.
    EXPECT_NE(withIv, zeroIv);
}

TEST(CipherKey, CbcPadding) {
    const auto key = IntBuffer<uint8_t>(16);
    for (auto p : {Cipher::PKCS5, Cipher::PKCS7}) {
        auto k = CipherKey::create(Cipher::AES128, Cipher::CBC, p, key);
        // Padding is added even when the input already ends on a block boundary, since decryption
        // has to find some to remove: 16 bytes become 32, and an empty input becomes 16.
        EXPECT_EQ(run(*k, true, std::vector<uint8_t>(16)).size(), 32u);
        EXPECT_EQ(run(*k, true, {}).size(), 16u);
        // The 3 bytes are filled up with thirteen bytes of value 0x0d, which the final step of
        // decryption strips again.
        EXPECT_EQ(run(*k, false, run(*k, true, hx("010203"))), hx("010203"));
    }
    auto none = CipherKey::create(Cipher::AES128, Cipher::CBC, Cipher::NONE, key);
    EXPECT_EQ(run(*none, true, std::vector<uint8_t>(16)).size(), 16u);
    // Without padding, update accepts the 15 bytes and keeps them; only final notices that the
    // block is incomplete, hence its name in the message.
    EXPECT_EQ(thrownText([&] { run(*none, true, std::vector<uint8_t>(15)); }), "EVP_EncryptFinal_ex error");

    // Bad padding on decryption.
    auto padded = CipherKey::create(Cipher::AES128, Cipher::CBC, Cipher::PKCS7, key);
    // Both keys share the same bytes and have no IV set, so decryption yields the 0x55 block
    // again. Its last byte would mean 85 bytes of padding, more than a 16-byte block can hold, and
    // final rejects it.
    const auto c = run(*none, true, std::vector<uint8_t>(16, 0x55));
    EXPECT_EQ(thrownText([&] { run(*padded, false, c); }), "EVP_DecryptFinal_ex error");
}

namespace {

// The tag is kept apart from the cipher text because the key object never appends it: it is read
// with getAuthenticationTag and supplied with setAuthenticationTag.
struct GcmVector {
    const char* what;
    Cipher::Algorithm algorithm;
    const char* key;
    const char* iv;
    const char* aad;
    const char* plain;
    const char* cipher;
    const char* tag;
};

const char* const kGcmKey = "feffe9928665731c6d6a8f9467308308";
// 60 bytes, so the last block holds only 12. GCM needs no padding, and the matching cipher texts
// are 60 bytes long too.
const char* const kGcmPlain =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39";

// Test cases of the GCM specification (McGrew and Viega).
const GcmVector kGcm[] = {
    {"case 1", Cipher::AES128, "00000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "58e2fccefa7e3061367f1d57a4e7455a"},
    {"case 2", Cipher::AES128, "00000000000000000000000000000000", "000000000000000000000000", "",
     "00000000000000000000000000000000", "0388dace60b6a392f328c2b971b2fe78",
     "ab6e47d42cec13bdf53a67b21257bddf"},
    {"case 3", Cipher::AES128, kGcmKey, "cafebabefacedbaddecaf888", "",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
     "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
     "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"case 4", Cipher::AES128, kGcmKey, "cafebabefacedbaddecaf888",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2", kGcmPlain,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
     "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {"case 5 (64-bit IV)", Cipher::AES128, kGcmKey, "cafebabefacedbad",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2", kGcmPlain,
     "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c7423"
     "73806900e49f24b22b097544d4896b424989b5e1ebac0f07c23f4598",
     "3612d2e79e3b0785561be14aaca2fccb"},
    {"case 14", Cipher::AES256, "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
};

}  // namespace

TEST(CipherKey, GcmKnownAnswersAndTagChecks) {
    for (const auto& v : kGcm) {
        SCOPED_TRACE(v.what);
        auto key = CipherKey::create(v.algorithm, Cipher::GCM, kb(v.key));
        // Unlike CBC, GCM takes IVs that differ from ivSize(): case 5 sets 8 bytes where ivSize()
        // reports 12, and must still give the right answer.
        key->setIV(kb(v.iv));
        // Set once for all three runs below. The key has to feed the AAD in again at each init, or
        // the tags of cases 4 and 5 would stop matching.
        key->setAAD(hx(v.aad));
        EXPECT_EQ(run(*key, true, hx(v.plain)), hx(v.cipher));
        EXPECT_EQ(key->getAuthenticationTag(), hx(v.tag));

        // The expected tag must be in place before decryptFinal, which is where it is compared.
        key->setAuthenticationTag(hx(v.tag));
        EXPECT_EQ(run(*key, false, hx(v.cipher)), hx(v.plain));

        auto flipped = hx(v.tag);
        // A single changed bit is enough. Update still decrypts the data, and the mismatch
        // surfaces in final.
        flipped[5] ^= 0x01;
        key->setAuthenticationTag(flipped);
        EXPECT_EQ(thrownText([&] { run(*key, false, hx(v.cipher)); }), "EVP_DecryptFinal_ex error");
    }
}

TEST(CipherKey, GcmRefusesMissingOrShortTagsAndUnreadableTags) {
    auto key = CipherKey::create(Cipher::AES128, Cipher::GCM, IntBuffer<uint8_t>(16));
    // No tag before an encryption has finished.
    EXPECT_EQ(thrownText([&] { key->getAuthenticationTag(); }), "EVP_CIPHER_CTX_ctrl error");
    const auto c = run(*key, true, hx("00000000000000000000000000000000"));
    const auto tag = key->getAuthenticationTag();
    // The prefixes below are cut with tag.begin() + n for n up to 12, so a shorter tag has to stop
    // the test here.
    ASSERT_EQ(tag.size(), 16u);

    // The object has just computed the right tag itself, but that doesn't count as the expected
    // one; decryption fails until the caller sets it.
    EXPECT_EQ(thrownText([&] { run(*key, false, c); }), "EVP_DecryptFinal_ex error");  // no tag set
    // A 12-byte prefix of the right tag is accepted; shorter ones are not.
    key->setAuthenticationTag(std::vector<uint8_t>(tag.begin(), tag.begin() + 12));
    EXPECT_EQ(run(*key, false, c), hx("00000000000000000000000000000000"));
    // GCM compares only as many bytes as the tag it is given, so a one-byte tag would match by
    // chance about once in 256 tries. 11 is the longest length still refused.
    for (size_t n : {1, 4, 8, 11}) {
        key->setAuthenticationTag(std::vector<uint8_t>(tag.begin(), tag.begin() + n));
        EXPECT_EQ(thrownText([&] { run(*key, false, c); }), "EVP_DecryptFinal_ex error") << n;
    }

    // A mode without a tag returns an empty vector, whereas a GCM key that has not encrypted yet
    // throws.
    auto cbc = CipherKey::create(Cipher::AES128, Cipher::CBC, IntBuffer<uint8_t>(16));
    EXPECT_TRUE(cbc->getAuthenticationTag().empty());
}

TEST(CipherKey, KeyWrapIntegrityAndResetKeepsSettings) {
    auto key = CipherKey::create(Cipher::AES128, Cipher::WRAP, kb("000102030405060708090a0b0c0d0e0f"));
    auto wrapped = hx("1fa68b0a8112b447 aef34bd8fb5a7b82 9d3e862371d2cfe5");
    wrapped[3] ^= 0x40;
    // Key wrap checks integrity while it processes the data, so the error names update and not
    // final as with GCM. run() passes the whole wrapped value in one call, which this check relies
    // on.
    EXPECT_EQ(thrownText([&] { run(*key, false, wrapped); }), "EVP_DecryptUpdate error");

    auto cbc = CipherKey::create(Cipher::AES128, Cipher::CBC, kb("2b7e151628aed2a6abf7158809cf4f3c"));
    cbc->setIV(kb(kIV));
    const auto before = run(*cbc, true, hx(kP));
    // Reset may drop the state of the operation but has to keep key and IV: the next run must
    // repeat the earlier cipher text without setting either again.
    cbc->reset();
    EXPECT_EQ(run(*cbc, true, hx(kP)), before);
    EXPECT_EQ(cbc->getIV().data(), hx(kIV));

    // A new key takes effect at the next init, in both directions.
    cbc->setKey(kb("603deb1015ca71be2b73aef0857d7781"));
    // This object has never held the earlier key, so it shows what a complete switch must produce.
    auto fresh = CipherKey::create(Cipher::AES128, Cipher::CBC, kb("603deb1015ca71be2b73aef0857d7781"));
    fresh->setIV(kb(kIV));
    const auto other = run(*cbc, true, hx(kP));
    EXPECT_EQ(other, run(*fresh, true, hx(kP)));
    EXPECT_NE(other, before);
    EXPECT_EQ(run(*cbc, false, other), hx(kP));
    // No encryption runs between this key change and the decryption, so decryptInit itself has to
    // load the new key. The IV set at the start still applies.
    cbc->setKey(kb("2b7e151628aed2a6abf7158809cf4f3c"));
    EXPECT_EQ(run(*cbc, false, before), hx(kP));
}

TEST(CipherKey, Rc2DecryptsWhatItEncrypts) {
    auto key =
        CipherKey::create(Cipher::RC2, Cipher::CBC, Cipher::PKCS7, kb("88bca90e90875a7f0f79c384627bafb2"));
    // 10 bytes against RC2's 8-byte block: padding brings them to 16 with six bytes of value 0x06.
    // Both directions must use the same number of effective key bits, or the round trip would
    // fail.
    const auto plain = hx("00112233445566778899");
    EXPECT_EQ(run(*key, false, run(*key, true, plain)), plain);
}
