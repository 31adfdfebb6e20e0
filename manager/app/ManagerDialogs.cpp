/*
 * Implements the library settings dialog, the About box, a certificate viewer and a fixed source
 * of version information. The settings dialog reads the PIN time-out from the library's XML file
 * when it opens, and on OK loads the file afresh, changes that one property and saves the whole
 * document. Both steps go through loadDocument, which accepts only a file whose root is Settings,
 * and through the static property helpers. The certificate viewer decodes DER with OpenSSL into
 * text and shows it from the event loop.
 */
#include "manager/app/ManagerDialogs.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <tinyxml2.h>

#include <cwchar>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/richmsgdlg.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "manager/Cryptoki.h"
#include "manager/ManagerPaths.h"
#include "manager/Settings.h"
#include "manager/TextHelpers.h"
#include "manager/app/CorvexManagerFrame.h"

namespace corvex::manager {

namespace {

const char* const kTimeoutProperty = "PinTimeout";

// A parent that is null or not the manager frame gives the caller's own object back by reference,
// so that object must outlive the result.
Settings& settingsOf(wxWindow* parent, Settings& otherwise) {
    if (auto* frame = dynamic_cast<CorvexManagerFrame*>(parent)) return *frame->getSettings();
    return otherwise;
}

// The library's configuration; false with what failed when it cannot be read as one.
bool loadDocument(tinyxml2::XMLDocument& document, wxString* failure = nullptr) {
    // tinyxml2 opens files by a narrow name, so the path is converted with the C library's
    // encoding here and again when saving; the wide form is kept for the messages.
    const wxString name(SettingsDlg::getConfigurationfile());
    const std::string path = name.ToStdString(wxConvLibc);
    const tinyxml2::XMLError rv = document.LoadFile(path.c_str());
    wxString why;
    if (rv == tinyxml2::XML_ERROR_FILE_NOT_FOUND)
        why = wxString::Format(_("The library settings file %s does not exist."), name);
    else if (rv == tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED || rv == tinyxml2::XML_ERROR_FILE_READ_ERROR)
        why = wxString::Format(_("The library settings file %s cannot be read."), name);
    else if (rv != tinyxml2::XML_SUCCESS)
        why = wxString::Format(_("The library settings file %s is not valid XML (line %d)."), name,
                               document.ErrorLineNum());
    else if (!document.RootElement() || std::string(document.RootElement()->Name()) != "Settings")
        why = wxString::Format(_("The library settings file %s holds no settings."), name);
    // An empty reason is the success value, so each new failure case has to set a text. The output
    // is written on success too, which clears whatever the caller had in it.
    if (failure) *failure = why;
    return why.empty();
}

}  // namespace

SettingsDlg::SettingsDlg(wxWindow* parent, int id, const wxString& title, const wxPoint& pos, const wxSize& size,
                         long style)
    : SettingsDlgUI(parent, id, title, pos, size, style) {
    // Must be declared before the reference below, which may refer to it for the rest of the
    // constructor.
    Settings defaults;
    const Settings& settings = settingsOf(parent, defaults);
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (loadDocument(document)) {
        if (settings.DisplayPINTimeOutOption.value()) {
            // A missing property and an empty one both mean no time-out, and leave the box
            // unticked.
            tinyxml2::XMLElement* property = getPropertyByName(document, kTimeoutProperty);
            const char* text = property ? property->GetText() : nullptr;
            if (text && *text) {
                m_pinTimeout->SetValue(wxString::FromUTF8(text));
                m_pinTimeoutCheck->SetValue(true);
            } else {
                m_pinTimeoutCheck->SetValue(false);
            }
        } else {
            m_pinTimeoutCheck->Hide();
            m_pinTimeout->Hide();
            m_pinTimeoutNote->Hide();
        }
    }
    // Runs after the box has its value, because the text field is enabled or disabled from it.
    activateUI();
}

std::wstring SettingsDlg::getConfigurationfile() {
    return wxString::FromUTF8(ManagerPaths::libraryConfigFile()).ToStdWstring();
}

// Looks only at direct Property children of a Settings root and returns the first match, so with
// duplicates the earlier one counts. Properties without a Name attribute are passed over. The
// element belongs to the document.
tinyxml2::XMLElement* SettingsDlg::getPropertyByName(tinyxml2::XMLDocument& document, const std::string& name) {
    tinyxml2::XMLElement* root = document.FirstChildElement();
    if (root == nullptr || std::string(root->Name()) != "Settings") return nullptr;
    for (tinyxml2::XMLElement* p = root->FirstChildElement("Property"); p; p = p->NextSiblingElement("Property")) {
        const char* n = p->Attribute("Name");
        if (n && name == n) return p;
    }
    return nullptr;
}

namespace {
// Searches depth first: an element's descendants are tried before its next sibling. In
// <A><X/></A><X/>, a search for X returns the one inside A. A null element ends the recursion.
tinyxml2::XMLElement* findElement(tinyxml2::XMLElement* element, const std::string& name) {
    for (; element; element = element->NextSiblingElement()) {
        if (name == element->Name()) return element;
        if (tinyxml2::XMLElement* inner = findElement(element->FirstChildElement(), name)) return inner;
    }
    return nullptr;
}
}  // namespace

tinyxml2::XMLElement* SettingsDlg::getElementByName(tinyxml2::XMLDocument& document, const std::string& name) {
    tinyxml2::XMLElement* first = document.FirstChildElement();
    if (first == nullptr) return nullptr;
    // The root is tested by itself, since findElement starts from its children.
    if (name == first->Name()) return first;
    return findElement(first->FirstChildElement(), name);
}

// Does nothing unless the root is Settings. It does not look for an existing property of that
// name, so callers check first, as OnOK does.
void SettingsDlg::addProperty(tinyxml2::XMLDocument& document, const std::string& name, const std::string& value) {
    tinyxml2::XMLElement* root = document.FirstChildElement();
    if (root == nullptr || std::string(root->Name()) != "Settings") return;
    tinyxml2::XMLElement* property = document.NewElement("Property");
    property->SetText(value.c_str());
    property->SetAttribute("Name", name.c_str());
    // Placed in front of the other properties, so getPropertyByName meets the new element first.
    root->InsertFirstChild(property);
}

void SettingsDlg::removeProperty(tinyxml2::XMLDocument& document, const std::string& name) {
    // DeleteChild also frees the element, so pointers to it obtained earlier are no longer valid.
    // Just the first match goes; no match is no error.
    if (tinyxml2::XMLElement* property = getPropertyByName(document, name)) property->Parent()->DeleteChild(property);
}

void SettingsDlg::activateUI() {
    m_pinTimeout->Enable(m_pinTimeoutCheck->GetValue());
}

void SettingsDlg::OnPINTimeoutChecked(wxCommandEvent&) {
    activateUI();
}

void SettingsDlg::OnLogChecked(wxCommandEvent&) {
    activateUI();
}

bool SettingsDlg::validTimeout(const std::string& text) {
    // The length limit comes first and keeps std::stoul within range. "86400" is accepted, "86401"
    // is refused by the last test, and "000060" is refused for its six characters although its
    // value is small. Signs and blanks fail the digit test.
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return std::stoul(text) <= kMaxTimeout;
}

// The library reads the time-out as a number: a text that is none is refused here, not stored
// as a time-out that never ends. A save that fails is said, and the dialog stays open.
void SettingsDlg::OnOK(wxCommandEvent& event) {
    const auto refuse = [this](const wxString& text) {
        wxRichMessageDialog box(this, text, _("Error"), wxOK | wxICON_ERROR);
        box.ShowModal();
    };
    const bool timeout = m_pinTimeoutCheck->IsShown() && m_pinTimeoutCheck->GetValue();
    const wxString typed = m_pinTimeout->GetValue();
    const wxScopedCharBuffer narrow = typed.mb_str(wxConvLibc);
    // A std::string must not be built from a null pointer, so a null buffer becomes an empty
    // string.
    const std::string value = narrow.data() ? std::string(narrow.data()) : std::string();
    // An empty field is let through on purpose: with the box ticked it means removing the property
    // further down.
    if (timeout && !value.empty() && !validTimeout(value)) {
        refuse(wxString::Format(_("The PIN time-out must be a number of seconds from 0 to %lu."), kMaxTimeout));
        return;
    }
    // Nothing is written over a file that does not read: the dialog says so and stays open.
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    wxString failure;
    if (!loadDocument(document, &failure)) {
        refuse(failure + "\n" + _("Nothing was saved."));
        return;
    }
    // An existing property is changed in place, keeping its position and other attributes; a new
    // element is made only when there is none. Typing 300 over a stored 60 therefore rewrites one
    // text. Without a time-out the property is removed, which is what the constructor reads as
    // unticked.
    if (timeout) {
        if (value.empty()) {
            removeProperty(document, kTimeoutProperty);
        } else if (tinyxml2::XMLElement* property = getPropertyByName(document, kTimeoutProperty)) {
            property->SetText(value.c_str());
        } else {
            addProperty(document, kTimeoutProperty, value);
        }
    } else {
        removeProperty(document, kTimeoutProperty);
    }
    const wxString path(getConfigurationfile());
    if (document.SaveFile(path.ToStdString(wxConvLibc).c_str()) != tinyxml2::XML_SUCCESS) {
        refuse(wxString::Format(_("The settings could not be saved to %s."), path));
        return;
    }
    // Skipping the event lets the default OK handling close the dialog. The earlier returns leave
    // it out, which is what keeps the dialog open after a refusal.
    event.Skip();
}

AboutBoxDlg::AboutBoxDlg(wxWindow* parent, int id, const wxString& title, const wxPoint& pos, const wxSize& size,
                         long style)
    : AboutBoxDlgUI(parent, id, title, pos, size, style) {
    // The columns have to exist before populateDLLInfo adds a row and fills column 1.
    m_modules->InsertColumn(0, _("Module"), wxLIST_FORMAT_LEFT, 250);
    m_modules->InsertColumn(1, _("Version"), wxLIST_FORMAT_LEFT, 100);
    m_middlewareVersion->SetLabel(kMiddlewareVersion);
    m_appVersion->SetLabel(kApplicationVersion);
    populateDLLInfo();
}

void AboutBoxDlg::populateDLLInfo() {
    // The shared instance is created only if there is none yet, and it is left in place
    // afterwards.
    if (Cryptoki::_singleton == nullptr) Cryptoki::_singleton = new Cryptoki();
    const std::string version = pkcs11_version();
    // The control returns the index the row really got, and the version is written to that row.
    const long row = m_modules->InsertItem(0, "corvex-pkcs11");
    m_modules->SetItem(row, 1, wxString::FromUTF8(version));
}

namespace CertViewTools {

namespace {

// The buffer fits the longest digest OpenSSL has; the real length comes back from the call, 32
// bytes for SHA-256 and 20 for SHA-1. Trailing blanks of the hex text are cut off. A failed digest
// gives an empty string.
std::string fingerprint(X509* x, const EVP_MD* md) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(x, md, digest, &length) != 1) return {};
    std::string hex = vectortoString(std::vector<unsigned char>(digest, digest + length), true);
    while (!hex.empty() && hex.back() == ' ') hex.pop_back();
    return hex;
}

// d2i_X509 moves p past what it has read, so p shows where the certificate ended: one of 800 bytes
// in a buffer of 810 leaves p ten bytes short and is refused. The caller owns the result and must
// free it with X509_free; null stands for empty or unusable input.
X509* decode(const std::vector<unsigned char>& der) {
    if (der.empty()) return nullptr;
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    // One certificate and nothing after it.
    if (x && p != der.data() + der.size()) {
        X509_free(x);
        return nullptr;
    }
    return x;
}

// The modal view: the certificate's text, read-only, and Close.
class CertificateView : public wxDialog {
public:
    explicit CertificateView(const wxString& text)
        : wxDialog(nullptr, wxID_ANY, _("Certificate"), wxDefaultPosition, wxSize(640, 520),
                   wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        // Lines are not wrapped but scrolled sideways, and the fixed-pitch font set below keeps
        // the hex blocks aligned.
        m_text = new wxTextCtrl(this, wxID_ANY, text, wxDefaultPosition, wxDefaultSize,
                                wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL | wxTE_DONTWRAP);
        m_text->SetFont(wxFont(wxFontInfo(9).Family(wxFONTFAMILY_TELETYPE)));
        sizer->Add(m_text, 1, wxEXPAND | wxALL, 5);
        auto* close = new wxButton(this, wxID_OK, _("Close"));
        close->SetDefault();
        sizer->Add(close, 0, wxALIGN_RIGHT | wxALL, 5);
        SetSizer(sizer);
        // The dialog has no Cancel button, so Escape is tied to Close.
        SetEscapeId(wxID_OK);
    }

private:
    wxTextCtrl* m_text;
};

}  // namespace

// Only bytes that fail to decode give an empty result. Even if the memory BIO cannot be made, the
// fingerprint lines are still added, so displayCertificate can take empty to mean no certificate.
std::string describeCertificate(const std::vector<unsigned char>& der) {
    X509* x = decode(der);
    if (x == nullptr) return {};
    std::string text;
    if (BIO* bio = BIO_new(BIO_s_mem())) {
        // Clearing ESC_MSB leaves non-ASCII characters in names as UTF-8 instead of escapes, which
        // suits the FromUTF8 conversion in displayCertificate. NO_SIGDUMP leaves out the signature
        // bytes.
        X509_print_ex(bio, x, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB, X509_FLAG_NO_SIGDUMP);
        char* data = nullptr;
        // The data pointer refers to memory inside the BIO, so the text is copied before BIO_free.
        const long n = BIO_get_mem_data(bio, &data);
        if (n > 0) text.assign(data, static_cast<std::size_t>(n));
        BIO_free(bio);
    }
    text += "SHA-256 Fingerprint: " + fingerprint(x, EVP_sha256()) + "\n";
    text += "SHA-1 Fingerprint: " + fingerprint(x, EVP_sha1()) + "\n";
    X509_free(x);
    return text;
}

void displayCertificate(const std::vector<unsigned char>& der) {
    // The bytes are captured by value, because the lambda runs later from the event loop, when the
    // caller's vector may be gone.
    wxTheApp->CallAfter([der] {
        const std::string text = describeCertificate(der);
        if (text.empty()) return;
        CertificateView view(wxString::FromUTF8(text));
        view.ShowModal();
    });
}

}  // namespace CertViewTools

}  // namespace corvex::manager

namespace chipcore::core {

FileVersionInfo::FileVersionInfo(const std::wstring&) {}
FileVersionInfo::~FileVersionInfo() = default;

// The name is ignored, so the three public getters return the same L"4.5.0".
// AboutBoxDlg::kMiddlewareVersion holds that number separately, and a version change has to touch
// both.
std::wstring FileVersionInfo::getValue(const std::wstring&) {
    wchar_t text[32];
    std::swprintf(text, 32, L"%d.%d.%d", 4, 5, 0);
    return text;
}

std::wstring FileVersionInfo::getProductVersion() {
    return getValue(L"ProductVersion");
}
std::wstring FileVersionInfo::getFileVersion() {
    return getValue(L"FileVersion");
}
std::wstring FileVersionInfo::getProductName() {
    return getValue(L"ProductName");
}

}  // namespace chipcore::core
