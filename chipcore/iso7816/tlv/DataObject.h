// A BER-TLV data object: tag, shortest definite length and a value supplied by the subclass.
#pragma once

#include <memory>

#include "chipcore/iso7816/tlv/BerTag.h"

namespace chipcore::iso7816 {

class DataObject : public DataElement {
public:
    explicit DataObject(const BerTag& tag) : m_tag(tag) {}

    BerTag getTag() const { return m_tag; }

    // A value of more than 65,535 bytes has no length field here and raises std::length_error.
    std::size_t encodedSize() const override;
    std::size_t encoded(unsigned char* out) const override;
    using DataElement::encoded;
    virtual std::size_t encodedValueSize() const = 0;
    virtual std::size_t encodedValue(unsigned char* out) const = 0;

    // The leading tag when p holds exactly one tag, one length field and that many value bytes.
    static std::unique_ptr<BerTag> checkStructure(const unsigned char* p, std::size_t n);
    // The first value byte when the leading tag is expected and a readable length field follows;
    // otherwise null. The length is not compared with n: callers take the rest of the input.
    static const unsigned char* unwrapTag(const BerTag& expected, const unsigned char* p, std::size_t n);
    // Size of the data object that would carry value under tag; 0 for a null value.
    static std::size_t optionnalDataObjectSize(const BerTag& tag, const DataElement* value);

protected:
    BerTag m_tag;
};

}  // namespace chipcore::iso7816
