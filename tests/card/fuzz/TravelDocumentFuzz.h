// The travel-document families over answers cut from fuzz input: the data-group header, the
// lds service's reads and the personal data decoded from them, and the combined ICAO card's
// signing, deciphering, applet version, random bytes and unique number. Each answer is one
// length byte and that many bytes (data, then the status word).
#pragma once

#include <cstddef>
#include <cstdint>

namespace travelfuzz {

void run(const uint8_t* data, std::size_t size);

}  // namespace travelfuzz
