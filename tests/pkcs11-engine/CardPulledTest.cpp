// A card pulled out while C_Login talks to it, at each of the commands of the log-in in turn:
// the answer is that the card went away, never a state of the token (no PIN set, a failure of
// the function) that the card does not have.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "cardemu/FakePcsc.h"
#include "cardemu/Pkcs15TestCard.h"
#include "pkcs11/cryptoki/Cryptoki.h"
#include "pkcs11/include/pkcs11_functions.h"
#include "TokenSlots.h"

namespace {

const std::string kReader = "Reader A";

struct Attempt {
    CK_RV rv = CKR_GENERAL_ERROR;
    int transmits = 0;  // the commands the log-in sent
};

// One log-in on a fresh initialisation with the card pulled at the command after `pullAfter`
// ones (never when negative).
Attempt loginPulledAfter(int pullAfter) {
    cardemu::FakePcsc pcsc;
    pcsc.addReader(kReader);
    pcsc.insertCard(kReader, std::make_shared<cardemu::Pkcs15TestCard>());
    corvex::pkcs11::Cryptoki::setTokenFactory({});
    CK_FUNCTION_LIST* f = nullptr;
    Attempt a;
    if (C_GetFunctionList(&f) != CKR_OK || f->C_Initialize(nullptr) != CKR_OK) return a;
    const auto slots = enginetest::tokenSlots(f);
    CK_SESSION_HANDLE h = 0;
    if (slots.empty() || f->C_OpenSession(slots[0], CKF_SERIAL_SESSION, nullptr, nullptr, &h) != CKR_OK) {
        f->C_Finalize(nullptr);
        return a;
    }
    pcsc.clearCounts();
    if (pullAfter >= 0) pcsc.pullCardAfter(kReader, pullAfter);
    std::string pin = cardemu::Pkcs15TestCard::kUserPin;
    a.rv = f->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
    a.transmits = pcsc.count(cardemu::FakePcsc::Transmit);
    f->C_Finalize(nullptr);
    return a;
}

}  // namespace

TEST(CardPulled, DuringLoginTheAnswerIsThatTheCardWentAway) {
    const Attempt whole = loginPulledAfter(-1);
    ASSERT_EQ(whole.rv, CKR_OK);
    ASSERT_GT(whole.transmits, 0);
    const std::set<CK_RV> gone = {CKR_DEVICE_REMOVED, CKR_TOKEN_NOT_PRESENT, CKR_SESSION_HANDLE_INVALID};
    for (int k = 0; k < whole.transmits; ++k) {
        const Attempt a = loginPulledAfter(k);
        // Another process beside this one may have left less to read in the shared cache: a
        // log-in that ended before command k + 1 met no pull.
        if (a.transmits <= k) continue;
        EXPECT_TRUE(gone.count(a.rv)) << "card pulled at command " << k + 1 << " of " << whole.transmits
                                      << ": 0x" << std::hex << a.rv;
    }
}
