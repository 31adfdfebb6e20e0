// The library's dialog code in a program of its own, for ForeignHostTest: run from a folder of
// that test, it finds "corvex-uihost" beside itself as the library does beside its file. Asks
// for a PIN and prints "available=<0|1> login=<rv> pin=<pin>"; its log goes to the folder given
// (as "probe_<pid>.log").
#include <cstdio>
#include <memory>
#include <string>

#include "chipcore/core/Logger.h"
#include "chipcore/datamodel/Credential.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/settings/Pkcs11Settings.h"
#include "pkcs11/settings/Pkcs11XmlConfiguration.h"
#include "pkcs11/uimanager/UIManager.h"

using namespace corvex::pkcs11;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    gSettings = std::make_unique<Pkcs11Settings>(std::make_unique<Pkcs11XmlConfiguration>());
    gLogger = std::make_unique<chipcore::core::Logger>(argv[1], "host_probe", 5);
    const bool available = UIManager::hostAvailable();
    UIManager ui;
    const chipcore::datamodel::PasswordCredential user(chipcore::datamodel::Credential::SecretPurpose::UserPin, 1,
                                                       0x81, "Card PIN", false, {});
    UIManager::Secret pin;
    const CK_RV rv = ui.pinAuthenticationUI(&user, pin, 3);
    std::printf("available=%d login=%lu pin=%s\n", available ? 1 : 0, static_cast<unsigned long>(rv),
                std::string(pin.begin(), pin.end()).c_str());
    gLogger.reset();
    return 0;
}
