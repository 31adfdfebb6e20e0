// GENERAL AUTHENTICATE (86, odd 87), with explicit data or a dynamic authentication template built
// from the setters.
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/BasicSecurityHandlingCApdu.h"

namespace chipcore::iso7816 {

class GeneralAuthenticateCApdu : public BasicSecurityDataCApdu {
public:
    // Class byte 10 with command chaining; Ne is stored unchanged.
    GeneralAuthenticateCApdu(bool oddIns, bool commandChaining, const AlgorithmReference& p1,
                             const ReferenceDataQualifier& p2, core::IntBuffer<uint8_t>&& data,
                             std::size_t ne)
        : BasicSecurityDataCApdu(commandChaining ? 0x10 : 0x00, oddIns ? 0x87 : 0x86, p1, p2, std::move(data),
                                 ne) {}
};

}  // namespace chipcore::iso7816
