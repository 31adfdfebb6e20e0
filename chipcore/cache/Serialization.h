// Binary archives of the shared-cache records. Decoding reads cereal's binary
// layout straight from the caller's bytes and trusts no stored length: every
// length and count is checked against the bytes that are left before anything
// is allocated.
#pragma once

#include <cereal/archives/binary.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <streambuf>
#include <vector>

#include "chipcore/cache/CacheRecords.h"

namespace chipcore::serialization {

class Serializer {
public:
    Serializer();
    Serializer(const Serializer&) = delete;
    Serializer& operator=(const Serializer&) = delete;

    // Appends the record's bytes to `out`.
    void serialize(const cache::GlobalCacheInfo& record, std::vector<uint8_t>& out);
    void serialize(const cache::ReaderCacheInfo& record, std::vector<uint8_t>& out);
    // Writes the record at `destination` when it fits in `capacity` bytes, in
    // the same layout as the archive but without its stream; `written` gets
    // its length. False, nothing written, when it does not fit.
    bool serialize(const cache::GlobalCacheInfo& record, uint8_t* destination, std::size_t capacity,
                   std::size_t& written);
    bool serialize(const cache::ReaderCacheInfo& record, uint8_t* destination, std::size_t capacity,
                   std::size_t& written);

    static std::size_t encodedSize(const cache::GlobalCacheInfo& record);
    static std::size_t encodedSize(const cache::ReaderCacheInfo& record);

private:
    // Sends the archive's bytes to a vector.
    class Sink : public std::streambuf {
    public:
        void toVector(std::vector<uint8_t>* v) { vector_ = v; }

    protected:
        std::streamsize xsputn(const char* s, std::streamsize n) override;
        int_type overflow(int_type c) override;

    private:
        std::vector<uint8_t>* vector_ = nullptr;
    };

    Sink sink;
    std::ostream stream;
    cereal::BinaryOutputArchive archive;
};

class Deserializer {
public:
    Deserializer(const uint8_t* data, std::size_t size);
    explicit Deserializer(const std::vector<uint8_t>& data) : Deserializer(data.data(), data.size()) {}
    Deserializer(const Deserializer&) = delete;
    Deserializer& operator=(const Deserializer&) = delete;

    // Decodes into `record` in place, reusing its strings, vectors and map
    // entries (a record that did not change costs no allocation). False when
    // the bytes run short, a length or count cannot be honoured or a protected
    // value has a shape no writer gives it; `record` is then unspecified.
    bool deserialize(cache::GlobalCacheInfo& record);
    bool deserialize(cache::ReaderCacheInfo& record);
    // Bytes read so far.
    std::size_t consumed() const { return size_ - left_; }

    // Whether the bytes hold a record that decodes, without decoding it; for a
    // reader record also its version, whether it names a reader, and where it ends.
    static bool checkGlobal(const uint8_t* data, std::size_t size);
    static bool checkReader(const uint8_t* data, std::size_t size, int32_t& version, bool& named,
                            std::size_t* end = nullptr);

    // End of the record at the start of `data` without decoding it, or none
    // when the bytes hold no well-formed record.
    static std::optional<std::size_t> extentOfGlobal(const uint8_t* data, std::size_t size);
    static std::optional<std::size_t> extentOfReader(const uint8_t* data, std::size_t size);

private:
    const uint8_t* at_;
    std::size_t size_;
    std::size_t left_;
};

}  // namespace chipcore::serialization
