// The content page: the current token's key sets, certificates and keys as a tree, with the
// object actions (log in, view and export a certificate, edit a label, generate a key pair,
// import from a file, delete), and the error text shared by the pages.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "manager/Objects.h"
#include "manager/forms/ContentForms.h"

namespace corvex::manager {

struct DeletionOutcome;
struct ImportOutcome;
class Slot;
class Settings;

// The text, and with withCode a line break and the return value's name in brackets.
wxString formatErrorString(wxString text, unsigned long rv, bool withCode);
// "Login failed" with its code; a blocked PIN is named with the way out (the Unblock page).
wxString loginFailureText(unsigned long rv, bool withCode);

class ContentPanel : public ContentPanelUI, public KeySetTreeOwner {
public:
    ContentPanel(SlotsManager* slotsManager, CorvexManagerFrame* frame, wxWindow* parent, int id, const wxPoint& pos,
                 const wxSize& size, long style);
    ~ContentPanel() override;

    void clean();
    void updateView() override;
    // The object search and the key-generation mechanisms.
    void readCard(Slot& slot) override;
    void buildTree(Slot* slot);
    void buildTreeUI();
    void refreshActionButton(Slot* slot);
    static wxString convertLabel(const std::string& label);
    // The message of a deletion that failed: what stayed on the token and why.
    static wxString deletionFailure(const DeletionOutcome& outcome, unsigned long rv, bool withCode);

    // KeySetTreeOwner
    void modifyLabel(const char* label) override;
    void importFile(const char* path) override;
    bool isCurrent(std::uint64_t generation) const override;

    void OnItemActivated(wxTreeEvent& event) override;
    void OnItemSelChanged(wxTreeEvent& event) override;
    void OnLogin(wxCommandEvent& event) override;
    void OnViewCertificate(wxCommandEvent& event) override;
    void OnEditLabel(wxCommandEvent& event) override;
    void OnExportCertificate(wxCommandEvent& event) override;
    void OnGenerateKey(wxCommandEvent& event) override;
    void OnImport(wxCommandEvent& event) override;
    void OnDelete(wxCommandEvent& event) override;

    // The selected object; null when none is or its slot list is gone.
    CryptoObject* selectedObject() const;
    const std::vector<std::unique_ptr<KeySet>>& keySets() const { return m_keySets; }

private:
    const Settings& settings() const;
    // With loginEnded the token ended the log-in during the import, and the message says so.
    void reportImport(const ImportOutcome& outcome, bool loginEnded);
    // Follows a log-in the token ended (an answer CKR_USER_NOT_LOGGED_IN, or the session's public
    // state): the tree is read again as logged out, the write actions wait for a new log-in and
    // the status bar asks for one. True when it had ended.
    bool followLoginEnd(Slot* slot);
    // What a failed write's message ends with: the card that went during it, else the log-in
    // that ended (followLoginEnd), else nothing.
    wxString failureEnd(Slot* slot, unsigned long rv);

    std::map<unsigned long, PKCS11Object*> m_handles;
    std::vector<std::unique_ptr<KeySet>> m_keySets;
    std::vector<PKCS11Object*> m_loneCertificates;
    std::vector<PKCS11Object*> m_lonePrivateKeys;
    std::vector<PKCS11Object*> m_lonePublicKeys;
    std::vector<PKCS11Object*> m_attributeCertificates;
    CryptoObject* m_selected = nullptr;
    // The slot list the lists above come from.
    std::uint64_t m_generation = 0;

    wxDECLARE_EVENT_TABLE();
};

}  // namespace corvex::manager
