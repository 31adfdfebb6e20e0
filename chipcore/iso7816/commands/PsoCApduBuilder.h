// Common builder of the PERFORM SECURITY OPERATION commands.
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/PsoCApdu.h"

namespace chipcore::iso7816 {

template <typename Builder, typename Command>
class PsoCApduBuilder {
public:
    Builder& data(core::IntBuffer<uint8_t>&& d) {
        m_data = std::move(d);
        return self();
    }
    Builder& data(const uint8_t* p, std::size_t n) {
        m_data.assign(p, n);
        return self();
    }
    Builder& ne(std::size_t n) {
        m_ne = n;
        return self();
    }
    // The data moves into the command.
    std::unique_ptr<Command> build() { return std::make_unique<Command>(m_cla, std::move(m_data), m_ne); }

protected:
    PsoCApduBuilder() = default;
    ~PsoCApduBuilder() = default;
    Builder& self() { return static_cast<Builder&>(*this); }

    core::IntBuffer<uint8_t> m_data;
    uint8_t m_cla = 0x00;
    std::size_t m_ne = 256;
};

}  // namespace chipcore::iso7816
