// The pages of the main window's notebook and how they plug in: each page's source registers a
// factory for its kind, and the frame builds the pages whose kind has a factory, in the order and
// with the tools, titles and settings of its own table. A page added later registers itself and
// touches nothing else.
#pragma once

#include <functional>

#include <wx/window.h>

namespace corvex::manager {

class CorvexManagerFrame;
class IPanel;
class Settings;
class SlotsManager;

// In the order of the frame's tools.
enum class PageKind {
    INFORMATION,
    CONTENT,
    CHANGE_PASSWORD,
    UNBLOCK_PASSWORD,
    ERASE_TOKEN,
    PIN_POLICY,
    PERSONAL_INFO,
};
constexpr int kPageKinds = 7;

// Makes the page (the variant the settings choose) as a child of the notebook.
using PageFactory = std::function<IPanel*(SlotsManager* slots, CorvexManagerFrame* frame, wxWindow* notebook,
                                          const Settings& settings)>;

// The factory of a kind; empty when no page of that kind is built into the program.
const PageFactory& pageFactory(PageKind kind);

// A page's source registers its factory with a static object of this class.
struct PageRegistrar {
    PageRegistrar(PageKind kind, PageFactory factory);
};

}  // namespace corvex::manager
