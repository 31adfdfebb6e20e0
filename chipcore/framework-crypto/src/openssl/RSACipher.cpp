/*
 * Encrypts and decrypts single RSA blocks through OpenSSL, with a fresh EVP context for each
 * operation on the crypto layer's library context. The vector and string overloads end in the
 * pointer overloads, which copy the input and hand it to encryptWith or decryptWith. The plain
 * cipher passes only a padding mode, while the OAEP cipher also passes its digest, mask digest and
 * label. Errors are not thrown or described: the caller sees an empty result.
 */
#include "chipcore/framework-crypto/RSACipher.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "chipcore/core/Conversions.h"
#include "chipcore/framework-crypto/src/openssl/OsslContext.h"
#include "chipcore/framework-crypto/src/openssl/RsaEncoding.h"

namespace chipcore::crypto {

namespace {

struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

// Borrowed pointers only: the label belongs to the cipher object and must outlive the call.
struct OaepParams {
    const EVP_MD* md = nullptr;
    const EVP_MD* mgf = nullptr;
    const std::vector<uint8_t>* label = nullptr;
};

// A key that is not of type RSA is left with its own defaults and counts as success. For RSA the
// padding mode goes first, because OpenSSL's OAEP settings apply to a context already in OAEP
// mode.
bool setPadding(EVP_PKEY_CTX* ctx, EVP_PKEY* key, int padding, const OaepParams* oaep) {
    if (!EVP_PKEY_is_a(key, "RSA")) return true;
    if (EVP_PKEY_CTX_set_rsa_padding(ctx, padding) != 1) return false;
    if (!oaep) return true;
    if (EVP_PKEY_CTX_set_rsa_oaep_md(ctx, oaep->md) != 1 || EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, oaep->mgf) != 1)
        return false;
    // An empty label is skipped since OAEP's default label is the empty one.
    if (oaep->label && !oaep->label->empty()) {
        // The context takes ownership of the copy.
        void* copy = OPENSSL_memdup(oaep->label->data(), oaep->label->size());
        if (!copy) return false;
        // Ownership passes only on success, so a refused copy is still ours to free.
        if (EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, copy, static_cast<int>(oaep->label->size())) != 1) {
            OPENSSL_free(copy);
            return false;
        }
    }
    return true;
}

// The first EVP_PKEY_encrypt call, with no output buffer, only asks for the size; the second does
// the work. A failure before the second call leaves out untouched, so callers must go by the
// return value or clear it themselves.
bool encryptWith(EVP_PKEY* key, const std::vector<uint8_t>& in, std::vector<uint8_t>& out, int padding,
                 const OaepParams* oaep) {
    if (!key) return false;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(OsslContext::instance().libctx(), key, nullptr));
    size_t length = 0;
    bool ok = ctx && EVP_PKEY_encrypt_init(ctx.get()) == 1 && setPadding(ctx.get(), key, padding, oaep) &&
              EVP_PKEY_encrypt(ctx.get(), nullptr, &length, in.data(), in.size()) == 1;
    if (ok) {
        out.assign(length, 0);
        ok = EVP_PKEY_encrypt(ctx.get(), out.data(), &length, in.data(), in.size()) == 1;
        out.resize(ok ? length : 0);
    }
    // OpenSSL's error queue is per thread and shared with the host application, so nothing from
    // here may stay in it.
    ERR_clear_error();
    return ok;
}

// One call into OpenSSL whatever the content of the block: a bad padding
// and a bad label fail alike, and nothing is decided here on the plaintext.
bool decryptWith(EVP_PKEY* key, const std::vector<uint8_t>& in, std::vector<uint8_t>& out, int padding,
                 const OaepParams* oaep) {
    if (!key) return false;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(OsslContext::instance().libctx(), key, nullptr));
    size_t length = 0;
    bool ok = ctx && EVP_PKEY_decrypt_init(ctx.get()) == 1 && setPadding(ctx.get(), key, padding, oaep) &&
              EVP_PKEY_decrypt(ctx.get(), nullptr, &length, in.data(), in.size()) == 1;
    if (ok) {
        // The size asked for is an upper bound. With a 2048-bit key and a 20-byte message, the
        // buffer has 256 bytes, the second call sets length to 20, and only those 20 bytes reach
        // out before all 256 are wiped.
        std::vector<uint8_t> buffer(length, 0);
        ok = EVP_PKEY_decrypt(ctx.get(), buffer.data(), &length, in.data(), in.size()) == 1;
        if (ok) out.assign(buffer.begin(), buffer.begin() + static_cast<long>(length));
        OPENSSL_cleanse(buffer.data(), buffer.size());
    }
    if (!ok) out.clear();
    ERR_clear_error();
    return ok;
}

}  // namespace

// Everything except OAEP and PKCS1 becomes the raw RSA operation, which takes input of exactly the
// modulus size, such as 256 bytes for a 2048-bit key.
int convertPaddingMode(Cipher::Padding padding) {
    switch (padding) {
        case Cipher::OAEP:
            return RSA_PKCS1_OAEP_PADDING;
        case Cipher::PKCS1:
            return RSA_PKCS1_PADDING;
        default:
            return RSA_NO_PADDING;
    }
}

// Without OaepParams, OAEP padding runs with OpenSSL's defaults: SHA-1 for both digests and no
// label.
bool doEncrypt(EVP_PKEY* key, const std::vector<uint8_t>& in, std::vector<uint8_t>& out, int padding) {
    return encryptWith(key, in, out, padding, nullptr);
}

bool doDecrypt(EVP_PKEY* key, const std::vector<uint8_t>& in, std::vector<uint8_t>& out, int padding) {
    return decryptWith(key, in, out, padding, nullptr);
}

// The OAEP constructor used here takes only a label, so the digest and mask choice keep the values
// the class gives its members.
std::unique_ptr<Cipher> Cipher::create(std::unique_ptr<RSAKey> key, Algorithm algorithm, Padding padding) {
    if (padding == OAEP)
        return std::make_unique<RSAOAEPCipher>(std::move(key), algorithm, padding, std::vector<uint8_t>());
    return std::make_unique<RSACipher>(std::move(key), algorithm, padding);
}

std::unique_ptr<Cipher> Cipher::create(std::unique_ptr<RSAKey> key, Algorithm algorithm, Padding padding,
                                       Hash::Algorithm hash, Key::MaskGeneration mgf,
                                       const std::vector<uint8_t>& label) {
    // A digest, mask and label mean something only for OAEP. For other paddings the key, already
    // moved in, is destroyed with the call.
    if (padding != OAEP) return nullptr;
    return std::make_unique<RSAOAEPCipher>(std::move(key), algorithm, padding, hash, mgf, label);
}

// RSACipher

RSACipher::RSACipher(Algorithm algorithm, Padding padding) : Cipher(algorithm, padding) {}

RSACipher::RSACipher(std::unique_ptr<RSAKey> key, Algorithm algorithm, Padding padding)
    : Cipher(algorithm, padding), m_key(std::move(key)) {}

RSACipher::~RSACipher() = default;

std::vector<uint8_t> RSACipher::encrypt(const std::vector<uint8_t>& data, Encoding encoding) {
    return encrypt(data.data(), data.size(), encoding);
}

// The encoding is ignored. A null pointer is accepted only with length zero, and the copy of the
// plaintext is wiped once it has been used.
std::vector<uint8_t> RSACipher::encrypt(const uint8_t* data, size_t length, Encoding /*encoding*/) {
    std::vector<uint8_t> out;
    if (!m_key || (length && !data)) return out;
    std::vector<uint8_t> in(data, data + length);
    if (!doEncrypt(m_key->evpKey(), in, out, convertPaddingMode(m_padding))) out.clear();
    if (!in.empty()) OPENSSL_cleanse(in.data(), in.size());
    return out;
}

std::string RSACipher::encryptString(const std::string& text, Encoding encoding) {
    std::vector<uint8_t> out = encrypt(core::stringToBytes(text), encoding);
    return core::hexToString(out);
}

std::vector<uint8_t> RSACipher::decrypt(const std::vector<uint8_t>& data, Encoding encoding) {
    return decrypt(data.data(), data.size(), encoding);
}

std::vector<uint8_t> RSACipher::decrypt(const uint8_t* data, size_t length, Encoding /*encoding*/) {
    std::vector<uint8_t> out;
    if (!m_key || (length && !data)) return out;
    std::vector<uint8_t> in(data, data + length);
    // The result need not be checked, because decryptWith leaves out empty on failure.
    doDecrypt(m_key->evpKey(), in, out, convertPaddingMode(m_padding));
    return out;
}

// The intermediate bytes are wiped, but the returned string still holds the plaintext and is the
// caller's to clear.
std::string RSACipher::decryptString(const std::string& hex, Encoding encoding) {
    std::vector<uint8_t> out = decrypt(core::hexStringToBytes(hex), encoding);
    std::string text(out.begin(), out.end());
    if (!out.empty()) OPENSSL_cleanse(out.data(), out.size());
    return text;
}

void RSACipher::encrypt(std::istream& /*in*/, std::ostream& /*out*/, Encoding /*encoding*/) {}

void RSACipher::decrypt(std::istream& /*in*/, std::ostream& /*out*/, Encoding /*encoding*/) {}

// The modulus size in bytes, for instance 256 for 2048 bits, or 0 without a key.
size_t RSACipher::blockSize() const {
    return m_key ? m_key->size() : 0;
}

// RSAOAEPCipher

RSAOAEPCipher::RSAOAEPCipher(Algorithm algorithm, Padding padding) : RSACipher(algorithm, padding) {}

// No key is set here, and until there is one encrypt and decrypt return nothing.
RSAOAEPCipher::RSAOAEPCipher(Algorithm algorithm, Padding padding, Hash::Algorithm hash,
                             Key::MaskGeneration mgf, const std::vector<uint8_t>& label)
    : RSACipher(algorithm, padding), m_hash(hash), m_mgf(mgf), m_label(label) {}

RSAOAEPCipher::RSAOAEPCipher(std::unique_ptr<RSAKey> key, Algorithm algorithm, Padding padding,
                             const std::vector<uint8_t>& label)
    : RSACipher(std::move(key), algorithm, padding), m_label(label) {}

RSAOAEPCipher::RSAOAEPCipher(std::unique_ptr<RSAKey> key, Algorithm algorithm, Padding padding,
                             Hash::Algorithm hash, Key::MaskGeneration mgf, const std::vector<uint8_t>& label)
    : RSACipher(std::move(key), algorithm, padding), m_hash(hash), m_mgf(mgf), m_label(label) {}

// Pads with OAEP whatever m_padding says, and gives up when either digest cannot be obtained. The
// padding takes two digest lengths plus two bytes: with 2048 bits and SHA-256 at most 256 - 64 - 2
// = 190 bytes fit.
std::vector<uint8_t> RSAOAEPCipher::encrypt(const uint8_t* data, size_t length, Encoding /*encoding*/) {
    std::vector<uint8_t> out;
    OaepParams params{rsa::familyDigest(m_hash), rsa::mgfDigest(m_mgf), &m_label};
    if (!m_key || !params.md || !params.mgf || (length && !data)) return out;
    std::vector<uint8_t> in(data, data + length);
    if (!encryptWith(m_key->evpKey(), in, out, RSA_PKCS1_OAEP_PADDING, &params)) out.clear();
    if (!in.empty()) OPENSSL_cleanse(in.data(), in.size());
    return out;
}

// Digest, mask digest and label must equal those used to encrypt, or the padding check fails and
// the result is empty.
std::vector<uint8_t> RSAOAEPCipher::decrypt(const uint8_t* data, size_t length, Encoding /*encoding*/) {
    std::vector<uint8_t> out;
    OaepParams params{rsa::familyDigest(m_hash), rsa::mgfDigest(m_mgf), &m_label};
    if (!m_key || !params.md || !params.mgf || (length && !data)) return out;
    std::vector<uint8_t> in(data, data + length);
    decryptWith(m_key->evpKey(), in, out, RSA_PKCS1_OAEP_PADDING, &params);
    return out;
}

}  // namespace chipcore::crypto
