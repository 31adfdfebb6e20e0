// The place of an object on the card, and the life-cycle state the card gives an object.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

namespace chipcore::datamodel {

// Directories from the top of the path downwards (each a DF name or a two-byte file identifier),
// then the file identifier of the elementary file at the end (0 for a directory only).
struct CardPath {
    std::list<std::vector<uint8_t>> adfList;
    uint16_t id = 0;

    template <class Archive>
    void serialize(Archive& ar);
};

// 0 to 5: the card's life-cycle status (a card value above 5 is stored as 6); 6: none given.
enum class LifeCycleState : int32_t {
    State0 = 0,
    State1 = 1,
    State2 = 2,
    State3 = 3,
    State4 = 4,
    State5 = 5,
    None = 6,
};

}  // namespace chipcore::datamodel
