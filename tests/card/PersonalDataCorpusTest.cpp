// Replays the committed fuzz corpus of personal-data groups, and the groups of the bench's
// personal-data cards with every truncation and a few damaged octets each.
#include <gtest/gtest.h>

#include "FuzzCorpus.h"
#include "card/fuzz/PersonalDataFuzz.h"
#include "cardemu/PersonalDataCard.h"

using cardemu::PersonalDataCard;

TEST(PersonalDataCorpus, EveryGroupIsReadWithinItsBytes) {
    const auto inputs = fuzzcorpus::read(CORVEX_PERSONAL_CORPUS);
    for (const auto& bytes : inputs) personalfuzz::run(bytes.data(), bytes.size());
    EXPECT_GE(inputs.size(), 10u);

    for (const auto& holder : {PersonalDataCard::td1Holder(), PersonalDataCard::td3Holder()}) {
        std::vector<std::vector<uint8_t>> groups = {PersonalDataCard::dg1(holder.mrz), PersonalDataCard::dg2(holder.face),
                                                    PersonalDataCard::dg3(holder.finger)};
        for (int n = 1; n <= 8; ++n) groups.push_back(PersonalDataCard::eidGroup(holder, n));
        for (const auto& g : groups) fuzzcorpus::damage(g, personalfuzz::run, 16);
    }
}
