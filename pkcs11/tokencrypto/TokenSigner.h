// Signers over a card private key: the host hashes the message (or collects it when the card
// hashes it), puts the DigestInfo header in front where the mechanism needs one, the token signs
// on the card, and an ECDSA signature comes back as r || s. They do not verify.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "chipcore/framework-crypto/Key.h"
#include "chipcore/framework-crypto/Signer.h"
#include "pkcs11/include/pkcs11.h"

namespace corvex::pkcs11 {

class KeyObject;
class Session;
class Token;

class TokenSigner : public chipcore::crypto::Signer {
public:
    static std::unique_ptr<TokenSigner> create(KeyObject* key, Algorithm algorithm, Session* session, Token* token);
    TokenSigner(KeyObject* key, Algorithm algorithm, Session* session, Token* token);
    ~TokenSigner() override;

    using Signer::sign;
    using Signer::verify;
    // One-shot signature of CKM_RSA_PKCS, CKM_RSA_X_509 and CKM_ECDSA data; empty on failure.
    std::vector<uint8_t> sign(const std::vector<uint8_t>& data) override;
    bool verify(const std::vector<uint8_t>&, const std::vector<uint8_t>&) override { return false; }
    // Throws "Algo not supported" for the single-part PSS value and values above 32.
    void signInit() override;
    // Refused (the final step then fails) for the single-part mechanisms.
    void signUpdate(const std::vector<uint8_t>& data) override;
    bool signFinal(std::vector<uint8_t>& signature) override;
    void verifyInit() override {}
    void verifyUpdate(const std::vector<uint8_t>&) override {}
    bool verifyFinal(const std::vector<uint8_t>&) override { return false; }
    size_t keySize() override { return 0; }
    // In bytes: the modulus length (bits rounded up without a modulus) or the raw ECDSA size.
    size_t signatureSize() override;
    bool isSoftwareImpl() const override { return false; }
    uint64_t getError() const override { return lastError; }

    bool isOnCardHash() const { return onCardHash; }

protected:
    // The card's signature in the PKCS#11 form; false with lastError set when an EC signature
    // does not decode.
    bool finish(std::vector<uint8_t>& signature);
    CK_KEY_TYPE keyType() const;

    KeyObject* key;
    Token* token;
    Session* session;
    bool alwaysAuthenticate = false;
    bool onCardHash = false;
    std::vector<uint8_t> digestInfoPrefix;
    std::vector<uint8_t> pendingData;
    CK_RV lastError = CKR_OK;
    bool multiPartRefused = false;
};

// CKM_RSA_PKCS_PSS: the given digest signed with the PSS algorithm of its hash. The card applies
// its own salt (the digest's length) and MGF1 over the same hash; other parameters are refused.
class RSAPSSTokenSigner : public TokenSigner {
public:
    static std::unique_ptr<RSAPSSTokenSigner> create(KeyObject* key, Algorithm algorithm, Session* session,
                                                     Token* token, chipcore::crypto::Hash::Algorithm pssHash,
                                                     chipcore::crypto::Key::MaskGeneration maskGeneration,
                                                     uint64_t saltLength);
    RSAPSSTokenSigner(KeyObject* key, Algorithm algorithm, Session* session, Token* token,
                      chipcore::crypto::Hash::Algorithm pssHash, chipcore::crypto::Key::MaskGeneration maskGeneration,
                      uint64_t saltLength);

    using TokenSigner::sign;
    std::vector<uint8_t> sign(const std::vector<uint8_t>& data) override;
    void signInit() override {}

private:
    chipcore::crypto::Hash::Algorithm pssHash;
    chipcore::crypto::Key::MaskGeneration maskGeneration;
    uint64_t saltLength;
};

// True when the card's PSS (salt of the digest's length, MGF1 over the same hash) is the one the
// parameters ask for.
bool isCardPssParameters(chipcore::crypto::Hash::Algorithm hash, chipcore::crypto::Key::MaskGeneration mgf,
                         uint64_t saltLength);

}  // namespace corvex::pkcs11
