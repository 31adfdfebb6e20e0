#include "pkcs11/settings/ConfigurationLoader.h"

#include "chipcore/core/FileSystem.h"
#include "chipcore/core/Process.h"
#include "pkcs11/settings/SuitePaths.h"

namespace corvex::pkcs11 {

namespace {
constexpr char kBundleTail[] = ".app/Contents/MacOS";
}

ConfigurationLoader::~ConfigurationLoader() = default;

ConfigurationLoader& ConfigurationLoader::getInstance() {
    static ConfigurationLoader loader;
    return loader;
}

std::vector<std::string> ConfigurationLoader::candidates(const std::string& exeDirectory,
                                                         const std::string& systemDirectory,
                                                         const std::string& installedDirectory) {
    const std::string tail = kBundleTail;
    const bool bundle = exeDirectory.size() >= tail.size() &&
                        exeDirectory.compare(exeDirectory.size() - tail.size(), tail.size(), tail) == 0;
    std::vector<std::string> paths;
    for (const char* name : {CONFIGURATION_FILENAME, CONFIGURATION_PKCS11_FILENAME}) {
        if (bundle) paths.push_back(exeDirectory + "/../Resources/" + name);
        paths.push_back(exeDirectory + "/" + name);
    }
    std::vector<std::string> directories{systemDirectory};
    if (!installedDirectory.empty() && installedDirectory != systemDirectory)
        directories.insert(directories.begin(), installedDirectory);
    for (const std::string& dir : directories) {
        paths.push_back(dir + CONFIGURATION_FILENAME);
        paths.push_back(dir + CONFIGURATION_PKCS11_FILENAME);
    }
    return paths;
}

std::unique_ptr<Pkcs11XmlConfiguration> ConfigurationLoader::loadConfiguration() const {
    return loadConfiguration(candidates(chipcore::core::Process::getExePath(), suiteConfigurationDirectory(),
                                        installedConfigurationDirectory()));
}

std::unique_ptr<Pkcs11XmlConfiguration> ConfigurationLoader::loadConfiguration(
    const std::vector<std::string>& paths) const {
    auto configuration = std::make_unique<Pkcs11XmlConfiguration>();
    for (const std::string& path : paths) {
        if (!chipcore::core::FileSystem::isFileExists(path)) continue;
        // A failed read leaves the defaults; the file log does not exist yet, so a refused file
        // is kept for the log.
        std::string refusal;
        if (!configuration->load(path, &refusal) && !refusal.empty())
            configuration->problems.push_back("Configuration file " + path + " refused (" + refusal +
                                              "): defaults used");
        break;
    }
    return configuration;
}

}  // namespace corvex::pkcs11
