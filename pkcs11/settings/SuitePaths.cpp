/*
 * Finds the directories the library works from: the suite's come from a build-time constant, the
 * library's own from the dynamic loader, asked which object file holds this code.
 */
#include "pkcs11/settings/SuitePaths.h"

#include "pkcs11/settings/ConfigurationPaths.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

#ifndef CORVEX_SUITE_DIR
#define CORVEX_SUITE_DIR "/opt/corvex"
#endif

namespace corvex::pkcs11 {

std::string suiteDirectory() {
    std::string dir = CORVEX_SUITE_DIR;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string suiteConfigurationDirectory() { return suiteDirectory() + "/etc/"; }

std::string libraryDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&libraryDirectory), &info) == 0 || info.dli_fname == nullptr) return {};
    char resolved[PATH_MAX];
    // realpath resolves symbolic links, so a linked library gives its real file's directory; when
    // it fails, the loader's name is used unchanged.
    std::string path = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string installedConfigurationDirectory() {
    return installedConfigurationDirectoryOf(libraryDirectory());
}

}  // namespace corvex::pkcs11
