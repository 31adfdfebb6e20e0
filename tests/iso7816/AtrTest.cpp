#include <gtest/gtest.h>

#include "chipcore/core/Conversions.h"
#include "chipcore/iso7816/Atr.h"

using namespace chipcore::iso7816;
using chipcore::core::toByteBuffer;
using chipcore::core::toHexString;

TEST(Atr, StructureWalkAndHistoricalBytes) {
    struct Case {
        const char* atr;
        uint32_t offset;
        const char* historical;
    } cases[] = {
        {"3B8B800180738421E05569785400802C", 4, "80738421E0556978540080"},  // TD1, TD2, TCK
        {"3B8B800180738421E05569785400", 0, ""},                            // one historical byte missing
        {"3BF81300008131FE15597562696B657934D4", 9, "597562696B657934"},    // TA1 TB1 TC1 TD1 TD2 TA3 TB3
        {"3B00", 2, ""},
        {"3B021450", 2, "1450"},
        {"3F021450", 2, "1450"},
        {"3C021450", 0, ""},
        {"3B02145000AA", 0, ""},  // neither p + K nor p + K + 1
        {"3B0214", 0, ""},        // cut short
        {"3B9F", 0, ""},          // TD1 announced but missing
        {"3B", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.atr);
        auto atr = Atr::fromEncoded(toByteBuffer(c.atr));
        ASSERT_NE(atr, nullptr);
        EXPECT_EQ(atr->getHistoricalOffset(), c.offset);
        EXPECT_EQ(toHexString(atr->getHistoricalBytes()), c.historical);
    }
}

TEST(Atr, ConfigurationBytes) {
    struct Case {
        const char* atr;
        const char* conf;
    } cases[] = {
        {"3B8B800180738421E05569785400802C", "6978540080"},
        {"3B021450", "1450"},                  // no marker: all historical bytes
        {"3B0980738421E055697801", "697801"},  // marker followed by fewer than five bytes
        {"3B0680738421E055", ""},              // marker at the very end
        {"3B00", ""},
        {"3C00", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.atr);
        EXPECT_EQ(toHexString(Atr(toByteBuffer(c.atr)).getVarnelConfBytes()), c.conf);
    }
}

TEST(Atr, ExtendedLengthInTheCardCapabilities) {
    struct Case {
        const char* atr;
        bool extended;
    } cases[] = {
        {"3B8B800180738421E05569785400802C", true},  // the maker's line: 73 84 21 E0
        {"3B078031C0730000C0", true},                // after the card service data
        {"3B0B8031C063012201730000C0", true},        // after pre-issuing data
        {"3B078031C073000080", false},               // command chaining only
        {"3B038031C0", false},                       // no card capabilities
        {"3B080073000040809000", true},              // category 00: status bytes at the end
        {"3B0480730000", false},                     // capabilities cut short
        {"3B021450", false},                         // no compact-TLV category
        {"3B00", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.atr);
        EXPECT_EQ(Atr(toByteBuffer(c.atr)).announcesExtendedLength(), c.extended);
    }
}

// Card service data: EF.ATR/INFO holds BER-TLV objects (b5) read by READ BINARY (b4 to b2 100),
// and whether the card has a master file (b1 clear).
TEST(Atr, AtrInfoInTheCardServiceData) {
    struct Case {
        const char* atr;
        bool atrInfo;
        bool masterFile;
    } cases[] = {
        {"3B038031D8", true, true},
        {"3B038031D9", true, false},
        {"3B078031D873800080", true, true},     // with card capabilities
        {"3B038031C0", false, true},            // nothing in EF.ATR/INFO
        {"3B038031D0", false, true},            // read by READ RECORD
        {"3B038031D4", false, true},            // read by GET DATA
        {"3B0780738000C03198", true, true},     // after the card capabilities
        {"3B0680738000C031", false, true},      // cut short
        {"3B02D801", false, true},              // no compact-TLV category
        {"3B00", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.atr);
        const Atr atr(toByteBuffer(c.atr));
        EXPECT_EQ(atr.announcesAtrInfo(), c.atrInfo);
        EXPECT_EQ(atr.hasMasterFile(), c.masterFile);
    }
}

TEST(Atr, CheckIsoAtr) {
    auto check = [](const std::string& hex) {
        auto b = toByteBuffer(hex);
        return Atr::checkIsoATR(b.ptr(), static_cast<unsigned>(b.size()));
    };
    EXPECT_TRUE(check("3B00"));
    EXPECT_TRUE(check("3F021450"));
    EXPECT_FALSE(check("3B"));
    EXPECT_FALSE(check("3C00"));
    // T=1 announced in TD1: the TCK byte must be there.
    EXPECT_TRUE(check("3B8180014142"));
    EXPECT_FALSE(check("3B81800141"));
    EXPECT_TRUE(check("3BF81300008131FE15597562696B657934D4"));
    // 33 bytes is the largest ATR there is, and it is accepted: TD1 to TD3 announce TA to TD, the
    // last one TA4 to TC4, then 15 historical bytes and TCK.
    const std::string longest =
        "3BFF"
        "110000F1"
        "000000F1"
        "00000071"
        "000000" +
        std::string(30, '4') + "00";
    ASSERT_EQ(toByteBuffer(longest).size(), 33u);
    EXPECT_TRUE(check(longest));
    EXPECT_EQ(Atr(toByteBuffer(longest)).getHistoricalLength(), 15u);
    EXPECT_FALSE(check(longest + "00"));
}

TEST(Atr, MaskedComparison) {
    using chipcore::core::IntBuffer;
    const auto atr = toByteBuffer("3B8B800180");
    EXPECT_TRUE(Atr::isEqual(atr, toByteBuffer("3B8B800180"), toByteBuffer("FFFFFFFFFF")));
    EXPECT_TRUE(Atr::isEqual(atr, toByteBuffer("3B8B000000"), toByteBuffer("FFFF000000")));
    EXPECT_FALSE(Atr::isEqual(atr, toByteBuffer("3B8B000000"), toByteBuffer("FFFF00FF00")));
    EXPECT_TRUE(Atr::isEqual(atr, toByteBuffer("3B8C800180"), toByteBuffer("FFF0FFFFFF")));
    EXPECT_FALSE(Atr::isEqual(atr, toByteBuffer("3B8C800180"), toByteBuffer("FF0FFFFFFF")));
    EXPECT_FALSE(Atr::isEqual(atr, toByteBuffer("3B8B8001"), toByteBuffer("00000000")));
    EXPECT_FALSE(Atr::isEqual(atr, toByteBuffer("3B8B800180"), toByteBuffer("00000000")));
    EXPECT_TRUE(Atr::isEqual(IntBuffer<uint8_t>(), IntBuffer<uint8_t>(), IntBuffer<uint8_t>()));
}
