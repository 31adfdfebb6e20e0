#include "pkcs11/settings/HostLocation.h"

#include <unistd.h>

#include <mutex>

#include "chipcore/core/Logger.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/settings/SuitePaths.h"

namespace corvex::pkcs11 {

namespace {

std::mutex locationMutex;
std::string uiHostPathStr;
std::string resourcePathStr;

void fillOnce() {
    chipcore::core::Logger::debug(gLogger.get(), "Entering mainBundle");
    std::lock_guard<std::mutex> guard(locationMutex);
    if (uiHostPathStr.empty()) chooseHostLocation(libraryDirectory(), suiteDirectory(), uiHostPathStr, resourcePathStr);
    chipcore::core::Logger::debug(gLogger.get(), "uiHostPathStr : %s", uiHostPathStr.c_str());
    chipcore::core::Logger::debug(gLogger.get(), "resourcePathStr : %s", resourcePathStr.c_str());
}

}  // namespace

void chooseHostLocation(const std::string& libraryDir, const std::string& suiteDir, std::string& hostPath,
                        std::string& resourceDir) {
    const std::string beside = libraryDir + "/" + UI_HOST_PROGRAM;
    if (!libraryDir.empty() && ::access(beside.c_str(), X_OK) == 0) {
        hostPath = beside;
        resourceDir = libraryDir + "/resources/";
        return;
    }
    // An installed library lies in <prefix>/lib: the host is in <prefix>/bin.
    const auto slash = libraryDir.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        const std::string last = libraryDir.substr(slash + 1);
        const std::string prefix = libraryDir.substr(0, slash);
        const std::string installed = prefix + "/bin/" + UI_HOST_PROGRAM;
        if ((last == "lib" || last == "lib64") && ::access(installed.c_str(), X_OK) == 0) {
            hostPath = installed;
            resourceDir = prefix + "/share/resources/";
            return;
        }
    }
    hostPath = suiteDir + "/bin/" + UI_HOST_PROGRAM;
    resourceDir = suiteDir + "/share/resources/";
}

std::string mainBundle() {
    fillOnce();
    std::lock_guard<std::mutex> guard(locationMutex);
    return uiHostPathStr;
}

std::string resourcePath() {
    fillOnce();
    std::lock_guard<std::mutex> guard(locationMutex);
    return resourcePathStr;
}

}  // namespace corvex::pkcs11
