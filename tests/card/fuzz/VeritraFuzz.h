// The maker's card line over untrusted bytes: the status templates (7F7x, 7F78) and the public
// key template (7F49) as parsed from the input itself, and the card object's and the service's
// commands with the input as the card's answer (then 9000): key generation, applet version,
// retry counters, the security operations, credential status and the content analysis with its
// card-manager serial number; an input whose head is one byte A0 to A7 also drives the service
// through the emulated card of the line behind the patch script.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veritrafuzz {

void run(const uint8_t* data, std::size_t size);

}  // namespace veritrafuzz
