// The block functions of SHA-1 and SHA-2 are deprecated in OpenSSL 3.0 in favour of EVP, whose
// first fetch is what they spare.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "chipcore/framework-crypto/Hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <stdexcept>

#include "chipcore/core/Conversions.h"
#include "chipcore/framework-crypto/src/openssl/OsslContext.h"

namespace chipcore::crypto {

// State for the digests computed without EVP. SHA-224 shares the SHA-256 context and SHA-384 the
// SHA-512 one, as in OpenSSL, so kind tells which union member is live and which functions may
// touch it.
struct Hash::DirectState {
    Direct kind = Direct::None;
    union {
        SHA_CTX sha1;
        SHA256_CTX sha256;
        SHA512_CTX sha512;
    } state;
};

Hash::~Hash() {
    EVP_MD_CTX_free(m_ctx);
    if (m_direct) {
        // The context can still hold parts of the message, so it is wiped before the memory is
        // given back.
        OPENSSL_cleanse(m_direct, sizeof *m_direct);
        delete m_direct;
    }
}

// Starts a digest in the direct state, which is allocated once and then reused for later messages.
// Setting kind here steers the switches in _update and _final.
void Hash::startDirect(Direct kind) {
    if (!m_direct) m_direct = new DirectState();
    m_direct->kind = kind;
    int ok = 0;
    switch (kind) {
        case Direct::Sha1:
            ok = SHA1_Init(&m_direct->state.sha1);
            break;
        case Direct::Sha224:
            ok = SHA224_Init(&m_direct->state.sha256);
            break;
        case Direct::Sha256:
            ok = SHA256_Init(&m_direct->state.sha256);
            break;
        case Direct::Sha384:
            ok = SHA384_Init(&m_direct->state.sha512);
            break;
        case Direct::Sha512:
            ok = SHA512_Init(&m_direct->state.sha512);
            break;
        // No digest belongs to None, so ok stays 0 and the call ends in the exception below.
        case Direct::None:
            break;
    }
    if (ok != 1) throw std::runtime_error("Hash Init error");
    m_fresh = true;
}

std::vector<uint8_t> Hash::computeHash(std::vector<uint8_t> data) {
    return computeHash(data.data(), data.size());
}

// The reset first drops whatever earlier insert calls left unfinished, so the result depends on
// this data alone. finish writes size() bytes, which is why out is sized beforehand, and leaves
// the object ready for another message.
std::vector<uint8_t> Hash::computeHash(const uint8_t* data, size_t length) {
    std::vector<uint8_t> out(size());
    reset();
    insert(data, length);
    finish(out.data());
    return out;
}

core::IntBuffer<uint8_t> Hash::computeHash(const core::IntBuffer<uint8_t>& data) {
    core::IntBuffer<uint8_t> out(size());
    reset();
    insert(data.ptr(), data.size());
    finish(out.ptr());
    return out;
}

void Hash::insert(const std::vector<uint8_t>& data) {
    _update(data.empty() ? nullptr : data.data(), data.size());
}

void Hash::insert(const uint8_t* data, size_t length) {
    _update(data, length);
}

void Hash::insert(core::IntBuffer<uint8_t> data) {
    _update(data.ptr(), data.size());
}

void Hash::finish(uint8_t* out) {
    _final(out);
}

void Hash::reset() {
    _reset();
}

// Prepares an empty EVP context, reusing an existing one. No digest is chosen yet, so m_fresh
// stays false until selectDigest has run; the classes on the EVP route call the two in this order.
void Hash::_init() {
    if (m_ctx) {
        EVP_MD_CTX_reset(m_ctx);
    } else {
        m_ctx = EVP_MD_CTX_new();
        if (!m_ctx) throw std::runtime_error("Hash Init error");
    }
    m_fresh = false;
}

// Needs the context made by Hash::_init. A digest the OpenSSL context cannot supply ends in an
// exception with the class's own text.
void Hash::selectDigest(const char* osslName, const char* errorText) {
    const EVP_MD* md = OsslContext::instance().md(osslName);
    if (!md || EVP_DigestInit_ex(m_ctx, md, nullptr) != 1) throw std::runtime_error(errorText);
    m_fresh = true;
}

void Hash::_update(const uint8_t* data, size_t length) {
    // The constructors only store a name, so the first use starts the digest, through the _init of
    // the concrete class.
    if (!m_ctx && !m_direct) _init();
    // Empty input changes nothing, so m_fresh keeps its value and a null pointer with length 0
    // does not reach OpenSSL.
    if (length == 0) return;
    int ok = 0;
    // m_direct exists only for SHA-1 and SHA-2; the other digests have none and take the None
    // branch to EVP.
    switch (m_direct ? m_direct->kind : Direct::None) {
        case Direct::Sha1:
            ok = SHA1_Update(&m_direct->state.sha1, data, length);
            break;
        case Direct::Sha224:
            ok = SHA224_Update(&m_direct->state.sha256, data, length);
            break;
        case Direct::Sha256:
            ok = SHA256_Update(&m_direct->state.sha256, data, length);
            break;
        case Direct::Sha384:
            ok = SHA384_Update(&m_direct->state.sha512, data, length);
            break;
        case Direct::Sha512:
            ok = SHA512_Update(&m_direct->state.sha512, data, length);
            break;
        case Direct::None:
            ok = EVP_DigestUpdate(m_ctx, data, length);
            break;
    }
    if (ok != 1) throw std::runtime_error("Hash Update error");
    // From here on the state holds message data, so the next _reset must really start again.
    m_fresh = false;
}

void Hash::_final(uint8_t* out) {
    // A digest finished before it was started gives the empty message's value.
    if (!m_ctx && !m_direct) _init();
    int ok = 0;
    // Each branch must match the function that started the state: SHA-224 and SHA-256 share a
    // context type but differ in starting values and output length.
    switch (m_direct ? m_direct->kind : Direct::None) {
        case Direct::Sha1:
            ok = SHA1_Final(out, &m_direct->state.sha1);
            break;
        case Direct::Sha224:
            ok = SHA224_Final(out, &m_direct->state.sha256);
            break;
        case Direct::Sha256:
            ok = SHA256_Final(out, &m_direct->state.sha256);
            break;
        case Direct::Sha384:
            ok = SHA384_Final(out, &m_direct->state.sha512);
            break;
        case Direct::Sha512:
            ok = SHA512_Final(out, &m_direct->state.sha512);
            break;
        case Direct::None:
            ok = EVP_DigestFinal_ex(m_ctx, out, nullptr);
            break;
    }
    // Set again for the next message.
    m_fresh = false;
    if (ok != 1) throw std::runtime_error("Hash Final error");
    // m_fresh was cleared above even if nothing had been inserted. With the flag still set, _reset
    // would return at once and the next message would run on a finished state.
    _reset();
}

// Starts again only if the state was used. After finish the digest is already set up, so the reset
// at the start of a following computeHash costs nothing.
void Hash::_reset() {
    if (m_fresh) return;
    _init();
}

// Defines a digest on the EVP route. Name is what the object reports, Ossl the name used to fetch
// the digest, and Error the text of the exception. As the constructor does not fetch, an
// unavailable digest is noticed at first use.
#define CHIPCORE_DIGEST_IMPL(Class, Name, Ossl, Error) \
    Class::Class() {                                   \
        m_name = Name;                                 \
    }                                                  \
    void Class::_init() {                              \
        Hash::_init();                                 \
        selectDigest(Ossl, Error);                     \
    }

// Defines a digest on the direct route. It does not call Hash::_init, so m_ctx is not created and
// all work runs on m_direct.
#define CHIPCORE_DIRECT_DIGEST_IMPL(Class, Name, Kind) \
    Class::Class() {                                   \
        m_name = Name;                                 \
    }                                                  \
    void Class::_init() {                              \
        startDirect(Direct::Kind);                     \
    }

// MD4, MD5, RIPEMD-160 and the SHA-3 family go through EVP; SHA-1 and the SHA-2 family call their
// block functions directly.
CHIPCORE_DIGEST_IMPL(Md4, "MD4", "MD4", "MD4_Init error")
CHIPCORE_DIGEST_IMPL(Md5, "MD5", "MD5", "MD5_Init error")
CHIPCORE_DIRECT_DIGEST_IMPL(Sha1, "SHA-1", Sha1)
CHIPCORE_DIGEST_IMPL(RipeMd160, "RIPEMD-160", "RIPEMD-160", "RIPEMD160_Init error")
CHIPCORE_DIRECT_DIGEST_IMPL(Sha224, "SHA-224", Sha224)
CHIPCORE_DIRECT_DIGEST_IMPL(Sha256, "SHA-256", Sha256)
CHIPCORE_DIRECT_DIGEST_IMPL(Sha384, "SHA-384", Sha384)
CHIPCORE_DIRECT_DIGEST_IMPL(Sha512, "SHA-512", Sha512)
CHIPCORE_DIGEST_IMPL(Sha3_224, "SHA3-224", "SHA3-224", "SHA3_224_Init error")
CHIPCORE_DIGEST_IMPL(Sha3_256, "SHA3-256", "SHA3-256", "SHA3_256_Init error")
CHIPCORE_DIGEST_IMPL(Sha3_384, "SHA3-384", "SHA3-384", "SHA3_384_Init error")
CHIPCORE_DIGEST_IMPL(Sha3_512, "SHA3-512", "SHA3-512", "SHA3_512_Init error")

#undef CHIPCORE_DIGEST_IMPL
#undef CHIPCORE_DIRECT_DIGEST_IMPL

std::unique_ptr<Hash> Hash::create(Algorithm algorithm) {
    // A value outside the list gives a null pointer, which the caller has to check before use.
    switch (algorithm) {
        case HASH_SHA1:
            return std::make_unique<Sha1>();
        case HASH_SHA224:
            return std::make_unique<Sha224>();
        case HASH_SHA256:
            return std::make_unique<Sha256>();
        case HASH_SHA384:
            return std::make_unique<Sha384>();
        case HASH_SHA512:
            return std::make_unique<Sha512>();
        case HASH_SHA3_224:
            return std::make_unique<Sha3_224>();
        case HASH_SHA3_256:
            return std::make_unique<Sha3_256>();
        case HASH_SHA3_384:
            return std::make_unique<Sha3_384>();
        case HASH_SHA3_512:
            return std::make_unique<Sha3_512>();
        case HASH_MD5:
            return std::make_unique<Md5>();
        case HASH_MD4:
            return std::make_unique<Md4>();
        case HASH_RIPEMD160:
            return std::make_unique<RipeMd160>();
        default:
            return nullptr;
    }
}

namespace {

// Hashes one message with a digest object that lives only for this call, so no state is shared
// between calls.
template <typename D>
std::vector<uint8_t> digestOf(const std::vector<uint8_t>& data) {
    D d;
    return d.computeHash(data.data(), data.size());
}

// The same for text: the bytes of the string are hashed as they are, without a terminating zero,
// and the digest is returned as hex text.
template <typename D>
std::string hexDigestOf(const std::string& text) {
    D d;
    return core::hexToString(d.computeHash(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace

// Defines two overloads under one name, told apart by argument: a string gives the digest as hex
// text, a byte vector gives the raw digest.
#define CHIPCORE_ONE_SHOT(Fn, Class)                                  \
    std::string Hash::Fn(const std::string& text) {                   \
        return hexDigestOf<Class>(text);                              \
    }                                                                 \
    std::vector<uint8_t> Hash::Fn(const std::vector<uint8_t>& data) { \
        return digestOf<Class>(data);                                 \
    }

CHIPCORE_ONE_SHOT(SHA1, Sha1)
CHIPCORE_ONE_SHOT(MD5, Md5)
CHIPCORE_ONE_SHOT(MD4, Md4)
CHIPCORE_ONE_SHOT(SHA224, Sha224)
CHIPCORE_ONE_SHOT(SHA256, Sha256)
CHIPCORE_ONE_SHOT(SHA384, Sha384)
CHIPCORE_ONE_SHOT(SHA512, Sha512)
CHIPCORE_ONE_SHOT(SHA3_256, Sha3_256)
CHIPCORE_ONE_SHOT(SHA3_384, Sha3_384)
CHIPCORE_ONE_SHOT(SHA3_512, Sha3_512)
CHIPCORE_ONE_SHOT(RIPEMD160, RipeMd160)

#undef CHIPCORE_ONE_SHOT

}  // namespace chipcore::crypto
