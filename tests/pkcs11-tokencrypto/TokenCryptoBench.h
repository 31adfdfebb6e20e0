// The bench of the token signer and cipher tests: the file-system card with an RSA and an EC key
// behind the application of the token bench, and a card service that extends the base service
// with what a card family adds: capabilities, DER ECDSA signatures, RSA-PSS, RSA-OAEP and AES,
// each run by OpenSSL over the key the card holds.
#pragma once

#include <mutex>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "chipcore/framework-crypto/ECUtil.h"
#include "pkcs11-token/TokenBench.h"
#include "pkcs11/objects/PrivateKeyObjects.h"
#include "pkcs11/objects/PublicKeyObjects.h"
#include "pkcs11/pkcs11_utils/UniqueId.h"

namespace cryptotest {

using namespace tokentest;
using Mech = chipcore::datamodel::CryptoMechanism;
using Status = chipcore::card::CardServiceInterface::Status;

// Each reference serves as the id at the end of the object's path. The RSA and EC ones are also
// the numbers under which the keys are added to the card.
constexpr uint8_t kRsaRef = 0x01;
constexpr uint8_t kEcRef = 0x02;
constexpr uint8_t kAesRef = 0x03;
// 16 bytes, thus AES-128. It must agree with the cipher chosen in aes() and with the CKA_VALUE_LEN
// of the bench's key object.
inline const Bytes kAesKey = bytes("00CF3BA3E3CC6CC2887CA4115725F521");

// Each cryptographic override records its call in last, then either runs OpenSSL itself or passes
// the work to BaseService. Tests change the public fields between calls to alter the answers, and
// read last to see which mechanism and data reached the service.
struct FamilyService : BaseService {
    explicit FamilyService(chipcore::iso7816::ApduStack* stack) : BaseService(stack) {}

    chipcore::card::CardCapabilities caps;
    // The base answer is raw r || s, 64 bytes for P-256. True wraps it in DER, false hands it on
    // unchanged.
    bool derEcdsa = true;
    // Drops the last byte of an ECDSA answer: neither DER nor r || s.
    bool truncateEcdsa = false;
    // Set by CryptoBench once the service exists; pss() and oaep() work with this key and do not
    // go through the card.
    cardemu::PKey rsa;
    // Holds the latest call only, so a test must look before it triggers another. The operation
    // pointer refers to string literals and needs no owner.
    struct Call {
        const char* operation = "";
        uint32_t mechanism = 0;
        Bytes data;
    } last;
    // Signatures of several threads note their call one at a time.
    std::mutex lastMutex;
    // The three fields change under one lock, so a record never mixes two signatures.
    void note(const char* operation, Mech m, const Bytes& data) {
        std::lock_guard<std::mutex> lock(lastMutex);
        last = {operation, static_cast<uint32_t>(m), data};
    }
    // Counts calls, not successes. A test can thus show that a refused signature never got as far
    // as the service.
    int digitalSignatures = 0;

    Status getCardCapabilities(chipcore::card::CardCapabilities& out) override {
        out = caps;
        return kOk;
    }
    Status sign(uint8_t keyId, Mech m, const Bytes& data, Bytes& signature) override {
        note("sign", m, data);
        const auto v = static_cast<uint32_t>(m);
        // PSS leaves before the base service is asked. The data is the finished digest, not the
        // message.
        if (v == CKM_SHA256_RSA_PKCS_PSS || v == CKM_SHA384_RSA_PKCS_PSS) return pss(v, data, signature);
        const Status s = BaseService::sign(keyId, m, data, signature);
        // Encoding comes before the cut. The other way round, the shortened value would be wrapped
        // in DER and the answer would no longer be a broken encoding.
        if (s == kOk && derEcdsa && chipcore::card::isEcdsaCryptoMechanism(m))
            signature = chipcore::crypto::encodeECDSASignature(signature);
        // The check for an empty signature is needed because pop_back on an empty vector is
        // undefined.
        if (s == kOk && truncateEcdsa && chipcore::card::isEcdsaCryptoMechanism(m) && !signature.empty())
            signature.pop_back();
        return s;
    }
    Status digitalSignature(uint8_t keyId, Mech m, bool hashOnCard, const Bytes& data, Bytes& signature) override {
        ++digitalSignatures;
        last = {"digitalSignature", static_cast<uint32_t>(m), data};
        return BaseService::digitalSignature(keyId, m, hashOnCard, data, signature);
    }
    // OAEP and AES are answered here; any other mechanism, such as plain PKCS#1 v1.5, goes on to
    // the base service.
    Status decipher(uint8_t keyId, Mech m, const Bytes& in, Bytes& out, const Bytes& parameter) override {
        last = {"decipher", static_cast<uint32_t>(m), in};
        const auto v = static_cast<uint32_t>(m);
        if (v == 0x80000002) return oaep(in, out);
        if (v == CKM_AES_CBC || v == CKM_AES_ECB) return aes(false, v, in, out, parameter);
        return BaseService::decipher(keyId, m, in, out, parameter);
    }
    // The key reference is ignored, since there is a single AES key.
    Status encipher(uint8_t, Mech m, const Bytes& in, Bytes& out, const Bytes& iv) override {
        last = {"encipher", static_cast<uint32_t>(m), in};
        return aes(true, static_cast<uint32_t>(m), in, out, iv);
    }

    // The file read of a family service: the directory, then the whole transparent file.
    int fileReads = 0;
    // The count goes up before anything can fail, so failed reads are counted too. The output is
    // cleared first and filled only on success, which leaves it empty after an error.
    Status readFile(const chipcore::datamodel::CardPath& path, Bytes& out, bool, bool) override {
        ++fileReads;
        out.clear();
        // The directory must be selected first, because the read below names the file by its id
        // alone. Any failure to get there is reported as not found.
        if (goToLocation(path, true) != kOk) return kNotFound;
        chipcore::core::IntBuffer<uint8_t> buffer;
        const Status s = convertStatus(card()->readFile(path.id, buffer, chipcore::card::Iso7816CardInterface::kToEnd));
        if (s == kOk) out.assign(buffer.ptr(), buffer.ptr() + buffer.size());
        return s;
    }

    // Signs a digest with a salt as long as the hash, 32 bytes for SHA-256 and 48 for SHA-384,
    // with the same hash in MGF1. verifies() demands exactly that salt length, so the two must
    // change together.
    Status pss(uint32_t mechanism, const Bytes& digest, Bytes& signature) {
        // Two outcomes are enough because sign() lets only these two mechanisms through.
        const EVP_MD* md = mechanism == CKM_SHA256_RSA_PKCS_PSS ? EVP_sha256() : EVP_sha384();
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, rsa.get(), nullptr);
        size_t n = 0;
        bool ok = EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
                  EVP_PKEY_CTX_set_signature_md(ctx, md) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md) == 1 &&
                  EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, EVP_MD_get_size(md)) == 1 &&
                  EVP_PKEY_sign(ctx, nullptr, &n, digest.data(), digest.size()) == 1;
        if (ok) {
            signature.resize(n);
            ok = EVP_PKEY_sign(ctx, signature.data(), &n, digest.data(), digest.size()) == 1;
            signature.resize(n);
        }
        EVP_PKEY_CTX_free(ctx);
        return ok ? kOk : kGeneralError;
    }
    // Decrypts with SHA-256 for both the label hash and MGF1, and sets no label. A cryptogram made
    // with other parameters ends in kGeneralError.
    Status oaep(const Bytes& in, Bytes& out) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, rsa.get(), nullptr);
        size_t n = 0;
        bool ok = EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
                  EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) == 1 &&
                  EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1 &&
                  EVP_PKEY_decrypt(ctx, nullptr, &n, in.data(), in.size()) == 1;
        if (ok) {
            // The first call gives an upper bound, 128 bytes for a 1024-bit key. The second sets
            // the true length, such as 18, and the buffer is cut to it.
            out.resize(n);
            ok = EVP_PKEY_decrypt(ctx, out.data(), &n, in.data(), in.size()) == 1;
            out.resize(n);
        }
        EVP_PKEY_CTX_free(ctx);
        return ok ? kOk : kGeneralError;
    }
    // Whole blocks only, as a card ciphers them.
    static Status aes(bool encrypt, uint32_t mechanism, const Bytes& in, Bytes& out, const Bytes& iv) {
        // 30 bytes are refused and 32 accepted, so the caller has to pad before it calls.
        if (in.size() % 16 != 0) return kDataTooLong;
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        const EVP_CIPHER* c = mechanism == CKM_AES_CBC ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
        // OpenSSL may write up to a block more than it is given, so the buffer has room for one.
        out.resize(in.size() + 16);
        int n = 0, m = 0;
        // Padding is turned off because the host has already added it: 32 bytes come back as 32.
        // Left on, encryption would append another block and give 48. An empty IV becomes a null
        // pointer, as ECB needs none.
        bool ok = EVP_CipherInit_ex(ctx, c, nullptr, kAesKey.data(), iv.empty() ? nullptr : iv.data(), encrypt) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
                  EVP_CipherFinal_ex(ctx, out.data() + n, &m) == 1;
        // A failed run leaves no partial output.
        out.resize(ok ? static_cast<size_t>(n + m) : 0);
        EVP_CIPHER_CTX_free(ctx);
        return ok ? kOk : kGeneralError;
    }
};

// Builds the unique id from the applet and the key reference. The key objects and the direct token
// calls both take their ids from here, so they name the same key.
inline std::string keyId(CK_OBJECT_CLASS cls, uint8_t reference) {
    chipcore::datamodel::CardPath path;
    path.adfList.push_back(kApplet);
    path.id = reference;
    return corvex::pkcs11::toUniqueID(cls, path);
}

// The number is written big-endian without leading zeros, 256 bytes for a 2048-bit key. OpenSSL
// allocates it because the pointer starts as null, so it is freed here.
inline Bytes rsaModulus(const cardemu::PKey& key) {
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(key.get(), "n", &n);
    Bytes out(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, out.data());
    BN_free(n);
    return out;
}

// Ties one set of keys to the card, the service and the PKCS#11 objects, so that what the token
// produces can be checked against rsa and ec. Members are destroyed in reverse order, so bench
// outlives the bench's own hold on the token. The service pointer is borrowed and must not be
// deleted.
struct CryptoBench {
    Bench bench;
    cardemu::PKey rsa;
    cardemu::PKey ec = cardemu::generateEcKey("P-256");
    FamilyService* service = nullptr;
    std::shared_ptr<Token> token;
    corvex::pkcs11::RSAPrivateKeyObject rsaKey;
    corvex::pkcs11::ECPrivateKeyObject ecKey;
    corvex::pkcs11::SecretKeyObject aesKey;

    // The key PIN applies to the RSA and EC keys. A test whose cryptogram has to fit short APDUs
    // passes 1024 bits, which makes it 128 bytes.
    explicit CryptoBench(uint8_t keyPin = 0, const std::string& settings = aidRecognition(), int rsaBits = 2048,
                         corvex::pkcs11::CtxManager* context = nullptr)
        : bench(settings), rsa(cardemu::generateRsaKey(rsaBits)) {
        bench.card->addKey(kRsaRef, rsa, keyPin);
        bench.card->addKey(kEcRef, ec, keyPin);
        token = bench.makeWith<FamilyService>(&service, context);
        // The service gets the key that the card holds; with another one, PSS and OAEP results
        // would not match the modulus set below.
        service->rsa = rsa;
        rsaKey.addAttribute(CKA_UNIQUE_ID, keyText(CKO_PRIVATE_KEY, kRsaRef));
        rsaKey.setModulus(rsaModulus(rsa));
        ecKey.addAttribute(CKA_UNIQUE_ID, keyText(CKO_PRIVATE_KEY, kEcRef));
        // The DER object identifier of P-256: tag 06, length 08, then the eight bytes of the
        // curve's name.
        ecKey.setECParams(bytes("06 08 2A 86 48 CE 3D 03 01 07"));
        // No AES key is added to the card. This object only describes one, and FamilyService
        // ciphers with kAesKey.
        aesKey.addAttribute(CKA_KEY_TYPE, static_cast<CK_ULONG>(CKK_AES));
        aesKey.addAttribute(CKA_VALUE_LEN, static_cast<CK_ULONG>(16));
        aesKey.addAttribute(CKA_UNIQUE_ID, keyText(CKO_SECRET_KEY, kAesRef));
    }
    static Bytes keyText(CK_OBJECT_CLASS cls, uint8_t reference) {
        const std::string t = keyId(cls, reference);
        return Bytes(t.begin(), t.end());
    }
};

// OpenSSL's verdict on a signature of the message (md null: data is the digest, RSA PKCS#1).
inline bool verifies(const cardemu::PKey& key, const EVP_MD* md, const Bytes& message, const Bytes& signature,
                     int padding = RSA_PKCS1_PADDING) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    bool ok = EVP_DigestVerifyInit(ctx, &pctx, md, nullptr, key.get()) == 1;
    // Padding is a matter for RSA only. An EC signature must arrive as DER, so raw r || s goes
    // through derOf() first.
    if (ok && EVP_PKEY_is_a(key.get(), "RSA")) {
        ok = EVP_PKEY_CTX_set_rsa_padding(pctx, padding) == 1;
        if (ok && padding == RSA_PKCS1_PSS_PADDING) ok = EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, EVP_MD_get_size(md)) == 1;
    }
    // Runs only if the setup succeeded. The comparison with 1 counts OpenSSL's negative error
    // codes as a failed verification.
    ok = ok && EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
    // Frees pctx as well, since it belongs to the digest context.
    EVP_MD_CTX_free(ctx);
    return ok;
}

// r || s to DER for OpenSSL.
inline Bytes derOf(const Bytes& raw) { return chipcore::crypto::encodeECDSASignature(raw); }

}  // namespace cryptotest
