/*
 * Decides a flag from its text, ignoring case: "True" and "tRuE" count, while "1" and " true" do
 * not.
 */
#include "chipcore/core/xBool.h"

#include <cctype>

namespace xmls {

bool xBool::value() const {
    static const char kTrue[] = "TRUE";
    if (m_text.size() != sizeof(kTrue) - 1) return false;
    for (std::size_t i = 0; i < m_text.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(m_text[i])) != kTrue[i]) return false;
    return true;
}

}  // namespace xmls
