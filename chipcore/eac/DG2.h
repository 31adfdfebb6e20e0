// Data group 2 of a travel-document chip: the biometric information template group
// of the holder's face under tag 75.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/iso7816/records/BiometricTemplate.h"

namespace chipcore::icao {

class DataGroup {
public:
    virtual ~DataGroup() = default;
    virtual std::size_t encodedSize() const = 0;
    virtual std::size_t encoded(uint8_t* out) const = 0;
};

class DG2 : public DataGroup {
public:
    // The whole buffer read as a group, without the 75 wrapper.
    explicit DG2(const core::IntBuffer<uint8_t>& group);
    ~DG2() override;

    // One element with tag 75 filling the buffer exactly; null otherwise.
    static std::unique_ptr<DG2> fromEncoded(const core::IntBuffer<uint8_t>& encoded);

    // Null when the group could not be read.
    const iso7816::BiometricInfoTemplateGroup* group() const { return m_group.get(); }
    // A DG2 is never written back.
    std::size_t encodedSize() const override { return 0; }
    std::size_t encoded(uint8_t*) const override { return 0; }

private:
    std::unique_ptr<iso7816::BiometricInfoTemplateGroup> m_group;
};

}  // namespace chipcore::icao
