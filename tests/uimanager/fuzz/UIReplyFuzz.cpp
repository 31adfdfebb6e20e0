// Any bytes as a UI host reply: the reader either fails with UIReplyError or yields fields whose
// texts lie within the input's length.
#include <cstdint>
#include <cstdlib>

#include "pkcs11/uimanager/UIReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const corvex::pkcs11::UIReply r = corvex::pkcs11::UIReply::parse(data, size);
        if (r.pin.size() > size || r.oldPin.size() > size || r.pin1.size() > size || r.pin2.size() > size) abort();
    } catch (const corvex::pkcs11::UIReplyError&) {
    }
    return 0;
}
