// Selection and transparent-file commands against the file-system card and scripted answers.
#include <gtest/gtest.h>

#include <functional>

#include "CardBench.h"

using namespace cardtest;
using chipcore::iso7816::Aid;
using chipcore::iso7816::Path;

namespace {

// Selection, reading, updating, creation and deletion are checked by the commands they send as
// well as by their results. Scripted cards supply fixed answers for status mapping and failures,
// while the file-system card keeps a current file, so there a selection decides what the next
// read, update or delete acts on. Most of the cases concern chunking: where each offset falls,
// what ends a read, and what happens when a later chunk fails. Tests clear the stack's record of
// sent commands after the setup steps when they go on to compare it.
constexpr std::size_t kToEnd = SIZE_MAX;

// A family card with extended lengths.
class ExtendedCard : public Iso7816Card {
public:
    using Iso7816Card::Iso7816Card;
    bool isExtendedLengthSupported() override { return true; }
    // 4096 is 0x1000, which appears as the trailing 10 00 in the extended reads expected below.
    std::size_t maxExtendedNe() override { return 4096; }
    std::size_t maxExtendedNc() override { return 1024; }
};

// Keeps only commands with instruction byte B0, so the selections that precede a read do not
// disturb the comparison. The size check guards the access to the second byte.
std::vector<std::string> reads(const cardemu::CardStack& stack) {
    std::vector<std::string> out;
    for (const auto& a : stack.sent)
        if (a.size() > 1 && a[1] == 0xB0) out.push_back(hex(a));
    return out;
}

}  // namespace

// P1 picks the kind of selection: 04 by AID, 00 for the MF, 08 by path, 01 for a DF and 02 for an
// EF. P2 is 0C when no file information is wanted and 04 when the FCP is requested, which also
// appends the Le byte 00.
TEST(Iso7816CardFiles, SelectionCommands) {
    const Aid aid(bytes("A0 00 00 00 63 50 4B 43 53 2D 31 35"));
    const Path path(bytes("3F 00 50 15 44 01"));
    const struct {
        const char* name;
        std::function<uint32_t(Iso7816Card&)> run;
        const char* answer;
        const char* sent;
        uint32_t status;
    } cases[] = {
        {"application", [&](Iso7816Card& c) { return c.selectApplication(aid); }, "90 00",
         "00 A4 04 0C 0C A0 00 00 00 63 50 4B 43 53 2D 31 35", 0},
        {"MF", [](Iso7816Card& c) { return c.selectMF(); }, "90 00", "00 A4 00 0C 02 3F 00", 0},
        {"path", [&](Iso7816Card& c) { return c.selectPath(path); }, "6A 82", "00 A4 08 0C 06 3F 00 50 15 44 01",
         0xA0020001},
        {"path with FCP",
         [&](Iso7816Card& c) {
             // The FCP content is not compared here. Passing the buffer is what selects the
             // overload that asks for it.
             Buffer fcp;
             return c.selectPath(path, fcp);
         },
         "62 03 83 01 01 90 00", "00 A4 08 04 06 3F 00 50 15 44 01 00", 0},
        {"DF", [](Iso7816Card& c) { return c.selectDF(0x5015); }, "90 00", "00 A4 01 0C 02 50 15", 0},
        {"EF", [](Iso7816Card& c) { return c.selectEF(0x4401); }, "62 83", "00 A4 02 0C 02 44 01", 0xA0020005},
        {"EF with FCP",
         [](Iso7816Card& c) {
             Buffer fcp;
             return c.selectEF(0x4401, fcp);
         },
         "90 00", "00 A4 02 04 02 44 01 00", 0},
    };
    for (const auto& c : cases) {
        cardemu::ScriptedCard scripted;
        scripted.answer(bytes(c.answer));
        cardemu::CardStack stack(scripted);
        Iso7816Card card(&stack);
        EXPECT_EQ(c.run(card), c.status) << c.name;
        EXPECT_EQ(sentHex(stack), std::vector<std::string>{c.sent}) << c.name;
        // Exactly one entry is expected, and it must be true: the single selection command has to
        // go out while a transaction is held.
        EXPECT_EQ(stack.inTransaction, std::vector<bool>{true}) << c.name;
    }
}

TEST(Iso7816CardFiles, SelectionTransmissionFailures) {
    cardemu::ScriptedCard scripted;
    cardemu::CardStack stack(scripted);
    Iso7816Card card(&stack);
    stack.failNext(0x8010006A);
    // Selecting by AID reports a transmission failure as 0xA0020009, while the MF and EF
    // selections below report 0xA0020000.
    EXPECT_EQ(card.selectApplication(Aid(bytes("A0 00 00 00 01"))), 0xA0020009u);
    stack.failNext(0x8010006A);
    EXPECT_EQ(card.selectMF(), 0xA0020000u);
    stack.failNext(0x80100069);
    EXPECT_EQ(card.selectEF(0x0101), 0xA0020000u);
    // The buffer is filled beforehand so that the check after the failure shows it was emptied and
    // no stale FCP survives.
    Buffer fcp(bytes("01 02"));
    stack.failNext(0x8010006A);
    EXPECT_EQ(card.selectEF(0x0101, fcp), 0xA0020000u);
    EXPECT_TRUE(fcp.empty());
}

TEST(Iso7816CardFiles, SelectionAgainstTheFileSystem) {
    FileSystemBench b;
    b.card.addDf({}, 0x5015, bytes("A0 00 00 00 63 50 4B 43 53 2D 31 35"));
    b.card.addEf({0x5015}, 0x4401, pattern(40));
    Buffer fcp;
    EXPECT_EQ(b.iso.selectApplication(Aid(bytes("A0 00 00 00 63 50 4B 43 53 2D 31 35"))), 0u);
    EXPECT_EQ(b.iso.selectEF(0x4401, fcp), 0u);
    // The 0E after 62 counts 3 + 4 + 4 + 3 = 14 bytes. Tag 83 carries the identifier 4401 and tag
    // 80 the size 0x28, the 40 bytes the file was created with.
    EXPECT_EQ(hex(fcp), "62 0E 82 01 01 83 02 44 01 80 02 00 28 8A 01 05");
    EXPECT_EQ(b.iso.selectPath(Path(bytes("3F 00 50 15 44 01")), fcp), 0u);
    // An EF is looked up under the current DF. Going back to the MF makes 4401 unreachable by
    // identifier until 5015 is selected again.
    EXPECT_EQ(b.iso.selectMF(), 0u);
    EXPECT_EQ(b.iso.selectEF(0x4401), 0xA0020001u);  // not directly under the MF
    EXPECT_EQ(b.iso.selectDF(0x5015), 0u);
    EXPECT_EQ(b.iso.selectEF(0x4401), 0u);

    // A card that refuses the FCP request is selected again without one.
    b.card.behaviour().rejectFcpRequest = true;
    b.stack.sent.clear();
    // The seed shows that a selection which succeeds without an FCP clears the buffer, so the
    // caller can tell that no file information came back.
    fcp = Buffer(bytes("AA"));
    EXPECT_EQ(b.iso.selectEF(0x4401, fcp), 0u);
    EXPECT_TRUE(fcp.empty());
    EXPECT_EQ(sentHex(b.stack), (std::vector<std::string>{"00 A4 02 04 02 44 01 00", "00 A4 02 0C 02 44 01"}));
}

TEST(Iso7816CardFiles, ReadBinaryChunks) {
    const struct {
        const char* name;
        std::size_t fileSize;
        // SIZE_MAX means reading until the card signals the end. Any other value is a target at
        // which the read may stop, not a limit on the result: the first row asks for 10 bytes and
        // receives all 100.
        std::size_t length;
        // Chooses the card's answer at the end of the file, 6282 when set and 6B00 otherwise. Both
        // end the read successfully.
        bool endOfFileWarning;
        // When set, a card with fewer bytes left than requested answers 6Cxx with the right
        // length. For 272 bytes, 16 remain after the first chunk, so the second command is
        // repeated with Le 10.
        bool exactLength;
        std::vector<std::string> reads;
    } cases[] = {
        // The first command asks for a whole chunk and keeps all it got.
        {"known length shorter than the file", 100, 10, false, false, {"00 B0 00 00 00"}},
        {"exactly 256 to the end, 6B00", 256, kToEnd, false, false, {"00 B0 00 00 00", "00 B0 01 00 00"}},
        {"exactly 256 to the end, 6282", 256, kToEnd, true, false, {"00 B0 00 00 00", "00 B0 01 00 00"}},
        {"short answer ends the file", 300, kToEnd, false, false, {"00 B0 00 00 00", "00 B0 01 00 00"}},
        {"6C10 gets the same offset again", 272, kToEnd, false, true,
         {"00 B0 00 00 00", "00 B0 01 00 00", "00 B0 01 00 10"}},
        {"known length stops at it", 512, 512, false, false, {"00 B0 00 00 00", "00 B0 01 00 00"}},
        {"end of file before the known length", 300, 400, true, false, {"00 B0 00 00 00", "00 B0 01 00 00"}},
        {"small file to the end", 20, kToEnd, false, false, {"00 B0 00 00 00"}},
    };
    for (const auto& c : cases) {
        FileSystemBench b;
        b.card.behaviour().endOfFileWarning = c.endOfFileWarning;
        b.card.behaviour().exactLength = c.exactLength;
        b.card.addEf({}, 0x0101, pattern(c.fileSize));
        ASSERT_EQ(b.iso.selectEF(0x0101), 0u);
        Buffer out;
        EXPECT_EQ(b.iso.readBinary(out, c.length), 0u) << c.name;
        EXPECT_EQ(out.data(), pattern(c.fileSize)) << c.name;
        // Offsets sit in P1-P2, so the second chunk starts at 01 00, which is 256. A full chunk
        // does not prove the end: 256 bytes read to the end need a second command, while 300 stop
        // after the 44-byte answer.
        EXPECT_EQ(reads(b.stack), c.reads) << c.name;
    }
}

TEST(Iso7816CardFiles, ReadBinaryFallsBackToShortReads) {
    cardemu::FileSystemCard fs;
    fs.behaviour().extendedLength = true;
    fs.addEf({}, 0x0101, pattern(600));
    cardemu::CardStack stack(fs, 2);
    ExtendedCard card(&stack);
    ASSERT_EQ(card.selectEF(0x0101), 0u);

    Buffer out;
    ASSERT_EQ(card.readBinary(out, kToEnd), 0u);  // extended reader: one chunk, then the end
    EXPECT_EQ(out.data(), pattern(600));
    // Unlike in the short form, an incomplete extended answer does not end the read. All 600 bytes
    // arrive at once, and a second command at 0x0258 (600) finds the end.
    EXPECT_EQ(reads(stack), (std::vector<std::string>{"00 B0 00 00 00 10 00", "00 B0 02 58 00 10 00"}));

    // The reader refuses extended lengths: short chunks from offset 0.
    stack.sent.clear();
    // 0x80100016 is the PC/SC code for a transaction that was not carried out. It must trigger the
    // short form instead of failing the read.
    stack.failExtendedLength(0x80100016);
    ASSERT_EQ(card.readBinary(out, kToEnd), 0u);
    EXPECT_EQ(out.data(), pattern(600));
    EXPECT_EQ(reads(stack), (std::vector<std::string>{"00 B0 00 00 00 10 00", "00 B0 00 00 00", "00 B0 01 00 00",
                                                      "00 B0 02 00 00"}));

    // The card answers 6700 to the extended command: the same.
    stack.sent.clear();
    // Zero switches the reader's refusal off, so that this time the refusal comes from the card.
    stack.failExtendedLength(0);
    fs.behaviour().extendedLength = false;
    ASSERT_EQ(card.readBinary(out, kToEnd), 0u);
    EXPECT_EQ(out.data(), pattern(600));
    // One refused extended command plus short reads of 256, 256 and 88 bytes.
    EXPECT_EQ(reads(stack).size(), 4u);

    // T=0 and short lengths never try extended.
    stack.sent.clear();
    // These are the PC/SC protocol values: 1 is T=0 and 2 is T=1.
    stack.setProtocol(1);
    ASSERT_EQ(card.readBinary(out, kToEnd), 0u);
    EXPECT_EQ(reads(stack).size(), 3u);
    stack.sent.clear();
    stack.setProtocol(2);
    // 200 bytes fit in one short command, so the extended form is not tried although card and
    // protocol would allow it.
    ASSERT_EQ(card.readBinary(out, 200), 0u);
    EXPECT_EQ(reads(stack), (std::vector<std::string>{"00 B0 00 00 00"}));
}

TEST(Iso7816CardFiles, ReadBinaryFailures) {
    FileSystemBench b;
    b.card.addPin(0x81, ascii("1234"));
    b.card.addEf({}, 0x0101, pattern(50));
    b.card.protectEf({0x0101}, 0x81, 0x81);
    Buffer out(bytes("01"));
    EXPECT_EQ(b.iso.readFile(0x0102, out, kToEnd), 0xA0020001u);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(b.iso.readFile(0x0101, out, kToEnd), 0xA002000Au);  // 6982
    // With bit 8 of P1 clear, P1-P2 leaves 15 bits for the offset, up to 32767. A length of 32768
    // is refused without sending anything.
    EXPECT_EQ(b.iso.readBinary(out, 32768), 0xA002000Bu);         // beyond what offsets address
    // Only the protected file got as far as READ BINARY: the missing one failed at selection, and
    // the oversized length was refused beforehand.
    EXPECT_EQ(b.card.count(0xB0), 1);

    // Reading has its own mapping for the first command. 6985 gives 0xA002000A here but 0xA0020003
    // from convertSW, and 6700 and 6A86 both fall to the general 0xA0020000.
    const struct {
        const char* answer;
        uint32_t status;
    } first[] = {{"6A 82", 0xA0020001}, {"69 85", 0xA002000A}, {"67 00", 0xA0020000}, {"6A 86", 0xA0020000}};
    for (const auto& c : first) {
        cardemu::ScriptedCard scripted;
        scripted.answer(bytes(c.answer));
        cardemu::CardStack stack(scripted);
        Iso7816Card card(&stack);
        EXPECT_EQ(card.readBinary(out, kToEnd), c.status) << c.answer;
    }

    // A continuation that fails gives no partial content.
    cardemu::ScriptedCard scripted;
    // A full chunk of 256 bytes makes the read continue. The 6A86 that follows is not one of the
    // end-of-file answers, so the bytes already received must be dropped.
    Bytes full = pattern(256);
    full.push_back(0x90);
    full.push_back(0x00);
    scripted.answer(full);
    scripted.answer(bytes("6A 86"));
    cardemu::CardStack stack(scripted);
    Iso7816Card card(&stack);
    EXPECT_EQ(card.readBinary(out, kToEnd), 0xA0020000u);
    EXPECT_TRUE(out.empty());
    stack.failNext(0x8010006A);
    EXPECT_EQ(card.readBinary(out, kToEnd), 0xA0020009u);
}

TEST(Iso7816CardFiles, ReadToTheEndIsBounded) {
    cardemu::ScriptedCard scripted;
    Bytes full = pattern(256);
    full.push_back(0x90);
    full.push_back(0x00);
    // The card would go on answering well past the limit, so only the method's own bound can stop
    // the loop.
    scripted.answerRepeatedly(full, 300);
    cardemu::CardStack stack(scripted);
    Iso7816Card card(&stack);
    Buffer out;
    EXPECT_EQ(card.readBinary(out, kToEnd), 0xA002000Bu);
    EXPECT_TRUE(out.empty());
    // No offset with bit 8 of P1 set was sent.
    for (const auto& a : stack.sent) EXPECT_EQ(a[2] & 0x80, 0) << hex(a);
    // 128 chunks of 256 bytes cover 32768 bytes, with the last offset at 0x7F00. The next would be
    // 0x8000, which sets bit 8 of P1.
    EXPECT_EQ(stack.sent.size(), 128u);
}

TEST(Iso7816CardFiles, ReadFileTakesTheSizeFromTheFcp) {
    for (bool withSize : {true, false}) {
        FileSystemBench b;
        b.card.behaviour().fcpWithoutSize = !withSize;
        b.card.addEf({}, 0x0101, pattern(512));
        Buffer out;
        ASSERT_EQ(b.iso.readFile(0x0101, out, kToEnd), 0u);
        EXPECT_EQ(out.data(), pattern(512));
        // Without a size the read goes on until the card reports the end.
        EXPECT_EQ(reads(b.stack).size(), withSize ? 2u : 3u);
        EXPECT_EQ(hex(b.stack.sent.front()), "00 A4 02 04 02 01 01 00");
    }
    FileSystemBench b;
    b.card.addEf({}, 0x0101, pattern(30));
    Buffer out;
    ASSERT_EQ(b.iso.readFile(0x0101, out, 30), 0u);
    // A caller who gives the length needs no size from the card, so the file is selected without
    // asking for the FCP.
    EXPECT_EQ(hex(b.stack.sent.front()), "00 A4 02 0C 02 01 01");
}

TEST(Iso7816CardFiles, UpdateBinaryChunks) {
    for (bool sm : {false, true}) {
        FileSystemBench b;
        b.stack.setSmOn(sm);
        b.card.addEf({}, 0x0101, {}, 500);
        ASSERT_EQ(b.iso.selectEF(0x0101), 0u);
        b.stack.sent.clear();
        ASSERT_EQ(b.iso.updateBinary(Buffer(pattern(500))), 0u);
        EXPECT_EQ(b.card.content({0x0101}), pattern(500));
        std::vector<std::string> headers;
        // Four header bytes and Lc are enough to show the offset and size of each chunk.
        for (const auto& a : b.stack.sent) headers.push_back(hex(Bytes(a.begin(), a.begin() + 5)));
        // Secure messaging lowers the chunk from 255 to 220 bytes (DC). 500 bytes then split into
        // 220, 220 and 60, the last at 0x01B8 (440); in clear they split into 255 and 245.
        if (sm)
            EXPECT_EQ(headers, (std::vector<std::string>{"00 D6 00 00 DC", "00 D6 00 DC DC", "00 D6 01 B8 3C"}));
        else
            EXPECT_EQ(headers, (std::vector<std::string>{"00 D6 00 00 FF", "00 D6 00 FF F5"}));
    }

    FileSystemBench b;
    b.card.addEf({}, 0x0101, {}, 300);
    ASSERT_EQ(b.iso.selectEF(0x0101), 0u);
    b.stack.sent.clear();
    // An empty buffer counts as success and sends nothing.
    EXPECT_EQ(b.iso.updateBinary(Buffer()), 0u);
    EXPECT_TRUE(b.stack.sent.empty());
    EXPECT_EQ(b.iso.updateBinary(Buffer(pattern(32768))), 0xA002000Bu);
    EXPECT_TRUE(b.stack.sent.empty());
    // The second chunk does not fit: the first stays written, nothing after the failure is sent.
    EXPECT_EQ(b.iso.updateBinary(Buffer(pattern(600))), 0xA0020010u);
    EXPECT_EQ(b.stack.sent.size(), 2u);
    Bytes expected = pattern(255);
    // The file has 300 bytes and the first chunk filled 255, so the last 45 keep their zeros. An
    // update is therefore not atomic: after an error the file may hold new data at its start.
    expected.resize(300, 0);
    EXPECT_EQ(b.card.content({0x0101}), expected);
}

TEST(Iso7816CardFiles, CreateAndDelete) {
    FileSystemBench b;
    b.card.addDf({}, 0x5015);
    ASSERT_EQ(b.iso.selectDF(0x5015), 0u);
    const Bytes ef = bytes("62 0B 82 01 01 83 02 44 02 80 02 00 40");
    const Bytes df = bytes("62 0F 82 01 38 83 02 44 10 84 06 A0 00 00 01 02 03");
    // The path stays empty: the new files land under 5015 because that DF is the current one.
    chipcore::datamodel::CardPath where;
    b.stack.sent.clear();
    EXPECT_EQ(b.iso.createFile(where, 0x40, ef), 0u);
    // The FCP is sent as given: 0D is its full 13 bytes, the 62 0B header included.
    EXPECT_EQ(hex(b.stack.sent.back()), "00 E0 00 00 0D " + hex(ef));
    EXPECT_TRUE(b.card.exists({0x5015, 0x4402}));
    EXPECT_EQ(b.card.content({0x5015, 0x4402}).size(), 0x40u);
    EXPECT_EQ(b.iso.createFile(where, 0x40, ef), 0xA0020000u);  // 6A89 is no mapped answer here
    // A size of 0x8000 is refused before sending, which is why the count below stays at two.
    EXPECT_EQ(b.iso.createFile(where, 0x8000, ef), 0xA002000Bu);
    EXPECT_EQ(b.stack.sent.size(), 2u);

    EXPECT_EQ(b.iso.createDirectory(where, df), 0u);
    EXPECT_TRUE(b.card.exists({0x5015, 0x4410}));
    // Going down again from the MF makes 5015 current whatever the creation left selected, so the
    // second attempt meets the existing 4410. Unlike createFile, createDirectory reports a
    // duplicate with a status of its own.
    ASSERT_EQ(b.iso.selectMF(), 0u);
    ASSERT_EQ(b.iso.selectDF(0x5015), 0u);
    EXPECT_EQ(b.iso.createDirectory(where, df), 0xA0020002u);

    // The delete command below carries no identifier and acts on the selected file. Without this
    // selection, something other than 4402 could be the target.
    ASSERT_EQ(b.iso.selectEF(0x4402), 0u);
    b.stack.sent.clear();
    EXPECT_EQ(b.iso.deleteFile(0x4402), 0u);
    EXPECT_EQ(sentHex(b.stack), std::vector<std::string>{"00 E4 00 00"});
    EXPECT_FALSE(b.card.exists({0x5015, 0x4402}));
    // Deleting a directory also works on the current one, so 4410 has to be entered first.
    ASSERT_EQ(b.iso.selectDF(0x4410), 0u);
    EXPECT_EQ(b.iso.deleteDirectory(where), 0u);
    EXPECT_FALSE(b.card.exists({0x5015, 0x4410}));
    ASSERT_EQ(b.iso.selectMF(), 0u);
    EXPECT_EQ(b.iso.deleteFile(0x3F00), 0xA0020003u);
    // Resizing is not offered by the base class, and the call says so with its own status.
    EXPECT_EQ(b.iso.resizeFile(0x4402, 10), 0xA0020011u);

    // Protected creation.
    cardemu::ScriptedCard scripted;
    scripted.answer(bytes("69 82"));
    cardemu::CardStack stack(scripted);
    Iso7816Card card(&stack);
    EXPECT_EQ(card.createFile(where, 10, ef), 0xA002000Au);
}
