#include <gtest/gtest.h>

#include <set>

#include "chipcore/card/types/CardTypes.h"
#include "chipcore/card/types/SmartCardModelEntry.h"

using namespace chipcore::card;

TEST(CardTypes, ConfigurationNamesMapToTheirValues) {
    const std::pair<const char*, uint32_t> types[] = {{"iso7816", 1}, {"ias", 2},     {"veritra", 3},
                                                      {"piv", 4},     {"ias_lds", 5}, {"zuvavova", 6},
                                                      {"ferro", 7},   {"lds", 8}};
    ASSERT_EQ(CardTypeMap.size(), std::size(types));
    for (const auto& [name, value] : types)
        EXPECT_EQ(static_cast<uint32_t>(CardTypeMap.at(name)), value) << name;

    const std::pair<const char*, uint32_t> profiles[] = {
        {"generic", 0},  {"Estonian", 1}, {"eID RO", 2}, {"sscd", 3}, {"morocco", 4},
        {"KWE", 5},      {"KWE+", 6},     {"CIV", 7},    {"CIV+", 8}, {"KWE-Orlan", 9},
        {"e-Badge", 10}, {"NPIVP", 11},   {"Peru", 12}};
    ASSERT_EQ(CardProfileMap.size(), std::size(profiles));
    for (const auto& [name, value] : profiles)
        EXPECT_EQ(static_cast<uint32_t>(CardProfileMap.at(name)), value) << name;

    // Keys are exact: no case folding.
    EXPECT_EQ(CardTypeMap.count("IAS"), 0u);
    EXPECT_EQ(CardProfileMap.count("estonian"), 0u);
}

TEST(CardTypes, ProfileGuidsAreUpperCaseKeys) {
    ASSERT_EQ(CardProfileGuidMap.size(), 11u);
    EXPECT_EQ(CardProfileGuidMap.at("ADB50DA1-56D9-48C2-9B79-4D3C1CD9A288"), CardProfileGuid::Guid3);
    EXPECT_EQ(CardProfileGuidMap.at("AC4E1282-C03A-49C2-96CE-36187333ED02"), CardProfileGuid::Guid5);
    EXPECT_EQ(CardProfileGuidMap.at("669EE171-6398-4D5D-86D5-BC273E8F8F7E"), CardProfileGuid::Guid11);
    EXPECT_EQ(CardProfileGuidMap.count("adb50da1-56d9-48c2-9b79-4d3c1cd9a288"), 0u);
    std::set<uint32_t> values;
    for (const auto& entry : CardProfileGuidMap) values.insert(static_cast<uint32_t>(entry.second));
    EXPECT_EQ(values, (std::set<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST(SmartCardModelEntry, StoresTheEightValuesInOrder) {
    const SmartCardModelEntry row("n", "p", CardType::Ferro, CardProfile::Peru, "3B00", "FF00", "A000", true);
    const SmartCardModelEntry copy = row;
    EXPECT_EQ(copy.name, "n");
    EXPECT_EQ(copy.profileName, "p");
    EXPECT_EQ(copy.cardType, CardType::Ferro);
    EXPECT_EQ(copy.cardProfile, CardProfile::Peru);
    EXPECT_EQ(copy.atr, "3B00");
    EXPECT_EQ(copy.atrMask, "FF00");
    EXPECT_EQ(copy.aid, "A000");
    EXPECT_TRUE(copy.smRequired);
}
