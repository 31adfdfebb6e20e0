/*
 * Computes CMACs with triple DES or AES through OpenSSL's EVP_MAC interface. A constructor checks
 * the key length, picks the CBC cipher and calls start; after that _update takes data and _final
 * writes the tag and restarts the MAC under the same key. m_fresh tells whether the context is
 * still at the start of a message, which lets _reset skip needless work.
 */
#include "chipcore/framework-crypto/Cmac.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <stdexcept>

#include "chipcore/framework-crypto/src/openssl/OsslContext.h"

namespace chipcore::crypto {

CmacBase::~CmacBase() {
    EVP_MAC_CTX_free(m_mac);
}

// Meant to run once per object, since it stores a new context in m_mac without releasing an
// earlier one.
void CmacBase::start(const char* cipherName, const uint8_t* key, size_t keyLength, const char* initError) {
    EVP_MAC* mac = OsslContext::instance().mac("CMAC");
    if (!mac || !key || keyLength == 0) throw std::runtime_error(initError);
    m_mac = EVP_MAC_CTX_new(mac);
    if (!m_mac) throw std::runtime_error(initError);
    // CMAC learns its block cipher from this parameter; a length of 0 lets OpenSSL measure the
    // string.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, const_cast<char*>(cipherName), 0),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_MAC_init(m_mac, key, keyLength, params) != 1) throw std::runtime_error(initError);
    m_fresh = true;
}

void CmacBase::_update(const uint8_t* data, size_t length) {
    // An empty piece changes nothing, so m_fresh stays as it is.
    if (length == 0) return;
    if (EVP_MAC_update(m_mac, data, length) != 1) throw std::runtime_error(m_updateError);
    m_fresh = false;
}

// out must hold size() bytes.
void CmacBase::_final(uint8_t* out) {
    size_t written = 0;
    if (EVP_MAC_final(m_mac, out, &written, size()) != 1 || written != size())
        throw std::runtime_error(m_finalError);
    // Needed for an empty message: no update has cleared the flag, and _reset would otherwise skip
    // the restart of a finished context.
    m_fresh = false;
    _reset();
}

void CmacBase::_reset() {
    if (m_fresh) return;
    // A null key restarts the MAC with the key it already holds.
    if (EVP_MAC_init(m_mac, nullptr, 0, nullptr) != 1) throw std::runtime_error(m_resetError);
    m_fresh = true;
}

DesCmac::DesCmac(const uint8_t* key, size_t keyLength) {
    m_resetError = "DesCmac EVP_DigestSignInit error";
    m_updateError = "DesCmac EVP_DigestSignUpdate error";
    m_finalError = "DesCmac EVP_DigestSignFinal error";
    // 16 bytes select two-key and 24 bytes three-key triple DES.
    const char* cipher = keyLength == 16 ? "DES-EDE-CBC" : keyLength == 24 ? "DES-EDE3-CBC" : nullptr;
    if (!cipher) throw std::runtime_error(m_resetError);
    start(cipher, key, keyLength, m_resetError);
}

AesCmac::AesCmac(const char* cipherName, size_t expectedKeyLength, const uint8_t* key, size_t keyLength,
                 const char* initError) {
    m_resetError = "Aes128Cmac EVP_DigestSignInit error";
    m_updateError = "AesCmac EVP_DigestSignUpdate error";
    m_finalError = "AesCmac EVP_DigestSignFinal error";
    // Checked before start, so a key of the wrong size creates no context.
    if (keyLength != expectedKeyLength) throw std::runtime_error(initError);
    start(cipherName, key, keyLength, initError);
}

Aes128Cmac::Aes128Cmac(const uint8_t* key, size_t keyLength)
    : AesCmac("AES-128-CBC", 16, key, keyLength, "Aes128Cmac EVP_DigestSignInit error") {}

Aes192Cmac::Aes192Cmac(const uint8_t* key, size_t keyLength)
    : AesCmac("AES-192-CBC", 24, key, keyLength, "Aes192Cmac EVP_DigestSignInit error") {}

Aes256Cmac::Aes256Cmac(const uint8_t* key, size_t keyLength)
    : AesCmac("AES-256-CBC", 32, key, keyLength, "Aes256Cmac EVP_DigestSignInit error") {}

}  // namespace chipcore::crypto
