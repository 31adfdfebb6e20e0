// The token lookup without the library lock, and the system-log events of failed log-ins.
#include <cstdio>
#include <string>

#include "chipcore/datamodel/eventlog/LogEvent.h"
#include "pkcs11/cryptoki/Cryptoki.h"
#include "pkcs11/slot/SlotManager.h"

namespace corvex::pkcs11 {

std::shared_ptr<SlotToken> Cryptoki::getToken(CK_SLOT_ID slotID, CK_RV& rv) {
    const std::shared_ptr<SlotManager> slots = managers().slots;
    if (!slots) {
        rv = CKR_SLOT_ID_INVALID;
        return nullptr;
    }
    InUse use;
    rv = checkSlot(*slots, slotID, use);
    return rv == CKR_OK ? use.token : nullptr;
}

void Cryptoki::authenticationFailureEvent(CK_RV rv, const char* credentialName, const CK_TOKEN_INFO& info) {
    const char* format = nullptr;
    if (rv == CKR_PIN_INCORRECT)
        format = "Authentication failed. A incorrect %s was entered. [Label: %s, Serial: %s]";
    else if (rv == CKR_PIN_LOCKED)
        format = "Authentication failed. The %s has been locked. [Label: %s, Serial: %s]";
    if (format == nullptr || !m_eventLog) return;
    const std::string label(reinterpret_cast<const char*>(info.label), sizeof(info.label));
    const std::string serial(reinterpret_cast<const char*>(info.serialNumber), sizeof(info.serialNumber));
    const int n = std::snprintf(nullptr, 0, format, credentialName, label.c_str(), serial.c_str());
    if (n < 0) return;
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, credentialName, label.c_str(), serial.c_str());
    text.pop_back();
    // Card text is data: it goes to the log as the argument of "%s", never as a format.
    m_eventLog->writeWarningEvent("%s", text.c_str());
}

}  // namespace corvex::pkcs11
