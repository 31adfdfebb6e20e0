/*
 * Shows the objects of the current slot as a tree and runs the user's actions on them, from log-in
 * to import. The actions that write to the card hold the manager's lock from start to end, run the
 * work as a task or through runCardCalls, and then report. Tree, selection and key sets belong to
 * one generation of the slot list; once the manager counts a newer one, the selection resolves to
 * null until buildTree has run again. The lock is recursive, and nested calls such as updateView
 * inside an action rely on that.
 */
#include "manager/app/ContentPanel.h"

#include <openssl/crypto.h>

#include <cstdio>

#include <wx/artprov.h>
#include <wx/busyinfo.h>
#include <wx/eventfilter.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/richmsgdlg.h>
#include <wx/utils.h>
#include <wx/wupdlock.h>

#include "chipcore/core/FileSystem.h"
#include "manager/ContentImport.h"
#include "manager/ReturnValueNames.h"
#include "manager/Settings.h"
#include "manager/SlotsManager.h"
#include "manager/TextHelpers.h"
#include "manager/TokenTasks.h"
#include "manager/app/CorvexManagerApp.h"
#include "manager/app/CorvexManagerFrame.h"
#include "manager/app/ManagerDialogs.h"
#include "manager/app/PageRegistry.h"
#include "manager/app/PageSupport.h"
#include "manager/forms/ImportDialogs.h"
#include "manager/forms/TaskProgressDialog.h"

namespace corvex::manager {

namespace {

enum : int { kContentPageId = 2004 };

// Built during static initialisation, so the page's factory is handed over without a call from
// other code. The panel is created with the notebook as parent, and a wxWindow parent deletes its
// children.
const PageRegistrar kRegistration(PageKind::CONTENT,
                                  [](SlotsManager* slots, CorvexManagerFrame* frame, wxWindow* notebook,
                                     const Settings&) -> IPanel* {
                                      return new ContentPanel(slots, frame, notebook, kContentPageId,
                                                              wxDefaultPosition, wxSize(), wxTAB_TRAVERSAL);
                                  });

// Tree images by index.
enum : int { IMAGE_FOLDER, IMAGE_KEY, IMAGE_PUBLIC_KEY, IMAGE_PRIVATE_KEY, IMAGE_CERTIFICATE, IMAGE_QUALIFIED,
             IMAGE_ATTRIBUTE_CERTIFICATE };

// A token write under the modal progress dialog.
void runUnderProgress(Task& task) {
    // Callers read their result cell right after this returns, so the dialog has to last until the
    // task has ended. The busy cursor goes back when the function is left, on an exception too.
    wxBusyCursor busy;
    TaskProgressDialog dialog(nullptr);
    dialog.ShowModal(&task);
}

bool userPinToBeChanged(Slot* slot) {
    return (slot->getPINState() & CKF_USER_PIN_TO_BE_CHANGED) != 0;
}

wxString loginEndedText() {
    return _("The log-in on the token has ended: log in again");
}

wxString cardRemovedText() {
    return _("The card was removed from the reader");
}

// The deletion's question; a certificate with its keys names the keys that go with it.
wxString deletionQuestion(const CryptoObject& object) {
    wxString question = _("Are you sure to want to delete this?");
    // A single object is no KeySet, so the cast gives null and the plain question stands; the same
    // goes for a key set without a certificate.
    const auto* set = dynamic_cast<const KeySet*>(&object);
    if (set == nullptr || set->getCertificate() == nullptr) return question;
    if (set->getPrivateKey() && set->getPublicKey())
        question += "\n" + _("Its private key and its public key are deleted with the certificate.");
    else if (set->getPrivateKey())
        question += "\n" + _("Its private key is deleted with the certificate.");
    else if (set->getPublicKey())
        question += "\n" + _("Its public key is deleted with the certificate.");
    return question;
}

// Why the token refused a generation of that key type, from what its key-pair generation
// mechanism lists; empty when the refusal is not about the size.
wxString sizeRefusal(Slot& slot, const std::string& keyType, unsigned long rv) {
    // Only these five codes are taken as a complaint about size or curve. For another one, such as
    // CKR_PIN_LOCKED, a sentence about key sizes would mislead.
    if (rv != CKR_TEMPLATE_INCONSISTENT && rv != CKR_KEY_SIZE_RANGE && rv != CKR_ATTRIBUTE_VALUE_INVALID &&
        rv != CKR_CURVE_NOT_SUPPORTED && rv != CKR_DOMAIN_PARAMS_INVALID)
        return wxString();
    // rfind with position 0 is a prefix test: "RSA2048" passes, "ECRSA" does not. Whatever does
    // not begin with RSA is measured against the elliptic-curve range.
    const bool rsa = keyType.rfind("RSA", 0) == 0;
    const unsigned long min = rsa ? slot.getRSAMinKeySize() : slot.getECCMinKeySize();
    const unsigned long max = rsa ? slot.getRSAMaxKeySize() : slot.getECCMaxKeySize();
    if (max == 0) return wxString();
    return wxString::Format(rsa ? _("The token makes RSA keys of %lu to %lu bits only.")
                                : _("The token makes elliptic-curve keys of %lu to %lu bits only."),
                            min, max);
}

bool cardWent(unsigned long rv) {
    return rv == CKR_DEVICE_REMOVED || rv == CKR_TOKEN_NOT_PRESENT;
}

}  // namespace

wxString formatErrorString(wxString text, unsigned long rv, bool withCode) {
    if (!withCode) return text;
    return text + _("\n[") + wxString(convertPkcs11Err(rv)) + _("]");
}

wxString loginFailureText(unsigned long rv, bool withCode) {
    wxString text = formatErrorString(_("Login failed"), rv, withCode);
    if (rv == CKR_PIN_LOCKED) text += "\n" + _("The PIN is blocked: unblock it on the Unblock page");
    return text;
}

wxBEGIN_EVENT_TABLE(ContentPanel, ContentPanelUI)
wxEND_EVENT_TABLE()

ContentPanel::ContentPanel(SlotsManager* slotsManager, CorvexManagerFrame* frame, wxWindow* parent, int id,
                           const wxPoint& pos, const wxSize& size, long style)
    : ContentPanelUI(parent, id, pos, size, style) {
    // Holds back this panel's events until the constructor returns, so no handler runs while the
    // tree has no panel and the members are still being set.
    wxEventBlocker blocker(this);
    m_slotsManager = slotsManager;
    m_mainFrame = frame;

    const Settings& s = settings();
    struct ButtonRow {
        wxBitmapButton* button;
        const char* art;
        const char* image;
    };
    const ButtonRow rows[] = {{m_viewButton, "application-certificate", "certification_custom.png"},
                              {m_editLabelButton, "accessories-text-editor", "edit.png"},
                              {m_exportButton, wxART_FILE_SAVE_AS, "download.png"},
                              {m_generateButton, wxART_NEW, "createkey.png"},
                              {m_importButton, wxART_FILE_OPEN, "publish.png"},
                              {m_deleteButton, wxART_DELETE, "delete.png"},
                              {m_loginButton, "dialog-password", "visibility_lock.png"}};
    for (const ButtonRow& row : rows) {
        const wxBitmap bitmap = CorvexManagerApp::themeImage(row.art, 24, row.image);
        if (bitmap.IsOk()) {
            row.button->SetBitmap(bitmap);
            // An action that is off is drawn greyed, not as it is when on.
            row.button->SetBitmapDisabled(bitmap.ConvertToDisabled());
        }
        row.button->SetBitmapPosition(wxLEFT);
    }
    m_tree->setPanel(this);

    const std::pair<wxBitmapButton*, const xmls::xBool*> shown[] = {
        {m_generateButton, &s.AllowGenerateKey}, {m_importButton, &s.AllowImportKey},
        {m_viewButton, &s.AllowViewCertificate}, {m_editLabelButton, &s.AllowEditLabel},
        {m_exportButton, &s.AllowExportCertificat}, {m_deleteButton, &s.AllowDeleteObject},
        {m_loginButton, &s.AllowLogin}};
    // The settings hide a button altogether; refreshActionButton later only enables or disables,
    // so a hidden button stays hidden.
    for (const auto& [button, setting] : shown)
        if (!setting->value()) button->Hide();

    if (m_slotsManager) {
        // The page begins logged out, whatever state the slot was left in. A null manager is
        // accepted here only together with a frame, since settings() above needs one of the two.
        cMutex guard(m_slotsManager->mutex());
        if (Slot* slot = m_slotsManager->getCurrentSlot()) slot->logout();
    }
    Layout();
}

ContentPanel::~ContentPanel() {
    clean();
}

const Settings& ContentPanel::settings() const {
    // The frame's settings come first. Without a frame the manager is dereferenced, so it must not
    // be null then.
    if (m_mainFrame) return *m_mainFrame->getSettings();
    return m_slotsManager->settings();
}

// Only the key sets are owned; the other lists borrow objects from the Slot. Tree items may still
// point at the destroyed sets afterwards, so buildTree follows this with buildTreeUI, which
// deletes those items.
void ContentPanel::clean() {
    m_handles.clear();
    m_keySets.clear();
    m_loneCertificates.clear();
    m_lonePrivateKeys.clear();
    m_lonePublicKeys.clear();
    m_attributeCertificates.clear();
    m_selected = nullptr;
}

bool ContentPanel::isCurrent(std::uint64_t generation) const {
    // The number must match both the tree's list and the manager's. With a tree of generation 4
    // and a manager at 5, neither 4 nor 5 passes, and the page has no current objects until
    // buildTree takes over the new number.
    return m_slotsManager && generation == m_generation && generation == m_slotsManager->generation();
}

CryptoObject* ContentPanel::selectedObject() const {
    return isCurrent(m_generation) ? m_selected : nullptr;
}

wxString ContentPanel::convertLabel(const std::string& label) {
    wxString text = wxString::FromUTF8(label.data(), label.size());
    // FromUTF8 returns an empty string for bytes that are not valid UTF-8. A label with the single
    // byte FC for an umlaut ends up here and is read in the C library's locale instead; a label
    // that is empty to begin with skips this.
    if (text.empty() && !label.empty()) text = wxString(label.c_str(), wxConvLibc);
    return text;
}

void ContentPanel::readCard(Slot& slot) {
    slot.searchObjects(settings().DisplaySessionPublicKey.value());
    slot.readOnly();
}

void ContentPanel::updateView() {
    disableRefreshUI();
    // Cleared first: the text on an ended log-in is written further down and would be wiped if
    // this came later.
    if (m_mainFrame) m_mainFrame->writeStatusBar(wxString());
    m_selected = nullptr;
    {
        cMutex guard(m_slotsManager->mutex());
        Slot* slot = m_slotsManager->getCurrentSlot();
        bool ended = false;
        if (slot) {
            // The log-in state is followed before the search, so the objects read belong to the
            // state just established.
            slot->followLogin();
            ended = slot->takeLoginEnded();
            slot->searchObjects(settings().DisplaySessionPublicKey.value());
            m_tree->setReadOnlyCard(slot->readOnly() ? true : settings().ByPassReadOnlyCheck.value());
        }
        buildTree(slot);
        refreshActionButton(slot);
        if (ended && m_mainFrame) m_mainFrame->writeStatusBar(loginEndedText());
    }
    enableRefreshUI();
}

// True means that the log-in had ended and that the tree was read and built again. Pointers a
// caller took earlier, the selected object included, are then stale and must not be used. The
// caller holds the manager's lock and, with false, finds the tree untouched.
bool ContentPanel::followLoginEnd(Slot* slot) {
    if (slot == nullptr) return false;
    slot->followLogin();
    if (!slot->takeLoginEnded()) return false;
    const bool sessionKeys = settings().DisplaySessionPublicKey.value();
    runCardCalls("Reading token...", [slot, sessionKeys]() -> CK_RV {
        slot->searchObjects(sessionKeys);
        return CKR_OK;
    });
    m_selected = nullptr;
    m_tree->Unselect();
    buildTree(slot);
    refreshActionButton(slot);
    if (m_mainFrame) m_mainFrame->writeStatusBar(loginEndedText());
    return true;
}

wxString ContentPanel::failureEnd(Slot* slot, unsigned long rv) {
    // A removed card is tested first, so its sentence wins over that of the ended log-in, and no
    // search is started on a reader without a card. The text starts with a line break, or is
    // empty, so callers can append it as it is.
    if (cardWent(rv)) return "\n" + cardRemovedText();
    if (followLoginEnd(slot)) return "\n" + loginEndedText();
    return wxString();
}

void ContentPanel::buildTree(Slot* slot) {
    clean();
    // Taken together with the objects, so that later checks can tell this list from a newer one.
    // The caller holds the lock; otherwise a rebuild could fall between the number and the reads
    // below.
    m_generation = m_slotsManager ? m_slotsManager->generation() : 0;
    if (slot) {
        for (const auto& [handle, certificate] : slot->getCertificates()) {
            // Certificate and keys belong together by CKA_ID. Two certificates with the same id
            // and a key for it each get a set of their own. A certificate without an id, or
            // without a key for it, goes to the lone ones.
            const CK_ATTRIBUTE* id = certificate->findAttribute(CKA_ID);
            PKCS11Object* privateKey = id ? slot->findPrivateKey(id) : nullptr;
            PKCS11Object* publicKey = id ? slot->findPublicKey(id) : nullptr;
            if (privateKey || publicKey) {
                m_keySets.push_back(std::make_unique<KeySet>(privateKey, publicKey, certificate.get()));
                // addKeysInList is given m_handles, and the loops below skip each handle found
                // there: that keeps a key shown under its certificate from appearing a second time
                // on its own.
                slot->addKeysInList(id, m_handles);
            } else {
                m_loneCertificates.push_back(certificate.get());
            }
            m_handles.emplace(handle, certificate.get());
        }
        for (const auto& [handle, privateKey] : slot->getPrivateKeys()) {
            // What is left are private keys outside the certificate sets. One with a public key of
            // the same id forms a set with no certificate, and the public key's handle is noted so
            // that the next loop passes over it.
            if (m_handles.count(handle)) continue;
            const CK_ATTRIBUTE* id = privateKey->findAttribute(CKA_ID);
            PKCS11Object* publicKey = id ? slot->findPublicKey(id) : nullptr;
            if (publicKey) {
                m_keySets.push_back(std::make_unique<KeySet>(privateKey.get(), publicKey, nullptr));
                m_handles.emplace(publicKey->getHandle(), publicKey);
            } else {
                m_lonePrivateKeys.push_back(privateKey.get());
            }
        }
        for (const auto& [handle, publicKey] : slot->getPublicKeys())
            if (!m_handles.count(handle)) m_lonePublicKeys.push_back(publicKey.get());
        for (const auto& [handle, attributeCertificate] : slot->getAttributeCertificates())
            m_attributeCertificates.push_back(attributeCertificate.get());
    }
    buildTreeUI();
}

void ContentPanel::buildTreeUI() {
    wxEventBlocker blocker(this);
    // DeleteAllItems can send selection events, and at this point the old items carry pointers to
    // key sets that clean has destroyed. With the tree's handler off and the panel's events
    // blocked, no handler of either sees them. The handler has to be on again at the end, as
    // Freeze needs its Thaw.
    m_tree->SetEvtHandlerEnabled(false);
    m_tree->Freeze();
    m_selected = nullptr;
    m_tree->DeleteAllItems();
    const wxTreeItemId root = m_tree->AddRoot("Certificate");
    auto item = [&](const wxTreeItemId& parent, const wxString& text, int image, CryptoObject* object) {
        // The item keeps the generation with the pointer, so an item older than the slot list can
        // be told from a current one. A folder has no object and gets no data.
        return m_tree->AppendItem(parent, text, image, -1,
                                  object ? new PKCS11ObjectItem(object, m_generation) : nullptr);
    };
    auto keySetItem = [&](KeySet& set, const wxString& text, int image) {
        const wxTreeItemId node = item(root, text, image, &set);
        if (PKCS11Object* publicKey = set.getPublicKey())
            item(node, convertLabel(publicKey->getLabel()), IMAGE_PUBLIC_KEY, publicKey);
        if (PKCS11Object* privateKey = set.getPrivateKey())
            item(node, convertLabel(privateKey->getLabel()), IMAGE_PRIVATE_KEY, privateKey);
        m_tree->Expand(node);
        if (set.isDefault()) m_tree->SetItemBold(node, true);
    };
    for (auto& set : m_keySets)
        if (set->isCertificate()) keySetItem(*set, convertLabel(set->getCertificate()->getLabel()), IMAGE_CERTIFICATE);
    for (auto& set : m_keySets)
        if (!set->isCertificate()) keySetItem(*set, convertLabel(set->getLabel()), IMAGE_KEY);
    if (!m_loneCertificates.empty()) {
        const wxTreeItemId folder = item(root, _("Certificates"), IMAGE_FOLDER, nullptr);
        for (PKCS11Object* c : m_loneCertificates) item(folder, convertLabel(c->getLabel()), IMAGE_CERTIFICATE, c);
        m_tree->Expand(folder);
    }
    for (PKCS11Object* k : m_lonePublicKeys) item(root, convertLabel(k->getLabel()), IMAGE_PUBLIC_KEY, k);
    for (PKCS11Object* k : m_lonePrivateKeys) item(root, convertLabel(k->getLabel()), IMAGE_PRIVATE_KEY, k);
    for (PKCS11Object* a : m_attributeCertificates)
        item(root, convertLabel(a->getLabel()), IMAGE_ATTRIBUTE_CERTIFICATE, a);
    m_tree->Thaw();
    m_tree->SetEvtHandlerEnabled(true);
    Update();
}

void ContentPanel::refreshActionButton(Slot* slot) {
    wxBitmapButton* all[] = {m_loginButton,  m_viewButton,   m_editLabelButton, m_exportButton,
                             m_generateButton, m_importButton, m_deleteButton};
    if (slot == nullptr) {
        for (wxBitmapButton* b : all) b->Enable(false);
        return;
    }
    const Settings& s = settings();
    // A write needs a user log-in and a card that is not read-only, unless ByPassReadOnlyCheck
    // sets the second condition aside. It does not replace the log-in: logged out gives false in
    // either case.
    const bool writable = slot->isUserLogged() && (!slot->readOnly() || s.ByPassReadOnlyCheck.value());
    // Null also when the slot list was rebuilt since the tree was made; label, delete, view and
    // export are then off as if nothing were selected.
    CryptoObject* object = selectedObject();
    m_loginButton->Enable(!userPinToBeChanged(slot));
    m_importButton->Enable(writable);
    m_generateButton->Enable(writable);
    // Off where the tree would refuse the edit (an object that cannot be modified, a read-only card),
    // its tip then saying why.
    wxString whyNot;
    // The first reason that applies wins. Logged in yet not writable can only mean a read-only
    // card without the bypass, so that case shares its text with the tree's flag, and the request
    // to log in is left for a user who is logged out.
    if (!object)
        whyNot = _("Select an object to edit its label");
    else if (!object->isModifiable())
        whyNot = _("The label of this object cannot be modified");
    else if (m_tree->readOnlyCard() || (slot->isUserLogged() && !writable))
        whyNot = _("The card is read-only: no label can be modified");
    else if (!writable)
        whyNot = _("Log in to edit the label");
    m_editLabelButton->Enable(whyNot.empty());
    m_editLabelButton->SetToolTip(whyNot.empty() ? _("Edit label") : whyNot);
    // With RequireLoggingBeforeDeletion this follows writable, bypass included. Without it a
    // log-in is not asked for, and a selected object on a card that is not read-only is enough.
    m_deleteButton->Enable(object && (s.RequireLoggingBeforeDeletion.value() ? writable : !slot->readOnly()));
    const bool viewable = object && (object->isCertificate() || object->isAttributeCertificate());
    m_viewButton->Enable(viewable);
    m_exportButton->Enable(viewable);
}

void ContentPanel::OnItemSelChanged(wxTreeEvent& event) {
    Slot* slot = nullptr;
    {
        cMutex guard(m_slotsManager->mutex());
        slot = m_slotsManager->getCurrentSlot();
        if (slot == nullptr) {
            m_selected = nullptr;
        } else if (CryptoObject* object = m_tree->objectOf(m_tree->GetSelection())) {
            m_selected = object;
            refreshActionButton(slot);
        }
    }
    // Skipped outside the block above, so other handlers of the event run without the lock taken
    // there.
    event.Skip();
}

void ContentPanel::OnItemActivated(wxTreeEvent& event) {
    if (!settings().AllowViewCertificate.value()) return;
    auto* tree = dynamic_cast<KeySetTreeCtrl*>(event.GetEventObject());
    if (tree == nullptr) tree = m_tree;
    CryptoObject* object = tree->objectOf(tree->GetSelection());
    if (object == nullptr) return;
    m_selected = object;
    if (object->isCertificate() || object->isAttributeCertificate()) {
        wxCommandEvent view(wxEVT_BUTTON, m_viewButton->GetId());
        OnViewCertificate(view);
    }
}

void ContentPanel::OnLogin(wxCommandEvent& event) {
    cMutex guard(m_slotsManager->mutex());
    if (Slot* slot = m_slotsManager->getCurrentSlot()) {
        // The old log-in is ended first, and login gets an empty Secret: this page passes no PIN
        // of its own.
        const CK_RV rv = runCardCalls("Logging in...", [slot]() -> CK_RV {
            slot->logout();
            return slot->login(Secret());
        });
        bool search = true;
        if (rv == CKR_OK) {
            m_mainFrame->warnInfo(_("Login success"));
        } else if (rv == CKR_CANCEL || rv == CKR_FUNCTION_CANCELED) {
        } else {
            m_mainFrame->showErrorMessage(loginFailureText(rv, settings().DisplayPKCS11Error.value()));
            // The log-out has taken place even when the log-in is cancelled or the PIN is wrong,
            // and the private objects went out of reach with it, so the token is searched again.
            // After other errors no search is made and the tree is built from what the slot holds.
            search = rv == CKR_PIN_INCORRECT || rv == CKR_PIN_LOCKED;
        }
        if (search) {
            const bool sessionKeys = settings().DisplaySessionPublicKey.value();
            runCardCalls("Reading token...", [slot, sessionKeys]() -> CK_RV {
                slot->searchObjects(sessionKeys);
                return CKR_OK;
            });
        }
        buildTree(slot);
        refreshActionButton(slot);
    }
    event.Skip();
}

void ContentPanel::OnViewCertificate(wxCommandEvent& event) {
    m_mainFrame->writeStatusBar(wxString());
    CryptoObject* object = selectedObject();
    if (object && object->isCertificate()) {
        const std::vector<unsigned char> value = object->getValue();
        if (!value.empty()) {
            wxBusyCursor busy;
            CertViewTools::displayCertificate(value);
        }
    }
    event.Skip();
}

// The user is asked before a file is replaced and told whether the certificate was written.
void ContentPanel::OnExportCertificate(wxCommandEvent& event) {
    m_mainFrame->writeStatusBar(wxString());
    if (CryptoObject* object = selectedObject()) {
        // Read before the dialog opens. No lock is held here, so the slot list may be rebuilt
        // while the user picks a file, and the object must not be touched after that.
        const std::vector<unsigned char> value = object->getValue();
        wxFileDialog dialog(this, _("Save certificate to file ..."), wxEmptyString, wxEmptyString,
                            "Save Files (*.cer)|*.cer", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
        if (dialog.ShowModal() == wxID_OK) {
            const wxString path = dialog.GetPath();
            bool written = false;
            if (!value.empty()) {
                if (FILE* out = std::fopen(path.mb_str(wxConvLibc), "wb")) {
                    written = std::fwrite(value.data(), 1, value.size(), out) == value.size();
                    // Buffered bytes may only reach the disk in fclose, so its failure, on a full
                    // disk for instance, counts as not written. It stands first in the condition
                    // so that a short fwrite still closes the file.
                    written = (std::fclose(out) == 0) && written;
                }
            }
            if (written)
                m_mainFrame->warnInfo(wxString::Format(_("The certificate has been saved to %s"), path));
            else
                m_mainFrame->showErrorMessage(wxString::Format(_("The certificate could not be saved to %s"), path));
        }
    }
    event.Skip();
}

void ContentPanel::OnEditLabel(wxCommandEvent&) {
    if (!settings().AllowEditLabel.value()) return;
    cMutex guard(m_slotsManager->mutex());
    if (m_slotsManager->getCurrentSlot() == nullptr) {
        m_selected = nullptr;
        return;
    }
    const wxTreeItemId selection = m_tree->GetSelection();
    if (CryptoObject* object = m_tree->objectOf(selection)) {
        m_selected = object;
        if (object->isModifiable() && !m_tree->readOnlyCard())
            m_tree->EditLabel(selection);
        else
            m_mainFrame->showInfoMessage(_("The label of this object cannot be modified"));
    }
}

void ContentPanel::modifyLabel(const char* label) {
    unsigned long result = 0;
    // The slots stay as they are while the task works on the object: a reader event's rebuild
    // waits for the lock, and an object of an older slot list is not used.
    cMutex guard(m_slotsManager->mutex());
    CryptoObject* object = selectedObject();
    if (object == nullptr || label == nullptr || *label == '\0') return;
    // The same label again ends here without a task, so confirming the editor untouched writes
    // nothing to the card.
    if (object->getLabel() == label) return;
    {
        ModifyLabelTask task(label, object, &result);
        runUnderProgress(task);
    }
    if (result != 0) {
        Slot* slot = m_slotsManager->getCurrentSlot();
        const bool withCode = settings().DisplayPKCS11Error.value();
        // failureEnd may rebuild the tree, after which object is stale; from here on it is not
        // used.
        const wxString text = formatErrorString(_("Edit label failed"), result, withCode) + failureEnd(slot, result);
        m_mainFrame->showErrorMessage(text);
    } else
        m_mainFrame->warnInfo(_("The label has been successfully modified"));
}

void ContentPanel::OnGenerateKey(wxCommandEvent&) {
    // Kept through both dialogs and the task, so the slot cannot be replaced under them;
    // updateView below takes the same recursive lock again.
    cMutex guard(m_slotsManager->mutex());
    Slot* slot = m_slotsManager->getCurrentSlot();
    if (slot == nullptr) return;
    // A log-in that ended meanwhile (the PIN time-out, another program's log-out) is shown first.
    if (followLoginEnd(slot)) {
        m_mainFrame->showErrorMessage(loginEndedText());
        return;
    }
    std::string keyType;
    int answer;
    {
        // The dialog is given a pointer to keyType, which therefore lives outside this block. The
        // block ends the dialog's life before the progress dialog of the task opens.
        GenerateKeyDlg dialog(slot, &keyType, settings(), this, wxID_ANY, _("Generate Key Pair"), wxDefaultPosition,
                              wxSize(336, 155), wxDEFAULT_DIALOG_STYLE);
        answer = dialog.ShowModal();
    }
    if (answer != wxID_OK) return;
    unsigned long result = 0;
    {
        GenerateKeyTask task(slot, keyType, settings().GenerateOnlyPrivateKey.value(), &result);
        runUnderProgress(task);
    }
    if (result != 0) {
        wxString text = formatErrorString(_("Generation failed"), result, settings().DisplayPKCS11Error.value());
        if (const wxString why = sizeRefusal(*slot, keyType, result); !why.empty()) text += "\n" + why;
        text += failureEnd(slot, result);
        m_mainFrame->showErrorMessage(text);
        return;
    }
    // The refresh clears the status bar: the text follows it.
    updateView();
    m_mainFrame->warnInfo(_("The key has been successfully generated"));
}

void ContentPanel::OnDelete(wxCommandEvent&) {
    cMutex guard(m_slotsManager->mutex());
    Slot* slot = m_slotsManager->getCurrentSlot();
    CryptoObject* object = selectedObject();
    if (slot == nullptr || object == nullptr) return;
    if (!confirmed(deletionQuestion(*object), _("Object deletion"), true)) return;
    const bool withCode = settings().DisplayPKCS11Error.value();
    // The user has already confirmed, so a refusal there costs no card call. CKR_CANCEL ends the
    // deletion without a message; another failure is shown, and in both cases the object stays.
    if (settings().AuthenticationRequireBeforeDeletion.value()) {
        const CK_RV rv = runCardCalls("Logging in...", [slot]() -> CK_RV { return slot->login(Secret()); });
        if (rv == CKR_CANCEL) {
            refreshActionButton(slot);
            return;
        }
        if (rv != CKR_OK) {
            m_mainFrame->showErrorMessage(loginFailureText(rv, withCode));
            refreshActionButton(slot);
            return;
        }
        m_mainFrame->warnInfo(_("Login success"));
    }
    unsigned long result = 0;
    DeletionOutcome outcome;
    {
        // The object may be gone from the token after this task, so it is not used again; the
        // selection is dropped and the tree built anew before a message is shown, on success and
        // failure alike.
        DeleteObjectTask task(slot, object, &result, &outcome);
        runUnderProgress(task);
    }
    // The message names an ended log-in with what stayed.
    slot->takeLoginEnded();
    // The tree shows what the token holds now, whatever stayed.
    m_selected = nullptr;
    m_tree->Unselect();
    m_exportButton->Enable(false);
    buildTree(slot);
    refreshActionButton(slot);
    if (result != 0) {
        m_mainFrame->showErrorMessage(deletionFailure(outcome, result, withCode));
        return;
    }
    m_mainFrame->warnInfo(_("The object has been successfully deleted"));
}

wxString ContentPanel::deletionFailure(const DeletionOutcome& outcome, unsigned long rv, bool withCode) {
    if (outcome.kept.empty())
        return formatErrorString(_("Delete failed"), rv, withCode) +
               (cardWent(rv) ? "\n" + cardRemovedText() : wxString());
    bool cardRemoved = cardWent(rv);
    // One part that failed on a removed card is enough, even when the overall code says something
    // else.
    for (const DeletionOutcome::Kept& kept : outcome.kept) cardRemoved = cardRemoved || cardWent(kept.rv);
    // A card that went is named as such, not as a log-in that ended with it.
    const bool loginEnded = outcome.loginEnded && !cardRemoved;
    // Example: the private key is deleted and the certificate is kept with CKR_DEVICE_REMOVED. The
    // text then says deleted only in part, names the certificate, adds that the card was removed,
    // and leaves out the advice to log in again.
    wxString text = outcome.deleted ? _("The object was deleted only in part") : _("Delete failed");
    for (const DeletionOutcome::Kept& kept : outcome.kept) {
        wxString line;
        switch (kept.part) {
            case DeletionOutcome::PRIVATE_KEY: line = _("The private key was not deleted"); break;
            case DeletionOutcome::PUBLIC_KEY: line = _("The public key was not deleted"); break;
            case DeletionOutcome::CERTIFICATE: line = _("The certificate was not deleted"); break;
            case DeletionOutcome::OTHER: line = _("The object was not deleted"); break;
        }
        if (loginEnded) line += _(": the log-in on the token has ended");
        if (withCode) line += _(" [") + wxString(convertPkcs11Err(kept.rv)) + _("]");
        text += "\n" + line;
    }
    if (cardRemoved) text += "\n" + cardRemovedText();
    if (loginEnded) text += "\n" + _("Log in again to delete what is left.");
    return text;
}

void ContentPanel::OnImport(wxCommandEvent&) {
    cMutex guard(m_slotsManager->mutex());
    if (Slot* slot = m_slotsManager->getCurrentSlot()) {
        if (followLoginEnd(slot)) {
            m_mainFrame->showErrorMessage(loginEndedText());
            m_selected = nullptr;
            return;
        }
        wxFileDialog dialog(this, "Select the file to import", wxEmptyString, wxEmptyString,
                            "Personal Information Exchange (*.pfx;*.p12) |*.pfx;*.p12|Certificat X.509 "
                            "(*.cer;*.crt)|*.cer;*.crt|PEM files|*.pem|Message Syntax Standard/PKCS #7 Messages "
                            "(.p7b)|*.p7b|All files (*.*)|*.*",
                            wxFD_OPEN);
        if (dialog.ShowModal() == wxID_OK) {
            // The path goes on as a temporary buffer from mb_str that lives until the importFile
            // call is over, so importFile must not keep the pointer.
            const wxString path = dialog.GetPath();
            if (path.empty() || !wxFileExists(path))
                m_mainFrame->showErrorMessage(_("The selected file does not exist!"));
            else
                importFile(path.mb_str(wxConvLibc));
        }
    }
    m_selected = nullptr;
}

void ContentPanel::importFile(const char* path) {
    cMutex guard(m_slotsManager->mutex());
    Slot* slot = m_slotsManager->getCurrentSlot();
    if (slot == nullptr || path == nullptr) return;
    std::vector<std::uint8_t> bytes;
    if (!chipcore::core::FileSystem::readFile(path, &bytes) || bytes.empty()) return;

    const wxString name = wxFileName(wxString(path, wxConvLibc)).GetFullName();
    // Captures by reference, so it is valid only until importFile returns. It shows one dialog per
    // call, gives the typed text as a Secret, and returns false when the user cancels.
    const PasswordPrompt prompt = [&](Secret& password) {
        const std::string heading =
            stringformat(wxGetTranslation("Certificate Import [%s]").mb_str(wxConvLibc).data(),
                         name.mb_str(wxConvLibc).data());
        std::string typed;
        int answer;
        {
            PasswordDlg dialog(nullptr, heading, &typed, this, wxID_ANY, _("Certificate Import"), wxDefaultPosition,
                               wxSize(406, 242), wxDEFAULT_DIALOG_STYLE);
            answer = dialog.ShowModal();
        }
        password = secretOf(typed);
        // Done after the copy into the Secret, and on cancel as well: the plain string would
        // otherwise leave the typed password in freed memory.
        OPENSSL_cleanse(typed.data(), typed.size());
        return answer == wxID_OK;
    };
    const ImportOutcome outcome = importContainer(*slot, bytes, prompt, runUnderProgress);
    // followLoginEnd below is reached only when an item failed and none failed on a removed card;
    // it may rebuild the tree, and reportImport has to know that.
    bool cardRemoved = false;
    for (const ImportItem& item : outcome.items) cardRemoved = cardRemoved || cardWent(item.rv);
    // A card that went is named as such, not as a log-in that ended with it.
    reportImport(outcome, !cardRemoved && outcome.failed() != 0 && followLoginEnd(slot));
}

// Every item is named with its own outcome; a partial import is an error that says what was
// written, and the tree then shows what is on the token.
void ContentPanel::reportImport(const ImportOutcome& outcome, bool loginEnded) {
    const bool withCode = settings().DisplayPKCS11Error.value();
    switch (outcome.container) {
        case ImportOutcome::PASSWORD_CANCELLED:
            return;
        case ImportOutcome::PASSWORD_REFUSED:
            wxMessageBox(_("Password invalid"), wxEmptyString, wxOK | wxICON_ERROR, nullptr);
            return;
        case ImportOutcome::UNREADABLE:
            m_mainFrame->showErrorMessage(_("The file holds no certificate, PKCS#7 bundle or PKCS#12 container."));
            return;
        default:
            break;
    }
    if (outcome.items.empty()) return;
    wxString details;
    bool withoutKey = false;
    // The headline carries the last failing code, and with codes switched on a failed item's line
    // shows its own. With results OK, A and B the headline shows B.
    unsigned long lastFailure = CKR_OK;
    for (const ImportItem& item : outcome.items) {
        const wxString label = wxString::FromUTF8(item.label);
        if (item.kind == ImportItem::KEY_NOT_PAIRED) {
            details += _("\n- the private key does not match its certificate: not imported");
        } else if (item.rv == CKR_OK) {
            details += _("\n- ") + label + _(": imported");
            if (item.kind == ImportItem::CERTIFICATE_WITHOUT_KEY) {
                details += _(" (without its private key)");
                withoutKey = true;
            }
        } else {
            details += _("\n- ") + label + _(": not imported");
            if (withCode) details += _(" [") + wxString(convertPkcs11Err(item.rv)) + _("]");
        }
        if (item.rv != CKR_OK) lastFailure = item.rv;
    }
    if (outcome.failed() == 0) {
        updateView();  // it clears the status bar: the text follows
        m_mainFrame->warnInfo(_("The object has been successfully imported"));
        // An import without its key is a success, yet the details are shown as well, since the
        // short text alone would not tell that the key is missing.
        if (withoutKey) m_mainFrame->showInfoMessage(_("The object has been successfully imported") + details);
        return;
    }
    if (cardWent(lastFailure))
        details += "\n" + cardRemovedText();
    else if (loginEnded)
        details += "\n" + loginEndedText();
    // With three items and one failure two were written, so the tree is read again below; with
    // three failures nothing was imported and it is left alone.
    m_mainFrame->showErrorMessage(formatErrorString(_("Import failed"), lastFailure, withCode) + details);
    // The tree was read again when the log-in ended; that refresh would clear what the status
    // bar says about it.
    if (!loginEnded && outcome.failed() < outcome.items.size()) updateView();
}

}  // namespace corvex::manager
