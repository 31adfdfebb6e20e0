// Builder of CreateFileCApdu.
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/CreateFileCApdu.h"

namespace chipcore::iso7816 {

class CreateFileCApduBuilder {
public:
    CreateFileCApduBuilder(uint8_t p1, uint8_t p2) : m_p1(p1), m_p2(p2) {}
    explicit CreateFileCApduBuilder(const core::IntBuffer<uint8_t>& fcp) : m_fcp(fcp) {}

    // Replaces P2.
    CreateFileCApduBuilder& fid(uint8_t v) {
        m_p2 = v;
        return *this;
    }
    std::unique_ptr<CreateFileCApdu> build() const {
        if (m_fcp.empty()) return std::make_unique<CreateFileCApdu>(m_p1, m_p2);
        return std::make_unique<CreateFileCApdu>(m_fcp);
    }

private:
    uint8_t m_p1 = 0;
    uint8_t m_p2 = 0;
    core::IntBuffer<uint8_t> m_fcp;
};

}  // namespace chipcore::iso7816
