// A signature with a key that asks for its PIN at each use (PIV 9C, the PKCS#15 card's signature
// key) ends with the log-in it began under, over a real pcscd, with a stand-in UI host beside the
// library that notes each start: another session's log-out and log-in again (with or without a
// signature of its own in between) leave the operation's C_Sign CKR_USER_NOT_LOGGED_IN with no
// command to the card and no host started; eight threads that each sign and log out never start
// the host and every signature they get verifies with the card's key. A C_Login with no PIN, the
// one call that asks for a dialog, does start it.
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "cardemu/PivTestCard.h"
#include "cardemu/Pkcs15TestCard.h"
#include "pkcs11-library/LoginEnd.h"
#include "pkcs11-library/SignatureCheck.h"

namespace corvex::test {
namespace {

using Bytes = std::vector<uint8_t>;
using PKey = std::shared_ptr<EVP_PKEY>;

struct Family {
    const char* card;
    const char* pin;
    CK_MECHANISM_TYPE mechanism;
};

const Family kFamilies[] = {
    {"piv", cardemu::PivTestCard::kPin, CKM_ECDSA},
    {"pkcs15", cardemu::Pkcs15TestCard::kUserPin, CKM_SHA256_RSA_PKCS},
};

class OperationLogin : public LoginEndTest {
protected:
    void start(const Family& family) {
        insert(family.card);
        if (HasFatalFailure()) return;
        this->family = family;
        if (auto piv = std::dynamic_pointer_cast<cardemu::PivTestCard>(inner)) publicKey = piv->key(0x9C);
        if (auto p15 = std::dynamic_pointer_cast<cardemu::Pkcs15TestCard>(inner)) publicKey = p15->rsaKey();
        ASSERT_TRUE(publicKey);
        for (CK_SLOT_ID s : readerTokens(f, kReader)) {
            const CK_SESSION_HANDLE h = open(s);
            if (loginAs(f, h, CKU_USER, family.pin) == CKR_OK && key(h) != 0) {
                slot = s;
                first = h;
                break;
            }
            f->C_CloseSession(h);
        }
        ASSERT_NE(first, 0u) << "no token with an always-authenticate key";
        second = open(slot);
    }
    // The always-authenticate signing key as the session's log-in lists it (a log-out renumbers
    // private objects).
    CK_OBJECT_HANDLE key(CK_SESSION_HANDLE h) {
        CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_ALWAYS_AUTHENTICATE, &yes, sizeof yes},
                            {CKA_SIGN, &yes, sizeof yes}};
        CK_OBJECT_HANDLE found = 0;
        CK_ULONG n = 0;
        if (f->C_FindObjectsInit(h, t, 3) != CKR_OK) return 0;
        f->C_FindObjects(h, &found, 1, &n);
        f->C_FindObjectsFinal(h);
        return n == 1 ? found : 0;
    }
    CK_RV signInit(CK_SESSION_HANDLE h) {
        const CK_OBJECT_HANDLE k = key(h);
        if (k == 0) return CKR_KEY_HANDLE_INVALID;
        CK_MECHANISM m{family.mechanism, nullptr, 0};
        return f->C_SignInit(h, &m, k);
    }
    // C_Sign of 32 bytes of the session and round; a signature is checked against the card's key.
    CK_RV sign(CK_SESSION_HANDLE h, int round = 0) {
        Bytes data(32, static_cast<uint8_t>(h));
        data[1] = static_cast<uint8_t>(round);
        Bytes signature(1024);
        CK_ULONG length = signature.size();
        const CK_RV rv = f->C_Sign(h, data.data(), data.size(), signature.data(), &length);
        if (rv != CKR_OK) return rv;
        signature.resize(length);
        return signatureVerifies(publicKey, family.mechanism, data, signature) ? CKR_OK : CKR_SIGNATURE_INVALID;
    }
    CK_RV signOnce(CK_SESSION_HANDLE h, int round = 0) {
        CK_RV rv = signInit(h);
        if (rv == CKR_OK) rv = loginAs(f, h, CKU_CONTEXT_SPECIFIC, family.pin);
        return rv == CKR_OK ? sign(h, round) : rv;
    }

    Family family{};
    PKey publicKey;
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE first = 0, second = 0;
};

// A: C_SignInit and the context-specific log-in; B: C_Logout and C_Login(USER), then (or not) a
// signature of its own with the key. A's C_Sign: the user is not logged in for it, nothing goes
// to the card and no dialog is started; the operation is over.
TEST_F(OperationLogin, AnOperationEndsWithTheLoginItBeganUnder) {
    for (const Family& fam : kFamilies) {
        for (const bool otherSigns : {false, true}) {
            SCOPED_TRACE(std::string(fam.card) + (otherSigns ? ", the other session signs" : ""));
            start(fam);
            if (HasFatalFailure()) return;
            ASSERT_EQ(signInit(first), CKR_OK);
            ASSERT_EQ(loginAs(f, first, CKU_CONTEXT_SPECIFIC, family.pin), CKR_OK);
            ASSERT_EQ(f->C_Logout(second), CKR_OK);
            ASSERT_EQ(loginAs(f, second, CKU_USER, family.pin), CKR_OK);
            if (otherSigns) {
                ASSERT_EQ(signOnce(second), CKR_OK);
            }
            const std::size_t commands = card->commands();
            EXPECT_EQ(sign(first), CKR_USER_NOT_LOGGED_IN);
            EXPECT_EQ(card->commands(), commands);
            EXPECT_EQ(hostStarts(), 0u);
            EXPECT_EQ(sign(first), CKR_OPERATION_NOT_INITIALIZED);
            // The log-in in force serves an operation begun under it.
            EXPECT_EQ(signOnce(first), CKR_OK);
            EXPECT_EQ(hostStarts(), 0u);
            eject();
            first = second = 0;
        }
    }
}

// Eight threads, each on its own session: log-in (when no other thread's is in force), sign init,
// context-specific log-in, signature, log-out. Whatever the order, no host is started, C_Sign
// answers a signature that verifies or that the user is not logged in for it, and some sign.
TEST_F(OperationLogin, EightThreadsThatSignAndLogOutNeverStartADialog) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 12;
    for (const Family& fam : kFamilies) {
        SCOPED_TRACE(fam.card);
        start(fam);
        if (HasFatalFailure()) return;
        std::mutex mutex;
        std::map<CK_RV, int> answers;
        auto run = [&](int who) {
            const CK_SESSION_HANDLE h = open(slot);
            for (int round = 0; round < kRounds; ++round) {
                const CK_RV login = loginAs(f, h, CKU_USER, family.pin);
                if (login != CKR_OK && login != CKR_USER_ALREADY_LOGGED_IN) continue;
                CK_RV rv = signInit(h);
                if (rv != CKR_OK) continue;
                loginAs(f, h, CKU_CONTEXT_SPECIFIC, family.pin);
                rv = sign(h, who * kRounds + round);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    ++answers[rv];
                }
                f->C_Logout(h);
            }
            f->C_CloseSession(h);
        };
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) threads.emplace_back(run, i);
        for (auto& t : threads) t.join();
        EXPECT_EQ(hostStarts(), 0u);
        EXPECT_GT(answers[CKR_OK], 0);
        for (const auto& [rv, count] : answers)
            EXPECT_TRUE(rv == CKR_OK || rv == CKR_USER_NOT_LOGGED_IN)
                << "C_Sign answered 0x" << std::hex << rv << " " << std::dec << count << " times";
        eject();
        first = second = 0;
    }
}

// The stand-in host is found beside the library: the log-in that asks for a dialog starts it.
TEST_F(OperationLogin, ALoginWithoutPinStartsTheHost) {
    start(kFamilies[0]);
    if (HasFatalFailure()) return;
    ASSERT_EQ(f->C_Logout(first), CKR_OK);
    EXPECT_NE(f->C_Login(first, CKU_USER, nullptr, 0), CKR_OK);
    EXPECT_EQ(hostStarts(), 1u);
}

}  // namespace
}  // namespace corvex::test
