// Builder of ChangeReferenceDataCApdu.
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/ChangeReferenceDataCApdu.h"

namespace chipcore::iso7816 {

class ChangeReferenceDataCApduBuilder {
public:
    ChangeReferenceDataCApduBuilder& oddIns(bool odd) {
        m_odd = odd;
        return *this;
    }
    ChangeReferenceDataCApduBuilder& referenceDataQualifier(const ReferenceDataQualifier& q) {
        m_rdq = q;
        return *this;
    }
    // The current reference data; the command then carries both (qualifier 00).
    ChangeReferenceDataCApduBuilder& verificationData(const uint8_t* p, std::size_t n);
    ChangeReferenceDataCApduBuilder& verificationData(core::IntBuffer<uint8_t>&& b);
    ChangeReferenceDataCApduBuilder& newData(const uint8_t* p, std::size_t n);
    ChangeReferenceDataCApduBuilder& newData(core::IntBuffer<uint8_t>&& b);
    // Null without new data.
    std::unique_ptr<ChangeReferenceDataCApdu> build() const;

private:
    bool m_odd = false;
    ChangeReferenceDataCApdu::CommandQualifier m_qualifier = ChangeReferenceDataCApdu::NewDataOnly;
    ReferenceDataQualifier m_rdq{0};
    std::unique_ptr<OctetString> m_verificationData;
    std::unique_ptr<OctetString> m_newData;
};

}  // namespace chipcore::iso7816
