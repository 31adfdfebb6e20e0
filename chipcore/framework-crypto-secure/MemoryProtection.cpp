#include "chipcore/framework-crypto-secure/MemoryProtection.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "chipcore/core/Conversions.h"
#include "chipcore/core/IpcName.h"
#include "chipcore/core/NamedMutex.h"
#include "chipcore/core/SafeFile.h"
#include "chipcore/framework-crypto/SecureRandom.h"
#include "chipcore/framework-crypto/src/openssl/OsslContext.h"

namespace chipcore::crypto {

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kIvBytes = 16;
constexpr const char* kKeyFileName = "memory-protection.key";

// AES-256-CBC with PKCS#7 padding. The padding is added and checked here,
// over whole blocks: OpenSSL's own padding keeps the last clear block in its
// context after each call, where a short secret would stay whole. The two
// contexts are keyed once and never set up again (an IV set-up costs several
// times the enciphering of a short value).
// out ^= in over n bytes, a word at a time.
void xorInto(uint8_t* out, const uint8_t* in, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, out + i, 8);
        std::memcpy(&b, in + i, 8);
        a ^= b;
        std::memcpy(out + i, &a, 8);
    }
    for (; i < n; ++i) out[i] ^= in[i];
}

#if defined(__x86_64__)
#define CORVEX_AES_INSTRUCTIONS 1
// AES-256 on the processor's AES instructions (constant time, no tables), where it has them:
// OpenSSL 3.0's first cipher fetch and set-up cost a short process more than all its
// protecting and unprotecting. The key schedule is that of FIPS 197 (5.2) in the form of the
// processor maker's AES white paper; the decryption rounds use the inverse-mixed round keys.
class AesInstructions {
public:
    static bool available() { return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2"); }

    AesInstructions() = default;
    AesInstructions(const AesInstructions&) = delete;
    AesInstructions& operator=(const AesInstructions&) = delete;
    ~AesInstructions() {
        OPENSSL_cleanse(m_enc, sizeof m_enc);
        OPENSSL_cleanse(m_dec, sizeof m_dec);
    }

    __attribute__((target("aes,sse2"))) void setKey(const uint8_t* key) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
        m_enc[0] = a;
        m_enc[1] = b;
        // Each step derives two round keys: one from the words before it through RotWord, SubWord
        // and the round constant, the next through SubWord alone.
#define CORVEX_AES_STEP(i, rcon)                                               \
    a = next(a, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(b, rcon), 0xff));  \
    m_enc[i] = a;                                                              \
    if ((i) + 1 < kRounds + 1) {                                               \
        b = next(b, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(a, 0), 0xaa)); \
        m_enc[(i) + 1] = b;                                                    \
    }
        CORVEX_AES_STEP(2, 0x01)
        CORVEX_AES_STEP(4, 0x02)
        CORVEX_AES_STEP(6, 0x04)
        CORVEX_AES_STEP(8, 0x08)
        CORVEX_AES_STEP(10, 0x10)
        CORVEX_AES_STEP(12, 0x20)
        CORVEX_AES_STEP(14, 0x40)
#undef CORVEX_AES_STEP
        m_dec[0] = m_enc[kRounds];
        for (int r = 1; r < kRounds; ++r) m_dec[r] = _mm_aesimc_si128(m_enc[kRounds - r]);
        m_dec[kRounds] = m_enc[0];
        a = b = _mm_setzero_si128();
    }

    // CBC over whole blocks in place, chained from `iv`.
    __attribute__((target("aes,sse2"))) void encrypt(const uint8_t* iv, uint8_t* data,
                                                     std::size_t length) const {
        __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
        for (std::size_t i = 0; i < length; i += 16) {
            __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)), chain);
            x = _mm_xor_si128(x, m_enc[0]);
            for (int r = 1; r < kRounds; ++r) x = _mm_aesenc_si128(x, m_enc[r]);
            chain = _mm_aesenclast_si128(x, m_enc[kRounds]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(data + i), chain);
        }
    }

    // CBC decryption of whole blocks from `in` to `out` (apart from `in`).
    __attribute__((target("aes,sse2"))) void decrypt(const uint8_t* iv, const uint8_t* in, uint8_t* out,
                                                     std::size_t length) const {
        __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
        for (std::size_t i = 0; i < length; i += 16) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            __m128i x = _mm_xor_si128(c, m_dec[0]);
            for (int r = 1; r < kRounds; ++r) x = _mm_aesdec_si128(x, m_dec[r]);
            x = _mm_aesdeclast_si128(x, m_dec[kRounds]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(x, chain));
            chain = c;
        }
    }

private:
    static constexpr int kRounds = 14;
    // w[i] = w[i-8] ^ f(w[i-1]) over four words at once: `t` holds f(w[i-1]) in every lane.
    __attribute__((target("aes,sse2"))) static __m128i next(__m128i w, __m128i t) {
        w = _mm_xor_si128(w, _mm_slli_si128(w, 4));
        w = _mm_xor_si128(w, _mm_slli_si128(w, 8));
        return _mm_xor_si128(w, t);
    }

    __m128i m_enc[kRounds + 1];
    __m128i m_dec[kRounds + 1];
};
#endif

// Tests set this to build OpenSSL's ciphers where the processor has AES instructions.
bool g_forceOpenSsl = false;

struct Contexts {
#ifdef CORVEX_AES_INSTRUCTIONS
    std::unique_ptr<AesInstructions> processor;  // when set, the two contexts are not made
#endif
    EVP_CIPHER_CTX* enc = nullptr;
    EVP_CIPHER_CTX* dec = nullptr;  // the block decryption alone (ECB): CBC's chaining is done here
    uint8_t iv[kIvBytes] = {};
    // Where `enc` goes on from: the last block it gave out (the IV after keying).
    uint8_t chain[kIvBytes] = {};

    Contexts() = default;
    Contexts(const Contexts&) = delete;
    Contexts& operator=(const Contexts&) = delete;
    ~Contexts() {
        EVP_CIPHER_CTX_free(enc);  // clears the key schedule
        EVP_CIPHER_CTX_free(dec);
        OPENSSL_cleanse(iv, sizeof iv);
        OPENSSL_cleanse(chain, sizeof chain);
    }
    // CBC encryption under the IV of `length` whole blocks in place. The context chains the
    // first block to its last output, so that block is XORed with that output and the IV
    // beforehand: E(p1 ^ iv ^ chain ^ chain) = E(p1 ^ iv).
    bool encrypt(uint8_t* data, std::size_t length) {
        if (length < kIvBytes || length > INT32_MAX) return false;
#ifdef CORVEX_AES_INSTRUCTIONS
        if (processor) {
            processor->encrypt(iv, data, length);
            return true;
        }
#endif
        xorInto(data, iv, kIvBytes);
        xorInto(data, chain, kIvBytes);
        int got = 0;
        if (EVP_CipherUpdate(enc, data, &got, data, static_cast<int>(length)) != 1 ||
            static_cast<std::size_t>(got) != length) {
            // Where the context stands is unknown: started again at the IV.
            if (EVP_CipherInit_ex(enc, nullptr, nullptr, nullptr, iv, -1) == 1)
                std::memcpy(chain, iv, kIvBytes);
            return false;
        }
        std::memcpy(chain, data + length - kIvBytes, kIvBytes);
        return true;
    }
    // CBC decryption of `length` whole blocks from `in` to `out` (apart from `in`):
    // every block deciphered at once, then each XORed with the one before it.
    // ECB keeps no state between calls, so nothing is set up again per call.
    bool decrypt(const uint8_t* in, uint8_t* out, std::size_t length) {
#ifdef CORVEX_AES_INSTRUCTIONS
        if (processor) {
            if (length > INT32_MAX) return false;
            processor->decrypt(iv, in, out, length);
            return true;
        }
#endif
        int got = 0;
        if (length > INT32_MAX || EVP_CipherUpdate(dec, out, &got, in, static_cast<int>(length)) != 1 ||
            static_cast<std::size_t>(got) != length)
            return false;
        xorInto(out, iv, length < kIvBytes ? length : kIvBytes);
        if (length > kIvBytes) xorInto(out + kIvBytes, in, length - kIvBytes);
        return true;
    }
};

struct State {
    std::mutex mutex;
    bool g_bIsInitialized = false;
    std::unique_ptr<Contexts> cipher;
    // Explicit setting as hexadecimal text; empty optional: use the key file.
    std::optional<std::pair<std::string, std::string>> setting;
};

State& state() {
    // Made after the library context its ciphers come from: destroyed before it.
    OsslContext::instance();
    static State s;
    return s;
}

void eraseString(std::string& s) {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// Reads "<64 hex digits>\n<32 hex digits>\n" from a private regular file of this user.
bool readKeyFile(const std::string& path, std::string& keyHex, std::string& ivHex) {
    const int fd = core::SafeFile::openRead(path, core::SafeFile::Kind::Private);
    if (fd < 0) return false;
    std::string text(256, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    std::size_t nl = text.find('\n');
    bool ok = nl == 2 * kKeyBytes && text.size() >= nl + 1 + 2 * kIvBytes;
    if (ok) {
        keyHex.assign(text, 0, 2 * kKeyBytes);
        ivHex.assign(text, nl + 1, 2 * kIvBytes);
    }
    eraseString(text);
    return ok;
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Something at the key file's name in the user's own folder that is not a regular file (a FIFO,
// a link, a socket) is removed, so that a key file can be made there. Under the folder's lock,
// and only while it is still no regular file: a process never removes the key file another
// one has just made.
void replaceIfNotAFile(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return;
    core::NamedMutex_UnderDirectoryLock([&] {
        struct stat now {};
        if (::lstat(path.c_str(), &now) != 0 || S_ISREG(now.st_mode) || S_ISDIR(now.st_mode)) return;
        const char* what = S_ISLNK(now.st_mode)    ? "a symbolic link"
                           : S_ISFIFO(now.st_mode) ? "a FIFO"
                                                   : "no regular file";
        if (::unlink(path.c_str()) == 0)
            std::fprintf(stderr, "corvex: key file %s was %s; a new one is made\n", path.c_str(), what);
    });
}

// Creates the key file with fresh values unless another process got there
// first; either way the file's content is returned.
bool loadOrCreateKeyFile(std::string& keyHex, std::string& ivHex) {
    // The folder is checked (and another one chosen when it is not this user's) before any read.
    if (!core::IpcName::ensureUserDirectory()) return false;
    const std::string path = memoryProtectionKeyFile();
    if (readKeyFile(path, keyHex, ivHex)) return true;
    replaceIfNotAFile(path);
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());  // mode 0600
    if (fd < 0) return false;
    core::IntBuffer<uint8_t> fresh(kKeyBytes + kIvBytes);
    try {
        SecureRandom::generateFromKernel(fresh.ptr(), fresh.size());
    } catch (const std::exception&) {
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    std::string text = core::hexToString(fresh.ptr(), kKeyBytes);
    text += '\n';
    text += core::hexToString(fresh.ptr() + kKeyBytes, kIvBytes);
    text += '\n';
    bool written = writeAll(fd, text) && fsync(fd) == 0;
    eraseString(text);
    ::close(fd);
    // link() never replaces: the first file made wins and every process reads it.
    if (written && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) written = false;
    ::unlink(temp.c_str());
    return written && readKeyFile(path, keyHex, ivHex);
}

// Called with the state's mutex held.
// The crypto layer's own fetch (its library context, fetched once), not the host's default context.
const EVP_CIPHER* aes(const char* name) {
    return OsslContext::instance().cipher(name);
}

void build(State& s) {
    if (s.g_bIsInitialized) return;
    s.g_bIsInitialized = true;  // a failed build is not retried until the setting changes
    s.cipher.reset();
    std::string keyHex, ivHex;
    if (s.setting) {
        keyHex = s.setting->first;
        ivHex = s.setting->second;
    } else if (!loadOrCreateKeyFile(keyHex, ivHex)) {
        return;
    }
    core::IntBuffer<uint8_t> key = core::toByteBuffer(keyHex);
    core::IntBuffer<uint8_t> iv = core::toByteBuffer(ivHex);
    bool valid = keyHex.size() == 2 * kKeyBytes && ivHex.size() == 2 * kIvBytes &&
                 keyHex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos &&
                 ivHex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    eraseString(keyHex);
    eraseString(ivHex);
    if (!valid) return;
    if (key.size() != kKeyBytes || iv.size() != kIvBytes) return;
    auto c = std::make_unique<Contexts>();
    std::memcpy(c->iv, iv.ptr(), kIvBytes);
    std::memcpy(c->chain, iv.ptr(), kIvBytes);
#ifdef CORVEX_AES_INSTRUCTIONS
    if (!g_forceOpenSsl && AesInstructions::available()) {
        c->processor = std::make_unique<AesInstructions>();
        c->processor->setKey(key.ptr());
        s.cipher = std::move(c);
        return;
    }
#endif
    c->enc = EVP_CIPHER_CTX_new();
    c->dec = EVP_CIPHER_CTX_new();
    if (c->enc == nullptr || c->dec == nullptr ||
        EVP_CipherInit_ex(c->enc, aes("AES-256-CBC"), nullptr, key.ptr(), iv.ptr(), 1) != 1 ||
        EVP_CipherInit_ex(c->dec, aes("AES-256-ECB"), nullptr, key.ptr(), nullptr, 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(c->enc, 0) != 1 || EVP_CIPHER_CTX_set_padding(c->dec, 0) != 1)
        return;
    s.cipher = std::move(c);
}

// Length of the clear value at the start of `padded` (whole blocks), or none
// when the padding does not check out. No branch depends on a clear byte
// other than the padding length itself.
std::optional<std::size_t> clearLength(const uint8_t* padded, std::size_t length) {
    const uint8_t pad = padded[length - 1];
    uint8_t bad = static_cast<uint8_t>(pad == 0 || pad > 16);
    for (std::size_t i = 0; i < 16; ++i)
        if (i < pad) bad |= static_cast<uint8_t>(padded[length - 1 - i] ^ pad);
    if (bad) return std::nullopt;
    return length - pad;
}

constexpr std::size_t protectedLength(std::size_t n) {
    return (n & ~static_cast<std::size_t>(15)) + 16;
}

}  // namespace

void setMemoryProtectionSetting(const std::string& keyHex, const std::string& ivHex) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    s.setting.emplace(keyHex, ivHex);
    s.g_bIsInitialized = false;
    s.cipher.reset();
}

void resetMemoryProtectionSetting() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    if (s.setting) {
        eraseString(s.setting->first);
        eraseString(s.setting->second);
    }
    s.setting.reset();
    s.g_bIsInitialized = false;
    s.cipher.reset();
}

void useOpenSslForMemoryProtection(bool force) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    g_forceOpenSsl = force;
    s.g_bIsInitialized = false;
    s.cipher.reset();
}

std::string memoryProtectionKeyFile() {
    return core::IpcName::userDirectory() + "/" + kKeyFileName;
}

void initializeEncryption() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    build(s);
}

bool CryptProtectMemory(void* data, uint32_t length, uint32_t) {
    if (data == nullptr || length == 0) return false;
    State& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    build(s);
    if (!s.cipher) return false;
    auto* bytes = static_cast<uint8_t*>(data);
    const std::size_t total = protectedLength(length);
    // Enciphered in a copy, so a failure leaves the buffer as it was; short values (attribute
    // values mostly) on the stack.
    uint8_t small[512];
    std::vector<uint8_t> large;
    uint8_t* padded = small;
    if (total > sizeof small) {
        try {
            large.resize(total);
        } catch (const std::exception&) {
            return false;
        }
        padded = large.data();
    }
    std::memcpy(padded, bytes, length);
    std::memset(padded + length, static_cast<int>(total - length), total - length);
    const bool ok = s.cipher->encrypt(padded, total);
    if (ok) std::memcpy(bytes, padded, total);
    explicit_bzero(padded, total);
    return ok;
}

void eraseBytes(std::vector<uint8_t>& v) {
    if (!v.empty()) explicit_bzero(v.data(), v.size());
    v.clear();
}

bool unprotectInto(const uint8_t* data, std::size_t length, std::vector<uint8_t>& clear) {
    eraseBytes(clear);
    if (data == nullptr || length == 0 || length % 16 != 0) return false;
    State& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    build(s);
    if (!s.cipher) return false;
    try {
        clear.resize(length);
    } catch (const std::exception&) {
        return false;
    }
    std::optional<std::size_t> n;
    if (s.cipher->decrypt(data, clear.data(), length)) n = clearLength(clear.data(), length);
    if (!n) {
        eraseBytes(clear);
        return false;
    }
    clear.resize(*n);  // what stays past the end is padding
    return true;
}

bool unprotectedCopy(const uint8_t* data, std::size_t length, core::IntBuffer<uint8_t>& clear) {
    clear.clear();
    std::vector<uint8_t> out;
    if (!unprotectInto(data, length, out)) return false;
    try {
        clear.assign(out.data(), out.size());
    } catch (const std::exception&) {
        clear.clear();
        eraseBytes(out);
        return false;
    }
    eraseBytes(out);
    return true;
}

bool CryptUnprotectMemory(void* data, uint32_t length, uint32_t) {
    auto* bytes = static_cast<uint8_t*>(data);
    core::IntBuffer<uint8_t> clear;
    if (!unprotectedCopy(bytes, length, clear)) return false;
    if (!clear.empty()) std::memcpy(bytes, clear.ptr(), clear.size());
    return true;
}

}  // namespace chipcore::crypto
