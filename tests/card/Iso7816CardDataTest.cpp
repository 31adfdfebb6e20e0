// GET DATA and PUT DATA, production life-cycle data and applet versions.
#include <gtest/gtest.h>

#include <functional>

#include "CardBench.h"

using namespace cardtest;

// Each table row makes one card call against one prepared answer and checks the status, the exact
// command bytes and the output buffer. CPLC, tag-list reads, reads with the tag in P1-P2 and both
// put forms share that loop. The later tests make the transmission itself fail, decode the applet
// version number, and store and read back objects on the file-system card. Together they fix which
// errors leave the caller's buffer alone, which reset the output, and which calls are refused
// before a command goes out.
TEST(Iso7816CardData, Commands) {
    const Bytes cplc = pattern(42);
    const struct {
        const char* name;
        std::function<uint32_t(Iso7816Card&, Bytes&)> run;
        // A null answer stands for a complete CPLC response, which the loop builds because it
        // contains the 42 pattern bytes.
        const char* answer;
        const char* sent;
        uint32_t status;
        std::string output;  // "-": left as it was (AA)
    } cases[] = {
        {"CPLC", [](Iso7816Card& c, Bytes& o) { return c.getCPLC(o); }, nullptr, "80 CA 9F 7F 2D", 0, hex(cplc)},
        {"CPLC absent", [](Iso7816Card& c, Bytes& o) { return c.getCPLC(o); }, "6A 88", "80 CA 9F 7F 2D", 0xA0020001,
         "-"},
        {"CPLC needs a login", [](Iso7816Card& c, Bytes& o) { return c.getCPLC(o); }, "9F 7F 01 00 69 82",
         "80 CA 9F 7F 2D", 0xA002000A, "-"},
        {"CPLC too short", [](Iso7816Card& c, Bytes& o) { return c.getCPLC(o); }, "9F 7F 00 90 00", "80 CA 9F 7F 2D",
         0xA0020000, "-"},
        {"tag list, one byte", [](Iso7816Card& c, Bytes& o) { return c.getData(0x7E, o, false); }, "01 02 90 00",
         "00 CB 3F FF 03 5C 01 7E 00", 0, "01 02"},
        {"tag list, three bytes", [](Iso7816Card& c, Bytes& o) { return c.getData(0x5FC102, o, false); },
         "53 01 09 90 00", "00 CB 3F FF 05 5C 03 5F C1 02 00", 0, "53 01 09"},
        {"tag list, empty 9000", [](Iso7816Card& c, Bytes& o) { return c.getData(0x7E, o, false); }, "90 00",
         "00 CB 3F FF 03 5C 01 7E 00", 0, ""},
        // An error word is no empty success.
        {"tag list, 6982", [](Iso7816Card& c, Bytes& o) { return c.getData(0x7E, o, false); }, "69 82",
         "00 CB 3F FF 03 5C 01 7E 00", 0xA002000A, "-"},
        {"tag list, 6A88", [](Iso7816Card& c, Bytes& o) { return c.getData(0x5FC102, o, false); }, "6A 88",
         "00 CB 3F FF 05 5C 03 5F C1 02 00", 0xA0020001, "-"},
        {"tag in P1-P2", [](Iso7816Card& c, Bytes& o) { return c.getData(0xDF66, o, true); }, "0A 0B 90 00",
         "00 CA DF 66 00", 0, "0A 0B"},
        {"tag in P1-P2, 6A88", [](Iso7816Card& c, Bytes& o) { return c.getData(0xDF66, o, true); }, "6A 88",
         "00 CA DF 66 00", 0xA0020001, "-"},
        {"tag in P1-P2, one byte", [](Iso7816Card& c, Bytes& o) { return c.getData(0x42, o, true); }, "01 90 00",
         "00 CA 00 42 00", 0, "01"},
        {"tag in P1-P2, long tag", [](Iso7816Card& c, Bytes& o) { return c.getData(0x5FC102, o, true); }, "01 90 00",
         "00 CA 00 00 00", 0, "01"},
        {"put, tag list and 53 00", [](Iso7816Card& c, Bytes&) { return c.putData(0x5FC102, {}, false, false); },
         "90 00", "00 DB 3F FF 07 5C 03 5F C1 02 53 00", 0, "-"},
        {"put, tag list and data",
         [](Iso7816Card& c, Bytes&) { return c.putData(0x7E, bytes("01 02"), false, false); }, "90 00",
         "00 DB 3F FF 07 5C 01 7E 53 02 01 02", 0, "-"},
        {"put, wrapped", [](Iso7816Card& c, Bytes&) { return c.putData(0xC1, bytes("01 02 03"), false, true); },
         "90 00", "00 DB 3F FF 05 C1 03 01 02 03", 0, "-"},
        {"put, tag in P1-P2", [](Iso7816Card& c, Bytes&) { return c.putData(0x0102, bytes("AA BB"), true, false); },
         "6A 84", "00 DA 01 02 02 AA BB", 0xA0020010, "-"},
        {"applet commercial version", [](Iso7816Card& c, Bytes& o) { return c.getAppletCommencialVersion(o); },
         "DF 66 01 07 90 00", "00 CA DF 66 00", 0, "DF 66 01 07"},
        {"applet internal version", [](Iso7816Card& c, Bytes& o) { return c.getAppletInternalVersion(o); },
         "6A 88", "00 CA DF 67 00", 0xA0020001, "-"},
    };
    for (const auto& c : cases) {
        cardemu::ScriptedCard scripted;
        if (c.answer) {
            scripted.answer(bytes(c.answer));
        } else {
            // 0x2A is 42, the length of the pattern that follows. With the two status bytes the
            // answer is 47 bytes long, yet the row expects only the 42, so getCPLC has to strip
            // the three header bytes.
            Bytes a = bytes("9F 7F 2A");
            a.insert(a.end(), cplc.begin(), cplc.end());
            a.push_back(0x90);
            a.push_back(0x00);
            scripted.answer(a);
        }
        cardemu::CardStack stack(scripted);
        Iso7816Card card(&stack);
        // The one-byte seed separates an untouched buffer (AA) from one that was cleared: the
        // empty 9000 answer must give an empty buffer, while 6982 must leave AA in place.
        Bytes out = {0xAA};
        EXPECT_EQ(c.run(card, out), c.status) << c.name;
        // The whole list of sent commands is compared, so a repeated or additional command fails
        // the row as well as a wrong byte.
        EXPECT_EQ(sentHex(stack), std::vector<std::string>{c.sent}) << c.name;
        EXPECT_EQ(hex(out), c.output == "-" ? "AA" : c.output) << c.name;
    }
}

// The same kind of failure surfaces differently by method. getCPLC and getAppletVersion report
// 0xA0020009, getData and putData report 0xA0020000, and getAppletInternalVersion hands the PC/SC
// code through unchanged. Callers that compare statuses depend on these differences.
TEST(Iso7816CardData, TransmissionFailures) {
    cardemu::ScriptedCard scripted;
    cardemu::CardStack stack(scripted);
    Iso7816Card card(&stack);
    Bytes out;
    // Starting at 9 shows that the failed call itself sets the version to 0.
    uint32_t version = 9;
    stack.failNext(0x80100068);
    EXPECT_EQ(card.getCPLC(out), 0xA0020009u);
    stack.failNext(0x80100068);
    EXPECT_EQ(card.getData(0x7E, out, false), 0xA0020000u);
    stack.failNext(0x80100068);
    EXPECT_EQ(card.putData(0x7E, out, false, false), 0xA0020000u);
    stack.failNext(0x8010006A);
    EXPECT_EQ(card.getAppletVersion(version), 0xA0020009u);
    EXPECT_EQ(version, 0u);
    stack.failNext(0x80100068);
    EXPECT_EQ(card.getAppletInternalVersion(out), 0x80100068u);
    // Dereferencing the temporary yields an empty pointer object that can be passed as an lvalue;
    // it lives long enough for the call.
    EXPECT_EQ(card.getBITG(*std::make_unique<std::unique_ptr<chipcore::iso7816::BiometricInfoTemplateGroup>>()),
              0xA0020011u);
    EXPECT_EQ(card.putBITG(chipcore::iso7816::BiometricInfoTemplateGroup()), 0xA0020011u);
    // No BER tag: refused before anything is sent.
    EXPECT_EQ(card.getData(0x0102, out, false), 0xA002000Bu);
    // A BER tag goes on after its first byte only if that byte's low five bits are all set. 5F
    // qualifies, 01 does not, so 0x0102 cannot stand in a tag list or a wrapper. In P1-P2 the same
    // number is accepted, as the put row above shows.
    EXPECT_EQ(card.putData(0x0102, out, false, true), 0xA002000Bu);
    // The five are the failed transmissions, which the stack records too. The BITG calls and the
    // refused tags add nothing.
    EXPECT_EQ(stack.sent.size(), 5u);
}

// In the good answer the ten value bytes hold 01 02 03 after five zeros, read most significant
// byte first as 0x00010203. The second row announces ten bytes but brings nine, and the third has
// the wrong tag; both are rejected though the card answered 9000.
TEST(Iso7816CardData, AppletVersion) {
    const struct {
        const char* answer;
        uint32_t status;
        uint32_t version;
    } cases[] = {
        {"DF 66 0A 00 00 00 00 00 01 02 03 00 00 90 00", 0, 0x00010203},
        {"DF 66 0A 00 00 00 00 00 01 02 03 00 90 00", 0xA0020000, 0},  // 12 bytes
        {"DF 67 0A 00 00 00 00 00 01 02 03 00 00 90 00", 0xA0020000, 0},
        {"6A 88", 0xA0020001, 0},
    };
    for (const auto& c : cases) {
        cardemu::ScriptedCard scripted;
        scripted.answer(bytes(c.answer));
        cardemu::CardStack stack(scripted);
        Iso7816Card card(&stack);
        // A nonzero start proves that the error rows reset the version rather than leave it.
        uint32_t version = 77;
        EXPECT_EQ(card.getAppletVersion(version), c.status) << c.answer;
        EXPECT_EQ(version, c.version) << c.answer;
        EXPECT_EQ(sentHex(stack), std::vector<std::string>{"00 CA DF 66 00"});
    }
}

TEST(Iso7816CardData, ObjectsOnTheFileSystemCard) {
    FileSystemBench b;
    ASSERT_EQ(b.iso.putData(0x5FC102, bytes("01 02 03"), false, false), 0u);
    // The card holds the bare content: the 53 wrapper of the tag-list form is neither stored nor
    // returned by the read below.
    EXPECT_EQ(b.card.object(0x5FC102), bytes("01 02 03"));
    Bytes out;
    ASSERT_EQ(b.iso.getData(0x5FC102, out, false), 0u);
    EXPECT_EQ(out, bytes("01 02 03"));
    ASSERT_EQ(b.iso.putData(0xC1, bytes("0A"), false, true), 0u);
    // With the wrapped form the object's own tag C1 encloses the data, and again only the value is
    // kept.
    EXPECT_EQ(b.card.object(0xC1), bytes("0A"));
    ASSERT_EQ(b.iso.putData(0x0101, bytes("0B 0C"), true, false), 0u);
    ASSERT_EQ(b.iso.getData(0x0101, out, true), 0u);
    EXPECT_EQ(out, bytes("0B 0C"));
    // Nothing was put under 0x7E, so the card has no such object to return.
    EXPECT_EQ(b.iso.getData(0x7E, out, false), 0xA0020001u);

    Bytes cplc = bytes("9F 7F 2A");
    const Bytes data = pattern(42);
    cplc.insert(cplc.end(), data.begin(), data.end());
    // The stored object includes the 9F 7F 2A header, since that is how the card answers; getCPLC
    // must return only the 42 bytes after it.
    b.card.putObject(0x9F7F, cplc);
    ASSERT_EQ(b.iso.getCPLC(out), 0u);
    EXPECT_EQ(out, data);
}
