// Builder of MseSetAuthenticationProtocolCApdu.
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/MseSetAuthenticationProtocolCApdu.h"

namespace chipcore::iso7816 {

class MseSetAuthenticationProtocolCApduBuilder {
public:
    virtual ~MseSetAuthenticationProtocolCApduBuilder() = default;

    MseSetAuthenticationProtocolCApduBuilder& algorithmReference(uint8_t a) {
        m_alg = AlgorithmReference(a);
        return *this;
    }
    // Stores k AND 9F.
    virtual MseSetAuthenticationProtocolCApduBuilder& referenceDataQualifier(uint8_t k) {
        m_key = ReferenceDataQualifier(k);
        return *this;
    }
    virtual std::unique_ptr<MseSetAuthenticationProtocolCApdu> build() {
        return std::make_unique<MseSetAuthenticationProtocolCApdu>(m_alg, m_key);
    }

protected:
    AlgorithmReference m_alg{0};
    ReferenceDataQualifier m_key{0};
};

}  // namespace chipcore::iso7816
