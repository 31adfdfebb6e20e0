// Retry counters, PIN verification and management, challenges, against the file-system card.
#include <gtest/gtest.h>

#include "CardBench.h"

using namespace cardtest;
using SecretType = chipcore::datamodel::Credential::SecretType;

// The counter is read by sending VERIFY without a data field and turning the answer into a number:
// 63Cx gives x, 6983 gives 0 and 9000 gives FF, each with status 0. References 81 and 82 are PINs;
// 01 is added with the last argument true, which makes it a biometric reference.
TEST(Iso7816CardAuth, CredentialCounter) {
    FileSystemBench b;
    b.card.addPin(0x81, ascii("1234"));
    b.card.addPin(0x82, ascii("5678"), 3);
    b.card.addPin(0x01, ascii("99"), 3, 0, true);
    // No answer in this test yields 55, so a call that left the output untouched would show.
    uint8_t counter = 0x55;
    EXPECT_EQ(b.iso.getCredentialCounter(0x81, SecretType::Password, counter), 0u);
    EXPECT_EQ(counter, 3);
    EXPECT_EQ(hex(b.stack.sent.back()), "00 20 00 81");

    uint8_t tries = 0;
    // Three wrong PINs use up the three tries of 82, so the query that follows meets a blocked
    // reference and still succeeds.
    for (int i = 0; i < 3; ++i) b.iso.verifyPIN(0x82, secret("0000"), tries);
    EXPECT_EQ(b.iso.getCredentialCounter(0x82, SecretType::Password, counter), 0u);  // 6983
    EXPECT_EQ(counter, 0);
    ASSERT_EQ(b.iso.verifyPIN(0x81, secret("1234"), tries), 0u);
    EXPECT_EQ(b.iso.getCredentialCounter(0x81, SecretType::Password, counter), 0u);  // 9000
    // FF is no count of tries: it says that the PIN is verified already.
    EXPECT_EQ(counter, 0xFF);
    EXPECT_EQ(b.iso.getCredentialCounter(0x01, SecretType::Fingerprint, counter), 0u);
    EXPECT_EQ(hex(b.stack.sent.back()), "00 21 00 01");
    EXPECT_EQ(counter, 3);

    // The calls up to the next look at this count must be turned down before the stack is reached.
    // E1 masked with 9F would be 81, a PIN this card has, so masking would ask about the wrong
    // reference.
    const std::size_t before = b.stack.sent.size();
    for (SecretType t : {SecretType::ChallengeResponse, SecretType::FacialImage, SecretType::Iris})
        EXPECT_EQ(b.iso.getCredentialCounter(0x81, t, counter), 0xA0020000u);
    // A reference with bits outside 9F is refused, never sent as another reference.
    EXPECT_EQ(b.iso.getCredentialCounter(0xE1, SecretType::Password, counter), 0xA002000Bu);
    EXPECT_EQ(b.stack.sent.size(), before);
    EXPECT_EQ(b.iso.getCredentialCounter(0x83, SecretType::Password, counter), 0xA0020001u);  // 6A88

    // The transmission code comes through unchanged; 6700 leaves the counter alone.
    b.stack.failNext(0x80100068);
    EXPECT_EQ(b.iso.getCredentialCounter(0x81, SecretType::Password, counter), 0x80100068u);
    cardemu::ScriptedCard scripted;
    scripted.answer(bytes("67 00"));
    cardemu::CardStack stack(scripted);
    Iso7816Card card(&stack);
    counter = 7;
    EXPECT_EQ(card.getCredentialCounter(0x81, SecretType::Password, counter), 0xA002000Eu);
    EXPECT_EQ(counter, 7);
}

// The tries left run to 2, back to full on success, then 2, 1 and 0. 63Cx with tries left gives
// A002000D, while 63C0 and 6983 both give A002000F, so a caller learns that the PIN is blocked
// from the very attempt that blocks it.
TEST(Iso7816CardAuth, VerifyCountsAndBlocks) {
    FileSystemBench b;
    b.card.addPin(0x81, ascii("1234"));
    uint8_t tries = 0;
    EXPECT_EQ(b.iso.verifyPIN(0x81, secret("1111"), tries), 0xA002000Du);
    EXPECT_EQ(tries, 2);
    EXPECT_EQ(hex(b.stack.sent.back()), "00 20 00 81 04 31 31 31 31");
    EXPECT_EQ(b.iso.verifyPIN(0x81, secret("1234"), tries), 0u);
    EXPECT_EQ(tries, 0xFF);
    EXPECT_TRUE(b.card.isVerified(0x81));
    // Devalidating is VERIFY with P1 FF and no data. It drops the verified state on the card and
    // costs no try: the loop below still starts at 2.
    EXPECT_EQ(b.iso.devalidatePIN(0x81), 0u);
    EXPECT_EQ(hex(b.stack.sent.back()), "00 20 FF 81");
    EXPECT_FALSE(b.card.isVerified(0x81));
    for (int left : {2, 1}) {
        EXPECT_EQ(b.iso.verifyPIN(0x81, secret("0000"), tries), 0xA002000Du);
        EXPECT_EQ(tries, left);
    }
    EXPECT_EQ(b.iso.verifyPIN(0x81, secret("0000"), tries), 0xA002000Fu);  // 63C0
    EXPECT_EQ(tries, 0);
    // The right PIN no longer helps once the counter is at 0.
    EXPECT_EQ(b.iso.verifyPIN(0x81, secret("1234"), tries), 0xA002000Fu);  // 6983
    EXPECT_FALSE(b.card.isVerified(0x81));

    // Missing or empty secrets and foreign reference bits send nothing.
    const std::size_t before = b.stack.sent.size();
    EXPECT_EQ(b.iso.verifyPIN(0x81, nullptr, tries), 0xA002000Bu);
    // An empty secret would make a VERIFY without data, which is the counter query, and its 9000
    // could pass for a correct PIN.
    EXPECT_EQ(b.iso.verifyPIN(0x81, std::make_unique<chipcore::crypto::SecureBuffer>(), tries), 0xA002000Bu);
    EXPECT_EQ(b.iso.verifyPIN(0xE1, secret("1234"), tries), 0xA002000Bu);
    EXPECT_EQ(b.iso.verifyPIN(0x61, secret("1234"), tries), 0xA002000Bu);
    EXPECT_EQ(b.iso.verifyBiometric(0x01, nullptr, tries), 0xA002000Bu);
    EXPECT_EQ(b.stack.sent.size(), before);

    b.card.addPin(0x02, bytes("A1 A2 A3"), 3, 0, true);
    EXPECT_EQ(b.iso.verifyBiometric(0x02, std::make_unique<chipcore::crypto::SecureBuffer>(bytes("A1 A2 A3")), tries),
              0u);
    EXPECT_EQ(hex(b.stack.sent.back()), "00 21 00 02 03 A1 A2 A3");
    EXPECT_EQ(b.iso.devalidateBiometric(0x02), 0u);
    EXPECT_EQ(hex(b.stack.sent.back()), "00 21 FF 02");
    EXPECT_FALSE(b.card.isVerified(0x02, true));
    EXPECT_EQ(b.iso.devalidateAuthenticateChallenge(0x02), 0xA0020011u);
}

// After a reset by another application devalidatePIN reports A0020017 rather than 0, and the PIN
// must not be verified afterwards. The transmission code of the second failure becomes A0020000
// here, whereas getCredentialCounter hands such a code through unchanged.
TEST(Iso7816CardAuth, DevalidateAfterACardReset) {
    FileSystemBench b;
    b.card.addPin(0x81, ascii("1234"));
    uint8_t tries = 0;
    ASSERT_EQ(b.iso.verifyPIN(0x81, secret("1234"), tries), 0u);
    b.stack.resetByOtherApplication();
    EXPECT_EQ(b.iso.devalidatePIN(0x81), 0xA0020017u);
    EXPECT_FALSE(b.card.isVerified(0x81));
    b.stack.failNext(0x80100069);
    EXPECT_EQ(b.iso.devalidatePIN(0x81), 0xA0020000u);
}

TEST(Iso7816CardAuth, ChangeAndReset) {
    FileSystemBench b;
    // The fourth argument names 83 as the resetting code of 81; 83 is a PIN of its own with five
    // tries.
    b.card.addPin(0x81, ascii("1234"), 3, 0x83);
    b.card.addPin(0x83, ascii("87654321"), 5);
    uint8_t tries = 0;

    EXPECT_EQ(b.iso.changeReferenceData(0x81, secret("1234"), secret("4321")), 0u);
    // Old and new PIN travel back to back with no separator, 4 + 4 = 08 bytes.
    EXPECT_EQ(hex(b.stack.sent.back()), "00 24 00 81 08 31 32 33 34 34 33 32 31");
    EXPECT_EQ(b.card.pinValue(0x81), ascii("4321"));
    // A wrong old PIN counts like a wrong VERIFY: 3 tries become 2.
    EXPECT_EQ(b.iso.changeReferenceData(0x81, secret("0000"), secret("5555")), 0xA002000Du);
    EXPECT_EQ(b.card.triesLeft(0x81), 2);
    EXPECT_EQ(b.iso.changeReferenceData(0x81, secret("4321"), nullptr), 0xA002000Bu);
    EXPECT_EQ(b.iso.changeReferenceData(0x81, nullptr, secret("4321")), 0xA002000Bu);

    // Block it, then reset with the resetting code and a new PIN.
    while (b.card.triesLeft(0x81) > 0) b.iso.verifyPIN(0x81, secret("0000"), tries);
    chipcore::crypto::SecureBuffer puk(ascii("87654321"));
    // The resetting code is passed by plain pointer and stays with the caller, so puk can be used
    // again below. The data field is 8 + 4 = 0C bytes.
    EXPECT_EQ(b.iso.resetRetryCounter(0x81, &puk, secret("2468")), 0u);
    EXPECT_EQ(hex(b.stack.sent.back()), "00 2C 00 81 0C 38 37 36 35 34 33 32 31 32 34 36 38");
    EXPECT_EQ(b.card.triesLeft(0x81), 3);
    EXPECT_EQ(b.card.pinValue(0x81), ascii("2468"));
    chipcore::crypto::SecureBuffer wrong(ascii("00000000"));
    // A wrong resetting code is charged to 83, whose tries go from 5 to 4, and not to the PIN
    // being reset.
    EXPECT_EQ(b.iso.resetRetryCounter(0x81, &wrong, secret("1357")), 0xA002000Du);
    EXPECT_EQ(b.card.triesLeft(0x83), 4);
    EXPECT_EQ(b.iso.resetRetryCounter(0x81, nullptr, secret("1357")), 0xA002000Bu);
    EXPECT_EQ(b.iso.resetRetryCounter(0x81, &puk, nullptr), 0xA002000Bu);

    // After the resetting code was verified: new PIN only (P1 02), or nothing (P1 03).
    ASSERT_EQ(b.iso.verifyPIN(0x83, secret("87654321"), tries), 0u);
    EXPECT_EQ(b.iso.resetRetryCounter(0x81, secret("9999")), 0u);
    EXPECT_EQ(hex(b.stack.sent.back()), "00 2C 02 81 04 39 39 39 39");
    EXPECT_EQ(b.card.pinValue(0x81), ascii("9999"));
    EXPECT_EQ(b.iso.resetRetryCounter(0x81, nullptr), 0u);
    EXPECT_EQ(hex(b.stack.sent.back()), "00 2C 03 81");
    // An empty new PIN is taken like null and gives P1 03, not a P1 02 command with nothing in it.
    EXPECT_EQ(b.iso.resetRetryCounter(0x81, std::make_unique<chipcore::crypto::SecureBuffer>()), 0u);
    EXPECT_EQ(hex(b.stack.sent.back()), "00 2C 03 81");
    EXPECT_EQ(b.iso.resetRetryCounterBiometric(0x81, nullptr), 0xA0020001u);  // no such biometric reference
    EXPECT_EQ(hex(b.stack.sent.back()), "00 2D 03 81");
    EXPECT_EQ(b.iso.changeReferenceBiometricData(0x81, secret("1")), 0xA0020011u);
}

TEST(Iso7816CardAuth, Challenges) {
    FileSystemBench b;
    Bytes challenge;
    // Lengths 0 and 17 are refused before anything is sent, while 8 and 16 pass.
    EXPECT_EQ(b.iso.getChallenge(challenge, 17), 0xA002000Bu);
    EXPECT_EQ(b.iso.getChallenge(challenge, 0), 0xA002000Bu);
    EXPECT_TRUE(b.stack.sent.empty());
    ASSERT_EQ(b.iso.getChallenge(challenge, 16), 0u);
    EXPECT_EQ(hex(b.stack.sent.back()), "00 84 00 00 10");
    EXPECT_EQ(challenge, b.card.lastChallenge());
    ASSERT_EQ(b.iso.getChallenge(challenge, 8), 0u);  // a shorter request gets its own length
    EXPECT_EQ(hex(b.stack.sent.back()), "00 84 00 00 08");
    EXPECT_EQ(challenge.size(), 8u);
    Bytes other(16);
    ASSERT_EQ(b.iso.getAuthenticateChallenge(0x01, 0x02, other), 0u);
    EXPECT_EQ(other, b.card.lastChallenge());

    // A card that answers another length fails; the output never keeps a short challenge.
    for (const char* answer : {"01 02 03 04 90 00", "01 02 03 04 05 06 07 08 09 90 00", "6A 86"}) {
        cardemu::ScriptedCard scripted;
        scripted.answer(bytes(answer));
        cardemu::CardStack stack(scripted);
        Iso7816Card card(&stack);
        EXPECT_EQ(card.getChallenge(challenge, 8), 0xA0020000u) << answer;
        // Before the first round the vector still holds the 8 bytes fetched above, so finding it
        // empty proves that a failing call clears it.
        EXPECT_TRUE(challenge.empty()) << answer;
    }
}

// The arguments 05 and 01 do not appear in the command: P1 and P2 are 00 and the data field is the
// response alone. The two equal commands get 63C2, which leaves 2 tries, and then 9000.
TEST(Iso7816CardAuth, ExternalAuthenticate) {
    cardemu::ScriptedCard scripted;
    scripted.answer(bytes("63 C2"));
    scripted.answer(bytes("90 00"));
    cardemu::CardStack stack(scripted);
    Iso7816Card card(&stack);
    chipcore::crypto::SecureBuffer response(bytes("11 22 33 44"));
    uint8_t tries = 0;
    EXPECT_EQ(card.authenticateChallenge(0x05, 0x01, &response, tries), 0xA002000Du);
    EXPECT_EQ(tries, 2);
    EXPECT_EQ(card.authenticateChallenge(0x05, 0x01, &response, tries), 0u);
    EXPECT_EQ(sentHex(stack), std::vector<std::string>(2, "00 82 00 00 04 11 22 33 44 00"));
    EXPECT_EQ(card.authenticateChallenge(0x05, 0x01, nullptr, tries), 0xA002000Bu);
    EXPECT_EQ(stack.sent.size(), 2u);
}
