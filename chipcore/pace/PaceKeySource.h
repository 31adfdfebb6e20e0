// Where the key pairs and the integrated-mapping nonce of a PACE run come from: the
// secure generator, or values a test installs to replay published examples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/framework-crypto/DomainParameter.h"
#include "chipcore/framework-crypto/Key.h"

namespace chipcore::pace {

class PaceKeySource {
public:
    virtual ~PaceKeySource() = default;
    // A fresh DHKey or ECKey on the parameters; null when none can be made.
    virtual std::unique_ptr<crypto::Key> keyPair(const crypto::DomainParameter& parameters);
    virtual core::IntBuffer<uint8_t> nonce(std::size_t length);

    static PaceKeySource& current();
    // Test seam: null restores the secure generator. Not for concurrent use.
    static void install(PaceKeySource* source);
};

}  // namespace chipcore::pace
