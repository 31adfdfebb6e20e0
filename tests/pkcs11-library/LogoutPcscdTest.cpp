// The card's authentication after a log-out, over a real pcscd with each card family in the vpcd
// reader: once the library's user logged out (C_Logout, the last C_CloseSession,
// C_CloseAllSessions, C_Finalize) another PC/SC connection that replays the signature command
// without a VERIFY is refused (6982), while before the log-out the same replay signs. A second
// library process that stays logged in signs on (its PIN is presented again), and
// yubico-piv-tool cannot sign with 9A after the library's log-out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "cardemu/IasEccCard.h"
#include "cardemu/PcscConnection.h"
#include "cardemu/PivTestCard.h"
#include "cardemu/VpcdCards.h"
#include "cardemu/VpcdClient.h"
#include "chipcore/cache/SharedMemoryCache.h"
#include "pkcs11-library/ChildOutput.h"
#include "pkcs11-library/Pkcs11Module.h"
#include "pkcs11-library/SigningToken.h"

namespace {

using cardemu::Bytes;
using cardemu::PcscConnection;
using cardemu::VpcdClient;
using corvex::test::SigningToken;
using corvex::test::shell;

const std::string kReader = VpcdClient::kDefaultReader;

// Keeps every command the card gets.
class Recorder : public cardemu::CardWrapper {
public:
    using CardWrapper::CardWrapper;
    Bytes process(const Bytes& apdu) override {
        Bytes answer = CardWrapper::process(apdu);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commands.push_back(apdu);
        // The try counter of the PIN of that reference as the card last gave it: a verification
        // it took fills it, a refusal or a status read (63Cn) says what is left.
        if (apdu.size() >= 4 && apdu[1] == 0x20 && apdu[2] == 0x00 && answer.size() >= 2) {
            const uint16_t sw = static_cast<uint16_t>((answer[answer.size() - 2] << 8) | answer.back());
            if (sw == 0x9000 && apdu.size() > 5)
                m_tries[apdu[3]] = kFull;
            else if ((sw & 0xFFF0) == 0x63C0)
                m_tries[apdu[3]] = sw & 0x0F;
            else if (sw == 0x6983)
                m_tries[apdu[3]] = 0;
        }
        return answer;
    }
    static constexpr int kFull = -1;
    // The card's counter of that PIN reference: kFull after a verification it took, -2 unknown.
    int tries(uint8_t reference) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_tries.find(reference);
        return it == m_tries.end() ? -2 : it->second;
    }
    std::size_t mark() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_commands.size();
    }
    // The VERIFY commands that carried a PIN since the mark, from every program.
    std::size_t verificationsSince(std::size_t mark) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::size_t n = 0;
        for (std::size_t i = mark; i < m_commands.size(); ++i)
            if (m_commands[i].size() > 5 && m_commands[i][1] == 0x20) ++n;
        return n;
    }
    std::vector<Bytes> commandsSince(std::size_t mark) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::vector<Bytes>(m_commands.begin() + static_cast<std::ptrdiff_t>(std::min(mark, m_commands.size())),
                                  m_commands.end());
    }
    // The commands of a signature since the mark, as another program would replay them: without
    // VERIFY and GET RESPONSE, up to the last command that uses the key.
    std::vector<Bytes> signatureSince(std::size_t mark) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Bytes> out;
        std::size_t last = 0;
        for (std::size_t i = mark; i < m_commands.size(); ++i) {
            const Bytes& c = m_commands[i];
            if (c.size() < 4 || c[1] == 0x20 || c[1] == 0xC0) continue;
            out.push_back(c);
            const bool pso = c[1] == 0x2A && c[2] == 0x9E;
            const bool generalAuthenticate = c[1] == 0x87 && c[3] != 0x9B;
            if (pso || generalAuthenticate || c[1] == 0x88) last = out.size();
        }
        out.resize(last);
        return out;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Bytes> m_commands;
    std::map<uint8_t, int> m_tries;
};

// Refuses the end of a verification (VERIFY FF) as some cards do.
class DeauthenticationRefused : public cardemu::CardWrapper {
public:
    using CardWrapper::CardWrapper;
    Bytes process(const Bytes& apdu) override {
        if (apdu.size() >= 4 && apdu[1] == 0x20 && apdu[2] == 0xFF) return {0x69, 0x85};
        return CardWrapper::process(apdu);
    }
};

bool signs(uint16_t sw) { return sw == 0x9000 || (sw >> 8) == 0x61; }

// The PIV application, then a signature by key 9D (P-384) of 48 bytes (without Le, as T=0 takes
// them).
const std::vector<Bytes> kPivSignature = [] {
    Bytes select = {0x00, 0xA4, 0x04, 0x00, 0x09, 0xA0, 0x00, 0x00, 0x03, 0x08, 0x00, 0x00, 0x10, 0x00};
    Bytes sign = {0x00, 0x87, 0x14, 0x9D, 0x36, 0x7C, 0x34, 0x82, 0x00, 0x81, 0x30};
    sign.insert(sign.end(), 48, 0x11);
    return std::vector<Bytes>{select, sign};
}();

// A signature by key 9C, which asks for the PIN before each use.
const std::vector<Bytes> kPivSignature9C = [] {
    std::vector<Bytes> out = kPivSignature;
    out[1] = {0x00, 0x87, 0x11, 0x9C, 0x26, 0x7C, 0x24, 0x82, 0x00, 0x81, 0x20};
    out[1].insert(out[1].end(), 32, 0x22);
    return out;
}();

struct Family {
    const char* card;
    const char* pin;
    // The signature another program sends: the PIV one, else the library's own commands.
    bool piv;
};

void PrintTo(const Family& family, std::ostream* out) { *out << family.card; }

std::string familyName(const ::testing::TestParamInfo<Family>& info) {
    std::string name = info.param.card;
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

class LogoutPcscd : public ::testing::Test {
protected:
    // The PIV card's key that asks for the PIN at each use (9C), its token's session logged in;
    // 0 without one.
    CK_OBJECT_HANDLE pinAlwaysKey(SigningToken& token) {
        for (CK_SLOT_ID slot : corvex::test::readerTokens(f, kReader)) {
            if (!corvex::test::openSigning(f, slot, cardemu::PivTestCard::kPin, token)) continue;
            CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
            CK_BBOOL yes = CK_TRUE;
            CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_ALWAYS_AUTHENTICATE, &yes, sizeof yes}};
            CK_OBJECT_HANDLE key = 0;
            CK_ULONG n = 0;
            const bool found = f->C_FindObjectsInit(token.session, t, 2) == CKR_OK &&
                               f->C_FindObjects(token.session, &key, 1, &n) == CKR_OK && n == 1;
            f->C_FindObjectsFinal(token.session);
            if (found) return key;
            f->C_Logout(token.session);
            f->C_CloseSession(token.session);
        }
        return 0;
    }
    void insert(const std::string& name, bool refusesDeauthentication = false) {
        chipcore::cache::SharedMemoryCache cache({kReader}, 0xFFFFFFFF);
        if (cache.isValid()) cache.removeAll(kReader);
        std::shared_ptr<cardemu::Card> inner = cardemu::makeVpcdCard(name, "");
        ASSERT_NE(inner, nullptr) << name;
        emulated = inner;
        if (refusesDeauthentication) inner = std::make_shared<DeauthenticationRefused>(inner);
        card = std::make_shared<Recorder>(inner);
        client = std::make_unique<VpcdClient>(card);
        ASSERT_TRUE(client->insertAndWait(kReader, std::chrono::seconds(15))) << "is pcscd with vpcd running?";
        ASSERT_TRUE(module.loaded());
        f = module.functionList();
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
        initialized = true;
    }
    void TearDown() override { eject(); }
    void eject() {
        if (initialized) f->C_Finalize(nullptr);
        initialized = false;
        if (client) {
            client->remove();
            VpcdClient::waitForCard(kReader, false, std::chrono::seconds(15));
        }
        client.reset();
    }
    // The replay by another connection: the status word of its last command.
    static uint16_t replay(const std::vector<Bytes>& commands) {
        PcscConnection other(kReader);
        EXPECT_TRUE(other.connected());
        return other.send(commands);
    }
    // The user logged in on the first token that signs, and the commands of one signature.
    void signOnFirstToken(const Family& family, SigningToken& token, std::vector<Bytes>& commands) {
        bool found = false;
        for (CK_SLOT_ID slot : corvex::test::readerTokens(f, kReader))
            if ((found = corvex::test::openSigning(f, slot, family.pin, token))) break;
        ASSERT_TRUE(found) << "no token signs";
        const std::size_t mark = card->mark();
        ASSERT_EQ(corvex::test::signOnce(f, token, family.pin), CKR_OK);
        commands = family.piv ? kPivSignature : card->signatureSince(mark);
        ASSERT_FALSE(commands.empty());
    }

    corvex::test::Pkcs11Module module;
    CK_FUNCTION_LIST* f = nullptr;
    bool initialized = false;
    std::shared_ptr<Recorder> card;
    // The emulated card under the recorder.
    std::shared_ptr<cardemu::Card> emulated;
    std::unique_ptr<VpcdClient> client;
};

class LogoutFamilies : public LogoutPcscd, public ::testing::WithParamInterface<Family> {};

TEST_P(LogoutFamilies, AnotherConnectionCannotSignAfterTheLogout) {
    const Family& family = GetParam();
    insert(family.card);
    if (HasFatalFailure()) return;
    int tokens = 0;
    for (CK_SLOT_ID slot : corvex::test::readerTokens(f, kReader)) {
        SigningToken token;
        if (!corvex::test::openSigning(f, slot, family.pin, token)) continue;
        ++tokens;
        SCOPED_TRACE(token.label);
        const std::size_t mark = card->mark();
        ASSERT_EQ(corvex::test::signOnce(f, token, family.pin), CKR_OK);
        const std::vector<Bytes> commands = family.piv ? kPivSignature : card->signatureSince(mark);
        ASSERT_FALSE(commands.empty());
        // While the user is logged in, the card signs for whoever asks.
        EXPECT_TRUE(signs(replay(commands)));
        EXPECT_EQ(f->C_Logout(token.session), CKR_OK);
        EXPECT_EQ(replay(commands), 0x6982);
        f->C_CloseSession(token.session);
    }
    EXPECT_GT(tokens, 0);
}

INSTANTIATE_TEST_SUITE_P(Cards, LogoutFamilies,
                         ::testing::Values(Family{"pkcs15", "123456", false},
                                           Family{"iasecc", cardemu::IasEccCard::kUserPin, false},
                                           Family{"notary", cardemu::IasEccCard::kUserPin, false},
                                           Family{"veritra", "123456", false},
                                           Family{"piv", cardemu::PivTestCard::kPin, true},
                                           Family{"piv-t0", cardemu::PivTestCard::kPin, true},
                                           Family{"piv-kwe", cardemu::PivTestCard::kPin, true},
                                           Family{"piv-sm", cardemu::PivTestCard::kPin, true}),
                         familyName);

// Every way the library logs the user out ends the card's authentication.
TEST_F(LogoutPcscd, EveryPathThatLogsOutEndsTheCardsAuthentication) {
    enum class Path { CloseSession, CloseAllSessions, Finalize };
    insert("piv");
    if (HasFatalFailure()) return;
    const Family piv{"piv", cardemu::PivTestCard::kPin, true};
    for (Path path : {Path::CloseSession, Path::CloseAllSessions, Path::Finalize}) {
        SCOPED_TRACE(static_cast<int>(path));
        SigningToken token;
        std::vector<Bytes> commands;
        signOnFirstToken(piv, token, commands);
        if (HasFatalFailure()) return;
        // Another session of the application keeps the login until the last one closes.
        CK_SESSION_HANDLE second = 0;
        ASSERT_EQ(f->C_OpenSession(token.slot, CKF_SERIAL_SESSION, nullptr, nullptr, &second), CKR_OK);
        EXPECT_TRUE(signs(replay(commands)));
        switch (path) {
            case Path::CloseSession:
                ASSERT_EQ(f->C_CloseSession(token.session), CKR_OK);
                EXPECT_TRUE(signs(replay(commands)));
                ASSERT_EQ(f->C_CloseSession(second), CKR_OK);
                break;
            case Path::CloseAllSessions:
                ASSERT_EQ(f->C_CloseAllSessions(token.slot), CKR_OK);
                break;
            case Path::Finalize:
                ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
                initialized = false;
                break;
        }
        EXPECT_EQ(replay(commands), 0x6982);
    }
}

// The one-command grant of a key that asks for the PIN each time ends with the log-out that ended
// its operation.
TEST_F(LogoutPcscd, PinAlwaysGrantEndsWithTheLogout) {
    insert("piv");
    if (HasFatalFailure()) return;
    // The token of the signature PIN holds the key of 9C.
    SigningToken token;
    const CK_OBJECT_HANDLE key = pinAlwaysKey(token);
    ASSERT_NE(key, 0u) << "no key of 9C";
    CK_MECHANISM mechanism{CKM_ECDSA, nullptr, 0};
    ASSERT_EQ(f->C_SignInit(token.session, &mechanism, key), CKR_OK);
    ASSERT_EQ(corvex::test::loginAs(f, token.session, CKU_CONTEXT_SPECIFIC, cardemu::PivTestCard::kPin), CKR_OK);
    // The operation ends with the log-out, before its signature.
    ASSERT_EQ(f->C_Logout(token.session), CKR_OK);
    // The card is still at the PIV application: the signature is the next command it gets.
    PcscConnection other(kReader);
    ASSERT_TRUE(other.connected());
    EXPECT_EQ(other.send(kPivSignature9C[1]), 0x6982);
}

// The context-specific log-in's PIN is not sent again for the signature that follows it at once,
// and a program outside the library that comes between them (here it ends the PIN's
// verification) does not make the signature fail: refused, it goes once more after the PIN.
TEST_F(LogoutPcscd, PinAlwaysSignatureSignsAfterAnotherProgramEndedTheVerification) {
    insert("piv");
    if (HasFatalFailure()) return;
    SigningToken token;
    const CK_OBJECT_HANDLE key = pinAlwaysKey(token);
    ASSERT_NE(key, 0u) << "no key of 9C";
    auto verifications = [&](std::size_t mark) {
        const std::vector<Bytes> all = card->commandsSince(mark);
        return std::count_if(all.begin(), all.end(), [](const Bytes& c) {
            return c.size() > 5 && c[1] == 0x20 && c[2] == 0x00 && c[4] != 0;
        });
    };
    CK_MECHANISM mechanism{CKM_ECDSA, nullptr, 0};
    Bytes digest(32, 0x5A);
    for (const bool otherProgram : {false, true}) {
        SCOPED_TRACE(otherProgram ? "another program between" : "nothing between");
        ASSERT_EQ(f->C_SignInit(token.session, &mechanism, key), CKR_OK);
        const std::size_t mark = card->mark();
        ASSERT_EQ(corvex::test::loginAs(f, token.session, CKU_CONTEXT_SPECIFIC, cardemu::PivTestCard::kPin), CKR_OK);
        if (otherProgram) {
            PcscConnection other(kReader);
            ASSERT_TRUE(other.connected());
            EXPECT_EQ(other.send(Bytes{0x00, 0x20, 0xFF, 0x80, 0x00}), 0x9000);
        }
        Bytes signature(256);
        CK_ULONG length = signature.size();
        EXPECT_EQ(f->C_Sign(token.session, digest.data(), digest.size(), signature.data(), &length), CKR_OK);
        EXPECT_GT(length, 0u);
        // The log-in's PIN, and once more where the card refused the signature.
        EXPECT_EQ(verifications(mark), otherProgram ? 2 : 1);
    }
}

// A card that refuses to end the PIN's verification is reset by the log-out: another connection
// cannot sign after it either.
TEST_F(LogoutPcscd, ARefusedDeauthenticationResetsTheCard) {
    insert("piv", true);
    if (HasFatalFailure()) return;
    SigningToken token;
    std::vector<Bytes> commands;
    signOnFirstToken({"piv", cardemu::PivTestCard::kPin, true}, token, commands);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(signs(replay(commands)));
    EXPECT_EQ(f->C_Logout(token.session), CKR_OK);
    EXPECT_EQ(replay(commands), 0x6982);
    // The library's own session is logged out and goes on.
    CK_SESSION_INFO info{};
    EXPECT_EQ(f->C_GetSessionInfo(token.session, &info), CKR_OK);
    EXPECT_EQ(info.state, static_cast<CK_STATE>(CKS_RW_PUBLIC_SESSION));
    f->C_CloseSession(token.session);
}

// A library process that stays logged in while this one logs out: the card asks it for the PIN
// again, and it signs.
TEST_F(LogoutPcscd, AnotherProcessStillLoggedInSignsOn) {
    for (const Family& family : {Family{"piv", cardemu::PivTestCard::kPin, true},
                                 Family{"pkcs15", "123456", false}}) {
        SCOPED_TRACE(family.card);
        eject();
        insert(family.card);
        if (HasFatalFailure()) return;
        int in[2], out[2];
        ASSERT_EQ(::pipe(in), 0);
        ASSERT_EQ(::pipe(out), 0);
        const pid_t holder = ::fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::close(in[1]);
            ::close(out[0]);
            ::execl(CORVEX_LOGIN_HOLDER, CORVEX_LOGIN_HOLDER, kReader.c_str(), family.pin, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        FILE* to = ::fdopen(in[1], "w");
        FILE* from = ::fdopen(out[0], "r");
        char line[128] = {};
        const bool ready = std::fgets(line, sizeof line, from) != nullptr && std::string(line) == "ready\n";
        EXPECT_TRUE(ready) << line;

        SigningToken token;
        std::vector<Bytes> commands;
        if (ready) signOnFirstToken(family, token, commands);
        if (ready && !HasFatalFailure()) {
            ASSERT_EQ(f->C_Logout(token.session), CKR_OK);
            EXPECT_EQ(replay(commands), 0x6982);
            std::fputs("sign\n", to);
            std::fflush(to);
            line[0] = 0;
            EXPECT_TRUE(std::fgets(line, sizeof line, from) != nullptr);
            EXPECT_EQ(std::string(line), "signed 0x0\n");
            f->C_CloseSession(token.session);
        }
        std::fputs("quit\n", to);
        std::fclose(to);
        std::fclose(from);
        int status = 0;
        ::waitpid(holder, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

TEST_F(LogoutPcscd, YubicoPivToolCannotSignWithoutThePinAfterTheLogout) {
    insert("piv");
    if (HasFatalFailure()) return;
    // The tool signs with 9A and checks the signature against the slot's certificate.
    const std::string certificate =
        "openssl x509 -inform DER -in '" CORVEX_PIV_FIXTURES "/9a-rsa2048-cert.der' | yubico-piv-tool -r '" + kReader + "'";
    std::string output;
    // Once the PIN is verified it signs (and it resets the card when it leaves).
    ASSERT_EQ(shell(certificate + " -a verify-pin -P " + cardemu::PivTestCard::kPin + " -a test-signature -s 9a", output),
              0)
        << output;
    SigningToken token;
    std::vector<Bytes> commands;
    signOnFirstToken({"piv", cardemu::PivTestCard::kPin, true}, token, commands);
    if (HasFatalFailure()) return;
    ASSERT_EQ(f->C_Logout(token.session), CKR_OK);
    output.clear();
    EXPECT_NE(shell(certificate + " -a test-signature -s 9a", output), 0) << output;
}

// A library process of its own beside this one that logged in and signed once
// (pkcs11-login-holder); sign() has it sign again and gives its answer line.
struct Holder {
    Holder(const std::string& reader, const char* pin) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::close(in[1]);
            ::close(out[0]);
            ::execl(CORVEX_LOGIN_HOLDER, CORVEX_LOGIN_HOLDER, reader.c_str(), pin,
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to = ::fdopen(in[1], "w");
        from = ::fdopen(out[0], "r");
        ready = pid > 0 && line() == "ready\n";
    }
    ~Holder() {
        if (to) {
            std::fputs("quit\n", to);
            std::fclose(to);
        }
        if (from) std::fclose(from);
        int status = 0;
        if (pid > 0) ::waitpid(pid, &status, 0);
    }
    std::string line() {
        char text[128] = {};
        return from && std::fgets(text, sizeof text, from) ? std::string(text) : std::string();
    }
    std::string sign() { return ask("sign"); }
    std::string ask(const std::string& command) {
        std::fputs((command + "\n").c_str(), to);
        std::fflush(to);
        return line();
    }
    pid_t pid = -1;
    FILE* to = nullptr;
    FILE* from = nullptr;
    bool ready = false;
};

// The PIN changes while other library processes hold the old one, and the card's verification
// ends for every program. At its next signature each holder finds the card asking for the PIN.
// The tries are the user's: a PIN changed through the library (this process's C_SetPIN, then its
// C_Logout) costs none of them, one changed by a program outside the library at most one,
// whatever the number of processes that held the old PIN (the card's 3 tries: two holders
// presenting it would leave a last one, three would block the PIN with nothing typed wrong). The
// card's counter is read after each step.
struct PinChange {
    int holders;
    bool outside;  // sent over a PC/SC connection of its own, unseen by the library
};

void PrintTo(const PinChange& c, std::ostream* out) {
    *out << c.holders << (c.outside ? " outside" : " library");
}

class PinChangedElsewhere : public LogoutPcscd, public ::testing::WithParamInterface<PinChange> {};

TEST_P(PinChangedElsewhere, APinChangedElsewhereCostsOneTryWhateverTheProcessesHoldingIt) {
    const Family family{"pkcs15", "123456", false};
    // The user PIN's reference on the PKCS#15 card, and the PIN as the card stores it.
    constexpr uint8_t kUserPin = 0x81;
    auto block = [](const std::string& value) {
        Bytes out(value.begin(), value.end());
        out.resize(8, 0xFF);
        return out;
    };
    insert(family.card);
    if (HasFatalFailure()) return;
    SigningToken token;
    std::vector<Bytes> commands;
    signOnFirstToken(family, token, commands);
    if (HasFatalFailure()) return;
    // The holders pick the same key: one that does not ask for its PIN at each use, so every PIN
    // sent for their signatures is one the library held.
    ASSERT_FALSE(token.alwaysAuthenticate);
    std::vector<std::unique_ptr<Holder>> holders;
    for (int i = 0; i < GetParam().holders; ++i) {
        holders.push_back(std::make_unique<Holder>(kReader, family.pin));
        ASSERT_TRUE(holders.back()->ready) << "holder " << i << " did not log in";
    }
    ASSERT_EQ(card->tries(kUserPin), Recorder::kFull);
    std::string old = family.pin, next = "654321";
    if (GetParam().outside) {
        Bytes change = {0x00, 0x24, 0x00, kUserPin, 0x10};
        for (const Bytes& b : {block(old), block(next)}) change.insert(change.end(), b.begin(), b.end());
        PcscConnection other(kReader);
        ASSERT_TRUE(other.connected());
        ASSERT_EQ(other.send(change), 0x9000);
        ASSERT_EQ(other.send(Bytes{0x00, 0x20, 0xFF, kUserPin}), 0x9000);
        ASSERT_EQ(f->C_Logout(token.session), CKR_OK);
    } else {
        ASSERT_EQ(f->C_SetPIN(token.session, reinterpret_cast<CK_UTF8CHAR*>(old.data()), old.size(),
                              reinterpret_cast<CK_UTF8CHAR*>(next.data()), next.size()),
                  CKR_OK);
        ASSERT_EQ(f->C_Logout(token.session), CKR_OK);
        EXPECT_EQ(card->tries(kUserPin), Recorder::kFull);
    }
    const std::size_t lost = GetParam().outside ? 1 : 0;
    const std::size_t mark = card->mark();
    for (std::size_t i = 0; i < holders.size(); ++i) {
        SCOPED_TRACE("holder " + std::to_string(i));
        // The held PIN is not the card's: the log-in has ended, the signature says so (its key's
        // handle ended with it for the holder's next initialisation).
        const std::string answer = holders[i]->sign();
        EXPECT_TRUE(answer == "signed 0x101\n" || answer == "signed 0x60\n") << answer;
        EXPECT_LE(card->verificationsSince(mark), lost) << "holders presented the old PIN";
        const int tries = card->tries(kUserPin);
        EXPECT_TRUE(tries == Recorder::kFull || tries >= 3 - static_cast<int>(lost))
            << "tries left: " << tries;
    }
    CK_TOKEN_INFO info{};
    ASSERT_EQ(f->C_GetTokenInfo(token.slot, &info), CKR_OK);
    EXPECT_FALSE(info.flags & (CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED))
        << "the old PIN was tried more than once: flags 0x" << std::hex << info.flags;
    EXPECT_EQ(card->verificationsSince(mark), lost);
    if (!lost) {
        EXPECT_FALSE(info.flags & CKF_USER_PIN_COUNT_LOW) << "flags 0x" << std::hex << info.flags;
    }
    // The new PIN still logs in.
    EXPECT_EQ(corvex::test::loginAs(f, token.session, CKU_USER, next), CKR_OK);
    EXPECT_EQ(card->tries(kUserPin), Recorder::kFull);
    f->C_CloseSession(token.session);
}

INSTANTIATE_TEST_SUITE_P(Holders, PinChangedElsewhere,
                         ::testing::Values(PinChange{2, false}, PinChange{3, false}, PinChange{2, true},
                                           PinChange{3, true}),
                         [](const ::testing::TestParamInfo<PinChange>& info) {
                             return std::to_string(info.param.holders) + "_holders_" +
                                    (info.param.outside ? "outside" : "library");
                         });

// The PIN of a context-specific log-in is kept for the signature it allows and sent again right
// before it when another program had the card meanwhile. When that program is another library
// process that changed the PIN meanwhile (C_SetPIN), the kept PIN is no longer the card's:
// sending it costs one of the user's tries. PIV key 9C asks for the PIN at each use.
TEST_F(LogoutPcscd, ContextPinIsNotSentAfterAnotherProcessChangedIt) {
    insert("piv");
    if (HasFatalFailure()) return;
    constexpr uint8_t kPivPin = 0x80;
    SigningToken token;
    const CK_OBJECT_HANDLE key = pinAlwaysKey(token);
    ASSERT_NE(key, 0u) << "no key asks for the PIN at each use";
    Holder other(kReader, cardemu::PivTestCard::kPin);
    ASSERT_TRUE(other.ready) << "the other process did not log in";
    std::string pin = cardemu::PivTestCard::kPin;
    const std::string next = "654321";
    CK_MECHANISM mechanism{CKM_ECDSA, nullptr, 0};
    ASSERT_EQ(f->C_SignInit(token.session, &mechanism, key), CKR_OK);
    ASSERT_EQ(corvex::test::loginAs(f, token.session, CKU_CONTEXT_SPECIFIC, pin), CKR_OK);
    ASSERT_EQ(other.ask("setpin " + pin + " " + next), "setpin 0x0\n");
    const std::size_t mark = card->mark();
    std::vector<CK_BYTE> digest(32, 0x9C), signature(256);
    CK_ULONG length = signature.size();
    const CK_RV rv = f->C_Sign(token.session, digest.data(), digest.size(), signature.data(), &length);
    EXPECT_EQ(card->verificationsSince(mark), 0u)
        << "the context-specific log-in's PIN was sent after its change (C_Sign 0x" << std::hex << rv << ")";
    EXPECT_EQ(card->tries(kPivPin), Recorder::kFull) << "tries left: " << card->tries(kPivPin);
    // The new PIN logs in, and gives the tries back.
    f->C_Logout(token.session);
    EXPECT_EQ(corvex::test::loginAs(f, token.session, CKU_USER, next), CKR_OK);
    f->C_CloseSession(token.session);
}

// The PUK a PIV card takes with the new PIN is judged at the security officer's log-in and held
// for C_InitPIN. When another library process changed the PUK meanwhile (its SO's C_SetPIN), the
// held one is no longer the card's: sending it costs one of the PUK's tries. Nothing goes, the
// log-in has ended, and the new PUK still sets the PIN.
TEST_F(LogoutPcscd, PukHeldAfterTheSoLogInIsNotSentAfterAnotherProcessChangedIt) {
    insert("piv");
    if (HasFatalFailure()) return;
    auto piv = std::dynamic_pointer_cast<cardemu::PivTestCard>(emulated);
    ASSERT_NE(piv, nullptr);
    const std::vector<CK_SLOT_ID> slots = corvex::test::readerTokens(f, kReader);
    ASSERT_FALSE(slots.empty());
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(f->C_OpenSession(slots.front(), CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
    const std::string puk = cardemu::PivTestCard::kPuk, nextPuk = "87654321";
    ASSERT_EQ(corvex::test::loginAs(f, session, CKU_SO, puk), CKR_OK);
    ASSERT_EQ(piv->pukTries(), 3);
    {
        Holder other(kReader, cardemu::PivTestCard::kPin);
        ASSERT_TRUE(other.ready) << "the other process did not log in";
        ASSERT_EQ(other.ask("logout"), "logout 0x0\n");
        ASSERT_EQ(other.ask("loginso " + puk), "loginso 0x0\n");
        ASSERT_EQ(other.ask("setpin " + puk + " " + nextPuk), "setpin 0x0\n");
    }
    ASSERT_EQ(piv->pukTries(), 3);
    const std::size_t mark = card->mark();
    std::string pin = "654321";
    const CK_RV rv = f->C_InitPIN(session, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
    EXPECT_EQ(rv, CKR_USER_NOT_LOGGED_IN);
    for (const Bytes& c : card->commandsSince(mark))
        EXPECT_FALSE(c.size() > 5 && (c[1] == 0x2C || c[1] == 0x24)) << "the old PUK was sent";
    EXPECT_EQ(piv->pukTries(), 3) << "the old PUK cost a try";
    EXPECT_EQ(piv->pinTries(), 3);
    // The SO's log-in has ended: the new PUK logs in again and sets the PIN.
    f->C_Logout(session);
    ASSERT_EQ(corvex::test::loginAs(f, session, CKU_SO, nextPuk), CKR_OK);
    EXPECT_EQ(f->C_InitPIN(session, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size()), CKR_OK);
    EXPECT_EQ(piv->pukTries(), 3);
    f->C_Logout(session);
    EXPECT_EQ(corvex::test::loginAs(f, session, CKU_USER, pin), CKR_OK);
    f->C_CloseSession(session);
}

}  // namespace
