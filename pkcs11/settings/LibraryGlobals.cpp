#include "pkcs11/settings/LibraryGlobals.h"

#include <atomic>
#include <vector>
#include <nlohmann/json.hpp>

#include "chipcore/core/FileSystem.h"
#include "chipcore/core/IpcName.h"
#include "chipcore/core/SafeFile.h"
#include "chipcore/framework-asn1/framework-asn1-runtime/Asn1Runtime.h"
#include "chipcore/datamodel/eventlog/LogEvent.h"
#include "pkcs11/settings/HostLocation.h"

namespace corvex::pkcs11 {

std::unique_ptr<Pkcs11Settings> gSettings;
std::unique_ptr<chipcore::core::Logger> gLogger;
std::unique_ptr<chipcore::i10n::LocalizationManager> gLocalizationManager;

namespace {

std::atomic<void (*)()> unloadHook{nullptr};

constexpr std::size_t kMaxLanguageFile = 16 * 1024 * 1024;

bool loadLanguageFile(const std::string& name) {
    std::string path = name;
    if (!chipcore::core::FileSystem::isFileExists(path)) path = resourcePath() + name;
    std::vector<char> text;
    std::string why;
    if (!chipcore::core::SafeFile::read(path, chipcore::core::SafeFile::Kind::Trusted, kMaxLanguageFile, text, &why)) {
        chipcore::core::Logger::info(gLogger.get(), "Localization file %s not read (%s)", path.c_str(), why.c_str());
        return false;
    }
    try {
        const nlohmann::json document = nlohmann::json::parse(text.begin(), text.end(), nullptr, true, false);
        gLocalizationManager = std::make_unique<chipcore::i10n::LocalizationManager>(document, gLogger.get());
        return true;
    } catch (...) {
        chipcore::core::Logger::info(gLogger.get(), "Localization file parsing failed");
        return false;
    }
}

}  // namespace

void DllInit() {
    gLogger = std::make_unique<chipcore::core::Logger>();
    if (gSettings && gSettings->getLogLevel() != 0 && !gSettings->getLogPath().empty())
        gLogger = std::make_unique<chipcore::core::Logger>(gSettings->getLogPath().c_str(), "corvex_pkcs11",
                                                           gSettings->getLogLevel());
    if (gSettings) {
        // Written once the log exists; a refused file leaves the file log off, so the system log
        // has them too.
        for (const std::string& problem : gSettings->configurationProblems()) {
            chipcore::core::Logger::warning(gLogger.get(), "%s", problem.c_str());
            chipcore::eventlog::LogEvent(L"Corvex PKCS11").write(chipcore::eventlog::LogEvent::Warning, problem);
        }
    }
    // A key folder another user made first is not used; the library works from another one.
    const std::string keyFolder = chipcore::core::IpcName::userDirectoryNote();
    if (!keyFolder.empty()) {
        chipcore::core::Logger::warning(gLogger.get(), "%s", keyFolder.c_str());
        chipcore::eventlog::LogEvent(L"Corvex PKCS11").write(chipcore::eventlog::LogEvent::Warning, keyFolder);
    }
    const std::string file = gSettings ? gSettings->getLanguageFile() : std::string();
    if (!file.empty() && loadLanguageFile(file)) return;
    gLocalizationManager = std::make_unique<chipcore::i10n::LocalizationManager>();
}

void libraryLoad() {
    // Built on the first call, after every static table of the library exists, and released before
    // any of them at unload.
    static DllHandler handler;
}

void setUnloadHook(void (*hook)()) { unloadHook = hook; }

DllHandler::DllHandler() {
    // Built before this object is complete, the system log outlives it: the engine writes to it
    // until the unload steps release the engine.
    chipcore::eventlog::systemLog();
    if (!gSettings) gSettings = std::make_unique<Pkcs11Settings>();
    DllInit();
}

DllHandler::~DllHandler() {
    if (void (*hook)() = unloadHook.exchange(nullptr)) hook();
    chipcore::core::Logger::info(gLogger.get(), "corvex-pkcs11 Library PROCESS DETACH\r\n");
    gLocalizationManager.reset();
    gLogger.reset();
    gSettings.reset();
    chipcore::asn1rt::releaseAnyTables();
}

}  // namespace corvex::pkcs11
