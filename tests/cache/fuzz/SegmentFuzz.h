// Decodes one input as the records of the shared-cache segments (bytes another process wrote),
// fresh and in place over a record that holds a value, and checks what the checks and the
// decoder promise each other. Shared by the libFuzzer target and the corpus replay test.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "chipcore/cache/Serialization.h"

namespace segmentfuzz {

inline void check(bool ok) {
    if (!ok) std::abort();
}

template <class Record, class Extent>
inline void decodeRecord(const uint8_t* data, std::size_t size, bool checked, Extent extent, Record& used) {
    using chipcore::serialization::Deserializer;
    using chipcore::serialization::Serializer;
    Record fresh;
    Deserializer d(data, size);
    const bool ok = d.deserialize(fresh);
    check(ok == checked);
    check(d.consumed() <= size);
    if (!ok) return;
    check(extent(data, size) == d.consumed());
    // A key that comes twice in a map is kept once.
    const std::size_t encoded = Serializer::encodedSize(fresh);
    check(encoded <= d.consumed());
    // Decoding in place over another value gives the same record.
    Deserializer again(data, size);
    check(again.deserialize(used) && again.consumed() == d.consumed());
    check(Serializer::encodedSize(used) == encoded);
}

inline void decodeSegments(const uint8_t* data, std::size_t size) {
    using chipcore::serialization::Deserializer;
    chipcore::cache::GlobalCacheInfo global;
    global.version = 3;
    global.readers["earlier reader"] = {1, 2, 3};
    decodeRecord(data, size, Deserializer::checkGlobal(data, size), Deserializer::extentOfGlobal, global);
    chipcore::cache::ReaderCacheInfo reader;
    reader.readerName = "earlier reader";
    reader.aid = {0xA0, 0x00};
    reader.credentials["pin"].length = 1;
    int32_t version = 0;
    bool named = false;
    std::size_t end = 0;
    const bool checked = Deserializer::checkReader(data, size, version, named, &end);
    decodeRecord(data, size, checked, Deserializer::extentOfReader, reader);
    if (checked) check(end <= size);
}

}  // namespace segmentfuzz
