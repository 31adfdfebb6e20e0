// Data group 1 of a travel-document chip: the machine-readable zone, 61 { 5F1F zone }.
#pragma once

#include <memory>
#include <string>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/eac/DG2.h"

namespace chipcore::icao {

class DG1 : public DataGroup {
public:
    explicit DG1(std::string mrz);
    ~DG1() override;

    // Never null: bytes that are not a DG1 template give a group with an empty zone.
    static std::unique_ptr<DG1> fromEncoded(const core::IntBuffer<uint8_t>& encoded);

    const std::string& getMrz() const { return m_mrz; }
    // A DG1 is never written back.
    std::size_t encodedSize() const override { return 0; }
    std::size_t encoded(uint8_t*) const override { return 0; }

private:
    std::string m_mrz;
};

// Data group 3 of a travel-document chip: the fingerprints, 63 { 7F61 group }. The group is
// checked and let go: no instance is ever made.
class DG3 : public DataGroup {
public:
    DG3() = delete;
    // Always null.
    static std::unique_ptr<DG3> fromEncoded(const core::IntBuffer<uint8_t>& encoded);
};

}  // namespace chipcore::icao
