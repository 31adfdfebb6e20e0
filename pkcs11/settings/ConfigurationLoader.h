// Finds and reads the library's configuration file once per process.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pkcs11/settings/Pkcs11XmlConfiguration.h"

namespace corvex::pkcs11 {

inline constexpr char CONFIGURATION_FILENAME[] = "corvex.cfg";
inline constexpr char CONFIGURATION_PKCS11_FILENAME[] = "corvex_pkcs11.cfg";

class ConfigurationLoader {
public:
    virtual ~ConfigurationLoader();

    static ConfigurationLoader& getInstance();

    // The paths tried, in order, for an executable in exeDirectory and the system-wide
    // configuration directory (ending in '/'). A directory ending in ".app/Contents/MacOS" is an
    // application bundle whose Resources directory comes first.
    // The prefix's directory of an installed library (may be empty) comes before the suite's.
    static std::vector<std::string> candidates(const std::string& exeDirectory, const std::string& systemDirectory,
                                               const std::string& installedDirectory = {});

    // A new configuration with every default, filled from the first candidate that exists (an
    // entry of any kind). A later candidate is never read, even when that read fails.
    std::unique_ptr<Pkcs11XmlConfiguration> loadConfiguration() const;
    std::unique_ptr<Pkcs11XmlConfiguration> loadConfiguration(const std::vector<std::string>& paths) const;

private:
    ConfigurationLoader() = default;
};

}  // namespace corvex::pkcs11
