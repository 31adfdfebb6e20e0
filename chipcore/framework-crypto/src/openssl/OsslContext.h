// The crypto layer's private OpenSSL library context. Every algorithm is
// fetched from it (default and legacy providers), never from the host
// application's default context, and each fetched algorithm is kept for the
// life of the process so hot paths do not fetch per object or per block.
#pragma once

#include <openssl/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace chipcore::crypto {

// Key types by their object identifiers, which the default provider knows as names and OpenSSL
// maps to no legacy key type: a context made from one never goes to an ENGINE the host
// application made the default (OpenSSL 3.0 looks one up for "RSA", "EC", "DH" by their NID).
inline constexpr const char* kRsaKeyType = "1.2.840.113549.1.1.1";
inline constexpr const char* kEcKeyType = "1.2.840.10045.2.1";
inline constexpr const char* kDhKeyType = "1.2.840.113549.1.3.1";

// A public key from its DER SubjectPublicKeyInfo by the decoders of the crypto layer's context
// (d2i_PUBKEY decodes through a default ENGINE's key methods); null when the bytes are none. The
// bytes must be one whole structure.
EVP_PKEY* decodePublicKey(const uint8_t* der, std::size_t length, const char* keyType);

class OsslContext {
public:
    // The process-wide instance, built on first use.
    static OsslContext& instance();

    OSSL_LIB_CTX* libctx() const { return m_libctx; }

    // Fetched algorithms by OpenSSL name; null when no loaded provider has it.
    // The returned objects stay valid as long as the context; callers never
    // free them.
    const EVP_MD* md(const std::string& name);
    const EVP_CIPHER* cipher(const std::string& name);
    EVP_MAC* mac(const std::string& name);
    EVP_KDF* kdf(const std::string& name);

    // True when the legacy provider (DES, MD4, RC2, RC4) could be loaded. It is loaded at the first
    // fetch the default provider cannot answer (or this question): a process that needs none of
    // its algorithms does not map it.
    bool hasLegacy();

    OsslContext(const OsslContext&) = delete;
    OsslContext& operator=(const OsslContext&) = delete;

private:
    OsslContext();
    ~OsslContext();

    OSSL_LIB_CTX* m_libctx = nullptr;
    OSSL_PROVIDER* m_default = nullptr;
    std::atomic<OSSL_PROVIDER*> m_legacy{nullptr};
    std::once_flag m_legacyTried;
    // Loads the legacy provider once; true when it is there.
    bool loadLegacy();
    template <typename T, typename Fetch>
    T* cached(std::map<std::string, T*>& cache, const std::string& name, Fetch fetch);

    std::mutex m_lock;
    std::map<std::string, EVP_MD*> m_mds;
    std::map<std::string, EVP_CIPHER*> m_ciphers;
    std::map<std::string, EVP_MAC*> m_macs;
    std::map<std::string, EVP_KDF*> m_kdfs;
};

}  // namespace chipcore::crypto
