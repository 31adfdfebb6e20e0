/*
 * Turns a selection claim into the record's flat bytes and back, parse accepting every non-empty
 * value that encode makes.
 */
#include "pkcs11/smstackmgr/SelectionClaim.h"

namespace corvex::pkcs11 {

std::optional<SelectionClaim> SelectionClaim::parse(const uint8_t* data, std::size_t size) {
    if (data == nullptr || size < kRandomBytes + 2) return std::nullopt;
    const std::size_t length = data[kRandomBytes];
    const std::size_t counters = kRandomBytes + 1 + length;
    // With a 3-byte place the counters start at offset 20, so 26 bytes hold two of them and 25 are
    // refused.
    if (length == 0 || counters > size || (size - counters) % 3 != 0) return std::nullopt;
    SelectionClaim claim;
    claim.place.assign(data + kRandomBytes + 1, data + counters);
    // A key that occurs twice keeps its last tries.
    for (std::size_t i = counters; i < size; i += 3)
        claim.counters[static_cast<uint16_t>((data[i] << 8) | data[i + 1])] = data[i + 2];
    return claim;
}

std::vector<uint8_t> SelectionClaim::encode(const std::vector<uint8_t>& random) const {
    // The place's length must fit one byte: 256 would be written as 0, which parse refuses.
    if (place.empty() || place.size() > 255 || random.size() != kRandomBytes) return {};
    std::vector<uint8_t> value(random);
    value.push_back(static_cast<uint8_t>(place.size()));
    value.insert(value.end(), place.begin(), place.end());
    for (const auto& [key, tries] : counters) {
        value.push_back(static_cast<uint8_t>(key >> 8));
        value.push_back(static_cast<uint8_t>(key));
        value.push_back(tries);
    }
    return value;
}

}  // namespace corvex::pkcs11
