// The card object of a card that follows ISO/IEC 7816-4 without vendor specifics. Card families
// derive from it and override single operations (their APDUs, limits, algorithm references, key
// numbering); everything else behaves as here.
#pragma once

#include <functional>

#include "chipcore/card/iso7816card/Iso7816CardInterface.h"
#include "chipcore/iso7816/commands/MseSetCApduBuilder.h"
#include "chipcore/iso7816/commands/SelectCApdu.h"

namespace chipcore::card {

class Iso7816Card : public Iso7816CardInterface {
public:
    // Algorithm references of the security environment.
    static constexpr uint8_t algoRef_signRSA_PKCS = 0x02;
    static constexpr uint8_t algoRef_signRSA_PKCS_SHA1 = 0x12;
    static constexpr uint8_t algoRef_signRSA_PKCS_SHA256 = 0x42;
    static constexpr uint8_t algoRef_decipherRSA_PKCS = 0x1A;
    static constexpr uint32_t algoRef_signECDSA = 0xFF200800;
    static constexpr uint32_t algoRef_signECDSA_SHA1 = 0xFF110800;
    static constexpr uint32_t algoRef_signECDSA_SHA224 = 0xFF130800;
    static constexpr uint32_t algoRef_signECDSA_SHA256 = 0xFF140800;
    static constexpr uint32_t algoRef_signECDSA_SHA384 = 0xFF150800;
    static constexpr uint32_t algoRef_signECDSA_SHA512 = 0xFF160800;
    static constexpr uint32_t algoRef_deriveECDH = 0xFF300400;

    // Offsets travel in P1-P2 with bit 8 of P1 clear (set, it would address a short file
    // identifier), so no transparent file handled here is longer than this.
    static constexpr std::size_t kMaxFileSize = 0x7FFF;

    explicit Iso7816Card(iso7816::ApduStack* stack);
    ~Iso7816Card() override;
    Iso7816Card(const Iso7816Card&) = delete;
    Iso7816Card& operator=(const Iso7816Card&) = delete;

    Bytes getAtr() const override;
    bool isContactless() override;

    Status selectApplication(const iso7816::Aid& aid) override;
    Status selectMF() override;
    Status selectPath(const iso7816::Path& path) override;
    Status selectPath(const iso7816::Path& path, Buffer& fcp) override;
    Status selectDF(uint16_t fid) override;
    Status selectEF(uint16_t fid) override;
    Status selectEF(uint16_t fid, Buffer& fcp) override;

    Status getCredentialCounter(uint8_t reference, datamodel::Credential::SecretType type,
                                uint8_t& counter) override;
    Status getAppletVersion(uint32_t& version) override;
    Status getAppletCommencialVersion(Bytes& out) override;
    Status getAppletInternalVersion(Bytes& out) override;
    Status getChallenge(Bytes& out, std::size_t length) override;
    Status getAuthenticateChallenge(uint8_t reference, uint8_t algorithm, Bytes& challenge) override;
    Status authenticateChallenge(uint8_t reference, uint8_t algorithm, crypto::SecureBuffer* response,
                                 uint8_t& tries) override;
    Status verifyPIN(uint8_t reference, Secret pin, uint8_t& tries) override;
    Status verifyBiometric(uint8_t reference, Secret data, uint8_t& tries) override;
    Status devalidatePIN(uint8_t reference) override;
    Status devalidateBiometric(uint8_t reference) override;
    Status devalidateAuthenticateChallenge(uint8_t reference) override;
    Status changeReferenceData(uint8_t reference, Secret oldValue, Secret newValue) override;
    // The same with the tries the card reports left after a refusal.
    Status changeReferenceData(uint8_t reference, Secret oldValue, Secret newValue, uint8_t& tries);
    Status changeReferenceBiometricData(uint8_t reference, Secret data) override;
    Status resetRetryCounter(uint8_t reference, Secret newValue) override;
    Status resetRetryCounter(uint8_t reference, crypto::SecureBuffer* resettingCode, Secret newValue) override;
    Status resetRetryCounterBiometric(uint8_t reference, Secret newValue) override;

    Status signRsaInternalAuth(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Buffer& data,
                               Buffer& signature) override;
    Status signRsaPsoCDS(uint8_t keyId, datamodel::CryptoMechanism mechanism, bool hashOnCard, const Buffer& data,
                         Buffer& signature) override;
    Status signEccInternalAuth(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Buffer& data,
                               Buffer& signature) override;
    Status signEccPsoCDS(uint8_t keyId, datamodel::CryptoMechanism mechanism, bool hashOnCard, const Buffer& data,
                         Buffer& signature) override;
    Status decipherRsaPsoDec(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Buffer& cryptogram,
                             Buffer& plain) override;
    Status encipherPsoEnc(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Bytes& iv, const Buffer& data,
                          Buffer& cryptogram) override;
    Status decipherPsoDec(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Bytes& iv,
                          const Buffer& cryptogram, Buffer& plain) override;
    Status derive(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Buffer& publicKey,
                  Buffer& secret) override;

    Status readFile(uint16_t fid, Buffer& out, std::size_t length) override;
    Status readBinary(Buffer& out, std::size_t length) override;
    Status readBinaryContent(Buffer& out, std::size_t length, const ContentEnd& end) override;
    Status updateBinary(const Buffer& data) override;
    Status createFile(const datamodel::CardPath& path, uint16_t size, const Bytes& fcp) override;
    Status deleteFile(uint16_t fid) override;
    Status createDirectory(const datamodel::CardPath& path, const Bytes& fcp) override;
    Status deleteDirectory(const datamodel::CardPath& path) override;
    Status resizeFile(uint16_t fid, uint16_t size) override;

    Status readEccPublicKey(uint8_t keyId, Buffer& out) override;
    Status readRsaPublicKey(uint8_t keyId, Buffer& out) override;
    Status generateRsaKeyPair(uint8_t keyId) override;
    Status generateEccKeyPair(uint8_t keyId) override;
    Status deleteKeyPair(uint16_t keyIdentifier, datamodel::KeyType type, bool privateKey,
                         bool publicKey) override;
    Status deleteKey(uint16_t keyIdentifier, datamodel::KeyType type) override;

    Status getCPLC(Bytes& out) override;
    Status getData(uint32_t tag, Bytes& out, bool tagInP1P2) override;
    Status putData(uint32_t tag, const Bytes& data, bool tagInP1P2, bool wrapAsTlv) override;
    Status getBITG(std::unique_ptr<iso7816::BiometricInfoTemplateGroup>& out) override;
    Status putBITG(const iso7816::BiometricInfoTemplateGroup& group) override;

    std::size_t maxNe() override;
    std::size_t maxShortNe() override { return 256; }
    std::size_t maxExtendedNe() override { return 256; }
    std::size_t maxNc() override;
    std::size_t maxShortNc() override { return 255; }
    std::size_t maxExtendedNc() override { return 255; }
    std::size_t maxRandomLength() override { return 16; }
    bool isExtendedLengthSupported() override { return false; }
    bool isResizeFileSupported() override { return false; }
    bool isAbsolutePathSupported() override { return false; }
    iso7816::ApduStack* getApduStack() override { return m_stack; }

    Status convertSW(uint16_t sw) override;
    Status configureSEforRsaInternalAuth(datamodel::CryptoMechanism mechanism) override;
    Status configureSEforRsaPsoCDS(datamodel::CryptoMechanism mechanism, bool hashOnCard) override;
    Status configureSEforEccInternalAuth(datamodel::CryptoMechanism mechanism) override;
    Status configureSEforEccPsoCDS(datamodel::CryptoMechanism mechanism, bool hashOnCard) override;
    Status configureSEforRsaPsoDec(datamodel::CryptoMechanism mechanism) override;
    Status configureSEforEccPsoDec(datamodel::CryptoMechanism mechanism) override;
    Status configureSEforPsoEnc(datamodel::CryptoMechanism mechanism) override;
    Status configureSEforPsoDec(datamodel::CryptoMechanism mechanism) override;
    Status analyseVerifyResult(uint16_t sw, uint8_t& tries) override;
    Status parseGetAppletResponse(Bytes answer, uint32_t& version) override;
    int responseFormat() override { return iso7816::SelectCApdu::Fcp; }
    uint8_t toKeyID(uint8_t keyId) override { return keyId; }
    Bytes berEncodeECDSASignature(Bytes signature) override { return signature; }

protected:
    // One exchange on the stack: the transmission code (0 when it went through) and the answer.
    struct Exchange {
        uint32_t code = 0;
        std::unique_ptr<iso7816::ResponseApdu> response;
        // Transmitted and answered.
        bool answered() const { return code == 0 && response != nullptr; }
        uint16_t sw() const { return response ? response->getSw() : 0; }
    };
    Exchange transmit(const iso7816::CommandApdu& command);

    iso7816::MseSetCApduBuilder& securityEnvironment() { return *m_seBuilder; }
    // A family puts its own builder subclass in place from its constructor.
    void setSecurityEnvironmentBuilder(std::unique_ptr<iso7816::MseSetCApduBuilder> builder) {
        m_seBuilder = std::move(builder);
    }
    // For family commands whose answers may arrive in 61xx pieces; null without a stack.
    iso7816::ApduStack* responseAggregationLayer() { return m_aggregation.get(); }

    // A card reference with bits outside 0x9F would be sent as another reference.
    static bool isValidReference(uint8_t reference) { return (reference & 0x60) == 0; }

private:
    using SelectBuilder = std::function<std::unique_ptr<iso7816::SelectCApdu>(int responseFormat)>;
    Status selectWithoutAnswer(const SelectBuilder& build);
    Status selectWithFcp(const SelectBuilder& build, Buffer& fcp);
    Status readBinaryFinal(Buffer& content, std::size_t length, std::size_t chunk, std::size_t shortChunk,
                           const ContentEnd& end);
    Status verifyCommand(bool odd, uint8_t reference, Secret secret, uint8_t& tries);
    Status devalidate(bool odd, uint8_t reference);
    Status resetCommand(bool odd, uint8_t reference, crypto::SecureBuffer* resettingCode, Secret newValue);
    Status appletVersionObject(uint16_t tag, Bytes& out);
    // MSE SET for the key, then the operation command when the card accepted it.
    Status securityOperation(Status configured, uint8_t keyId, uint8_t p1, uint8_t p2,
                             std::unique_ptr<iso7816::CommandApdu> operation, Buffer& out, bool ecdsa);

    std::unique_ptr<iso7816::MseSetCApduBuilder> m_seBuilder;
    iso7816::ApduStack* m_stack;
    std::unique_ptr<iso7816::ResponseAggregationLayer> m_aggregation;
};

}  // namespace chipcore::card
