#include "chipcore/card/piv/PivContainers.h"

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
