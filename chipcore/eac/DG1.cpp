/*
 * Decodes two data groups with a TemplateBuilder told the expected outer tag and mandatory child.
 * DG1 keeps the child's bytes as a string and overwrites them on destruction; DG3 keeps nothing.
 */
#include "chipcore/eac/DG1.h"

#include "chipcore/iso7816/tlv/ElementFactory.h"
#include "chipcore/iso7816/tlv/OctetString.h"
#include "chipcore/iso7816/tlv/TemplateBuilder.h"

namespace chipcore::icao {

using iso7816::BerTag;

DG1::DG1(std::string mrz) : m_mrz(std::move(mrz)) {}

DG1::~DG1() {
    if (!m_mrz.empty()) core::detail::zeroize(m_mrz.data(), m_mrz.size());
}

std::unique_ptr<DG1> DG1::fromEncoded(const core::IntBuffer<uint8_t>& encoded) {
    iso7816::TemplateBuilder reader;
    reader.topLevelTag(BerTag(0x61)).mandatoryChild(BerTag(0x5F1F), iso7816::makeOctetString);
    std::string mrz;
    if (reader.acceptEncoded(encoded.ptr(), encoded.size())) {
        const std::unique_ptr<iso7816::OctetString> zone = reader.moveOctetStringElement(BerTag(0x5F1F));
        // The zone is copied by length, byte for byte: 61 05 5F 1F 02 41 42 gives "AB".
        if (zone && !zone->empty()) mrz.assign(reinterpret_cast<const char*>(zone->ptr()), zone->size());
    }
    return std::make_unique<DG1>(std::move(mrz));
}

std::unique_ptr<DG3> DG3::fromEncoded(const core::IntBuffer<uint8_t>& encoded) {
    iso7816::TemplateBuilder reader;
    reader.topLevelTag(BerTag(0x63)).mandatoryChild(BerTag(0x7F61), iso7816::makeOctetString);
    // Accepted or not, the caller gets the same null and can't tell the two apart.
    reader.acceptEncoded(encoded.ptr(), encoded.size());
    // What the reader collected goes with it.
    return nullptr;
}

}  // namespace chipcore::icao
