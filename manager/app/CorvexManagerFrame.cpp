/*
 * Builds the window from one table of tools: each allowed row gives a page and a tool whose click
 * goes through showPage to refreshCurrentPanel, which has the page read the current slot and then
 * enables or rests it. Pages are children of the notebook but only the shown one is added to it,
 * so the code keeps its own page pointers and must destroy detached pages itself. buildUI can run
 * again at any time: it first undoes the bindings, pages and tools of the previous build.
 * Refreshes hold the slots through a SlotRead, which may be nested.
 */
#include "manager/app/CorvexManagerFrame.h"

#include <cstdio>

#include <wx/app.h>
#include <wx/busyinfo.h>
#include <wx/choicdlg.h>
#include <wx/eventfilter.h>
#include <wx/icon.h>
#include <wx/richmsgdlg.h>
#include <wx/settings.h>
#include <wx/statusbr.h>
#include <wx/utils.h>
#include <wx/wupdlock.h>

#include "manager/ManagerPaths.h"
#include "manager/Settings.h"
#include "manager/UserPreference.h"
#include "manager/app/CorvexManagerApp.h"
#include "manager/app/ManagerDialogs.h"
#include "manager/app/TaskBarIcon.h"
#include "manager/forms/Panel.h"

namespace corvex::manager {

namespace {

// The frame's tools and pages, in tool order.
struct PageRow {
    PageKind kind;
    const char* title;
    const char* image;
    // The theme's icon of the tool's meaning, before the drawn image.
    const char* art;
    // Null: always shown.
    xmls::xBool Settings::*shown;
    // Kept as a member pointer because Unbind needs the same handler and id that Bind was given.
    void (CorvexManagerFrame::*handler)(wxCommandEvent&);
};

// rowOf uses the kind's number as index, so the rows must stand in the order of the PageKind
// values, without gaps.
const PageRow kPageRows[] = {
    {PageKind::INFORMATION, "Information", "memory.png", "dialog-information", nullptr, &CorvexManagerFrame::OnToolInformationClicked},
    {PageKind::CONTENT, "Content", "vpn_key.png", "drive-removable-media", &Settings::AllowViewContent,
     &CorvexManagerFrame::OnToolContentClicked},
    {PageKind::CHANGE_PASSWORD, "Change Password", "fiber_pin.png", "dialog-password", &Settings::AllowChangePIN,
     &CorvexManagerFrame::OnToolChangePasswordClicked},
    {PageKind::UNBLOCK_PASSWORD, "Unblock Password", "lock_open_right.png", "changes-allow", &Settings::AllowUnblockPIN,
     &CorvexManagerFrame::OnToolUnblockPasswordClicked},
    {PageKind::ERASE_TOKEN, "Erase Token", "delete_sweep.png", "edit-clear-all", &Settings::AllowInitToken,
     &CorvexManagerFrame::OnToolEraseTokenClicked},
    {PageKind::PIN_POLICY, "PIN Policy", "password.png", "security-high", &Settings::AllowViewPINPolicy,
     &CorvexManagerFrame::OnToolPinPolicyClicked},
    {PageKind::PERSONAL_INFO, "Personal Information", "personalinfo.png", "user-info", &Settings::DisplayPersonalInfo,
     &CorvexManagerFrame::OnToolPersonalInfoClicked},
};

const PageRow& rowOf(PageKind kind) {
    return kPageRows[static_cast<std::size_t>(kind)];
}

// The libraries tried when the user names none.
}  // namespace

// The two reader events share one event type and are told apart by id, 0 for OnReaderRemovedEvent
// and 1 for OnSmartCardEvent.
wxBEGIN_EVENT_TABLE(CorvexManagerFrame, mainFrameUI)
    EVT_CLOSE(CorvexManagerFrame::OnClose)
    EVT_COMMAND(0, wxEVT_READER, CorvexManagerFrame::OnReaderRemovedEvent)
    EVT_COMMAND(1, wxEVT_READER, CorvexManagerFrame::OnSmartCardEvent)
    EVT_MENU(wxID_EXIT, CorvexManagerFrame::OnQuit)
wxEND_EVENT_TABLE()

CorvexManagerFrame::CorvexManagerFrame(CorvexManagerApp* app, bool cardsAfterShow)
    : mainFrameUI(nullptr, wxID_ANY, _("Corvex Manager "), wxDefaultPosition, wxSize(850, 680),
                  wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL),
      m_slotsManager(app ? app->getSettings() : nullptr),
      m_app(app) {
    if (m_app) {
        m_settings = m_app->getSettings();
        m_userPreference = m_app->getUserPreference();
    } else {
        m_ownSettings = std::make_unique<Settings>();
        m_ownPreference = std::make_unique<UserPreference>();
        m_settings = m_ownSettings.get();
        m_userPreference = m_ownPreference.get();
    }
    // SetOwner gives the timer its id, so it must come before the Bind that asks for GetId. When
    // the timer fires, the text kept in m_deferredText is handled like a fresh reader event.
    m_deferredReaders.SetOwner(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { readerEvent(m_deferredText); }, m_deferredReaders.GetId());

    if (m_settings->DisplayStatusBar.value()) CreateStatusBar(1, wxSTB_DEFAULT_STYLE, 0, "status_line");
    SetOwnBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    SetSize(850, 680);
    SetClientSize(850, 680);
    // The same minimum and maximum fix the window at 850 by 680.
    SetSizeHints(wxSize(850, 680), wxSize(850, 680));
    Centre(wxBOTH);

    m_icon.LoadFile(CorvexManagerApp::getImagePath() + "corvexmanager.ico", wxBITMAP_TYPE_ICO);
    wxBitmap logo(CorvexManagerApp::getImagePath() + "corvexmanager.png", wxBITMAP_TYPE_PNG);
    if (m_icon.IsOk()) SetIcon(m_icon);
    if (logo.IsOk()) m_bitmap->SetBitmap(logo);

    // Without a tray host an icon would strand an iconized window: none is made then.
    if (wxTaskBarIcon::IsAvailable()) {
        m_taskBarIcon = new TaskBarIcon(this);
        if (m_icon.IsOk()) m_taskBarIcon->SetIcon(m_icon, _("Corvex Manager"));
    }

    if (!cardsAfterShow) loadLibrary();
    m_notebook->DeleteAllPages();
    buildUI();
    // Written after buildUI, whose welcome text or card hint would otherwise replace it in the
    // status bar.
    if (!m_loadMessage.empty()) writeStatusBar(m_loadMessage);
}

// The test module's path wins, and the user's preference is read only when that is empty. A
// refusal from the preference is put before the loader's own message: "A" and "B" give "A; B". The
// text goes to stderr at once and to the status bar later.
void CorvexManagerFrame::loadLibrary() {
    std::string refused;
    std::string named = ManagerPaths::testModule();
    if (named.empty()) named = m_userPreference->getModule(refused);
    std::string message;
    m_slotsManager.initialize(named, ManagerPaths::moduleCandidates(), message);
    if (!refused.empty()) message = refused + (message.empty() ? "" : "; " + message);
    m_loadMessage = wxString::FromUTF8(message);
    if (!message.empty()) std::fprintf(stderr, "CorvexManager: %s\n", message.c_str());
}

CorvexManagerFrame::~CorvexManagerFrame() {
    // The timer is stopped first, so that no deferred reader event reaches a frame that is being
    // taken down.
    m_deferredReaders.Stop();
    for (const PageRow& row : kPageRows) {
        const int id = m_boundTools[static_cast<std::size_t>(row.kind)];
        if (id != 0) Unbind(wxEVT_MENU, row.handler, this, id);
    }
    delete m_taskBarIcon;
    m_taskBarIcon = nullptr;
    if (m_monitor) {
        m_monitor->stop();
        m_monitor->release();
        m_monitor.reset();
    }
    // The pages hold the slot manager's address: they go before it does.
    SetMenuBar(nullptr);
    // The bar is detached before it is deleted, so the frame does not keep a pointer to a dead
    // menu bar. buildUI follows the same order.
    delete m_menuBar;
    m_menuBar = nullptr;
    m_currentPanel = nullptr;
    m_pages.fill(nullptr);
    m_reinitPage = nullptr;
    // Left to the base class, these child windows would be destroyed after the members,
    // m_slotsManager among them.
    m_notebook->DeleteAllPages();
    m_notebook->DestroyChildren();  // pages that no tool shows at this moment
}

Settings* CorvexManagerFrame::getSettings() {
    return m_settings;
}

UserPreference* CorvexManagerFrame::getUserPreference() {
    return m_userPreference;
}

// Must run before DeleteAllPages: pages the notebook holds are left for that call, and only the
// detached ones are destroyed here. Run afterwards, FindPage would miss the deleted pages and they
// would be destroyed twice. All the page pointers are null at the end.
void CorvexManagerFrame::destroyDetachedPages() {
    for (IPanel*& p : m_pages) {
        if (p == nullptr) continue;
        if (m_notebook->FindPage(p) == wxNOT_FOUND) p->Destroy();
        p = nullptr;
    }
    if (m_reinitPage && m_notebook->FindPage(m_reinitPage) == wxNOT_FOUND) m_reinitPage->Destroy();
    m_reinitPage = nullptr;
    m_currentPanel = nullptr;
}

void CorvexManagerFrame::buildUI() {
    m_readerLabel->Destroy();
    m_readerLabel = new wxStaticText(this, wxID_ANY, _("Card reader:"));
    m_readerRow->Insert(1, m_readerLabel, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);

    destroyDetachedPages();
    m_notebook->DeleteAllPages();
    // The ids belong to the tools of the previous build, so the handlers are unbound before those
    // tools are cleared; 0 means nothing is bound.
    for (const PageRow& row : kPageRows) {
        int& bound = m_boundTools[static_cast<std::size_t>(row.kind)];
        if (bound != 0) Unbind(wxEVT_MENU, row.handler, this, bound);
        bound = 0;
    }
    m_toolBar->ClearTools();
    m_tools.fill(nullptr);

    for (const PageRow& row : kPageRows) {
        if (row.shown && !((*m_settings).*row.shown).value()) continue;
        const PageFactory& factory = pageFactory(row.kind);
        if (!factory) continue;  // not built into this program
        IPanel* p = factory(&m_slotsManager, this, m_notebook, *m_settings);
        if (p == nullptr) continue;
        page(row.kind) = p;
        // Only the information page enters the notebook now. The others wait as its children until
        // showPage adds them.
        if (row.kind == PageKind::INFORMATION) m_notebook->AddPage(p, wxGetTranslation(row.title), false);
        const wxBitmap bitmap = CorvexManagerApp::themeImage(row.art, 48, row.image);
        wxToolBarToolBase* t = m_toolBar->AddTool(wxID_ANY, _("tool"), bitmap, wxNullBitmap, wxITEM_NORMAL,
                                                  wxGetTranslation(row.title), wxEmptyString);
        m_tools[static_cast<std::size_t>(row.kind)] = t;
        m_boundTools[static_cast<std::size_t>(row.kind)] = t->GetId();
        Bind(wxEVT_MENU, row.handler, this, t->GetId());
        if (row.kind != PageKind::CONTENT) m_toolBar->AddSeparator();
        else m_toolBar->Realize();
    }
    Layout();
    m_toolBar->Realize();
    const PageKind hidden[] = {PageKind::PIN_POLICY, PageKind::ERASE_TOKEN, PageKind::UNBLOCK_PASSWORD,
                               PageKind::CHANGE_PASSWORD, PageKind::CONTENT};
    for (PageKind k : hidden)
        if (page(k)) page(k)->Layout();
    for (PageKind k : hidden)
        if (page(k)) page(k)->Refresh(true);
    for (PageKind k : hidden)
        if (page(k)) page(k)->Hide();

    // Handlers run by the Yield may change m_currentPanel, as OnNotebookPageChanged does, so the
    // page is chosen after it.
    wxTheApp->Yield(false);
    m_currentPanel = page(PageKind::INFORMATION);

    SetMenuBar(nullptr);
    delete m_menuBar;
    m_menuBar = nullptr;
    if (m_settings->DisplayMenu.value()) {
        m_menuBar = new ManagerMenuBar(this);
        SetMenuBar(m_menuBar);
    }
    // Opened out here so that the reader list and the page refresh below share one read; the
    // SlotRead inside refreshCurrentPanel is then nested and reads nothing more.
    SlotRead read(this, m_currentPanel);
    refreshReadersList();
    if (m_settings->DisplayStatusBar.value()) SetStatusText(_("Welcome to Corvex Manager"), 0);
    refreshCurrentPanel();
}

void CorvexManagerFrame::showPage(PageKind kind) {
    IPanel* target = page(kind);
    if (target == nullptr) return;
    SlotRead read(this, target);
    wxWindowUpdateLocker freeze(target);
    // Tells the old page that it is being left, which lets a challenge page drop its challenge. A
    // second click on the same tool does not count as leaving, but still refreshes the page.
    if (m_currentPanel && m_currentPanel != target) m_currentPanel->pageLeft();
    // RemovePage detaches the page without destroying it, so its pointer in m_pages stays good for
    // the next click.
    if (m_notebook->GetPageCount() > 0) m_notebook->RemovePage(0);
    m_notebook->AddPage(target, wxGetTranslation(rowOf(kind).title), false);
    target->Show(true);  // a page learns that the user asked for it
    // Set after AddPage, since OnNotebookPageChanged writes m_currentPanel too.
    m_currentPanel = target;
    refreshCurrentPanel();
}

// The row table binds by member pointer, so each tool needs a function of its own although the
// bodies differ only in the kind.
#define CORVEX_FRAME_TOOL_(handler, kind)                      \
    void CorvexManagerFrame::handler(wxCommandEvent& event) { \
        showPage(kind);                                        \
        event.Skip(true);                                      \
    }
CORVEX_FRAME_TOOL_(OnToolInformationClicked, PageKind::INFORMATION)
CORVEX_FRAME_TOOL_(OnToolChangePasswordClicked, PageKind::CHANGE_PASSWORD)
CORVEX_FRAME_TOOL_(OnToolUnblockPasswordClicked, PageKind::UNBLOCK_PASSWORD)
CORVEX_FRAME_TOOL_(OnToolEraseTokenClicked, PageKind::ERASE_TOKEN)
CORVEX_FRAME_TOOL_(OnToolPinPolicyClicked, PageKind::PIN_POLICY)
CORVEX_FRAME_TOOL_(OnToolPersonalInfoClicked, PageKind::PERSONAL_INFO)
CORVEX_FRAME_TOOL_(OnToolContentClicked, PageKind::CONTENT)
#undef CORVEX_FRAME_TOOL_

wxString CorvexManagerFrame::noCardHint() {
    // One lock covers both questions, so the slot list and the current slot belong to the same
    // moment. No current slot among existing readers counts as no card.
    cMutex lock(m_slotsManager.mutex());
    if (m_slotsManager.getSlots().empty()) return _("No reader: connect a smart card reader");
    Slot* slot = m_slotsManager.getCurrentSlot();
    if (slot && slot->isCardPresent()) return wxString();
    return _("No card: insert a smart card into the reader");
}

void CorvexManagerFrame::refreshCurrentPanel() {
    SlotRead read(this, m_currentPanel);
    wxBusyCursor busy;
    // Events that reach the frame while the page fills its fields are blocked until the refresh
    // ends.
    wxEventBlocker blocker(this);
    if (m_currentPanel) {
        m_currentPanel->updateView();
        // Without a card a page offers nothing to do: its controls rest and the status bar says why.
        const wxString hint = noCardHint();
        // Comes after updateView, so the page as a whole rests without a card whatever state
        // updateView gave its single controls.
        m_currentPanel->Enable(hint.empty());
        if (!hint.empty()) writeStatusBar(hint);
        m_currentPanel->Refresh(true, nullptr);
        m_currentPanel->Layout();
    }
}

void CorvexManagerFrame::OnNotebookPageChanged(wxBookCtrlEvent& event) {
    if (m_settings->DisplayStatusBar.value()) SetStatusText(wxEmptyString, 0);
    IPanel* shown = nullptr;
    if (event.GetSelection() != wxNOT_FOUND) {
        // The cast gives null for a page that is not an IPanel; m_currentPanel then becomes null,
        // as it does when nothing is selected.
        shown = dynamic_cast<IPanel*>(m_notebook->GetPage(static_cast<size_t>(event.GetSelection())));
        if (shown) {
            SlotRead read(this, shown);
            wxBusyCursor busy;
            shown->updateView();
            shown->Update();
        }
    }
    m_currentPanel = shown;
    event.Skip();
}

}  // namespace corvex::manager
