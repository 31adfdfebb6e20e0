// The user's interface language between runs (the key "Language") and the PKCS#11 module the
// manager loads instead of the suite's library (the key "Module", a path or a library name), in
// the per-user configuration file of the application name "corvex_manager".
#pragma once

#include <memory>
#include <string>

class wxFileConfig;

namespace corvex::manager {

class UserPreference {
public:
    UserPreference();
    ~UserPreference();
    UserPreference(const UserPreference&) = delete;
    UserPreference& operator=(const UserPreference&) = delete;

    // The stored language, 0 when none is stored or it is not an integer.
    int getLanguage();
    // Stored when the configuration is written, at the latest at destruction.
    void setLanguage(int language);
    // The module named by the user, empty when none is.
    std::string getModule();

private:
    std::unique_ptr<wxFileConfig> m_config;
};

}  // namespace corvex::manager
