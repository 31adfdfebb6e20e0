// An integer member kept as decimal text.
#pragma once

#include "chipcore/core/MemberBase.h"

namespace xmls {

class xInt : public MemberBase {
public:
    xInt() : MemberBase("0") {}
    void AssignValue(int value);
    // The leading decimal number of the text (white space skipped, an optional sign); 0 when there
    // is none or it does not fit in an int.
    int value() const;
};

}  // namespace xmls
