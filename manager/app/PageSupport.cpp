#include "manager/app/PageSupport.h"

#include <map>

#include <wx/notebook.h>
#include <wx/textctrl.h>

#include "manager/ReturnValueNames.h"
#include "manager/Settings.h"
#include "manager/app/CorvexManagerApp.h"
#include "manager/app/CorvexManagerFrame.h"
#include "manager/forms/Panel.h"

namespace corvex::manager {

const wxBitmap& pageImage(const char* name) {
    static std::map<std::string, wxBitmap> images;
    auto it = images.find(name);
    if (it == images.end()) {
        wxBitmap bitmap;
        const wxString path = CorvexManagerApp::buildImagePath(name);
        if (wxFileExists(path)) bitmap.LoadFile(path, wxBITMAP_TYPE_PNG);
        it = images.emplace(name, bitmap).first;
    }
    return it->second;
}

wxString tokenText(const std::string& utf8) {
    wxString text = wxString::FromUTF8(utf8.data(), utf8.size());
    text.Trim(true);
    return text;
}

wxString fillText(const char* english, const wxString& value) {
    wxString text = wxGetTranslation(english);
    text.Replace("%s", value);
    return text;
}

wxString returnValueSuffix(CorvexManagerFrame* frame, CK_RV rv) {
    if (!frame->getSettings()->DisplayPKCS11Error.value()) return wxString();
    return _("\n[") + wxString(convertPkcs11Err(rv)) + _("]");
}

bool fieldSecret(const wxTextCtrl* field, Secret& out) {
    return credentialBytes(field->GetValue().ToStdWstring(), out);
}

std::string fieldBytes(const wxTextCtrl* field) {
    Secret s;
    if (!fieldSecret(field, s) || s.empty()) return {};
    return std::string(s.ptr(), s.ptr() + s.size());
}

void showWizardPage(CorvexManagerFrame* frame, IPanel* page) {
    wxNotebook* notebook = frame->m_notebook;
    while (notebook->GetPageCount() > 0) notebook->RemovePage(0);
    notebook->AddPage(page, _("Smartcard Initialization"), false);
    // The frame never refreshes a page it no longer shows.
    frame->setCurrentPage(page);
    page->updateView();
}

}  // namespace corvex::manager

#include "manager/forms/TaskProgressDialog.h"

namespace corvex::manager {
void runTask(Task& task) {
    TaskProgressDialog dialog(nullptr);
    dialog.ShowModal(&task);
}
}  // namespace corvex::manager
