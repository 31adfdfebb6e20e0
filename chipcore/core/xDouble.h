// A floating-point member kept in scientific notation.
#pragma once

#include "chipcore/core/MemberBase.h"

namespace xmls {

class xDouble : public MemberBase {
public:
    xDouble() = default;
    // Writes 16 digits after the point: 0.5 gives 5.0000000000000000e-01.
    void AssignValue(double value);
    // The leading number of the text; 0 when none can be read.
    double value() const;
};

}  // namespace xmls
