// The host's dialogs, one for each request: PIN entry, PIN change, PIN initialisation, the
// PIN-pad waiting dialog, and the card access number or pairing code.
#pragma once

#include <csignal>
#include <string>
#include <vector>

#include "chipcore/i10n/LocalizationManager.h"
#include "uihost/Exchange.h"

namespace corvex::uihost {

// What the dialog gave: the reply code and the values under their reply keys. The values are
// erased with the object.
struct DialogResult {
    int code = kError;
    Secret pin, oldPin, pin1, pin2;
    std::vector<ReplyValue> values() const;
};

// Set by the interrupt handler: the dialog that is up closes as cancelled.
extern volatile std::sig_atomic_t gInterrupted;

// Shows the request's dialog until the user answers, it times out or the host is interrupted.
// Runs inside a started wx application.
DialogResult showDialog(const Request& request, const chipcore::i10n::LocalizationManager& texts);

}  // namespace corvex::uihost
