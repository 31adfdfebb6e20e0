#include "manager/UserPreference.h"

#include <wx/fileconf.h>

namespace corvex::manager {

UserPreference::UserPreference()
    : m_config(std::make_unique<wxFileConfig>("corvex_manager", wxEmptyString, wxEmptyString, wxEmptyString,
                                              wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE,
                                              wxConvAuto())) {}

UserPreference::~UserPreference() = default;

int UserPreference::getLanguage() {
    long value = 0;
    if (!m_config->Read("Language", &value)) return 0;
    return static_cast<int>(value);
}

void UserPreference::setLanguage(int language) {
    m_config->Write("Language", static_cast<long>(language));
}

std::string UserPreference::getModule() {
    wxString value;
    if (!m_config->Read("Module", &value)) return {};
    return value.Trim(true).Trim(false).ToStdString(wxConvUTF8);
}

}  // namespace corvex::manager
