/*
 * Stores a time as decimal text, converted through long long.
 */
#include "chipcore/core/xTime_t.h"

#include <string>

namespace xmls {

void xTime_t::AssignValue(time_t value) {
    m_text = std::to_string(static_cast<long long>(value));
}

}  // namespace xmls
