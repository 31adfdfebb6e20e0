#include "chipcore/iso7816/tlv/DataElement.h"

namespace chipcore::iso7816 {

core::IntBuffer<uint8_t> DataElement::encoded() const {
    core::IntBuffer<uint8_t> out(encodedSize());
    encoded(out.ptr());
    return out;
}

}  // namespace chipcore::iso7816
