// The PKCS#15 card's two tokens used at once through pcscd: a thread (or another library
// process) signs on the "User PIN" token in a loop and logs out and in again now and then, while
// a thread of the "Signature PIN" token runs C_SignInit, the context-specific log-in and C_Sign,
// round after round, with the other token's log-out (which ends the verification of the PIN
// both tokens share) between its log-in and its signature. Every round signs, and every
// signature verifies with OpenSSL against the card's public keys.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cardemu/Pkcs15TestCard.h"
#include "cardemu/VpcdClient.h"
#include "pkcs11-library/CardInReader.h"
#include "pkcs11-library/ChildOutput.h"
#include "pkcs11-library/Pkcs11Module.h"
#include "pkcs11-library/SigningToken.h"

namespace {

using cardemu::VpcdClient;
using Clock = std::chrono::steady_clock;

const std::string kReader = VpcdClient::kDefaultReader;
constexpr int kRounds = 30;
const std::string kSignatureLabel = "Corvex Test Card (Signature PIN)";
const std::string kUserLabel = "Corvex Test Card (User PIN)";

bool verifies(const cardemu::PKey& key, const std::vector<CK_BYTE>& data, const std::vector<CK_BYTE>& signature) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
                    EVP_DigestVerify(ctx, signature.data(), signature.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

// The slot of the reader's token with that label.
CK_SLOT_ID tokenSlot(CK_FUNCTION_LIST* f, const std::string& label) {
    for (CK_SLOT_ID slot : corvex::test::readerTokens(f, kReader)) {
        CK_TOKEN_INFO info{};
        if (f->C_GetTokenInfo(slot, &info) == CKR_OK &&
            corvex::test::trimmedField(info.label, sizeof info.label) == label)
            return slot;
    }
    return 0;
}

// The private key of the type on a session logged in as the token's user.
CK_OBJECT_HANDLE findKey(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_KEY_TYPE type) {
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}};
    CK_OBJECT_HANDLE key = 0;
    CK_ULONG n = 0;
    if (f->C_FindObjectsInit(session, t, 2) != CKR_OK) return 0;
    f->C_FindObjects(session, &key, 1, &n);
    f->C_FindObjectsFinal(session);
    return n == 1 ? key : 0;
}

struct Tally {
    std::atomic<int> signatures{0};
    std::atomic<int> failures{0};
    std::atomic<int> unverified{0};
    std::atomic<CK_RV> last{CKR_OK};
    void count(CK_RV rv, bool verified) {
        if (rv != CKR_OK) {
            ++failures;
            last = rv;
        } else if (!verified) {
            ++unverified;
        } else {
            ++signatures;
        }
    }
};

// A session of the token logged in as its user, and its private key of the type; a failure is
// counted.
bool openKey(CK_FUNCTION_LIST* f, const std::string& label, CK_KEY_TYPE type, CK_SESSION_HANDLE& session,
             CK_OBJECT_HANDLE& key, Tally& tally) {
    const CK_SLOT_ID slot = tokenSlot(f, label);
    const bool opened = slot != 0 && f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) == CKR_OK &&
                        corvex::test::loginAs(f, session, CKU_USER, cardemu::Pkcs15TestCard::kUserPin) == CKR_OK &&
                        (key = findKey(f, session, type)) != 0;
    if (!opened) tally.count(CKR_GENERAL_ERROR, false);
    return opened;
}

// Signs on the user PIN's token with the EC key until stop says so (at least once), logging out
// and in again after every second signature: the log-out ends the verification of the PIN the
// card's two tokens share. beforeLogout runs before each log-out, loggedOut between it and the
// log-in again.
void userSigner(CK_FUNCTION_LIST* f, const cardemu::PKey& publicKey, const std::function<bool()>& stop,
                const std::function<void()>& beforeLogout, const std::function<void()>& loggedOut, Tally& tally) {
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE key = 0;
    if (!openKey(f, kUserLabel, CKK_EC, session, key, tally)) return;
    std::vector<CK_BYTE> data(48, 0x31);
    for (int round = 1;; ++round) {
        if (stop()) break;
        if (round % 2 == 0) {
            beforeLogout();
            CK_RV rv = f->C_Logout(session);
            if (rv == CKR_OK) loggedOut();
            if (rv == CKR_OK) rv = corvex::test::loginAs(f, session, CKU_USER, cardemu::Pkcs15TestCard::kUserPin);
            if (rv == CKR_OK && (key = findKey(f, session, CKK_EC)) == 0) rv = CKR_KEY_HANDLE_INVALID;
            if (rv != CKR_OK) {
                tally.count(rv, false);
                break;
            }
        }
        ++data[0];
        CK_MECHANISM mechanism{CKM_ECDSA_SHA256, nullptr, 0};
        std::vector<CK_BYTE> signature(256);
        CK_ULONG length = signature.size();
        CK_RV rv = f->C_SignInit(session, &mechanism, key);
        if (rv == CKR_OK) rv = f->C_Sign(session, data.data(), data.size(), signature.data(), &length);
        signature.resize(rv == CKR_OK ? length : 0);
        // ECDSA's r||s becomes the DER form OpenSSL verifies.
        bool verified = false;
        if (rv == CKR_OK && length % 2 == 0) {
            ECDSA_SIG* sig = ECDSA_SIG_new();
            const CK_ULONG half = length / 2;
            ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), static_cast<int>(half), nullptr),
                           BN_bin2bn(signature.data() + half, static_cast<int>(half), nullptr));
            unsigned char* der = nullptr;
            const int derLength = i2d_ECDSA_SIG(sig, &der);
            verified = derLength > 0 &&
                       verifies(publicKey, data, std::vector<CK_BYTE>(der, der + derLength));
            OPENSSL_free(der);
            ECDSA_SIG_free(sig);
        }
        tally.count(rv, verified);
    }
    f->C_Logout(session);
    f->C_CloseSession(session);
}

// kRounds rounds of C_SignInit, the context-specific log-in and C_Sign on the signature PIN's
// token with its RSA key. Between the log-in and the signature each round lets the other token
// log out (othersTurn tells it and returns once it did, or after a while); signedOne follows
// each C_Sign.
void signatureRounds(CK_FUNCTION_LIST* f, const cardemu::PKey& publicKey, const std::function<void()>& othersTurn,
                     const std::function<void()>& signedOne, Tally& tally) {
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE key = 0;
    if (!openKey(f, kSignatureLabel, CKK_RSA, session, key, tally)) return;
    std::vector<CK_BYTE> data(40, 0x52);
    for (int round = 0; round < kRounds; ++round) {
        ++data[0];
        CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
        std::vector<CK_BYTE> signature(512);
        CK_ULONG length = signature.size();
        CK_RV rv = f->C_SignInit(session, &mechanism, key);
        if (rv == CKR_OK)
            rv = corvex::test::loginAs(f, session, CKU_CONTEXT_SPECIFIC, cardemu::Pkcs15TestCard::kUserPin);
        if (rv == CKR_OK) othersTurn();
        if (rv == CKR_OK) rv = f->C_Sign(session, data.data(), data.size(), signature.data(), &length);
        signedOne();
        if (rv != CKR_OK) f->C_SignInit(session, nullptr, CK_INVALID_HANDLE);  // ends an operation left
        signature.resize(rv == CKR_OK ? length : 0);
        tally.count(rv, rv == CKR_OK && verifies(publicKey, data, signature));
    }
    f->C_Logout(session);
    f->C_CloseSession(session);
}

class TwoTokensPcscd : public corvex::test::FreshCardInReader<cardemu::Pkcs15TestCard> {};

TEST_F(TwoTokensPcscd, SignaturePinRoundsBesideUserSignaturesInOneProcess) {
    corvex::test::Pkcs11Module module;
    ASSERT_TRUE(module.loaded());
    CK_FUNCTION_LIST* f = module.functionList();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    ASSERT_NE(tokenSlot(f, kSignatureLabel), 0u);
    ASSERT_NE(tokenSlot(f, kUserLabel), 0u);
    std::atomic<bool> done{false};
    std::atomic<int> logins{0}, logouts{0}, signatures{0};
    // Bounded waits for the other thread's step (the run goes on without it after a while).
    auto await = [&](std::atomic<int>& counter, int seen, std::chrono::seconds limit) {
        const auto until = Clock::now() + limit;
        while (counter == seen && !done && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    Tally user, qualified;
    std::thread signer([&] {
        int seenLogins = 0, seenSignatures = 0;
        userSigner(f, card->ecKey(), [&] { return done.load(); }, [&] {
            // The log-out follows the other token's context-specific log-in.
            await(logins, seenLogins, std::chrono::seconds(2));
            seenLogins = logins;
            seenSignatures = signatures;
        }, [&] {
            // Logged out: the log-in again waits for the other token's signature.
            ++logouts;
            await(signatures, seenSignatures, std::chrono::seconds(2));
        }, user);
    });
    // The user's signatures are under way before the rounds begin.
    const auto latest = Clock::now() + std::chrono::seconds(30);
    while (user.signatures + user.failures == 0 && Clock::now() < latest)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    signatureRounds(f, card->rsaKey(), [&] {
        const int seen = logouts;
        ++logins;
        await(logouts, seen, std::chrono::seconds(10));
    }, [&] { ++signatures; }, qualified);
    done = true;
    signer.join();
    f->C_Finalize(nullptr);
    EXPECT_EQ(qualified.signatures, kRounds) << qualified.failures << " failed (last 0x" << std::hex
                                             << qualified.last << "), " << std::dec << qualified.unverified
                                             << " did not verify";
    EXPECT_GT(user.signatures, 0);
    EXPECT_EQ(user.failures, 0) << "last 0x" << std::hex << user.last;
    EXPECT_EQ(user.unverified, 0);
}

TEST_F(TwoTokensPcscd, SignaturePinRoundsBesideAnotherProcessSigning) {
    // The other process signs on the user PIN's token until its standard input closes.
    // ready: a byte from it at each log-out; turn: a byte to it after each context-specific
    // log-in and each signature here.
    int stop[2], ready[2], turn[2];
    ASSERT_EQ(::pipe(stop), 0);
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(turn), 0);
    const int report = corvex::test::scratchFile();
    ASSERT_GE(report, 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(stop[1]);
        ::close(ready[0]);
        ::close(turn[1]);
        ::alarm(120);
        corvex::test::Pkcs11Module module;
        CK_FUNCTION_LIST* f = module.loaded() ? module.functionList() : nullptr;
        if (f == nullptr || f->C_Initialize(nullptr) != CKR_OK) ::_exit(2);
        Tally tally;
        // Never waiting for the reader of the pipe.
        ::fcntl(ready[1], F_SETFL, O_NONBLOCK);
        // The other process's next step, a while at most.
        auto awaitTurn = [&] {
            pollfd p[2] = {{turn[0], POLLIN, 0}, {stop[0], POLLIN, 0}};
            if (::poll(p, 2, 2000) > 0 && (p[0].revents & POLLIN)) {
                char b;
                [[maybe_unused]] const ssize_t r = ::read(turn[0], &b, 1);
            }
        };
        userSigner(f, card->ecKey(), [&] {
            pollfd p{stop[0], POLLIN, 0};
            return ::poll(&p, 1, 0) > 0;
        }, awaitTurn, [&] {
            [[maybe_unused]] const ssize_t n = ::write(ready[1], "o", 1);
            awaitTurn();
        }, tally);
        f->C_Finalize(nullptr);
        const std::string line = std::to_string(tally.signatures) + " " + std::to_string(tally.failures) + " " +
                                 std::to_string(tally.unverified) + " " + std::to_string(tally.last) + "\n";
        if (::write(report, line.data(), line.size()) < 0) ::_exit(5);
        ::_exit(0);
    }
    ::close(stop[0]);
    ::close(ready[1]);
    ::close(turn[0]);
    // Its log-ins are under way before the rounds begin.
    pollfd p{ready[0], POLLIN, 0};
    const bool started = ::poll(&p, 1, 60000) > 0;
    EXPECT_TRUE(started) << "the other process did not log in again";
    ::fcntl(ready[0], F_SETFL, O_NONBLOCK);
    Tally qualified;
    {
        corvex::test::Pkcs11Module module;
        ASSERT_TRUE(module.loaded());
        CK_FUNCTION_LIST* f = module.functionList();
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
        signatureRounds(f, card->rsaKey(), [&] {
            // Its log-out comes after this log-in.
            char drained[256];
            while (::read(ready[0], drained, sizeof drained) > 0) {
            }
            [[maybe_unused]] const ssize_t n = ::write(turn[1], "l", 1);
            pollfd next{ready[0], POLLIN, 0};
            ::poll(&next, 1, 10000);
        }, [&] { [[maybe_unused]] const ssize_t n = ::write(turn[1], "s", 1); }, qualified);
        f->C_Finalize(nullptr);
    }
    ::close(stop[1]);
    ::close(turn[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(ready[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string counts = corvex::test::readFd(report);
    ::close(report);
    int signatures = 0, failures = -1, unverified = -1;
    std::sscanf(counts.c_str(), "%d %d %d", &signatures, &failures, &unverified);
    EXPECT_EQ(qualified.signatures, kRounds) << qualified.failures << " failed (last 0x" << std::hex
                                             << qualified.last << "), " << std::dec << qualified.unverified
                                             << " did not verify";
    EXPECT_GT(signatures, 0) << counts;
    EXPECT_EQ(failures, 0) << counts;
    EXPECT_EQ(unverified, 0) << counts;
}

}  // namespace

// The card pulled: both slots the application listed stay slots without a token (the slot
// information without CKF_TOKEN_PRESENT, CKR_TOKEN_NOT_PRESENT for the token's calls) until the
// next listing, which drops the second token's slot; the card put back has both under the same
// identifiers again.
TEST_F(TwoTokensPcscd, SlotsOfAPulledCardAnswerWithoutTheirTokenUntilTheNextListing) {
    corvex::test::Pkcs11Module module;
    ASSERT_TRUE(module.loaded());
    CK_FUNCTION_LIST* f = module.functionList();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    const std::vector<CK_SLOT_ID> tokens = corvex::test::readerTokens(f, kReader);
    ASSERT_EQ(tokens.size(), 2u);
    for (CK_SLOT_ID id; f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &id, nullptr) == CKR_OK;) {
    }

    inReader->remove();
    // Both slots' removal events: the library has seen the card go.
    std::vector<CK_SLOT_ID> seen;
    for (const auto until = Clock::now() + std::chrono::seconds(15); Clock::now() < until;) {
        CK_SLOT_ID id = 0;
        if (f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &id, nullptr) == CKR_OK) {
            seen.push_back(id);
        } else if (std::all_of(tokens.begin(), tokens.end(), [&](CK_SLOT_ID t) {
                       return std::find(seen.begin(), seen.end(), t) != seen.end();
                   })) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    for (CK_SLOT_ID slot : tokens) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        CK_SLOT_INFO info{};
        ASSERT_EQ(f->C_GetSlotInfo(slot, &info), CKR_OK);
        EXPECT_EQ(info.flags & CKF_TOKEN_PRESENT, 0u);
        CK_TOKEN_INFO tokenInfo{};
        EXPECT_EQ(f->C_GetTokenInfo(slot, &tokenInfo), CKR_TOKEN_NOT_PRESENT);
        CK_SESSION_HANDLE session = 0;
        EXPECT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_TOKEN_NOT_PRESENT);
        CK_ULONG mechanisms = 0;
        EXPECT_EQ(f->C_GetMechanismList(slot, nullptr, &mechanisms), CKR_TOKEN_NOT_PRESENT);
    }

    // The next listing drops the second token's slot.
    CK_ULONG count = 0;
    ASSERT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    std::vector<CK_SLOT_ID> listed(count);
    ASSERT_EQ(f->C_GetSlotList(CK_FALSE, listed.data(), &count), CKR_OK);
    listed.resize(count);
    const CK_SLOT_ID second = std::max(tokens[0], tokens[1]);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), second), 0);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), std::min(tokens[0], tokens[1])), 1);
    CK_SLOT_INFO info{};
    EXPECT_EQ(f->C_GetSlotInfo(second, &info), CKR_SLOT_ID_INVALID);

    ASSERT_TRUE(inReader->client.insertAndWait(kReader, std::chrono::seconds(15)));
    inReader->inserted = true;
    EXPECT_EQ(corvex::test::readerTokens(f, kReader), tokens);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
}

namespace {

// The slot events of about two seconds after the first one (15 s at most for it).
std::vector<CK_SLOT_ID> slotEvents(CK_FUNCTION_LIST* f) {
    std::vector<CK_SLOT_ID> seen;
    const auto start = Clock::now();
    for (auto until = start + std::chrono::seconds(15); Clock::now() < until;) {
        CK_SLOT_ID id = 0;
        if (f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &id, nullptr) == CKR_OK) {
            if (seen.empty()) until = Clock::now() + std::chrono::seconds(2);
            seen.push_back(id);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return seen;
}

}  // namespace

// Each change of the card tells each of its two slots once, in slot order, with the watcher and
// without it (an application that lets the library make no thread): a pull, the card put back,
// and a swap made before the application looks.
TEST_F(TwoTokensPcscd, EachChangeTellsEachSlotOnce) {
    for (const bool watcher : {true, false}) {
        SCOPED_TRACE(watcher ? "watcher" : "no watcher");
        corvex::test::Pkcs11Module module;
        ASSERT_TRUE(module.loaded());
        CK_FUNCTION_LIST* f = module.functionList();
        ASSERT_NE(f, nullptr);
        CK_C_INITIALIZE_ARGS args{};
        args.flags = CKF_LIBRARY_CANT_CREATE_OS_THREADS;
        ASSERT_EQ(f->C_Initialize(watcher ? nullptr : &args), CKR_OK);
        const std::vector<CK_SLOT_ID> tokens = corvex::test::readerTokens(f, kReader);
        ASSERT_EQ(tokens.size(), 2u);
        for (CK_SLOT_ID id; f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &id, nullptr) == CKR_OK;) {
        }
        inReader->remove();
        EXPECT_EQ(slotEvents(f), tokens) << "pulled";
        ASSERT_TRUE(inReader->client.insertAndWait(kReader, std::chrono::seconds(15)));
        inReader->inserted = true;
        EXPECT_EQ(slotEvents(f), tokens) << "put back";
        // Both changes told before the application looks: a slot still queued is not queued again.
        inReader->remove();
        ASSERT_TRUE(inReader->client.insertAndWait(kReader, std::chrono::seconds(15)));
        inReader->inserted = true;
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_EQ(slotEvents(f), tokens) << "swapped";
        EXPECT_EQ(corvex::test::readerTokens(f, kReader), tokens);
        EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
    }
}
