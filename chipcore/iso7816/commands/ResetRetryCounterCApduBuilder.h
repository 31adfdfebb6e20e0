// Builder of ResetRetryCounterCApdu.
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/ResetRetryCounterCApdu.h"

namespace chipcore::iso7816 {

class ResetRetryCounterCApduBuilder {
    using Bytes = core::IntBuffer<uint8_t>;

public:
    ResetRetryCounterCApduBuilder& commandQualifier(ResetRetryCounterCApdu::CommandQualifier q) {
        m_qualifier = q;
        return *this;
    }
    ResetRetryCounterCApduBuilder& referenceDataQualifier(const ReferenceDataQualifier& q) {
        m_rdq = q;
        return *this;
    }
    ResetRetryCounterCApduBuilder& resettingCode(const uint8_t* p, std::size_t n) {
        return set(m_resettingCode, p, n);
    }
    ResetRetryCounterCApduBuilder& resettingCode(Bytes&& b) { return set(m_resettingCode, std::move(b)); }
    ResetRetryCounterCApduBuilder& newReferenceData(const uint8_t* p, std::size_t n) {
        return set(m_newData, p, n);
    }
    ResetRetryCounterCApduBuilder& newReferenceData(Bytes&& b) { return set(m_newData, std::move(b)); }
    // The data field as given, in place of the resetting code and new reference data.
    ResetRetryCounterCApduBuilder& cdata(const uint8_t* p, std::size_t n) { return set(m_data, p, n); }
    ResetRetryCounterCApduBuilder& cdata(Bytes&& b) { return set(m_data, std::move(b)); }
    // The odd instruction, whose data field carries data objects.
    ResetRetryCounterCApduBuilder& resetDO() {
        m_odd = true;
        return *this;
    }
    // The qualifier is sent as set; the data moves into the command.
    std::unique_ptr<ResetRetryCounterCApdu> build();

private:
    ResetRetryCounterCApduBuilder& set(std::unique_ptr<OctetString>& f, const uint8_t* p, std::size_t n) {
        f = std::make_unique<OctetString>(p, n);
        return *this;
    }
    ResetRetryCounterCApduBuilder& set(std::unique_ptr<OctetString>& f, Bytes&& b) {
        f = std::make_unique<OctetString>(std::move(b));
        return *this;
    }

    ResetRetryCounterCApdu::CommandQualifier m_qualifier = ResetRetryCounterCApdu::ResettingCodeAndNewData;
    ReferenceDataQualifier m_rdq{0};
    std::unique_ptr<OctetString> m_resettingCode;
    std::unique_ptr<OctetString> m_newData;
    std::unique_ptr<OctetString> m_data;
    bool m_odd = false;
};

}  // namespace chipcore::iso7816
