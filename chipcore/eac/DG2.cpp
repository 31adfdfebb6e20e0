/*
 * Checks for the outer tag 75, then hands the element's contents to the group parser.
 */
#include "chipcore/eac/DG2.h"

#include "chipcore/iso7816/tlv/ImplicitOctetString.h"

namespace chipcore::icao {

DG2::DG2(const core::IntBuffer<uint8_t>& group) : m_group(iso7816::BiometricInfoTemplateGroup::fromEncoded(group)) {}

DG2::~DG2() = default;

std::unique_ptr<DG2> DG2::fromEncoded(const core::IntBuffer<uint8_t>& encoded) {
    auto element = iso7816::ImplicitOctetString::fromEncoded(encoded);
    if (!element || element->getTag() != iso7816::BerTag(0x75)) return nullptr;
    // Unreadable contents still give an object here, with group() null.
    return std::make_unique<DG2>(element->getValue(true));
}

}  // namespace chipcore::icao
