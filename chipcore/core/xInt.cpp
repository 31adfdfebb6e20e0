/*
 * Converts between int and decimal text; text without a usable number reads as 0.
 */
#include "chipcore/core/xInt.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace xmls {

void xInt::AssignValue(int value) {
    m_text = std::to_string(value);
}

int xInt::value() const {
    const char* start = m_text.c_str();
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(start, &end, 10);
    // "12ab" gives 12; "3000000000" exceeds INT_MAX and gives 0.
    if (end == start || errno == ERANGE || v < INT_MIN || v > INT_MAX) return 0;
    return static_cast<int>(v);
}

}  // namespace xmls
