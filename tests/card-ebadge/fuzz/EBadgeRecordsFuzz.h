// The e-Badge records as a card hands them out, fed to their readers: the first byte picks the
// card-status record (D2), the signed PIN-history record (D1), or a PIN-history payload that is
// signed here with the test history key first, so that its JSON reaches the readers behind the
// signature check.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ebadgefuzz {

void run(const uint8_t* data, std::size_t size);

}  // namespace ebadgefuzz
