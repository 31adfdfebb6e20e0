/*
 * Locates and loads the host's configuration, then the texts its dialogs use. The program's
 * directory yields the candidate paths, the first one present supplies the settings, and the
 * language file is looked up as named or under a resource directory. Missing or unreadable files
 * end in defaults, not in an error to the caller.
 */
#include "uihost/HostSettings.h"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <nlohmann/json.hpp>

#include "chipcore/core/FileSystem.h"
#include "chipcore/core/Logger.h"

namespace corvex::uihost {

HostSettings::HostSettings() { registerSettings(); }

void HostSettings::registerSettings() {
    setClassName("Settings");
    setVersion("1.0");
    Register("LogPath", &LogPath, "");
    Register("LogLevel", &LogLevel, "0");
    Register("LanguageFile", &LanguageFile, "");
}

std::vector<std::string> settingsCandidates(const std::string& programDirectory, const std::string& suiteDirectory) {
    std::vector<std::string> paths{programDirectory + "/corvex.cfg"};
    const auto slash = programDirectory.find_last_of('/');
    // /opt/x/bin gives /opt/x/etc/corvex.cfg; /bin leaves an empty prefix and so gives
    // /etc/corvex.cfg.
    if (slash != std::string::npos && programDirectory.substr(slash + 1) == "bin")
        paths.push_back(programDirectory.substr(0, slash) + "/etc/corvex.cfg");
    const std::string suite = suiteDirectory + "/etc/corvex.cfg";
    if (paths.back() != suite) paths.push_back(suite);
    return paths;
}

std::unique_ptr<HostSettings> loadSettings(const std::vector<std::string>& candidates) {
    auto settings = std::make_unique<HostSettings>();
    for (const std::string& path : candidates) {
        if (::access(path.c_str(), F_OK) != 0) continue;
        // A fresh object drops whatever the failed load may have set. The search stops here even
        // then: later candidates are not tried.
        if (!settings->load(path)) settings = std::make_unique<HostSettings>();
        break;
    }
    return settings;
}

std::unique_ptr<chipcore::i10n::LocalizationManager> loadTexts(const std::string& languageFile,
                                                               const std::string& resourceDirectory,
                                                               chipcore::core::Logger* logger) {
    if (!languageFile.empty()) {
        std::string path = languageFile;
        // Joined without a separator, so the directory must end in a slash or the name start with
        // one.
        if (!chipcore::core::FileSystem::isFileExists(path)) path = resourceDirectory + languageFile;
        std::ifstream in(path);
        if (in) {
            try {
                // Exceptions stay enabled, so a syntax error lands in the catch below and leads to
                // the built-in texts.
                const nlohmann::json document = nlohmann::json::parse(in, nullptr, true, false);
                return std::make_unique<chipcore::i10n::LocalizationManager>(document, logger);
            } catch (...) {
                chipcore::core::Logger::info(logger, "Localization file parsing failed");
            }
        }
    }
    return std::make_unique<chipcore::i10n::LocalizationManager>();
}

std::string programDirectory() {
    char path[PATH_MAX];
    // readlink writes no terminating NUL, so the returned length delimits the path.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string self(path, static_cast<std::size_t>(n));
    const auto slash = self.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? "/" : self.substr(0, slash);
}

}  // namespace corvex::uihost
