// The harness's screenshots: a picture shows the window's current drawing, and one that repeats
// the test's previous picture fails unless the test says the state may look the same.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>

#include <wx/stattext.h>

#include "GuiHarness.h"

namespace corvex::manager {
namespace {

using namespace guitest;

TEST(GuiHarness, ScreenshotFollowsTheWindowAndFailsWhenStale) {
    auto* host = new PageHost("harness");
    auto* panel = new wxPanel(host);
    auto* text = new wxStaticText(panel, wxID_ANY, "First state", wxPoint(20, 20));
    host->show(panel);
    const std::string first = screenshot(host, "harness-first");

    // A changed window gives a new picture.
    text->SetLabel("Second state, a longer text");
    settle(50);
    const std::string second = screenshot(host, "harness-second");
    wxImage a(first, wxBITMAP_TYPE_PNG), b(second, wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(a.IsOk() && b.IsOk());
    EXPECT_NE(std::memcmp(a.GetData(), b.GetData(), size_t(a.GetWidth()) * a.GetHeight() * 3), 0);

    // The same drawing again: a stale picture where a new state was meant, accepted where the
    // test allows a repeat.
    EXPECT_NONFATAL_FAILURE(screenshot(host, "harness-stale"), "identical to the previous one");
    screenshot(host, "harness-repeat", Shot::MayRepeat);
    host->Destroy();
    settle(50);
}

}  // namespace
}  // namespace corvex::manager
