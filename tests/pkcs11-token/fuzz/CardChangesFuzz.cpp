// libFuzzer target over what follows another program's change of the card (Token::followCardChanges,
// the reload of the card's directories, Token::mergeCardFiles and the check of a write or a key
// against the card), through the exported functions: every input is a card insertion of its own,
// the PKCS#15 card with its two tokens (the user PIN's and the signature PIN's, over one reader),
// listed and written by a library instance with the shared cache on. A write on one token is what
// the other token's list must follow, as it would follow another process's; the card itself may
// move its marker of the last update and rename its data object at every read, and the patch
// script changes its answers (renames, swaps and shrinks its directory files between listings).
//
// Head (cardemu::FuzzInput): byte 0 the card (bit 0 a new marker at every read, bit 1 the data
// object "Demo data" renamed at every read of its directory, bit 2 the library initialised
// without threads of its own, so that every call first catches up with the reader); each byte
// after it one call, at most 24: bit 3 the token (0 the user PIN's, logged in; 1 the signature
// PIN's), bits 0-2 the call: 0 a listing of every token object with its label, value and public
// key read, 1 a data object created, 2 the first data object relabelled, 3 its value changed,
// 4 it destroyed, 5 a signature with the first private key, 6 an EC key pair generated, 7 a
// value read through a handle of the first listing; bit 4 the object made (1, 6) under the one
// label and CKA_ID "again" whatever the call, with a value of its own, so that an object is made
// again under the label and identifier of one before it; bit 5 a certificate made instead of a
// data object (1); bit 6 the first private key and the first certificate destroyed instead of
// the data object (4).
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cardemu/FakePcsc.h"
#include "cardemu/PatchedCard.h"
#include "cardemu/ChangingPkcs15Card.h"
#include "cardemu/Pkcs15TestCard.h"
#include "pkcs11/include/pkcs11_functions.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Not the identity target's reader: the two may run side by side over one shared cache.
constexpr const char* kReader = "Fuzz Changes Reader 00 00";
constexpr std::size_t kMaxCalls = 24;

cardemu::FakePcsc& pcsc() { return cardemu::FakePcsc::ofProcess(kReader); }

CK_FUNCTION_LIST* f = nullptr;

std::vector<CK_OBJECT_HANDLE> find(CK_SESSION_HANDLE session, CK_OBJECT_CLASS cls, bool classed) {
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE t[] = {{CKA_TOKEN, &yes, sizeof yes}, {CKA_CLASS, &cls, sizeof cls}};
    std::vector<CK_OBJECT_HANDLE> out;
    if (f->C_FindObjectsInit(session, t, classed ? 2 : 1) != CKR_OK) return out;
    CK_OBJECT_HANDLE found[32];
    CK_ULONG n = 0;
    while (out.size() < 256 && f->C_FindObjects(session, found, 32, &n) == CKR_OK && n > 0) out.insert(out.end(), found, found + n);
    f->C_FindObjectsFinal(session);
    return out;
}

void read(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE handle) {
    uint8_t value[4096];
    CK_ATTRIBUTE a[] = {{CKA_LABEL, value, 256}, {CKA_VALUE, value + 256, sizeof value - 256}};
    f->C_GetAttributeValue(session, handle, a, 2);
    // A key's public value, of a private key too: what tells a key made again from the one read.
    for (const CK_ATTRIBUTE_TYPE type : {CKA_PUBLIC_KEY_INFO, CKA_MODULUS, CKA_EC_POINT}) {
        CK_ATTRIBUTE k{type, value, sizeof value};
        f->C_GetAttributeValue(session, handle, &k, 1);
    }
}

void setText(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE handle, CK_ATTRIBUTE_TYPE type, const std::string& text) {
    std::string copy = text;
    CK_ATTRIBUTE a{type, copy.data(), copy.size()};
    f->C_SetAttributeValue(session, handle, &a, 1);
}

// A self-signed certificate whose serial number is the call's: each made again has another value.
Bytes certificate(long serial) {
    static EVP_PKEY* key = EVP_EC_gen("P-256");
    Bytes out;
    X509* x = X509_new();
    if (!key || !x) __builtin_trap();
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("again"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key);
    if (X509_sign(x, key, EVP_sha256()) > 0) {
        const int n = i2d_X509(x, nullptr);
        if (n > 0) {
            out.resize(static_cast<std::size_t>(n));
            unsigned char* at = out.data();
            i2d_X509(x, &at);
        }
    }
    X509_free(x);
    return out;
}

void createCertificate(CK_SESSION_HANDLE session, const std::string& label, long serial) {
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE type = CKC_X_509;
    CK_BBOOL yes = CK_TRUE;
    std::string name = label;
    Bytes value = certificate(serial);
    if (value.empty()) return;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},         {CKA_CERTIFICATE_TYPE, &type, sizeof type},
                        {CKA_TOKEN, &yes, sizeof yes},         {CKA_LABEL, name.data(), name.size()},
                        {CKA_ID, name.data(), name.size()},    {CKA_VALUE, value.data(), value.size()}};
    CK_OBJECT_HANDLE handle = 0;
    f->C_CreateObject(session, t, 6, &handle);
}

void destroyFirst(CK_SESSION_HANDLE session, CK_OBJECT_CLASS cls) {
    const std::vector<CK_OBJECT_HANDLE> objects = find(session, cls, true);
    if (!objects.empty()) f->C_DestroyObject(session, objects.front());
}

void createData(CK_SESSION_HANDLE session, const std::string& label, std::size_t call) {
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    std::string name = label, application = "fuzz", value = "value of " + label + " " + std::to_string(call);
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},           {CKA_TOKEN, &yes, sizeof yes},
                        {CKA_PRIVATE, &no, sizeof no},           {CKA_LABEL, name.data(), name.size()},
                        {CKA_APPLICATION, application.data(), application.size()},
                        {CKA_VALUE, value.data(), value.size()}};
    CK_OBJECT_HANDLE handle = 0;
    f->C_CreateObject(session, t, 6, &handle);
}

void sign(CK_SESSION_HANDLE session) {
    const std::vector<CK_OBJECT_HANDLE> keys = find(session, CKO_PRIVATE_KEY, true);
    if (keys.empty()) return;
    CK_KEY_TYPE type = 0;
    CK_ATTRIBUTE a{CKA_KEY_TYPE, &type, sizeof type};
    if (f->C_GetAttributeValue(session, keys.front(), &a, 1) != CKR_OK) return;
    CK_MECHANISM mechanism{type == CKK_EC ? CKM_ECDSA : CKM_SHA256_RSA_PKCS, nullptr, 0};
    if (f->C_SignInit(session, &mechanism, keys.front()) != CKR_OK) return;
    uint8_t data[32] = {1, 2, 3};
    uint8_t out[512];
    CK_ULONG length = sizeof out;
    f->C_Sign(session, data, sizeof data, out, &length);
}

void generate(CK_SESSION_HANDLE session, const std::string& label, bool identified) {
    static const uint8_t kP256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
    CK_OBJECT_CLASS pub = CKO_PUBLIC_KEY, priv = CKO_PRIVATE_KEY;
    CK_KEY_TYPE ec = CKK_EC;
    CK_BBOOL yes = CK_TRUE;
    std::string name = label;
    CK_ATTRIBUTE publicTemplate[] = {{CKA_CLASS, &pub, sizeof pub}, {CKA_KEY_TYPE, &ec, sizeof ec},
                                     {CKA_TOKEN, &yes, sizeof yes}, {CKA_LABEL, name.data(), name.size()},
                                     {CKA_EC_PARAMS, const_cast<uint8_t*>(kP256), sizeof kP256},
                                     {CKA_ID, name.data(), name.size()}};
    CK_ATTRIBUTE privateTemplate[] = {{CKA_CLASS, &priv, sizeof priv}, {CKA_KEY_TYPE, &ec, sizeof ec},
                                      {CKA_TOKEN, &yes, sizeof yes}, {CKA_PRIVATE, &yes, sizeof yes},
                                      {CKA_LABEL, name.data(), name.size()}, {CKA_SIGN, &yes, sizeof yes},
                                      {CKA_ID, name.data(), name.size()}};
    CK_MECHANISM mechanism{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE hPublic = 0, hPrivate = 0;
    const CK_ULONG extra = identified ? 1 : 0;
    f->C_GenerateKeyPair(session, &mechanism, publicTemplate, 5 + extra, privateTemplate, 6 + extra, &hPublic,
                         &hPrivate);
}

}  // namespace

// An input here runs the whole library and touches tens of thousands of coverage features; the
// entropic schedule's bookkeeping of each feature's frequency took more of the time per input
// than the library itself (about 45 per cent under perf, twice the inputs a second without it).
// Off unless the command line chooses.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    for (int i = 1; i < *argc; ++i)
        if (std::string((*argv)[i]).rfind("-entropic=", 0) == 0) return 0;
    static std::vector<char*> args;
    static char off[] = "-entropic=0";
    args.assign(*argv, *argv + *argc);
    args.push_back(off);
    args.push_back(nullptr);
    *argv = args.data();
    ++*argc;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const cardemu::FuzzInput input(data, size);
    auto card = std::make_unique<cardemu::ChangingPkcs15Card>();
    card->newMarker = input.at(0) & 0x01;
    card->relabel = input.at(0) & 0x02;
    pcsc().insertCard(kReader, std::make_shared<cardemu::OwnedPatchedCard>(std::move(card),
                                                           Bytes(input.script, input.script + input.scriptSize)));

    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_LIBRARY_CANT_CREATE_OS_THREADS | CKF_OS_LOCKING_OK;
    const bool threadless = (input.at(0) & 0x04) != 0;
    if (C_GetFunctionList(&f) != CKR_OK || f->C_Initialize(threadless ? &args : nullptr) != CKR_OK) __builtin_trap();
    CK_ULONG count = 0;
    std::vector<CK_SLOT_ID> slots;
    if (f->C_GetSlotList(CK_TRUE, nullptr, &count) == CKR_OK && count > 0) {
        slots.resize(count);
        if (f->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) count = 0;
        slots.resize(count);
    }
    CK_SESSION_HANDLE sessions[2] = {0, 0};
    for (std::size_t i = 0; i < 2 && i < slots.size(); ++i)
        f->C_OpenSession(slots[i], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &sessions[i]);
    std::string pin = cardemu::Pkcs15TestCard::kUserPin;
    if (sessions[0] != 0) f->C_Login(sessions[0], CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());

    std::vector<CK_OBJECT_HANDLE> first;
    for (std::size_t i = 1; i < input.headSize && i <= kMaxCalls; ++i) {
        const uint8_t call = input.head[i];
        const CK_SESSION_HANDLE session = sessions[(call >> 3) & 1];
        if (session == 0) continue;
        const bool again = (call & 0x10) != 0;
        const std::string label = again ? std::string("again") : "f" + std::to_string(i);
        switch (call & 7) {
        case 0: {
            const std::vector<CK_OBJECT_HANDLE> all = find(session, 0, false);
            for (const CK_OBJECT_HANDLE h : all) read(session, h);
            if (first.empty()) first = all;
            break;
        }
        case 1:
            if (call & 0x20)
                createCertificate(session, label, static_cast<long>(i));
            else
                createData(session, label, i);
            break;
        case 4:
            if (call & 0x40) {
                destroyFirst(session, CKO_PRIVATE_KEY);
                destroyFirst(session, CKO_CERTIFICATE);
                break;
            }
            [[fallthrough]];
        case 2:
        case 3: {
            const std::vector<CK_OBJECT_HANDLE> objects = find(session, CKO_DATA, true);
            if (objects.empty()) break;
            if ((call & 7) == 4)
                f->C_DestroyObject(session, objects.front());
            else
                setText(session, objects.front(), (call & 7) == 2 ? CKA_LABEL : CKA_VALUE, label);
            break;
        }
        case 5: sign(session); break;
        case 6: generate(session, label, again); break;
        default:
            for (const CK_OBJECT_HANDLE h : first) read(session, h);
            break;
        }
    }
    f->C_Finalize(nullptr);
    pcsc().removeCard(kReader);
    return 0;
}
