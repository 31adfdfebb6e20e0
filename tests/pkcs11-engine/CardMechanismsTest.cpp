// The key-pair generation a card does itself is listed as the card's (CKF_HW), in the sizes the
// card makes, on each family that generates its keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "TokenSlots.h"
#include "cardemu/FakePcsc.h"
#include "cardemu/Pkcs15TestCard.h"
#include "cardemu/VeritraTestCard.h"
#include "cardemu/VpcdCards.h"
#include "pkcs11/include/pkcs11_functions.h"

namespace {

const std::string kReader = "Card mechanisms " + std::to_string(::getpid());

TEST(CardMechanisms, KeyPairGenerationIsTheCardsInTheSizesItMakes) {
    const struct {
        const char* name;
        std::function<std::shared_ptr<cardemu::Card>()> make;
        // The sizes the card makes its RSA and EC pairs in; 0: not checked.
        CK_ULONG rsaMin, rsaMax, ecMin, ecMax;
    } families[] = {
        {"PKCS#15", [] { return std::make_shared<cardemu::Pkcs15TestCard>(); }, 0, 0, 0, 0},
        {"IAS-ECC", [] { return cardemu::makeVpcdCard("iasecc"); }, 0, 0, 0, 0},
        {"Veritra", [] { return std::make_shared<cardemu::VeritraTestCard>(); }, 1024, 2048, 256, 384},
    };
    for (const auto& family : families) {
        SCOPED_TRACE(family.name);
        cardemu::FakePcsc pcsc;
        pcsc.addReader(kReader);
        pcsc.insertCard(kReader, family.make());
        const enginetest::InitializedEngine engine;
        ASSERT_NE(engine.f, nullptr);
        const std::vector<CK_SLOT_ID> slots = enginetest::tokenSlots(engine.f);
        ASSERT_FALSE(slots.empty());
        CK_MECHANISM_INFO rsaPair{}, ecPair{}, rsa{};
        ASSERT_EQ(engine.f->C_GetMechanismInfo(slots[0], CKM_RSA_PKCS_KEY_PAIR_GEN, &rsaPair), CKR_OK);
        ASSERT_EQ(engine.f->C_GetMechanismInfo(slots[0], CKM_EC_KEY_PAIR_GEN, &ecPair), CKR_OK);
        ASSERT_EQ(engine.f->C_GetMechanismInfo(slots[0], CKM_RSA_PKCS, &rsa), CKR_OK);
        for (const CK_MECHANISM_INFO* pair : {&rsaPair, &ecPair}) {
            EXPECT_TRUE(pair->flags & CKF_HW);
            EXPECT_TRUE(pair->flags & CKF_GENERATE_KEY_PAIR);
        }
        // No RSA pair of a size the card's RSA keys cannot have.
        EXPECT_GE(rsaPair.ulMinKeySize, rsa.ulMinKeySize);
        EXPECT_LE(rsaPair.ulMaxKeySize, rsa.ulMaxKeySize);
        if (family.rsaMax != 0) {
            EXPECT_EQ(rsaPair.ulMinKeySize, family.rsaMin);
            EXPECT_EQ(rsaPair.ulMaxKeySize, family.rsaMax);
            EXPECT_EQ(ecPair.ulMinKeySize, family.ecMin);
            EXPECT_EQ(ecPair.ulMaxKeySize, family.ecMax);
        }
    }
}

}  // namespace
