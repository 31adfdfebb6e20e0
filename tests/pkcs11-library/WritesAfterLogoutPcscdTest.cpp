// Writes after another program's log-out, over a real pcscd: pkcs11-tool logs in and out beside
// this process (its log-out ends the card's authentication for every program). Where this
// process holds the PIN it presents it again for its key import, data object, attribute change
// and deletions, as for its signatures; where it cannot (the other program changed the PIN) every
// such call answers CKR_USER_NOT_LOGGED_IN and the session shows the public state. A write the
// card refuses answers the standard's code for that refusal.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ClientPreload.h"
#include "cardemu/IasEccCard.h"
#include "cardemu/PcscConnection.h"
#include "cardemu/PivTestCard.h"
#include "cardemu/Pkcs15TestCard.h"
#include "cardemu/VeritraTestCard.h"
#include "pkcs11-library/ChildOutput.h"
#include "pkcs11-library/LoginEnd.h"

namespace corvex::test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bigNumber(EVP_PKEY* key, const char* name) {
    BIGNUM* n = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &n) != 1) return {};
    Bytes out(BN_num_bytes(n));
    BN_bn2bin(n, out.data());
    BN_free(n);
    return out;
}

// A fresh RSA key of 2048 bits: its components in the order of the PKCS#11 attributes.
struct RsaKey {
    Bytes n, e, d, p, q, dp, dq, qi;
    RsaKey() {
        EVP_PKEY* key = EVP_RSA_gen(2048);
        n = bigNumber(key, OSSL_PKEY_PARAM_RSA_N);
        e = bigNumber(key, OSSL_PKEY_PARAM_RSA_E);
        d = bigNumber(key, OSSL_PKEY_PARAM_RSA_D);
        p = bigNumber(key, OSSL_PKEY_PARAM_RSA_FACTOR1);
        q = bigNumber(key, OSSL_PKEY_PARAM_RSA_FACTOR2);
        dp = bigNumber(key, OSSL_PKEY_PARAM_RSA_EXPONENT1);
        dq = bigNumber(key, OSSL_PKEY_PARAM_RSA_EXPONENT2);
        qi = bigNumber(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
        EVP_PKEY_free(key);
    }
};

struct Family {
    const char* card;
    const char* pin;
    bool dataObjects = true;
};

void PrintTo(const Family& family, std::ostream* out) { *out << family.card; }

class WritesAfterLogout : public LoginEndTest {
protected:
    // The user logged in on the reader's first token that takes a private key.
    void start(const Family& family) {
        insert(family.card);
        if (HasFatalFailure()) return;
        pin = family.pin;
        for (CK_SLOT_ID s : readerTokens(f, kReader)) {
            CK_TOKEN_INFO info{};
            if (f->C_GetTokenInfo(s, &info) != CKR_OK || (info.flags & CKF_WRITE_PROTECTED)) continue;
            const CK_SESSION_HANDLE h = open(s);
            if (loginAs(f, h, CKU_USER, pin) == CKR_OK) {
                slot = s;
                session = h;
                return;
            }
            f->C_CloseSession(h);
        }
        FAIL() << "no writable token takes the PIN";
    }
    // Another program logs in on the same slot and out again: the card's authentication ends.
    void otherProgramLogsInAndOut(const std::string& more = "") {
        std::string output;
        EXPECT_EQ(shell(corvex::test::clientPreload() + "pkcs11-tool --module '" CORVEX_PKCS11_LIBRARY "' --slot " +
                            std::to_string(slot) +
                            " --login --pin " + pin + " " + (more.empty() ? "-O" : more),
                        output),
                  0)
            << output;
    }
    CK_RV importKey(CK_OBJECT_HANDLE& handle) {
        CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
        CK_KEY_TYPE type = CKK_RSA;
        CK_BBOOL yes = CK_TRUE;
        std::string label = "Imported";
        Bytes id = {0x4B, 0x01};
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                            {CKA_KEY_TYPE, &type, sizeof type},
                            {CKA_TOKEN, &yes, sizeof yes},
                            {CKA_PRIVATE, &yes, sizeof yes},
                            {CKA_SIGN, &yes, sizeof yes},
                            {CKA_LABEL, label.data(), label.size()},
                            {CKA_ID, id.data(), id.size()},
                            {CKA_MODULUS, rsa.n.data(), rsa.n.size()},
                            {CKA_PUBLIC_EXPONENT, rsa.e.data(), rsa.e.size()},
                            {CKA_PRIVATE_EXPONENT, rsa.d.data(), rsa.d.size()},
                            {CKA_PRIME_1, rsa.p.data(), rsa.p.size()},
                            {CKA_PRIME_2, rsa.q.data(), rsa.q.size()},
                            {CKA_EXPONENT_1, rsa.dp.data(), rsa.dp.size()},
                            {CKA_EXPONENT_2, rsa.dq.data(), rsa.dq.size()},
                            {CKA_COEFFICIENT, rsa.qi.data(), rsa.qi.size()}};
        return f->C_CreateObject(session, t, sizeof t / sizeof t[0], &handle);
    }
    CK_RV createData(CK_OBJECT_HANDLE& handle, CK_BBOOL isPrivate = CK_TRUE) {
        CK_OBJECT_CLASS cls = CKO_DATA;
        CK_BBOOL yes = CK_TRUE;
        std::string label = "Written", value = "the value of a data object";
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                            {CKA_TOKEN, &yes, sizeof yes},
                            {CKA_PRIVATE, &isPrivate, sizeof isPrivate},
                            {CKA_LABEL, label.data(), label.size()},
                            {CKA_VALUE, value.data(), value.size()}};
        return f->C_CreateObject(session, t, 5, &handle);
    }
    CK_RV relabel(CK_OBJECT_HANDLE handle, std::string label) {
        CK_ATTRIBUTE t[] = {{CKA_LABEL, label.data(), label.size()}};
        return f->C_SetAttributeValue(session, handle, t, 1);
    }

    RsaKey rsa;
    std::string pin;
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE session = 0;
};

class HeldPin : public WritesAfterLogout, public ::testing::WithParamInterface<Family> {};

// With the PIN held, each write after the other program's log-out presents it again and lands.
TEST_P(HeldPin, WritesAndDeletionsPresentTheHeldPinAgain) {
    start(GetParam());
    if (HasFatalFailure()) return;
    CK_OBJECT_HANDLE key = 0, data = 0;
    ASSERT_EQ(importKey(key), CKR_OK);
    otherProgramLogsInAndOut();
    EXPECT_EQ(state(session), static_cast<CK_STATE>(CKS_RW_USER_FUNCTIONS));
    EXPECT_EQ(relabel(key, "Renamed"), CKR_OK);
    otherProgramLogsInAndOut();
    EXPECT_EQ(f->C_DestroyObject(session, key), CKR_OK);

    otherProgramLogsInAndOut();
    if (GetParam().dataObjects) {
        ASSERT_EQ(createData(data), CKR_OK);
        otherProgramLogsInAndOut();
        EXPECT_EQ(relabel(data, "Renamed"), CKR_OK);
        otherProgramLogsInAndOut();
        EXPECT_EQ(f->C_DestroyObject(session, data), CKR_OK);
    } else {
        // The card lists no data objects: it says so before anything is written.
        const std::size_t commands = card->commands();
        EXPECT_EQ(createData(data), CKR_TEMPLATE_INCONSISTENT);
        EXPECT_LT(card->commands() - commands, 8u);
    }
    otherProgramLogsInAndOut();
    EXPECT_EQ(importKey(key), CKR_OK);
    EXPECT_EQ(f->C_DestroyObject(session, key), CKR_OK);
    EXPECT_EQ(state(session), static_cast<CK_STATE>(CKS_RW_USER_FUNCTIONS));
}

INSTANTIATE_TEST_SUITE_P(Cards, HeldPin,
                         ::testing::Values(Family{"pkcs15", cardemu::Pkcs15TestCard::kUserPin},
                                           Family{"iasecc", cardemu::IasEccCard::kUserPin, false}),
                         [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.card); });

// The other program changes the PIN through the library before its log-out: the PIN held here
// is not presented again, the log-in has ended, and every call that needs it says so, the session
// public, with no try of the PIN. The private key's handle ended with the log-in.
// The user PIN of a family as a program outside the library changes it: its reference, and the
// command that ends its verification.
struct HeldPinFamily {
    const char* card;
    const char* pin;
    uint8_t reference;
    Bytes endVerification;
};

void PrintTo(const HeldPinFamily& family, std::ostream* out) {
    *out << family.card;
}

const HeldPinFamily kHeldPinFamilies[] = {
    {"pkcs15", cardemu::Pkcs15TestCard::kUserPin, 0x81, {0x00, 0x20, 0xFF, 0x81}},
    {"veritra", cardemu::VeritraTestCard::kUserPin, 0x01, {0x00, 0x20, 0x00, 0x81}},
};

class HeldPinChanged : public WritesAfterLogout, public ::testing::WithParamInterface<HeldPinFamily> {};

TEST_P(HeldPinChanged, ALoginThatCannotBePresentedAgainEndsForEveryCall) {
    start({GetParam().card, GetParam().pin});
    if (HasFatalFailure()) return;
    CK_OBJECT_HANDLE key = 0, data = 0;
    ASSERT_EQ(importKey(key), CKR_OK);
    CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(f->C_SignInit(session, &mechanism, key), CKR_OK);
    const std::string held = pin;
    otherProgramLogsInAndOut("--change-pin --new-pin 654321");
    pin = "654321";
    otherProgramLogsInAndOut();
    EXPECT_EQ(f->C_DestroyObject(session, key), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(state(session), static_cast<CK_STATE>(CKS_RW_PUBLIC_SESSION));
    const std::size_t commands = card->commands();
    Bytes digest(32, 0x11), signature(512);
    CK_ULONG length = signature.size();
    EXPECT_EQ(f->C_Sign(session, digest.data(), digest.size(), signature.data(), &length), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(createData(data), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(importKey(key), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(card->commands(), commands);
    // The held PIN was not tried: the card counts no wrong try. The new PIN logs in again, and
    // the key goes.
    CK_TOKEN_INFO info{};
    ASSERT_EQ(f->C_GetTokenInfo(slot, &info), CKR_OK);
    EXPECT_FALSE(info.flags & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED));
    EXPECT_NE(held, pin);
    ASSERT_EQ(loginAs(f, session, CKU_USER, pin), CKR_OK);
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    std::string label = "Imported";
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_LABEL, label.data(), label.size()}};
    CK_ULONG n = 0;
    ASSERT_EQ(f->C_FindObjectsInit(session, t, 2), CKR_OK);
    ASSERT_EQ(f->C_FindObjects(session, &key, 1, &n), CKR_OK);
    f->C_FindObjectsFinal(session);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(f->C_DestroyObject(session, key), CKR_OK);
}

// A program outside the library changes the PIN and ends the card's verification: the PIN held
// here is presented once before the deletion, the card refuses it, and nothing more is sent or
// written (no deletion, no directory update); the key's handle ended with the log-in.
TEST_P(HeldPinChanged, NothingIsSentAfterTheCardRefusedTheHeldPin) {
    const HeldPinFamily& family = GetParam();
    start({family.card, family.pin});
    if (HasFatalFailure()) return;
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(importKey(key), CKR_OK);
    // The user PIN stored padded with FF to 8.
    auto block = [](std::string value) {
        Bytes out(value.begin(), value.end());
        out.resize(8, 0xFF);
        return out;
    };
    Bytes change = {0x00, 0x24, 0x00, family.reference, 0x10};
    for (const Bytes& b : {block(pin), block("654321")}) change.insert(change.end(), b.begin(), b.end());
    {
        cardemu::PcscConnection other(kReader);
        ASSERT_TRUE(other.connected());
        ASSERT_EQ(other.send(change), 0x9000);
        ASSERT_EQ(other.send(family.endVerification), 0x9000);
    }
    const std::size_t mark = card->commands();
    EXPECT_EQ(f->C_DestroyObject(session, key), CKR_OBJECT_HANDLE_INVALID);
    const std::vector<Bytes> sent = card->since(mark);
    std::size_t pins = 0, last = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const uint8_t ins = sent[i].size() > 1 ? sent[i][1] : 0;
        if (ins == 0x20 && sent[i].size() > 5) {
            ++pins;
            last = i;
        }
        EXPECT_TRUE(ins != 0xDB && ins != 0xE4 && ins != 0xD6 && ins != 0xE0)
            << "a write went: INS " << std::hex << int(ins);
    }
    EXPECT_EQ(pins, 1u);
    EXPECT_EQ(last + 1, sent.size()) << "commands went after the refused PIN";
    EXPECT_EQ(state(session), static_cast<CK_STATE>(CKS_RW_PUBLIC_SESSION));
    // The key is still on the card: the new PIN logs in and lists it.
    ASSERT_EQ(loginAs(f, session, CKU_USER, "654321"), CKR_OK);
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    std::string label = "Imported";
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_LABEL, label.data(), label.size()}};
    CK_ULONG n = 0;
    ASSERT_EQ(f->C_FindObjectsInit(session, t, 2), CKR_OK);
    ASSERT_EQ(f->C_FindObjects(session, &key, 1, &n), CKR_OK);
    f->C_FindObjectsFinal(session);
    EXPECT_EQ(n, 1u);
    if (n == 1) {
        EXPECT_EQ(f->C_DestroyObject(session, key), CKR_OK);
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, HeldPinChanged, ::testing::ValuesIn(kHeldPinFamilies),
                         [](const ::testing::TestParamInfo<HeldPinFamily>& info) {
                             return std::string(info.param.card);
                         });

// A write the card refuses answers what the card said, and leaves nothing behind: a data object
// on cards that list none (IAS-ECC, notary: no data object directory; e-Badge and KWE: PIV
// containers only) is a template the token cannot meet; a certificate for which the e-Badge and
// KWE cards have no container left finds no room.
struct Refusal {
    const char* card;
    const char* pin;
    CK_OBJECT_CLASS cls;
    CK_RV rv;
};

void PrintTo(const Refusal& r, std::ostream* out) { *out << r.card << (r.cls == CKO_DATA ? " data" : " certificate"); }

class RefusedWrites : public WritesAfterLogout, public ::testing::WithParamInterface<Refusal> {
protected:
    std::size_t objects() {
        CK_ULONG n = 0, total = 0;
        CK_OBJECT_HANDLE h[64];
        if (f->C_FindObjectsInit(session, nullptr, 0) != CKR_OK) return 0;
        while (f->C_FindObjects(session, h, 64, &n) == CKR_OK && n > 0) total += n;
        f->C_FindObjectsFinal(session);
        return total;
    }
};

TEST_P(RefusedWrites, AnswerTheCardsRefusal) {
    const Refusal& r = GetParam();
    start({r.card, r.pin});
    if (HasFatalFailure()) return;
    const std::size_t before = objects();
    CK_OBJECT_HANDLE handle = 0;
    CK_RV rv = CKR_GENERAL_ERROR;
    if (r.cls == CKO_DATA) {
        rv = createData(handle, CK_FALSE);
    } else {
        const std::string der = chipcore::test::TempDir::read(CORVEX_PIV_FIXTURES "/9a-rsa2048-cert.der");
        ASSERT_FALSE(der.empty());
        CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
        CK_CERTIFICATE_TYPE type = CKC_X_509;
        CK_BBOOL yes = CK_TRUE;
        std::string label = "Refused";
        Bytes id = {0x77};
        const auto* p = reinterpret_cast<const unsigned char*>(der.data());
        X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        ASSERT_NE(x509, nullptr);
        unsigned char* name = nullptr;
        const int nameLength = i2d_X509_NAME(X509_get_subject_name(x509), &name);
        Bytes subject(name, name + std::max(nameLength, 0));
        OPENSSL_free(name);
        X509_free(x509);
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                            {CKA_CERTIFICATE_TYPE, &type, sizeof type},
                            {CKA_TOKEN, &yes, sizeof yes},
                            {CKA_LABEL, label.data(), label.size()},
                            {CKA_ID, id.data(), id.size()},
                            {CKA_SUBJECT, subject.data(), subject.size()},
                            {CKA_VALUE, const_cast<char*>(der.data()), der.size()}};
        rv = f->C_CreateObject(session, t, 7, &handle);
    }
    EXPECT_EQ(rv, r.rv);
    EXPECT_EQ(objects(), before);
    // The token goes on: the user is still logged in.
    EXPECT_EQ(state(session), static_cast<CK_STATE>(CKS_RW_USER_FUNCTIONS));
}

INSTANTIATE_TEST_SUITE_P(
    Cards, RefusedWrites,
    ::testing::Values(Refusal{"iasecc", cardemu::IasEccCard::kUserPin, CKO_DATA, CKR_TEMPLATE_INCONSISTENT},
                      Refusal{"notary", cardemu::IasEccCard::kUserPin, CKO_DATA, CKR_TEMPLATE_INCONSISTENT},
                      Refusal{"ebadge", cardemu::PivTestCard::kPin, CKO_DATA, CKR_TEMPLATE_INCONSISTENT},
                      Refusal{"piv-kwe", cardemu::PivTestCard::kPin, CKO_DATA, CKR_TEMPLATE_INCONSISTENT},
                      Refusal{"ebadge", cardemu::PivTestCard::kPin, CKO_CERTIFICATE, CKR_DEVICE_MEMORY},
                      Refusal{"piv-kwe", cardemu::PivTestCard::kPin, CKO_CERTIFICATE, CKR_DEVICE_MEMORY}),
    [](const ::testing::TestParamInfo<Refusal>& info) {
        std::string name = std::string(info.param.card) + (info.param.cls == CKO_DATA ? "_data" : "_certificate");
        for (char& c : name)
            if (c == '-') c = '_';
        return name;
    });

}  // namespace
}  // namespace corvex::test
