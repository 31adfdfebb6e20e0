// The manager's program entry. Toolkit assertions stay on in debug and test builds, where they
// show the faults they catch; only a release build switches their reports off.
#include <wx/app.h>
#include <wx/log.h>

#include "manager/app/CorvexManagerApp.h"

wxIMPLEMENT_APP_NO_MAIN(corvex::manager::CorvexManagerApp);

int main(int argc, char** argv) {
#ifdef CORVEX_MANAGER_RELEASE
    wxSetAssertHandler(nullptr);
#endif
    wxLog::SetLogLevel(wxLOG_Info);
    return wxEntry(argc, argv);
}
