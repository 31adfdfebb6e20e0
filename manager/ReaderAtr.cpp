/*
 * Trims the reader name, asks PC/SC once for that reader's state and copies the ATR out of the
 * answer; each failure gives an empty result.
 */
#include "manager/ReaderAtr.h"

#include <winscard.h>

#include <algorithm>
#include <cstring>

#include "manager/TextHelpers.h"

namespace corvex::manager {

std::vector<unsigned char> readerAtr(const std::string& readerName) {
    std::wstring wide = toWstring(readerName);
    trimSpace(wide);
    const std::string name = toString(wide);
    if (name.empty()) return {};
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return {};
    SCARD_READERSTATE state;
    std::memset(&state, 0, sizeof(state));
    // Only the pointer is stored, so name must outlive the status call.
    state.szReader = name.c_str();
    // With the state given as unaware and a timeout of 0, the call reports the present state at
    // once instead of waiting for a change.
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    std::vector<unsigned char> atr;
    // The high 16 bits of the event state count events; only the state bits are asked.
    if (SCardGetStatusChange(context, 0, &state, 1) == SCARD_S_SUCCESS &&
        (state.dwEventState & SCARD_STATE_PRESENT) && !(state.dwEventState & SCARD_STATE_UNKNOWN))
        atr.assign(state.rgbAtr, state.rgbAtr + std::min<DWORD>(state.cbAtr, sizeof(state.rgbAtr)));
    SCardReleaseContext(context);
    return atr;
}

}  // namespace corvex::manager
