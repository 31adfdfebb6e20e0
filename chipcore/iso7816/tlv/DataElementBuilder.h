// Parses a run of BER-TLV data objects into owned elements and hands them out again by tag.
#pragma once

#include <list>
#include <memory>
#include <utility>

#include "chipcore/iso7816/tlv/BerTag.h"
#include "chipcore/iso7816/tlv/ByteElement.h"
#include "chipcore/iso7816/tlv/ElementFactory.h"
#include "chipcore/iso7816/tlv/OctetString.h"
#include "chipcore/iso7816/tlv/ShortElement.h"

namespace chipcore::iso7816 {

class DataElementBuilder {
public:
    using ElementList = std::list<std::pair<BerTag, std::unique_ptr<DataElement>>>;

    DataElementBuilder() = default;
    DataElementBuilder(const DataElementBuilder&) = delete;
    DataElementBuilder& operator=(const DataElementBuilder&) = delete;
    virtual ~DataElementBuilder() = default;

    // makeOctetString for every tag.
    virtual ElementFactory getFactoryMethod(const BerTag& tag);
    // Appends the pair to the element list.
    virtual bool appendDataObject(const BerTag& tag, std::unique_ptr<DataElement>&& element);
    // Parses data objects back to back; true when the parse reached the end of the input exactly.
    // Elements met before a stop stay in the list.
    virtual bool acceptEncoded(const unsigned char* p, std::size_t n);
    virtual ElementList& getElementList() { return m_elements; }

    // The first element with the tag, taken out of the list; null (or the fallback) when none.
    std::unique_ptr<DataElement> moveElement(const BerTag& tag);
    std::unique_ptr<OctetString> moveOctetStringElement(const BerTag& tag);
    std::unique_ptr<ByteElement> moveByteElement(const BerTag& tag);
    std::unique_ptr<ShortElement> moveShortElement(const BerTag& tag);
    unsigned char moveByteValue(const BerTag& tag, unsigned char fallback);
    unsigned short moveShortValue(const BerTag& tag, unsigned short fallback);
    core::IntBuffer<uint8_t> moveOctetStringValue(const BerTag& tag,
                                                  const core::IntBuffer<uint8_t>& fallback);

protected:
    ElementList m_elements;
};

}  // namespace chipcore::iso7816
