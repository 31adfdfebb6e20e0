// The card object of PIV cards: GET DATA with a tag list, the PIN counter, GENERAL AUTHENTICATE
// (challenge, private-key operation, key agreement), key generation, public-key read, key import
// and deletion by PUT DATA, and small files by short file identifier, over three layers of its own
// (chaining, and response collection above and, on T=0, below it).
#pragma once

#include <memory>

#include "chipcore/card/iso7816card/Iso7816Card.h"
#include "chipcore/card/piv/PublicKeyElement.h"
#include "chipcore/card/types/CardTypes.h"
#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/RSAKey.h"

namespace chipcore::piv {

// The PIV cryptographic algorithm identifier.
enum class AlgoId : uint8_t {
    TripleDes = 0x03,
    Rsa3072 = 0x05,
    Rsa1024 = 0x06,
    Rsa2048 = 0x07,
    Aes128 = 0x08,
    Aes192 = 0x0A,
    Aes256 = 0x0C,
    EcP224 = 0x0E,
    EcP256 = 0x11,
    EcP384 = 0x14,
    EcP521 = 0x15,
    Rsa4096 = 0x16,
    None = 0xFF,
};

// The algorithm identifier of a mechanism on a key of that size; None when there is none.
uint8_t toAlgoId(datamodel::CryptoMechanism mechanism, uint64_t keySize);

class PivCard : public card::Iso7816Card {
public:
    static const Bytes AID_PIV;

    // The answers of the commands, each family mapped through its own table.
    enum class Answer { CardLevel, PrivateKey, PublicKeyRead, Plain };
    Status mapStatus(Answer family, uint16_t sw);

    PivCard(iso7816::ApduStack* stack, const iso7816::Aid& appletAid, const iso7816::Aid& applicationAid,
            card::CardProfile profile);
    ~PivCard() override;

    std::size_t maxExtendedNe() override { return 65536; }
    bool isExtendedLengthSupported() override { return true; }
    // 256, or maxExtendedNe() on T=1.
    std::size_t getNe();

    using Iso7816Card::readFile;
    using Iso7816Card::updateBinary;
    using Iso7816Card::generateRsaKeyPair;
    using Iso7816Card::generateEccKeyPair;

    Status getData(uint32_t tag, Bytes& out, bool berTagMode) override;
    Status readFile(uint8_t sfi, Bytes& out);
    Status updateBinary(uint8_t sfi, const Buffer& data);
    Status getCredentialCounter(uint8_t reference, datamodel::Credential::SecretType type,
                                uint8_t& tries) override;
    Status getAuthenticateChallenge(uint8_t reference, uint8_t algorithm, Bytes& challenge) override;
    Status authenticateChallenge(uint8_t reference, uint8_t algorithm, crypto::SecureBuffer* response,
                                 uint8_t& tries) override;
    Status generalAuthenticateInternalAuthentication(uint8_t reference, datamodel::CryptoMechanism mechanism,
                                                     uint64_t keySize, const Buffer& input, Buffer& output);
    Status generalAuthenticateForEcdhAgreement(uint8_t reference, datamodel::CryptoMechanism mechanism,
                                               uint64_t keySize, const Buffer& peerPoint, Buffer& secret);
    Status readEccPublicKey(uint8_t reference, Buffer& point) override;
    Status readRsaPublicKey(uint8_t reference, Buffer& modulus) override;
    Status generateRsaKeyPair(uint8_t reference, AlgoId algorithm, std::unique_ptr<crypto::RSAPublicKey>& key);
    Status generateEccKeyPair(uint8_t reference, AlgoId algorithm, std::unique_ptr<crypto::ECPublicKey>& key);
    // A check value, when given, must hold at least the three bytes sent.
    Status putKeyForSymmetricCipher(uint8_t reference, AlgoId algorithm, const Buffer& key, std::size_t keyLength,
                                    uint8_t extra, const Buffer* checkValue);
    Status putKeyForAsymmetricKeyPair(uint8_t reference, AlgoId algorithm, const Buffer& component);
    Status deleteKeyPair(uint16_t keyIdentifier, datamodel::KeyType type, bool privateKey, bool publicKey) override;
    Status deleteKey(uint16_t keyIdentifier, datamodel::KeyType type) override;

    // The chunk size of the chaining layer now in force.
    std::size_t chunkSize() const { return m_chunk; }

private:
    // Direct, with a T=0 answer longer than Ne collected from its 61xx pieces.
    enum class Route { Aggregated, Chained, Direct, DirectCollected };
    Exchange send(Route route, const iso7816::CommandApdu& command);
    bool t0();
    bool smOn();
    void setChunk(std::size_t n);
    // The data object 82 of a 7C answer.
    static bool responseObject(const Exchange& e, Buffer& out);
    Status readPublicKey(uint8_t reference, bool ecc, Buffer& out);
    Status generate(uint8_t reference, AlgoId algorithm, Route route, std::unique_ptr<PublicKeyElement>& element);
    Status putKey(const Buffer& data, bool protect, Answer family);

    iso7816::ApduStack* m_card;
    std::unique_ptr<iso7816::ResponseAggregationLayer> m_t0Aggregation;
    std::unique_ptr<iso7816::CommandChainingLayer> m_chaining;
    std::unique_ptr<iso7816::ResponseAggregationLayer> m_aggregation;
    std::size_t m_chunk;
};

}  // namespace chipcore::piv
