// The manager's fuzz entry over its corpus, with truncations and flipped octets: every reader
// returns a value or nothing and reads nothing outside its input.
#include <gtest/gtest.h>

#include "FuzzCorpus.h"
#include "manager/fuzz/ManagerInputsFuzz.h"

namespace {

TEST(ManagerInputsCorpus, ReadersTakeDamagedInputs) {
    const auto inputs = fuzzcorpus::read(std::filesystem::path(CORVEX_MANAGER_DATA) / "inputs-corpus");
    ASSERT_GE(inputs.size(), 5u);
    for (const auto& in : inputs) fuzzcorpus::damage(in, managerfuzz::parseInputs, 24);
}

}  // namespace
