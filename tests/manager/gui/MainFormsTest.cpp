// The page base, the main window's frame and menu bar and the information page, built on the
// virtual display.
#include <gtest/gtest.h>

#include <wx/menu.h>

#include "GuiHarness.h"
#include "manager/PinPolicy.h"
#include "manager/forms/InfoPanelForm.h"
#include "manager/forms/MainFrameForms.h"

namespace corvex::manager {
namespace {

using namespace guitest;

// A working page over the base that counts its validation passes.
class CountingPage : public IPanel {
public:
    // The field sits on an inner panel, one level below the page, so its text events have to climb
    // from the field through that panel to the page and then to the host. This is the nesting of a
    // real page whose controls lie inside a group.
    explicit CountingPage(wxWindow* parent) : IPanel(parent, 2000, wxDefaultPosition, wxSize(0, 0), wxTAB_TRAVERSAL) {
        auto* inner = new wxPanel(this);
        field = new wxTextCtrl(inner, wxID_ANY);
        // A handler that does not skip ends the processing of its event. Skip() lets the event go
        // on to the page's other handlers and up to the host; without it reachedHost would stay at
        // 0.
        Bind(wxEVT_TEXT, [](wxCommandEvent& e) { e.Skip(); });
    }
    void updateView() override {}
    void validateCtrl() override { ++validations; }
    wxTextCtrl* field;
    int validations = 0;
};

TEST(PageBase, TextChangesValidateOnceAndReachTheParentsUnlessSuspended) {
    // The host is created on the heap because wxWidgets windows are ended with Destroy(). The page
    // is its child and goes with it, so it is not deleted separately.
    auto& host = *new PageHost("page base");
    int reachedHost = 0;
    host.Bind(wxEVT_TEXT, [&](wxCommandEvent&) { ++reachedHost; });
    auto* page = new CountingPage(&host);
    host.show(page);

    // Four typed characters give four text events, and each must count once at the page and once
    // at the host. An event handled twice on its way up would show as 8.
    type(page->field, "1234");
    EXPECT_EQ(page->validations, 4);
    EXPECT_EQ(reachedHost, 4);

    page->disableRefreshUI();
    page->disableRefreshUI();
    // SetValue sends a text event, as ChangeValue would not, so an unchanged count of 4 shows that
    // the suspension held the event back.
    page->field->SetValue("refilled");
    EXPECT_EQ(page->validations, 4);
    page->enableRefreshUI();  // one call ends the suspension; the freeze counts
    EXPECT_TRUE(page->GetEvtHandlerEnabled());
    EXPECT_TRUE(page->IsFrozen());
    // Two disables froze the page twice and the single enable thawed it once. This Thaw brings the
    // count 2 - 1 - 1 to 0, and only at 0 does the window repaint again.
    page->Thaw();
    EXPECT_FALSE(page->IsFrozen());
    // The whole text set in one call is one event, so the count goes from 4 to 5, not up by one
    // per character.
    page->field->SetValue("typed");
    EXPECT_EQ(page->validations, 5);
    host.Destroy();
}

TEST(PageBase, PolicyErrorTextListsTheFailedRulesInTheirFixedOrder) {
    auto& host = *new PageHost("policy");
    auto* page = new CountingPage(&host);
    // The numbers in the expected messages, such as 4-8 and the 3 numeric characters, come from
    // this policy; the first argument of getPINpolicyErrorString only selects which rules are
    // listed. The result is checked before it is dereferenced below.
    auto policy = PinPolicy::getInstance(std::vector<unsigned char>{4, 8, 3, 5, 2, 1, 3, 1, 1, 1, 1});
    ASSERT_TRUE(policy);
    const std::string header = "The password you entered is not a valid format:\r\n";
    EXPECT_EQ(page->getPINpolicyErrorString(0, *policy), header);
    // Bits above the low eight name no rule, so they add no line and the text is the bare header,
    // just as for 0.
    EXPECT_EQ(page->getPINpolicyErrorString(0x100 | 0x200, *policy), header);

    // With all low eight bits set every rule is listed, one for each of the eight pieces in the
    // array below.
    const std::string all = page->getPINpolicyErrorString(0xFF, *policy);
    const char* order[] = {"between", "alphanumeric", "numeric character", "alphabetical", "non-alphabetical",
                           "lowercase", "uppercase", "too weak"};
    size_t at = header.size();
    for (const char* piece : order) {
        // Each search starts at the previous hit, so a piece that occurs only before it gives
        // npos. The assertion stops the test before npos could become the next starting point.
        const size_t found = all.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece;
        at = found;
    }
    // Two bits must give the header and exactly two lines. The weak-password line stays last, as
    // in the full list, and comparing the whole string also fixes the indent, the dash and the CR
    // LF that closes each line.
    const std::string rangeAndWeak = page->getPINpolicyErrorString(0x02 | 0x01, *policy);
    EXPECT_EQ(rangeAndWeak,
              header + "  - The password must be between 4-8 character\r\n  - The password is too weak\r\n");
    // The count belongs to the searched text, so the match is the numeric rule's own line and not
    // a part of the alphanumeric one.
    EXPECT_NE(all.find("  - The password must contain at least 3 numeric character(s)\r\n"), std::string::npos);
    host.Destroy();
}

TEST(MainFrameForm, FixedSizeReadOnlyReaderSelectorAndBindings) {
    auto* frame = new mainFrameUI(nullptr, wxID_ANY, "Corvex Manager");
    frame->Show();
    settle();
    EXPECT_EQ(frame->GetSize(), wxSize(850, 680));
    EXPECT_EQ(frame->GetMinSize(), wxSize(850, 680));
    EXPECT_EQ(frame->GetMaxSize(), wxSize(850, 680));
    // Minimum and maximum size are equal, so a request for 1000 by 800 is cut back to 850 by 680.
    frame->SetSize(1000, 800);
    EXPECT_EQ(frame->GetSize(), wxSize(850, 680));

    EXPECT_EQ(frame->m_readerLabel->GetLabel(), "Card reader:");
    ASSERT_EQ(frame->m_readerBox->GetCount(), 1u);
    EXPECT_EQ(frame->m_readerBox->GetString(0), "Default");
    EXPECT_EQ(frame->m_readerBox->GetSelection(), 0);
    EXPECT_TRUE(frame->m_readerBox->HasFlag(wxCB_READONLY));
    EXPECT_TRUE(frame->m_toolBar->HasFlag(wxTB_VERTICAL));
    EXPECT_EQ(frame->m_toolBar->GetToolBitmapSize(), wxSize(48, 48));
    EXPECT_EQ(frame->m_notebook->GetPageCount(), 0u);
    // The label and the selector sit at the right end of the reader row.
    EXPECT_GT(frame->m_readerBox->GetRect().GetRight(), frame->GetClientSize().GetWidth() - 20);
    EXPECT_LT(frame->m_readerLabel->GetRect().GetRight(), frame->m_readerBox->GetRect().GetLeft());
    screenshot(frame, "main-frame");

    // The selector's choice and a page change reach the handlers of the form.
    struct Probe : mainFrameUI {
        using mainFrameUI::mainFrameUI;
        int readers = 0;
        // The method is virtual, so the binding made by the form lands in this override and the
        // count shows that the event arrived.
        void OnNewReaderSelected(wxCommandEvent&) override { ++readers; }
    };
    auto* probe = new Probe(nullptr, wxID_ANY, "probe");
    // Selecting an entry from code sends no wxEVT_COMBOBOX, so the event is built by hand with the
    // box's id and object, as a user's choice would carry them. ProcessWindowEvent handles it
    // before returning, so the counter can be read at once.
    wxCommandEvent chosen(wxEVT_COMBOBOX, probe->m_readerBox->GetId());
    chosen.SetEventObject(probe->m_readerBox);
    probe->m_readerBox->ProcessWindowEvent(chosen);
    EXPECT_EQ(probe->readers, 1);
    EXPECT_TRUE(connected(probe->m_notebook, wxEVT_NOTEBOOK_PAGE_CHANGED,
                          wxBookCtrlEventHandler(mainFrameUI::OnNotebookPageChanged), probe));
    // This connects the same event, method and sink as the check above names, so the notebook
    // holds that binding when the probe is destroyed.
    probe->m_notebook->Connect(wxEVT_NOTEBOOK_PAGE_CHANGED,
                               wxBookCtrlEventHandler(mainFrameUI::OnNotebookPageChanged), nullptr, probe);
    probe->Destroy();
    frame->Destroy();
    // Destroy() on a top-level window only queues it, and the deletion follows when the event loop
    // is idle. Settling here keeps both frames from lingering into the next test.
    settle(20);
}

TEST(MenuBarForm, OneMenuWithItsItemsInOrder) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "menu");
    auto* bar = new MenuBar(0);
    // The frame takes ownership of the bar and deletes it with itself, so the test deletes neither
    // the bar nor its menu.
    frame->SetMenuBar(bar);
    ASSERT_EQ(bar->GetMenuCount(), 1u);
    EXPECT_EQ(bar->GetMenuLabel(0), "&Parameters");
    const wxMenuItemList& items = bar->m_menu->GetMenuItems();
    // The separator counts as an item: four commands and one separator make five. Asserting the
    // size first keeps expected[i] within its array in the loop below.
    ASSERT_EQ(items.size(), 5u);
    struct Item {
        int id;
        const char* text;
        const char* help;
    };
    const Item expected[] = {{1009, "Settings", ""},
                             {1010, "Language", "Change the language"},
                             {wxID_SEPARATOR, "", ""},
                             {wxID_EXIT, "&Exit", "Close Corvex Manager"},
                             {wxID_ABOUT, "&About Corvex Manager ", "Display about dialog"}};
    size_t i = 0;
    for (wxMenuItem* item : items) {
        EXPECT_EQ(item->GetId(), expected[i].id) << i;
        // GetItemLabel keeps the ampersand of the mnemonic, unlike GetItemLabelText, so the
        // expected texts are written with it.
        EXPECT_EQ(item->GetItemLabel(), expected[i].text) << i;
        EXPECT_EQ(item->GetHelp(), expected[i].help) << i;
        ++i;
    }
    frame->Show();
    settle();
    screenshot(frame, "menu-bar");
    frame->Destroy();
}

TEST(InformationPageForm, PlaceholdersButtonsAndBindings) {
    struct Page : MainPanelUI {
        using MainPanelUI::MainPanelUI;
        // Left empty, so the labels still show what the form itself put there.
        void updateView() override {}
        int reinit = 0, recycle = 0;
        void OnReinitialize(wxCommandEvent&) override { ++reinit; }
        void OnRecycle(wxCommandEvent&) override { ++recycle; }
    };
    auto& host = *new PageHost("information");
    auto* page = new Page(&host, 2000, wxDefaultPosition, wxSize(0, 0), wxTAB_TRAVERSAL);
    host.show(page);

    const std::vector<wxStaticText*> texts = findAll<wxStaticText>(page);
    // The checks below index into this list, so the count is asserted first.
    ASSERT_EQ(texts.size(), 34u);
    const char* credentialRows[] = {"PIN:", "PUK:", "Advanced Signature PIN:", "Advanced Signature PUK:",
                                    "Signature PIN:", "Signature PUK:", "Biometric:"};
    // From position 20 on, each caption is followed by its value: i = 6 reads the caption at 32,
    // and its value at 33 is the last of the 34 texts. In the block before, the values stand at
    // the even positions 2 to 18, which is why the two placeholder loops start on different
    // parities.
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(texts[20 + 2 * i]->GetLabel(), credentialRows[i]);
    for (size_t i = 2; i < 19; i += 2) EXPECT_EQ(texts[i]->GetLabel(), "--") << i;
    for (size_t i = 21; i < 34; i += 2) EXPECT_EQ(texts[i]->GetLabel(), "--") << i;
    EXPECT_EQ(page->m_tokenLabel->GetId(), 1003);
    EXPECT_EQ(page->m_manufacturer->GetId(), 1007);
    EXPECT_EQ(page->m_deviceTitle->GetParent()->GetId(), 1000);

    EXPECT_TRUE(page->m_reinitializeButton->IsEnabled() && page->m_reinitializeButton->IsShown());
    EXPECT_TRUE(page->m_recycleButton->IsEnabled() && page->m_recycleButton->IsShown());
    EXPECT_EQ(page->m_reinitializeButton->GetToolTipText(), "Reinitialize the smartcard");
    EXPECT_EQ(page->m_recycleButton->GetToolTipText(), "Recycle the smartcard\n");
    EXPECT_EQ(tabOrder(page), (std::vector<wxWindow*>{page->m_panel, page->m_reinitializeButton, page->m_recycleButton}));
    // Buttons right-aligned in the group.
    EXPECT_GT(page->m_recycleButton->GetScreenRect().GetRight(), page->m_atr->GetScreenRect().GetRight());

    click(page->m_reinitializeButton);
    click(page->m_recycleButton);
    // One button is clicked once and the other twice, so handlers bound to the wrong button would
    // show as swapped counts.
    click(page->m_recycleButton);
    EXPECT_EQ(page->reinit, 1);
    EXPECT_EQ(page->recycle, 2);
    screenshot(&host, "information-page");
    host.Destroy();
}

}  // namespace
}  // namespace corvex::manager
