// Builder of GenerateAsymmetricKeyPairCApdu.
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/GenerateAsymmetricKeyPairCApdu.h"

namespace chipcore::iso7816 {

class GenerateAsymmetricKeyPairCApduBuilder {
public:
    GenerateAsymmetricKeyPairCApduBuilder& oddIns(bool odd) {
        m_odd = odd;
        return *this;
    }
    GenerateAsymmetricKeyPairCApduBuilder& proprietary(bool p) {
        m_proprietary = p;
        return *this;
    }
    GenerateAsymmetricKeyPairCApduBuilder& keyReference(uint8_t k) {
        m_keyReference = k;
        return *this;
    }
    GenerateAsymmetricKeyPairCApduBuilder& operation(GenerateAsymmetricKeyPairCApdu::KeyOperation op) {
        m_operation = op;
        return *this;
    }
    GenerateAsymmetricKeyPairCApduBuilder& cdata(core::IntBuffer<uint8_t>&& d) {
        m_data = std::move(d);
        return *this;
    }
    GenerateAsymmetricKeyPairCApduBuilder& ne(std::size_t n) {
        m_ne = n;
        return *this;
    }
    // The data moves into the command.
    std::unique_ptr<GenerateAsymmetricKeyPairCApdu> build() {
        return std::make_unique<GenerateAsymmetricKeyPairCApdu>(m_proprietary, m_odd, m_keyReference,
                                                                m_operation, std::move(m_data), m_ne);
    }

private:
    bool m_odd = false;
    bool m_proprietary = false;
    uint8_t m_keyReference = 0;
    GenerateAsymmetricKeyPairCApdu::KeyOperation m_operation = GenerateAsymmetricKeyPairCApdu::Generate;
    core::IntBuffer<uint8_t> m_data;
    std::size_t m_ne = 256;
};

}  // namespace chipcore::iso7816
