// Base of the basic security commands: P1 an algorithm reference, P2 a reference data qualifier.
#pragma once

#include <utility>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/iso7816/CommandApdu.h"
#include "chipcore/iso7816/commands/AlgorithmReference.h"
#include "chipcore/iso7816/commands/ReferenceDataQualifier.h"

namespace chipcore::iso7816 {

class BasicSecurityHandlingCApdu : public ClaInsCApdu {
public:
    BasicSecurityHandlingCApdu(uint8_t cla, uint8_t ins, const AlgorithmReference& p1,
                               const ReferenceDataQualifier& p2)
        : ClaInsCApdu(cla, ins), m_p1(p1), m_p2(p2) {}

    uint8_t getP1() const override { return m_p1; }
    uint8_t getP2() const override { return m_p2; }

protected:
    // P1 carries a command qualifier in some commands, so it is kept as a plain byte here.
    BasicSecurityHandlingCApdu(uint8_t cla, uint8_t ins, uint8_t p1, const ReferenceDataQualifier& p2)
        : ClaInsCApdu(cla, ins), m_p1(p1), m_p2(p2) {}

    AlgorithmReference m_p1;
    ReferenceDataQualifier m_p2;
};

// A basic security command with a data field and Ne as given, as the authenticate commands carry them.
class BasicSecurityDataCApdu : public BasicSecurityHandlingCApdu {
public:
    std::size_t getNc() const override { return m_data.size(); }
    std::size_t getCData(uint8_t* out) const override { return m_data.copy(out); }
    std::size_t getNe() const override { return m_ne; }

protected:
    BasicSecurityDataCApdu(uint8_t cla, uint8_t ins, const AlgorithmReference& p1,
                           const ReferenceDataQualifier& p2, core::IntBuffer<uint8_t>&& data, std::size_t ne)
        : BasicSecurityHandlingCApdu(cla, ins, p1, p2), m_data(std::move(data)), m_ne(ne) {}

private:
    core::IntBuffer<uint8_t> m_data;
    std::size_t m_ne;
};

}  // namespace chipcore::iso7816
