// A registered member of a serialisable object: its value is kept as text.
#pragma once

#include <string>

namespace xmls {

class MemberBase {
public:
    MemberBase() = default;
    explicit MemberBase(std::string text) : m_text(std::move(text)) {}
    virtual ~MemberBase() = default;

    const std::string& text() const { return m_text; }
    std::string& text() { return m_text; }
    void setText(const std::string& text) { m_text = text; }

protected:
    std::string m_text;
};

}  // namespace xmls
