// The PKCS#11 form of ECDSA signatures and the software signer: the known r and s of RFC 6979
// verify in raw and DER form, and the signatures made verify with OpenSSL.
#include <gtest/gtest.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include "chipcore/core/Conversions.h"
#include "chipcore/framework-crypto/CurveDB.h"
#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/ECUtil.h"
#include "pkcs11/cryptokihelpers/ECDSASoftSigner.h"
#include "pkcs11/cryptokihelpers/EcdsaFormat.h"
#include "tests/iso7816/HexBytes.h"

using chipcore::crypto::Signer;
using corvex::pkcs11::ECDSASoftSigner;
using corvex::pkcs11::PKCS11ECDSAFormat;
using hexbytes::bytes;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes repeat(uint8_t v, size_t n) { return Bytes(n, v); }
// The first argument is taken by value and extended, so the caller's buffer stays as it was and
// calls can be nested.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each half gets size / 2 bytes, rounded down. Longer input loses leading bytes, shorter input
// gets leading zeros: at size 64 an r of 33 bytes (00, then 32 of AA) drops the 00, and an s of 31
// bytes gains one. Size 65 gives 64 bytes; sizes 1 and 0 give halves of no bytes, so an empty
// result.
TEST(EcdsaFormat, HalvesAreRightAlignedInHalfTheSize) {
    struct Case {
        const char* name;
        Bytes r, s;
        size_t size;
        Bytes expected;
    } cases[] = {
        {"sign byte of r dropped, s padded", cat({0x00}, repeat(0xAA, 32)), repeat(0xBB, 31), 64,
         cat(repeat(0xAA, 32), cat({0x00}, repeat(0xBB, 31)))},
        {"P-521 halves of 66", repeat(0x11, 65), repeat(0x22, 66), 132,
         cat(cat({0x00}, repeat(0x11, 65)), repeat(0x22, 66))},
        {"odd size", repeat(0x11, 32), repeat(0x22, 32), 65, cat(repeat(0x11, 32), repeat(0x22, 32))},
        {"size 1", repeat(0x11, 32), repeat(0x22, 32), 1, {}},
        {"size 0", repeat(0x11, 32), repeat(0x22, 32), 0, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(PKCS11ECDSAFormat(c.r, c.s, c.size), c.expected) << c.name;
}

// The numbers are hex text without spaces: x is the private key, ux and uy the public point. r and
// s are written at the full width of the field (32 bytes for P-256, 48 for P-384), so joining them
// gives the raw signature without padding.
struct Rfc6979 {
    const char* name;
    const char* curve;
    Signer::Algorithm algorithm;
    const char* x;
    const char* ux;
    const char* uy;
    const char* message;
    const char* r;
    const char* s;
};

// RFC 6979 A.2.5 (P-256) and A.2.6 (P-384).
const Rfc6979 kVectors[] = {
    {"P-256 SHA-256 sample", "prime256v1", Signer::EcdsaSha256,
     "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721",
     "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6",
     "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299", "sample",
     "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
     "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
    {"P-256 SHA-256 test", "prime256v1", Signer::EcdsaSha256,
     "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721",
     "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6",
     "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299", "test",
     "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367",
     "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083"},
    {"P-384 SHA-384 sample", "secp384r1", Signer::EcdsaSha384,
     "6B9D3DAD2E1B8C1C05B19875B6659F4DE23C3B667BF297BA9AA47740787137D896D5724E4C70A825F872C9EA60D2EDF5",
     "EC3A4E415B4E19A4568618029F427FA5DA9A8BC4AE92E02E06AAE5286B300C64DEF8F0EA9055866064A254515480BC13",
     "8015D9B72D7D57244EA8EF9AC0C621896708A59367F9DFB9F54CA84B3F1C9DB1288B231C3AE0D4FE7344FD2533264720", "sample",
     "94EDBB92A5ECB8AAD4736E56C691916B3F88140666CE9FA73D64C4EA95AD133C81A648152E44ACF96E36DD1E80FABE46",
     "99EF4AEB15F178CEA1FE40DB2603138F130E740A19624526203B6351D0A3A94FA329C145786E679E7B82C71A38628AC8"},
};

// Built from the public point alone, so a verification that passes can't have leaned on the
// private key.
std::unique_ptr<ECDSASoftSigner> verifier(const Rfc6979& v) {
    const auto curve = chipcore::crypto::CurveDB::lookup(v.curve);
    EXPECT_TRUE(curve) << v.curve;
    auto point = chipcore::crypto::ECPoint::create(chipcore::core::toByteBuffer(std::string(v.ux)),
                                                   chipcore::core::toByteBuffer(std::string(v.uy)));
    return ECDSASoftSigner::create(chipcore::crypto::ECPublicKey::create(*curve, point), v.algorithm);
}

// Built from the private value alone; the public point of the vector is used only on the verifying
// side.
std::unique_ptr<ECDSASoftSigner> signer(const Rfc6979& v) {
    const auto curve = chipcore::crypto::CurveDB::lookup(v.curve);
    return ECDSASoftSigner::create(
        chipcore::crypto::ECPrivateKey::create(*curve, chipcore::core::toByteBuffer(std::string(v.x))), v.algorithm);
}

TEST(SoftEcdsa, KnownSignaturesVerifyRawAndDer) {
    for (const auto& v : kVectors) {
        auto ecdsa = verifier(v);
        const Bytes message(v.message, v.message + std::strlen(v.message));
        const Bytes raw = cat(bytes(v.r), bytes(v.s));
        // The same signature in its second form: verify is given no hint which of the two it
        // receives.
        const Bytes der = chipcore::crypto::encodeECDSASignature(raw);
        EXPECT_TRUE(ecdsa->verify(message.data(), message.size(), raw.data(), raw.size())) << v.name;
        EXPECT_TRUE(ecdsa->verify(message.data(), message.size(), der.data(), der.size())) << v.name;
        // One bit of the last byte of s changes and the length stays, so the refusal must come
        // from the arithmetic and not from a size check.
        Bytes tampered = raw;
        tampered.back() ^= 1;
        EXPECT_FALSE(ecdsa->verify(message.data(), message.size(), tampered.data(), tampered.size())) << v.name;
        // A raw signature one byte short is split 32/31 and fails.
        EXPECT_FALSE(ecdsa->verify(message.data(), message.size(), raw.data(), raw.size() - 1)) << v.name;
        // The DER integers (with sign bytes) come back in the raw form.
        Bytes r, s;
        // In the P-256 "sample" vector r begins with EF and s with F7. Their top bits are set, so
        // DER puts 00 before each and makes them 33 bytes long; formatting to 64 must bring both
        // back to 32.
        chipcore::crypto::decodeECDSASignature(der, r, s);
        EXPECT_EQ(PKCS11ECDSAFormat(r, s, raw.size()), raw) << v.name;
        EXPECT_EQ(ecdsa->signatureSize(), raw.size()) << v.name;
    }
}

// r || s to a DER signature checked by OpenSSL with the public key.
bool opensslVerifies(const Rfc6979& v, const Bytes& message, const Bytes& raw) {
    // The split relies on both halves having equal width, as in the raw form: 64 bytes give 32 and
    // 32.
    const size_t half = raw.size() / 2;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // On success the signature object takes ownership of both numbers, so freeing it frees them as
    // well.
    ECDSA_SIG_set0(sig, BN_bin2bn(raw.data(), static_cast<int>(half), nullptr),
                   BN_bin2bn(raw.data() + half, static_cast<int>(half), nullptr));
    // A null pointer makes i2d_ECDSA_SIG allocate the buffer itself, which is why it is released
    // with OPENSSL_free at the end.
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    // The leading 04 marks an uncompressed point, x and y in full: 65 bytes for P-256.
    const Bytes point = cat({0x04}, cat(bytes(v.ux), bytes(v.uy)));
    // The parameter constructor wants a writable char pointer, hence the copy of the curve's name.
    // The size 0 passed with it means that the length is taken from the terminating NUL.
    char group[32];
    std::snprintf(group, sizeof group, "%s", v.curve);
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("group", group, 0),
                           OSSL_PARAM_construct_octet_string("pub", const_cast<uint8_t*>(point.data()), point.size()),
                           OSSL_PARAM_construct_end()};
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(pctx);
    EVP_PKEY_fromdata(pctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(pctx);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // Anything but EcdsaSha384 is checked with SHA-256, so a vector with a third hash needs a case
    // of its own here.
    const EVP_MD* digest = v.algorithm == Signer::EcdsaSha384 ? EVP_sha384() : EVP_sha256();
    // OpenSSL hashes the message itself, so this also proves that the signer used the right hash.
    // A key that could not be imported stays null and gives false.
    const bool ok = key && EVP_DigestVerifyInit(md, nullptr, digest, nullptr, key) == 1 &&
                    EVP_DigestVerify(md, der, static_cast<size_t>(derLength), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(key);
    OPENSSL_free(der);
    return ok;
}

// The signatures are verified and not compared with the vector's r and s, so the test holds
// whether the signer's nonce is random or derived from the message.
TEST(SoftEcdsa, SignaturesAreRawAndVerifyWithOpenssl) {
    for (const auto& v : kVectors) {
        const Bytes message(v.message, v.message + std::strlen(v.message));
        auto ecdsa = signer(v);
        const Bytes oneShot = ecdsa->sign(message.data(), message.size());
        // Checked first because opensslVerifies cuts the signature in the middle: 64 bytes for
        // P-256, 96 for P-384.
        ASSERT_EQ(oneShot.size(), bytes(v.r).size() * 2) << v.name;
        EXPECT_TRUE(opensslVerifies(v, message, oneShot)) << v.name;

        // The message goes in as two pieces, "sa" and "mple" for the first vector. The result
        // verifies over the whole message only if the hash state is carried from one update to the
        // next.
        ecdsa->signInit();
        ecdsa->signUpdate(Bytes(message.begin(), message.begin() + 2));
        ecdsa->signUpdate(Bytes(message.begin() + 2, message.end()));
        Bytes multi;
        ASSERT_TRUE(ecdsa->signFinal(multi)) << v.name;
        // Only the sizes are compared: two valid ECDSA signatures of one message may differ in
        // every byte.
        EXPECT_EQ(multi.size(), oneShot.size()) << v.name;
        EXPECT_TRUE(opensslVerifies(v, message, multi)) << v.name;
        EXPECT_TRUE(verifier(v)->verify(message.data(), message.size(), multi.data(), multi.size())) << v.name;
    }
}

// The size follows the curve and not the hash, which is SHA-256 for both. 521 bits need 66 bytes,
// as 65 hold only 520, so the signature takes 132; 384 bits need 48, so 96.
TEST(SoftEcdsa, SignatureSizeIsTwiceTheField) {
    for (auto [name, size] : {std::pair<const char*, size_t>{"secp384r1", 96}, {"secp521r1", 132}}) {
        auto ecdsa = ECDSASoftSigner::create(chipcore::crypto::ECKey::create(*chipcore::crypto::CurveDB::lookup(name)),
                                             Signer::EcdsaSha256);
        EXPECT_EQ(ecdsa->signatureSize(), size) << name;
    }
}

}  // namespace
