#include "chipcore/iso7816/tlv/DataElementBuilder.h"

#include "chipcore/iso7816/tlv/BerLength.h"

namespace chipcore::iso7816 {

namespace {

// Takes the element out when it is of kind T; an element of another kind is destroyed.
template <typename T>
std::unique_ptr<T> downcast(std::unique_ptr<DataElement> element) {
    T* typed = dynamic_cast<T*>(element.get());
    if (typed == nullptr) return nullptr;
    element.release();
    return std::unique_ptr<T>(typed);
}

}  // namespace

ElementFactory DataElementBuilder::getFactoryMethod(const BerTag&) {
    return makeOctetString;
}

bool DataElementBuilder::appendDataObject(const BerTag& tag, std::unique_ptr<DataElement>&& element) {
    m_elements.emplace_back(tag, std::move(element));
    return true;
}

bool DataElementBuilder::acceptEncoded(const unsigned char* p, std::size_t n) {
    if (p == nullptr) return n == 0;
    std::size_t pos = 0;
    while (pos < n) {
        const std::size_t t = BerTag::encodedSize(p + pos, n - pos);
        if (t == 0) return false;
        const BerTag tag(p + pos, t);
        ElementFactory factory = getFactoryMethod(tag);
        if (factory == nullptr) return false;
        pos += t;
        const std::size_t l = BerLength::encodedSize(p + pos, n - pos);
        if (l == 0) return false;
        const std::size_t length = BerLength(p + pos, l).value;
        pos += l;
        if (length > n - pos) return false;
        std::unique_ptr<DataElement> element = factory(p + pos, length);
        if (element) {
            if (!appendDataObject(tag, std::move(element))) return false;
        } else if (length > 0) {
            return false;
        }
        pos += length;
    }
    return true;
}

std::unique_ptr<DataElement> DataElementBuilder::moveElement(const BerTag& tag) {
    for (auto it = m_elements.begin(); it != m_elements.end(); ++it) {
        if (it->first == tag) {
            std::unique_ptr<DataElement> element = std::move(it->second);
            m_elements.erase(it);
            return element;
        }
    }
    return nullptr;
}

std::unique_ptr<OctetString> DataElementBuilder::moveOctetStringElement(const BerTag& tag) {
    return downcast<OctetString>(moveElement(tag));
}

std::unique_ptr<ByteElement> DataElementBuilder::moveByteElement(const BerTag& tag) {
    return downcast<ByteElement>(moveElement(tag));
}

std::unique_ptr<ShortElement> DataElementBuilder::moveShortElement(const BerTag& tag) {
    return downcast<ShortElement>(moveElement(tag));
}

unsigned char DataElementBuilder::moveByteValue(const BerTag& tag, unsigned char fallback) {
    std::unique_ptr<ByteElement> e = moveByteElement(tag);
    return e ? static_cast<unsigned char>(*e) : fallback;
}

unsigned short DataElementBuilder::moveShortValue(const BerTag& tag, unsigned short fallback) {
    std::unique_ptr<ShortElement> e = moveShortElement(tag);
    return e ? static_cast<unsigned short>(*e) : fallback;
}

core::IntBuffer<uint8_t> DataElementBuilder::moveOctetStringValue(const BerTag& tag,
                                                                  const core::IntBuffer<uint8_t>& fallback) {
    std::unique_ptr<OctetString> e = moveOctetStringElement(tag);
    if (!e) return fallback;
    return core::IntBuffer<uint8_t>(std::move(static_cast<core::IntBuffer<uint8_t>&>(*e)));
}

}  // namespace chipcore::iso7816
