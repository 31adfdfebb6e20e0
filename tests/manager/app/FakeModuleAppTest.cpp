// CorvexManager's windows over the fake PKCS#11 module on the virtual display: the frame's
// tools, reader selector and reader events, the content page with its object tree and
// actions, the import, the personal-data page, the language switch, the settings dialog, the
// About box and the tray icon's handlers, with a screenshot of each state.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <wx/choicdlg.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>

#include "../gui/GuiHarness.h"
#include "AppHarness.h"
#include "manager/Cryptoki.h"
#include "manager/ManagerPaths.h"
#include "manager/Settings.h"
#include "manager/app/ContentPanel.h"
#include "manager/app/ManagerDialogs.h"
#include "manager/app/PersonalInfoPanel.h"
#include "manager/app/TaskBarIcon.h"
#include "manager/forms/ImportDialogs.h"
#include "tests/manager/ManagerTestSupport.h"

namespace corvex::manager::apptest {

std::string testModule() {
    return CORVEX_MANAGER_FAKE_MODULE;
}

namespace {

using guitest::screenshot;
using guitest::settle;
using test::Fake;

const std::string kCertificateLabel = "Signing certificate";

CK_OBJECT_HANDLE addObject(Fake& fake, CK_OBJECT_CLASS cls, const std::string& label, const std::string& id,
                           bool isPrivate, const std::vector<unsigned char>& value = {}) {
    CK_BBOOL priv = isPrivate, tok = CK_TRUE;
    std::vector<CK_ATTRIBUTE> a = {{CKA_CLASS, &cls, sizeof(cls)},
                                   {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
                                   {CKA_PRIVATE, &priv, 1},
                                   {CKA_TOKEN, &tok, 1}};
    if (!id.empty()) a.push_back({CKA_ID, const_cast<char*>(id.data()), id.size()});
    static CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    if (cls == CKO_CERTIFICATE) a.push_back({CKA_CERTIFICATE_TYPE, &x509, sizeof(x509)});
    if (!value.empty()) a.push_back({CKA_VALUE, const_cast<unsigned char*>(value.data()), value.size()});
    return fake.fake_add_object(1, a.data(), a.size());
}

// One frame over the fake module: reader one with a token holding a key set with its
// certificate, a lone certificate, a lone public key and a data object; reader two empty.
class FakeModuleApp : public ::testing::Test {
protected:
    void SetUp() override {
        resetSettings();
        fake.fake_reset();
        fake.fake_add_slot(1, "Reader One", CK_TRUE);
        fake.fake_set_token(1, "Token One", "SN0001",
                            CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED | CKF_RNG);
        fake.fake_add_mechanism(1, CKM_RSA_PKCS_KEY_PAIR_GEN, 1024, 2048, CKF_HW | CKF_GENERATE_KEY_PAIR);
        fake.fake_add_mechanism(1, CKM_EC_KEY_PAIR_GEN, 256, 384, CKF_HW | CKF_GENERATE_KEY_PAIR);
        fake.fake_add_slot(2, "Reader Two", CK_FALSE);
        certificate = test::readFile(test::dataPath("containers/rsa.der"));
        certHandle = addObject(fake, CKO_CERTIFICATE, kCertificateLabel, "\x01", false, certificate);
        privHandle = addObject(fake, CKO_PRIVATE_KEY, "Signing key", "\x01", true);
        pubHandle = addObject(fake, CKO_PUBLIC_KEY, "Signing key", "\x01", false);
        addObject(fake, CKO_CERTIFICATE, "Lone certificate", "\x09", false, certificate);
        addObject(fake, CKO_PUBLIC_KEY, "Lone public key", "\x05", false);
        addObject(fake, CKO_DATA, "Data object", "", false);
        fake.fake_set_empty_pin_login(CKR_OK);
    }
    void TearDown() override {
        if (frame) frame->Destroy();
        settle(50);
    }
    // The frame, built with the settings the test set.
    CorvexManagerFrame& open() {
        frame = new CorvexManagerFrame(&app());
        frame->Show();
        settle();
        return *frame;
    }
    ContentPanel& content() {
        frame->showPage(PageKind::CONTENT);
        settle();
        return *dynamic_cast<ContentPanel*>(frame->page(PageKind::CONTENT));
    }
    // The texts of the tree, one line an item, indented by depth.
    static std::vector<std::string> tree(wxGenericTreeCtrl* t) {
        std::vector<std::string> out;
        std::function<void(const wxTreeItemId&, int)> walk = [&](const wxTreeItemId& item, int depth) {
            wxTreeItemIdValue cookie;
            for (wxTreeItemId c = t->GetFirstChild(item, cookie); c.IsOk(); c = t->GetNextChild(item, cookie)) {
                out.push_back(std::string(std::size_t(depth) * 2, ' ') + t->GetItemText(c).utf8_string() + " #" +
                              std::to_string(t->GetItemImage(c)));
                walk(c, depth + 1);
            }
        };
        walk(t->GetRootItem(), 0);
        return out;
    }
    static wxTreeItemId itemNamed(wxGenericTreeCtrl* t, const std::string& text) {
        std::function<wxTreeItemId(const wxTreeItemId&)> walk = [&](const wxTreeItemId& item) -> wxTreeItemId {
            wxTreeItemIdValue cookie;
            for (wxTreeItemId c = t->GetFirstChild(item, cookie); c.IsOk(); c = t->GetNextChild(item, cookie)) {
                if (t->GetItemText(c).utf8_string() == text) return c;
                if (wxTreeItemId found = walk(c); found.IsOk()) return found;
            }
            return wxTreeItemId();
        };
        return walk(t->GetRootItem());
    }
    // The content page of a frame with every action allowed, logged in.
    ContentPanel& loggedInContent() {
        allowEverything();
        open();
        ContentPanel& page = content();
        wxCommandEvent click(wxEVT_BUTTON);
        page.OnLogin(click);
        EXPECT_EQ(statusText(*frame), "Login success");
        return page;
    }
    void allowEverything() {
        Settings& s = *app().getSettings();
        for (xmls::xBool* b : {&s.AllowGenerateKey, &s.AllowImportKey, &s.AllowEditLabel, &s.AllowDeleteObject,
                               &s.DisplayPersonalInfo})
            b->setText("true");
    }
    int loginCalls() {
        const std::string calls = fake.calls();
        int n = 0;
        for (std::size_t at = calls.find("C_Login"); at != std::string::npos; at = calls.find("C_Login", at + 1)) ++n;
        return n;
    }

    Fake& fake = Fake::get();
    CorvexManagerFrame* frame = nullptr;
    std::vector<unsigned char> certificate;
    CK_OBJECT_HANDLE certHandle = 0, privHandle = 0, pubHandle = 0;
};

TEST_F(FakeModuleApp, FrameShowsTheRegisteredPagesReadersAndWelcome) {
    CorvexManagerFrame& f = open();
    EXPECT_EQ(f.GetSize(), wxSize(850, 680));
    EXPECT_EQ(statusText(f), "Welcome to Corvex Manager");
    EXPECT_EQ(readerEntries(f), (std::vector<std::string>{"Reader One", "Reader Two"}));
    EXPECT_EQ(f.m_readerBox->GetSelection(), 0);  // the slot with a token is current
    // Default settings: the content page and its tool; the personal-data page only by setting.
    EXPECT_NE(f.tool(PageKind::CONTENT), nullptr);
    EXPECT_EQ(f.page(PageKind::PERSONAL_INFO), nullptr);
    ASSERT_NE(f.menuBar(), nullptr);
    EXPECT_EQ(f.GetMenuBar(), f.menuBar());
    // No tray host on the virtual display: no icon, and minimising never strands the window.
    EXPECT_FALSE(f.hasTrayIcon());
    app().getSettings()->MinimizeOnTrayIconBar.setText("true");
    f.minimizeApplication();
    EXPECT_FALSE(f.IsIconized());
    screenshot(&f, "app-frame");

    app().getSettings()->DisplayMenu.setText("false");
    app().getSettings()->DisplayPersonalInfo.setText("true");
    f.buildUI();
    EXPECT_EQ(f.GetMenuBar(), nullptr);
    EXPECT_NE(f.page(PageKind::PERSONAL_INFO), nullptr);
    EXPECT_NE(f.tool(PageKind::PERSONAL_INFO), nullptr);
}

// The tools and the content buttons show only a picture: the desktop theme's icon of their
// meaning where the theme has one (else the drawn one), and each has its tool tip.
TEST_F(FakeModuleApp, IconOnlyControlsShowTheThemesIconsAndTheirTips) {
    allowEverything();
    CorvexManagerFrame& f = open();
    const auto samePixels = [](const wxBitmap& a, const wxBitmap& b) {
        const wxImage x = a.ConvertToImage(), y = b.ConvertToImage();
        return x.GetSize() == y.GetSize() &&
               std::equal(x.GetData(), x.GetData() + 3 * x.GetWidth() * x.GetHeight(), y.GetData());
    };
    const std::pair<PageKind, const char*> tools[] = {{PageKind::INFORMATION, "memory.png"},
                                                      {PageKind::CONTENT, "vpn_key.png"},
                                                      {PageKind::CHANGE_PASSWORD, "fiber_pin.png"},
                                                      {PageKind::UNBLOCK_PASSWORD, "lock_open_right.png"},
                                                      {PageKind::PERSONAL_INFO, "personalinfo.png"}};
    for (const auto& [kind, drawn] : tools) {
        wxToolBarToolBase* tool = f.tool(kind);
        ASSERT_NE(tool, nullptr) << drawn;
        EXPECT_FALSE(tool->GetShortHelp().empty()) << drawn;
        ASSERT_TRUE(tool->GetNormalBitmap().IsOk()) << drawn;
        const wxBitmap file(CorvexManagerApp::buildImagePath(drawn), wxBITMAP_TYPE_PNG);
        EXPECT_FALSE(samePixels(tool->GetNormalBitmap(), file)) << drawn << ": the drawn picture, not the theme's";
    }
    ContentPanel& page = content();
    for (wxBitmapButton* button : {page.m_loginButton, page.m_viewButton, page.m_editLabelButton, page.m_exportButton,
                                   page.m_generateButton, page.m_importButton, page.m_deleteButton}) {
        EXPECT_FALSE(button->GetToolTipText().empty());
        EXPECT_TRUE(button->GetBitmap().IsOk()) << button->GetToolTipText();
        EXPECT_TRUE(button->GetLabel().empty()) << button->GetToolTipText();
    }
    // A theme without the icon: the drawn picture.
    const wxBitmap fallback = CorvexManagerApp::themeImage("no-such-icon-in-any-theme", 24, "edit.png");
    EXPECT_TRUE(samePixels(fallback, wxBitmap(CorvexManagerApp::buildImagePath("edit.png"), wxBITMAP_TYPE_PNG)));
    screenshot(&f, "app-theme-icons");
}

TEST_F(FakeModuleApp, ReaderSelectionAndCardEventsUpdateSelectorAndStatusBar) {
    CorvexManagerFrame& f = open();
    content();
    f.runSmartcardMonitor();
    ASSERT_NE(f.monitor(), nullptr);

    f.m_readerBox->SetSelection(1);
    wxCommandEvent pick(wxEVT_COMBOBOX, f.m_readerBox->GetId());
    f.OnNewReaderSelected(pick);
    EXPECT_EQ(statusText(f), "Reader Two selected");
    EXPECT_EQ(f.m_slotsManager.currentSlotId(), 2u);

    fake.fake_insert(2);
    EXPECT_TRUE(waitFor([&] { return statusText(f) == "Event detected on Reader Two"; })) << statusText(f);
    screenshot(&f, "app-card-inserted");
    // The card goes, the reader stays: said so, with what to do on a page that has no card.
    fake.fake_remove(2);
    EXPECT_TRUE(waitFor([&] {
        return statusText(f) == "Card removed from Reader Two. No card: insert a smart card into the reader";
    })) << statusText(f);
    EXPECT_FALSE(f.currentPage()->IsEnabled());
    screenshot(&f, "app-card-removed");
    // The reader goes.
    fake.fake_drop_slot(2);
    EXPECT_TRUE(waitFor([&] { return readerEntries(f) == std::vector<std::string>{"Reader One"}; }));
    EXPECT_TRUE(waitFor([&] { return statusText(f).rfind("Reader removed", 0) == 0; })) << statusText(f);
    screenshot(&f, "app-reader-removed");
}

TEST_F(FakeModuleApp, ContentTreeGroupsKeySetsAndLoginShowsPrivateObjects) {
    open();
    ContentPanel& page = content();
    // Before the log-in the private key is hidden: the certificate has its public key only.
    EXPECT_EQ(tree(page.m_tree), (std::vector<std::string>{"Signing certificate #4", "  Signing key (Public Key) #2",
                                                            "Certificates #0", "  Lone certificate #4",
                                                            "Lone public key (Public Key) #2"}));
    EXPECT_FALSE(page.m_importButton->IsEnabled());

    DialogScript script;
    wxCommandEvent click(wxEVT_BUTTON);
    page.OnLogin(click);
    EXPECT_EQ(statusText(*frame), "Login success");
    EXPECT_EQ(tree(page.m_tree),
              (std::vector<std::string>{"Signing certificate #4", "  Signing key (Public Key) #2",
                                        "  Signing key (Private Key) #3", "Certificates #0", "  Lone certificate #4",
                                        "Lone public key (Public Key) #2"}));
    screenshot(frame, "app-content-logged-in");

    // A wrong PIN: the error with its code, then the tree again.
    fake.fake_set_empty_pin_login(CKR_PIN_INCORRECT);
    script.answer(wxID_OK);
    page.OnLogin(click);
    ASSERT_EQ(script.messages().size(), 1u);
    EXPECT_EQ(script.messages()[0].message, "Login failed\n[CKR_PIN_INCORRECT]");
    EXPECT_EQ(script.messages()[0].title, "Error");
    // A blocked PIN: said, with the way out.
    fake.fake_set_empty_pin_login(CKR_PIN_LOCKED);
    script.answer(wxID_OK);
    page.OnLogin(click);
    ASSERT_EQ(script.messages().size(), 2u);
    EXPECT_EQ(script.messages()[1].message,
              "Login failed\n[CKR_PIN_LOCKED]\nThe PIN is blocked: unblock it on the Unblock page");
    // Cancelled in the library's dialog: nothing shown.
    fake.fake_set_empty_pin_login(CKR_CANCEL);
    page.OnLogin(click);
    EXPECT_EQ(script.messages().size(), 2u);
    EXPECT_EQ(script.unexpected(), 0);
}

TEST_F(FakeModuleApp, RenameExportAndDeleteOnTheTree) {
    allowEverything();
    open();
    ContentPanel& page = content();
    wxCommandEvent click(wxEVT_BUTTON);
    page.OnLogin(click);

    // Select the key set and rename its certificate.
    page.m_tree->SelectItem(itemNamed(page.m_tree, kCertificateLabel));
    settle(50);
    ASSERT_NE(page.selectedObject(), nullptr);
    EXPECT_TRUE(page.m_editLabelButton->IsEnabled());
    EXPECT_TRUE(page.m_exportButton->IsEnabled());
    page.modifyLabel("Renamed certificate");
    EXPECT_EQ(statusText(*frame), "The label has been successfully modified");
    const std::vector<unsigned char> label = fake.attribute(certHandle, CKA_LABEL);
    EXPECT_EQ(std::string(label.begin(), label.end()), "Renamed certificate");
    // The same label again, or a cancelled edit, runs no task.
    DialogScript script;
    page.modifyLabel("");
    EXPECT_TRUE(script.shown().empty());

    // Export: written, then an existing file is asked about (the toolkit's prompt) and the outcome said.
    const std::string path = test::tempPath("exported.cer");
    script.choosePath(path);
    page.OnExportCertificate(click);
    EXPECT_EQ(test::readFile(path), certificate);
    EXPECT_EQ(statusText(*frame).rfind("The certificate has been saved to ", 0), 0u);
    EXPECT_NE(statusText(*frame).find(std::filesystem::path(path).filename().string()), std::string::npos);
    script.choosePath("/proc/version");  // no one writes there
    script.answer(wxID_OK);
    page.OnExportCertificate(click);
    ASSERT_EQ(script.messages().size(), 1u);
    EXPECT_EQ(script.messages()[0].message, "The certificate could not be saved to /proc/version");

    // Delete, answered No: nothing goes; answered Yes: the key set's three objects go.
    const unsigned long before = fake.fake_object_count();
    script.answer(wxID_NO);
    page.OnDelete(click);
    EXPECT_EQ(fake.fake_object_count(), before);
    // The tree keeps the typed text until it is rebuilt.
    page.updateView();
    page.m_tree->SelectItem(itemNamed(page.m_tree, "Renamed certificate"));
    settle(50);
    script.answer(wxID_YES);
    page.OnDelete(click);
    EXPECT_EQ(fake.fake_object_count(), before - 3);
    EXPECT_EQ(statusText(*frame), "The object has been successfully deleted");
    EXPECT_FALSE(itemNamed(page.m_tree, "Renamed certificate").IsOk());
    EXPECT_EQ(page.selectedObject(), nullptr);
    EXPECT_FALSE(page.m_exportButton->IsEnabled());
    EXPECT_EQ(script.unexpected(), 0);
    screenshot(frame, "app-content-deleted");
}

// A key set's deletion that fails for some of its objects: what was deleted leaves the tree, what
// stayed is still shown, and the message names each object that stayed with the reason. The
// case of the report: the log-in was ended by another program and the library answers a
// general error for the private key, while the public objects go.
struct DeletionCase {
    const char* name;
    bool loginEnded;
    CK_RV rv;
    int failures;  // of C_DestroyObject from the first (-1: every one)
    std::string message;
    unsigned long deleted;
    std::vector<std::string> tree;
};

// A case's name as a test name.
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

void PrintTo(const DeletionCase& c, std::ostream* out) {
    *out << c.name;
}

class FakeModuleDeletion : public FakeModuleApp, public ::testing::WithParamInterface<DeletionCase> {};

TEST_P(FakeModuleDeletion, MessageAndTreeTellWhatStayed) {
    const DeletionCase& c = GetParam();
    ContentPanel& page = loggedInContent();
    wxCommandEvent click(wxEVT_BUTTON);
    page.m_tree->SelectItem(itemNamed(page.m_tree, kCertificateLabel));
    settle(50);
    ASSERT_NE(page.selectedObject(), nullptr);
    if (c.loginEnded) fake.fake_end_login(1);
    fake.fake_fail("C_DestroyObject", c.rv, c.failures);
    const unsigned long before = fake.fake_object_count();
    DialogScript script;
    script.answer(wxID_YES);
    script.answer(wxID_OK);
    page.OnDelete(click);
    ASSERT_EQ(script.messages().size(), 2u);
    // The question names the keys that go with the certificate.
    EXPECT_EQ(script.messages()[0].message,
              "Are you sure to want to delete this?\n"
              "Its private key and its public key are deleted with the certificate.");
    EXPECT_EQ(script.messages()[1].message, c.message);
    EXPECT_EQ(script.messages()[1].title, "Error");
    EXPECT_EQ(fake.fake_object_count(), before - c.deleted);
    EXPECT_EQ(tree(page.m_tree), c.tree);
    EXPECT_EQ(page.selectedObject(), nullptr);
    // A log-in that ended shows as such: the write actions wait for a new one.
    EXPECT_EQ(page.m_importButton->IsEnabled(), !c.loginEnded);
    EXPECT_EQ(script.unexpected(), 0);
    screenshot(frame, std::string("app-content-deletion-") + c.name);
}

const std::vector<std::string> kOthers = {"Certificates #0", "  Lone certificate #4", "Lone public key (Public Key) #2"};

std::vector<std::string> withOthers(std::vector<std::string> first) {
    first.insert(first.end(), kOthers.begin(), kOthers.end());
    return first;
}

// The private key that stayed, without its certificate and public key.
const std::vector<std::string> kKeyLeft = {"Certificates #0", "  Lone certificate #4",
                                           "Lone public key (Public Key) #2", "Signing key (Private Key) #3"};

INSTANTIATE_TEST_SUITE_P(
    Cases, FakeModuleDeletion,
    ::testing::Values(
        DeletionCase{"login-ended", true, CKR_GENERAL_ERROR, 1,
                     "The object was deleted only in part\n"
                     "The private key was not deleted: the log-in on the token has ended [CKR_GENERAL_ERROR]\n"
                     "Log in again to delete what is left.",
                     2, kKeyLeft},
        DeletionCase{"login-ended-refused", true, CKR_OK, 0,
                     "The object was deleted only in part\n"
                     "The private key was not deleted: the log-in on the token has ended [CKR_USER_NOT_LOGGED_IN]\n"
                     "Log in again to delete what is left.",
                     2, kKeyLeft},
        DeletionCase{"key-refused", false, CKR_DEVICE_ERROR, 1,
                     "The object was deleted only in part\nThe private key was not deleted [CKR_DEVICE_ERROR]", 2,
                     kKeyLeft},
        DeletionCase{"all-refused", false, CKR_DEVICE_ERROR, -1,
                     "Delete failed\nThe private key was not deleted [CKR_DEVICE_ERROR]\n"
                     "The public key was not deleted [CKR_DEVICE_ERROR]\n"
                     "The certificate was not deleted [CKR_DEVICE_ERROR]",
                     0,
                     withOthers({"Signing certificate #4", "  Signing key (Public Key) #2",
                                 "  Signing key (Private Key) #3"})}),
    caseName<DeletionCase>);

// A reader event while the label task runs: the slot list is rebuilt only after the task, so the
// object it changes stays the one the user picked.
TEST_F(FakeModuleApp, LabelChangeKeepsTheSlotsThroughAReaderEvent) {
    allowEverything();
    CorvexManagerFrame& f = open();
    ContentPanel& page = content();
    f.runSmartcardMonitor();
    ASSERT_NE(f.monitor(), nullptr);
    page.m_tree->SelectItem(itemNamed(page.m_tree, kCertificateLabel));
    settle(50);
    ASSERT_NE(page.selectedObject(), nullptr);
    const std::uint64_t before = f.m_slotsManager.generation();
    std::uint64_t during = 0;
    bool held = false;
    fake.fake_hold("C_SetAttributeValue");
    std::thread reader([&] {
        for (int i = 0; i < 500 && !fake.fake_holding(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        held = fake.fake_holding() != 0;
        fake.fake_insert(2);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        during = f.m_slotsManager.generation();
        fake.fake_hold(nullptr);
    });
    page.modifyLabel("Renamed under an event");
    reader.join();
    ASSERT_TRUE(held) << "the task never reached the token";
    EXPECT_EQ(during, before) << "the slot list was rebuilt under the running task";
    EXPECT_EQ(statusText(f), "The label has been successfully modified");
    const std::vector<unsigned char> label = fake.attribute(certHandle, CKA_LABEL);
    EXPECT_EQ(std::string(label.begin(), label.end()), "Renamed under an event");
    // The event is handled once the task has let the slots go.
    EXPECT_TRUE(waitFor([&] { return f.m_slotsManager.generation() > before; }));
    EXPECT_TRUE(waitFor([&] { return statusText(f) == "Event detected on Reader Two"; })) << statusText(f);
}

// A card pulled during a generation or an import (the library answers CKR_DEVICE_REMOVED, and
// the log-in went with the card): the message says the card was removed, not to log in again.
TEST_F(FakeModuleApp, CardPulledDuringAWriteIsNamedAsSuch) {
    struct Case {
        const char* function;
        std::function<void(ContentPanel&)> act;
        std::string message;
    };
    const std::string removed = "\nThe card was removed from the reader";
    const Case cases[] = {
        {"C_GenerateKeyPair",
         [](ContentPanel& page) {
             wxCommandEvent click(wxEVT_BUTTON);
             page.OnGenerateKey(click);
         },
         "Generation failed\n[CKR_DEVICE_REMOVED]" + removed},
        {"C_CreateObject", [](ContentPanel& page) { page.importFile(test::dataPath("containers/ec.p12").c_str()); },
         "Import failed\n[CKR_DEVICE_REMOVED]\n- Corvex Test ec: not imported [CKR_DEVICE_REMOVED]" + removed},
    };
    ContentPanel& page = loggedInContent();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        wxCommandEvent click(wxEVT_BUTTON);
        page.OnLogin(click);
        DialogScript script;
        fake.fake_fail(c.function, CKR_DEVICE_REMOVED, 1);
        // The log-in goes with the card, once the write has begun (the generation's dialog is up).
        if (std::string(c.function) == "C_GenerateKeyPair") {
            script.inside([this](wxDialog* d) {
                auto* dialog = dynamic_cast<GenerateKeyDlg*>(d);
                ASSERT_NE(dialog, nullptr);
                fake.fake_end_login(1);
                dialog->m_keyType->SetSelection(0);
                wxCommandEvent generate(wxEVT_BUTTON, dialog->m_generateButton->GetId());
                dialog->OnGenerate(generate);
            });
        } else {
            script.typePassword("test");
            fake.fake_end_login(1);
        }
        script.answer(wxID_OK);
        c.act(page);
        settle(50);
        ASSERT_FALSE(script.messages().empty());
        EXPECT_EQ(script.messages().back().message, c.message);
        screenshot(frame, std::string("app-content-card-pulled-") + c.function);
        fake.fake_fail(c.function, CKR_OK, 0);
    }
}

// A size the token's card refuses (the dialog offers every size unless the settings check them):
// the refusal says what the token's key-pair generation mechanism makes.
TEST_F(FakeModuleApp, RefusedKeySizeIsExplained) {
    ContentPanel& page = loggedInContent();
    DialogScript script;
    script.inside([](wxDialog* d) {
        auto* dialog = dynamic_cast<GenerateKeyDlg*>(d);
        ASSERT_NE(dialog, nullptr);
        const int at = dialog->m_keyType->FindString("RSA 4096");
        ASSERT_NE(at, wxNOT_FOUND);
        dialog->m_keyType->SetSelection(at);
        wxCommandEvent generate(wxEVT_BUTTON, dialog->m_generateButton->GetId());
        dialog->OnGenerate(generate);
    });
    script.answer(wxID_OK);
    fake.fake_fail("C_GenerateKeyPair", CKR_TEMPLATE_INCONSISTENT, 1);
    wxCommandEvent click(wxEVT_BUTTON);
    page.OnGenerateKey(click);
    ASSERT_FALSE(script.messages().empty());
    EXPECT_EQ(script.messages().back().message,
              "Generation failed\n[CKR_TEMPLATE_INCONSISTENT]\nThe token makes RSA keys of 1024 to 2048 bits only.");
    EXPECT_EQ(script.unexpected(), 0);
}

TEST_F(FakeModuleApp, KeyGenerationThroughItsDialogAndTask) {
    allowEverything();
    open();
    ContentPanel& page = content();
    wxCommandEvent click(wxEVT_BUTTON);
    page.OnLogin(click);
    const unsigned long before = fake.fake_object_count();
    DialogScript script;
    script.inside([](wxDialog* d) {
        auto* dialog = dynamic_cast<GenerateKeyDlg*>(d);
        ASSERT_NE(dialog, nullptr);
        dialog->m_keyType->SetSelection(0);
        wxCommandEvent generate(wxEVT_BUTTON, dialog->m_generateButton->GetId());
        dialog->OnGenerate(generate);
    });
    page.OnGenerateKey(click);
    EXPECT_EQ(statusText(*frame), "The key has been successfully generated");
    EXPECT_EQ(fake.fake_object_count(), before + 2);
    ASSERT_GE(script.shown().size(), 2u);
    EXPECT_EQ(script.shown()[1].kind, "progress");
    EXPECT_EQ(script.unexpected(), 0);
}

TEST_F(FakeModuleApp, ImportReportsEveryItem) {
    allowEverything();
    open();
    ContentPanel& page = content();
    wxCommandEvent click(wxEVT_BUTTON);
    page.OnLogin(click);
    DialogScript script;

    // A PKCS#12 file: the password dialog, then the CA certificates and the key with its certificate.
    const unsigned long before = fake.fake_object_count();
    script.typePassword("test");
    page.importFile(test::dataPath("containers/rsa-chain.p12").c_str());
    EXPECT_EQ(statusText(*frame), "The object has been successfully imported");
    EXPECT_GT(fake.fake_object_count(), before + 1);
    screenshot(frame, "app-content-imported");

    // A wrong password: said once, nothing written.
    const unsigned long afterFirst = fake.fake_object_count();
    script.typePassword("wrong");
    script.answer(wxID_OK);
    page.importFile(test::dataPath("containers/rsa-chain.p12").c_str());
    ASSERT_FALSE(script.messages().empty());
    EXPECT_EQ(script.messages().back().message, "Password invalid");
    EXPECT_EQ(fake.fake_object_count(), afterFirst);

    // A bundle whose second write fails: an error that names each certificate and its outcome.
    fake.fake_fail("C_CreateObject", CKR_DEVICE_MEMORY, 1);
    script.answer(wxID_OK);
    page.importFile(test::dataPath("containers/bundle.p7b").c_str());
    const std::string error = script.messages().back().message;
    EXPECT_EQ(error.rfind("Import failed\n[CKR_DEVICE_MEMORY]", 0), 0u) << error;
    EXPECT_NE(error.find(": not imported [CKR_DEVICE_MEMORY]"), std::string::npos) << error;
    EXPECT_NE(error.find(": imported"), std::string::npos) << error;

    // Content that is no container: said, no password asked.
    script.answer(wxID_OK);
    page.importFile(test::dataPath("containers/content.txt").c_str());
    EXPECT_EQ(script.messages().back().message, "The file holds no certificate, PKCS#7 bundle or PKCS#12 container.");
    EXPECT_EQ(script.unexpected(), 0);
    EXPECT_TRUE(script.done());
}

// A log-in the token ended (the PIN time-out, another program's log-out) is followed by the
// window: on the library's CKR_USER_NOT_LOGGED_IN for a write, or on the session's public
// state before one, the tree is shown logged out (no private keys), Import and Generate wait
// for a new log-in, and the user is asked to log in again instead of a bare code.
struct LoginEndCase {
    const char* name;
    // The token's session shows the public state (else it still says logged in and only the
    // write is refused).
    bool publicState;
    enum Action { IMPORT_FILE, IMPORT_BUTTON, GENERATE_BUTTON, REFRESH } action;
    // The message box, empty for none.
    std::string message;
};

void PrintTo(const LoginEndCase& c, std::ostream* out) {
    *out << c.name;
}

class FakeModuleLoginEnd : public FakeModuleApp, public ::testing::WithParamInterface<LoginEndCase> {};

TEST_P(FakeModuleLoginEnd, WindowShowsTheLoggedOutState) {
    const LoginEndCase& c = GetParam();
    ContentPanel& page = loggedInContent();
    wxCommandEvent click(wxEVT_BUTTON);
    ASSERT_NE(tree(page.m_tree), withOthers({"Signing certificate #4", "  Signing key (Public Key) #2"}));
    ASSERT_TRUE(page.m_importButton->IsEnabled());
    if (c.publicState)
        fake.fake_end_login(1);
    else
        fake.fake_fail("C_CreateObject", CKR_USER_NOT_LOGGED_IN, -1);
    const unsigned long before = fake.fake_object_count();
    DialogScript script;
    if (c.action == LoginEndCase::IMPORT_FILE) script.typePassword("test");
    if (!c.message.empty()) script.answer(wxID_OK);
    switch (c.action) {
        case LoginEndCase::IMPORT_FILE: page.importFile(test::dataPath("containers/ec.p12").c_str()); break;
        case LoginEndCase::IMPORT_BUTTON: page.OnImport(click); break;
        case LoginEndCase::GENERATE_BUTTON: page.OnGenerateKey(click); break;
        case LoginEndCase::REFRESH: page.updateView(); break;
    }
    settle(50);
    if (c.message.empty()) {
        EXPECT_TRUE(script.messages().empty());
    } else {
        ASSERT_FALSE(script.messages().empty());
        EXPECT_EQ(script.messages().back().message, c.message);
    }
    EXPECT_EQ(fake.fake_object_count(), before);
    EXPECT_EQ(tree(page.m_tree), withOthers({"Signing certificate #4", "  Signing key (Public Key) #2"}));
    EXPECT_FALSE(page.m_importButton->IsEnabled());
    EXPECT_FALSE(page.m_generateButton->IsEnabled());
    EXPECT_TRUE(page.m_loginButton->IsEnabled());
    // The status bar ends with the request (after a failure's own text).
    const std::string ended = "The log-in on the token has ended: log in again", shown = statusText(*frame);
    EXPECT_TRUE(shown.size() >= ended.size() && shown.compare(shown.size() - ended.size(), ended.size(), ended) == 0)
        << shown;
    EXPECT_EQ(script.unexpected(), 0);
    screenshot(frame, std::string("app-content-login-ended-") + c.name);

    // A new log-in shows the private keys again and enables the writes.
    fake.fake_fail("C_CreateObject", CKR_OK, 0);
    page.OnLogin(click);
    EXPECT_EQ(statusText(*frame), "Login success");
    EXPECT_EQ(tree(page.m_tree), withOthers({"Signing certificate #4", "  Signing key (Public Key) #2",
                                             "  Signing key (Private Key) #3"}));
    EXPECT_TRUE(page.m_importButton->IsEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FakeModuleLoginEnd,
    ::testing::Values(
        LoginEndCase{"import-refused", false, LoginEndCase::IMPORT_FILE,
                     "Import failed\n[CKR_USER_NOT_LOGGED_IN]\n- Corvex Test ec: not imported [CKR_USER_NOT_LOGGED_IN]\n"
                     "The log-in on the token has ended: log in again"},
        LoginEndCase{"import-public-state", true, LoginEndCase::IMPORT_FILE,
                     "Import failed\n[CKR_USER_NOT_LOGGED_IN]\n- Corvex Test ec: not imported [CKR_USER_NOT_LOGGED_IN]\n"
                     "The log-in on the token has ended: log in again"},
        LoginEndCase{"import-button", true, LoginEndCase::IMPORT_BUTTON,
                     "The log-in on the token has ended: log in again"},
        LoginEndCase{"generate-button", true, LoginEndCase::GENERATE_BUTTON,
                     "The log-in on the token has ended: log in again"},
        LoginEndCase{"refresh", true, LoginEndCase::REFRESH, ""}),
    caseName<LoginEndCase>);

// An object the card cannot relabel (CKA_MODIFIABLE false), logged in on a writable card: the
// button is off, drawn greyed (not the picture it has when on), and its tip says why; a
// modifiable object turns it on again with its own tip.
TEST_F(FakeModuleApp, OffLabelEditLooksOffAndSaysWhy) {
    CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
    CK_BBOOL no = CK_FALSE, tok = CK_TRUE;
    const std::string label = "Fixed key";
    CK_ATTRIBUTE fixed[] = {{CKA_CLASS, &cls, sizeof cls},
                            {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
                            {CKA_PRIVATE, &no, 1},
                            {CKA_TOKEN, &tok, 1},
                            {CKA_ID, const_cast<char*>("\x07"), 1},
                            {CKA_MODIFIABLE, &no, 1}};
    fake.fake_add_object(1, fixed, 6);
    ContentPanel& page = loggedInContent();
    const auto samePixels = [](const wxBitmap& a, const wxBitmap& b) {
        const wxImage x = a.ConvertToImage(), y = b.ConvertToImage();
        return x.GetSize() == y.GetSize() &&
               std::equal(x.GetData(), x.GetData() + 3 * x.GetWidth() * x.GetHeight(), y.GetData());
    };
    const wxTreeItemId item = itemNamed(page.m_tree, "Fixed key (Public Key)");
    ASSERT_TRUE(item.IsOk()) << ::testing::PrintToString(tree(page.m_tree));
    page.m_tree->SelectItem(item);
    settle(50);
    ASSERT_NE(page.selectedObject(), nullptr);
    ASSERT_FALSE(page.selectedObject()->isModifiable());
    wxBitmapButton* button = page.m_editLabelButton;
    EXPECT_FALSE(button->IsEnabled());
    ASSERT_TRUE(button->GetBitmapDisabled().IsOk()) << "no picture of its own when off";
    EXPECT_FALSE(samePixels(button->GetBitmapDisabled(), button->GetBitmap())) << "drawn off as it is when on";
    EXPECT_EQ(button->GetToolTipText(), "The label of this object cannot be modified");
    screenshot(frame, "app-content-label-edit-off");
    // The other buttons that are off are drawn off too.
    for (wxBitmapButton* other : {page.m_viewButton, page.m_exportButton}) {
        EXPECT_FALSE(other->IsEnabled());
        ASSERT_TRUE(other->GetBitmapDisabled().IsOk());
        EXPECT_FALSE(samePixels(other->GetBitmapDisabled(), other->GetBitmap()));
    }
    page.m_tree->SelectItem(itemNamed(page.m_tree, kCertificateLabel));
    settle(50);
    EXPECT_TRUE(button->IsEnabled());
    EXPECT_EQ(button->GetToolTipText(), "Edit label");
}

TEST_F(FakeModuleApp, ReadOnlyTreeRefusesEditsAndDrops) {
    allowEverything();
    app().getSettings()->ByPassReadOnlyCheck.setText("true");
    open();
    ContentPanel& page = content();
    EXPECT_TRUE(page.m_tree->readOnlyCard());
    DialogScript script;
    auto dropped = [] {
        // The event owns the array.
        auto* files = new wxString[1]{wxString::FromUTF8(test::dataPath("containers/rsa.der"))};
        return wxDropFilesEvent(wxEVT_DROP_FILES, 1, files);
    };
    wxDropFilesEvent drop = dropped();
    const unsigned long before = fake.fake_object_count();
    page.m_tree->OnDropFiles(drop);
    EXPECT_EQ(fake.fake_object_count(), before);
    wxTreeEvent begin(wxEVT_TREE_BEGIN_LABEL_EDIT, page.m_tree, itemNamed(page.m_tree, kCertificateLabel));
    page.m_tree->OnBeginEditLabel(begin);
    EXPECT_FALSE(begin.IsAllowed());
    // Logged in, the label edit the tree refuses is not offered, and asked for all the same it
    // says why nothing happens.
    {
        wxCommandEvent login(wxEVT_BUTTON);
        page.OnLogin(login);
        page.m_tree->SelectItem(itemNamed(page.m_tree, kCertificateLabel));
        settle(50);
        ASSERT_NE(page.selectedObject(), nullptr);
        EXPECT_FALSE(page.m_editLabelButton->IsEnabled());
        script.answer(wxID_OK);
        wxCommandEvent edit(wxEVT_BUTTON);
        page.OnEditLabel(edit);
        ASSERT_FALSE(script.messages().empty());
        EXPECT_EQ(script.messages().back().message, "The label of this object cannot be modified");
        screenshot(frame, "app-content-label-not-modifiable");
    }
    // Writable again: a dropped certificate file is imported.
    page.m_tree->setReadOnlyCard(false);
    wxCommandEvent click(wxEVT_BUTTON);
    page.OnLogin(click);
    wxDropFilesEvent again = dropped();
    page.m_tree->OnDropFiles(again);
    EXPECT_EQ(fake.fake_object_count(), before + 1);
    EXPECT_EQ(page.m_tree->GetImageList()->GetImageCount(), 7);
}

TEST_F(FakeModuleApp, PersonalDataPageAsksForThePinOnceAWrongOne) {
    allowEverything();
    app().getSettings()->DateFormat = "dd.mm.yyyy";
    CK_OBJECT_CLASS cls = CKO_PERSONAL_INFORMATION_DATA;
    const std::string surname = "Doe", birth = "01021990";
    CK_ATTRIBUTE personal[] = {{CKA_CLASS, &cls, sizeof(cls)},
                               {CKA_SURNAME, const_cast<char*>(surname.data()), surname.size()},
                               {CKA_DATE_BIRTH, const_cast<char*>(birth.data()), birth.size()}};
    fake.fake_add_object(1, personal, 3);
    open();
    DialogScript script;
    fake.fake_set_empty_pin_login(CKR_PIN_INCORRECT);
    script.answer(wxID_OK);
    frame->showPage(PageKind::PERSONAL_INFO);
    auto* page = dynamic_cast<PersonalInfoPanel*>(frame->page(PageKind::PERSONAL_INFO));
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(script.messages().size(), 1u);
    EXPECT_EQ(script.messages()[0].message, "Login failed\n[CKR_PIN_INCORRECT]");
    // A refresh (a reader event) does not ask again with the wrong PIN, nor after the slot list
    // was rebuilt for an event of another reader (a card into reader two, then out again).
    const int logins = loginCalls();
    frame->refreshCurrentPanel();
    EXPECT_EQ(loginCalls(), logins);
    for (bool inserted : {true, false}) {
        inserted ? fake.fake_insert(2) : fake.fake_remove(2);
        frame->m_slotsManager.refresh(false);
        frame->refreshCurrentPanel();
        EXPECT_EQ(loginCalls(), logins) << (inserted ? "card into reader two" : "card out of reader two");
    }
    EXPECT_EQ(page->m_surname->GetLabel(), "---");
    // Shown anew by the user: the right PIN gives the data.
    fake.fake_set_empty_pin_login(CKR_OK);
    frame->showPage(PageKind::PERSONAL_INFO);
    EXPECT_EQ(page->m_surname->GetLabel(), "Doe");
    EXPECT_EQ(page->m_birthdate->GetLabel(), "01.02.1990");
    EXPECT_EQ(page->m_cardSerial->GetLabel().Trim(), "SN0001");  // the token's blank-padded 16 bytes
    EXPECT_EQ(script.unexpected(), 0);
    screenshot(frame, "app-personal-data");
}

TEST_F(FakeModuleApp, LanguageSwitchRebuildsTheWindowInEachLanguage) {
    CorvexManagerFrame& f = open();
    const auto& choices = languageChoices();
    for (std::size_t i = 0; i < choices.size(); ++i) {
        DialogScript script;
        script.choose(static_cast<int>(i));
        const ManagerMenuBar* before = f.menuBar();
        wxCommandEvent command(wxEVT_MENU, ID_MENU_LANGUAGE);
        f.OnChangeLanguage(command);
        ASSERT_EQ(script.shown().size(), 1u);
        EXPECT_EQ(script.shown()[0].kind, "choice");
        EXPECT_EQ(app().getUserPreference()->getLanguage(), choices[i].language) << choices[i].text;
        // The language when the system has it, else English; the interface is built anew.
        ASSERT_NE(app().locale(), nullptr);
        if (wxLocale::IsAvailable(choices[i].language))
            EXPECT_EQ(app().language(), choices[i].language) << choices[i].text;
        else
            EXPECT_EQ(app().language(), CorvexManagerApp::LANGUAGE_ENGLISH) << choices[i].text;
        (void)before;
        ASSERT_NE(f.menuBar(), nullptr);
        EXPECT_NE(f.page(PageKind::CONTENT), nullptr);
        // The catalogue's texts where the language is in force, the English ones otherwise.
        const std::string welcome = wxGetTranslation("Welcome to Corvex Manager").utf8_string();
        EXPECT_EQ(statusText(f), welcome);
        EXPECT_EQ(f.m_readerLabel->GetLabel(), wxGetTranslation("Card reader:"));
        EXPECT_EQ(f.GetMenuBar()->GetMenuLabel(0), wxGetTranslation("&Parameters"));
        if (app().language() != CorvexManagerApp::LANGUAGE_ENGLISH) {
            EXPECT_NE(welcome, "Welcome to Corvex Manager") << choices[i].text;
        }
        settle(50);
        screenshot(&f, std::string("app-language-") + choices[i].text);
    }
    // Cancelled: nothing changes.
    DialogScript script;
    script.answer(wxID_CANCEL);
    wxCommandEvent command(wxEVT_MENU, ID_MENU_LANGUAGE);
    f.OnChangeLanguage(command);
    EXPECT_EQ(app().getUserPreference()->getLanguage(), choices.back().language);
    app().initLanguage(CorvexManagerApp::LANGUAGE_ENGLISH);
}

TEST_F(FakeModuleApp, SettingsDialogSavesTheTimeoutAndRefusesWhatTheLibraryCannotRead) {
    const std::string config = test::tempPath("corvex.cfg");
    std::ofstream(config) << "<Settings Type=\"Settings\" Version=\"1\">\n"
                             "    <Property Name=\"PinTimeout\">30</Property>\n"
                             "    <Property Name=\"Other\">kept</Property>\n"
                             "</Settings>\n";
    ManagerPaths::setLibraryConfigFile(config);
    CorvexManagerFrame& f = open();
    DialogScript script;
    // Opened from the menu command: 30 shown; 45 saved.
    script.inside([](wxDialog* d) {
        auto* dialog = dynamic_cast<SettingsDlg*>(d);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->m_pinTimeoutCheck->GetValue());
        EXPECT_EQ(dialog->m_pinTimeout->GetValue(), "30");
        // The dialog says when a new value is used (the library reads it as it starts).
        EXPECT_TRUE(dialog->m_pinTimeoutNote->IsShown());
        std::string note = dialog->m_pinTimeoutNote->GetLabelText().utf8_string();
        std::replace(note.begin(), note.end(), '\n', ' ');
        EXPECT_EQ(note,
                  "A new time-out takes effect at the next start of the programs using the token (this one "
                  "included).");
        screenshot(dialog, "app-settings-dialog");
        dialog->m_pinTimeout->SetValue("45");
        guitest::click(dialog->m_okButton);
    });
    wxCommandEvent command(wxEVT_MENU, ID_MENU_SETTINGS);
    f.OnOption(command);
    std::string saved = test::readText(config);
    EXPECT_NE(saved.find("<Property Name=\"PinTimeout\">45</Property>"), std::string::npos) << saved;
    EXPECT_NE(saved.find("kept"), std::string::npos);

    // Letters: refused with a message, the dialog stays and the file keeps 45.
    {
        SettingsDlg dialog(&f, wxID_ANY, "Settings", wxDefaultPosition, wxSize(406, 242), wxDEFAULT_DIALOG_STYLE);
        dialog.m_pinTimeout->SetValue("abc");
        script.answer(wxID_OK);
        wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
        dialog.OnOK(ok);
        EXPECT_FALSE(ok.GetSkipped());
        ASSERT_EQ(script.messages().size(), 1u);
        EXPECT_EQ(script.messages()[0].message, "The PIN time-out must be a number of seconds from 0 to 86400.");
        EXPECT_EQ(test::readText(config), saved);
        // Unticked: the property goes.
        dialog.m_pinTimeoutCheck->SetValue(false);
        wxCommandEvent ok2(wxEVT_BUTTON, wxID_OK);
        dialog.OnOK(ok2);
        EXPECT_TRUE(ok2.GetSkipped());
        EXPECT_EQ(test::readText(config).find("PinTimeout"), std::string::npos);
    }
    // A file that cannot be written: the failure is said.
    std::filesystem::permissions(config, std::filesystem::perms::owner_read);
    if (::access(config.c_str(), W_OK) != 0) {  // root writes anyway
        SettingsDlg dialog(&f, wxID_ANY, "Settings", wxDefaultPosition, wxSize(406, 242), wxDEFAULT_DIALOG_STYLE);
        dialog.m_pinTimeoutCheck->SetValue(true);
        dialog.m_pinTimeout->SetValue("60");
        script.answer(wxID_OK);
        wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
        dialog.OnOK(ok);
        EXPECT_FALSE(ok.GetSkipped());
        EXPECT_EQ(script.messages().back().message, "The settings could not be saved to " + config + ".");
    }
    // A configuration that does not read: what failed is said, the dialog stays, nothing is written.
    const std::string broken = test::tempPath("broken.cfg"), folder = test::tempPath("folder.cfg");
    std::ofstream(broken) << "<Settings Type=\"Settings\">\n<Property Name=\"PinTimeout\">30\n";
    std::filesystem::create_directories(folder);
    const std::pair<std::string, std::string> unreadable[] = {
        {test::tempPath("missing.cfg"), " does not exist."},
        {broken, " is not valid XML (line 2)."},
        {folder, " cannot be read."},
    };
    for (const auto& [path, why] : unreadable) {
        ManagerPaths::setLibraryConfigFile(path);
        SettingsDlg dialog(&f, wxID_ANY, "Settings", wxDefaultPosition, wxSize(406, 242), wxDEFAULT_DIALOG_STYLE);
        dialog.m_pinTimeoutCheck->SetValue(true);
        // Letters first: the time-out is refused before the file is looked at.
        dialog.m_pinTimeout->SetValue("abc");
        script.answer(wxID_OK);
        wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
        dialog.OnOK(ok);
        EXPECT_FALSE(ok.GetSkipped()) << path;
        EXPECT_EQ(script.messages().back().message, "The PIN time-out must be a number of seconds from 0 to 86400.");
        dialog.m_pinTimeout->SetValue("60");
        script.answer(wxID_OK);
        wxCommandEvent again(wxEVT_BUTTON, wxID_OK);
        dialog.OnOK(again);
        EXPECT_FALSE(again.GetSkipped()) << path;
        EXPECT_EQ(script.messages().back().message,
                  "The library settings file " + path + why + "\nNothing was saved.");
    }
    EXPECT_FALSE(std::filesystem::exists(test::tempPath("missing.cfg")));
    EXPECT_EQ(test::readText(broken), "<Settings Type=\"Settings\">\n<Property Name=\"PinTimeout\">30\n");
    std::filesystem::remove(broken);
    std::filesystem::remove(folder);
    ManagerPaths::setLibraryConfigFile("");
    EXPECT_EQ(script.unexpected(), 0);
}

// After `cmake --install` into a prefix, the manager over the library installed there saves into
// the configuration that library reads, <prefix>/etc/corvex.cfg (not the suite directory's).
TEST_F(FakeModuleApp, SettingsSaveWhereTheInstalledLibraryReads) {
    const std::filesystem::path prefix = test::tempPath("install-prefix");
    std::filesystem::remove_all(prefix);
    const std::string log = prefix.string() + ".log";
    const std::string install = std::string("\"") + CORVEX_CMAKE_COMMAND + "\" --install \"" + CORVEX_BUILD_DIR +
                                "\" --prefix \"" + prefix.string() + "\" >\"" + log + "\" 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << test::readText(log);
    const std::string config = (prefix / "etc" / "corvex.cfg").string();
    ASSERT_TRUE(std::filesystem::exists(config));
    Cryptoki installed;
    ASSERT_TRUE(installed.open((prefix / "lib" / "libcorvex-pkcs11.so").string()));
    EXPECT_EQ(ManagerPaths::libraryConfigFileFor(installed.loadedFile()), config);
    // The dialog asks the loaded library's lookup.
    Cryptoki* loaded = Cryptoki::_singleton;
    Cryptoki::_singleton = &installed;
    ManagerPaths::setLibraryConfigFile("");
    {
        DialogScript script;
        SettingsDlg dialog(nullptr, wxID_ANY, "Settings", wxDefaultPosition, wxSize(406, 242), wxDEFAULT_DIALOG_STYLE);
        dialog.m_pinTimeoutCheck->Show();
        dialog.m_pinTimeoutCheck->SetValue(true);
        dialog.m_pinTimeout->SetValue("75");
        wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
        dialog.OnOK(ok);
        EXPECT_TRUE(ok.GetSkipped());
        for (const auto& m : script.messages()) ADD_FAILURE() << m.message;
    }
    Cryptoki::_singleton = loaded;
    const std::string saved = test::readText(config);
    EXPECT_NE(saved.find("<Property Name=\"PinTimeout\">75</Property>"), std::string::npos) << saved;
    std::filesystem::remove_all(prefix);
}

TEST_F(FakeModuleApp, AboutBoxShowsTheVersions) {
    CorvexManagerFrame& f = open();
    DialogScript script;
    script.inside([](wxDialog* d) {
        auto* dialog = dynamic_cast<AboutBoxDlg*>(d);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->GetTitle(), "About Corvex Manager");
        EXPECT_EQ(dialog->m_appVersion->GetLabel(), "1.8.0");
        EXPECT_EQ(dialog->m_middlewareVersion->GetLabel(), "4.5.0");
        ASSERT_EQ(dialog->m_modules->GetItemCount(), 1);
        EXPECT_EQ(dialog->m_modules->GetItemText(0, 0), "corvex-pkcs11");
        EXPECT_EQ(dialog->m_modules->GetItemText(0, 1), wxString::FromUTF8(pkcs11_version()));
        dialog->EndModal(wxID_OK);
    });
    wxCommandEvent command(wxEVT_MENU, wxID_ABOUT);
    f.OnAbout(command);
    EXPECT_TRUE(script.done());
    EXPECT_EQ(chipcore::core::FileVersionInfo(L"/nowhere").getProductVersion(), L"4.5.0");
}

TEST_F(FakeModuleApp, CertificateViewShowsTheCertificateOnlyForOne) {
    open();
    ContentPanel& page = content();
    page.m_tree->SelectItem(itemNamed(page.m_tree, kCertificateLabel));
    settle(50);
    DialogScript script;
    script.inside([](wxDialog* d) {
        EXPECT_EQ(d->GetTitle(), "Certificate");
        screenshot(d, "app-certificate-view");
        d->EndModal(wxID_OK);
    });
    wxCommandEvent click(wxEVT_BUTTON);
    page.OnViewCertificate(click);
    EXPECT_TRUE(waitFor([&] { return script.done(); }, 5000));
    const std::string text = CertViewTools::describeCertificate(certificate);
    EXPECT_NE(text.find("SHA-256 Fingerprint:"), std::string::npos);
    EXPECT_TRUE(CertViewTools::describeCertificate({}).empty());
    EXPECT_TRUE(CertViewTools::describeCertificate({0x30, 0x03, 0x02, 0x01, 0x01}).empty());
    CertViewTools::displayCertificate({0x01, 0x02});
    settle(100);
    EXPECT_EQ(script.shown().size(), 1u);
}

TEST_F(FakeModuleApp, TrayHandlersToggleAndQuit) {
    CorvexManagerFrame& f = open();
    f.runSmartcardMonitor();
    TaskBarIcon icon(&f);
    std::unique_ptr<wxMenu> menu(icon.CreatePopupMenu());
    ASSERT_EQ(menu->GetMenuItemCount(), 3u);
    EXPECT_EQ(menu->FindItemByPosition(0)->GetId(), idTrayOpenMinimize);
    EXPECT_TRUE(menu->FindItemByPosition(1)->IsSeparator());
    EXPECT_EQ(menu->FindItemByPosition(2)->GetId(), idTrayQuit);
    // Not iconized, MinimizeOnTrayIconBar false: the click changes nothing.
    wxTaskBarIconEvent click(wxEVT_TASKBAR_LEFT_DCLICK, &icon);
    icon.OnTrayClick(click);
    EXPECT_FALSE(f.IsIconized());
    EXPECT_TRUE(f.IsShown());
    // Quit stops the monitor and destroys the frame.
    wxCommandEvent quit(wxEVT_MENU, idTrayQuit);
    icon.OnTrayQuit(quit);
    EXPECT_FALSE(f.monitor()->isRunning());
    frame = nullptr;
    settle(100);
}

}  // namespace
}  // namespace corvex::manager::apptest
