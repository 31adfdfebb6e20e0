// The travel document's token read without its CAN (no dialog, none given): its commands all
// wait for a PACE channel that cannot be set up. CKF_RNG stands, and C_GenerateRandom answers it
// from the library's generator; no command goes to the card for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cardemu/CombinedIcaoCard.h"
#include "cardemu/FakePcsc.h"
#include "TokenSlots.h"

TEST(IcaoWithoutCan, RandomAnswersAsTheRngFlagTells) {
    cardemu::FakePcsc pcsc;
    pcsc.addReader("Travel document reader");
    pcsc.insertCard("Travel document reader", cardemu::CombinedIcaoCard::specimenChip());
    const enginetest::InitializedEngine engine;
    CK_FUNCTION_LIST* f = engine.f;
    ASSERT_NE(f, nullptr);
    const std::vector<CK_SLOT_ID> slots = enginetest::tokenSlots(f);
    ASSERT_FALSE(slots.empty());
    for (const CK_SLOT_ID slot : slots) {
        CK_TOKEN_INFO info{};
        ASSERT_EQ(f->C_GetTokenInfo(slot, &info), CKR_OK);
        ASSERT_NE(info.flags & CKF_RNG, 0u);
        CK_SESSION_HANDLE h = 0;
        ASSERT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK);
        std::vector<CK_BYTE> a(40, 0), b(40, 0);
        pcsc.clearCounts();
        EXPECT_EQ(f->C_GenerateRandom(h, a.data(), a.size()), CKR_OK);
        EXPECT_EQ(f->C_GenerateRandom(h, b.data(), b.size()), CKR_OK);
        EXPECT_EQ(pcsc.count(cardemu::FakePcsc::Transmit), 0);
        EXPECT_NE(a, b);
        EXPECT_NE(a, std::vector<CK_BYTE>(40, 0));
        f->C_CloseSession(h);
    }
}
