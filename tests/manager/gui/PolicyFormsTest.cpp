// The PIN-policy wizard step and the read-only policy page.
#include <gtest/gtest.h>

#include "GuiHarness.h"
#include "manager/forms/PolicyForms.h"

namespace corvex::manager {
namespace {

using namespace guitest;

TEST(PolicyPageForms, WizardStepInitialStatesRangesAndNext) {
    struct Page : PINPolicyPanelUI {
        explicit Page(wxWindow* p) : PINPolicyPanelUI(p, 2000, wxDefaultPosition, wxSize(0, 0), wxTAB_TRAVERSAL, "") {}
        // With nothing done here, the values checked below are the ones the form sets when it is
        // built.
        void updateView() override {}
        int nexts = 0;
        void OnNext(wxCommandEvent&) override { ++nexts; }
    };
    auto* host = new PageHost("policy");
    auto* page = new Page(host);
    host->show(page);
    struct Case {
        // Null for the two try counters, which have no checkbox; their checked value is then not
        // read.
        wxCheckBox* check;
        wxSpinCtrl* spin;
        bool checked;
        int min, max, value;
    };
    // The two length rules start ticked at 4 and 8, the six character rules start unticked at 0,
    // and the try counters start at 3.
    const Case cases[] = {
        {page->m_minLengthCheck, page->m_minLength, true, 4, 64, 4},
        {page->m_maxLengthCheck, page->m_maxLength, true, 4, 64, 8},
        {page->m_numericCheck, page->m_numeric, false, 0, 64, 0},
        {page->m_alphaCheck, page->m_alpha, false, 0, 64, 0},
        {page->m_alphaNumericCheck, page->m_alphaNumeric, false, 0, 64, 0},
        {page->m_specialCheck, page->m_special, false, 0, 64, 0},
        {page->m_lowercaseCheck, page->m_lowercase, false, 0, 64, 0},
        {page->m_uppercaseCheck, page->m_uppercase, false, 0, 64, 0},
        {nullptr, page->m_pinTries, false, 3, 15, 3},
        {nullptr, page->m_pukTries, false, 3, 15, 3},
    };
    int i = 0;
    for (const Case& c : cases) {
        // The row's index is attached to a failure, so 8 means m_pinTries, the ninth row.
        SCOPED_TRACE(i++);
        if (c.check) {
            EXPECT_EQ(c.check->GetValue(), c.checked);
        }
        EXPECT_EQ(c.spin->GetValue(), c.value);
        EXPECT_EQ(c.spin->GetMin(), c.min);
        EXPECT_EQ(c.spin->GetMax(), c.max);
        EXPECT_GE(c.spin->GetSize().GetWidth(), 60);
        // A value outside the range is clamped, not refused: for a length 74 becomes 64 and -6
        // becomes 4, for a try counter 25 becomes 15 and -7 becomes 3. The starting value has to
        // be checked before this, because these calls overwrite it.
        c.spin->SetValue(c.max + 10);
        EXPECT_EQ(c.spin->GetValue(), c.max);
        c.spin->SetValue(c.min - 10);
        EXPECT_EQ(c.spin->GetValue(), c.min);
    }
    // The spin controls keep their arrows: on this toolkit they are at least their natural width.
    EXPECT_EQ(page->m_pukTries->GetSize().GetWidth(), page->m_pinTries->GetSize().GetWidth());
    EXPECT_GE(page->m_pinTries->GetSize().GetWidth(), page->m_pinTries->GetBestSize().GetWidth());
    EXPECT_FALSE(page->m_enforce->GetValue());
    EXPECT_EQ(page->m_enforce->GetLabel(), "Enforce PIN Policy");
    EXPECT_EQ(page->m_nextButton->GetToolTipText(), "Next");
    // One rule a row, every text at its full width: nothing is clipped, no spin control covers a text.
    for (wxCheckBox* check : {page->m_minLengthCheck, page->m_maxLengthCheck, page->m_numericCheck, page->m_alphaCheck,
                              page->m_alphaNumericCheck, page->m_specialCheck, page->m_lowercaseCheck,
                              page->m_uppercaseCheck}) {
        EXPECT_EQ(check->GetRect().GetLeft(), page->m_minLengthCheck->GetRect().GetLeft()) << check->GetLabel();
        EXPECT_GE(check->GetSize().GetWidth(), check->GetBestSize().GetWidth()) << check->GetLabel();
        // GetRect is relative to the parent, so these comparisons hold only while the checkboxes
        // and the spin controls share one parent. The left edge of the first spin control stands
        // for the whole column.
        EXPECT_LE(check->GetRect().GetRight(), page->m_minLength->GetRect().GetLeft()) << check->GetLabel();
    }
    // All checkboxes share one left edge, so a greater top proves that the second rule lies below
    // the first.
    EXPECT_GT(page->m_maxLengthCheck->GetRect().GetTop(), page->m_minLengthCheck->GetRect().GetTop());
    click(page->m_nextButton);
    EXPECT_EQ(page->nexts, 1);
    screenshot(host, "pin-policy-wizard-page");
    host->Destroy();
    // Destroy() only queues the host; the deletion happens once events are processed again.
    settle(20);
}

TEST(PolicyPageForms, ReadOnlyPage) {
    struct Page : PINPolicyViewPanelUI {
        explicit Page(wxWindow* p)
            : PINPolicyViewPanelUI(p, 2005, wxDefaultPosition, wxSize(0, 0), wxTAB_TRAVERSAL, "") {}
        void updateView() override {}
    };
    auto* host = new PageHost("policy view");
    auto* page = new Page(host);
    host->show(page);
    const std::vector<wxTextCtrl*> fields = findAll<wxTextCtrl>(page);
    // As many fields as the wizard step has spin controls: eight rules and two try counters.
    ASSERT_EQ(fields.size(), 10u);
    for (wxTextCtrl* field : fields) {
        // The form starts with blank fields, not zeros, and the empty updateView fills in nothing.
        EXPECT_TRUE(field->IsEmpty());
        EXPECT_FALSE(field->IsEditable());
        EXPECT_GE(field->GetSize().GetWidth(), 60);
    }
    EXPECT_EQ(page->m_minLengthLabel->GetLabel(), "Minimum length:");
    EXPECT_EQ(page->m_pukTriesLabel->GetLabel(), "PUK attempts:");
    // The labels are children of the static box itself, so the group's title is read through
    // GetParent(). A label created directly on the page would give another text here.
    EXPECT_EQ(page->m_minLengthLabel->GetParent()->GetLabel(), "Rules");
    EXPECT_EQ(page->m_enforce->GetParent()->GetLabel(), "Password policy");
    // The form leaves the checkbox enabled, unlike the fields, which already refuse editing.
    // PINPolicyViewPanel shows it disabled with a policy loaded, so a page over this form has to
    // see to that itself.
    EXPECT_TRUE(page->m_enforce->IsEnabled());
    // The two windows have different parents, so only screen coordinates can be compared.
    EXPECT_GT(page->m_enforce->GetScreenRect().GetTop(), page->m_minLengthLabel->GetParent()->GetScreenRect().GetBottom());
    screenshot(host, "pin-policy-view-page");
    host->Destroy();
    settle(20);
}

}  // namespace
}  // namespace corvex::manager
