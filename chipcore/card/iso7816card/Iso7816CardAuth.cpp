// Authentication commands: VERIFY, CHANGE REFERENCE DATA, RESET RETRY COUNTER, GET CHALLENGE and
// EXTERNAL AUTHENTICATE. Secrets are sent exactly as given; formatting is the caller's.
#include "chipcore/card/iso7816card/Iso7816Card.h"
#include "chipcore/card/iso7816card/SecretValue.h"
#include "chipcore/iso7816/commands/AlgorithmReference.h"
#include "chipcore/iso7816/commands/ChangeReferenceDataCApduBuilder.h"
#include "chipcore/iso7816/commands/ExternalAuthenticateCApduBuilder.h"
#include "chipcore/iso7816/commands/GetChallengeCApduBuilder.h"
#include "chipcore/iso7816/commands/ResetRetryCounterCApduBuilder.h"
#include "chipcore/iso7816/commands/VerifyCApdu.h"

namespace chipcore::card {

using datamodel::Credential;
using iso7816::AlgorithmReference;
using iso7816::ReferenceDataQualifier;

namespace {

constexpr uint32_t kCardWasReset = 0x80100068;

}  // namespace

Iso7816Card::Status Iso7816Card::getCredentialCounter(uint8_t reference, Credential::SecretType type,
                                                      uint8_t& counter) {
    bool odd;
    if (type == Credential::SecretType::Password)
        odd = false;
    else if (type == Credential::SecretType::Fingerprint)
        odd = true;
    else
        return kGeneralError;
    if (!isValidReference(reference)) return kWrongParameters;
    const iso7816::VerifyCApdu command(odd, AlgorithmReference(0), ReferenceDataQualifier(reference),
                                       iso7816::OctetString());
    const Exchange e = transmit(command);
    if (e.code != 0) return e.code;
    if (!e.response) return kGeneralError;
    const Status r = analyseVerifyResult(e.sw(), counter);
    if (r == kVerificationFailed || r == kAuthenticationBlocked) return kOk;
    return r;
}

Iso7816Card::Status Iso7816Card::verifyCommand(bool odd, uint8_t reference, Secret secret, uint8_t& tries) {
    if (!hasSecret(secret.get())) return kWrongParameters;
    if (!isValidReference(reference)) return kWrongParameters;
    Buffer value;
    if (!clearSecret(*secret, value)) return kWrongParameters;
    const iso7816::VerifyCApdu command(odd, AlgorithmReference(0), ReferenceDataQualifier(reference),
                                       iso7816::OctetString(std::move(value)));
    const Exchange e = transmit(command);
    if (!e.answered()) return kGeneralError;
    return analyseVerifyResult(e.sw(), tries);
}

Iso7816Card::Status Iso7816Card::verifyPIN(uint8_t reference, Secret pin, uint8_t& tries) {
    return verifyCommand(false, reference, std::move(pin), tries);
}

Iso7816Card::Status Iso7816Card::verifyBiometric(uint8_t reference, Secret data, uint8_t& tries) {
    return verifyCommand(true, reference, std::move(data), tries);
}

Iso7816Card::Status Iso7816Card::devalidate(bool odd, uint8_t reference) {
    if (!isValidReference(reference)) return kWrongParameters;
    const iso7816::VerifyCApdu command(odd, AlgorithmReference(0xFF), ReferenceDataQualifier(reference),
                                       iso7816::OctetString());
    const Exchange e = transmit(command);
    if (e.code == kCardWasReset) return kCardReset;
    if (!e.answered()) return kGeneralError;
    uint8_t scratch = 0;
    return analyseVerifyResult(e.sw(), scratch);
}

Iso7816Card::Status Iso7816Card::devalidatePIN(uint8_t reference) {
    return devalidate(false, reference);
}

Iso7816Card::Status Iso7816Card::devalidateBiometric(uint8_t reference) {
    return devalidate(true, reference);
}

Iso7816Card::Status Iso7816Card::devalidateAuthenticateChallenge(uint8_t) {
    return kFunctionNotSupported;
}

Iso7816Card::Status Iso7816Card::changeReferenceData(uint8_t reference, Secret oldValue, Secret newValue) {
    uint8_t scratch = 0;
    return changeReferenceData(reference, std::move(oldValue), std::move(newValue), scratch);
}

Iso7816Card::Status Iso7816Card::changeReferenceData(uint8_t reference, Secret oldValue, Secret newValue,
                                                     uint8_t& tries) {
    if (!hasSecret(oldValue.get()) || !hasSecret(newValue.get())) return kWrongParameters;
    if (!isValidReference(reference)) return kWrongParameters;
    Buffer oldClear, newClear;
    if (!clearSecret(*oldValue, oldClear) || !clearSecret(*newValue, newClear)) return kWrongParameters;
    const auto command = iso7816::ChangeReferenceDataCApduBuilder()
                             .referenceDataQualifier(ReferenceDataQualifier(reference))
                             .verificationData(std::move(oldClear))
                             .newData(std::move(newClear))
                             .build();
    if (!command) return kWrongParameters;
    const Exchange e = transmit(*command);
    if (!e.answered()) return kGeneralError;
    return analyseVerifyResult(e.sw(), tries);
}

Iso7816Card::Status Iso7816Card::changeReferenceBiometricData(uint8_t, Secret) {
    return kFunctionNotSupported;
}

Iso7816Card::Status Iso7816Card::resetCommand(bool odd, uint8_t reference, crypto::SecureBuffer* resettingCode,
                                              Secret newValue) {
    if (!isValidReference(reference)) return kWrongParameters;
    using Rrc = iso7816::ResetRetryCounterCApdu;
    iso7816::ResetRetryCounterCApduBuilder builder;
    builder.referenceDataQualifier(ReferenceDataQualifier(reference));
    if (odd) builder.resetDO();
    if (resettingCode) {
        Buffer code, fresh;
        if (!hasSecret(resettingCode) || !clearSecret(*resettingCode, code)) return kWrongParameters;
        if (hasSecret(newValue.get()) && !clearSecret(*newValue, fresh)) return kWrongParameters;
        builder.commandQualifier(Rrc::ResettingCodeAndNewData).resettingCode(std::move(code));
        if (!fresh.empty()) builder.newReferenceData(std::move(fresh));
    } else if (hasSecret(newValue.get())) {
        Buffer fresh;
        if (!clearSecret(*newValue, fresh)) return kWrongParameters;
        builder.commandQualifier(Rrc::NewDataOnly).newReferenceData(std::move(fresh));
    } else {
        builder.commandQualifier(Rrc::NoData);
    }
    const auto command = builder.build();
    if (!command) return kWrongParameters;
    const Exchange e = transmit(*command);
    if (!e.answered()) return kGeneralError;
    uint8_t scratch = 0;
    return analyseVerifyResult(e.sw(), scratch);
}

Iso7816Card::Status Iso7816Card::resetRetryCounter(uint8_t reference, Secret newValue) {
    return resetCommand(false, reference, nullptr, std::move(newValue));
}

Iso7816Card::Status Iso7816Card::resetRetryCounter(uint8_t reference, crypto::SecureBuffer* resettingCode,
                                                   Secret newValue) {
    if (!hasSecret(resettingCode) || !hasSecret(newValue.get())) return kWrongParameters;
    return resetCommand(false, reference, resettingCode, std::move(newValue));
}

Iso7816Card::Status Iso7816Card::resetRetryCounterBiometric(uint8_t reference, Secret newValue) {
    return resetCommand(true, reference, nullptr, std::move(newValue));
}

Iso7816Card::Status Iso7816Card::getChallenge(Bytes& out, std::size_t length) {
    if (length == 0 || length > maxRandomLength()) return kWrongParameters;
    core::secureErase(out);
    out.assign(length, 0);
    const auto command = iso7816::GetChallengeCApduBuilder().ne(length).build();
    const Exchange e = transmit(*command);
    // Exactly the length asked for: a short answer would leave zeros in a challenge.
    if (!e.answered() || e.sw() != 0x9000 || e.response->getNa() != length) {
        out.clear();
        return kGeneralError;
    }
    e.response->getRData(out.data());
    return kOk;
}

Iso7816Card::Status Iso7816Card::getAuthenticateChallenge(uint8_t, uint8_t, Bytes& challenge) {
    return getChallenge(challenge, challenge.size());
}

Iso7816Card::Status Iso7816Card::authenticateChallenge(uint8_t, uint8_t, crypto::SecureBuffer* response,
                                                       uint8_t& tries) {
    if (!hasSecret(response)) return kWrongParameters;
    Buffer value;
    if (!clearSecret(*response, value)) return kWrongParameters;
    auto command = iso7816::ExternalAuthenticateCApduBuilder().cdata(std::move(value)).build();
    command->hideCommandData = true;
    const Exchange e = transmit(*command);
    if (!e.answered()) return kGeneralError;
    return analyseVerifyResult(e.sw(), tries);
}

}  // namespace chipcore::card
