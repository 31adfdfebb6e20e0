// EXTERNAL AUTHENTICATE (82).
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/BasicSecurityHandlingCApdu.h"

namespace chipcore::iso7816 {

class ExternalAuthenticateCApdu : public BasicSecurityDataCApdu {
public:
    explicit ExternalAuthenticateCApdu(core::IntBuffer<uint8_t>&& data)
        : BasicSecurityDataCApdu(0x00, 0x82, AlgorithmReference(0), ReferenceDataQualifier(0),
                                 std::move(data), 0) {}
    ExternalAuthenticateCApdu(core::IntBuffer<uint8_t>&& data, std::size_t ne)
        : ExternalAuthenticateCApdu(ReferenceDataQualifier(0), std::move(data), ne) {}
    ExternalAuthenticateCApdu(const ReferenceDataQualifier& p2, core::IntBuffer<uint8_t>&& data,
                              std::size_t ne)
        : BasicSecurityDataCApdu(0x00, 0x82, AlgorithmReference(0), p2, std::move(data), checkedNe(ne)) {}
};

}  // namespace chipcore::iso7816
