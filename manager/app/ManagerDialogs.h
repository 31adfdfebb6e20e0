// The manager's own dialogs and the certificate viewer: the library settings dialog (the PIN
// time-out of the library's configuration file), the About box with the versions, and the
// modal view of one certificate.
#pragma once

#include <string>
#include <vector>

#include "manager/forms/DialogForms.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

namespace corvex::manager {

class SettingsDlg : public SettingsDlgUI {
public:
    SettingsDlg(wxWindow* parent, int id, const wxString& title, const wxPoint& pos, const wxSize& size, long style);

    void OnPINTimeoutChecked(wxCommandEvent& event) override;
    void OnLogChecked(wxCommandEvent& event) override;
    void OnOK(wxCommandEvent& event) override;

    static std::wstring getConfigurationfile();
    static tinyxml2::XMLElement* getPropertyByName(tinyxml2::XMLDocument& document, const std::string& name);
    static tinyxml2::XMLElement* getElementByName(tinyxml2::XMLDocument& document, const std::string& name);
    static void addProperty(tinyxml2::XMLDocument& document, const std::string& name, const std::string& value);
    static void removeProperty(tinyxml2::XMLDocument& document, const std::string& name);
    void activateUI();
    // The longest time-out the dialog takes, in seconds.
    static constexpr unsigned long kMaxTimeout = 86400;
    // Whether the text is a time-out the library reads as typed: decimal digits only, at most
    // kMaxTimeout.
    static bool validTimeout(const std::string& text);
    static bool isAlreadyRunAsAdmin() { return true; }
    static void restartAsAdmin() {}
};

class AboutBoxDlg : public AboutBoxDlgUI {
public:
    static constexpr const char* kApplicationVersion = "1.8.0";
    static constexpr const char* kMiddlewareVersion = "4.5.0";

    AboutBoxDlg(wxWindow* parent, int id, const wxString& title, const wxPoint& pos, const wxSize& size, long style);
    void populateDLLInfo();
};

namespace CertViewTools {
// Shows the DER certificate in a modal view once the caller's event has returned; nothing for
// bytes that are not one certificate.
void displayCertificate(const std::vector<unsigned char>& der);
// The text the view shows (the certificate's fields and its fingerprints); empty for bytes that
// are not one certificate.
std::string describeCertificate(const std::vector<unsigned char>& der);
}  // namespace CertViewTools

}  // namespace corvex::manager

namespace chipcore::core {

// Version information of a file; on this platform every answer is the middleware version.
class FileVersionInfo {
public:
    explicit FileVersionInfo(const std::wstring& path);
    virtual ~FileVersionInfo();
    virtual std::wstring getProductVersion();
    virtual std::wstring getFileVersion();
    virtual std::wstring getProductName();

private:
    std::wstring getValue(const std::wstring& name);
};

}  // namespace chipcore::core
