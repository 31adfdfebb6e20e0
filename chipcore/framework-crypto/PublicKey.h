// Keys with a public value that travels on its own (EC point, DH value).
#pragma once

#include <cstdint>
#include <vector>

#include "chipcore/framework-crypto/Key.h"

namespace chipcore::crypto {

class PublicKey : public Key {
public:
    ~PublicKey() override = default;
    virtual std::vector<uint8_t> publicKey() const = 0;
};

}  // namespace chipcore::crypto
