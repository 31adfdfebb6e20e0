// The manager's main window: it owns the token access, loads the PKCS#11 library, builds the
// tools and pages the settings allow (one page in the notebook at a time), keeps the reader
// selector in step with the slots, reacts to reader events, switches the language, opens the
// settings and About dialogs and offers the message services the pages report through.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <wx/clntdata.h>
#include <wx/timer.h>

#include "manager/ReaderEvents.h"
#include "manager/SlotMonitor.h"
#include "manager/SlotsManager.h"
#include "manager/app/PageRegistry.h"
#include "manager/forms/MainFrameForms.h"

namespace corvex::manager {

class CorvexManagerApp;
class CorvexManagerFrame;
class IPanel;
class Settings;
class TaskBarIcon;
class UserPreference;

// The working menu bar: the form's menu with its commands bound on the frame.
class ManagerMenuBar : public MenuBar {
public:
    explicit ManagerMenuBar(CorvexManagerFrame* frame);
    ~ManagerMenuBar() override;

private:
    CorvexManagerFrame* m_frame;
};

// The slot id of one entry of the reader selector.
class IntClientData : public wxClientData {
public:
    explicit IntClientData(int id) : m_id(id) {}
    int GetData() const { return m_id; }

private:
    int m_id;
};

// One entry of the language choice.
struct LanguageChoice {
    const char* text;
    int language;
};
// The 13 entries in menu order.
const std::array<LanguageChoice, 13>& languageChoices();

class CorvexManagerFrame : public mainFrameUI {
public:
    // The application gives the settings and the user preference; without one (the tests'
    // harness) the frame keeps defaults of its own. cardsAfterShow: the library is loaded and the
    // cards are read by runSmartcardMonitor, once the window is up, so that a card's request to
    // the user (a secure channel's code) comes over the window, not before it.
    explicit CorvexManagerFrame(CorvexManagerApp* app, bool cardsAfterShow = false);
    ~CorvexManagerFrame() override;

    void buildUI();
    void refreshCurrentPanel();

    void OnNewReaderSelected(wxCommandEvent& event) override;
    void OnNotebookPageChanged(wxBookCtrlEvent& event) override;
    virtual void notifyReaderChange(std::string readerName, ReaderState state);
    virtual void OnToolInformationClicked(wxCommandEvent& event);
    virtual void OnToolChangePasswordClicked(wxCommandEvent& event);
    virtual void OnToolUnblockPasswordClicked(wxCommandEvent& event);
    virtual void OnToolEraseTokenClicked(wxCommandEvent& event);
    virtual void OnToolPinPolicyClicked(wxCommandEvent& event);
    virtual void OnToolPersonalInfoClicked(wxCommandEvent& event);
    virtual void OnToolContentClicked(wxCommandEvent& event);

    Settings* getSettings();
    UserPreference* getUserPreference();

    // Readers.
    void refreshReadersList();
    void runSmartcardMonitor();
    void OnSmartCardEvent(wxCommandEvent& event);
    void OnReaderRemovedEvent(wxCommandEvent& event);

    // Commands.
    void OnChangeLanguage(wxCommandEvent& event);
    void OnOption(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnQuit(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);

    // Messages: the status bar (when there is one) and the modal boxes.
    void showErrorMessage(wxString text);
    void showInfoMessage(wxString text);
    void warnInfo(wxString text);
    void writeStatusBar(wxString text);
    void writeStatusBar(const std::wstring& text);
    // Hooks of a log of user actions (LogUserAction); they record nothing.
    void logErrorMessage(wxString text);
    void logInfoMessage(wxString text);

    // Window state; the tray icon exists only where a tray host is.
    void minimizeApplication();
    void maxmizeApplication();
    // Restored from its icon and raised over the other windows (a later start asked for it).
    void bringToFront();
    void quitApplication();
    bool hasTrayIcon() const { return m_taskBarIcon != nullptr; }

    // The state flag a UI thread marks, and the thread registered with the frame (none is).
    void setState(bool state) { m_state = state; }
    bool getState() const { return m_state; }
    std::recursive_mutex& uiThreadLock() { return m_uiThreadLock; }
    wxThread*& uiThread() { return m_uiThread; }

    // The page of a kind (null when it is not built) and the one shown.
    IPanel*& page(PageKind kind) { return m_pages[static_cast<std::size_t>(kind)]; }
    IPanel* currentPage() const { return m_currentPanel; }
    void setCurrentPage(IPanel* page) { m_currentPanel = page; }
    // Shows the page of the kind alone in the notebook (a tool click).
    void showPage(PageKind kind);
    wxToolBarToolBase* tool(PageKind kind) const { return m_tools[static_cast<std::size_t>(kind)]; }
    SlotMonitor* monitor() const { return m_monitor.get(); }
    ManagerMenuBar* menuBar() const { return m_menuBar; }

    // The initialisation wizard keeps its page here (and its information page in
    // page(PageKind::INFORMATION)).
    IPanel* m_reinitPage = nullptr;
    SlotsManager m_slotsManager;

private:
    // One refresh: it holds the slots and reads on a worker what the page shows of the current
    // slot (the progress dialog comes when the token is slow), and the slots answer the page
    // from what was read until it ends. A refresh inside another reads nothing more.
    class SlotRead {
    public:
        SlotRead(CorvexManagerFrame* frame, IPanel* page);
        ~SlotRead();
        SlotRead(const SlotRead&) = delete;
        SlotRead& operator=(const SlotRead&) = delete;

    private:
        CorvexManagerFrame* m_frame;
        cMutex m_lock;
    };
    int m_slotReads = 0;

    void loadLibrary();
    // What to do when no card is there to work on (empty when the current slot has one).
    wxString noCardHint();
    // What went wrong choosing the library, shown in the status bar (empty: nothing).
    wxString m_loadMessage;
    void readerEvent(const wxString& text);
    // Pages of the last build that the notebook does not hold are destroyed, not leaked.
    void destroyDetachedPages();

    Settings* m_settings;
    UserPreference* m_userPreference;
    std::unique_ptr<Settings> m_ownSettings;
    std::unique_ptr<UserPreference> m_ownPreference;
    CorvexManagerApp* m_app;
    std::array<IPanel*, kPageKinds> m_pages{};
    std::array<wxToolBarToolBase*, kPageKinds> m_tools{};
    std::array<int, kPageKinds> m_boundTools{};
    IPanel* m_currentPanel = nullptr;
    ManagerMenuBar* m_menuBar = nullptr;
    std::unique_ptr<ReaderEventPoster> m_poster;
    std::unique_ptr<SlotMonitor> m_monitor;
    TaskBarIcon* m_taskBarIcon = nullptr;
    wxIcon m_icon;
    // A reader event that came while a page held the slots waits for it to end.
    wxTimer m_deferredReaders;
    wxString m_deferredText;
    std::atomic<bool> m_state{false};
    std::recursive_mutex m_uiThreadLock;
    wxThread* m_uiThread = nullptr;

    wxDECLARE_EVENT_TABLE();
};

}  // namespace corvex::manager
