// Control reference template AC of key-pair generation: 80 01 algorithm, optionally 81 parameter.
#pragma once

#include "chipcore/iso7816/tlv/DataObject.h"
#include "chipcore/iso7816/tlv/OctetString.h"

namespace chipcore::iso7816 {

class AsymmetricGenerationParameterElement : public DataObject {
public:
    static inline const BerTag templateTag{0xAC};

    explicit AsymmetricGenerationParameterElement(unsigned char algorithm)
        : DataObject(templateTag), m_algorithm(algorithm) {}
    AsymmetricGenerationParameterElement(unsigned char algorithm, const unsigned char* p, std::size_t n)
        : DataObject(templateTag), m_algorithm(algorithm), m_parameter(std::make_unique<OctetString>(p, n)) {}
    AsymmetricGenerationParameterElement(unsigned char algorithm, core::IntBuffer<uint8_t>&& parameter)
        : DataObject(templateTag),
          m_algorithm(algorithm),
          m_parameter(std::make_unique<OctetString>(std::move(parameter))) {}

    std::size_t encodedValueSize() const override;
    std::size_t encodedValue(unsigned char* out) const override;

private:
    unsigned char m_algorithm;
    std::unique_ptr<OctetString> m_parameter;
};

}  // namespace chipcore::iso7816
