// The card object of the maker's card line: its own security environment (MSE SET 80 algorithm,
// 83 key, 87 initial value), PSO signatures and decipherment with the DECIPHER input split at 255
// bytes, VERIFY variants, EXTERNAL AUTHENTICATE, key templates by PUT DATA 3FFF chained at 231
// bytes, key generation (47 with AC 80/83), file resize and DELETE FILE.
//
// Every cryptographic operation writes the whole template (algorithm, key, P1, P2 and the initial
// value) before its MSE SET, and MSE SET and the operation's commands run in one card transaction.
#pragma once

#include "chipcore/card/pkcs15card/Pkcs15Card.h"
#include "chipcore/card/veritra/Docp.h"
#include "chipcore/iso7816/commands/MseSetCApduBuilder.h"

namespace chipcore::veritra {

class MseSetCApdu : public iso7816::MseSetCApdu {
public:
    MseSetCApdu(uint8_t algorithm, uint8_t key, uint8_t p1, uint8_t p2, std::vector<uint8_t> iv)
        : iso7816::MseSetCApdu(iso7816::AlgorithmReference(algorithm), iso7816::AlgorithmLongReference(0),
                               iso7816::ReferenceDataQualifier(key), p1, p2),
          m_algorithm(algorithm),
          m_key(key),
          m_iv(std::move(iv)) {}
    std::size_t getNc() const override { return m_iv.empty() ? 6 : 8 + m_iv.size(); }
    std::size_t getCData(uint8_t* out) const override;

private:
    uint8_t m_algorithm;
    uint8_t m_key;
    std::vector<uint8_t> m_iv;
};

class MseSetCApduBuilder : public iso7816::MseSetCApduBuilder {
public:
    // The whole byte: the card's key references run up to 7E.
    iso7816::MseSetCApduBuilder& referenceDataQualifier(uint8_t k) override {
        m_keyByte = k;
        return *this;
    }
    std::unique_ptr<iso7816::MseSetCApdu> build() override;

    MseSetCApduBuilder& p1(uint8_t v) {
        m_p1 = v;
        return *this;
    }
    MseSetCApduBuilder& initialValue(std::vector<uint8_t> iv) {
        m_iv = std::move(iv);
        return *this;
    }
    uint8_t algorithm() const { return static_cast<uint8_t>(m_alg); }

private:
    uint8_t m_keyByte = 0;
    std::vector<uint8_t> m_iv;
};

class ResizeFileCApdu : public iso7816::ClaInsCApdu {
public:
    ResizeFileCApdu(uint16_t fid, uint16_t size) : ClaInsCApdu(0x00, 0xDB), m_fid(fid), m_size(size) {}
    uint8_t getP1() const override { return static_cast<uint8_t>(m_fid >> 8); }
    uint8_t getP2() const override { return static_cast<uint8_t>(m_fid); }
    std::size_t getNc() const override { return 6; }
    std::size_t getCData(uint8_t* out) const override;

private:
    uint16_t m_fid, m_size;
};

class DeleteFileCApdu : public iso7816::ClaInsCApdu {
public:
    explicit DeleteFileCApdu(uint16_t fid) : ClaInsCApdu(0x00, 0xE4), m_fid(fid) {}
    std::size_t getNc() const override { return 2; }
    std::size_t getCData(uint8_t* out) const override;

private:
    uint16_t m_fid;
};

class VeritraCard : public card::Pkcs15Card {
public:
    static constexpr uint16_t CERTIFICATE_EFID_START = 0x3400;
    static constexpr uint16_t CERTIFICATE_EFID_END = 0x34FF;
    static constexpr uint16_t EF_EFID_START = 0xFD00;
    static constexpr uint16_t EF_EFID_END = 0xFDFF;
    static constexpr uint16_t DF_EFID_START = 0xFC00;
    static constexpr uint16_t DF_EFID_END = 0xFCFF;

    static constexpr uint8_t algoRef_symmetricECB = 0x01;
    static constexpr uint8_t algoRef_symmetricCBC = 0x02;
    static constexpr uint8_t algoRef_signRSA_PKCS = 0x11;
    static constexpr uint8_t algoRef_decipherRSA_PKCS = 0x12;
    static constexpr uint8_t algoRef_decipherRSA_PKCS_OAEP = 0x13;
    static constexpr uint8_t algoRef_deriveECDH = 0x15;
    static constexpr uint8_t algoRef_signECDSA = 0x16;

    // Command data per APDU of PUT DATA chains.
    static constexpr std::size_t kChunk = 231;

    VeritraCard(iso7816::ApduStack* stack, const iso7816::Aid& appletAid, const iso7816::Aid& applicationAid,
                card::CardProfile profile);

    using Pkcs15Card::deleteKey;
    using Pkcs15Card::generateEccKeyPair;
    using Pkcs15Card::generateRsaKeyPair;
    using Pkcs15Card::putData;
    using Pkcs15Card::selectApplication;

    std::size_t getNe() const { return 256; }
    Status selectApplication(const iso7816::Aid& aid, bool fci);
    Status getRemainingTries(uint8_t reference, uint8_t maximum, uint8_t& tries);
    Status putData(const Buffer& data);
    // The public key of the requested kind, or none when the answer carries none (status 0).
    Status generateRsaKeyPair(uint8_t reference, AlgoId algoId, std::unique_ptr<PublicKeyElement>& key);
    Status generateEccKeyPair(uint8_t reference, AlgoId algoId, std::unique_ptr<PublicKeyElement>& key);
    Status deleteKey(uint16_t reference, AlgoId algoId);

    Status authenticateChallenge(uint8_t reference, uint8_t algorithm, crypto::SecureBuffer* response,
                                 uint8_t& tries) override;
    Status verifyBiometric(uint8_t reference, Secret data, uint8_t& tries) override;
    Status devalidatePIN(uint8_t reference) override;
    Status devalidateBiometric(uint8_t reference) override;
    Status devalidateAuthenticateChallenge(uint8_t reference) override;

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

    Status deleteFile(uint16_t fid) override;
    Status resizeFile(uint16_t fid, uint16_t size) override;
    std::size_t maxRandomLength() override { return 8; }
    bool isResizeFileSupported() override { return true; }

    Status configureSEforRsaInternalAuth(datamodel::CryptoMechanism mechanism) override;
    Status configureSEforRsaPsoCDS(datamodel::CryptoMechanism mechanism, bool hashOnCard) override;
    Status configureSEforEccInternalAuth(datamodel::CryptoMechanism mechanism) override;
    Status configureSEforEccPsoCDS(datamodel::CryptoMechanism mechanism, bool hashOnCard) override;
    Status configureSEforRsaPsoDec(datamodel::CryptoMechanism mechanism) override;
    Status configureSEforEccPsoDec(datamodel::CryptoMechanism mechanism) override;
    Status configureSEforPsoEnc(datamodel::CryptoMechanism mechanism) override;
    Status configureSEforPsoDec(datamodel::CryptoMechanism mechanism) override;
    Status parseGetAppletResponse(Bytes answer, uint32_t& version) override;
    int responseFormat() override { return 0; }
    uint8_t toKeyID(uint8_t keyId) override { return keyId & 0x7F; }

private:
    enum class Command { Sign, Decipher, Encipher };
    MseSetCApduBuilder& template_() { return static_cast<MseSetCApduBuilder&>(securityEnvironment()); }
    // Fills the template: algorithm from the hook, then P1, P2 and the initial value.
    Status configure(Status hook, uint8_t p1, uint8_t p2, const Bytes& iv);
    // MSE SET and the operation's commands in one transaction; failure codes as the operation has
    // them (transmission, 6982/6985, other status words).
    Status operation(uint8_t keyId, Command command, const Buffer& input, bool split, std::size_t ne,
                     Status transmissionFailure, Buffer& out);
    Exchange send(iso7816::ApduStack& stack, const iso7816::CommandApdu& command, bool inTransaction);
    Status verifyResult(const Exchange& e, uint8_t& tries);
    Status generate(uint8_t reference, AlgoId algoId, bool ec, std::unique_ptr<PublicKeyElement>& key);

    std::unique_ptr<iso7816::CommandChainingLayer> m_chaining;
    std::unique_ptr<iso7816::ResponseAggregationLayer> m_aggregation;
};

}  // namespace chipcore::veritra
