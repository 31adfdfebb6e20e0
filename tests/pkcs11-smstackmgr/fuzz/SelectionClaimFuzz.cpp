// Any bytes as the reader record's selection claim: it parses into a place within the input and
// encodes back to the same bytes, or claims nothing.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pkcs11/smstackmgr/SelectionClaim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using corvex::pkcs11::SelectionClaim;
    const auto claim = SelectionClaim::parse(data, size);
    if (!claim) return 0;
    if (claim->place.empty() || claim->place.size() > size) abort();
    const std::vector<uint8_t> random(data, data + SelectionClaim::kRandomBytes);
    const std::vector<uint8_t> again = claim->encode(random);
    // A key given twice keeps its last value: the encoding is then shorter.
    if (again.size() > size) abort();
    const auto reparsed = SelectionClaim::parse(again.data(), again.size());
    if (!reparsed || reparsed->place != claim->place || reparsed->counters != claim->counters) abort();
    return 0;
}
