// Where the manager finds its files on Linux: the suite's system-wide directory (set when the
// tree is configured), the executable's directory, the PKCS#11 module names, the PIN-policy
// file, the settings document candidates and the card-administration key file.
#pragma once

#include <string>
#include <vector>

namespace corvex::manager {

struct ManagerPaths {
    // The PKCS#11 library names, tried in this order.
    static constexpr const char* kModuleName = "libcorvex-pkcs11.so";
    static constexpr const char* kLegacyModuleName = "libCorvexLegacy_P11.so";
    static constexpr const char* kSettingsFileName = "CorvexManager.xml";
    static constexpr const char* kPinPolicyFileName = "QXPinPolicy.xml";

    // Each ends with "/".
    static std::string suiteDirectory();
    static std::string systemConfigDirectory();
    static std::string suiteLibraryDirectory();
    static std::string executableDirectory();
    static std::string bundleLibraryDirectory();

    // The PKCS#11 libraries the manager loads, in the order they are tried: the build's library
    // for the build tree's program, the suite's library in the program's own prefix (<exe>/../lib), where the build installs it, in the suite's
    // directory, then the library names.
    static std::vector<std::string> moduleCandidates();
    // The same for a program in that directory: the build tree's program (in the directory the
    // build puts it) tries the build's library first.
    static std::vector<std::string> moduleCandidatesFor(const std::string& exeDirectory);
    // A module the tests name instead of the user's preference (empty: none).
    static std::string testModule();
    static void setTestModule(const std::string& path);

    static std::string pinPolicyFile();
    // The settings document candidates, in the order they are tried.
    static std::vector<std::string> settingsCandidates();
    // The card-administration key file the build configured. Tests name their own.
    static std::string cardAdminKeyFile();
    static void setCardAdminKeyFile(const std::string& path);

    // The manager's images and catalogues: "resources/" beside the executable when it is there
    // (the build tree), else "../share/corvex-manager/" above it. Tests name their own.
    static std::string resourcesDirectory();
    static void setResourcesDirectory(const std::string& directory);
    // The library's configuration file, whose PIN time-out the settings dialog edits: the one
    // the loaded library reads, by the library's own lookup. Tests name their own.
    static std::string libraryConfigFile();
    // The same for a library mapped from that file (empty: none loaded): the first candidate of
    // the library's lookup that exists, else the file of its prefix (or of the suite) it would
    // read.
    static std::string libraryConfigFileFor(const std::string& libraryFile);
    static void setLibraryConfigFile(const std::string& path);
};

}  // namespace corvex::manager
