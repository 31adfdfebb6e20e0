// The environment a standard client (pkcs11-tool) needs in front of its command line to load the
// library under test: in the sanitizer build the address sanitizer's runtime first (the client's
// own leaks are not ours), elsewhere nothing.
#pragma once

#include <string>

namespace corvex::test {

inline std::string clientPreload() {
#ifdef CORVEX_ASAN_RUNTIME
    return "LD_PRELOAD='" CORVEX_ASAN_RUNTIME "' ASAN_OPTIONS=detect_leaks=0 ";
#else
    return {};
#endif
}

}  // namespace corvex::test
