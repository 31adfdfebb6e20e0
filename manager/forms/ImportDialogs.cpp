/*
 * Runs two modal dialogs that hand their answer back through a string pointer given by the caller.
 * The password dialog checks what was typed against the PKCS12 structure where it can, and stays
 * open after a mismatch. The key dialog fills a choice list from the settings and the token's
 * limits and returns the chosen text. Both write the string before EndModal(wxID_OK), so the
 * caller can read it once the dialog has closed, and the string must outlive the dialog.
 */
#include "manager/forms/ImportDialogs.h"

#include <openssl/crypto.h>

#include "manager/Settings.h"
#include "manager/forms/FormHelpers.h"
#include "manager/Slot.h"

namespace corvex::manager {

namespace {

// The UTF-8 bytes of a typed password, erased when the holder goes.
struct Utf8Secret {
    std::string bytes;
    explicit Utf8Secret(const wxString& text) {
        const wxScopedCharBuffer utf8 = text.utf8_str();
        bytes.assign(utf8.data(), utf8.length());
    }
    // OPENSSL_cleanse is used because a plain memset on memory about to be freed may be optimised
    // away.
    ~Utf8Secret() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

// The structure and the output string are kept as bare pointers, so both must stay alive while the
// dialog is open. A non-empty heading replaces the caption and is read in the locale's narrow
// encoding.
PasswordDlg::PasswordDlg(PKCS12* pkcs12, std::string heading, std::string* password, wxWindow* parent, int id,
                         const wxString& caption, const wxPoint& pos, const wxSize& size, long style)
    : PasswordDlgUI(parent, id, caption, pos, size, style), m_pkcs12(pkcs12), m_output(password) {
    m_message->SetLabel(wxEmptyString);
    m_password->Clear();
    m_password->SetHint(_("Password"));
    if (!heading.empty()) SetTitle(wxString(heading.c_str(), wxConvLibc));
    Fit();
}

// Three cases accept: no structure, no MAC, or a matching MAC. The length -1 makes OpenSSL measure
// the password up to its terminating zero. After a mismatch the output string is left untouched
// and the user can try again.
void PasswordDlg::OnImport(wxCommandEvent&) {
    Utf8Secret typed(m_password->GetValue());
    // A structure without an integrity MAC cannot tell a wrong password; the caller's parse does.
    const bool accepted = !m_pkcs12 || !PKCS12_mac_present(m_pkcs12) ||
                          PKCS12_verify_mac(m_pkcs12, typed.bytes.c_str(), -1) != 0;
    if (accepted) {
        *m_output = typed.bytes;
        m_password->Clear();
        EndModal(wxID_OK);
        return;
    }
    m_message->SetForegroundColour(wxColour(255, 0, 0));
    m_message->SetLabel(_("Password invalid"));
    m_password->Clear();
}

void PasswordDlg::OnKeyUp(wxKeyEvent& event) {
    // The release of Enter can arrive after its press has already started the check, and clearing
    // the label then would wipe the error message before it is read.
    if (event.GetKeyCode() == WXK_RETURN || event.GetKeyCode() == WXK_NUMPAD_ENTER) return;
    m_message->SetLabel(wxEmptyString);
}

// A key family is offered when either the setting or the token allows it. With size checking on,
// RSA sizes must lie within the token's limits: 1024 to 2048 gives "RSA 1024" and "RSA 2048".
// Without a slot both limits are 0, so size checking leaves the list empty.
std::vector<std::string> GenerateKeyDlg::keyTypes(const Settings& settings, Slot* slot) {
    const bool nistOnly = settings.AllowOnlyWindowsNISTEllipticCurve.value();
    const bool checkSize = settings.CheckGenerateKeySize.value();
    const bool rsa = settings.AllowRSAGenerateKey.value() || (slot && slot->isRSAKeyGen());
    const bool ecc = settings.AllowECCGenerateKey.value() || (slot && slot->isECCKeyGen());
    std::vector<std::string> types;
    if (rsa) {
        const unsigned long min = checkSize && slot ? slot->getRSAMinKeySize() : 0;
        const unsigned long max = checkSize && slot ? slot->getRSAMaxKeySize() : 0;
        for (unsigned long size : {1024ul, 2048ul, 3072ul, 4096ul})
            if (!checkSize || (min <= size && max >= size)) types.push_back("RSA " + std::to_string(size));
    }
    if (ecc && !checkSize) {
        for (const char* curve : {"P-224", "P-256", "P-384", "P-521"}) types.push_back(curve);
        if (!nistOnly)
            for (const char* curve :
                 {"BrainpoolP192r1", "BrainpoolP192t1", "BrainpoolP224r1", "BrainpoolP224t1", "BrainpoolP256r1",
                  "BrainpoolP256t1", "BrainpoolP320r1", "BrainpoolP320t1", "BrainpoolP384r1", "BrainpoolP384t1",
                  "BrainpoolP512r1", "BrainpoolP512t1", "secp192k1", "secp256k1", "FRP256v1"})
                types.push_back(curve);
    } else if (ecc) {
        const unsigned long min = slot ? slot->getECCMinKeySize() : 0;
        const unsigned long max = slot ? slot->getECCMaxKeySize() : 0;
        struct Bracket {
            unsigned long bits;
            const char* nist;
            unsigned long nistBits;  // the curve's own size, which the token's maximum must reach
            std::vector<const char*> others;
        };
        // Curves are grouped by size so that one range test covers a whole row. With limits 256 to
        // 512 the last row passes, yet P-521 is left out because 512 < 521, while the two 512-bit
        // Brainpool curves are offered unless only NIST curves are allowed.
        const Bracket brackets[] = {
            {192, nullptr, 0, {"secp192k1", "BrainpoolP192r1", "BrainpoolP192t1"}},
            {224, "P-224", 224, {"BrainpoolP224r1", "BrainpoolP224t1"}},
            {256, "P-256", 256, {"secp256k1", "FRP256v1", "BrainpoolP256r1", "BrainpoolP256t1"}},
            {320, nullptr, 0, {"BrainpoolP320r1", "BrainpoolP320t1"}},
            {384, "P-384", 384, {"BrainpoolP384r1", "BrainpoolP384t1"}},
            {512, "P-521", 521, {"BrainpoolP512r1", "BrainpoolP512t1"}},
        };
        for (const Bracket& b : brackets) {
            if (!(min <= b.bits && max >= b.bits)) continue;
            if (b.nist && max >= b.nistBits) types.push_back(b.nist);
            if (!nistOnly)
                for (const char* other : b.others) types.push_back(other);
        }
    }
    return types;
}

GenerateKeyDlg::GenerateKeyDlg(Slot* slot, std::string* result, const Settings& settings, wxWindow* parent, int id,
                               const wxString& caption, const wxPoint& pos, const wxSize& size, long style)
    : GenerateKeyDlgUI(parent, id, caption, pos, size, style), m_result(result), m_slot(slot) {
    m_keyType->Clear();
    for (const std::string& type : keyTypes(settings, slot)) {
        // The RSA texts come from one format, as the catalogue has them.
        if (type.rfind("RSA ", 0) == 0)
            m_keyType->Append(forms::fillNumbers(wxGetTranslation("RSA %d"), std::stoi(type.substr(4))));
        else
            m_keyType->Append(wxGetTranslation(type));
    }
    // An empty list has no entry 0 to select.
    if (m_keyType->GetCount() > 0) m_keyType->SetSelection(0);
    Fit();
    Refresh();
}

// The result is the text as displayed, in UTF-8, thus after translation. With nothing selected it
// is an empty string.
void GenerateKeyDlg::OnGenerate(wxCommandEvent&) {
    const wxString chosen = m_keyType->GetStringSelection();
    const wxScopedCharBuffer utf8 = chosen.utf8_str();
    *m_result = std::string(utf8.data(), utf8.length());
    EndModal(wxID_OK);
}

}  // namespace corvex::manager
