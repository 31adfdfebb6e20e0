// libFuzzer target over OPACITY's pairing-code path: the emulated PIV card with secure messaging
// asks for the pairing code on the contactless interface, the input gives the code and changes
// the card's answers (OpacityFuzz.h, cardOnce with the pairing code required).
#include "OpacityFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    opacityfuzz::cardOnce(data, size, 0x20);
    return 0;
}
