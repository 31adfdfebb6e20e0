// Where the UI host program and its dialog resources are: beside the loaded library when that
// directory holds the host program (a program that ships its own copy), else in bin/ of the
// prefix the library was installed to, else in the suite directory. Fixed on
// the first call of a process.
#pragma once

#include <string>

namespace corvex::pkcs11 {

inline constexpr char UI_HOST_PROGRAM[] = "corvex-uihost";

// Fills both locations on the first call and returns the host program's full path.
std::string mainBundle();
// The resource directory, ending in '/': sent to the host with every request.
std::string resourcePath();

// The choice itself, for a library found in libraryDir: "<libraryDir>/corvex-uihost" and
// "<libraryDir>/resources/" when that program exists there, else for a library in <prefix>/lib
// "<prefix>/bin/corvex-uihost" and "<prefix>/share/resources/" when that program exists, else
// "<suite>/bin/corvex-uihost" and "<suite>/share/resources/".
void chooseHostLocation(const std::string& libraryDir, const std::string& suiteDir, std::string& hostPath,
                        std::string& resourceDir);

}  // namespace corvex::pkcs11
