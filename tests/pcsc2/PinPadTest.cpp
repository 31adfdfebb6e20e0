#include <PCSC/reader.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "cardemu/Card.h"
#include "cardemu/FakePcsc.h"
#include "chipcore/iso7816/PcscStatus.h"
#include "chipcore/iso7816/SCardReader.h"
#include "chipcore/pcsc2/PinPad.h"

using namespace chipcore::pcsc2;
using cardemu::Bytes;
using cardemu::FakePcsc;

namespace {

const char kReader[] = "PIN pad reader";

class PinPadTest : public testing::Test {
protected:
    void SetUp() override {
        fake.addReader(kReader);
        fake.insertCard(kReader, std::make_shared<cardemu::IsoCard>());
        ASSERT_EQ(reader.connect(3, false), 0u);
        fake.clearCounts();
    }

    FakePcsc fake;
    chipcore::iso7816::SCardReader reader{kReader, nullptr};
};

}  // namespace

TEST_F(PinPadTest, FeatureQuery) {
    fake.setFeatures(kReader, {0x06, 0x04, 0x42, 0x33, 0x00, 0x12});
    EXPECT_EQ(getReaderFeatures(reader), (ReaderFeatures{{6, 0x42330012}}));
    EXPECT_TRUE(isPinPad(reader));
    EXPECT_EQ(fake.controlCodes().front(), 0x42000D48u);
    EXPECT_EQ(kGetFeatureRequest, static_cast<uint32_t>(CM_IOCTL_GET_FEATURE_REQUEST));

    fake.setFeatures(kReader, {0x01, 0x04, 0x42, 0x33, 0x00, 0x01});
    EXPECT_TRUE(isPinPad(reader));
    fake.setFeatures(kReader, {0x0B, 0x04, 0x42, 0x33, 0x00, 0x0B});
    EXPECT_FALSE(isPinPad(reader));
    fake.setFeatures(kReader, {});
    EXPECT_FALSE(isPinPad(reader));
    // The later entry of a tag wins; a short value is padded; a value running past the end stops.
    fake.setFeatures(kReader,
                     {0x06, 0x04, 0, 0, 0, 1, 0x06, 0x04, 0, 0, 0, 2, 0x07, 0x02, 0x12, 0x34, 0x0B, 0x04, 1});
    EXPECT_EQ(getReaderFeatures(reader), (ReaderFeatures{{6, 2}, {7, 0x12340000}}));
}

TEST_F(PinPadTest, FeatureQueryOnAResetCard) {
    fake.setFeatures(kReader, {0x06, 0x04, 0x42, 0x33, 0x00, 0x12});
    fake.failNext(FakePcsc::Control, SCARD_W_RESET_CARD);
    EXPECT_TRUE(isPinPad(reader));
    EXPECT_EQ(fake.count(FakePcsc::Reconnect), 1);
    EXPECT_EQ(fake.reconnectDispositions(), std::vector<uint32_t>({0}));
    // Reset twice: no second reconnect, no features.
    fake.failNext(FakePcsc::Control, SCARD_W_RESET_CARD, 2);
    EXPECT_FALSE(isPinPad(reader));
    EXPECT_EQ(fake.count(FakePcsc::Reconnect), 2);
    fake.failNext(FakePcsc::Control, SCARD_W_RESET_CARD);
    fake.failNext(FakePcsc::Reconnect, SCARD_E_NO_SMARTCARD);
    EXPECT_TRUE(getReaderFeatures(reader).empty());
}

TEST_F(PinPadTest, VerifyStructureMatchesThePcscLayout) {
    const Bytes apdu = {0x00, 0x20, 0x00, 0x81, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    CredentialInfo info{4, 8, 8, true};
    auto settings = std::make_unique<PinPadSettings>(PinPadSettings{30, 15, 0x00, 0x0409});
    const Bytes s = createVerifyCommand(apdu, info, settings);
    ASSERT_EQ(s.size(), 19 + apdu.size());
    PIN_VERIFY_STRUCTURE v;
    std::memcpy(&v, s.data(), 19);
    EXPECT_EQ(v.bTimerOut, 30);
    EXPECT_EQ(v.bTimerOut2, 15);
    EXPECT_EQ(v.bmFormatString, 0x82);
    EXPECT_EQ(v.bmPINBlockString, 0);
    EXPECT_EQ(v.bmPINLengthFormat, 0);
    EXPECT_EQ(+v.wPINMaxExtraDigit, 0x0408);
    EXPECT_EQ(s[5], 0x08);
    EXPECT_EQ(s[6], 0x04);
    EXPECT_EQ(v.bEntryValidationCondition, 0x02);
    EXPECT_EQ(v.bNumberMessage, 0x01);
    EXPECT_EQ(+v.wLangId, 0x0409);
    EXPECT_EQ(v.bMsgIndex, 0);
    EXPECT_EQ(+v.ulDataLength, apdu.size());
    EXPECT_EQ(offsetof(PIN_VERIFY_STRUCTURE, abData), 19u);
    EXPECT_EQ(Bytes(s.begin() + 19, s.end()), apdu);

    // Defaults, a five-byte APDU, and a maximum above 15 written as 15.
    const Bytes s2 = createVerifyCommand({0x00, 0x20, 0x00, 0x81, 0x00}, CredentialInfo{6, 16, 0, false});
    ASSERT_EQ(s2.size(), 24u);
    EXPECT_EQ(s2[0], 0x0A);
    EXPECT_EQ(s2[1], 0x0A);
    EXPECT_EQ(s2[5], 15);
    EXPECT_EQ(s2[6], 6);
    EXPECT_EQ(s2[9], 0);
    EXPECT_EQ(s2[10], 0);
    EXPECT_EQ(s2[15], 5);
}

TEST_F(PinPadTest, ModifyStructureForChangeAndUnblock) {
    const Bytes apdu = {0x00, 0x24, 0x00, 0x81, 0x10};
    CredentialInfo info{4, 8, 8, true};
    const Bytes change = createModifyCommand(apdu, false, info);
    const Bytes unblock = createModifyCommand(apdu, true, info);
    ASSERT_EQ(change.size(), 24 + apdu.size());
    PIN_MODIFY_STRUCTURE c, u;
    std::memcpy(&c, change.data(), 24);
    std::memcpy(&u, unblock.data(), 24);
    EXPECT_EQ(offsetof(PIN_MODIFY_STRUCTURE, abData), 24u);
    EXPECT_EQ(c.bmFormatString, 0x82);
    EXPECT_EQ(c.bInsertionOffsetOld, 0);
    EXPECT_EQ(c.bInsertionOffsetNew, 8);
    EXPECT_EQ(u.bInsertionOffsetNew, 0);
    EXPECT_EQ(+c.wPINMaxExtraDigit, 0x0408);
    EXPECT_EQ(c.bConfirmPIN, 0x03);
    EXPECT_EQ(u.bConfirmPIN, 0x01);
    EXPECT_EQ(c.bEntryValidationCondition, 0x02);
    EXPECT_EQ(c.bNumberMessage, 0x03);
    EXPECT_EQ(u.bNumberMessage, 0x02);
    EXPECT_EQ(c.bMsgIndex1, 0);
    EXPECT_EQ(c.bMsgIndex2, 1);
    EXPECT_EQ(c.bMsgIndex3, 2);
    EXPECT_EQ(u.bMsgIndex1, 1);
    EXPECT_EQ(u.bMsgIndex2, 2);
    EXPECT_EQ(u.bMsgIndex3, 0);
    EXPECT_EQ(+c.ulDataLength, apdu.size());
    EXPECT_EQ(Bytes(change.begin() + 24, change.end()), apdu);
    EXPECT_EQ(createModifyCommand(apdu, false, CredentialInfo{4, 8, 8, false})[6], 0);
}

TEST_F(PinPadTest, VerifyUsesStartThenFinish) {
    fake.setFeatures(kReader, {0x01, 0x04, 0x00, 0x00, 0x00, 0x01, 0x02, 0x04, 0x00, 0x00, 0x00, 0x02, 0x06,
                               0x04, 0x00, 0x00, 0x00, 0x06});
    fake.setControlAnswer(1, {});
    fake.setControlAnswer(2, {0x63, 0xC2});
    std::vector<uint8_t> response;
    uint16_t sw = 0;
    ASSERT_EQ(verify(reader, {0x00, 0x20, 0x00, 0x81}, CredentialInfo{4, 8, 0, false}, response, sw), 0u);
    EXPECT_EQ(sw, 0x63C2);
    EXPECT_EQ(response, Bytes({0x63, 0xC2}));
    const auto codes = fake.controlCodes();
    EXPECT_EQ(codes, std::vector<uint32_t>({0x42000D48, 1, 2}));
    EXPECT_EQ(fake.controlInputs()[1].size(), 19u + 4u);
    EXPECT_TRUE(fake.controlInputs()[2].empty());
}

TEST_F(PinPadTest, ModifyDirectAndFailures) {
    fake.setFeatures(kReader, {0x07, 0x04, 0x00, 0x00, 0x00, 0x07, 0x0B, 0x04, 0x00, 0x00, 0x00, 0x0B});
    fake.setControlAnswer(7, {0x90, 0x00});
    std::vector<uint8_t> response;
    uint16_t sw = 0;
    ASSERT_EQ(change(reader, {0x00, 0x24, 0x00, 0x81}, CredentialInfo{4, 8, 0, false}, response, sw), 0u);
    EXPECT_EQ(sw, 0x9000);
    EXPECT_EQ(fake.controlInputs().back()[9], 0x03);
    ASSERT_EQ(unblock(reader, {0x00, 0x2C, 0x02, 0x81}, CredentialInfo{4, 8, 0, false}, response, sw), 0u);
    EXPECT_EQ(fake.controlInputs().back()[9], 0x01);

    // A reader answer without a status word.
    fake.setControlAnswer(7, {0x90});
    sw = 0x1234;
    EXPECT_EQ(change(reader, {0x00, 0x24, 0x00, 0x81}, CredentialInfo{}, response, sw),
              chipcore::iso7816::kScardFUnknownError);
    EXPECT_EQ(sw, 0x1234);
    // No verify feature at all.
    EXPECT_EQ(verify(reader, {0x00, 0x20, 0x00, 0x81}, CredentialInfo{}, response, sw), 0x80100022u);

    // Abort goes to tag 11 when the reader has it.
    fake.setControlAnswer(0x0B, {});
    fake.clearCounts();
    EXPECT_EQ(abortOperation(reader), 0u);
    EXPECT_EQ(fake.controlCodes(), std::vector<uint32_t>({0x42000D48, 0x0B}));
    fake.setFeatures(kReader, {0x06, 0x04, 0, 0, 0, 6});
    fake.clearCounts();
    EXPECT_EQ(abortOperation(reader), 0u);
    EXPECT_EQ(fake.controlCodes().size(), 1u);
}

TEST_F(PinPadTest, ControlErrorsArePassedOn) {
    fake.setFeatures(kReader, {0x01, 0x04, 0, 0, 0, 1, 0x02, 0x04, 0, 0, 0, 2});
    fake.setControlAnswer(1, {});
    fake.setControlAnswer(2, {0x90, 0x00});
    std::vector<uint8_t> response;
    uint16_t sw = 0;
    // The first control call is the feature query, then START, then FINISH.
    fake.failNext(FakePcsc::Control, 0);
    fake.failNext(FakePcsc::Control, SCARD_E_TIMEOUT);
    EXPECT_EQ(verify(reader, Bytes{0x00}, response, sw), static_cast<uint32_t>(SCARD_E_TIMEOUT));
    EXPECT_EQ(fake.count(FakePcsc::Control), 2);
    fake.failNext(FakePcsc::Control, 0, 2);
    fake.failNext(FakePcsc::Control, SCARD_E_NOT_TRANSACTED);
    EXPECT_EQ(verify(reader, Bytes{0x00}, response, sw), static_cast<uint32_t>(SCARD_E_NOT_TRANSACTED));
    EXPECT_EQ(fake.count(FakePcsc::Control), 5);
    EXPECT_EQ(verify(reader, Bytes{0x00}, response, sw), 0u);
    EXPECT_EQ(sw, 0x9000);
    // A card that answered removed stays so for the connection: nothing more reaches the reader.
    fake.failNext(FakePcsc::Control, 0);
    fake.failNext(FakePcsc::Control, SCARD_W_REMOVED_CARD);
    EXPECT_EQ(verify(reader, Bytes{0x00}, response, sw), static_cast<uint32_t>(SCARD_W_REMOVED_CARD));
    const int calls = fake.count(FakePcsc::Control);
    EXPECT_NE(verify(reader, Bytes{0x00}, response, sw), 0u);
    EXPECT_EQ(fake.count(FakePcsc::Control), calls);
}

// The reader watcher disconnects a pulled card's connection while a PIN pad waits for its user:
// the disconnect waits for the pad's answer, so the handle is never closed under SCardControl.
TEST_F(PinPadTest, ADisconnectWaitsForThePinEntry) {
    fake.setFeatures(kReader, {0x06, 0x04, 0, 0, 0, 6});
    fake.setControlAnswer(6, {0x90, 0x00});
    fake.holdControl(6, true);
    std::vector<uint8_t> response;
    uint16_t sw = 0;
    uint32_t rv = 1;
    std::thread entry([&] { rv = verify(reader, Bytes{0x00, 0x20, 0x00, 0x80}, response, sw); });
    for (int i = 0; i < 500 && fake.heldControls() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(fake.heldControls(), 1);
    std::atomic<bool> disconnected{false};
    std::thread watcher([&] {
        reader.disconnect(0);
        disconnected = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(disconnected);
    fake.holdControl(6, false);
    entry.join();
    watcher.join();
    EXPECT_EQ(rv, 0u);
    EXPECT_EQ(sw, 0x9000);
    EXPECT_EQ(fake.disconnectsDuringControl(), 0);
    EXPECT_EQ(fake.count(FakePcsc::Disconnect), 1);
    EXPECT_EQ(reader.getCardHandle(), 0);
}

TEST(PinPadStatus, ConvertStatusWords) {
    struct Case {
        uint16_t sw;
        uint32_t result;
        uint8_t triesBefore, triesAfter;
    } cases[] = {
        {0x9000, 0, 7, 7},
        {0x63C0, 0x8010006C, 7, 7},
        {0x6983, 0x8010006C, 0xFF, 0xFF},
        {0x63C2, 0x8010006B, 0xFF, 2},
        {0x63C2, 0x8010006B, 0, 2},
        {0x63C2, 0x8010006B, 3, 3},
        {0x63CF, 0x8010006B, 0, 15},
        {0x6400, 0x8010006E, 1, 1},
        {0x6401, 0x8010006E, 1, 1},
        {0x6402, 0x80100004, 1, 1},
        {0x6403, 0x8010002A, 1, 1},
        {0x6A80, 0x8010001F, 1, 1},
    };
    for (const Case& c : cases) {
        uint8_t tries = c.triesBefore;
        EXPECT_EQ(convertPCSCError(c.sw, tries), c.result) << std::hex << c.sw;
        EXPECT_EQ(tries, c.triesAfter) << std::hex << c.sw;
    }
}
