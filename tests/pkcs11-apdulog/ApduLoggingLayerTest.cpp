// The APDU log lines, with secrets masked, against an emulated card.
#include <gtest/gtest.h>

#include "cardemu/Card.h"
#include "cardemu/CardStack.h"
#include "chipcore/core/Logger.h"
#include "chipcore/core/Process.h"
#include "chipcore/iso7816/PcscStatus.h"
#include "core/TempDir.h"
#include "pkcs11/apdulog/ApduLoggingLayer.h"

namespace corvex::pkcs11 {
namespace {

using chipcore::iso7816::CommandApduBuffer;
using chipcore::test::TempDir;

std::string logOf(const TempDir& dir) {
    char name[64];
    std::snprintf(name, sizeof(name), "%s_%08x.log", chipcore::core::Process::getExeName().c_str(),
                  static_cast<unsigned>(chipcore::core::Process::getProcessId()));
    return TempDir::read(dir.file(name));
}

struct Case {
    const char* name;
    CommandApduBuffer command;
    cardemu::Bytes answer;
    std::vector<std::string> lines;
};

TEST(ApduLoggingLayerTest, LinesAndMasking) {
    const uint8_t aid[] = {0xA0, 0x00, 0x00, 0x00, 0x01};
    const uint8_t pinBlock[8] = {0x31, 0x32, 0x33, 0x34, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t sixteen[16] = {0x39};
    const uint8_t other[3] = {0x01, 0x02, 0x03};
    const Case cases[] = {
        {"header only", CommandApduBuffer(0x00, 0xA4, 0x04, 0x00), {0x90, 0x00}, {"CAPDU - 00 a4 04 00", "RAPDU - SW=9000"}},
        {"select by name", CommandApduBuffer(0x00, 0xA4, 0x04, 0x00, 5, aid), {0x90, 0x00},
         {"CAPDU - 00 a4 04 00 NC=5 a0 00 00 00 01", "RAPDU - SW=9000"}},
        {"verify", CommandApduBuffer(0x00, 0x20, 0x00, 0x81, 8, pinBlock), {0x63, 0xC2},
         {"CAPDU - 00 20 00 81 NC=8 *", "RAPDU - SW=63c2"}},
        {"verify under secure messaging", CommandApduBuffer(0x0C, 0x20, 0x00, 0x81, 8, pinBlock), {0x90, 0x00},
         {"CAPDU - 0c 20 00 81 NC=8 *"}},
        {"change reference data", CommandApduBuffer(0x00, 0x24, 0x00, 0x81, 16, sixteen), {0x90, 0x00},
         {"CAPDU - 00 24 00 81 NC=16 *"}},
        {"odd change reference data", CommandApduBuffer(0x00, 0x25, 0x00, 0x81, 3, other), {0x90, 0x00},
         {"CAPDU - 00 25 00 81 NC=3 *"}},
        {"reset retry counter without data", CommandApduBuffer(0x00, 0x2C, 0x03, 0x81), {0x90, 0x00},
         {"CAPDU - 00 2c 03 81", "RAPDU - SW=9000"}},
        {"key import", CommandApduBuffer(0x00, 0xDB, 0x3F, 0xFF, 3, other), {0x90, 0x00},
         {"CAPDU - 00 db 3f ff NC=3 *"}},
        {"manage security environment is shown", CommandApduBuffer(0x00, 0x22, 0x41, 0xB6, 3, other), {0x90, 0x00},
         {"CAPDU - 00 22 41 b6 NC=3 01 02 03"}},
        {"get challenge", CommandApduBuffer(0x00, 0x84, 0x00, 0x00, 8), {1, 2, 3, 0x90, 0x00},
         {"CAPDU - 00 84 00 00 NE=8", "RAPDU NA=3 - 01 02 03 SW=9000"}},
        {"warning with data", CommandApduBuffer(0x00, 0xB0, 0x00, 0x00, 2), {0x90, 0x00, 0x62, 0x82},
         {"RAPDU NA=2 - 90 00 SW=6282"}},
        {"compute signature is shown", CommandApduBuffer(0x00, 0x2A, 0x9E, 0x9A, 3, other, 256), {7, 0x90, 0x00},
         {"CAPDU - 00 2a 9e 9a NC=3 01 02 03 NE=256", "RAPDU NA=1 - 07 SW=9000"}},
        {"decipher answer", CommandApduBuffer(0x00, 0x2A, 0x80, 0x86, 3, other, 256), {0x4B, 0x45, 0x59, 0x90, 0x00},
         {"CAPDU - 00 2a 80 86 NC=3 01 02 03 NE=256", "RAPDU NA=3 - * SW=9000"}},
        {"key agreement answer", CommandApduBuffer(0x00, 0x87, 0x11, 0x9A, 3, other, 256), {0x4B, 0x45, 0x90, 0x00},
         {"RAPDU NA=2 - * SW=9000"}},
        {"internal authenticate answer", CommandApduBuffer(0x00, 0x88, 0x00, 0x00, 3, other, 256),
         {0x4B, 0x90, 0x00}, {"RAPDU NA=1 - * SW=9000"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        {
            chipcore::core::Logger logger(dir.path().c_str(), "apdu", chipcore::core::Logger::Debug);
            cardemu::ScriptedCard card;
            card.answer(c.answer);
            cardemu::CardStack reader(card);
            ApduLoggingLayer layer(reader, &logger);
            std::unique_ptr<chipcore::iso7816::ResponseApdu> response;
            EXPECT_EQ(layer.transmit(c.command, response, false), 0u) << c.name;
            ASSERT_TRUE(response) << c.name;
        }
        const std::string log = logOf(dir);
        for (const std::string& line : c.lines) EXPECT_NE(log.find(line + "\n"), std::string::npos) << c.name << "\n" << log;
        if (c.command.getIns() == 0x20) {
            EXPECT_EQ(log.find("31 32 33 34"), std::string::npos) << c.name;
        }
        if (c.answer.size() > 2 && c.answer[0] == 0x4B) {
            // The answer part of the line (the line's head holds the thread id in hex).
            const std::size_t at = log.find("RAPDU");
            ASSERT_NE(at, std::string::npos) << c.name;
            EXPECT_EQ(log.find("4b", at), std::string::npos) << c.name;
        }
    }
}

TEST(ApduLoggingLayerTest, FailuresAndSilence) {
    TempDir dir;
    const uint8_t pin[4] = {0x31, 0x32, 0x33, 0x34};
    {
        chipcore::core::Logger logger(dir.path().c_str(), "apdu", chipcore::core::Logger::Debug);
        cardemu::ScriptedCard card;
        cardemu::CardStack reader(card);
        ApduLoggingLayer layer(reader, &logger);
        reader.failNext(0x80100068);
        std::unique_ptr<chipcore::iso7816::ResponseApdu> response;
        EXPECT_EQ(layer.transmit(CommandApduBuffer(0x00, 0x20, 0x00, 0x81, 4, pin), response, false), 0x80100068u);
    }
    const std::string log = logOf(dir);
    EXPECT_NE(log.find("CAPDU - 00 20 00 81 NC=4 *\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Stack status 0x80100068\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("RAPDU"), std::string::npos);

    // Below debug level nothing is written, and the exchange goes on.
    TempDir quiet;
    {
        chipcore::core::Logger logger(quiet.path().c_str(), "apdu", chipcore::core::Logger::Info);
        cardemu::ScriptedCard card;
        card.answer({0x90, 0x00});
        cardemu::CardStack reader(card);
        ApduLoggingLayer layer(reader, &logger);
        std::unique_ptr<chipcore::iso7816::ResponseApdu> response;
        EXPECT_EQ(layer.transmit(CommandApduBuffer(0x00, 0xA4, 0x04, 0x00), response, false), 0u);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->getSw(), 0x9000);
        ApduLoggingLayer silent(reader, nullptr);
        card.answer({0x90, 0x00});
        EXPECT_EQ(silent.transmit(CommandApduBuffer(0x00, 0xA4, 0x04, 0x00), response, false), 0u);
    }
    EXPECT_EQ(logOf(quiet).find("CAPDU"), std::string::npos);
}

}  // namespace
}  // namespace corvex::pkcs11
