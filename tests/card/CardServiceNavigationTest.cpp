// Selection of applets, applications and the master file, and the walk to a location, with the
// retries a wrongly selected card triggers.
#include <gtest/gtest.h>

#include <functional>

#include "CardBench.h"

using namespace cardtest;
using chipcore::card::CardService;
using chipcore::datamodel::CardPath;

namespace {

// These shorter AIDs are local to the scripted tests. Tests on ServiceBench must use
// ServiceBench::kApplet and kApplication, which its card knows.
const Bytes kApplet = bytes("A0 00 00 00 01");
const Bytes kApplication = bytes("A0 00 00 00 02");
// Written out with the length byte 05 and the AID, so a change to the constants above must be
// repeated here. P2 0C asks for no response data.
const std::string kSelectApplet = "00 A4 04 0C 05 A0 00 00 00 01";
const std::string kSelectApplication = "00 A4 04 0C 05 A0 00 00 00 02";
const std::string kSelectMF = "00 A4 00 0C 02 3F 00";

// Differs from the plain card only in claiming SELECT by absolute path, which makes goToLocation
// try a single command in place of a walk.
class AbsoluteCard : public Iso7816Card {
public:
    using Iso7816Card::Iso7816Card;
    bool isAbsolutePathSupported() override { return true; }
};

// A service whose card object a test chooses.
class TestService : public CardService {
public:
    TestService(chipcore::iso7816::ApduStack* stack, bool absolute)
        : CardService(stack, chipcore::iso7816::Aid(kApplet), chipcore::iso7816::Aid(kApplication),
                      chipcore::card::CardProfile::Generic) {
        // Otherwise the card object made by the base constructor stays. setCard takes ownership of
        // the new one.
        if (absolute) setCard(std::make_unique<AbsoluteCard>(stack));
    }
    void dropCard() { setCard(nullptr); }
};

// An id of 0 means that the path names no file: the walks below send no SELECT for it.
CardPath pathOf(std::initializer_list<Bytes> components, uint16_t id) {
    CardPath p;
    for (const auto& c : components) p.adfList.push_back(c);
    p.id = id;
    return p;
}

struct Scripted {
    explicit Scripted(const std::vector<std::string>& answers, bool absolute = false, bool sm = false)
        : stack(card), service(&stack, absolute) {
        // Answers are handed out in order, one for each command, so the list must follow the exact
        // sequence a case expects.
        for (const auto& a : answers) card.answer(bytes(a));
        stack.setSmOn(sm);
    }
    // The order of these members matters: the stack is built on the card and the service on the
    // stack, and destruction runs the other way.
    cardemu::ScriptedCard card;
    cardemu::CardStack stack;
    TestService service;
};

}  // namespace

TEST(CardServiceNavigation, SelectionRetries) {
    // A failed application or MF selection is repeated once after selecting the level above it.
    // The result is that of the last attempt: 69 99 followed by 6A 82 ends as 0xA0020001. An
    // applet refused with 6A 86 under secure messaging is tried again without it, while the same
    // refusal without secure messaging is final.
    const struct {
        const char* name;
        // A callable lets one table cover methods with different signatures. A true flag makes the
        // call start with secure messaging suspended.
        std::function<uint32_t(CardService&)> run;
        bool sm;
        std::vector<std::string> answers;
        std::vector<std::string> sent;
        // One entry for each command sent, telling whether secure messaging was on for it.
        std::vector<bool> smOn;  // empty: not checked
        uint32_t status;
    } cases[] = {
        {"application found", [](CardService& s) { return s.selectApplication(false); }, false, {"90 00"},
         {kSelectApplication}, {}, 0},
        {"application missing: applet first", [](CardService& s) { return s.selectApplication(false); }, false,
         {"6A 82", "90 00", "90 00"}, {kSelectApplication, kSelectApplet, kSelectApplication}, {}, 0},
        {"application selection failed", [](CardService& s) { return s.selectApplication(false); }, false,
         {"69 99", "90 00", "6A 82"}, {kSelectApplication, kSelectApplet, kSelectApplication}, {}, 0xA0020001},
        {"application without secure messaging", [](CardService& s) { return s.selectApplication(true); }, true,
         {"6A 82", "90 00", "90 00"}, {kSelectApplication, kSelectApplet, kSelectApplication},
         {false, false, false}, 0},
        {"applet refused under secure messaging", [](CardService& s) { return s.selectApplet(false); }, true,
         {"6A 86", "90 00"}, {kSelectApplet, kSelectApplet}, {true, false}, 0},
        {"applet refused without secure messaging", [](CardService& s) { return s.selectApplet(false); }, false,
         {"6A 86"}, {kSelectApplet}, {}, 0xA002000A},
        {"applet suspended", [](CardService& s) { return s.selectApplet(true); }, true, {"90 00"}, {kSelectApplet},
         {false}, 0},
        {"AID with a secure-messaging failure", [](CardService& s) { return s.selectApplet(kApplet, true); }, true,
         {"69 88", "90 00"}, {kSelectApplet, kSelectApplet}, {false, true}, 0},
        {"AID plain", [](CardService& s) { return s.selectApplet(kApplication, false); }, true, {"6A 82"},
         {kSelectApplication}, {true}, 0xA0020001},
        {"MF missing: application first", [](CardService& s) { return s.selectMF(); }, false,
         {"6A 82", "90 00", "90 00"}, {kSelectMF, kSelectApplication, kSelectMF}, {}, 0},
        {"empty AID", [](CardService& s) { return s.selectApplet(Bytes{}, false); }, false, {}, {}, {}, 0xA0020000},
    };
    for (const auto& c : cases) {
        Scripted s(c.answers, false, c.sm);
        EXPECT_EQ(c.run(s.service), c.status) << c.name;
        EXPECT_EQ(sentHex(s.stack), c.sent) << c.name;
        if (!c.smOn.empty()) {
            EXPECT_EQ(s.stack.smForCommand, c.smOn) << c.name;
        }
        // Each suspension has to be undone, on failing paths as well, or later commands would go
        // out unprotected.
        EXPECT_EQ(s.stack.smDisables, s.stack.smEnables) << c.name;
        EXPECT_TRUE(s.stack.isSmOn() == c.sm) << c.name;
    }
}

TEST(CardServiceNavigation, GoToLocation) {
    const Bytes mf = bytes("3F 00");
    const Bytes df = bytes("50 15");
    const struct {
        const char* name;
        // True sends the path in one SELECT with P1 08 and without the leading MF: {3F 00, 50 15}
        // with file 44 01 becomes the data 50 15 44 01. A path that starts with an AID is walked
        // even then, and a first component of one byte is refused before any command.
        bool absolute;
        CardPath path;
        // Leaves out the file id, so {3F 00, 50 15} with 44 01 stops after 50 15. It also turns an
        // empty path from an error into a success that sends nothing.
        bool directoryOnly;
        std::vector<std::string> answers;
        // In a walk, P1 tells the kind of step: 00 for the MF, 01 for a DF, 04 for an AID and 02
        // for the file. Only the first component is retried after the applet; a failure further
        // down ends the walk, and so does 69 88 on the first.
        std::vector<std::string> sent;
        uint32_t status;
    } cases[] = {
        {"absolute: MF and a file", true, pathOf({mf}, 0x5015), false, {"90 00"}, {"00 A4 08 0C 02 50 15"}, 0},
        {"absolute: directory only walks", true, pathOf({mf}, 0x5015), true, {"90 00"}, {kSelectMF}, 0},
        {"absolute: MF, DF and file", true, pathOf({mf, df}, 0x4401), false, {"90 00"},
         {"00 A4 08 0C 04 50 15 44 01"}, 0},
        {"absolute: first try fails", true, pathOf({mf, df}, 0), false, {"6A 82", "90 00", "90 00"},
         {"00 A4 08 0C 02 50 15", kSelectApplet, "00 A4 08 0C 02 50 15"}, 0},
        {"absolute: an AID first walks", true, pathOf({kApplication}, 0x4401), false, {"90 00", "90 00"},
         {kSelectApplication, "00 A4 02 0C 02 44 01"}, 0},
        {"absolute: untestable first component", true, pathOf({bytes("3F")}, 0x4401), false, {}, {}, 0xA002000A},
        {"relative: MF, DF and file", false, pathOf({mf, df}, 0x4401), false, {"90 00", "90 00", "90 00"},
         {kSelectMF, "00 A4 01 0C 02 50 15", "00 A4 02 0C 02 44 01"}, 0},
        {"relative: directory only", false, pathOf({mf, df}, 0x4401), true, {"90 00", "90 00"},
         {kSelectMF, "00 A4 01 0C 02 50 15"}, 0},
        {"relative: empty components skipped", false, pathOf({Bytes{}, df}, 0), false, {"90 00"},
         {"00 A4 01 0C 02 50 15"}, 0},
        {"relative: first component retried after the applet", false, pathOf({df, mf}, 0), false,
         {"6A 82", "90 00", "6A 82"}, {"00 A4 01 0C 02 50 15", kSelectApplet, "00 A4 01 0C 02 50 15"}, 0xA0020001},
        {"relative: later component not retried", false, pathOf({mf, df}, 0x4401), false, {"90 00", "6A 82"},
         {kSelectMF, "00 A4 01 0C 02 50 15"}, 0xA0020001},
        {"relative: AID missing, applet, AID", false, pathOf({kApplication}, 0), false,
         {"6A 82", "90 00", "90 00"}, {kSelectApplication, kSelectApplet, kSelectApplication}, 0},
        {"relative: secure-messaging failure ends the walk", false, pathOf({kApplication, df}, 0), false, {"69 88"},
         {kSelectApplication}, 0xA0020007},
        {"empty path", false, pathOf({}, 0), false, {}, {}, 0xA0020000},
        {"empty path, directory only", false, pathOf({}, 0), true, {}, {}, 0},
        {"empty path with a file", false, pathOf({}, 0x4401), false, {"90 00"}, {"00 A4 02 0C 02 44 01"}, 0},
    };
    for (const auto& c : cases) {
        Scripted s(c.answers, c.absolute);
        EXPECT_EQ(s.service.goToLocation(c.path, c.directoryOnly), c.status) << c.name;
        EXPECT_EQ(sentHex(s.stack), c.sent) << c.name;
    }
}

TEST(CardServiceNavigation, WalkResetsACardThatLostItsApplet) {
    // Secure messaging is on here, unlike in the GoToLocation cases, and the first SELECT is
    // answered with 69 99.
    Scripted s({"69 99", "90 00", "90 00"}, false, true);
    EXPECT_EQ(s.service.goToLocation(pathOf({kApplication}, 0), false), 0u);
    // The reset goes through the stack and is not among the sent commands, so it is checked on its
    // own: exactly one, with argument 1.
    EXPECT_EQ(s.stack.resets, std::vector<uint32_t>{1});
    EXPECT_EQ(sentHex(s.stack), (std::vector<std::string>{kSelectApplication, kSelectApplet, kSelectApplication}));
    // The applet is selected in plain after the reset, then the application again under secure
    // messaging.
    EXPECT_EQ(s.stack.smForCommand, (std::vector<bool>{true, false, true}));
}

TEST(CardServiceNavigation, GoToLocationReportsTheFileSize) {
    // Against the file-system card: relative walk, then the EF with its FCP.
    ServiceBench b;
    // 300 bytes, so the size does not fit in one byte of the FCP.
    b.card.addEf({0x5000, 0x5100}, 0x0101, pattern(300));
    std::size_t size = 0;
    ASSERT_EQ(b.service.goToLocation(pathOf({ServiceBench::kApplet, ServiceBench::kApplication}, 0x0101), size), 0u);
    EXPECT_EQ(size, 300u);
    // P2 04 with a trailing Le of 00 requests the FCP, where the overload without a size sends P2
    // 0C.
    EXPECT_EQ(hex(b.stack.sent.back()), "00 A4 02 04 02 01 01 00");
    EXPECT_EQ(b.service.goToLocation(pathOf({ServiceBench::kApplet}, 0x0101), size), 0xA0020001u);
    // A failed walk overwrites the 300 from the call before, so a caller can't mistake an old size
    // for the new file's.
    EXPECT_EQ(size, SIZE_MAX);
    // A card that refuses the FCP request still gets its file selected. The call succeeds and only
    // the size stays unknown, so callers must check for SIZE_MAX even on success.
    b.card.behaviour().rejectFcpRequest = true;
    ASSERT_EQ(b.service.goToLocation(pathOf({ServiceBench::kApplication}, 0x0101), size), 0u);
    EXPECT_EQ(size, SIZE_MAX);

    // Absolute: a first SELECT that fails and a retry that succeeds leave the size unknown.
    Scripted retried({"6A 82", "90 00", "62 04 80 02 01 00 90 00"}, true);
    EXPECT_EQ(retried.service.goToLocation(pathOf({bytes("3F 00"), bytes("50 15")}, 0x4401), size), 0u);
    EXPECT_EQ(size, SIZE_MAX);
    EXPECT_EQ(sentHex(retried.stack),
              (std::vector<std::string>{"00 A4 08 04 04 50 15 44 01 00", kSelectApplet, "00 A4 08 04 04 50 15 44 01 00"}));
    // The same FCP on the first try counts: tag 80, length 02, value 01 00 gives 256.
    Scripted direct({"62 04 80 02 01 00 90 00"}, true);
    EXPECT_EQ(direct.service.goToLocation(pathOf({bytes("3F 00")}, 0x4401), size), 0u);
    EXPECT_EQ(size, 256u);
}

TEST(CardServiceNavigation, WithoutCardObject) {
    cardemu::ScriptedCard card;
    cardemu::CardStack stack(card);
    TestService service(&stack, false);
    // The stack stays connected, so the failures below come from the missing card object alone.
    service.dropCard();
    std::size_t size = 0;
    EXPECT_EQ(service.selectApplet(false), 0xA0020000u);
    EXPECT_EQ(service.selectApplet(kApplet, false), 0xA0020000u);
    EXPECT_EQ(service.selectApplication(false), 0xA0020000u);
    EXPECT_EQ(service.selectMF(), 0xA0020000u);
    EXPECT_EQ(service.goToLocation(pathOf({kApplet}, 1), false), 0xA0020000u);
    // Passing a size_t variable in place of a bool picks the overload that reports the size. It
    // must set SIZE_MAX even when it gives up before the first command.
    EXPECT_EQ(service.goToLocation(pathOf({kApplet}, 1), size), 0xA0020000u);
    EXPECT_EQ(size, SIZE_MAX);
    EXPECT_TRUE(stack.sent.empty());
}
