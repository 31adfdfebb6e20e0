// libFuzzer target over the BER-TLV and template decoders.
#include "iso7816-tlv/fuzz/TlvFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    tlvfuzz::parseAll(data, size);
    return 0;
}
