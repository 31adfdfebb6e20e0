/*
 * Checks how the device manager lists readers from a simulated PC/SC service. The second argument
 * of getReadersList keeps only readers with a card, and the third applies the ignore list. Each
 * call replaces the contents of the caller's vector, and a failed call leaves it empty.
 */
#include <gtest/gtest.h>

#include "cardemu/Card.h"
#include "cardemu/FakePcsc.h"
#include "chipcore/iso7816/PCSCDeviceManager.h"
#include "chipcore/iso7816/PcscStatus.h"

using namespace chipcore::iso7816;
using cardemu::FakePcsc;
using cardemu::IsoCard;

TEST(ReaderList, IgnoreListIsCaseInsensitiveAndPerKind) {
    FakePcsc fake;
    const std::vector<std::string> all = {"ACME Reader 0", "MICROSOFT UICC ISO READER 1",
                                          "xx windows hello yy", "microsoft virtual smart card 2",
                                          "Virtual PCD 00 00"};
    for (const auto& r : all) fake.addReader(r);
    PCSCDeviceManager manager;
    std::vector<std::string> readers;
    // With the default list all three ignored kinds are left out, in whatever case the names are
    // written. "Virtual PCD" stays because "virtual" alone is no match.
    ASSERT_EQ(manager.getReadersList(readers, false, true), 0);
    EXPECT_EQ(readers, std::vector<std::string>({"ACME Reader 0", "Virtual PCD 00 00"}));
    ASSERT_EQ(manager.getReadersList(readers, false, false), 0);
    EXPECT_EQ(readers, all);

    // An empty set ignores nothing, so the filtered list equals the full one.
    manager.setIgnoreReaderType(std::bitset<3>());
    ASSERT_EQ(manager.getReadersList(readers, false, true), 0);
    EXPECT_EQ(readers, all);

    // Bit 1 stands for the Windows Hello readers alone; the other two kinds come back.
    manager.setIgnoreReaderType(std::bitset<3>(0b010));
    ASSERT_EQ(manager.getReadersList(readers, false, true), 0);
    EXPECT_EQ(readers, std::vector<std::string>({"ACME Reader 0", "MICROSOFT UICC ISO READER 1",
                                                 "microsoft virtual smart card 2", "Virtual PCD 00 00"}));
    EXPECT_FALSE(manager.isAllowedReader(0, ""));
    // Each listing gives back the context it established.
    EXPECT_EQ(fake.count(FakePcsc::Establish), fake.count(FakePcsc::Release));
}

TEST(ReaderList, CardPresentOnlyTestsThePresentBit) {
    FakePcsc fake;
    for (const char* r : {"With card", "Empty", "With mute card"}) fake.addReader(r);
    fake.insertCard("With card", std::make_shared<IsoCard>());
    fake.insertCard("With mute card", std::make_shared<IsoCard>(), true);
    PCSCDeviceManager manager;
    std::vector<std::string> readers;
    ASSERT_EQ(manager.getReadersList(readers, true, true), 0);
    // A mute card counts as present here, although the connection notifier does not announce one.
    EXPECT_EQ(readers, std::vector<std::string>({"With card", "With mute card"}));
    // A failing presence query drops only that reader.
    fake.failNext(FakePcsc::StatusChange, SCARD_E_UNKNOWN_READER);
    ASSERT_EQ(manager.getReadersList(readers, true, true), 0);
    EXPECT_EQ(readers, std::vector<std::string>({"With mute card"}));
}

TEST(ReaderList, Failures) {
    FakePcsc fake;
    PCSCDeviceManager manager;
    std::vector<std::string> readers = {"stale"};
    // The codes are compared as 32-bit values, which makes the sign and width of the returned type
    // irrelevant.
    EXPECT_EQ(static_cast<uint32_t>(manager.getReadersList(readers, false, true)), kScardENoReadersAvailable);
    EXPECT_TRUE(readers.empty());
    fake.addReader("A");
    fake.setServiceRunning(false);
    EXPECT_EQ(static_cast<uint32_t>(manager.getReadersList(readers, false, true)), kScardENoService);
    fake.setServiceRunning(true);
    fake.failNext(FakePcsc::List, SCARD_E_NO_MEMORY);
    EXPECT_EQ(static_cast<uint32_t>(manager.getReadersList(readers, false, true)),
              static_cast<uint32_t>(SCARD_E_NO_MEMORY));
    EXPECT_TRUE(readers.empty());
    EXPECT_EQ(fake.count(FakePcsc::Establish), 3);
    // Three calls asked for a context, but the one made while the service was down got none, so
    // only two had one to release.
    EXPECT_EQ(fake.count(FakePcsc::Release), 2);
}

TEST(ReaderList, WideNamesInTheSameOrder) {
    FakePcsc fake;
    // C3 A9 is the UTF-8 form of U+00E9, so the wide name must hold one character where the narrow
    // one has two bytes.
    fake.addReader("Lecteur \xC3\xA9tendu");
    fake.addReader("B");
    PCSCDeviceManager manager;
    std::vector<std::wstring> wide = {L"stale"};
    ASSERT_EQ(manager.getReadersList(wide, false, true), 0);
    EXPECT_EQ(wide, std::vector<std::wstring>({L"Lecteur \u00e9tendu", L"B"}));
}
