// A card pulled out while C_Login or C_Sign talks to it, at each PC/SC call of the operation in
// turn and with each answer a reader gives the call during which its card goes: the answer is
// that the card went away, never a state of the token (no PIN set, a failure of the function)
// that the card does not have.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cardemu/FakePcsc.h"
#include "cardemu/IasEccCard.h"
#include "cardemu/PivSmCard.h"
#include "cardemu/PivTestCard.h"
#include "cardemu/Pkcs15TestCard.h"
#include "cardemu/VpcdCards.h"
#include "pkcs11/cryptoki/Cryptoki.h"
#include "pkcs11/include/corvex_vendor_functions.h"
#include "pkcs11/include/pkcs11_functions.h"
#include "TokenSlots.h"

namespace {

using cardemu::FakePcsc;
using PullAnswer = FakePcsc::PullAnswer;

// A reader of this process alone: what the shared cache keeps for it comes from this process.
const std::string kReader = "Pulled card reader " + std::to_string(::getpid());

struct CardKind {
    const char* name;
    std::function<std::shared_ptr<cardemu::Card>()> make;
    const char* pin;
};

const CardKind kCards[] = {
    {"PKCS#15", [] { return std::make_shared<cardemu::Pkcs15TestCard>(); }, cardemu::Pkcs15TestCard::kUserPin},
    {"PIV", [] { return std::make_shared<cardemu::PivTestCard>(); }, cardemu::PivTestCard::kPin},
    {"PIV over OPACITY", [] { return cardemu::makeVpcdCard("piv-sm"); }, cardemu::PivTestCard::kPin},
};

// The families whose link is lost unseen: the cards above and the IAS-ECC card.
std::vector<CardKind> unseenCards() {
    std::vector<CardKind> cards(std::begin(kCards), std::end(kCards));
    cards.push_back({"IAS-ECC", [] { return cardemu::makeVpcdCard("iasecc"); }, cardemu::IasEccCard::kUserPin});
    return cards;
}

struct Pull {
    const char* name;
    PullAnswer answer;
    bool back;  // the card is back before the service saw it go
};

const Pull kPulls[] = {
    {"removed", PullAnswer::Removed, false},
    {"no card", PullAnswer::NoCard, false},
    {"link lost", PullAnswer::Lost, false},
    {"empty answer", PullAnswer::Empty, false},
    {"one byte", PullAnswer::Truncated, false},
    {"6F00", PullAnswer::NoDiagnosis, false},
    {"link lost, back at once", PullAnswer::Lost, true},
    {"empty answer, back at once", PullAnswer::Empty, true},
    {"one byte, back at once", PullAnswer::Truncated, true},
};

// Relogin: a log-in after a log-out, which ended the card's secure-messaging session, so that the
// log-in sets up a new one.
enum class Operation { Login, Relogin, Sign };

struct Attempt {
    CK_RV rv = CKR_GENERAL_ERROR;
    std::vector<FakePcsc::Fn> calls;  // the PC/SC calls the operation made
    CK_RV after = CKR_OK;             // a log-in on another session afterwards
};

// A private key that signs, with a mechanism for it; false when there is none.
bool signingKey(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h, CK_OBJECT_HANDLE& key, CK_MECHANISM_TYPE& mechanism) {
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_SIGN, &yes, sizeof yes}};
    if (f->C_FindObjectsInit(h, t, 2) != CKR_OK) return false;
    CK_OBJECT_HANDLE keys[16];
    CK_ULONG n = 0;
    f->C_FindObjects(h, keys, 16, &n);
    f->C_FindObjectsFinal(h);
    for (CK_ULONG i = 0; i < n; ++i) {
        CK_KEY_TYPE type = 0;
        CK_BBOOL always = CK_FALSE;
        CK_ATTRIBUTE a[] = {{CKA_KEY_TYPE, &type, sizeof type}, {CKA_ALWAYS_AUTHENTICATE, &always, sizeof always}};
        if (f->C_GetAttributeValue(h, keys[i], a, 2) != CKR_OK || always) continue;
        if (type != CKK_RSA && type != CKK_EC) continue;
        key = keys[i];
        mechanism = type == CKK_RSA ? CKM_SHA256_RSA_PKCS : CKM_ECDSA_SHA256;
        return true;
    }
    return false;
}

// One operation on a fresh initialisation with the card pulled at the call after `pullAt`
// ones (never when negative).
Attempt pulledAt(const CardKind& card, Operation op, const Pull& pull, int pullAt) {
    FakePcsc pcsc;
    pcsc.addReader(kReader);
    pcsc.insertCard(kReader, card.make());
    Attempt a;
    const enginetest::InitializedEngine engine;
    CK_FUNCTION_LIST* f = engine.f;
    if (f == nullptr) return a;
    const auto slots = enginetest::tokenSlots(f);
    CK_SESSION_HANDLE h = 0;
    if (slots.empty() || f->C_OpenSession(slots[0], CKF_SERIAL_SESSION, nullptr, nullptr, &h) != CKR_OK) return a;
    std::string pin = card.pin;
    auto login = [&] { return f->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size()); };
    CK_OBJECT_HANDLE key = 0;
    CK_MECHANISM mechanism{0, nullptr, 0};
    if (op == Operation::Sign) {
        if (login() != CKR_OK || !signingKey(f, h, key, mechanism.mechanism)) return a;
        if (f->C_SignInit(h, &mechanism, key) != CKR_OK) return a;
    }
    if (op == Operation::Relogin && (login() != CKR_OK || f->C_Logout(h) != CKR_OK)) return a;
    const std::size_t before = pcsc.cardCalls().size();
    if (pullAt >= 0) pcsc.pullCardAtCall(kReader, pullAt, pull.answer, pull.back);
    if (op != Operation::Sign) {
        a.rv = login();
    } else {
        std::vector<CK_BYTE> data(32, 0x5A), signature(512);
        CK_ULONG length = signature.size();
        a.rv = f->C_Sign(h, data.data(), data.size(), signature.data(), &length);
    }
    const std::vector<FakePcsc::Fn> calls = pcsc.cardCalls();
    a.calls.assign(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end());
    // With the card back, the token is as before: nothing of the failure stays.
    if (pull.back) {
        CK_SESSION_HANDLE second = 0;
        a.after = f->C_OpenSession(slots[0], CKF_SERIAL_SESSION, nullptr, nullptr, &second);
        if (a.after == CKR_OK)
            a.after = f->C_Login(second, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
    }
    return a;
}

void checkEachCall(const CardKind& card, Operation op) {
    const char* opName = op == Operation::Sign ? "C_Sign" : op == Operation::Login ? "C_Login" : "C_Login after C_Logout";
    const Attempt whole = pulledAt(card, op, kPulls[0], -1);
    ASSERT_EQ(whole.rv, CKR_OK) << card.name << " " << opName;
    ASSERT_FALSE(whole.calls.empty());
    const int count = static_cast<int>(whole.calls.size());
    const std::set<CK_RV> gone = {CKR_DEVICE_REMOVED, CKR_TOKEN_NOT_PRESENT, CKR_SESSION_HANDLE_INVALID};
    for (const Pull& pull : kPulls) {
        for (int k = 0; k < count; ++k) {
            const Attempt a = pulledAt(card, op, pull, k);
            // Another process beside this one may have left less to read in the shared cache: an
            // operation that ended before call k + 1 met no pull.
            if (static_cast<int>(a.calls.size()) <= k) continue;
            // After the last command the operation's work is done, and a card back at once may
            // still have done all that was asked of it.
            const bool commandsLeft =
                std::find(a.calls.begin() + k, a.calls.end(), FakePcsc::Transmit) != a.calls.end();
            EXPECT_TRUE(a.after == CKR_OK || a.after == CKR_USER_ALREADY_LOGGED_IN)
                << card.name << " " << opName << ", " << pull.name << " at call " << k + 1
                << ", a log-in afterwards: 0x" << std::hex << a.after;
            if ((pull.back || !commandsLeft) && a.rv == CKR_OK) continue;
            EXPECT_TRUE(gone.count(a.rv)) << card.name << " " << opName << ", " << pull.name << " at call " << k + 1
                                          << " of " << count << " (PC/SC function " << a.calls[k] << "): 0x"
                                          << std::hex << a.rv;
        }
    }
}

}  // namespace

TEST(CardPulled, DuringLoginTheAnswerIsThatTheCardWentAway) {
    for (const CardKind& card : kCards) checkEachCall(card, Operation::Login);
}

// The card's channel goes with the log-out: the log-in after it sets up a new one, and a pull then
// leaves no refusal of the channel behind.
TEST(CardPulled, DuringLoginAfterLogoutTheAnswerIsThatTheCardWentAway) {
    for (const CardKind& card : kCards) checkEachCall(card, Operation::Relogin);
}

TEST(CardPulled, DuringSignatureTheAnswerIsThatTheCardWentAway) {
    for (const CardKind& card : kCards) checkEachCall(card, Operation::Sign);
}

// The card's link broken at each PC/SC call of a log-in while the service still reports the card
// (it has not seen it go: every transmit fails, the status says present, the same card). The
// log-in, the token's information and a log-in after it answer that the card went, in each
// function's list, and never that the token has no PIN.
TEST(CardPulled, ACardGoneUnseenDuringLoginIsACardThatWent) {
    const std::set<CK_RV> loginGone = {CKR_DEVICE_REMOVED, CKR_TOKEN_NOT_PRESENT, CKR_SESSION_HANDLE_INVALID,
                                       CKR_SESSION_CLOSED};
    const std::set<CK_RV> infoGone = {CKR_DEVICE_REMOVED, CKR_TOKEN_NOT_PRESENT};
    const Pull unseen{"link lost, unseen", PullAnswer::Unseen, false};
    for (const CardKind& card : unseenCards()) {
        for (const Operation op : {Operation::Login, Operation::Relogin}) {
            const char* opName = op == Operation::Login ? "C_Login" : "C_Login after C_Logout";
            const Attempt whole = pulledAt(card, op, unseen, -1);
            ASSERT_EQ(whole.rv, CKR_OK) << card.name << " " << opName;
            const int count = static_cast<int>(whole.calls.size());
            for (int k = 0; k < count; ++k) {
                const std::string where = std::string(card.name) + " " + opName + ", link lost at call " +
                                          std::to_string(k + 1) + " of " + std::to_string(count);
                FakePcsc pcsc;
                pcsc.addReader(kReader);
                pcsc.insertCard(kReader, card.make());
                const enginetest::InitializedEngine engine;
                CK_FUNCTION_LIST* f = engine.f;
                ASSERT_NE(f, nullptr);
                const auto slots = enginetest::tokenSlots(f);
                ASSERT_FALSE(slots.empty());
                CK_SESSION_HANDLE h = 0;
                ASSERT_EQ(f->C_OpenSession(slots[0], CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK);
                std::string pin = card.pin;
                auto login = [&] {
                    return f->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
                };
                if (op == Operation::Relogin) {
                    ASSERT_EQ(login(), CKR_OK);
                    ASSERT_EQ(f->C_Logout(h), CKR_OK);
                }
                const std::size_t before = pcsc.cardCalls().size();
                pcsc.pullCardAtCall(kReader, k, PullAnswer::Unseen);
                const CK_RV first = login();
                const std::vector<FakePcsc::Fn> calls = pcsc.cardCalls();
                // An operation that ended before call k + 1 met no pull (another process may
                // have left less to read in the shared cache).
                if (calls.size() <= before + static_cast<std::size_t>(k)) continue;
                const bool commandsLeft =
                    std::find(calls.begin() + static_cast<std::ptrdiff_t>(before + k), calls.end(),
                              FakePcsc::Transmit) != calls.end();
                if (commandsLeft || first != CKR_OK) {
                    EXPECT_TRUE(loginGone.count(first)) << where << ": 0x" << std::hex << first;
                }
                CK_TOKEN_INFO info{};
                const CK_RV read = f->C_GetTokenInfo(slots[0], &info);
                if (read == CKR_OK) {
                    EXPECT_NE(info.flags & CKF_USER_PIN_INITIALIZED, 0u) << where << ": flags 0x" << std::hex << info.flags;
                } else {
                    EXPECT_TRUE(infoGone.count(read)) << where << ", C_GetTokenInfo: 0x" << std::hex << read;
                }
                // The card still unreachable, a log-in again answers as gone too.
                if (first == CKR_OK) continue;
                for (int again = 0; again < 2; ++again) {
                    const CK_RV rv = login();
                    EXPECT_TRUE(loginGone.count(rv)) << where << ", log-in " << again + 2 << ": 0x" << std::hex << rv;
                }
            }
        }
    }
}

// The token's information with its card away for a moment, at each PC/SC call of it in turn: the
// card gone (seen or not), back before the service saw it go, or answering 6F00 and there all the
// same. The information holds the card's PIN or says that the card went; the log-in afterwards
// says that the card went, or verifies the PIN of a card that is back. Then a log-in whose card
// answers 6F00 at one of its calls: it verifies the PIN, or answers the card's failure of the
// verification itself. A PIN state the card did not give is never a token without a PIN.
TEST(CardPulled, APinStateTheCardDidNotGiveIsNoTokenWithoutAPin) {
    const std::set<CK_RV> loginGone = {CKR_DEVICE_REMOVED, CKR_TOKEN_NOT_PRESENT, CKR_SESSION_HANDLE_INVALID,
                                       CKR_SESSION_CLOSED};
    const std::set<CK_RV> infoGone = {CKR_DEVICE_REMOVED, CKR_TOKEN_NOT_PRESENT};
    const Pull pulls[] = {
        {"removed", PullAnswer::Removed, false},
        {"link lost, unseen", PullAnswer::Unseen, false},
        {"link lost, back at once", PullAnswer::Lost, true},
        {"empty answer, back at once", PullAnswer::Empty, true},
        {"6F00, back at once", PullAnswer::NoDiagnosis, true},
    };
    for (const CardKind& card : unseenCards()) {
        for (const Pull& pull : pulls) {
            for (int k = 0;; ++k) {
                const std::string where = std::string(card.name) + ", " + pull.name + " at call " + std::to_string(k + 1) +
                                          " of C_GetTokenInfo";
                FakePcsc pcsc;
                pcsc.addReader(kReader);
                pcsc.insertCard(kReader, card.make());
                const enginetest::InitializedEngine engine;
                CK_FUNCTION_LIST* f = engine.f;
                CK_SLOT_ID slot = 0;
                CK_SESSION_HANDLE h = 0;
                ASSERT_TRUE(engine.openOnFirstToken(slot, h)) << where;
                const std::size_t before = pcsc.cardCalls().size();
                pcsc.pullCardAtCall(kReader, k, pull.answer, pull.back);
                CK_TOKEN_INFO info{};
                const CK_RV read = f->C_GetTokenInfo(slot, &info);
                // Past the information's last call: every call of it was pulled once.
                if (pcsc.cardCalls().size() <= before + static_cast<std::size_t>(k)) break;
                if (read == CKR_OK) {
                    EXPECT_NE(info.flags & CKF_USER_PIN_INITIALIZED, 0u) << where << ": flags 0x" << std::hex << info.flags;
                } else {
                    EXPECT_TRUE(infoGone.count(read)) << where << ": 0x" << std::hex << read;
                }
                std::string pin = card.pin;
                const CK_RV rv = f->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
                if (pull.back) {
                    EXPECT_EQ(rv, CKR_OK) << where << ", the log-in afterwards: 0x" << std::hex << rv;
                } else {
                    EXPECT_TRUE(loginGone.count(rv)) << where << ", the log-in afterwards: 0x" << std::hex << rv;
                }
            }
        }
        for (int k = 0;; ++k) {
            const std::string where = std::string(card.name) + ", 6F00 at call " + std::to_string(k + 1) + " of C_Login";
            FakePcsc pcsc;
            pcsc.addReader(kReader);
            pcsc.insertCard(kReader, card.make());
            const enginetest::InitializedEngine engine;
            CK_FUNCTION_LIST* f = engine.f;
            CK_SLOT_ID slot = 0;
            CK_SESSION_HANDLE h = 0;
            ASSERT_TRUE(engine.openOnFirstToken(slot, h)) << where;
            const std::size_t before = pcsc.cardCalls().size();
            pcsc.pullCardAtCall(kReader, k, PullAnswer::NoDiagnosis, true);
            std::string pin = card.pin;
            const CK_RV rv = f->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
            const std::vector<FakePcsc::Fn> calls = pcsc.cardCalls();
            if (calls.size() <= before + static_cast<std::size_t>(k)) break;
            // The last command of the log-in is the PIN's: its failure is the log-in's.
            const bool verification =
                calls[before + k] == FakePcsc::Transmit &&
                std::find(calls.begin() + static_cast<std::ptrdiff_t>(before + k + 1), calls.end(), FakePcsc::Transmit) ==
                    calls.end();
            if (verification) {
                EXPECT_TRUE(rv == CKR_FUNCTION_FAILED || rv == CKR_DEVICE_ERROR) << where << ": 0x" << std::hex << rv;
            } else {
                EXPECT_EQ(rv, CKR_OK) << where << ": 0x" << std::hex << rv;
            }
        }
    }
}

// The state of the first credential (C_CredentialStatus, C_CredentialInfo) with the card pulled
// at each PC/SC call of the read in turn: the read answers that the card went, never a failure.
TEST(CardPulled, ACredentialStateReadWhileTheCardGoesSaysItWent) {
    const std::set<CK_RV> gone = {CKR_DEVICE_REMOVED, CKR_TOKEN_NOT_PRESENT, CKR_SESSION_HANDLE_INVALID};
    for (const CardKind& card : unseenCards()) {
        for (const bool status : {true, false}) {
            for (int k = 0;; ++k) {
                const std::string where = std::string(card.name) + (status ? ", C_CredentialStatus" : ", C_CredentialInfo") +
                                          " pulled at call " + std::to_string(k + 1);
                FakePcsc pcsc;
                pcsc.addReader(kReader);
                pcsc.insertCard(kReader, card.make());
                const enginetest::InitializedEngine engine;
                CK_SLOT_ID slot = 0;
                CK_SESSION_HANDLE h = 0;
                ASSERT_TRUE(engine.openOnFirstToken(slot, h)) << where;
                CK_ULONG count = 0;
                ASSERT_EQ(C_CredentialList(slot, nullptr, &count), CKR_OK) << where;
                std::vector<CK_CREDENTIAL> credentials(count);
                ASSERT_EQ(C_CredentialList(slot, credentials.data(), &count), CKR_OK) << where;
                ASSERT_GE(count, 1u) << where;
                const CK_CREDENTIAL& credential = credentials.front();
                const std::size_t before = pcsc.cardCalls().size();
                pcsc.pullCardAtCall(kReader, k, PullAnswer::Removed);
                CK_CREDENTIAL_STATUS_INFO state{};
                CK_CREDENTIAL_INFO info{};
                const CK_RV rv = status ? C_CredentialStatus(h, credential.ulCredentialId, &state)
                                        : C_CredentialInfo(h, credential.ulCredentialId, &info);
                const std::vector<FakePcsc::Fn> calls = pcsc.cardCalls();
                if (calls.size() <= before + static_cast<std::size_t>(k)) break;
                const bool commandsLeft = std::find(calls.begin() + static_cast<std::ptrdiff_t>(before + k), calls.end(),
                                                    FakePcsc::Transmit) != calls.end();
                if (!commandsLeft && rv == CKR_OK) continue;
                EXPECT_TRUE(gone.count(rv)) << where << ": 0x" << std::hex << rv;
            }
        }
    }
}

// The same while the token is made, in a fresh process: the link breaks at each call of the
// token's making, the service still reporting the card. The token's information and a log-in
// answer that the card went, or hold the card's PIN, never a token without a PIN.
TEST(CardPulled, ACardGoneUnseenWhileTheTokenIsMadeIsACardThatWent) {
    const std::set<CK_RV> loginGone = {CKR_DEVICE_REMOVED, CKR_TOKEN_NOT_PRESENT, CKR_SESSION_HANDLE_INVALID,
                                       CKR_SESSION_CLOSED};
    // A card that answered nothing before it could be recognised has no token at all.
    const std::set<CK_RV> infoGone = {CKR_DEVICE_REMOVED, CKR_TOKEN_NOT_PRESENT, CKR_TOKEN_NOT_RECOGNIZED};
    for (const CardKind& card : unseenCards()) {
        int calls = 0;
        {
            FakePcsc pcsc;
            pcsc.addReader(kReader);
            pcsc.insertCard(kReader, card.make());
            const enginetest::InitializedEngine engine;
            ASSERT_NE(engine.f, nullptr);
            EXPECT_FALSE(enginetest::tokenSlots(engine.f).empty());
            calls = static_cast<int>(pcsc.cardCalls().size());
        }
        for (int k = 0; k < calls; ++k) {
            const std::string where = std::string(card.name) + ", link lost at call " + std::to_string(k + 1) +
                                      " of " + std::to_string(calls) + " of the token's making";
            FakePcsc pcsc;
            pcsc.addReader(kReader);
            pcsc.insertCard(kReader, card.make());
            pcsc.pullCardAtCall(kReader, k, PullAnswer::Unseen);
            const enginetest::InitializedEngine engine;
            CK_FUNCTION_LIST* f = engine.f;
            ASSERT_NE(f, nullptr);
            const auto slots = enginetest::tokenSlots(f);
            if (slots.empty()) continue;
            CK_TOKEN_INFO info{};
            const CK_RV read = f->C_GetTokenInfo(slots[0], &info);
            if (read == CKR_OK) {
                EXPECT_NE(info.flags & CKF_USER_PIN_INITIALIZED, 0u) << where << ": flags 0x" << std::hex << info.flags;
            } else {
                EXPECT_TRUE(infoGone.count(read)) << where << ", C_GetTokenInfo: 0x" << std::hex << read;
            }
            CK_SESSION_HANDLE h = 0;
            const CK_RV opened = f->C_OpenSession(slots[0], CKF_SERIAL_SESSION, nullptr, nullptr, &h);
            if (opened != CKR_OK) continue;
            std::string pin = card.pin;
            for (int attempt = 0; attempt < 2; ++attempt) {
                const CK_RV rv = f->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
                EXPECT_TRUE(loginGone.count(rv)) << where << ", log-in " << attempt + 1 << ": 0x" << std::hex << rv;
            }
        }
    }
}

// The card goes for a moment while the token is made (back before the service saw it go): the
// token made then has all of the card, or is made again, so a log-in afterwards works.
TEST(CardPulled, AFailureWhileTheTokenIsMadeLeavesNoStateBehind) {
    for (const CardKind& card : kCards) {
        int calls = 0;
        {
            FakePcsc pcsc;
            pcsc.addReader(kReader);
            pcsc.insertCard(kReader, card.make());
            corvex::pkcs11::Cryptoki::setTokenFactory({});
            CK_FUNCTION_LIST* f = nullptr;
            ASSERT_EQ(C_GetFunctionList(&f), CKR_OK);
            ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
            EXPECT_FALSE(enginetest::tokenSlots(f).empty());
            calls = static_cast<int>(pcsc.cardCalls().size());
            f->C_Finalize(nullptr);
        }
        for (const Pull& pull : kPulls) {
            if (!pull.back) continue;
            for (int k = 0; k < calls; ++k) {
                FakePcsc pcsc;
                pcsc.addReader(kReader);
                pcsc.insertCard(kReader, card.make());
                pcsc.pullCardAtCall(kReader, k, pull.answer, true);
                corvex::pkcs11::Cryptoki::setTokenFactory({});
                CK_FUNCTION_LIST* f = nullptr;
                ASSERT_EQ(C_GetFunctionList(&f), CKR_OK);
                ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
                // A failure of the connection's first exchange leaves the slot without a token for
                // that listing; the next one connects again and makes it.
                auto slots = enginetest::tokenSlots(f);
                if (slots.empty()) slots = enginetest::tokenSlots(f);
                if (slots.empty()) {
                    f->C_Finalize(nullptr);
                    ADD_FAILURE() << card.name << ", " << pull.name << " at call " << k + 1 << ": no token";
                    continue;
                }
                CK_SESSION_HANDLE h = 0;
                CK_RV rv = f->C_OpenSession(slots[0], CKF_SERIAL_SESSION, nullptr, nullptr, &h);
                std::string pin = card.pin;
                if (rv == CKR_OK) rv = f->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
                f->C_Finalize(nullptr);
                EXPECT_EQ(rv, CKR_OK) << card.name << ", " << pull.name << " at call " << k + 1 << " of " << calls
                                      << ": 0x" << std::hex << rv;
            }
        }
    }
}

// A command refused while the channel could not be set up (here the card stops announcing its
// suite for a moment, as a card away during the key establishment leaves no channel either):
// the next log-in sets the channel up again instead of answering from the old refusal.
TEST(CardPulled, ARefusedChannelIsSetUpAgainAtTheNextLogin) {
    // A reader of its own: nothing the other cases learnt of their cards applies to this one.
    const std::string reader = kReader + " OPACITY";
    FakePcsc pcsc;
    pcsc.addReader(reader);
    auto card = std::dynamic_pointer_cast<cardemu::PivSmCard>(cardemu::makeVpcdCard("piv-sm"));
    ASSERT_NE(card, nullptr);
    pcsc.insertCard(reader, card);
    const enginetest::InitializedEngine engine;
    CK_FUNCTION_LIST* f = engine.f;
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE h = 0;
    ASSERT_TRUE(engine.openOnFirstToken(slot, h));
    std::string pin = cardemu::PivTestCard::kPin;
    auto login = [&] { return f->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size()); };
    ASSERT_EQ(login(), CKR_OK);
    CK_OBJECT_HANDLE key = 0;
    CK_MECHANISM mechanism{0, nullptr, 0};
    ASSERT_TRUE(signingKey(f, h, key, mechanism.mechanism));
    card->setDowngrade(true);
    std::vector<CK_BYTE> data(32, 0x5A), signature(512);
    CK_ULONG length = signature.size();
    CK_RV rv = f->C_SignInit(h, &mechanism, key);
    if (rv == CKR_OK) rv = f->C_Sign(h, data.data(), data.size(), signature.data(), &length);
    EXPECT_NE(rv, CKR_OK);
    card->setDowngrade(false);
    // Still logged in, as far as the token knows: no answer from the old refusal, and the next
    // signature goes over a new channel.
    rv = login();
    EXPECT_TRUE(rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) << "0x" << std::hex << rv;
    length = signature.size();
    rv = f->C_SignInit(h, &mechanism, key);
    if (rv == CKR_OK) rv = f->C_Sign(h, data.data(), data.size(), signature.data(), &length);
    EXPECT_EQ(rv, CKR_OK);
    EXPECT_EQ(card->smCounts().plainSecrets, 0u);
}

// A token made while its card refused the channel stays empty; once the channel can be set up,
// the log-in reads the card: its PIN is verified and its keys are listed.
TEST(CardPulled, ATokenLeftEmptyByARefusedChannelReadsItsCardAtTheLogin) {
    const std::string reader = kReader + " refused at start";
    FakePcsc pcsc;
    pcsc.addReader(reader);
    auto card = std::dynamic_pointer_cast<cardemu::PivSmCard>(cardemu::makeVpcdCard("piv-sm"));
    ASSERT_NE(card, nullptr);
    card->setChannelRefused(true);
    pcsc.insertCard(reader, card);
    const enginetest::InitializedEngine engine;
    CK_FUNCTION_LIST* f = engine.f;
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE h = 0;
    ASSERT_TRUE(engine.openOnFirstToken(slot, h));
    CK_OBJECT_HANDLE key = 0;
    CK_MECHANISM mechanism{0, nullptr, 0};
    EXPECT_FALSE(signingKey(f, h, key, mechanism.mechanism));
    // Its PIN is there all the same.
    CK_TOKEN_INFO info{};
    ASSERT_EQ(f->C_GetTokenInfo(slot, &info), CKR_OK);
    EXPECT_NE(info.flags & CKF_USER_PIN_INITIALIZED, 0u) << "flags 0x" << std::hex << info.flags;
    card->setChannelRefused(false);
    std::string pin = cardemu::PivTestCard::kPin;
    EXPECT_EQ(f->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size()), CKR_OK);
    ASSERT_TRUE(signingKey(f, h, key, mechanism.mechanism));
    std::vector<CK_BYTE> data(32, 0x5A), signature(512);
    CK_ULONG length = signature.size();
    CK_RV rv = f->C_SignInit(h, &mechanism, key);
    if (rv == CKR_OK) rv = f->C_Sign(h, data.data(), data.size(), signature.data(), &length);
    EXPECT_EQ(rv, CKR_OK);
    EXPECT_EQ(card->smCounts().plainSecrets, 0u);
}
