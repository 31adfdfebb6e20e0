// Builder of ExternalAuthenticateCApdu.
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/ExternalAuthenticateCApdu.h"

namespace chipcore::iso7816 {

class ExternalAuthenticateCApduBuilder {
public:
    ExternalAuthenticateCApduBuilder& ne(std::size_t n) {
        m_ne = n;
        return *this;
    }
    ExternalAuthenticateCApduBuilder& referenceDataQualifier(const ReferenceDataQualifier& q) {
        m_rdq = q;
        return *this;
    }
    ExternalAuthenticateCApduBuilder& cdata(core::IntBuffer<uint8_t>&& b) {
        m_data = std::move(b);
        return *this;
    }
    ExternalAuthenticateCApduBuilder& cdata(const uint8_t* p, std::size_t n) {
        m_data.assign(p, n);
        return *this;
    }
    // The data moves into the command.
    std::unique_ptr<ExternalAuthenticateCApdu> build() {
        return std::make_unique<ExternalAuthenticateCApdu>(m_rdq, std::move(m_data), m_ne);
    }

private:
    std::size_t m_ne = 256;
    core::IntBuffer<uint8_t> m_data;
    ReferenceDataQualifier m_rdq{0};
};

}  // namespace chipcore::iso7816
