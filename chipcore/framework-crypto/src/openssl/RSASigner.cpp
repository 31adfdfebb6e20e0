/*
 * Signs and verifies with RSA keys through OpenSSL's EVP interface, in one call or as a stream of
 * init, update and final. Algorithms that name a digest hash the data first and sign the hash,
 * while RsaPkcs1 and RsaPss take the caller's value as it is. Both routes meet in doSign and
 * doVerify, which build a fresh EVP context for each call. Signing and verifying streams share
 * m_digest and m_data, so one object can run only one stream at a time. PSSSigner adds its own
 * mask digest and salt length through pssParams.
 */
#include "chipcore/framework-crypto/RSASigner.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "chipcore/framework-crypto/src/openssl/OsslContext.h"
#include "chipcore/framework-crypto/src/openssl/RsaEncoding.h"

namespace chipcore::crypto {

namespace {

const char kAlgoNotSupported[] = "Algo not supported";
const char kSignError[] = "Error while signing message with RSA_sign";

// Relies on the order of the enumerators: whatever is declared between these two counts as a
// PKCS#1 algorithm with a digest. The PSS test below works the same way.
bool isPkcs1Digest(Signer::Algorithm a) {
    return a >= Signer::RsaPkcs1Md4 && a <= Signer::RsaPkcs1Sha3_512;
}
bool isPssDigest(Signer::Algorithm a) {
    return a >= Signer::RsaPssSha1 && a <= Signer::RsaPssSha3_512;
}
// True when the signer has to hash the data itself, which decides between the digest and the raw
// value throughout both classes.
bool isRsaDigesting(Signer::Algorithm a) {
    return isPkcs1Digest(a) || isPssDigest(a);
}

struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

// Sets the padding of an RSA key, the digest and, for PSS, the mask digest and
// the salt length (the given default when negative) on an initialised sign or
// verify context.
bool setUpContext(EVP_PKEY_CTX* ctx, const EVP_PKEY* pkey, const EVP_MD* md, bool pss, const EVP_MD* mgf,
                  int saltLength, int defaultSalt) {
    bool ok = true;
    // A key of type RSA-PSS is not "RSA" to this test and keeps the PSS padding that OpenSSL gives
    // it by default.
    if (EVP_PKEY_is_a(pkey, "RSA"))
        ok = EVP_PKEY_CTX_set_rsa_padding(ctx, pss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING) == 1;
    // With a digest set, PKCS#1 signing wraps the value in a DigestInfo naming that digest. With
    // none, the value goes into the block bare.
    if (ok && md) ok = EVP_PKEY_CTX_set_signature_md(ctx, md) == 1;
    // Has to come after the padding, since OpenSSL refuses a PSS salt length while another padding
    // mode is active.
    if (ok && pss) {
        // Zero is a real salt length here and means no salt; only a negative value selects the
        // default.
        ok = EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, mgf) == 1 &&
             EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, saltLength < 0 ? defaultSalt : saltLength) == 1;
    }
    return ok;
}

// PKCS#1 v1.5 verification of a value signed as it is (no digest): the signature opened with
// the public key must be the block the signing side builds, 00 01 FF .. FF 00 value. OpenSSL's
// own verification refuses an empty value, which signs all the same.
bool verifyEncoded(EVP_PKEY_CTX* ctx, const std::vector<uint8_t>& value, const std::vector<uint8_t>& signature) {
    // A null context gives 0 bits and so k = 0, which the length test below rejects.
    const int bits = ctx ? EVP_PKEY_get_bits(EVP_PKEY_CTX_get0_pkey(ctx)) : 0;
    // Rounds up to whole bytes: 2048 bits give 256, 2049 bits give 257.
    const size_t k = bits > 0 ? (static_cast<size_t>(bits) + 7) / 8 : 0;
    if (k < 11 || value.size() > k - 11 || signature.size() != k) return false;
    std::vector<uint8_t> expected(k, 0xFF);
    expected[0] = 0x00;
    expected[1] = 0x01;
    expected[k - value.size() - 1] = 0x00;
    std::copy(value.begin(), value.end(), expected.end() - static_cast<std::ptrdiff_t>(value.size()));
    std::vector<uint8_t> opened(k, 0);
    size_t length = opened.size();
    // Without padding removal OpenSSL returns the whole block, so the comparison covers the header
    // and every filler byte and not just the value at its end.
    bool ok = EVP_PKEY_verify_recover_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
              EVP_PKEY_verify_recover(ctx, opened.data(), &length, signature.data(), signature.size()) == 1;
    ok = ok && length == k && CRYPTO_memcmp(opened.data(), expected.data(), k) == 0;
    OPENSSL_cleanse(opened.data(), opened.size());
    OPENSSL_cleanse(expected.data(), expected.size());
    ERR_clear_error();
    return ok;
}

}  // namespace

// The signer takes ownership of the key. The algorithm is not checked until an operation starts.
RSASigner::RSASigner(std::unique_ptr<RSAPrivateKey> key, Algorithm algorithm)
    : Signer(algorithm), m_key(std::move(key)) {}
RSASigner::RSASigner(std::unique_ptr<RSAPublicKey> key, Algorithm algorithm)
    : Signer(algorithm), m_key(std::move(key)) {}
RSASigner::RSASigner(std::unique_ptr<RSAKey> key, Algorithm algorithm)
    : Signer(algorithm), m_key(std::move(key)) {}

RSASigner::~RSASigner() {
    m_key.reset();
    // m_data can still hold the value of an RsaPkcs1 stream that was begun and never finished.
    if (!m_data.empty()) OPENSSL_cleanse(m_data.data(), m_data.size());
}

// Null when the algorithm maps to no digest; pssParams then marks its result invalid and a PSS
// operation is refused.
const EVP_MD* RSASigner::digestType(Algorithm algorithm) {
    Hash::Algorithm digest;
    if (!digestOf(algorithm, digest)) return nullptr;
    return rsa::anyDigest(digest);
}

RSASigner::PssParams RSASigner::pssParams(const EVP_MD* md) const {
    // MGF1 uses the same digest as the message. The salt length of -1 leaves the choice to the
    // caller of setUpContext: the digest length when signing, whatever length the signature
    // carries when verifying.
    return PssParams{md, -1, md != nullptr};
}

// Signs value as given: it is either a finished digest matching md or, with a null md, the raw
// bytes to place in the block. Failure is reported by the return value, and the public callers
// decide whether to throw.
bool RSASigner::doSign(const EVP_MD* md, const std::vector<uint8_t>& value, std::vector<uint8_t>& out,
                       Scheme scheme, const PssParams& pss) const {
    EVP_PKEY* pkey = m_key ? m_key->evpKey() : nullptr;
    if (!pkey || (scheme == Scheme::Pss && !pss.valid)) return false;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(OsslContext::instance().libctx(), pkey, nullptr));
    bool ok = ctx && EVP_PKEY_sign_init(ctx.get()) == 1 &&
              setUpContext(ctx.get(), pkey, md, scheme == Scheme::Pss, pss.mgf, pss.saltLength,
                           RSA_PSS_SALTLEN_DIGEST);
    size_t length = 0;
    // A null output only asks for the largest possible signature length. The second call stores
    // the real length, to which the buffer is then cut.
    if (ok) ok = EVP_PKEY_sign(ctx.get(), nullptr, &length, value.data(), value.size()) == 1;
    if (ok) {
        out.assign(length, 0);
        ok = EVP_PKEY_sign(ctx.get(), out.data(), &length, value.data(), value.size()) == 1;
        out.resize(length);
    }
    // The buffer may already be sized when the second call fails, so it is emptied to keep the
    // caller from taking it for a signature.
    if (!ok) {
        out.clear();
        ERR_clear_error();
    }
    return ok;
}

bool RSASigner::doVerify(const EVP_MD* md, const std::vector<uint8_t>& value,
                         const std::vector<uint8_t>& signature, Scheme scheme, const PssParams& pss) const {
    EVP_PKEY* pkey = m_key ? m_key->evpKey() : nullptr;
    if (!pkey || (scheme == Scheme::Pss && !pss.valid)) return false;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(OsslContext::instance().libctx(), pkey, nullptr));
    // The context may be null at this point; verifyEncoded copes with that.
    if (!md && scheme == Scheme::Pkcs1 && EVP_PKEY_is_a(pkey, "RSA")) return verifyEncoded(ctx.get(), value, signature);
    bool ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
              setUpContext(ctx.get(), pkey, md, scheme == Scheme::Pss, pss.mgf, pss.saltLength,
                           RSA_PSS_SALTLEN_AUTO);
    // EVP_PKEY_verify returns 1 for a match, 0 for a mismatch and possibly a negative value for an
    // error. Comparing with 1 turns the last two into false, and the error queue is emptied
    // because a mismatch leaves entries too.
    ok =
        ok && EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), value.data(), value.size()) == 1;
    ERR_clear_error();
    return ok;
}

void RSASigner::signInit() {
    // Depends on RsaPssSha3_512 being the last supported enumerator; anything declared after it is
    // refused here.
    if (m_algorithm > RsaPssSha3_512) throw std::runtime_error(kAlgoNotSupported);
    startDigest();
    // Starting again drops what an unfinished stream collected, which would otherwise become the
    // front of the new value.
    if (!m_data.empty()) OPENSSL_cleanse(m_data.data(), m_data.size());
    m_data.clear();
    m_buffering = m_algorithm == RsaPkcs1;
}

// Feeds the running digest, or collects the bytes for RsaPkcs1, which needs the whole value at
// once. In other cases the data is ignored.
void RSASigner::signUpdate(const std::vector<uint8_t>& data) {
    if (m_digest && isRsaDigesting(m_algorithm)) {
        m_digest->insert(data);
    } else if (m_buffering) {
        m_data.insert(m_data.end(), data.begin(), data.end());
    }
}

// Verification needs the same state as signing, so it starts the same way and discards a signing
// stream in progress.
void RSASigner::verifyInit() {
    signInit();
}

void RSASigner::verifyUpdate(const std::vector<uint8_t>& data) {
    signUpdate(data);
}

// Returns false with an empty value when there is no digest to finish, so the final calls fail
// instead of using an empty hash.
bool RSASigner::finishDigest(std::vector<uint8_t>& value) {
    value.clear();
    if (!m_digest) return false;
    value.resize(m_digest->size());
    m_digest->finish(value.data());
    return true;
}

bool RSASigner::signFinal(std::vector<uint8_t>& signature) {
    // RsaPkcs1 ends here as well: its collected bytes are used by verifyFinal only, and signing
    // with it goes through sign.
    if (!isRsaDigesting(m_algorithm)) throw std::runtime_error(kAlgoNotSupported);
    std::vector<uint8_t> value;
    if (!finishDigest(value)) {
        signature.clear();
        return false;
    }
    const EVP_MD* md = digestType(m_algorithm);
    return doSign(md, value, signature, isPssDigest(m_algorithm) ? Scheme::Pss : Scheme::Pkcs1,
                  pssParams(md));
}

bool RSASigner::verifyFinal(const std::vector<uint8_t>& signature) {
    if (m_algorithm == RsaPkcs1) {
        bool ok = m_buffering && doVerify(nullptr, m_data, signature, Scheme::Pkcs1, PssParams{});
        // The collected value is wiped whether or not the signature matched.
        if (!m_data.empty()) OPENSSL_cleanse(m_data.data(), m_data.size());
        m_data.clear();
        return ok;
    }
    if (!isRsaDigesting(m_algorithm)) return false;
    std::vector<uint8_t> value;
    if (!finishDigest(value)) return false;
    const EVP_MD* md = digestType(m_algorithm);
    return doVerify(md, value, signature, isPssDigest(m_algorithm) ? Scheme::Pss : Scheme::Pkcs1,
                    pssParams(md));
}

// Algorithms with a digest run the streaming calls, so a stream in progress on this object is
// lost. RsaPkcs1 goes straight to doSign and leaves the stream state alone. Failure throws, unlike
// in signFinal, where a failed signature returns false.
std::vector<uint8_t> RSASigner::sign(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    if (isRsaDigesting(m_algorithm)) {
        signInit();
        signUpdate(data);
        if (!signFinal(out)) throw std::runtime_error(kSignError);
        return out;
    }
    if (m_algorithm != RsaPkcs1) throw std::runtime_error(kAlgoNotSupported);
    // The value must leave room for eleven bytes of padding: with a 256-byte modulus up to 245
    // bytes can be signed.
    if (!doSign(nullptr, data, out, Scheme::Pkcs1, PssParams{})) throw std::runtime_error(kSignError);
    return out;
}

bool RSASigner::verify(const std::vector<uint8_t>& data, const std::vector<uint8_t>& signature) {
    if (isRsaDigesting(m_algorithm)) {
        verifyInit();
        verifyUpdate(data);
        return verifyFinal(signature);
    }
    // An algorithm this class can't handle counts as a failed verification here, where sign
    // throws.
    if (m_algorithm != RsaPkcs1) return false;
    return doVerify(nullptr, data, signature, Scheme::Pkcs1, PssParams{});
}

size_t RSASigner::keySize() {
    return m_key ? m_key->size() : 0;
}

// An RSA signature is as long as the modulus, so the key size answers this too; without a key it
// is 0.
size_t RSASigner::signatureSize() {
    return keySize();
}

// PSS signer

PSSSigner::PSSSigner(std::unique_ptr<RSAKey> key, Algorithm algorithm, Hash::Algorithm hash,
                     Key::MaskGeneration mgf, unsigned long saltLength)
    : RSASigner(std::move(key), algorithm), m_saltLength(saltLength), m_hash(hash), m_mgf(mgf) {}

// Turns the key into the common RSAKey pointer the constructor takes and passes ownership on.
// Hash, mask generation and salt length are not checked until the signer is used.
std::unique_ptr<PSSSigner> PSSSigner::create(std::unique_ptr<RSAPrivateKey> key, Algorithm algorithm,
                                             Hash::Algorithm hash, Key::MaskGeneration mgf,
                                             unsigned long saltLength) {
    return std::make_unique<PSSSigner>(std::unique_ptr<RSAKey>(std::move(key)), algorithm, hash, mgf,
                                       saltLength);
}

std::unique_ptr<PSSSigner> PSSSigner::create(std::unique_ptr<RSAPublicKey> key, Algorithm algorithm,
                                             Hash::Algorithm hash, Key::MaskGeneration mgf,
                                             unsigned long saltLength) {
    return std::make_unique<PSSSigner>(std::unique_ptr<RSAKey>(std::move(key)), algorithm, hash, mgf,
                                       saltLength);
}

std::unique_ptr<PSSSigner> PSSSigner::create(std::unique_ptr<RSAKey> key, Algorithm algorithm,
                                             Hash::Algorithm hash, Key::MaskGeneration mgf,
                                             unsigned long saltLength) {
    return std::make_unique<PSSSigner>(std::move(key), algorithm, hash, mgf, saltLength);
}

// Ignores the message digest, since the mask digest is chosen separately through m_mgf.
RSASigner::PssParams PSSSigner::pssParams(const EVP_MD* /*md*/) const {
    const EVP_MD* mgf = rsa::mgfDigest(m_mgf);
    // The limit is tested before the cast because a negative int would select the default salt in
    // setUpContext: 4294967295 would typically turn into -1. An invalid result makes doSign and
    // doVerify return false.
    bool valid = mgf != nullptr && m_saltLength <= static_cast<uint64_t>(INT_MAX);
    return PssParams{mgf, valid ? static_cast<int>(m_saltLength) : 0, valid};
}

std::vector<uint8_t> PSSSigner::sign(const std::vector<uint8_t>& data) {
    // These algorithms name their own digest, so m_hash plays no part; the salt length and mask
    // digest still do.
    if (isPssDigest(m_algorithm)) return RSASigner::sign(data);
    if (m_algorithm != RsaPss) throw std::runtime_error(kAlgoNotSupported);
    const EVP_MD* md = rsa::familyDigest(m_hash);
    if (!md) throw std::runtime_error(kAlgoNotSupported);
    std::vector<uint8_t> out;
    // For RsaPss the data is already the message hash. OpenSSL checks its length against md, so
    // with SHA-256 it must be exactly 32 bytes.
    if (!doSign(md, data, out, Scheme::Pss, pssParams(md))) throw std::runtime_error(kSignError);
    return out;
}

bool PSSSigner::verify(const std::vector<uint8_t>& data, const std::vector<uint8_t>& signature) {
    if (isPssDigest(m_algorithm)) return RSASigner::verify(data, signature);
    if (m_algorithm != RsaPss) return false;
    const EVP_MD* md = rsa::familyDigest(m_hash);
    // A hash without a matching digest throws, while a wrong signature or an unsuitable algorithm
    // returns false, so callers have to expect both.
    if (!md) throw std::runtime_error(kAlgoNotSupported);
    return doVerify(md, data, signature, Scheme::Pss, pssParams(md));
}

// Only PSS algorithms with a digest can be streamed. RsaPss needs a finished hash and is refused,
// as are the PKCS#1 algorithms that the base class would accept.
bool PSSSigner::signFinal(std::vector<uint8_t>& signature) {
    if (!isPssDigest(m_algorithm)) {
        signature.clear();
        return false;
    }
    return RSASigner::signFinal(signature);
}

bool PSSSigner::verifyFinal(const std::vector<uint8_t>& signature) {
    // Refuses the same algorithms as signFinal, so RsaPss values have to go through verify.
    if (!isPssDigest(m_algorithm)) return false;
    return RSASigner::verifyFinal(signature);
}

}  // namespace chipcore::crypto
