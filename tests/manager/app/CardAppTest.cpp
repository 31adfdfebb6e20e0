// CorvexManager over the built library on the emulated PKCS#15 card, through a real pcscd and
// its vpcd reader, on the virtual display: the reader selector, the content page's tree, the
// log-in through the library's own PIN prompt (a scripted UI host beside a copy of the
// library), key generation, import, rename, export, deletion, and card removal and insertion.
#include <gtest/gtest.h>

#include <filesystem>

#include "ClientPreload.h"
#include "../gui/GuiHarness.h"
#include "AppHarness.h"
#include "cardemu/Pkcs15TestCard.h"
#include "cardemu/VpcdClient.h"
#include "manager/Settings.h"
#include "manager/TextHelpers.h"
#include "manager/app/ContentPanel.h"
#include "manager/forms/ImportDialogs.h"
#include "tests/manager/CardBench.h"
#include "tests/manager/ManagerTestSupport.h"

namespace corvex::manager::apptest {

// A copy of the library with the scripted UI host beside it, which answers the PIN prompt with
// the card's user PIN: the library finds its host in its own directory.
std::string testModule() {
    namespace fs = std::filesystem;
    const fs::path dir = test::processDirectory("manager-card-module");
    test::linkOrCopy(CORVEX_PKCS11_LIBRARY, dir / "libcorvex-pkcs11.so");
    test::linkOrCopy(CORVEX_FAKE_UIHOST, dir / "corvex-uihost");
    setenv("FAKE_UIHOST_MODE", "scripted", 1);
    setenv("FAKE_UIHOST_REPLY",
           (std::string(R"({"code":0,"pin":")") + cardemu::Pkcs15TestCard::kUserPin + "\"}").c_str(), 1);
    return (dir / "libcorvex-pkcs11.so").string();
}

namespace {

using guitest::screenshot;
using guitest::settle;

const std::string kReader = cardemu::VpcdClient::kDefaultReader;

using test::trimmed;
using test::vpcdPort;

std::vector<std::string> labels(wxGenericTreeCtrl* t) {
    std::vector<std::string> out;
    std::function<void(const wxTreeItemId&)> walk = [&](const wxTreeItemId& item) {
        wxTreeItemIdValue cookie;
        for (wxTreeItemId c = t->GetFirstChild(item, cookie); c.IsOk(); c = t->GetNextChild(item, cookie)) {
            out.push_back(t->GetItemText(c).utf8_string() + " #" + std::to_string(t->GetItemImage(c)));
            walk(c);
        }
    };
    walk(t->GetRootItem());
    return out;
}

std::size_t count(const std::vector<std::string>& items, const std::string& suffix) {
    std::size_t n = 0;
    for (const std::string& i : items) n += i.size() >= suffix.size() && i.compare(i.size() - suffix.size(), suffix.size(), suffix) == 0;
    return n;
}

// The item of the tree (at any depth) with the text.
wxTreeItemId itemWithText(wxGenericTreeCtrl* t, const wxTreeItemId& parent, const std::string& text) {
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = t->GetFirstChild(parent, cookie); c.IsOk(); c = t->GetNextChild(parent, cookie)) {
        if (t->GetItemText(c).utf8_string() == text) return c;
        if (const wxTreeItemId below = itemWithText(t, c, text); below.IsOk()) return below;
    }
    return wxTreeItemId();
}

wxTreeItemId firstWithImage(wxGenericTreeCtrl* t, int image) {
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = t->GetFirstChild(t->GetRootItem(), cookie); c.IsOk(); c = t->GetNextChild(t->GetRootItem(), cookie))
        if (t->GetItemImage(c) == image) return c;
    return wxTreeItemId();
}

class CardApp : public ::testing::Test {
protected:
    void SetUp() override {
        resetSettings();
        Settings& s = *app().getSettings();
        for (xmls::xBool* b : {&s.AllowGenerateKey, &s.AllowImportKey, &s.AllowEditLabel, &s.AllowDeleteObject})
            b->setText("true");
        cardemu::VpcdClient::waitForCard(kReader, false, std::chrono::seconds(10));
        card = std::make_shared<cardemu::Pkcs15TestCard>();
        client = std::make_unique<cardemu::VpcdClient>(card, vpcdPort());
        ASSERT_TRUE(client->insertAndWait(kReader, std::chrono::seconds(15))) << "no vpcd reader on port " << vpcdPort();
        frame = new CorvexManagerFrame(&app());
        frame->Show();
        frame->runSmartcardMonitor();
        settle(500);
    }
    void TearDown() override {
        if (frame) frame->Destroy();
        settle(100);
        client.reset();
        cardemu::VpcdClient::waitForCard(kReader, false, std::chrono::seconds(10));
    }
    ContentPanel& content() {
        frame->showPage(PageKind::CONTENT);
        settle();
        return *dynamic_cast<ContentPanel*>(frame->page(PageKind::CONTENT));
    }
    bool selectorHasReader() {
        for (const std::string& e : readerEntries(*frame))
            if (trimmed(e) == kReader) return true;
        return false;
    }

    std::shared_ptr<cardemu::Pkcs15TestCard> card;
    std::unique_ptr<cardemu::VpcdClient> client;
    CorvexManagerFrame* frame = nullptr;
};

TEST_F(CardApp, ContentPageOverTheEmulatedCard) {
    ASSERT_TRUE(selectorHasReader());
    EXPECT_EQ(trimmed(frame->m_readerBox->GetStringSelection().utf8_string()), kReader);
    ContentPanel& page = content();
    // Two certificates with their public keys before the log-in.
    std::vector<std::string> items = labels(page.m_tree);
    EXPECT_EQ(count(items, "#4"), 2u) << ::testing::PrintToString(items);
    EXPECT_EQ(count(items, "#3"), 0u);
    screenshot(frame, "card-content");

    DialogScript script;
    wxCommandEvent click(wxEVT_BUTTON);
    page.OnLogin(click);
    EXPECT_EQ(statusText(*frame), "Login success");
    items = labels(page.m_tree);
    EXPECT_EQ(count(items, "#3"), 2u) << ::testing::PrintToString(items);
    screenshot(frame, "card-content-logged-in");

    // Key generation: the dialog's P-256 entry.
    const std::size_t keysBefore = count(labels(page.m_tree), "#3");
    script.inside([](wxDialog* d) {
        auto* dialog = dynamic_cast<GenerateKeyDlg*>(d);
        ASSERT_NE(dialog, nullptr);
        const int at = dialog->m_keyType->FindString("P-256");
        ASSERT_NE(at, wxNOT_FOUND);
        dialog->m_keyType->SetSelection(at);
        wxCommandEvent generate(wxEVT_BUTTON, dialog->m_generateButton->GetId());
        dialog->OnGenerate(generate);
    });
    page.OnGenerateKey(click);
    EXPECT_EQ(statusText(*frame), "The key has been successfully generated");
    EXPECT_EQ(count(labels(page.m_tree), "#3"), keysBefore + 1) << ::testing::PrintToString(labels(page.m_tree));
    screenshot(frame, "card-key-generated");

    // Export of the first certificate. The card's own certificates are not modifiable (their
    // directory entries say so): the page offers no label edit for them.
    const wxTreeItemId certificate = firstWithImage(page.m_tree, 4);
    ASSERT_TRUE(certificate.IsOk());
    page.m_tree->SelectItem(certificate);
    settle(50);
    ASSERT_NE(page.selectedObject(), nullptr);
    EXPECT_FALSE(page.selectedObject()->isModifiable());
    const std::string path = test::tempPath("card.cer");
    script.choosePath(path);
    page.OnExportCertificate(click);
    EXPECT_FALSE(test::readFile(path).empty());
    EXPECT_EQ(statusText(*frame).rfind("The certificate has been saved to ", 0), 0u) << statusText(*frame);

    // Rename the generated key pair (its private key takes the label).
    const wxTreeItemId generated = firstWithImage(page.m_tree, 1);
    ASSERT_TRUE(generated.IsOk());
    page.m_tree->SelectItem(generated);
    settle(50);
    page.modifyLabel("Renamed on card");
    EXPECT_EQ(statusText(*frame), "The label has been successfully modified");
    page.updateView();
    items = labels(page.m_tree);
    EXPECT_NE(std::find(items.begin(), items.end(), "Renamed on card (EC Private Key) #3"), items.end())
        << ::testing::PrintToString(items);

    // Delete the renamed key pair: asked, then gone.
    const std::size_t privateKeys = count(labels(page.m_tree), "#3");
    page.m_tree->SelectItem(firstWithImage(page.m_tree, 1));
    settle(50);
    script.answer(wxID_YES);
    page.OnDelete(click);
    EXPECT_EQ(statusText(*frame), "The object has been successfully deleted");
    EXPECT_EQ(count(labels(page.m_tree), "#3"), privateKeys - 1) << ::testing::PrintToString(labels(page.m_tree));

    // A PKCS#12 file with its password: its key pair goes onto the card.
    script.typePassword("test");
    script.answer(wxID_OK);
    page.importFile(test::dataPath("containers/ec.p12").c_str());
    EXPECT_EQ(statusText(*frame), "The object has been successfully imported");
    EXPECT_EQ(count(labels(page.m_tree), "#3"), privateKeys) << ::testing::PrintToString(labels(page.m_tree));

    // Import of a certificate file.
    const std::size_t certificates = count(labels(page.m_tree), "#4");
    page.importFile(test::dataPath("containers/rsa.pem").c_str());
    EXPECT_EQ(statusText(*frame), "The object has been successfully imported");
    items = labels(page.m_tree);
    EXPECT_EQ(count(items, "#4"), certificates + 1) << ::testing::PrintToString(items);
    screenshot(frame, "card-imported");

    // Rename the imported certificate: its directory entry on the card takes the label, so a
    // fresh read of the card shows it.
    const wxTreeItemId imported = itemWithText(page.m_tree, page.m_tree->GetRootItem(), "Corvex Test rsa");
    ASSERT_TRUE(imported.IsOk()) << ::testing::PrintToString(items);
    page.m_tree->SelectItem(imported);
    settle(50);
    ASSERT_NE(page.selectedObject(), nullptr);
    EXPECT_TRUE(page.selectedObject()->isModifiable());
    page.modifyLabel("Renamed certificate");
    EXPECT_EQ(statusText(*frame), "The label has been successfully modified");
    page.updateView();
    EXPECT_TRUE(itemWithText(page.m_tree, page.m_tree->GetRootItem(), "Renamed certificate").IsOk())
        << ::testing::PrintToString(labels(page.m_tree));
    screenshot(frame, "card-certificate-renamed");
    client->remove();
    ASSERT_TRUE(waitFor([&] { return statusText(*frame).rfind("Card removed from ", 0) == 0; })) << statusText(*frame);
    ASSERT_TRUE(client->insert());
    ASSERT_TRUE(waitFor([&] { return selectorHasReader(); }));
    ContentPanel& again = content();
    EXPECT_TRUE(waitFor([&] {
        return itemWithText(again.m_tree, again.m_tree->GetRootItem(), "Renamed certificate").IsOk();
    })) << ::testing::PrintToString(labels(again.m_tree));
    EXPECT_EQ(script.unexpected(), 0);
}

// Another program's session on the same card (pkcs11-tool over the built library, through the
// same pcscd) logs in and out while the manager is logged in; that log-out ends the card's
// authentication for every program. The manager's next key import then either goes through (the
// library presented the PIN again) and the window stays logged in, or the token refuses it and
// the window follows: drawn logged out, without private keys, Import and Generate disabled, and
// a message that asks for a new log-in. A window that still looks logged in after a refusal is
// the fault.
TEST_F(CardApp, AnotherProgramsLogoutIsFollowedByTheWindow) {
    ASSERT_TRUE(selectorHasReader());
    ContentPanel& page = content();
    DialogScript script;
    wxCommandEvent click(wxEVT_BUTTON);
    page.OnLogin(click);
    ASSERT_EQ(statusText(*frame), "Login success");
    ASSERT_EQ(count(labels(page.m_tree), "#3"), 2u) << ::testing::PrintToString(labels(page.m_tree));
    // The card generates keys on board: logged in, the page offers Import and Generate.
    ASSERT_TRUE(page.m_importButton->IsEnabled());
    ASSERT_TRUE(page.m_generateButton->IsEnabled());

    const std::string command = corvex::test::clientPreload() + "pkcs11-tool --module '" + std::string(CORVEX_PKCS11_LIBRARY) +
                                "' --login --pin " + cardemu::Pkcs15TestCard::kUserPin + " -O >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    script.typePassword("test");
    script.answer(wxID_OK);
    page.importFile(test::dataPath("containers/ec.p12").c_str());
    settle(50);
    const std::vector<DialogScript::Shown> messages = script.messages();
    const std::vector<std::string> items = labels(page.m_tree);
    if (messages.empty()) {
        // The library took the write under the PIN it holds: the log-in is still the manager's.
        EXPECT_EQ(statusText(*frame), "The object has been successfully imported");
        EXPECT_EQ(count(items, "#3"), 3u) << ::testing::PrintToString(items);
        EXPECT_TRUE(page.m_importButton->IsEnabled());
        screenshot(frame, "card-other-logout-import-taken");
    } else {
        EXPECT_EQ(messages.back().message,
                  "Import failed\n[CKR_USER_NOT_LOGGED_IN]\n- Corvex Test ec: not imported [CKR_USER_NOT_LOGGED_IN]\n"
                  "The log-in on the token has ended: log in again");
        EXPECT_NE(statusText(*frame).find("The log-in on the token has ended: log in again"), std::string::npos)
            << statusText(*frame);
        EXPECT_EQ(count(items, "#3"), 0u) << ::testing::PrintToString(items);
        EXPECT_EQ(count(items, "#4"), 2u) << ::testing::PrintToString(items);
        EXPECT_FALSE(page.m_importButton->IsEnabled());
        EXPECT_FALSE(page.m_generateButton->IsEnabled());
        screenshot(frame, "card-other-logout-logged-out");
        // A new log-in through the library's prompt brings the keys back.
        page.OnLogin(click);
        EXPECT_EQ(statusText(*frame), "Login success");
        EXPECT_EQ(count(labels(page.m_tree), "#3"), 2u) << ::testing::PrintToString(labels(page.m_tree));
    }
    EXPECT_EQ(script.unexpected(), 0);
}

TEST_F(CardApp, RemovalAndInsertionUpdateSelectorAndStatusBar) {
    ASSERT_TRUE(selectorHasReader());
    content();
    client->remove();
    // The card went, not the reader: said so, and the page without a card rests with a hint.
    EXPECT_TRUE(waitFor([&] { return statusText(*frame).rfind("Card removed from ", 0) == 0; })) << statusText(*frame);
    EXPECT_NE(statusText(*frame).find("No card: insert a smart card into the reader"), std::string::npos);
    EXPECT_FALSE(frame->page(PageKind::CONTENT)->IsEnabled());
    screenshot(frame, "card-removed");
    ASSERT_TRUE(client->insert());
    EXPECT_TRUE(waitFor([&] { return statusText(*frame).rfind("Event detected on ", 0) == 0; })) << statusText(*frame);
    EXPECT_TRUE(waitFor([&] { return selectorHasReader(); }));
    EXPECT_NE(statusText(*frame).find(kReader), std::string::npos) << statusText(*frame);
    EXPECT_FALSE(frame->IsFrozen());
    EXPECT_FALSE(frame->page(PageKind::CONTENT)->IsFrozen());
    EXPECT_TRUE(frame->page(PageKind::CONTENT)->IsEnabled());
    EXPECT_TRUE(frame->IsEnabled());
    EXPECT_TRUE(frame->GetEvtHandlerEnabled());
    screenshot(frame, "card-inserted");
}

}  // namespace
}  // namespace corvex::manager::apptest
