// Replays the committed fuzz corpus of e-Badge records, whole, cut short and with damaged bytes
// (under the sanitizers in that build).
#include <gtest/gtest.h>

#include "FuzzCorpus.h"
#include "card-ebadge/fuzz/EBadgeRecordsFuzz.h"
#include "chipcore/card/ebadge/EBadgeUtils.h"

TEST(EBadgeRecordsCorpus, EveryInputIsReadWithoutEscapingErrors) {
    const auto inputs = fuzzcorpus::read(CORVEX_EBADGE_CORPUS);
    for (const auto& bytes : inputs) fuzzcorpus::damage(bytes, ebadgefuzz::run, 16);
    EXPECT_GE(inputs.size(), 6u);
    chipcore::ebadge::setHistoryKeyFile({});
}
