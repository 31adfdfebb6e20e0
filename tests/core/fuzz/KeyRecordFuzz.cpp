// libFuzzer target over the reading of a named mutex's key file record: whatever the file holds,
// the key's number is one that a key is made with, and a set is named only by a whole record.
#include <cstdint>
#include <cstring>

#include "chipcore/core/NamedMutex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace chipcore::core;
    const NamedMutexKeyRecord r = NamedMutex_ReadKeyRecord(data, size);
    if (r.project < 1 || r.project > 255) __builtin_trap();
    if (size > 0 && data[0] != 0 && r.project != data[0]) __builtin_trap();
    const bool whole = size == kNamedMutexKeyRecordBytes && data[0] != 0;
    if (r.identified != whole) __builtin_trap();
    if (whole) {
        std::int32_t id;
        std::int64_t made;
        std::memcpy(&id, data + 1, sizeof id);
        std::memcpy(&made, data + 1 + sizeof id, sizeof made);
        if (r.semId != id || r.made != made) __builtin_trap();
    }
    return 0;
}
