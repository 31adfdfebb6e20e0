// The working dialogs of the content import and key generation: the PKCS#12 password question
// and the choice of the key type to generate.
#pragma once

#include <string>

#include <openssl/pkcs12.h>

#include "manager/forms/DialogForms.h"

namespace corvex::manager {

class Settings;
class Slot;

class PasswordDlg : public PasswordDlgUI {
public:
    // With a structure the typed password is checked against its integrity MAC before the
    // dialog closes; without one (or for a structure without a MAC) any password is taken.
    PasswordDlg(PKCS12* pkcs12, std::string heading, std::string* password, wxWindow* parent, int id,
                const wxString& caption, const wxPoint& pos, const wxSize& size, long style);

    void OnKeyUp(wxKeyEvent& event) override;
    void OnImport(wxCommandEvent& event) override;

private:
    PKCS12* m_pkcs12;
    std::string* m_output;
};

class GenerateKeyDlg : public GenerateKeyDlgUI {
public:
    // The settings are those of the main frame that owns the opening page.
    GenerateKeyDlg(Slot* slot, std::string* result, const Settings& settings, wxWindow* parent, int id,
                   const wxString& caption, const wxPoint& pos, const wxSize& size, long style);

    void OnGenerate(wxCommandEvent& event) override;

    // The key-type texts offered for these settings and the token, in order (untranslated).
    static std::vector<std::string> keyTypes(const Settings& settings, Slot* slot);

private:
    std::string* m_result;
    Slot* m_slot;
};

}  // namespace corvex::manager
