// libFuzzer target over the public key templates of the PKCS#15 family's key commands.
#include "card/fuzz/KeyTemplateFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    keytemplatefuzz::run(data, size);
    return 0;
}
