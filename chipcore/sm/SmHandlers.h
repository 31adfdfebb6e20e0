// The handler pairs through which a secure channel shares its session keys and
// parameters with the machine-wide cache, and the counter arithmetic both ends use.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "chipcore/core/IntBuffer.h"

namespace chipcore::iso7816 {

// Session keys of one card's secure session. Algorithms are crypto::Cipher::Algorithm
// and crypto::Hash::Algorithm values; a put with -1 and an empty key for one half leaves
// that half of the stored pair as it was.
struct SmKeyHandler {
    std::function<void(int& cipherAlgorithm, core::IntBuffer<uint8_t>& cipherKey, int& macAlgorithm,
                       core::IntBuffer<uint8_t>& macKey)>
        get;
    std::function<void(int cipherAlgorithm, const core::IntBuffer<uint8_t>& cipherKey, int macAlgorithm,
                       const core::IntBuffer<uint8_t>& macKey)>
        put;
};

// Whether a session is active, its send sequence counter and MAC chaining value.
// get overwrites only what the store holds. step advances the stored counter as one
// operation under the store's lock: it replaces counter by the stored one when one of
// the same length is stored, increments it, stores it back and sets active; false when
// the store could not be used. A layer with a step never reads and writes the counter
// in two calls, so two processes never use one counter value twice.
struct SmParamsHandler {
    std::function<void(bool& active, std::vector<uint8_t>& counter, std::vector<uint8_t>& chainingValue)> get;
    std::function<void(bool active, const std::vector<uint8_t>& counter,
                       const std::vector<uint8_t>& chainingValue)>
        put;
    std::function<bool(bool& active, std::vector<uint8_t>& counter)> step;
};

// Adds one to a big-endian counter of its own length; all FF wraps to all 00.
inline void incrementCounter(std::vector<uint8_t>& counter) {
    for (auto it = counter.rbegin(); it != counter.rend(); ++it) {
        if (++*it != 0) break;
    }
}

}  // namespace chipcore::iso7816
