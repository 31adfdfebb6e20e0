// What the client operations of a listing, a polling loop and a log-in with one signature send
// to the emulated PKCS#15 card, through the exported functions and the machine-wide cache.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cardemu/FakePcsc.h"
#include "cardemu/Pkcs15TestCard.h"
#include "chipcore/cache/SharedMemoryCache.h"
#include "pkcs11/cryptoki/Cryptoki.h"
#include "pkcs11/include/pkcs11_functions.h"
#include "pkcs11/token/TokenInternal.h"

namespace {

using Bytes = std::vector<uint8_t>;

class ApduBudget : public ::testing::Test {
protected:
    void SetUp() override {
        pcsc = std::make_unique<cardemu::FakePcsc>();
        pcsc->addReader(kReader);
        card = std::make_shared<cardemu::Pkcs15TestCard>();
        pcsc->insertCard(kReader, card);
        corvex::pkcs11::Cryptoki::setTokenFactory({});
        ASSERT_EQ(C_GetFunctionList(&f), CKR_OK);
        initialize();
    }
    void TearDown() override {
        if (f) f->C_Finalize(nullptr);
        pcsc.reset();
    }
    void initialize() {
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
        CK_ULONG count = 0;
        for (int i = 0; i < 300 && count == 0; ++i) {
            f->C_GetSlotList(CK_TRUE, nullptr, &count);
            if (count == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GE(count, 1u);
        slots.resize(count);
        ASSERT_EQ(f->C_GetSlotList(CK_TRUE, slots.data(), &count), CKR_OK);
        slots.resize(count);
    }
    std::vector<Bytes> since(std::size_t from) const {
        const auto all = card->received();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }
    static std::string dump(const std::vector<Bytes>& apdus) {
        std::string text;
        for (const Bytes& a : apdus) {
            for (std::size_t i = 0; i < a.size() && i < 24; ++i) {
                char h[4];
                std::snprintf(h, sizeof h, "%02X", a[i]);
                text += h;
            }
            text += "\n";
        }
        return text;
    }
    // Token information, every object and a few attributes of each, on every token.
    void listing() {
        objectCount = 0;
        for (CK_SLOT_ID s : slots) {
            CK_TOKEN_INFO info{};
            ASSERT_EQ(f->C_GetTokenInfo(s, &info), CKR_OK);
            CK_SESSION_HANDLE h = 0;
            ASSERT_EQ(f->C_OpenSession(s, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK);
            ASSERT_EQ(f->C_FindObjectsInit(h, nullptr, 0), CKR_OK);
            CK_OBJECT_HANDLE objects[64];
            CK_ULONG n = 0;
            ASSERT_EQ(f->C_FindObjects(h, objects, 64, &n), CKR_OK);
            ASSERT_EQ(f->C_FindObjectsFinal(h), CKR_OK);
            for (CK_ULONG i = 0; i < n; ++i) {
                CK_ATTRIBUTE a[] = {{CKA_LABEL, nullptr, 0}, {CKA_VALUE, nullptr, 0}, {CKA_MODULUS, nullptr, 0}};
                f->C_GetAttributeValue(h, objects[i], a, 3);
            }
            objectCount += n;
            f->C_CloseSession(h);
        }
    }

    static constexpr const char* kReader = "Budget Reader";
    // What the warm listing costs today (the identity proof, the files the card does not have,
    // the applet version it does not answer and the PIN counters): catches any growth.
    static constexpr std::size_t kWarmListing = 36;
    std::size_t objectCount = 0;
    std::unique_ptr<cardemu::FakePcsc> pcsc;
    std::shared_ptr<cardemu::Pkcs15TestCard> card;
    CK_FUNCTION_LIST* f = nullptr;
    std::vector<CK_SLOT_ID> slots;
};

// How many of the commands have this instruction byte.
int count(const std::vector<Bytes>& apdus, uint8_t ins) {
    int n = 0;
    for (const Bytes& a : apdus) n += a.size() > 1 && a[1] == ins;
    return n;
}

TEST_F(ApduBudget, SecondProcessListsFromTheSharedCacheOnlyForTheSameCard) {
    // The first process: the tokens were made (the card read) by the slot list of the set-up.
    const std::vector<Bytes> cold = since(0);
    listing();
    const std::size_t objects = objectCount;
    ASSERT_GT(objects, 0u);
    // Another process keeps the reader's record while this one ends and starts again.
    chipcore::cache::SharedMemoryCache other({kReader}, 0xFFFFFFFF);
    ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
    std::size_t at = card->received().size();
    initialize();
    listing();
    const std::vector<Bytes> warm = since(at);
    EXPECT_EQ(objectCount, objects);
    // Per token only EF.DIR and the token information are read, the latter to compare the card's
    // serial number with the one the cached files were recorded for.
    EXPECT_EQ(count(warm, 0xB0), 2 * static_cast<int>(slots.size())) << dump(warm);
    EXPECT_LE(warm.size(), kWarmListing) << dump(warm);

    // The record now names another card with the same ATR: nothing cached is used.
    Bytes identity;
    ASSERT_EQ(other.get(kReader, corvex::pkcs11::kCardIdentityKey, identity), 0u);
    identity.back() ^= 0x01;
    ASSERT_EQ(other.update(kReader, corvex::pkcs11::kCardIdentityKey, identity), 0u);
    ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
    at = card->received().size();
    initialize();
    listing();
    const std::vector<Bytes> afresh = since(at);
    EXPECT_EQ(objectCount, objects);
    EXPECT_GE(count(afresh, 0xB0), count(cold, 0xB0)) << dump(afresh);
}

TEST_F(ApduBudget, PolledTokenInformationReadsOnlyThePinCounters) {
    auto poll = [&](int times) {
        const std::size_t at = card->received().size();
        for (int i = 0; i < times; ++i) {
            CK_TOKEN_INFO info{};
            EXPECT_EQ(f->C_GetTokenInfo(slots[0], &info), CKR_OK);
        }
        return since(at);
    };
    poll(1);
    std::vector<Bytes> sent = poll(20);
    EXPECT_EQ(sent.size(), 40u) << dump(sent);
    EXPECT_EQ(count(sent, 0x20), 40) << dump(sent);

    struct Case {
        const char* name;
        std::function<void()> between;
    } cases[] = {
        // This process sent commands that may select elsewhere (the log-in's own location step).
        {"a log-in of this process", [&] {
             CK_SESSION_HANDLE h = 0;
             ASSERT_EQ(f->C_OpenSession(slots[0], CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK);
             std::string pin = cardemu::Pkcs15TestCard::kUserPin;
             ASSERT_EQ(f->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size()), CKR_OK);
             f->C_Logout(h);
             f->C_CloseSession(h);
         }},
        // Another application reset the card.
        {"a reset", [&] { pcsc->resetCard(kReader); }},
        // Another process of the library held the card: the mark in the reader's record is not
        // the one this process left.
        {"another process", [&] {
             chipcore::cache::SharedMemoryCache other({kReader}, 0xFFFFFFFF);
             ASSERT_EQ(other.update(kReader, "!SELECTION!", Bytes(16, 0x5A)), 0u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.between();
        sent = poll(1);
        ASSERT_GE(sent.size(), 3u) << dump(sent);
        EXPECT_EQ(sent[0][1], 0xA4) << dump(sent);
        EXPECT_EQ(poll(1).size(), 2u);
    }
}

}  // namespace
