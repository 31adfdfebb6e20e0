// libFuzzer target over what the provider takes from its caller and from the card in one
// operation: the C_GetAttributeValue template filling, the mechanism parameters of the sign and
// cipher operations (PSS, OAEP, IV and GCM parameters, MAC lengths), and the card's answer to a
// signature or a decipherment (the ECDSA signature that TokenSigner::finish reformats).
//
// The engine runs once per process over the PKCS#15 test card in a reader of the scripted PC/SC
// service, with the user logged in. Input: an operation byte, an object or key index, a mechanism
// index, a parameter length and the parameter bytes, then the data; for the operations with a
// card answer, the data is also what the card answers (with 9000) to PSO.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cardemu/FakePcsc.h"
#include "cardemu/Pkcs15TestCard.h"
#include "pkcs11/include/pkcs11_functions.h"
#include "pkcs11-engine/TokenSlots.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The PKCS#15 test card, whose PSO answers can be replaced by the input's bytes.
class AnsweringCard : public cardemu::Pkcs15TestCard {
public:
    Bytes psoAnswer;

protected:
    Bytes execute(const Command& c) override {
        if (c.ins == 0x2A && !psoAnswer.empty()) return psoAnswer;
        return Pkcs15TestCard::execute(c);
    }
};

struct Engine {
    cardemu::FakePcsc pcsc;
    std::shared_ptr<AnsweringCard> card = std::make_shared<AnsweringCard>();
    CK_FUNCTION_LIST* f = nullptr;
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE session = 0;
    std::vector<CK_OBJECT_HANDLE> objects;
    std::vector<CK_OBJECT_HANDLE> privateKeys;
    std::vector<CK_OBJECT_HANDLE> publicKeys;
    CK_OBJECT_HANDLE aes = 0;
    CK_OBJECT_HANDLE hmac = 0;

    Engine() {
        pcsc.addReader("Fuzz Reader 00 00");
        pcsc.insertCard("Fuzz Reader 00 00", card);
        if (C_GetFunctionList(&f) != CKR_OK || f->C_Initialize(nullptr) != CKR_OK) __builtin_trap();
        open();
    }

    // A session with the user logged in, the card's objects and two session keys.
    void open() {
        const std::vector<CK_SLOT_ID> slots = enginetest::tokenSlots(f);
        if (slots.empty()) __builtin_trap();
        slot = slots.front();
        if (f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) != CKR_OK)
            __builtin_trap();
        login();
        objects = find(nullptr, 0);
        CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE byClass = {CKA_CLASS, &cls, sizeof cls};
        privateKeys = find(&byClass, 1);
        cls = CKO_PUBLIC_KEY;
        publicKeys = find(&byClass, 1);
        aes = secretKey(CKK_AES, 16);
        hmac = secretKey(CKK_GENERIC_SECRET, 32);
        if (privateKeys.empty() || publicKeys.empty() || !aes || !hmac) __builtin_trap();
    }

    void login() {
        std::string pin = cardemu::Pkcs15TestCard::kUserPin;
        f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
    }

    // Each input starts from the same state: an earlier one may have left an operation active
    // (its card answer failed half-way), the user logged out or the session closed.
    void ready() {
        CK_SESSION_INFO info{};
        if (f->C_GetSessionInfo(session, &info) != CKR_OK) {
            f->C_CloseAllSessions(slot);
            open();
            return;
        }
        if (info.state != CKS_RW_USER_FUNCTIONS) login();
        Bytes out(4096);
        const uint8_t one = 0;
        CK_ULONG n = out.size();
        f->C_Sign(session, const_cast<uint8_t*>(&one), 1, out.data(), &n);
        n = out.size();
        f->C_Encrypt(session, const_cast<uint8_t*>(&one), 1, out.data(), &n);
        n = out.size();
        f->C_Decrypt(session, const_cast<uint8_t*>(&one), 1, out.data(), &n);
    }

    // The engine's threads stop before the scripted service goes.
    ~Engine() {
        if (f) f->C_Finalize(nullptr);
    }

    std::vector<CK_OBJECT_HANDLE> find(CK_ATTRIBUTE* t, CK_ULONG n) {
        std::vector<CK_OBJECT_HANDLE> out(64);
        CK_ULONG count = 0;
        if (f->C_FindObjectsInit(session, t, n) != CKR_OK) return {};
        f->C_FindObjects(session, out.data(), out.size(), &count);
        f->C_FindObjectsFinal(session);
        out.resize(count);
        return out;
    }

    CK_OBJECT_HANDLE secretKey(CK_KEY_TYPE type, std::size_t length) {
        CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
        CK_BBOOL yes = CK_TRUE;
        const Bytes value(length, 0x4B);
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                            {CKA_KEY_TYPE, &type, sizeof type},
                            {CKA_VALUE, const_cast<uint8_t*>(value.data()), value.size()},
                            {CKA_ENCRYPT, &yes, sizeof yes},
                            {CKA_DECRYPT, &yes, sizeof yes},
                            {CKA_SIGN, &yes, sizeof yes},
                            {CKA_VERIFY, &yes, sizeof yes}};
        CK_OBJECT_HANDLE h = 0;
        return f->C_CreateObject(session, t, sizeof t / sizeof t[0], &h) == CKR_OK ? h : 0;
    }
};

Engine& engine() {
    static Engine e;
    return e;
}

// The input read front to back; bytes past the end read as zero.
struct Reader {
    const uint8_t* data;
    std::size_t size;
    uint8_t byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    CK_ULONG number() {
        CK_ULONG v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return v;
    }
    Bytes take(std::size_t n) {
        const std::size_t k = n < size ? n : size;
        Bytes out(data, data + k);
        data += k;
        size -= k;
        return out;
    }
    Bytes rest() { return take(size); }
};

// C_GetAttributeValue with a template from the input: each entry a type (an index into the common
// types, or a raw value), and a buffer of the length it claims, or none.
void attributes(Reader& in) {
    static const CK_ATTRIBUTE_TYPE kTypes[] = {
        CKA_CLASS,         CKA_TOKEN,        CKA_PRIVATE,   CKA_LABEL,           CKA_VALUE,     CKA_ID,
        CKA_KEY_TYPE,      CKA_MODULUS,      CKA_PUBLIC_EXPONENT, CKA_EC_PARAMS, CKA_EC_POINT,  CKA_SUBJECT,
        CKA_ISSUER,        CKA_SERIAL_NUMBER, CKA_SENSITIVE, CKA_EXTRACTABLE,    CKA_SIGN,      CKA_DECRYPT,
        CKA_CERTIFICATE_TYPE, CKA_UNIQUE_ID, CKA_ALLOWED_MECHANISMS, CKA_PRIVATE_EXPONENT, CKA_APPLICATION,
        CKA_OBJECT_ID};
    Engine& e = engine();
    if (e.objects.empty()) return;
    const CK_OBJECT_HANDLE object = e.objects[in.byte() % e.objects.size()];
    const std::size_t count = in.byte() % 16;
    std::vector<CK_ATTRIBUTE> t(count);
    std::vector<Bytes> buffers(count);
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t kind = in.byte();
        t[i].type = (kind & 0x80) ? in.number() : kTypes[kind % (sizeof kTypes / sizeof kTypes[0])];
        const std::size_t length = ((std::size_t(in.byte()) << 8) | in.byte()) % 4096;
        if (kind & 0x40) {
            t[i].pValue = nullptr;
            t[i].ulValueLen = length;
        } else {
            buffers[i].assign(length, 0xA5);
            t[i].pValue = buffers[i].empty() ? nullptr : buffers[i].data();
            t[i].ulValueLen = length;
        }
    }
    const CK_RV rv = e.f->C_GetAttributeValue(e.session, object, t.data(), count);
    // What was filled never goes past the buffer the template gave.
    for (std::size_t i = 0; i < count; ++i) {
        if (t[i].pValue && t[i].ulValueLen != CK_UNAVAILABLE_INFORMATION && t[i].ulValueLen > buffers[i].size())
            __builtin_trap();
    }
    (void)rv;
}

// A mechanism and its parameter built from the input. Parameters with pointers are built as
// structures that point into the input's bytes; the others are the bytes as they stand.
struct Mechanism {
    CK_MECHANISM m{};
    Bytes raw;
    Bytes source;
    CK_RSA_PKCS_OAEP_PARAMS oaep{};
    CK_GCM_PARAMS gcm{};
    Bytes iv, aad;
};

void buildParameter(Mechanism& mech, Reader& in) {
    const std::size_t length = in.byte();
    switch (mech.m.mechanism) {
        case CKM_RSA_PKCS_OAEP:
            mech.oaep.hashAlg = in.number();
            mech.oaep.mgf = in.number();
            mech.oaep.source = in.byte() & 1 ? CKZ_DATA_SPECIFIED : 0;
            mech.source = in.take(length % 64);
            mech.oaep.pSourceData = mech.source.empty() ? nullptr : mech.source.data();
            mech.oaep.ulSourceDataLen = mech.source.size();
            mech.m.pParameter = &mech.oaep;
            mech.m.ulParameterLen = (length & 0x80) ? length % sizeof mech.oaep : sizeof mech.oaep;
            break;
        case CKM_AES_GCM:
            mech.iv = in.take(length % 32);
            mech.aad = in.take(in.byte() % 32);
            mech.gcm.pIv = mech.iv.empty() ? nullptr : mech.iv.data();
            mech.gcm.ulIvLen = mech.iv.size();
            mech.gcm.ulIvBits = mech.iv.size() * 8;
            mech.gcm.pAAD = mech.aad.empty() ? nullptr : mech.aad.data();
            mech.gcm.ulAADLen = mech.aad.size();
            mech.gcm.ulTagBits = in.byte();
            mech.m.pParameter = &mech.gcm;
            mech.m.ulParameterLen = (length & 0x80) ? length % sizeof mech.gcm : sizeof mech.gcm;
            break;
        default:
            mech.raw = in.take(length);
            mech.m.pParameter = mech.raw.empty() ? nullptr : mech.raw.data();
            mech.m.ulParameterLen = mech.raw.size();
            break;
    }
}

void sign(Reader& in, bool withCardAnswer) {
    static const CK_MECHANISM_TYPE kSign[] = {CKM_RSA_PKCS,        CKM_SHA256_RSA_PKCS, CKM_RSA_PKCS_PSS,
                                              CKM_SHA256_RSA_PKCS_PSS, CKM_SHA384_RSA_PKCS_PSS, CKM_ECDSA,
                                              CKM_ECDSA_SHA256,    CKM_SHA256_HMAC,     CKM_SHA256_HMAC_GENERAL,
                                              CKM_AES_CMAC,        CKM_AES_CMAC_GENERAL};
    Engine& e = engine();
    const uint8_t keyIndex = in.byte();
    Mechanism mech;
    mech.m.mechanism = kSign[in.byte() % (sizeof kSign / sizeof kSign[0])];
    buildParameter(mech, in);
    CK_OBJECT_HANDLE key = e.privateKeys[keyIndex % e.privateKeys.size()];
    if (mech.m.mechanism == CKM_AES_CMAC || mech.m.mechanism == CKM_AES_CMAC_GENERAL) key = e.aes;
    if (mech.m.mechanism == CKM_SHA256_HMAC || mech.m.mechanism == CKM_SHA256_HMAC_GENERAL) key = e.hmac;
    Bytes data = in.rest();
    if (withCardAnswer) {
        e.card->psoAnswer = data;
        e.card->psoAnswer.push_back(0x90);
        e.card->psoAnswer.push_back(0x00);
    }
    if (e.f->C_SignInit(e.session, &mech.m, key) == CKR_OK) {
        Bytes signature(1024);
        CK_ULONG n = signature.size();
        e.f->C_Sign(e.session, data.data(), data.size(), signature.data(), &n);
        if (n > 1024 && n != CK_UNAVAILABLE_INFORMATION) __builtin_trap();
    }
    e.card->psoAnswer.clear();
}

void cipher(Reader& in, bool decrypt) {
    static const CK_MECHANISM_TYPE kCipher[] = {CKM_RSA_PKCS, CKM_RSA_PKCS_OAEP, CKM_RSA_X_509, CKM_AES_CBC_PAD,
                                                CKM_AES_CBC,  CKM_AES_ECB,       CKM_AES_GCM};
    Engine& e = engine();
    const uint8_t keyIndex = in.byte();
    Mechanism mech;
    mech.m.mechanism = kCipher[in.byte() % (sizeof kCipher / sizeof kCipher[0])];
    buildParameter(mech, in);
    const bool symmetric = mech.m.mechanism >= CKM_AES_ECB;
    const std::vector<CK_OBJECT_HANDLE>& keys = decrypt ? e.privateKeys : e.publicKeys;
    const CK_OBJECT_HANDLE key = symmetric ? e.aes : keys[keyIndex % keys.size()];
    Bytes data = in.rest();
    if (decrypt && !symmetric) {
        // The card's answer to the decipherment is the data again.
        e.card->psoAnswer = data;
        e.card->psoAnswer.push_back(0x90);
        e.card->psoAnswer.push_back(0x00);
    }
    const CK_RV init = decrypt ? e.f->C_DecryptInit(e.session, &mech.m, key) : e.f->C_EncryptInit(e.session, &mech.m, key);
    if (init == CKR_OK) {
        Bytes out(data.size() + 1024);
        CK_ULONG n = out.size();
        if (decrypt) {
            e.f->C_Decrypt(e.session, data.data(), data.size(), out.data(), &n);
        } else {
            e.f->C_Encrypt(e.session, data.data(), data.size(), out.data(), &n);
        }
        if (n > out.size() && n != CK_UNAVAILABLE_INFORMATION) __builtin_trap();
    }
    e.card->psoAnswer.clear();
}

// The call log beside the binary (its configuration logs the parameter lines) is emptied now and
// then, so that a long run does not fill the disk.
void trimLog() {
    static unsigned calls = 0;
    if (++calls % 2000 != 0) return;
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return;
    std::string dir(exe, static_cast<std::size_t>(n));
    dir = dir.substr(0, dir.rfind('/')) + "/fuzz-log";
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(d)) {
            if (entry->d_name[0] != '.') truncate((dir + "/" + entry->d_name).c_str(), 0);
        }
        closedir(d);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    trimLog();
    if (size == 0) return 0;
    engine().ready();
    Reader in{data + 1, size - 1};
    switch (data[0] % 5) {
        case 0: attributes(in); break;
        case 1: sign(in, false); break;
        case 2: sign(in, true); break;
        case 3: cipher(in, false); break;
        default: cipher(in, true); break;
    }
    return 0;
}
