/*
 * Holds the process's own OpenSSL library context, with its providers and the algorithms fetched
 * from them. Lookups by name go through one cached routine that fetches on first use and loads the
 * legacy provider when the default one has no match. The context owns what it hands out: callers
 * borrow the pointers and must not free them.
 */
#include "chipcore/framework-crypto/src/openssl/OsslContext.h"

#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/provider.h>

#include <stdexcept>

#include "chipcore/framework-crypto/LibraryContext.h"

namespace chipcore::crypto {

template <typename T, typename Fetch>
T* OsslContext::cached(std::map<std::string, T*>& cache, const std::string& name, Fetch fetch) {
    // One lock guards all four maps and is held during the fetch, so a name is fetched by one
    // thread at a time.
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    T* fetched = fetch(name.c_str());
    // Not in the default provider: perhaps in the legacy one, loaded now.
    if (!fetched && !m_legacy.load()) {
        ERR_clear_error();
        if (loadLegacy()) fetched = fetch(name.c_str());
    }
    // A failed fetch leaves entries on the error queue of this thread; they
    // belong to no caller.
    if (!fetched) ERR_clear_error();
    // A null result is stored as well, so an unknown name is not searched for again.
    cache.emplace(name, fetched);
    return fetched;
}

// Runs with m_lock held when called from cached, so it must not take that lock itself. A failed
// load is not repeated.
bool OsslContext::loadLegacy() {
    std::call_once(m_legacyTried, [this] {
        // Without the legacy module only DES, MD4, RC2 and RC4 are missing.
        OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(m_libctx, "legacy");
        if (!legacy) ERR_clear_error();
        m_legacy.store(legacy);
    });
    return m_legacy.load() != nullptr;
}

bool OsslContext::hasLegacy() { return loadLegacy(); }

// Returns a new key owned by the caller, or null.
EVP_PKEY* decodePublicKey(const uint8_t* der, std::size_t length, const char* keyType) {
    if (!der || length == 0) return nullptr;
    EVP_PKEY* pkey = nullptr;
    OSSL_DECODER_CTX* dctx = OSSL_DECODER_CTX_new_for_pkey(&pkey, "DER", "SubjectPublicKeyInfo", keyType,
                                                           EVP_PKEY_PUBLIC_KEY, OsslContext::instance().libctx(), nullptr);
    const unsigned char* p = der;
    std::size_t left = length;
    // Bytes left over after the key count as an error. A key may already exist then, hence the
    // free below.
    if (!dctx || OSSL_DECODER_from_data(dctx, &p, &left) != 1 || left != 0) {
        EVP_PKEY_free(pkey);
        pkey = nullptr;
    }
    OSSL_DECODER_CTX_free(dctx);
    ERR_clear_error();
    return pkey;
}

OSSL_LIB_CTX* libraryContext() { return OsslContext::instance().libctx(); }

OsslContext& OsslContext::instance() {
    static OsslContext ctx;
    return ctx;
}

OsslContext::OsslContext() {
    m_libctx = OSSL_LIB_CTX_new();
    if (!m_libctx) throw std::runtime_error("OSSL_LIB_CTX_new error");
    m_default = OSSL_PROVIDER_load(m_libctx, "default");
    if (!m_default) {
        // The destructor does not run when a constructor throws, so the context is freed by hand.
        OSSL_LIB_CTX_free(m_libctx);
        throw std::runtime_error("OSSL_PROVIDER_load error");
    }
}

// Fetched algorithms go before the providers that implement them, and the context goes last. Null
// entries from failed lookups are harmless to the free functions.
OsslContext::~OsslContext() {
    for (auto& [name, p] : m_mds) EVP_MD_free(p);
    for (auto& [name, p] : m_ciphers) EVP_CIPHER_free(p);
    for (auto& [name, p] : m_macs) EVP_MAC_free(p);
    for (auto& [name, p] : m_kdfs) EVP_KDF_free(p);
    if (OSSL_PROVIDER* legacy = m_legacy.load()) OSSL_PROVIDER_unload(legacy);
    if (m_default) OSSL_PROVIDER_unload(m_default);
    OSSL_LIB_CTX_free(m_libctx);
}

const EVP_MD* OsslContext::md(const std::string& name) {
    return cached(m_mds, name, [this](const char* n) { return EVP_MD_fetch(m_libctx, n, nullptr); });
}

const EVP_CIPHER* OsslContext::cipher(const std::string& name) {
    return cached(m_ciphers, name,
                  [this](const char* n) { return EVP_CIPHER_fetch(m_libctx, n, nullptr); });
}

EVP_MAC* OsslContext::mac(const std::string& name) {
    return cached(m_macs, name,
                  [this](const char* n) { return EVP_MAC_fetch(m_libctx, n, nullptr); });
}

EVP_KDF* OsslContext::kdf(const std::string& name) {
    return cached(m_kdfs, name,
                  [this](const char* n) { return EVP_KDF_fetch(m_libctx, n, nullptr); });
}

}  // namespace chipcore::crypto
