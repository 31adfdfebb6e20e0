// Logins and the card-call wrappers on the bench card: the held PIN presented once when the card
// asks for a verification (and never again once refused), the restore-and-retry, the PIN
// time-out, and PIN change, initialisation, unblock and token re-initialisation.
#include <chrono>
#include <functional>
#include <thread>

#include "TokenBench.h"
#include "cardemu/CombinedIcaoCard.h"
#include "cardemu/PivSmCard.h"
#include "chipcore/iso7816/CommandApdu.h"
#include "pkcs11/session/Session.h"

using namespace tokentest;
using Service = chipcore::card::CardServiceInterface;

namespace {

constexpr uint8_t kVerify = 0x20;
constexpr uint8_t kResetRetryCounter = 0x2C;

// The VERIFY commands the card got that carried a PIN (a status read carries none).
template <class Card>
int pinsSent(const Card& card) {
    int n = 0;
    for (const auto& apdu : card.received())
        if (apdu.size() > 5 && apdu[1] == kVerify) ++n;
    return n;
}

// A card file that only a verified user PIN reads; the operation answers 0xA0020009 without.
struct ProtectedFile {
    explicit ProtectedFile(Bench& b) : bench(b) {
        b.card->addEf({0x5000}, 0x0101, bytes("01 02 03 04"));
        b.card->protectEf({0x5000, 0x0101}, 0x01, 0x01);
    }
    Service::Status operator()() {
        ++runs;
        chipcore::iso7816::ApduStack* stack = token->getStackMgr()->getStack();
        auto send = [&](const Bytes& apdu) {
            chipcore::iso7816::CommandApduBuffer c(chipcore::core::toByteBuffer(apdu));
            std::unique_ptr<chipcore::iso7816::ResponseApdu> r;
            stack->transmit(c, r, false);
            return r ? r->getSw() : 0;
        };
        send(bytes("00 A4 04 0C 07") + kApplet);
        send(bytes("00 A4 02 0C 02 01 01"));
        const uint16_t sw = send(bytes("00 B0 00 00 00"));
        return sw == 0x9000 ? Service::kOk : sw == 0x6982 ? Service::kVerificationRequired : Service::kGeneralError;
    }
    Bench& bench;
    std::shared_ptr<Token> token;
    int runs = 0;
};

// The bench content with the signature PIN a profile makes up for a card whose user PIN also
// guards its non-repudiation key (17, the user PIN's reference, virtual), and a digital
// signature PIN of its own that shares that reference (18, not made up).
struct SignaturePinService : PinCardService {
    using PinCardService::PinCardService;
    void addCredentials(chipcore::datamodel::SmartCard& card, const chipcore::datamodel::PinAttribute& a) override {
        using Purpose = chipcore::datamodel::Credential::SecretPurpose;
        auto signature =
            std::make_unique<chipcore::datamodel::PasswordCredential>(Purpose::SignaturePin, 17, 1, "Signature PIN", false, a);
        signature->setVirtualCredential(true);
        card.addCredential(std::move(signature));
        card.addCredential(std::make_unique<chipcore::datamodel::PasswordCredential>(
            Purpose::DigitalSignaturePin, 18, 1, "Digital Signature PIN", false, a));
    }
};

}  // namespace

TEST(TokenLogin, UserLoginAndWrongPin) {
    Bench b;
    auto token = b.make();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->authenticate(CKU_USER, secret("1234")), CKR_OK);
    EXPECT_TRUE(token->isUserLoggedIn());
    EXPECT_EQ(token->getLastVerifiedCredentialId(), 1);
    EXPECT_EQ(token->authenticate(CKU_USER, secret("1111")), CKR_PIN_INCORRECT);
    EXPECT_FALSE(token->isUserLoggedIn());
    EXPECT_EQ(token->authenticate(CKU_USER, nullptr), CKR_FUNCTION_FAILED);
    EXPECT_EQ(token->authenticate(CKU_USER, secret("")), CKR_FUNCTION_FAILED);
    EXPECT_EQ(token->authenticate(7, secret("1234")), CKR_GENERAL_ERROR);
    EXPECT_EQ(token->authenticate(CKU_SO, secret("87654321")), CKR_OK);
    EXPECT_TRUE(token->isSOLoggedIn());
    EXPECT_EQ(token->getLastVerifiedCredentialId(), 1);  // an SO login leaves the last user verification
}

TEST(TokenLogin, LockedPinSendsNoVerification) {
    Bench b;
    auto token = b.make();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(token->authenticate(CKU_USER, secret("1111")), i < 2 ? CKR_PIN_INCORRECT : CKR_PIN_LOCKED);
    const int verifies = b.card->count(kVerify);
    EXPECT_EQ(token->authenticate(CKU_USER, secret("1234")), CKR_PIN_LOCKED);
    EXPECT_EQ(b.card->count(kVerify) - verifies, 1);  // the counter read alone
    EXPECT_EQ(b.card->triesLeft(0x01), 0);
}

TEST(TokenLogin, HeldPinIsPresentedOnceWhenTheCardAsks) {
    Bench b;
    ProtectedFile file(b);
    file.token = b.make();
    Token& token = *file.token;
    ASSERT_EQ(token.authenticate(CKU_USER, secret("1234")), CKR_OK);
    token.getCardService()->deAuthenticateCredential(1);  // the card forgot the verification

    int verifies = pinsSent(*b.card);
    EXPECT_EQ(token.callCardServiceUserMode(file), Service::kOk);
    EXPECT_EQ(pinsSent(*b.card) - verifies, 1);
    EXPECT_EQ(file.runs, 2);

    // The plain wrapper never presents it.
    token.getCardService()->deAuthenticateCredential(1);
    verifies = b.card->count(kVerify);
    EXPECT_EQ(token.callCardService(file), Service::kVerificationRequired);
    EXPECT_EQ(b.card->count(kVerify), verifies);

    // Logged out: nothing is presented.
    token.logout();
    verifies = b.card->count(kVerify);
    EXPECT_EQ(token.callCardServiceUserMode(file), Service::kVerificationRequired);
    EXPECT_EQ(b.card->count(kVerify), verifies);
}

TEST(TokenLogin, PinChangedElsewhereCostsOneTry) {
    Bench b;
    ProtectedFile file(b);
    file.token = b.make();
    Token& token = *file.token;
    ASSERT_EQ(token.authenticate(CKU_USER, secret("1234")), CKR_OK);
    // Another application changes the PIN and the card drops the verification.
    ASSERT_EQ(token.getCardService()->changeCredential(1, secret("1234").get(), secret("5678").get()), 0u);
    token.getCardService()->deAuthenticateCredential(1);

    // The refused PIN ends the log-in: the call answers that verification is required, as every
    // later one does.
    EXPECT_EQ(token.callCardServiceUserMode(file), Service::kVerificationRequired);
    EXPECT_FALSE(token.isUserLoggedIn());
    EXPECT_EQ(b.card->triesLeft(0x01), 2);
    const int verifies = b.card->count(kVerify);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(token.callCardServiceUserMode(file), Service::kVerificationRequired);
    EXPECT_EQ(b.card->count(kVerify), verifies);
    EXPECT_EQ(b.card->triesLeft(0x01), 2);
}

TEST(TokenLogin, WrongParametersRestoreTheAppletAndRetryOnce) {
    Bench b;
    auto token = b.make();
    int runs = 0;
    const int selects = b.card->count(0xA4);
    EXPECT_EQ(token->callCardService([&] { return ++runs == 1 ? Service::kWrongParameters : Service::kOk; }),
              Service::kOk);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(b.card->count(0xA4) - selects, 1);  // the applet again, no location
    runs = 0;
    EXPECT_EQ(token->callCardServiceUserMode([&] { return ++runs, Service::kWrongParameters; }),
              Service::kWrongParameters);
    EXPECT_EQ(runs, 2);
}

TEST(TokenLogin, PinTimeOutDropsTheUserLogin) {
    Bench b(aidRecognition() + property("PinTimeout", "1"));
    ProtectedFile file(b);
    file.token = b.make();
    Token& token = *file.token;
    ASSERT_EQ(token.authenticate(CKU_USER, secret("1234")), CKR_OK);
    // The name of the log-in that operations on private keys begin under.
    const uint64_t login = token.loginSerial();
    ASSERT_EQ(token.authenticate(CKU_SO, secret("87654321")), CKR_OK);  // restarts the count
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    EXPECT_FALSE(token.isUserLoggedIn());
    EXPECT_TRUE(token.isSOLoggedIn());
    token.getCardService()->deAuthenticateCredential(1);
    const int verifies = b.card->count(kVerify);
    EXPECT_EQ(token.callCardServiceUserMode(file), Service::kVerificationRequired);
    EXPECT_EQ(b.card->count(kVerify), verifies);
    // A pending time-out of a token that goes away is stopped, not waited for.
    ASSERT_EQ(token.authenticate(CKU_USER, secret("1234")), CKR_OK);
    // Operations begun under the log-in that timed out ended with it, whatever log-in came after.
    EXPECT_NE(token.loginSerial(), login);
}

// The context-specific log-in is held by the session's operation, not by the token.
TEST(TokenLogin, ContextSpecificLoginKeepsTheLoginStates) {
    Bench b;
    auto token = b.make();
    corvex::pkcs11::Session session(1, false, nullptr, nullptr);
    session.setContextCredential(1);
    EXPECT_EQ(token->authenticateContext(session, secret("1234")), CKR_OK);
    EXPECT_EQ(session.contextLogin().verifiedId, 1);
    ASSERT_TRUE(session.contextLogin().pin);
    EXPECT_EQ(token->getLastVerifiedCredentialId(), 0xFF);
    EXPECT_FALSE(token->isUserLoggedIn());
    session.setContextCredential(9);
    EXPECT_EQ(token->authenticateContext(session, secret("1234")), CKR_FUNCTION_FAILED);
    EXPECT_EQ(token->authenticate(CKU_CONTEXT_SPECIFIC, secret("1234")), CKR_GENERAL_ERROR);
}

TEST(TokenPin, ChangeAndInitialise) {
    Bench b;
    auto token = b.makeWith<PinCardService>();
    ASSERT_EQ(token->authenticate(CKU_USER, secret("1234")), CKR_OK);
    EXPECT_EQ(token->changeAuthenticator(CKU_USER, secret("1234"), secret("12")), CKR_PIN_LEN_RANGE);
    EXPECT_FALSE(token->isUserLoggedIn());
    EXPECT_EQ(token->changeAuthenticator(CKU_USER, secret("1111"), secret("5678")), CKR_PIN_INCORRECT);
    EXPECT_EQ(token->changeAuthenticator(CKU_USER, secret("1234"), secret("5678")), CKR_OK);
    EXPECT_EQ(b.card->pinValue(0x01), pinBlock("5678"));
    EXPECT_FALSE(token->isUserLoggedIn());

    // The security officer sets the user PIN; the user counts as logged in.
    EXPECT_EQ(token->initPin(secret("2468")), CKR_FUNCTION_FAILED);  // the card wants the SO first
    ASSERT_EQ(token->authenticate(CKU_SO, secret("87654321")), CKR_OK);
    EXPECT_EQ(token->initPin(secret("2468")), CKR_OK);
    EXPECT_TRUE(token->isUserLoggedIn());
    EXPECT_EQ(b.card->pinValue(0x01), pinBlock("2468"));
}

TEST(TokenPin, UnblockByCredentialType) {
    struct Case {
        const char* name;
        CK_ULONG mode, oldType, newType;
        std::string puk;
        CK_RV rv;
        bool reset;
    };
    const Case cases[] = {
        {"PUK resets the user PIN", 1, 2, 0, "87654321", CKR_OK, true},
        {"wrong PUK: nothing reset", 1, 2, 0, "11111111", CKR_PIN_INCORRECT, false},
        {"a fingerprint cannot authorise", 1, 1, 0, "87654321", CKR_GENERAL_ERROR, false},
        {"unknown mode", 2, 2, 0, "87654321", CKR_GENERAL_ERROR, false},
        {"no signature PIN on this card", 1, 2, 3, "87654321", CKR_ARGUMENTS_BAD, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        auto token = b.makeWith<PinCardService>();
        const int resets = b.card->count(kResetRetryCounter);
        EXPECT_EQ(token->changeAuthenticatorEx(c.mode, c.oldType, secret(c.puk), c.newType, secret("9753")), c.rv);
        EXPECT_EQ(b.card->count(kResetRetryCounter) - resets, c.reset ? 1 : 0);
        EXPECT_EQ(b.card->pinValue(0x01), pinBlock(c.reset ? "9753" : "1234"));
        EXPECT_FALSE(token->isUserLoggedIn() || token->isSOLoggedIn());
    }
}

namespace {

struct InitialisedService : PinCardService {
    using PinCardService::PinCardService;
    Status getCardCapabilities(chipcore::card::CardCapabilities& c) override {
        c.flags[chipcore::card::CardCapabilities::tokenInitialized] = true;
        return kOk;
    }
    // A family that can wipe its content.
    Status cleanCardContent() override { return kOk; }
};

// A card whose capabilities say it holds no initialised token.
struct UninitialisedService : PinCardService {
    using PinCardService::PinCardService;
    Status getCardCapabilities(chipcore::card::CardCapabilities& caps) override {
        const Status s = PinCardService::getCardCapabilities(caps);
        caps.flags[chipcore::card::CardCapabilities::tokenInitialized] = false;
        return s;
    }
};

struct UnwipeableService : InitialisedService {
    using InitialisedService::InitialisedService;
    Status cleanCardContent() override { return kGeneralError; }
};

}  // namespace

TEST(TokenPin, InitTokenWipesAndSetsNoKnownPin) {
    {
        // Not initialised: nothing is verified; the only VERIFYs are the PIN-counter reads of the
        // token information it looks at.
        Bench b;
        auto token = b.makeWith<UninitialisedService>();
        CK_TOKEN_INFO info;
        const int before = b.card->count(kVerify);
        token->getTokenInfo(&info);
        const int counterReads = b.card->count(kVerify) - before;
        const int verifies = b.card->count(kVerify);
        EXPECT_EQ(token->initToken(secret("87654321"), "New"), CKR_FUNCTION_NOT_SUPPORTED);
        EXPECT_EQ(b.card->count(kVerify) - verifies, counterReads);
    }
    {
        Bench b;
        auto token = b.makeWith<InitialisedService>();
        EXPECT_EQ(token->initToken(secret("11111111"), "New"), CKR_PIN_INCORRECT);
        EXPECT_TRUE(token->getObject(0x08000000));
        EXPECT_EQ(token->initToken(secret("87654321"), "New"), CKR_OK);
        EXPECT_FALSE(token->getObject(0x08000000));
        EXPECT_EQ(b.card->count(kResetRetryCounter), 0);
        EXPECT_EQ(b.card->pinValue(0x01), pinBlock("1234"));
        EXPECT_FALSE(b.card->isVerified(0x02));
    }
    {
        // A card that cannot be wiped keeps its user PIN.
        Bench b;
        auto token = b.makeWith<UnwipeableService>();
        EXPECT_EQ(token->initToken(secret("87654321"), "New"), CKR_GENERAL_ERROR);
        EXPECT_EQ(b.card->count(kResetRetryCounter), 0);
        EXPECT_EQ(b.card->pinValue(0x01), pinBlock("1234"));
    }
}

TEST(TokenLogin, PinPadWithoutDialogs) {
    struct Case {
        Bytes sw;
        CK_RV rv;
    };
    const Case cases[] = {{bytes("90 00"), CKR_OK},         {bytes("64 01"), CKR_CANCEL},
                          {bytes("64 00"), CKR_CANCEL},     {bytes("63 C2"), CKR_PIN_INCORRECT},
                          {bytes("63 C0"), CKR_PIN_LOCKED}, {bytes("64 02"), CKR_ARGUMENTS_BAD},
                          {bytes("6A 80"), CKR_GENERAL_ERROR}};
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.sw));
        Bench b(aidRecognition() + property("AllowUI", "false"));
        ProtectedFile file(b);
        b.pcsc.setFeatures(kReader, {0x06, 0x04, 0x00, 0x00, 0x00, 0x06, 0x07, 0x04, 0x00, 0x00, 0x00, 0x07});
        b.pcsc.setControlAnswer(6, c.sw);
        b.pcsc.setControlAnswer(7, c.sw);
        file.token = b.make();
        Token& token = *file.token;
        EXPECT_TRUE(token.usePinPad());
        EXPECT_EQ(token.authenticatePinPad(CKU_USER), c.rv);
        EXPECT_EQ(token.isUserLoggedIn(), c.rv == CKR_OK);
        // The template: VERIFY of card reference 1 with its 12-byte padded block.
        const Bytes verify = b.pcsc.controlInputs().back();
        EXPECT_EQ(Bytes(verify.end() - 17, verify.end()), bytes("00 20 00 01 0C") + Bytes(12, 0xFF));
        // No PIN is held after a PIN-pad login: a card asking again is not answered from memory.
        EXPECT_EQ(token.callCardServiceUserMode(file), Service::kVerificationRequired);
        EXPECT_EQ(token.changeAuthenticatorPinPad(CKU_USER), c.rv);
        EXPECT_FALSE(token.isUserLoggedIn());
        EXPECT_EQ(token.authenticatePinPad(CKU_CONTEXT_SPECIFIC), CKR_GENERAL_ERROR);
    }
}

TEST(TokenLogin, AccessConditionsAndTheUserRole) {
    for (bool virtualSlots : {false, true}) {
        SCOPED_TRACE(virtualSlots);
        Bench b(aidRecognition() + property("EnableVirtualSlot", virtualSlots ? "true" : "false"));
        auto token = b.makeWith<PinCardService>(nullptr, nullptr, 1);  // the slot of the user PIN
        const chipcore::datamodel::AccessCondition userPin(0x01, 1, 0);
        EXPECT_FALSE(token->isAcGranted(userPin));
        ASSERT_EQ(token->authenticate(CKU_USER, secret("1234")), CKR_OK);
        EXPECT_TRUE(token->isAcGranted(userPin));
        EXPECT_FALSE(token->isAcGranted(chipcore::datamodel::AccessCondition(0x01, 2, 0)));
        token->logout();
        EXPECT_FALSE(token->isAcGranted(userPin));
    }
    Bench b;
    auto token = b.makeWith<PinCardService>();
    uint8_t pin = 0, bio = 0;
    EXPECT_TRUE(token->getUserRoleCredentialID(pin, bio));
    EXPECT_EQ(pin, 1);
    EXPECT_EQ(bio, 0);
    token->setMainCredentialID(2);
    EXPECT_FALSE(token->getUserRoleCredentialID(pin, bio));
    // The slots the card offers: its user PIN, in its first application.
    const auto slots = token->getSlotDescription();
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots[0].applicationName, "App");
    EXPECT_EQ(slots[0].credentialLabel, "User PIN");
    EXPECT_EQ(slots[0].credentialId, 1);
    EXPECT_EQ(slots[0].applicationAid, kApplet);
}

// A slot logged in with the signature PIN that stands for the user PIN satisfies the conditions on
// the user PIN, and on nothing else; without the login the access rule refuses as not logged in.
TEST(TokenLogin, SignaturePinSlotCountsAsTheUserPinItStandsFor) {
    using chipcore::datamodel::AccessCondition;
    Bench b(aidRecognition() + property("EnableVirtualSlot", "true"));
    auto token = b.makeWith<SignaturePinService>(nullptr, nullptr, 17);
    const AccessCondition userPin(0x01, 1, 0), soPin(0x01, 2, 0), own(0x01, 17, 0), digital(0x01, 18, 0);
    ASSERT_NE(token->getCredential(17), nullptr);
    EXPECT_EQ(token->getCredential(1), nullptr);
    EXPECT_EQ(token->getConditionCredential(1), token->getCredential(17));
    ASSERT_NE(token->getCredential(2), nullptr);  // the administrator's PIN is on every slot
    EXPECT_EQ(token->getConditionCredential(2), token->getCredential(2));
    EXPECT_EQ(token->getConditionCredential(18), nullptr);

    // No dialog host here: a PIN that would be asked for is refused as not logged in; one the
    // slot does not know, as an operation that fails (not as an unrecoverable error).
    EXPECT_EQ(token->isOperationAllowed(userPin, false, 0xFF, 3), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(token->isOperationAllowed(digital, false, 0xFF, 3), CKR_FUNCTION_FAILED);
    EXPECT_FALSE(token->isAcGranted(userPin));

    ASSERT_EQ(token->authenticate(CKU_USER, secret("1234")), CKR_OK);
    const Bytes verify = b.card->received().back();
    EXPECT_EQ(Bytes(verify.begin(), verify.begin() + 4), bytes("00 20 00 01"));
    EXPECT_TRUE(token->isAcGranted(own));
    EXPECT_TRUE(token->isAcGranted(userPin));
    EXPECT_FALSE(token->isAcGranted(soPin));
    EXPECT_FALSE(token->isAcGranted(digital));
    const int sent = b.sent();
    EXPECT_EQ(token->isOperationAllowed(userPin, false, 0xFF, 3), CKR_OK);
    EXPECT_EQ(b.sent(), sent);
    // A key that asks for a PIN at each use is not served by the login state.
    EXPECT_EQ(token->isOperationAllowed(userPin, true, 0xFF, 3), CKR_USER_NOT_LOGGED_IN);

    token->logout();
    EXPECT_FALSE(token->isAcGranted(userPin));
    EXPECT_EQ(token->isOperationAllowed(userPin, false, 0xFF, 3), CKR_USER_NOT_LOGGED_IN);

    // A PIN of the card's own that shares the reference stands for nothing.
    Bench other(aidRecognition() + property("EnableVirtualSlot", "true"));
    auto digitalSlot = other.makeWith<SignaturePinService>(nullptr, nullptr, 18);
    ASSERT_EQ(digitalSlot->authenticate(CKU_USER, secret("1234")), CKR_OK);
    EXPECT_TRUE(digitalSlot->isAcGranted(digital));
    EXPECT_FALSE(digitalSlot->isAcGranted(userPin));
    EXPECT_EQ(digitalSlot->getConditionCredential(1), nullptr);
}

// A wrong PIN raises the count-low flag of its user until the next PIN the card takes.
TEST(TokenLogin, WrongPinSetsCountLowUntilTheNextLogin) {
    Bench b;
    auto token = b.make();
    auto flags = [&] {
        CK_TOKEN_INFO info{};
        EXPECT_EQ(token->getTokenInfo(&info), CKR_OK);
        return info.flags;
    };
    EXPECT_FALSE(flags() & (CKF_USER_PIN_COUNT_LOW | CKF_SO_PIN_COUNT_LOW));
    EXPECT_EQ(token->authenticate(CKU_USER, secret("1111")), CKR_PIN_INCORRECT);
    EXPECT_EQ(token->authenticate(CKU_SO, secret("11111111")), CKR_PIN_INCORRECT);
    EXPECT_TRUE(flags() & CKF_USER_PIN_COUNT_LOW);
    EXPECT_TRUE(flags() & CKF_SO_PIN_COUNT_LOW);
    EXPECT_EQ(token->authenticate(CKU_USER, secret("1234")), CKR_OK);
    EXPECT_FALSE(flags() & CKF_USER_PIN_COUNT_LOW);
    EXPECT_TRUE(flags() & CKF_SO_PIN_COUNT_LOW);
}

// The log-out ends on the card what the token verified there, each credential with VERIFY FF;
// with nothing verified it sends nothing; a card that refuses is reset instead.
TEST(TokenLogin, LogoutEndsTheCardsVerifications) {
    Bench b;
    auto token = b.make();
    ASSERT_TRUE(token);
    ASSERT_EQ(token->authenticate(CKU_USER, secret("1234")), CKR_OK);
    ASSERT_EQ(token->authenticate(CKU_SO, secret("87654321")), CKR_OK);
    ASSERT_TRUE(b.card->isVerified(0x01));
    ASSERT_TRUE(b.card->isVerified(0x02));
    b.card->clearLog();
    EXPECT_EQ(token->logout(), CKR_OK);
    EXPECT_FALSE(b.card->isVerified(0x01));
    EXPECT_FALSE(b.card->isVerified(0x02));
    std::vector<Bytes> devalidations;
    for (const Bytes& c : b.card->received())
        if (c.size() >= 4 && c[1] == kVerify) devalidations.push_back(Bytes(c.begin(), c.begin() + 4));
    EXPECT_EQ(devalidations, (std::vector<Bytes>{bytes("00 20 FF 01"), bytes("00 20 FF 02")}));

    const int sent = b.sent();
    EXPECT_EQ(token->logout(), CKR_OK);
    EXPECT_EQ(b.sent(), sent);

    ASSERT_EQ(token->authenticate(CKU_USER, secret("1234")), CKR_OK);
    for (int i = 0; i < 8; ++i) b.pcsc.replyNext(bytes("69 85"));
    const std::size_t resets = b.pcsc.reconnectDispositions().size();
    EXPECT_EQ(token->logout(), CKR_OK);
    EXPECT_FALSE(token->isUserLoggedIn());
    EXPECT_FALSE(b.card->isVerified(0x01));
    ASSERT_GT(b.pcsc.reconnectDispositions().size(), resets);
    EXPECT_EQ(b.pcsc.reconnectDispositions().back(), 1u);
    b.pcsc.clearFaults();
}

// The PIN pad never takes a PIN that would pass by a required secure channel: once the PIV card
// known to use OPACITY stops announcing it (a downgrade), no entry starts on the pad (no
// verification or modification is sent to the reader) and the pad's log-in, change and new PIN
// answer as the typed PIN's log-in does; no VERIFY reaches the card at all.
TEST(TokenLogin, PinPadNotPastARequiredChannel) {
    chipcore::test::TempDir dir;
    librarySettings(dir, property("AllowUI", "false") + property("EnablePinPad", "true") +
                             property("PivTrustAnchors", std::string(CORVEX_PIV_SM_DATA) + "/root-ca.pem"));
    cardemu::FakePcsc pcsc;
    auto card = std::make_shared<cardemu::PivSmCard>();
    pcsc.addReader(kReader);
    pcsc.setFeatures(kReader, {0x06, 0x04, 0x00, 0x00, 0x00, 0x06, 0x07, 0x04, 0x00, 0x00, 0x00, 0x07});
    pcsc.setControlAnswer(6, bytes("90 00"));
    pcsc.setControlAnswer(7, bytes("90 00"));
    pcsc.insertCard(kReader, card);
    auto reader = std::make_shared<chipcore::iso7816::SCardReader>(kReader, nullptr);
    ASSERT_EQ(reader->connect(3, false), 0u);
    auto token = Token::create(reader, nullptr);
    ASSERT_TRUE(token);
    token->initialize();
    ASSERT_TRUE(token->usePinPad());

    // Over the channel a typed PIN logs in, and the pad is not offered while the channel is on.
    EXPECT_EQ(token->authenticate(CKU_USER, secret(cardemu::PivTestCard::kPin)), CKR_OK);
    EXPECT_FALSE(token->isPinPadEnabled());
    token->logout();

    card->setDowngrade(true);
    const CK_RV typed = token->authenticate(CKU_USER, secret(cardemu::PivTestCard::kPin));
    EXPECT_EQ(typed, CKR_FUNCTION_FAILED);
    card->clearLog();
    pcsc.clearCounts();
    EXPECT_TRUE(token->isPinPadEnabled());
    EXPECT_EQ(token->authenticatePinPad(CKU_USER), typed);
    EXPECT_EQ(token->changeAuthenticatorPinPad(CKU_USER), typed);
    EXPECT_EQ(token->initPinPinPad(), typed);
    EXPECT_FALSE(token->isUserLoggedIn());
    for (const uint32_t code : pcsc.controlCodes()) {
        EXPECT_NE(code, 6u);
        EXPECT_NE(code, 7u);
    }
    for (const Bytes& apdu : card->received()) EXPECT_NE(apdu.at(1), 0x20) << hex(apdu);
    EXPECT_EQ(card->smCounts().plainSecrets, 0u);
}

// The travel document without its CAN (none given, no dialog): its content cannot be read. It is
// no blank card: its information shows the user PIN there and a log-in required, and a log-in on
// the PIN pad answers that the channel is missing; nothing goes to the pad.
TEST(TokenLogin, PinPadLoginWithoutTheCardsChannelSaysSo) {
    chipcore::test::TempDir dir;
    librarySettings(dir, property("AllowUI", "false") + property("EnablePinPad", "true"));
    cardemu::FakePcsc pcsc;
    pcsc.addReader(kReader);
    pcsc.setFeatures(kReader, {0x06, 0x04, 0x00, 0x00, 0x00, 0x06, 0x07, 0x04, 0x00, 0x00, 0x00, 0x07});
    pcsc.setControlAnswer(6, bytes("90 00"));
    pcsc.insertCard(kReader, cardemu::CombinedIcaoCard::specimenChip());
    auto reader = std::make_shared<chipcore::iso7816::SCardReader>(kReader, nullptr);
    ASSERT_EQ(reader->connect(3, false), 0u);
    auto token = Token::create(reader, nullptr);
    ASSERT_TRUE(token);
    token->initialize();
    CK_TOKEN_INFO info{};
    ASSERT_EQ(token->getTokenInfoForLogin(&info), CKR_OK);
    EXPECT_EQ(info.flags & (CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED),
              CK_FLAGS(CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED));
    ASSERT_TRUE(token->usePinPad());
    ASSERT_TRUE(token->isPinPadEnabled());
    EXPECT_EQ(token->authenticatePinPad(CKU_USER), CKR_DEVICE_ERROR);
    EXPECT_FALSE(token->isUserLoggedIn());
    for (const uint32_t code : pcsc.controlCodes()) EXPECT_NE(code, 6u);
}

// Every way the user's log-in ends gives the next log-in a new name (loginSerial), so that an
// operation begun under the one that ended never runs under the next. A PIN change the card
// refuses, a context-specific log-in that the PIN pad refuses or its user cancels, and a
// re-verification with a wrong PIN each leave the user logged out.
TEST(TokenLogin, EveryEndOfTheUserLoginEndsItsOperations) {
    using corvex::pkcs11::Session;
    struct Case {
        const char* name;
        bool pinPad;
        Bytes padAnswer;  // the PIN pad's answer to the context-specific log-in
        std::function<CK_RV(Token&, Session&)> end;
        CK_RV rv;
    };
    const Case cases[] = {
        {"PIN change with a wrong old PIN",
         false,
         {},
         [](Token& t, Session&) { return t.changeAuthenticator(CKU_USER, secret("1111"), secret("5678")); },
         CKR_PIN_INCORRECT},
        {"PIN change to a PIN too short",
         false,
         {},
         [](Token& t, Session&) { return t.changeAuthenticator(CKU_USER, secret("1234"), secret("12")); },
         CKR_PIN_LEN_RANGE},
        {"re-verification with a wrong PIN",
         false,
         {},
         [](Token& t, Session& s) { return t.reAuthenticate(s, secret("1111")); },
         CKR_PIN_INCORRECT},
        {"context-specific log-in the card refuses on the PIN pad", true, bytes("63 C2"),
         [](Token& t, Session& s) { return t.authenticateContextPinPad(s); }, CKR_PIN_INCORRECT},
        {"context-specific log-in cancelled on the PIN pad", true, bytes("64 01"),
         [](Token& t, Session& s) { return t.authenticateContextPinPad(s); }, CKR_CANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(aidRecognition() + property("AllowUI", "false"));
        if (c.pinPad) {
            b.pcsc.setFeatures(kReader,
                               {0x06, 0x04, 0x00, 0x00, 0x00, 0x06, 0x07, 0x04, 0x00, 0x00, 0x00, 0x07});
            b.pcsc.setControlAnswer(6, bytes("90 00"));
        }
        auto token = c.pinPad ? b.make() : b.makeWith<PinCardService>();
        ASSERT_TRUE(token);
        Session session(1, false, nullptr, nullptr);
        session.setContextCredential(1);
        auto login = [&] {
            return c.pinPad ? token->authenticatePinPad(CKU_USER)
                            : token->authenticate(CKU_USER, secret("1234"));
        };
        ASSERT_EQ(login(), CKR_OK);
        // The log-in an operation on a private key begins under.
        const uint64_t began = token->loginSerial();
        if (c.pinPad) b.pcsc.setControlAnswer(6, c.padAnswer);
        EXPECT_EQ(c.end(*token, session), c.rv);
        // A log-in that goes on may serve its operations; one that ended serves none of them.
        if (token->isUserLoggedIn()) continue;
        if (c.pinPad) b.pcsc.setControlAnswer(6, bytes("90 00"));
        ASSERT_EQ(login(), CKR_OK);
        EXPECT_NE(token->loginSerial(), began) << "an operation begun before goes on under the new log-in";
    }
}
