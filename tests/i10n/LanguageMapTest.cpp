/*
 * Pins the table from language names to enum values, and checks that every translation unit sees
 * the same tables. Lookups go straight to the map, so names must match in case and length.
 */
#include <gtest/gtest.h>

#include <set>

#include "chipcore/i10n/LocalizationManager.h"

using namespace chipcore::i10n;

// Defined in another source file; the untyped pointers serve only for comparing addresses.
const void* languageMapSeenByOtherUnit();
const void* translationMapSeenByOtherUnit();

TEST(LanguageMap, NamesResolveExactly) {
    const auto& map = LocalizationManager::languageMap;
    struct Case {
        const char* name;
        int expected;  // -1: not found
    } cases[] = {
        {"EN_US", 0},  {"FR_FR", 1},   {"ES_ES", 4},   {"AR_MA", 13}, {"HY_AM", 17}, {"Custom", 18},
        {"en_us", -1}, {"CUSTOM", -1}, {"custom", -1}, {"EN-US", -1}, {"", -1},      {"EN_US ", -1},
    };
    for (const Case& c : cases) {
        const auto it = map.find(c.name);
        if (c.expected < 0) {
            EXPECT_EQ(it, map.end()) << c.name;
        } else {
            ASSERT_NE(it, map.end()) << c.name;
            EXPECT_EQ(it->second, c.expected) << c.name;
        }
    }
}

TEST(LanguageMap, NineteenNamesOneForEachValue) {
    const auto& map = LocalizationManager::languageMap;
    EXPECT_EQ(map.size(), 19u);
    EXPECT_LE(map.max_load_factor(), 1.0f);
    std::set<int> values;
    for (const auto& [name, value] : map) {
        values.insert(value);
        if (value != Custom) {
            EXPECT_EQ(name.size(), 5u) << name;
            EXPECT_EQ(name[2], '_') << name;
        }
    }
    // Nineteen different values between 0 and 18 leave no gap, so each number belongs to exactly
    // one name; kNoLanguage lies outside them.
    EXPECT_EQ(values.size(), 19u);
    EXPECT_EQ(*values.begin(), 0);
    EXPECT_EQ(*values.rbegin(), 18);
    EXPECT_EQ(values.count(kNoLanguage), 0u);
}

TEST(LanguageMap, TablesAreSharedAcrossTranslationUnits) {
    EXPECT_EQ(languageMapSeenByOtherUnit(), &LocalizationManager::languageMap);
    EXPECT_EQ(translationMapSeenByOtherUnit(), &LocalizationManager::defaultTranslationMap);
}
