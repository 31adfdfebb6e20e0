#include "chipcore/card/piv/PivContainers.h"

#include <algorithm>

#include "chipcore/core/GZip.h"
#include "chipcore/iso7816/tlv/DataElementBuilder.h"

namespace chipcore::piv {

std::vector<uint8_t> extractSerialFromCHUID(const std::vector<uint8_t>& chuid) {
    if (chuid.empty()) return {};
    iso7816::DataElementBuilder b;
    if (!b.acceptEncoded(chuid.data(), chuid.size())) return {};
    const core::IntBuffer<uint8_t> guid = b.moveOctetStringValue(iso7816::BerTag(0x34), {});
    if (guid.size() == 16) {
        bool zero = true;
        for (std::size_t i = 0; i < 16; ++i) zero = zero && guid.ptr()[i] == 0;
        if (!zero) return guid.data();
    }
    const std::vector<uint8_t> fascn = b.moveOctetStringValue(iso7816::BerTag(0x30), {}).data();
    if (fascn.empty()) return {};
    if (fascn.size() == 25 && fascn[0] == 0xD4 && fascn[1] == 0xE7 && fascn[2] == 0x39 && (fascn[3] & 0x80))
        return fascn;
    return std::vector<uint8_t>(fascn.begin(), fascn.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(16, fascn.size())));
}

namespace {

// The tag and length of the BER-TLV at offset at: false when they are cut or malformed.
bool header(const std::vector<uint8_t>& in, std::size_t at, std::size_t& tagLength, std::size_t& length,
            std::size_t& lengthBytes) {
    const std::size_t n = in.size();
    if (at >= n) return false;
    std::size_t i = at + 1;
    if ((in[at] & 0x1F) == 0x1F) {
        while (i < n && (in[i] & 0x80)) ++i;
        if (i >= n || i - at > 2) return false;
        ++i;
    }
    tagLength = i - at;
    if (i >= n) return false;
    const uint8_t first = in[i];
    if (first < 0x80) {
        length = first;
        lengthBytes = 1;
        return true;
    }
    const std::size_t count = first & 0x7F;
    if (count == 0 || count > 3 || i + count >= n) return false;
    length = 0;
    for (std::size_t k = 1; k <= count; ++k) length = length << 8 | in[i + k];
    lengthBytes = 1 + count;
    return true;
}

}  // namespace

std::vector<uint8_t> wholeChuidElements(const std::vector<uint8_t>& head) {
    std::size_t at = 0, end = head.size();
    std::size_t tagLength = 0, length = 0, lengthBytes = 0;
    if (!head.empty() && head[0] == 0x53) {
        if (!header(head, 0, tagLength, length, lengthBytes)) return {};
        at = tagLength + lengthBytes;
        end = std::min(end, at + length);
    }
    const std::size_t from = at;
    while (at < end) {
        if (!header(head, at, tagLength, length, lengthBytes)) break;
        const std::size_t size = tagLength + lengthBytes + length;
        if (size > end - at) break;
        at += size;
    }
    return std::vector<uint8_t>(head.begin() + static_cast<std::ptrdiff_t>(from),
                                head.begin() + static_cast<std::ptrdiff_t>(at));
}

std::unique_ptr<std::vector<uint8_t>> unzipCertificate(const std::vector<uint8_t>& data) {
    auto out = std::make_unique<std::vector<uint8_t>>();
    std::vector<uint8_t> inflated;
    if (compress::GZip::decompress_auto(data, inflated) && inflated.size() <= kMaxInflatedCertificate)
        *out = std::move(inflated);
    return out;
}

bool certificateFromContainer(const std::vector<uint8_t>& value, std::vector<uint8_t>& certificate) {
    iso7816::DataElementBuilder b;
    if (value.empty() || !b.acceptEncoded(value.data(), value.size())) return false;
    const std::vector<uint8_t> body = b.moveOctetStringValue(iso7816::BerTag(0x70), {}).data();
    const std::vector<uint8_t> info = b.moveOctetStringValue(iso7816::BerTag(0x71), {}).data();
    if (body.empty()) return false;
    if (info.empty() || (info[0] & 0x01) == 0) {
        certificate = body;
        return true;
    }
    std::vector<uint8_t> inflated;
    if (!compress::GZip::decompress_auto(body, inflated) || inflated.empty() ||
        inflated.size() > kMaxInflatedCertificate)
        return false;
    certificate = std::move(inflated);
    return true;
}

}  // namespace chipcore::piv
