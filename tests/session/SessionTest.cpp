/*
 * Drives SessionManager and its sessions over emulated readers and cards, and checks handle
 * numbers, return codes, login states, searches and lifetimes. Each test builds its own Bench,
 * opens sessions through it, then changes the token double's fields or the card and asks the
 * manager again. Login is set by writing user and so on the token, so no login call takes part.
 * Asserted handle numbers depend on the exact order of opens and closes within one Bench. The last
 * test runs the reader watcher on its own thread beside the session calls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cardemu/Card.h"
#include "cardemu/FakePcsc.h"
#include "chipcore/core/Timer.h"
#include "chipcore/framework-crypto/Hash.h"
#include "pkcs11/session/SessionManager.h"
#include "pkcs11/session/TemplateInfo.h"
#include "pkcs11/slot/SlotManager.h"
#include "slot/SlotBench.h"

using namespace corvex::pkcs11;
using namespace std::chrono_literals;
using cardemu::FakePcsc;
using slottest::Object;

namespace {

// Read-only is the absence of CKF_RW_SESSION, not a flag of its own. Both values carry
// CKF_SERIAL_SESSION because openSession refuses flags without it.
constexpr CK_FLAGS kRO = CKF_SERIAL_SESSION;
constexpr CK_FLAGS kRW = CKF_SERIAL_SESSION | CKF_RW_SESSION;

// Readers "Card" (slot 1, with a card) and "Empty" (slot 2), sessions over them.
struct Bench : slottest::Bench {
    // start() comes after the readers and the card are in place, so a test begins with a token
    // already in slot 1. Settings such as sessionTimeout are changed afterwards, before the open
    // they concern.
    Bench() {
        pcsc->addReader("Card");
        pcsc->addReader("Empty");
        pcsc->insertCard("Card", std::make_shared<cardemu::IsoCard>());
        start();
    }
    std::shared_ptr<slottest::Token> token(CK_SLOT_ID id = 1) { return slottest::Bench::token(id); }
    // Reports a failed open without ending the test, since gtest's ASSERT macros cannot be used in
    // a function that returns a value. Tests that expect an error call openSession themselves.
    CK_SESSION_HANDLE open(CK_FLAGS flags = kRO, CK_SLOT_ID slot = 1) {
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(sessions->openSession(slot, flags, nullptr, nullptr, &h), CKR_OK);
        return h;
    }
    // A null next leaves the reader empty, which is how tests pull the card for good.
    void swapCard(std::shared_ptr<cardemu::Card> next) {
        remove("Card");
        if (next) insert("Card", std::move(next));
    }
};

// The label is stored as plain bytes with no terminating zero, so a CKA_LABEL template for "match"
// needs length 5.
std::shared_ptr<Object> object(CK_OBJECT_CLASS cls, bool priv, const std::string& label, bool storage = true) {
    auto o = std::make_shared<Object>();
    o->cls = cls;
    o->priv = priv;
    o->storage = storage;
    o->label.assign(label.begin(), label.end());
    return o;
}

// Fetches one page of at most max results and cuts the buffer to the number returned. The extra
// element keeps out.data() usable when max is 0. The next call goes on after the last result, so
// an empty vector means the search is used up.
std::vector<CK_ULONG> found(Session& s, CK_ULONG max, bool mechanisms = false) {
    std::vector<CK_ULONG> out(max + 1, 0);
    const CK_ULONG n = mechanisms ? s.getFindMechanisms(out.data(), max) : s.getFindObjects(out.data(), max);
    out.resize(n);
    return out;
}

}  // namespace

// A new handle is the smallest free number above the count of open sessions. With 2 and 3 open the
// count is 2 and 3 is taken, so the next is 4. With 2 and 4 open the count is again 2 but 3 is
// free, so 3 is given out once more. After closeAllSessions the count is 0 and numbering restarts
// at 1.
TEST(Sessions, HandleNumbering) {
    Bench b;
    EXPECT_EQ(b.open(), 1u);
    EXPECT_EQ(b.open(), 2u);
    EXPECT_EQ(b.open(), 3u);
    EXPECT_EQ(b.sessions->closeSession(1), CKR_OK);
    EXPECT_EQ(b.open(), 4u);
    EXPECT_EQ(b.sessions->closeSession(3), CKR_OK);
    EXPECT_EQ(b.open(), 3u);
    EXPECT_EQ(b.sessions->closeAllSessions(1), CKR_OK);
    EXPECT_EQ(b.open(), 1u);
    EXPECT_EQ(b.sessions->closeSession(7), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(b.sessions->closeSession(1), CKR_OK);
    EXPECT_EQ(b.sessions->closeSession(1), CKR_SESSION_HANDLE_INVALID);
}

// Each row gets a fresh Bench, so a session or login from one row cannot change the next. A
// refused open must leave no trace: the slot's count stays 0 and the token of slot 1 gets no
// public session key.
TEST(Sessions, OpenRules) {
    struct Row {
        const char* name;
        CK_SLOT_ID slot;
        CK_FLAGS flags;
        bool nullHandle;
        bool soLoggedIn;
        CK_RV rv;
    } const rows[] = {
        {"read-only", 1, kRO, false, false, CKR_OK},
        {"read-write", 1, kRW, false, false, CKR_OK},
        {"no handle pointer", 1, kRO, true, false, CKR_ARGUMENTS_BAD},
        {"not serial", 1, CKF_RW_SESSION, false, false, CKR_SESSION_PARALLEL_NOT_SUPPORTED},
        {"unknown flag", 1, kRO | 0x8, false, false, CKR_ARGUMENTS_BAD},
        {"no such slot", 9, kRO, false, false, CKR_SLOT_ID_INVALID},
        {"slot without card", 2, kRO, false, false, CKR_TOKEN_NOT_PRESENT},
        {"read-only while the SO is logged in", 1, kRO, false, true, CKR_SESSION_READ_WRITE_SO_EXISTS},
        {"read-write while the SO is logged in", 1, kRW, false, true, CKR_OK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        const auto token = b.token();
        ASSERT_TRUE(token);
        token->so = row.soLoggedIn;
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(b.sessions->openSession(row.slot, row.flags, nullptr, nullptr, row.nullHandle ? nullptr : &h),
                  row.rv);
        EXPECT_EQ(b.sessions->countTotalSession(row.slot), row.rv == CKR_OK ? 1u : 0u);
        EXPECT_EQ(token->publicKeySessions.size(), row.rv == CKR_OK ? 1u : 0u);
    }
}

TEST(Sessions, PublicSessionKeysCanBeTurnedOff) {
    Bench b;
    // The key is registered while the session opens, so the setting has to be in place before
    // open().
    b.settings.noPublicSessionKey = true;
    b.open();
    EXPECT_TRUE(b.token()->publicKeySessions.empty());
}

// The login belongs to the token and not to one session, so it survives the first close and ends
// with the second. The token is told of each closed handle in closing order.
TEST(Sessions, ClosingTheLastSessionLogsOut) {
    Bench b;
    auto token = b.token();
    const auto first = b.open(kRW);
    const auto second = b.open();
    token->user = true;
    EXPECT_FALSE(b.sessions->isLastSession(first));
    EXPECT_EQ(b.sessions->closeSession(first), CKR_OK);
    EXPECT_TRUE(token->user);
    EXPECT_TRUE(b.sessions->isLastSession(second));
    EXPECT_EQ(b.sessions->closeSession(second), CKR_OK);
    EXPECT_FALSE(token->user);
    EXPECT_EQ(token->removedSessions, (std::vector<CK_SESSION_HANDLE>{first, second}));
    // With no session left, isLastSession answers true even for the unknown handle 99, so true
    // does not prove that the handle exists.
    EXPECT_TRUE(b.sessions->isLastSession(99));

    // Closing all on a slot without sessions still logs out.
    token->user = true;
    EXPECT_EQ(b.sessions->closeAllSessions(1), CKR_OK);
    EXPECT_FALSE(token->user);
    EXPECT_EQ(b.sessions->closeAllSessions(2), CKR_TOKEN_NOT_PRESENT);
    EXPECT_EQ(b.sessions->closeAllSessions(9), CKR_SLOT_ID_INVALID);
}

TEST(Sessions, CountsAndInfo) {
    Bench b;
    const auto ro = b.open(kRO);
    const auto rw = b.open(kRW);
    b.open(kRW);
    CK_TOKEN_INFO t{};
    EXPECT_EQ(b.sessions->updateTokenInfo(1, &t), CKR_OK);
    EXPECT_EQ(t.ulSessionCount, 3u);
    EXPECT_EQ(t.ulRwSessionCount, 2u);
    EXPECT_TRUE(b.sessions->haveROSession(1));
    EXPECT_TRUE(b.sessions->haveRWSession(1));
    EXPECT_FALSE(b.sessions->haveSession(2));

    // State by login and read-write flag.
    struct Row {
        // ro and rw are the states expected of the two sessions under that login. The SO login
        // outweighs the read-write flag, so both get CKS_RW_SO_FUNCTIONS. openSession refuses a
        // read-only session during an SO login; the row gets there by setting so after the session
        // is open.
        bool user, so;
        CK_STATE ro, rw;
    } const rows[] = {
        {false, false, CKS_RO_PUBLIC_SESSION, CKS_RW_PUBLIC_SESSION},
        {true, false, CKS_RO_USER_FUNCTIONS, CKS_RW_USER_FUNCTIONS},
        {false, true, CKS_RW_SO_FUNCTIONS, CKS_RW_SO_FUNCTIONS},
    };
    auto token = b.token();
    for (const Row& row : rows) {
        token->user = row.user;
        token->so = row.so;
        CK_SESSION_INFO info;
        ASSERT_EQ(b.sessions->getSessionInfo(ro, &info), CKR_OK);
        EXPECT_EQ(info.state, row.ro);
        EXPECT_EQ(info.flags, CKF_SERIAL_SESSION);
        EXPECT_EQ(info.slotID, 1u);
        EXPECT_EQ(info.ulDeviceError, 0u);
        ASSERT_EQ(b.sessions->getSessionInfo(rw, &info), CKR_OK);
        EXPECT_EQ(info.state, row.rw);
        EXPECT_EQ(info.flags, CKF_SERIAL_SESSION | CKF_RW_SESSION);
        // An SO login does not end the public state; a user login does.
        EXPECT_EQ(b.sessions->getSession(ro)->isPublicSession(token.get()), !row.user);
    }
    // The handle is checked before the pointer: null with a good handle is a bad argument, null
    // with handle 42 is an invalid handle.
    EXPECT_EQ(b.sessions->getSessionInfo(ro, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(b.sessions->getSessionInfo(42, nullptr), CKR_SESSION_HANDLE_INVALID);
}

// A session belongs to the card it was opened on, never to the next card in the reader.
TEST(Sessions, CardSwapInvalidatesTheSessions) {
    Bench b;
    // Held to the end of the test, so card B's token cannot be built at the same address and the
    // comparison below really tells two tokens apart.
    auto cardA = b.token();
    cardA->user = true;
    const auto h = b.open(kRW);
    b.open(kRO, 1);
    ASSERT_EQ(b.sessions->useSession(h).rv, CKR_OK);

    b.swapCard(std::make_shared<cardemu::IsoCard>(cardemu::IsoCard::Protocol::T0));
    auto cardB = b.token();
    ASSERT_NE(cardB, cardA);
    EXPECT_EQ(b.sessions->getSession(h), nullptr);
    const SessionManager::InUse use = b.sessions->useSession(h);
    EXPECT_EQ(use.rv, CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(use.token, nullptr);
    CK_SESSION_INFO info;
    EXPECT_EQ(b.sessions->getSessionInfo(h, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(b.sessions->countTotalSession(1), 0u);
    // The application still holds the numbers 1 and 2 the library dropped: a new session gets
    // neither (given at once, the old handle would name it), and the old ones stay invalid.
    const auto next = b.open();
    EXPECT_EQ(next, 3u);
    EXPECT_EQ(b.sessions->useSession(next).token, cardB);
    EXPECT_EQ(b.sessions->getSessionInfo(h, &info), CKR_SESSION_HANDLE_INVALID);
    // Closing a dropped number answers as before and lets the number go; the count rule then
    // applies again (one open session: the smallest free number above 1 that is not kept).
    EXPECT_EQ(b.sessions->closeSession(h), CKR_SESSION_HANDLE_INVALID);
    // Nothing of the old sessions reaches card B.
    EXPECT_TRUE(cardB->removedSessions.empty());
    EXPECT_EQ(cardB->logoutCalls, 0);
    // Closing h let number 1 go, while 2 is still kept. With no session open the smallest
    // candidate is 1; with one open it would be 2, which is skipped for 3.
    EXPECT_EQ(b.sessions->closeSession(next), CKR_OK);
    EXPECT_EQ(b.open(), 1u);
    EXPECT_EQ(b.open(), 3u);
    // C_CloseAllSessions lets every dropped number of its slot go.
    EXPECT_EQ(b.sessions->closeAllSessions(1), CKR_OK);
    EXPECT_EQ(b.open(), 1u);
    EXPECT_EQ(b.open(), 2u);
}

// A thread keeps the handle of a session the library dropped while another opens sessions: the
// old handle never comes to name a new session, so neither its questions nor its closing reach
// that session.
TEST(Sessions, DroppedHandleIsNotAnotherThreadsNewSession) {
    Bench b;
    const auto stale = b.open(kRW);
    b.token()->user = true;
    b.swapCard(std::make_shared<cardemu::IsoCard>());
    std::vector<CK_SESSION_HANDLE> opened;
    std::thread other([&] {
        for (int i = 0; i < 3; ++i) opened.push_back(b.open(kRO));
    });
    // opened is filled without a lock, so it must not be read before the thread has ended.
    other.join();
    for (const CK_SESSION_HANDLE h : opened) EXPECT_NE(h, stale);
    CK_SESSION_INFO info{};
    EXPECT_EQ(b.sessions->getSessionInfo(stale, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(b.sessions->useSession(stale).rv, CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(b.sessions->closeSession(stale), CKR_SESSION_HANDLE_INVALID);
    // All three are still counted after the stale handle was closed, so that close reached none of
    // them.
    EXPECT_EQ(b.sessions->countTotalSession(1), 3u);
    for (const CK_SESSION_HANDLE h : opened) EXPECT_EQ(b.sessions->useSession(h).rv, CKR_OK);
}

TEST(Sessions, CardRemovedWithoutNewCard) {
    Bench b;
    const auto h = b.open();
    b.swapCard(nullptr);
    EXPECT_EQ(b.sessions->useSession(h).rv, CKR_SESSION_HANDLE_INVALID);
    CK_SESSION_HANDLE again = 0;
    EXPECT_EQ(b.sessions->openSession(1, kRO, nullptr, nullptr, &again), CKR_TOKEN_NOT_PRESENT);
}

// InUse keeps the session, slot and token alive, so a call in progress is not cut short when
// another call closes the session or the card leaves. Without that, the reads after swapCard would
// go through dangling pointers.
TEST(Sessions, HeldSessionOutlivesItsClosing) {
    Bench b;
    const auto h = b.open();
    SessionManager::InUse use = b.sessions->useSession(h);
    ASSERT_EQ(use.rv, CKR_OK);
    EXPECT_EQ(b.sessions->closeSession(h), CKR_OK);
    b.swapCard(nullptr);
    // The call that holds them goes on with the session, slot and token it started with.
    EXPECT_EQ(use.session->getSlotID(), 1u);
    EXPECT_EQ(use.slot->getSlotID(), 1u);
    EXPECT_TRUE(use.token->getObjects().empty());
}

// Expiry differs from closing: an expired handle stays known, is still counted and answers
// CKR_SESSION_CLOSED, while a closed or dropped one answers CKR_SESSION_HANDLE_INVALID.
TEST(Sessions, ExpiredSessionRefusesEverything) {
    Bench b;
    b.settings.sessionTimeout = 1;
    const auto h = b.open();
    // The time-out is taken from the settings at open. h keeps its 1 although the setting goes
    // back to 0, and the session opened under 0 is still usable after the sleep.
    b.settings.sessionTimeout = 0;
    const auto lasting = b.open();
    EXPECT_EQ(b.sessions->useSession(h).rv, CKR_OK);
    std::this_thread::sleep_for(1300ms);
    EXPECT_TRUE(b.sessions->getSession(h)->isExpired());
    const SessionManager::InUse use = b.sessions->useSession(h);
    EXPECT_EQ(use.rv, CKR_SESSION_CLOSED);
    // The session comes back although the use is refused, so a non-null session is no sign of
    // success; rv is.
    EXPECT_NE(use.session, nullptr);
    CK_SESSION_INFO info;
    EXPECT_EQ(b.sessions->getSessionInfo(h, &info), CKR_SESSION_CLOSED);
    EXPECT_EQ(b.sessions->useSession(lasting).rv, CKR_OK);
    // It stays open until closed.
    EXPECT_EQ(b.sessions->countTotalSession(1), 2u);
    EXPECT_EQ(b.sessions->closeSession(h), CKR_OK);
}

// Without timer threads the time-out is enforced by the next call, which catches up first.
TEST(Sessions, ThreadlessSessionExpiresAtTheNextCall) {
    // The mode is static and would reach later tests, so Reset turns it off on every way out.
    // reset is declared before the Bench and therefore destroyed after it, which keeps the mode
    // unchanged while the Bench is torn down.
    chipcore::core::Timer::setThreadless(true);
    struct Reset {
        ~Reset() { chipcore::core::Timer::setThreadless(false); }
    } reset;
    Bench b;
    b.settings.sessionTimeout = 1;
    const auto h = b.open();
    std::this_thread::sleep_for(1300ms);
    EXPECT_FALSE(b.sessions->getSession(h)->isExpired()) << "no thread has marked it";
    // isExpired() reports a mark and does not compare clocks. runDue() runs the timer that fell
    // due during the sleep and so sets the mark, which is why it comes before useSession.
    chipcore::core::Timer::runDue();
    EXPECT_EQ(b.sessions->useSession(h).rv, CKR_SESSION_CLOSED);
}

// Seven objects match by label without a login: 1 to 5 and the two private ones at 0x08000000 and
// 0x08100000, which are shown because they are not storage objects. Private object 6 is hidden, 7
// has another label, and the mechanism object is left out although it matches and is not private.
// Pages of 2 therefore give 2, 2, 2, 1 and then nothing.
TEST(Sessions, ObjectSearch) {
    Bench b;
    auto token = b.token();
    for (CK_OBJECT_HANDLE h = 1; h <= 5; ++h) token->objects[h] = object(CKO_DATA, false, "match");
    token->objects[6] = object(CKO_DATA, true, "match");
    token->objects[7] = object(CKO_DATA, false, "other");
    token->objects[0x08000000] = object(CKO_PROFILE, true, "match", false);
    token->objects[0x08100000] = object(0xD1580015UL, true, "match", false);
    token->objects[0x08200000] = object(CKO_MECHANISM, false, "match", false);  // not a storage object
    auto session = b.sessions->getSession(b.open());
    const char label[] = "match";
    CK_ATTRIBUTE byLabel[] = {{CKA_LABEL, const_cast<char*>(label), 5}};

    ASSERT_EQ(session->findObjectsInit(token.get(), byLabel, 1), CKR_OK);
    EXPECT_EQ(found(*session, 2), (std::vector<CK_ULONG>{1, 2}));
    EXPECT_EQ(found(*session, 2), (std::vector<CK_ULONG>{3, 4}));
    EXPECT_EQ(found(*session, 2), (std::vector<CK_ULONG>{5, 0x08000000}));
    EXPECT_EQ(found(*session, 2), (std::vector<CK_ULONG>{0x08100000}));
    EXPECT_TRUE(found(*session, 2).empty());
    EXPECT_EQ(session->getFindObjects(nullptr, 2), 0u);

    // Private objects: shown to the user, not to the security officer.
    token->user = true;
    // findObjectsInit starts the search anew under the login in force. The user sees the earlier
    // seven plus private object 6, which makes 8; the SO is back at 7.
    ASSERT_EQ(session->findObjectsInit(token.get(), byLabel, 1), CKR_OK);
    EXPECT_EQ(found(*session, 20).size(), 8u);
    token->user = false;
    token->so = true;
    ASSERT_EQ(session->findObjectsInit(token.get(), byLabel, 1), CKR_OK);
    EXPECT_EQ(found(*session, 20).size(), 7u);
    ASSERT_EQ(session->findObjectsInit(token.get(), nullptr, 0), CKR_OK);
    // Without a template the label no longer matters: 1 to 5, 7 and the two private non-storage
    // objects make 8. Object 6 stays hidden from the SO.
    EXPECT_EQ(found(*session, 20).size(), 8u);
    EXPECT_EQ(session->findObjectsInit(nullptr, byLabel, 1), CKR_TOKEN_NOT_PRESENT);
}

// ready = false stands for values not yet read from the card, and readyCalls counts the reads. A
// search by label, or one limited to session objects, must cause none; asking token objects for
// CKA_VALUE reads each of the three once.
TEST(Sessions, SearchReadsCardValuesOnlyWhenTheTemplateAsksForThem) {
    Bench b;
    auto token = b.token();
    for (CK_OBJECT_HANDLE h = 1; h <= 3; ++h) {
        token->objects[h] = object(CKO_PUBLIC_KEY, false, "k");
        static_cast<Object&>(*token->objects[h]).ready = false;
    }
    auto session = b.sessions->getSession(b.open());
    std::vector<std::shared_ptr<TokenObject>> synced;
    auto sync = [&](CK_OBJECT_HANDLE, const std::shared_ptr<TokenObject>& o) { synced.push_back(o); };
    const CK_BBOOL no = CK_FALSE;
    CK_ATTRIBUTE usage[] = {{CKA_LABEL, const_cast<char*>("k"), 1}, {CKA_SIGN, nullptr, 0}};
    CK_ATTRIBUTE value[] = {{CKA_VALUE, nullptr, 0}};
    CK_ATTRIBUTE sessionValue[] = {{CKA_VALUE, nullptr, 0}, {CKA_TOKEN, const_cast<CK_BBOOL*>(&no), 1}};

    session->findObjectsInit(token.get(), usage, 1, sync);
    session->findObjectsInit(token.get(), sessionValue, 2, sync);
    EXPECT_EQ(token->readyCalls, 0);
    session->findObjectsInit(token.get(), value, 1, sync);
    EXPECT_EQ(token->readyCalls, 3);
    EXPECT_EQ(synced.size(), 3u);
    session->findObjectsInit(token.get(), value, 1, sync);
    EXPECT_EQ(token->readyCalls, 3);  // ready now

    EXPECT_FALSE(hasReadySensibleAttributes(usage, 2));
    EXPECT_TRUE(hasReadySensibleAttributes(value, 1));
    // The third argument is the answer when the template has no CKA_TOKEN; an entry in the
    // template overrides it, as the false in sessionValue does.
    EXPECT_TRUE(isToken(nullptr, 0, true));
    EXPECT_FALSE(isToken(sessionValue, 2, true));
}

// Results come in ascending mechanism number, not in the order assigned: CKM_RSA_PKCS (0x1),
// CKM_SHA256 (0x250), CKM_ECDSA (0x1041). A page of 2 leaves CKM_ECDSA for the second fetch.
TEST(Sessions, MechanismSearch) {
    Bench b;
    auto token = b.token();
    token->mechanisms = {CKM_SHA256, CKM_RSA_PKCS, CKM_ECDSA};
    auto session = b.sessions->getSession(b.open());
    const CK_OBJECT_CLASS mech = CKO_MECHANISM;
    const CK_MECHANISM_TYPE ecdsa = CKM_ECDSA;
    CK_ATTRIBUTE all[] = {{CKA_CLASS, const_cast<CK_OBJECT_CLASS*>(&mech), sizeof mech}};
    CK_ATTRIBUTE one[] = {all[0], {CKA_MECHANISM_TYPE, const_cast<CK_MECHANISM_TYPE*>(&ecdsa), sizeof ecdsa}};
    // An attribute that mechanisms do not have makes the template match nothing; it is neither
    // ignored nor refused.
    CK_ATTRIBUTE none[] = {all[0], {CKA_LABEL, const_cast<char*>("x"), 1}};
    ASSERT_EQ(session->findMechanismsInit(token.get(), all, 1), CKR_OK);
    EXPECT_EQ(found(*session, 2, true), (std::vector<CK_ULONG>{CKM_RSA_PKCS, CKM_SHA256}));
    EXPECT_EQ(found(*session, 2, true), (std::vector<CK_ULONG>{CKM_ECDSA}));
    ASSERT_EQ(session->findMechanismsInit(token.get(), one, 2), CKR_OK);
    EXPECT_EQ(found(*session, 5, true), (std::vector<CK_ULONG>{CKM_ECDSA}));
    ASSERT_EQ(session->findMechanismsInit(token.get(), none, 2), CKR_OK);
    EXPECT_TRUE(found(*session, 5, true).empty());
    EXPECT_EQ(session->findMechanismsInit(nullptr, all, 1), CKR_TOKEN_NOT_PRESENT);
}

TEST(Sessions, UseAndWriteRules) {
    Bench b;
    auto token = b.token();
    auto ro = b.sessions->getSession(b.open(kRO));
    auto rw = b.sessions->getSession(b.open(kRW));
    // Per login: canWrite(token object, private), canWrite(session object, private), canUse(private).
    struct Row {
        // The read-only check comes before the login check: an RO public session gets
        // CKR_SESSION_READ_ONLY for a private token object, not CKR_USER_NOT_LOGGED_IN. Session
        // objects are not bound by the read-only flag. An SO login opens no private objects, so
        // its row equals the RW public one.
        const char* name;
        bool user, so;
        Session* s;
        CK_RV tokenPublic, tokenPrivate, sessionPublic, sessionPrivate, usePrivate;
    } const rows[] = {
        {"RO public", false, false, ro.get(), CKR_SESSION_READ_ONLY, CKR_SESSION_READ_ONLY, CKR_OK,
         CKR_USER_NOT_LOGGED_IN, CKR_USER_NOT_LOGGED_IN},
        {"RO user", true, false, ro.get(), CKR_SESSION_READ_ONLY, CKR_SESSION_READ_ONLY, CKR_OK, CKR_OK, CKR_OK},
        {"RW public", false, false, rw.get(), CKR_OK, CKR_USER_NOT_LOGGED_IN, CKR_OK, CKR_USER_NOT_LOGGED_IN,
         CKR_USER_NOT_LOGGED_IN},
        {"RW user", true, false, rw.get(), CKR_OK, CKR_OK, CKR_OK, CKR_OK, CKR_OK},
        {"RW SO", false, true, rw.get(), CKR_OK, CKR_USER_NOT_LOGGED_IN, CKR_OK, CKR_USER_NOT_LOGGED_IN,
         CKR_USER_NOT_LOGGED_IN},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        token->user = row.user;
        token->so = row.so;
        EXPECT_EQ(row.s->canWrite(token.get(), true, false), row.tokenPublic);
        EXPECT_EQ(row.s->canWrite(token.get(), true, true), row.tokenPrivate);
        EXPECT_EQ(row.s->canWrite(token.get(), false, false), row.sessionPublic);
        EXPECT_EQ(row.s->canWrite(token.get(), false, true), row.sessionPrivate);
        EXPECT_EQ(row.s->canUse(token.get(), true), row.usePrivate);
        EXPECT_EQ(row.s->canUse(token.get(), false), CKR_OK);
    }
    // A null token gives CKR_GENERAL_ERROR here, even for a public session object, whereas
    // starting a search without one gives CKR_TOKEN_NOT_PRESENT.
    EXPECT_EQ(ro->canWrite(nullptr, false, false), CKR_GENERAL_ERROR);
    EXPECT_EQ(ro->canUse(nullptr, false), CKR_GENERAL_ERROR);
}

// resetOperation() clears what belongs to one operation: its kind, its access condition, which
// goes back to always, and the hasher. The re-authentication flag is not part of that and stays
// true.
TEST(Sessions, ResetOperationDropsTheOperationObjects) {
    Bench b;
    auto s = b.sessions->getSession(b.open());
    EXPECT_EQ(s->getOperation(), Session::None);
    s->setOperation(Session::Digest, chipcore::datamodel::AccessCondition(0x01, 0x81, 0));
    s->setHasher(chipcore::crypto::Hash::create(chipcore::crypto::Hash::HASH_SHA256));
    ASSERT_NE(s->getHasher(), nullptr);
    s->setReAuthenticationFlag(true);
    EXPECT_EQ(s->getOperationAc().credentialID, 0x81);
    s->resetOperation();
    EXPECT_EQ(s->getOperation(), Session::None);
    EXPECT_EQ(s->getOperationAc().acByte, chipcore::datamodel::AccessCondition::always.acByte);
    EXPECT_EQ(s->getHasher(), nullptr);
    EXPECT_TRUE(s->reAuthenticationRequired());
}

// Engine calls on one thread while the watcher makes and drops tokens as a card comes and goes:
// what a call holds stays valid (run under the sanitizers, this is the use-after-free check).
TEST(Sessions, EngineCallsRaceCardChanges) {
    Bench b;
    ASSERT_EQ(b.readers->start(), 0);
    // Waits at most 500 times 5 ms, 2.5 seconds, for the watcher to block in its wait call, so
    // that the card changes below meet a running watcher.
    for (int i = 0; i < 500 && b.pcsc->waitingCalls() == 0; ++i) std::this_thread::sleep_for(5ms);
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0};
    std::thread engine([&] {
        while (!stop) {
            CK_SESSION_HANDLE h = 0;
            if (b.sessions->openSession(1, kRW, nullptr, nullptr, &h) == CKR_OK) {
                ++opened;
                const SessionManager::InUse use = b.sessions->useSession(h);
                // The card can go between the open and the use, which leaves token null although
                // the open succeeded.
                if (use.token) {
                    use.token->getObjects();
                    use.session->getState(use.token.get());
                }
                b.sessions->closeSession(h);
            }
            CK_SLOT_INFO info;
            if (auto slot = b.slots->getSlot(1)) slot->getSlotInfo(&info);
            b.slots->getSlotList(true);
        }
    });
    // Forty rounds of out and in, 3 ms each way, keep the card changing for at least 240 ms while
    // the engine loop runs without a pause.
    for (int i = 0; i < 40; ++i) {
        b.pcsc->removeCard("Card");
        std::this_thread::sleep_for(3ms);
        b.pcsc->insertCard("Card", std::make_shared<cardemu::IsoCard>());
        std::this_thread::sleep_for(3ms);
    }
    // The engine thread uses b and the locals by reference, so it has to be joined before they are
    // destroyed.
    stop = true;
    engine.join();
    b.readers->stop();
    // Guards against an empty run: an open may fail while the card is out, but if none succeeded
    // the race was not exercised.
    EXPECT_GT(opened.load(), 0);
}
