// Secrets handed to the card layer: whether one is there, and its clear value in an erasing
// buffer for the one command that carries it.
#pragma once

#include "chipcore/core/IntBuffer.h"
#include "chipcore/framework-crypto-secure/SecureBuffer.h"

namespace chipcore::card {

// Set, with a clear length and stored bytes.
inline bool hasSecret(const crypto::SecureBuffer* secret) {
    return secret != nullptr && secret->getSize() != 0 && !secret->getEncryptedData().empty();
}

// False when the value cannot be recovered or is empty.
inline bool clearSecret(crypto::SecureBuffer& secret, core::IntBuffer<uint8_t>& out) {
    return secret.getValue(out) && !out.empty();
}

}  // namespace chipcore::card
