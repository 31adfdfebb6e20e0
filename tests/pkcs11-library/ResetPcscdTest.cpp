// A card reset by another program between two operations of the library, over a real pcscd with
// the card in the vpcd reader: another PC/SC connection resets it (SCardDisconnect,
// SCardReconnect or SCardEndTransaction with SCARD_RESET_CARD) after the library's user logged
// in and signed. The library selects the card's application again: the token information and the
// objects' values read as before, and a signature either succeeds (the PIN presented again) or
// answers CKR_USER_NOT_LOGGED_IN (the card lost the PIN's verification) until the user logs in
// again, then signs.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cardemu/PcscConnection.h"
#include "cardemu/PivTestCard.h"
#include "cardemu/Pkcs15TestCard.h"
#include "cardemu/VpcdCards.h"
#include "cardemu/VpcdClient.h"
#include "chipcore/cache/SharedMemoryCache.h"
#include "pkcs11-library/Pkcs11Module.h"
#include "pkcs11-library/SigningToken.h"

namespace {

using cardemu::PcscConnection;
using cardemu::VpcdClient;
using corvex::test::SigningToken;
using Reset = PcscConnection::Reset;

const std::string kReader = VpcdClient::kDefaultReader;

struct Case {
    const char* card;
    const char* pin;
    Reset reset;
};

const char* resetName(Reset reset) {
    switch (reset) {
        case Reset::Disconnect: return "disconnect";
        case Reset::Reconnect: return "reconnect";
        case Reset::EndTransaction: return "end_transaction";
    }
    return "?";
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.card << " " << resetName(c.reset); }

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name = std::string(info.param.card) + "_" + resetName(info.param.reset);
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

// Every object of the session with the values a listing reads; CKR_OK when each read succeeds.
CK_RV readObjects(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, int& objects) {
    objects = 0;
    CK_RV rv = f->C_FindObjectsInit(session, nullptr, 0);
    if (rv != CKR_OK) return rv;
    std::vector<CK_OBJECT_HANDLE> found(64);
    CK_ULONG n = 0;
    rv = f->C_FindObjects(session, found.data(), found.size(), &n);
    f->C_FindObjectsFinal(session);
    if (rv != CKR_OK) return rv;
    for (CK_ULONG i = 0; i < n; ++i) {
        ++objects;
        for (CK_ATTRIBUTE_TYPE type : {CKA_CLASS, CKA_LABEL, CKA_ID, CKA_VALUE, CKA_MODULUS, CKA_EC_POINT}) {
            CK_ATTRIBUTE a{type, nullptr, 0};
            rv = f->C_GetAttributeValue(session, found[i], &a, 1);
            if (rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE) continue;
            if (rv != CKR_OK) return rv;
            std::vector<CK_BYTE> value(a.ulValueLen);
            a.pValue = value.data();
            if ((rv = f->C_GetAttributeValue(session, found[i], &a, 1)) != CKR_OK) return rv;
        }
    }
    return CKR_OK;
}

class ResetPcscd : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        chipcore::cache::SharedMemoryCache cache({kReader}, 0xFFFFFFFF);
        if (cache.isValid()) cache.removeAll(kReader);
        std::shared_ptr<cardemu::Card> card = cardemu::makeVpcdCard(GetParam().card, "");
        ASSERT_NE(card, nullptr);
        client = std::make_unique<VpcdClient>(card);
        ASSERT_TRUE(client->insertAndWait(kReader, std::chrono::seconds(15))) << "is pcscd with vpcd running?";
        ASSERT_TRUE(module.loaded());
        f = module.functionList();
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
        initialized = true;
    }
    void TearDown() override {
        if (initialized) f->C_Finalize(nullptr);
        if (client) {
            client->remove();
            VpcdClient::waitForCard(kReader, false, std::chrono::seconds(15));
        }
    }

    corvex::test::Pkcs11Module module;
    CK_FUNCTION_LIST* f = nullptr;
    bool initialized = false;
    std::unique_ptr<VpcdClient> client;
};

TEST_P(ResetPcscd, ResetByAnotherConnectionSelectsAgainAndLosesTheLogin) {
    const Case& c = GetParam();
    SigningToken token;
    bool found = false;
    for (CK_SLOT_ID slot : corvex::test::readerTokens(f, kReader))
        if ((found = corvex::test::openSigning(f, slot, c.pin, token))) break;
    ASSERT_TRUE(found) << "no token signs";
    ASSERT_EQ(corvex::test::signOnce(f, token, c.pin), CKR_OK);
    int before = 0;
    ASSERT_EQ(readObjects(f, token.session, before), CKR_OK);

    {
        PcscConnection other(kReader);
        ASSERT_TRUE(other.connected());
        ASSERT_EQ(other.reset(c.reset), SCARD_S_SUCCESS);
    }

    CK_TOKEN_INFO info{};
    EXPECT_EQ(f->C_GetTokenInfo(token.slot, &info), CKR_OK);
    int after = 0;
    EXPECT_EQ(readObjects(f, token.session, after), CKR_OK);
    EXPECT_EQ(after, before);
    // The card forgot the PIN: the library presents it again where it may keep it, else the
    // session is a public one again until the user logs in.
    const CK_RV signed_ = corvex::test::signOnce(f, token, c.pin);
    CK_SESSION_INFO session{};
    ASSERT_EQ(f->C_GetSessionInfo(token.session, &session), CKR_OK);
    if (signed_ == CKR_OK) {
        EXPECT_EQ(session.state, CKS_RW_USER_FUNCTIONS);
    } else {
        EXPECT_EQ(signed_, CKR_USER_NOT_LOGGED_IN);
        EXPECT_EQ(session.state, CKS_RW_PUBLIC_SESSION);
        ASSERT_EQ(corvex::test::loginAs(f, token.session, CKU_USER, c.pin), CKR_OK);
        EXPECT_EQ(corvex::test::signOnce(f, token, c.pin), CKR_OK);
    }
    f->C_CloseSession(token.session);
}

INSTANTIATE_TEST_SUITE_P(Cards, ResetPcscd,
                         ::testing::Values(Case{"pkcs15", cardemu::Pkcs15TestCard::kUserPin, Reset::Disconnect},
                                           Case{"pkcs15", cardemu::Pkcs15TestCard::kUserPin, Reset::Reconnect},
                                           Case{"pkcs15", cardemu::Pkcs15TestCard::kUserPin, Reset::EndTransaction},
                                           Case{"piv", cardemu::PivTestCard::kPin, Reset::Disconnect},
                                           Case{"piv", cardemu::PivTestCard::kPin, Reset::Reconnect},
                                           Case{"piv", cardemu::PivTestCard::kPin, Reset::EndTransaction},
                                           Case{"piv-sm", cardemu::PivTestCard::kPin, Reset::Disconnect}),
                         caseName);

}  // namespace
