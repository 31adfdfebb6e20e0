// libFuzzer target over the manager's file and token inputs.
#include "manager/fuzz/ManagerInputsFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    managerfuzz::parseInputs(data, size);
    return 0;
}
