// Credential operations by id on the bench card, raw APDUs and challenges with the caller's
// lengths, and the tables the token keeps: credential type codes, biometric masks, PIN-pad
// templates and language identifiers.
#include "TokenBench.h"
#include "pkcs11/token/TokenInternal.h"
#include "pkcs11/token/TokenPinPad.h"

using namespace tokentest;
namespace dm = chipcore::datamodel;
using Purpose = dm::Credential::SecretPurpose;
using SecretType = dm::Credential::SecretType;
using SubType = dm::Credential::eBioSubType;

TEST(TokenCredential, StatusAndDescription) {
    Bench b;
    auto token = b.make();
    CK_CREDENTIAL_STATUS_INFO status{};
    CK_CREDENTIAL_INFO info{};
    ASSERT_EQ(token->credentialStatusInfo(1, &status, &info, false), CKR_OK);
    EXPECT_EQ(status.ulTryCounterLeft, 3u);
    EXPECT_EQ(status.ulMaxUsageCounter, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(status.ulRemainingUsageCounter, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(info.ulCredentialType, 0u);
    EXPECT_EQ(info.ulBiometricType, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(info.ulBiometricSubtype, CK_UNAVAILABLE_INFORMATION);
    // The status pointer may be null when only the description is wanted.
    ASSERT_EQ(token->credentialStatusInfo(2, nullptr, &info, false), CKR_OK);
    EXPECT_EQ(info.ulCredentialType, 2u);

    // An unknown id must be refused before anything reaches the card. The 77 is a marker that
    // shows the caller's structure was not written on failure.
    const int sent = b.sent();
    CK_CREDENTIAL_STATUS_INFO untouched{};
    untouched.ulTryCounterLeft = 77;
    EXPECT_EQ(token->credentialStatusInfo(9, &untouched, nullptr, false), CKR_OBJECT_HANDLE_INVALID);
    uint8_t tries = 0;
    EXPECT_EQ(token->verifyCredential(9, secret("1234"), tries), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(b.sent(), sent);
    EXPECT_EQ(untouched.ulTryCounterLeft, 77u);
}

TEST(TokenCredential, VerifyChangeAndUnblockLeaveTheLoginAlone) {
    Bench b;
    auto token = b.makeWith<PinCardService>();
    // Receives the tries left after a failed verification: one wrong PIN out of three leaves 2.
    uint8_t tries = 0;
    EXPECT_EQ(token->verifyCredential(1, secret("1111"), tries), CKR_PIN_INCORRECT);
    EXPECT_EQ(tries, 2);
    EXPECT_EQ(token->verifyCredential(1, secret("1234"), tries), CKR_OK);
    // A correct PIN verified by credential id does not count as a login of the token, unlike
    // authenticate().
    EXPECT_FALSE(token->isUserLoggedIn());
    EXPECT_EQ(token->changeCredential(1, secret("1234"), secret("4321")), CKR_OK);
    // Read from the card model itself, so the change is proven on the card and not only by the
    // return code.
    EXPECT_EQ(b.card->pinValue(0x01), pinBlock("4321"));

    // An empty unblocking secret resets nothing, even with the administrator PIN verified
    // before: the reset needs the secret verified in its own transaction.
    ASSERT_EQ(token->verifyCredential(2, secret("87654321"), tries), CKR_OK);
    // 0x2C is RESET RETRY COUNTER. The count is taken after the administrator PIN is verified, so
    // the two refused calls below must leave it as it is.
    const int resets = b.card->count(0x2C);
    EXPECT_EQ(token->unblockCredential(2, secret(""), 1, secret("1357")), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(token->unblockCredential(2, nullptr, 1, secret("1357")), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(b.card->count(0x2C), resets);
    EXPECT_EQ(b.card->pinValue(0x01), pinBlock("4321"));
    // The arguments are the unblocking credential and its secret, then the credential to reset and
    // its new secret.
    EXPECT_EQ(token->unblockCredential(2, secret("87654321"), 1, secret("1357")), CKR_OK);
    EXPECT_EQ(b.card->pinValue(0x01), pinBlock("1357"));
    // A wrong administrator secret stops the operation before the reset, so PIN 1 keeps the value
    // 1357 from the call above.
    EXPECT_EQ(token->unblockCredential(2, secret("11111111"), 1, secret("2468")), CKR_PIN_INCORRECT);
    EXPECT_EQ(b.card->pinValue(0x01), pinBlock("1357"));
    // Both secrets are null here, yet the answer is about the handle: the unknown target 7 is
    // reported ahead of the missing secret, which gave CKR_ARGUMENTS_BAD for target 1.
    EXPECT_EQ(token->unblockCredential(2, nullptr, 7, nullptr), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_FALSE(token->isUserLoggedIn() || token->isSOLoggedIn());
}

TEST(TokenCredential, BiometricOperationsNeedABiometricCredential) {
    Bench b;
    auto token = b.make();
    // Credential 1 exists but is a PIN, which gives the attribute error; credential 9 below does
    // not exist, which gives the handle error.
    EXPECT_EQ(token->enrollBioCredential(2, secret("87654321"), 1, SubType::RightThumb, secret("template")),
              CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(token->deleteBioCredential(2, secret("87654321"), 9, SubType::RightThumb), CKR_OBJECT_HANDLE_INVALID);
}

TEST(TokenCredential, ChallengeChecksTheCallersLength) {
    Bench b;
    auto token = b.make();
    // Filled with 0xEE so that even a partial write into a buffer that is too small would show.
    CK_BYTE small[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    CK_ULONG length = sizeof small;
    EXPECT_EQ(token->getAuthenticationChallenge(1, small, &length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(Bytes(small, small + 4), bytes("EE EE EE EE"));
    // With a null buffer the call only reports the size needed, so the 0 passed in is no error.
    // The size depends on the first argument: 8 bytes for 1, 16 for 5.
    length = 0;
    EXPECT_EQ(token->getAuthenticationChallenge(5, nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 16u);
    // The base service asks the card for its challenge.
    CK_BYTE challenge[8];
    // The query above left 16 in length, more than the array holds, so it is set again.
    length = sizeof challenge;
    EXPECT_EQ(token->getAuthenticationChallenge(1, challenge, &length), CKR_OK);
    EXPECT_EQ(length, 8u);
}

TEST(TokenCredential, RawApdusNeedALoginAndAreSentOnce) {
    Bench b;
    // The file holds 20 bytes, the same number that the READ BINARY below asks for with its last
    // byte, 0x14.
    b.card->addEf({0x5000}, 0x0102, Bytes(20, 0x5A));
    auto token = b.make();
    const Bytes select = bytes("00 A4 02 0C 02 01 02");
    const Bytes read = bytes("00 B0 00 00 14");
    CK_BYTE out[32];
    CK_ULONG length = sizeof out;
    int sent = b.sent();
    // Without a login the command is refused before it reaches the card.
    EXPECT_EQ(token->transmitApdu(select.data(), select.size(), out, &length, false), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(b.sent(), sent);

    ASSERT_EQ(token->authenticate(CKU_USER, secret("1234")), CKR_OK);
    ASSERT_EQ(token->transmitApdu(select.data(), select.size(), out, &length, false), CKR_OK);
    // P2 0C in the SELECT asks for no file information, so the answer is the status word alone.
    EXPECT_EQ(Bytes(out, out + length), bytes("90 00"));

    sent = b.sent();
    length = 0;
    EXPECT_EQ(token->transmitApdu(read.data(), read.size(), nullptr, &length, false), CKR_OK);
    EXPECT_EQ(length, 22u);  // Ne and the status word, without sending
    EXPECT_EQ(b.sent(), sent);
    // The reply of 22 bytes does not fit in 10. The command has been sent by then, so the token
    // keeps the reply and gives it to the repeated call without sending again; otherwise a command
    // that changes the card would run twice. The refusal leaves 22 in length, which is just enough
    // for that second call.
    length = 10;
    EXPECT_EQ(token->transmitApdu(read.data(), read.size(), out, &length, false), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 22u);
    EXPECT_EQ(b.sent(), sent + 1);
    EXPECT_EQ(token->transmitApdu(read.data(), read.size(), out, &length, true), CKR_OK);
    EXPECT_EQ(b.sent(), sent + 1);
    EXPECT_EQ(Bytes(out, out + length), Bytes(20, 0x5A) + bytes("90 00"));
    // The next identical command goes to the card again.
    length = sizeof out;
    // The kept reply is handed out once. This call has the same bytes as the last, but it is a new
    // command and reaches the card as the second READ BINARY.
    EXPECT_EQ(token->transmitApdu(read.data(), read.size(), out, &length, true), CKR_OK);
    EXPECT_EQ(b.sent(), sent + 2);
}

TEST(TokenTables, CredentialTypeCodes) {
    dm::PinAttribute pin;
    dm::CredentialMap map;
    // Each helper stores its credential under its own id, so the ids in the expected table name
    // the entries added here.
    auto password = [&](Purpose p, uint8_t id) { map[id] = std::make_unique<dm::PasswordCredential>(p, id, id, "", false, pin); };
    auto bio = [&](SecretType t, uint8_t id) {
        map[id] = std::make_unique<dm::BiometricCredential>(t, Purpose::UserPin, id, id, "", false);
    };
    password(Purpose::UserPin, 1);
    password(Purpose::SignaturePin, 2);
    password(Purpose::SignaturePuk, 3);
    password(Purpose::Administrator, 4);
    password(Purpose::Puk, 5);
    password(Purpose::DigitalSignaturePin, 6);
    password(Purpose::DigitalSignaturePuk, 7);
    bio(SecretType::Fingerprint, 8);
    bio(SecretType::Iris, 9);
    bio(SecretType::FacialImage, 10);
    // Its purpose is Administrator like that of credential 4, but the expected code is 10 and not
    // 2: the kind of credential counts before the purpose.
    map[11] = std::make_unique<dm::ChallengeResponseCredential>(Purpose::Administrator, 11, 11, "", false);
    // Administrator and Puk share code 2. Id 12 is not in the map and gives 255, the code for an
    // unknown credential.
    const std::pair<uint8_t, CK_ULONG> expected[] = {{1, 0}, {2, 3}, {3, 4},  {4, 2},  {5, 2},  {6, 11},
                                                     {7, 12}, {8, 1}, {9, 5}, {10, 6}, {11, 10}, {12, 255}};
    // The id is printed as an int because a uint8_t would go to the stream as a character.
    for (const auto& [id, code] : expected) EXPECT_EQ(corvex::pkcs11::getCredentialType(map, id), code) << int(id);
}

TEST(TokenTables, BiometricSubtypeMasks) {
    struct Case {
        SecretType type;
        std::vector<SubType> fingers;
        // A non-zero mask has the top bit set besides the bits of its subtypes: RightThumb and
        // LeftIndex give 0x280, so 0x80000280. An empty list, or a fingerprint with only Right,
        // gives plain 0 without the top bit.
        CK_ULONG mask;
    };
    const Case cases[] = {
        {SecretType::Fingerprint, {SubType::RightThumb, SubType::LeftIndex}, 0x80000280},
        {SecretType::Fingerprint, {SubType::None, SubType::RightLittle, SubType::LeftLittle}, 0x80011008},
        {SecretType::Fingerprint, {SubType::Right}, 0},
        {SecretType::Fingerprint, {}, 0},
        {SecretType::Iris, {SubType::Right, SubType::Left}, 0x80008001},
        {SecretType::FacialImage, {SubType::RightThumb}, 0x80000001},
    };
    for (const Case& c : cases) {
        dm::BiometricCredential credential(c.type, Purpose::UserPin, 3, 3, "", false);
        std::list<dm::Credential::BiometricInfo> list;
        // Each entry says Fingerprint, even for iris and face, so the type that shapes the mask
        // has to come from the credential. That is why RightThumb gives bit 0 under FacialImage
        // but no such bit under Fingerprint.
        for (SubType s : c.fingers) list.push_back({0, dm::Credential::eBioType::Fingerprint, s});
        credential.setBioInfoList(list);
        EXPECT_EQ(corvex::pkcs11::biometricSubtypeMask(credential), c.mask);
    }
}

TEST(TokenTables, PinPadTemplatesAndLanguages) {
    // One set of attributes serves both credentials below; only padded differs between them.
    dm::PinAttribute a;
    a.reservedSize = 8;
    a.padded = true;
    a.minSize = 3;
    a.maxSize = 8;
    dm::PasswordCredential padded(Purpose::UserPin, 1, 0x81, "", false, a);
    a.padded = false;
    dm::PasswordCredential plain(Purpose::UserPin, 1, 0x81, "", false, a);
    using corvex::pkcs11::PinPadCommand;
    using corvex::pkcs11::pinPadTemplate;
    // The padded form carries a length byte and a block of FF as long as reservedSize, here 8.
    // Change has two blocks, for the old and the new PIN, so its length is 0x10. Without padding
    // only the four header bytes remain.
    EXPECT_EQ(hex(pinPadTemplate(&padded, PinPadCommand::Verify)), "00 20 00 81 08 FF FF FF FF FF FF FF FF");
    EXPECT_EQ(hex(pinPadTemplate(&padded, PinPadCommand::Change)),
              "00 24 00 81 10 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF");
    // P1 02 tells the card that the data holds the new PIN alone, so there is one block and not
    // two.
    EXPECT_EQ(hex(pinPadTemplate(&padded, PinPadCommand::SetNew)), "00 2C 02 81 08 FF FF FF FF FF FF FF FF");
    EXPECT_EQ(hex(pinPadTemplate(&plain, PinPadCommand::Verify)), "00 20 00 81");
    // The credential's own minimum is 3. The flag raises it to 4, and without the flag 3 is kept.
    // A null credential is accepted and gets a default maximum of 12.
    EXPECT_EQ(corvex::pkcs11::pinPadCredentialInfo(&padded, true).minLength, 4);
    EXPECT_EQ(corvex::pkcs11::pinPadCredentialInfo(&padded, false).minLength, 3);
    EXPECT_EQ(corvex::pkcs11::pinPadCredentialInfo(nullptr, true).maxLength, 12);
    EXPECT_EQ(corvex::pkcs11::pinPadLanguageId(0), 1033);
    // 0 means that there is no identifier: 12 is a gap inside the table, with 13 valid again, and
    // 17 lies past the entries checked here.
    EXPECT_EQ(corvex::pkcs11::pinPadLanguageId(12), 0);
    EXPECT_EQ(corvex::pkcs11::pinPadLanguageId(13), 6145);
    EXPECT_EQ(corvex::pkcs11::pinPadLanguageId(16), 1079);
    EXPECT_EQ(corvex::pkcs11::pinPadLanguageId(17), 0);
}

// A content the card did not give at the token's first read (the card away for a moment) and
// gave at the next one.
struct LateContentService : PinCardService {
    using PinCardService::PinCardService;
    // False while the token is created, so the first analysis fails; the test sets it to true
    // before it asks for a second one.
    bool given = false;
    Status analyseCardContent() override { return given ? PinCardService::analyseCardContent() : kGeneralError; }
};

// The slot's credential list asked for (another thread's C_GetTokenInfo) after the content came
// and before the slot described the token for it: once described, the token has its user PIN.
TEST(TokenCredential, ListTakenBeforeTheDescriptionGainsTheSlotsPin) {
    Bench b;
    // Set before the token is created, and through the global settings, because the Bench above
    // was built without this property.
    corvex::pkcs11::gSettings->setVirtualSlot(true);
    LateContentService* service = nullptr;
    auto token = b.makeWith<LateContentService>(&service);
    service->given = true;
    token->startAnalyseCardContent();
    CK_TOKEN_INFO info{};
    // This call takes the credential list while no main PIN is set. Its result is not checked,
    // since only its effect on the later calls matters.
    token->getTokenInfo(&info);
    // The slot describes the token: its main PIN is the user PIN 1.
    token->setMainCredentialID(1);
    // Must follow setMainCredentialID(): it has to bring the list taken too early up to date with
    // the PIN just named. If the early list stayed, the flag and the login below would fail.
    token->initialize();
    ASSERT_EQ(token->getTokenInfoForLogin(&info), CKR_OK);
    EXPECT_NE(info.flags & CKF_USER_PIN_INITIALIZED, 0u) << "flags " << std::hex << info.flags;
    EXPECT_EQ(token->authenticate(CKU_USER, secret("1234")), CKR_OK);
    EXPECT_TRUE(token->isLoggedIn(CKU_USER));
}
