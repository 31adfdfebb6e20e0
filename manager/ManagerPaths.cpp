#include "manager/ManagerPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "manager/Cryptoki.h"
#include "manager/ManagerConfig.h"
#include "pkcs11/settings/ConfigurationPaths.h"

namespace corvex::manager {

namespace {

std::string& resourcesOverride() {
    static std::string dir;
    return dir;
}
std::string& configOverride() {
    static std::string path;
    return path;
}

bool isDirectory(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string withSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir.push_back('/');
    return dir;
}

// Whether both name one directory, symbolic links resolved.
bool samePath(const std::string& a, const std::string& b) {
    std::error_code e1, e2;
    const std::filesystem::path pa = std::filesystem::weakly_canonical(a, e1);
    const std::filesystem::path pb = std::filesystem::weakly_canonical(b, e2);
    if (e1 || e2) return false;
    return withSlash(pa.string()) == withSlash(pb.string());
}

}  // namespace

std::string ManagerPaths::suiteDirectory() {
    return withSlash(CORVEX_MANAGER_SUITE_DIR);
}
std::string ManagerPaths::systemConfigDirectory() {
    return suiteDirectory() + "etc/";
}
std::string ManagerPaths::suiteLibraryDirectory() {
    return suiteDirectory() + "lib/";
}

std::string ManagerPaths::executableDirectory() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) return "./";
    std::string path(buffer, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}

std::string ManagerPaths::bundleLibraryDirectory() {
    return executableDirectory() + "../lib/";
}

std::vector<std::string> ManagerPaths::moduleCandidates() {
    return moduleCandidatesFor(executableDirectory());
}

std::vector<std::string> ManagerPaths::moduleCandidatesFor(const std::string& exeDirectory) {
    std::vector<std::string> out;
    // The program of the build tree runs over the library built beside it, whatever an install
    // at the configured prefix holds.
    if (samePath(exeDirectory, CORVEX_MANAGER_BUILD_PROGRAM_DIR)) out.push_back(CORVEX_MANAGER_BUILD_LIBRARY);
    for (const std::string& c :
         {withSlash(exeDirectory) + "../lib/" + kModuleName, withSlash(CORVEX_MANAGER_LIBRARY_DIR) + kModuleName,
          suiteLibraryDirectory() + kModuleName, std::string(kModuleName), std::string(kLegacyModuleName)})
        out.push_back(c);
    return out;
}

namespace {
std::string& testModuleOverride() {
    static std::string path;
    return path;
}
}  // namespace

std::string ManagerPaths::testModule() {
    return testModuleOverride();
}

void ManagerPaths::setTestModule(const std::string& path) {
    testModuleOverride() = path;
}

std::string ManagerPaths::pinPolicyFile() {
    return systemConfigDirectory() + kPinPolicyFileName;
}

std::vector<std::string> ManagerPaths::settingsCandidates() {
    const std::string exe = executableDirectory();
    return {systemConfigDirectory() + kSettingsFileName, exe + kSettingsFileName,
            exe + "../share/corvex-manager/" + kSettingsFileName};
}

namespace {
std::string& adminKeyOverride() {
    static std::string path;
    return path;
}
}  // namespace

std::string ManagerPaths::cardAdminKeyFile() {
    if (!adminKeyOverride().empty()) return adminKeyOverride();
    return CORVEX_MANAGER_ADMIN_KEY_FILE;
}

void ManagerPaths::setCardAdminKeyFile(const std::string& path) {
    adminKeyOverride() = path;
}

std::string ManagerPaths::resourcesDirectory() {
    if (!resourcesOverride().empty()) return resourcesOverride();
    const std::string beside = executableDirectory() + "resources/";
    if (isDirectory(beside)) return beside;
    return executableDirectory() + "../share/corvex-manager/";
}

void ManagerPaths::setResourcesDirectory(const std::string& directory) {
    resourcesOverride() = directory.empty() ? directory : withSlash(directory);
}

std::string ManagerPaths::libraryConfigFile() {
    if (!configOverride().empty()) return configOverride();
    return libraryConfigFileFor(Cryptoki::_singleton ? Cryptoki::_singleton->loadedFile() : std::string());
}

std::string ManagerPaths::libraryConfigFileFor(const std::string& libraryFile) {
    const std::string library = libraryFile.substr(0, libraryFile.find_last_of('/') + 1);
    const std::string installed =
        library.size() > 1 ? pkcs11::installedConfigurationDirectoryOf(library.substr(0, library.size() - 1))
                           : std::string();
    std::string exe = executableDirectory();
    if (exe.size() > 1) exe.pop_back();
    const std::string found =
        pkcs11::firstExistingConfiguration(pkcs11::configurationCandidates(exe, systemConfigDirectory(), installed));
    if (!found.empty()) return found;
    return (installed.empty() ? systemConfigDirectory() : installed) + "corvex.cfg";
}

void ManagerPaths::setLibraryConfigFile(const std::string& path) {
    configOverride() = path;
}

}  // namespace corvex::manager
