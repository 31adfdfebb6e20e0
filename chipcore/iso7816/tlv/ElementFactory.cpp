/*
 * Adapts the static decoders of the element classes to the one function signature that a template
 * rule can store. Each wrapper passes pointer and length on unchanged, so the length checks stay
 * in the element classes, and a null from them reaches the caller as a null DataElement. The
 * wrappers keep no state.
 */
#include "chipcore/iso7816/tlv/ElementFactory.h"

#include "chipcore/iso7816/tlv/ImplicitByteElement.h"
#include "chipcore/iso7816/tlv/ImplicitNullElement.h"
#include "chipcore/iso7816/tlv/ImplicitOctetString.h"
#include "chipcore/iso7816/tlv/ImplicitShortElement.h"
#include "chipcore/iso7816/tlv/LongElement.h"

namespace chipcore::iso7816 {

std::unique_ptr<DataElement> makeByteElement(const unsigned char* value, std::size_t length) {
    return ByteElement::fromEncoded(value, length);
}
std::unique_ptr<DataElement> makeShortElement(const unsigned char* value, std::size_t length) {
    return ShortElement::fromEncoded(value, length);
}
std::unique_ptr<DataElement> makeLongElement(const unsigned char* value, std::size_t length) {
    return LongElement::fromEncoded(value, length);
}
// Constructs directly because a byte string has no length to reject: a null pointer or a zero
// length gives an empty string, not a null element.
std::unique_ptr<DataElement> makeOctetString(const unsigned char* value, std::size_t length) {
    return std::make_unique<OctetString>(value, length);
}
std::unique_ptr<DataElement> makeImplicitByteElement(const unsigned char* value, std::size_t length) {
    return ImplicitByteElement::fromEncoded(value, length);
}
std::unique_ptr<DataElement> makeImplicitShortElement(const unsigned char* value, std::size_t length) {
    return ImplicitShortElement::fromEncoded(value, length);
}
std::unique_ptr<DataElement> makeImplicitOctetString(const unsigned char* value, std::size_t length) {
    return ImplicitOctetString::fromEncoded(value, length);
}
std::unique_ptr<DataElement> makeImplicitNullElement(const unsigned char* value, std::size_t length) {
    return ImplicitNullElement::fromEncoded(value, length);
}

}  // namespace chipcore::iso7816
