// The manager's application object: the start-up in its fixed order (OpenSSL tables, the two
// languages of our own, the signed settings document, one instance per user, image handlers,
// the language, the main frame and the reader monitor), the language in force, and the paths of
// the images in the resources directory.
#pragma once

#include <memory>
#include <string>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/intl.h>
#include <wx/snglinst.h>

#include "manager/Settings.h"
#include "manager/app/RunningInstance.h"
#include "manager/UserPreference.h"

namespace corvex::manager {

class CorvexManagerApp : public wxApp {
public:
    // The language numbers of wxWidgets 3.2 that the manager offers, and our two of its own.
    enum : int { LANGUAGE_CATALAN_ES = 880, LANGUAGE_GALICIAN_ES = 881, LANGUAGE_ENGLISH = 175 };

    CorvexManagerApp();
    ~CorvexManagerApp() override;

    bool OnInit() override;
    // 0 at once when another instance runs: it was asked to come to the front (OnInit).
    int OnRun() override;
    int OnExit() override;

    Settings* getSettings() { return &m_settings; }
    UserPreference* getUserPreference() { return &m_userPreference; }
    // 0 chooses the stored language, else the system's; an unknown or unusable one gives English.
    void initLanguage(int language);
    long language() const { return m_language; }
    const wxLocale* locale() const { return m_locale.get(); }

    static void configureUserDefinedLanguages();
    // The resources directory followed by "/".
    static wxString getImagePath();
    static wxString buildImagePath(const wxString& name);
    // The desktop theme's icon of that meaning (a wxArtProvider id or a theme icon name) at the
    // size, else the drawn image of the resources directory.
    static wxBitmap themeImage(const wxString& artId, int size, const wxString& drawn);

    // The settings path of the last location tried at start-up.
    const wxString& settingsPath() const { return m_settingsPath; }

private:
    std::unique_ptr<wxSingleInstanceChecker> m_checker;
    std::unique_ptr<RunningInstance> m_instance;
    bool m_handedOver = false;
    wxString m_settingsPath;
    std::unique_ptr<wxLocale> m_locale;
    long m_language = 0;
    UserPreference m_userPreference;
    Settings m_settings;
};

// The application object, null when the running wxApp is another one (the tests' harness).
CorvexManagerApp* managerApp();

}  // namespace corvex::manager
