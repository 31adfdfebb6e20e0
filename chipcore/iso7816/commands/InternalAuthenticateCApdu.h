// INTERNAL AUTHENTICATE (88).
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/BasicSecurityHandlingCApdu.h"

namespace chipcore::iso7816 {

class InternalAuthenticateCApdu : public BasicSecurityDataCApdu {
public:
    // Ne is stored unchanged.
    InternalAuthenticateCApdu(const AlgorithmReference& p1, const ReferenceDataQualifier& p2,
                              core::IntBuffer<uint8_t>&& data, std::size_t ne)
        : BasicSecurityDataCApdu(0x00, 0x88, p1, p2, std::move(data), ne) {}
};

}  // namespace chipcore::iso7816
