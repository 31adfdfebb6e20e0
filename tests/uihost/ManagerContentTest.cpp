// CorvexManager's Content page over the built library with the real UI host beside it, on the
// emulated PKCS#15 card through pcscd: the page's log-in leaves the PIN to the library, whose
// PIN dialog xdotool answers; then a PKCS#12 import and the deletion of its certificate, each
// checked by pkcs11-tool in a process of its own on the same card. A screenshot of each state and
// of the PIN dialog. The manager started with a PIV card that asks for its pairing code.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <future>
#include <regex>

#include "../manager/gui/GuiHarness.h"
#include "cardemu/PivSmCard.h"
#include "cardemu/PivTestCard.h"
#include "cardemu/Pkcs15TestCard.h"
#include "cardemu/VpcdClient.h"
#include "manager/Settings.h"
#include "manager/app/AppHarness.h"
#include "manager/app/ContentPanel.h"
#include "manager/app/InformationPanel.h"
#include "tests/manager/ManagerTestSupport.h"
#include "uihost/DesktopUser.h"

// Last: its macros (None, Status, ...) would meet the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace corvex::manager::apptest {

// The library copy beside the real host (and the corvex.cfg both read).
std::string testModule() { return CORVEX_UIHOST_MODULE; }

namespace {

using guitest::screenshot;
using guitest::settle;
const std::string kReader = cardemu::VpcdClient::kDefaultReader;

// The labels of what pkcs11-tool lists of one kind on the card, without logging in (a log-in
// of another process would end the page's one on the card).
std::vector<std::string> listed(const std::string& type) {
    const std::string command = std::string("pkcs11-tool --module '") + CORVEX_UIHOST_MODULE +
                                "' --list-objects --type " + type + " 2>/dev/null";
    std::vector<std::string> labels;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return labels;
    std::array<char, 512> line;
    const std::regex label(R"(^\s*label:\s*(.*?)\s*$)");
    while (std::fgets(line.data(), line.size(), p)) {
        std::cmatch m;
        if (std::regex_match(line.data(), m, label)) labels.push_back(m[1]);
    }
    ::pclose(p);
    return labels;
}

std::size_t itemsWithImage(wxGenericTreeCtrl* t, const wxTreeItemId& parent, int image) {
    std::size_t n = 0;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = t->GetFirstChild(parent, cookie); c.IsOk(); c = t->GetNextChild(parent, cookie))
        n += (t->GetItemImage(c) == image) + itemsWithImage(t, c, image);
    return n;
}

// The item (at any depth) with the image whose text begins with the label.
wxTreeItemId itemOf(wxGenericTreeCtrl* t, const wxTreeItemId& parent, int image, const std::string& label) {
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = t->GetFirstChild(parent, cookie); c.IsOk(); c = t->GetNextChild(parent, cookie)) {
        if (t->GetItemImage(c) == image && t->GetItemText(c).utf8_string().rfind(label, 0) == 0) return c;
        if (const wxTreeItemId below = itemOf(t, c, image, label); below.IsOk()) return below;
    }
    return wxTreeItemId();
}

// A screenshot of the UI host's dialog that is up (another process's window, read from the
// display) beside the manager's, in the screenshot directory; true when it was saved. With the
// whole display: every window on it.
bool screenshotOfTheDialog(const std::string& name, bool wholeDisplay = false) {
    if (!uihost::test::atDialog("true")) return false;
    const std::string command =
        std::string("xdotool search --onlyvisible --name '") + uihost::test::kDialogTitle + "' | head -1";
    FILE* p = ::popen(command.c_str(), "r");
    unsigned long window = 0;
    const bool found = p && std::fscanf(p, "%lu", &window) == 1;
    if (p) ::pclose(p);
    Display* display = found ? XOpenDisplay(nullptr) : nullptr;
    if (!display) return false;
    if (wholeDisplay) window = DefaultRootWindow(display);
    XWindowAttributes a{};
    XImage* x = XGetWindowAttributes(display, window, &a) ? XGetImage(display, window, 0, 0, a.width, a.height,
                                                                      AllPlanes, ZPixmap)
                                                          : nullptr;
    bool saved = false;
    if (x) {
        wxImage image(a.width, a.height);
        for (int y = 0; y < a.height; ++y)
            for (int col = 0; col < a.width; ++col) {
                const unsigned long pixel = XGetPixel(x, col, y);
                image.SetRGB(col, y, (pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
            }
        XDestroyImage(x);
        std::filesystem::create_directories(CORVEX_GUI_SCREENSHOT_DIR);
        saved = image.SaveFile(std::string(CORVEX_GUI_SCREENSHOT_DIR) + "/" + name + ".png", wxBITMAP_TYPE_PNG);
    }
    XCloseDisplay(display);
    return saved;
}

TEST(ManagerContent, LogInThroughTheDialogImportAndDelete) {
#ifdef CORVEX_SANITIZED
    GTEST_SKIP() << "pkcs11-tool, which checks the card here, cannot load the sanitizer build's library";
#endif
    resetSettings();
    Settings& s = *app().getSettings();
    for (xmls::xBool* b : {&s.AllowImportKey, &s.AllowDeleteObject}) b->setText("true");
    cardemu::VpcdClient::waitForCard(kReader, false, std::chrono::seconds(10));
    cardemu::VpcdClient client(std::make_shared<cardemu::Pkcs15TestCard>());
    ASSERT_TRUE(client.insertAndWait(kReader, std::chrono::seconds(15)));
    auto* frame = new CorvexManagerFrame(&app());
    frame->Show();
    frame->runSmartcardMonitor();
    settle(500);
    frame->showPage(PageKind::CONTENT);
    settle();
    auto& page = *dynamic_cast<ContentPanel*>(frame->page(PageKind::CONTENT));
    EXPECT_EQ(itemsWithImage(page.m_tree, page.m_tree->GetRootItem(), 3), 0u);
    screenshot(frame, "uihost-content");
    const std::vector<std::string> certificates = listed("cert");
    ASSERT_FALSE(certificates.empty());

    // The page's log-in: the library's PIN dialog, answered at the display.
    DialogScript script;
    auto played = std::async(std::launch::async, [] {
        return screenshotOfTheDialog("uihost-pin-dialog") &&
               uihost::test::atDialog(uihost::test::typing({cardemu::Pkcs15TestCard::kUserPin}));
    });
    wxCommandEvent click(wxEVT_BUTTON);
    page.OnLogin(click);
    EXPECT_TRUE(waitFor([&] { return played.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000));
    EXPECT_TRUE(played.get()) << "the PIN dialog was not there to answer";
    EXPECT_TRUE(waitFor([&] { return statusText(*frame) == "Login success"; })) << statusText(*frame);
    EXPECT_EQ(itemsWithImage(page.m_tree, page.m_tree->GetRootItem(), 3), 2u);
    screenshot(frame, "uihost-content-logged-in");

    // A PKCS#12 file with its password: its key and certificate go onto the card.
    script.typePassword("test");
    page.importFile(test::dataPath("containers/ec.p12").c_str());
    EXPECT_TRUE(script.done());
    EXPECT_EQ(statusText(*frame), "The object has been successfully imported");
    const std::vector<std::string> withImport = listed("cert");
    EXPECT_EQ(withImport.size(), certificates.size() + 1) << ::testing::PrintToString(withImport);
    std::string imported;
    for (const std::string& l : withImport)
        if (std::find(certificates.begin(), certificates.end(), l) == certificates.end()) imported = l;
    ASSERT_FALSE(imported.empty());
    screenshot(frame, "uihost-content-imported");

    // Its certificate deleted: asked, then gone from the card.
    page.updateView();
    settle(100);
    const wxTreeItemId item = itemOf(page.m_tree, page.m_tree->GetRootItem(), 4, imported);
    ASSERT_TRUE(item.IsOk()) << imported;
    page.m_tree->SelectItem(item);
    settle(50);
    ASSERT_NE(page.selectedObject(), nullptr);
    script.answer(wxID_YES);
    page.OnDelete(click);
    std::string shown;
    for (const DialogScript::Shown& d : script.shown()) shown += d.kind + ": " + d.title + ": " + d.message + "\n";
    EXPECT_EQ(statusText(*frame), "The object has been successfully deleted") << shown;
    const std::vector<std::string> after = listed("cert");
    EXPECT_EQ(after, certificates);
    screenshot(frame, "uihost-content-deleted");
    EXPECT_EQ(script.unexpected(), 0);
    frame->Destroy();
    settle(100);
}

// The requests the UI hosts of these tests were given of that command (their logs).
std::size_t hostRequests(const std::string& command) {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(CORVEX_UIHOST_LOGS)) {
        if (e.path().filename().string().rfind("corvex-uihost_", 0) != 0) continue;
        std::ifstream in(e.path());
        for (std::string line; std::getline(in, line);) n += line.find("request " + command) != std::string::npos;
    }
    return n;
}
void clearHostLogs() {
    for (const auto& e : std::filesystem::directory_iterator(CORVEX_UIHOST_LOGS))
        if (e.path().filename().string().rfind("corvex-uihost_", 0) == 0) std::filesystem::remove(e.path());
}

// Started with a PIV card that asks for its pairing code, the manager is on the screen when the
// pairing dialog comes; the dialog left with Escape is not asked again while the manager reads
// the card.
TEST(ManagerStart, PairingDialogOverTheWindowAndOnce) {
    resetSettings();
    clearHostLogs();
    cardemu::VpcdClient::waitForCard(kReader, false, std::chrono::seconds(10));
    auto card = std::make_shared<cardemu::PivSmCard>();
    card->setPairingRequired(true);
    cardemu::VpcdClient client(card);
    ASSERT_TRUE(client.insertAndWait(kReader, std::chrono::seconds(15)));
    auto user = std::async(std::launch::async, [] {
        const bool windowUp = uihost::test::atDialog("xdotool search --onlyvisible --name 'Corvex Manager' >/dev/null");
        const bool shot = screenshotOfTheDialog("uihost-pairing-over-the-manager", true);
        const bool left = uihost::test::atDialog("xdotool key Escape");
        return windowUp && shot && left;
    });
    auto* frame = new CorvexManagerFrame(&app(), true);
    frame->Show();
    settle(300);
    frame->runSmartcardMonitor();
    EXPECT_TRUE(user.get()) << "the pairing dialog came without the manager's window";
    settle(500);
    screenshot(frame, "uihost-manager-after-pairing-cancel");
    EXPECT_EQ(statusText(*frame), "Welcome to Corvex Manager");
    EXPECT_EQ(hostRequests("PairingCodeAuthentication"), 1u);
    EXPECT_EQ(card->smCounts().pairingVerifies, 0u);
    frame->Destroy();
    settle(100);
}

// The pairing dialog left with Escape at the start: the Information page shows the card in use,
// not a blank card to initialise; the Content page's Login asks for the code again (then for the
// PIN), and logs in: the card's PIN-protected private keys are shown.
TEST(ManagerStart, LoginAfterACancelledPairingCodeAsksForItAgain) {
    resetSettings();
    app().getSettings()->AllowInitialize.setText("true");
    clearHostLogs();
    cardemu::VpcdClient::waitForCard(kReader, false, std::chrono::seconds(10));
    auto card = std::make_shared<cardemu::PivSmCard>();
    card->setPairingRequired(true);
    cardemu::VpcdClient client(card);
    ASSERT_TRUE(client.insertAndWait(kReader, std::chrono::seconds(15)));
    auto cancelled = std::async(std::launch::async, [] { return uihost::test::atDialog("xdotool key Escape"); });
    auto* frame = new CorvexManagerFrame(&app(), true);
    frame->Show();
    settle(300);
    frame->runSmartcardMonitor();
    EXPECT_TRUE(cancelled.get()) << "no pairing dialog at the start";
    EXPECT_TRUE(waitFor([] { return !uihost::test::dialogShown(); }, 20000));
    frame->showPage(PageKind::INFORMATION);
    settle();
    auto* info = dynamic_cast<MainPanel*>(frame->page(PageKind::INFORMATION));
    ASSERT_NE(info, nullptr);
    screenshot(frame, "uihost-manager-information-after-pairing-cancel");
    EXPECT_EQ(info->m_tokenState->GetLabel(), "Operational");
    EXPECT_FALSE(info->m_reinitializeButton->IsShown());
    frame->showPage(PageKind::CONTENT);
    settle();
    auto& page = *dynamic_cast<ContentPanel*>(frame->page(PageKind::CONTENT));
    // Private keys without the PIN (the card authentication key) before the log-in.
    const std::size_t keysBefore = itemsWithImage(page.m_tree, page.m_tree->GetRootItem(), 3);
    // The pairing code first, then the PIN, each in the library's dialog over the window.
    auto played = std::async(std::launch::async, [] {
        const std::string gone = std::string("while xdotool search --onlyvisible --name '") +
                                 uihost::test::kDialogTitle + "' >/dev/null; do sleep 0.05; done";
        return screenshotOfTheDialog("uihost-pairing-at-the-manager-login", true) &&
               uihost::test::atDialog(uihost::test::typing({cardemu::PivSmCard::kPairingCode}) + " && " + gone) &&
               uihost::test::atDialog(uihost::test::typing({cardemu::PivTestCard::kPin}));
    });
    wxCommandEvent click(wxEVT_BUTTON);
    page.OnLogin(click);
    EXPECT_TRUE(waitFor([&] { return played.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 90000));
    EXPECT_TRUE(played.get()) << "the Login did not ask for the pairing code and the PIN";
    EXPECT_TRUE(waitFor([&] { return statusText(*frame) == "Login success"; })) << statusText(*frame);
    EXPECT_GE(card->smCounts().pairingVerifies, 1u);
    EXPECT_GT(itemsWithImage(page.m_tree, page.m_tree->GetRootItem(), 3), keysBefore);
    screenshot(frame, "uihost-manager-logged-in-after-pairing-cancel");
    EXPECT_EQ(hostRequests("PairingCodeAuthentication"), 2u);
    frame->Destroy();
    settle(100);
}

// The manager running when a PIV card that asks for its pairing code comes: the pairing dialog
// (asked while the manager's watcher reads the new card) closes when that card is pulled, as the
// PIN dialog does, not at its time-out; the window then says the card went.
TEST(ManagerStart, PairingDialogClosesWhenItsCardIsPulled) {
    resetSettings();
    clearHostLogs();
    cardemu::VpcdClient::waitForCard(kReader, false, std::chrono::seconds(10));
    auto* frame = new CorvexManagerFrame(&app(), true);
    frame->Show();
    settle(300);
    frame->runSmartcardMonitor();
    settle(500);
    auto card = std::make_shared<cardemu::PivSmCard>();
    card->setPairingRequired(true);
    cardemu::VpcdClient client(card);
    auto up = std::async(std::launch::async, [] { return uihost::test::atDialog("true"); });
    ASSERT_TRUE(client.insert());
    EXPECT_TRUE(waitFor([&] { return up.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000));
    ASSERT_TRUE(up.get()) << "no pairing dialog for the card";
    EXPECT_TRUE(screenshotOfTheDialog("uihost-manager-pairing-before-pull", true));
    client.remove();
    const auto pulled = std::chrono::steady_clock::now();
    // The removal is seen within a poll; the bound leaves room for a busy machine.
    const bool closed = waitFor([] { return !uihost::test::dialogShown(); }, 10000);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pulled);
    if (!closed) uihost::test::atDialog("xdotool key Escape");
    EXPECT_TRUE(closed) << "the pairing dialog stayed up after its card was pulled";
    RecordProperty("closed_after_ms", std::to_string(took.count()));
    EXPECT_TRUE(waitFor([&] { return statusText(*frame).rfind("Card removed from ", 0) == 0; }, 20000))
        << statusText(*frame);
    screenshot(frame, "uihost-manager-after-pairing-pull");
    EXPECT_EQ(hostRequests("PairingCodeAuthentication"), 1u);
    EXPECT_EQ(card->smCounts().pairingVerifies, 0u);
    frame->Destroy();
    settle(100);
}

}  // namespace
}  // namespace corvex::manager::apptest
