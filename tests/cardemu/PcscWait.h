// Waiting for pcscd to see a card come or go in a reader.
#pragma once

#include <PCSC/winscard.h>

#include <chrono>
#include <string>
#include <thread>

namespace cardemu {

// True when pcscd reports the reader with (present) or without a card within the timeout.
inline bool waitForCard(const std::string& reader, bool present,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return false;
    SCARD_READERSTATE state = {};
    state.szReader = reader.c_str();
    bool ok = false;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        const LONG rv = SCardGetStatusChange(context, 200, &state, 1);
        if (rv == SCARD_S_SUCCESS || rv == SCARD_E_TIMEOUT) {
            const bool has = (state.dwEventState & SCARD_STATE_PRESENT) != 0;
            if (has == present) {
                ok = true;
                break;
            }
            state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    SCardReleaseContext(context);
    return ok;
}

}  // namespace cardemu
