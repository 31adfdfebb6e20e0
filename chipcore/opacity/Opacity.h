// The card-facing steps and the computations of OPACITY key establishment with a PIV card:
// the suite the card announces, its Discovery Object, the pairing code, the exchange of the host
// key for the card's nonce, cryptogram and certificate, the certificate check, and from the
// shared secret the four session keys, the cryptogram check and the channel's MAC and cipher.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/framework-crypto-secure/SecureBuffer.h"
#include "chipcore/framework-crypto/Cipher.h"
#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/X509Certificate.h"
#include "chipcore/iso7816/ApduStack.h"
#include "chipcore/opacity/OpacityCipherSuite.h"
#include "chipcore/sm/SmHandlers.h"

namespace chipcore::opacity {

// The four session keys of one establishment.
struct KeyingMaterial {
    std::unique_ptr<crypto::SecureBuffer> skCfrm;
    std::unique_ptr<crypto::SecureBuffer> skMac;
    std::unique_ptr<crypto::SecureBuffer> skEnc;
    std::unique_ptr<crypto::SecureBuffer> skRmac;
    ~KeyingMaterial();
};

// Hashes counter || input (the first four bytes of input are the counter's room) for counter
// 1, 2, ... until four keys of keyLength bytes are there.
void KDF(std::unique_ptr<crypto::Hash> hash, const core::IntBuffer<uint8_t>& input, std::size_t keyLength,
         KeyingMaterial& keys);

class Opacity {
public:
    using Bytes = std::vector<uint8_t>;
    static constexpr uint8_t kPairingCodeReference = 0x98;

    explicit Opacity(iso7816::ApduStack* stack);
    ~Opacity();
    Opacity(const Opacity&) = delete;
    Opacity& operator=(const Opacity&) = delete;

    void setCipherSuite(std::unique_ptr<OpacityCipherSuite> suite) { m_cipherSuite = std::move(suite); }
    const OpacityCipherSuite* cipherSuite() const { return m_cipherSuite.get(); }
    bool isCipherSuiteInitialized() const { return m_cipherSuite != nullptr; }
    void setKeyId(uint8_t keyReference) { m_keyReference = keyReference; }
    uint8_t keyId() const { return m_keyReference; }
    void setSMKeyHandler(const iso7816::SmKeyHandler& handler) { m_smKeyHandler = handler; }
    const Bytes& hostIdentifier() const { return m_hostIdentifier; }
    // The suite byte the card announced at the last SELECT that it answered with an FCI (0: none).
    uint8_t announcedSuite() const { return m_announcedSuite; }
    // The card algorithms of the last FCI's algorithm template (its cipher suites left out).
    const Bytes& cardAlgorithms() const { return m_cardAlgorithms; }
    // The card's signer certificate (DER) that the last verifySignature checked the card with.
    const Bytes& signerCertificate() const { return m_signerCertificate; }
    // Why the last verifySignature refused the card's signer certificate (empty: it did not).
    const std::string& signerRefusal() const { return m_signerRefusal; }
    // Empty when the certificate may sign a card's CVC: it names the extended key usage
    // id-PIV-content-signing and has a key usage with digitalSignature; else the reason.
    static std::string contentSignerRefusal(const crypto::X509Certificate& certificate);
    // The refusal of a signer whose key usage (all bits set: none stated) lacks digitalSignature;
    // out of line, so that the fuzz target's coverage check sees the refusal reached.
    [[gnu::noinline]] static const char* keyUsageRefusal(uint32_t usage);

    // The card answered the last key establishment with an error status: its verdict, not a lost
    // or broken transmission.
    bool exchangeRefused() const { return m_exchangeRefused; }
    void forgetExchange() { m_exchangeRefused = false; }

    void selectApplication(const Bytes& aid);
    void readDiscoveryObject(Bytes& out);
    bool verifyPairingCode(std::unique_ptr<crypto::SecureBuffer> code);
    // The card answered the last pairing-code VERIFY with a refusal (not a transport failure).
    bool pairingCodeRefused() const { return m_pairingRefused; }
    std::unique_ptr<crypto::ECKey> generate_ephemeral_key();
    bool exchange_public_key(crypto::ECKey* key, uint8_t& controlByte, Bytes& nonce, Bytes& cryptogram,
                             Bytes& certificate);
    bool verifySignature(const Bytes& cvc, Bytes& cardKey);

    // Z; empty on failure.
    core::IntBuffer<uint8_t> key_agreement(crypto::ECKey* hostKey, const Bytes& cardPoint);
    bool compute_session_keys(const core::IntBuffer<uint8_t>& z, const Bytes& hostPublicKey, const Bytes& cardId,
                              const Bytes& cardNonce, KeyingMaterial& keys);
    bool verifyAuthCryptogram(const KeyingMaterial& keys, const Bytes& hostPublicKey, const Bytes& cardId,
                              const Bytes& cryptogram);
    std::unique_ptr<crypto::Hash> getSessionHash(const KeyingMaterial& keys);
    std::unique_ptr<crypto::Cipher> getSessionCipher(const KeyingMaterial& keys);

private:
    // Through the stack on T=1 with extended Ne, else through the aggregation layer with short Ne.
    bool getData(const Bytes& tagList, std::unique_ptr<iso7816::ResponseApdu>& response, std::size_t shortNe);

    iso7816::ApduStack* m_stack;
    iso7816::ResponseAggregationLayer m_responseAggregation;
    std::unique_ptr<OpacityCipherSuite> m_cipherSuite;
    Bytes m_hostIdentifier;
    iso7816::SmKeyHandler m_smKeyHandler;
    uint8_t m_keyReference = 0x04;
    uint8_t m_announcedSuite = 0;
    Bytes m_cardAlgorithms;
    Bytes m_signerCertificate;
    std::string m_signerRefusal;
    bool m_exchangeRefused = false;
    bool m_pairingRefused = false;
};

}  // namespace chipcore::opacity
