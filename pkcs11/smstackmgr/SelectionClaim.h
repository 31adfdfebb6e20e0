// The claim the reader's shared record holds about the card (see SmApduStackMgr): the place the
// card is at and the try counters of credentials there, as the record stores them: 16 random
// bytes, the length of the place (1 to 255), the place, then three bytes per counter (its key,
// high byte first, then the tries). A value of the random bytes alone claims nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace corvex::pkcs11 {

struct SelectionClaim {
    static constexpr std::size_t kRandomBytes = 16;

    std::vector<uint8_t> place;
    std::map<uint16_t, uint8_t> counters;

    // None for a value that claims nothing or does not parse; written by another process, so
    // every length is checked against the value's.
    static std::optional<SelectionClaim> parse(const uint8_t* data, std::size_t size);
    // The value after these random bytes (kRandomBytes of them); empty when the place is empty
    // or too long, or the random bytes are not kRandomBytes.
    std::vector<uint8_t> encode(const std::vector<uint8_t>& random) const;
};

}  // namespace corvex::pkcs11
