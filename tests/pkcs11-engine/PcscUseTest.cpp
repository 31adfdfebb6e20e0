// How the library uses PC/SC for a token: one connection for the token's life with what it knows
// of the card kept from it (the state, the ATR), slots that stay while the service is away, and values read from the
// card on first need that threads may read at the same time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cardemu/FakePcsc.h"
#include "cardemu/PivTestCard.h"
#include "cardemu/Pkcs15TestCard.h"
#include "pkcs11/cryptoki/Cryptoki.h"
#include "pkcs11/include/pkcs11_functions.h"
#include "TokenSlots.h"

namespace {

using cardemu::FakePcsc;
using Clock = std::chrono::steady_clock;

const std::string kReader = "Reader A";

// Ends the library when a test returns, before the scripted service it watches goes.
struct Finalize {
    CK_FUNCTION_LIST* f;
    ~Finalize() {
        if (f) f->C_Finalize(nullptr);
    }
};

CK_FUNCTION_LIST* initialized(CK_C_INITIALIZE_ARGS* args = nullptr) {
    corvex::pkcs11::Cryptoki::setTokenFactory({});
    CK_FUNCTION_LIST* f = nullptr;
    if (C_GetFunctionList(&f) != CKR_OK || f->C_Initialize(args) != CKR_OK) return nullptr;
    return f;
}

// What pkcs11-tool -O asks: the slots, their information, the token, and every attribute of
// every object it lists.
void listObjects(CK_FUNCTION_LIST* f, CK_SLOT_ID slot) {
    CK_SLOT_INFO slotInfo{};
    f->C_GetSlotInfo(slot, &slotInfo);
    CK_TOKEN_INFO tokenInfo{};
    f->C_GetTokenInfo(slot, &tokenInfo);
    CK_SESSION_HANDLE h = 0;
    ASSERT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK);
    ASSERT_EQ(f->C_FindObjectsInit(h, nullptr, 0), CKR_OK);
    CK_OBJECT_HANDLE object = 0;
    CK_ULONG found = 0;
    int objects = 0;
    while (f->C_FindObjects(h, &object, 1, &found) == CKR_OK && found == 1) {
        ++objects;
        for (CK_ATTRIBUTE_TYPE type : {CKA_CLASS, CKA_KEY_TYPE, CKA_LABEL, CKA_ID, CKA_VALUE, CKA_SUBJECT,
                                       CKA_MODULUS, CKA_EC_POINT, CKA_SIGN, CKA_DECRYPT}) {
            CK_ATTRIBUTE a{type, nullptr, 0};
            if (f->C_GetAttributeValue(h, object, &a, 1) != CKR_OK || a.ulValueLen == CK_UNAVAILABLE_INFORMATION)
                continue;
            std::vector<CK_BYTE> value(a.ulValueLen);
            a.pValue = value.data();
            f->C_GetAttributeValue(h, object, &a, 1);
        }
    }
    f->C_FindObjectsFinal(h);
    f->C_CloseSession(h);
    EXPECT_GT(objects, 0);
}

}  // namespace

TEST(PcscUse, ObjectListingConnectsEachTokenOnceAndAsksNoCardState) {
    FakePcsc pcsc;
    pcsc.addReader(kReader);
    pcsc.insertCard(kReader, std::make_shared<cardemu::PivTestCard>());
    pcsc.setAtrAttribute(false);
    CK_FUNCTION_LIST* f = initialized();
    ASSERT_NE(f, nullptr);
    const auto slots = enginetest::tokenSlots(f);
    if (!slots.empty()) listObjects(f, slots[0]);
    const int transmits = pcsc.count(FakePcsc::Transmit);
    f->C_Finalize(nullptr);
    ASSERT_FALSE(slots.empty());
    EXPECT_GT(transmits, 0);
    // The PIV card's application slot has a token of its own on the card's one connection.
    EXPECT_GE(slots.size(), 2u);
    EXPECT_EQ(pcsc.count(FakePcsc::Connect), 1);
    EXPECT_EQ(pcsc.count(FakePcsc::Reconnect), 0);
    // The state and ATR come with the connection and the status changes; no status per command.
    EXPECT_EQ(pcsc.count(FakePcsc::Status), 0) << transmits << " transmits";
    EXPECT_EQ(pcsc.count(FakePcsc::GetAttrib), 0);
}

TEST(PcscUse, SlotStaysWithoutATokenWhileTheServiceIsAway) {
    FakePcsc pcsc;
    pcsc.addReader(kReader);
    pcsc.insertCard(kReader, std::make_shared<cardemu::PivTestCard>());
    CK_FUNCTION_LIST* f = initialized();
    ASSERT_NE(f, nullptr);
    const Finalize finalize{f};
    const auto slots = enginetest::tokenSlots(f);
    ASSERT_FALSE(slots.empty());
    const CK_SLOT_ID slot = slots[0];

    pcsc.setServiceRunning(false);
    // The slot stays listed and answers for its reader, first until the reader watcher has seen
    // the service go (the token may answer from what it knows meanwhile), then with no token.
    bool gone = false;
    int rounds = 0;
    for (const auto until = Clock::now() + std::chrono::milliseconds(1500), latest = until + std::chrono::seconds(3);
         Clock::now() < (gone ? until : latest);) {
        ++rounds;
        CK_ULONG count = 0;
        ASSERT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
        std::vector<CK_SLOT_ID> all(count);
        ASSERT_EQ(f->C_GetSlotList(CK_FALSE, all.data(), &count), CKR_OK);
        all.resize(count);
        EXPECT_NE(std::find(all.begin(), all.end(), slot), all.end()) << "round " << rounds;
        CK_SLOT_INFO info{};
        ASSERT_EQ(f->C_GetSlotInfo(slot, &info), CKR_OK) << "round " << rounds;
        gone = gone || (info.flags & CKF_TOKEN_PRESENT) == 0;
        CK_TOKEN_INFO token{};
        CK_SESSION_HANDLE h = 0;
        if (gone) {
            EXPECT_EQ(info.flags & CKF_TOKEN_PRESENT, 0u) << "round " << rounds;
            EXPECT_EQ(f->C_GetTokenInfo(slot, &token), CKR_TOKEN_NOT_PRESENT) << "round " << rounds;
            EXPECT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_TOKEN_NOT_PRESENT);
        } else {
            EXPECT_NE(f->C_GetTokenInfo(slot, &token), CKR_SLOT_ID_INVALID) << "round " << rounds;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone) << "the slot still shows a token without the service";

    // Back, the same slot has its token again.
    pcsc.setServiceRunning(true);
    CK_RV rv = CKR_GENERAL_ERROR;
    CK_TOKEN_INFO token{};
    for (const auto latest = Clock::now() + std::chrono::seconds(5); Clock::now() < latest;) {
        if ((rv = f->C_GetTokenInfo(slot, &token)) == CKR_OK) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(rv, CKR_OK);
}

// Without the application's locking (C_Initialize(NULL)) several threads read an RSA key pair
// whose values the card gives on first need: some read the private key's modulus over and over
// while others read the public key, whose values then pass on to the private key. Each round is a
// fresh initialisation, so the first reads are the lazy ones every time. Every reader sees the
// whole value, or the sanitizer build reports the race.
TEST(PcscUse, ThreadsReadLazyKeyValuesAtOnceWithoutLocking) {
    struct Card {
        std::function<std::shared_ptr<cardemu::Card>()> make;
        const char* pin;
    };
    const Card cards[] = {
        {[] { return std::make_shared<cardemu::Pkcs15TestCard>(); }, cardemu::Pkcs15TestCard::kUserPin},
        {[] { return std::make_shared<cardemu::PivTestCard>(); }, cardemu::PivTestCard::kPin},
    };
    constexpr int kThreads = 16;
    constexpr int kReads = 40;
    const auto until = Clock::now() + std::chrono::seconds(6);
    int rounds = 0;
    while (rounds < 4 || (Clock::now() < until && rounds < 60)) {
        const Card& card = cards[rounds++ % std::size(cards)];
        // A reader of its own: the shared cache of "Reader A" is filled by other test processes
        // running at the same time with other contents of the same card.
        const std::string reader = "Lazy Values Reader";
        FakePcsc pcsc;
        pcsc.addReader(reader);
        pcsc.insertCard(reader, card.make());
        CK_FUNCTION_LIST* f = initialized();
        ASSERT_NE(f, nullptr);
        const Finalize finalize{f};
        const auto slots = enginetest::tokenSlots(f);
        ASSERT_FALSE(slots.empty());
        // The slot whose token holds the RSA pair, logged in.
        CK_SESSION_HANDLE h = 0;
        CK_OBJECT_HANDLE privateKey = 0, publicKey = 0;
        auto find = [&](CK_OBJECT_CLASS cls) {
            CK_KEY_TYPE type = CKK_RSA;
            CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}};
            CK_OBJECT_HANDLE object = 0;
            CK_ULONG n = 0;
            if (f->C_FindObjectsInit(h, t, 2) != CKR_OK) return object;
            if (f->C_FindObjects(h, &object, 1, &n) != CKR_OK || n != 1) object = 0;
            f->C_FindObjectsFinal(h);
            return object;
        };
        for (CK_SLOT_ID slot : slots) {
            if (f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h) != CKR_OK) continue;
            std::string pin = card.pin;
            f->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
            if ((privateKey = find(CKO_PRIVATE_KEY)) != 0) break;
            f->C_CloseSession(h);
        }
        publicKey = privateKey != 0 ? find(CKO_PUBLIC_KEY) : 0;
        ASSERT_NE(privateKey, 0u) << "round " << rounds;

        std::atomic<int> ready{0};
        std::vector<std::vector<std::vector<CK_BYTE>>> seen(kThreads);
        std::vector<std::set<CK_RV>> answers(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (ready < kThreads) std::this_thread::yield();
                // The modulus with the values that come with it, in one call.
                auto read = [&](CK_OBJECT_HANDLE object) {
                    std::vector<CK_BYTE> modulus(1024), exponent(16), info(1024);
                    CK_ATTRIBUTE a[] = {{CKA_MODULUS, modulus.data(), static_cast<CK_ULONG>(modulus.size())},
                                        {CKA_PUBLIC_EXPONENT, exponent.data(), static_cast<CK_ULONG>(exponent.size())},
                                        {CKA_PUBLIC_KEY_INFO, info.data(), static_cast<CK_ULONG>(info.size())}};
                    const CK_RV rv = f->C_GetAttributeValue(h, object, a, 3);
                    answers[i].insert(rv);
                    modulus.resize(rv == CKR_OK ? a[0].ulValueLen : 0);
                    return modulus;
                };
                if (i % 2 == 1 && publicKey != 0) read(publicKey);
                for (int k = 0; k < kReads; ++k) seen[i].push_back(read(privateKey));
            });
        }
        for (std::thread& thread : threads) thread.join();
        const std::vector<CK_BYTE> reference = seen[0].back();
        ASSERT_GE(reference.size(), 256u) << "round " << rounds;
        for (int i = 0; i < kThreads; ++i) {
            ASSERT_EQ(answers[i], std::set<CK_RV>{CKR_OK}) << "round " << rounds << " thread " << i;
            for (const auto& value : seen[i]) ASSERT_EQ(value, reference) << "round " << rounds << " thread " << i;
        }
    }
}
