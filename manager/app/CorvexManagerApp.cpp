/*
 * Starts the application and ends it: OnInit loads the settings, hands over to a running instance
 * or picks the language and opens the main window, and OnRun and OnExit follow. The order in
 * OnInit matters, because the settings decide whether a second instance may run, and the extra
 * languages must be registered before one is chosen. m_handedOver carries the result of a
 * hand-over from OnInit to OnRun. The image helpers serve toolbar pictures from the theme, or from
 * the resources directory.
 */
#include "manager/app/CorvexManagerApp.h"

#include <openssl/crypto.h>

#include <cstdio>

#include <wx/artprov.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/translation.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include "manager/ManagerPaths.h"
#include "manager/app/CorvexManagerFrame.h"

namespace corvex::manager {

CorvexManagerApp* managerApp() {
    // Null while no application object exists or when it is of another type, so callers must test
    // the result.
    return dynamic_cast<CorvexManagerApp*>(wxTheApp);
}

CorvexManagerApp::CorvexManagerApp() = default;

// The checker goes first, so that the next instance may start; then the locale.
CorvexManagerApp::~CorvexManagerApp() {
    m_instance.reset();
    m_checker.reset();
    m_locale.reset();
}

// wxLocale finds a language by its number in wxWidgets' table, so initLanguage can use these two
// only after this has run.
void CorvexManagerApp::configureUserDefinedLanguages() {
    struct Row {
        int language;
        const char* tag;
        const char* description;
        const char* native;
    };
    static const Row rows[] = {{LANGUAGE_CATALAN_ES, "ca_ES", "catalan", "català"},
                               {LANGUAGE_GALICIAN_ES, "gl_ES", "galician", "galego"}};
    for (const Row& row : rows) {
        if (wxLocale::GetLanguageInfo(row.language) != nullptr) continue;  // registered once a process
        wxLanguageInfo info;
        info.Language = row.language;
        info.LocaleTag = row.tag;
        info.CanonicalName = row.tag;
        info.CanonicalRef = row.tag;
        info.Description = row.description;
        info.DescriptionNative = wxString::FromUTF8(row.native);
        info.LayoutDirection = wxLayout_LeftToRight;
        wxLocale::AddLanguage(info);
    }
}

wxString CorvexManagerApp::getImagePath() {
    return wxString::FromUTF8(ManagerPaths::resourcesDirectory());
}

wxBitmap CorvexManagerApp::themeImage(const wxString& artId, int size, const wxString& drawn) {
    wxBitmap bitmap = wxArtProvider::GetBitmap(artId, wxART_TOOLBAR, wxSize(size, size));
    // A theme may answer with another size: a 16 pixel wide icon asked for at 24 is rescaled to 24
    // by 24.
    if (bitmap.IsOk() && bitmap.GetWidth() != size) {
        wxImage scaled = bitmap.ConvertToImage();
        scaled.Rescale(size, size, wxIMAGE_QUALITY_HIGH);
        bitmap = wxBitmap(scaled);
    }
    if (!bitmap.IsOk()) bitmap.LoadFile(buildImagePath(drawn), wxBITMAP_TYPE_PNG);
    return bitmap;
}

wxString CorvexManagerApp::buildImagePath(const wxString& name) {
    wxString dir = getImagePath();
    // Avoids a doubled separator: "/res/" and "a.png" give "/res/a.png".
    if (dir.EndsWith("/")) dir.RemoveLast();
    return dir + wxFileName::GetPathSeparator() + name;
}

void CorvexManagerApp::initLanguage(int language) {
    // 0 means no choice yet: the argument comes first, then the stored preference, then the
    // system's language.
    if (language == 0) language = m_userPreference.getLanguage();
    if (language == 0) language = wxLocale::GetSystemLanguage();
    m_language = language;

    if (language != wxLANGUAGE_UNKNOWN && wxLocale::IsAvailable(language)) {
        // The old locale must go before the new one is built, since a wxLocale puts back the
        // previous locale when destroyed and would otherwise undo its successor.
        m_locale.reset();
        m_locale = std::make_unique<wxLocale>(language, wxLOCALE_LOAD_DEFAULT);
        // The build tree keeps the catalogues with the images, an installed program in share/locale.
        const wxString installed = wxString::FromUTF8(ManagerPaths::executableDirectory() + "../share/locale");
        // AddCatalog searches these prefixes when called, so they have to be in place first.
        for (const wxString& prefix : {wxString("."), wxString(".."), wxString("locales"), getImagePath(), installed})
            wxFileTranslationsLoader::AddCatalogLookupPathPrefix(prefix);
        m_locale->AddCatalog("CorvexManager");
        m_locale->AddCatalog("wxstd");
        if (!m_locale->IsOk()) {
            m_locale.reset();
            m_locale = std::make_unique<wxLocale>(LANGUAGE_ENGLISH, wxLOCALE_LOAD_DEFAULT);
            m_language = LANGUAGE_ENGLISH;
        }
        return;
    }
    m_locale.reset();
    m_locale = std::make_unique<wxLocale>(LANGUAGE_ENGLISH, wxLOCALE_LOAD_DEFAULT);
    m_language = LANGUAGE_ENGLISH;
}

bool CorvexManagerApp::OnInit() {
    m_locale.reset();
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    configureUserDefinedLanguages();

    // The first candidate that loads wins and m_settingsPath keeps its path; when none loads, it
    // keeps the last one tried.
    for (const std::string& candidate : ManagerPaths::settingsCandidates()) {
        m_settingsPath = wxString::FromUTF8(candidate);
        if (Settings::load(std::string(m_settingsPath.mb_str(wxConvLibc)), &m_settings)) break;
    }

    if (!m_settings.AllowMultipleInstance.value()) {
        m_checker = std::make_unique<wxSingleInstanceChecker>();
        // The lock lives in the home directory: the instance there is the one asked.
        m_instance = std::make_unique<RunningInstance>(wxGetHomeDir().utf8_string());
        // If the lock cannot be created, the start goes on as if no other instance ran.
        if (m_checker->CreateDefault() && m_checker->IsAnotherRunning()) {
            m_checker.reset();
            const bool raised = m_instance->askToRaise();
            m_instance.reset();
            std::fputs(raised ? "Corvex Manager is already running: its window was brought to the front.\n"
                              : "Corvex Manager is already running.\n",
                       stderr);
            // False makes wxWidgets end the start as failed, without calling OnRun; a successful
            // hand-over returns true instead, so that the process can exit with 0.
            if (!raised) return false;
            m_handedOver = true;
            return true;
        }
    }

    wxInitAllImageHandlers();
    initLanguage(0);

    auto* frame = new CorvexManagerFrame(this, true);
    if (m_settings.MinimizeOnStartUp.value()) frame->minimizeApplication();
    frame->Show(true);
    if (m_instance) {
        // A later start's request, from the listening thread, is served on the main thread.
        wxWeakRef<CorvexManagerFrame> window(frame);
        m_instance->listen([this, window] {
            CallAfter([window] {
                if (window) window->bringToFront();
            });
        });
    }
    // The cards are read once the window is drawn: a card that asks the user for its secure
    // channel's code asks over the window.
    frame->CallAfter([frame] { frame->runSmartcardMonitor(); });
    return true;
}

int CorvexManagerApp::OnRun() {
    // After a hand-over there is no window whose closing could end the event loop, so it is not
    // entered.
    return m_handedOver ? 0 : wxApp::OnRun();
}

int CorvexManagerApp::OnExit() {
    // The listening callback captures this and posts through CallAfter, so m_instance is released
    // while the application object still exists.
    m_instance.reset();
    return wxApp::OnExit();
}

}  // namespace corvex::manager
