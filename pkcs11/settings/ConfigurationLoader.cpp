#include "pkcs11/settings/ConfigurationLoader.h"

#include "pkcs11/settings/ConfigurationPaths.h"
#include "chipcore/core/Process.h"
#include "pkcs11/settings/SuitePaths.h"

namespace corvex::pkcs11 {

ConfigurationLoader::~ConfigurationLoader() = default;

ConfigurationLoader& ConfigurationLoader::getInstance() {
    static ConfigurationLoader loader;
    return loader;
}

std::vector<std::string> ConfigurationLoader::candidates(const std::string& exeDirectory,
                                                         const std::string& systemDirectory,
                                                         const std::string& installedDirectory) {
    return configurationCandidates(exeDirectory, systemDirectory, installedDirectory);
}

std::unique_ptr<Pkcs11XmlConfiguration> ConfigurationLoader::loadConfiguration() const {
    return loadConfiguration(candidates(chipcore::core::Process::getExePath(), suiteConfigurationDirectory(),
                                        installedConfigurationDirectory()));
}

std::unique_ptr<Pkcs11XmlConfiguration> ConfigurationLoader::loadConfiguration(
    const std::vector<std::string>& paths) const {
    auto configuration = std::make_unique<Pkcs11XmlConfiguration>();
    const std::string path = firstExistingConfiguration(paths);
    if (path.empty()) return configuration;
    // A failed read leaves the defaults; the file log does not exist yet, so a refused file is
    // kept for the log.
    std::string refusal;
    if (!configuration->load(path, &refusal) && !refusal.empty())
        configuration->problems.push_back("Configuration file " + path + " refused (" + refusal + "): defaults used");
    return configuration;
}

}  // namespace corvex::pkcs11
