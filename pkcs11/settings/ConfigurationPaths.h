// Where the library's configuration file is looked for: the candidate paths in their order and
// the first of them that exists. Plain path work without a dependency, so that a program that
// loads the library (the manager) finds the very file the library reads.
#pragma once

#include <string>
#include <vector>

namespace corvex::pkcs11 {

// The paths tried, in order, for an executable in exeDirectory and the system-wide
// configuration directory (ending in '/'). A directory ending in ".app/Contents/MacOS" is an
// application bundle whose Resources directory comes first. The prefix's directory of an
// installed library (may be empty) comes before the system one.
std::vector<std::string> configurationCandidates(const std::string& exeDirectory, const std::string& systemDirectory,
                                                 const std::string& installedDirectory = {});

// "<prefix>/etc/" for a library that lies in <prefix>/lib (or lib64), empty otherwise.
std::string installedConfigurationDirectoryOf(const std::string& libraryDirectory);

// The first candidate that exists (an entry of any kind); empty when none does.
std::string firstExistingConfiguration(const std::vector<std::string>& candidates);

}  // namespace corvex::pkcs11
