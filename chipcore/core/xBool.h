// A flag member: true exactly when its text, capitalised, is "TRUE".
#pragma once

#include "chipcore/core/MemberBase.h"

namespace xmls {

class xBool : public MemberBase {
public:
    xBool() : MemberBase("false") {}
    bool value() const;
};

}  // namespace xmls
