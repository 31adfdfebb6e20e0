// The card-facing steps of PACE over an unprotected stack: EF.CardAccess, MSE:SET AT
// and the four GENERAL AUTHENTICATE steps that turn a password into session keys.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/eac/PaceCredential.h"
#include "chipcore/eac/SecurityInfos.h"
#include "chipcore/framework-crypto/Cipher.h"
#include "chipcore/framework-crypto/DomainParameter.h"
#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/Key.h"
#include "chipcore/iso7816/ApduStack.h"
#include "chipcore/pace/PaceCipherSuite.h"
#include "chipcore/sm/SmHandlers.h"

namespace chipcore::pace {

class PACE {
public:
    using Bytes = std::vector<uint8_t>;
    using SecretBytes = core::IntBuffer<uint8_t>;

    static constexpr std::size_t READ_EF_CARD_ACCESS_MAX_LENGTH = 220;
    // SELECTs of EF.CardAccess a card may ask to repeat (6987, 6E00) before the read gives up.
    static constexpr int kMaxSelectRestarts = 3;
    // Largest EF.CardAccess read: offsets of READ BINARY stay below 0x8000.
    static constexpr std::size_t kMaxCardAccessLength = 0x7FFF;

    // How the last failing step ended: the card refused (a status word) or something
    // else went wrong (transport, malformed answer, unusable suite or key).
    enum class Failure { None, CardRefused, Protocol };

    PACE() = default;
    explicit PACE(iso7816::ApduStack* stack) : m_stack(stack) {}
    PACE(iso7816::ApduStack* stack, const eac::PACESecurityInfo& info);
    virtual ~PACE();

    void setStack(iso7816::ApduStack* stack) { m_stack = stack; }
    void setPaceSecurityInfo(const eac::PACESecurityInfo& info);
    bool hasSecurityInfo() const { return m_hasSecurityInfo; }
    const PaceCipherSuite& cipherSuite() const { return m_cipherSuite; }
    void setSMKeyHandler(const iso7816::SmKeyHandler& handler) { m_smKeyHandler = handler; }
    // The suite can be run: a known mapping that this side completes (not triple DES
    // with the integrated mapping, no integrated ECDH on a curve with p != 3 mod 4).
    bool isSupported() const;
    Failure lastFailure() const { return m_failure; }
    // The card's status word when the last failing step ended with its refusal (0 otherwise).
    uint16_t refusalStatus() const { return m_failure == Failure::CardRefused ? m_refusalSw : 0; }

    void selectApplication(const Bytes& aid);
    Bytes readCardEfCardAccess(const Bytes& aid);

    bool PACE_STEP1_enc_nonce(eac::PaceCredential passwordId, Bytes& encryptedNonce);
    SecretBytes PACE_STEP2_dec_nonce(eac::PaceCredential credential, const SecretBytes& password,
                                     const Bytes& encryptedNonce);
    // False also when the card sends no mapping data under a generic mapping or
    // mapping data that is not a valid public key of the static group.
    bool PACE_STEP3_generate_mapping_data(Bytes& data);
    std::unique_ptr<crypto::DomainParameter> PACE_STEP3_map_generator(const SecretBytes& s, const Bytes& data);
    std::unique_ptr<crypto::Key> PACE_STEP3_generate_ephemeral_key(const crypto::DomainParameter* parameters);
    // K, empty on failure: the card's key must be a valid key of the mapped group that
    // differs from ours, up to the group's own size.
    SecretBytes PACE_STEP3_key_agreement(crypto::Key* ephemeralKey, Bytes& cardPublicKey);
    std::unique_ptr<crypto::Hash> PACE_STEP3_derive_keys_mac(const SecretBytes& secret);
    std::unique_ptr<crypto::Cipher> PACE_STEP3_derive_keys_enc(const SecretBytes& secret);
    bool PACE_STEP3_compute_authentication_token(crypto::Hash* mac, const Bytes& cardPublicKey, Bytes& cardToken);
    bool PACE_STEP3_verify_authentication_token(crypto::Hash* mac, crypto::Key* ephemeralKey, const Bytes& cardToken);

private:
    // Sends through the stack; false on a transport failure or no answer.
    bool send(const iso7816::CommandApdu& command, std::unique_ptr<iso7816::ResponseApdu>& response);
    // GENERAL AUTHENTICATE with 7C { tag value }; the answer's template content, or false.
    bool generalAuthenticate(bool chained, uint8_t tag, const Bytes& value, std::size_t ne,
                             std::unique_ptr<iso7816::ResponseApdu>& response);
    Bytes publicKeyOf(crypto::Key* key) const;

    eac::PACESecurityInfo m_securityInfo;
    iso7816::ApduStack* m_stack = nullptr;
    PaceCipherSuite m_cipherSuite;
    bool m_hasSecurityInfo = false;
    iso7816::SmKeyHandler m_smKeyHandler;
    Failure m_failure = Failure::None;
    uint16_t m_refusalSw = 0;
};

}  // namespace chipcore::pace
