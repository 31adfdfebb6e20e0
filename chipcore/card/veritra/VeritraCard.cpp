#include "chipcore/card/veritra/VeritraCard.h"

#include <cstring>

namespace chipcore::veritra {

using datamodel::CryptoMechanism;
using M = datamodel::CryptoMechanism;
using iso7816::CommandApduBuffer;

namespace {

constexpr uint8_t kCompute = 0x41;
constexpr uint8_t kEncipher = 0x81;
constexpr uint8_t kSignature = 0xB6;
constexpr uint8_t kConfidentiality = 0xB8;
constexpr uint32_t kSecurityViolation = 0x8010006A;

// A command whose data are a key or a secret: never shown in traces.
CommandApduBuffer secretCommand(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t* data,
                                std::size_t n, std::size_t ne) {
    CommandApduBuffer c(cla, ins, p1, p2);
    if (n) {
        c.setNc(n);
        std::memcpy(c.getCDataPtr(), data, n);
    }
    c.setNe(ne);
    c.hideCommandData = true;
    return c;
}

}  // namespace

std::size_t MseSetCApdu::getCData(uint8_t* out) const {
    out[0] = 0x80;
    out[1] = 0x01;
    out[2] = m_algorithm;
    out[3] = 0x83;
    out[4] = 0x01;
    out[5] = m_key;
    if (m_iv.empty()) return 6;
    out[6] = 0x87;
    out[7] = static_cast<uint8_t>(m_iv.size());
    std::memcpy(out + 8, m_iv.data(), m_iv.size());
    return 8 + m_iv.size();
}

std::unique_ptr<iso7816::MseSetCApdu> MseSetCApduBuilder::build() {
    return std::make_unique<MseSetCApdu>(static_cast<uint8_t>(m_alg), m_keyByte, m_p1, m_p2, m_iv);
}

std::size_t ResizeFileCApdu::getCData(uint8_t* out) const {
    const uint8_t data[6] = {0x62, 0x04, 0x80, 0x02, static_cast<uint8_t>(m_size >> 8), static_cast<uint8_t>(m_size)};
    std::memcpy(out, data, 6);
    return 6;
}

std::size_t DeleteFileCApdu::getCData(uint8_t* out) const {
    out[0] = static_cast<uint8_t>(m_fid >> 8);
    out[1] = static_cast<uint8_t>(m_fid);
    return 2;
}

VeritraCard::VeritraCard(iso7816::ApduStack* stack, const iso7816::Aid& appletAid, const iso7816::Aid& applicationAid,
                         card::CardProfile profile)
    : Pkcs15Card(stack, appletAid, applicationAid, profile) {
    if (stack) {
        m_chaining = std::make_unique<iso7816::CommandChainingLayer>(*stack, kChunk, false);
        m_chaining->canUseExtendedLength(false);
        m_aggregation = std::make_unique<iso7816::ResponseAggregationLayer>(*m_chaining);
    }
    auto builder = std::make_unique<MseSetCApduBuilder>();
    builder->algorithmReference(0).algorithmLongReference(0);
    builder->referenceDataQualifier(0);
    builder->p1p2(0x41B6);
    setSecurityEnvironmentBuilder(std::move(builder));
}

VeritraCard::Exchange VeritraCard::send(iso7816::ApduStack& stack, const iso7816::CommandApdu& command,
                                        bool inTransaction) {
    Exchange e;
    e.code = stack.transmit(command, e.response, inTransaction);
    if (e.code != 0) e.response.reset();
    return e;
}

// ---- security environment

VeritraCard::Status VeritraCard::configure(Status hook, uint8_t p1, uint8_t p2, const Bytes& iv) {
    if (hook != kOk) return hook;
    template_().p1(p1).initialValue(iv);
    template_().p2(p2);
    return kOk;
}

VeritraCard::Status VeritraCard::configureSEforRsaInternalAuth(CryptoMechanism m) {
    switch (m) {
        case M::RsaPkcs:
        case M::RsaX509:
        case M::Md2RsaPkcs:
        case M::Md5RsaPkcs:
        case M::Sha1RsaPkcs:
        case M::RipeMd128RsaPkcs:
        case M::RipeMd160RsaPkcs:
        case M::Sha224RsaPkcs:
        case M::Sha256RsaPkcs:
        case M::Sha384RsaPkcs:
        case M::Sha512RsaPkcs:
            template_().algorithmReference(algoRef_signRSA_PKCS).algorithmLongReference(0);
            template_().p2(kSignature);
            return kOk;
        case M::RsaPkcsPss:
        case M::Sha224RsaPkcsPss:
        case M::Sha256RsaPkcsPss:
        case M::Sha384RsaPkcsPss:
        case M::Sha512RsaPkcsPss:
        case M::Sha3_224RsaPkcsPss:
        case M::Sha3_256RsaPkcsPss:
        case M::Sha3_384RsaPkcsPss:
        case M::Sha3_512RsaPkcsPss:
            template_().algorithmReference(algoRef_decipherRSA_PKCS).algorithmLongReference(0);
            template_().p2(kConfidentiality);
            return kOk;
        default:
            return kMechanismNotSupported;
    }
}

VeritraCard::Status VeritraCard::configureSEforRsaPsoCDS(CryptoMechanism, bool) {
    template_().algorithmReference(algoRef_signRSA_PKCS).algorithmLongReference(0);
    return kOk;
}

VeritraCard::Status VeritraCard::configureSEforEccInternalAuth(CryptoMechanism m) {
    switch (m) {
        case M::Ecdsa:
        case M::EcdsaSha1:
        case M::EcdsaSha224:
        case M::EcdsaSha256:
        case M::EcdsaSha384:
        case M::EcdsaSha512:
            template_().algorithmReference(algoRef_signECDSA).algorithmLongReference(0);
            return kOk;
        default:
            return kMechanismNotSupported;
    }
}

// The card signs with ECDSA under one reference, whichever way the signature is asked for.
VeritraCard::Status VeritraCard::configureSEforEccPsoCDS(CryptoMechanism m, bool) {
    return configureSEforEccInternalAuth(m);
}

VeritraCard::Status VeritraCard::configureSEforRsaPsoDec(CryptoMechanism m) {
    uint8_t ref;
    switch (static_cast<uint32_t>(m)) {
        case 0x1: ref = algoRef_signRSA_PKCS; break;
        case 0x3: ref = algoRef_decipherRSA_PKCS; break;
        case 0x9:
        case 0x80000001: ref = algoRef_decipherRSA_PKCS_OAEP; break;
        default: return kMechanismNotSupported;
    }
    template_().algorithmReference(ref).algorithmLongReference(0);
    return kOk;
}

VeritraCard::Status VeritraCard::configureSEforEccPsoDec(CryptoMechanism m) {
    if (m != M::Ecdh1Derive) return kMechanismNotSupported;
    template_().algorithmReference(algoRef_deriveECDH).algorithmLongReference(0);
    return kOk;
}

VeritraCard::Status VeritraCard::configureSEforPsoEnc(CryptoMechanism m) {
    switch (m) {
        case M::DesEcb:
        case M::AesEcb: template_().algorithmReference(algoRef_symmetricECB).algorithmLongReference(0); return kOk;
        case M::DesCbc:
        case M::AesCbc: template_().algorithmReference(algoRef_symmetricCBC).algorithmLongReference(0); return kOk;
        default: return kMechanismNotSupported;
    }
}

VeritraCard::Status VeritraCard::configureSEforPsoDec(CryptoMechanism m) {
    switch (m) {
        case M::AesEcb: template_().algorithmReference(algoRef_symmetricECB).algorithmLongReference(0); return kOk;
        case M::AesCbc: template_().algorithmReference(algoRef_symmetricCBC).algorithmLongReference(0); return kOk;
        default: return kMechanismNotSupported;
    }
}

// ---- operations with a key

VeritraCard::Status VeritraCard::operation(uint8_t keyId, Command command, const Buffer& input, bool split,
                                           std::size_t ne, Status transmissionFailure, Buffer& out) {
    iso7816::ApduStack* stack = getApduStack();
    if (!stack) return transmissionFailure;
    template_().referenceDataQualifier(toKeyID(keyId));
    const auto mse = template_().build();
    iso7816::TransactionScope transaction(*stack, false);
    Exchange e = send(*stack, *mse, true);
    if (!e.answered()) return transmissionFailure;
    if (e.sw() == 0x9000) {
        uint8_t p1 = 0x9E, p2 = 0x9A;
        if (command == Command::Decipher) p1 = 0x80, p2 = 0x86;
        if (command == Command::Encipher) p1 = 0x86, p2 = 0x80;
        const bool twoParts = split && input.size() >= 255;
        const std::size_t first = twoParts ? 255 : input.size();
        CommandApduBuffer c = secretCommand(twoParts ? 0x10 : 0x00, 0x2A, p1, p2, input.ptr(), first, ne);
        c.hideResponseData = command == Command::Decipher;
        e = send(*stack, c, true);
        if (!e.answered()) return transmissionFailure;
        if (twoParts && e.sw() == 0x9000) {
            CommandApduBuffer rest = secretCommand(0x00, 0x2A, p1, p2, input.ptr() + 255, input.size() - 255, ne);
            rest.hideResponseData = c.hideResponseData;
            e = send(*stack, rest, true);
            if (!e.answered()) return transmissionFailure;
        }
    }
    const uint16_t sw = e.sw();
    if (sw == 0x9000) {
        out = e.response->getRData();
        return kOk;
    }
    if (sw == 0x6982 || sw == 0x6985) return kSecurityStatusNotSatisfied;
    return kGeneralError;
}

VeritraCard::Status VeritraCard::signRsaInternalAuth(uint8_t keyId, CryptoMechanism m, const Buffer& data,
                                                     Buffer& signature) {
    const Status s = configure(configureSEforRsaInternalAuth(m), kCompute, 0, {});
    if (s != kOk) return s;
    const bool pss = template_().algorithm() == algoRef_decipherRSA_PKCS;
    template_().p2(pss ? kConfidentiality : kSignature);
    return operation(keyId, pss ? Command::Decipher : Command::Sign, data, pss, 256, kMechanismNotSupported, signature);
}

VeritraCard::Status VeritraCard::signRsaPsoCDS(uint8_t keyId, CryptoMechanism m, bool hashOnCard, const Buffer& data,
                                               Buffer& signature) {
    const Status s = configure(configureSEforRsaPsoCDS(m, hashOnCard), kCompute, kSignature, {});
    if (s != kOk) return s;
    return operation(keyId, Command::Sign, data, false, maxNe(), kGeneralError, signature);
}

VeritraCard::Status VeritraCard::signEccInternalAuth(uint8_t keyId, CryptoMechanism m, const Buffer& data,
                                                     Buffer& signature) {
    const Status s = configure(configureSEforEccInternalAuth(m), kCompute, kSignature, {});
    if (s != kOk) return s;
    return operation(keyId, Command::Sign, data, false, 256, kMechanismNotSupported, signature);
}

VeritraCard::Status VeritraCard::signEccPsoCDS(uint8_t keyId, CryptoMechanism m, bool hashOnCard, const Buffer& data,
                                               Buffer& signature) {
    const Status s = configure(configureSEforEccPsoCDS(m, hashOnCard), kCompute, kSignature, {});
    if (s != kOk) return s;
    return operation(keyId, Command::Sign, data, false, 256, kGeneralError, signature);
}

VeritraCard::Status VeritraCard::decipherRsaPsoDec(uint8_t keyId, CryptoMechanism m, const Buffer& cryptogram,
                                                   Buffer& plain) {
    const Status s = configure(configureSEforRsaPsoDec(m), kCompute, kConfidentiality, {});
    if (s != kOk) return s;
    return operation(keyId, Command::Decipher, cryptogram, true, 256, kMechanismNotSupported, plain);
}

VeritraCard::Status VeritraCard::encipherPsoEnc(uint8_t keyId, CryptoMechanism m, const Bytes& iv, const Buffer& data,
                                                Buffer& cryptogram) {
    const Status s = configure(configureSEforPsoEnc(m), kEncipher, kConfidentiality, iv);
    if (s != kOk) return s;
    return operation(keyId, Command::Encipher, data, false, maxNe(), kGeneralError, cryptogram);
}

VeritraCard::Status VeritraCard::decipherPsoDec(uint8_t keyId, CryptoMechanism m, const Bytes& iv,
                                                const Buffer& cryptogram, Buffer& plain) {
    const Status s = configure(configureSEforPsoDec(m), kCompute, kConfidentiality, iv);
    if (s != kOk) return s;
    return operation(keyId, Command::Decipher, cryptogram, false, maxNe(), kGeneralError, plain);
}

VeritraCard::Status VeritraCard::derive(uint8_t keyId, CryptoMechanism m, const Buffer& publicKey, Buffer& secret) {
    const Status s = configure(configureSEforEccPsoDec(m), kCompute, kConfidentiality, {});
    if (s != kOk) return s;
    return operation(keyId, Command::Decipher, publicKey, false, 256, kGeneralError, secret);
}

// ---- verification

VeritraCard::Status VeritraCard::verifyResult(const Exchange& e, uint8_t& tries) {
    if (!e.answered()) return kGeneralError;
    return analyseVerifyResult(e.sw(), tries);
}

VeritraCard::Status VeritraCard::getRemainingTries(uint8_t reference, uint8_t maximum, uint8_t& tries) {
    if (!getApduStack()) return kGeneralError;
    const Exchange e = send(*getApduStack(), CommandApduBuffer(0x00, 0x20, 0x00, reference), true);
    if (!e.answered()) return kGeneralError;
    const uint16_t sw = e.sw();
    if (sw == 0x9000) {
        tries = maximum;
    } else if (sw == 0x6983) {
        tries = 0;
    } else if ((sw >> 8) == 0x63) {
        tries = sw & 0x0F;
    } else {
        return kGeneralError;
    }
    return kOk;
}

VeritraCard::Status VeritraCard::verifyBiometric(uint8_t, Secret data, uint8_t& tries) {
    Buffer value;
    if (!data || !data->getValue(value) || value.empty()) return kWrongParameters;
    if (!getApduStack()) return kGeneralError;
    const Exchange e =
        send(*getApduStack(), secretCommand(0x00, 0x21, 0x00, 0x00, value.ptr(), value.size(), 0), true);
    return verifyResult(e, tries);
}

VeritraCard::Status VeritraCard::devalidatePIN(uint8_t reference) {
    if (!getApduStack()) return kGeneralError;
    uint8_t scratch = kNoCounter;
    return verifyResult(send(*getApduStack(), CommandApduBuffer(0x00, 0x20, 0x00, reference | 0x80), true), scratch);
}

VeritraCard::Status VeritraCard::devalidateBiometric(uint8_t reference) {
    if (!getApduStack()) return kGeneralError;
    uint8_t scratch = kNoCounter;
    return verifyResult(send(*getApduStack(), CommandApduBuffer(0x00, 0x21, 0x00, reference | 0x80), true), scratch);
}

VeritraCard::Status VeritraCard::devalidateAuthenticateChallenge(uint8_t reference) {
    return devalidateBiometric(reference);
}

VeritraCard::Status VeritraCard::authenticateChallenge(uint8_t reference, uint8_t, crypto::SecureBuffer* response,
                                                       uint8_t& tries) {
    Buffer value;
    if (!response || !response->getValue(value) || value.empty()) return kWrongParameters;
    if (!getApduStack()) return kGeneralError;
    const Exchange e =
        send(*getApduStack(), secretCommand(0x00, 0x82, 0x00, reference, value.ptr(), value.size(), 256), true);
    if (!e.answered()) return kGeneralError;
    if (e.sw() == 0x6985) return kVerificationFailed;
    return analyseVerifyResult(e.sw(), tries);
}

// ---- selection, data objects, keys and files

VeritraCard::Status VeritraCard::selectApplication(const iso7816::Aid& aid, bool fci) {
    if (!getApduStack()) return kGeneralError;
    const Bytes name = aid.data();
    CommandApduBuffer c(0x00, 0xA4, 0x04, fci ? 0x00 : 0x0C, name.size(), name.data());
    if (fci) c.setNe(256);
    const Exchange e = send(*getApduStack(), c, true);
    if (e.code == kSecurityViolation) return kSecureMessagingFailure;
    if (!e.answered()) return kGeneralError;
    return convertSW(e.sw());
}

VeritraCard::Status VeritraCard::putData(const Buffer& data) {
    if (!m_chaining) return kGeneralError;
    const CommandApduBuffer c = secretCommand(0x00, 0xDB, 0x3F, 0xFF, data.ptr(), data.size(), 0);
    const Exchange e = send(*m_chaining, c, false);
    if (!e.answered()) return kGeneralError;
    return convertSW(e.sw());
}

VeritraCard::Status VeritraCard::deleteKey(uint16_t reference, AlgoId algoId) {
    if (!getApduStack()) return kGeneralError;
    const uint8_t data[8] = {0xA1, 0x06, 0x80, 0x01, algoId, 0x83, 0x01, static_cast<uint8_t>(reference)};
    const Exchange e = send(*getApduStack(), CommandApduBuffer(0x00, 0xDB, 0x3F, 0xFF, 8, data), false);
    if (!e.answered()) return kGeneralError;
    return convertSW(e.sw());
}

VeritraCard::Status VeritraCard::generate(uint8_t reference, AlgoId algoId, bool ec,
                                          std::unique_ptr<PublicKeyElement>& key) {
    iso7816::ApduStack* stack = ec ? getApduStack() : m_aggregation.get();
    if (!stack) return kGeneralError;
    const Buffer parameters = AsymmetricGenerationParameterElement(reference, algoId).encoded();
    const CommandApduBuffer c(0x00, 0x47, 0x00, 0x00, parameters.size(), parameters.ptr(), 256);
    const Exchange e = send(*stack, c, false);
    if (!e.answered() || e.sw() != 0x9000) return kGeneralError;
    auto element = PublicKeyElement::fromEncoded(e.response->getRData());
    if (element && (ec ? !element->isEccPublicKey() : !element->isRsaPublicKey())) element.reset();
    key = std::move(element);
    return kOk;
}

VeritraCard::Status VeritraCard::generateRsaKeyPair(uint8_t reference, AlgoId algoId,
                                                    std::unique_ptr<PublicKeyElement>& key) {
    return generate(reference, algoId, false, key);
}

VeritraCard::Status VeritraCard::generateEccKeyPair(uint8_t reference, AlgoId algoId,
                                                    std::unique_ptr<PublicKeyElement>& key) {
    return generate(reference, algoId, true, key);
}

VeritraCard::Status VeritraCard::resizeFile(uint16_t fid, uint16_t size) {
    if (!getApduStack()) return kGeneralError;
    const Exchange e = send(*getApduStack(), ResizeFileCApdu(fid, size), true);
    if (!e.answered()) return kGeneralError;
    return convertSW(e.sw());
}

VeritraCard::Status VeritraCard::deleteFile(uint16_t fid) {
    if (!getApduStack()) return kGeneralError;
    const Exchange e = send(*getApduStack(), DeleteFileCApdu(fid), true);
    if (!e.answered()) return kGeneralError;
    return convertSW(e.sw());
}

VeritraCard::Status VeritraCard::parseGetAppletResponse(Bytes answer, uint32_t& version) {
    if (answer.size() < 13) return kGeneralError;
    const std::size_t s = answer[5] == 0x56 ? 1 : 0;
    version = 100u * answer[7 - s] + 10u * answer[8 - s] + answer[9 - s];
    return kOk;
}

}  // namespace chipcore::veritra
