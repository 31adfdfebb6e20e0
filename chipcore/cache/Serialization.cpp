#include "chipcore/cache/Serialization.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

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

// Writes cereal's binary layout straight into memory the caller has sized
// with encodedSize.
class Out {
public:
    explicit Out(uint8_t* p) : p_(p) {}
    void raw(const void* s, std::size_t n) {
        if (n != 0) std::memcpy(p_, s, n);
        p_ += n;
    }
    template <class T>
    void value(const T& v) {
        raw(&v, sizeof v);
    }
    void flag(bool b) { value(static_cast<uint8_t>(b ? 1 : 0)); }
    void size(std::size_t n) { value(static_cast<uint64_t>(n)); }
    void item(const std::vector<uint8_t>& v) {
        size(v.size());
        raw(v.data(), v.size());
    }
    void item(const std::string& v) {
        size(v.size());
        raw(v.data(), v.size());
    }
    void item(const ProtectedValue& v) {
        item(v.data);
        value(v.length);
    }
    template <class Value>
    void item(const std::unordered_map<std::string, Value>& m) {
        size(m.size());
        for (const auto& [key, value] : m) {
            item(key);
            item(value);
        }
    }
    uint8_t* at() const { return p_; }

private:
    uint8_t* p_;
};

void write(Out& o, const GlobalCacheInfo& r) {
    o.value(r.version);
    o.value(r.uid);
    o.item(r.readers);
}

void write(Out& o, const ReaderCacheInfo& r) {
    o.value(r.version);
    o.item(r.readerName);
    o.value(r.cardType);
    o.value(r.cardProfile);
    o.item(r.aid);
    o.flag(r.smInfo.smOn);
    o.value(r.smInfo.encKeyType);
    o.item(r.smInfo.encKey);
    o.value(r.smInfo.macKeyType);
    o.item(r.smInfo.macKey);
    o.item(r.smInfo.ssc);
    o.item(r.smInfo.mcv);
    o.flag(r.enteringCredential);
    o.item(r.lastUpdate);
    o.item(r.dataObjects);
    o.item(r.credentials);
}

// Writes a record into a caller's buffer of `capacity` octets; `written` is the
// record's size, also when it does not fit.
template <class Record>
bool writeInto(const Record& record, uint8_t* destination, std::size_t capacity, std::size_t& written) {
    written = Serializer::encodedSize(record);
    if (destination == nullptr || written > capacity) return false;
    Out out(destination);
    write(out, record);
    return static_cast<std::size_t>(out.at() - destination) == written;
}

}  // namespace

std::streamsize Serializer::Sink::xsputn(const char* s, std::streamsize n) {
    if (n <= 0) return 0;
    const auto count = static_cast<std::size_t>(n);
    if (vector_ == nullptr) return 0;
    vector_->insert(vector_->end(), reinterpret_cast<const uint8_t*>(s),
                    reinterpret_cast<const uint8_t*>(s) + count);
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
    return writeInto(record, destination, capacity, written);
}

bool Serializer::serialize(const ReaderCacheInfo& record, uint8_t* destination, std::size_t capacity,
                           std::size_t& written) {
    return writeInto(record, destination, capacity, written);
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

namespace {

// Whether `held` is the protected form stored at `at`. Protected forms are
// AES-CBC under one key and IV: a change anywhere in the clear value changes
// every cipher block from there on, the last one included, so equal length
// and equal last block tell an unchanged value without reading it all.
bool sameProtectedForm(const ProtectedValue& held, const uint8_t* at, std::size_t n, uint32_t length) {
    return held.length == length && held.data.size() == n && n >= 16 &&
           std::memcmp(held.data.data() + n - 16, at + n - 16, 16) == 0;
}

// Reads cereal's binary layout (fixed-size values in host order, sizes as
// 64-bit counts) from raw bytes. A null target only checks the layout.
class In {
public:
    In(const uint8_t* data, std::size_t size) : p_(data), left_(size) {}

    bool take(void* out, std::size_t n) {
        if (n > left_) return false;
        if (out != nullptr) std::memcpy(out, p_, n);
        p_ += n;
        left_ -= n;
        return true;
    }
    template <class T>
    bool value(T* out) {
        T v{};
        if (!take(&v, sizeof v)) return false;
        if (out != nullptr) *out = v;
        return true;
    }
    bool flag(bool* out) {
        uint8_t b = 0;
        if (!take(&b, 1)) return false;
        if (out != nullptr) *out = b != 0;
        return true;
    }
    // A size that the bytes left can honour.
    bool count(uint64_t& n) { return take(&n, sizeof n) && n <= left_; }
    bool span(const uint8_t*& at, std::size_t& n) {
        uint64_t len = 0;
        if (!count(len)) return false;
        at = p_;
        n = static_cast<std::size_t>(len);
        return take(nullptr, n);
    }
    bool bytes(std::vector<uint8_t>* out) {
        const uint8_t* at = nullptr;
        std::size_t n = 0;
        if (!span(at, n)) return false;
        if (out != nullptr) out->assign(at, at + n);
        return true;
    }
    bool text(std::string* out) {
        const uint8_t* at = nullptr;
        std::size_t n = 0;
        if (!span(at, n)) return false;
        if (out != nullptr) out->assign(reinterpret_cast<const char*>(at), n);
        return true;
    }
    bool protectedValue(ProtectedValue* out) {
        const uint8_t* at = nullptr;
        std::size_t n = 0;
        uint32_t length = 0;
        if (!span(at, n) || !take(&length, sizeof length)) return false;
        // The shape every writer gives it.
        if (length == 0 ? n != 0 : n != (static_cast<std::size_t>(length) & ~std::size_t{15}) + 16)
            return false;
        if (out != nullptr && !sameProtectedForm(*out, at, n, length)) {
            out->data.assign(at, at + n);
            out->length = length;
        }
        return true;
    }
    bool value(std::vector<uint8_t>* out) { return bytes(out); }
    bool value(ProtectedValue* out) { return protectedValue(out); }

    // Entries whose key is already in the map are decoded into it; entries
    // the stored map does not hold are dropped; a later duplicate key wins.
    template <class Value>
    bool map(std::unordered_map<std::string, Value>* out) {
        uint64_t n = 0;
        if (!count(n)) return false;
        if (out == nullptr) {
            for (uint64_t i = 0; i < n; ++i)
                if (!text(nullptr) || !value(static_cast<Value*>(nullptr))) return false;
            return true;
        }
        // Not thread_local: a thread-local object with a destructor keeps the library loaded after dlclose.
        std::string key;
        std::vector<const void*> seen;
        // A map written from one like it comes back in its own order: the next
        // entry is tried before a lookup.
        auto next = out->begin();
        bool inOrder = true;  // every entry met where the last one left off
        for (uint64_t i = 0; i < n; ++i) {
            const uint8_t* at = nullptr;
            std::size_t size = 0;
            if (!span(at, size)) return false;
            auto it = next;
            if (it == out->end() || it->first.size() != size ||
                (size != 0 && std::memcmp(it->first.data(), at, size) != 0)) {
                inOrder = false;
                key.assign(reinterpret_cast<const char*>(at), size);
                it = out->find(key);
                if (it == out->end()) it = out->emplace(key, Value{}).first;
            }
            if (!value(&it->second)) return false;
            seen.push_back(&*it);
            next = std::next(it);
        }
        // The first n entries in the map's own order, each once: when that is
        // all of them, nothing is left to drop.
        if (inOrder && out->size() == n) return true;
        std::sort(seen.begin(), seen.end());
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        if (out->size() > seen.size()) {
            for (auto it = out->begin(); it != out->end();) {
                const void* node = &*it;
                if (std::binary_search(seen.begin(), seen.end(), node))
                    ++it;
                else
                    it = out->erase(it);
            }
        }
        return true;
    }

    std::size_t left() const { return left_; }

private:
    const uint8_t* p_;
    std::size_t left_;
};

bool global(In& in, GlobalCacheInfo* r) {
    return in.value(r ? &r->version : nullptr) && in.value(r ? &r->uid : nullptr) &&
           in.map(r ? &r->readers : nullptr);
}

bool reader(In& in, ReaderCacheInfo* r, int32_t* version, std::string* name) {
    return in.value(version) && in.text(name) && in.value(r ? &r->cardType : nullptr) &&
           in.value(r ? &r->cardProfile : nullptr) && in.bytes(r ? &r->aid : nullptr) &&
           in.flag(r ? &r->smInfo.smOn : nullptr) && in.value(r ? &r->smInfo.encKeyType : nullptr) &&
           in.protectedValue(r ? &r->smInfo.encKey : nullptr) &&
           in.value(r ? &r->smInfo.macKeyType : nullptr) &&
           in.protectedValue(r ? &r->smInfo.macKey : nullptr) &&
           in.protectedValue(r ? &r->smInfo.ssc : nullptr) &&
           in.protectedValue(r ? &r->smInfo.mcv : nullptr) && in.flag(r ? &r->enteringCredential : nullptr) &&
           in.bytes(r ? &r->lastUpdate : nullptr) && in.map(r ? &r->dataObjects : nullptr) &&
           in.map(r ? &r->credentials : nullptr);
}

}  // namespace

Deserializer::Deserializer(const uint8_t* data, std::size_t size)
    : at_(data), size_(data == nullptr ? 0 : size), left_(size_) {}

bool Deserializer::deserialize(GlobalCacheInfo& record) {
    In in(at_, size_);
    bool ok = false;
    try {
        ok = global(in, &record);
    } catch (const std::exception&) {
        ok = false;
    }
    left_ = in.left();
    return ok;
}

bool Deserializer::deserialize(ReaderCacheInfo& record) {
    In in(at_, size_);
    bool ok = false;
    try {
        ok = reader(in, &record, &record.version, &record.readerName);
    } catch (const std::exception&) {
        ok = false;
    }
    left_ = in.left();
    return ok;
}

bool Deserializer::checkGlobal(const uint8_t* data, std::size_t size) {
    In in(data, data == nullptr ? 0 : size);
    return global(in, nullptr);
}

bool Deserializer::checkReader(const uint8_t* data, std::size_t size, int32_t& version, bool& named,
                               std::size_t* end) {
    if (data == nullptr) size = 0;
    In in(data, size);
    version = 0;
    named = false;
    if (!in.value(&version)) return false;
    In name = in;
    const uint8_t* at = nullptr;
    std::size_t n = 0;
    if (!name.span(at, n)) return false;
    named = n != 0;
    In rest(data, size);
    if (!reader(rest, nullptr, nullptr, nullptr)) return false;
    if (end != nullptr) *end = size - rest.left();
    return true;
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
