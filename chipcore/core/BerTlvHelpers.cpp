#include "chipcore/core/BerTlvHelpers.h"

#include <cstring>

namespace chipcore::core {

namespace {

enum class Read { Ok, Padding, Bad };

struct Header {
    uint32_t tag = 0;
    uint8_t tagLength = 0;
    uint8_t lengthLength = 0;
    uint32_t valueLength = 0;
    std::size_t total() const { return std::size_t(tagLength) + lengthLength + valueLength; }
};

// Reads the length field at p (before end); on success sets the field's size and the value.
bool readLength(const uint8_t* p, const uint8_t* end, uint8_t& lengthLength, uint32_t& value) {
    if (p >= end) return false;
    const uint8_t first = *p;
    if (first < 0x80) {
        lengthLength = 1;
        value = first;
        return true;
    }
    const unsigned k = first & 0x7F;
    if (k == 0 || k > 4) return false;  // indefinite form, or more than 32 bits
    if (static_cast<std::size_t>(end - p) < k + 1) return false;
    uint32_t v = 0;
    for (unsigned i = 1; i <= k; ++i) v = (v << 8) | p[i];
    lengthLength = static_cast<uint8_t>(k + 1);
    value = v;
    return true;
}

Read readTlv(const uint8_t* p, const uint8_t* end, Header& h) {
    h = Header();
    if (p == nullptr || p >= end) return Read::Bad;
    const uint8_t b0 = p[0];
    if (b0 == 0x00) return Read::Padding;
    const std::size_t avail = static_cast<std::size_t>(end - p);
    Header r;
    if ((b0 & 0x1F) != 0x1F) {
        r.tag = b0;
        r.tagLength = 1;
    } else {
        if (avail < 2) return Read::Bad;
        const uint8_t b1 = p[1];
        if (b1 & 0x80) {
            if (avail < 3) return Read::Bad;
            const uint8_t b2 = p[2];
            if (b2 & 0x80) return Read::Bad;  // tags of more than three bytes are not read
            r.tag = (uint32_t(b0) << 16) | (uint32_t(b1) << 8) | b2;
            r.tagLength = 3;
        } else {
            r.tag = (uint32_t(b0) << 8) | b1;
            r.tagLength = 2;
        }
    }
    if (!readLength(p + r.tagLength, end, r.lengthLength, r.valueLength)) return Read::Bad;
    if (r.valueLength > avail - r.tagLength - r.lengthLength) return Read::Bad;
    h = r;
    return Read::Ok;
}

void setOuts(const Header& h, uint8_t& tagLength, uint32_t& valueLength, uint8_t& lengthLength) {
    tagLength = h.tagLength;
    valueLength = h.valueLength;
    lengthLength = h.lengthLength;
}

// Scans [begin, end) for a top-level TLV with the tag; the outs follow every TLV read and are
// zero when a padding byte or a malformed TLV ends the scan.
const uint8_t* scan(uint32_t tag, const uint8_t* begin, const uint8_t* end, uint8_t& tagLength,
                    uint32_t& valueLength, uint8_t& lengthLength) {
    const uint8_t* p = begin;
    while (p < end) {
        Header h;
        if (readTlv(p, end, h) != Read::Ok) {
            setOuts(Header(), tagLength, valueLength, lengthLength);
            return nullptr;
        }
        setOuts(h, tagLength, valueLength, lengthLength);
        if (h.tag == tag) return p;
        p += h.total();
    }
    return nullptr;
}

void putLength(std::vector<uint8_t>& out, uint64_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<uint8_t>(length));
        return;
    }
    unsigned k = 1;
    while (k < 4 && (length >> (8 * k)) != 0) ++k;
    out.push_back(static_cast<uint8_t>(0x80 | k));
    for (unsigned i = k; i > 0; --i) out.push_back(static_cast<uint8_t>(length >> (8 * (i - 1))));
}

}  // namespace

uint32_t getTagLength(const uint8_t* tlv, const uint8_t* end, uint8_t& tagLength, uint32_t& valueLength,
                      uint8_t& lengthLength) {
    Header h;
    const Read r = readTlv(tlv, end, h);
    setOuts(h, tagLength, valueLength, lengthLength);
    if (r == Read::Padding) return 0;
    if (r == Read::Bad) return TLV_INVALID_TAG;
    return h.tag;
}

uint32_t tlvFindBerNext(uint32_t tag, const uint8_t* data, uint32_t dataLength, uint8_t& tagLength,
                        uint32_t& valueLength, uint8_t& lengthLength) {
    if (data == nullptr || dataLength == 0) return TLV_NOT_FOUND;
    const uint8_t* hit = scan(tag, data, data + dataLength, tagLength, valueLength, lengthLength);
    return hit ? static_cast<uint32_t>(hit - data) : TLV_NOT_FOUND;
}

uint32_t tlvFindBerTag(uint32_t outerTag, uint32_t innerTag, const uint8_t* data, uint32_t dataLength,
                       uint8_t& tagLength, uint32_t& valueLength, uint8_t& lengthLength) {
    if (data == nullptr || dataLength == 0) {
        setOuts(Header(), tagLength, valueLength, lengthLength);
        return TLV_NOT_FOUND;
    }
    const uint8_t* end = data + dataLength;
    Header outer;
    const Read r = readTlv(data, end, outer);
    setOuts(outer, tagLength, valueLength, lengthLength);
    if (r != Read::Ok || outer.tag != outerTag || outer.valueLength == 0) return TLV_NOT_FOUND;
    const uint8_t* value = data + outer.tagLength + outer.lengthLength;
    const uint8_t* hit =
        scan(innerTag, value, value + outer.valueLength, tagLength, valueLength, lengthLength);
    return hit ? static_cast<uint32_t>(hit - data) : TLV_NOT_FOUND;
}

const uint8_t* getValueWithTag(const uint8_t* data, int32_t dataLength, uint32_t tag, uint32_t& valueLength,
                               uint32_t& tagLength, uint32_t& lengthLength) {
    valueLength = tagLength = lengthLength = 0;
    if (data == nullptr || dataLength <= 0) return nullptr;
    const uint8_t* end = data + dataLength;
    const uint8_t* p = data;
    while (p < end) {
        Header h;
        const Read r = readTlv(p, end, h);
        if (r == Read::Padding) return tag == 0 ? p : nullptr;
        if (r == Read::Bad) return nullptr;
        if (h.tag == tag) {
            valueLength = h.valueLength;
            tagLength = h.tagLength;
            lengthLength = h.lengthLength;
            return p;
        }
        p += h.total();
    }
    return nullptr;
}

uint32_t tlvIntegerValue(const uint8_t* data, uint32_t n) {
    if (data == nullptr || n < 1 || n > 4) return 0;
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v = (v << 8) | data[i];
    return v;
}

uint8_t getTlvValueOffset(const uint8_t* tlv, const uint8_t* end) {
    if (tlv == nullptr || tlv >= end) return 0;
    uint8_t lengthLength = 0;
    uint32_t value = 0;
    if (!readLength(tlv + 1, end, lengthLength, value)) return 0;
    const std::size_t offset = 1u + lengthLength;
    if (value > static_cast<std::size_t>(end - tlv) - offset) return 0;
    return static_cast<uint8_t>(offset);
}

uint8_t getBerLengthLength(uint32_t length) {
    if (length < 0x80) return 1;
    if (length <= 0xFF) return 2;
    if (length <= 0xFFFF) return 3;
    if (length <= 0xFFFFFF) return 4;
    return 5;
}

const uint8_t* decodeBerLength(const uint8_t* pos, const uint8_t* end, uint32_t& length) {
    length = 0;
    if (pos == nullptr || pos >= end) return pos;
    const std::size_t avail = static_cast<std::size_t>(end - pos);
    uint32_t v;
    std::size_t used;
    if (pos[0] < 0x80) {
        v = pos[0];
        used = 1;
    } else if (pos[0] == 0x81 && avail >= 2) {
        v = pos[1];
        used = 2;
    } else if (pos[0] == 0x82 && avail >= 3) {
        v = (uint32_t(pos[1]) << 8) | pos[2];
        used = 3;
    } else {
        return pos;
    }
    if (v > avail - used) return pos;
    length = v;
    return pos + used;
}

uint8_t* mapByte(uint8_t* out, uint8_t b) {
    *out = b;
    return out + 1;
}

uint8_t* mapBytes(uint8_t* out, uint8_t b1, uint8_t b2) {
    out[0] = b1;
    out[1] = b2;
    return out + 2;
}

uint8_t* mapBytes(uint8_t* out, uint8_t b1, uint8_t b2, uint8_t b3) {
    out[0] = b1;
    out[1] = b2;
    out[2] = b3;
    return out + 3;
}

uint8_t* mapBytes(uint8_t* out, const uint8_t* source, uint32_t count) {
    if (count) std::memmove(out, source, count);
    return out + count;
}

uint8_t* mapBerLength(uint8_t* out, uint32_t length) {
    if (length < 0x80) return mapByte(out, static_cast<uint8_t>(length));
    if (length <= 0xFF) return mapBytes(out, 0x81, static_cast<uint8_t>(length));
    if (length <= 0xFFFF)
        return mapBytes(out, 0x82, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length));
    return nullptr;
}

std::vector<uint8_t> encodeBerTlv(uint8_t tag, const uint8_t* value, uint64_t length) {
    std::vector<uint8_t> out;
    if (value == nullptr || length == 0 || length > 0xFFFFFFFFull) return out;
    out.reserve(1 + 5 + length);
    out.push_back(tag);
    putLength(out, length);
    out.insert(out.end(), value, value + length);
    return out;
}

std::vector<uint8_t> encodeBerLength(uint64_t length) {
    std::vector<uint8_t> out;
    if (length > 0xFFFFFFFFull) return out;
    putLength(out, length);
    return out;
}

}  // namespace chipcore::core
