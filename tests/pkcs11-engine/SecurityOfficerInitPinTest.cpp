// The security officer logged in with the PUK sets the user PIN typed: the card takes the new PIN,
// the user logs in with it and no longer with the old one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "TokenSlots.h"
#include "cardemu/FakePcsc.h"
#include "cardemu/PivTestCard.h"
#include "cardemu/VpcdCards.h"
#include "pkcs11/include/pkcs11_functions.h"

namespace {

const std::string kReader = "Security officer reader " + std::to_string(::getpid());

CK_RV login(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h, CK_USER_TYPE user, std::string pin) {
    return f->C_Login(h, user, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
}

}  // namespace

TEST(SecurityOfficerInitPin, TypedNewUserPinIsSetOnTheCard) {
    for (const char* card : {"ebadge", "piv"}) {
        SCOPED_TRACE(card);
        cardemu::FakePcsc pcsc;
        pcsc.addReader(kReader);
        pcsc.insertCard(kReader, cardemu::makeVpcdCard(card));
        const enginetest::InitializedEngine engine;
        CK_FUNCTION_LIST* f = engine.f;
        ASSERT_NE(f, nullptr);
        const auto slots = enginetest::tokenSlots(f);
        ASSERT_FALSE(slots.empty());
        CK_SESSION_HANDLE h = 0;
        ASSERT_EQ(f->C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);
        ASSERT_EQ(login(f, h, CKU_SO, cardemu::PivTestCard::kPuk), CKR_OK);
        std::string pin = "654321";
        EXPECT_EQ(f->C_InitPIN(h, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size()), CKR_OK);
        ASSERT_EQ(f->C_Logout(h), CKR_OK);
        EXPECT_EQ(login(f, h, CKU_USER, cardemu::PivTestCard::kPin), CKR_PIN_INCORRECT);
        EXPECT_EQ(login(f, h, CKU_USER, pin), CKR_OK);
    }
}
