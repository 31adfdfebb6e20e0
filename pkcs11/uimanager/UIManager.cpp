/*
 * Each prompt builds a JSON request, exchange() adds the resource path and language and hands it
 * to a new host process, and the reply goes through UIReply before a secret is moved to the
 * caller. Prompts tied to a reader also hold a DialogScope, which lists the dialog under openMutex
 * and starts a thread polling the card, so that cardRemoved() can close the dialog while
 * exchange() still blocks. The PIN-pad prompt differs: a worker thread talks to the reader, and
 * the result comes from the card's status word, not from the reply. The hooks are copied under
 * neededMutex and run without it.
 */
#include "pkcs11/uimanager/UIManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "chipcore/core/Conversions.h"
#include "chipcore/core/Logger.h"
#include "chipcore/datamodel/Credential.h"
#include "chipcore/i10n/LocalizationManager.h"
#include "chipcore/ui/UIHostBridge.h"
#include "pkcs11/settings/HostLocation.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/uimanager/UIReply.h"

namespace corvex::pkcs11 {

namespace {

using chipcore::core::IntBuffer;
using nlohmann::json;

// The reply text holds the entered secrets: wiped before it is released.
struct ReplyText {
    std::string text;
    // As a destructor this also runs when a parser throws on a malformed reply.
    ~ReplyText() {
        if (!text.empty()) chipcore::core::detail::zeroize(text.data(), text.size());
    }
};

chipcore::i10n::Language language() {
    return gSettings ? gSettings->getLanguage() : chipcore::i10n::EN_US;
}

std::wstring localized(const std::string& key) {
    // Built once, on the first call, and used while no global manager is set.
    static const chipcore::i10n::LocalizationManager builtIn;
    const chipcore::i10n::LocalizationManager& texts = gLocalizationManager ? *gLocalizationManager : builtIn;
    return texts.getString(key, language());
}

std::string localizedUtf8(const std::string& key) {
    return chipcore::core::wstring_to_utf8(localized(key));
}

// The request as compact text with its keys in byte order; throws on text that is not UTF-8.
std::string requestText(json request) {
    request["path"] = resourcePath();
    request["language"] = static_cast<int32_t>(language());
    // Indent -1 gives the compact form; the strict handler makes dump() throw instead of replacing
    // bad bytes.
    return request.dump(-1, ' ', false, json::error_handler_t::strict);
}

// One exchange with a new host: its result, the reply and the host's id (0 when none started).
// A host that cannot be started is reported in the library's log only.
int32_t exchange(const json& request, ReplyText& reply, int32_t& pid,
                 const std::function<void(int32_t)>& onStarted = {}) {
    const std::string host = mainBundle();
    const std::vector<uint8_t> payload = chipcore::ui::wrapUIPayload(requestText(request));
    pid = 0;
    // Cleared so that a value left by an earlier call is not logged as the reason when the bridge
    // gives no text in why.
    errno = 0;
    std::string why;
    const int32_t result = chipcore::ui::executeGuiCommand(host, payload, reply.text, true, &pid, onStarted, &why);
    // A failure with a positive pid is a host that did start; it is left to the caller and not
    // logged here.
    if (result != 0 && pid <= 0) {
        // Saved before the logging below, whose own calls may change errno.
        const int error = errno;
        chipcore::core::Logger::error(gLogger.get(), "UI host %s could not be started: %s", host.c_str(),
                                      why.empty() ? std::strerror(error) : why.c_str());
    }
    return result;
}

bool notStarted(int32_t result, int32_t pid) { return result != 0 && pid <= 0; }

// Closes the dialog of the host started for this request, and no other one.
struct CloseDialog {
    const int32_t& pid;
    // The guard is made after the exchange, so pid is settled by then; 0 means no host, and
    // nothing is sent.
    ~CloseDialog() {
        if (pid > 0) chipcore::ui::hideGuiDialog(pid);
    }
};

// The host's own failure code: it showed no dialog (no display, a request it does not serve).
constexpr int32_t kHostFailed = -1;

// A reply must carry a code to count as an answer: {"code":0} gives CKR_OK, {"code":-2}
// CKR_CANCEL, while {} and {"code":5} both give CKR_GENERAL_ERROR.
CK_RV codeResult(const UIReply& r) {
    if (!r.hasCode) return CKR_GENERAL_ERROR;
    if (r.code == 0) return CKR_OK;
    if (r.code == -2) return CKR_CANCEL;
    // No dialog was shown, so nothing was entered: as for a host that could not be started.
    if (r.code == kHostFailed) return CKR_FUNCTION_CANCELED;
    return CKR_GENERAL_ERROR;
}

// A malformed reply throws UIReplyError from here; the PIN prompts let it pass to their caller,
// the secure-channel prompts turn it into false.
UIReply parse(const std::string& reply) {
    return UIReply::parse(reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
}

bool sameSecret(const IntBuffer<uint8_t>& a, const IntBuffer<uint8_t>& b) {
    if (a.size() != b.size()) return false;
    uint8_t diff = 0;
    // Differences are gathered over the full length without an early exit, so the time taken does
    // not tell where two entries of equal length first differ. Two empty entries count as equal.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= a.ptr()[i] ^ b.ptr()[i];
    return diff == 0;
}

// names is how often the credential's name is handed to the pattern: 2 for the PIN change, 1 for
// the other prompts. A translated pattern must not take more arguments than that.
std::string messageFor(const char* key, const chipcore::datamodel::Credential* credential, int names) {
    const std::wstring name = UIManager::getPinAuthenticationMsg(credential);
    const std::wstring pattern = localized(key);
    const std::wstring text = names == 2 ? chipcore::core::format(pattern.c_str(), name.c_str(), name.c_str())
                                         : chipcore::core::format(pattern.c_str(), name.c_str());
    return chipcore::core::wstring_to_utf8(text);
}

// Types 1 to 4 follow the password numbering of PACE (MRZ, CAN, PIN, PUK). An unlisted type yields
// an empty key, not an error.
const char* paceLabelKey(uint32_t type) {
    switch (type) {
    case 1:
        return "mrz";
    case 2:
        return "can";
    case 3:
        return "pin";
    case 4:
        return "puk";
    case 5:
        return "mrz_info";
    case 6:
        return "mrz_hashed";
    default:
        return "";
    }
}

// The PIN-change and new-PIN requests. A host that took no request (not started, or gone
// before it) showed no dialog.
template <class Parse>
CK_RV askNewPin(const char* cmd, const std::string& message, const Parse& parse) {
    // These prompts are given no count of remaining tries, so -1 is sent in its place.
    const json request = {{"cmd", cmd}, {"tryCounter", -1}, {"message", message}};
    ReplyText reply;
    int32_t pid = 0;
    const int32_t result = exchange(request, reply, pid);
    // A host that ended without a reply (one that could not open its display) showed none either.
    if (result != 0 || reply.text.empty()) return CKR_FUNCTION_CANCELED;
    // Stands before the parse so that the dialog is closed even when parse throws on a malformed
    // reply.
    CloseDialog close{pid};
    return parse(reply.text);
}

// The PACE and pairing-code requests: true exactly when the reply gives CKR_OK.
bool askSecureChannelCredential(UIManager& ui, json request, UIManager::Secret& value, const std::string& reader,
                                const UIManager::CodeRefusal& refusal) {
    request["operation"] = localizedUtf8("password_authenticated_connection_establishment");
    if (refusal.refused) {
        // The caller must have put credential_label in the request as text: for a missing key
        // operator[] would insert null, and get() would throw.
        const std::wstring label = chipcore::core::utf8_to_wstring(request["credential_label"].get<std::string>());
        request["refusal"] = chipcore::core::wstring_to_utf8(
            chipcore::core::format(localized("secure_channel_code_refused").c_str(), label.c_str()));
        // A count of 0 is sent too; a negative one means the card gave none, and the key is left
        // out.
        if (refusal.tries >= 0) request["tryCounter"] = refusal.tries;
    }
    ReplyText reply;
    int32_t pid = 0;
    // Opened before the exchange, so the card is watched while the host starts and while the user
    // types. On return the guards unwind in reverse: the dialog is closed first, then the watcher
    // is joined and the entry forgotten, and the reply text is wiped last.
    UIManager::DialogScope scope(ui, reader);
    const int32_t result = exchange(request, reply, pid, [&](int32_t host) { scope.started(host); });
    // A host that started and then failed goes on to the parse; an empty reply fails there at the
    // missing brace and ends as false too.
    if (notStarted(result, pid)) return false;
    CloseDialog close{pid};
    try {
        // Cancel and error codes all become false here, so the caller cannot tell them apart.
        return UIManager::parseUIHostAuthenticationParameter(reply.text, value) == CKR_OK;
    } catch (const UIReplyError&) {
        return false;
    }
}

}  // namespace

bool UIManager::hostAvailable() {
    const std::string host = mainBundle();
    if (host.empty()) return false;
    std::string why;
    const int program = chipcore::ui::openHostProgram(host, &why);
    // errno still holds the reason of the refused open. Refusals other than EPERM, such as a
    // missing program, return false without a log entry.
    if (program < 0) {
        // A program that is there but could have been changed by another user is not run.
        if (errno == EPERM)
            chipcore::core::Logger::error(gLogger.get(), "UI host %s is not used: %s", host.c_str(), why.c_str());
        return false;
    }
    ::close(program);
    // The descriptor served the bridge's checks; whether this process's real user may execute the
    // file is asked separately.
    return ::access(host.c_str(), X_OK) == 0;
}

// Display modes 1 and 2 pick a translated name by purpose, and any other mode shows the
// credential's own label. Purpose 1, for example, reads "signature_pin" in mode 1, "estonian_pin2"
// in mode 2 and the label in mode 0. In modes 1 and 2 an unlisted purpose falls back to "pin", so
// the label is not used there.
std::wstring UIManager::getPinAuthenticationMsg(const chipcore::datamodel::Credential* credential) {
    if (credential == nullptr) return {};
    const int purpose = static_cast<int>(credential->getSecretPurpose());
    const int mode = gSettings ? gSettings->getCredentialDisplayMode() : 0;
    const char* key = nullptr;
    if (mode == 1) {
        switch (purpose) {
        case 1:
            key = "signature_pin";
            break;
        case 2:
            key = "signature_puk";
            break;
        case 3:
            key = "administrator_pin";
            break;
        case 4:
            key = "puk";
            break;
        case 7:
            key = "digital_signature_pin";
            break;
        case 8:
            key = "digital_signature_puk";
            break;
        default:
            key = "pin";
        }
    } else if (mode == 2) {
        switch (purpose) {
        case 0:
            key = "estonian_pin1";
            break;
        case 1:
            key = "estonian_pin2";
            break;
        case 4:
            key = "puk";
            break;
        default:
            key = "pin";
        }
    }
    if (key) return localized(key);
    return chipcore::core::utf8_to_wstring(credential->getLabel());
}

CK_RV UIManager::parseUIHostAuthenticationParameter(const std::string& reply, Secret& value) {
    UIReply r = parse(reply);
    const CK_RV rv = codeResult(r);
    // The secret is moved out, not copied. A code of 0 without "pin" still gives CKR_OK and leaves
    // value as it was.
    if (rv == CKR_OK && r.hasPin) value = std::move(r.pin);
    return rv;
}

CK_RV UIManager::parseUIHostChangePinParameter(const std::string& reply, Secret& oldPin, Secret& newPin) {
    UIReply r = parse(reply);
    // Compared before the code is looked at, so two differing entries give CKR_PIN_INCORRECT
    // whatever code the host sent, and neither output is touched.
    if (r.hasPin1 && r.hasPin2 && !sameSecret(r.pin1, r.pin2)) return CKR_PIN_INCORRECT;
    const CK_RV rv = codeResult(r);
    if (rv == CKR_OK) {
        // The new PIN needs both entries, known to be equal by now; the old PIN is taken on its
        // own.
        if (r.hasPin1 && r.hasPin2) newPin = std::move(r.pin1);
        if (r.hasOldPin) oldPin = std::move(r.oldPin);
    }
    return rv;
}

CK_RV UIManager::parseUIHostInitPinParameter(const std::string& reply, Secret& newPin) {
    UIReply r = parse(reply);
    if (r.hasPin1 && r.hasPin2 && !sameSecret(r.pin1, r.pin2)) return CKR_PIN_INCORRECT;
    const CK_RV rv = codeResult(r);
    // With one entry missing newPin stays unchanged, although the result can still be CKR_OK.
    if (rv == CKR_OK && r.hasPin1 && r.hasPin2) newPin = std::move(r.pin1);
    return rv;
}

UIManager::DialogScope::DialogScope(UIManager& owner, std::string reader) : ui(owner) {
    // dialog then stays null, which started() and the destructor take as nothing to do; no watcher
    // runs.
    if (reader.empty()) return;
    dialog = std::make_shared<OpenDialog>();
    dialog->reader = std::move(reader);
    {
        std::lock_guard<std::mutex> lock(ui.openMutex);
        ui.openDialogs.push_back(dialog);
    }
    // Recorded first: a card gone before the watcher runs is among the first things it tells.
    ui.eventsNeeded();
    // Without a probe no thread starts, and the dialog closes only through a cardRemoved() call
    // from the reader events. The thread uses this object, so the destructor has to join it.
    if (CardProbe probe = ui.cardProbe()) watcher = std::thread([this, probe = std::move(probe)] { watch(probe); });
}

UIManager::DialogScope::~DialogScope() {
    if (!dialog) return;
    if (watcher.joinable()) {
        {
            // Set under watchMutex so that the watcher cannot miss it between testing over and
            // going to sleep.
            std::lock_guard<std::mutex> lock(watchMutex);
            over = true;
        }
        watchChanged.notify_all();
        watcher.join();
    }
    // Taken only after the join: the watcher may be inside cardRemoved(), which needs openMutex,
    // and joining while holding it would deadlock.
    std::lock_guard<std::mutex> lock(ui.openMutex);
    std::erase(ui.openDialogs, dialog);
}

// The card the dialog asks for, looked at until the dialog ends: gone, or another one in its
// place, the dialog closes.
void UIManager::DialogScope::watch(CardProbe probe) {
    // The first definite reading is the card to compare with. Readings of nothing, 7, 7, 0 close
    // the dialog at the 0, and 7 followed by 8 closes it as well, since the card was exchanged. A
    // first reading of 0 closes it at once.
    std::optional<uint64_t> first;
    std::unique_lock<std::mutex> lock(watchMutex);
    while (!over) {
        // The probe runs unlocked so that the destructor can set over meanwhile; its join still
        // waits for a running probe to return.
        lock.unlock();
        const std::optional<uint64_t> now = probe(dialog->reader);
        if (now && !first) first = now;
        if (now && (*now == 0 || *now != *first)) {
            ui.cardRemoved(dialog->reader);
            return;
        }
        lock.lock();
        // Looks again after 100 ms, or wakes at once when the dialog ends.
        watchChanged.wait_for(lock, std::chrono::milliseconds(100), [this] { return over; });
    }
}

UIManager::CardProbe UIManager::cardProbe() {
    std::lock_guard<std::mutex> lock(neededMutex);
    // A copy, so the watcher keeps a usable function even if setCardProbe() replaces it meanwhile.
    return probe;
}

void UIManager::setCardProbe(CardProbe function) {
    std::lock_guard<std::mutex> lock(neededMutex);
    probe = std::move(function);
}

void UIManager::DialogScope::started(int32_t host) {
    if (!dialog) return;
    std::lock_guard<std::mutex> lock(ui.openMutex);
    dialog->host = host;
    // The card may have gone while the host was starting, when cardRemoved() had no pid to close
    // and could only set cardGone. Both run under openMutex, so whichever comes second sees what
    // the first one stored and closes the dialog.
    if (dialog->cardGone && host > 0) chipcore::ui::hideGuiDialog(host);
}

void UIManager::setEventsNeeded(std::function<void()> function) {
    std::lock_guard<std::mutex> lock(neededMutex);
    needed = std::move(function);
}

void UIManager::eventsNeeded() {
    std::function<void()> function;
    {
        std::lock_guard<std::mutex> lock(neededMutex);
        function = needed;
    }
    // Called without the lock, so a hook that sets a new hook does not deadlock on neededMutex.
    if (function) function();
}

void UIManager::cardRemoved(const std::string& reader) {
    std::lock_guard<std::mutex> lock(openMutex);
    for (const std::shared_ptr<OpenDialog>& dialog : openDialogs) {
        if (dialog->reader != reader) continue;
        // Set even while host is 0, for started() to act on. The entry stays in the list until its
        // DialogScope ends.
        dialog->cardGone = true;
        if (dialog->host > 0) {
            chipcore::core::Logger::info(gLogger.get(), "The card in %s went: its dialog closes", reader.c_str());
            chipcore::ui::hideGuiDialog(dialog->host);
        }
    }
}

CK_RV UIManager::pinAuthenticationUI(const chipcore::datamodel::Credential* credential, Secret& pin,
                                     int remainingTries, const std::string& reader) {
    if (credential == nullptr) return CKR_ARGUMENTS_BAD;
    const json request = {{"cmd", "PINAuthentication"},
                          {"tryCounter", remainingTries},
                          {"message", messageFor("please_enter_your_code", credential, 1)}};
    ReplyText reply;
    int32_t pid = 0;
    DialogScope scope(*this, reader);
    const int32_t result = exchange(request, reply, pid, [&](int32_t host) { scope.started(host); });
    CloseDialog close{pid};
    // A host that took no request (not started, or gone before it), or ended without a reply,
    // showed no dialog.
    if (result != 0 || reply.text.empty()) return CKR_FUNCTION_CANCELED;
    return parseUIHostAuthenticationParameter(reply.text, pin);
}

CK_RV UIManager::pinChangeUI(const chipcore::datamodel::Credential* credential, Secret& oldPin, Secret& newPin) {
    // Refused here because getPinAuthenticationMsg() answers null with an empty name, and the
    // dialog would ask for a code without saying which.
    if (credential == nullptr) return CKR_ARGUMENTS_BAD;
    return askNewPin("ChangePIN", messageFor("please_enter_your_old_code_then_new_twice", credential, 2),
                     [&](const std::string& reply) { return parseUIHostChangePinParameter(reply, oldPin, newPin); });
}

CK_RV UIManager::pinInitUI(const chipcore::datamodel::Credential* credential, Secret& newPin) {
    if (credential == nullptr) return CKR_ARGUMENTS_BAD;
    return askNewPin("InitPin", messageFor("please_enter_your_code_twice", credential, 1),
                     [&](const std::string& reply) { return parseUIHostInitPinParameter(reply, newPin); });
}

bool UIManager::canAuthenticationUI(uint32_t paceCredentialType, Secret& value, const std::string& reader,
                                    CodeRefusal refusal) {
    return askSecureChannelCredential(*this,
                                      {{"cmd", "CANAuthentication"},
                                       {"message", localizedUtf8("enter_shared_secret")},
                                       {"credential_label", localizedUtf8(paceLabelKey(paceCredentialType))}},
                                      value, reader, refusal);
}

bool UIManager::pairingCodeAuthenticationUI(Secret& value, const std::string& reader, CodeRefusal refusal) {
    return askSecureChannelCredential(*this,
                                      {{"cmd", "PairingCodeAuthentication"},
                                       {"message", localizedUtf8("smartcard_pairing_request")},
                                       {"credential_label", localizedUtf8("pairing_code")}},
                                      value, reader, refusal);
}

// In 63Cx the last digit is the number of tries left: 0x63C2 is a wrong PIN with two left, while
// 0x63C0 has none left and counts as locked, like 0x6983. A word outside the listed ones, such as
// 0x6300, gives CKR_GENERAL_ERROR.
CK_RV UIManager::pinPadResult(uint16_t sw) {
    if (sw == 0x9000) return CKR_OK;
    if (sw == 0x63C0 || sw == 0x6983) return CKR_PIN_LOCKED;
    if (sw >= 0x63C1 && sw <= 0x63CF) return CKR_PIN_INCORRECT;
    if (sw == 0x6400 || sw == 0x6401) return CKR_CANCEL;
    if (sw == 0x6402) return CKR_ARGUMENTS_BAD;
    if (sw == 0x6403) return CKR_PIN_INVALID;
    return CKR_GENERAL_ERROR;
}

CK_RV UIManager::pinPadAuthenticationUI(const PinPadInfo& info, const PinPadVerify& verify) {
    if (!info) throw std::invalid_argument("pinPadAuthenticationUI: no credential information");
    eventsNeeded();
    // Stays 255 when info() writes nothing; its return value is not looked at.
    uint8_t tryCounterLeft = 255;
    info(tryCounterLeft);
    const uint32_t timeout = gSettings ? static_cast<uint32_t>(gSettings->getPinPadTimeout()) : 0;
    const json request = {{"cmd", "PINPadAuthentication"},
                          {"tryCounter", static_cast<uint32_t>(tryCounterLeft)},
                          {"timeout", timeout}};

    // The worker closes the dialog of this request's host once the reader has answered: when the
    // host is not up yet it waits for it, and when the exchange is over it sends nothing.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        int32_t host = 0;
        bool over = false;
    } shared;
    CK_RV result = CKR_GENERAL_ERROR;
    std::thread worker([&] {
        // An exception leaving a thread's function ends the process, so whatever verify throws
        // becomes an error result.
        try {
            uint16_t sw = 0;
            result = verify && verify(sw) == 0 ? pinPadResult(sw) : CKR_GENERAL_ERROR;
        } catch (...) {
            result = CKR_GENERAL_ERROR;
        }
        std::unique_lock<std::mutex> lock(shared.mutex);
        shared.changed.wait(lock, [&] { return shared.host > 0 || shared.over; });
        // The lock is still held, so the exchange cannot be marked over between this test and the
        // call, and the pid is not used after that.
        if (!shared.over) chipcore::ui::hideGuiDialog(shared.host);
    });
    auto announce = [&](int32_t pid) {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.host = pid;
        shared.changed.notify_all();
    };
    ReplyText reply;
    int32_t pid = 0;
    try {
        // The outcome is ignored on purpose of the design: even without a dialog the entry on the
        // reader goes on, and its status word decides.
        exchange(request, reply, pid, announce);
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.over = true;
        }
        shared.changed.notify_all();
        // The worker uses locals of this function, and destroying a joinable thread would end the
        // process, so it is joined before the exception goes on.
        worker.join();
        throw;
    }
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.over = true;
    }
    shared.changed.notify_all();
    // Waits for the reader if the dialog ended first. The worker writes result before it ends, so
    // reading it after the join needs no lock.
    worker.join();
    return result;
}

}  // namespace corvex::pkcs11
