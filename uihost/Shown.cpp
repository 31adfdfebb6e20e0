/*
 * Turns a request into the lines a dialog shows around its input. The command decides whether the
 * header and message come from the localized texts or from the request itself, and two predicates
 * decide whether the refusal and the tries left appear. shownTexts combines these same functions
 * into one ordered list.
 */
#include "uihost/Shown.h"

#include "chipcore/core/Conversions.h"

namespace corvex::uihost {

using chipcore::i10n::LocalizationManager;

std::wstring header(const Request& r, const LocalizationManager& texts) {
    switch (r.command) {
    case Command::PinAuthentication:
        return texts.getString("operation_pin_authentication");
    case Command::ChangePin:
        return texts.getString("operation_pin_change");
    case Command::InitPin:
        return texts.getString("operation_pin_reset");
    case Command::PinPad:
        return texts.getString("pinpad_dlg_title");
    case Command::Can:
    case Command::PairingCode:
        return chipcore::core::utf8_to_wstring(r.operation);
    }
    // Each enumerator returns above, so only a value outside the enumeration gets here.
    return {};
}

std::wstring message(const Request& r, const LocalizationManager& texts) {
    if (r.command == Command::PinPad) return texts.getString("pinpad_instruction");
    return chipcore::core::utf8_to_wstring(r.message);
}

namespace {

bool isSecureChannel(const Request& r) { return r.command == Command::Can || r.command == Command::PairingCode; }

}  // namespace

bool showsRefusal(const Request& r) { return isSecureChannel(r) && !r.refusal.empty(); }

bool showsTries(const Request& r) {
    const bool counted = r.command == Command::PinAuthentication || r.command == Command::PinPad || showsRefusal(r);
    // Both -1 (absent) and 255 are hidden, but 0 is shown. A Can request with 2 tries shows them
    // only if its refusal is not empty.
    return counted && r.tryCounter >= 0 && r.tryCounter != kNoTryCount;
}

std::wstring triesText(const Request& r, const LocalizationManager& texts) {
    // int64_t may be a plain long, so the cast makes the argument match %lld.
    return chipcore::core::format(L"%ls: %lld", texts.getString("remaining_try").c_str(),
                                  static_cast<long long>(r.tryCounter));
}

std::vector<std::wstring> shownTexts(const Request& request, const LocalizationManager& texts) {
    std::vector<std::wstring> lines{header(request, texts), message(request, texts)};
    if (showsRefusal(request)) lines.push_back(chipcore::core::utf8_to_wstring(request.refusal));
    if (showsTries(request)) lines.push_back(triesText(request, texts));
    return lines;
}

}  // namespace corvex::uihost
