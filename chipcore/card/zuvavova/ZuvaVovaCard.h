// The card object of the combined ICAO card: a PKCS#15 card with its own MSE SET (key reference
// first), its own algorithm references, RSA deciphering and ECDH by PSO DECIPHER with a padding
// indicator, a biometric retry-counter reset without data, a ten-byte applet version answer,
// ECDSA signatures returned as r || s and given out in DER, and extended length.
#pragma once

#include "chipcore/card/pkcs15card/Pkcs15Card.h"

namespace chipcore::zuvavova {

class ZuvaVovaCard : public card::Pkcs15Card {
public:
    static constexpr uint8_t algoRef_signRSA_PKCS = 0x02;
    static constexpr uint8_t algoRef_signRSA_PKCS_SHA1 = 0x12;
    static constexpr uint8_t algoRef_signRSA_PKCS_SHA224 = 0x32;
    static constexpr uint8_t algoRef_signRSA_PKCS_SHA256 = 0x42;
    static constexpr uint8_t algoRef_signRSA_PKCS_SHA384 = 0x52;
    static constexpr uint8_t algoRef_signRSA_PKCS_SHA512 = 0x62;
    static constexpr uint8_t algoRef_signRSA_PKCS_PSS_SHA1 = 0x13;
    static constexpr uint8_t algoRef_signRSA_PKCS_PSS_SHA224 = 0x33;
    static constexpr uint8_t algoRef_signRSA_PKCS_PSS_SHA256 = 0x43;
    static constexpr uint8_t algoRef_signRSA_PKCS_PSS_SHA384 = 0x53;
    static constexpr uint8_t algoRef_signRSA_PKCS_PSS_SHA512 = 0x63;
    static constexpr uint8_t algoRef_signECDSA = 0x04;
    static constexpr uint8_t algoRef_signECDSA_SHA1 = 0x14;
    static constexpr uint8_t algoRef_signECDSA_SHA1_OnCard = 0x15;
    static constexpr uint8_t algoRef_signECDSA_SHA224 = 0x34;
    static constexpr uint8_t algoRef_signECDSA_SHA256 = 0x44;
    static constexpr uint8_t algoRef_signECDSA_SHA256_OnCard = 0x45;
    static constexpr uint8_t algoRef_signECDSA_SHA384 = 0x54;
    static constexpr uint8_t algoRef_signECDSA_SHA384_OnCard = 0x55;
    static constexpr uint8_t algoRef_signECDSA_SHA512 = 0x64;
    static constexpr uint8_t algoRef_decipherRSA_PKCS = 0x1A;
    static constexpr uint8_t algoRef_decipherRSA_PKCS_OAEP = 0x1B;
    static constexpr uint8_t algoRef_deriveECDH = 0x0B;

    ZuvaVovaCard(iso7816::ApduStack* stack, const iso7816::Aid& appletAid, const iso7816::Aid& applicationAid,
                 card::CardProfile profile);
    ~ZuvaVovaCard() override;

    Status resetRetryCounterBiometric(uint8_t reference, Secret newValue) override;
    Status decipherRsaPsoDec(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Buffer& cryptogram,
                             Buffer& plain) override;
    Status derive(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Buffer& publicKey,
                  Buffer& secret) override;

    std::size_t maxExtendedNe() override { return 65536; }
    std::size_t maxRandomLength() override { return 8; }
    bool isExtendedLengthSupported() override { return true; }
    bool isAbsolutePathSupported() override { return false; }
    int responseFormat() override { return iso7816::SelectCApdu::Fci; }

    Status configureSEforRsaInternalAuth(datamodel::CryptoMechanism mechanism) override;
    Status configureSEforRsaPsoCDS(datamodel::CryptoMechanism mechanism, bool hashOnCard) override;
    Status configureSEforEccInternalAuth(datamodel::CryptoMechanism mechanism) override;
    Status configureSEforEccPsoCDS(datamodel::CryptoMechanism mechanism, bool hashOnCard) override;
    Status configureSEforRsaPsoDec(datamodel::CryptoMechanism mechanism) override;
    Status configureSEforEccPsoDec(datamodel::CryptoMechanism mechanism) override;
    Status parseGetAppletResponse(Bytes answer, uint32_t& version) override;
    Bytes berEncodeECDSASignature(Bytes signature) override;

private:
    Status useReference(uint8_t reference);
    // MSE SET for the key under template B8, then PSO DECIPHER of the indicator and the data.
    Status decipher(uint8_t keyId, uint8_t indicator, const Buffer& data, std::size_t ne, Buffer& out);
};

}  // namespace chipcore::zuvavova
