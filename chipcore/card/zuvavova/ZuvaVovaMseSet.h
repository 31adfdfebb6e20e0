// MANAGE SECURITY ENVIRONMENT SET of the combined ICAO card: the key reference comes first,
// 84 01 key then 80 01 algorithm reference, with P1 41 and the template tag as P2.
#pragma once

#include "chipcore/iso7816/commands/MseSetCApduBuilder.h"

namespace chipcore::zuvavova {

class MseSetCApdu : public iso7816::MseSetCApdu {
public:
    MseSetCApdu(uint8_t algorithm, uint8_t key, uint8_t p1, uint8_t p2)
        : iso7816::MseSetCApdu(iso7816::AlgorithmReference(algorithm), iso7816::AlgorithmLongReference(0),
                               iso7816::ReferenceDataQualifier(key), p1, p2),
          m_algorithm(algorithm),
          m_key(key) {}
    std::size_t getNc() const override { return 6; }
    std::size_t getCData(uint8_t* out) const override;

private:
    uint8_t m_algorithm;
    uint8_t m_key;
};

class MseSetCApduBuilder : public iso7816::MseSetCApduBuilder {
public:
    // The key reference as it is, unmasked.
    MseSetCApduBuilder& referenceDataQualifier(uint8_t k) override {
        m_qualifier = k;
        return *this;
    }
    std::unique_ptr<iso7816::MseSetCApdu> build() override;

private:
    uint8_t m_qualifier = 0;
};

}  // namespace chipcore::zuvavova
