// Operation and key-operation sets written as lists in the tests.
#pragma once

#include <initializer_list>

#include "chipcore/datamodel/AccessCondition.h"
#include "chipcore/datamodel/KeyObject.h"

inline chipcore::datamodel::KeyOperationSet keyOps(
    std::initializer_list<chipcore::datamodel::KeyOperation> values) {
    chipcore::datamodel::KeyOperationSet set;
    // Each listed value turns on the bit that bitOf gives for it, so order and repeats make no
    // difference, and an empty list returns the set as it was default-constructed.
    for (auto v : values) set.set(chipcore::datamodel::bitOf(v));
    return set;
}

inline chipcore::datamodel::OperationSet ops(
    std::initializer_list<chipcore::datamodel::OperationValue> values) {
    chipcore::datamodel::OperationSet set;
    for (auto v : values) set.set(chipcore::datamodel::bitOf(v));
    return set;
}
