// Ciphers and the keyed hash of card keys: RSA decryption (raw, PKCS#1 v1.5, OAEP) with a card
// private key, DES, triple-DES and AES with a card secret key, and the MAC object of a card
// secret key, which yields no MAC. None of them holds key material.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/Key.h"
#include "chipcore/framework-crypto/RSACipher.h"
#include "chipcore/framework-crypto/SymmetricCipher.h"
#include "pkcs11/include/pkcs11.h"

namespace corvex::pkcs11 {

class KeyObject;
class Session;
class Token;

class RSATokenCipher : public chipcore::crypto::RSACipher {
public:
    static std::unique_ptr<RSATokenCipher> create(KeyObject* key, Algorithm algorithm, Padding padding,
                                                  Session* session, Token* token);
    RSATokenCipher(KeyObject* key, Algorithm algorithm, Padding padding, Session* session, Token* token);

    using RSACipher::decrypt;
    using RSACipher::encrypt;
    // Nothing is encrypted with a card key.
    std::vector<uint8_t> encrypt(const uint8_t* data, size_t length, Encoding encoding) override;
    // The card's plaintext; empty on failure.
    std::vector<uint8_t> decrypt(const uint8_t* data, size_t length, Encoding encoding) override;
    // The modulus length in bytes; 0 without one.
    size_t blockSize() const override;
    bool isSoftwareImpl() const override { return false; }

    // The token's result of the last decryption (CKR_OK before any).
    CK_RV getError() const { return lastError; }

protected:
    std::vector<uint8_t> decryptOnCard(const uint8_t* data, size_t length, chipcore::crypto::Key::MaskGeneration mgf);

    KeyObject* key;
    Token* token;
    Session* session;
    CK_RV lastError = CKR_OK;
};

// OAEP on the card: the card's OAEP uses the MGF1 hash for the label hash and an empty label,
// so other parameters are refused when the cipher is made (isCardOaepParameters).
class RSAOAEPTokenCipher : public RSATokenCipher {
public:
    static std::unique_ptr<RSAOAEPTokenCipher> create(KeyObject* key, Algorithm algorithm, Padding padding,
                                                      Session* session, Token* token,
                                                      chipcore::crypto::Hash::Algorithm oaepHash,
                                                      chipcore::crypto::Key::MaskGeneration maskGeneration,
                                                      const std::vector<uint8_t>& label);
    RSAOAEPTokenCipher(KeyObject* key, Algorithm algorithm, Padding padding, Session* session, Token* token,
                       chipcore::crypto::Hash::Algorithm oaepHash, chipcore::crypto::Key::MaskGeneration maskGeneration,
                       const std::vector<uint8_t>& label);

    using RSATokenCipher::decrypt;
    std::vector<uint8_t> decrypt(const uint8_t* data, size_t length, Encoding encoding) override;

private:
    chipcore::crypto::Hash::Algorithm oaepHash;
    chipcore::crypto::Key::MaskGeneration maskGeneration;
    std::vector<uint8_t> oaepLabel;
};

// The OAEP parameters a card runs: MGF1 over SHA-1 to SHA-512, the same hash, no label.
bool isCardOaepParameters(chipcore::crypto::Hash::Algorithm hash, chipcore::crypto::Key::MaskGeneration mgf,
                          const std::vector<uint8_t>& label);

class SymmetricTokenCipher : public chipcore::crypto::SymmetricCipher {
public:
    static std::unique_ptr<SymmetricTokenCipher> create(KeyObject* key, Algorithm algorithm, Mode mode,
                                                        Session* session, Token* token);
    static std::unique_ptr<SymmetricTokenCipher> create(KeyObject* key, Algorithm algorithm, Mode mode,
                                                        Padding padding, Session* session, Token* token);
    static std::unique_ptr<SymmetricTokenCipher> create(KeyObject* key, Algorithm algorithm, Mode mode,
                                                        Padding padding, const std::vector<uint8_t>& iv,
                                                        Session* session, Token* token);
    SymmetricTokenCipher(KeyObject* key, Algorithm algorithm, Mode mode, Padding padding,
                         const std::vector<uint8_t>& iv, Session* session, Token* token);
    ~SymmetricTokenCipher() override;

    // The one-shot and stream forms do nothing: the engine runs init, update and final.
    std::vector<uint8_t> encrypt(const std::vector<uint8_t>&, Encoding) override { return {}; }
    std::vector<uint8_t> encrypt(const uint8_t*, size_t, Encoding) override { return {}; }
    std::string encryptString(const std::string&, Encoding) override { return {}; }
    std::vector<uint8_t> decrypt(const std::vector<uint8_t>&, Encoding) override { return {}; }
    std::vector<uint8_t> decrypt(const uint8_t*, size_t, Encoding) override { return {}; }
    std::string decryptString(const std::string&, Encoding) override { return {}; }
    void encrypt(std::istream&, std::ostream&, Encoding) override {}
    void decrypt(std::istream&, std::ostream&, Encoding) override {}
    size_t blockSize() const override { return 16; }
    bool isSoftwareImpl() const override { return false; }

    void encryptInit() override;
    // Collects the input; nothing comes out before the final step.
    void encryptUpdate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) override;
    // The card's answer over everything collected; the output is untouched on failure.
    void encryptFinal(std::vector<uint8_t>& out) override;
    void decryptInit() override;
    void decryptUpdate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) override;
    void decryptFinal(std::vector<uint8_t>& out) override;

    // The token's result of the last final step.
    CK_RV getError() const { return lastError; }

protected:
    void setError(CK_RV rv) { lastError = rv; }

public:

private:
    void finalStep(bool encrypt, std::vector<uint8_t>& out);

    Mode mode;
    Padding padding;
    KeyObject* key;
    Token* token;
    Session* session;
    std::vector<uint8_t> iv;
    std::vector<uint8_t> pendingData;
    CK_RV lastError = CKR_OK;
};

// The MAC object of a card secret key: the card computes no MAC, so it yields none.
class TokenHash : public chipcore::crypto::Hash {
public:
    static std::unique_ptr<TokenHash> create(KeyObject* key, Algorithm macAlgorithm, Session* session, Token* token);
    TokenHash(KeyObject* key, Algorithm macAlgorithm, Session* session, Token* token);

    bool isSoftwareImpl() const override { return false; }
    size_t size() const override { return 0; }
    size_t hashSizeInBits() const override { return 0; }
    std::string name() const override { return {}; }
    Algorithm macAlgorithm() const { return m_macAlgorithm; }

protected:
    void _init() override {}
    void _update(const uint8_t*, size_t) override {}
    void _final(uint8_t*) override {}
    void _reset() override {}

private:
    Algorithm m_macAlgorithm;
    KeyObject* key;
    Token* token;
    Session* session;
};

}  // namespace corvex::pkcs11
