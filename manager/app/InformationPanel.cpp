/*
 * Shows the state of the token in the current slot and opens the wizard pages that set a token up.
 * The page is built by a factory registered at namespace scope. refreshMainPanel takes the slot
 * manager's mutex, picks one of four cases (no slot, no card, unreadable card, readable card) and
 * fills the labels. For an initialised card it passes each credential through credentialLine,
 * which picks text and colour by one shared order of tests and may also overwrite the token state.
 * readCard makes much the same slot calls without touching a control. The settings decide which
 * rows and buttons may appear, and m_pageColour holds the neutral text colour for values that need
 * no warning.
 */
#include "manager/app/InformationPanel.h"

#include <wx/notebook.h>

#include "manager/CardSteps.h"
#include "manager/Settings.h"
#include "manager/TextHelpers.h"
#include "manager/app/CorvexManagerFrame.h"
#include "manager/app/PageSupport.h"
#include "manager/app/PinPolicyPanels.h"
#include "manager/app/ReInitPanel.h"
#include "manager/forms/FormHelpers.h"

namespace corvex::manager {

namespace {

// Constructing this object is what hands the factory to PageRegistrar, so it has to stay at
// namespace scope even though its name is not used again here. The lambda's parameter list is the
// registrar's signature, which is why the settings argument is there but unnamed.
const PageRegistrar kRegistration(PageKind::INFORMATION,
                                  [](SlotsManager* slots, CorvexManagerFrame* frame, wxWindow* notebook,
                                     const Settings&) -> IPanel* {
                                      // The policy reader goes onto the slot manager before the
                                      // panel exists, since both readCard and refreshMainPanel ask
                                      // slots for their PIN policy.
                                      installCardPolicyReader(*slots);
                                      return new MainPanel(slots, frame, notebook, kInformationPageId,
                                                           wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
                                  });

const wxColour kRed(255, 0, 0);
const wxColour kOrange(255, 128, 0);

// One bit per credential line, tested against the CheckCardOperationalState setting in
// credentialLine. With a setting of 5, the PIN (1) and the signature PIN (4) count for the whole
// card, while the PUK does not, as 5 & 2 is 0.
enum LineBit { PIN_BIT = 1, PUK_BIT = 2, SIG_PIN_BIT = 4, SIG_PUK_BIT = 8, ADV_PIN_BIT = 16, ADV_PUK_BIT = 32,
               BIO_BIT = 64 };

// Text and colour are set together so that a label which was red or orange for the last token does
// not keep that colour with a new text.
void set(wxStaticText* value, const wxString& text, const wxColour& colour) {
    value->SetLabel(text);
    value->SetForegroundColour(colour);
}

}  // namespace

MainPanel::MainPanel(SlotsManager* manager, CorvexManagerFrame* frame, wxWindow* parent, int id,
                     const wxPoint& pos, const wxSize& size, long style)
    : MainPanelUI(parent, id, pos, size, style, wxEmptyString) {
    m_slotsManager = manager;
    m_mainFrame = frame;
    // Both buttons start hidden; refreshMainPanel shows them once it has found a card state and a
    // setting that allow them.
    m_reinitializeButton->Hide();
    m_recycleButton->Hide();
    // Rows that depend on a setting get their first visibility here, before any card has been
    // looked at. The signature rows are decided again on a refresh, when it is known whether the
    // credential exists and is not virtual.
    const Settings& s = *frame->getSettings();
    showRow(m_appletVersionLabel, m_appletVersion, s.DisplayAppletVersion.value());
    showRow(m_sigPinLabel, m_sigPin, s.DisplaySignaturePinTryCounter.value());
    showRow(m_sigPukLabel, m_sigPuk, s.DisplaySignaturePukTryCounter.value());
    showRow(m_freeMemoryLabel, m_freeMemory, s.AllowViewFreeMemory.value());
    showRow(m_platformLabel, m_platform, s.AllowViewPlatform.value());
    showRow(m_atrLabel, m_atr, s.AllowViewAtr.value());
}

void MainPanel::updateView() {
    refreshMainPanel();
}

void MainPanel::showCredentialLine(wxStaticText* caption, wxStaticText* value, bool show) {
    caption->Show(show);
    value->Show(show);
}

void MainPanel::showAsBlocked(wxStaticText* value) {
    set(value, _("Blocked"), kRed);
}
void MainPanel::showAsPermanentlyBlocked(wxStaticText* value) {
    set(value, _("Permanently blocked"), kRed);
}
void MainPanel::showAsLastTry(wxStaticText* value) {
    set(value, _("Warning - Last try"), kOrange);
}
void MainPanel::showAsNotAvailable(wxStaticText* value) {
    set(value, _("Not available"), m_pageColour);
}

void MainPanel::tokenState(const wxString& text, const wxColour& colour) {
    set(m_tokenState, text, colour);
}

// Fills the device rows when there is nothing to read: absent gives "Absent", otherwise a card is
// there but could not be read and the state is "Unknown token". It uses m_pageColour, so
// refreshMainPanel sets that member before calling here.
void MainPanel::emptySecurityDeviceData(bool absent) {
    for (wxStaticText* v : {m_tokenLabel, m_model, m_manufacturer, m_serial, m_appletVersion, m_freeMemory})
        v->SetLabel("--");
    tokenState(absent ? _("Absent") : _("Unknown token"), m_pageColour);
    const Settings& s = *m_mainFrame->getSettings();
    m_atr->SetLabel("--");
    showRow(m_atrLabel, m_atr, s.AllowViewAtr.value());
    m_platform->SetLabel("--");
    showRow(m_platformLabel, m_platform, s.AllowViewPlatform.value());
}

// Changes the texts alone; rows stay shown or hidden as they were, and colours are left to the
// caller.
void MainPanel::emptyCredentialCounters() {
    for (wxStaticText* v : {m_pin, m_puk, m_advSigPin, m_advSigPuk, m_sigPin, m_sigPuk, m_biometric})
        v->SetLabel("--");
}

void MainPanel::showCredentialInformation(bool show) {
    showRow(m_pinLabel, m_pin, show);
    showRow(m_pukLabel, m_puk, show);
    showRow(m_advSigPinLabel, m_advSigPin, show);
    showRow(m_advSigPukLabel, m_advSigPuk, show);
    showRow(m_sigPinLabel, m_sigPin, show);
    showRow(m_sigPukLabel, m_sigPuk, show);
    showRow(m_biometricLabel, m_biometric, show);
}

// The order of the tests is the rule. Blocked and last-try flags come before the count, so a
// locked credential is reported as such even when its tries could not be read; a negative count
// then means no status at all. Only after that is the transport state looked at. The caller passes
// blocked and permanentlyBlocked already worked out, and blocked wins if both are true.
void MainPanel::credentialLine(wxStaticText* value, bool blocked, bool permanentlyBlocked, bool lastTry, int tries,
                               unsigned long state, int bit) {
    // Taken again here because the public display methods reach this point without going through
    // refreshMainPanel.
    m_pageColour = GetForegroundColour();
    const Settings& s = *m_mainFrame->getSettings();
    if (blocked) return showAsBlocked(value);
    if (permanentlyBlocked) return showAsPermanentlyBlocked(value);
    if (lastTry) return showAsLastTry(value);
    if (tries < 0) return showAsNotAvailable(value);
    const wxString count = forms::fillNumbers(_("%d tries remaining"), tries);
    // State 3 is the transport state. Without a virtual slot, a credential whose bit is set gets
    // the card-wide message and turns the token state to "Non-Operational"; one whose bit is clear
    // gets the PIN message and leaves the token state alone. With a virtual slot the PIN message
    // is used in both cases, and the token state changes too.
    if (state == 3) {
        const bool virtualSlot = s.UseVirtualSlot.value();
        const bool cardWide = (s.CheckCardOperationalState.value() & bit) != 0;
        wxString text = virtualSlot || !cardWide
                            ? _("PIN is not operational yet as it is in transport mode. Change your PIN to activate it")
                            : _("Card is not operational yet: Change your PIN to activate the card");
        // The count is added only if the setting allows it, so 3 tries would end the message with
        // "(3 tries remaining)".
        if (s.DisplayPinTryCounter.value()) text += _(" ") + _("(") + count + _(")");
        set(value, text, kOrange);
        if (virtualSlot || cardWide) tokenState(_("Non-Operational"), kOrange);
        return;
    }
    set(value, s.DisplayPinTryCounter.value() ? count : _("OK"), m_pageColour);
}

void MainPanel::displayFreeMemory(Slot* slot) {
    if (!m_mainFrame->getSettings()->AllowViewFreeMemory.value()) {
        showRow(m_freeMemoryLabel, m_freeMemory, false);
        // The row has just gone, so the panel is sized again to its remaining contents.
        Fit();
        return;
    }
    // The slot gives the figure as text, and "-1" stands for no figure; any other text is shown as
    // it is, followed by the unit.
    const std::string memory = slot->getFreeMemory();
    m_freeMemory->SetLabel(memory == "-1" ? _("Not available") : wxString(memory) + _(" ") + _("bytes"));
}

// Tries and state come from the caller, while the lock and last-try flags are read from the slot
// here. This sets the text but does not bring back a hidden row; refreshMainPanel does that
// afterwards.
void MainPanel::displayPukInfo(Slot* slot, int tries, unsigned long state) {
    const Credential* puk = slot->getPuk();
    if (!puk) {
        showRow(m_pukLabel, m_puk, false);
        return;
    }
    const int flags = slot->getPUKState();
    const bool locked = (flags & 4) != 0;
    // An unblockId of 0 or 255 means that no other credential can unblock the PUK. With flags 4,
    // an unblockId of 3 gives "Blocked" and one of 255 gives "Permanently blocked".
    const bool unblockable = puk->unblockId != 0 && puk->unblockId != 255;
    credentialLine(m_puk, locked && unblockable, locked && !unblockable, (flags & 2) != 0, tries, state, PUK_BIT);
}

namespace {

// Tries and state of a credential by id; -1 when it cannot be read.
void statusOf(Slot* slot, const Credential* c, int& tries, unsigned long& state) {
    // Both outputs are written on every path, so the caller may leave its variables uninitialised.
    // A failed call forces the tries to -1, which credentialLine shows as "Not available",
    // whatever the call had stored.
    std::int32_t t = -1;
    unsigned st = 0;
    if (slot->getCredentialInfo(c->id, t, st) != CKR_OK) t = -1;
    tries = t;
    state = st;
}

}  // namespace

// The row is hidden when the setting is off, the credential is missing or it is virtual. Otherwise
// the count alone decides: 0 is blocked, 1 is the last try, -1 is not available. This line never
// says permanently blocked.
void MainPanel::displaySignPinInfo(Slot* slot) {
    const Credential* c = slot->getSignaturePin();
    if (!m_mainFrame->getSettings()->DisplaySignaturePinTryCounter.value() || !c || c->isVirtual) {
        showRow(m_sigPinLabel, m_sigPin, false);
        return;
    }
    std::int32_t tries = -1;
    unsigned state = 0;
    if (slot->getSignaturePinInfo(tries, state) != CKR_OK) tries = -1;
    credentialLine(m_sigPin, tries == 0, false, tries == 1, tries, state, SIG_PIN_BIT);
    showRow(m_sigPinLabel, m_sigPin, true);
}

// Follows the same rules as the signature PIN line, with its own setting and bit.
void MainPanel::displaySignPukInfo(Slot* slot) {
    const Credential* c = slot->getSignaturePuk();
    if (!m_mainFrame->getSettings()->DisplaySignaturePukTryCounter.value() || !c || c->isVirtual) {
        showRow(m_sigPukLabel, m_sigPuk, false);
        return;
    }
    std::int32_t tries = -1;
    unsigned state = 0;
    if (slot->getSignaturePukInfo(tries, state) != CKR_OK) tries = -1;
    credentialLine(m_sigPuk, tries == 0, false, tries == 1, tries, state, SIG_PUK_BIT);
    showRow(m_sigPukLabel, m_sigPuk, true);
}

// Defines one display method for a credential that is read by its id. Unlike the two signature
// methods above, it has no test for a virtual credential. The row is shown last, once its text is
// set, so it also comes back after an earlier refresh has hidden it.
#define CORVEX_BY_ID_LINE_(function, getter, setting, caption, line, bit)        \
    void MainPanel::function(Slot* slot) {                                        \
        const Credential* c = slot->getter();                                     \
        if (!c || !m_mainFrame->getSettings()->setting.value()) {                 \
            showRow(caption, line, false);                                       \
            return;                                                               \
        }                                                                         \
        int tries;                                                                \
        unsigned long state;                                                      \
        statusOf(slot, c, tries, state);                                          \
        credentialLine(line, tries == 0, false, tries == 1, tries, state, bit); \
        showRow(caption, line, true);                                            \
    }
// The arguments must belong together: getter, setting, caption, value and bit of the same
// credential. The method names are the ones declared in the class, so renaming one means changing
// both places.
CORVEX_BY_ID_LINE_(displayAdvancedSignPinInfo, getAdvancedSignaturePin, DisplayAdvancedSignaturePinTryCounter,
                   m_advSigPinLabel, m_advSigPin, ADV_PIN_BIT)
CORVEX_BY_ID_LINE_(displayAdvancedSignPukInfo, getAdvancedSignaturePuk, DisplayAdvancedSignaturePukTryCounter,
                   m_advSigPukLabel, m_advSigPuk, ADV_PUK_BIT)
CORVEX_BY_ID_LINE_(displayBiometricInfo, getBiometricFingerCredential, DisplayBiometricTryCounter,
                   m_biometricLabel, m_biometric, BIO_BIT)
#undef CORVEX_BY_ID_LINE_

void MainPanel::readCard(Slot& slot) {
    // The results of the calls below are dropped; the calls themselves are the purpose. Whatever
    // refreshMainPanel newly reads from the slot should be asked for here as well, under the same
    // settings, to keep the two in step.
    if (slot.getCardInfo() != CKR_OK) return;
    const Settings& s = *m_mainFrame->getSettings();
    if (s.DisplayFullCommercialVersion.value()) slot.getFullAppletVersion();
    if (s.AllowViewPlatform.value()) slot.getPlatformName();
    // Scratch variables that each call may overwrite; neither is looked at afterwards.
    std::int32_t tries = -1;
    unsigned state = 0;
    slot.getPinInfo(tries, state);
    slot.getPukInfo(tries, state);
    slot.getPinPolicy();
    // Without bit 1 the card is not initialised, and refreshMainPanel then shows dashes instead of
    // reading these credentials.
    if (!(slot.getCardState() & 1)) return;
    const auto read = [&](const Credential* c, bool shown) {
        if (c && shown) slot.getCredentialInfo(c->id, tries, state);
    };
    const Credential* sigPin = slot.getSignaturePin();
    const Credential* sigPuk = slot.getSignaturePuk();
    // The pointer is tested here as well as in the lambda, because this argument is evaluated
    // before the lambda runs and isVirtual would otherwise be read through null.
    read(sigPin, s.DisplaySignaturePinTryCounter.value() && sigPin && !sigPin->isVirtual);
    read(sigPuk, s.DisplaySignaturePukTryCounter.value() && sigPuk && !sigPuk->isVirtual);
    read(slot.getAdvancedSignaturePin(), s.DisplayAdvancedSignaturePinTryCounter.value());
    read(slot.getAdvancedSignaturePuk(), s.DisplayAdvancedSignaturePukTryCounter.value());
    read(slot.getBiometricFingerCredential(), s.DisplayBiometricTryCounter.value());
}

// Rebuilds the whole page from the current slot. The refresh controls are disabled for the
// duration and enabled again after the lock is gone, and the frame is laid out last because rows
// may have appeared or vanished.
void MainPanel::refreshMainPanel() {
    m_pageColour = GetForegroundColour();
    const Settings& s = *m_mainFrame->getSettings();
    disableRefreshUI();
    {
        // The slot pointer is fetched and used within this block, so it is not used after the
        // mutex is released.
        cMutex lock(m_slotsManager->mutex());
        Slot* slot = m_slotsManager->getCurrentSlot();
        if (!slot) {
            emptySecurityDeviceData(true);
            showCredentialInformation(false);
        } else if (!slot->isCardPresent()) {
            emptySecurityDeviceData(true);
            // A missing card keeps the credential rows, unlike a missing slot, and shows dashes in
            // them. The colours are reset because the last card may have left a warning colour.
            for (wxStaticText* v : {m_pin, m_puk, m_sigPin}) v->SetForegroundColour(m_pageColour);
            emptyCredentialCounters();
        } else if (slot->getCardInfo() != CKR_OK) {
            emptySecurityDeviceData(false);
            showCredentialInformation(false);
        } else {
            m_tokenLabel->SetLabel(wxString::FromUTF8(slot->getLabel()));
            m_model->SetLabel(wxString::FromUTF8(slot->getModel()));
            m_manufacturer->SetLabel(wxString::FromUTF8(slot->getManufacturer()));
            m_serial->SetLabel(wxString::FromUTF8(slot->getSerial()));
            m_appletVersion->SetLabel(s.DisplayFullCommercialVersion.value() ? slot->getFullAppletVersion()
                                                                               : slot->getAppletVersion());
            if (s.AllowViewPlatform.value())
                m_platform->SetLabel(wxString::FromUTF8(slot->getPlatformName()));
            else
                showRow(m_platformLabel, m_platform, false);
            if (!s.AllowViewAtr.value()) {
                showRow(m_atrLabel, m_atr, false);
            } else if (const auto atr = slot->getAtr(); !atr.empty()) {
                m_atr->SetLabel(vectortoString(atr, false));
            }
            // The return codes are not looked at: a count still at -1 afterwards counts as unread,
            // and the starting state 2 is simply not the transport state 3.
            std::int32_t pinTries = -1, pukTries = -1;
            unsigned pinState = 2, pukState = 2;
            slot->getPinInfo(pinTries, pinState);
            slot->getPukInfo(pukTries, pukState);
            // If a count is still -1 and the policy holds a positive one, the policy's figure is
            // taken. With pinTries at -1 and a policy counter of 3, the line is built from 3; with
            // a counter of 0 it stays -1 and reads "Not available".
            if (PinPolicy* policy = slot->getPinPolicy()) {
                if (pinTries == -1 && policy->getPINTryCounter() > 0)
                    pinTries = static_cast<std::int32_t>(policy->getPINTryCounter());
                if (pukTries == -1 && policy->getPUKTryCounter() > 0)
                    pukTries = static_cast<std::int32_t>(policy->getPUKTryCounter());
            }
            displayFreeMemory(slot);

            // Bit 1 means initialised, bit 2 personalised and bit 4 permanently blocked, tested in
            // that order. So 0 gives "Not initialized", 1 "Not personalized", 3 "Operational" and
            // 7 "Permanently blocked"; a value of 5 would still read "Not personalized", as bit 2
            // is tested before bit 4.
            const int card = slot->getCardState();
            if (!(card & 1)) {
                tokenState(_("Not initialized"), kOrange);
                if (s.AllowInitialize.value()) {
                    m_reinitializeButton->SetLabel(_("Initialize"));
                    m_reinitializeButton->Show();
                }
            } else if (!(card & 2)) {
                // A fixed colour: the previous token's colour would mislead.
                tokenState(_("Not personalized"), kOrange);
                if (s.AllowInitialize.value()) {
                    m_reinitializeButton->SetLabel(_("Initialize"));
                    m_reinitializeButton->Show();
                }
            } else if (card & 4) {
                tokenState(_("Permanently blocked"), kRed);
                if (s.AllowReInitializeCardBlocked.value() || s.AllowReInitialize.value()) {
                    m_reinitializeButton->SetLabel(_("Reinitialize"));
                    m_reinitializeButton->Show();
                }
                if (s.AllowSetPINPolicy.value()) m_recycleButton->Show();
            } else {
                // This has to be set before the credential lines below, since credentialLine may
                // replace it with "Non-Operational" for a PIN in transport state.
                tokenState(_("Operational"), m_pageColour);
            }

            if (card & 1) {
                // The lock bit of the PIN is combined with that of the card. PIN flags 4 with card
                // state 3 give "Blocked", as the PUK can still help; the same flags with card
                // state 7 give "Permanently blocked".
                const int pinFlags = slot->getPINState();
                const bool locked = (pinFlags & 4) != 0, bothLocked = (card & 4) != 0;
                credentialLine(m_pin, locked && !bothLocked, locked && bothLocked, (pinFlags & 2) != 0, pinTries,
                               pinState, PIN_BIT);
                displayPukInfo(slot, pukTries, pukState);
                displaySignPinInfo(slot);
                displaySignPukInfo(slot);
                displayAdvancedSignPinInfo(slot);
                displayAdvancedSignPukInfo(slot);
                displayBiometricInfo(slot);
            } else {
                emptyCredentialCounters();
            }
            // An earlier refresh without a usable slot may have hidden these rows, and on an
            // uninitialised card no display method has run to bring them back. Visibility is
            // therefore settled here for both paths.
            showRow(m_pinLabel, m_pin, slot->getPin() != nullptr);
            showRow(m_pukLabel, m_puk, slot->getPuk() != nullptr);
            const Credential* sigPin = slot->getSignaturePin();
            const Credential* sigPuk = slot->getSignaturePuk();
            showRow(m_sigPinLabel, m_sigPin, sigPin && !sigPin->isVirtual && s.DisplaySignaturePinTryCounter.value());
            showRow(m_sigPukLabel, m_sigPuk, sigPuk && !sigPuk->isVirtual && s.DisplaySignaturePukTryCounter.value());
        }
    }
    enableRefreshUI();
    m_mainFrame->Layout();
}

void MainPanel::OnReinitialize(wxCommandEvent& event) {
    CorvexManagerFrame* frame = m_mainFrame;
    wxNotebook* notebook = frame->m_notebook;
    IPanel* wizard;
    // When the policy may be chosen at initialisation, the wizard starts with the policy page;
    // otherwise it goes straight to the initialisation page, outside wizard mode. Both are created
    // as children of the notebook, which destroys them with itself.
    if (frame->getSettings()->AllowSetPINPolicyAtInitialization.value()) {
        wizard = new PINPolicyPanel(m_slotsManager, frame, notebook, kInformationPageId, wxDefaultPosition,
                                    wxDefaultSize, wxTAB_TRAVERSAL);
    } else {
        auto* reinit = new ReInitPanel(m_slotsManager, frame, notebook, kInformationPageId, wxDefaultPosition,
                                       wxDefaultSize, wxTAB_TRAVERSAL);
        reinit->setWizardMode(false);
        wizard = reinit;
    }
    // This page stays a child of the notebook, out of it, until the frame goes.
    frame->page(PageKind::INFORMATION) = wizard;
    showWizardPage(frame, wizard);
    event.Skip();
}

// Goes directly to the initialisation page, whatever the policy setting says. The page is kept in
// m_reinitPage, so this panel remains the frame's information page.
void MainPanel::OnRecycle(wxCommandEvent& event) {
    CorvexManagerFrame* frame = m_mainFrame;
    auto* reinit = new ReInitPanel(m_slotsManager, frame, frame->m_notebook, kInformationPageId,
                                   wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    frame->m_reinitPage = reinit;
    showWizardPage(frame, reinit);
    event.Skip();
}

}  // namespace corvex::manager
