#include "chipcore/iso7816/records/AtrInfo.h"

#include <algorithm>

namespace chipcore::iso7816 {

namespace {

struct Object {
    uint32_t tag = 0;
    const uint8_t* value = nullptr;
    std::size_t length = 0;
};

// One BER-TLV object at p[at..n): a tag of up to three bytes and a definite length of up to three.
bool next(const uint8_t* p, std::size_t n, std::size_t& at, Object& out) {
    if (at >= n) return false;
    out.tag = p[at++];
    if ((out.tag & 0x1F) == 0x1F) {
        for (int i = 0;; ++i) {
            if (at >= n || i == 2) return false;
            const uint8_t b = p[at++];
            out.tag = out.tag << 8 | b;
            if ((b & 0x80) == 0) break;
        }
    }
    if (at >= n) return false;
    std::size_t length = p[at++];
    if (length > 0x80) {
        const std::size_t bytes = length & 0x7F;
        if (bytes > 2 || at + bytes > n) return false;
        length = 0;
        for (std::size_t i = 0; i < bytes; ++i) length = length << 8 | p[at++];
    } else if (length == 0x80) {
        return false;
    }
    if (length > n - at) return false;
    out.value = p + at;
    out.length = length;
    at += length;
    return true;
}

// An unsigned INTEGER (tag 02) of one to three bytes.
bool integer(const uint8_t* p, std::size_t n, std::size_t& at, std::size_t& out) {
    Object o;
    if (!next(p, n, at, o) || o.tag != 0x02 || o.length == 0 || o.length > 3) return false;
    out = 0;
    for (std::size_t i = 0; i < o.length; ++i) out = out << 8 | o.value[i];
    return true;
}

}  // namespace

std::unique_ptr<AtrInfo> AtrInfo::fromEncoded(const core::IntBuffer<uint8_t>& bytes) {
    const uint8_t* p = bytes.ptr();
    const std::size_t n = bytes.size();
    auto info = std::make_unique<AtrInfo>();
    bool capabilities = false;  // a 47 seen, whatever its length
    for (std::size_t at = 0; at < n;) {
        if (p[at] == 0x00 || p[at] == 0xFF) {
            ++at;
            continue;
        }
        Object o;
        if (!next(p, n, at, o)) return nullptr;
        if (o.tag == 0x47) {
            if (capabilities) return nullptr;
            capabilities = true;
            if (o.length >= 3) info->capabilitiesOfferExtendedLength = (o.value[2] & 0x40) != 0;
        } else if (o.tag == 0x7F66) {
            if (info->maxCommand) return nullptr;
            std::size_t in = 0, command = 0, response = 0;
            if (!integer(o.value, o.length, in, command) || !integer(o.value, o.length, in, response)) return nullptr;
            info->maxCommand = command;
            info->maxResponse = response;
        }
    }
    return info;
}

bool AtrInfo::extendedLength() const {
    if (capabilitiesOfferExtendedLength == false) return false;
    if (maxCommand) return *maxCommand > kShortCommand || *maxResponse > kShortResponse;
    return capabilitiesOfferExtendedLength.value_or(false);
}

std::size_t AtrInfo::maxNc() const {
    if (!maxCommand) return 65535;
    // Header, Lc in three bytes and Le in two.
    return *maxCommand > 9 ? std::min<std::size_t>(*maxCommand - 9, 65535) : 0;
}

std::size_t AtrInfo::maxNe() const {
    if (!maxResponse) return 65536;
    return *maxResponse > 2 ? std::min<std::size_t>(*maxResponse - 2, 65536) : 0;
}

}  // namespace chipcore::iso7816
