/*
 * Deep-copies one byte string into another; self-assignment changes nothing, and an empty source
 * clears the target.
 */
#include "chipcore/iso7816/tlv/OctetString.h"

#include <cstring>

namespace chipcore::iso7816 {

OctetString& OctetString::operator=(const OctetString& o) {
    if (this == &o) return *this;
    if (o.empty()) {
        clear();
        return *this;
    }
    resize(o.size());
    std::memcpy(ptr(), o.ptr(), o.size());
    return *this;
}

}  // namespace chipcore::iso7816
