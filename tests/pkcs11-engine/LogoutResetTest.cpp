// A log-out whose de-authentication the PIV card refuses: the card is reset instead. When the
// reset reconnection fails too, C_Logout answers CKR_DEVICE_ERROR, the user is logged out all
// the same, and the card's handle is given up (resetting the card when the service lets it, else
// at the next connection, before any command) so that nothing uses the card still
// authenticated; the token is made again at its next use.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cardemu/FakePcsc.h"
#include "cardemu/PivTestCard.h"
#include "TokenSlots.h"

namespace {

using cardemu::Bytes;
using cardemu::FakePcsc;

const std::string kReader = "Logout reset reader " + std::to_string(::getpid());

// Refuses every VERIFY FF (the end of a verification) with 6985.
class RefusingCard : public cardemu::CardWrapper {
public:
    using CardWrapper::CardWrapper;
    Bytes process(const Bytes& apdu) override {
        if (apdu.size() >= 4 && apdu[1] == 0x20 && apdu[2] == 0xFF) {
            ++refusals;
            return {0x69, 0x85};
        }
        return CardWrapper::process(apdu);
    }
    // Whether the PIN counts as verified on the card as it is now (its application selected).
    bool pinVerified() {
        Bytes select = {0x00, 0xA4, 0x04, 0x00, static_cast<uint8_t>(cardemu::PivTestCard::kPivAid.size())};
        for (const uint8_t b : cardemu::PivTestCard::kPivAid) select.push_back(b);
        CardWrapper::process(select);
        const Bytes answer = CardWrapper::process({0x00, 0x20, 0x00, 0x80});
        return answer == Bytes{0x90, 0x00};
    }
    int refusals = 0;
};

struct Case {
    const char* name;
    int reconnectFaults;   // SCardReconnect calls failed from the log-out on
    int disconnectFaults;  // SCardDisconnect calls failed from the log-out on
    CK_RV logout;
    bool sessionKept;  // the session survives the log-out (the token was not made again)
};

const Case kCases[] = {
    {"refused de-authentication, card reset", 0, 0, CKR_OK, true},
    {"reset failed, handle dropped with a reset", 1, 0, CKR_DEVICE_ERROR, false},
    {"reset failed, drop refused reset and power-down", 1, 2, CKR_DEVICE_ERROR, false},
};

TEST(LogoutReset, ARefusedOrFailedEndOfTheAuthenticationLeavesNoUsableAuthenticatedCard) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakePcsc pcsc;
        pcsc.addReader(kReader);
        auto card = std::make_shared<RefusingCard>(std::make_shared<cardemu::PivTestCard>());
        pcsc.insertCard(kReader, card);
        const enginetest::InitializedEngine engine;
        CK_FUNCTION_LIST* f = engine.f;
        CK_SLOT_ID slot = 0;
        CK_SESSION_HANDLE h = 0;
        ASSERT_TRUE(engine.openOnFirstToken(slot, h));
        std::string pin = cardemu::PivTestCard::kPin;
        auto login = [&](CK_SESSION_HANDLE s) {
            return f->C_Login(s, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
        };
        ASSERT_EQ(login(h), CKR_OK);
        ASSERT_TRUE(card->pinVerified());

        for (int i = 0; i < c.reconnectFaults; ++i) pcsc.failNext(FakePcsc::Reconnect, SCARD_E_SHARING_VIOLATION);
        pcsc.failNext(FakePcsc::Disconnect, SCARD_E_SHARING_VIOLATION, c.disconnectFaults);
        pcsc.clearCounts();
        EXPECT_EQ(f->C_Logout(h), c.logout);
        pcsc.clearFaults();
        const std::size_t resetsBefore = pcsc.reconnectDispositions().size();
        EXPECT_GT(card->refusals, 0);
        // The session's login state ended either way.
        CK_SESSION_INFO info{};
        const CK_RV kept = f->C_GetSessionInfo(h, &info);
        if (c.sessionKept) {
            ASSERT_EQ(kept, CKR_OK);
            EXPECT_EQ(info.state, static_cast<CK_STATE>(CKS_RO_PUBLIC_SESSION));
        } else {
            EXPECT_EQ(kept, CKR_SESSION_HANDLE_INVALID);
        }
        // A reset that failed inside the transaction still ended it with a reset, so the card is
        // not left verified even when the service would not close the handle with one; that
        // handle's next connection resets the card once more.
        const bool droppedWithoutReset = c.disconnectFaults >= 2;
        EXPECT_FALSE(card->pinVerified());
        // The next use: a session of the token made again, on a card that was reset before any
        // command reached it.
        CK_SESSION_HANDLE next = 0;
        ASSERT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &next), CKR_OK);
        const std::vector<uint32_t> dispositions = pcsc.reconnectDispositions();
        const bool resetAtConnection =
            std::find(dispositions.begin() + static_cast<std::ptrdiff_t>(resetsBefore), dispositions.end(),
                      static_cast<uint32_t>(SCARD_RESET_CARD)) != dispositions.end();
        EXPECT_EQ(resetAtConnection, droppedWithoutReset);
        EXPECT_FALSE(card->pinVerified());
        EXPECT_EQ(pcsc.count(FakePcsc::Connect) > 0, !c.sessionKept);
        if (!c.sessionKept) {
            // The dropped session's number is not the new session's: the old handle still names
            // none, and its closing leaves the new session open.
            EXPECT_NE(next, h);
            EXPECT_EQ(f->C_GetSessionInfo(h, &info), CKR_SESSION_HANDLE_INVALID);
            EXPECT_EQ(f->C_CloseSession(h), CKR_SESSION_HANDLE_INVALID);
            EXPECT_EQ(f->C_GetSessionInfo(next, &info), CKR_OK);
        }
        EXPECT_EQ(login(next), CKR_OK);
        f->C_CloseSession(next);
    }
}

}  // namespace
