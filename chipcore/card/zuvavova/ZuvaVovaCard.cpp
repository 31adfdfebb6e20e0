/*
 * Translates crypto mechanisms into this card's algorithm references and runs RSA deciphering and
 * ECDH on the card. The configure methods store a reference in the security environment builder
 * installed by the constructor; decipher adds the key and template to that same builder, sends the
 * resulting MSE SET and then the PSO DECIPHER. Configuration must therefore come first and
 * succeed. The other methods reset a biometric retry counter, read the version from an applet
 * answer and encode raw ECDSA signatures.
 */
#include "chipcore/card/zuvavova/ZuvaVovaCard.h"

#include "chipcore/card/zuvavova/ZuvaVovaMseSet.h"
#include "chipcore/framework-crypto/ECUtil.h"
#include "chipcore/iso7816/commands/PsoDecCApdu.h"
#include "chipcore/iso7816/commands/ResetRetryCounterCApduBuilder.h"

namespace chipcore::zuvavova {

using datamodel::CryptoMechanism;
using M = datamodel::CryptoMechanism;

namespace {

constexpr uint8_t kCompute = 0x41;
constexpr uint8_t kConfidentiality = 0xB8;
constexpr uint8_t kPaddingIndicatorRsa = 0x81;
constexpr uint8_t kPaddingIndicatorNone = 0x00;

}  // namespace

ZuvaVovaCard::ZuvaVovaCard(iso7816::ApduStack* stack, const iso7816::Aid& appletAid,
                           const iso7816::Aid& applicationAid, card::CardProfile profile)
    : Pkcs15Card(stack, appletAid, applicationAid, profile) {
    // Has to be this namespace's builder: its command puts the key reference before the algorithm
    // reference.
    setSecurityEnvironmentBuilder(std::make_unique<MseSetCApduBuilder>());
}

ZuvaVovaCard::~ZuvaVovaCard() = default;

ZuvaVovaCard::Status ZuvaVovaCard::useReference(uint8_t reference) {
    // The builder keeps its state between operations, so the long reference is zeroed along with
    // setting the short one.
    securityEnvironment().algorithmReference(reference).algorithmLongReference(0);
    return kOk;
}

ZuvaVovaCard::Status ZuvaVovaCard::configureSEforRsaInternalAuth(CryptoMechanism m) {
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
        // All PKCS#1 v1.5 mechanisms share one reference here, so the reference does not tell the
        // card which hash was used. Sha256RsaPkcs gives 0x02 here but 0x42 in
        // configureSEforRsaPsoCDS. PSS has a reference for each hash in both methods.
        case M::Sha224RsaPkcs: return useReference(algoRef_signRSA_PKCS);
        case M::Sha1RsaPkcsPss: return useReference(algoRef_signRSA_PKCS_PSS_SHA1);
        case M::Sha224RsaPkcsPss: return useReference(algoRef_signRSA_PKCS_PSS_SHA224);
        case M::Sha256RsaPkcsPss: return useReference(algoRef_signRSA_PKCS_PSS_SHA256);
        case M::Sha384RsaPkcsPss: return useReference(algoRef_signRSA_PKCS_PSS_SHA384);
        case M::Sha512RsaPkcsPss: return useReference(algoRef_signRSA_PKCS_PSS_SHA512);
        default: return kMechanismNotSupported;
    }
}

// The flag does not influence the choice. Each reference here is tied to a hash, so plain RsaPkcs
// is refused, as are the MD2, MD5 and RIPEMD variants that internal authentication accepts.
ZuvaVovaCard::Status ZuvaVovaCard::configureSEforRsaPsoCDS(CryptoMechanism m, bool) {
    switch (m) {
        case M::Sha1RsaPkcs: return useReference(algoRef_signRSA_PKCS_SHA1);
        case M::Sha224RsaPkcs: return useReference(algoRef_signRSA_PKCS_SHA224);
        case M::Sha256RsaPkcs: return useReference(algoRef_signRSA_PKCS_SHA256);
        case M::Sha384RsaPkcs: return useReference(algoRef_signRSA_PKCS_SHA384);
        case M::Sha512RsaPkcs: return useReference(algoRef_signRSA_PKCS_SHA512);
        case M::Sha1RsaPkcsPss: return useReference(algoRef_signRSA_PKCS_PSS_SHA1);
        case M::Sha224RsaPkcsPss: return useReference(algoRef_signRSA_PKCS_PSS_SHA224);
        case M::Sha256RsaPkcsPss: return useReference(algoRef_signRSA_PKCS_PSS_SHA256);
        case M::Sha384RsaPkcsPss: return useReference(algoRef_signRSA_PKCS_PSS_SHA384);
        case M::Sha512RsaPkcsPss: return useReference(algoRef_signRSA_PKCS_PSS_SHA512);
        default: return kMechanismNotSupported;
    }
}

ZuvaVovaCard::Status ZuvaVovaCard::configureSEforEccInternalAuth(CryptoMechanism m) {
    switch (m) {
        case M::Ecdsa:
        case M::EcdsaSha1:
        case M::EcdsaSha224:
        case M::EcdsaSha256:
        case M::EcdsaSha384:
        // One reference serves every hash, and also plain Ecdsa, which configureSEforEccPsoCDS
        // refuses.
        case M::EcdsaSha512: return useReference(algoRef_signECDSA);
        default: return kMechanismNotSupported;
    }
}

ZuvaVovaCard::Status ZuvaVovaCard::configureSEforEccPsoCDS(CryptoMechanism m, bool hashOnCard) {
    // Hashing on the card has its own references, each one above its off-card counterpart: SHA-256
    // uses 0x45 instead of 0x44. SHA-224 and SHA-512 are accepted only when the hash is computed
    // off the card.
    if (hashOnCard) {
        switch (m) {
            case M::EcdsaSha1: return useReference(algoRef_signECDSA_SHA1_OnCard);
            case M::EcdsaSha256: return useReference(algoRef_signECDSA_SHA256_OnCard);
            case M::EcdsaSha384: return useReference(algoRef_signECDSA_SHA384_OnCard);
            default: return kMechanismNotSupported;
        }
    }
    switch (m) {
        case M::EcdsaSha1: return useReference(algoRef_signECDSA_SHA1);
        case M::EcdsaSha224: return useReference(algoRef_signECDSA_SHA224);
        case M::EcdsaSha256: return useReference(algoRef_signECDSA_SHA256);
        case M::EcdsaSha384: return useReference(algoRef_signECDSA_SHA384);
        case M::EcdsaSha512: return useReference(algoRef_signECDSA_SHA512);
        default: return kMechanismNotSupported;
    }
}

ZuvaVovaCard::Status ZuvaVovaCard::configureSEforRsaPsoDec(CryptoMechanism m) {
    if (m == M::RsaPkcs) return useReference(algoRef_decipherRSA_PKCS);
    if (m == M::RsaPkcsOaep || m == M::RsaPkcsOaepVariant2) return useReference(algoRef_decipherRSA_PKCS_OAEP);
    return kMechanismNotSupported;
}

ZuvaVovaCard::Status ZuvaVovaCard::configureSEforEccPsoDec(CryptoMechanism m) {
    if (m == M::Ecdh1Derive) return useReference(algoRef_deriveECDH);
    return kMechanismNotSupported;
}

ZuvaVovaCard::Status ZuvaVovaCard::decipher(uint8_t keyId, uint8_t indicator, const Buffer& data, std::size_t ne,
                                           Buffer& out) {
    // The converted reference, not the caller's keyId, is checked and sent. Both checks come
    // before the shared builder is changed.
    const uint8_t key = toKeyID(keyId);
    if (!isValidReference(key)) return kWrongParameters;
    if (!getApduStack()) return kGeneralError;
    auto& builder = securityEnvironment();
    builder.referenceDataQualifier(key);
    // 0x41 << 8 | 0xB8 gives 0x41B8, that is P1 0x41 and P2 0xB8.
    builder.p1p2(static_cast<uint16_t>(kCompute << 8 | kConfidentiality));
    // Picks up the algorithm reference left by the preceding configure call. Building before the
    // transaction opens keeps the reader held only for the exchanges.
    const auto mse = builder.build();
    // One reader transaction from the MSE SET to the PSO: no other program's command can change
    // the security environment in between.
    iso7816::TransactionScope transaction(*getApduStack(), false);
    Exchange e = transmit(*mse);
    if (e.code != 0 || !e.response) return kMechanismNotSupported;
    if (e.sw() == 0x9000) {
        // The indicator takes the first byte and the data follows: a 256-byte RSA cryptogram
        // becomes a field of 257 bytes starting with 0x81.
        Buffer field(data.size() + 1);
        field.ptr()[0] = indicator;
        data.copy(field.ptr() + 1);
        auto pso = std::make_unique<iso7816::PsoDecCApdu>(0x00, std::move(field), ne);
        // The answer is the plain text or the shared secret.
        pso->hideResponseData = true;
        e = transmit(*pso);
        if (e.code != 0 || !e.response) return kMechanismNotSupported;
        if (e.sw() == 0x9000) {
            out = e.response->getRData();
            return kOk;
        }
    }
    // e holds the answer to the MSE SET if that failed, otherwise the one to the PSO, so both
    // steps share this mapping. 0x6982 (security status not satisfied) and 0x6985 (conditions of
    // use not satisfied) give the same result.
    if (e.sw() == 0x6982 || e.sw() == 0x6985) return kSecurityStatusNotSatisfied;
    return kGeneralError;
}

ZuvaVovaCard::Status ZuvaVovaCard::decipherRsaPsoDec(uint8_t keyId, CryptoMechanism m, const Buffer& cryptogram,
                                                    Buffer& plain) {
    // Without this step decipher would send whatever algorithm reference an earlier operation left
    // in the builder.
    const Status c = configureSEforRsaPsoDec(m);
    if (c != kOk) return c;
    // 65536 is the largest extended Ne. The command itself outgrows a short APDU with a 2048-bit
    // key, since 257 data bytes exceed the limit of 255.
    return decipher(keyId, kPaddingIndicatorRsa, cryptogram, 65536, plain);
}

ZuvaVovaCard::Status ZuvaVovaCard::derive(uint8_t keyId, CryptoMechanism m, const Buffer& publicKey, Buffer& secret) {
    const Status c = configureSEforEccPsoDec(m);
    if (c != kOk) return c;
    // The public key goes out as given, behind a 0x00 indicator. A short Ne of 256 is ample: the
    // shared x-coordinate on a 521-bit curve takes 66 bytes.
    return decipher(keyId, kPaddingIndicatorNone, publicKey, 256, secret);
}

// The Secret is not used, because the command is built with NoData.
ZuvaVovaCard::Status ZuvaVovaCard::resetRetryCounterBiometric(uint8_t reference, Secret) {
    const auto command = iso7816::ResetRetryCounterCApduBuilder()
                             .commandQualifier(iso7816::ResetRetryCounterCApdu::NoData)
                             .referenceDataQualifier(iso7816::ReferenceDataQualifier(reference))
                             .build();
    if (!command) return kGeneralError;
    const Exchange e = transmit(*command);
    if (!e.answered()) return kGeneralError;
    // Only needed as an output argument; the count is dropped and the caller gets just the status.
    uint8_t tries = kNoCounter;
    return analyseVerifyResult(e.sw(), tries);
}

ZuvaVovaCard::Status ZuvaVovaCard::parseGetAppletResponse(Bytes answer, uint32_t& version) {
    // Exactly ten bytes are accepted, which also covers the indexing below; on any other length
    // version stays unchanged. Bytes 3 and 12 at offsets 4 and 5 give 312.
    if (answer.size() != 10) return kGeneralError;
    version = static_cast<uint32_t>(answer[4]) * 100 + answer[5];
    return kOk;
}

// An empty result is how refused input is reported, so callers have to test for it. A 64-byte
// signature counts as two halves of 32 bytes.
ZuvaVovaCard::Bytes ZuvaVovaCard::berEncodeECDSASignature(Bytes signature) {
    // r and s of equal length; anything else is no signature.
    if (signature.empty() || signature.size() % 2 != 0) return {};
    return crypto::encodeECDSASignature(signature);
}

}  // namespace chipcore::zuvavova
