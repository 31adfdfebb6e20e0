// The manager's program entry. Toolkit assertions stay on in debug and test builds, where they
// show the faults they catch; only a release build switches their reports off.
// Usage: CorvexManager [--card-admin-key FILE]
#include <cstring>

#include <wx/app.h>
#include <wx/log.h>

#include "manager/ManagerPaths.h"
#include "manager/app/CorvexManagerApp.h"

wxIMPLEMENT_APP_NO_MAIN(corvex::manager::CorvexManagerApp);

int main(int argc, char** argv) {
#ifdef CORVEX_MANAGER_RELEASE
    wxSetAssertHandler(nullptr);
#endif
    wxLog::SetLogLevel(wxLOG_Info);
    // --card-admin-key FILE: that card-administration key file instead of the configured one (it
    // must still be root's and readable by root only).
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--card-admin-key") == 0) corvex::manager::ManagerPaths::setCardAdminKeyFile(argv[i + 1]);
    return wxEntry(argc, argv);
}
