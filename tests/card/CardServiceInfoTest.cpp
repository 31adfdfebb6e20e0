// Card information of the base service: capabilities, model names, applet versions and platform
// data through the cache handlers, free memory, and the profile export against golden files.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "CardBench.h"
#include "chipcore/iso7816/tlv/Aid.h"

using namespace cardtest;
using chipcore::card::CardCapabilities;
using chipcore::card::CardProfile;
using chipcore::card::CardService;
using chipcore::card::CardServiceInterface;

namespace {

constexpr uint32_t kOk = 0;

// Returns the whole file as one string. A file that can't be opened gives an empty string and no
// error of its own, so a wrong CORVEX_CARD_DATA or a missing file shows up as a failed comparison
// in the test that called this.
std::string golden(const std::string& name) {
    std::ifstream in(std::string(CORVEX_CARD_DATA) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(CardServiceInfo, CapabilitiesAndModel) {
    // Built on a null stack, so the answers checked on this service are given without a card
    // behind it.
    CardService bare(nullptr, {}, {}, CardProfile::Generic);
    CardCapabilities c{};
    c.maxRsaKeySize = 2048;
    ASSERT_EQ(bare.getCardCapabilities(c), kOk);
    // Expected values by index. The two named checks after the loop tie enumerators to this table,
    // so a reordering that moves either onto a position with the other value is noticed.
    const bool flags[] = {false, true, true, false, true, true, true, false, false};
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(c.flags[i], flags[i]) << "flag " << i;
    EXPECT_TRUE(c.flags[CardCapabilities::extendedLengthSupported]);
    EXPECT_FALSE(c.flags[CardCapabilities::absolutePathSupported]);
    EXPECT_EQ(c.capabilityLevel, 3u);
    EXPECT_EQ(c.maxShortNe, 256u);
    EXPECT_EQ(c.maxExtendedNe, 65536u);
    EXPECT_EQ(c.maxRandomLength, 16u);
    EXPECT_EQ(c.maxRsaKeySize, 2048u) << "left as the caller set it";

    // With a card object its limits count.
    ServiceBench b;
    ASSERT_EQ(b.service.getCardCapabilities(c), kOk);
    // The same struct is passed again, so 256 proves that the 65536 from the first call was
    // overwritten.
    EXPECT_EQ(c.maxExtendedNe, 256u);

    // Starts non-empty to show that the model name replaces the old text and is not appended to
    // it.
    std::string model = "x";
    ASSERT_EQ(bare.getCardModel(model), kOk);
    EXPECT_EQ(model, "Unknown");
    CardService sscd(nullptr, {}, {}, CardProfile::Sscd);
    ASSERT_EQ(sscd.getCardModel(model), kOk);
    EXPECT_EQ(model, "Unknown (SSCD)");
    std::string label;
    ASSERT_EQ(bare.getTokenLabel(label), kOk);
    EXPECT_EQ(label, "Generic 7816 Card");

    Bytes serial;
    chipcore::card::SerialNumberFormatType format{};
    EXPECT_EQ(bare.getSerialNumber(serial, format, chipcore::card::SerialNumberOrigin::Default), 0xA0020012u);
    EXPECT_EQ(bare.getCardUniqueNumber(serial), 0xA0020012u);
    EXPECT_EQ(bare.getLastUpdate(serial, false), 0xA0020012u);
}

TEST(CardServiceInfo, VersionsAndPlatformFromTheCache) {
    ServiceBench b;
    MapCache cache;
    // Stored low byte first: 04 03 02 01 is expected back as 0x01020304. Applet entries carry the
    // AID in their key, while the three platform entries further down use a bare name. The keys
    // must match the service's spelling exactly, "CommencialVersion" included, or the lookup
    // misses.
    cache.entries["!A0000000010203!AppletVersion"] = bytes("04 03 02 01");
    cache.entries["!A0000000010203!CommencialVersion"] = bytes("11");
    cache.entries["CPLC"] = bytes("9F 7F 01 02");
    cache.entries["CardIdentificationData"] = bytes("DF 52 01 03");
    cache.entries["PlatformCommercialVersion"] = bytes("DF 66 01 04");
    b.service.setCacheHandler(cache.handlers());
    uint32_t version = 0;
    ASSERT_EQ(b.service.getAppletVersion(version), kOk);
    EXPECT_EQ(version, 0x01020304u);
    Bytes commercial, cplc, identification, platform;
    ASSERT_EQ(b.service.getAppletCommencialVersion(commercial), kOk);
    EXPECT_EQ(hex(commercial), "11");
    ASSERT_EQ(b.service.getPlatformInfo(cplc, identification, platform), kOk);
    EXPECT_EQ(hex(cplc), "9F 7F 01 02");
    EXPECT_EQ(hex(identification), "DF 52 01 03");
    EXPECT_EQ(hex(platform), "DF 66 01 04");
    EXPECT_TRUE(b.stack.sent.empty()) << "everything came from the cache";

    // Not on this card: the platform query still succeeds with empty outputs, the versions are
    // not supported.
    ServiceBench plain;
    // Cleared because they still hold the cached values from the first half, which would make the
    // emptiness check fail if the query leaves its outputs alone.
    cplc.clear();
    identification.clear();
    platform.clear();
    EXPECT_EQ(plain.service.getPlatformInfo(cplc, identification, platform), kOk);
    EXPECT_TRUE(cplc.empty() && identification.empty() && platform.empty());
    EXPECT_EQ(plain.service.getAppletInternalVersion(commercial), 0xA0020012u);
}

// The applet version asked where the card is: a "not found" is asked once more after a SELECT of
// the applet, unless the card is known to be at the applet or the service's application, whose
// answer that is; an answer of the wrong form is asked again wherever the card is.
TEST(CardServiceInfo, AppletVersionAskedAgainOnlyWhereTheAnswerMayBeAnotherApplets) {
    // Tag DF 66, length 0A, ten value bytes, then the status 90 00. The expected 0x00010203
    // matches value bytes 4 to 7 (counted from 0) read high byte first, unlike the cached form in
    // the test above. The last case sends nine value bytes, which is the wrong length.
    const Bytes version = bytes("DF 66 0A 00 00 00 00 00 01 02 03 00 00 90 00");
    const Bytes other = bytes("A0 00 00 00 09 09");
    const struct {
        const char* name;
        Bytes current;
        std::vector<Bytes> answers;
        // Commands the card must have received: 1 when the first answer is final, 3 for the query,
        // the SELECT of the applet and the repeated query.
        std::size_t sent;
        bool found;
    } cases[] = {
        {"not known where", {}, {bytes("6A 88"), bytes("90 00"), version}, 3, true},
        {"at another application", other, {bytes("6A 88"), bytes("90 00"), version}, 3, true},
        {"at the applet", ServiceBench::kApplet, {bytes("6A 88")}, 1, false},
        {"at the application", ServiceBench::kApplication, {bytes("6A 88")}, 1, false},
        {"at the application, which answers it", ServiceBench::kApplication, {version}, 1, true},
        {"at the application, an answer of the wrong length",
         ServiceBench::kApplication,
         {bytes("DF 66 09 00 00 00 00 00 01 02 03 00 90 00"), bytes("90 00"), version},
         3,
         true},
    };
    for (const auto& c : cases) {
        cardemu::ScriptedCard card;
        for (const Bytes& a : c.answers) card.answer(a);
        KnowingStack stack(card);
        // The stack reports this as the selected application. Empty stands for not known, which
        // has to be treated like being at another application.
        stack.current = c.current;
        CardService service(&stack, chipcore::iso7816::Aid(ServiceBench::kApplet),
                            chipcore::iso7816::Aid(ServiceBench::kApplication), CardProfile::Generic);
        MapCache cache;
        service.setCacheHandler(cache.handlers());
        uint32_t value = 0;
        EXPECT_EQ(service.getAppletVersion(value), c.found ? kOk : 0xA0020012u) << c.name;
        EXPECT_EQ(card.received().size(), c.sent) << c.name;
        // The second call below is for the not-found cases only; a found version has nothing more
        // to check.
        if (c.found) {
            EXPECT_EQ(value, 0x00010203u) << c.name;
            continue;
        }
        // The card's answer is kept: it is not asked again.
        EXPECT_EQ(service.getAppletVersion(value), 0xA0020012u) << c.name;
        EXPECT_EQ(card.received().size(), c.sent) << c.name;
    }
}

TEST(CardServiceInfo, FreeMemory) {
    // Two or three bytes are read as a big-endian number: 01 00 is 256 and 01 00 00 is 65536. With
    // one or four bytes the call still succeeds but leaves the output at its preset 7.
    const struct {
        const char* answer;
        uint32_t free;
    } cases[] = {{"01 00", 256}, {"01 00 00", 65536}, {"01", 7}, {"01 02 03 04", 7}};
    for (const auto& c : cases) {
        ServiceBench b;
        // The card manager has to exist as a directory with this AID, because the query selects it
        // first. The last bench leaves it out and gets "not found".
        b.card.addDf({}, 0x6000, chipcore::iso7816::CARD_MANAGER_AID);
        b.card.putObject(0xDF64, bytes(c.answer));
        uint32_t total = 5, free = 7;
        EXPECT_EQ(b.service.getMemoryInfo(total, free), kOk) << c.answer;
        EXPECT_EQ(free, c.free) << c.answer;
        // The total is not filled in on success either: it keeps the preset 5.
        EXPECT_EQ(total, 5u);
    }
    // The legacy card manager when the current one is not there.
    ServiceBench legacy;
    legacy.card.addDf({}, 0x6000, chipcore::iso7816::LEGACY_CARD_MANAGER_AID);
    legacy.card.putObject(0xDF64, bytes("00 10"));
    uint32_t total = 0, free = 0;
    EXPECT_EQ(legacy.service.getMemoryInfo(total, free), kOk);
    EXPECT_EQ(free, 16u);
    // Neither: not found, output untouched.
    ServiceBench none;
    free = 9;
    EXPECT_EQ(none.service.getMemoryInfo(total, free), 0xA0020001u);
    EXPECT_EQ(free, 9u);
}

TEST(CardServiceInfo, ProfileExport) {
    using chipcore::datamodel::PasswordCredential;
    using Purpose = chipcore::datamodel::Credential::SecretPurpose;
    CardService service(nullptr, {}, {}, CardProfile::Generic);
    std::string out = "unchanged";
    // A value other than the two exported below must leave the string as it was, with no error
    // reported.
    service.exportProfile(static_cast<CardServiceInterface::ProfileInfo>(2), out);
    EXPECT_EQ(out, "unchanged");

    service.exportProfile(CardServiceInterface::ProfileInfo::Content, out);
    // No card content was set on this service. The comparison is byte for byte, so a change in key
    // order, spacing or line ends needs a new golden file too.
    EXPECT_EQ(out, golden("profile-export-no-content.json"));

    // One attribute set serves both credentials, so in the export they differ only by purpose, id,
    // reference and label.
    chipcore::datamodel::PinAttribute pin;
    pin.minSize = 4;
    pin.maxSize = 8;
    pin.reservedSize = 8;
    pin.format = chipcore::datamodel::PinFormat::AsciiNumeric;
    pin.padded = true;
    pin.paddingChar = 0xFF;
    pin.initialized = true;
    // The map key repeats the id given to the credential, and the map owns the object.
    service.getCredentials()[1] = std::make_unique<PasswordCredential>(Purpose::UserPin, 1, 0x81, "User PIN", true, pin);
    service.getCredentials()[2] =
        std::make_unique<PasswordCredential>(Purpose::Administrator, 2, 0x82, "SO PIN", true, pin);
    // The string still holds the content export, so an export that appended would fail here.
    service.exportProfile(CardServiceInterface::ProfileInfo::Credentials, out);
    EXPECT_EQ(out, golden("profile-export-credentials.json"));
}
