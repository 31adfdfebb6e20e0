// A file path: two-byte file identifiers, most significant byte first, outermost first.
#pragma once

#include "chipcore/iso7816/tlv/OctetString.h"

namespace chipcore::iso7816 {

class Path : public OctetString {
public:
    Path() = default;
    explicit Path(const std::vector<uint8_t>& fids) : OctetString(fids) {}
    Path(const Path& o) : OctetString(o) {}
    Path& operator=(const Path& o) {
        OctetString::operator=(o);
        return *this;
    }
};

}  // namespace chipcore::iso7816
