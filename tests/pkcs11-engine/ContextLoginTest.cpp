// Two sessions of one token signing with a key that asks for its PIN at each use: the
// context-specific log-in belongs to the session whose operation logged in, whatever the other
// session does in between (its own operation, log-in and signature, a mere C_SignInit followed
// by card commands), in every order and from two threads. A log-out in the other session ends the
// operation with CKR_USER_NOT_LOGGED_IN, without a dialog or a card command. Every signature is
// verified with OpenSSL against the card's key.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "cardemu/FakePcsc.h"
#include "cardemu/FileSystemCard.h"
#include "cardemu/PivTestCard.h"
#include "cardemu/Pkcs15TestCard.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/settings/Pkcs11Settings.h"
#include "TokenSlots.h"
#include "pkcs11-library/SignatureCheck.h"

namespace {

using Bytes = std::vector<uint8_t>;
using PKey = std::shared_ptr<EVP_PKEY>;

// A reader of this process alone: the machine-wide record of its card (and the log-ins and
// log-outs it carries) is not shared with the same test in another process.
const std::string kReader = "Context reader " + std::to_string(::getpid());

struct Family {
    const char* name;
    bool piv;
    bool virtualSlots;
    std::string pin;
    CK_MECHANISM_TYPE mechanism;
};

const Family kFamilies[] = {
    {"PKCS#15 signature key, slot per PIN", false, true, cardemu::Pkcs15TestCard::kUserPin, CKM_SHA256_RSA_PKCS},
    {"PKCS#15 signature key, one slot", false, false, cardemu::Pkcs15TestCard::kUserPin, CKM_SHA256_RSA_PKCS},
    {"PIV 9C", true, true, cardemu::PivTestCard::kPin, CKM_ECDSA},
};

// The engine over the family's card, logged in, with the always-authenticate key found.
class ContextLogin : public ::testing::Test {
protected:
    void start(const Family& family) {
        CK_FUNCTION_LIST* list = nullptr;
        ASSERT_EQ(C_GetFunctionList(&list), CKR_OK);
        ASSERT_TRUE(corvex::pkcs11::gSettings);
        virtualSlots = corvex::pkcs11::gSettings->useVirtualSlot();
        corvex::pkcs11::gSettings->setVirtualSlot(family.virtualSlots);
        pin = family.pin;
        mechanism = family.mechanism;
        pcsc = std::make_unique<cardemu::FakePcsc>();
        pcsc->addReader(kReader);
        if (family.piv) {
            auto piv = std::make_shared<cardemu::PivTestCard>();
            publicKey = piv->key(0x9C);
            pcsc->insertCard(kReader, piv);
        } else {
            auto p15 = std::make_shared<cardemu::Pkcs15TestCard>();
            publicKey = p15->rsaKey();
            pcsc->insertCard(kReader, p15);
        }
        // Threads call the library: it locks with the system's mutexes.
        corvex::pkcs11::Cryptoki::setTokenFactory({});
        f = list;
        CK_C_INITIALIZE_ARGS args{nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
        ASSERT_EQ(f->C_Initialize(&args), CKR_OK);
        initialized = true;
        for (CK_SLOT_ID s : enginetest::tokenSlots(f)) {
            CK_SESSION_HANDLE h = open(s);
            if (login(h, CKU_USER) == CKR_OK && (key = alwaysAuthenticateKey(h)) != 0) {
                slot = s;
                first = h;
                break;
            }
            f->C_CloseSession(h);
        }
        ASSERT_NE(key, 0u) << "no always-authenticate key";
        second = open(slot);
    }
    void TearDown() override {
        if (initialized) f->C_Finalize(nullptr);
        initialized = false;
        pcsc.reset();
        if (corvex::pkcs11::gSettings) corvex::pkcs11::gSettings->setVirtualSlot(virtualSlots);
    }

    CK_SESSION_HANDLE open(CK_SLOT_ID s) {
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(f->C_OpenSession(s, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);
        return h;
    }
    CK_RV login(CK_SESSION_HANDLE h, CK_USER_TYPE user) {
        return f->C_Login(h, user, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
    }
    CK_OBJECT_HANDLE alwaysAuthenticateKey(CK_SESSION_HANDLE h) {
        CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_ALWAYS_AUTHENTICATE, &yes, sizeof yes}};
        return enginetest::firstObject(f, h, t, 2);
    }
    CK_RV signInit(CK_SESSION_HANDLE h) {
        CK_MECHANISM m{mechanism, nullptr, 0};
        return f->C_SignInit(h, &m, key);
    }
    // What the session signs: 32 bytes (a digest for CKM_ECDSA), its own per session and round.
    static Bytes dataOf(CK_SESSION_HANDLE h, int round) {
        Bytes data(32, static_cast<uint8_t>(h));
        data[1] = static_cast<uint8_t>(round);
        return data;
    }
    // C_Sign; the signature is checked with OpenSSL when the call succeeds.
    CK_RV sign(CK_SESSION_HANDLE h, int round = 0) {
        Bytes data = dataOf(h, round);
        Bytes signature(512);
        CK_ULONG length = signature.size();
        const CK_RV rv = f->C_Sign(h, data.data(), data.size(), signature.data(), &length);
        if (rv != CKR_OK) return rv;
        signature.resize(length);
        return corvex::test::signatureVerifies(publicKey, mechanism, data, signature) ? CKR_OK : CKR_SIGNATURE_INVALID;
    }
    // A call that sends commands to the card (the PIN counters of the token information).
    void touch() {
        CK_TOKEN_INFO info{};
        EXPECT_EQ(f->C_GetTokenInfo(slot, &info), CKR_OK);
    }

    bool virtualSlots = false;
    std::string pin;
    CK_MECHANISM_TYPE mechanism = 0;
    PKey publicKey;
    std::unique_ptr<cardemu::FakePcsc> pcsc;
    bool initialized = false;
    CK_FUNCTION_LIST* f = nullptr;
    CK_SLOT_ID slot = 0;
    CK_OBJECT_HANDLE key = 0;
    CK_SESSION_HANDLE first = 0, second = 0;
};

enum Step { Init, Context, Sign };
const char* const kStepNames[] = {"SignInit", "Login(CONTEXT_SPECIFIC)", "Sign"};

// Every interleaving of the two sessions' init, context-specific log-in and signature (20).
std::vector<std::vector<int>> interleavings() {
    std::vector<std::vector<int>> out;
    std::function<void(std::vector<int>&, int, int)> grow = [&](std::vector<int>& order, int a, int b) {
        if (a == 3 && b == 3) {
            out.push_back(order);
            return;
        }
        for (int who = 0; who < 2; ++who) {
            if ((who == 0 ? a : b) == 3) continue;
            order.push_back(who);
            grow(order, a + (who == 0), b + (who == 1));
            order.pop_back();
        }
    };
    std::vector<int> order;
    grow(order, 0, 0);
    return out;
}

TEST_F(ContextLogin, EachSessionsLoginServesItsOwnSignatureInEveryOrder) {
    const auto orders = interleavings();
    ASSERT_EQ(orders.size(), 20u);
    for (const Family& family : kFamilies) {
        SCOPED_TRACE(family.name);
        start(family);
        if (HasFatalFailure()) return;
        int round = 0;
        for (const auto& order : orders) {
            ++round;
            // Fresh sessions of the logged-in token (opened before the old ones close, which keeps
            // the log-in): no operation left from an order before.
            const CK_SESSION_HANDLE old[] = {first, second};
            first = open(slot);
            second = open(slot);
            for (const CK_SESSION_HANDLE h : old) f->C_CloseSession(h);
            int next[2] = {Init, Init};
            std::string trace;
            for (const int who : order) {
                const CK_SESSION_HANDLE h = who == 0 ? first : second;
                const int step = next[who]++;
                trace += std::string(who == 0 ? " A:" : " B:") + kStepNames[step];
                const CK_RV rv = step == Init ? signInit(h) : step == Context ? login(h, CKU_CONTEXT_SPECIFIC) : sign(h, round);
                EXPECT_EQ(rv, CKR_OK) << trace;
                if (rv != CKR_OK) break;
                // Commands of the token between the steps: the card's grant of one command after
                // the PIN is used up by them.
                touch();
            }
        }
        TearDown();
    }
}

TEST_F(ContextLogin, TwoThreadsSignOnTheirOwnSessions) {
    for (const Family& family : kFamilies) {
        SCOPED_TRACE(family.name);
        start(family);
        if (HasFatalFailure()) return;
        constexpr int kRounds = 40;
        int failures[2] = {0, 0};
        auto run = [&](int who) {
            const CK_SESSION_HANDLE h = who == 0 ? first : second;
            for (int round = 0; round < kRounds; ++round) {
                if (signInit(h) != CKR_OK || login(h, CKU_CONTEXT_SPECIFIC) != CKR_OK || sign(h, round) != CKR_OK)
                    ++failures[who];
                std::this_thread::yield();
            }
        };
        std::thread a(run, 0), b(run, 1);
        a.join();
        b.join();
        EXPECT_EQ(failures[0], 0);
        EXPECT_EQ(failures[1], 0);
        TearDown();
    }
}

// Another session's log-out between this session's init (and context-specific log-in) and its
// signature: the user is not logged in, the operation ends, nothing goes to the card and no PIN
// is asked for.
TEST_F(ContextLogin, LogoutInAnotherSessionEndsTheOperationWithoutADialog) {
    for (const Family& family : kFamilies) {
        SCOPED_TRACE(family.name);
        for (const bool contextLogin : {false, true}) {
            SCOPED_TRACE(contextLogin ? "after the context-specific log-in" : "after the init");
            start(family);
            if (HasFatalFailure()) return;
            ASSERT_EQ(signInit(first), CKR_OK);
            if (contextLogin) {
                ASSERT_EQ(login(first, CKU_CONTEXT_SPECIFIC), CKR_OK);
            }
            ASSERT_EQ(f->C_Logout(second), CKR_OK);
            pcsc->clearCounts();
            EXPECT_EQ(sign(first), CKR_USER_NOT_LOGGED_IN);
            EXPECT_EQ(pcsc->count(cardemu::FakePcsc::Transmit), 0);
            EXPECT_EQ(sign(first), CKR_OPERATION_NOT_INITIALIZED);
            // Logged in again (the private key has a handle of its new log-in), the session signs.
            ASSERT_EQ(login(first, CKU_USER), CKR_OK);
            key = alwaysAuthenticateKey(first);
            ASSERT_EQ(signInit(first), CKR_OK);
            ASSERT_EQ(login(first, CKU_CONTEXT_SPECIFIC), CKR_OK);
            EXPECT_EQ(sign(first), CKR_OK);
            TearDown();
        }
    }
}

// Another session's PIN change that the card refuses (a wrong old PIN) ends the user's log-in in
// every session. When it did, the user logs in again, and the operation begun under the first
// log-in (its init and context-specific log-in made before the change) must not sign under the
// second one.
TEST_F(ContextLogin, RefusedPinChangeInAnotherSessionEndsTheOperation) {
    for (const Family& family : kFamilies) {
        SCOPED_TRACE(family.name);
        start(family);
        if (HasFatalFailure()) return;
        ASSERT_EQ(signInit(first), CKR_OK);
        ASSERT_EQ(login(first, CKU_CONTEXT_SPECIFIC), CKR_OK);
        std::string wrong = pin;
        wrong.back() = wrong.back() == '9' ? '8' : static_cast<char>(wrong.back() + 1);
        std::string next = pin;
        next.front() = next.front() == '9' ? '8' : static_cast<char>(next.front() + 1);
        EXPECT_EQ(f->C_SetPIN(second, reinterpret_cast<CK_UTF8CHAR*>(wrong.data()), wrong.size(),
                              reinterpret_cast<CK_UTF8CHAR*>(next.data()), next.size()),
                  CKR_PIN_INCORRECT);
        CK_SESSION_INFO info{};
        ASSERT_EQ(f->C_GetSessionInfo(second, &info), CKR_OK);
        if (info.state == CKS_RW_PUBLIC_SESSION) {
            // The log-in the operation began under has ended: a new one does not serve it.
            ASSERT_EQ(login(second, CKU_USER), CKR_OK);
            EXPECT_EQ(sign(first), CKR_USER_NOT_LOGGED_IN) << "the operation signed under a later log-in";
        } else {
            EXPECT_EQ(sign(first), CKR_OK);
        }
        TearDown();
    }
}

}  // namespace
