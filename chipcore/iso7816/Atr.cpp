#include "chipcore/iso7816/Atr.h"

#include <bit>

#include "chipcore/core/Conversions.h"

namespace chipcore::iso7816 {

namespace {

// Walks the interface bytes behind T0. Returns false when they run past the end; p is left at
// the first historical byte, tck tells whether a protocol other than T=0 was indicated.
bool walkInterfaceBytes(const uint8_t* b, std::size_t n, std::size_t& p, bool& tck) {
    p = 2;
    tck = false;
    uint8_t y = b[1];
    if (y < 0x10 || n <= 2) return true;
    for (;;) {
        p += std::popcount(static_cast<unsigned>(y & 0x70));
        if ((y & 0x80) == 0) return true;
        if (p >= n) return false;
        y = b[p++];
        if ((y & 0x0F) != 0) tck = true;
        if (y < 0x10 || p >= n) return true;
    }
}

}  // namespace

Atr::Atr(const core::IntBuffer<uint8_t>& b) {
    bytes = b;
    parse();
}

std::unique_ptr<Atr> Atr::fromEncoded(const core::IntBuffer<uint8_t>& b) {
    return std::make_unique<Atr>(b);
}

void Atr::parse() {
    const std::size_t n = bytes.size();
    if (n < 2) return;
    const uint8_t* b = bytes.ptr();
    if (b[0] != 0x3B && b[0] != 0x3F) return;
    const std::size_t k = b[1] & 0x0F;
    std::size_t p = 0;
    bool tck = false;
    if (!walkInterfaceBytes(b, n, p, tck)) return;
    if (n == p + k || n == p + k + 1) {
        historicalOffset = static_cast<uint32_t>(p);
        historicalLength = static_cast<uint32_t>(k);
    }
}

core::IntBuffer<uint8_t> Atr::getHistoricalBytes() const {
    if (historicalLength == 0) return {};
    return core::IntBuffer<uint8_t>(bytes.ptr() + historicalOffset, historicalLength);
}

core::IntBuffer<uint8_t> Atr::getVarnelConfBytes() const {
    core::IntBuffer<uint8_t> hist = getHistoricalBytes();
    const std::string text = core::toHexString(hist);
    static const std::string marker = "80738421E055";
    if (text.size() >= 12) {
        const std::size_t pos = text.find(marker);
        if (pos != std::string::npos) return core::toByteBuffer(text.substr(pos + marker.size(), 10));
    }
    return hist;
}

core::IntBuffer<uint8_t> Atr::compactObject(uint8_t tag) const {
    const core::IntBuffer<uint8_t> historical = getHistoricalBytes();
    const std::size_t n = historical.size();
    const uint8_t* hist = historical.ptr();
    if (n < 2 || (hist[0] != 0x00 && hist[0] != 0x80)) return {};
    // Category 00 ends with three status bytes outside the objects.
    const std::size_t end = hist[0] == 0x00 ? (n >= 4 ? n - 3 : 1) : n;
    for (std::size_t at = 1; at < end;) {
        const std::size_t length = hist[at] & 0x0F;
        if (at + 1 + length > end) return {};
        if ((hist[at] >> 4) == tag) return core::IntBuffer<uint8_t>(hist + at + 1, length);
        at += 1 + length;
    }
    return {};
}

bool Atr::announcesExtendedLength() const {
    const core::IntBuffer<uint8_t> capabilities = compactObject(0x7);
    return capabilities.size() >= 3 && (capabilities.ptr()[2] & 0x40) != 0;
}

bool Atr::announcesAtrInfo() const {
    // Card service data: b5 BER-TLV data objects in EF.ATR/INFO, b4 to b2 100 read by READ BINARY.
    const core::IntBuffer<uint8_t> service = compactObject(0x3);
    return service.size() == 1 && (service.ptr()[0] & 0x10) != 0 && (service.ptr()[0] & 0x0E) == 0x08;
}

bool Atr::hasMasterFile() const {
    const core::IntBuffer<uint8_t> service = compactObject(0x3);
    return service.size() != 1 || (service.ptr()[0] & 0x01) == 0;
}

bool Atr::checkIsoATR(const unsigned char* p, unsigned int n) {
    if (p == nullptr || n < 2 || n > kMaxLength || (p[0] & 0xFB) != 0x3B) return false;
    const std::size_t k = p[1] & 0x0F;
    if (p[1] < 0x10 || n < 3) return n == k + 2;
    std::size_t pos = 0;
    bool tck = false;
    if (!walkInterfaceBytes(p, n, pos, tck)) return false;
    return n == pos + k + (tck ? 1 : 0);
}

bool Atr::isEqual(core::IntBuffer<uint8_t> atr, core::IntBuffer<uint8_t> pattern,
                  core::IntBuffer<uint8_t> mask) {
    return isEqual(atr.ptr(), atr.size(), pattern.ptr(), pattern.size(), mask.ptr(), mask.size());
}

bool Atr::isEqual(const unsigned char* atr, std::size_t atrLen, const unsigned char* pattern,
                  std::size_t patternLen, const unsigned char* mask, std::size_t maskLen) {
    if (atrLen != patternLen || atrLen != maskLen) return false;
    for (std::size_t i = 0; i < atrLen; ++i)
        if (((atr[i] ^ pattern[i]) & mask[i]) != 0) return false;
    return true;
}

}  // namespace chipcore::iso7816
