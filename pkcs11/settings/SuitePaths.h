// Where the suite lives on this machine: the suite directory fixed at build time and the
// directory of the loaded library. No environment variable changes either: the library runs
// inside privileged processes.
#pragma once

#include <string>

namespace corvex::pkcs11 {

// The suite directory, without a trailing slash ("/opt/corvex" unless the build chose another).
std::string suiteDirectory();
// "<suite>/etc/", where the system-wide configuration lies.
std::string suiteConfigurationDirectory();
// Directory of the object file that holds this code (the shared library, or the program that
// links it statically), without a trailing slash; empty when it cannot be found.
std::string libraryDirectory();
// "<prefix>/etc/" of the prefix the library was installed to (it lies in <prefix>/lib), empty
// when it lies elsewhere.
std::string installedConfigurationDirectory();

}  // namespace corvex::pkcs11
