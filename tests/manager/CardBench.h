// What the manager's tests on the emulated card share: the vpcd port and reader names without
// their padding.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "cardemu/VpcdClient.h"
#include "manager/TextHelpers.h"

namespace corvex::manager::test {

inline std::uint16_t vpcdPort() {
    const char* p = std::getenv("VPCD_PORT");
    return p ? static_cast<std::uint16_t>(std::atoi(p)) : cardemu::VpcdClient::kDefaultPort;
}

// A slot description without the blanks around it.
inline std::string trimmed(const std::string& s) {
    std::wstring w = toWstring(s);
    trimSpace(w);
    return toString(w);
}

}  // namespace corvex::manager::test
