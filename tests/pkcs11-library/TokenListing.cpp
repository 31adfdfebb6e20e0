// A library process of its own for the tests that need one: loads the built library, lists every
// token of the reader named on the command line with its objects and prints them, one line each,
// then finalises and exits (0 when every call succeeded).
//
//   pkcs11-token-listing [--host engine|providers] READER
//   pkcs11-token-listing --initialize-only      C_Initialize, C_GetInfo and C_Finalize alone
//   pkcs11-token-listing --sign PIN READER      logs in on the reader's first token and signs once
//   pkcs11-token-listing --sign-after-pull PIN READER
//                                               the same up to C_SignInit, then prints "ready" and
//                                               waits for a line on its input (the card pulled
//                                               meanwhile), then prints what the calls answer:
//                                               "sign <rv> session <rv> slot <flags> token <rv>
//                                               threads <n> event <rv> <slot or 0> listed <slot>"
//   pkcs11-token-listing --read-after-pull PIN READER
//                                               the same up to the line, then reads the key's
//                                               attributes until they are refused (5 s at most)
//                                               and prints "read <rv> threads <n>"
//   pkcs11-token-listing --sessions N READER    opens and closes N sessions on the reader's first
//                                               token, one after the other
//   pkcs11-token-listing --open-after-pull PIN READER
//                                               opens and closes a session, prints "ready", waits
//                                               for a line, then opens and closes sessions until
//                                               the opening is refused (5 s at most) and prints
//                                               "open <rv> after <ms>"
//
//   token <label> | <serial number>
//   object <class> | <label> | <id> | <value> | <modulus> | <EC point>      (hexadecimal bytes)
//
// --host sets OpenSSL up as a host application may before it loads the library: "engine" makes
// libp11's pkcs11 engine (the file named by PKCS11_ENGINE) the default for everything, as
// `openssl -engine pkcs11` does; "providers" loads the null provider alone into the default
// library context, so that nothing can be fetched from it. Exit 3: that setup failed.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <dlfcn.h>
#include <openssl/engine.h>
#include <openssl/provider.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pkcs11/include/pkcs11_functions.h"

namespace {

// The host's provider, unloaded before the process ends.
OSSL_PROVIDER* hostProvider = nullptr;

bool hostOpenSsl(const std::string& mode) {
    if (mode == "providers") return (hostProvider = OSSL_PROVIDER_load(nullptr, "null")) != nullptr;
    if (mode != "engine") return false;
    const char* path = std::getenv("PKCS11_ENGINE");
    ENGINE* e = ENGINE_by_id("dynamic");
    if (!path || !e) return false;
    const bool loaded = ENGINE_ctrl_cmd_string(e, "SO_PATH", path, 0) == 1 &&
                        ENGINE_ctrl_cmd_string(e, "ID", "pkcs11", 0) == 1 &&
                        ENGINE_ctrl_cmd_string(e, "LOAD", nullptr, 0) == 1 &&
                        ENGINE_ctrl_cmd_string(e, "MODULE_PATH", CORVEX_PKCS11_LIBRARY, 0) == 1 &&
                        ENGINE_init(e) == 1;
    const bool made = loaded && ENGINE_set_default(e, ENGINE_METHOD_ALL) == 1;
    if (loaded) ENGINE_finish(e);
    ENGINE_free(e);
    return made;
}

std::string hex(const std::vector<CK_BYTE>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (CK_BYTE b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

std::string text(const CK_UTF8CHAR* field, std::size_t size) {
    std::string s(reinterpret_cast<const char*>(field), size);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The attribute's value; empty when the object has none or does not show it.
std::vector<CK_BYTE> attribute(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                               CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE a = {type, nullptr, 0};
    if (f->C_GetAttributeValue(session, object, &a, 1) != CKR_OK || a.ulValueLen == CK_UNAVAILABLE_INFORMATION)
        return {};
    std::vector<CK_BYTE> value(a.ulValueLen);
    a.pValue = value.data();
    if (f->C_GetAttributeValue(session, object, &a, 1) != CKR_OK) return {};
    value.resize(a.ulValueLen);
    return value;
}

CK_RV listToken(CK_FUNCTION_LIST* f, CK_SLOT_ID slot) {
    CK_TOKEN_INFO info{};
    CK_RV rv = f->C_GetTokenInfo(slot, &info);
    if (rv != CKR_OK) return rv;
    std::printf("token %s | %s\n", text(info.label, sizeof info.label).c_str(),
                text(info.serialNumber, sizeof info.serialNumber).c_str());
    CK_SESSION_HANDLE session = 0;
    if ((rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session)) != CKR_OK) return rv;
    std::vector<CK_OBJECT_HANDLE> objects;
    rv = f->C_FindObjectsInit(session, nullptr, 0);
    for (CK_ULONG found = 1; rv == CKR_OK && found > 0;) {
        CK_OBJECT_HANDLE batch[32];
        rv = f->C_FindObjects(session, batch, 32, &found);
        if (rv == CKR_OK) objects.insert(objects.end(), batch, batch + found);
    }
    if (rv == CKR_OK) rv = f->C_FindObjectsFinal(session);
    for (CK_OBJECT_HANDLE object : objects) {
        const std::vector<CK_BYTE> label = attribute(f, session, object, CKA_LABEL);
        std::printf("object %s | %s | %s | %s | %s | %s\n", hex(attribute(f, session, object, CKA_CLASS)).c_str(),
                    std::string(label.begin(), label.end()).c_str(), hex(attribute(f, session, object, CKA_ID)).c_str(),
                    hex(attribute(f, session, object, CKA_VALUE)).c_str(),
                    hex(attribute(f, session, object, CKA_MODULUS)).c_str(),
                    hex(attribute(f, session, object, CKA_EC_POINT)).c_str());
    }
    const CK_RV closed = f->C_CloseSession(session);
    return rv != CKR_OK ? rv : closed;
}

// The first slot of the reader with a token; 0 when there is none.
CK_SLOT_ID readerSlot(CK_FUNCTION_LIST* f, const std::string& reader) {
    CK_ULONG count = 0;
    if (f->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK) return 0;
    std::vector<CK_SLOT_ID> slots(count);
    if (f->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) return 0;
    slots.resize(count);
    for (CK_SLOT_ID slot : slots) {
        CK_SLOT_INFO info{};
        if (f->C_GetSlotInfo(slot, &info) == CKR_OK &&
            text(info.slotDescription, sizeof info.slotDescription).rfind(reader, 0) == 0)
            return slot;
    }
    return 0;
}

// The threads of this process (the program has none of its own).
unsigned long threadCount() {
    unsigned long threads = 0;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "Threads: %lu", &threads) == 1) break;
        std::fclose(status);
    }
    return threads;
}

// A log-in and one signature with the first private key that signs without a log-in of its own;
// afterPull, readAfterPull: see the usage above.
int sign(CK_FUNCTION_LIST* f, const std::string& reader, std::string pin, bool afterPull, bool readAfterPull) {
    const CK_SLOT_ID slot = readerSlot(f, reader);
    if (slot == 0) return 1;
    CK_SESSION_HANDLE session = 0;
    if (f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK) return 1;
    if (f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size()) != CKR_OK) return 1;
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE wanted[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_SIGN, &yes, sizeof yes}};
    CK_OBJECT_HANDLE keys[16];
    CK_ULONG found = 0;
    if (f->C_FindObjectsInit(session, wanted, 2) != CKR_OK || f->C_FindObjects(session, keys, 16, &found) != CKR_OK ||
        f->C_FindObjectsFinal(session) != CKR_OK)
        return 1;
    CK_MECHANISM mechanism{0, nullptr, 0};
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    for (CK_ULONG i = 0; i < found && key == CK_INVALID_HANDLE; ++i) {
        CK_KEY_TYPE type = 0;
        CK_BBOOL always = CK_FALSE;
        CK_ATTRIBUTE a[] = {{CKA_KEY_TYPE, &type, sizeof type}, {CKA_ALWAYS_AUTHENTICATE, &always, sizeof always}};
        if (f->C_GetAttributeValue(session, keys[i], a, 2) != CKR_OK || always) continue;
        if (type != CKK_RSA && type != CKK_EC) continue;
        mechanism.mechanism = type == CKK_RSA ? CKM_SHA256_RSA_PKCS : CKM_ECDSA_SHA256;
        key = keys[i];
    }
    if (key == CK_INVALID_HANDLE || f->C_SignInit(session, &mechanism, key) != CKR_OK) return 1;
    if (afterPull) {
        std::printf("ready\n");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin)) return 1;
    }
    if (readAfterPull) {
        // Answered from memory: the session learns of its card's going without a watcher.
        CK_KEY_TYPE type = 0;
        CK_ATTRIBUTE a[] = {{CKA_KEY_TYPE, &type, sizeof type}};
        CK_RV read = CKR_OK;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while ((read = f->C_GetAttributeValue(session, key, a, 1)) == CKR_OK && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::printf("read 0x%lX threads %lu\n", static_cast<unsigned long>(read), threadCount());
        return 0;
    }
    std::vector<CK_BYTE> data(32, 0x5A), signature(512);
    CK_ULONG length = signature.size();
    const CK_RV result = f->C_Sign(session, data.data(), data.size(), signature.data(), &length);
    if (!afterPull) return result == CKR_OK && f->C_CloseSession(session) == CKR_OK ? 0 : 1;
    CK_SESSION_INFO sessionInfo{};
    const CK_RV state = f->C_GetSessionInfo(session, &sessionInfo);
    CK_SLOT_INFO slotInfo{};
    const CK_RV slotRv = f->C_GetSlotInfo(slot, &slotInfo);
    CK_TOKEN_INFO tokenInfo{};
    const CK_RV token = f->C_GetTokenInfo(slot, &tokenInfo);
    const unsigned long threads = threadCount();
    CK_SLOT_ID event = 0;
    const CK_RV waited = f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &event, nullptr);
    std::printf("sign 0x%lX session 0x%lX slot 0x%lX token 0x%lX threads %lu event 0x%lX %lu listed %lu\n",
                static_cast<unsigned long>(result), static_cast<unsigned long>(state),
                slotRv == CKR_OK ? static_cast<unsigned long>(slotInfo.flags) : 0xFFFFFFFFUL,
                static_cast<unsigned long>(token), threads, static_cast<unsigned long>(waited),
                static_cast<unsigned long>(waited == CKR_OK ? event : 0), static_cast<unsigned long>(slot));
    return 0;
}

// N sessions opened and closed in turn on the reader's first token; with afterPull see the usage.
int sessions(CK_FUNCTION_LIST* f, const std::string& reader, long n, bool afterPull) {
    const CK_SLOT_ID slot = readerSlot(f, reader);
    if (slot == 0) return 1;
    auto cycle = [&] {
        CK_SESSION_HANDLE session = 0;
        const CK_RV rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
        return rv == CKR_OK ? f->C_CloseSession(session) : rv;
    };
    for (long i = 0; i < n; ++i)
        if (cycle() != CKR_OK) return 1;
    if (!afterPull) return 0;
    std::printf("ready\n");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin)) return 1;
    const auto start = std::chrono::steady_clock::now();
    CK_RV rv = CKR_OK;
    while ((rv = cycle()) == CKR_OK && std::chrono::steady_clock::now() < start + std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("open 0x%lX after %ld\n", static_cast<unsigned long>(rv), static_cast<long>(ms));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool host = argc == 4 && std::string(argv[1]) == "--host";
    const bool initializeOnly = argc == 2 && std::string(argv[1]) == "--initialize-only";
    const bool signOnce = argc == 4 && std::string(argv[1]) == "--sign";
    const bool signAfterPull = argc == 4 && std::string(argv[1]) == "--sign-after-pull";
    const bool readAfterPull = argc == 4 && std::string(argv[1]) == "--read-after-pull";
    const bool sessionCycles = argc == 4 && std::string(argv[1]) == "--sessions";
    const bool openAfterPull = argc == 4 && std::string(argv[1]) == "--open-after-pull";
    if (argc != 2 && !host && !signOnce && !signAfterPull && !readAfterPull && !sessionCycles && !openAfterPull) {
        std::fprintf(stderr, "usage: pkcs11-token-listing [--host engine|providers | --sign PIN | --sign-after-pull PIN | "
                             "--read-after-pull PIN | --sessions N | --open-after-pull PIN] "
                             "READER\n");
        return 2;
    }
    if (host && !hostOpenSsl(argv[2])) {
        std::fprintf(stderr, "pkcs11-token-listing: OpenSSL host setup %s failed\n", argv[2]);
        return 3;
    }
    const std::string reader = argv[argc - 1];
    // Left loaded until the process ends, as applications do.
    void* handle = ::dlopen(CORVEX_PKCS11_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    auto getFunctionList =
        handle ? reinterpret_cast<CK_C_GetFunctionList>(::dlsym(handle, "C_GetFunctionList")) : nullptr;
    CK_FUNCTION_LIST* f = nullptr;
    if (getFunctionList == nullptr || getFunctionList(&f) != CKR_OK || f == nullptr) {
        std::fprintf(stderr, "pkcs11-token-listing: cannot load %s\n", CORVEX_PKCS11_LIBRARY);
        return 2;
    }
    CK_RV rv = f->C_Initialize(nullptr);
    if (initializeOnly) {
        CK_INFO info{};
        if (rv == CKR_OK) rv = f->C_GetInfo(&info);
        const CK_RV finalized = f->C_Finalize(nullptr);
        return rv == CKR_OK && finalized == CKR_OK ? 0 : 1;
    }
    if (sessionCycles || openAfterPull) {
        const long n = sessionCycles ? std::strtol(argv[2], nullptr, 10) : 1;
        const int status = rv == CKR_OK ? sessions(f, reader, n, openAfterPull) : 1;
        const CK_RV finalized = f->C_Finalize(nullptr);
        return status == 0 && finalized == CKR_OK ? 0 : 1;
    }
    if (signOnce || signAfterPull || readAfterPull) {
        const int signedStatus =
            rv == CKR_OK ? sign(f, reader, argv[2], signAfterPull || readAfterPull, readAfterPull) : 1;
        const CK_RV finalized = f->C_Finalize(nullptr);
        return signedStatus == 0 && finalized == CKR_OK ? 0 : 1;
    }
    CK_ULONG count = 0;
    std::vector<CK_SLOT_ID> slots;
    if (rv == CKR_OK) rv = f->C_GetSlotList(CK_TRUE, nullptr, &count);
    slots.resize(count);
    if (rv == CKR_OK) rv = f->C_GetSlotList(CK_TRUE, slots.data(), &count);
    slots.resize(count);
    for (std::size_t i = 0; rv == CKR_OK && i < slots.size(); ++i) {
        CK_SLOT_INFO info{};
        if ((rv = f->C_GetSlotInfo(slots[i], &info)) != CKR_OK) break;
        // The reader's slots, its virtual slots ("<reader> #k") too.
        if (text(info.slotDescription, sizeof info.slotDescription).rfind(reader, 0) != 0) continue;
        rv = listToken(f, slots[i]);
    }
    const CK_RV finalized = f->C_Finalize(nullptr);
    if (rv != CKR_OK) std::fprintf(stderr, "pkcs11-token-listing: 0x%08lX\n", static_cast<unsigned long>(rv));
    if (hostProvider != nullptr) OSSL_PROVIDER_unload(hostProvider);
    return rv == CKR_OK && finalized == CKR_OK ? 0 : 1;
}
