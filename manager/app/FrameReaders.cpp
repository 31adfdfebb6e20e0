// The main frame's reader selector and reader events, language command, dialogs, messages and
// window state.
#include <wx/choicdlg.h>
#include <wx/richmsgdlg.h>
#include <wx/utils.h>

#include "manager/Settings.h"
#include "manager/UserPreference.h"
#include "manager/app/CorvexManagerApp.h"
#include "manager/app/CorvexManagerFrame.h"
#include "manager/app/ManagerDialogs.h"
#include "manager/app/PageSupport.h"
#include "manager/app/TaskBarIcon.h"
#include "manager/forms/Panel.h"

namespace corvex::manager {

namespace {
// How long a reader event waits for a page that holds the slots.
constexpr int kDeferMilliseconds = 200;
}  // namespace

const std::array<LanguageChoice, 13>& languageChoices() {
    static const std::array<LanguageChoice, 13> choices = {{
        {"English", 175},
        {"French", 301},
        {"Spanish", 735},
        {"Italian", 423},
        {"Portuguese Brazilian", 613},
        {"Bulgarian", 96},
        {"Romanian", 638},
        {"Dutch", 161},
        {"Georgian", 371},
        {"Armenian", 49},
        {"Catalan", CorvexManagerApp::LANGUAGE_CATALAN_ES},
        {"Galician", CorvexManagerApp::LANGUAGE_GALICIAN_ES},
        {"Russian", 643},
    }};
    return choices;
}

ManagerMenuBar::ManagerMenuBar(CorvexManagerFrame* frame) : MenuBar(0), m_frame(frame) {
    m_frame->Bind(wxEVT_MENU, &CorvexManagerFrame::OnQuit, m_frame, wxID_EXIT);
    m_frame->Bind(wxEVT_MENU, &CorvexManagerFrame::OnAbout, m_frame, wxID_ABOUT);
    m_frame->Bind(wxEVT_MENU, &CorvexManagerFrame::OnChangeLanguage, m_frame, ID_MENU_LANGUAGE);
    m_frame->Bind(wxEVT_MENU, &CorvexManagerFrame::OnOption, m_frame, ID_MENU_SETTINGS);
}

ManagerMenuBar::~ManagerMenuBar() {
    m_frame->Unbind(wxEVT_MENU, &CorvexManagerFrame::OnQuit, m_frame, wxID_EXIT);
    m_frame->Unbind(wxEVT_MENU, &CorvexManagerFrame::OnAbout, m_frame, wxID_ABOUT);
    m_frame->Unbind(wxEVT_MENU, &CorvexManagerFrame::OnChangeLanguage, m_frame, ID_MENU_LANGUAGE);
    m_frame->Unbind(wxEVT_MENU, &CorvexManagerFrame::OnOption, m_frame, ID_MENU_SETTINGS);
}

CorvexManagerFrame::SlotRead::SlotRead(CorvexManagerFrame* frame, IPanel* page)
    : m_frame(frame), m_lock(frame->m_slotsManager.mutex()) {
    if (frame->m_slotReads++ > 0) return;
    SlotsManager& slots = frame->m_slotsManager;
    // The lock stays with the UI thread: a reader event meanwhile waits (readerEvent).
    readCardCalls("Reading token...", [&slots, page]() -> CK_RV {
        slots.openViews();
        Slot* slot = slots.getCurrentSlot();
        if (slot && slot->isCardPresent()) {
            slot->readOnce();
            if (page) page->readCard(*slot);
        }
        return CKR_OK;
    });
}

CorvexManagerFrame::SlotRead::~SlotRead() {
    if (--m_frame->m_slotReads == 0) m_frame->m_slotsManager.closeViews();
}

void CorvexManagerFrame::refreshReadersList() {
    wxBusyCursor busy;
    wxEventBlocker blocker(this);
    m_readerBox->Clear();
    m_slotsManager.lock();
    for (Slot* slot : m_slotsManager.getSlots()) {
        const wxString name(slot->getReaderName().c_str(), wxConvLibc);
        m_readerBox->Append(name, new IntClientData(static_cast<int>(slot->getSlotID())));
    }
    Slot* current = m_slotsManager.getCurrentSlot();
    const int currentId = current ? static_cast<int>(current->getSlotID()) : -1;
    m_slotsManager.unlock();

    if (current) {
        int chosen = 0;
        for (unsigned i = 0; i < m_readerBox->GetCount(); ++i) {
            auto* data = dynamic_cast<IntClientData*>(m_readerBox->GetClientObject(i));
            if (data && data->GetData() == currentId) {
                chosen = static_cast<int>(i);
                break;
            }
        }
        if (m_readerBox->GetCount() > 0) m_readerBox->SetSelection(chosen);
    } else if (m_readerBox->GetCount() > 0) {
        m_readerBox->SetSelection(0);
    }
}

void CorvexManagerFrame::runSmartcardMonitor() {
    bool loaded = m_slotsManager.cryptoki() && m_slotsManager.cryptoki()->isOpen();
    if (!loaded) {
        loadLibrary();
        loaded = m_slotsManager.cryptoki() && m_slotsManager.cryptoki()->isOpen();
        if (loaded) {
            // The pages were made without the library: they read the readers now.
            SlotRead read(this, m_currentPanel);
            refreshReadersList();
            refreshCurrentPanel();
            const wxString hint = noCardHint();
            writeStatusBar(hint.empty() ? _("Welcome to Corvex Manager") : hint);
        }
        if (!m_loadMessage.empty()) writeStatusBar(m_loadMessage);
    }
    if (!loaded) return;
    m_poster = std::make_unique<ReaderEventPoster>(this);
    m_monitor = std::make_unique<SlotMonitor>(&m_slotsManager, m_poster.get());
    m_monitor->run();
}

void CorvexManagerFrame::OnNewReaderSelected(wxCommandEvent& event) {
    m_slotsManager.getSlots();
    const int selection = m_readerBox->GetSelection();
    if (selection == wxNOT_FOUND) return;
    wxString text = m_readerBox->GetString(static_cast<unsigned>(selection));
    if (m_readerBox->HasClientObjectData()) {
        if (auto* data = dynamic_cast<IntClientData*>(m_readerBox->GetClientObject(static_cast<unsigned>(selection))))
            m_slotsManager.setCurrentSlot(static_cast<unsigned long>(data->GetData()));
        text.Trim(true).Trim(false);
        // After the refresh: a page's refresh clears the status bar.
        refreshCurrentPanel();
        writeStatusBar(text + _(" ") + _("selected"));
    }
    event.Skip();
}

// A reader event while a page holds the slots (a task under a modal dialog) would rebuild the
// slot list under the page's feet: it waits until the page is done.
void CorvexManagerFrame::readerEvent(const wxString& text) {
    if (m_slotsManager.islock()) {
        m_deferredText = text;
        m_deferredReaders.StartOnce(kDeferMilliseconds);
        return;
    }
    SlotRead read(this, m_currentPanel);
    refreshReadersList();
    refreshCurrentPanel();
    // After the refresh: a page's refresh clears the status bar.
    const wxString hint = noCardHint();
    writeStatusBar(hint.empty() ? text : text + _(". ") + hint);
}

namespace {
// A slot description is padded with blanks to its full width.
wxString readerName(const wxCommandEvent& event) {
    wxString name = event.GetString();
    return name.Trim(true).Trim(false);
}
}  // namespace

void CorvexManagerFrame::OnSmartCardEvent(wxCommandEvent& event) {
    readerEvent(_("Event detected on ") + readerName(event));
}

// The monitor names the reader whose card went; a slot gone with its reader has no name.
void CorvexManagerFrame::OnReaderRemovedEvent(wxCommandEvent& event) {
    const wxString reader = readerName(event);
    readerEvent(reader.empty() ? _("Reader removed") : _("Card removed from ") + reader);
}

void CorvexManagerFrame::notifyReaderChange(std::string readerName, ReaderState) {
    if (readerName.empty())
        readerEvent(_("Reader removed "));
    else
        readerEvent(_("Event detected on") + _(" ") + wxString(readerName.c_str(), wxConvLibc));
}

void CorvexManagerFrame::OnChangeLanguage(wxCommandEvent&) {
    if (m_slotsManager.islock()) return;
    wxArrayString texts;
    for (const LanguageChoice& c : languageChoices()) texts.Add(wxGetTranslation(c.text));
    const int chosen = wxGetSingleChoiceIndex(_("Select language:"), _("Language"), texts, nullptr, wxDefaultCoord,
                                              wxDefaultCoord, true, 200, 150, 0);
    if (chosen == wxNOT_FOUND) return;
    const int language = languageChoices()[static_cast<std::size_t>(chosen)].language;
    m_userPreference->setLanguage(language);
    if (m_app) m_app->initLanguage(language);
    if (!m_slotsManager.islock()) buildUI();
}

void CorvexManagerFrame::OnOption(wxCommandEvent&) {
    SettingsDlg dialog(this, wxID_ANY, _("Settings"), wxDefaultPosition, wxSize(406, 242), wxDEFAULT_DIALOG_STYLE);
    dialog.ShowModal();
}

void CorvexManagerFrame::OnAbout(wxCommandEvent&) {
    AboutBoxDlg dialog(this, wxID_ANY, _("About Corvex Manager"), wxDefaultPosition, wxSize(475, 290),
                       wxDEFAULT_DIALOG_STYLE);
    dialog.ShowModal();
}

void CorvexManagerFrame::OnQuit(wxCommandEvent&) {
    Close(true);
}

void CorvexManagerFrame::OnClose(wxCloseEvent&) {
    // A registered UI thread is asked to end; its destructor clears the pointer.
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> guard(m_uiThreadLock);
            if (m_uiThread == nullptr) break;
            m_uiThread->Delete();
        }
        wxMilliSleep(1);
    }
    Destroy();
}

void CorvexManagerFrame::writeStatusBar(wxString text) {
    if (m_settings->DisplayStatusBar.value() && GetStatusBar()) SetStatusText(text, 0);
}

void CorvexManagerFrame::writeStatusBar(const std::wstring& text) {
    writeStatusBar(wxString(text));
}

void CorvexManagerFrame::warnInfo(wxString text) {
    writeStatusBar(text);
    logInfoMessage(text);
}

void CorvexManagerFrame::showErrorMessage(wxString text) {
    writeStatusBar(text);
    logErrorMessage(text);
    wxRichMessageDialog box(nullptr, text, _("Error"), wxOK | wxICON_ERROR);
    box.ShowModal();
}

void CorvexManagerFrame::showInfoMessage(wxString text) {
    writeStatusBar(text);
    logInfoMessage(text);
    wxRichMessageDialog box(nullptr, text, _("Corvex Manager"), wxOK | wxICON_INFORMATION);
    box.ShowModal();
}

void CorvexManagerFrame::logErrorMessage(wxString) {}
void CorvexManagerFrame::logInfoMessage(wxString) {}

void CorvexManagerFrame::minimizeApplication() {
    if (m_taskBarIcon && m_settings->MinimizeOnTrayIconBar.value()) Iconize(true);
}

void CorvexManagerFrame::maxmizeApplication() {
    if (m_taskBarIcon && m_settings->MinimizeOnTrayIconBar.value()) {
        Iconize(false);
        Raise();
    }
    Show(true);
}

void CorvexManagerFrame::bringToFront() {
    if (IsIconized()) Iconize(false);
    Show(true);
    Raise();
}

void CorvexManagerFrame::quitApplication() {
    if (m_monitor) m_monitor->stop();
    if (m_taskBarIcon) m_taskBarIcon->RemoveIcon();
    Destroy();
}

}  // namespace corvex::manager
