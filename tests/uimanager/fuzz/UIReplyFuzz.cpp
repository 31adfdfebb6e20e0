// Any bytes as a UI host reply: the reader either fails with UIReplyError or yields fields whose
// texts lie within the input's length; then the same text as the library's three dialogs read
// it (PIN entry, PIN change, PIN initialisation), whose values on success lie within it too and
// whose verdicts agree with the reply's code.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pkcs11/uimanager/UIManager.h"
#include "pkcs11/uimanager/UIReply.h"

namespace {

using corvex::pkcs11::UIManager;

// The verdicts the dialogs' readers may give.
bool known(CK_RV rv) {
    return rv == CKR_OK || rv == CKR_CANCEL || rv == CKR_FUNCTION_CANCELED || rv == CKR_GENERAL_ERROR ||
           rv == CKR_PIN_INCORRECT;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const corvex::pkcs11::UIReply r = corvex::pkcs11::UIReply::parse(data, size);
        if (r.pin.size() > size || r.oldPin.size() > size || r.pin1.size() > size || r.pin2.size() > size) abort();
    } catch (const corvex::pkcs11::UIReplyError&) {
        // The dialogs' readers see the same refusal.
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    UIManager::Secret pin, oldPin, newPin, initPin;
    const CK_RV auth = UIManager::parseUIHostAuthenticationParameter(text, pin);
    const CK_RV change = UIManager::parseUIHostChangePinParameter(text, oldPin, newPin);
    const CK_RV init = UIManager::parseUIHostInitPinParameter(text, initPin);
    if (!known(auth) || !known(change) || !known(init)) abort();
    // Only the two new PINs may differ in a way the entry dialog does not look at.
    if (auth == CKR_PIN_INCORRECT || (change != init)) abort();
    if (change != CKR_PIN_INCORRECT && change != auth) abort();
    if (pin.size() > size || oldPin.size() > size || newPin.size() > size || initPin.size() > size) abort();
    if (auth != CKR_OK && !pin.empty()) abort();
    if (change != CKR_OK && (!oldPin.empty() || !newPin.empty() || !initPin.empty())) abort();
    return 0;
}
