// The host's own configuration: corvex.cfg beside the program, else the one of the prefix it was
// installed to (<prefix>/etc/ for a program in <prefix>/bin), else the suite directory's. Of the
// file the host reads the log path, the log level and the language file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "chipcore/core/ApplicationSettings.h"
#include "chipcore/core/xInt.h"
#include "chipcore/core/xString.h"
#include "chipcore/i10n/LocalizationManager.h"

namespace corvex::uihost {

class HostSettings : public chipcore::settings::ApplicationSettings {
public:
    HostSettings();
    void registerSettings() override;

    xmls::xString LogPath;
    xmls::xInt LogLevel;
    xmls::xString LanguageFile;
};

// The configuration files tried, in order, for a program in programDirectory.
std::vector<std::string> settingsCandidates(const std::string& programDirectory, const std::string& suiteDirectory);

// The settings of the first candidate that exists; the defaults (no log, built-in texts) when
// none does or it cannot be read.
std::unique_ptr<HostSettings> loadSettings(const std::vector<std::string>& candidates);

// The built-in texts with the languages of the language file laid over them: the file as named,
// else under the library's resource directory. The built-in texts alone when there is no file or
// it does not parse.
std::unique_ptr<chipcore::i10n::LocalizationManager> loadTexts(const std::string& languageFile,
                                                               const std::string& resourceDirectory,
                                                               chipcore::core::Logger* logger);

// Directory of the running program, without a trailing slash.
std::string programDirectory();

}  // namespace corvex::uihost
