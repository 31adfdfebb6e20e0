// A library process of its own that writes objects on a token while another process reads it:
// one C_Initialize, the user logged in on the token of the label in the reader, then one command
// a line from standard input, each answered with one line on standard output.
//
//   pkcs11-object-writer READER TOKEN-LABEL PIN
//
//   data LABEL [FROM] a public data object, its value dataValueOf(FROM, else LABEL)
//                                                                            -> ok | fail RV
//   setvalue LABEL FROM   the one data object of that label takes the value dataValueOf(FROM)
//                                                                            -> ok | fail RV
//   cert LABEL        a certificate of subject CN=LABEL, CKA_ID = the label   -> ok | fail RV
//   keypair LABEL     an EC P-256 key pair generated on the card, both keys of that label and
//                     CKA_ID = the label                                     -> ok | fail RV
//   dhpair LABEL      as keypair, the private key also for ECDH             -> ok | fail RV
//   aes LABEL         an AES-128 secret key generated on the card, of that label and CKA_ID
//                                                                            -> ok | fail RV
//   destroy LABEL     every token object of that label                       -> ok N | fail RV
//   value LABEL [FROM]  whether the one data object of that label holds dataValueOf(FROM, else
//                     LABEL)
//                                                                            -> ok | other N | none N
//   admin             the card-management key of a new PIV card verified (3DES of the card's
//                     challenge, credential 2)                                -> ok | fail RV
//   pivpair ID        an EC P-256 key pair generated on the card, CKA_ID the hex bytes ID and
//                     no label (the card names its keys)                     -> ok | fail RV
//   pivcert ID LABEL  a certificate of subject CN=LABEL, CKA_ID the hex bytes ID
//                                                                            -> ok | fail RV
//   destroyid ID      every token object of CKA_ID the hex bytes ID          -> ok N | fail RV
//   labelid ID        the label of the private key of CKA_ID ID              -> ok LABEL | none
//   kept ID           whether the public key handle pivpair ID gave still names that key (its
//                     identifier read through it; the private key's handle ends with a log-in
//                     another program ended)                                 -> ok | fail RV
//   setpin OLD NEW    the user PIN changed (C_SetPIN), the log-in kept        -> ok | fail RV
//   logout            the user logged out (C_Logout)                         -> ok | fail RV
//   rounds N          N rounds: round r creates data "w-r<r>", every fourth also certificate
//                     "w-rc<r>", and destroys round r-2's data and round r-8's certificate; a
//                     pause of 10 ms after each round lets the reading process in
//                                                                            -> ok LABEL... | fail RV
#include <dlfcn.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pkcs11-library/CardChanges.h"
#include "pkcs11/include/pkcs11_functions.h"

namespace {

CK_FUNCTION_LIST* f = nullptr;
CK_SESSION_HANDLE session = 0;
void* module = nullptr;

std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The card-management key of a new PIV card (01..08 three times) answers the card's challenge.
CK_RV verifyManagementKey() {
    using Challenge = CK_RV (*)(CK_SESSION_HANDLE, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR);
    using Verify = CK_RV (*)(CK_SESSION_HANDLE, CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_ULONG_PTR);
    auto challenge = reinterpret_cast<Challenge>(::dlsym(module, "C_GetAuthenticationChallenge"));
    auto verify = reinterpret_cast<Verify>(::dlsym(module, "C_VerifyCredential"));
    if (!challenge || !verify) return CKR_FUNCTION_NOT_SUPPORTED;
    uint8_t random[8] = {};
    CK_ULONG length = sizeof random;
    if (const CK_RV rv = challenge(session, 2, random, &length); rv != CKR_OK) return rv;
    uint8_t key[24];
    for (int i = 0; i < 24; ++i) key[i] = static_cast<uint8_t>(i % 8 + 1);
    uint8_t response[16] = {};
    int out = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, key, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_EncryptUpdate(ctx, response, &out, random, static_cast<int>(length)) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return CKR_GENERAL_ERROR;
    CK_ULONG tries = 0;
    return verify(session, 2, response, static_cast<CK_ULONG>(out), &tries);
}

std::string trimmed(const CK_UTF8CHAR* field, std::size_t size) {
    std::string s(reinterpret_cast<const char*>(field), size);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

CK_SLOT_ID findSlot(const std::string& reader, const std::string& label) {
    CK_ULONG count = 0;
    if (f->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK) return 0;
    std::vector<CK_SLOT_ID> slots(count);
    if (f->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) return 0;
    slots.resize(count);
    for (CK_SLOT_ID slot : slots) {
        CK_SLOT_INFO info{};
        CK_TOKEN_INFO token{};
        if (f->C_GetSlotInfo(slot, &info) == CKR_OK &&
            trimmed(info.slotDescription, sizeof info.slotDescription).rfind(reader, 0) == 0 &&
            f->C_GetTokenInfo(slot, &token) == CKR_OK && trimmed(token.label, sizeof token.label) == label)
            return slot;
    }
    return 0;
}

CK_RV createData(const std::string& label, const std::string& from = {}) {
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    std::vector<uint8_t> value = corvex::test::dataValueOf(from.empty() ? label : from);
    std::string name = label, application = "corvex-test";
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                        {CKA_TOKEN, &yes, sizeof yes},
                        {CKA_PRIVATE, &no, sizeof no},
                        {CKA_LABEL, name.data(), name.size()},
                        {CKA_APPLICATION, application.data(), application.size()},
                        {CKA_VALUE, value.data(), value.size()}};
    CK_OBJECT_HANDLE handle = 0;
    return f->C_CreateObject(session, t, sizeof t / sizeof t[0], &handle);
}

CK_RV createCertificate(const std::string& label) {
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE type = CKC_X_509;
    CK_BBOOL yes = CK_TRUE;
    std::vector<uint8_t> value = corvex::test::certificateFor(label);
    std::vector<uint8_t> subject = corvex::test::certificateSubject(value);
    std::string name = label;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                        {CKA_CERTIFICATE_TYPE, &type, sizeof type},
                        {CKA_TOKEN, &yes, sizeof yes},
                        {CKA_LABEL, name.data(), name.size()},
                        {CKA_ID, name.data(), name.size()},
                        {CKA_SUBJECT, subject.data(), subject.size()},
                        {CKA_VALUE, value.data(), value.size()}};
    if (value.empty()) return CKR_GENERAL_ERROR;
    CK_OBJECT_HANDLE handle = 0;
    return f->C_CreateObject(session, t, sizeof t / sizeof t[0], &handle);
}

CK_RV generateKeyPair(const std::string& label, bool derive = false) {
    static const uint8_t kP256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
    CK_OBJECT_CLASS pub = CKO_PUBLIC_KEY, priv = CKO_PRIVATE_KEY;
    CK_KEY_TYPE ec = CKK_EC;
    CK_BBOOL yes = CK_TRUE;
    std::string name = label, id = label;
    CK_ATTRIBUTE publicTemplate[] = {{CKA_CLASS, &pub, sizeof pub},
                                     {CKA_KEY_TYPE, &ec, sizeof ec},
                                     {CKA_TOKEN, &yes, sizeof yes},
                                     {CKA_LABEL, name.data(), name.size()},
                                     {CKA_ID, id.data(), id.size()},
                                     {CKA_VERIFY, &yes, sizeof yes},
                                     {CKA_EC_PARAMS, const_cast<uint8_t*>(kP256), sizeof kP256}};
    CK_ATTRIBUTE privateTemplate[] = {{CKA_CLASS, &priv, sizeof priv},
                                      {CKA_KEY_TYPE, &ec, sizeof ec},
                                      {CKA_TOKEN, &yes, sizeof yes},
                                      {CKA_PRIVATE, &yes, sizeof yes},
                                      {CKA_LABEL, name.data(), name.size()},
                                      {CKA_ID, id.data(), id.size()},
                                      {CKA_SIGN, &yes, sizeof yes},
                                      {CKA_DERIVE, &yes, sizeof yes}};
    CK_MECHANISM mechanism{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE hPublic = 0, hPrivate = 0;
    return f->C_GenerateKeyPair(session, &mechanism, publicTemplate, 7, privateTemplate, derive ? 8 : 7, &hPublic,
                                &hPrivate);
}

std::map<std::vector<uint8_t>, std::pair<CK_OBJECT_HANDLE, CK_OBJECT_HANDLE>> generated;

CK_RV generatePivKeyPair(const std::vector<uint8_t>& id) {
    static const uint8_t kP256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
    CK_OBJECT_CLASS pub = CKO_PUBLIC_KEY, priv = CKO_PRIVATE_KEY;
    CK_KEY_TYPE ec = CKK_EC;
    CK_BBOOL yes = CK_TRUE;
    std::vector<uint8_t> value = id;
    CK_ATTRIBUTE publicTemplate[] = {{CKA_CLASS, &pub, sizeof pub},
                                     {CKA_KEY_TYPE, &ec, sizeof ec},
                                     {CKA_TOKEN, &yes, sizeof yes},
                                     {CKA_ID, value.data(), value.size()},
                                     {CKA_VERIFY, &yes, sizeof yes},
                                     {CKA_EC_PARAMS, const_cast<uint8_t*>(kP256), sizeof kP256}};
    CK_ATTRIBUTE privateTemplate[] = {{CKA_CLASS, &priv, sizeof priv}, {CKA_KEY_TYPE, &ec, sizeof ec},
                                      {CKA_TOKEN, &yes, sizeof yes},   {CKA_PRIVATE, &yes, sizeof yes},
                                      {CKA_ID, value.data(), value.size()}, {CKA_SIGN, &yes, sizeof yes}};
    CK_MECHANISM mechanism{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE hPublic = 0, hPrivate = 0;
    const CK_RV rv = f->C_GenerateKeyPair(session, &mechanism, publicTemplate, 6, privateTemplate, 6, &hPublic, &hPrivate);
    if (rv == CKR_OK) generated[id] = {hPublic, hPrivate};
    return rv;
}

CK_RV keptPair(const std::vector<uint8_t>& id) {
    const auto pair = generated.find(id);
    if (pair == generated.end()) return CKR_ARGUMENTS_BAD;
    for (CK_OBJECT_HANDLE h : {pair->second.first}) {
        uint8_t value[16] = {};
        CK_ATTRIBUTE a{CKA_ID, value, sizeof value};
        if (const CK_RV rv = f->C_GetAttributeValue(session, h, &a, 1); rv != CKR_OK) return rv;
        if (std::vector<uint8_t>(value, value + a.ulValueLen) != id) return CKR_GENERAL_ERROR;
    }
    return CKR_OK;
}

CK_RV createPivCertificate(const std::vector<uint8_t>& id, const std::string& label) {
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE type = CKC_X_509;
    CK_BBOOL yes = CK_TRUE;
    std::vector<uint8_t> value = corvex::test::certificateFor(label);
    std::vector<uint8_t> subject = corvex::test::certificateSubject(value);
    std::vector<uint8_t> identifier = id;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                        {CKA_CERTIFICATE_TYPE, &type, sizeof type},
                        {CKA_TOKEN, &yes, sizeof yes},
                        {CKA_ID, identifier.data(), identifier.size()},
                        {CKA_SUBJECT, subject.data(), subject.size()},
                        {CKA_VALUE, value.data(), value.size()}};
    if (value.empty()) return CKR_GENERAL_ERROR;
    CK_OBJECT_HANDLE handle = 0;
    return f->C_CreateObject(session, t, sizeof t / sizeof t[0], &handle);
}

// The token objects of the identifier (of the class, when one is given).
std::vector<CK_OBJECT_HANDLE> withId(const std::vector<uint8_t>& id, CK_OBJECT_CLASS cls = CK_UNAVAILABLE_INFORMATION) {
    std::vector<uint8_t> value = id;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE t[] = {{CKA_TOKEN, &yes, sizeof yes}, {CKA_ID, value.data(), value.size()}, {CKA_CLASS, &cls, sizeof cls}};
    std::vector<CK_OBJECT_HANDLE> out;
    if (f->C_FindObjectsInit(session, t, cls == CK_UNAVAILABLE_INFORMATION ? 2 : 3) != CKR_OK) return out;
    CK_OBJECT_HANDLE found[16];
    CK_ULONG n = 0;
    if (f->C_FindObjects(session, found, 16, &n) == CKR_OK) out.assign(found, found + n);
    f->C_FindObjectsFinal(session);
    return out;
}

CK_RV generateSecretKey(const std::string& label) {
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE aes = CKK_AES;
    CK_BBOOL yes = CK_TRUE;
    CK_ULONG length = 16;
    std::string name = label, id = label;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},         {CKA_KEY_TYPE, &aes, sizeof aes},
                        {CKA_TOKEN, &yes, sizeof yes},         {CKA_PRIVATE, &yes, sizeof yes},
                        {CKA_SENSITIVE, &yes, sizeof yes},     {CKA_VALUE_LEN, &length, sizeof length},
                        {CKA_ENCRYPT, &yes, sizeof yes},       {CKA_DECRYPT, &yes, sizeof yes},
                        {CKA_LABEL, name.data(), name.size()}, {CKA_ID, id.data(), id.size()}};
    CK_MECHANISM mechanism{CKM_AES_KEY_GEN, nullptr, 0};
    CK_OBJECT_HANDLE handle = 0;
    return f->C_GenerateKey(session, &mechanism, t, sizeof t / sizeof t[0], &handle);
}

CK_RV destroy(const std::string& label, int& count) {
    count = 0;
    std::string name = label;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE t[] = {{CKA_TOKEN, &yes, sizeof yes}, {CKA_LABEL, name.data(), name.size()}};
    CK_RV rv = f->C_FindObjectsInit(session, t, 2);
    if (rv != CKR_OK) return rv;
    CK_OBJECT_HANDLE found[16];
    CK_ULONG n = 0;
    rv = f->C_FindObjects(session, found, 16, &n);
    f->C_FindObjectsFinal(session);
    for (CK_ULONG i = 0; rv == CKR_OK && i < n; ++i) {
        rv = f->C_DestroyObject(session, found[i]);
        ++count;
    }
    return rv;
}

// The one data object of that label; 0 when there is none or more than one.
CK_OBJECT_HANDLE dataObjectOf(const std::string& label) {
    std::string name = label;
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_TOKEN, &yes, sizeof yes}, {CKA_LABEL, name.data(), name.size()}};
    if (f->C_FindObjectsInit(session, t, 3) != CKR_OK) return 0;
    CK_OBJECT_HANDLE found[2];
    CK_ULONG n = 0;
    if (f->C_FindObjects(session, found, 2, &n) != CKR_OK) n = 0;
    f->C_FindObjectsFinal(session);
    return n == 1 ? found[0] : 0;
}

CK_RV setValue(const std::string& label, const std::string& from) {
    const CK_OBJECT_HANDLE handle = dataObjectOf(label);
    if (handle == 0) return CKR_OBJECT_HANDLE_INVALID;
    std::vector<uint8_t> value = corvex::test::dataValueOf(from);
    CK_ATTRIBUTE a{CKA_VALUE, value.data(), value.size()};
    return f->C_SetAttributeValue(session, handle, &a, 1);
}

// The data objects of the label: "ok" when there is one and its value is that of from (else the
// label's), else "other N" (N objects, the first holding another value) or "none 0".
std::string checkValue(const std::string& label, const std::string& from = {}) {
    std::string name = label;
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_TOKEN, &yes, sizeof yes}, {CKA_LABEL, name.data(), name.size()}};
    if (f->C_FindObjectsInit(session, t, 3) != CKR_OK) return "none 0";
    CK_OBJECT_HANDLE found[16];
    CK_ULONG n = 0;
    if (f->C_FindObjects(session, found, 16, &n) != CKR_OK) n = 0;
    f->C_FindObjectsFinal(session);
    if (n == 0) return "none 0";
    CK_ATTRIBUTE a{CKA_VALUE, nullptr, 0};
    std::vector<uint8_t> value;
    if (f->C_GetAttributeValue(session, found[0], &a, 1) == CKR_OK) {
        value.resize(a.ulValueLen);
        a.pValue = value.data();
        if (f->C_GetAttributeValue(session, found[0], &a, 1) != CKR_OK) value.clear();
    }
    if (n == 1 && value == corvex::test::dataValueOf(from.empty() ? label : from)) return "ok";
    return "other " + std::to_string(n) + " " + std::string(value.begin(), value.end());
}

std::string failed(CK_RV rv, const std::string& what) {
    char line[96];
    std::snprintf(line, sizeof line, "fail %08lX %s", static_cast<unsigned long>(rv), what.c_str());
    return line;
}

std::string rounds(int n) {
    std::vector<std::string> live;
    auto drop = [&](const std::string& label) -> CK_RV {
        int count = 0;
        const CK_RV rv = destroy(label, count);
        std::erase(live, label);
        return rv;
    };
    for (int r = 1; r <= n; ++r) {
        const std::string data = "w-r" + std::to_string(r);
        if (const CK_RV rv = createData(data); rv != CKR_OK) return failed(rv, data);
        live.push_back(data);
        if (r % 4 == 0) {
            const std::string cert = "w-rc" + std::to_string(r);
            if (const CK_RV rv = createCertificate(cert); rv != CKR_OK) return failed(rv, cert);
            live.push_back(cert);
        }
        if (r > 2)
            if (const CK_RV rv = drop("w-r" + std::to_string(r - 2)); rv != CKR_OK) return failed(rv, "destroy");
        if (r > 8 && (r - 8) % 4 == 0)
            if (const CK_RV rv = drop("w-rc" + std::to_string(r - 8)); rv != CKR_OK) return failed(rv, "destroy");
        ::usleep(10000);
    }
    std::string answer = "ok";
    for (const std::string& label : live) answer += " " + label;
    return answer;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    module = ::dlopen(CORVEX_PKCS11_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    auto get = module ? reinterpret_cast<CK_C_GetFunctionList>(::dlsym(module, "C_GetFunctionList")) : nullptr;
    if (!get || get(&f) != CKR_OK || f->C_Initialize(nullptr) != CKR_OK) return 3;
    const CK_SLOT_ID slot = findSlot(argv[1], argv[2]);
    std::string pin = argv[3];
    if (slot == 0 || f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) != CKR_OK ||
        f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size()) != CKR_OK) {
        f->C_Finalize(nullptr);
        return 4;
    }
    std::cout << "ready" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream in(line);
        std::string command, argument, second;
        in >> command >> argument >> second;
        std::string answer;
        if (command == "data") {
            const CK_RV rv = createData(argument, second);
            answer = rv == CKR_OK ? "ok" : failed(rv, argument);
        } else if (command == "setvalue") {
            const CK_RV rv = setValue(argument, second);
            answer = rv == CKR_OK ? "ok" : failed(rv, argument);
        } else if (command == "cert") {
            const CK_RV rv = createCertificate(argument);
            answer = rv == CKR_OK ? "ok" : failed(rv, argument);
        } else if (command == "keypair") {
            const CK_RV rv = generateKeyPair(argument);
            answer = rv == CKR_OK ? "ok" : failed(rv, argument);
        } else if (command == "dhpair") {
            const CK_RV rv = generateKeyPair(argument, true);
            answer = rv == CKR_OK ? "ok" : failed(rv, argument);
        } else if (command == "aes") {
            const CK_RV rv = generateSecretKey(argument);
            answer = rv == CKR_OK ? "ok" : failed(rv, argument);
        } else if (command == "destroy") {
            int count = 0;
            const CK_RV rv = destroy(argument, count);
            answer = rv == CKR_OK ? "ok " + std::to_string(count) : failed(rv, argument);
        } else if (command == "value") {
            answer = checkValue(argument, second);
        } else if (command == "admin") {
            const CK_RV rv = verifyManagementKey();
            answer = rv == CKR_OK ? "ok" : failed(rv, command);
        } else if (command == "pivpair") {
            const CK_RV rv = generatePivKeyPair(fromHex(argument));
            answer = rv == CKR_OK ? "ok" : failed(rv, argument);
        } else if (command == "pivcert") {
            const CK_RV rv = createPivCertificate(fromHex(argument), second);
            answer = rv == CKR_OK ? "ok" : failed(rv, argument);
        } else if (command == "destroyid") {
            CK_RV rv = CKR_OK;
            int count = 0;
            for (CK_OBJECT_HANDLE h : withId(fromHex(argument))) {
                if (rv != CKR_OK) break;
                rv = f->C_DestroyObject(session, h);
                ++count;
            }
            answer = rv == CKR_OK ? "ok " + std::to_string(count) : failed(rv, argument);
        } else if (command == "kept") {
            const CK_RV rv = keptPair(fromHex(argument));
            answer = rv == CKR_OK ? "ok" : failed(rv, argument);
        } else if (command == "labelid") {
            const std::vector<CK_OBJECT_HANDLE> keys = withId(fromHex(argument), CKO_PRIVATE_KEY);
            char label[128] = {};
            CK_ATTRIBUTE a{CKA_LABEL, label, sizeof label};
            answer = keys.size() == 1 && f->C_GetAttributeValue(session, keys[0], &a, 1) == CKR_OK
                         ? "ok " + std::string(label, a.ulValueLen)
                         : "none";
        } else if (command == "rounds") {
            answer = rounds(std::stoi(argument));
        } else if (command == "setpin") {
            const CK_RV rv =
                f->C_SetPIN(session, reinterpret_cast<CK_UTF8CHAR*>(argument.data()), argument.size(),
                            reinterpret_cast<CK_UTF8CHAR*>(second.data()), second.size());
            answer = rv == CKR_OK ? "ok" : failed(rv, command);
        } else if (command == "logout") {
            const CK_RV rv = f->C_Logout(session);
            answer = rv == CKR_OK ? "ok" : failed(rv, command);
        } else {
            answer = failed(CKR_ARGUMENTS_BAD, command);
        }
        std::cout << answer << std::endl;
    }
    f->C_Logout(session);
    f->C_CloseSession(session);
    f->C_Finalize(nullptr);
    return 0;
}
