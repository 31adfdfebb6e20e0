// Builder of InternalAuthenticateCApdu.
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/InternalAuthenticateCApdu.h"

namespace chipcore::iso7816 {

class InternalAuthenticateCApduBuilder {
public:
    InternalAuthenticateCApduBuilder& algorithmReference(const AlgorithmReference& a) {
        m_alg = a;
        return *this;
    }
    InternalAuthenticateCApduBuilder& referenceDataQualifier(const ReferenceDataQualifier& q) {
        m_rdq = q;
        return *this;
    }
    InternalAuthenticateCApduBuilder& cdata(core::IntBuffer<uint8_t>&& b) {
        m_data = std::move(b);
        return *this;
    }
    InternalAuthenticateCApduBuilder& cdata(const uint8_t* p, std::size_t n) {
        m_data.assign(p, n);
        return *this;
    }
    InternalAuthenticateCApduBuilder& ne(std::size_t n) {
        m_ne = n;
        return *this;
    }
    // The data moves into the command.
    std::unique_ptr<InternalAuthenticateCApdu> build() {
        return std::make_unique<InternalAuthenticateCApdu>(m_alg, m_rdq, std::move(m_data), m_ne);
    }

private:
    AlgorithmReference m_alg{0};
    ReferenceDataQualifier m_rdq{0};
    core::IntBuffer<uint8_t> m_data;
    std::size_t m_ne = 256;
};

}  // namespace chipcore::iso7816
