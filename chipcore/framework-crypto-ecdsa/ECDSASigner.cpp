/*
 * Signs and verifies with an EC key through OpenSSL, hashing the message first unless the
 * algorithm is Ecdsa. The one-shot sign and verify run the init, update and final steps, which end
 * in rawSign or rawVerify; for Ecdsa they go there directly. Signing and verifying share the one
 * digest in m_digest, so two messages cannot be in progress on the same object. The forms with
 * separate r and s convert to or from DER around the DER forms. A static initializer at the end
 * registers makeSigner as the maker of EC signers.
 */
#include "chipcore/framework-crypto-ecdsa/ECDSASigner.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <span>
#include <stdexcept>

#include "chipcore/framework-asn1/framework-asn1-rfc3279/src/rfc3279.h"
#include "chipcore/framework-asn1/framework-asn1-runtime/Asn1Runtime.h"
#include "chipcore/framework-crypto/SignerFactoryEc.h"
#include "chipcore/framework-crypto/src/openssl/OsslContext.h"

namespace chipcore::crypto {

namespace {

const char kAlgoNotSupported[] = "Algo not supported";
const char kSignError[] = "Error while signing message with ECDSA_sign";

// Relies on the order of the enumerators: every value from EcdsaSha1 to EcdsaSha3_512 counts as
// hashing, so a new algorithm placed between them is accepted here and needs a digest from
// digestOf.
bool isDigesting(Signer::Algorithm a) {
    return a >= Signer::EcdsaSha1 && a <= Signer::EcdsaSha3_512;
}

struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

// Splits a DER signature into the content octets of r and s.
void splitSignature(const std::vector<uint8_t>& der, std::vector<uint8_t>& r, std::vector<uint8_t>& s) {
    rfc3279::ECDSA_Sig_Value value;
    // Malformed DER leaves here as a SNACC::SnaccException, before r or s is changed.
    asn1rt::safeBDec(value, std::span<const uint8_t>(der.data(), der.size()));
    if (value.r.length() > 0) r.assign(value.r.c_str(), value.r.c_str() + value.r.length());
    if (value.s.length() > 0) s.assign(value.s.c_str(), value.s.c_str() + value.s.length());
}

std::unique_ptr<Signer> makeSigner(std::unique_ptr<ECKey> key, Signer::Algorithm algorithm) {
    return std::make_unique<ECDSASigner>(std::move(key), algorithm);
}

}  // namespace

ECDSASigner::ECDSASigner(std::unique_ptr<ECPrivateKey> key, Algorithm algorithm)
    : Signer(algorithm), m_key(std::move(key)) {}
ECDSASigner::ECDSASigner(std::unique_ptr<ECPublicKey> key, Algorithm algorithm)
    : Signer(algorithm), m_key(std::move(key)) {}
ECDSASigner::ECDSASigner(std::unique_ptr<ECKey> key, Algorithm algorithm)
    : Signer(algorithm), m_key(std::move(key)) {}

ECDSASigner::~ECDSASigner() {
    m_key.reset();
}

// The first EVP_PKEY_sign has no output buffer and gives only an upper bound of the length; the
// second writes the signature and its true length. DER integers vary in size, so a P-256 signature
// may take 70 octets of a bound of 72, and the resize cuts off the rest.
bool ECDSASigner::rawSign(const std::vector<uint8_t>& digest, std::vector<uint8_t>& signature) const {
    EVP_PKEY* pkey = m_key ? m_key->evpKey() : nullptr;
    if (!pkey) return false;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(OsslContext::instance().libctx(), pkey, nullptr));
    bool ok = ctx && EVP_PKEY_sign_init(ctx.get()) == 1;
    size_t length = 0;
    if (ok) ok = EVP_PKEY_sign(ctx.get(), nullptr, &length, digest.data(), digest.size()) == 1;
    if (ok) {
        signature.assign(length, 0);
        ok = EVP_PKEY_sign(ctx.get(), signature.data(), &length, digest.data(), digest.size()) == 1;
        signature.resize(length);
    }
    // Errors left in the thread's OpenSSL queue could be taken for those of a later, unrelated
    // call.
    if (!ok) ERR_clear_error();
    return ok;
}

bool ECDSASigner::rawVerify(const std::vector<uint8_t>& digest, const std::vector<uint8_t>& signature) const {
    EVP_PKEY* pkey = m_key ? m_key->evpKey() : nullptr;
    if (!pkey) return false;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(OsslContext::instance().libctx(), pkey, nullptr));
    bool ok =
        ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
        EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
    // Cleared on success too, which also drops entries queued before this call. A wrong signature
    // and an OpenSSL failure both come back as false.
    ERR_clear_error();
    return ok;
}

std::vector<uint8_t> ECDSASigner::finishDigest() {
    // Without signInit the value is that of no data at all.
    if (!m_digest) signInit();
    // Still null for Ecdsa, for which signInit creates no digest.
    if (!m_digest) return {};
    std::vector<uint8_t> value(m_digest->size());
    m_digest->finish(value.data());
    return value;
}

// A new digest object replaces the old one, so an unfinished message is dropped. An algorithm that
// is neither Ecdsa nor hashing gets SHA-1 here, but signFinal and verifyFinal refuse it.
void ECDSASigner::signInit() {
    if (m_algorithm == Ecdsa) {
        if (m_digest) m_digest->reset();
        return;
    }
    Hash::Algorithm digest = Hash::HASH_SHA1;
    if (isDigesting(m_algorithm)) digestOf(m_algorithm, digest);
    m_digest = Hash::create(digest);
    m_digest->reset();
}

// Without a digest the data is not kept: an update before the first signInit has no effect on the
// value signed later.
void ECDSASigner::signUpdate(const std::vector<uint8_t>& data) {
    if (m_digest) m_digest->insert(data);
}

bool ECDSASigner::signFinal(std::vector<uint8_t>& signature) {
    signature.resize(signatureSize(), 0);
    if (!isDigesting(m_algorithm)) return false;
    if (!rawSign(finishDigest(), signature)) {
        // No zero-filled buffer that could pass for a signature.
        signature.clear();
        return false;
    }
    return true;
}

void ECDSASigner::verifyInit() {
    signInit();
}

void ECDSASigner::verifyUpdate(const std::vector<uint8_t>& data) {
    signUpdate(data);
}

bool ECDSASigner::verifyFinal(const std::vector<uint8_t>& signature) {
    if (!isDigesting(m_algorithm)) return false;
    return rawVerify(finishDigest(), signature);
}

// Failure is thrown, never returned as an empty vector. For a hashing algorithm the call restarts
// m_digest, so it ends a message begun with signInit.
std::vector<uint8_t> ECDSASigner::sign(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> signature;
    bool ok = false;
    if (isDigesting(m_algorithm)) {
        signInit();
        signUpdate(data);
        ok = signFinal(signature);
    } else if (m_algorithm == Ecdsa) {
        ok = rawSign(data, signature);
    } else {
        throw std::runtime_error(kAlgoNotSupported);
    }
    if (!ok) throw std::runtime_error(kSignError);
    return signature;
}

// Unlike sign, an unsupported algorithm gives false here and does not throw.
bool ECDSASigner::verify(const std::vector<uint8_t>& data, const std::vector<uint8_t>& signature) {
    if (signature.empty()) return false;
    if (isDigesting(m_algorithm)) {
        verifyInit();
        verifyUpdate(data);
        return verifyFinal(signature);
    }
    if (m_algorithm == Ecdsa) return rawVerify(data, signature);
    return false;
}

std::vector<uint8_t> ECDSASigner::sign(const std::vector<uint8_t>& data, std::vector<uint8_t>& r,
                                       std::vector<uint8_t>& s) {
    std::vector<uint8_t> signature = sign(data);
    if (!signature.empty()) splitSignature(signature, r, s);
    return signature;
}

bool ECDSASigner::verify(const std::vector<uint8_t>& data, const std::vector<uint8_t>& r,
                         const std::vector<uint8_t>& s) {
    if (r.empty() || s.empty()) return false;
    rfc3279::ECDSA_Sig_Value value;
    // The flag true marks the octets as unsigned: a half starting with 80 gets a leading 00 in the
    // INTEGER and is not read as negative.
    value.r.Set(r.data(), r.size(), true);
    value.s.Set(s.data(), s.size(), true);
    SNACC::AsnBuf buf;
    value.BEnc(buf);
    // Switches the buffer from writing to reading, so that the encoded octets can be taken out.
    buf.ResetMode();
    std::vector<uint8_t> der(buf.length());
    if (!der.empty()) buf.GetUSeg(der.data(), static_cast<long>(der.size()));
    return verify(data, der);
}

bool ECDSASigner::signFinal(std::vector<uint8_t>& r, std::vector<uint8_t>& s) {
    std::vector<uint8_t> signature(signatureSize());
    if (!signFinal(signature) || signature.empty()) return false;
    // Decoded into locals first, so the caller's r and s stay as they were if the decode throws or
    // r comes out empty.
    std::vector<uint8_t> rOut;
    std::vector<uint8_t> sOut;
    splitSignature(signature, rOut, sOut);
    if (rOut.empty()) return false;
    r = std::move(rOut);
    if (!sOut.empty()) s = std::move(sOut);
    return true;
}

size_t ECDSASigner::keySize() {
    return m_key ? m_key->size() : 0;
}

// An upper bound, not the length of a given signature. For P-256 each INTEGER takes at most 2 + 33
// octets and the SEQUENCE header 2, so 72. Without a key it is 0.
size_t ECDSASigner::signatureSize() {
    EVP_PKEY* pkey = m_key ? m_key->evpKey() : nullptr;
    const int size = pkey ? EVP_PKEY_get_size(pkey) : 0;
    return size > 0 ? static_cast<size_t>(size) : 0;
}

}  // namespace chipcore::crypto

// Installs the signer behind the EC forms of Signer::create. The symbol lets
// the build keep this object in every binary that links the signer's target.
extern "C" {
// A const at namespace scope has internal linkage in C++; this declaration makes the symbol
// visible to the linker.
extern const bool chipcore_crypto_ecdsa_signer;
// The comma expression runs the registration during static initialization and yields true. Static
// initializers of other source files may run before it and find no maker set.
const bool chipcore_crypto_ecdsa_signer =
    (chipcore::crypto::detail::setEcSignerMaker(&chipcore::crypto::makeSigner), true);
}
