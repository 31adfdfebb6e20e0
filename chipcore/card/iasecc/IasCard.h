// The command layer of an IAS-ECC card. Keys, PINs and biometric references are security data
// objects (SDO, Docp.h and Doup.h); key numbers of the data model (81 to 9F) name SDO numbers by
// their low five bits.
//
//   GET DATA SDO        00 CB 3F FF 4D {...}       control parameters, public keys
//   PUT DATA SDO        00 DB 3F FF (10 chained)   control parameters, components, deletion
//   GENERATE KEY PAIR   00 47 00 00 70 03 BF cl id
//   PSO DECIPHER        00 2A 80 86 81 cryptogram, in pieces of 230 bytes chained (CLA 10)
//   resize              00 01 00 00 02 size         on the current EF
//   applet probe        00 CB 3B FF 4D 04 70 02 C3 80: data in a 9000 answer mean extended length
#pragma once

#include "chipcore/card/pkcs15card/Pkcs15Card.h"

namespace chipcore::ias {

class IasCard : public card::Pkcs15Card {
public:
    static constexpr uint16_t EF_SN_EFID = 0xD003;
    static constexpr uint16_t EF_FILESYSTEM_EFID = 0xFF00;
    static constexpr uint16_t MAX_RANDOM_LENGTH = 0x0010;
    static constexpr uint16_t CERTIFICATE_EFID_START = 0x3400;
    static constexpr uint16_t CERTIFICATE_EFID_END = 0x34FF;
    static constexpr uint16_t EF_EFID_START = 0xFD00;
    static constexpr uint16_t EF_EFID_END = 0xFDFF;
    static constexpr uint16_t DF_EFID_START = 0xFC00;
    static constexpr uint16_t DF_EFID_END = 0xFCFF;
    // Cryptogram bytes per PSO DECIPHER and SDO bytes per PUT DATA of a chain.
    static constexpr std::size_t kDecipherPiece = 230;
    static constexpr std::size_t kSdoPiece = 231;

    IasCard(iso7816::ApduStack* stack, const iso7816::Aid& applet, const iso7816::Aid& application,
            card::CardProfile profile);
    ~IasCard() override;

    Status getAuthenticateChallenge(uint8_t reference, uint8_t algorithm, Bytes& challenge) override;
    Status decipherRsaPsoDec(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Buffer& cryptogram,
                             Buffer& plain) override;
    Status resizeFile(uint16_t fid, uint16_t size) override;
    Status readEccPublicKey(uint8_t keyId, Buffer& out) override;
    // The modulus alone; the overload below gives the exponent as well.
    Status readRsaPublicKey(uint8_t keyId, Buffer& out) override;
    Status readRsaPublicKey(uint8_t keyId, Buffer& modulus, Bytes& exponent);
    Status generateRsaKeyPair(uint8_t keyId) override;
    Status generateEccKeyPair(uint8_t keyId) override;
    Status deleteKeyPair(uint16_t keyIdentifier, datamodel::KeyType type, bool privateKey,
                         bool publicKey) override;

    std::size_t maxShortNe() override { return 256; }
    std::size_t maxExtendedNe() override { return m_extendedLength ? 65536 : 256; }
    std::size_t maxShortNc() override { return 255; }
    std::size_t maxExtendedNc() override { return m_extendedLength ? 65535 : 255; }
    bool isExtendedLengthSupported() override { return m_extendedLength; }
    bool isResizeFileSupported() override { return true; }
    bool isAbsolutePathSupported() override { return false; }
    Status parseGetAppletResponse(Bytes answer, uint32_t& version) override;
    uint8_t toKeyID(uint8_t keyId) override { return static_cast<uint8_t>(keyId | 0x80); }
    Bytes berEncodeECDSASignature(Bytes signature) override;

    // Probes the applet for extended-length support; 0 whatever the card answered.
    virtual Status checkAppletQume();

    // Counters and life cycle of a PIN (class 81) or a biometric reference (class 82).
    Status getCredentialPinInfo(uint8_t credentialId, uint8_t& remainingTries, uint8_t& maxTries,
                                uint16_t& remainingUses, uint16_t& maxUses, uint8_t& lifeCycle);
    Status getCredentialBioInfo(uint8_t credentialId, uint8_t& remainingTries, uint8_t& maxTries,
                                uint16_t& remainingUses, uint16_t& maxUses, uint8_t& lifeCycle);
    // One PUT DATA of SDO bytes; chained sets the command-chaining bit.
    Status putDataSDO(const Buffer& data, bool chained);
    // The SDO bytes in PUT DATA pieces of kSdoPiece bytes, each chained but the last, which is a
    // full piece when the length is a multiple of it; the first failing status ends the chain.
    Status putDataSDOInPieces(const Buffer& data);

private:
    Status credentialInfo(uint8_t sdoClass, uint8_t credentialId, uint8_t& remainingTries, uint8_t& maxTries,
                          uint16_t& remainingUses, uint16_t& maxUses, uint8_t& lifeCycle);
    Status generate(uint8_t sdoClass, uint8_t keyId);
    // The public key SDO answer of a class, with Ne 65536 first when asked for.
    Status readPublicKey(uint8_t sdoClass, uint8_t keyId, bool extended, Buffer& answer);

    bool m_extendedLength = false;
};

}  // namespace chipcore::ias
