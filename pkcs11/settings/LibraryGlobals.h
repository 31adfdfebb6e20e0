// The library's process-wide services (settings, logger, localisation) and the load and unload
// steps that build and release them.
#pragma once

#include <memory>

#include "chipcore/core/Logger.h"
#include "chipcore/i10n/LocalizationManager.h"
#include "pkcs11/settings/Pkcs11Settings.h"

namespace corvex::pkcs11 {

extern std::unique_ptr<Pkcs11Settings> gSettings;
extern std::unique_ptr<chipcore::core::Logger> gLogger;
extern std::unique_ptr<chipcore::i10n::LocalizationManager> gLocalizationManager;

// Builds gLogger and gLocalizationManager from gSettings; never fails outward (a silent logger,
// the built-in table).
void DllInit();

// The load steps, once per process: gSettings from the configuration file, then DllInit. Every
// entry point of the library calls it before anything else, so no call runs without them; the
// unload steps run when the library is unloaded or the process ends.
void libraryLoad();

// Runs first at unload, before the detach line is written and the services go: the engine stops
// its threads and releases itself there.
void setUnloadHook(void (*hook)());

// The unload steps: the hook, the detach line, then the localisation manager, the logger and
// the settings.
class DllHandler {
public:
    DllHandler();
    ~DllHandler();
    DllHandler(const DllHandler&) = delete;
    DllHandler& operator=(const DllHandler&) = delete;
};

}  // namespace corvex::pkcs11
