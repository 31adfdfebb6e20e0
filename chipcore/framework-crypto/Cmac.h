// CMAC (NIST SP 800-38B) with triple DES or AES, behind the Hash interface.
// The MAC is never truncated. finish restarts the object with the same key.
#pragma once

#include "chipcore/framework-crypto/Hash.h"

namespace chipcore::crypto {

// Common body of the CMAC classes over OpenSSL's CMAC.
class CmacBase : public Hash {
public:
    ~CmacBase() override;

protected:
    CmacBase() = default;
    // Keys the MAC with the cipher; throws initError when it cannot.
    void start(const char* cipherName, const uint8_t* key, size_t keyLength, const char* initError);

    void _update(const uint8_t* data, size_t length) override;
    void _final(uint8_t* out) override;
    void _reset() override;

    EVP_MAC_CTX* m_mac = nullptr;
    const char* m_resetError = "";
    const char* m_updateError = "";
    const char* m_finalError = "";
};

class DesCmac : public CmacBase {
public:
    // 16 bytes: two-key triple DES; 24 bytes: three-key triple DES.
    DesCmac(const uint8_t* key, size_t keyLength);
    explicit DesCmac(const core::IntBuffer<uint8_t>& key) : DesCmac(key.ptr(), key.size()) {}

    size_t size() const override { return 8; }
    size_t hashSizeInBits() const override { return 64; }
    std::string name() const override { return "DES3-CMAC"; }
};

class AesCmac : public CmacBase {
public:
    size_t size() const override { return 16; }
    size_t hashSizeInBits() const override { return 128; }

protected:
    AesCmac(const char* cipherName, size_t expectedKeyLength, const uint8_t* key, size_t keyLength,
            const char* initError);
};

class Aes128Cmac : public AesCmac {
public:
    Aes128Cmac(const uint8_t* key, size_t keyLength);
    explicit Aes128Cmac(const core::IntBuffer<uint8_t>& key) : Aes128Cmac(key.ptr(), key.size()) {}
    std::string name() const override { return "AES-128-CMAC"; }
};

class Aes192Cmac : public AesCmac {
public:
    Aes192Cmac(const uint8_t* key, size_t keyLength);
    explicit Aes192Cmac(const core::IntBuffer<uint8_t>& key) : Aes192Cmac(key.ptr(), key.size()) {}
    std::string name() const override { return "AES-192-CMAC"; }
};

class Aes256Cmac : public AesCmac {
public:
    Aes256Cmac(const uint8_t* key, size_t keyLength);
    explicit Aes256Cmac(const core::IntBuffer<uint8_t>& key) : Aes256Cmac(key.ptr(), key.size()) {}
    std::string name() const override { return "AES-256-CMAC"; }
};

}  // namespace chipcore::crypto
