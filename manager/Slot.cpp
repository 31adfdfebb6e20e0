/*
 * Drives one PKCS#11 slot through the loaded library, with a single read/write session that is
 * opened on first need and shared by log-in, object searches, PIN changes and token set-up.
 * Standard calls go through functions(), the vendor's extra ones through vendor(), which looks
 * them up by name. Facts read from the token stay in members with a flag saying they were read; an
 * open View adds a layer that repeats the first answers until it is closed. m_session and
 * m_userLogged mirror what the library holds, and forgetSessionOn and dropLogin bring them back in
 * line when an answer shows that the token has moved on. The object tables own their PKCS11Object
 * instances, so a new search or a deletion ends the pointers handed out before.
 */
#include "manager/Slot.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "manager/Cryptoki.h"
#include "manager/ManagerPaths.h"
#include "manager/ReaderAtr.h"
#include "manager/Settings.h"
#include "manager/SlotsManager.h"
#include "manager/TextHelpers.h"

namespace corvex::manager {

namespace {

// Bounds for what the library answers: a credential list, a version, a platform record.
constexpr CK_ULONG kMaxCredentials = 64;
constexpr CK_ULONG kVersionBuffer = 256;
// The most handles one search query takes; what a class holds beyond this is not listed.
constexpr CK_ULONG kObjectsPerClass = 256;

// PKCS#11 prototypes take non-const pointers, hence the cast. The bytes still belong to the
// Secret, so the pointer must not outlive it.
CK_UTF8CHAR_PTR bytesOf(const Secret& s) {
    return const_cast<CK_UTF8CHAR_PTR>(s.ptr());
}
CK_ULONG lengthOf(const Secret& s) {
    return static_cast<CK_ULONG>(s.size());
}

// Keeps all n bytes, blank padding included, unlike trimmedField: a 32-byte label field gives a
// 32-character string.
std::string fixed(const CK_UTF8CHAR* p, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Text of a NUL-terminated or full fixed-size field, trailing white space removed.
std::string trimmedField(const CK_UTF8CHAR* p, std::size_t n) {
    std::size_t len = 0;
    while (len < n && p[len] != 0) ++len;
    // The end found above is the NUL or n, so trimming never looks past the field: "AB", two
    // blanks and a NUL give a length of 4, cut back to 2.
    while (len > 0 && (p[len - 1] == ' ' || p[len - 1] == '\t' || p[len - 1] == '\r' || p[len - 1] == '\n'))
        --len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

// Only lengths of 50 and 20 bytes are split, and their groups cover the whole input: 10 + 10 + 20
// + 10 = 50 and 10 + 10 = 20. Any other length comes out as one ungrouped run.
std::string hexGroups(const unsigned char* p, CK_ULONG n) {
    std::vector<unsigned char> v(p, p + n);
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    if (n == 50) groups = {{0, 10}, {10, 10}, {20, 20}, {40, 10}};
    if (n == 20) groups = {{0, 10}, {10, 10}};
    if (groups.empty()) return vectortoString(v, false);
    std::string out;
    for (const auto& [at, len] : groups) {
        if (!out.empty()) out += " / ";
        out += vectortoString(std::vector<unsigned char>(v.begin() + at, v.begin() + at + len), false);
    }
    return out;
}

}  // namespace

// The presence flag comes from the slot information passed in. Token information and ATR are read
// only with a card there, so an empty slot starts with m_tokenInfoRead false and an empty m_atr.
Slot::Slot(SlotsManager* manager, CK_SLOT_ID id, const CK_SLOT_INFO& info)
    : m_manager(manager), m_id(id), m_slotInfo(info), m_cardPresent((info.flags & CKF_TOKEN_PRESENT) != 0) {
    if (m_cardPresent) {
        tokenInfo();
        m_atr = readerAtr(getReaderName());
    }
}

Slot::~Slot() {
    // The library closes the sessions at C_Finalize; a live library gets the session back.
    if (m_session != CK_INVALID_HANDLE && m_manager->cryptoki() && m_manager->cryptoki()->isInitialized())
        functions()->C_CloseSession(m_session);
}

CK_FUNCTION_LIST* Slot::functions() const {
    return m_manager->functions();
}

const Settings& Slot::settings() const {
    return m_manager->settings();
}

// Fn must be the exact function type behind the name, since the cast cannot check it. A symbol the
// library does not export gives CKR_GENERAL_ERROR, which a caller cannot tell from the same answer
// given by the function itself.
template <class Fn, class... A>
CK_RV Slot::vendor(const char* name, A... args) {
    Cryptoki* c = m_manager->cryptoki();
    if (c == nullptr || !c->isInitialized()) return CKR_CRYPTOKI_NOT_INITIALIZED;
    auto fn = reinterpret_cast<Fn>(c->symbol(name));
    if (fn == nullptr) return CKR_GENERAL_ERROR;
    return fn(args...);
}

// m_session changes only on success. A handle already stored would be overwritten without being
// closed, so callers come here with none open.
CK_RV Slot::openSession() {
    CK_FUNCTION_LIST* f = functions();
    if (f == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
    CK_SESSION_HANDLE h = CK_INVALID_HANDLE;
    const CK_RV rv = f->C_OpenSession(m_id, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h);
    if (rv == CKR_OK) m_session = h;
    return rv;
}

// Opens the session on first use and then hands out the stored handle without asking the library
// about it. A handle that has died shows up as an error of the next call, after which
// forgetSessionOn clears it. On failure out is left as it was.
CK_RV Slot::session(CK_SESSION_HANDLE& out) {
    if (m_session == CK_INVALID_HANDLE) {
        const CK_RV rv = openSession();
        if (rv != CKR_OK) return rv;
    }
    out = m_session;
    return CKR_OK;
}

// The handle is forgotten even when the library is gone or the close fails, so that the next
// session() opens a new one.
void Slot::closeSession() {
    if (m_session != CK_INVALID_HANDLE && functions()) functions()->C_CloseSession(m_session);
    m_session = CK_INVALID_HANDLE;
}

// The first group of answers means the handle is already dead: it is dropped without a close call,
// and the log-in that lived in it goes too. CKR_USER_NOT_LOGGED_IN leaves the session usable, so
// there only the log-in is given up.
void Slot::forgetSessionOn(CK_RV rv) {
    if (rv == CKR_SESSION_HANDLE_INVALID || rv == CKR_SESSION_CLOSED || rv == CKR_TOKEN_NOT_PRESENT ||
        rv == CKR_DEVICE_REMOVED) {
        m_session = CK_INVALID_HANDLE;
        m_userLogged = false;
    }
    if (rv == CKR_USER_NOT_LOGGED_IN) dropLogin();
}

// The guard makes this a no-op without a recorded user log-in, so m_loginEnded is raised once for
// each log-in lost, however many failing calls report it.
void Slot::dropLogin() {
    if (!m_userLogged) return;
    m_userLogged = false;
    m_loginEnded = true;
    // What is left of the log-in in the library goes too: the private objects are no longer
    // listed, as for a log-out of the user's own.
    if (m_session != CK_INVALID_HANDLE && functions()) functions()->C_Logout(m_session);
}

// The library is asked only while a log-in is recorded. A lost one is dropped first, so the
// returned flag already shows the outcome.
bool Slot::followLogin() {
    if (m_userLogged && !sessionLoggedIn()) dropLogin();
    return m_userLogged;
}

bool Slot::takeLoginEnded() {
    const bool ended = m_loginEnded;
    m_loginEnded = false;
    return ended;
}

std::string Slot::getReaderName() const {
    return fixed(m_slotInfo.slotDescription, sizeof(m_slotInfo.slotDescription));
}

// Replaces a view that is still open, so its remembered answers are gone and the getters ask the
// library again.
void Slot::openView() {
    m_view = std::make_unique<View>();
}

void Slot::readOnce() {
    if (!m_tokenInfoRead) tokenInfo();
    if (!m_credentialsRead) readCredentials();
}

// In a view the mark is set before the library is asked, so a failed query is not repeated either.
// When the call fails, the last known presence stands.
bool Slot::isCardPresent() {
    if (m_view) {
        if (m_view->presence) return m_cardPresent;
        m_view->presence = true;
    }
    CK_FUNCTION_LIST* f = functions();
    CK_SLOT_INFO info;
    if (f && f->C_GetSlotInfo(m_id, &info) == CKR_OK) {
        m_slotInfo = info;
        m_cardPresent = (info.flags & CKF_TOKEN_PRESENT) != 0;
    }
    return m_cardPresent;
}

// A failed read leaves m_tokenInfo and its flag alone, so the getters go on answering from an
// earlier successful read. For the same reason a repeated call in a view returns whether any
// information is held, not whether this view's read worked.
bool Slot::tokenInfo() {
    if (m_view) {
        if (m_view->tokenInfo) return m_tokenInfoRead;
        m_view->tokenInfo = true;
    }
    CK_FUNCTION_LIST* f = functions();
    CK_TOKEN_INFO info;
    if (f == nullptr || f->C_GetTokenInfo(m_id, &info) != CKR_OK) return false;
    m_tokenInfo = info;
    m_tokenInfoRead = true;
    return true;
}

// Asks for the token information again even if tokenInfo() has already read it, because the caller
// wants the library's own return code. The mechanisms are read anew too, whatever that code is,
// while the credential list is fetched just once in the slot's life.
CK_RV Slot::getCardInfo() {
    if (m_view && m_view->cardInfo) return *m_view->cardInfo;
    CK_FUNCTION_LIST* f = functions();
    if (f == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
    CK_TOKEN_INFO info;
    const CK_RV rv = f->C_GetTokenInfo(m_id, &info);
    if (rv == CKR_OK) {
        m_tokenInfo = info;
        m_tokenInfoRead = true;
    }
    readMechanisms();
    if (!m_credentialsRead) readCredentials();
    if (m_view) m_view->cardInfo = rv;
    return rv;
}

void Slot::readMechanisms() {
    CK_FUNCTION_LIST* f = functions();
    m_mechanisms.clear();
    // Set before the library answers: after a failure the table stays empty and the lazy callers
    // do not ask again. getCardInfo is what reads it afresh.
    m_mechanismsRead = true;
    CK_ULONG count = 0;
    if (f == nullptr || f->C_GetMechanismList(m_id, nullptr, &count) != CKR_OK || count == 0) return;
    // Bounds the allocation: a reported count of 5000 still sizes the vector for 1024 entries.
    std::vector<CK_MECHANISM_TYPE> types(std::min<CK_ULONG>(count, 1024));
    // On input the count tells the library how many entries fit, so it has to match the vector and
    // not the first answer.
    count = types.size();
    if (f->C_GetMechanismList(m_id, types.data(), &count) != CKR_OK) return;
    // The second count may differ from the first; the clamp lets it shrink the list but never grow
    // it past what was allocated.
    types.resize(std::min<CK_ULONG>(count, types.size()));
    for (CK_MECHANISM_TYPE t : types) {
        CK_MECHANISM_INFO info{};
        if (f->C_GetMechanismInfo(m_id, t, &info) == CKR_OK) m_mechanisms[t] = info;
    }
}

// Adds to m_credentials without clearing it, so every caller checks m_credentialsRead first. The
// flag goes up before the calls, which means a failed read leaves an empty list for good.
void Slot::readCredentials() {
    m_credentialsRead = true;
    CK_ULONG count = 0;
    if (vendor<CK_C_CredentialList>("C_CredentialList", m_id, static_cast<CK_CREDENTIAL_PTR>(nullptr),
                                    &count) != CKR_OK)
        return;
    // The library's count is bounded before it sizes anything.
    std::vector<CK_CREDENTIAL> records(std::min(count, kMaxCredentials));
    count = records.size();
    if (count == 0 || vendor<CK_C_CredentialList>("C_CredentialList", m_id, records.data(), &count) != CKR_OK)
        return;
    records.resize(std::min<CK_ULONG>(count, records.size()));
    for (const CK_CREDENTIAL& r : records) {
        Credential c;
        c.id = static_cast<std::uint32_t>(r.ulCredentialId);
        c.type = Credential::typeOf(r.ulCredentialType);
        c.label = trimmedField(r.label, sizeof(r.label));
        c.minLength = static_cast<std::uint32_t>(r.ulMinLength);
        c.maxLength = static_cast<std::uint32_t>(r.ulMaxLength);
        c.format = r.ulPinFormat;
        c.unblockId = static_cast<std::uint32_t>(r.ulUnblockCredentialId);
        c.isVirtual = r.bVirtual != CK_FALSE;
        // The multimap keeps credentials that share a label, and it orders them by label. That
        // order decides which one the find functions return when several match.
        m_credentials.emplace(c.label, c);
    }
}

// Reads the token information if there is none yet. The result is the full 32 bytes with their
// padding, or an empty string when no read has succeeded.
std::string Slot::getLabel() {
    if (!m_tokenInfoRead) tokenInfo();
    return m_tokenInfoRead ? fixed(m_tokenInfo.label, 32) : "";
}
std::string Slot::getModel() {
    if (!m_tokenInfoRead) tokenInfo();
    return m_tokenInfoRead ? fixed(m_tokenInfo.model, 16) : "";
}
std::string Slot::getManufacturer() {
    if (!m_tokenInfoRead) tokenInfo();
    return m_tokenInfoRead ? fixed(m_tokenInfo.manufacturerID, 32) : "";
}
std::string Slot::getSerial() {
    if (!m_tokenInfoRead) tokenInfo();
    return m_tokenInfoRead ? fixed(m_tokenInfo.serialNumber, 16) : "";
}

// Unlike getLabel, this does not trigger a read: without token information the answer is empty.
// Major 2 and minor 10 give "2.10".
std::string Slot::getAppletVersion() {
    if (!m_tokenInfoRead) return "";
    return std::to_string(m_tokenInfo.hardwareVersion.major) + "." +
           std::to_string(m_tokenInfo.hardwareVersion.minor);
}

// The call fills three values, but only the commercial one is shown. In a view an empty result is
// remembered as well, so a library without this function is asked once.
std::string Slot::getFullAppletVersion() {
    if (m_view && m_view->fullVersion) return *m_view->fullVersion;
    std::string version;
    CK_SESSION_HANDLE s = 0;
    CK_VERSION applet{};
    unsigned char commercial[kVersionBuffer] = {}, internal[kVersionBuffer] = {};
    // The lengths go in as buffer capacities and come back as lengths written. The clamp below
    // keeps hexGroups inside the buffer whatever the library reports.
    CK_ULONG commercialLen = sizeof(commercial), internalLen = sizeof(internal);
    if (session(s) == CKR_OK && vendor<CK_C_GetVersion>("C_GetVersion", s, &applet, commercial, &commercialLen,
                                                        internal, &internalLen) == CKR_OK)
        version = hexGroups(commercial, std::min<CK_ULONG>(commercialLen, sizeof(commercial)));
    if (m_view) m_view->fullVersion = version;
    return version;
}

std::string Slot::getPlatformName() {
    // A name once found is kept for the slot's life, with or without a view.
    if (!m_platformName.empty()) return m_platformName;
    if (m_view && m_view->platform) return *m_view->platform;
    // Recorded before the query so that each failure below leaves an empty answer for the rest of
    // the view. A success is served from m_platformName instead.
    if (m_view) m_view->platform = std::string();
    CK_SESSION_HANDLE s = 0;
    if (session(s) != CKR_OK) return "";
    unsigned char info1[kVersionBuffer] = {}, info2[kVersionBuffer] = {}, info3[kVersionBuffer] = {};
    CK_ULONG l1 = sizeof(info1), l2 = sizeof(info2), l3 = sizeof(info3);
    if (vendor<CK_C_GetPlatformInfo>("C_GetPlatformInfo", s, info1, &l1, info2, &l2, info3, &l3) != CKR_OK)
        return "";
    m_platformName = trimmedField(info1, std::min<CK_ULONG>(l1, sizeof(info1)));
    return m_platformName;
}

// The signed 32-bit cast turns CK_UNAVAILABLE_INFORMATION, which has all bits set, into "-1"
// instead of a huge number.
std::string Slot::getFreeMemory() {
    if (!m_tokenInfoRead) return "";
    return std::to_string(static_cast<std::int32_t>(m_tokenInfo.ulFreePrivateMemory));
}

// Builds a bit mask: 1 for an initialized token, 2 for a user PIN that has been set, 4 for user
// and SO PIN both locked. A ready token gives 3, and it stays 3 when only the user PIN is locked.
int Slot::getCardState() {
    if (!m_tokenInfoRead) return 0;
    const CK_FLAGS f = m_tokenInfo.flags;
    int state = 0;
    if (f & CKF_TOKEN_INITIALIZED) state |= 1;
    if (f & CKF_USER_PIN_INITIALIZED) state |= 2;
    if ((f & CKF_USER_PIN_LOCKED) && (f & CKF_SO_PIN_LOCKED)) state |= 4;
    return state;
}

// Moves the four user-PIN flags, bits 16 to 19, down to bits 0 to 3. CKF_USER_PIN_LOCKED,
// 0x00040000, therefore reads as 4, and a result of 0 means none is set or nothing was read.
int Slot::getPINState() {
    return m_tokenInfoRead ? static_cast<int>((m_tokenInfo.flags >> 16) & 0xF) : 0;
}

// Bits 20 to 23, the SO-PIN flags, land in bits 0 to 3, and bits 28 to 31 land in bits 8 to 11.
// Flags of 0x10400000 give 0x104.
int Slot::getPUKState() {
    if (!m_tokenInfoRead) return 0;
    return static_cast<int>(((m_tokenInfo.flags >> 20) & 0xF) | (((m_tokenInfo.flags >> 28) & 0xF) << 8));
}

// The limits fall back to 4 here and 64 below while no token information is held.
unsigned long Slot::getMinPinLen() {
    return m_tokenInfoRead ? m_tokenInfo.ulMinPinLen : 4;
}
unsigned long Slot::getMaxPinLen() {
    return m_tokenInfoRead ? m_tokenInfo.ulMaxPinLen : 64;
}

// CKF_HW is required, so a key generation that the library lists without marking it as done by the
// device does not count.
bool Slot::isRSAKeyGen() {
    if (!m_mechanismsRead) readMechanisms();
    const auto it = m_mechanisms.find(CKM_RSA_PKCS_KEY_PAIR_GEN);
    return it != m_mechanisms.end() && (it->second.flags & CKF_HW);
}

bool Slot::isECCKeyGen() {
    if (!m_mechanismsRead) readMechanisms();
    const auto it = m_mechanisms.find(CKM_EC_KEY_PAIR_GEN);
    return it != m_mechanisms.end() && (it->second.flags & CKF_HW);
}

// A token that generates neither RSA nor EC keys in hardware counts as read-only. So does one
// whose mechanism list could not be read, since both lookups then find nothing.
bool Slot::readOnly() {
    return !isRSAKeyGen() && !isECCKeyGen();
}

// The pointer leads into m_mechanisms and ends with the next readMechanisms, which getCardInfo
// runs.
const CK_MECHANISM_INFO* Slot::mechanismInfo(CK_MECHANISM_TYPE type) {
    if (!m_mechanismsRead) readMechanisms();
    const auto it = m_mechanisms.find(type);
    return it == m_mechanisms.end() ? nullptr : &it->second;
}

bool Slot::listsMechanisms() {
    if (!m_mechanismsRead) readMechanisms();
    return !m_mechanisms.empty();
}

// Being const, this cannot read the list itself: it gives 0 until something else has read the
// mechanisms, and 0 for a mechanism the token does not list.
unsigned long Slot::mechanismBound(CK_MECHANISM_TYPE type, bool minimum) const {
    const auto it = m_mechanisms.find(type);
    if (it == m_mechanisms.end()) return 0;
    return minimum ? it->second.ulMinKeySize : it->second.ulMaxKeySize;
}

PinPolicy* Slot::getPinPolicy() {
    // Checked ahead of the stored policy, so turning the setting off hides a policy that was
    // already read.
    if (!settings().ReadCardPinPolicyInfo.value()) return nullptr;
    if (m_policyRead) return m_pinPolicy.get();
    // Set before the reader runs, because the reader is given this slot: a nested call returns
    // null instead of starting over.
    m_policyRead = true;
    std::unique_ptr<PinPolicy> card;
    std::vector<unsigned char> record;
    if (const CardPolicyReader& reader = m_manager->cardPolicyReader(); reader && reader(*this, record))
        card = PinPolicy::getInstance(record);
    std::unique_ptr<PinPolicy> file = PinPolicy::getInstance(m_manager->pinPolicyFile().c_str());
    // With both policies the file's is merged into the card's and then released. With one of them
    // that one is used, and with neither the result stays null.
    if (card && file) {
        card->mergeWith(*file);
        m_pinPolicy = std::move(card);
    } else {
        m_pinPolicy = card ? std::move(card) : std::move(file);
    }
    return m_pinPolicy.get();
}

CK_RV Slot::login(const Secret& pin) {
    // The log-in without a PIN asks the user (the library's dialog or the pad) once a view.
    if (m_view && pin.empty()) {
        // A refused or cancelled entry is remembered like a successful one, so the user is not
        // prompted again until the view closes. A log-in with a PIN given bypasses this.
        if (!m_view->login) m_view->login = logIn(pin);
        return *m_view->login;
    }
    return logIn(pin);
}

CK_RV Slot::logIn(const Secret& pin) {
    CK_SESSION_HANDLE s = 0;
    CK_RV rv = session(s);
    if (rv != CKR_OK) return rv;
    // An empty PIN leaves the entry to the library (its own dialog or the reader's pad).
    rv = functions()->C_Login(s, CKU_USER, pin.empty() ? nullptr : bytesOf(pin), lengthOf(pin));
    // The library already holds the log-in that was asked for, so this counts as success and the
    // flags below are set to match.
    if (rv == CKR_USER_ALREADY_LOGGED_IN) rv = CKR_OK;
    forgetSessionOn(rv);
    if (rv == CKR_OK) {
        m_userLogged = true;
        m_loginEnded = false;
    }
    return rv;
}

// Both flags are cleared before the call, so takeLoginEnded does not report a log-out that was
// asked for, and dropLogin, reached through forgetSessionOn, finds nothing to do. The session
// itself stays open.
CK_RV Slot::logout() {
    m_userLogged = false;
    m_loginEnded = false;
    if (m_session == CK_INVALID_HANDLE || functions() == nullptr) return CKR_OK;
    const CK_RV rv = functions()->C_Logout(m_session);
    forgetSessionOn(rv);
    return rv;
}

// PKCS#11 does not allow user and SO to be logged in together, so any user log-in and its session
// are ended first. m_userLogged stays false even on success: it stands for the user's log-in only,
// and the caller has to end the SO one.
CK_RV Slot::loginAdmin(const Secret& puk) {
    if (m_session != CK_INVALID_HANDLE) {
        logout();
        closeSession();
    }
    m_userLogged = false;
    CK_RV rv = openSession();
    if (rv != CKR_OK) return rv;
    rv = functions()->C_Login(m_session, CKU_SO, puk.empty() ? nullptr : bytesOf(puk), lengthOf(puk));
    forgetSessionOn(rv);
    return rv;
}

// Among several of one type the first in label order wins. The pointer leads into m_credentials,
// which is filled once and not changed afterwards, so it holds as long as the slot does.
const Credential* Slot::findCrendentialByType(Credential::CredentialType type) {
    if (!m_credentialsRead) readCredentials();
    for (const auto& [label, c] : m_credentials)
        if (c.type == type) return &c;
    return nullptr;
}

const Credential* Slot::findCrendentialById(std::uint32_t id) {
    if (!m_credentialsRead) readCredentials();
    for (const auto& [label, c] : m_credentials)
        if (c.id == id) return &c;
    return nullptr;
}

// The signature PIN stands in only when the token lists no user PIN and UseVirtualSlot is on.
// getPuk follows the same pattern.
const Credential* Slot::getPin() {
    const Credential* c = findCrendentialByType(Credential::USER_PIN);
    if (c == nullptr && settings().UseVirtualSlot.value())
        c = findCrendentialByType(Credential::SIGNATURE_PIN);
    return c;
}

const Credential* Slot::getPuk() {
    const Credential* c = findCrendentialByType(Credential::PUK);
    if (c == nullptr && settings().UseVirtualSlot.value())
        c = findCrendentialByType(Credential::SIGNATURE_PUK);
    return c;
}

std::list<Credential> Slot::getAdminKey() {
    if (!m_credentialsRead) readCredentials();
    std::list<Credential> out;
    for (const auto& [label, c] : m_credentials)
        if (c.type == Credential::ADMIN_KEY) out.push_back(c);
    return out;
}

CK_RV Slot::getCredentialInfo(std::uint32_t id, std::int32_t& tries, unsigned& state) {
    if (m_view) {
        // Failures are answered from the view as well: the caller gets the same code and -1 tries
        // without another library call. An operation that changes a credential does not refresh
        // this entry.
        if (const auto it = m_view->credentials.find(id); it != m_view->credentials.end()) {
            tries = it->second.tries;
            if (it->second.rv == CKR_OK) state = it->second.state;
            return it->second.rv;
        }
        // A failed read leaves the caller's state as it was, the second caller's too.
        const CK_RV rv = credentialStatus(id, tries, state);
        m_view->credentials[id] = View::Status{rv, tries, state};
        return rv;
    }
    return credentialStatus(id, tries, state);
}

CK_RV Slot::credentialStatus(std::uint32_t id, std::int32_t& tries, unsigned& state) {
    CK_SESSION_HANDLE s = 0;
    CK_RV rv = session(s);
    CK_CREDENTIAL_STATUS_INFO status{};
    if (rv == CKR_OK)
        rv = vendor<CK_C_CredentialStatus>("C_CredentialStatus", s, static_cast<CK_ULONG>(id), &status);
    if (rv != CKR_OK) {
        // -1 marks an unknown count, since 0 is a real answer. The state is deliberately not
        // written on this path.
        tries = -1;
        return rv;
    }
    tries = static_cast<std::int32_t>(status.ulTryCounterLeft);
    // A credential without a try counter reports neither bound nor tries.
    if (status.ulTryCounterLeft == 0 && status.ulMaxTryCounter == 0) tries = 3;
    state = static_cast<unsigned>(status.ulLifeCycleState);
    return rv;
}

// A credential the token does not list ends here with CKR_GENERAL_ERROR, and tries and state keep
// the caller's values.
CK_RV Slot::infoOf(const Credential* c, std::int32_t& tries, unsigned& state) {
    if (c == nullptr) return CKR_GENERAL_ERROR;
    return getCredentialInfo(c->id, tries, state);
}

// An empty value goes to the library as a null pointer with length 0, not as a pointer to no
// bytes. The same convention holds for the other calls that pass a Secret.
CK_RV Slot::changePin(const Secret& oldValue, const Secret& newValue) {
    CK_SESSION_HANDLE s = 0;
    CK_RV rv = session(s);
    if (rv != CKR_OK) return rv;
    rv = functions()->C_SetPIN(s, oldValue.empty() ? nullptr : bytesOf(oldValue), lengthOf(oldValue),
                               newValue.empty() ? nullptr : bytesOf(newValue), lengthOf(newValue));
    forgetSessionOn(rv);
    return rv;
}

// Takes a credential by its id, where changePin leaves the choice to C_SetPIN, which knows only
// the PIN of the current or normal user.
CK_RV Slot::changeCredential(std::uint32_t id, const Secret& oldValue, const Secret& newValue) {
    CK_SESSION_HANDLE s = 0;
    CK_RV rv = session(s);
    if (rv != CKR_OK) return rv;
    return vendor<CK_C_ChangeCredential>("C_ChangeCredential", s, static_cast<CK_ULONG>(id),
                                         oldValue.empty() ? nullptr : bytesOf(oldValue), lengthOf(oldValue),
                                         newValue.empty() ? nullptr : bytesOf(newValue), lengthOf(newValue));
}

CK_RV Slot::unlockPin(const Secret& unblockValue, const Secret& newValue, bool startAfresh) {
    if (startAfresh && m_session != CK_INVALID_HANDLE) {
        logout();
        closeSession();
    }
    // C_InitPIN works only in a read/write session with the SO logged in, which is what loginAdmin
    // sets up.
    CK_RV rv = loginAdmin(unblockValue);
    if (rv != CKR_OK) return rv;
    rv =
        functions()->C_InitPIN(m_session, newValue.empty() ? nullptr : bytesOf(newValue), lengthOf(newValue));
    // Runs whether or not the new PIN was accepted, so the SO log-in does not carry over into
    // later calls. rv still holds the answer of C_InitPIN.
    logout();
    closeSession();
    return rv;
}

// No log-in is made here: the unblocking value and the id it belongs to travel in the call
// together with the target and its new value.
CK_RV Slot::unlockSignaturePin(std::uint32_t unblockId, const Secret& unblockValue, std::uint32_t targetId,
                               const Secret& newValue, bool reopen) {
    if (reopen) closeSession();
    CK_SESSION_HANDLE s = 0;
    CK_RV rv = session(s);
    if (rv != CKR_OK) return rv;
    return vendor<CK_C_UnblockCredential>("C_UnblockCredential", s, static_cast<CK_ULONG>(unblockId),
                                          unblockValue.empty() ? nullptr : bytesOf(unblockValue),
                                          lengthOf(unblockValue), static_cast<CK_ULONG>(targetId),
                                          newValue.empty() ? nullptr : bytesOf(newValue), lengthOf(newValue));
}

// Works in the session that is already open, so the response is checked in the same session that
// fetched the challenge.
CK_RV Slot::unlockChallengePin(std::uint32_t keyId, const std::vector<unsigned char>& response,
                               std::uint32_t targetId, const Secret& newValue) {
    CK_SESSION_HANDLE s = 0;
    CK_RV rv = session(s);
    if (rv != CKR_OK) return rv;
    // The vendor call takes a non-const pointer, so it gets a copy and the caller's response stays
    // as it is.
    std::vector<unsigned char> r = response;
    rv = vendor<CK_C_UnblockCredential>("C_UnblockCredential", s, static_cast<CK_ULONG>(keyId),
                                        r.empty() ? nullptr : r.data(), static_cast<CK_ULONG>(r.size()),
                                        static_cast<CK_ULONG>(targetId),
                                        newValue.empty() ? nullptr : bytesOf(newValue), lengthOf(newValue));
    // Done on success and failure alike, so that nothing the key unlocked remains in force and the
    // next operation starts in a new session.
    m_userLogged = false;
    if (functions() && m_session != CK_INVALID_HANDLE) functions()->C_Logout(m_session);
    closeSession();
    return rv;
}

// The size of challenge on entry is the number of bytes asked for, so the caller must size it
// first. If 16 are asked for and the library writes 8, it comes back with 8; on failure it is
// unchanged.
CK_RV Slot::getAuthenticationChallenge(unsigned char id, std::vector<unsigned char>& challenge) {
    CK_SESSION_HANDLE s = 0;
    CK_RV rv = session(s);
    if (rv != CKR_OK) return rv;
    std::vector<unsigned char> buffer(challenge.size());
    CK_ULONG length = buffer.size();
    rv = vendor<CK_C_GetAuthenticationChallenge>("C_GetAuthenticationChallenge", s, static_cast<CK_ULONG>(id),
                                                 buffer.empty() ? nullptr : buffer.data(), &length);
    if (rv == CKR_OK) {
        buffer.resize(std::min<CK_ULONG>(length, buffer.size()));
        challenge = buffer;
    }
    return rv;
}

// Any earlier session is logged out and closed, and the new one is left open on purpose: the
// response to these 8 random bytes has to be presented in it.
CK_RV Slot::getChallenge(std::vector<unsigned char>& challenge) {
    m_userLogged = false;
    if (m_session != CK_INVALID_HANDLE && functions()) {
        functions()->C_Logout(m_session);
        closeSession();
    }
    CK_RV rv = openSession();
    if (rv != CKR_OK) return rv;
    unsigned char random[8];
    rv = functions()->C_GenerateRandom(m_session, random, sizeof(random));
    if (rv == CKR_OK) challenge.assign(random, random + sizeof(random));
    return rv;
}

namespace {

// C_InitToken reads exactly 32 bytes: blank padded, never a character cut in half.
std::array<CK_UTF8CHAR, 32> paddedLabel(const std::string& label) {
    // label[n] is the first byte left out. If it is a UTF-8 continuation byte, the cut moves back
    // to the start of that character: with a two-byte character at bytes 31 and 32, n goes from 32
    // to 31 and one blank fills the end.
    std::size_t n = std::min<std::size_t>(label.size(), 32);
    if (n < label.size())
        while (n > 0 && (static_cast<unsigned char>(label[n]) & 0xC0) == 0x80) --n;
    std::array<CK_UTF8CHAR, 32> padded;
    padded.fill(' ');
    std::memcpy(padded.data(), label.data(), n);
    return padded;
}

}  // namespace

CK_RV Slot::initToken(const Secret& soValue, const std::string& label) {
    CK_FUNCTION_LIST* f = functions();
    if (f == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
    // C_InitToken is refused while any session with the token is open, including ones this slot
    // did not open. The stored handle and log-in flag are reset with them.
    f->C_CloseAllSessions(m_id);
    m_session = CK_INVALID_HANDLE;
    m_userLogged = false;
    std::array<CK_UTF8CHAR, 32> padded = paddedLabel(label);
    const CK_RV rv =
        f->C_InitToken(m_id, soValue.empty() ? nullptr : bytesOf(soValue), lengthOf(soValue), padded.data());
    if (rv == CKR_OK) tokenInfo();
    return rv;
}

CK_RV Slot::initTokenUnderKey(unsigned char keyId, const std::vector<unsigned char>& response,
                              const std::string& label) {
    CK_FUNCTION_LIST* f = functions();
    if (f == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
    // An empty response is refused before anything reaches the card, so it costs none of the key's
    // tries.
    if (response.empty()) return CKR_PIN_INCORRECT;
    // The session that fetched the challenge verifies the key: closing it first would end the
    // key's authentication with the log-out.
    CK_SESSION_HANDLE s = 0;
    CK_RV rv = session(s);
    if (rv != CKR_OK) return rv;
    std::vector<unsigned char> r = response;
    CK_ULONG tries = 0;
    rv = vendor<CK_C_VerifyCredential>("C_VerifyCredential", s, static_cast<CK_ULONG>(keyId), r.data(),
                                       static_cast<CK_ULONG>(r.size()), &tries);
    // Wiped right after use and before rv is examined, so the copy is cleared on failure too. The
    // caller's own vector is not touched.
    OPENSSL_cleanse(r.data(), r.size());
    if (rv == CKR_OK) {
        std::array<CK_UTF8CHAR, 32> padded = paddedLabel(label);
        // No SO PIN is passed: the verification just made in the open session is what authorizes
        // the call.
        rv = f->C_InitToken(m_id, nullptr, 0, padded.data());
    }
    // The sessions are closed after the initialization and not before it as in initToken, and also
    // when the verification failed, so the key's authentication does not stay behind.
    f->C_CloseAllSessions(m_id);
    m_session = CK_INVALID_HANDLE;
    m_userLogged = false;
    if (rv == CKR_OK) tokenInfo();
    return rv;
}

CK_RV Slot::find(const std::vector<CK_ATTRIBUTE>& query, std::vector<CK_OBJECT_HANDLE>& out, CK_ULONG max) {
    CK_SESSION_HANDLE s = 0;
    CK_RV rv = session(s);
    if (rv != CKR_OK) return rv;
    CK_FUNCTION_LIST* f = functions();
    rv = f->C_FindObjectsInit(s, const_cast<CK_ATTRIBUTE_PTR>(query.data()),
                              static_cast<CK_ULONG>(query.size()));
    if (rv != CKR_OK) {
        forgetSessionOn(rv);
        return rv;
    }
    std::vector<CK_OBJECT_HANDLE> handles(max);
    CK_ULONG count = 0;
    rv = f->C_FindObjects(s, handles.data(), max, &count);
    // Called even when the search failed: a search left active makes the next C_FindObjectsInit on
    // this session fail with CKR_OPERATION_ACTIVE.
    f->C_FindObjectsFinal(s);
    if (rv == CKR_OK) {
        // At most max handles come back from the single C_FindObjects call. out is replaced only
        // on success.
        handles.resize(std::min(count, max));
        out = handles;
    }
    return rv;
}

// The table takes ownership. An object that cannot be read is left out without an error, and an
// entry already stored under the handle is destroyed and replaced.
bool Slot::addObject(ObjectTable& table, CK_OBJECT_HANDLE handle) {
    auto object = std::make_unique<PKCS11Object>(this, handle);
    if (!object->read()) return false;
    table[handle] = std::move(object);
    return true;
}

// Within a view the first search stands for all later ones, whatever allPublicKeys they pass, so
// the tables and the pointers into them stay put while the page is laid out.
CK_RV Slot::searchObjects(bool allPublicKeys) {
    if (m_view && m_view->objects) return *m_view->objects;
    const CK_RV rv = searchAll(allPublicKeys);
    if (m_view) m_view->objects = rv;
    return rv;
}

// Clearing the tables destroys their objects, so pointers from the find functions, addKeysInList
// and key sets built on them must be dropped before this runs.
CK_RV Slot::searchAll(bool allPublicKeys) {
    for (ObjectTable* t :
         {&m_certificates, &m_attributeCertificates, &m_publicKeys, &m_privateKeys, &m_dataObjects})
        t->clear();
    // The query templates below hold the addresses of these locals, so they have to live until the
    // last search is done.
    CK_OBJECT_CLASS certificate = CKO_CERTIFICATE, publicKey = CKO_PUBLIC_KEY, privateKey = CKO_PRIVATE_KEY,
                    data = CKO_DATA;
    CK_CERTIFICATE_TYPE x509 = CKC_X_509, attributeCert = CKC_X_509_ATTR_CERT;
    CK_BBOOL yes = CK_TRUE;
    struct Search {
        std::vector<CK_ATTRIBUTE> query;
        ObjectTable* table;
    };
    std::vector<CK_ATTRIBUTE> publicQuery{{CKA_CLASS, &publicKey, sizeof(publicKey)}};
    // Without allPublicKeys only objects stored on the token match, which leaves out public keys
    // that exist just for a session.
    if (!allPublicKeys) publicQuery.push_back({CKA_TOKEN, &yes, sizeof(yes)});
    const Search searches[] = {
        {{{CKA_CLASS, &certificate, sizeof(certificate)}, {CKA_CERTIFICATE_TYPE, &x509, sizeof(x509)}},
         &m_certificates},
        {{{CKA_CLASS, &certificate, sizeof(certificate)},
          {CKA_CERTIFICATE_TYPE, &attributeCert, sizeof(attributeCert)}},
         &m_attributeCertificates},
        {publicQuery, &m_publicKeys},
        {{{CKA_CLASS, &privateKey, sizeof(privateKey)}}, &m_privateKeys},
        {{{CKA_CLASS, &data, sizeof(data)}}, &m_dataObjects},
    };
    CK_RV result = CKR_OK;
    for (const Search& s : searches) {
        std::vector<CK_OBJECT_HANDLE> handles;
        const CK_RV rv = find(s.query, handles, kObjectsPerClass);
        if (rv != CKR_OK) {
            // One failing class does not stop the others: if the private keys cannot be searched,
            // the data objects are still listed. The first error is what the caller gets.
            if (result == CKR_OK) result = rv;
            continue;
        }
        for (CK_OBJECT_HANDLE h : handles) addObject(*s.table, h);
    }
    if (!settings().DisplayEmptyCertificate.value())
        for (auto it = m_certificates.begin(); it != m_certificates.end();)
            it = it->second->getValue().empty() ? m_certificates.erase(it) : std::next(it);
    return result;
}

// Matches on type, length and bytes, and returns the first hit in handle order, still owned by the
// table. Two zero-length values are equal, and memcmp is skipped for them because their pointers
// may be null.
PKCS11Object* Slot::findIn(const ObjectTable& table, const CK_ATTRIBUTE* attribute) {
    if (attribute == nullptr) return nullptr;
    const auto* wanted = static_cast<const unsigned char*>(attribute->pValue);
    for (const auto& [handle, object] : table) {
        const CK_ATTRIBUTE* a = object->findAttribute(attribute->type);
        if (a && a->ulValueLen == attribute->ulValueLen &&
            (a->ulValueLen == 0 || std::memcmp(a->pValue, wanted, a->ulValueLen) == 0))
            return object.get();
    }
    return nullptr;
}

// Adds private keys first, then public ones, and emplace leaves entries already in the list alone.
// The pointers are borrowed from the tables.
void Slot::addKeysInList(const CK_ATTRIBUTE* attribute, std::map<unsigned long, PKCS11Object*>& list) const {
    if (attribute == nullptr) return;
    for (const ObjectTable* table : {&m_privateKeys, &m_publicKeys})
        for (const auto& [handle, object] : *table) {
            const CK_ATTRIBUTE* a = object->findAttribute(attribute->type);
            if (a && a->ulValueLen == attribute->ulValueLen &&
                (a->ulValueLen == 0 || std::memcmp(a->pValue, attribute->pValue, a->ulValueLen) == 0))
                list.emplace(handle, object.get());
        }
}

// The handle finds the entry, and comparing the pointer makes sure it is this very object. Erasing
// destroys it, so neither this function nor its caller may use object after a true result.
bool Slot::dropObject(PKCS11Object* object) {
    for (ObjectTable* t :
         {&m_certificates, &m_attributeCertificates, &m_publicKeys, &m_privateKeys, &m_dataObjects}) {
        const auto it = t->find(object->getHandle());
        if (it != t->end() && it->second.get() == object) {
            t->erase(it);
            return true;
        }
    }
    return false;
}

bool Slot::sessionLoggedIn() {
    if (m_session == CK_INVALID_HANDLE) return false;
    CK_FUNCTION_LIST* f = functions();
    // An unclear answer counts as logged in, here and for other errors below, so that the user's
    // log-in is not dropped merely because the library cannot report the state.
    if (f == nullptr || f->C_GetSessionInfo == nullptr) return true;
    CK_SESSION_INFO info{};
    const CK_RV rv = f->C_GetSessionInfo(m_session, &info);
    if (rv == CKR_SESSION_HANDLE_INVALID || rv == CKR_SESSION_CLOSED) return false;
    if (rv != CKR_OK) return true;
    return info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS ||
           info.state == CKS_RW_SO_FUNCTIONS;
}

// Breaks the object down into parts, removes each on its own and goes on after a failure. If the
// private key is refused with CKR_USER_NOT_LOGGED_IN and the public key goes, the outcome has
// deleted at 1, one kept entry and loginEnded true if the user was logged in, and the private
// key's code is returned.
CK_RV Slot::deleteObject(CryptoObject* object, DeletionOutcome* outcome) {
    DeletionOutcome local;
    DeletionOutcome& out = outcome ? *outcome : local;
    out = DeletionOutcome();
    if (object == nullptr) return CKR_OK;
    // The pointers are gathered before anything is removed, so the loop does not go back to the
    // key set, whose pointers to deleted parts no longer hold.
    std::vector<std::pair<PKCS11Object*, DeletionOutcome::Part>> parts;
    if (auto* set = dynamic_cast<KeySet*>(object)) {
        if (set->getPrivateKey()) parts.emplace_back(set->getPrivateKey(), DeletionOutcome::PRIVATE_KEY);
        if (set->getPublicKey()) parts.emplace_back(set->getPublicKey(), DeletionOutcome::PUBLIC_KEY);
        if (set->getCertificate()) parts.emplace_back(set->getCertificate(), DeletionOutcome::CERTIFICATE);
    } else if (auto* o = dynamic_cast<PKCS11Object*>(object)) {
        const CK_OBJECT_CLASS cls = o->objectClass();
        parts.emplace_back(o, cls == CKO_PRIVATE_KEY  ? DeletionOutcome::PRIVATE_KEY
                              : cls == CKO_PUBLIC_KEY ? DeletionOutcome::PUBLIC_KEY
                              : cls == CKO_CERTIFICATE ? DeletionOutcome::CERTIFICATE
                                                       : DeletionOutcome::OTHER);
    } else {
        return object->remove();
    }
    // Kept from before the loop because forgetSessionOn may clear m_userLogged on the way, and the
    // check after the loop would then miss that a log-in was lost.
    const bool wasLogged = m_userLogged;
    CK_RV first = CKR_OK;
    bool notLoggedIn = false;
    for (const auto& [o, part] : parts) {
        const CK_RV rv = o->remove();
        if (rv == CKR_OK) {
            // What was deleted leaves the tables at once: the view shows what the token holds.
            dropObject(o);
            ++out.deleted;
            continue;
        }
        forgetSessionOn(rv);
        if (first == CKR_OK) first = rv;
        notLoggedIn = notLoggedIn || rv == CKR_USER_NOT_LOGGED_IN;
        out.kept.push_back({part, rv});
    }
    // Some tokens may refuse with another code after ending the log-in, so the session state is
    // checked too. If forgetSessionOn has already dropped the log-in, the second dropLogin does
    // nothing.
    if (first != CKR_OK && wasLogged && (notLoggedIn || !sessionLoggedIn())) {
        dropLogin();
        out.loginEnded = true;
    }
    return first;
}

PKCS11PersonalInformationData* Slot::getPersonalInfo() {
    if (m_personalRead) return m_personal.get();
    // One attempt in the slot's life: a token without such an object, or a failed read, gives null
    // from then on.
    m_personalRead = true;
    CK_OBJECT_CLASS personal = CKO_PERSONAL_INFORMATION_DATA;
    std::vector<CK_OBJECT_HANDLE> handles;
    if (find({{CKA_CLASS, &personal, sizeof(personal)}}, handles, 1) != CKR_OK || handles.empty())
        return nullptr;
    CK_SESSION_HANDLE s = 0;
    if (session(s) != CKR_OK) return nullptr;
    CK_FUNCTION_LIST* f = functions();
    std::map<CK_ATTRIBUTE_TYPE, std::string> values;
    bool any = false;
    for (CK_ATTRIBUTE_TYPE type : PKCS11PersonalInformationData::attributes()) {
        // Each attribute is read by itself, so one the object lacks does not spoil the rest. The
        // null pointer asks for the length first; an unavailable value or one over 4096 bytes is
        // skipped before anything is allocated.
        CK_ATTRIBUTE a{type, nullptr, 0};
        if (f->C_GetAttributeValue(s, handles[0], &a, 1) != CKR_OK ||
            a.ulValueLen == CK_UNAVAILABLE_INFORMATION || a.ulValueLen > 4096)
            continue;
        std::string value(a.ulValueLen, '\0');
        // An empty value needs no second call, yet it is stored and counts as found.
        a.pValue = value.empty() ? nullptr : value.data();
        if (!value.empty() && f->C_GetAttributeValue(s, handles[0], &a, 1) != CKR_OK) continue;
        value.resize(std::min<CK_ULONG>(a.ulValueLen, value.size()));
        values[type] = value;
        any = true;
    }
    if (!any) return nullptr;
    m_personal = std::make_unique<PKCS11PersonalInformationData>(std::move(values));
    return m_personal.get();
}

}  // namespace corvex::manager
