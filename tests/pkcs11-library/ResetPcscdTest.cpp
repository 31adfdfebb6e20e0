// A card reset by another program between two operations of the library, over a real pcscd with
// the card in the vpcd reader: another PC/SC connection resets it (SCardDisconnect,
// SCardReconnect or SCardEndTransaction with SCARD_RESET_CARD) after the library's user logged
// in and signed. The library selects the card's application again: the token information and the
// objects' values read as before, and a signature either succeeds (the PIN presented again) or
// answers CKR_USER_NOT_LOGGED_IN (the card lost the PIN's verification) until the user logs in
// again, then signs. And resets while four threads of the library sign: the process goes on
// signing after each, and every signature verifies with OpenSSL. And a storm of resets, by
// another program and behind pcscd's back, while eight threads log in, sign and log out on a PIV
// card: no log-in fails.
#include <gtest/gtest.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cardemu/IasEccCard.h"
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

// The case's card in the vpcd reader, the reader's shared cache empty and the library
// initialised for threads.
template <class Param>
class CardInReader : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        chipcore::cache::SharedMemoryCache cache({kReader}, 0xFFFFFFFF);
        if (cache.isValid()) cache.removeAll(kReader);
        card = cardemu::makeVpcdCard(this->GetParam().card, "");
        ASSERT_NE(card, nullptr);
        client = std::make_unique<VpcdClient>(card);
        ASSERT_TRUE(client->insertAndWait(kReader, std::chrono::seconds(15))) << "is pcscd with vpcd running?";
        ASSERT_TRUE(module.loaded());
        f = module.functionList();
        ASSERT_NE(f, nullptr);
        CK_C_INITIALIZE_ARGS args{};
        args.flags = CKF_OS_LOCKING_OK;
        ASSERT_EQ(f->C_Initialize(&args), CKR_OK);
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
    std::shared_ptr<cardemu::Card> card;
    CK_FUNCTION_LIST* f = nullptr;
    bool initialized = false;
    std::unique_ptr<VpcdClient> client;
};

class ResetPcscd : public CardInReader<Case> {};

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

// Another program resets the card (each way twice) while four threads of one process sign with
// one key: after each reset the threads sign again within a bounded time, a verification the
// reset dropped is answered CKR_USER_NOT_LOGGED_IN (and asked again), and no other answer comes.
// Every signature verifies with OpenSSL against the key's certificate.
struct SignerCase {
    const char* card;
    const char* pin;
};

void PrintTo(const SignerCase& c, std::ostream* out) {
    *out << c.card;
}

class ResetWhileSigning : public CardInReader<SignerCase> {
protected:
    // The reader's tokens, once the library has made them (up to 20 s); empty when none came.
    std::vector<CK_SLOT_ID> readerSlots() {
        using Clock = std::chrono::steady_clock;
        std::vector<CK_SLOT_ID> slots;
        for (const auto until = Clock::now() + std::chrono::seconds(20); slots.empty() && Clock::now() < until;) {
            slots = corvex::test::readerTokens(f, kReader);
            if (slots.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return slots;
    }
    static constexpr int kThreads = 4;

    // An EC signing key that needs no log-in per signature, and its certificate's public key.
    bool findKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE& key, EVP_PKEY*& publicKey) {
        CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
        CK_KEY_TYPE type = CKK_EC;
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}};
        CK_OBJECT_HANDLE keys[16];
        CK_ULONG n = 0;
        if (f->C_FindObjectsInit(session, t, 2) != CKR_OK) return false;
        f->C_FindObjects(session, keys, 16, &n);
        f->C_FindObjectsFinal(session);
        for (CK_ULONG i = 0; i < n; ++i) {
            CK_BBOOL sign = CK_FALSE, always = CK_FALSE;
            CK_BYTE id[64];
            CK_ATTRIBUTE a[] = {{CKA_SIGN, &sign, sizeof sign},
                                {CKA_ALWAYS_AUTHENTICATE, &always, sizeof always},
                                {CKA_ID, id, sizeof id}};
            if (f->C_GetAttributeValue(session, keys[i], a, 3) != CKR_OK || !sign || always) continue;
            CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
            CK_ATTRIBUTE c[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                {CKA_ID, id, a[2].ulValueLen}};
            CK_OBJECT_HANDLE certificate = 0;
            CK_ULONG found = 0;
            if (f->C_FindObjectsInit(session, c, 2) != CKR_OK) continue;
            f->C_FindObjects(session, &certificate, 1, &found);
            f->C_FindObjectsFinal(session);
            if (found != 1) continue;
            CK_ATTRIBUTE value{CKA_VALUE, nullptr, 0};
            if (f->C_GetAttributeValue(session, certificate, &value, 1) != CKR_OK) continue;
            std::vector<CK_BYTE> der(value.ulValueLen);
            value.pValue = der.data();
            if (f->C_GetAttributeValue(session, certificate, &value, 1) != CKR_OK) continue;
            const unsigned char* p = der.data();
            X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
            if (x509 == nullptr) continue;
            publicKey = X509_get_pubkey(x509);
            X509_free(x509);
            if (publicKey == nullptr) continue;
            key = keys[i];
            return true;
        }
        return false;
    }

    // r || s of the card's answer checked with OpenSSL over SHA-256 of data.
    static bool verified(EVP_PKEY* publicKey, const std::vector<CK_BYTE>& data,
                         const std::vector<CK_BYTE>& raw) {
        ECDSA_SIG* sig = ECDSA_SIG_new();
        const int half = static_cast<int>(raw.size() / 2);
        ECDSA_SIG_set0(sig, BN_bin2bn(raw.data(), half, nullptr),
                       BN_bin2bn(raw.data() + half, half, nullptr));
        unsigned char* der = nullptr;
        const int length = i2d_ECDSA_SIG(sig, &der);
        ECDSA_SIG_free(sig);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        const bool ok =
            length > 0 && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, publicKey) == 1 &&
            EVP_DigestVerify(ctx, der, static_cast<size_t>(length), data.data(), data.size()) == 1;
        EVP_MD_CTX_free(ctx);
        OPENSSL_free(der);
        return ok;
    }
};

TEST_P(ResetWhileSigning, ThreadsGoOnSigningAfterEachReset) {
    using Clock = std::chrono::steady_clock;
    const std::string pin = GetParam().pin;
    const std::vector<CK_SLOT_ID> slots = readerSlots();
    ASSERT_FALSE(slots.empty());
    CK_SESSION_HANDLE first = 0;
    CK_OBJECT_HANDLE key = 0;
    EVP_PKEY* publicKey = nullptr;
    CK_SLOT_ID slot = 0;
    for (CK_SLOT_ID s : slots) {
        if (f->C_OpenSession(s, CKF_SERIAL_SESSION, nullptr, nullptr, &first) != CKR_OK) continue;
        if (corvex::test::loginAs(f, first, CKU_USER, pin) == CKR_OK && findKey(first, key, publicKey)) {
            slot = s;
            break;
        }
        f->C_CloseSession(first);
        first = 0;
    }
    ASSERT_NE(slot, 0u) << "no EC key with a certificate signs";
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> keyOwner(publicKey, EVP_PKEY_free);

    struct Signed {
        std::vector<CK_BYTE> data, signature;
    };
    std::mutex mutex;
    std::vector<Signed> made;
    std::map<std::string, int> unexpected;
    std::atomic<int> signatures{0};
    std::atomic<int> relogins{0};
    std::atomic<bool> running{true};
    const auto note = [&](const char* function, CK_RV rv) {
        char text[64];
        std::snprintf(text, sizeof text, "%s 0x%lX", function, static_cast<unsigned long>(rv));
        std::lock_guard<std::mutex> lock(mutex);
        ++unexpected[text];
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            CK_SESSION_HANDLE h = 0;
            if (f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h) != CKR_OK) {
                note("C_OpenSession", CKR_GENERAL_ERROR);
                return;
            }
            for (uint32_t k = 0; running; ++k) {
                std::vector<CK_BYTE> data(32, static_cast<CK_BYTE>(t));
                for (int i = 0; i < 4; ++i) data[i] = static_cast<CK_BYTE>(k >> (8 * i));
                std::vector<CK_BYTE> signature(256);
                CK_ULONG length = signature.size();
                CK_MECHANISM mechanism{CKM_ECDSA_SHA256, nullptr, 0};
                CK_RV rv = f->C_SignInit(h, &mechanism, key);
                if (rv == CKR_OK) rv = f->C_Sign(h, data.data(), data.size(), signature.data(), &length);
                if (rv == CKR_OK) {
                    signature.resize(length);
                    std::lock_guard<std::mutex> lock(mutex);
                    made.push_back({std::move(data), std::move(signature)});
                    ++signatures;
                    continue;
                }
                if (rv == CKR_USER_NOT_LOGGED_IN) {
                    // The reset dropped the verification: the user logs in again.
                    ++relogins;
                    const CK_RV login = corvex::test::loginAs(f, h, CKU_USER, pin);
                    if (login != CKR_OK && login != CKR_USER_ALREADY_LOGGED_IN) note("C_Login", login);
                } else {
                    note("C_Sign", rv);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            f->C_CloseSession(h);
        });
    }
    const auto signaturesGrow = [&](int by, std::chrono::seconds within) {
        const int from = signatures;
        for (const auto until = Clock::now() + within; Clock::now() < until;) {
            if (signatures >= from + by) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    EXPECT_TRUE(signaturesGrow(8, std::chrono::seconds(30))) << "the threads do not sign";
    for (Reset how : {Reset::Reconnect, Reset::Disconnect, Reset::EndTransaction, Reset::Reconnect,
                      Reset::Disconnect, Reset::EndTransaction}) {
        if (HasFailure()) break;
        SCOPED_TRACE(resetName(how));
        // The library's transaction keeps another program's reset out for a moment at a time.
        LONG rv = SCARD_E_SHARING_VIOLATION;
        for (const auto until = Clock::now() + std::chrono::seconds(20);
             rv != SCARD_S_SUCCESS && Clock::now() < until;) {
            PcscConnection other(kReader);
            if (other.connected()) rv = other.reset(how);
            if (rv != SCARD_S_SUCCESS) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(rv, SCARD_S_SUCCESS) << "the card could not be reset";
        EXPECT_TRUE(signaturesGrow(8, std::chrono::seconds(30))) << "no signature after the reset";
    }
    running = false;
    for (std::thread& t : threads) t.join();
    f->C_Logout(first);
    f->C_CloseSession(first);
    EXPECT_TRUE(unexpected.empty()) << [&] {
        std::string text;
        for (const auto& [answer, times] : unexpected) text += answer + " x" + std::to_string(times) + "\n";
        return text;
    }();
    int wrong = 0;
    for (const Signed& s : made)
        if (!verified(publicKey, s.data, s.signature)) ++wrong;
    EXPECT_EQ(wrong, 0) << "of " << made.size() << " signatures";
    std::printf("%zu signatures, %d log-ins again\n", made.size(), relogins.load());
}

// Another program resets the card about once a second while eight threads of one process each
// log in, sign and log out on sessions of their own; between those resets the card is also reset
// with no notice to any handle (the emulated card reset behind pcscd, as pcsc-lite may leave a card
// another program reset). Such a reset leaves the card without its application selected (6985 to
// the application's commands): the log-in selects it and asks again, so C_Login never answers
// CKR_FUNCTION_FAILED; every signature verifies with OpenSSL.
class ResetStorm : public ResetWhileSigning {};

TEST_P(ResetStorm, LoginsNeverFail) {
    using Clock = std::chrono::steady_clock;
    const std::string pin = GetParam().pin;
    const std::vector<CK_SLOT_ID> slots = readerSlots();
    ASSERT_FALSE(slots.empty());
    CK_OBJECT_HANDLE key = 0;
    EVP_PKEY* publicKey = nullptr;
    CK_SLOT_ID slot = 0;
    for (CK_SLOT_ID s : slots) {
        CK_SESSION_HANDLE h = 0;
        if (f->C_OpenSession(s, CKF_SERIAL_SESSION, nullptr, nullptr, &h) != CKR_OK) continue;
        const bool found = corvex::test::loginAs(f, h, CKU_USER, pin) == CKR_OK && findKey(h, key, publicKey);
        f->C_Logout(h);
        f->C_CloseSession(h);
        if (found) {
            slot = s;
            break;
        }
    }
    ASSERT_NE(slot, 0u) << "no EC key with a certificate signs";
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> keyOwner(publicKey, EVP_PKEY_free);

    std::mutex mutex;
    std::map<CK_RV, int> logins;
    std::atomic<int> signatures{0}, wrong{0};
    std::atomic<bool> running{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            CK_SESSION_HANDLE h = 0;
            if (f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h) != CKR_OK) return;
            for (uint32_t k = 0; running; ++k) {
                const CK_RV login = corvex::test::loginAs(f, h, CKU_USER, pin);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    ++logins[login];
                }
                std::vector<CK_BYTE> data(32, static_cast<CK_BYTE>(t));
                for (int i = 0; i < 4; ++i) data[i] = static_cast<CK_BYTE>(k >> (8 * i));
                std::vector<CK_BYTE> signature(256);
                CK_ULONG length = signature.size();
                CK_MECHANISM mechanism{CKM_ECDSA_SHA256, nullptr, 0};
                if (f->C_SignInit(h, &mechanism, key) == CKR_OK &&
                    f->C_Sign(h, data.data(), data.size(), signature.data(), &length) == CKR_OK) {
                    signature.resize(length);
                    ++signatures;
                    if (!verified(publicKey, data, signature)) ++wrong;
                }
                f->C_Logout(h);
            }
            f->C_CloseSession(h);
        });
    }
    const std::array<Reset, 3> ways = {Reset::Reconnect, Reset::Disconnect, Reset::EndTransaction};
    int resets = 0;
    // 25 s, longer on a loaded machine until ten resets went through (a reset waits for the
    // transactions the signing threads hold).
    const auto start = Clock::now();
    for (const auto until = start + std::chrono::seconds(25), last = start + std::chrono::seconds(60);
         Clock::now() < until || (resets < 10 && Clock::now() < last);) {
        PcscConnection other(kReader);
        if (other.connected() && other.reset(ways[resets % ways.size()]) == SCARD_S_SUCCESS) {
            ++resets;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            card->reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    running = false;
    for (std::thread& t : threads) t.join();
    std::string answers;
    for (const auto& [rv, times] : logins) {
        char text[48];
        std::snprintf(text, sizeof text, " 0x%lX x%d", static_cast<unsigned long>(rv), times);
        answers += text;
    }
    std::printf("%d resets, %d signatures, C_Login:%s\n", resets, signatures.load(), answers.c_str());
    EXPECT_GE(resets, 10);
    EXPECT_EQ(logins[CKR_FUNCTION_FAILED], 0) << answers;
    EXPECT_GT(signatures, 0);
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Cards, ResetWhileSigning,
                         ::testing::Values(SignerCase{"pkcs15", cardemu::Pkcs15TestCard::kUserPin},
                                           SignerCase{"piv", cardemu::PivTestCard::kPin},
                                           SignerCase{"iasecc", cardemu::IasEccCard::kUserPin},
                                           SignerCase{"piv-sm", cardemu::PivTestCard::kPin}),
                         [](const ::testing::TestParamInfo<SignerCase>& info) {
                             std::string name = info.param.card;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

INSTANTIATE_TEST_SUITE_P(Cards, ResetStorm,
                         ::testing::Values(SignerCase{"piv", cardemu::PivTestCard::kPin},
                                           SignerCase{"piv-sm", cardemu::PivTestCard::kPin}),
                         [](const ::testing::TestParamInfo<SignerCase>& info) {
                             std::string name = info.param.card;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
