// A card pulled out while a write talks to it (an object made, a label set, an object
// destroyed, a key pair generated on the card), at each PC/SC call of the write in turn, on each
// family that takes the write: the answer is that the card went away, never a failure of the
// function or a state the card does not have.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cardemu/FakePcsc.h"
#include "cardemu/PivTestCard.h"
#include "cardemu/Pkcs15TestCard.h"
#include "cardemu/VeritraTestCard.h"
#include "pkcs11/include/pkcs11_functions.h"
#include "TokenSlots.h"

namespace {

using cardemu::FakePcsc;

const std::string kReader = "Card pulled during a write " + std::to_string(::getpid());

struct Family {
    const char* name;
    std::function<std::shared_ptr<cardemu::Card>()> make;
    const char* pin;
};

const Family kFamilies[] = {
    {"PKCS#15", [] { return std::make_shared<cardemu::Pkcs15TestCard>(); }, cardemu::Pkcs15TestCard::kUserPin},
    {"PIV", [] { return std::make_shared<cardemu::PivTestCard>(); }, cardemu::PivTestCard::kPin},
    {"Veritra", [] { return std::make_shared<cardemu::VeritraTestCard>(); }, cardemu::VeritraTestCard::kUserPin},
};

CK_BBOOL kTrue = CK_TRUE;

CK_OBJECT_HANDLE firstOf(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h, CK_OBJECT_CLASS cls) {
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_TOKEN, &kTrue, sizeof kTrue}};
    CK_OBJECT_HANDLE found = 0;
    CK_ULONG n = 0;
    if (f->C_FindObjectsInit(h, t, 2) != CKR_OK) return 0;
    f->C_FindObjects(h, &found, 1, &n);
    f->C_FindObjectsFinal(h);
    return n == 1 ? found : 0;
}

CK_RV createData(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h, CK_OBJECT_HANDLE& o) {
    CK_OBJECT_CLASS cls = CKO_DATA;
    char label[] = "pulled";
    CK_BYTE value[] = {1, 2, 3, 4};
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                        {CKA_TOKEN, &kTrue, sizeof kTrue},
                        {CKA_LABEL, label, sizeof label - 1},
                        {CKA_VALUE, value, sizeof value}};
    return f->C_CreateObject(h, t, 4, &o);
}

// The writes, each on a logged-in read-write session of the token: what the write works on is
// found or made first (prepare, before the pull), then the write runs.
struct Write {
    const char* name;
    std::function<CK_OBJECT_HANDLE(CK_FUNCTION_LIST*, CK_SESSION_HANDLE)> prepare;
    std::function<CK_RV(CK_FUNCTION_LIST*, CK_SESSION_HANDLE, CK_OBJECT_HANDLE)> run;
};

const auto kNothing = [](CK_FUNCTION_LIST*, CK_SESSION_HANDLE) -> CK_OBJECT_HANDLE { return 0; };
const auto kData = [](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h) -> CK_OBJECT_HANDLE {
    CK_OBJECT_HANDLE o = 0;
    return createData(f, h, o) == CKR_OK ? o : 0;
};

const Write kWrites[] = {
    {"C_CreateObject (data)", kNothing,
     [](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h, CK_OBJECT_HANDLE) {
         CK_OBJECT_HANDLE o = 0;
         return createData(f, h, o);
     }},
    {"C_SetAttributeValue (data label)", kData,
     [](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o) {
         if (o == 0) return CKR_FUNCTION_NOT_SUPPORTED;
         char label[] = "renamed";
         CK_ATTRIBUTE t[] = {{CKA_LABEL, label, sizeof label - 1}};
         return f->C_SetAttributeValue(h, o, t, 1);
     }},
    {"C_DestroyObject (certificate)", [](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h) { return firstOf(f, h, CKO_CERTIFICATE); },
     [](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o) {
         return o == 0 ? CKR_FUNCTION_NOT_SUPPORTED : f->C_DestroyObject(h, o);
     }},
    {"C_GenerateKeyPair (P-256)", kNothing,
     [](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h, CK_OBJECT_HANDLE) {
         CK_MECHANISM m{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
         CK_BYTE p256[] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
         CK_ATTRIBUTE pub[] = {{CKA_TOKEN, &kTrue, sizeof kTrue}, {CKA_EC_PARAMS, p256, sizeof p256}};
         CK_ATTRIBUTE priv[] = {{CKA_TOKEN, &kTrue, sizeof kTrue},
                                {CKA_PRIVATE, &kTrue, sizeof kTrue},
                                {CKA_SIGN, &kTrue, sizeof kTrue}};
         CK_OBJECT_HANDLE pubKey = 0, privKey = 0;
         return f->C_GenerateKeyPair(h, &m, pub, 2, priv, 3, &pubKey, &privKey);
     }},
};

struct Attempt {
    CK_RV rv = CKR_GENERAL_ERROR;
    std::vector<FakePcsc::Fn> calls;  // the PC/SC calls the write made
};

// The write on a fresh initialisation, logged in, with the card pulled at the call after
// `pullAt` ones (never when negative).
Attempt writeWithPullAt(const Family& family, const Write& write, int pullAt) {
    FakePcsc pcsc;
    pcsc.addReader(kReader);
    pcsc.insertCard(kReader, family.make());
    Attempt a;
    const enginetest::InitializedEngine engine;
    CK_FUNCTION_LIST* f = engine.f;
    if (f == nullptr) return a;
    const auto slots = enginetest::tokenSlots(f);
    CK_SESSION_HANDLE h = 0;
    if (slots.empty() || f->C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h) != CKR_OK)
        return a;
    std::string pin = family.pin;
    if (f->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size()) != CKR_OK) return a;
    const CK_OBJECT_HANDLE object = write.prepare(f, h);
    const std::size_t before = pcsc.cardCalls().size();
    if (pullAt >= 0) pcsc.pullCardAtCall(kReader, pullAt, FakePcsc::PullAnswer::Removed, false);
    a.rv = write.run(f, h, object);
    const std::vector<FakePcsc::Fn> calls = pcsc.cardCalls();
    a.calls.assign(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end());
    return a;
}

}  // namespace

TEST(CardPulledDuringWrite, TheAnswerIsThatTheCardWentAway) {
    const std::set<CK_RV> gone = {CKR_DEVICE_REMOVED, CKR_TOKEN_NOT_PRESENT, CKR_SESSION_HANDLE_INVALID};
    for (const Write& write : kWrites) {
        int families = 0;
        for (const Family& family : kFamilies) {
            const Attempt whole = writeWithPullAt(family, write, -1);
            // A family that does not take this write (no certificate, no generation on its card).
            if (whole.rv != CKR_OK) continue;
            ++families;
            const int count = static_cast<int>(whole.calls.size());
            EXPECT_GT(count, 0) << family.name << " " << write.name;
            for (int k = 0; k < count; ++k) {
                const Attempt a = writeWithPullAt(family, write, k);
                if (static_cast<int>(a.calls.size()) <= k) continue;
                // The card may have done all that was asked of it before it went (what is left
                // reads back what the write made).
                if (a.rv == CKR_OK) continue;
                EXPECT_TRUE(gone.count(a.rv)) << family.name << " " << write.name << ", pulled at call " << k + 1
                                              << " of " << count << " (PC/SC function " << a.calls[k] << "): 0x"
                                              << std::hex << a.rv;
            }
        }
        EXPECT_GE(families, 2) << write.name << ": too few families take it";
    }
}
