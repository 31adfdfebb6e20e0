#include "chipcore/iso7816/tlv/BerTag.h"

namespace chipcore::iso7816 {

namespace {

int32_t bigEndian(const unsigned char* p, std::size_t n) {
    int32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

BerTag::BerTag(const unsigned char* p, std::size_t n) : m_value(kInvalidMarker) {
    if (p == nullptr || n == 0 || n > 3) return;
    const int32_t v = bigEndian(p, n);
    if (isValid(v)) m_value = v;
}

std::size_t BerTag::encodedSize(const unsigned char* p, std::size_t n) {
    if (p == nullptr || n == 0) return 0;
    if ((p[0] & 0x1F) != 0x1F) return 1;
    if (n == 1) return 0;
    if ((p[1] & 0x80) == 0) return 2;
    if (n < 3) return 0;
    if ((p[2] & 0x80) == 0) return 3;
    return 0;
}

std::unique_ptr<BerTag> BerTag::fromEncoded(const unsigned char* p, std::size_t n) {
    if (p == nullptr || n == 0 || n > 3) return nullptr;
    const int32_t v = bigEndian(p, n);
    if (!isValid(v)) return nullptr;
    return std::make_unique<BerTag>(v);
}

std::list<BerTag> BerTag::fromEncodedSequence(const unsigned char* p, std::size_t n) {
    std::list<BerTag> tags;
    std::size_t pos = 0;
    while (p != nullptr && pos < n) {
        const std::size_t t = encodedSize(p + pos, n - pos);
        if (t == 0) break;
        if (t == 1 && p[pos] == 0) return {};
        tags.emplace_back(p + pos, t);
        pos += t;
    }
    return tags;
}

BerTag::ExpandedTag BerTag::expanded(int v) {
    ExpandedTag e;
    if (!isValid(v)) return e;
    if (v <= 0xFF) {
        e.tagClass = v & 0xC0;
        e.constructed = v & 0x20;
        e.number = v & 0x1F;
        e.size = 1;
    } else if (v <= 0xFFFF) {
        e.tagClass = (v >> 8) & 0xC0;
        e.constructed = (v >> 8) & 0x20;
        e.number = v & 0x7F;
        e.size = 2;
    } else {
        e.tagClass = (v >> 16) & 0xC0;
        e.constructed = (v >> 16) & 0x20;
        e.number = (((v >> 8) & 0x7F) << 7) | (v & 0x7F);
        e.size = 3;
    }
    return e;
}

BerTag::ExpandedTag BerTag::expanded(const unsigned char* p, std::size_t n) {
    if (p == nullptr || n == 0 || n > 3) return ExpandedTag{};
    return expanded(bigEndian(p, n));
}

namespace {

int threeByteForm(int h, int number) {
    return ((h | 0x1F) << 16) | ((0x80 | ((number >> 7) & 0x7F)) << 8) | (number & 0x7F);
}

}  // namespace

int BerTag::derValue(const ExpandedTag& e) {
    const int h = e.tagClass | e.constructed;
    if (e.number <= 30) return h | e.number;
    if (e.number <= 127) return ((h | 0x1F) << 8) | e.number;
    return threeByteForm(h, e.number);
}

int BerTag::berValue(const ExpandedTag& e) {
    const int h = e.tagClass | e.constructed;
    if (e.size == 1) return h | e.number;
    if (e.size == 2) return ((h | 0x1F) << 8) | e.number;
    return threeByteForm(h, e.number);
}

int BerTag::derValue() const {
    const ExpandedTag e = expanded();
    return e.size == 0 ? 0 : derValue(e);
}

std::size_t BerTag::encoded(unsigned char* out) const {
    const std::size_t n = encodedSize();
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(m_value >> (8 * (n - 1 - i)));
    return n;
}

std::size_t BerTag::encoded(unsigned char* out, std::size_t width) const {
    const std::size_t n = encodedSize();
    if (width < 1 || width > 3 || width < n) return 0;
    if (width == n) return encoded(out);
    const ExpandedTag e = expanded();
    const int h = e.tagClass | e.constructed;
    out[0] = static_cast<unsigned char>(h | 0x1F);
    if (width == 2) {
        out[1] = static_cast<unsigned char>(e.number);
    } else {
        out[1] = static_cast<unsigned char>(0x80 | (e.number >> 7));
        out[2] = static_cast<unsigned char>(e.number & 0x7F);
    }
    return width;
}

}  // namespace chipcore::iso7816
