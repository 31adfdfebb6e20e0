// Card answers cut from fuzz input, run through the card object's and the card service's
// operations and the PKCS#15 analysis: each answer is one length byte and that many bytes (data, then the status word).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cardemu/CardStack.h"

namespace cardfuzz {

void run(const uint8_t* data, std::size_t size);

// The answers of the input, in order, as the card's script.
inline void scriptAnswers(cardemu::ScriptedCard& card, const uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size;) {
        const std::size_t n = data[i++];
        const std::size_t take = n < size - i ? n : size - i;
        card.answer(std::vector<uint8_t>(data + i, data + i + take));
        i += take;
    }
}

}  // namespace cardfuzz
