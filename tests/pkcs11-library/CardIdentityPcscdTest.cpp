// Which card is in the reader, and whether it goes without its secure channel, comes from the
// card's own answers: library processes without threads of their own, single sign-on on (the
// configuration beside this program), the shared cache kept alive by another holder, and a
// second PIV card of the same ATR put in where the first was while the process logged in on it
// made no call; and a PIV card with secure messaging under a planted "no channel" record.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winscard.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cardemu/PivSmCard.h"
#include "cardemu/PivTestCard.h"
#include "cardemu/VpcdCards.h"
#include "cardemu/VpcdClient.h"
#include "chipcore/cache/SharedMemoryCache.h"
#include "pkcs11-library/CardInReader.h"
#include "pkcs11-library/Pkcs11Module.h"

namespace corvex::test {
namespace {

using cardemu::Bytes;
using cardemu::PivTestCard;
using cardemu::VpcdClient;

const std::string kReader = VpcdClient::kDefaultReader;

using InReader = CardInReader;

// The library loaded in this process and initialised, with or without threads of its own.
struct Library {
    explicit Library(bool threads) {
        f = module.functionList();
        if (f == nullptr) return;
        CK_C_INITIALIZE_ARGS args = {nullptr, nullptr, nullptr, nullptr,
                                     CKF_LIBRARY_CANT_CREATE_OS_THREADS | CKF_OS_LOCKING_OK, nullptr};
        initialized = f->C_Initialize(threads ? nullptr : &args) == CKR_OK;
    }
    ~Library() {
        if (initialized) f->C_Finalize(nullptr);
    }
    // The first slot of the reader with a token; 0 when none.
    CK_SLOT_ID tokenSlot() const {
        CK_ULONG count = 0;
        if (f->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK) return 0;
        std::vector<CK_SLOT_ID> slots(count);
        if (f->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) return 0;
        for (CK_SLOT_ID id : slots) {
            CK_SLOT_INFO info;
            if (f->C_GetSlotInfo(id, &info) == CKR_OK &&
                std::string(reinterpret_cast<char*>(info.slotDescription), 64).rfind(kReader, 0) == 0)
                return id;
        }
        return 0;
    }
    // A session on the reader's first token; 0 when there is none.
    CK_SESSION_HANDLE openSession() const {
        const CK_SLOT_ID slot = tokenSlot();
        CK_SESSION_HANDLE session = 0;
        if (slot == 0 || f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK) return 0;
        return session;
    }
    // The values of the token's certificates.
    std::vector<Bytes> certificates(CK_SESSION_HANDLE session) const {
        std::vector<Bytes> values;
        CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
        CK_ATTRIBUTE templ = {CKA_CLASS, &cls, sizeof cls};
        if (f->C_FindObjectsInit(session, &templ, 1) != CKR_OK) return values;
        CK_OBJECT_HANDLE objects[32];
        CK_ULONG found = 0;
        if (f->C_FindObjects(session, objects, 32, &found) != CKR_OK) found = 0;
        f->C_FindObjectsFinal(session);
        for (CK_ULONG i = 0; i < found; ++i) {
            CK_ATTRIBUTE value = {CKA_VALUE, nullptr, 0};
            if (f->C_GetAttributeValue(session, objects[i], &value, 1) != CKR_OK) continue;
            Bytes bytes(value.ulValueLen);
            value.pValue = bytes.data();
            if (f->C_GetAttributeValue(session, objects[i], &value, 1) == CKR_OK) values.push_back(bytes);
        }
        return values;
    }
    Pkcs11Module module;
    CK_FUNCTION_LIST* f = nullptr;
    bool initialized = false;
};

// The login holder beside this program (its configuration: single sign-on on), threadless.
struct LoginHolder {
    explicit LoginHolder(const char* pin) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::close(in[1]);
            ::close(out[0]);
            ::execl(CORVEX_IDENTITY_HOLDER, CORVEX_IDENTITY_HOLDER, kReader.c_str(), pin, "threadless",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to = ::fdopen(in[1], "w");
        from = ::fdopen(out[0], "r");
        char line[128] = {};
        ready = pid > 0 && std::fgets(line, sizeof line, from) != nullptr && std::string(line) == "ready\n";
    }
    ~LoginHolder() {
        if (to) {
            std::fputs("quit\n", to);
            std::fclose(to);
        }
        if (from) std::fclose(from);
        int status = 0;
        if (pid > 0) ::waitpid(pid, &status, 0);
    }
    pid_t pid = -1;
    FILE* to = nullptr;
    FILE* from = nullptr;
    bool ready = false;
};

bool has(const std::vector<Bytes>& all, const Bytes& one) { return std::find(all.begin(), all.end(), one) != all.end(); }

TEST(CardIdentityPcscd, SecondCardOfTheSameAtrGetsNeitherTheFirstsObjectsNorItsPin) {
    chipcore::cache::SharedMemoryCache holder({kReader}, 0xFFFFFFFF);
    ASSERT_TRUE(holder.isValid());
    holder.removeAll(kReader);
    const Bytes firstCertificate = fixtureBytes(PivTestCard::defaultFixtures() + "/9a-rsa2048-cert.der");
    const Bytes secondCertificate = fixtureBytes(std::string(CORVEX_PIV_OTHER_FIXTURES) + "/9a-rsa2048-cert.der");
    ASSERT_FALSE(firstCertificate.empty());
    ASSERT_NE(firstCertificate, secondCertificate);

    auto first = std::make_shared<PivTestCard>();
    auto a = std::make_unique<InReader>(first);
    ASSERT_TRUE(a->inserted) << "is pcscd with vpcd running?";
    // Another library process without threads stays logged in on the first card: its PIN is in
    // the single sign-on store, under that card's number, while the cards change.
    LoginHolder holding(PivTestCard::kPin);
    ASSERT_TRUE(holding.ready);

    // The other card, with its own PIN, in the same reader while the holder makes no call.
    a.reset();
    auto second = std::make_shared<PivTestCard>(cardemu::IsoCard::Protocol::T1, PivTestCard::Flavour::Npivp,
                                                CORVEX_PIV_OTHER_FIXTURES);
    second->setCardNumber({0x43, 0x56, 0x58, 0x50, 0x49, 0x56, 0x00, 0x02});
    second->setPin("654321");
    ASSERT_EQ(second->atr(), first->atr());
    auto counted = std::make_shared<cardemu::CountingCard>(second);
    InReader b(counted);
    ASSERT_TRUE(b.inserted);

    Library library(false);
    ASSERT_TRUE(library.initialized);
    CK_FUNCTION_LIST* f = library.f;
    const CK_SESSION_HANDLE session = library.openSession();
    ASSERT_NE(session, 0u);
    const std::vector<Bytes> listed = library.certificates(session);
    EXPECT_TRUE(has(listed, secondCertificate));
    EXPECT_FALSE(has(listed, firstCertificate));
    // A log-in without a PIN finds none stored for this card: the first card's PIN is not sent.
    const CK_RV rv = f->C_Login(session, CKU_USER, nullptr, 0);
    EXPECT_NE(rv, CKR_OK);
    EXPECT_NE(rv, CKR_PIN_INCORRECT);
    EXPECT_EQ(second->pinTries(), 3);
    for (const std::string& line : counted->lines()) EXPECT_NE(line.rfind("00200080 +", 0), 0u) << line;
    f->C_CloseSession(session);
}

// The field's default PIV shape: short APDUs, no READ BINARY, a CHUID signed by its issuer.
PivTestCard::Shape fieldShape() {
    PivTestCard::Shape shape;
    shape.extendedLength = false;
    shape.noBinary = true;
    shape.signedChuid = true;
    return shape;
}

// Two cards of that shape whose CHUIDs carry the same FASC-N and GUID (their issuers' signatures
// differ), the second put in where the first was while another process holds the cache: the
// second card's objects are listed, not the first's.
TEST(CardIdentityPcscd, CardsWithTheSameChuidNumberAreToldApart) {
    chipcore::cache::SharedMemoryCache holder({kReader}, 0xFFFFFFFF);
    ASSERT_TRUE(holder.isValid());
    holder.removeAll(kReader);
    const Bytes firstCertificate = fixtureBytes(PivTestCard::defaultFixtures() + "/9a-rsa2048-cert.der");
    const Bytes secondCertificate = fixtureBytes(std::string(CORVEX_PIV_OTHER_FIXTURES) + "/9a-rsa2048-cert.der");
    auto first = std::make_shared<PivTestCard>(cardemu::IsoCard::Protocol::T1, PivTestCard::Flavour::Nist,
                                               fieldShape());
    auto a = std::make_unique<InReader>(first);
    ASSERT_TRUE(a->inserted) << "is pcscd with vpcd running?";
    LoginHolder holding(PivTestCard::kPin);
    ASSERT_TRUE(holding.ready);

    a.reset();
    auto second = std::make_shared<PivTestCard>(cardemu::IsoCard::Protocol::T1, PivTestCard::Flavour::Nist,
                                                fieldShape(), CORVEX_PIV_OTHER_FIXTURES);
    ASSERT_EQ(second->atr(), first->atr());
    const Bytes chuid = first->object(0x5FC102).value_or(Bytes{});
    ASSERT_GT(chuid.size(), 60u);
    const Bytes other = second->object(0x5FC102).value_or(Bytes{});
    ASSERT_GT(other.size(), 60u);
    ASSERT_EQ(Bytes(chuid.begin(), chuid.begin() + 60), Bytes(other.begin(), other.begin() + 60));
    InReader b(second);
    ASSERT_TRUE(b.inserted);

    Library library(false);
    ASSERT_TRUE(library.initialized);
    const CK_SESSION_HANDLE session = library.openSession();
    ASSERT_NE(session, 0u);
    const std::vector<Bytes> listed = library.certificates(session);
    EXPECT_TRUE(has(listed, secondCertificate));
    EXPECT_FALSE(has(listed, firstCertificate));
    library.f->C_CloseSession(session);
}

// Two cards of that shape whose CHUIDs agree, the second put in where the first was while
// another process holds the cache: the second card's objects are read from it, not the first's
// taken from the cache. `whole`: the first card's whole CHUID copied onto the second (the head of
// the certificate the proof reads tells them apart); else both CHUIDs emptied (PUT DATA of an
// empty value: each answers 53 00, nothing else of the proof tells them apart).
void swappedCardWithTheSameChuidIsReadFromIt(bool whole) {
    chipcore::cache::SharedMemoryCache holder({kReader}, 0xFFFFFFFF);
    ASSERT_TRUE(holder.isValid());
    holder.removeAll(kReader);
    const Bytes firstCertificate = fixtureBytes(PivTestCard::defaultFixtures() + "/9a-rsa2048-cert.der");
    const Bytes secondCertificate = fixtureBytes(std::string(CORVEX_PIV_OTHER_FIXTURES) + "/9a-rsa2048-cert.der");
    auto first = std::make_shared<PivTestCard>(cardemu::IsoCard::Protocol::T1, PivTestCard::Flavour::Nist,
                                               fieldShape());
    Bytes chuid;
    if (whole) {
        chuid = first->object(0x5FC102).value_or(Bytes{});
        ASSERT_GT(chuid.size(), 60u);
    }
    first->setObject(0x5FC102, chuid);
    auto a = std::make_unique<InReader>(first);
    ASSERT_TRUE(a->inserted) << "is pcscd with vpcd running?";
    LoginHolder holding(PivTestCard::kPin);
    ASSERT_TRUE(holding.ready);

    a.reset();
    auto second = std::make_shared<PivTestCard>(cardemu::IsoCard::Protocol::T1, PivTestCard::Flavour::Nist,
                                                fieldShape(), CORVEX_PIV_OTHER_FIXTURES);
    second->setObject(0x5FC102, chuid);
    ASSERT_EQ(second->object(0x5FC102).value_or(Bytes{}), first->object(0x5FC102).value_or(Bytes{}));
    ASSERT_EQ(second->atr(), first->atr());
    InReader b(second);
    ASSERT_TRUE(b.inserted);

    Library library(false);
    ASSERT_TRUE(library.initialized);
    const CK_SESSION_HANDLE session = library.openSession();
    ASSERT_NE(session, 0u);
    const std::vector<Bytes> listed = library.certificates(session);
    EXPECT_TRUE(has(listed, secondCertificate));
    EXPECT_FALSE(has(listed, firstCertificate)) << "the first card's certificate, from the cache";
    library.f->C_CloseSession(session);
}

TEST(CardIdentityPcscd, CardsWithTheSameWholeChuidAreToldApart) { swappedCardWithTheSameChuidIsReadFromIt(true); }

TEST(CardIdentityPcscd, CardsWithAnEmptiedChuidAreToldApart) { swappedCardWithTheSameChuidIsReadFromIt(false); }

// A card without a CHUID (nor EF 03) is told by its first certificate: the proof reads the first
// answer of its container, and the card's other token takes that proof. Each container, and the
// CHUID's absence, is asked once in the process, however many tokens the card has; the first
// certificate's container twice (its head for the proof, then the whole of it).
TEST(CardIdentityPcscd, CardWithoutANumberIsReadOncePerProcess) {
    chipcore::cache::SharedMemoryCache holder({kReader}, 0xFFFFFFFF);
    ASSERT_TRUE(holder.isValid());
    holder.removeAll(kReader);
    auto card = std::make_shared<PivTestCard>(cardemu::IsoCard::Protocol::T1, PivTestCard::Flavour::Nist,
                                              fieldShape());
    card->removeObject(0x5FC102);
    auto counted = std::make_shared<cardemu::CountingCard>(card);
    InReader in(counted);
    ASSERT_TRUE(in.inserted) << "is pcscd with vpcd running?";

    Library library(false);
    ASSERT_TRUE(library.initialized);
    CK_FUNCTION_LIST* f = library.f;
    CK_ULONG count = 0;
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    std::vector<CK_SLOT_ID> slots(count);
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, slots.data(), &count), CKR_OK);
    std::size_t tokens = 0;
    for (CK_SLOT_ID slot : slots) {
        CK_SLOT_INFO info;
        if (f->C_GetSlotInfo(slot, &info) != CKR_OK ||
            std::string(reinterpret_cast<char*>(info.slotDescription), 64).rfind(kReader, 0) != 0)
            continue;
        CK_SESSION_HANDLE session = 0;
        ASSERT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
        EXPECT_FALSE(library.certificates(session).empty());
        f->C_CloseSession(session);
        ++tokens;
    }
    ASSERT_GE(tokens, 2u) << "the PIN's token and the signature PIN's";
    auto asked = [&](const std::string& tag) {
        const std::vector<std::string> lines = counted->lines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.rfind("00CB3FFF 5C03" + tag, 0) == 0; });
    };
    std::string shown;
    for (const std::string& l : counted->lines()) shown += l + "\n";
    EXPECT_EQ(asked("5FC105"), 2) << shown;
    for (const char* tag : {"5FC10A", "5FC102", "5FC107"}) EXPECT_EQ(asked(tag), 1) << tag << "\n" << shown;
}

// Another process holds the user's log-in, its PIN in the single sign-on store; this process,
// not logged in, changes the PIN by a vendor function. The store no longer gives the old PIN: a
// log-in without a PIN finds none (nothing is sent, no try goes), and the new PIN logs in.
TEST(CardIdentityPcscd, VendorPinChangeLeavesNoOldPinForSingleSignOn) {
    const std::string next = "654321";
    for (const char* call : {"C_ChangeCredential", "C_ChangeAuthenticator"}) {
        SCOPED_TRACE(call);
        chipcore::cache::SharedMemoryCache holder({kReader}, 0xFFFFFFFF);
        ASSERT_TRUE(holder.isValid());
        holder.removeAll(kReader);
        auto card = std::make_shared<PivTestCard>();
        auto counted = std::make_shared<cardemu::CountingCard>(card);
        InReader in(counted);
        ASSERT_TRUE(in.inserted) << "is pcscd with vpcd running?";
        LoginHolder holding(PivTestCard::kPin);
        ASSERT_TRUE(holding.ready);

        Library library(true);
        ASSERT_TRUE(library.initialized);
        CK_FUNCTION_LIST* f = library.f;
        const CK_SLOT_ID slot = library.tokenSlot();
        CK_SESSION_HANDLE session = 0;
        ASSERT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
        auto credentialList = library.module.symbol<CK_C_CredentialList>("C_CredentialList");
        auto changeCredential = library.module.symbol<CK_C_ChangeCredential>("C_ChangeCredential");
        auto changeAuthenticator = library.module.symbol<CK_C_ChangeAuthenticator>("C_ChangeAuthenticator");
        ASSERT_TRUE(credentialList && changeCredential && changeAuthenticator);
        CK_CREDENTIAL list[8];
        CK_ULONG n = 8;
        ASSERT_EQ(credentialList(slot, list, &n), CKR_OK);
        CK_ULONG userPin = 0xFFFF;
        for (CK_ULONG i = 0; i < n && userPin == 0xFFFF; ++i)
            if (list[i].ulCredentialType == 0) userPin = list[i].ulCredentialId;
        ASSERT_NE(userPin, 0xFFFFu);
        std::string old = PivTestCard::kPin, value = next;
        auto* o = reinterpret_cast<CK_BYTE*>(old.data());
        auto* v = reinterpret_cast<CK_BYTE*>(value.data());
        const CK_RV changed = std::string(call) == "C_ChangeCredential"
                                  ? changeCredential(session, userPin, o, old.size(), v, value.size())
                                  : changeAuthenticator(session, 0, 0, o, old.size(), 0, v, value.size());
        ASSERT_EQ(changed, CKR_OK);
        ASSERT_EQ(card->pinTries(), 3);
        const std::size_t before = counted->lines().size();
        const CK_RV rv = f->C_Login(session, CKU_USER, nullptr, 0);
        EXPECT_NE(rv, CKR_OK);
        EXPECT_NE(rv, CKR_PIN_INCORRECT) << "the old PIN was sent from the single sign-on store";
        EXPECT_EQ(card->pinTries(), 3);
        const std::vector<std::string> lines = counted->lines();
        for (std::size_t i = before; i < lines.size(); ++i) EXPECT_NE(lines[i].rfind("00200080 +", 0), 0u) << lines[i];
        EXPECT_EQ(f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(value.data()), value.size()), CKR_OK);
        f->C_Logout(session);
        f->C_CloseSession(session);
    }
}

// pcscd's card-event count of the reader (the high half of its event state).
bool readerEvents(uint32_t& events) {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return false;
    SCARD_READERSTATE state{};
    state.szReader = kReader.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const LONG rv = SCardGetStatusChange(context, 0, &state, 1);
    SCardReleaseContext(context);
    events = static_cast<uint32_t>(state.dwEventState >> 16);
    return rv == SCARD_S_SUCCESS;
}

// Another process of the user, writing the cache as the library does (through its change
// counter), records that the card of this insertion announces no OPACITY suite.
TEST(CardIdentityPcscd, PlantedNoChannelRecordSendsNoSecretInClear) {
    chipcore::cache::SharedMemoryCache holder({kReader}, 0xFFFFFFFF);
    ASSERT_TRUE(holder.isValid());
    holder.removeAll(kReader);
    auto card = std::make_shared<cardemu::PivSmCard>(1);
    InReader in(card);
    ASSERT_TRUE(in.inserted) << "is pcscd with vpcd running?";
    uint32_t events = 0;
    ASSERT_TRUE(readerEvents(events));
    const Bytes atr = card->atr();
    // The record as the library wrote it: length, the event count (big-endian), the ATR.
    Bytes record(5 + atr.size());
    record[0] = static_cast<uint8_t>(4 + atr.size());
    for (int i = 0; i < 4; ++i) record[1 + i] = static_cast<uint8_t>(events >> (24 - 8 * i));
    std::copy(atr.begin(), atr.end(), record.begin() + 5);
    ASSERT_EQ(holder.add(kReader, "!OPACITY!NOSUITE", record), 0u);

    card->clearSmCounts();
    Library library(true);
    ASSERT_TRUE(library.initialized);
    CK_FUNCTION_LIST* f = library.f;
    const CK_SESSION_HANDLE session = library.openSession();
    ASSERT_NE(session, 0u);
    std::string pin = PivTestCard::kPin;
    ASSERT_EQ(f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size()), CKR_OK);
    f->C_Logout(session);
    f->C_CloseSession(session);
    const cardemu::PivSmCard::SmCounts counts = card->smCounts();
    EXPECT_EQ(counts.plainSecrets, 0u);
    EXPECT_GT(counts.protectedCommands, 0u);
}

}  // namespace
}  // namespace corvex::test
