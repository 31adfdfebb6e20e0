#include "chipcore/iso7816/tlv/DataObject.h"

#include <stdexcept>

#include "chipcore/iso7816/tlv/BerLength.h"

namespace chipcore::iso7816 {

namespace {

std::size_t checkedValueSize(std::size_t s) {
    if (s > BerLength::kMaxValue) throw std::length_error("BER-TLV value longer than 65535 bytes");
    return s;
}

}  // namespace

std::size_t DataObject::encodedSize() const {
    const std::size_t s = checkedValueSize(encodedValueSize());
    return m_tag.encodedSize() + BerLength(s).encodedSize() + s;
}

std::size_t DataObject::encoded(unsigned char* out) const {
    const std::size_t s = checkedValueSize(encodedValueSize());
    std::size_t n = m_tag.encoded(out);
    n += BerLength(s).encoded(out + n);
    n += encodedValue(out + n);
    return n;
}

std::unique_ptr<BerTag> DataObject::checkStructure(const unsigned char* p, std::size_t n) {
    const std::size_t t = BerTag::encodedSize(p, n);
    if (t == 0) return nullptr;
    std::unique_ptr<BerTag> tag = BerTag::fromEncoded(p, t);
    const std::size_t l = BerLength::encodedSize(p + t, n - t);
    std::unique_ptr<BerLength> length = BerLength::fromEncoded(p + t, l);
    if (!tag || !length || t + l + length->value != n) return nullptr;
    return tag;
}

const unsigned char* DataObject::unwrapTag(const BerTag& expected, const unsigned char* p, std::size_t n) {
    const std::size_t t = BerTag::encodedSize(p, n);
    if (t == 0 || BerTag(p, t) != expected) return nullptr;
    const std::size_t l = BerLength::encodedSize(p + t, n - t);
    if (l == 0) return nullptr;
    return p + t + l;
}

std::size_t DataObject::optionnalDataObjectSize(const BerTag& tag, const DataElement* value) {
    if (value == nullptr) return 0;
    const std::size_t s = value->encodedSize();
    return tag.encodedSize() + s + BerLength::encodedSize(s);
}

}  // namespace chipcore::iso7816
