// The texts a dialog shows besides its fields and buttons: its header, its message, the refusal
// of the code given before and the tries left. No toolkit code: the tests read them as they are.
#pragma once

#include <string>
#include <vector>

#include "chipcore/i10n/LocalizationManager.h"
#include "uihost/Exchange.h"

namespace corvex::uihost {

std::wstring header(const Request& r, const chipcore::i10n::LocalizationManager& texts);
std::wstring message(const Request& r, const chipcore::i10n::LocalizationManager& texts);

// The secure-channel requests say why the code given before was not taken.
bool showsRefusal(const Request& r);

// Whether the request's tries left are shown: a PIN request's, or a secure-channel request's
// after a refusal the card gave them with, when the card said a count.
bool showsTries(const Request& r);

// The tries left as the request gave them.
std::wstring triesText(const Request& r, const chipcore::i10n::LocalizationManager& texts);

// The lines of what a dialog shows besides its fields and buttons (header, message, refusal,
// tries left), for the log.
std::vector<std::wstring> shownTexts(const Request& request, const chipcore::i10n::LocalizationManager& texts);

}  // namespace corvex::uihost
