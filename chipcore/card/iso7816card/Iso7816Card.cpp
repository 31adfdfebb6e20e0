#include "chipcore/card/iso7816card/Iso7816Card.h"

namespace chipcore::card {

Iso7816Card::Iso7816Card(iso7816::ApduStack* stack)
    : m_seBuilder(std::make_unique<iso7816::MseSetCApduBuilder>()), m_stack(stack) {
    m_seBuilder->algorithmReference(0).algorithmLongReference(0).referenceDataQualifier(0);
    m_seBuilder->p1p2(0x41B6);
    if (m_stack) m_aggregation = std::make_unique<iso7816::ResponseAggregationLayer>(*m_stack);
}

Iso7816Card::~Iso7816Card() = default;

Iso7816Card::Bytes Iso7816Card::getAtr() const {
    if (!m_stack) return {};
    return m_stack->getAtr().data();
}

bool Iso7816Card::isContactless() {
    return m_stack ? m_stack->isContactless() : false;
}

Iso7816Card::Exchange Iso7816Card::transmit(const iso7816::CommandApdu& command) {
    Exchange e;
    if (!m_stack) {
        e.code = kGeneralError;
        return e;
    }
    e.code = m_stack->transmit(command, e.response, true);
    if (e.code != 0) e.response.reset();
    return e;
}

std::size_t Iso7816Card::maxNe() {
    return isExtendedLengthSupported() ? maxExtendedNe() : maxShortNe();
}

std::size_t Iso7816Card::maxNc() {
    return isExtendedLengthSupported() ? maxExtendedNc() : maxShortNc();
}

Iso7816Card::Status Iso7816Card::convertSW(uint16_t sw) {
    switch (sw) {
        case 0x9000:
        case 0x6200:
            return kOk;
        case 0x6283:
        case 0x6285:
            return kFileDeactivated;
        case 0x6300:
            return kVerificationFailed;
        case 0x6600:
            return kSecurityIssue;
        case 0x6700:
            return kWrongLength;
        case 0x6800:
        case 0x6881:
        case 0x6883:
        case 0x6A00:
        case 0x6A80:
        case 0x6A86:
        case 0x6B00:
        case 0x6D00:
        case 0x6E00:
            return kWrongParameters;
        case 0x6882:
        case 0x6987:
        case 0x6988:
            return kSecureMessagingFailure;
        case 0x6982:
            return kSecurityStatusNotSatisfied;
        case 0x6983:
            return kAuthenticationBlocked;
        case 0x6985:
            return kConditionsNotSatisfied;
        case 0x6986:
            return kCommandNotAllowed;
        case 0x6999:
            return kSelectionFailed;
        case 0x6A81:
            return kFunctionNotSupported;
        case 0x6A82:
        case 0x6A83:
        case 0x6A88:
            return kNotFound;
        case 0x6A84:
            return kNotEnoughMemory;
        case 0x6A89:
        case 0x6A8A:
            return kAlreadyExists;
        default:
            return kGeneralError + sw;
    }
}

Iso7816Card::Status Iso7816Card::analyseVerifyResult(uint16_t sw, uint8_t& tries) {
    if (sw == 0x6983 || sw == 0x6984 || sw == 0x63C0) {
        tries = 0;
        return kAuthenticationBlocked;
    }
    if (sw == 0x9000) {
        tries = kNoCounter;
        return kOk;
    }
    if ((sw & 0xFFF0) == 0x63C0) {
        tries = static_cast<uint8_t>(sw & 0x0F);
        return kVerificationFailed;
    }
    if (sw == 0x6700) return kWrongVerificationLength;
    if (sw == 0x6300) {
        tries = kNoCounter;
        return kVerificationFailed;
    }
    return convertSW(sw);
}

}  // namespace chipcore::card
