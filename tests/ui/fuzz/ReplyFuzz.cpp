// libFuzzer target over the framing of the UI host's messages and the unwrapping of its replies.
#include "ui/fuzz/ReplyFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    replyfuzz::readReplies(data, size);
    return 0;
}
