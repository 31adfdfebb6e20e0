// The card object of PIV cards: GET DATA with a tag list, the PIN counter, GENERAL AUTHENTICATE
// (challenge, private-key operation, key agreement), key generation, public-key read, key import
// and deletion by PUT DATA, and small files by short file identifier, over two layers of its own
// (command chaining over 61xx response collection, on both protocols). Extended lengths go out
// only to a T=1 card whose answer to reset offers them, or whose EF.ATR/INFO does (the answer to
// reset pointing at it), until it answers one with 6700.
#pragma once

#include <functional>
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

    // 65536, or what the card's EF.ATR/INFO allows.
    std::size_t maxExtendedNe() override { return m_maxNe; }
    bool isExtendedLengthSupported() override { return m_extended; }
    // 256, or maxExtendedNe() where extended lengths go out.
    std::size_t getNe();
    // Short APDUs from now on, for this card (by its answer to reset) in the whole process.
    void useShortLength();
    // Where the shared cache keeps the content of the card's EF.ATR/INFO (01 and the bytes, or 00
    // when the card has none): load answers false when it has nothing.
    void atrInfoCache(std::function<bool(Bytes&)> load, std::function<void(const Bytes&)> store) {
        m_loadAtrInfo = std::move(load);
        m_storeAtrInfo = std::move(store);
    }
    // Called when a 6700 to an extended command shows the card short-only.
    void onShortLength(std::function<void()> handler) { m_onShort = std::move(handler); }
    // Called with the tag of each data object PUT DATA wrote.
    void onWritten(std::function<void(uint32_t tag)> handler) { m_onWritten = std::move(handler); }

    using Iso7816Card::readFile;
    using Iso7816Card::updateBinary;
    using Iso7816Card::generateRsaKeyPair;
    using Iso7816Card::generateEccKeyPair;

    // kNotFound for every answer that says a card lacks an object it may lack (isOptionalObject).
    Status getData(uint32_t tag, Bytes& out, bool berTagMode) override;
    // The first answer's worth of a data object (at most 256 bytes, the 53 object cut there):
    // one short GET DATA, on T=0 with the one GET RESPONSE that brings its first bytes; the rest
    // the card holds back is not fetched (the next command ends it). The whole object under
    // secure messaging. kNotFound as getData.
    Status getDataHead(uint32_t tag, Bytes& out);
    // 00 DB 3F FF 5C tag 53 data, chained where the card takes no extended length.
    Status putData(uint32_t tag, const Bytes& data, bool tagInP1P2, bool wrapAsTlv) override;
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
    // Through chaining and 61xx collection, or straight to the secure-messaging stack when its
    // channel is up; an extended command answered 6700 goes once more in the short form.
    Exchange send(const iso7816::CommandApdu& command);
    bool smOn();
    void setChunk(std::size_t n);
    // n within the card's extended command limit; the short chunk without extended lengths.
    std::size_t extendedChunk(std::size_t n);
    // Where the answer to reset points at EF.ATR/INFO and offers no extended length itself: the
    // file's content, from this process, the shared cache or else the card (once), decides the
    // lengths. Nothing happens under secure messaging or once decided.
    void settleLength();
    // SELECT of 2F01 and READ BINARY, then the application selected again: 00 when the card has
    // no such file or it cannot be read, else 01 and its bytes; empty when the SELECT got no answer.
    Bytes readAtrInfo();
    void applyAtrInfo(const Bytes& record);
    // The data object 82 of a 7C answer.
    static bool responseObject(const Exchange& e, Buffer& out);
    // The status of a GET DATA answer other than 9000.
    Status getDataStatus(uint32_t tag, uint16_t sw);
    Status readPublicKey(uint8_t reference, bool ecc, Buffer& out);
    Status generate(uint8_t reference, AlgoId algorithm, std::unique_ptr<PublicKeyElement>& element);
    Status putKey(const Buffer& data, bool protect, Answer family);

    iso7816::ApduStack* m_card;
    std::unique_ptr<iso7816::ResponseAggregationLayer> m_collection;
    std::unique_ptr<iso7816::CommandChainingLayer> m_chaining;
    std::size_t m_chunk;
    bool m_extended = false;
    bool m_atrInfoPending = false;
    bool m_masterFile = true;
    // The largest command data field sent whole in the extended form; 0: any.
    std::size_t m_maxNc = 0;
    std::size_t m_maxNe = 65536;
    std::vector<uint8_t> m_atr;
    std::vector<uint8_t> m_appletAid;
    std::function<bool(Bytes&)> m_loadAtrInfo;
    std::function<void(const Bytes&)> m_storeAtrInfo;
    std::function<void()> m_onShort;
    std::function<void(uint32_t)> m_onWritten;
};

}  // namespace chipcore::piv
