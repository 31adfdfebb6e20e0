// The command layer of one smart card: every card operation a card service needs, as one
// virtual operation that turns into ISO/IEC 7816-4 APDUs and a card status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/datamodel/CardPath.h"
#include "chipcore/datamodel/Credential.h"
#include "chipcore/datamodel/KeyObject.h"
#include "chipcore/framework-crypto-secure/SecureBuffer.h"
#include "chipcore/iso7816/ApduStack.h"
#include "chipcore/iso7816/records/BiometricTemplate.h"
#include "chipcore/iso7816/tlv/Aid.h"
#include "chipcore/iso7816/tlv/Path.h"

namespace chipcore::card {

class Iso7816CardInterface {
public:
    // 0 for success, otherwise 0xA002xxxx.
    using Status = uint32_t;
    using Buffer = core::IntBuffer<uint8_t>;
    using Bytes = std::vector<uint8_t>;
    using Secret = std::unique_ptr<crypto::SecureBuffer>;

    static constexpr Status kOk = 0;
    static constexpr Status kGeneralError = 0xA0020000;
    static constexpr Status kNotFound = 0xA0020001;
    static constexpr Status kAlreadyExists = 0xA0020002;
    static constexpr Status kConditionsNotSatisfied = 0xA0020003;
    static constexpr Status kSelectionFailed = 0xA0020004;
    static constexpr Status kFileDeactivated = 0xA0020005;
    static constexpr Status kCommandNotAllowed = 0xA0020006;
    static constexpr Status kSecurityIssue = 0xA0020008;
    static constexpr Status kSecureMessagingFailure = 0xA0020009;
    static constexpr Status kSecurityStatusNotSatisfied = 0xA002000A;
    static constexpr Status kWrongParameters = 0xA002000B;
    static constexpr Status kVerificationFailed = 0xA002000D;
    static constexpr Status kWrongVerificationLength = 0xA002000E;
    static constexpr Status kAuthenticationBlocked = 0xA002000F;
    static constexpr Status kNotEnoughMemory = 0xA0020010;
    static constexpr Status kFunctionNotSupported = 0xA0020011;
    static constexpr Status kMechanismNotSupported = 0xA0020012;
    static constexpr Status kWrongLength = 0xA0020014;
    static constexpr Status kCardReset = 0xA0020017;

    // A tries value that the answer did not carry.
    static constexpr uint8_t kNoCounter = 0xFF;
    // A length that is not known: the file is read to its end.
    static constexpr std::size_t kToEnd = SIZE_MAX;

    virtual ~Iso7816CardInterface() = default;

    virtual Bytes getAtr() const = 0;
    virtual bool isContactless() = 0;

    virtual Status selectApplication(const iso7816::Aid& aid) = 0;
    virtual Status selectMF() = 0;
    virtual Status selectPath(const iso7816::Path& path) = 0;
    virtual Status selectPath(const iso7816::Path& path, Buffer& fcp) = 0;
    virtual Status selectDF(uint16_t fid) = 0;
    virtual Status selectEF(uint16_t fid) = 0;
    virtual Status selectEF(uint16_t fid, Buffer& fcp) = 0;

    virtual Status getCredentialCounter(uint8_t reference, datamodel::Credential::SecretType type,
                                        uint8_t& counter) = 0;
    virtual Status getAppletVersion(uint32_t& version) = 0;
    virtual Status getAppletCommencialVersion(Bytes& out) = 0;
    virtual Status getAppletInternalVersion(Bytes& out) = 0;
    virtual Status getChallenge(Bytes& out, std::size_t length) = 0;
    virtual Status getAuthenticateChallenge(uint8_t reference, uint8_t algorithm, Bytes& challenge) = 0;
    virtual Status authenticateChallenge(uint8_t reference, uint8_t algorithm, crypto::SecureBuffer* response,
                                         uint8_t& tries) = 0;
    virtual Status verifyPIN(uint8_t reference, Secret pin, uint8_t& tries) = 0;
    virtual Status verifyBiometric(uint8_t reference, Secret data, uint8_t& tries) = 0;
    virtual Status devalidatePIN(uint8_t reference) = 0;
    virtual Status devalidateBiometric(uint8_t reference) = 0;
    virtual Status devalidateAuthenticateChallenge(uint8_t reference) = 0;
    virtual Status changeReferenceData(uint8_t reference, Secret oldValue, Secret newValue) = 0;
    virtual Status changeReferenceBiometricData(uint8_t reference, Secret data) = 0;
    virtual Status resetRetryCounter(uint8_t reference, Secret newValue) = 0;
    virtual Status resetRetryCounter(uint8_t reference, crypto::SecureBuffer* resettingCode, Secret newValue) = 0;
    virtual Status resetRetryCounterBiometric(uint8_t reference, Secret newValue) = 0;

    virtual Status signRsaInternalAuth(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Buffer& data,
                                       Buffer& signature) = 0;
    virtual Status signRsaPsoCDS(uint8_t keyId, datamodel::CryptoMechanism mechanism, bool hashOnCard,
                                 const Buffer& data, Buffer& signature) = 0;
    virtual Status signEccInternalAuth(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Buffer& data,
                                       Buffer& signature) = 0;
    virtual Status signEccPsoCDS(uint8_t keyId, datamodel::CryptoMechanism mechanism, bool hashOnCard,
                                 const Buffer& data, Buffer& signature) = 0;
    virtual Status decipherRsaPsoDec(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Buffer& cryptogram,
                                     Buffer& plain) = 0;
    virtual Status encipherPsoEnc(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Bytes& iv,
                                  const Buffer& data, Buffer& cryptogram) = 0;
    virtual Status decipherPsoDec(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Bytes& iv,
                                  const Buffer& cryptogram, Buffer& plain) = 0;
    virtual Status derive(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Buffer& publicKey,
                          Buffer& secret) = 0;

    virtual Status readFile(uint16_t fid, Buffer& out, std::size_t length) = 0;
    virtual Status readBinary(Buffer& out, std::size_t length) = 0;
    // The length of the content when the bytes read so far hold all of it; nothing: read on.
    using ContentEnd = std::function<std::optional<std::size_t>(const uint8_t* bytes, std::size_t n)>;
    // readBinary of a file of known length that reads no chunk past the one where end finds
    // the content complete: the bytes after the content are taken as the padding byte that
    // follows it, so the answer is the whole file as a read to its end gives it when padding fills
    // its room. Without a known length, readBinary.
    virtual Status readBinaryContent(Buffer& out, std::size_t length, const ContentEnd&) {
        return readBinary(out, length);
    }
    virtual Status updateBinary(const Buffer& data) = 0;
    virtual Status createFile(const datamodel::CardPath& path, uint16_t size, const Bytes& fcp) = 0;
    virtual Status deleteFile(uint16_t fid) = 0;
    virtual Status createDirectory(const datamodel::CardPath& path, const Bytes& fcp) = 0;
    virtual Status deleteDirectory(const datamodel::CardPath& path) = 0;
    virtual Status resizeFile(uint16_t fid, uint16_t size) = 0;

    virtual Status readEccPublicKey(uint8_t keyId, Buffer& out) = 0;
    virtual Status readRsaPublicKey(uint8_t keyId, Buffer& out) = 0;
    virtual Status generateRsaKeyPair(uint8_t keyId) = 0;
    virtual Status generateEccKeyPair(uint8_t keyId) = 0;
    virtual Status deleteKeyPair(uint16_t keyIdentifier, datamodel::KeyType type, bool privateKey,
                                 bool publicKey) = 0;
    virtual Status deleteKey(uint16_t keyIdentifier, datamodel::KeyType type) = 0;

    virtual Status getCPLC(Bytes& out) = 0;
    virtual Status getData(uint32_t tag, Bytes& out, bool tagInP1P2) = 0;
    virtual Status putData(uint32_t tag, const Bytes& data, bool tagInP1P2, bool wrapAsTlv) = 0;
    virtual Status getBITG(std::unique_ptr<iso7816::BiometricInfoTemplateGroup>& out) = 0;
    virtual Status putBITG(const iso7816::BiometricInfoTemplateGroup& group) = 0;

    virtual std::size_t maxNe() = 0;
    virtual std::size_t maxShortNe() = 0;
    virtual std::size_t maxExtendedNe() = 0;
    virtual std::size_t maxNc() = 0;
    virtual std::size_t maxShortNc() = 0;
    virtual std::size_t maxExtendedNc() = 0;
    virtual std::size_t maxRandomLength() = 0;
    virtual bool isExtendedLengthSupported() = 0;
    virtual bool isResizeFileSupported() = 0;
    virtual bool isAbsolutePathSupported() = 0;
    virtual iso7816::ApduStack* getApduStack() = 0;

    virtual Status convertSW(uint16_t sw) = 0;
    virtual Status configureSEforRsaInternalAuth(datamodel::CryptoMechanism mechanism) = 0;
    virtual Status configureSEforRsaPsoCDS(datamodel::CryptoMechanism mechanism, bool hashOnCard) = 0;
    virtual Status configureSEforEccInternalAuth(datamodel::CryptoMechanism mechanism) = 0;
    virtual Status configureSEforEccPsoCDS(datamodel::CryptoMechanism mechanism, bool hashOnCard) = 0;
    virtual Status configureSEforRsaPsoDec(datamodel::CryptoMechanism mechanism) = 0;
    virtual Status configureSEforEccPsoDec(datamodel::CryptoMechanism mechanism) = 0;
    virtual Status configureSEforPsoEnc(datamodel::CryptoMechanism mechanism) = 0;
    virtual Status configureSEforPsoDec(datamodel::CryptoMechanism mechanism) = 0;
    virtual Status analyseVerifyResult(uint16_t sw, uint8_t& tries) = 0;
    virtual Status parseGetAppletResponse(Bytes answer, uint32_t& version) = 0;
    virtual int responseFormat() = 0;
    virtual uint8_t toKeyID(uint8_t keyId) = 0;
    virtual Bytes berEncodeECDSASignature(Bytes signature) = 0;
};

}  // namespace chipcore::card
