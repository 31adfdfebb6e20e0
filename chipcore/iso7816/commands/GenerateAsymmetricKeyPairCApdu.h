// GENERATE ASYMMETRIC KEY PAIR (46, odd 47): P1 the operation, P2 the key reference.
#pragma once

#include <memory>

#include "chipcore/iso7816/CommandApdu.h"

namespace chipcore::iso7816 {

class GenerateAsymmetricKeyPairCApdu : public ClaInsCApdu {
public:
    enum KeyOperation : int32_t { Generate = 0x00, ReadPublicKey = 0x81 };

    // Class byte 80 when proprietary; Ne is stored unchanged.
    GenerateAsymmetricKeyPairCApdu(bool proprietary, bool oddIns, uint8_t keyReference,
                                   KeyOperation operation, core::IntBuffer<uint8_t>&& data, std::size_t ne)
        : ClaInsCApdu(proprietary ? 0x80 : 0x00, oddIns ? 0x47 : 0x46),
          m_odd(oddIns),
          m_keyReference(keyReference),
          m_operation(operation),
          m_data(std::move(data)),
          m_ne(ne) {}
    GenerateAsymmetricKeyPairCApdu(bool oddIns, uint8_t keyReference, KeyOperation operation,
                                   core::IntBuffer<uint8_t>&& data, std::size_t ne)
        : GenerateAsymmetricKeyPairCApdu(false, oddIns, keyReference, operation, std::move(data), ne) {}

    uint8_t getP1() const override { return static_cast<uint8_t>(m_operation); }
    uint8_t getP2() const override { return m_keyReference; }
    std::size_t getNc() const override { return m_data.size(); }
    std::size_t getCData(uint8_t* out) const override { return m_data.copy(out); }
    std::size_t getNe() const override { return m_ne; }

private:
    bool m_odd;
    uint8_t m_keyReference;
    KeyOperation m_operation;
    core::IntBuffer<uint8_t> m_data;
    std::size_t m_ne;
};

}  // namespace chipcore::iso7816
