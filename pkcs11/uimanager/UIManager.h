// Asks the user through the UI host program: a PIN, a PIN change, a new PIN, an entry on the
// reader's PIN pad, a card access number (PACE) or a pairing code. Each request is one JSON
// object sent to a freshly started host, whose reply becomes a PKCS#11 result.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chipcore/core/IntBuffer.h"
#include "pkcs11/include/pkcs11.h"

namespace chipcore::datamodel {
class Credential;
}

namespace corvex::pkcs11 {

// What a secure-channel request tells of the code given before it (UIManager::CodeRefusal).
struct SecureChannelRefusal {
    bool refused = false;
    int tries = -1;
};

class UIManager {
public:
    using Secret = chipcore::core::IntBuffer<uint8_t>;
    // Fills the credential's remaining tries (255 when the card gives no count).
    using PinPadInfo = std::function<uint32_t(uint8_t& tryCounterLeft)>;
    // Runs the PIN-pad verification; 0 when the reader answered, with the card's status word.
    using PinPadVerify = std::function<uint32_t(uint16_t& statusWord)>;

    UIManager() = default;
    ~UIManager() = default;

    // The UI host program is there and may be run, and passes the bridge's checks against a
    // program another user could have changed (the reason of a refusal goes to the log). Without
    // it no dialog can be shown, and the callers take the branch they take with dialogs off.
    static bool hostAvailable();

    // A host that cannot be started, ends before it takes the request or without a reply, or
    // answers that it could show no dialog (no display) shows none: the PIN, PIN-change and
    // new-PIN requests then answer CKR_FUNCTION_CANCELED, the secure-channel requests false.
    // reader: the reader of the card the dialog asks for; its dialog closes when that card goes
    // (cardRemoved), answering CKR_CANCEL (false for the secure-channel requests).
    CK_RV pinAuthenticationUI(const chipcore::datamodel::Credential* credential, Secret& pin, int remainingTries,
                              const std::string& reader = {});
    CK_RV pinChangeUI(const chipcore::datamodel::Credential* credential, Secret& oldPin, Secret& newPin);
    CK_RV pinInitUI(const chipcore::datamodel::Credential* credential, Secret& newPin);
    CK_RV pinPadAuthenticationUI(const PinPadInfo& info, const PinPadVerify& verify);
    // The card refused the code given last for it: the next request says so ("refusal"), with the
    // tries the card said are left ("tryCounter"; tries -1: it did not say).
    using CodeRefusal = SecureChannelRefusal;
    bool canAuthenticationUI(uint32_t paceCredentialType, Secret& value, const std::string& reader = {},
                             CodeRefusal refusal = {});
    bool pairingCodeAuthenticationUI(Secret& value, const std::string& reader = {}, CodeRefusal refusal = {});

    // The card in that reader went: the dialogs that ask for it close, also one whose host is
    // still starting. Called with the reader events (the watcher's thread, or a call catching up).
    void cardRemoved(const std::string& reader);
    // Called as a dialog for a reader's card or a PIN-pad entry opens: the reader watcher must
    // then run, so that the card's going is seen while the user answers.
    void setEventsNeeded(std::function<void()> needed);
    // The card in a reader now: its insertion (non-zero), 0 when the reader has none, nothing when
    // it cannot be told. While a dialog for a reader's card is up its card is looked at with it,
    // and the dialog closes when the card went (whichever thread asked, the watcher's as well).
    using CardProbe = std::function<std::optional<uint64_t>(const std::string& reader)>;
    void setCardProbe(CardProbe probe);

    // The reply parsers; a reply that is not a JSON object, or holds a read key of another type,
    // throws. A secret is taken only from a reply whose "code" is 0.
    static CK_RV parseUIHostAuthenticationParameter(const std::string& reply, Secret& value);
    static CK_RV parseUIHostChangePinParameter(const std::string& reply, Secret& oldPin, Secret& newPin);
    static CK_RV parseUIHostInitPinParameter(const std::string& reply, Secret& newPin);

    // The credential's name in the dialog texts.
    static std::wstring getPinAuthenticationMsg(const chipcore::datamodel::Credential* credential);

    // The result of a PIN-pad verification from the card's status word.
    static CK_RV pinPadResult(uint16_t statusWord);

    // One open dialog for a reader's card, between its request and its host's end.
    struct OpenDialog {
        std::string reader;
        int32_t host = 0;
        bool cardGone = false;
    };
    // Records a dialog for the reader and closes it when its card went meanwhile; the guard
    // forgets it. A dialog for no reader is not recorded.
    class DialogScope {
    public:
        DialogScope(UIManager& ui, std::string reader);
        ~DialogScope();
        DialogScope(const DialogScope&) = delete;
        DialogScope& operator=(const DialogScope&) = delete;
        // Runs on the exchange's thread once the host is up.
        void started(int32_t host);

    private:
        void watch(CardProbe probe);

        UIManager& ui;
        std::shared_ptr<OpenDialog> dialog;
        std::mutex watchMutex;
        std::condition_variable watchChanged;
        bool over = false;
        std::thread watcher;
    };

private:
    void eventsNeeded();
    CardProbe cardProbe();

    std::mutex neededMutex;
    std::function<void()> needed;
    CardProbe probe;
    std::mutex openMutex;
    std::vector<std::shared_ptr<OpenDialog>> openDialogs;
};

}  // namespace corvex::pkcs11
