// PIN and biometric credentials through the card service, against the file-system card: PIN
// blocks, length and digit checks, retry counters, change, unblock and reset.
#include <gtest/gtest.h>

#include <cstring>

#include "CardBench.h"

using namespace cardtest;
using chipcore::card::CardService;
using chipcore::card::CredentialInfo;
using chipcore::crypto::SecureBuffer;
using chipcore::datamodel::BiometricCredential;
using chipcore::datamodel::ChallengeResponseCredential;
using chipcore::datamodel::PasswordCredential;
using chipcore::datamodel::PinAttribute;
using chipcore::datamodel::PinFormat;
using Purpose = chipcore::datamodel::Credential::SecretPurpose;
using SecretType = chipcore::datamodel::Credential::SecretType;

namespace {

SecureBuffer value(const std::string& text) {
    return SecureBuffer(ascii(text));
}

// The generic credentials on a card whose user PIN 1 is reset by the administrator PIN 2.
struct GenericCard : ServiceBench {
    // The fourth argument of addPin names the PIN that must be verified before this one can be
    // reset, so PIN 1 depends on PIN 2. The analysis fills the service's credential map, which
    // userPin() reads by number.
    GenericCard() {
        card.addPin(0x01, asciiBlock("1234"), 3, 0x02);
        card.addPin(0x02, asciiBlock("87654321"), 5);
        service.analyseCardContent();
    }
    // A reference into the service's own map, so what a test sets here governs the next block the
    // service builds. A missing entry or another kind of credential throws and ends the test.
    PasswordCredential& userPin() { return dynamic_cast<PasswordCredential&>(*service.getCredentials().at(1)); }
};

bool sameTime(const std::tm& a, const std::tm& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

TEST(CardServiceCredentials, Verify) {
    GenericCard b;
    uint8_t tries = 0;
    SecureBuffer wrong = value("1111");
    EXPECT_EQ(b.service.authenticateCredential(1, &wrong, tries), 0xA002000Bu);
    EXPECT_EQ(tries, 2);
    // The block: the PIN in the 12-byte field, FF padded.
    EXPECT_EQ(hex(b.stack.sent.back()), "00 20 00 01 0C 31 31 31 31 FF FF FF FF FF FF FF FF");
    SecureBuffer right = value("1234");
    EXPECT_EQ(b.service.authenticateCredential(1, &right, tries), 0u);
    EXPECT_TRUE(b.card.isVerified(0x01));
    EXPECT_EQ(b.service.deAuthenticateCredential(1), 0u);
    EXPECT_FALSE(b.card.isVerified(0x01));

    // The number of commands sent so far is the proof for the four refusals below: it stays the
    // same, so the card does not see these values and no try is lost. Three digits fall below the
    // minimum, thirteen exceed the 12-byte field, and a null secret and the unknown number 9 share
    // one status.
    const std::size_t before = b.stack.sent.size();
    SecureBuffer shortPin = value("123");
    SecureBuffer longPin = value("1234567890123");
    EXPECT_EQ(b.service.authenticateCredential(1, &shortPin, tries), 0xA002000Cu);
    EXPECT_EQ(b.service.authenticateCredential(1, &longPin, tries), 0xA002000Cu);
    EXPECT_EQ(b.service.authenticateCredential(1, nullptr, tries), 0xA002000Au);
    EXPECT_EQ(b.service.authenticateCredential(9, &right, tries), 0xA002000Au);
    EXPECT_EQ(b.stack.sent.size(), before);

    // The PIN was given three tries, so three wrong values in a row are enough to block it. From
    // then on the right value is refused as well, with a status of its own and a counter of 0.
    for (int i = 0; i < 3; ++i) b.service.authenticateCredential(1, &wrong, tries);
    EXPECT_EQ(b.service.authenticateCredential(1, &right, tries), 0xA002000Fu);
    EXPECT_EQ(tries, 0);

    // After a reset of the card the verification is lost.
    ASSERT_EQ(b.service.unblockCredential(1), 0xA0020009u);  // 6982: the resetting code is not verified
    SecureBuffer admin = value("87654321");
    ASSERT_EQ(b.service.authenticateCredential(2, &admin, tries), 0u);
    // With PIN 2 verified the same call now succeeds. P1 03 of RESET RETRY COUNTER means that no
    // data follow, so the counter returns to 3 without a new PIN value being sent.
    ASSERT_EQ(b.service.unblockCredential(1), 0u);
    EXPECT_EQ(hex(b.stack.sent.back()), "00 2C 03 01");
    EXPECT_EQ(b.card.triesLeft(0x01), 3);
    b.stack.resetByOtherApplication();
    EXPECT_EQ(b.service.deAuthenticateCredential(2), 0xA0020015u);
}

TEST(CardServiceCredentials, VerifyAgainInTheApplication) {
    // The card refuses the PIN until its application is selected again.
    cardemu::ScriptedCard scripted;
    // The answers are consumed in order: 69 85 refuses the first VERIFY, 90 00 accepts the SELECT,
    // and 63 C2 answers the repeated VERIFY, its low digit 2 being the tries left. A command from
    // analyseCardContent would take the first answer; with the generic profile it sends none.
    for (const char* a : {"69 85", "90 00", "63 C2"}) scripted.answer(bytes(a));
    cardemu::CardStack stack(scripted);
    CardService service(&stack, chipcore::iso7816::Aid(ServiceBench::kApplet),
                        chipcore::iso7816::Aid(ServiceBench::kApplication), chipcore::card::CardProfile::Generic);
    service.analyseCardContent();
    uint8_t tries = 0;
    SecureBuffer pin = value("1234");
    EXPECT_EQ(service.authenticateCredential(1, &pin, tries), 0xA002000Bu);
    EXPECT_EQ(tries, 2);
    const auto sent = sentHex(stack);
    ASSERT_EQ(sent.size(), 3u);
    // The repeated VERIFY must equal the first byte for byte. Between them stands a SELECT by name
    // (P1 04) that asks for no data in return (P2 0C); 08 is the length of the application's name.
    EXPECT_EQ(sent[0], sent[2]);
    EXPECT_EQ(sent[1], "00 A4 04 0C 08 " + hex(ServiceBench::kApplication));
}

TEST(CardServiceCredentials, Change) {
    GenericCard b;
    // The zeroed time is a marker that no real clock reading equals, so a later comparison tells
    // whether the service stamped the credential.
    std::tm never{};
    b.userPin().setLastUpdate(never);
    SecureBuffer oldPin = value("1234");
    SecureBuffer newPin = value("246810");
    SecureBuffer wrong = value("0000");

    // A refused change leaves the PIN's age alone.
    EXPECT_EQ(b.service.changeCredential(1, &wrong, &newPin), 0xA002000Bu);
    EXPECT_TRUE(sameTime(b.userPin().getLastUpdate(), never));
    EXPECT_EQ(b.card.pinValue(0x01), asciiBlock("1234"));

    ASSERT_EQ(b.service.changeCredential(1, &oldPin, &newPin), 0u);
    EXPECT_EQ(b.card.pinValue(0x01), asciiBlock("246810"));
    EXPECT_FALSE(sameTime(b.userPin().getLastUpdate(), never));
    // Fourteen characters of the spaced text cover five bytes, the header and the length. 18
    // hexadecimal is 24, two 12-byte blocks: the old PIN and the new one travel in a single
    // command, both padded.
    EXPECT_EQ(hex(b.stack.sent.back()).substr(0, 14), "00 24 00 01 18");

    const std::size_t before = b.stack.sent.size();
    SecureBuffer tooShort = value("12");
    EXPECT_EQ(b.service.changeCredential(1, &newPin, &tooShort), 0xA002000Cu);
    EXPECT_EQ(b.service.changeCredential(1, nullptr, &newPin), 0xA002000Au);
    EXPECT_EQ(b.service.changeCredential(1, &newPin, nullptr), 0xA002000Au);
    EXPECT_EQ(b.stack.sent.size(), before);
}

TEST(CardServiceCredentials, DigitsForBcdBlocks) {
    for (PinFormat format : {PinFormat::Bcd, PinFormat::AsciiNumeric}) {
        GenericCard b;
        b.userPin().setFormat(format);
        b.userPin().setPadded(true);
        SecureBuffer oldPin = value("1234");
        SecureBuffer letters = value("12A4");
        const std::size_t before = b.stack.sent.size();
        const uint32_t s = b.service.changeCredential(1, &oldPin, &letters);
        // The same value, 12A4, is tried under both formats. Packed BCD holds digits, so it is
        // refused for its content (0xA002000D, not the length fault 0xA002000C), while the text
        // block carries the letter.
        if (format == PinFormat::Bcd) {
            EXPECT_EQ(s, 0xA002000Du);
            EXPECT_EQ(b.stack.sent.size(), before);
        } else {
            EXPECT_EQ(s, 0u);  // ASCII blocks take letters
            EXPECT_EQ(b.card.pinValue(0x01), asciiBlock("12A4"));
        }
    }
    // The BCD block itself: digits packed, F filled.
    GenericCard b;
    b.userPin().setFormat(PinFormat::Bcd);
    b.userPin().setPadded(true);
    b.userPin().setReservedSize(8);
    // This replaces the PIN 1 that the fixture stored as text, which a packed block would not
    // match. Five digits fill two and a half bytes, the nibble F completes the third, and FF fills
    // up to the reserved 8.
    b.card.addPin(0x01, bytes("12 34 5F FF FF FF FF FF"), 3, 0x02);
    SecureBuffer pin = value("12345");
    uint8_t tries = 0;
    EXPECT_EQ(b.service.authenticateCredential(1, &pin, tries), 0u);
}

TEST(CardServiceCredentials, PinBlocksOfEachFormat) {
    const struct {
        const char* name;
        PinFormat format;
        bool padded;
        uint8_t padChar;
        uint8_t reserved;
        const char* pin;
        const char* block;
    } cases[] = {
        {"ASCII in a fixed FF field", PinFormat::AsciiNumeric, true, 0xFF, 8, "1234", "31 32 33 34 FF FF FF FF"},
        {"ASCII unpadded", PinFormat::AsciiNumeric, false, 0x00, 0, "1234", "31 32 33 34"},
        {"UTF-8 in a fixed FF field", PinFormat::Utf8, true, 0xFF, 6, "abcd", "61 62 63 64 FF FF"},
        {"BCD, odd length", PinFormat::Bcd, true, 0xFF, 8, "12345", "12 34 5F FF FF FF FF FF"},
        {"BCD, even length", PinFormat::Bcd, true, 0xFF, 8, "123456", "12 34 56 FF FF FF FF FF"},
        {"BCD unpadded is sent as text", PinFormat::Bcd, false, 0x00, 0, "1234", "31 32 33 34"},
        {"half-nibble BCD is sent as text", PinFormat::HalfNibbleBcd, false, 0x00, 0, "1234", "31 32 33 34"},
    };
    // The block of a row serves twice, as the value stored on the card and as the expected data of
    // the command, so an error in building it shows in the status and in the bytes. Packing needs
    // the padded flag as well as BCD: without it 1234 goes out as 31 32 33 34.
    for (const auto& c : cases) {
        GenericCard b;
        auto& pin = b.userPin();
        pin.setFormat(c.format);
        pin.setPadded(c.padded);
        pin.setPadChar(c.padChar);
        pin.setReservedSize(c.reserved);
        b.card.addPin(0x01, bytes(c.block), 3, 0x02);
        SecureBuffer v = value(c.pin);
        uint8_t tries = 0;
        EXPECT_EQ(b.service.authenticateCredential(1, &v, tries), 0u) << c.name;
        const Bytes sent = b.stack.sent.back();
        // The first five bytes are the header and the length; nothing follows the data, so the
        // remainder is the block itself.
        EXPECT_EQ(hex(Bytes(sent.begin() + 5, sent.end())), c.block) << c.name;
    }
}

TEST(CardServiceCredentials, ResetWithANewValue) {
    GenericCard b;
    SecureBuffer fresh = value("5555");
    // The generic card has no content: nothing to reset in.
    EXPECT_EQ(b.service.resetInitCredential(1, &fresh), 0xA0020000u);

    // The content is built from the inside out: credentials go into the application, the
    // application into the model, the model into the service. A move empties the local pointer, so
    // nothing can be added through it afterwards.
    auto model = std::make_unique<chipcore::datamodel::SmartCard>("card");
    model->setProfileGuid("ac4e1282-c03a-49c2-96ce-36187333ed02");
    auto application = std::make_unique<chipcore::datamodel::Application>("app", ServiceBench::kApplication);
    // Four to twelve characters in a 12-byte field filled with FF: the same block that asciiBlock
    // gives, so the values the fixture stored on the card still verify under the new content.
    PinAttribute a;
    a.minSize = 4;
    a.maxSize = 12;
    a.reservedSize = 12;
    a.format = PinFormat::AsciiNumeric;
    a.padded = true;
    a.paddingChar = 0xFF;
    application->addCredential(std::make_unique<PasswordCredential>(Purpose::UserPin, 1, 1, "User PIN", true, a));
    application->addCredential(std::make_unique<PasswordCredential>(Purpose::Administrator, 2, 2, "Admin PIN", true, a));
    model->addApplication(std::move(application), false);
    b.service.setCardContent(std::move(model));

    uint8_t tries = 0;
    SecureBuffer admin = value("87654321");
    // PIN 1 can be reset once PIN 2 has been verified, so this comes first. Clearing the record
    // afterwards leaves the commands of the reset alone for the checks below.
    ASSERT_EQ(b.service.authenticateCredential(2, &admin, tries), 0u);
    b.stack.sent.clear();
    // Without a value nothing is reset: never a success.
    EXPECT_EQ(b.service.resetInitCredential(1, nullptr), 0xA002000Au);
    SecureBuffer empty;
    EXPECT_EQ(b.service.resetInitCredential(1, &empty), 0xA002000Au);
    // The profile's "User PIN" is reset in the generic application.
    ASSERT_EQ(b.service.resetInitCredential(1, &fresh), 0u);
    const auto sent = sentHex(b.stack);
    // P1 02 says that the data hold a new value and no resetting code, as the right comes from the
    // verified PIN 2. The length 0C is twelve bytes: four times 35 for 5555, then eight of FF.
    EXPECT_EQ(sent.back(), "00 2C 02 01 0C 35 35 35 35 FF FF FF FF FF FF FF FF");
    EXPECT_EQ(sent[sent.size() - 2], "00 A4 04 0C 08 " + hex(ServiceBench::kApplication));
    EXPECT_EQ(b.card.pinValue(0x01), asciiBlock("5555"));
    // Another PIN is reset where the card stands.
    b.stack.sent.clear();
    SecureBuffer adminNew = value("11223344");
    // The fixture gave PIN 2 no PIN that may reset it. Storing it again with itself in that role
    // lets its own verification permit the reset.
    b.card.addPin(0x02, asciiBlock("87654321"), 5, 0x02);
    ASSERT_EQ(b.service.authenticateCredential(2, &admin, tries), 0u);
    b.stack.sent.clear();
    EXPECT_EQ(b.service.resetInitCredential(2, &adminNew), 0u);
    EXPECT_EQ(b.stack.sent.size(), 1u);
    SecureBuffer shortPin = value("12");
    EXPECT_EQ(b.service.resetInitCredential(1, &shortPin), 0xA002000Cu);
}

TEST(CardServiceCredentials, StateQueries) {
    GenericCard b;
    CredentialInfo info;
    // 0x55 is a marker that shows whether a query writes the field: here it must give way to 3.
    info.remainingTries = 0x55;
    ASSERT_EQ(b.service.getCredentialInfo(1, info, false), 0u);
    EXPECT_EQ(info.remainingTries, 3);
    EXPECT_FALSE(info.verified);
    EXPECT_EQ(info.state, 2u);
    EXPECT_EQ(info.maxUses, 0xFFFF);
    EXPECT_TRUE(info.initialized);
    // A VERIFY without data asks for the state and uses up no try. The card answers with its
    // counter while the PIN is unverified, and with plain success once it is verified.
    EXPECT_EQ(hex(b.stack.sent.back()), "00 20 00 01");

    uint8_t tries = 0;
    SecureBuffer pin = value("1234");
    ASSERT_EQ(b.service.authenticateCredential(1, &pin, tries), 0u);
    info = CredentialInfo{};
    info.remainingTries = 0x55;
    ASSERT_EQ(b.service.getCredentialInfo(1, info, false), 0u);
    EXPECT_TRUE(info.verified);
    EXPECT_EQ(info.remainingTries, 0x55);  // no counter in the answer

    uint8_t counter = 0;
    ASSERT_EQ(b.service.getCredentialCounter(2, counter), 0u);
    EXPECT_EQ(counter, 5);
    ASSERT_EQ(b.service.getCredentialInfo(2, info, true), 0u);
    EXPECT_EQ(info.remainingTries, 5);
    bool mustChange = true, initialized = false;
    ASSERT_EQ(b.service.getCredentialStatus(2, mustChange, initialized), 0u);
    EXPECT_TRUE(initialized);
    EXPECT_EQ(b.service.getCredentialInfo(7, info, false), 0xA002000Au);
    EXPECT_EQ(b.service.getCredentialCounter(7, counter), 0xA002000Au);
    EXPECT_EQ(b.service.getCredentialStatus(7, mustChange, initialized), 0xA002000Au);

    bool special = true;
    EXPECT_EQ(b.service.getCardStatus(special), 0u);
    EXPECT_FALSE(special);
    std::vector<chipcore::card::CredentialBioInfo> bio;
    // The generic service has neither biometric details nor a PIN history to give and says so with
    // 0xA0020012, rather than returning success with an empty list.
    EXPECT_EQ(b.service.getBiometricInfo(bio), 0xA0020012u);
    Bytes history;
    EXPECT_EQ(b.service.getPinHistory(history), 0xA0020012u);
}

TEST(CardServiceCredentials, CounterOfALocalCredentialAfterNotFound) {
    // The first answer says the reference is not here: the service walks to the credential's
    // directory and asks again.
    cardemu::ScriptedCard scripted;
    for (const char* a : {"6A 88", "90 00", "63 C1"}) scripted.answer(bytes(a));
    cardemu::CardStack stack(scripted);
    CardService service(&stack, chipcore::iso7816::Aid(ServiceBench::kApplet),
                        chipcore::iso7816::Aid(ServiceBench::kApplication), chipcore::card::CardProfile::Generic);
    service.analyseCardContent();
    // The path tells the service where the credential lives. It is set after the analysis, which
    // creates the credential it belongs to.
    chipcore::datamodel::CardPath where;
    where.adfList.push_back(ServiceBench::kApplication);
    service.getCredentials().at(1)->setPath(where);
    uint8_t counter = 0;
    ASSERT_EQ(service.getCredentialCounter(1, counter), 0u);
    EXPECT_EQ(counter, 1);
    EXPECT_EQ(sentHex(stack), (std::vector<std::string>{"00 20 00 01", "00 A4 04 0C 08 " + hex(ServiceBench::kApplication),
                                                         "00 20 00 01"}));

    // A wrongly selected card: 6A86, the applet, the credential's directory, and again.
    cardemu::ScriptedCard second;
    // After 6A 86 two selections are needed instead of one, so four answers are prepared: for the
    // query, the applet, the application and the query again, whose C3 yields three tries.
    for (const char* a : {"6A 86", "90 00", "90 00", "63 C3"}) second.answer(bytes(a));
    cardemu::CardStack stack2(second);
    CardService service2(&stack2, chipcore::iso7816::Aid(ServiceBench::kApplet),
                         chipcore::iso7816::Aid(ServiceBench::kApplication), chipcore::card::CardProfile::Generic);
    service2.analyseCardContent();
    service2.getCredentials().at(1)->setPath(where);
    CredentialInfo info;
    ASSERT_EQ(service2.credentialInfo(1, info), 0u);
    EXPECT_EQ(info.remainingTries, 3);
    EXPECT_EQ(sentHex(stack2).size(), 4u);
    EXPECT_EQ(sentHex(stack2)[1], "00 A4 04 0C 07 " + hex(ServiceBench::kApplet));
}

TEST(CardServiceCredentials, OtherKinds) {
    ServiceBench b;
    b.card.addPin(0x05, bytes("7F 2E 08 81 06 01 02 03 04 05 06"), 3, 0, true);
    auto& map = b.service.getCredentials();
    map[5] = std::make_unique<BiometricCredential>(SecretType::Fingerprint, Purpose::UserPin, 5, 5, "finger", false);
    map[6] = std::make_unique<BiometricCredential>(SecretType::FacialImage, Purpose::UserPin, 6, 6, "face", false);
    map[7] = std::make_unique<ChallengeResponseCredential>(Purpose::Administrator, 7, 7, "admin key", false);

    uint8_t tries = 0;
    SecureBuffer sample(bytes("01 02 03 04 05 06"));
    ASSERT_EQ(b.service.authenticateCredential(5, &sample, tries), 0u);
    // The six sample bytes are wrapped twice: 81 06 before them makes eight bytes, and 7F 2E 08
    // before those makes eleven, the length 0B. Instruction 21 is the VERIFY that carries such
    // data objects.
    EXPECT_EQ(hex(b.stack.sent.back()), "00 21 00 05 0B 7F 2E 08 81 06 01 02 03 04 05 06");
    EXPECT_TRUE(b.card.isVerified(0x05, true));
    EXPECT_EQ(b.service.deAuthenticateCredential(5), 0u);
    EXPECT_FALSE(b.card.isVerified(0x05, true));
    SecureBuffer partial(bytes("01 02 03 04"));
    EXPECT_EQ(b.service.authenticateCredential(5, &partial, tries), 0xA0020000u);  // no whole minutiae
    EXPECT_EQ(b.service.authenticateCredential(6, &sample, tries), 0xA0020011u);
    SecureBuffer none;
    EXPECT_EQ(b.service.authenticateCredential(5, &none, tries), 0xA002000Au);

    EXPECT_EQ(b.service.changeCredential(5, &sample, &sample), 0xA0020012u);
    EXPECT_EQ(b.service.changeCredentialBiometric(5, chipcore::datamodel::Credential::eBioSubType::RightIndex, &sample),
              0xA0020012u);
    EXPECT_EQ(b.service.deleteCredentialBiometric(5, chipcore::datamodel::Credential::eBioSubType::RightIndex),
              0xA0020012u);
    // Credential 7 is no biometric one, so the call fails on its argument (0xA002000A); for the
    // fingerprint 5 the same call failed as an operation not offered (0xA0020012).
    EXPECT_EQ(b.service.changeCredentialBiometric(7, chipcore::datamodel::Credential::eBioSubType::RightIndex, &sample),
              0xA002000Au);
    EXPECT_EQ(b.service.unblockCredential(7), 0xA0020012u);
    EXPECT_EQ(b.service.resetInitCredential(7, &sample), 0xA0020012u);
    EXPECT_EQ(b.service.deAuthenticateCredential(7), 0xA0020012u);
    EXPECT_EQ(b.service.changeCredential(7, nullptr, &sample), 0xA0020012u);
    EXPECT_EQ(b.service.resetInitCredential(5, &none), 0xA0020000u);

    // EXTERNAL AUTHENTICATE with the response, over the card's own challenge.
    Bytes challenge(8);
    // The vector must have its eight bytes before the call, as its size sets how many are asked
    // for. Comparing with the card's last challenge shows that the bytes came from the card and
    // not from the host.
    ASSERT_EQ(b.service.getAuthenticateChallenge(7, challenge), 0u);
    EXPECT_EQ(challenge, b.card.lastChallenge());
    SecureBuffer response(bytes("01 02 03 04 05 06 07 08"));
    EXPECT_EQ(b.service.authenticateCredential(7, &response, tries), 0xA002000Au);  // the card has no such command
    EXPECT_EQ(hex(b.stack.sent.back()), "00 82 00 00 08 01 02 03 04 05 06 07 08 00");
    bool mustChange = true, initialized = false;
    EXPECT_EQ(b.service.getCredentialStatus(5, mustChange, initialized), 0u);
    EXPECT_FALSE(mustChange);
    EXPECT_TRUE(initialized);
    EXPECT_EQ(b.service.getCredentialStatus(7, mustChange, initialized), 0xA0020000u);
}

// A PIN its credential cannot take is refused before anything is sent: a length outside the
// bounds, one its block cannot hold, or a NUL is a length fault; letters in a BCD PIN a value fault.
TEST(CardServiceCredentials, PinsTheFormatCannotTakeSendNothing) {
    const struct {
        const char* name;
        // A std::string can keep the NUL inside a value when its length, 5, is given. That literal
        // is written in two parts because \045 in one piece would be read as a single octal
        // escape.
        std::string pin;
        PinFormat format;
        uint8_t reserved;
        uint32_t status;
    } cases[] = {
        {"below the minimum", "123", PinFormat::AsciiNumeric, 12, 0xA002000Cu},
        {"above the maximum", std::string(16, '1'), PinFormat::AsciiNumeric, 12, 0xA002000Cu},
        {"longer than its field", "123456789", PinFormat::AsciiNumeric, 8, 0xA002000Cu},
        {"an embedded NUL", std::string("12\0" "45", 5), PinFormat::AsciiNumeric, 12, 0xA002000Cu},
        {"letters in BCD", "12A4", PinFormat::Bcd, 12, 0xA002000Du},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GenericCard b;
        b.userPin().setFormat(c.format);
        b.userPin().setReservedSize(c.reserved);
        const std::size_t before = b.stack.sent.size();
        uint8_t tries = 0;
        SecureBuffer pin = value(c.pin);
        EXPECT_EQ(b.service.authenticateCredential(1, &pin, tries), c.status);
        SecureBuffer right = value("1234");
        // The current PIN is right, so the status can come from the new value alone.
        EXPECT_EQ(b.service.changeCredential(1, &right, &pin), c.status);
        EXPECT_EQ(b.stack.sent.size(), before);
        EXPECT_EQ(b.card.triesLeft(0x01), 3);
    }
}

namespace {

// The generic card whose credential descriptions cannot be written until the card has room.
struct FullCard : ServiceBench {
    struct Service : CardService {
        using CardService::CardService;
        bool full = true;
        std::vector<std::bitset<3>> writes;
        // Takes the place of the write to the card: it records which parts were asked for and
        // fails until the test clears the flag, so retries can be counted.
        Status updateCredentialPinDescription(PasswordCredential&, std::bitset<3> what) override {
            writes.push_back(what);
            return full ? kNotEnoughMemory : kOk;
        }
    } full{&stack, chipcore::iso7816::Aid(kApplet), chipcore::iso7816::Aid(kApplication),
           chipcore::card::CardProfile::Generic};
    FullCard() {
        card.addPin(0x01, asciiBlock("1234"), 3, 0x02);
        full.analyseCardContent();
    }
};

}  // namespace

// The card's answer is the change's: a description it cannot rewrite now is written again
// before the next write of a file.
TEST(CardServiceCredentials, ChangeTakenByTheCardSucceedsWhenItsDescriptionCannotBeWritten) {
    FullCard b;
    SecureBuffer oldPin = value("1234"), newPin = value("2468");
    // The card has taken 2468 by the time the description fails. An error here would leave the
    // caller believing that 1234 is still valid, so the change reports success and the description
    // is kept as pending.
    EXPECT_EQ(b.full.changeCredential(1, &oldPin, &newPin), 0u);
    EXPECT_EQ(b.card.pinValue(0x01), asciiBlock("2468"));
    EXPECT_TRUE(b.full.isDescriptionPending(1));
    ASSERT_EQ(b.full.writes.size(), 1u);

    // A write relative to the current directory leaves it where it is: no retry.
    b.full.updateFile(chipcore::datamodel::CardPath{}, Bytes{1}, 0, true, true);
    EXPECT_EQ(b.full.writes.size(), 1u);
    // Now there is room, and a write that is not relative to the current directory triggers the
    // retry. It asks for bit 1 alone, and its success clears the pending mark; the result of
    // updateFile itself is not checked.
    b.full.full = false;
    b.full.updateFile(chipcore::datamodel::CardPath{}, Bytes{1}, 0, true, false);
    ASSERT_EQ(b.full.writes.size(), 2u);
    EXPECT_EQ(b.full.writes[1], std::bitset<3>().set(1));
    EXPECT_FALSE(b.full.isDescriptionPending(1));
}
