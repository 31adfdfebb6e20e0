// A PKCS#11 module for the manager's tests, loaded through dlopen as a real library is. It
// answers what the tests set up through the control functions of FakeModule.h.
#include "tests/manager/fake/FakeModule.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Attributes = std::map<CK_ATTRIBUTE_TYPE, Bytes>;

// Keeps the secret beside the records handed out. The value stands apart from the slot's userPin
// and soPin: C_Login compares with those, the credential functions with this, so changing one
// leaves the other as it was.
struct Credential {
    CK_CREDENTIAL record;
    std::string value;
    CK_CREDENTIAL_STATUS_INFO status;
};

// One reader and the token in it. The token data stay here while present is false, so a token put
// back by fake_insert has the label, PINs and credentials it had before.
struct FakeSlot {
    CK_SLOT_ID id;
    std::string description;
    bool present = false;
    std::string label = "Fake Token", serial = "FAKE0001";
    CK_FLAGS flags = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED | CKF_RNG;
    std::string userPin = "1234", soPin = "87654321";
    std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO> mechanisms;
    std::vector<Credential> credentials;
    // C_VerifyCredential verified an administration key: the next C_InitToken without SO PIN
    // initialises under it.
    bool keyVerified = false;
};

// The found handles are the search's remaining results: C_FindObjectsInit fills the list and
// C_FindObjects takes from its front.
struct Session {
    CK_SLOT_ID slot;
    std::vector<CK_OBJECT_HANDLE> found;
};

// Bound to a slot, not to the session that created it, so it outlives that session and is seen by
// other sessions of the same slot.
struct Object {
    CK_SLOT_ID slot;
    Attributes attributes;
};

// Everything the PKCS#11 functions and the control functions share, guarded by m. The one
// condition variable serves both held calls and blocking event waits; each waiter checks its own
// predicate, hence notify_all throughout.
struct State {
    std::mutex m;
    std::condition_variable cv;
    bool initialized = false;
    std::vector<FakeSlot> slots;
    std::map<CK_SESSION_HANDLE, Session> sessions;
    // Starts at 1 because 0 is CK_INVALID_HANDLE in PKCS#11. fake_reset leaves both handle
    // counters running, so a handle kept from before a reset does not match a session or object
    // made after it.
    CK_SESSION_HANDLE nextSession = 1;
    // Keyed by slot, not by session: a login through one session counts for the others on that
    // slot, as PKCS#11 has it for an application.
    std::map<CK_SLOT_ID, CK_USER_TYPE> logged;
    std::map<CK_OBJECT_HANDLE, Object> objects;
    CK_OBJECT_HANDLE nextObject = 100;
    // By function name: the code to return and how many calls are still to get it; a count of 0 or
    // less has no end.
    std::map<std::string, std::pair<CK_RV, int>> failures;
    // What C_Login answers to a null PIN, as with a reader that has its own PIN entry. CKR_OK also
    // logs the user in.
    CK_RV emptyPinLogin = CKR_OK;
    // The function whose calls wait (the module's lock released) until it is released.
    std::string hold;
    // True while a call waits in holdCall; a test reads it through fake_holding to know that the
    // call has arrived.
    bool holding = false;
    // Any value but CKR_OK makes a blocking C_WaitForSlotEvent return it at once; polling with
    // CKF_DONT_BLOCK ignores it.
    CK_RV waitResult = CKR_OK;
    std::deque<CK_SLOT_ID> events;
    // Filled by log() where a function chooses to, often with arguments in the text. Queries such
    // as C_GetSlotList leave no entry, and a call answered by a script leaves none either.
    std::vector<std::string> calls;
    unsigned long waitCalls = 0;
    // The thread that watches its own calls, and the names of its calls.
    std::optional<std::thread::id> watched;
    std::vector<std::string> watchedCalls;
};

// Built at the first call, which C++ makes safe between threads, and then shared by the function
// table and the control functions.
State& state() {
    static State s;
    return s;
}

void log(State& s, const std::string& call) {
    s.calls.push_back(call);
}

// A scripted answer for the function, or CKR_OK to go on.
CK_RV scripted(State& s, const char* function) {
    // With a count of 2 the first call lowers it to 1, the second to 0 and drops the entry, and
    // the third goes on normally. The code is copied first, since erase ends the iterator. A
    // scripted CKR_OK uses up its count as well but lets the call proceed.
    const auto it = s.failures.find(function);
    if (it == s.failures.end()) return CKR_OK;
    const CK_RV rv = it->second.first;
    if (it->second.second > 0 && --it->second.second == 0) s.failures.erase(it);
    return rv;
}

// Needs the lock held on entry and holds it again on return. The wait gives it up meanwhile, so
// other threads can call the module and change slots or sessions; callers therefore look these up
// after the hold, not before.
void holdCall(State& s, std::unique_lock<std::mutex>& lock, const char* function) {
    if (s.hold.empty() || s.hold != function) return;
    s.holding = true;
    s.cv.notify_all();
    // Waits for the name to change, not for a signal: naming another function in fake_hold
    // releases this call just as clearing the name does.
    s.cv.wait(lock, [&] { return s.hold != function; });
    s.holding = false;
}

// The pointer goes into a vector that fake_add_slot and fake_drop_slot change, so use it only
// under the lock. With two slots of the same id the first added wins.
FakeSlot* slotOf(State& s, CK_SLOT_ID id) {
    for (FakeSlot& slot : s.slots)
        if (slot.id == id) return &slot;
    return nullptr;
}

// Searches with find because operator[] would create a session for an unknown handle.
Session* sessionOf(State& s, CK_SESSION_HANDLE h) {
    const auto it = s.sessions.find(h);
    return it == s.sessions.end() ? nullptr : &it->second;
}

// PKCS#11 text fields are blank-padded and have no terminating NUL: "Fake" in a field of 16
// becomes four letters and twelve blanks. Longer text is cut at n bytes.
void padded(CK_UTF8CHAR* out, std::size_t n, const std::string& text) {
    std::memset(out, ' ', n);
    std::memcpy(out, text.data(), std::min(n, text.size()));
}

// The length decides, not a NUL, as PKCS#11 passes PINs. A null pointer gives an empty text
// whatever the length says.
std::string pinText(CK_UTF8CHAR_PTR p, CK_ULONG n) {
    return p ? std::string(reinterpret_cast<char*>(p), n) : "";
}

// A missing attribute counts as false, so an object created without CKA_PRIVATE is treated as
// public. A value not exactly one byte long counts as false too.
bool boolOf(const Attributes& a, CK_ATTRIBUTE_TYPE t) {
    const auto it = a.find(t);
    return it != a.end() && it->second.size() == 1 && it->second[0];
}

// Copies the value, so the caller's template may go away after the call. A null pValue becomes an
// empty value, whatever ulValueLen says.
Bytes bytesOf(const CK_ATTRIBUTE& a) {
    const auto* p = static_cast<const unsigned char*>(a.pValue);
    return p ? Bytes(p, p + a.ulValueLen) : Bytes();
}

// The bytes as they lie in memory, in the machine's own order. A caller's CK_ULONG in a search
// template has the same layout, so the byte comparison in C_FindObjectsInit matches it.
template <class T>
Bytes valueBytes(T v) {
    const auto* p = reinterpret_cast<const unsigned char*>(&v);
    return Bytes(p, p + sizeof(v));
}

// Must open a function returning CK_RV: it declares s and lock for the body and may return early.
// The lock lasts to the end of the function, so calls run one at a time unless one is held. The
// watched thread's call is noted before the checks and so appears even when it fails. A scripted
// error comes before the hold: a function both failing and held returns without waiting.
#define FAKE_BEGIN(name)                                                          \
    State& s = state();                                                           \
    std::unique_lock<std::mutex> lock(s.m);                                       \
    if (s.watched == std::this_thread::get_id()) s.watchedCalls.push_back(name); \
    if (!s.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;                      \
    if (CK_RV rv_ = scripted(s, name)) return rv_;          \
    holdCall(s, lock, name);

// Cannot open with FAKE_BEGIN, which refuses an uninitialised module. A scripted failure leaves
// initialized false, so a later attempt can succeed; a second call on an initialised module gets
// its own code and does not use up the script.
CK_RV fk_Initialize(CK_VOID_PTR) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    if (s.initialized) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    if (CK_RV rv = scripted(s, "C_Initialize")) return rv;
    s.initialized = true;
    log(s, "C_Initialize");
    return CKR_OK;
}

CK_RV fk_Finalize(CK_VOID_PTR) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    if (!s.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    // Sessions and logins end here, while slots, objects and waiting events stay for the next
    // C_Initialize.
    s.initialized = false;
    s.sessions.clear();
    s.logged.clear();
    log(s, "C_Finalize");
    // Wakes a thread blocked in C_WaitForSlotEvent, which then sees initialized false and returns.
    // Without it that thread would sleep on until the next event.
    s.cv.notify_all();
    return CKR_OK;
}

CK_RV fk_GetInfo(CK_INFO_PTR info) {
    FAKE_BEGIN("C_GetInfo");
    std::memset(info, 0, sizeof(*info));
    info->cryptokiVersion = {2, 40};
    padded(info->manufacturerID, 32, "Corvex tests");
    padded(info->libraryDescription, 32, "Fake module");
    return CKR_OK;
}

CK_RV fk_GetSlotList(CK_BBOOL present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
    FAKE_BEGIN("C_GetSlotList");
    // Collected anew at each call, so the size query and the fetch may differ when a token comes
    // or goes between them. A list that has become too short gets CKR_BUFFER_TOO_SMALL with the
    // new size, and the caller can try again.
    std::vector<CK_SLOT_ID> ids;
    for (const FakeSlot& slot : s.slots)
        if (!present || slot.present) ids.push_back(slot.id);
    if (list == nullptr) {
        *count = ids.size();
        return CKR_OK;
    }
    if (*count < ids.size()) {
        *count = ids.size();
        return CKR_BUFFER_TOO_SMALL;
    }
    std::copy(ids.begin(), ids.end(), list);
    *count = ids.size();
    return CKR_OK;
}

CK_RV fk_GetSlotInfo(CK_SLOT_ID id, CK_SLOT_INFO_PTR info) {
    FAKE_BEGIN("C_GetSlotInfo");
    FakeSlot* slot = slotOf(s, id);
    if (slot == nullptr) return CKR_SLOT_ID_INVALID;
    std::memset(info, 0, sizeof(*info));
    padded(info->slotDescription, 64, slot->description);
    padded(info->manufacturerID, 32, "Corvex tests");
    // An empty reader still answers here, merely without CKF_TOKEN_PRESENT; C_GetTokenInfo refuses
    // it with CKR_TOKEN_NOT_PRESENT.
    info->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (slot->present ? CKF_TOKEN_PRESENT : 0);
    return CKR_OK;
}

CK_RV fk_GetTokenInfo(CK_SLOT_ID id, CK_TOKEN_INFO_PTR info) {
    FAKE_BEGIN("C_GetTokenInfo");
    FakeSlot* slot = slotOf(s, id);
    if (slot == nullptr) return CKR_SLOT_ID_INVALID;
    if (!slot->present) return CKR_TOKEN_NOT_PRESENT;
    std::memset(info, 0, sizeof(*info));
    padded(info->label, 32, slot->label);
    padded(info->manufacturerID, 32, "Corvex tests");
    padded(info->model, 16, "Fake");
    padded(info->serialNumber, 16, slot->serial);
    info->flags = slot->flags;
    info->ulMinPinLen = 4;
    info->ulMaxPinLen = 12;
    // Tells the caller that the amount is not known. The other memory and session counts stay 0
    // from the memset.
    info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info->hardwareVersion = {3, 7};
    return CKR_OK;
}

CK_RV fk_GetMechanismList(CK_SLOT_ID id, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
    FAKE_BEGIN("C_GetMechanismList");
    FakeSlot* slot = slotOf(s, id);
    if (slot == nullptr) return CKR_SLOT_ID_INVALID;
    if (list == nullptr) {
        *count = slot->mechanisms.size();
        return CKR_OK;
    }
    CK_ULONG i = 0;
    for (const auto& [type, info] : slot->mechanisms)
        if (i < *count) list[i++] = type;
    *count = slot->mechanisms.size();
    return CKR_OK;
}

CK_RV fk_GetMechanismInfo(CK_SLOT_ID id, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) {
    FAKE_BEGIN("C_GetMechanismInfo");
    FakeSlot* slot = slotOf(s, id);
    if (slot == nullptr) return CKR_SLOT_ID_INVALID;
    const auto it = slot->mechanisms.find(type);
    if (it == slot->mechanisms.end()) return CKR_MECHANISM_INVALID;
    *info = it->second;
    return CKR_OK;
}

CK_RV fk_InitToken(CK_SLOT_ID id, CK_UTF8CHAR_PTR pin, CK_ULONG len, CK_UTF8CHAR_PTR label) {
    FAKE_BEGIN("C_InitToken");
    FakeSlot* slot = slotOf(s, id);
    if (slot == nullptr) return CKR_SLOT_ID_INVALID;
    // PKCS#11 gives the label as exactly 32 bytes, blank-padded and without a NUL, so the length
    // is fixed here rather than searched for.
    const std::string text(reinterpret_cast<char*>(label), 32);
    log(s, "C_InitToken label=[" + text + "]");
    // The key stands in for the SO PIN only when no PIN is passed. The next line clears the mark
    // in either case, so one verification serves a single C_InitToken, even one that fails.
    const bool underKey = pin == nullptr && slot->keyVerified;
    slot->keyVerified = false;
    if (underKey) log(s, "C_InitToken under the verified key");
    if (!underKey && pinText(pin, len) != slot->soPin) return CKR_PIN_INCORRECT;
    // Cuts the padding: "Card" and 28 blanks gives last position 3, so 4 characters stay. For
    // blanks alone find_last_not_of returns npos, and npos + 1 wraps to 0, which leaves an empty
    // label. Nothing else on the slot is reset: PINs, credentials and objects stay.
    slot->label = text.substr(0, text.find_last_not_of(' ') + 1);
    return CKR_OK;
}

CK_RV fk_InitPIN(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR pin, CK_ULONG len) {
    FAKE_BEGIN("C_InitPIN");
    Session* session = sessionOf(s, h);
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (s.logged[session->slot] != CKU_SO) return CKR_USER_NOT_LOGGED_IN;
    slotOf(s, session->slot)->userPin = pinText(pin, len);
    log(s, "C_InitPIN");
    return CKR_OK;
}

CK_RV fk_SetPIN(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLen, CK_UTF8CHAR_PTR newPin,
                CK_ULONG newLen) {
    FAKE_BEGIN("C_SetPIN");
    Session* session = sessionOf(s, h);
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    FakeSlot* slot = slotOf(s, session->slot);
    // A reference to the slot's own string, so the assignment below changes the stored PIN. The
    // SO's PIN is meant while the SO is logged in, otherwise the user's. count is asked first
    // because operator[] would add an entry with user type 0, which is CKU_SO.
    std::string& current =
        s.logged.count(session->slot) && s.logged[session->slot] == CKU_SO ? slot->soPin : slot->userPin;
    // Noted before the comparison, so a refused attempt is in the list too; "null" marks a call
    // without an old PIN.
    log(s, oldPin ? "C_SetPIN" : "C_SetPIN null");
    if (pinText(oldPin, oldLen) != current) return CKR_PIN_INCORRECT;
    current = pinText(newPin, newLen);
    return CKR_OK;
}

CK_RV fk_OpenSession(CK_SLOT_ID id, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR out) {
    FAKE_BEGIN("C_OpenSession");
    FakeSlot* slot = slotOf(s, id);
    if (slot == nullptr) return CKR_SLOT_ID_INVALID;
    if (!slot->present) return CKR_TOKEN_NOT_PRESENT;
    // PKCS#11 requires CKF_SERIAL_SESSION in every open; a caller that forgets it is told here as
    // by a real library.
    if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    *out = s.nextSession++;
    s.sessions[*out] = Session{id, {}};
    // The read-write flag goes into the call list and is not kept in the Session.
    log(s, std::string("C_OpenSession") + ((flags & CKF_RW_SESSION) ? " rw" : " ro"));
    return CKR_OK;
}

CK_RV fk_CloseSession(CK_SESSION_HANDLE h) {
    FAKE_BEGIN("C_CloseSession");
    if (s.sessions.erase(h) == 0) return CKR_SESSION_HANDLE_INVALID;
    log(s, "C_CloseSession");
    return CKR_OK;
}

CK_RV fk_CloseAllSessions(CK_SLOT_ID id) {
    FAKE_BEGIN("C_CloseAllSessions");
    // erase returns the following iterator; advancing an erased one would be undefined.
    for (auto it = s.sessions.begin(); it != s.sessions.end();)
        it = it->second.slot == id ? s.sessions.erase(it) : std::next(it);
    s.logged.erase(id);
    log(s, "C_CloseAllSessions");
    return CKR_OK;
}

CK_RV fk_Login(CK_SESSION_HANDLE h, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG len) {
    FAKE_BEGIN("C_Login");
    Session* session = sessionOf(s, h);
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    FakeSlot* slot = slotOf(s, session->slot);
    // Written before any check of the login state or PIN, so the list shows the attempts, not the
    // successes. The PIN itself stays out; only whether one was given is told.
    log(s, std::string("C_Login ") + (user == CKU_SO ? "so" : "user") + (pin ? " pin" : " null"));
    // Comes before the PIN comparison: while someone is logged in on the slot, even a wrong PIN
    // gets one of these two codes.
    if (s.logged.count(session->slot))
        return s.logged[session->slot] == user ? CKR_USER_ALREADY_LOGGED_IN
                                               : CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
    CK_RV rv = CKR_OK;
    if (pin == nullptr)
        rv = s.emptyPinLogin;
    else if (pinText(pin, len) != (user == CKU_SO ? slot->soPin : slot->userPin))
        rv = CKR_PIN_INCORRECT;
    if (rv == CKR_OK) s.logged[session->slot] = user;
    return rv;
}

CK_RV fk_GetSessionInfo(CK_SESSION_HANDLE h, CK_SESSION_INFO_PTR info) {
    FAKE_BEGIN("C_GetSessionInfo");
    Session* session = sessionOf(s, h);
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    std::memset(info, 0, sizeof(*info));
    info->slotID = session->slot;
    info->flags = CKF_SERIAL_SESSION | CKF_RW_SESSION;
    const auto logged = s.logged.find(session->slot);
    // Taken from the slot's login, so a login or logout through another session of that slot shows
    // here at once.
    info->state = logged == s.logged.end() ? CKS_RW_PUBLIC_SESSION
                  : logged->second == CKU_SO ? CKS_RW_SO_FUNCTIONS
                                             : CKS_RW_USER_FUNCTIONS;
    return CKR_OK;
}

CK_RV fk_Logout(CK_SESSION_HANDLE h) {
    FAKE_BEGIN("C_Logout");
    Session* session = sessionOf(s, h);
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    log(s, "C_Logout");
    // erase returns how many entries went, 1 or 0, which tells whether anyone was logged in. The
    // entry above is written in both cases.
    return s.logged.erase(session->slot) ? CKR_OK : CKR_USER_NOT_LOGGED_IN;
}

CK_RV fk_CreateObject(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR t, CK_ULONG n, CK_OBJECT_HANDLE_PTR out) {
    FAKE_BEGIN("C_CreateObject");
    Session* session = sessionOf(s, h);
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    Object o{session->slot, {}};
    // When a type occurs twice in the template, the later value replaces the earlier.
    for (CK_ULONG i = 0; i < n; ++i) o.attributes[t[i].type] = bytesOf(t[i]);
    // Checked before a handle is given out, so a refused object uses up no number and leaves *out
    // alone.
    if (boolOf(o.attributes, CKA_PRIVATE) && !s.logged.count(session->slot)) return CKR_USER_NOT_LOGGED_IN;
    *out = s.nextObject++;
    s.objects[*out] = o;
    log(s, "C_CreateObject");
    return CKR_OK;
}

CK_RV fk_DestroyObject(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o) {
    FAKE_BEGIN("C_DestroyObject");
    Session* session = sessionOf(s, h);
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    const auto it = s.objects.find(o);
    if (it == s.objects.end()) return CKR_OBJECT_HANDLE_INVALID;
    if (boolOf(it->second.attributes, CKA_PRIVATE) && !s.logged.count(session->slot)) return CKR_USER_NOT_LOGGED_IN;
    s.objects.erase(it);
    log(s, "C_DestroyObject");
    return CKR_OK;
}

CK_RV fk_GetAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
    FAKE_BEGIN("C_GetAttributeValue");
    if (sessionOf(s, h) == nullptr) return CKR_SESSION_HANDLE_INVALID;
    const auto it = s.objects.find(o);
    if (it == s.objects.end()) return CKR_OBJECT_HANDLE_INVALID;
    // One bad attribute does not stop the loop: the others are still filled, as PKCS#11 asks. With
    // several failures the last one sets the return code.
    CK_RV rv = CKR_OK;
    for (CK_ULONG i = 0; i < n; ++i) {
        const auto a = it->second.attributes.find(t[i].type);
        if (a == it->second.attributes.end()) {
            t[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_ATTRIBUTE_TYPE_INVALID;
        } else if (t[i].pValue == nullptr) {
            // The size query: the caller allocates this many bytes and calls again with a buffer.
            t[i].ulValueLen = a->second.size();
        } else if (t[i].ulValueLen < a->second.size()) {
            t[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_BUFFER_TOO_SMALL;
        } else {
            std::copy(a->second.begin(), a->second.end(), static_cast<unsigned char*>(t[i].pValue));
            t[i].ulValueLen = a->second.size();
        }
    }
    return rv;
}

CK_RV fk_SetAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
    FAKE_BEGIN("C_SetAttributeValue");
    if (sessionOf(s, h) == nullptr) return CKR_SESSION_HANDLE_INVALID;
    const auto it = s.objects.find(o);
    if (it == s.objects.end()) return CKR_OBJECT_HANDLE_INVALID;
    // Replaces a value or adds one the object did not have; attributes not named in the template
    // stay.
    for (CK_ULONG i = 0; i < n; ++i) it->second.attributes[t[i].type] = bytesOf(t[i]);
    log(s, "C_SetAttributeValue");
    return CKR_OK;
}

CK_RV fk_FindObjectsInit(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
    FAKE_BEGIN("C_FindObjectsInit");
    Session* session = sessionOf(s, h);
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    // A new search drops what an earlier one left over, since C_FindObjectsFinal does not empty
    // the list.
    session->found.clear();
    // The handles are gathered now, in ascending order from the map; objects created later are
    // missing until the next C_FindObjectsInit.
    for (const auto& [handle, o] : s.objects) {
        if (o.slot != session->slot) continue;
        // Private objects are left out silently without a login, so the same search may find more
        // after C_Login.
        if (boolOf(o.attributes, CKA_PRIVATE) && !s.logged.count(session->slot)) continue;
        bool match = true;
        // An empty template skips this loop and matches every object that got this far. Otherwise
        // each attribute must exist and be equal byte for byte.
        for (CK_ULONG i = 0; i < n && match; ++i) {
            const auto a = o.attributes.find(t[i].type);
            match = a != o.attributes.end() && a->second == bytesOf(t[i]);
        }
        if (match) session->found.push_back(handle);
    }
    return CKR_OK;
}

CK_RV fk_FindObjects(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE_PTR out, CK_ULONG max, CK_ULONG_PTR count) {
    FAKE_BEGIN("C_FindObjects");
    Session* session = sessionOf(s, h);
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    // Hands out the list in portions: with 5 found and max 2, successive calls give 2, 2, 1 and
    // then 0, by which the caller knows the end.
    const CK_ULONG n = std::min<CK_ULONG>(max, session->found.size());
    std::copy(session->found.begin(), session->found.begin() + n, out);
    session->found.erase(session->found.begin(), session->found.begin() + n);
    *count = n;
    return CKR_OK;
}

CK_RV fk_FindObjectsFinal(CK_SESSION_HANDLE h) {
    FAKE_BEGIN("C_FindObjectsFinal");
    return sessionOf(s, h) ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
}

CK_RV fk_GenerateKeyPair(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_ATTRIBUTE_PTR pub, CK_ULONG npub,
                         CK_ATTRIBUTE_PTR priv, CK_ULONG npriv, CK_OBJECT_HANDLE_PTR hpub,
                         CK_OBJECT_HANDLE_PTR hpriv) {
    FAKE_BEGIN("C_GenerateKeyPair");
    Session* session = sessionOf(s, h);
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    // CKM_EC_KEY_PAIR_GEN makes an EC pair and any other mechanism an RSA one; the mechanism is
    // not looked up in the slot's list.
    const CK_KEY_TYPE type = m->mechanism == CKM_EC_KEY_PAIR_GEN ? CKK_EC : CKK_RSA;
    // No key is computed: the two objects hold the templates' attributes plus class and key type.
    // A modulus or an EC point is there only if a template brought it.
    Object pu{session->slot, {}}, pr{session->slot, {}};
    for (CK_ULONG i = 0; i < npub; ++i) pu.attributes[pub[i].type] = bytesOf(pub[i]);
    for (CK_ULONG i = 0; i < npriv; ++i) pr.attributes[priv[i].type] = bytesOf(priv[i]);
    // Set after the templates are copied, so these win over a class or key type given there.
    pu.attributes[CKA_CLASS] = valueBytes<CK_OBJECT_CLASS>(CKO_PUBLIC_KEY);
    pr.attributes[CKA_CLASS] = valueBytes<CK_OBJECT_CLASS>(CKO_PRIVATE_KEY);
    pu.attributes[CKA_KEY_TYPE] = pr.attributes[CKA_KEY_TYPE] = valueBytes(type);
    *hpub = s.nextObject++;
    *hpriv = s.nextObject++;
    s.objects[*hpub] = pu;
    s.objects[*hpriv] = pr;
    log(s, m->mechanism == CKM_EC_KEY_PAIR_GEN ? "C_GenerateKeyPair ec" : "C_GenerateKeyPair rsa");
    return CKR_OK;
}

CK_RV fk_GenerateRandom(CK_SESSION_HANDLE h, CK_BYTE_PTR out, CK_ULONG n) {
    FAKE_BEGIN("C_GenerateRandom");
    if (sessionOf(s, h) == nullptr) return CKR_SESSION_HANDLE_INVALID;
    // A fixed sequence a test can predict: A0, A1, A2 and on, passing from FF to 00 at index 96,
    // since 0xA0 is 160 and 160 + 96 is 256.
    for (CK_ULONG i = 0; i < n; ++i) out[i] = static_cast<CK_BYTE>(0xA0 + i);
    log(s, "C_GenerateRandom " + std::to_string(n));
    return CKR_OK;
}

// Does without FAKE_BEGIN, so fake_fail, fake_hold and fake_watch_thread have no effect on it. Its
// calls are counted instead, including those refused before C_Initialize.
CK_RV fk_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR slot, CK_VOID_PTR) {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.m);
    ++s.waitCalls;
    if (!s.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (flags & CKF_DONT_BLOCK) {
        if (s.events.empty()) return CKR_NO_EVENT;
    } else {
        // Looked at once, before the wait: a result set while a call already sleeps takes effect
        // at the next call.
        if (s.waitResult != CKR_OK) return s.waitResult;
        // Gives up the lock while it sleeps, so other threads can go on using the module. The
        // predicate also ignores wake-ups meant for held calls.
        s.cv.wait(lock, [&] { return !s.initialized || !s.events.empty(); });
        if (!s.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    *slot = s.events.front();
    // One event per call, oldest first; inserting and then removing a token gives two events with
    // the same slot id.
    s.events.pop_front();
    return CKR_OK;
}

}  // namespace

// Every function this module does not implement (at file scope: the parameter lists name the
// standard's structures).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define FAKE_STUB_(name, params)           \
    static CK_RV stub_##name params {      \
        return CKR_FUNCTION_NOT_SUPPORTED; \
    }
// makeList expands the same list to fill the table, so a stub and its table entry come from one
// place.
CK_FUNCTIONS_2_40(FAKE_STUB_)
#undef FAKE_STUB_
#pragma GCC diagnostic pop

namespace {

// Enters the stubs first and the real functions after them, so where a name has both, the later
// assignment wins. A newly written fk_ function must be assigned here too, or callers do not reach
// it.
CK_FUNCTION_LIST makeList() {
    CK_FUNCTION_LIST list{};
    list.version = {2, 40};
#define FAKE_STUB_MEMBER_(name, params) list.name = stub_##name;
    CK_FUNCTIONS_2_40(FAKE_STUB_MEMBER_)
#undef FAKE_STUB_MEMBER_
    list.C_Initialize = fk_Initialize;
    list.C_Finalize = fk_Finalize;
    list.C_GetInfo = fk_GetInfo;
    list.C_GetFunctionList = C_GetFunctionList;
    list.C_GetSlotList = fk_GetSlotList;
    list.C_GetSlotInfo = fk_GetSlotInfo;
    list.C_GetTokenInfo = fk_GetTokenInfo;
    list.C_GetMechanismList = fk_GetMechanismList;
    list.C_GetMechanismInfo = fk_GetMechanismInfo;
    list.C_InitToken = fk_InitToken;
    list.C_InitPIN = fk_InitPIN;
    list.C_SetPIN = fk_SetPIN;
    list.C_OpenSession = fk_OpenSession;
    list.C_CloseSession = fk_CloseSession;
    list.C_CloseAllSessions = fk_CloseAllSessions;
    list.C_Login = fk_Login;
    list.C_GetSessionInfo = fk_GetSessionInfo;
    list.C_Logout = fk_Logout;
    list.C_CreateObject = fk_CreateObject;
    list.C_DestroyObject = fk_DestroyObject;
    list.C_GetAttributeValue = fk_GetAttributeValue;
    list.C_SetAttributeValue = fk_SetAttributeValue;
    list.C_FindObjectsInit = fk_FindObjectsInit;
    list.C_FindObjects = fk_FindObjects;
    list.C_FindObjectsFinal = fk_FindObjectsFinal;
    list.C_GenerateKeyPair = fk_GenerateKeyPair;
    list.C_GenerateRandom = fk_GenerateRandom;
    list.C_WaitForSlotEvent = fk_WaitForSlotEvent;
    return list;
}

// Null for an unknown session, a slot that is gone or an unknown id alike; the caller cannot tell
// which. The pointer goes into the slot's vector and holds only under the lock.
Credential* credentialOf(State& s, CK_SESSION_HANDLE h, CK_ULONG id) {
    Session* session = sessionOf(s, h);
    FakeSlot* slot = session ? slotOf(s, session->slot) : nullptr;
    if (slot == nullptr) return nullptr;
    for (Credential& c : slot->credentials)
        if (c.record.ulCredentialId == id) return &c;
    return nullptr;
}

// The names one a line, NUL-terminated and cut to max; the length written.
unsigned long lines(const std::vector<std::string>& names, char* out, unsigned long max) {
    std::string all;
    for (const std::string& c : names) all += c + "\n";
    // Leaves room for the NUL: the names "A" and "BC" make 5 bytes, and with max 4 the result is
    // "A", a line break and "B", length 3. The cut may fall inside a name. With max 0 nothing is
    // written, not even the NUL.
    const unsigned long n = std::min<unsigned long>(all.size(), max ? max - 1 : 0);
    std::memcpy(out, all.data(), n);
    if (max) out[n] = 0;
    return n;
}

}  // namespace

extern "C" {

// The entry point looked up after dlopen. It works before C_Initialize, as PKCS#11 requires, and
// takes no lock. The table is static, so the pointer stays good while the module is loaded.
CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR out) {
    static CK_FUNCTION_LIST list = makeList();
    if (out == nullptr) return CKR_ARGUMENTS_BAD;
    *out = &list;
    return CKR_OK;
}

CK_RV C_SetPKCS11Parameter(CK_ULONG type, CK_VOID_PTR value, CK_ULONG len) {
    FAKE_BEGIN("C_SetPKCS11Parameter");
    // Only the first byte is noted. 255 stands for a missing or empty value, so a real 255 reads
    // the same in the list.
    const unsigned v = value && len ? *static_cast<unsigned char*>(value) : 255;
    log(s, "C_SetPKCS11Parameter " + std::to_string(type) + " " + std::to_string(v));
    return CKR_OK;
}

CK_RV C_CredentialList(CK_SLOT_ID id, CK_CREDENTIAL_PTR list, CK_ULONG_PTR count) {
    FAKE_BEGIN("C_CredentialList");
    FakeSlot* slot = slotOf(s, id);
    if (slot == nullptr) return CKR_SLOT_ID_INVALID;
    if (list == nullptr) {
        *count = slot->credentials.size();
        return CKR_OK;
    }
    if (*count < slot->credentials.size()) return CKR_BUFFER_TOO_SMALL;
    // Copies the public records alone; the secret value stays in the module.
    for (std::size_t i = 0; i < slot->credentials.size(); ++i) list[i] = slot->credentials[i].record;
    *count = slot->credentials.size();
    return CKR_OK;
}

CK_RV C_CredentialStatus(CK_SESSION_HANDLE h, CK_ULONG id, CK_CREDENTIAL_STATUS_INFO_PTR status) {
    FAKE_BEGIN("C_CredentialStatus");
    Credential* c = credentialOf(s, h, id);
    if (c == nullptr) return CKR_ARGUMENTS_BAD;
    *status = c->status;
    return CKR_OK;
}

CK_RV C_ChangeCredential(CK_SESSION_HANDLE h, CK_ULONG id, CK_BYTE_PTR oldValue, CK_ULONG oldLen,
                         CK_BYTE_PTR newValue, CK_ULONG newLen) {
    FAKE_BEGIN("C_ChangeCredential");
    Credential* c = credentialOf(s, h, id);
    if (c == nullptr) return CKR_ARGUMENTS_BAD;
    log(s, "C_ChangeCredential " + std::to_string(id));
    // The attempt is already noted by now, so a test sees it even when the old value is wrong.
    if (pinText(oldValue, oldLen) != c->value) return CKR_PIN_INCORRECT;
    c->value = pinText(newValue, newLen);
    return CKR_OK;
}

CK_RV C_VerifyCredential(CK_SESSION_HANDLE h, CK_ULONG id, CK_BYTE_PTR secret, CK_ULONG secretLen,
                         CK_ULONG_PTR triesLeft) {
    FAKE_BEGIN("C_VerifyCredential");
    Credential* c = credentialOf(s, h, id);
    if (c == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    log(s, "C_VerifyCredential " + std::to_string(id));
    // operator[] adds nothing here: credentialOf found the credential through this session, so the
    // handle exists.
    FakeSlot* slot = slotOf(s, s.sessions[h].slot);
    // Cleared before the comparison: a wrong secret, or a later check of a credential of another
    // type, takes back an earlier verification.
    slot->keyVerified = false;
    // Reported on success and failure alike. It comes from the stored status, which the comparison
    // does not alter.
    if (triesLeft) *triesLeft = c->status.ulTryCounterLeft;
    if (pinText(secret, secretLen) != c->value) return CKR_PIN_INCORRECT;
    // Just an administration key opens the way for C_InitToken without a PIN; verifying a PIN
    // credential returns CKR_OK but leaves the mark off.
    slot->keyVerified = c->record.ulCredentialType == CKC_CREDENTIAL_ADMIN_KEY;
    return CKR_OK;
}

CK_RV C_UnblockCredential(CK_SESSION_HANDLE h, CK_ULONG id, CK_BYTE_PTR secret, CK_ULONG secretLen,
                          CK_ULONG target, CK_BYTE_PTR newValue, CK_ULONG newLen) {
    FAKE_BEGIN("C_UnblockCredential");
    Credential* unblock = credentialOf(s, h, id);
    Credential* t = credentialOf(s, h, target);
    // Both must exist before anything is noted or changed. The secret is compared with the
    // unblocking credential, and the target gets its new value without its old one being asked.
    if (unblock == nullptr || t == nullptr) return CKR_ARGUMENTS_BAD;
    log(s, "C_UnblockCredential " + std::to_string(id) + " " + std::to_string(target));
    if (pinText(secret, secretLen) != unblock->value) return CKR_PIN_INCORRECT;
    t->value = pinText(newValue, newLen);
    return CKR_OK;
}

CK_RV C_GetAuthenticationChallenge(CK_SESSION_HANDLE h, CK_ULONG id, CK_BYTE_PTR out, CK_ULONG_PTR len) {
    FAKE_BEGIN("C_GetAuthenticationChallenge");
    if (sessionOf(s, h) == nullptr) return CKR_SESSION_HANDLE_INVALID;
    // Notes the buffer size the caller offered, before the check, so a too small one can be seen
    // in the list.
    log(s, "C_GetAuthenticationChallenge " + std::to_string(id) + " " + std::to_string(*len));
    if (*len < 8) return CKR_BUFFER_TOO_SMALL;
    // The same eight bytes at each call, C0 to C7, so a test can work out the expected response
    // beforehand.
    for (int i = 0; i < 8; ++i) out[i] = static_cast<CK_BYTE>(0xC0 + i);
    *len = 8;
    return CKR_OK;
}

CK_RV C_GetVersion(CK_SESSION_HANDLE h, CK_VERSION_PTR applet, CK_BYTE_PTR commercial,
                   CK_ULONG_PTR commercialLen, CK_BYTE_PTR, CK_ULONG_PTR internalLen) {
    FAKE_BEGIN("C_GetVersion");
    if (sessionOf(s, h) == nullptr) return CKR_SESSION_HANDLE_INVALID;
    *applet = {1, 2};
    if (*commercialLen < 50) return CKR_BUFFER_TOO_SMALL;
    // The bytes 0 to 49, each equal to its index, so a shifted or cut copy shows.
    for (int i = 0; i < 50; ++i) commercial[i] = static_cast<CK_BYTE>(i);
    *commercialLen = 50;
    *internalLen = 0;
    return CKR_OK;
}

CK_RV C_GetPlatformInfo(CK_SESSION_HANDLE h, CK_BYTE_PTR info1, CK_ULONG_PTR len1, CK_BYTE_PTR,
                        CK_ULONG_PTR len2, CK_BYTE_PTR, CK_ULONG_PTR len3) {
    FAKE_BEGIN("C_GetPlatformInfo");
    if (sessionOf(s, h) == nullptr) return CKR_SESSION_HANDLE_INVALID;
    // sizeof counts the NUL: 15 characters and the NUL make 16, which is both the least buffer
    // size and the length reported.
    const char name[] = "Fake Platform 7";
    if (*len1 < sizeof(name)) return CKR_BUFFER_TOO_SMALL;
    std::memcpy(info1, name, sizeof(name));
    *len1 = sizeof(name);
    *len2 = *len3 = 0;
    return CKR_OK;
}

// Clears what a test set up but leaves initialized and the handle counters alone; a module
// initialised before stays so.
void fake_reset(void) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    s.slots.clear();
    s.sessions.clear();
    s.logged.clear();
    s.objects.clear();
    s.failures.clear();
    s.hold.clear();
    // The woken threads need the lock, so they run after the rest is cleared: a held call then
    // goes on, while a blocked C_WaitForSlotEvent finds no event and sleeps again.
    s.cv.notify_all();
    s.events.clear();
    s.calls.clear();
    s.emptyPinLogin = CKR_OK;
    s.waitResult = CKR_OK;
    s.waitCalls = 0;
    s.watched.reset();
    s.watchedCalls.clear();
}

// Watches the thread that calls it, so call it on that very thread. Turning the watch off empties
// the list as well: read fake_watched_calls first.
void fake_watch_thread(int on) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    s.watchedCalls.clear();
    if (on)
        s.watched = std::this_thread::get_id();
    else
        s.watched.reset();
}

// Takes the defaults of FakeSlot for label, PINs and flags, and queues no event; a slot that
// should announce itself needs fake_insert afterwards.
void fake_add_slot(CK_SLOT_ID id, const char* description, CK_BBOOL present) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    FakeSlot slot;
    slot.id = id;
    slot.description = description;
    slot.present = present;
    s.slots.push_back(slot);
}

// An unknown slot id is ignored without a sign, as in the other setters that look up a slot, so
// add the slot first.
void fake_set_token(CK_SLOT_ID id, const char* label, const char* serial, CK_FLAGS flags) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    if (FakeSlot* slot = slotOf(s, id)) {
        slot->label = label;
        slot->serial = serial;
        slot->flags = flags;
    }
}

void fake_set_pins(CK_SLOT_ID id, const char* userPin, const char* soPin) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    if (FakeSlot* slot = slotOf(s, id)) {
        slot->userPin = userPin;
        slot->soPin = soPin;
    }
}

void fake_add_mechanism(CK_SLOT_ID id, CK_MECHANISM_TYPE type, CK_ULONG minBits, CK_ULONG maxBits,
                        CK_FLAGS flags) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    if (FakeSlot* slot = slotOf(s, id)) slot->mechanisms[type] = CK_MECHANISM_INFO{minBits, maxBits, flags};
}

// Copies both structures and the text, so the caller's may go away afterwards.
void fake_add_credential(CK_SLOT_ID id, const CK_CREDENTIAL* credential, const char* value,
                         const CK_CREDENTIAL_STATUS_INFO* status) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    if (FakeSlot* slot = slotOf(s, id)) slot->credentials.push_back(Credential{*credential, value, *status});
}

// One function at a time; null lets go. A test sets the name, makes the call on another thread,
// waits until fake_holding says 1, does what should happen meanwhile, and then releases.
void fake_hold(const char* function) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    s.hold = function ? function : "";
    s.cv.notify_all();
}

int fake_holding(void) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    return s.holding ? 1 : 0;
}

// The name must be written as the function passes it, such as "C_Login". A new script for the same
// name replaces the old one with its count. C_Finalize and C_WaitForSlotEvent do not ask for
// scripts; fake_set_wait_result serves the latter.
void fake_fail(const char* function, CK_RV rv, int times) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    s.failures[function] = {rv, times};
}

void fake_set_empty_pin_login(CK_RV rv) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    s.emptyPinLogin = rv;
}

void fake_set_wait_result(CK_RV rv) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    s.waitResult = rv;
}

void fake_insert(CK_SLOT_ID id) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    // Set under the same lock as the event, so a thread woken by it already finds the token
    // present.
    if (FakeSlot* slot = slotOf(s, id)) slot->present = true;
    s.events.push_back(id);
    s.cv.notify_all();
}

void fake_remove(CK_SLOT_ID id) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    if (FakeSlot* slot = slotOf(s, id)) slot->present = false;
    // Taking the token out ends its login and sessions, so old handles get
    // CKR_SESSION_HANDLE_INVALID. Its objects stay and are found again after fake_insert and a new
    // session.
    s.logged.erase(id);
    for (auto it = s.sessions.begin(); it != s.sessions.end();)
        it = it->second.slot == id ? s.sessions.erase(it) : std::next(it);
    s.events.push_back(id);
    s.cv.notify_all();
}

// The login ends behind the caller's back while the sessions stay open and no event is queued; the
// next call that needs the login shows it.
void fake_end_login(CK_SLOT_ID id) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    s.logged.erase(id);
}

void fake_drop_slot(CK_SLOT_ID id) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    s.slots.erase(
        std::remove_if(s.slots.begin(), s.slots.end(), [&](const FakeSlot& f) { return f.id == id; }),
        s.slots.end());
    // The event names a slot that no longer exists, so a caller asking about it gets
    // CKR_SLOT_ID_INVALID.
    s.events.push_back(id);
    s.cv.notify_all();
}

// Places an object directly: no session or login is needed, even for a private one, and the call
// list stays as it was.
CK_OBJECT_HANDLE fake_add_object(CK_SLOT_ID id, const CK_ATTRIBUTE* attributes, CK_ULONG count) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    Object o{id, {}};
    for (CK_ULONG i = 0; i < count; ++i) o.attributes[attributes[i].type] = bytesOf(attributes[i]);
    const CK_OBJECT_HANDLE h = s.nextObject++;
    s.objects[h] = o;
    return h;
}

long fake_object_attribute(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE_TYPE type, unsigned char* out,
                           unsigned long max) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    const auto it = s.objects.find(handle);
    if (it == s.objects.end()) return -1;
    const auto a = it->second.attributes.find(type);
    if (a == it->second.attributes.end()) return -1;
    std::copy(a->second.begin(), a->second.begin() + std::min<std::size_t>(max, a->second.size()), out);
    // The full length, even when fewer bytes were copied: a value of 5 bytes with max 3 copies 3
    // and returns 5. An empty value gives 0, distinct from the -1 for an unknown object or
    // attribute.
    return static_cast<long>(a->second.size());
}

unsigned long fake_object_count(void) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    return s.objects.size();
}

// Reading does not empty the list; fake_reset does.
unsigned long fake_calls(char* out, unsigned long max) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    return lines(s.calls, out, max);
}

unsigned long fake_watched_calls(char* out, unsigned long max) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    return lines(s.watchedCalls, out, max);
}

unsigned long fake_wait_calls(void) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    return s.waitCalls;
}

}  // extern "C"
