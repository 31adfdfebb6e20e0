// A card pulled out while a write talks to it (an object made or imported, a label set, an object
// destroyed, a key generated, unwrapped or derived, a PIN changed or set, the token initialised,
// typed or on the reader's PIN pad), at each PC/SC call of the write in turn, on each family that
// takes the write: the answer is that the card went away, never a failure of the function or a
// state the card does not have.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "TokenSlots.h"
#include "cardemu/FakePcsc.h"
#include "cardemu/IasEccCard.h"
#include "cardemu/PivTestCard.h"
#include "cardemu/Pkcs15TestCard.h"
#include "cardemu/VeritraTestCard.h"
#include "cardemu/VpcdCards.h"
#include "core/TempDir.h"
#include "pkcs11-library/CardChanges.h"
#include "pkcs11/include/pkcs11_functions.h"
#include "pkcs11/include/pkcs11_vendor.h"
#include "pkcs11/settings/ConfigurationLoader.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/settings/Pkcs11Settings.h"

namespace {

using cardemu::FakePcsc;
using Bytes = std::vector<uint8_t>;

const std::string kReader = "Card pulled during a write " + std::to_string(::getpid());

struct Family {
    const char* name;
    std::function<std::shared_ptr<cardemu::Card>()> make;
    const char* pin;
    const char* soPin;
    // The card-management key verified after the log-in: the PIV editions that take key and
    // certificate writes only then.
    bool managementKey;
};

const Family kFamilies[] = {
    {"PKCS#15", [] { return std::make_shared<cardemu::Pkcs15TestCard>(); }, cardemu::Pkcs15TestCard::kUserPin,
     cardemu::Pkcs15TestCard::kSoPin, false},
    {"IAS-ECC", [] { return cardemu::makeVpcdCard("iasecc"); }, cardemu::IasEccCard::kUserPin,
     cardemu::IasEccCard::kPuk, false},
    {"Veritra", [] { return std::make_shared<cardemu::VeritraTestCard>(); },
     cardemu::VeritraTestCard::kUserPin, cardemu::VeritraTestCard::kSoPin, false},
    {"PIV", [] { return std::make_shared<cardemu::PivTestCard>(); }, cardemu::PivTestCard::kPin,
     cardemu::PivTestCard::kPuk, false},
    {"PIV KWE", [] { return cardemu::makeVpcdCard("piv-kwe"); }, cardemu::PivTestCard::kPin,
     cardemu::PivTestCard::kPuk, true},
    {"e-Badge", [] { return cardemu::makeVpcdCard("ebadge"); }, cardemu::PivTestCard::kPin,
     cardemu::PivTestCard::kPuk, true},
};

const Family& family(const std::string& name) {
    for (const Family& f : kFamilies)
        if (name == f.name) return f;
    throw std::invalid_argument(name);
}

CK_BBOOL kTrue = CK_TRUE;
CK_BBOOL kFalse = CK_FALSE;
const Bytes kP256 = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
const Bytes kP384 = {0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x22};

CK_UTF8CHAR* text(std::string& s) {
    return reinterpret_cast<CK_UTF8CHAR*>(s.data());
}

// The card-management key's answer to its challenge (3DES of the card bench's key).
CK_RV verifyManagementKey(CK_SESSION_HANDLE h) {
    uint8_t challenge[8] = {};
    CK_ULONG length = sizeof challenge;
    if (const CK_RV rv = C_GetAuthenticationChallenge(h, 2, challenge, &length); rv != CKR_OK) return rv;
    const Bytes& key = cardemu::PivTestCard::kManagementKey;
    uint8_t response[16] = {};
    int out = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, key.data(), nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_EncryptUpdate(ctx, response, &out, challenge, static_cast<int>(length)) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return CKR_GENERAL_ERROR;
    CK_ULONG tries = 0;
    return C_VerifyCredential(h, 2, response, static_cast<CK_ULONG>(out), &tries);
}

// A fresh EC key of the curve: its private value and its uncompressed public point.
bool ecKey(const Bytes& params, Bytes& d, Bytes& point) {
    EVP_PKEY* key = EVP_EC_gen(params == kP384 ? "P-384" : "P-256");
    if (key == nullptr) return false;
    BIGNUM* priv = nullptr;
    uint8_t pub[256];
    std::size_t pubLength = 0;
    const bool ok =
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &priv) == 1 &&
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &pubLength) == 1;
    if (ok) {
        d.assign(static_cast<std::size_t>(params == kP384 ? 48 : 32), 0);
        BN_bn2binpad(priv, d.data(), static_cast<int>(d.size()));
        point.assign(pub, pub + pubLength);
    }
    BN_clear_free(priv);
    EVP_PKEY_free(key);
    return ok;
}

struct Call {
    CK_FUNCTION_LIST* f;
    CK_SLOT_ID slot;
    CK_SESSION_HANDLE h;
    const Family& family;
};

// What the write works on, found or made before the pull: an object, bytes for the write.
struct Prepared {
    bool ready = false;
    CK_OBJECT_HANDLE object = 0;
    Bytes bytes;
};

CK_OBJECT_HANDLE firstOf(const Call& c, CK_OBJECT_CLASS cls) {
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_TOKEN, &kTrue, sizeof kTrue}};
    CK_OBJECT_HANDLE found = 0;
    CK_ULONG n = 0;
    if (c.f->C_FindObjectsInit(c.h, t, 2) != CKR_OK) return 0;
    c.f->C_FindObjects(c.h, &found, 1, &n);
    c.f->C_FindObjectsFinal(c.h);
    return n == 1 ? found : 0;
}

CK_RV createData(const Call& c, CK_OBJECT_HANDLE& o) {
    CK_OBJECT_CLASS cls = CKO_DATA;
    char label[] = "pulled";
    CK_BYTE value[] = {1, 2, 3, 4};
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                        {CKA_TOKEN, &kTrue, sizeof kTrue},
                        {CKA_LABEL, label, sizeof label - 1},
                        {CKA_VALUE, value, sizeof value}};
    return c.f->C_CreateObject(c.h, t, 4, &o);
}

// A P-256 pair generated on the card under the one-byte CKA_ID, its private key for `use`
// (CKA_SIGN, CKA_DERIVE).
CK_RV generateP256(const Call& c, CK_BYTE idByte, CK_ATTRIBUTE_TYPE use, CK_OBJECT_HANDLE& privKey) {
    CK_MECHANISM m{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    CK_BYTE id[] = {idByte};
    CK_ATTRIBUTE pub[] = {{CKA_TOKEN, &kTrue, sizeof kTrue},
                          {CKA_ID, id, sizeof id},
                          {CKA_EC_PARAMS, const_cast<uint8_t*>(kP256.data()), kP256.size()}};
    CK_ATTRIBUTE priv[] = {{CKA_TOKEN, &kTrue, sizeof kTrue},
                           {CKA_PRIVATE, &kTrue, sizeof kTrue},
                           {CKA_ID, id, sizeof id},
                           {use, &kTrue, sizeof kTrue}};
    CK_OBJECT_HANDLE pubKey = 0;
    return c.f->C_GenerateKeyPair(c.h, &m, pub, 3, priv, 4, &pubKey, &privKey);
}

// A P-256 pair generated on the card whose private key agrees secrets.
CK_OBJECT_HANDLE generatedDerivingKey(const Call& c) {
    CK_OBJECT_HANDLE privKey = 0;
    return generateP256(c, 0x84, CKA_DERIVE, privKey) == CKR_OK ? privKey : 0;
}

// The card key of the session that agrees a secret (ECDH) without a log-in of its own (one
// generated in this process on a card that has none), and a peer point on its curve.
Prepared derivingKey(const Call& c) {
    Prepared p;
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_KEY_TYPE ec = CKK_EC;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                        {CKA_KEY_TYPE, &ec, sizeof ec},
                        {CKA_TOKEN, &kTrue, sizeof kTrue},
                        {CKA_DERIVE, &kTrue, sizeof kTrue}};
    CK_OBJECT_HANDLE keys[16];
    CK_ULONG n = 0;
    if (c.f->C_FindObjectsInit(c.h, t, 4) != CKR_OK) return p;
    c.f->C_FindObjects(c.h, keys, 16, &n);
    c.f->C_FindObjectsFinal(c.h);
    for (CK_ULONG i = 0; i < n && !p.ready; ++i) {
        CK_BBOOL always = CK_FALSE;
        uint8_t params[32];
        CK_ATTRIBUTE a[] = {{CKA_ALWAYS_AUTHENTICATE, &always, sizeof always},
                            {CKA_EC_PARAMS, params, sizeof params}};
        if (c.f->C_GetAttributeValue(c.h, keys[i], a, 2) != CKR_OK || always) continue;
        const Bytes curve(params, params + a[1].ulValueLen);
        Bytes d;
        if (curve != kP256 && curve != kP384) continue;
        p.ready = ecKey(curve, d, p.bytes);
        p.object = keys[i];
    }
    if (!p.ready) {
        Bytes d;
        p.object = generatedDerivingKey(c);
        p.ready = p.object != 0 && ecKey(kP256, d, p.bytes);
    }
    return p;
}

// A session AES key that unwraps, and an EC P-256 private key wrapped with it.
Prepared wrappedKey(const Call& c) {
    Prepared p;
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY, priv = CKO_PRIVATE_KEY;
    CK_KEY_TYPE aes = CKK_AES, ec = CKK_EC;
    Bytes value(16, 0x5C), d, point;
    CK_ATTRIBUTE aesTemplate[] = {
        {CKA_CLASS, &secret, sizeof secret}, {CKA_KEY_TYPE, &aes, sizeof aes},
        {CKA_TOKEN, &kFalse, sizeof kFalse}, {CKA_WRAP, &kTrue, sizeof kTrue},
        {CKA_UNWRAP, &kTrue, sizeof kTrue},  {CKA_VALUE, value.data(), value.size()}};
    if (c.f->C_CreateObject(c.h, aesTemplate, 6, &p.object) != CKR_OK || !ecKey(kP256, d, point)) return p;
    CK_ATTRIBUTE ecTemplate[] = {{CKA_CLASS, &priv, sizeof priv},
                                 {CKA_KEY_TYPE, &ec, sizeof ec},
                                 {CKA_TOKEN, &kFalse, sizeof kFalse},
                                 {CKA_EXTRACTABLE, &kTrue, sizeof kTrue},
                                 {CKA_EC_PARAMS, const_cast<uint8_t*>(kP256.data()), kP256.size()},
                                 {CKA_VALUE, d.data(), d.size()}};
    CK_OBJECT_HANDLE session = 0;
    if (c.f->C_CreateObject(c.h, ecTemplate, 6, &session) != CKR_OK) return p;
    CK_BYTE iv[16] = {};
    CK_MECHANISM m{CKM_AES_CBC_PAD, iv, sizeof iv};
    p.bytes.resize(512);
    CK_ULONG length = p.bytes.size();
    p.ready = c.f->C_WrapKey(c.h, &m, p.object, session, p.bytes.data(), &length) == CKR_OK;
    p.bytes.resize(length);
    c.f->C_DestroyObject(c.h, session);
    return p;
}

// The PIN of the family read backwards: another PIN of the same length and digits.
std::string otherPin(const char* pin) {
    std::string s = pin;
    std::reverse(s.begin(), s.end());
    return s;
}

// Who logs in before the write.
enum class Role { User, SecurityOfficer, Nobody };

// The writes: what the write works on is found or made first (prepare, before the pull), then
// the write runs; the families named take it (their unpulled write succeeds).
struct Write {
    const char* name;
    Role role;
    std::function<Prepared(const Call&)> prepare;
    std::function<CK_RV(const Call&, Prepared&)> run;
    std::vector<std::string> families;
};

const auto kNothing = [](const Call&) {
    Prepared p;
    p.ready = true;
    return p;
};

CK_RV importKey(const Call& c, CK_OBJECT_HANDLE& o) {
    Bytes d, point;
    if (!ecKey(kP256, d, point)) return CKR_GENERAL_ERROR;
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_KEY_TYPE ec = CKK_EC;
    CK_BYTE id[] = {0x82};
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                        {CKA_KEY_TYPE, &ec, sizeof ec},
                        {CKA_TOKEN, &kTrue, sizeof kTrue},
                        {CKA_PRIVATE, &kTrue, sizeof kTrue},
                        {CKA_SIGN, &kTrue, sizeof kTrue},
                        {CKA_ID, id, sizeof id},
                        {CKA_EC_PARAMS, const_cast<uint8_t*>(kP256.data()), kP256.size()},
                        {CKA_VALUE, d.data(), d.size()}};
    return c.f->C_CreateObject(c.h, t, 8, &o);
}

// The writes of objects and keys.
const Write kObjectWrites[] = {
    {"C_CreateObject (data)",
     Role::User,
     kNothing,
     [](const Call& c, Prepared&) {
         CK_OBJECT_HANDLE o = 0;
         return createData(c, o);
     },
     {"PKCS#15", "Veritra"}},
    {"C_CreateObject (certificate)",
     Role::User,
     kNothing,
     [](const Call& c, Prepared&) {
         CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
         CK_CERTIFICATE_TYPE type = CKC_X_509;
         Bytes value = corvex::test::certificateFor("pulled");
         Bytes subject = corvex::test::certificateSubject(value);
         CK_BYTE id[] = {0x83};
         CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                             {CKA_CERTIFICATE_TYPE, &type, sizeof type},
                             {CKA_TOKEN, &kTrue, sizeof kTrue},
                             {CKA_ID, id, sizeof id},
                             {CKA_SUBJECT, subject.data(), subject.size()},
                             {CKA_VALUE, value.data(), value.size()}};
         CK_OBJECT_HANDLE o = 0;
         return c.f->C_CreateObject(c.h, t, 6, &o);
     },
     {"PKCS#15", "IAS-ECC", "Veritra", "PIV KWE"}},
    {"C_CreateObject (EC private key import)",
     Role::User,
     kNothing,
     [](const Call& c, Prepared&) {
         CK_OBJECT_HANDLE o = 0;
         return importKey(c, o);
     },
     {"PKCS#15", "IAS-ECC", "Veritra", "PIV KWE"}},
    {"C_SetAttributeValue (data label)",
     Role::User,
     [](const Call& c) {
         Prepared p;
         p.ready = createData(c, p.object) == CKR_OK;
         return p;
     },
     [](const Call& c, Prepared& p) {
         char label[] = "renamed";
         CK_ATTRIBUTE t[] = {{CKA_LABEL, label, sizeof label - 1}};
         return c.f->C_SetAttributeValue(c.h, p.object, t, 1);
     },
     {"PKCS#15", "Veritra"}},
    {"C_DestroyObject (certificate)",
     Role::User,
     [](const Call& c) {
         Prepared p;
         p.object = firstOf(c, CKO_CERTIFICATE);
         p.ready = p.object != 0;
         return p;
     },
     [](const Call& c, Prepared& p) { return c.f->C_DestroyObject(c.h, p.object); },
     {"PKCS#15", "IAS-ECC", "Veritra", "PIV KWE"}},
    {"C_GenerateKeyPair (P-256)",
     Role::User,
     kNothing,
     [](const Call& c, Prepared&) {
         CK_OBJECT_HANDLE privKey = 0;
         return generateP256(c, 0x82, CKA_SIGN, privKey);
     },
     {"PKCS#15", "IAS-ECC", "Veritra", "PIV KWE"}},
    {"C_UnwrapKey (EC private key onto the card)",
     Role::User,
     wrappedKey,
     [](const Call& c, Prepared& p) {
         CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
         CK_KEY_TYPE ec = CKK_EC;
         CK_BYTE id[] = {0x82};
         CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},     {CKA_KEY_TYPE, &ec, sizeof ec},
                             {CKA_TOKEN, &kTrue, sizeof kTrue}, {CKA_PRIVATE, &kTrue, sizeof kTrue},
                             {CKA_SIGN, &kTrue, sizeof kTrue},  {CKA_ID, id, sizeof id}};
         CK_BYTE iv[16] = {};
         CK_MECHANISM m{CKM_AES_CBC_PAD, iv, sizeof iv};
         CK_OBJECT_HANDLE o = 0;
         return c.f->C_UnwrapKey(c.h, &m, p.object, p.bytes.data(), p.bytes.size(), t, 6, &o);
     },
     {"PKCS#15", "IAS-ECC", "Veritra", "PIV KWE"}},
    {"C_DeriveKey (ECDH with a card key)",
     Role::User,
     derivingKey,
     [](const Call& c, Prepared& p) {
         CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
         CK_KEY_TYPE generic = CKK_GENERIC_SECRET;
         CK_ULONG length = 32;
         CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                             {CKA_KEY_TYPE, &generic, sizeof generic},
                             {CKA_TOKEN, &kFalse, sizeof kFalse},
                             {CKA_VALUE_LEN, &length, sizeof length}};
         CK_ECDH1_DERIVE_PARAMS params{CKD_NULL, 0, nullptr, static_cast<CK_ULONG>(p.bytes.size()),
                                       p.bytes.data()};
         CK_MECHANISM m{CKM_ECDH1_DERIVE, &params, sizeof params};
         CK_OBJECT_HANDLE o = 0;
         return c.f->C_DeriveKey(c.h, &m, p.object, t, 4, &o);
     },
     {"Veritra", "PIV", "PIV KWE"}},
};

// The PIN writes, typed.
const Write kPinWrites[] = {
    {"C_SetPIN (typed)",
     Role::User,
     kNothing,
     [](const Call& c, Prepared&) {
         std::string old = c.family.pin, changed = otherPin(c.family.pin);
         return c.f->C_SetPIN(c.h, text(old), old.size(), text(changed), changed.size());
     },
     {"PKCS#15", "IAS-ECC", "Veritra", "PIV", "PIV KWE", "e-Badge"}},
    {"C_InitPIN (typed)",
     Role::SecurityOfficer,
     kNothing,
     [](const Call& c, Prepared&) {
         std::string pin = otherPin(c.family.pin);
         return c.f->C_InitPIN(c.h, text(pin), pin.size());
     },
     {"PKCS#15", "IAS-ECC", "Veritra", "PIV", "e-Badge"}},
};

// The re-initialisation of the token, which wipes the card.
const Write kInitWrites[] = {
    {"C_InitToken",
     Role::Nobody,
     kNothing,
     [](const Call& c, Prepared&) {
         std::string so = c.family.soPin;
         CK_UTF8CHAR label[32];
         std::fill(std::begin(label), std::end(label), ' ');
         std::copy_n("Wiped", 5, label);
         return c.f->C_InitToken(c.slot, text(so), so.size(), label);
     },
     {"IAS-ECC", "Veritra"}},
    // The PIV editions that wipe their keys under the card-management key, given no SO PIN.
    {"C_InitToken (card-management key)",
     Role::User,
     kNothing,
     [](const Call& c, Prepared&) {
         CK_UTF8CHAR label[32];
         std::fill(std::begin(label), std::end(label), ' ');
         std::copy_n("Wiped", 5, label);
         return c.f->C_InitToken(c.slot, nullptr, 0, label);
     },
     {"PIV KWE", "e-Badge"}},
};

// The PIN writes on the reader's PIN pad.
const Write kPinPadWrites[] = {
    {"C_SetPIN (PIN pad)",
     Role::User,
     kNothing,
     [](const Call& c, Prepared&) { return c.f->C_SetPIN(c.h, nullptr, 0, nullptr, 0); },
     {"PKCS#15", "IAS-ECC", "Veritra", "PIV", "PIV KWE", "e-Badge"}},
    {"C_InitPIN (PIN pad)",
     Role::SecurityOfficer,
     kNothing,
     [](const Call& c, Prepared&) { return c.f->C_InitPIN(c.h, nullptr, 0); },
     {"PKCS#15", "IAS-ECC", "Veritra", "PIV", "e-Badge"}},
};

// The library settings with the reader's PIN pad on and no dialog, in place while this lives;
// the engine keeps the settings it was made with alive.
class PinPadSettings {
public:
    PinPadSettings() {
        CK_FUNCTION_LIST* f = nullptr;
        C_GetFunctionList(&f);
        const std::string file = m_dir.file("corvex.cfg");
        chipcore::test::TempDir::write(file,
                                       "<Settings Type=\"Settings\" Version=\"1.0\">"
                                       "<Property Name=\"EnablePinPad\">true</Property>"
                                       "<Property Name=\"AllowUI\">false</Property></Settings>");
        m_before = corvex::pkcs11::gSettings.release();
        corvex::pkcs11::gSettings = std::make_unique<corvex::pkcs11::Pkcs11Settings>(
            corvex::pkcs11::ConfigurationLoader::getInstance().loadConfiguration({file}));
        if (m_before) corvex::pkcs11::gSettings->setVirtualSlot(m_before->useVirtualSlot());
    }
    ~PinPadSettings() { corvex::pkcs11::gSettings.reset(m_before); }
    PinPadSettings(const PinPadSettings&) = delete;
    PinPadSettings& operator=(const PinPadSettings&) = delete;

private:
    chipcore::test::TempDir m_dir;
    corvex::pkcs11::Pkcs11Settings* m_before = nullptr;
};

// A reader whose PIN pad verifies and modifies directly, its user's entry answered with sw.
std::function<void(FakePcsc&)> pinPad(Bytes sw = {0x90, 0x00}) {
    return [sw](FakePcsc& pcsc) {
        pcsc.setFeatures(kReader, {0x06, 0x04, 0x00, 0x00, 0x00, 0x06, 0x07, 0x04, 0x00, 0x00, 0x00, 0x07});
        pcsc.setControlAnswer(6, sw);
        pcsc.setControlAnswer(7, sw);
    };
}

struct Attempt {
    CK_RV rv = CKR_GENERAL_ERROR;
    std::string failed;               // the step before the write that failed
    std::vector<FakePcsc::Fn> calls;  // the PC/SC calls the write made
};

// The write on a fresh initialisation with the reader as `reader` sets it up, logged in as the
// write asks, with the card pulled at the call after `pullAt` ones (never when negative); `before`
// runs just before the write.
Attempt writeWithPullAt(const Family& family, const Write& write,
                        const std::function<void(FakePcsc&)>& reader, int pullAt,
                        const std::function<void(FakePcsc&)>& before = {}) {
    FakePcsc pcsc;
    pcsc.addReader(kReader);
    if (reader) reader(pcsc);
    pcsc.insertCard(kReader, family.make());
    Attempt a;
    auto failed = [&a](const char* step) {
        a.failed = step;
        return a;
    };
    const enginetest::InitializedEngine engine;
    CK_FUNCTION_LIST* f = engine.f;
    if (f == nullptr) return failed("C_Initialize");
    const auto slots = enginetest::tokenSlots(f);
    CK_SESSION_HANDLE h = 0;
    if (slots.empty() ||
        f->C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h) != CKR_OK)
        return failed("C_OpenSession");
    const Call call{f, slots[0], h, family};
    if (write.role != Role::Nobody) {
        std::string pin = write.role == Role::User ? family.pin : family.soPin;
        const CK_USER_TYPE user = write.role == Role::User ? CKU_USER : CKU_SO;
        if (f->C_Login(h, user, text(pin), pin.size()) != CKR_OK) return failed("C_Login");
        if (family.managementKey && verifyManagementKey(h) != CKR_OK) return failed("the management key");
    }
    Prepared prepared = write.prepare(call);
    if (!prepared.ready) return failed("the preparation");
    if (before) before(pcsc);
    const std::size_t start = pcsc.cardCalls().size();
    if (pullAt >= 0) pcsc.pullCardAtCall(kReader, pullAt, FakePcsc::PullAnswer::Removed, false);
    a.rv = write.run(call, prepared);
    const std::vector<FakePcsc::Fn> calls = pcsc.cardCalls();
    a.calls.assign(calls.begin() + static_cast<std::ptrdiff_t>(start), calls.end());
    return a;
}

// The calls a write is pulled at: every one of a short write; of a long one (a token's wipe
// makes over a thousand) the first 64, the last 16 and 160 spread between, so that a run stays
// within its time in the sanitizer build.
std::vector<int> pullPoints(int count) {
    constexpr int kWhole = 240, kFirst = 64, kLast = 16, kSpread = 160;
    std::vector<int> points;
    if (count <= kWhole) {
        for (int k = 0; k < count; ++k) points.push_back(k);
        return points;
    }
    for (int k = 0; k < kFirst; ++k) points.push_back(k);
    const int span = count - kFirst - kLast;
    for (int i = 0; i < kSpread; ++i) points.push_back(kFirst + i * span / kSpread);
    for (int k = count - kLast; k < count; ++k) points.push_back(k);
    return points;
}

template <std::size_t N>
void pullAtEveryCall(const Write (&writes)[N], const std::function<void(FakePcsc&)>& reader = {}) {
    const std::set<CK_RV> gone = {CKR_DEVICE_REMOVED, CKR_TOKEN_NOT_PRESENT, CKR_SESSION_HANDLE_INVALID};
    for (const Write& write : writes) {
        for (const std::string& name : write.families) {
            const Family& fam = family(name);
            const std::string cell = std::string(fam.name) + " " + write.name;
            const Attempt whole = writeWithPullAt(fam, write, reader, -1);
            if (!whole.failed.empty() || whole.rv != CKR_OK || whole.calls.empty()) {
                ADD_FAILURE() << cell << ": the family does not take the write (" << whole.failed << " 0x"
                              << std::hex << whole.rv << ")";
                continue;
            }
            const int count = static_cast<int>(whole.calls.size());
            // The first few pulls answered otherwise, and how many.
            std::ostringstream wrong;
            int wrongs = 0;
            for (int k : pullPoints(count)) {
                const Attempt a = writeWithPullAt(fam, write, reader, k);
                if (a.failed.empty() && static_cast<int>(a.calls.size()) <= k) continue;
                // The card may have done all that was asked of it before it went (what is left
                // reads back what the write made).
                if (a.failed.empty() && (a.rv == CKR_OK || gone.count(a.rv))) continue;
                if (++wrongs > 5) continue;
                wrong << "\n  pulled at call " << k + 1 << " of " << count;
                if (!a.failed.empty())
                    wrong << ": " << a.failed << " failed before the write";
                else
                    wrong << " (PC/SC function " << a.calls[k] << "): 0x" << std::hex << a.rv << std::dec;
            }
            EXPECT_EQ(wrongs, 0) << cell << wrong.str();
        }
    }
}

}  // namespace

TEST(CardPulledDuringWrite, ObjectAndKeyWritesAnswerThatTheCardWentAway) {
    pullAtEveryCall(kObjectWrites);
}

TEST(CardPulledDuringWrite, PinWritesAnswerThatTheCardWentAway) {
    pullAtEveryCall(kPinWrites);
}

TEST(CardPulledDuringWrite, TokenInitialisationAnswersThatTheCardWentAway) {
    pullAtEveryCall(kInitWrites);
}

TEST(CardPulledDuringWrite, PinPadWritesAnswerThatTheCardWentAway) {
    const PinPadSettings settings;
    pullAtEveryCall(kPinPadWrites, pinPad());
}

// With the card in its reader, the PIN pad's own answers stay its own: the user's wrong PIN, the
// user's time-out or cancel at the pad, the reader's time-out.
TEST(CardPulledDuringWrite, PinPadAnswersWithTheCardInPlaceStayTheirOwn) {
    const PinPadSettings settings;
    struct Case {
        const char* name;
        Bytes sw;
        LONG fault;
        CK_RV rv;
    };
    const Case cases[] = {
        {"wrong PIN", {0x63, 0xC2}, 0, CKR_PIN_INCORRECT},
        {"the user's time-out", {0x64, 0x00}, 0, CKR_CANCEL},
        {"cancelled at the pad", {0x64, 0x01}, 0, CKR_CANCEL},
        {"the reader's time-out", {0x90, 0x00}, static_cast<LONG>(SCARD_E_TIMEOUT), CKR_GENERAL_ERROR},
    };
    for (const Write& write : kPinPadWrites)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(write.name) + ", " + c.name);
            const LONG fault = c.fault;
            const Attempt a =
                writeWithPullAt(family("PKCS#15"), write, pinPad(c.sw), -1, [fault](FakePcsc& pcsc) {
                    // The reader's features are asked first, then the pad waits for its user.
                    if (fault == 0) return;
                    pcsc.failNext(FakePcsc::Control, 0);
                    pcsc.failNext(FakePcsc::Control, fault);
                });
            ASSERT_EQ(a.failed, "");
            EXPECT_EQ(a.rv, c.rv);
        }
}
