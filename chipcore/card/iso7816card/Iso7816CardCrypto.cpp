// Security environment and on-card cryptography: MSE SET, then INTERNAL AUTHENTICATE or PERFORM
// SECURITY OPERATION.
#include "chipcore/card/iso7816card/Iso7816Card.h"
#include "chipcore/iso7816/commands/InternalAuthenticateCApduBuilder.h"
#include "chipcore/iso7816/commands/PsoCdsCApdu.h"
#include "chipcore/iso7816/commands/PsoDecCApdu.h"
#include "chipcore/iso7816/commands/PsoEncCApdu.h"

namespace chipcore::card {

using datamodel::CryptoMechanism;
using M = datamodel::CryptoMechanism;

namespace {

constexpr uint8_t kCompute = 0x41;
constexpr uint8_t kEncipher = 0x81;
constexpr uint8_t kAuthentication = 0xA4;
constexpr uint8_t kSignature = 0xB6;
constexpr uint8_t kConfidentiality = 0xB8;

std::unique_ptr<iso7816::CommandApdu> internalAuthenticate(const Iso7816Card::Buffer& data, std::size_t ne,
                                                           bool hideAnswer) {
    auto command = iso7816::InternalAuthenticateCApduBuilder().cdata(data.ptr(), data.size()).ne(ne).build();
    command->hideResponseData = hideAnswer;
    return command;
}

}  // namespace

Iso7816Card::Status Iso7816Card::configureSEforRsaInternalAuth(CryptoMechanism m) {
    switch (m) {
        case M::RsaPkcs:
        case M::Md2RsaPkcs:
        case M::Md5RsaPkcs:
        case M::Sha1RsaPkcs:
        case M::RipeMd128RsaPkcs:
        case M::RipeMd160RsaPkcs:
        case M::Sha256RsaPkcs:
        case M::Sha384RsaPkcs:
        case M::Sha512RsaPkcs:
        case M::Sha224RsaPkcs:
            securityEnvironment().algorithmReference(algoRef_signRSA_PKCS).algorithmLongReference(0);
            return kOk;
        default:
            return kMechanismNotSupported;
    }
}

Iso7816Card::Status Iso7816Card::configureSEforRsaPsoCDS(CryptoMechanism m, bool) {
    uint8_t ref;
    if (m == M::Sha1RsaPkcs)
        ref = algoRef_signRSA_PKCS_SHA1;
    else if (m == M::Sha256RsaPkcs)
        ref = algoRef_signRSA_PKCS_SHA256;
    else
        return kMechanismNotSupported;
    securityEnvironment().algorithmReference(ref).algorithmLongReference(0);
    return kOk;
}

Iso7816Card::Status Iso7816Card::configureSEforEccInternalAuth(CryptoMechanism m) {
    const auto v = static_cast<uint32_t>(m);
    if (v < static_cast<uint32_t>(M::Ecdsa) || v > static_cast<uint32_t>(M::EcdsaSha3_512))
        return kMechanismNotSupported;
    securityEnvironment().algorithmReference(0).algorithmLongReference(algoRef_signECDSA);
    return kOk;
}

Iso7816Card::Status Iso7816Card::configureSEforEccPsoCDS(CryptoMechanism m, bool) {
    uint32_t ref;
    switch (m) {
        case M::Ecdsa:  // the data are signed as given: no digest is named
            ref = algoRef_signECDSA;
            break;
        case M::EcdsaSha1:
            ref = algoRef_signECDSA_SHA1;
            break;
        case M::EcdsaSha224:
            ref = algoRef_signECDSA_SHA224;
            break;
        case M::EcdsaSha256:
            ref = algoRef_signECDSA_SHA256;
            break;
        case M::EcdsaSha384:
            ref = algoRef_signECDSA_SHA384;
            break;
        case M::EcdsaSha512:
            ref = algoRef_signECDSA_SHA512;
            break;
        default:
            return kMechanismNotSupported;
    }
    securityEnvironment().algorithmReference(0).algorithmLongReference(ref);
    return kOk;
}

Iso7816Card::Status Iso7816Card::configureSEforRsaPsoDec(CryptoMechanism m) {
    if (m != M::RsaPkcs) return kMechanismNotSupported;
    securityEnvironment().algorithmReference(algoRef_decipherRSA_PKCS).algorithmLongReference(0);
    return kOk;
}

Iso7816Card::Status Iso7816Card::configureSEforEccPsoDec(CryptoMechanism m) {
    if (m != M::Ecdh1Derive) return kMechanismNotSupported;
    securityEnvironment().algorithmReference(0).algorithmLongReference(algoRef_deriveECDH);
    return kOk;
}

// This class knows no symmetric algorithm reference; sending the one a previous operation left
// in the builder would run another algorithm than the caller asked for.
Iso7816Card::Status Iso7816Card::configureSEforPsoEnc(CryptoMechanism) {
    return kMechanismNotSupported;
}

Iso7816Card::Status Iso7816Card::configureSEforPsoDec(CryptoMechanism) {
    return kMechanismNotSupported;
}

Iso7816Card::Status Iso7816Card::securityOperation(Status configured, uint8_t keyId, uint8_t p1, uint8_t p2,
                                                   std::unique_ptr<iso7816::CommandApdu> operation, Buffer& out,
                                                   bool ecdsa) {
    if (configured != kOk) return configured;
    const uint8_t key = toKeyID(keyId);
    if (!isValidReference(key)) return kWrongParameters;
    auto& builder = securityEnvironment();
    builder.referenceDataQualifier(key);
    builder.p1p2(static_cast<uint16_t>((p1 << 8) | p2));
    const auto mse = builder.build();
    Exchange e = transmit(*mse);
    if (!e.answered()) return kGeneralError;
    if (e.sw() == 0x9000) {
        e = transmit(*operation);
        if (!e.answered()) return kGeneralError;
    }
    const uint16_t sw = e.sw();
    if (sw == 0x9000) {
        if (ecdsa) {
            Bytes raw = e.response->getRData().data();
            Bytes encoded = berEncodeECDSASignature(raw);
            core::secureErase(raw);
            // An answer that is no r || s gives no signature, never an empty one with success.
            if (encoded.empty()) return kGeneralError;
            out.moveFrom(std::move(encoded));
        } else {
            out = e.response->getRData();
        }
        return kOk;
    }
    if (sw == 0x6982 || sw == 0x6985) return kSecurityStatusNotSatisfied;
    return kGeneralError;
}

Iso7816Card::Status Iso7816Card::signRsaInternalAuth(uint8_t keyId, CryptoMechanism m, const Buffer& data,
                                                     Buffer& signature) {
    const Status c = configureSEforRsaInternalAuth(m);
    return securityOperation(c, keyId, kCompute, kAuthentication, internalAuthenticate(data, maxNe(), false),
                             signature, false);
}

Iso7816Card::Status Iso7816Card::signRsaPsoCDS(uint8_t keyId, CryptoMechanism m, bool hashOnCard, const Buffer& data,
                                               Buffer& signature) {
    const Status c = configureSEforRsaPsoCDS(m, hashOnCard);
    return securityOperation(c, keyId, kCompute, kSignature, std::make_unique<iso7816::PsoCdsCApdu>(Buffer(data), maxNe()),
                             signature, false);
}

Iso7816Card::Status Iso7816Card::signEccInternalAuth(uint8_t keyId, CryptoMechanism m, const Buffer& data,
                                                     Buffer& signature) {
    const Status c = configureSEforEccInternalAuth(m);
    return securityOperation(c, keyId, kCompute, kAuthentication, internalAuthenticate(data, 256, false), signature,
                             true);
}

Iso7816Card::Status Iso7816Card::signEccPsoCDS(uint8_t keyId, CryptoMechanism m, bool hashOnCard, const Buffer& data,
                                               Buffer& signature) {
    const Status c = configureSEforEccPsoCDS(m, hashOnCard);
    return securityOperation(c, keyId, kCompute, kSignature, std::make_unique<iso7816::PsoCdsCApdu>(Buffer(data), 256),
                             signature, true);
}

Iso7816Card::Status Iso7816Card::decipherRsaPsoDec(uint8_t keyId, CryptoMechanism m, const Buffer& cryptogram,
                                                   Buffer& plain) {
    const Status c = configureSEforRsaPsoDec(m);
    return securityOperation(c, keyId, kCompute, kConfidentiality, internalAuthenticate(cryptogram, maxNe(), true),
                             plain, false);
}

Iso7816Card::Status Iso7816Card::encipherPsoEnc(uint8_t keyId, CryptoMechanism m, const Bytes&, const Buffer& data,
                                                Buffer& cryptogram) {
    const Status c = configureSEforPsoEnc(m);
    return securityOperation(c, keyId, kEncipher, kConfidentiality,
                             std::make_unique<iso7816::PsoEncCApdu>(0x00, Buffer(data), maxNe()), cryptogram, false);
}

Iso7816Card::Status Iso7816Card::decipherPsoDec(uint8_t keyId, CryptoMechanism m, const Bytes&,
                                                const Buffer& cryptogram, Buffer& plain) {
    const Status c = configureSEforPsoDec(m);
    return securityOperation(c, keyId, kCompute, kConfidentiality,
                             std::make_unique<iso7816::PsoDecCApdu>(0x00, Buffer(cryptogram), maxNe()), plain, false);
}

Iso7816Card::Status Iso7816Card::derive(uint8_t keyId, CryptoMechanism m, const Buffer& publicKey, Buffer& secret) {
    const Status c = configureSEforEccPsoDec(m);
    if (c != kOk) return c;
    Buffer data(publicKey.size() + 1);  // padding indicator 00, then the other party's key
    publicKey.copy(data.ptr() + 1);
    return securityOperation(c, keyId, kCompute, kConfidentiality,
                             std::make_unique<iso7816::PsoDecCApdu>(0x00, std::move(data), 256), secret, false);
}

Iso7816Card::Status Iso7816Card::readEccPublicKey(uint8_t, Buffer& out) {
    out.clear();
    return kMechanismNotSupported;
}

Iso7816Card::Status Iso7816Card::readRsaPublicKey(uint8_t, Buffer& out) {
    out.clear();
    return kMechanismNotSupported;
}

Iso7816Card::Status Iso7816Card::generateRsaKeyPair(uint8_t) {
    return kMechanismNotSupported;
}

Iso7816Card::Status Iso7816Card::generateEccKeyPair(uint8_t) {
    return kMechanismNotSupported;
}

Iso7816Card::Status Iso7816Card::deleteKeyPair(uint16_t, datamodel::KeyType, bool, bool) {
    return kFunctionNotSupported;
}

Iso7816Card::Status Iso7816Card::deleteKey(uint16_t, datamodel::KeyType) {
    return kFunctionNotSupported;
}

}  // namespace chipcore::card
