// Token ciphers on the file-system card: PKCS#1 v1.5 and OAEP decryption of OpenSSL
// ciphertexts, OAEP parameters the card would not check refused, AES with the host's PKCS#7
// padding and an output as long as the card's answer, algorithms without a card mechanism
// refused, the keyed hash that yields no MAC, and ECDH with the card key.
#include "TokenCryptoBench.h"
#include "pkcs11/tokencrypto/TokenCipher.h"
#include "pkcs11/cryptokihelpers/CipherFactories.h"
#include "pkcs11/cryptokihelpers/SignerFactories.h"

using namespace cryptotest;
using chipcore::crypto::Cipher;
using corvex::pkcs11::createAsymmetricTokenCipher;
using corvex::pkcs11::createSymmetricTokenCipher;
using corvex::pkcs11::createSymmetricTokenSigner;

namespace {

// Encrypts with the public half of the key. The OpenSSL call runs twice, first without a buffer to
// learn the size and then for real. If a setup step fails, the result stays empty, so the
// comparison with the plaintext in the test fails.
Bytes encryptFor(const cardemu::PKey& key, const Bytes& plain, bool oaep) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    size_t n = 0;
    Bytes out;
    // Order matters here: the padding can be set only after the init, and OpenSSL takes the OAEP
    // hashes only once OAEP padding is chosen. For PKCS#1 v1.5 the condition skips both hash
    // calls.
    if (EVP_PKEY_encrypt_init(ctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, oaep ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING) == 1 &&
        (!oaep || (EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) == 1 &&
                   EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1)) &&
        EVP_PKEY_encrypt(ctx, nullptr, &n, plain.data(), plain.size()) == 1) {
        out.resize(n);
        EVP_PKEY_encrypt(ctx, out.data(), &n, plain.data(), plain.size());
        out.resize(n);
    }
    EVP_PKEY_CTX_free(ctx);
    return out;
}

TEST(TokenCipher, RsaDecryptionOfOpensslCiphertexts) {
    // A 2048-bit cryptogram does not fit the bench card's short APDUs.
    CryptoBench b(0, aidRecognition(), 1024);
    // These 18 bytes fit both paddings of a 128-byte modulus: v1.5 leaves 128 - 11 = 117 bytes,
    // OAEP with SHA-256 leaves 128 - 2 * 32 - 2 = 62.
    const Bytes plain = bytes("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 01 02");
    CK_RV rv = 0;

    CK_MECHANISM pkcs{CKM_RSA_PKCS, nullptr, 0};
    auto rsa = createAsymmetricTokenCipher(&b.rsaKey, &pkcs, nullptr, b.token.get(), rv);
    ASSERT_TRUE(rsa);
    EXPECT_EQ(rsa->blockSize(), 128u);
    // The error code is read through the concrete cipher type, hence the cast.
    auto* card = dynamic_cast<corvex::pkcs11::RSATokenCipher*>(rsa.get());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(rsa->decrypt(encryptFor(b.rsa, plain, false), Cipher::BINARY), plain);
    EXPECT_EQ(card->getError(), CKR_OK);
    // A cipher over the private key only decrypts, so encryption answers with nothing.
    EXPECT_TRUE(rsa->encrypt(plain, Cipher::BINARY).empty());
    // The card's refusal is kept for the engine to answer.
    EXPECT_TRUE(rsa->decrypt(Bytes(128, 0x33), Cipher::BINARY).empty());
    // The same cipher reported CKR_OK after the good cryptogram, so this code comes from the
    // refused one.
    EXPECT_EQ(card->getError(), CKR_FUNCTION_FAILED);

    CK_RSA_PKCS_OAEP_PARAMS params{CKM_SHA256, CKG_MGF1_SHA256, CKZ_DATA_SPECIFIED, nullptr, 0};
    CK_MECHANISM oaep{CKM_RSA_PKCS_OAEP, &params, sizeof params};
    auto cipher = createAsymmetricTokenCipher(&b.rsaKey, &oaep, nullptr, b.token.get(), rv);
    ASSERT_TRUE(cipher);
    EXPECT_EQ(cipher->decrypt(encryptFor(b.rsa, plain, true), Cipher::BINARY), plain);
    // FamilyService::decipher sends this mechanism number to its OAEP routine, so the padding was
    // removed behind the service and not on the host.
    EXPECT_EQ(b.service->last.mechanism, 0x80000002u);

    uint8_t label[] = {'l', 'a', 'b'};
    // The first entry differs from the accepted parameters by its label alone. In the last one the
    // two hashes agree, so agreement by itself is not enough.
    struct Bad {
        const char* name;
        CK_RSA_PKCS_OAEP_PARAMS params;
    } bad[] = {
        {"a label", {CKM_SHA256, CKG_MGF1_SHA256, CKZ_DATA_SPECIFIED, label, sizeof label}},
        {"hash apart from the MGF1 hash", {CKM_SHA_1, CKG_MGF1_SHA256, CKZ_DATA_SPECIFIED, nullptr, 0}},
        {"MGF1 without a card mechanism", {CKM_SHA224, CKG_MGF1_SHA224, CKZ_DATA_SPECIFIED, nullptr, 0}},
    };
    // The entries are not const because the mechanism takes a plain pointer to the parameters.
    for (auto& c : bad) {
        CK_MECHANISM m{CKM_RSA_PKCS_OAEP, &c.params, sizeof c.params};
        EXPECT_FALSE(createAsymmetricTokenCipher(&b.rsaKey, &m, nullptr, b.token.get(), rv)) << c.name;
        EXPECT_EQ(rv, CKR_MECHANISM_PARAM_INVALID) << c.name;
    }
}

// The expected cryptogram, computed by OpenSSL with the key the service uses. PKCS#7 adds 1 to 16
// bytes, hence the 16 spare ones. For 30 bytes, update writes one block and final writes the
// padded second one behind it, 32 in all.
Bytes opensslAesCbcPad(const Bytes& iv, const Bytes& plain) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(plain.size() + 16);
    int n = 0, m = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kAesKey.data(), iv.data());
    EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
    out.resize(static_cast<size_t>(n + m));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

TEST(TokenCipher, AesCbcPadIsPaddedOnTheHost) {
    CryptoBench b;
    Bytes iv(16, 0xA5);
    CK_RV rv = 0;
    CK_MECHANISM mechanism{CKM_AES_CBC_PAD, iv.data(), static_cast<CK_ULONG>(iv.size())};
    auto cipher = createSymmetricTokenCipher(&b.aesKey, &mechanism, nullptr, b.token.get(), rv);
    ASSERT_TRUE(cipher);
    auto* sym = dynamic_cast<chipcore::crypto::SymmetricCipher*>(cipher.get());
    ASSERT_TRUE(sym);
    EXPECT_EQ(sym->blockSize(), 16u);

    // Neither part is a whole number of blocks. Together they make 30 bytes, so two bytes of
    // padding are due.
    const Bytes first(10, 0x01), second(20, 0x02);
    Bytes plain = first;
    plain.insert(plain.end(), second.begin(), second.end());
    sym->encryptInit();
    // The marker byte shows when the output is first written.
    Bytes out{7};
    sym->encryptUpdate(first, out);
    sym->encryptUpdate(second, out);
    // Updates only collect: 30 bytes already hold a full block, yet nothing has come out.
    EXPECT_EQ(out, Bytes{7});
    sym->encryptFinal(out);
    // The service received 32 bytes, so the padding was added before the call.
    EXPECT_EQ(b.service->last.data.size(), 32u);
    // Final replaces the output and does not append to it, or the marker 7 would still stand in
    // front.
    EXPECT_EQ(out, opensslAesCbcPad(iv, plain));

    Bytes decrypted;
    sym->decryptInit();
    sym->decryptUpdate(out, decrypted);
    sym->decryptFinal(decrypted);
    EXPECT_EQ(decrypted, plain);

    // A last block whose padding does not check leaves the output alone.
    Bytes broken = opensslAesCbcPad(iv, plain);
    // Index 32 - 17 = 15 is the last byte of the first cipher block. In CBC, flipping its bit
    // flips the same bit of the last plaintext byte, 02 to 03. The padding then claims three bytes
    // of 03, but the two before it are 02, so the check fails.
    broken[broken.size() - 17] ^= 0x01;
    Bytes kept{5};
    sym->decryptInit();
    sym->decryptUpdate(broken, kept);
    sym->decryptFinal(kept);
    EXPECT_EQ(kept, Bytes{5});
}

TEST(TokenCipher, AlgorithmsWithoutACardMechanismAreRefused) {
    CryptoBench b;
    Cipher::Algorithm rc4 = Cipher::RC4;
    Bytes out{1};
    // Asks the token directly, without the factory, so the token's own refusal is seen.
    EXPECT_EQ(b.token->encryptData(keyId(CKO_SECRET_KEY, kAesRef), rc4, Cipher::ECB, Cipher::NONE, {},
                                   Bytes(16, 0), out),
              CKR_MECHANISM_INVALID);
    EXPECT_EQ(out, Bytes{1});
    CK_RV rv = 0;
    CK_MECHANISM mechanism{CKM_RC4, nullptr, 0};
    EXPECT_FALSE(createSymmetricTokenCipher(&b.aesKey, &mechanism, nullptr, b.token.get(), rv));
    EXPECT_EQ(rv, CKR_KEY_TYPE_INCONSISTENT);
    // This mechanism lacks an IV as well, but the answer names the key type, so that is decided
    // first.
    CK_MECHANISM des{CKM_DES3_CBC, nullptr, 0};
    EXPECT_FALSE(createSymmetricTokenCipher(&b.aesKey, &des, nullptr, b.token.get(), rv));
    EXPECT_EQ(rv, CKR_KEY_TYPE_INCONSISTENT);
    // Here the key type fits, which leaves the missing IV as the reason for the refusal.
    CK_MECHANISM noIv{CKM_AES_CBC, nullptr, 0};
    EXPECT_FALSE(createSymmetricTokenCipher(&b.aesKey, &noIv, nullptr, b.token.get(), rv));
    EXPECT_EQ(rv, CKR_MECHANISM_PARAM_INVALID);
}

TEST(TokenCipher, KeyedHashOfACardKeyYieldsNoMac) {
    CryptoBench b;
    CK_RV rv = 0;
    CK_MECHANISM cmac{CKM_AES_CMAC, nullptr, 0};
    // The factory does hand out an object for CMAC, so callers can't take a non-null result as
    // proof that a MAC will come.
    auto hash = createSymmetricTokenSigner(&b.aesKey, &cmac, nullptr, b.token.get(), rv);
    ASSERT_TRUE(hash);
    EXPECT_EQ(hash->size(), 0u);
    EXPECT_EQ(hash->name(), "");
    EXPECT_TRUE(hash->computeHash(Bytes(40, 3)).empty());
    CK_MECHANISM hmac{CKM_SHA256_HMAC, nullptr, 0};
    EXPECT_FALSE(createSymmetricTokenSigner(&b.aesKey, &hmac, nullptr, b.token.get(), rv));
    EXPECT_EQ(rv, CKR_KEY_TYPE_INCONSISTENT);
}

}  // namespace

namespace {

// 133 bytes hold an uncompressed P-521 point, 1 + 2 * 66. A P-256 point takes 65, and the vector
// is cut to the length OpenSSL reports.
Bytes ecPoint(const cardemu::PKey& key) {
    Bytes point(133);
    size_t n = 0;
    EVP_PKEY_get_octet_string_param(key.get(), "encoded-pub-key", point.data(), point.size(), &n);
    point.resize(n);
    return point;
}

// Both sides of one agreement are computed: the token combines the card's private key with the
// peer's point, OpenSSL the peer's private key with the card's public key. The secrets must match
// byte for byte, with no key derivation applied to either.
TEST(TokenKeyAgreement, SharedSecretOfTheCardKeyIsOpensslOne) {
    CryptoBench b;
    const cardemu::PKey peer = cardemu::generateEcKey("P-256");
    chipcore::core::IntBuffer<uint8_t> secret;
    const std::string id = keyId(CKO_PRIVATE_KEY, kEcRef);
    ASSERT_EQ(b.token->deriveKey(Bytes(id.begin(), id.end()), chipcore::datamodel::AccessCondition(), ecPoint(peer),
                                 secret),
              CKR_OK);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, peer.get(), nullptr);
    // The trip through DER leaves only the public half, so OpenSSL can't use the card's private
    // key here.
    const cardemu::PKey cardPublic = cardemu::publicKeyFromDer(cardemu::publicKeyDer(b.ec));
    size_t n = 0;
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, cardPublic.get());
    EVP_PKEY_derive(ctx, nullptr, &n);
    Bytes expected(n);
    EVP_PKEY_derive(ctx, expected.data(), &n);
    EVP_PKEY_CTX_free(ctx);
    EXPECT_EQ(Bytes(secret.ptr(), secret.ptr() + secret.size()), expected);

    // A condition that never allows the operation.
    chipcore::core::IntBuffer<uint8_t> none;
    EXPECT_EQ(b.token->deriveKey(Bytes(id.begin(), id.end()), chipcore::datamodel::AccessCondition::never,
                                 ecPoint(peer), none),
              CKR_USER_NOT_LOGGED_IN);
    // The refusal leaves the caller's buffer empty.
    EXPECT_EQ(none.size(), 0u);
}

}  // namespace
