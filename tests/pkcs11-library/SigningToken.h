// A token of a reader that signs with a key of its own after the user's log-in, through the built
// library's function list: for the tests that log in and out in one process or in several.
#pragma once

#include <string>
#include <vector>

#include "pkcs11/include/pkcs11_functions.h"

namespace corvex::test {

struct SigningToken {
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE key = 0;
    CK_MECHANISM_TYPE mechanism = 0;
    bool alwaysAuthenticate = false;
    std::string label;
};

inline std::string trimmedField(const CK_UTF8CHAR* field, std::size_t size) {
    std::string s(reinterpret_cast<const char*>(field), size);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The slots of the reader that hold a token.
inline std::vector<CK_SLOT_ID> readerTokens(CK_FUNCTION_LIST* f, const std::string& reader) {
    CK_ULONG count = 0;
    if (f->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK) return {};
    std::vector<CK_SLOT_ID> slots(count), found;
    if (f->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) return {};
    slots.resize(count);
    for (CK_SLOT_ID s : slots) {
        CK_SLOT_INFO info{};
        if (f->C_GetSlotInfo(s, &info) == CKR_OK &&
            trimmedField(info.slotDescription, sizeof info.slotDescription).rfind(reader, 0) == 0)
            found.push_back(s);
    }
    return found;
}

inline CK_RV loginAs(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_USER_TYPE user, const std::string& pin) {
    std::string copy = pin;
    return f->C_Login(session, user, reinterpret_cast<CK_UTF8CHAR*>(copy.data()), copy.size());
}

// A session on the slot with the user logged in, and its first signing private key (one that does
// not ask for its PIN each time when there is such a key): RSA with PKCS#1, EC with ECDSA. False
// when a step fails; the session is closed then.
inline bool openSigning(CK_FUNCTION_LIST* f, CK_SLOT_ID slot, const std::string& pin, SigningToken& out) {
    out = SigningToken{};
    out.slot = slot;
    CK_TOKEN_INFO info{};
    if (f->C_GetTokenInfo(slot, &info) != CKR_OK) return false;
    out.label = trimmedField(info.label, sizeof info.label);
    if (f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &out.session) != CKR_OK)
        return false;
    auto fail = [&] {
        f->C_CloseSession(out.session);
        out.session = 0;
        return false;
    };
    if (loginAs(f, out.session, CKU_USER, pin) != CKR_OK) return fail();
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_SIGN, &yes, sizeof yes}};
    CK_OBJECT_HANDLE keys[16];
    CK_ULONG n = 0;
    if (f->C_FindObjectsInit(out.session, t, 2) != CKR_OK) return fail();
    f->C_FindObjects(out.session, keys, 16, &n);
    f->C_FindObjectsFinal(out.session);
    bool chosen = false;
    for (CK_ULONG i = 0; i < n; ++i) {
        CK_KEY_TYPE type = 0;
        CK_BBOOL always = CK_FALSE;
        CK_ATTRIBUTE a[] = {{CKA_KEY_TYPE, &type, sizeof type}, {CKA_ALWAYS_AUTHENTICATE, &always, sizeof always}};
        if (f->C_GetAttributeValue(out.session, keys[i], a, 2) != CKR_OK) continue;
        if (type != CKK_RSA && type != CKK_EC) continue;
        if (chosen && (always == CK_TRUE || !out.alwaysAuthenticate)) continue;
        out.key = keys[i];
        out.mechanism = type == CKK_RSA ? CKM_RSA_PKCS : CKM_ECDSA;
        out.alwaysAuthenticate = always == CK_TRUE;
        chosen = true;
    }
    return chosen ? true : fail();
}

// One signature of 32 bytes, after the context-specific log-in when the key asks for it; a key
// that signs only what the card hashes (a qualified signature) with SHA-256 on top.
inline CK_RV signOnce(CK_FUNCTION_LIST* f, const SigningToken& t, const std::string& pin) {
    const CK_MECHANISM_TYPE hashing = t.mechanism == CKM_RSA_PKCS ? CKM_SHA256_RSA_PKCS : CKM_ECDSA_SHA256;
    CK_RV rv = CKR_GENERAL_ERROR;
    for (CK_MECHANISM_TYPE type : {t.mechanism, hashing}) {
        CK_MECHANISM m{type, nullptr, 0};
        if ((rv = f->C_SignInit(t.session, &m, t.key)) != CKR_OK) continue;
        if (t.alwaysAuthenticate && (rv = loginAs(f, t.session, CKU_CONTEXT_SPECIFIC, pin)) != CKR_OK) return rv;
        std::vector<CK_BYTE> data(32, 0x5A), signature(1024);
        CK_ULONG length = signature.size();
        if ((rv = f->C_Sign(t.session, data.data(), data.size(), signature.data(), &length)) == CKR_OK) return rv;
    }
    return rv;
}

}  // namespace corvex::test
