// A time member kept as the decimal number of seconds.
#pragma once

#include <ctime>

#include "chipcore/core/MemberBase.h"

namespace xmls {

class xTime_t : public MemberBase {
public:
    xTime_t() = default;
    void AssignValue(time_t value);
};

}  // namespace xmls
