#include <gtest/gtest.h>

#include "HexBytes.h"
#include "chipcore/iso7816/records/AtrInfo.h"
#include "chipcore/iso7816/records/Cplc.h"
#include "chipcore/iso7816/records/Fci.h"
#include "chipcore/iso7816/records/PanInfo.h"

using namespace chipcore::iso7816;
using hexbytes::buffer;
using hexbytes::bytes;
using hexbytes::hex;

namespace {

chipcore::core::IntBuffer<uint8_t> counting(std::size_t n) {
    chipcore::core::IntBuffer<uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i) b.ptr()[i] = static_cast<uint8_t>(i);
    return b;
}

}  // namespace

TEST(Cplc, OnlyFortyTwoBytesDecode) {
    EXPECT_EQ(Cplc::fromEncoded(counting(41)), nullptr);
    EXPECT_EQ(Cplc::fromEncoded(counting(45)), nullptr);
    EXPECT_EQ(Cplc::fromEncoded({}), nullptr);

    const auto cplc = Cplc::fromEncoded(counting(42));
    ASSERT_NE(cplc, nullptr);
    EXPECT_TRUE(cplc->empty());  // the record's own bytes encode to nothing
    EXPECT_EQ(cplc->encodedSize(), 0u);
    EXPECT_EQ(static_cast<unsigned short>(cplc->getIcFabricator()), 0x0001);
    EXPECT_EQ(static_cast<unsigned short>(cplc->getIcType()), 0x0203);
    EXPECT_EQ(static_cast<unsigned short>(cplc->getOperatingSystemIdentifier()), 0x0405);
    EXPECT_EQ(static_cast<unsigned short>(cplc->getOperatingSystemReleaseDate()), 0x0607);
    EXPECT_EQ(static_cast<unsigned short>(cplc->getOperatingSystemReleaseLevel()), 0x0809);
    EXPECT_EQ(static_cast<unsigned short>(cplc->getIcFabricationDate()), 0x0A0B);
    EXPECT_EQ(hex(cplc->getIcChipSerialNumber()), "0C 0D 0E 0F");
    EXPECT_EQ(static_cast<unsigned short>(cplc->getIcBatchNumber()), 0x1011);
    EXPECT_EQ(static_cast<unsigned short>(cplc->getIcModuleFabricator()), 0x1213);
    EXPECT_EQ(static_cast<unsigned short>(cplc->getIcModulePackagingDate()), 0x1415);
    EXPECT_EQ(static_cast<unsigned short>(cplc->getIccManufacturer()), 0x1617);
    EXPECT_EQ(static_cast<unsigned short>(cplc->getIcEmbeddingDate()), 0x1819);
    EXPECT_EQ(static_cast<unsigned short>(cplc->getIcPrePersonalizer()), 0x1A1B);
    EXPECT_EQ(static_cast<unsigned short>(cplc->getIcPrePersonalizationDate()), 0x1C1D);
    EXPECT_EQ(hex(cplc->getIcPrePersonalizationEquipmentIdentifier()), "1E 1F 20 21");
    EXPECT_EQ(static_cast<unsigned short>(cplc->getIcPersonalizer()), 0x2223);
    EXPECT_EQ(static_cast<unsigned short>(cplc->getIcPersonalizationDate()), 0x2425);
    EXPECT_EQ(hex(cplc->getIcPersonalizationEquipmentIdentifier()), "26 27 28 29");
}

TEST(Fci, CipherSuiteAndIdentity) {
    struct Case {
        const char* name;
        std::string fci;
        bool parses;
        unsigned char suite;
        const char* algorithms;
    };
    const Case cases[] = {
        {"AC at the top", "61 16 4F 02 A0 01 79 04 4F 02 A0 01 50 02 41 42 AC 06 80 01 27 06 01 00", true,
         0x27, "27"},
        {"first of two 80", "61 0C 4F 01 A0 AC 07 80 01 27 80 02 2E 01", true, 0x27, "27 2E"},
        // The algorithm list of a card: 3DES, RSA-2048 and P-256 are no secure-messaging offer.
        {"card algorithms only", "61 11 4F 01 A0 AC 0C 80 01 03 80 01 07 80 01 11 06 01 00", true, 0,
         "03 07 11"},
        {"card algorithms, then a suite", "61 10 4F 01 A0 AC 0B 80 01 07 80 01 11 80 01 2E 06 00", true, 0x2E,
         "07 11 2E"},
        {"no AC", "61 07 4F 01 A0 50 02 41 42", true, 0, ""},
        {"unknown child", "61 07 4F 01 A0 9F 01 01 00", false, 0, ""},
        {"no AID", "61 04 50 02 41 42", false, 0, ""},
        {"other top tag", "6F 03 4F 01 A0", false, 0, ""},
        {"AC inside a nested 61", "61 0E 4F 01 A0 61 09 79 02 4F 00 AC 03 80 01 2E", true, 0x2E, "2E"},
        {"nested 61 missing 79 still yields its AC", "61 0A 4F 01 A0 61 05 AC 03 80 01 2F", true, 0, "2F"},
        {"top-level AC wins over the nested one",
         "61 14 4F 01 A0 AC 03 80 01 27 61 09 79 02 4F 00 AC 03 80 01 2E", true, 0x27, "27"},
        {"AC without 80", "61 08 4F 01 A0 AC 03 06 01 00", true, 0, ""},
        {"empty 80", "61 07 4F 01 A0 AC 02 80 00", true, 0, ""},
        {"AC that is no TLV run", "61 07 4F 01 A0 AC 02 80 05", true, 0, ""},
        {"empty AC", "61 05 4F 01 A0 AC 00", true, 0, ""},
    };
    for (const auto& c : cases) {
        auto fci = Fci::fromEncoded(buffer(c.fci));
        ASSERT_EQ(fci != nullptr, c.parses) << c.name;
        if (fci) {
            EXPECT_EQ(fci->getCipherSuite(), c.suite) << c.name;
            const std::vector<uint8_t> algorithms = fci->getAlgorithms();
            EXPECT_EQ(hex(algorithms.data(), algorithms.size()), c.algorithms) << c.name;
        }
    }

    auto fci = Fci::fromEncoded(buffer("61 0B 4F 02 A0 01 50 02 41 42 7F 66 00"));
    ASSERT_NE(fci, nullptr);
    ASSERT_NE(fci->getAid(), nullptr);
    EXPECT_EQ(hex(*fci->getAid()), "A0 01");
    EXPECT_EQ(hex(*fci->getLabel()), "41 42");
    auto noLabel = Fci::fromEncoded(buffer("61 03 4F 01 A0"));
    ASSERT_NE(noLabel, nullptr);
    EXPECT_EQ(noLabel->getLabel(), nullptr);
}

TEST(Fcp, FieldsAndRejections) {
    auto fcp = Fcp::fromEncoded(buffer("62 0B 80 02 01 00 82 01 01 83 02 C0 00"));
    ASSERT_NE(fcp, nullptr);
    EXPECT_EQ(fcp->getFileSize(), 256);
    EXPECT_EQ(fcp->getFileDescriptor(), 0x01);
    EXPECT_EQ(fcp->getFileID(), 0xC000);

    auto sparse = Fcp::fromEncoded(buffer("62 08 83 02 50 15 8A 01 05 "));
    ASSERT_NE(sparse, nullptr);
    EXPECT_EQ(sparse->getFileSize(), 0);
    EXPECT_EQ(sparse->getFileDescriptor(), 0);
    EXPECT_EQ(sparse->getFileID(), 0x5015);

    const char* rejected[] = {
        "62 0F 80 02 01 00 82 01 01 83 02 C0 00 8C 02 00 00",  // an unlisted child
        "62 0C 80 02 01 00 82 02 01 21 83 02 C0 00",           // 82 of two bytes
        "62 08 80 02 01 00 80 02 02 00",                       // repeated child
        "62 05 83 03 C0 00 01",                                // 83 of three bytes
        "6F 04 80 02 01 00",                                   // other top tag
        "62 05 80 02 01",                                      // truncated
    };
    for (const char* r : rejected) EXPECT_EQ(Fcp::fromEncoded(buffer(r)), nullptr) << r;
}

TEST(PanInfo, InitAndSerialNumber) {
    PANInfo pan;
    EXPECT_FALSE(pan.init(bytes("12 34 56")));
    EXPECT_TRUE(pan.getSerialNumber().empty());
    EXPECT_FALSE(pan.init(bytes("12 34 56 7A 90")));
    EXPECT_TRUE(pan.getSerialNumber().empty());

    EXPECT_TRUE(pan.init(bytes("92 50 01 23 45 67")));
    EXPECT_EQ(hex(pan.getSerialNumber()), "01 23 45 67");
    EXPECT_TRUE(pan.init(bytes("45 67 01 23")));
    EXPECT_EQ(hex(pan.getSerialNumber()), "45 67 01 23");
    // A later invalid PAN keeps the earlier validity but is the PAN now.
    EXPECT_FALSE(pan.init(bytes("4A 67 01 23 99")));
    EXPECT_EQ(hex(pan.getSerialNumber()), "4A 67 01 23 99");

    EXPECT_TRUE(PANInfo::checkIinFormat(bytes("00 99 09 90")));
    EXPECT_FALSE(PANInfo::checkIinFormat(bytes("00 99 09")));
    EXPECT_FALSE(PANInfo::checkIinFormat(bytes("00 99 0F 90")));
    EXPECT_TRUE(pan.checkCountryCode());
}

TEST(PanInfo, LuhnCheck) {
    const std::pair<const char*, bool> cases[] = {
        {"79 92 73 98 71 3F", true},  // 7992739871, check digit 3
        {"79 92 73 98 71 4F", false},
        {"07 99 27 39 87 13", true},  // the same digits without filler, a leading 0
        {"07 99 27 39 87 14", false},
        {"45 39 57 81 67 90 87 11", true},  // 16 digits
        {"0F", true},                       // a lone check digit 0
        {"3F", false},
    };
    for (const auto& [digits, ok] : cases) {
        PANInfo pan;
        pan.init(bytes(digits));
        EXPECT_EQ(pan.checkCheckSum(), ok) << digits;
    }
    PANInfo empty;
    EXPECT_FALSE(empty.checkCheckSum());
}

// EF.ATR/INFO: the card capabilities (47) and the extended length information (7F66) among the
// other objects and padding; the limits each leaves for a command's data and its answer.
TEST(CardRecords, AtrInfoLengths) {
    struct Case {
        const char* content;
        bool parses;
        bool extended;
        std::size_t maxNc;
        std::size_t maxNe;
    } cases[] = {
        // 7F66 alone: 1024 bytes of command APDU, 1026 of response APDU.
        {"7F 66 08 02 02 04 00 02 02 04 02", true, true, 1015, 1024},
        // With capabilities offering extended lengths, other objects and padding around.
        {"00 47 03 80 00 C0 5F 52 02 01 02 7F 66 08 02 02 04 00 02 02 04 02 FF FF", true, true, 1015, 1024},
        // The largest sizes: three-byte integers and a long-form length.
        {"7F 66 81 0A 02 03 01 00 09 02 03 01 00 02", true, true, 65535, 65536},
        // 7F66 at the short sizes: no extended length.
        {"7F 66 08 02 02 01 05 02 02 01 02", true, false, 252, 256},
        // A larger answer only is enough for extended length.
        {"7F 66 07 02 01 FF 02 02 01 04", true, true, 246, 258},
        // Capabilities refusing what 7F66 announces.
        {"47 03 80 00 80 7F 66 08 02 02 04 00 02 02 04 02", true, false, 1015, 1024},
        // Capabilities alone: extended, no limit given.
        {"47 03 80 00 C0", true, true, 65535, 65536},
        {"47 03 80 00 80", true, false, 65535, 65536},
        {"47 02 80 00", true, false, 65535, 65536},  // too short to say
        {"5F 52 01 00", true, false, 65535, 65536},
        {"", true, false, 65535, 65536},
        // Malformed: one integer, a wrong tag inside, a length past the end, a twice-given 7F66,
        // an indefinite length, an integer of four bytes, a twice-given 47.
        {"7F 66 04 02 02 04 00", false, false, 0, 0},
        {"7F 66 08 04 02 04 00 02 02 04 02", false, false, 0, 0},
        {"7F 66 09 02 02 04 00 02 02 04 02", false, false, 0, 0},
        {"7F 66 06 02 01 FF 02 01 FF 7F 66 06 02 01 FF 02 01 FF", false, false, 0, 0},
        {"7F 66 80 02 02 04 00 02 02 04 02 00 00", false, false, 0, 0},
        {"7F 66 0A 02 04 00 00 04 00 02 02 04 02", false, false, 0, 0},
        {"47 03 80 00 C0 47 03 80 00 C0", false, false, 0, 0},
        // A second 47 after one too short to say anything is still a repeated 47.
        {"47 01 80 47 03 00 00 40", false, false, 0, 0},
        {"47 00 47 03 80 00 C0", false, false, 0, 0},
        {"7F", false, false, 0, 0},
        {"7F 66", false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        const auto info = AtrInfo::fromEncoded(buffer(c.content));
        ASSERT_EQ(info != nullptr, c.parses);
        if (!info) continue;
        EXPECT_EQ(info->extendedLength(), c.extended);
        EXPECT_EQ(info->maxNc(), c.maxNc);
        EXPECT_EQ(info->maxNe(), c.maxNe);
    }
}
