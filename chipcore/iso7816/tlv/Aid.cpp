#include "chipcore/iso7816/tlv/Aid.h"

#include "chipcore/core/Conversions.h"

namespace chipcore::iso7816 {

Aid::Aid(const std::string& hex) : OctetString(core::hexStringToBytes(hex)) {}

}  // namespace chipcore::iso7816
