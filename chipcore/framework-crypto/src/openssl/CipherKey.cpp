/*
 * Wraps an OpenSSL EVP cipher context in key objects for DES, triple DES, RC2, RC4 and AES. A
 * factory checks the algorithm and mode and builds the matching class, whose constructor fetches
 * the cipher. The caller then sets IV, associated data or tag, calls encryptInit or decryptInit,
 * and feeds data through update and final. The shared context outlives a message: m_ctxCipher,
 * m_keyedDirection and m_ctxPadding record what it already holds, so a new init repeats just the
 * steps that changed. Code that alters the key or the context must keep these three in step.
 */
#include "chipcore/framework-crypto/CipherKey.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "chipcore/framework-crypto/src/openssl/OsslContext.h"

namespace chipcore::crypto {

namespace {

// OpenSSL's name of the cipher for one key class and mode; null when the
// class has no such mode.
const char* cipherName(Cipher::Algorithm algorithm, Cipher::Mode mode) {
    // The tables are indexed by the numeric mode, so their order must match the enum: ECB, CBC,
    // CFB, OFB, and for AES also GCM and WRAP.
    static const char* const des[] = {"DES-ECB", "DES-CBC", "DES-CFB", "DES-OFB"};
    static const char* const tdes[] = {"DES-EDE3-ECB", "DES-EDE3-CBC", "DES-EDE3-CFB", "DES-EDE3-OFB"};
    static const char* const tdes112[] = {"DES-EDE-ECB", "DES-EDE-CBC", "DES-EDE-CFB", "DES-EDE-OFB"};
    static const char* const rc2[] = {"RC2-ECB", "RC2-CBC", "RC2-CFB", "RC2-OFB"};
    static const char* const aes128[] = {"AES-128-ECB", "AES-128-CBC", "AES-128-CFB",
                                         "AES-128-OFB", "AES-128-GCM", "AES-128-WRAP"};
    static const char* const aes192[] = {"AES-192-ECB", "AES-192-CBC", "AES-192-CFB",
                                         "AES-192-OFB", "AES-192-GCM", "AES-192-WRAP"};
    static const char* const aes256[] = {"AES-256-ECB", "AES-256-CBC", "AES-256-CFB",
                                         "AES-256-OFB", "AES-256-GCM", "AES-256-WRAP"};
    // As an unsigned number the mode needs a single upper bound check, since a negative value
    // would turn into a large one.
    const uint32_t m = mode;
    switch (algorithm) {
        case Cipher::AES128:
            return m <= Cipher::WRAP ? aes128[m] : nullptr;
        case Cipher::AES192:
            return m <= Cipher::WRAP ? aes192[m] : nullptr;
        case Cipher::AES256:
            return m <= Cipher::WRAP ? aes256[m] : nullptr;
        default:
            break;
    }
    // The remaining tables have four entries and end at OFB, so GCM or WRAP with DES must stop
    // here and not index past the end.
    if (m > Cipher::OFB) return nullptr;
    switch (algorithm) {
        case Cipher::DES:
            return des[m];
        case Cipher::TDES:
            return tdes[m];
        case Cipher::TDES112:
            return tdes112[m];
        case Cipher::RC2:
            return rc2[m];
        // RC4 has no block modes: every mode up to OFB yields the same cipher.
        case Cipher::RC4:
            return "RC4";
        default:
            return nullptr;
    }
}

// Used by the subclass constructors, which cannot return null, so an unsupported mode becomes an
// exception here.
const EVP_CIPHER* fetchFor(Cipher::Algorithm algorithm, Cipher::Mode mode) {
    const char* n = cipherName(algorithm, mode);
    if (!n) throw std::runtime_error("Mode not supported");
    return OsslContext::instance().cipher(n);
}

// RFC 3394 default initial value.
const uint8_t kWrapIV[8] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};
// Sixteen bytes cover the longest default IV of the ciphers above, that of AES-CBC; shorter ones
// read a prefix.
const uint8_t kZeroIV[16] = {};

}  // namespace

// Tests the combination before it builds anything, so an unsupported one, such as DES with GCM,
// gives null where the constructor would throw. The key length is not checked here; a wrong one
// shows up in init.
std::unique_ptr<CipherKey> CipherKey::create(Cipher::Algorithm algorithm, Cipher::Mode mode,
                                             Cipher::Padding padding, const core::IntBuffer<uint8_t>& key) {
    if (!cipherName(algorithm, mode)) return nullptr;
    switch (algorithm) {
        case Cipher::DES:
            return std::make_unique<DesCipherKey>(key, algorithm, mode, padding);
        case Cipher::TDES:
            return std::make_unique<TDesCipherKey>(key, algorithm, mode, padding);
        case Cipher::TDES112:
            return std::make_unique<TDes112CipherKey>(key, algorithm, mode, padding);
        case Cipher::AES128:
            return std::make_unique<Aes128CipherKey>(key, algorithm, mode, padding);
        case Cipher::AES192:
            return std::make_unique<Aes192CipherKey>(key, algorithm, mode, padding);
        case Cipher::AES256:
            return std::make_unique<Aes256CipherKey>(key, algorithm, mode, padding);
        case Cipher::RC2:
            return std::make_unique<Rc2CipherKey>(key, algorithm, mode, padding);
        case Cipher::RC4:
            return std::make_unique<Rc4CipherKey>(key, algorithm, mode, padding);
        default:
            return nullptr;
    }
}

std::unique_ptr<CipherKey> CipherKey::create(Cipher::Algorithm algorithm, Cipher::Mode mode,
                                             const core::IntBuffer<uint8_t>& key) {
    return create(algorithm, mode, Cipher::NONE, key);
}

// With no algorithm given, the object is recorded as Cipher::RSA without padding, and a context is
// still allocated.
CipherKey::CipherKey(const core::IntBuffer<uint8_t>& key) : CipherKey(key, Cipher::RSA, Cipher::NONE) {}

// Allocates no context; init makes one when it finds none.
CipherKey::CipherKey(Cipher::Algorithm algorithm, Cipher::Padding padding)
    : m_algo(algorithm), m_padding(padding) {}

CipherKey::CipherKey(const core::IntBuffer<uint8_t>& key, Cipher::Algorithm algorithm,
                     Cipher::Padding padding)
    : m_algo(algorithm), m_key(key), m_padding(padding) {
    m_ctx = EVP_CIPHER_CTX_new();
    if (!m_ctx) throw std::runtime_error("EVP_CIPHER_CTX_new error");
}

// EVP_CIPHER_CTX_free accepts null, which is what m_ctx holds if reset could not allocate a new
// context.
CipherKey::~CipherKey() {
    EVP_CIPHER_CTX_free(m_ctx);
}

// Key length in bytes. A variable-length cipher reports the key it holds, so a 5-byte RC4 key
// gives 5; a fixed one reports what the cipher requires, 24 for DES-EDE3, whatever is stored.
size_t CipherKey::size() const {
    if (!m_cipher) return m_key.size();
    if ((EVP_CIPHER_get_flags(m_cipher) & EVP_CIPH_VARIABLE_LENGTH) && !m_key.empty()) return m_key.size();
    return static_cast<size_t>(EVP_CIPHER_get_key_length(m_cipher));
}

// Applies to the live context and leaves m_padding alone, so the next init returns to the stored
// choice if the two differ. Before a cipher is bound there is nothing to set and the call does
// nothing.
void CipherKey::setPadding(Cipher::Padding padding) {
    if (!m_ctx || !m_ctxCipher) return;
    const int on = padding != Cipher::NONE ? 1 : 0;
    // Marks the switch as unknown first; if the call below fails, the next init sets it again.
    m_ctxPadding = -1;
    if (EVP_CIPHER_CTX_set_padding(m_ctx, on) != 1)
        throw std::runtime_error("EVP_CIPHER_CTX_set_padding error");
    m_ctxPadding = on;
}

// In bytes: 8 for DES-CBC, 16 for AES-CBC, 1 for modes that work as a stream such as CFB, and 0
// without a cipher.
size_t CipherKey::getBlockSize() const {
    return m_cipher ? static_cast<size_t>(EVP_CIPHER_get_block_size(m_cipher)) : 0;
}

// The cipher's default IV length: 16 for AES-CBC, 12 for GCM, 0 for ECB. GCM may still run with
// another length, which init sets.
size_t CipherKey::ivSize() const {
    return m_cipher ? static_cast<size_t>(EVP_CIPHER_get_iv_length(m_cipher)) : 0;
}

// The -1 for a missing cipher equals none of OpenSSL's mode numbers, so isGcm answers false and
// mode() throws.
int CipherKey::evpMode() const {
    return m_cipher ? EVP_CIPHER_get_mode(m_cipher) : -1;
}

bool CipherKey::isGcm() const {
    return evpMode() == EVP_CIPH_GCM_MODE;
}

// Maps back from the fetched cipher, not from the mode given at construction. RC4 is a plain
// stream cipher with none of these modes, so it ends in the throw.
Cipher::Mode CipherKey::mode() const {
    switch (evpMode()) {
        case EVP_CIPH_ECB_MODE:
            return Cipher::ECB;
        case EVP_CIPH_CBC_MODE:
            return Cipher::CBC;
        case EVP_CIPH_CFB_MODE:
            return Cipher::CFB;
        case EVP_CIPH_OFB_MODE:
            return Cipher::OFB;
        case EVP_CIPH_GCM_MODE:
            return Cipher::GCM;
        case EVP_CIPH_WRAP_MODE:
            return Cipher::WRAP;
        default:
            throw std::runtime_error("EVP_CIPHER_mode error");
    }
}

// Stored until the next init, which feeds it to the context. It stays for later messages until
// replaced.
void CipherKey::setAAD(const std::vector<uint8_t>& aad) {
    m_aad = aad;
}

// Read by decryptFinal, so it may be set after the ciphertext has been processed.
void CipherKey::setAuthenticationTag(const std::vector<uint8_t>& tag) {
    m_tag = tag;
}

// Call after encryptFinal, when GCM has computed the tag. It asks for the full 16 bytes; other
// modes return an empty vector.
std::vector<uint8_t> CipherKey::getAuthenticationTag() {
    if (!isGcm()) return {};
    std::vector<uint8_t> tag(16);
    // The contexts differ before the first init and after reset, when there is no tag to read.
    if (!m_ctx || m_ctxCipher != m_cipher ||
        EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag.size()), tag.data()) != 1)
        throw std::runtime_error("EVP_CIPHER_CTX_ctrl error");
    return tag;
}

// Hook that init runs before it loads a key, for ciphers that need extra settings at that point.
void CipherKey::configureContext(bool) {}

// Prepares the context for one message. Key and IV are checked before the context is touched; then
// come cipher, key length, IV length, key with IV, padding and associated data, an order in which
// later steps depend on earlier ones. Stored key and IV are kept, so it can be called again for
// the next message.
void CipherKey::init(bool encrypt) {
    const char* initError = encrypt ? "EVP_EncryptInit_ex error" : "EVP_DecryptInit_ex error";
    const char* updateError = encrypt ? "EVP_EncryptUpdate error" : "EVP_DecryptUpdate error";
    if (!m_cipher) throw std::runtime_error(initError);
    const int evm = evpMode();
    const bool gcm = evm == EVP_CIPH_GCM_MODE;

    // RC2 and RC4 carry this flag and accept 1 to 256 bytes here; the others need the exact
    // length, for example 24 bytes for AES-192.
    const bool variable = EVP_CIPHER_get_flags(m_cipher) & EVP_CIPH_VARIABLE_LENGTH;
    const size_t keyLength = static_cast<size_t>(EVP_CIPHER_get_key_length(m_cipher));
    if (variable ? (m_key.empty() || m_key.size() > 256) : m_key.size() != keyLength)
        throw std::runtime_error("Invalid key length");

    // Outside GCM an IV must fit exactly: 8 bytes for AES-CBC throw, since that mode needs 16. For
    // ECB the length is 0, so iv stays null and a stored IV is ignored.
    const size_t ivLength = ivSize();
    const uint8_t* iv = nullptr;
    size_t gcmIvLength = 0;
    if (gcm) {
        // GCM takes any nonce length; the provider holds at most 128 bytes.
        if (m_iv.size() > 128) throw std::runtime_error("Invalid IV length");
        iv = m_iv.empty() ? kZeroIV : m_iv.ptr();
        gcmIvLength = m_iv.empty() ? ivLength : m_iv.size();
    } else if (ivLength > 0) {
        if (m_iv.empty()) {
            // Key wrap uses its IV as an integrity check value, so its default is the RFC constant
            // and not zeros.
            iv = evm == EVP_CIPH_WRAP_MODE ? kWrapIV : kZeroIV;
        } else if (m_iv.size() == ivLength) {
            iv = m_iv.ptr();
        } else {
            throw std::runtime_error("Invalid IV length");
        }
    }

    // Reached when the object was built without a context or when reset failed to allocate one.
    if (!m_ctx) {
        m_ctx = EVP_CIPHER_CTX_new();
        if (!m_ctx) throw std::runtime_error(initError);
        m_ctxCipher = nullptr;
        m_keyedDirection = 0;
    }
    // Binds the cipher without a key, because key length and cipher settings have to go in between
    // the two. The markers are cleared first, so a failure halfway leaves the context recorded as
    // holding nothing.
    if (m_ctxCipher != m_cipher) {
        m_ctxCipher = nullptr;
        m_keyedDirection = 0;
        m_ctxPadding = -1;
        if (EVP_CipherInit_ex(m_ctx, m_cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1)
            throw std::runtime_error(initError);
        if (evm == EVP_CIPH_WRAP_MODE) EVP_CIPHER_CTX_set_flags(m_ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
        m_ctxCipher = m_cipher;
    }
    // The key schedule from the last init in the same direction is still
    // valid as long as the key was not replaced; only the IV is set again.
    // A stream cipher's state is its key schedule, so it always starts over.
    const int direction = encrypt ? 1 : 2;
    const bool rekey = m_keyedDirection != direction || evm == EVP_CIPH_STREAM_CIPHER;
    // Zero means no usable key. It stays so until the init below succeeds, so any throw in between
    // makes the next call load the key again. For AES-CBC, two encryptInit calls in a row load the
    // key once; a decryptInit after them finds 1 where it wants 2 and loads it anew.
    m_keyedDirection = 0;
    if (rekey) {
        // Must precede the key, since the context takes from the pointer as many bytes as its
        // current key length says.
        if (variable && EVP_CIPHER_CTX_set_key_length(m_ctx, static_cast<int>(m_key.size())) != 1)
            throw std::runtime_error("Invalid key length");
        configureContext(encrypt);
    }
    // The nonce is passed below as a bare pointer, so its length has to be in place first. It is
    // set on every init because the previous message may have used another one.
    if (gcm &&
        EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(gcmIvLength), nullptr) != 1)
        throw std::runtime_error("Invalid IV length");
    // A null key keeps the loaded schedule while the new IV still takes effect.
    if (EVP_CipherInit_ex(m_ctx, nullptr, nullptr, rekey ? m_key.ptr() : nullptr, iv, encrypt ? 1 : 0) != 1)
        throw std::runtime_error(initError);
    m_keyedDirection = direction;
    // An init keeps the context's padding switch; it is set again only when
    // it differs from the stored choice.
    if (m_ctxPadding != (m_padding != Cipher::NONE ? 1 : 0)) setPadding(m_padding);
    // An update with a null output counts as associated data. GCM takes it before the message
    // itself, hence its place at the end of init.
    if (gcm && !m_aad.empty()) {
        int outLength = 0;
        if (m_aad.size() > INT_MAX ||
            EVP_CipherUpdate(m_ctx, nullptr, &outLength, m_aad.data(), static_cast<int>(m_aad.size())) != 1)
            throw std::runtime_error(updateError);
    }
}

void CipherKey::encryptInit() {
    init(true);
}

void CipherKey::decryptInit() {
    init(false);
}

// out needs room for the input plus one block, as bytes held back from an earlier call may come
// out now. outLength is set on success and is not read as a capacity.
void CipherKey::encryptUpdate(const uint8_t* in, size_t inLength, uint8_t* out, size_t& outLength) {
    int n = 0;
    // EVP counts in int; the margin of 64 keeps the output length, which can exceed the input by a
    // block, from overflowing.
    if (!m_ctx || inLength > INT_MAX - 64 ||
        EVP_EncryptUpdate(m_ctx, out, &n, in, static_cast<int>(inLength)) != 1)
        throw std::runtime_error("EVP_EncryptUpdate error");
    outLength = static_cast<size_t>(n);
}

// With padding on, writes the last padded block. With padding off, a leftover partial block in ECB
// or CBC makes it throw.
void CipherKey::encryptFinal(uint8_t* out, size_t& outLength) {
    int n = 0;
    if (!m_ctx || EVP_EncryptFinal_ex(m_ctx, out, &n) != 1)
        throw std::runtime_error("EVP_EncryptFinal_ex error");
    outLength = static_cast<size_t>(n);
}

// With padding on, the last complete block is held back for decryptFinal, which has to strip it.
// GCM output from here is unauthenticated until decryptFinal succeeds.
void CipherKey::decryptUpdate(const uint8_t* in, size_t inLength, uint8_t* out, size_t& outLength) {
    int n = 0;
    if (!m_ctx || inLength > INT_MAX - 64 ||
        EVP_DecryptUpdate(m_ctx, out, &n, in, static_cast<int>(inLength)) != 1)
        throw std::runtime_error("EVP_DecryptUpdate error");
    outLength = static_cast<size_t>(n);
}

// Checks the padding or, for GCM, the tag, and throws on a mismatch. Callers must discard what
// decryptUpdate produced in that case.
void CipherKey::decryptFinal(uint8_t* out, size_t& outLength) {
    if (!m_ctx) throw std::runtime_error("EVP_DecryptFinal_ex error");
    if (isGcm()) {
        // A missing or short tag would let forged data through.
        if (m_tag.size() < 12 || m_tag.size() > 16 ||
            EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(m_tag.size()), m_tag.data()) !=
                1)
            throw std::runtime_error("EVP_DecryptFinal_ex error");
    }
    int n = 0;
    if (EVP_DecryptFinal_ex(m_ctx, out, &n) != 1) throw std::runtime_error("EVP_DecryptFinal_ex error");
    outLength = static_cast<size_t>(n);
}

// Drops the context but keeps key, IV, associated data and tag, so the next init rebuilds
// everything from them. The pointer is nulled before the allocation, so a failure there cannot
// lead to a second free.
void CipherKey::reset() {
    EVP_CIPHER_CTX_free(m_ctx);
    m_ctx = nullptr;
    m_ctxCipher = nullptr;
    m_keyedDirection = 0;
    m_ctxPadding = -1;
    m_ctx = EVP_CIPHER_CTX_new();
    if (!m_ctx) throw std::runtime_error("EVP_CIPHER_CTX_new error");
}

void CipherKey::setKey(const core::IntBuffer<uint8_t>& key) {
    setKey(key.ptr(), key.size());
}

// Clearing the direction forces the next init to load the new key; without it the context would go
// on with the old one. The length is checked in init.
void CipherKey::setKey(const uint8_t* key, size_t length) {
    m_keyedDirection = 0;
    m_key.clear();
    if (length) m_key.assign(key, length);
}

// Cuts the input to the cipher's default IV length: 16 bytes given to DES-CBC keep the first 8,
// and a GCM nonce keeps 12. The overload below stores the buffer whole, so longer GCM nonces go
// through that one.
void CipherKey::setIV(const uint8_t* iv, size_t length) {
    const size_t n = std::min(length, ivSize());
    m_iv.clear();
    if (n) m_iv.assign(iv, n);
}

void CipherKey::setIV(const core::IntBuffer<uint8_t>& iv) {
    m_iv = iv;
}

// Generates constructor, name and family for one class. CipherAlgo fixes the cipher that is
// fetched, while the algorithm argument is merely passed on to the base. An unsupported mode
// throws from fetchFor.
#define CHIPCORE_CIPHER_KEY_IMPL(Class, Name, CipherAlgo, Family)                                     \
    Class::Class(const core::IntBuffer<uint8_t>& key, Cipher::Algorithm algorithm, Cipher::Mode mode, \
                 Cipher::Padding padding)                                                             \
        : CipherKey(key, algorithm, padding) {                                                        \
        setCipher(fetchFor(CipherAlgo, mode));                                                        \
    }                                                                                                 \
    std::string Class::name() const {                                                                 \
        return Name;                                                                                  \
    }                                                                                                 \
    Key::KeyAlgo Class::algorithm() const {                                                           \
        return Family;                                                                                \
    }

// The three DES classes share one family, as do the three AES classes; name() tells them apart.
CHIPCORE_CIPHER_KEY_IMPL(DesCipherKey, "DES", Cipher::DES, Key::DES)
CHIPCORE_CIPHER_KEY_IMPL(TDesCipherKey, "3DES", Cipher::TDES, Key::DES)
CHIPCORE_CIPHER_KEY_IMPL(TDes112CipherKey, "3DES-112", Cipher::TDES112, Key::DES)
CHIPCORE_CIPHER_KEY_IMPL(Aes128CipherKey, "AES-128", Cipher::AES128, Key::AES)
CHIPCORE_CIPHER_KEY_IMPL(Aes192CipherKey, "AES-192", Cipher::AES192, Key::AES)
CHIPCORE_CIPHER_KEY_IMPL(Aes256CipherKey, "AES-256", Cipher::AES256, Key::AES)
CHIPCORE_CIPHER_KEY_IMPL(Rc4CipherKey, "RC4", Cipher::RC4, Key::RC4)

#undef CHIPCORE_CIPHER_KEY_IMPL

Rc2CipherKey::Rc2CipherKey(const core::IntBuffer<uint8_t>& key, Cipher::Algorithm algorithm,
                           Cipher::Mode mode, Cipher::Padding padding)
    : CipherKey(key, algorithm, padding) {
    setCipher(fetchFor(Cipher::RC2, mode));
}

// Fixes the effective key length at 64 bits, so a 16-byte key is still reduced to 64 bits of
// strength. Both sides need the same number to understand each other.
void Rc2CipherKey::configureContext(bool) {
    // The key schedule depends on the effective bits, so they go in before
    // the key, and the same for both directions.
    if (EVP_CIPHER_CTX_ctrl(context(), EVP_CTRL_SET_RC2_KEY_BITS, 64, nullptr) != 1)
        throw std::runtime_error("EVP_CIPHER_CTX_ctrl error");
}

}  // namespace chipcore::crypto
