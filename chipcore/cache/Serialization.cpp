#include "chipcore/cache/Serialization.h"

#include <cstring>
#include <stdexcept>

namespace chipcore::serialization {

using cache::GlobalCacheInfo;
using cache::ProtectedValue;
using cache::ReaderCacheInfo;

namespace {

constexpr std::size_t kLength = 8;

std::size_t protectedSize(const ProtectedValue& v) {
    return kLength + v.data.size() + 4;
}

std::size_t mapSize(const std::unordered_map<std::string, ProtectedValue>& m) {
    std::size_t n = kLength;
    for (const auto& [key, value] : m) n += kLength + key.size() + protectedSize(value);
    return n;
}

// Walks a record's layout over raw bytes, checking each length against the end.
class Cursor {
public:
    Cursor(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool skip(std::size_t n) {
        if (n > size_ - at_) return false;
        at_ += n;
        return true;
    }
    bool skipSized() {
        uint64_t n = 0;
        if (!read64(n)) return false;
        return n <= size_ - at_ && skip(static_cast<std::size_t>(n));
    }
    bool skipProtected() { return skipSized() && skip(4); }
    bool skipProtectedMap() {
        uint64_t count = 0;
        if (!read64(count)) return false;
        for (uint64_t i = 0; i < count; ++i)
            if (!skipSized() || !skipProtected()) return false;
        return true;
    }
    bool read64(uint64_t& v) {
        if (size_ - at_ < 8) return false;
        v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | data_[at_ + static_cast<std::size_t>(i)];
        at_ += 8;
        return true;
    }
    std::size_t at() const { return at_; }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace

std::streamsize Serializer::Sink::xsputn(const char* s, std::streamsize n) {
    if (n <= 0) return 0;
    const auto count = static_cast<std::size_t>(n);
    if (vector_ != nullptr) {
        vector_->insert(vector_->end(), reinterpret_cast<const uint8_t*>(s),
                        reinterpret_cast<const uint8_t*>(s) + count);
        return n;
    }
    if (begin_ == nullptr || count > static_cast<std::size_t>(end_ - begin_)) return 0;
    std::memcpy(begin_, s, count);
    begin_ += count;
    return n;
}

Serializer::Sink::int_type Serializer::Sink::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

Serializer::Serializer() : stream(&sink), archive(stream) {}

void Serializer::serialize(const GlobalCacheInfo& record, std::vector<uint8_t>& out) {
    out.reserve(out.size() + encodedSize(record));
    sink.toVector(&out);
    archive(record);
    sink.toVector(nullptr);
}

void Serializer::serialize(const ReaderCacheInfo& record, std::vector<uint8_t>& out) {
    out.reserve(out.size() + encodedSize(record));
    sink.toVector(&out);
    archive(record);
    sink.toVector(nullptr);
}

bool Serializer::serialize(const GlobalCacheInfo& record, uint8_t* destination, std::size_t capacity,
                           std::size_t& written) {
    written = encodedSize(record);
    if (destination == nullptr || written > capacity) return false;
    sink.toRange(destination, written);
    archive(record);
    sink.toVector(nullptr);
    return true;
}

bool Serializer::serialize(const ReaderCacheInfo& record, uint8_t* destination, std::size_t capacity,
                           std::size_t& written) {
    written = encodedSize(record);
    if (destination == nullptr || written > capacity) return false;
    sink.toRange(destination, written);
    archive(record);
    sink.toVector(nullptr);
    return true;
}

std::size_t Serializer::encodedSize(const GlobalCacheInfo& record) {
    std::size_t n = 4 + 8 + kLength;
    for (const auto& [name, token] : record.readers) n += kLength + name.size() + kLength + token.size();
    return n;
}

std::size_t Serializer::encodedSize(const ReaderCacheInfo& r) {
    return 4 + kLength + r.readerName.size() + 4 + 4 + kLength + r.aid.size() + 1 + 4 +
           protectedSize(r.smInfo.encKey) + 4 + protectedSize(r.smInfo.macKey) + protectedSize(r.smInfo.ssc) +
           protectedSize(r.smInfo.mcv) + 1 + kLength + r.lastUpdate.size() + mapSize(r.dataObjects) +
           mapSize(r.credentials);
}

Deserializer::Deserializer(const uint8_t* data, std::size_t size)
    : size_(data == nullptr ? 0 : size),
      stream(data == nullptr ? reinterpret_cast<const uint8_t*>("") : data, size_),
      archive(stream) {}

std::size_t Deserializer::remaining() const {
    std::streamsize n = const_cast<core::imemstream&>(stream).rdbuf()->in_avail();
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

uint64_t Deserializer::readLength() {
    cereal::size_type n = 0;
    archive(cereal::make_size_tag(n));
    if (n > remaining()) throw std::length_error("stored length beyond the data");
    return n;
}

bool Deserializer::readFlag() {
    uint8_t b = 0;
    archive(b);
    return b != 0;
}

void Deserializer::readBytes(std::vector<uint8_t>& out) {
    const auto n = static_cast<std::size_t>(readLength());
    out.resize(n);
    if (n) archive(cereal::binary_data(out.data(), n));
}

void Deserializer::readText(std::string& out) {
    const auto n = static_cast<std::size_t>(readLength());
    out.resize(n);
    if (n) archive(cereal::binary_data(out.data(), n));
}

void Deserializer::readProtected(ProtectedValue& out) {
    readBytes(out.data);
    archive(out.length);
    if (!out.wellFormed()) throw std::length_error("protected value of the wrong size");
}

void Deserializer::readProtectedMap(std::unordered_map<std::string, ProtectedValue>& out) {
    out.clear();
    // Each entry takes at least 20 bytes: the count alone proves nothing.
    const uint64_t count = readLength();
    for (uint64_t i = 0; i < count; ++i) {
        std::string key;
        readText(key);
        ProtectedValue value;
        readProtected(value);
        out.insert_or_assign(std::move(key), std::move(value));
    }
}

bool Deserializer::deserialize(GlobalCacheInfo& record) {
    try {
        archive(record.version, record.uid);
        record.readers.clear();
        const uint64_t count = readLength();
        for (uint64_t i = 0; i < count; ++i) {
            std::string name;
            readText(name);
            std::vector<uint8_t> token;
            readBytes(token);
            record.readers.insert_or_assign(std::move(name), std::move(token));
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool Deserializer::deserialize(ReaderCacheInfo& r) {
    try {
        archive(r.version);
        readText(r.readerName);
        archive(r.cardType, r.cardProfile);
        readBytes(r.aid);
        r.smInfo.smOn = readFlag();
        archive(r.smInfo.encKeyType);
        readProtected(r.smInfo.encKey);
        archive(r.smInfo.macKeyType);
        readProtected(r.smInfo.macKey);
        readProtected(r.smInfo.ssc);
        readProtected(r.smInfo.mcv);
        r.enteringCredential = readFlag();
        readBytes(r.lastUpdate);
        readProtectedMap(r.dataObjects);
        readProtectedMap(r.credentials);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<std::size_t> Deserializer::extentOfGlobal(const uint8_t* data, std::size_t size) {
    Cursor c(data, size);
    uint64_t count = 0;
    if (!c.skip(12) || !c.read64(count)) return std::nullopt;
    for (uint64_t i = 0; i < count; ++i)
        if (!c.skipSized() || !c.skipSized()) return std::nullopt;
    return c.at();
}

std::optional<std::size_t> Deserializer::extentOfReader(const uint8_t* data, std::size_t size) {
    Cursor c(data, size);
    bool ok = c.skip(4) && c.skipSized() && c.skip(8) && c.skipSized() && c.skip(1 + 4) &&
              c.skipProtected() && c.skip(4) && c.skipProtected() && c.skipProtected() && c.skipProtected() &&
              c.skip(1) && c.skipSized() && c.skipProtectedMap() && c.skipProtectedMap();
    if (!ok) return std::nullopt;
    return c.at();
}

}  // namespace chipcore::serialization
