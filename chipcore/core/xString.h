// A text member.
#pragma once

#include <string>

#include "chipcore/core/MemberBase.h"

namespace xmls {

class xString : public MemberBase {
public:
    xString() = default;
    // Null becomes empty text, because a std::string must not be assigned a null pointer.
    xString& operator=(const char* text) {
        m_text = text ? text : "";
        return *this;
    }
    xString& operator=(const std::string& text) {
        m_text = text;
        return *this;
    }
    const std::string& value() const { return m_text; }
    // The pointer goes stale once the text changes or the member is destroyed.
    const char* c_str() const { return m_text.c_str(); }
};

}  // namespace xmls
