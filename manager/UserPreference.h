// The user's interface language between runs (the key "Language") and the PKCS#11 module the
// manager loads instead of the suite's library (the key "Module", a path or a library name), in
// the per-user configuration file of the application name "corvex_manager". A module is code
// that runs with the manager's rights: it is taken only for a user other than root, and only
// from a regular file of that user that no one else can write.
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
    // The module named by the user, empty when none is or it is not taken; `refused` then says
    // why a named one is not.
    std::string getModule(std::string& refused);
    // The same rule for the file at the path and the process's real and effective user ids.
    static std::string moduleFrom(const std::string& path, unsigned realUid, unsigned effectiveUid,
                                  std::string& refused);

private:
    std::unique_ptr<wxFileConfig> m_config;
};

}  // namespace corvex::manager
