// Factories that turn the value bytes of a template child into an element; null when the bytes
// do not fit the element.
#pragma once

#include <memory>

#include "chipcore/iso7816/tlv/DataElement.h"

namespace chipcore::iso7816 {

using ElementFactory = std::unique_ptr<DataElement> (*)(const unsigned char* value, std::size_t length);

std::unique_ptr<DataElement> makeByteElement(const unsigned char* value, std::size_t length);
std::unique_ptr<DataElement> makeShortElement(const unsigned char* value, std::size_t length);
std::unique_ptr<DataElement> makeLongElement(const unsigned char* value, std::size_t length);
// Never null.
std::unique_ptr<DataElement> makeOctetString(const unsigned char* value, std::size_t length);
// The value bytes must themselves be a complete data object.
std::unique_ptr<DataElement> makeImplicitByteElement(const unsigned char* value, std::size_t length);
std::unique_ptr<DataElement> makeImplicitShortElement(const unsigned char* value, std::size_t length);
std::unique_ptr<DataElement> makeImplicitOctetString(const unsigned char* value, std::size_t length);
std::unique_ptr<DataElement> makeImplicitNullElement(const unsigned char* value, std::size_t length);

}  // namespace chipcore::iso7816
