#include "chipcore/card/iasecc/IasCard.h"

#include <algorithm>

#include "chipcore/card/iasecc/Docp.h"
#include "chipcore/card/iasecc/Doup.h"
#include "chipcore/card/iasecc/IasCommands.h"
#include "chipcore/framework-crypto/ECUtil.h"
#include "chipcore/iso7816/commands/GetChallengeCApduBuilder.h"
#include "chipcore/iso7816/commands/MseSetAuthenticationProtocolCApduBuilder.h"

namespace chipcore::ias {

using datamodel::CryptoMechanism;
using datamodel::KeyType;
using iso7816::CommandApduBuffer;

namespace {

constexpr uint8_t kRsaPrivate = 0x90;
constexpr uint8_t kEcPrivate = 0x92;
constexpr uint8_t kRsaPublic = 0xA0;
constexpr uint8_t kEcPublic = 0xA2;
constexpr uint8_t kPin = 0x81;
constexpr uint8_t kBiometric = 0x82;
constexpr uint32_t kT1 = 2;

bool refused(uint16_t sw) {
    return sw == 0x6982 || sw == 0x6985;
}

}  // namespace

IasCard::IasCard(iso7816::ApduStack* stack, const iso7816::Aid& applet, const iso7816::Aid& application,
                 card::CardProfile profile)
    : Pkcs15Card(stack, applet, application, profile) {}

IasCard::~IasCard() = default;

IasCard::Status IasCard::getAuthenticateChallenge(uint8_t reference, uint8_t algorithm, Bytes& challenge) {
    const auto mse = iso7816::MseSetAuthenticationProtocolCApduBuilder()
                         .algorithmReference(algorithm)
                         .referenceDataQualifier(reference)
                         .build();
    Exchange e = transmit(*mse);
    if (!e.answered() || e.sw() != 0x9000) return kGeneralError;
    const auto get = iso7816::GetChallengeCApduBuilder().ne(challenge.size()).build();
    e = transmit(*get);
    if (!e.answered() || e.sw() != 0x9000) return kGeneralError;
    challenge = e.response->getRData().data();
    return kOk;
}

IasCard::Status IasCard::decipherRsaPsoDec(uint8_t keyId, CryptoMechanism mechanism, const Buffer& cryptogram,
                                           Buffer& plain) {
    const Status configured = configureSEforRsaPsoDec(mechanism);
    if (configured != kOk) return configured;
    auto& builder = securityEnvironment();
    builder.referenceDataQualifier(toKeyID(keyId));
    builder.p2(0xB8);
    Exchange e = transmit(*builder.build());
    if (e.code != 0 || !e.response) return kMechanismNotSupported;
    if (e.sw() == 0x9000) {
        // The padding indicator 81, then the cryptogram in pieces; every piece but the last
        // chained, so that a length that is a multiple of the piece ends with a full piece and
        // never with an empty command.
        const std::size_t total = cryptogram.size();
        std::size_t at = 0;
        do {
            const std::size_t n = std::min(kDecipherPiece, total - at);
            const bool last = at + n >= total;
            Buffer data(n + (at == 0 ? 1 : 0));
            std::size_t d = 0;
            if (at == 0) data.ptr()[d++] = 0x81;
            if (n) cryptogram.copy(at, at + n, data.ptr() + d);
            CommandApduBuffer command(last ? 0x00 : 0x10, 0x2A, 0x80, 0x86, data.size(), data.ptr(), 256);
            command.hideCommandData = true;
            command.hideResponseData = true;
            e = transmit(command);
            if (e.code != 0 || !e.response) return kMechanismNotSupported;
            at += n;
            if (e.sw() != 0x9000) break;
        } while (at < total);
    }
    const uint16_t sw = e.sw();
    if (sw == 0x9000) {
        plain = e.response->getRData();
        return kOk;
    }
    return refused(sw) ? kSecurityStatusNotSatisfied : kGeneralError;
}

IasCard::Status IasCard::resizeFile(uint16_t, uint16_t size) {
    const uint8_t data[] = {static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
    const Exchange e = transmit(CommandApduBuffer(0x00, 0x01, 0x00, 0x00, sizeof data, data));
    if (!e.answered()) return kGeneralError;
    return convertSW(e.sw());
}

IasCard::Status IasCard::readPublicKey(uint8_t sdoClass, uint8_t keyId, bool extended, Buffer& answer) {
    const std::size_t firstNe = extended ? 65536 : 256;
    for (std::size_t ne : {firstNe, std::size_t(256)}) {
        GetDataSdoCApduBuilder builder;
        builder.requestDOUP(sdoClass, toKeyID(keyId)).ne(ne);
        const Exchange e = transmitCollected(GetDataSdoCApdu(builder));
        if (!e.answered()) return kGeneralError;
        const uint16_t sw = e.sw();
        if (sw == 0x6700 && ne > 256) continue;
        if (sw == 0x9000 && e.response->hasRData()) {
            answer = e.response->getRData();
            return kOk;
        }
        return refused(sw) ? kSecurityStatusNotSatisfied : kGeneralError;
    }
    return kGeneralError;
}

IasCard::Status IasCard::readRsaPublicKey(uint8_t keyId, Buffer& modulus, Bytes& exponent) {
    modulus.clear();
    exponent.clear();
    const bool extended =
        isExtendedLengthSupported() && getApduStack() && getApduStack()->getProtocol() == kT1;
    Buffer answer;
    const Status s = readPublicKey(kRsaPublic, keyId, extended, answer);
    if (s != kOk) return s;
    const auto key = DOUPRsaPublicKey::fromEncoded(answer.ptr(), answer.size());
    if (!key) return kGeneralError;
    modulus = key->getModulusN();
    exponent = key->getExponentE().data();
    return kOk;
}

IasCard::Status IasCard::readRsaPublicKey(uint8_t keyId, Buffer& out) {
    Bytes exponent;
    return readRsaPublicKey(keyId, out, exponent);
}

IasCard::Status IasCard::readEccPublicKey(uint8_t keyId, Buffer& out) {
    out.clear();
    Buffer answer;
    const Status s = readPublicKey(kEcPublic, keyId, false, answer);
    if (s != kOk) return s;
    const auto key = DOUPEccPublicKey::fromEncoded(answer.ptr(), answer.size());
    if (!key) return kGeneralError;
    out = key->getPointQ();
    return kOk;
}

IasCard::Status IasCard::generate(uint8_t sdoClass, uint8_t keyId) {
    const Exchange e = transmit(GenerateKeyPairCApdu(sdoClass, static_cast<uint8_t>(toKeyID(keyId) & 0x1F)));
    if (!e.answered()) return kGeneralError;
    const uint16_t sw = e.sw();
    if (sw == 0x9000) return kOk;
    if (refused(sw)) return kSecurityStatusNotSatisfied;
    if (sw == 0x6A88 && sdoClass == kRsaPrivate) return kNotFound;
    return kGeneralError;
}

IasCard::Status IasCard::generateRsaKeyPair(uint8_t keyId) {
    return generate(kRsaPrivate, keyId);
}

IasCard::Status IasCard::generateEccKeyPair(uint8_t keyId) {
    return generate(kEcPrivate, keyId);
}

IasCard::Status IasCard::deleteKeyPair(uint16_t keyIdentifier, KeyType type, bool privateKey,
                                       bool publicKey) {
    const auto reference = static_cast<uint8_t>(keyIdentifier & 0x7F);
    std::vector<Buffer> entries;
    if (type == KeyType::Ec) {
        if (publicKey) entries.push_back(DOUPEccPublicKey(reference, {}).getDataForDeleteKey());
        if (privateKey) entries.push_back(DOUPEccPrivateKey(reference, {}).getDataForDeleteKey());
    } else if (type == KeyType::Rsa) {
        if (publicKey) entries.push_back(DOUPRsaPublicKey(reference, {}).getDataForDeleteKey());
        if (privateKey) entries.push_back(DOUPRsaPrivateKey(reference, {}).getDataForDeleteKey());
    }
    Status status = kOk;
    for (const Buffer& data : entries) {
        const Exchange e = transmit(CommandApduBuffer(0x00, 0xDB, 0x3F, 0xFF, data.size(), data.ptr()));
        if (status == kGeneralError) continue;
        if (!e.answered()) {
            status = kGeneralError;
            continue;
        }
        const uint16_t sw = e.sw();
        // Absent already is what the deletion wants; a refused deletion (6A80) leaves the key on
        // the card and is a failure.
        if (sw == 0x9000 || sw == 0x6A88) continue;
        status = refused(sw) ? kSecurityStatusNotSatisfied : kGeneralError;
    }
    return status;
}

IasCard::Status IasCard::putDataSDO(const Buffer& data, bool chained) {
    CommandApduBuffer command(chained ? 0x10 : 0x00, 0xDB, 0x3F, 0xFF, data.size(), data.ptr());
    command.hideCommandData = true;
    const Exchange e = transmit(command);
    if (!e.answered()) return kGeneralError;
    if (e.sw() == 0x9000) return kOk;
    return refused(e.sw()) ? kSecurityStatusNotSatisfied : kGeneralError;
}

IasCard::Status IasCard::putDataSDOInPieces(const Buffer& data) {
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(kSdoPiece, data.size() - at);
        const bool last = at + n >= data.size();
        const Status s = putDataSDO(Buffer(data.ptr() + at, n), !last);
        if (s != kOk) return s;
        at += n;
    } while (at < data.size());
    return kOk;
}

IasCard::Status IasCard::credentialInfo(uint8_t sdoClass, uint8_t credentialId, uint8_t& remainingTries,
                                        uint8_t& maxTries, uint16_t& remainingUses, uint16_t& maxUses,
                                        uint8_t& lifeCycle) {
    GetDataSdoCApduBuilder builder;
    builder.requestDOCP(sdoClass, credentialId).ne(256);
    const Exchange e = transmitCollected(GetDataSdoCApdu(builder));
    if (!e.answered()) return kGeneralError;
    const uint16_t sw = e.sw();
    if (sw == 0x9000 && e.response->hasRData()) {
        const Buffer data = e.response->getRData();
        const auto docp = DOCPAuthenticationObject::fromEncoded(data.ptr(), data.size());
        if (!docp) return kGeneralError;
        remainingTries = docp->getRemainingTries();
        maxTries = docp->getMaxNumberTries();
        maxUses = docp->getMaxNumberOfUses();
        remainingUses = docp->getRemainingUsages();
        lifeCycle = docp->getLifeCycle();
        return kOk;
    }
    if (refused(sw)) return kSecurityStatusNotSatisfied;
    if (sw == 0x6A88) return kNotFound;
    return kGeneralError;
}

IasCard::Status IasCard::getCredentialPinInfo(uint8_t credentialId, uint8_t& remainingTries,
                                              uint8_t& maxTries, uint16_t& remainingUses, uint16_t& maxUses,
                                              uint8_t& lifeCycle) {
    return credentialInfo(kPin, credentialId, remainingTries, maxTries, remainingUses, maxUses, lifeCycle);
}

IasCard::Status IasCard::getCredentialBioInfo(uint8_t credentialId, uint8_t& remainingTries,
                                              uint8_t& maxTries, uint16_t& remainingUses, uint16_t& maxUses,
                                              uint8_t& lifeCycle) {
    return credentialInfo(kBiometric, credentialId, remainingTries, maxTries, remainingUses, maxUses,
                          lifeCycle);
}

IasCard::Status IasCard::checkAppletQume() {
    const uint8_t data[] = {0x4D, 0x04, 0x70, 0x02, 0xC3, 0x80};
    const Exchange e = transmit(CommandApduBuffer(0x00, 0xCB, 0x3B, 0xFF, sizeof data, data, 256));
    if (!e.answered()) return kGeneralError;
    if (e.sw() == 0x9000 && e.response->hasRData()) m_extendedLength = true;
    return kOk;
}

IasCard::Status IasCard::parseGetAppletResponse(Bytes answer, uint32_t& version) {
    if (answer.size() == 50) {
        version = answer[4] * 100u + answer[5];
        return kOk;
    }
    if (answer.size() == 5) {
        // Versions from 10.00 on: a smaller number is no version of this form.
        const uint32_t raw = answer[3] * 100u + answer[4];
        if (raw < 1000u) return kGeneralError;
        version = raw - 1000u;
        return kOk;
    }
    return kGeneralError;
}

IasCard::Bytes IasCard::berEncodeECDSASignature(Bytes signature) {
    return crypto::encodeECDSASignature(signature);
}

}  // namespace chipcore::ias
