#include "pkcs11/settings/ConfigurationPaths.h"

#include <sys/stat.h>

namespace corvex::pkcs11 {

namespace {
constexpr char kBundleTail[] = ".app/Contents/MacOS";
constexpr const char* kNames[] = {"corvex.cfg", "corvex_pkcs11.cfg"};
}  // namespace

std::vector<std::string> configurationCandidates(const std::string& exeDirectory, const std::string& systemDirectory,
                                                 const std::string& installedDirectory) {
    const std::string tail = kBundleTail;
    const bool bundle = exeDirectory.size() >= tail.size() &&
                        exeDirectory.compare(exeDirectory.size() - tail.size(), tail.size(), tail) == 0;
    std::vector<std::string> paths;
    for (const char* name : kNames) {
        if (bundle) paths.push_back(exeDirectory + "/../Resources/" + name);
        paths.push_back(exeDirectory + "/" + name);
    }
    std::vector<std::string> directories{systemDirectory};
    if (!installedDirectory.empty() && installedDirectory != systemDirectory)
        directories.insert(directories.begin(), installedDirectory);
    for (const std::string& dir : directories)
        for (const char* name : kNames) paths.push_back(dir + name);
    return paths;
}

std::string installedConfigurationDirectoryOf(const std::string& dir) {
    const auto slash = dir.find_last_of('/');
    if (slash == std::string::npos) return {};
    const std::string last = dir.substr(slash + 1);
    if (last != "lib" && last != "lib64") return {};
    return dir.substr(0, slash) + "/etc/";
}

std::string firstExistingConfiguration(const std::vector<std::string>& candidates) {
    for (const std::string& path : candidates) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) return path;
    }
    return {};
}

}  // namespace corvex::pkcs11
