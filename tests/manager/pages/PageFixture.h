// The token-operation pages' tests: a real main frame on the virtual display over the PKCS#11
// module the test names, in a private HOME, and helpers to find a page,
// read what it shows and answer its message boxes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <wx/notebook.h>
#include <wx/statusbr.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/richmsgdlg.h>
#include <wx/testing.h>

#include "manager/ManagerPaths.h"
#include "manager/Settings.h"
#include "tests/manager/ManagerTestSupport.h"
#include "manager/app/CorvexManagerFrame.h"
#include "pkcs11/include/corvex_vendor_functions.h"
#include "tests/manager/gui/GuiHarness.h"

namespace corvex::manager::pagetest {

// A credential of the fake module: 4 to 8 digits.
inline CK_CREDENTIAL credential(CK_ULONG id, CK_ULONG type, const char* label, CK_ULONG unblock = 0,
                                bool isVirtual = false) {
    CK_CREDENTIAL c{};
    c.ulCredentialId = id;
    c.ulCredentialType = type;
    std::memset(c.label, ' ', sizeof(c.label));
    std::memcpy(c.label, label, std::strlen(label));
    c.ulMinLength = 4;
    c.ulMaxLength = 8;
    c.ulPinFormat = 1;
    c.ulUnblockCredentialId = unblock;
    c.bVirtual = isVirtual ? CK_TRUE : CK_FALSE;
    return c;
}

// Answers the message boxes while it lives (question boxes with the given answer, result boxes
// with OK, keeping their texts) and lets every other modal dialog, such as a task's progress
// dialog, run as it does for the user.
class MessageAnswers : public wxModalDialogHook {
public:
    explicit MessageAnswers(int answer = wxID_YES) : m_answer(answer) { Register(); }
    ~MessageAnswers() override { Unregister(); }
    std::vector<wxString> questions, messages;

protected:
    int Enter(wxDialog* dialog) override {
        if (auto* rich = dynamic_cast<wxRichMessageDialog*>(dialog)) {
            messages.push_back(rich->GetMessage());
            return wxID_OK;
        }
        if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
            questions.push_back(box->GetMessage());
            return m_answer;
        }
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}

private:
    int m_answer;
};

class FrameFixture : public ::testing::Test {
protected:
    // The frame over the module (a path, named in process), in a HOME of this test.
    void openFrame(const std::string& module) {
        home = test::processDirectory("manager-pages");
        ::setenv("HOME", home.c_str(), 1);
        ManagerPaths::setTestModule(module);
        ManagerPaths::setResourcesDirectory(CORVEX_MANAGER_RESOURCES);
        frame = new CorvexManagerFrame(nullptr);
        frame->m_slotsManager.setSettings(frame->getSettings());
        frame->SetPosition(wxPoint(0, 0));
        frame->Show();
        guitest::settle();
    }
    void closeFrame() {
        if (!frame) return;
        guitest::settle(50);
        frame->quitApplication();
        frame = nullptr;
        guitest::settle(50);
    }
    Settings& settings() { return *frame->getSettings(); }
    // Settings take effect on a new build of the pages.
    void set(xmls::xBool& key, bool on) { key.setText(on ? "true" : "false"); }
    void set(xmls::xInt& key, int value) { key.setText(std::to_string(value)); }
    void rebuild() {
        frame->buildUI();
        guitest::settle(50);
    }
    template <class Page>
    Page* shown() {
        wxNotebook* notebook = frame->m_notebook;
        if (notebook->GetPageCount() != 1) return nullptr;
        return dynamic_cast<Page*>(notebook->GetPage(0));
    }
    wxString status() const { return frame->GetStatusBar() ? frame->GetStatusBar()->GetStatusText(0) : wxString(); }
    std::string shot(const std::string& name, guitest::Shot kind = guitest::Shot::Fresh) {
        return guitest::screenshot(frame, "page-" + name, kind);
    }

    std::filesystem::path home;
    CorvexManagerFrame* frame = nullptr;
};

}  // namespace corvex::manager::pagetest
