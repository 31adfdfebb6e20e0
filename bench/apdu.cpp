// What each client operation costs on the card: the built library loaded as applications load
// it, the emulated card in the vpcd reader of a running pcscd counting the APDUs and bytes it is
// sent and answers. One row per operation with its wall time, each against its limits; the
// program exits non-zero when a row fails or goes over a limit.
//
//   bench-apdu [--library PATH] [--peer PATH] [--reader NAME] [--card NAME] [--port N] [--trace]
//
// On the PIV cards shaped like the field's (--card piv-ac, piv-noapt, piv-short, ...) the rows of
// a peer module (--peer, OpenSC's by default) run beside ours, each in a process of its own, and
// the program fails when ours needs more APDUs than the peer for the same client operation.
//
// --port is the TCP port of the vpcd driver (else $VPCD_PORT, else the driver's default).
// --trace prints the commands each row sent (header, the file a SELECT names, the data length
// of others, the status word). The column "txns" counts the card transactions a row of this
// process began (SCardBeginTransaction, taken here before libpcsclite's). A row that runs in a
// process of its own (the listing with the shared cache warm) is this program again, started
// with --row NAME: it loads the library, runs that row between C_Initialize and C_Finalize and
// exits 0 when the row's calls succeeded; the card stays in the first process, which counts.
#include <PCSC/winscard.h>
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cardemu/VpcdClient.h"
#include "chipcore/core/Pkcs11Helper.h"
#include "cardemu/IasEccCard.h"
#include "cardemu/Pkcs15TestCard.h"
#include "cardemu/VpcdCards.h"
#include "pkcs11/include/pkcs11_functions.h"

// The card transactions begun in this process: the library's calls come here first (the
// program exports its symbols), and go on to libpcsclite's.
std::atomic<uint64_t> gTransactions{0};

extern "C" LONG SCardBeginTransaction(SCARDHANDLE card) {
    using Begin = LONG (*)(SCARDHANDLE);
    static const Begin next = reinterpret_cast<Begin>(::dlsym(RTLD_NEXT, "SCardBeginTransaction"));
    gTransactions.fetch_add(1, std::memory_order_relaxed);
    return next != nullptr ? next(card) : SCARD_F_INTERNAL_ERROR;
}

namespace {

using cardemu::ApduCounts;
using cardemu::CountingCard;

struct Limit {
    uint64_t apdus;
    double milliseconds;
    // What the operation needs of the card, when the library still spends more: the row shows how
    // far it is over without failing (the limit above catches any further growth).
    uint64_t budget = UINT64_MAX;
    // The card transactions the row may begin (rows of this process).
    uint64_t transactions = UINT64_MAX;
};

// One operation; rows run in order and may build on the earlier ones. A row that waits for a
// part of the library not built yet is shown and not run.
struct Row {
    std::string name;
    Limit limit;
    std::function<CK_RV(CK_FUNCTION_LIST*)> run;
    const char* waitsFor = nullptr;
    bool ownProcess = false;
    // Its APDUs are explained after the table.
    bool explained = false;
    // Run with the peer module (always in a process of its own).
    bool peer = false;
};

// A row of ours that may need no more APDUs than a row of the peer.
struct Comparison {
    std::string ours;
    std::string peer;
};

struct Result {
    CK_RV rv = CKR_OK;
    ApduCounts counts;
    uint64_t transactions = 0;
    double milliseconds = 0;
};

CK_RV slotList(CK_FUNCTION_LIST* f, CK_BBOOL tokenPresent, std::vector<CK_SLOT_ID>& slots) {
    CK_ULONG count = 0;
    CK_RV rv = f->C_GetSlotList(tokenPresent, nullptr, &count);
    if (rv != CKR_OK) return rv;
    slots.resize(count);
    rv = f->C_GetSlotList(tokenPresent, slots.data(), &count);
    slots.resize(count);
    return rv;
}

CK_RV listSlots(CK_FUNCTION_LIST* f) {
    std::vector<CK_SLOT_ID> slots;
    CK_RV rv = slotList(f, CK_FALSE, slots);
    if (rv != CKR_OK) return rv;
    bool card = false;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        CK_SLOT_INFO info{};
        rv = f->C_GetSlotInfo(slots[i], &info);
        if (rv != CKR_OK) return rv;
        card = card || (info.flags & CKF_TOKEN_PRESENT);
    }
    // The emulated card is in one of them.
    return card ? CKR_OK : CKR_TOKEN_NOT_PRESENT;
}

// The first slot that holds a token.
CK_RV tokenSlot(CK_FUNCTION_LIST* f, CK_SLOT_ID& slot) {
    std::vector<CK_SLOT_ID> slots;
    const CK_RV rv = slotList(f, CK_TRUE, slots);
    if (rv != CKR_OK) return rv;
    if (slots.empty()) return CKR_TOKEN_NOT_PRESENT;
    slot = slots[0];
    return CKR_OK;
}

// Every object of a search, at most a bound the emulated cards never reach.
CK_RV findAll(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_ATTRIBUTE* templ, CK_ULONG count,
              std::vector<CK_OBJECT_HANDLE>& objects) {
    CK_RV rv = f->C_FindObjectsInit(session, templ, count);
    if (rv != CKR_OK) return rv;
    CK_OBJECT_HANDLE batch[32];
    CK_ULONG found = 0;
    do {
        rv = f->C_FindObjects(session, batch, 32, &found);
        if (rv != CKR_OK) break;
        objects.insert(objects.end(), batch, batch + found);
    } while (found == 32 && objects.size() < 4096);
    const CK_RV finalRv = f->C_FindObjectsFinal(session);
    return rv != CKR_OK ? rv : finalRv;
}

// The row running is the peer module's.
bool gPeerRow = false;

// What a listing client reads: the slots, and for every token its information, every object and
// their common attributes.
CK_RV listObjects(CK_FUNCTION_LIST* f, bool tokenInfo);
CK_RV listTokens(CK_FUNCTION_LIST* f) { return listObjects(f, true); }
// What pkcs11-tool -O itself calls: no token information.
CK_RV listObjectsAsTool(CK_FUNCTION_LIST* f) { return listObjects(f, false); }

CK_RV listObjects(CK_FUNCTION_LIST* f, bool tokenInfo) {
    CK_RV rv = listSlots(f);
    std::vector<CK_SLOT_ID> slots;
    if (rv == CKR_OK) rv = slotList(f, CK_TRUE, slots);
    if (rv == CKR_OK && slots.empty()) rv = CKR_TOKEN_NOT_PRESENT;
    for (std::size_t s = 0; rv == CKR_OK && s < slots.size(); ++s) {
        CK_TOKEN_INFO info{};
        if (tokenInfo && (rv = f->C_GetTokenInfo(slots[s], &info)) != CKR_OK) break;
        CK_SESSION_HANDLE session = 0;
        if ((rv = f->C_OpenSession(slots[s], CKF_SERIAL_SESSION, nullptr, nullptr, &session)) != CKR_OK) break;
        std::vector<CK_OBJECT_HANDLE> objects;
        rv = findAll(f, session, nullptr, 0, objects);
        for (std::size_t i = 0; rv == CKR_OK && i < objects.size(); ++i) {
            const CK_ATTRIBUTE_TYPE types[] = {CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_LABEL, CKA_ID, CKA_KEY_TYPE,
                                               CKA_MODULUS, CKA_EC_PARAMS, CKA_EC_POINT, CKA_VALUE, CKA_SUBJECT};
            CK_ATTRIBUTE attributes[std::size(types)] = {};
            for (std::size_t k = 0; k < std::size(types); ++k) attributes[k].type = types[k];
            rv = f->C_GetAttributeValue(session, objects[i], attributes, std::size(types));
            // Types an object does not have are marked unavailable: the listing goes on. A peer's
            // object that fails the template is skipped: its APDUs are what is compared.
            if (rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE) rv = CKR_OK;
            if (rv != CKR_OK && gPeerRow) {
                rv = CKR_OK;
                continue;
            }
            if (rv != CKR_OK) break;
            std::vector<std::vector<CK_BYTE>> values(std::size(types));
            for (std::size_t k = 0; k < std::size(types); ++k) {
                if (attributes[k].ulValueLen == CK_UNAVAILABLE_INFORMATION) continue;
                values[k].resize(attributes[k].ulValueLen);
                attributes[k].pValue = values[k].data();
            }
            rv = f->C_GetAttributeValue(session, objects[i], attributes, std::size(types));
            if (rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE) rv = CKR_OK;
        }
        const CK_RV closeRv = f->C_CloseSession(session);
        if (rv == CKR_OK) rv = closeRv;
    }
    return rv;
}

// A client's polling loop.
constexpr int kPolls = 20;
CK_RV pollTokenInfo(CK_FUNCTION_LIST* f) {
    CK_SLOT_ID slot = 0;
    CK_RV rv = tokenSlot(f, slot);
    for (int i = 0; rv == CKR_OK && i < kPolls; ++i) {
        CK_TOKEN_INFO info{};
        rv = f->C_GetTokenInfo(slot, &info);
    }
    return rv;
}

// The card of this run (--card) and its user PIN.
std::string gCard = "pkcs15";
bool pivCard() { return gCard.rfind("piv", 0) == 0; }
std::string userPin() {
    if (pivCard()) return "123456";
    return gCard == "iasecc" ? cardemu::IasEccCard::kUserPin : cardemu::Pkcs15TestCard::kUserPin;
}

// Login with the card's PIN and one signature with the first private key that matches (its type,
// or its identifier as pkcs11-tool --id), on the first token that shows a public key that matches
// (objects a listing has already read), with the key's own log-in when it asks for the PIN at
// each use. The tokens of one card (one per PIN-holding slot) share what the reader's record
// claims.
CK_RV loginAndSignMatching(CK_FUNCTION_LIST* f, CK_ATTRIBUTE match, CK_MECHANISM_TYPE mechanism, int signatures = 1) {
    std::vector<CK_SLOT_ID> slots;
    CK_RV rv = slotList(f, CK_TRUE, slots);
    if (rv != CKR_OK) return rv;
    for (CK_SLOT_ID slot : slots) {
        CK_SESSION_HANDLE session = 0;
        if ((rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session)) != CKR_OK) return rv;
        std::vector<CK_OBJECT_HANDLE> keys;
        CK_OBJECT_CLASS keyClass = CKO_PUBLIC_KEY;
        CK_ATTRIBUTE templ[] = {{CKA_CLASS, &keyClass, sizeof keyClass}, match};
        rv = findAll(f, session, templ, 2, keys);
        if (rv != CKR_OK || keys.empty()) {
            f->C_CloseSession(session);
            if (rv != CKR_OK) return rv;
            continue;
        }
        std::string pin = userPin();
        rv = f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
        // A key that signs: not the key-management key of the same type.
        keyClass = CKO_PRIVATE_KEY;
        CK_BBOOL sign = CK_TRUE;
        CK_ATTRIBUTE signing[] = {templ[0], templ[1], {CKA_SIGN, &sign, sizeof sign}};
        keys.clear();
        if (rv == CKR_OK) rv = findAll(f, session, signing, 3, keys);
        if (rv == CKR_OK && keys.empty()) rv = CKR_KEY_HANDLE_INVALID;
        CK_MECHANISM m = {mechanism, nullptr, 0};
        for (int i = 0; rv == CKR_OK && i < signatures; ++i) {
            rv = f->C_SignInit(session, &m, keys.front());
            // A key that asks for its PIN at each use.
            CK_BBOOL always = CK_FALSE;
            CK_ATTRIBUTE alwaysAuthenticate = {CKA_ALWAYS_AUTHENTICATE, &always, sizeof always};
            if (rv == CKR_OK && f->C_GetAttributeValue(session, keys.front(), &alwaysAuthenticate, 1) == CKR_OK &&
                always)
                rv = f->C_Login(session, CKU_CONTEXT_SPECIFIC, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
            CK_BYTE data[32] = {0x42};
            std::vector<CK_BYTE> signature(1024);
            CK_ULONG length = signature.size();
            if (rv == CKR_OK) rv = f->C_Sign(session, data, sizeof data, signature.data(), &length);
            if (rv == CKR_OK && length == 0) rv = CKR_GENERAL_ERROR;
        }
        f->C_Logout(session);
        const CK_RV closeRv = f->C_CloseSession(session);
        return rv != CKR_OK ? rv : closeRv;
    }
    return CKR_KEY_HANDLE_INVALID;
}

CK_RV loginAndSign(CK_FUNCTION_LIST* f, CK_KEY_TYPE keyType, CK_MECHANISM_TYPE mechanism) {
    return loginAndSignMatching(f, {CKA_KEY_TYPE, &keyType, sizeof keyType}, mechanism);
}

CK_RV loginAndSignId(CK_FUNCTION_LIST* f, CK_BYTE id, CK_MECHANISM_TYPE mechanism) {
    return loginAndSignMatching(f, {CKA_ID, &id, 1}, mechanism);
}

// In a process of its own, as another program of the library would: the user's log-in on the
// first token that takes the PIN and a public data object written on the card.
CK_RV writeDataObject(CK_FUNCTION_LIST* f) {
    std::vector<CK_SLOT_ID> slots;
    CK_RV rv = slotList(f, CK_TRUE, slots);
    if (rv != CKR_OK) return rv;
    for (CK_SLOT_ID slot : slots) {
        CK_SESSION_HANDLE session = 0;
        rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
        if (rv != CKR_OK) return rv;
        std::string pin = userPin();
        if (f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size()) != CKR_OK) {
            f->C_CloseSession(session);
            continue;
        }
        CK_OBJECT_CLASS cls = CKO_DATA;
        CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
        std::string label = "bench change", application = "bench-apdu", value = "written by another process";
        CK_ATTRIBUTE templ[] = {{CKA_CLASS, &cls, sizeof cls},
                                {CKA_TOKEN, &yes, sizeof yes},
                                {CKA_PRIVATE, &no, sizeof no},
                                {CKA_LABEL, label.data(), label.size()},
                                {CKA_APPLICATION, application.data(), application.size()},
                                {CKA_VALUE, value.data(), value.size()}};
        CK_OBJECT_HANDLE object = 0;
        rv = f->C_CreateObject(session, templ, std::size(templ), &object);
        f->C_Logout(session);
        const CK_RV closeRv = f->C_CloseSession(session);
        return rv != CKR_OK ? rv : closeRv;
    }
    return CKR_PIN_INCORRECT;
}

// Every token of the card must show the data object the other process wrote.
CK_RV listTokensWithWrittenObject(CK_FUNCTION_LIST* f) {
    CK_RV rv = listTokens(f);
    std::vector<CK_SLOT_ID> slots;
    if (rv == CKR_OK) rv = slotList(f, CK_TRUE, slots);
    bool seen = !slots.empty();
    for (std::size_t i = 0; rv == CKR_OK && seen && i < slots.size(); ++i) {
        CK_SESSION_HANDLE session = 0;
        if ((rv = f->C_OpenSession(slots[i], CKF_SERIAL_SESSION, nullptr, nullptr, &session)) != CKR_OK) break;
        std::string label = "bench change";
        CK_ATTRIBUTE templ[] = {{CKA_LABEL, label.data(), label.size()}};
        std::vector<CK_OBJECT_HANDLE> objects;
        rv = findAll(f, session, templ, 1, objects);
        seen = !objects.empty();
        f->C_CloseSession(session);
    }
    return rv == CKR_OK && !seen ? CKR_OBJECT_HANDLE_INVALID : rv;
}

std::vector<Row> pkcs15Rows() {
    return {
        // The call returns without reading the card: no APDU before it is back. The times leave
        // room for a loaded machine.
        {"C_Initialize, card present", {0, 500.0}, [](CK_FUNCTION_LIST* f) { return f->C_Initialize(nullptr); }},
        // The first listing of this process (slots, tokens, objects and attributes): the card is
        // read here. Each directory file goes as a SELECT and the READ BINARY commands up to the
        // end of its records (not of its room), and no file read selects the application the
        // card is known to be at in that transaction. What the card does not have is asked for
        // once and then known from the cache: EF 2F01 where the analysis starts and under the
        // applet, the profile information file, and the applet version, whose "not found" is
        // final where the card is known to be at the application (the selection claim the
        // creation ends with holds, although it emptied the reader's cache): the card stays there.
        // The card is an IAS-ECC card (the analyser's "ornID S5 P#15 Device" row), and the
        // IAS-ECC service reads what the PKCS#15 service did not (40 before it): the serial number
        // of EF D003, the applet's extended-length probe in each token's analysis, the absent
        // file-system description FF00, and each PIN's state from its SDO (GET DATA) beside its
        // counter; the token information 5032 is no longer read on its own: 41.
        {"token listing, cold", {41, 10000.0}, listTokens, nullptr, false, true},
        // Each call reads the PIN counters of the user and the SO credential, and nothing else:
        // the application is not selected again while the selection claim of the reader's record
        // says the card is there (the listing left it so).
        {"C_GetTokenInfo x20", {kPolls * 2, 1000.0, kPolls * 2}, pollTokenInfo},
        // VERIFY, the security environment and the signature command (the RSA key asks for its PIN
        // again: a second VERIFY) are the budget. The context-specific log-in's PIN goes once more
        // inside the signature's transaction, right before the key's commands, only when something
        // went to the card since that log-in (a SELECT and a VERIFY more; 9 when it always went),
        // or the card refused the signature (a program outside the library came between).
        // Each PIN goes right after a SELECT of the token's
        // application in the same transaction, whatever the claim says (another program may have
        // selected another application, whose PIN the VERIFY would then count against): one
        // SELECT per VERIFY over the budget. The PIN counters are not read again: the log-in
        // looks only at flags they do not set, the counters the last read or VERIFY answer gave
        // are known while the claim holds, and the key commands need no SELECT while it does.
        // The log-out ends the PIN's verification on the card (VERIFY FF), after a SELECT of the
        // application where the claim no longer says the card is there (after the ECDSA key's
        // security environment).
        {"login + RSA signature", {7, 5000.0, 5},
         [](CK_FUNCTION_LIST* f) { return loginAndSign(f, CKK_RSA, CKM_SHA256_RSA_PKCS); }},
        {"login + ECDSA signature", {6, 5000.0, 4},
         [](CK_FUNCTION_LIST* f) { return loginAndSign(f, CKK_EC, CKM_ECDSA_SHA256); }},
        // A second process while the card stays: only what proves it is the same card. The card's
        // files, the files it does not have and the reader's "no UID" answer of this insertion
        // come from the shared cache. The first token's recognition selects the applet of its
        // model row (the card's type is not one the cache recognises); the second token of the
        // card (the virtual slot's) takes that recognition. Once for the card, the token
        // information is read from the card (SELECT of the application, SELECT and READ BINARY
        // of 5032: the serial number the cached files are bound to), which leaves the card at the
        // application; each token information then reads the PIN counters (two VERIFY without
        // data) there. The budget of 5 counts the proof; the counters are the token information's
        // own reads, as in the polling row.
        // Under the IAS-ECC service (8 before it) the proof is EF D003 (SELECT from where the
        // card was left, SELECT of the MF, SELECT and READ BINARY: 4), each token's analysis
        // sends the applet's extended-length probe (2), and each token information reads the PIN
        // states from their SDOs beside the counters (4); the cached files are the card's only at
        // its marker of the last update, read once for the card (SELECT and READ BINARY of 5032:
        // 2): 17.
        {"token listing, warm (second process)", {17, 5000.0, 7}, listTokens, nullptr, true},
        // Ten signatures on the card nobody else used since the log-in: C_SignInit learns that from
        // the reader's shared record, without a card transaction.
        // 25 APDUs; 14 transactions: the log-in's 4, one per signature (25, when each C_SignInit
        // took one more to learn that nothing changed).
        {"login + 10 ECDSA signatures", {25, 5000.0, 25, 14},
         [](CK_FUNCTION_LIST* f) {
             CK_KEY_TYPE ec = CKK_EC;
             return loginAndSignMatching(f, {CKA_KEY_TYPE, &ec, sizeof ec}, CKM_ECDSA_SHA256, 10);
         }},
        {"another process writes a data object", {200, 10000.0}, writeDataObject, nullptr, true},
        // This process follows that change, once for the card: the PIN counters of each token (4),
        // the marker of the card's last update (2: the token information) and the reload of the
        // directory files, each file of it read once, the token information taken from the marker's
        // read (20): 26. The second token takes the marker the first read and the files from the
        // cache the first filled (55, when each token read both from the card and the token
        // information three times each; 28, when the reload read the token information again).
        {"token listing after that change", {26, 10000.0, 26}, listTokensWithWrittenObject, nullptr, false, true},
        {"C_Finalize", {0, 2000.0}, [](CK_FUNCTION_LIST* f) { return f->C_Finalize(nullptr); }},
    };
}

// A log-in and one signature in a process of its own while a first process of the library is
// alive, on a card whose signature goes in one APDU each way.
constexpr uint64_t kFreshSignature = 6;
// The card's number read from the card and the SELECT whose answer tells whether it announces a
// secure channel, once per process.
constexpr unsigned kIdentityProof = 2;

// The PIV card of the bench (--card piv), in the default configuration (the card announces no
// secure channel). OpenSC's PIV driver needs 46 APDUs for a cold listing
// of a card with four keys and certificates and 26 for a warm one; the limits stay below both.
std::vector<Row> pivRows() {
    return {
        {"C_Initialize, card present", {0, 500.0}, [](CK_FUNCTION_LIST* f) { return f->C_Initialize(nullptr); }},
        // The recognition (the reader's UID request, the AID probes), the unique-number file, each
        // description object and certificate container once (7E, 5FC10C, 3FF0, 3FF7, 3FF6, 3FF3,
        // the four certificates), the change marker and the two PIN counters of each of the two
        // tokens, and the two public data objects whose values the listing reads (CHUID, CCC): 24.
        // The PIN's first full state also reads the applet's PIN and PUK status objects (the try
        // limits and the activation code, which no other read gives; the counter's VERIFY gives
        // the verified state, which the status object does not) once for the card: the second
        // token takes them from the cache, where every credential command of the library drops
        // them. Whether the card announces a secure channel is learnt from the card's own answer
        // to a SELECT with its FCI, once per card insertion and process (the second token takes
        // the first one's answer once the card's identity is proved on the card; no record of
        // another process stands for it): 1 more.
        {"PIV token listing, cold", {25, 10000.0, 24}, listTokens, nullptr, false, true},
        // The application PIN's and the PUK's counters per call.
        {"PIV C_GetTokenInfo x20", {kPolls * 2, 1000.0, kPolls * 2}, pollTokenInfo},
        // The budget is VERIFY and GENERAL AUTHENTICATE with the SELECT the PIN rule needs;
        // OpenSC's PIV driver needs 59 APDUs for the same operation. The card is known to be at
        // the PIV application: no SELECT. The first search that needs the objects' values asks
        // once for the printed information the card does not have (its absence is then kept in
        // the cache). After a signature the PIN's counter is not known (GENERAL AUTHENTICATE may
        // change a credential's state, not the card's application): the second log-in reads it
        // once before its PIN (VERIFY without data). The log-out ends the PIN's verification on
        // the card (VERIFY FF 80).
        {"PIV login + RSA signature", {4, 5000.0, 4},
         [](CK_FUNCTION_LIST* f) { return loginAndSign(f, CKK_RSA, CKM_SHA256_RSA_PKCS); }},
        {"PIV login + ECDSA signature", {4, 5000.0, 4},
         [](CK_FUNCTION_LIST* f) { return loginAndSign(f, CKK_EC, CKM_ECDSA_SHA256); }},
        // Everything from the shared cache but the proof that it is the same card (its unique
        // number read from the card) and the SELECT whose answer tells whether it announces a
        // secure channel, once for the process, and the change marker and the PIN counters of
        // each of the two tokens: 6; the PIN status object, which the log-ins before dropped from
        // the cache: 1 (the PUK's comes from the cache).
        {"PIV token listing, warm (second process)", {7, 5000.0}, listTokens, nullptr, true, true},
        // A fresh process with the first one alive: the card's number and the SELECT as above,
        // the change marker, the PIN's counter (twice: the log-in's token information and its
        // state before the PIN), VERIFY, GENERAL AUTHENTICATE and the log-out's VERIFY FF 80;
        // nothing the card lacks is asked. The ECDSA row reads the PIN's status object once more:
        // the RSA row's verification dropped it.
        {"PIV login + RSA signature, fresh process", {kFreshSignature + kIdentityProof, 5000.0},
         [](CK_FUNCTION_LIST* f) { return loginAndSign(f, CKK_RSA, CKM_SHA256_RSA_PKCS); }, nullptr, true},
        {"PIV login + ECDSA signature, fresh process", {kFreshSignature + kIdentityProof + 1, 5000.0},
         [](CK_FUNCTION_LIST* f) { return loginAndSign(f, CKK_EC, CKM_ECDSA_SHA256); }, nullptr, true},
        {"C_Finalize", {0, 2000.0}, [](CK_FUNCTION_LIST* f) { return f->C_Finalize(nullptr); }},
    };
}

// The rows of the IAS-ECC card. Cold listing (32 APDUs as measured, the budget): the
// recognition's AID probe, the IAS-ECC content analysis (EF D003, the applet probe, EF.DIR,
// EF.OD, EF.TokenInfo, the four directory files, the absent file-system description FF00) and
// the PIN counters and SDO states. Login + signature (5): SELECT of the application, VERIFY, MSE
// SET, the signature command and the log-out's VERIFY FF. Warm listing (12): the proof that it is the same card (EF D003
// read from the card) at the marker of its last update (SELECT and READ BINARY of EF.TokenInfo), the applet probe and
// the PIN counters and states.
std::vector<Row> iasEccRows() {
    return {
        {"C_Initialize, card present", {0, 500.0}, [](CK_FUNCTION_LIST* f) { return f->C_Initialize(nullptr); }},
        {"token listing, cold", {32, 10000.0, 32}, listTokens, nullptr, false, true},
        {"login + RSA signature", {6, 5000.0, 5},
         [](CK_FUNCTION_LIST* f) { return loginAndSign(f, CKK_RSA, CKM_SHA256_RSA_PKCS); }},
        {"login + ECDSA signature", {6, 5000.0, 5},
         [](CK_FUNCTION_LIST* f) { return loginAndSign(f, CKK_EC, CKM_ECDSA_SHA256); }},
        {"token listing, warm (second process)", {12, 5000.0, 12}, listTokens, nullptr, true},
        {"C_Finalize", {0, 2000.0}, [](CK_FUNCTION_LIST* f) { return f->C_Finalize(nullptr); }},
    };
}

// What pkcs11-tool -L reads: the slots, their information and each token's information.
CK_RV listSlotsAndTokens(CK_FUNCTION_LIST* f) {
    std::vector<CK_SLOT_ID> slots;
    CK_RV rv = slotList(f, CK_TRUE, slots);
    for (std::size_t i = 0; rv == CKR_OK && i < slots.size(); ++i) {
        CK_SLOT_INFO slot{};
        CK_TOKEN_INFO token{};
        rv = f->C_GetSlotInfo(slots[i], &slot);
        if (rv == CKR_OK) rv = f->C_GetTokenInfo(slots[i], &token);
    }
    return rv == CKR_OK && slots.empty() ? CKR_TOKEN_NOT_PRESENT : rv;
}

CK_RV rsaSignature(CK_FUNCTION_LIST* f) { return loginAndSign(f, CKK_RSA, CKM_SHA256_RSA_PKCS); }

// What pkcs11-tool --token-label --login --sign calls before the log-in: the information of every
// token to find the one with the label, then that token's once more for its flags.
CK_RV rsaSignatureAsTool(CK_FUNCTION_LIST* f) {
    std::vector<CK_SLOT_ID> slots;
    CK_RV rv = slotList(f, CK_TRUE, slots);
    if (rv == CKR_OK && slots.empty()) rv = CKR_TOKEN_NOT_PRESENT;
    if (rv == CKR_OK) slots.push_back(slots.front());
    for (std::size_t i = 0; rv == CKR_OK && i < slots.size(); ++i) {
        CK_TOKEN_INFO token{};
        rv = f->C_GetTokenInfo(slots[i], &token);
    }
    return rv == CKR_OK ? rsaSignature(f) : rv;
}

// The PIV cards of the field, in the default configuration, beside the peer module. OpenSC keeps
// no state between processes: each of its rows is a client's first contact with the card.
std::vector<Row> fieldPivRows() {
    // Without extended length, GENERAL AUTHENTICATE of RSA-2048 goes in two chained pieces and
    // its answer comes in two (three on T=0, where the card holds all of it back). The card with
    // secure messaging is the maker's edition, whose container list names a PIN-protected printed
    // information object it does not have: the first search after the listing asks for it once
    // (as on the maker's plain card), and its absence is kept for every process. Its PIN status
    // object comes from the cache, read again only after a verification of the PIN (here the
    // log-in), the PUK's stays: one GET DATA more with a first process alive.
    // The card that holds back every answer with 61xx costs a GET RESPONSE for each answer with
    // data (the signature, the change marker).
    const bool sm = gCard == "piv-sm";
    const bool heldBack = gCard == "piv-61xx" || gCard == "piv-short-t0";
    // The field's default shape (short APDUs, no READ BINARY, a CHUID signed by its issuer) on
    // T=1 short and extended and on T=0, and that card without a CHUID.
    const bool fieldDefault =
        gCard == "piv-field" || gCard == "piv-field-ext" || gCard == "piv-field-t0" || gCard == "piv-field-t0-240";
    // That shape with one answer of other card operating systems: the PIN status query refused
    // (6700, 6A80; short, or extended with "-ext"), READ BINARY answered 6986, absent objects
    // answered 9000 without data, no card capability container (6A80); and with its CHUID
    // emptied (53 00), a card without a number as the one without a CHUID.
    const bool noStatus = gCard.rfind("piv-nostatus", 0) == 0;
    const bool fieldLike =
        fieldDefault || noStatus || gCard == "piv-6986" || gCard == "piv-empty" || gCard == "piv-ccc-6a80";
    const bool extended = gCard == "piv-field-ext" || (noStatus && gCard.find("-ext") != std::string::npos);
    const bool noChuid = gCard.rfind("piv-nochuid", 0) == 0 || gCard == "piv-chuid-empty";
    const bool shortT0 = gCard == "piv-short-t0" || gCard == "piv-field-t0" || gCard == "piv-field-t0-240";
    const bool shortT1 = gCard == "piv-short" || noChuid || (fieldLike && !extended && !shortT0);
    // Each signature row ends with the log-out's VERIFY FF 80.
    const Limit signature = shortT0               ? Limit{6, 5000.0}
                            : shortT1             ? Limit{5, 5000.0}
                            : sm || heldBack      ? Limit{4, 5000.0}
                                                  : Limit{3, 5000.0};
    // The proof that the cache is this card's (its number read from it) and the SELECT whose
    // answer tells whether it announces a secure channel: on T=0 and on a card holding back every
    // answer with 61xx each comes with GET RESPONSE, and the card with EF.ATR/INFO is read there
    // once more after that SELECT.
    const unsigned identity = heldBack ? 4u : gCard == "piv-atrinfo" ? 5u : kIdentityProof;
    // With the first process alive nothing the card lacks is asked again (absent, answered 6A80,
    // 6A81 or as an empty discovery object): the proof above, then per token the change marker
    // and the PIN's counter, under secure messaging the PIN status object too.
    Limit alive = Limit{identity + (heldBack ? 6u : sm ? 5u : 4u), 5000.0};
    // A fresh process: the proof, the change marker, the PIN's counter twice, then what the
    // signature row after a listing sends (the signature in the transport of the card).
    Limit fresh = Limit{identity + kFreshSignature - 3 + signature.apdus + (heldBack ? 1 : 0), 5000.0};
    Limit tool = Limit{0, 5000.0};
    if (fieldLike) {
        // The proof is the CHUID's first answer and the first certificate container's (GET DATA
        // each, on T=0 each with one GET RESPONSE): EF 03 and the change marker EF 02, which the
        // card does not read, are known absent, the issuer's signature after the number is not
        // read; the certificate's head (its serial number and issuer) tells apart cards whose
        // CHUIDs agree. With the SELECT: 3, on T=0 6. Then the PIN counter of each token: 5 on
        // T=1 short and extended, 8 on T=0 (4, 4 and 6 with the CHUID alone, 10, 5 and 12 with
        // the whole CHUID and EF 03 asked in every process); the fresh process's log-in reads it
        // once before the signature: 9, 7 and 13 (8, 6 and 11; 14, 7 and 17).
        // On T=0 nothing of it can go: the SELECT's answer (61 1F, then GET RESPONSE) is the
        // application property template whose algorithms say whether the card offers its secure
        // channel, read from this card in this transaction; GET DATA of the CHUID is answered
        // 61 00 and its first 256 bytes (the identity compared) come by GET RESPONSE; each
        // C_GetTokenInfo is a transaction of its own, after which another program may have
        // verified the PIN, so each token reads its counter; the signature's answer comes in two
        // GET RESPONSE. The fresh log-in reads the counter once, inside the transaction of its
        // VERIFY, and the known counter of that transaction spares the second read. (pkcs11-tool
        // -O itself asks for no token information: 3 APDUs, on T=0 6.)
        // A T=0 card giving 240 bytes an answer sends the CHUID's first 256 in two GET RESPONSE
        // (240 and 16: the card announced no end), and the signature's last 24 bytes in one.
        const unsigned proof = gCard == "piv-field-t0" ? 6u : gCard == "piv-field-t0-240" ? 8u : 3u;
        alive = Limit{proof + 2, 5000.0};
        fresh = Limit{proof + 1 + signature.apdus, 5000.0};
        // pkcs11-tool asks for the information of both tokens (to find the one with its label),
        // then of its token once more (for the flags) before C_Login: three calls, each a
        // transaction of its own after which another program may have verified the PIN, so
        // each reads the PIN's counter; C_Login takes the counter known, its VERIFY's answer
        // being the PIN's state anyway. 10, 8 and 13, as pkcs11-tool counts over pcscd.
        tool = Limit{fresh.apdus + 2, 5000.0};
        // A card that refuses the PIN status query: its refusal is kept with the card's record,
        // so no process asks it again (the first listing asks it once per token, with the
        // SELECT of its retry). The tries are unknown until a VERIFY tells them.
        if (noStatus) {
            alive = Limit{proof, 5000.0};
            fresh = Limit{proof + signature.apdus, 5000.0};
            tool = fresh;
        }
    } else if (noChuid) {
        // No number: the card is told by the first certificate container's head, as a numbered
        // one is beside its CHUID (the SELECT, the CHUID's absence or emptied answer and that
        // head: 3), then the PIN counters: 5 (34 when every process read the card afresh); the
        // fresh log-in and signature 9 (38).
        alive = Limit{5, 5000.0};
        fresh = Limit{9, 5000.0};
    }
    std::vector<Row> rows = {
        {"OpenSC: pkcs11-tool -O", {200, 20000.0}, listTokens, nullptr, true, false, true},
        {"OpenSC: login + RSA signature", {200, 20000.0}, rsaSignature, nullptr, true, false, true},
        {"OpenSC: pkcs11-tool -L", {200, 20000.0}, listSlotsAndTokens, nullptr, true, false, true},
        {"C_Initialize, card present", {0, 500.0}, [](CK_FUNCTION_LIST* f) { return f->C_Initialize(nullptr); }},
        // The first process: everything is read from the card.
        {"pkcs11-tool -O, cold", {200, 10000.0}, listTokens, nullptr, false, true},
        // Inside that process: VERIFY and GENERAL AUTHENTICATE, and the PIN's state the log-in
        // reads when the signature moved the card.
        {"login + RSA signature after a listing", signature, rsaSignature},
        // With the first process alive: the proof that it is the same card (its number read from
        // it), the SELECT whose answer tells whether it announces a secure channel, the change
        // markers and the PIN counters.
        {"pkcs11-tool -O, first process alive", alive, listTokens, nullptr, true, true},
        {"login + RSA signature, fresh process", fresh, rsaSignature, nullptr, true},
        {"pkcs11-tool --login --sign, fresh process", tool, rsaSignatureAsTool, nullptr, true},
        {"pkcs11-tool -L, fresh process", alive, listSlotsAndTokens, nullptr, true},
        {"C_Finalize", {0, 2000.0}, [](CK_FUNCTION_LIST* f) { return f->C_Finalize(nullptr); }},
    };
    if (!fieldLike) rows.erase(std::find_if(rows.begin(), rows.end(), [](const Row& r) {
        return r.name == "pkcs11-tool --login --sign, fresh process";
    }));
    return rows;
}

const std::vector<Comparison> kFieldComparisons = {
    {"pkcs11-tool -O, cold", "OpenSC: pkcs11-tool -O"},
    {"login + RSA signature, fresh process", "OpenSC: login + RSA signature"},
    {"pkcs11-tool -L, fresh process", "OpenSC: pkcs11-tool -L"},
};

// A log-in on the first token: it fails on the card that refuses its channel (CKR_OK then).
CK_RV loginRefused(CK_FUNCTION_LIST* f) {
    CK_SLOT_ID slot = 0;
    CK_RV rv = tokenSlot(f, slot);
    CK_SESSION_HANDLE session = 0;
    if (rv == CKR_OK) rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
    if (rv != CKR_OK) return rv;
    std::string pin = userPin();
    rv = f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
    f->C_CloseSession(session);
    return rv == CKR_OK ? CKR_GENERAL_ERROR : CKR_OK;
}

// The PIV card whose SELECT answer offers OPACITY but which refuses every key establishment
// (--card piv-sm-refused): its token stays empty, nothing goes to it in clear, and a process
// asks it for the channel once per card insertion (the SELECT, the discovery object and GENERAL
// AUTHENTICATE 87 27 04, answered 6A86). The first listing of a process: the recognition (the
// reader's UID request, the three AID probes before the PIV one, the PIV SELECT), the SELECT
// that reads the card's offer, that set-up, and the SELECT before each of the three refused
// reads of the token information (the card's number and change marker): 12. Every later call
// answers from the refusal; a log-in sets the channel up once more (3).
std::vector<Row> refusedChannelRows() {
    return {
        {"C_Initialize, card present", {0, 500.0}, [](CK_FUNCTION_LIST* f) { return f->C_Initialize(nullptr); }},
        {"pkcs11-tool -L, channel refused", {12, 10000.0}, listSlotsAndTokens, nullptr, false, true},
        {"pkcs11-tool -L again", {0, 5000.0}, listSlotsAndTokens},
        {"pkcs11-tool -O, same process", {0, 5000.0}, listTokens},
        {"C_Login, channel refused again", {3, 5000.0}, loginRefused},
        // A process of its own while the first one is alive: the reader's UID answer is known.
        {"pkcs11-tool -L, fresh process", {11, 5000.0}, listSlotsAndTokens, nullptr, true, true},
        {"C_Finalize", {0, 2000.0}, [](CK_FUNCTION_LIST* f) { return f->C_Finalize(nullptr); }},
    };
}

// The listing, which must show the 9A certificate of the card with a 31 KB one (--card
// piv-bigcert) with its whole value: a certificate dropped or cut short fails the row.
CK_RV listTokensWithLargeCertificate(CK_FUNCTION_LIST* f) {
    CK_RV rv = listTokens(f);
    CK_SLOT_ID slot = 0;
    if (rv == CKR_OK) rv = tokenSlot(f, slot);
    CK_SESSION_HANDLE session = 0;
    if (rv == CKR_OK) rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
    if (rv != CKR_OK) return rv;
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass}};
    std::vector<CK_OBJECT_HANDLE> certificates;
    rv = findAll(f, session, templ, 1, certificates);
    CK_ULONG largest = 0;
    for (std::size_t i = 0; rv == CKR_OK && i < certificates.size(); ++i) {
        CK_ATTRIBUTE value = {CKA_VALUE, nullptr, 0};
        if (f->C_GetAttributeValue(session, certificates[i], &value, 1) == CKR_OK &&
            value.ulValueLen != CK_UNAVAILABLE_INFORMATION)
            largest = std::max(largest, value.ulValueLen);
    }
    f->C_CloseSession(session);
    if (rv == CKR_OK && largest < 30 * 1024) rv = CKR_DATA_LEN_RANGE;
    return rv;
}

// The PIV card of short lengths with a 31 KB certificate in 9A (--card piv-bigcert): its answer
// comes in 124 GET RESPONSE rounds, read whole once per card insertion (a chain of more than 64
// parts once dropped it and its key: 162 APDUs and the listing without them); later processes
// take it from the shared cache. The cold listing: 156 (OpenSC 179), 126 of them GET RESPONSE.
// With a first process alive: a SELECT, three READ BINARY and the PIN's counters (6).
std::vector<Row> largeCertificateRows() {
    return {
        {"OpenSC: pkcs11-tool -O", {400, 20000.0}, listTokensWithLargeCertificate, nullptr, true, false, true},
        {"C_Initialize, card present", {0, 500.0}, [](CK_FUNCTION_LIST* f) { return f->C_Initialize(nullptr); }},
        {"pkcs11-tool -O, cold", {156, 15000.0}, listTokensWithLargeCertificate, nullptr, false, true},
        {"pkcs11-tool -O, first process alive", {6, 5000.0}, listTokensWithLargeCertificate, nullptr, true,
         true},
        {"C_Finalize", {0, 2000.0}, [](CK_FUNCTION_LIST* f) { return f->C_Finalize(nullptr); }},
    };
}

// The maker's card line (--card veritra), whose content is a PKCS#15 application. The first
// listing reads the card (43: the recognition, the card manager's CPLC serial, EF.DIR, the PKCS#15
// files, the key-system file FF00 and the PIN counters and states); the search that follows what
// another program may have changed takes the stamp of the directories the content was read with
// (54, when the token's own emptying of the cache counted as another process and the five object
// directories were read once more). Each later process while the
// first one is alive proves the card is the one the shared cache was filled for by its CPLC serial
// (the card manager's SELECT, answered 6D00 in its short form and taken in the long one, GET DATA
// 9F7F and the SELECT of the applet: 4), goes to the PKCS#15 application (2) and reads each PIN's
// counter and state (4), and takes everything else from the cache: 10 (42 when the proof found no
// number and emptied the cache at every process).
std::vector<Row> veritraRows() {
    const Limit later{10, 5000.0};
    return {
        {"C_Initialize, card present",
         {0, 500.0},
         [](CK_FUNCTION_LIST* f) { return f->C_Initialize(nullptr); }},
        {"token listing, cold", {43, 10000.0}, listTokens, nullptr, false, true},
        {"token listing, second process", later, listTokens, nullptr, true, true},
        {"token listing, third process", later, listTokens, nullptr, true},
        {"token listing, fourth process", later, listTokens, nullptr, true},
        {"C_Finalize", {0, 2000.0}, [](CK_FUNCTION_LIST* f) { return f->C_Finalize(nullptr); }},
    };
}

// The PIV card whose OPACITY signer the trust rules refuse (--card piv-sm-signer-refused: its
// signer is a PIV Authentication certificate, no content signer): as the card that refuses the
// channel, a process sets it up once per card insertion (GENERAL AUTHENTICATE 87 27 04 once, 17
// times when each command set it up anew: 81 APDUs). The first listing: the recognition, the set-up
// (the SELECT, the discovery object, the key establishment and the signer's certificate) and the
// SELECT before each refused read of the token information: 13. Every later call answers from the
// refusal; a log-in sets the channel up once more (4); a process of its own: 12.
std::vector<Row> refusedSignerRows() {
    return {
        {"C_Initialize, card present", {0, 500.0}, [](CK_FUNCTION_LIST* f) { return f->C_Initialize(nullptr); }},
        {"pkcs11-tool -L, signer refused", {13, 10000.0}, listSlotsAndTokens, nullptr, false, true},
        {"pkcs11-tool -L again", {0, 5000.0}, listSlotsAndTokens},
        {"pkcs11-tool -O, same process", {0, 5000.0}, listTokens},
        {"C_Login, signer refused again", {4, 5000.0}, loginRefused},
        {"pkcs11-tool -O, fresh process", {12, 5000.0}, listTokens, nullptr, true, true},
        {"C_Finalize", {0, 2000.0}, [](CK_FUNCTION_LIST* f) { return f->C_Finalize(nullptr); }},
    };
}

// The first log-in and signature of a fresh process after pkcs11-tool -O (which asks for no
// token information) in a process that stays alive, on the T=1 short card without the files 2
// and 3 (--card piv-short-nofiles): it costs what the later ones cost, the absences it learns
// (the change marker EF 02, the applet's PIN and PUK status objects) kept with the card's
// record as the listing's are. RSA (9A): the proof (SELECT, the CHUID's first answer, the first
// certificate's first answer), the PIN's counter, VERIFY, GENERAL AUTHENTICATE in two chained
// pieces, its answer and the log-out's VERIFY FF 80; ECDSA (9C) one VERIFY more for the key's
// own log-in, whose PIN the signature right after it does not send again (9 when it did).
std::vector<Row> firstLoginRows() {
    const auto rsa = [](CK_FUNCTION_LIST* f) { return loginAndSignId(f, 0x9A, CKM_SHA256_RSA_PKCS); };
    const auto ecdsa = [](CK_FUNCTION_LIST* f) { return loginAndSignId(f, 0x9C, CKM_ECDSA_SHA256); };
    const bool ecFirst = gCard == "piv-short-nofiles-ec";
    std::vector<Row> rows = {
        {"C_Initialize, card present", {0, 500.0}, [](CK_FUNCTION_LIST* f) { return f->C_Initialize(nullptr); }},
        {"pkcs11-tool -O, cold", {200, 10000.0}, listObjectsAsTool, nullptr, false, true},
        {"login + RSA (9A), first after the listing", {9, 5000.0}, rsa, nullptr, true},
        {"login + RSA (9A), later", {9, 5000.0}, rsa, nullptr, true},
        {"login + ECDSA (9C), later", {8, 5000.0}, ecdsa, nullptr, true},
        {"C_Finalize", {0, 2000.0}, [](CK_FUNCTION_LIST* f) { return f->C_Finalize(nullptr); }},
    };
    if (ecFirst) {
        rows[2] = {"login + ECDSA (9C), first after the listing", {8, 5000.0}, ecdsa, nullptr, true};
        rows[4] = {"login + RSA (9A), later", {9, 5000.0}, rsa, nullptr, true};
        rows[3] = {"login + ECDSA (9C), later", {8, 5000.0}, ecdsa, nullptr, true};
    }
    return rows;
}

// The field's shape with only the 9E certificate (--card piv-field-9e): the containers of 9A, 9C
// and 9D that the identity proof finds absent are kept absent as every other absence is. With
// the first process alive pkcs11-tool -O sends the proof alone: the SELECT, the CHUID's first
// answer and 9E's container's (6 when the three absent ones were asked in every process).
std::vector<Row> absentContainerRows() {
    return {
        {"C_Initialize, card present", {0, 500.0}, [](CK_FUNCTION_LIST* f) { return f->C_Initialize(nullptr); }},
        {"pkcs11-tool -O, cold", {200, 10000.0}, listObjectsAsTool, nullptr, false, true},
        {"pkcs11-tool -O, first process alive", {3, 5000.0}, listObjectsAsTool, nullptr, true, true},
        {"C_Finalize", {0, 2000.0}, [](CK_FUNCTION_LIST* f) { return f->C_Finalize(nullptr); }},
    };
}

bool fieldCard(const std::string& card) {
    return card.rfind("piv-", 0) == 0 && card != "piv-t0" && card != "piv-kwe" && card != "piv-sm-refused" &&
           card != "piv-sm-signer-refused" && card.rfind("piv-short-nofiles", 0) != 0 && card != "piv-field-9e";
}

std::vector<Row> rowsOf(const std::string& card) {
    if (card == "piv-bigcert") return largeCertificateRows();
    if (card.rfind("piv-short-nofiles", 0) == 0) return firstLoginRows();
    if (card == "piv-field-9e") return absentContainerRows();
    if (fieldCard(card)) return fieldPivRows();
    if (card == "piv-sm-refused") return refusedChannelRows();
    if (card == "veritra") return veritraRows();
    if (card == "piv-sm-signer-refused") return refusedSignerRows();
    return card == "piv" ? pivRows() : card == "iasecc" ? iasEccRows() : pkcs15Rows();
}

// Loads the library and returns its function list, or null with the reason printed.
CK_FUNCTION_LIST* load(const std::string& library, void*& handle) {
    handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "bench-apdu: %s\n", ::dlerror());
        return nullptr;
    }
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(handle, "C_GetFunctionList"));
    CK_FUNCTION_LIST* f = nullptr;
    if (getFunctionList == nullptr || getFunctionList(&f) != CKR_OK || f == nullptr) {
        std::fprintf(stderr, "bench-apdu: no function list in %s\n", library.c_str());
        return nullptr;
    }
    return f;
}

// The row in this process of its own: C_Initialize, the row, C_Finalize.
int runChild(const std::string& library, const std::string& name, const std::string& card) {
    const std::vector<Row> all = rowsOf(card);
    const auto row = std::find_if(all.begin(), all.end(), [&](const Row& r) { return r.name == name; });
    void* handle = nullptr;
    CK_FUNCTION_LIST* f = row == all.end() ? nullptr : load(library, handle);
    if (f == nullptr) return 2;
    gPeerRow = row->peer;
    CK_RV rv = f->C_Initialize(nullptr);
    if (rv == CKR_OK) rv = row->run(f);
    const CK_RV finalRv = f->C_Finalize(nullptr);
    ::dlclose(handle);
    return rv == CKR_OK && finalRv == CKR_OK ? 0 : 1;
}

// Starts this program for the row and waits; CKR_OK when the child's calls succeeded.
CK_RV runInOwnProcess(const std::string& library, const std::string& name, const std::string& card) {
    std::vector<std::string> args = {"/proc/self/exe", "--library", library, "--card", card, "--row", name};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) return CKR_GENERAL_ERROR;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return CKR_GENERAL_ERROR;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? CKR_OK : CKR_FUNCTION_FAILED;
}

std::string rvName(CK_RV rv) {
    std::string name;
    for (wchar_t c : chipcore::pkcs11::convertPkcs11Err(rv)) name += static_cast<char>(c);
    return name;
}

// The commands of a row by kind, in the order of their first use: "where the APDUs of <row> go:
// 12 SELECT, 40 READ BINARY, ...".
std::string whereTheApdusGo(const std::string& row, const std::vector<std::string>& headers) {
    static const std::map<std::string, std::string> names = {
        {"A4", "SELECT"},          {"B0", "READ BINARY"}, {"B2", "READ RECORD"}, {"CA", "GET DATA"},
        {"CB", "GET DATA"},        {"C0", "GET RESPONSE"}, {"20", "VERIFY"},     {"22", "MANAGE SECURITY ENVIRONMENT"},
        {"2A", "PERFORM SECURITY OPERATION"}, {"84", "GET CHALLENGE"}, {"88", "INTERNAL AUTHENTICATE"}};
    std::vector<std::pair<std::string, int>> kinds;
    for (const std::string& h : headers) {
        std::string kind;
        if (h.rfind("FFCA", 0) == 0) {
            kind = "reader UID request (FF CA)";
        } else {
            const std::string ins = h.size() >= 4 ? h.substr(2, 2) : "?";
            const auto known = names.find(ins);
            kind = known != names.end() ? known->second : "INS " + ins;
        }
        auto it = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == kind; });
        if (it == kinds.end())
            kinds.emplace_back(kind, 1);
        else
            ++it->second;
    }
    std::string text = "where the APDUs of \"" + row + "\" go:";
    for (std::size_t i = 0; i < kinds.size(); ++i)
        text += (i ? ", " : " ") + std::to_string(kinds[i].second) + " " + kinds[i].first;
    return text;
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench-apdu [--library PATH] [--peer PATH] [--reader NAME] [--card NAME] [--port N] [--trace]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string library = CORVEX_PKCS11_LIBRARY;
    std::string peer = "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so";
    std::string reader = cardemu::VpcdClient::kDefaultReader;
    std::string cardName = cardemu::vpcdCardNames().front();
    bool trace = false;
    std::string childRow;
    uint16_t port = cardemu::VpcdClient::kDefaultPort;
    if (const char* fromEnvironment = std::getenv("VPCD_PORT"); fromEnvironment != nullptr && *fromEnvironment != '\0' &&
                                                                 !cardemu::VpcdClient::parsePort(fromEnvironment, port)) {
        std::fprintf(stderr, "bench-apdu: VPCD_PORT \"%s\" is no port\n", fromEnvironment);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--trace") {
            trace = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        if (a == "--library")
            library = argv[++i];
        else if (a == "--peer")
            peer = argv[++i];
        else if (a == "--reader")
            reader = argv[++i];
        else if (a == "--card")
            cardName = argv[++i];
        else if (a == "--row")
            childRow = argv[++i];
        else if (a == "--port") {
            if (!cardemu::VpcdClient::parsePort(argv[++i], port)) return usage();
        }
        else
            return usage();
    }
    gCard = cardName;
    if (!childRow.empty()) return runChild(library, childRow, cardName);
    std::shared_ptr<cardemu::Card> inner;
    try {
        inner = cardemu::makeVpcdCard(cardName);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench-apdu: %s\n", e.what());
        return 1;
    }
    if (!inner) return usage();
    auto card = std::make_shared<CountingCard>(inner);
    // On every way out the card leaves and PC/SC shows the reader empty, as the next test expects.
    const cardemu::VpcdCardInReader inReader(card, reader, port);
    if (!inReader.present()) {
        std::fprintf(stderr, "bench-apdu: the card is not in \"%s\" (is pcscd with vpcd on port %u running?)\n",
                     reader.c_str(), static_cast<unsigned>(port));
        return 1;
    }

    void* handle = nullptr;
    CK_FUNCTION_LIST* f = load(library, handle);
    if (f == nullptr) return 1;

    std::printf("%-38s %6s %8s %9s %5s %10s   %-16s %s\n", "operation", "APDUs", "sent", "received", "txns", "ms",
                "limit APDUs/ms", "result");
    bool allWithin = true;
    std::map<std::string, uint64_t> apdus;
    std::vector<std::pair<std::string, std::vector<std::string>>> explained;
    for (const Row& row : rowsOf(cardName)) {
        if (row.waitsFor != nullptr) {
            std::printf("%-38s pending (waits for %s)\n", row.name.c_str(), row.waitsFor);
            continue;
        }
        card->clearCounts();
        Result r;
        const uint64_t transactionsBefore = gTransactions.load();
        const auto start = std::chrono::steady_clock::now();
        r.rv = row.peer         ? runInOwnProcess(peer, row.name, cardName)
               : row.ownProcess ? runInOwnProcess(library, row.name, cardName)
                                : row.run(f);
        r.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        r.counts = card->counts();
        r.transactions = gTransactions.load() - transactionsBefore;
        const bool inProcess = !row.peer && !row.ownProcess;
        apdus[row.name] = r.counts.apdus;
        const uint64_t apduLimit = row.limit.apdus;
        if (row.explained) explained.emplace_back(row.name, card->headers());
        std::string verdict = "ok";
        if (r.rv != CKR_OK)
            verdict = "FAILED " + rvName(r.rv);
        else if (r.counts.apdus > apduLimit)
            verdict = "OVER (APDUs)";
        else if (inProcess && r.transactions > row.limit.transactions)
            verdict = "OVER (transactions: limit " + std::to_string(row.limit.transactions) + ")";
        else if (r.milliseconds > row.limit.milliseconds)
            verdict = "OVER (time)";
        else if (r.counts.apdus > row.limit.budget)
            verdict = "ok, " + std::to_string(r.counts.apdus - row.limit.budget) + " over the budget of " +
                      std::to_string(row.limit.budget);
        if (verdict.rfind("ok", 0) != 0) allWithin = false;
        char limit[32];
        std::snprintf(limit, sizeof limit, "%llu/%.0f", static_cast<unsigned long long>(apduLimit),
                      row.limit.milliseconds);
        const std::string transactions = inProcess ? std::to_string(r.transactions) : "-";
        std::printf("%-38s %6llu %8llu %9llu %5s %10.2f   %-16s %s\n", row.name.c_str(),
                    static_cast<unsigned long long>(r.counts.apdus),
                    static_cast<unsigned long long>(r.counts.bytesSent),
                    static_cast<unsigned long long>(r.counts.bytesReceived), transactions.c_str(), r.milliseconds,
                    limit, verdict.c_str());
        if (trace)
            for (const std::string& h : card->lines()) std::printf("    %s\n", h.c_str());
    }
    ::dlclose(handle);
    for (const auto& [name, headers] : explained) std::printf("%s\n", whereTheApdusGo(name, headers).c_str());
    if (fieldCard(cardName)) {
        for (const Comparison& c : kFieldComparisons) {
            const uint64_t ours = apdus[c.ours], theirs = apdus[c.peer];
            const bool within = ours <= theirs;
            std::printf("%-38s ours %3llu, OpenSC %3llu: %s\n", c.ours.c_str(), static_cast<unsigned long long>(ours),
                        static_cast<unsigned long long>(theirs), within ? "ok" : "OVER (more than OpenSC)");
            if (!within) allWithin = false;
        }
    }
    std::printf("%s\n", allWithin ? "every row within its limits" : "a row failed or went over its limit");
    return allWithin ? 0 : 1;
}
