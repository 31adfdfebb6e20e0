// A process that keeps one C_Initialize beside another library process that creates and
// destroys data objects and certificates on a card that can be written (the PKCS#15 card, the
// maker's card line): each listing shows what the card holds at that time, a value read belongs
// to the object it was read for (the card reuses the files of destroyed objects), and a handle of
// an object that is gone answers CKR_OBJECT_HANDLE_INVALID.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <malloc.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cardemu/ChangingPkcs15Card.h"
#include "cardemu/Pkcs15TestCard.h"
#include "cardemu/VeritraTestCard.h"
#include "cardemu/IasEccCard.h"
#include "cardemu/PivTestCard.h"
#include "cardemu/VpcdCards.h"
#include "cardemu/VpcdClient.h"
#include "chipcore/core/IpcName.h"
#include "pkcs11-library/CardChanges.h"
#include "pkcs11-library/CardInReader.h"
#include "pkcs11-library/Pkcs11Module.h"
#include "pkcs11-library/SigningToken.h"

// The sanitizer build's allocator counts what is held (its runtime has this function); else malloc's.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

using cardemu::VpcdClient;

const std::string kReader = VpcdClient::kDefaultReader;
const std::string kUserLabel = "Corvex Test Card (User PIN)";

// The writer process, driven a command at a time over pipes.
class Writer {
public:
    // Logged in on the token of that label with that PIN.
    bool start(const std::string& tokenLabel = kUserLabel, const char* pin = cardemu::Pkcs15TestCard::kUserPin) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return false;
        m_pid = ::fork();
        if (m_pid < 0) return false;
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[0]);
            ::close(in[1]);
            ::close(out[0]);
            ::close(out[1]);
            ::alarm(300);
            ::execl(CORVEX_OBJECT_WRITER, CORVEX_OBJECT_WRITER, kReader.c_str(), tokenLabel.c_str(), pin,
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
        return line(60000) == "ready";
    }
    ~Writer() {
        if (m_in >= 0) ::close(m_in);
        if (m_pid > 0) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == 0) {
                // Standard input closed: it logs out, finalises and exits.
                for (int i = 0; i < 300 && ::waitpid(m_pid, &status, WNOHANG) == 0; ++i) ::usleep(100000);
                if (::waitpid(m_pid, &status, WNOHANG) == 0) {
                    ::kill(m_pid, SIGKILL);
                    ::waitpid(m_pid, &status, 0);
                }
            }
        }
        if (m_out >= 0) ::close(m_out);
    }
    void send(const std::string& command) {
        const std::string text = command + "\n";
        [[maybe_unused]] const ssize_t n = ::write(m_in, text.data(), text.size());
    }
    std::string ask(const std::string& command) {
        send(command);
        return line(120000);
    }
    // True once a line is there to read.
    bool answered() {
        if (m_pending.find('\n') != std::string::npos) return true;
        pollfd p{m_out, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    std::string line(int milliseconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (m_pending.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{m_out, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "timeout";
            char buffer[512];
            const ssize_t n = ::read(m_out, buffer, sizeof buffer);
            if (n <= 0) return "closed";
            m_pending.append(buffer, static_cast<std::size_t>(n));
        }
        const std::size_t end = m_pending.find('\n');
        std::string first = m_pending.substr(0, end);
        m_pending.erase(0, end + 1);
        return first;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    std::string m_pending;
};

struct Found {
    CK_OBJECT_HANDLE handle;
    std::string label;
};

// The token objects of the class the listing gives, with their labels.
std::vector<Found> listed(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_OBJECT_CLASS cls) {
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_TOKEN, &yes, sizeof yes}};
    std::vector<Found> out;
    if (f->C_FindObjectsInit(session, t, 2) != CKR_OK) return out;
    CK_OBJECT_HANDLE handles[64];
    CK_ULONG n = 0;
    while (f->C_FindObjects(session, handles, 64, &n) == CKR_OK && n > 0)
        for (CK_ULONG i = 0; i < n; ++i) out.push_back({handles[i], {}});
    f->C_FindObjectsFinal(session);
    for (Found& found : out) {
        char label[256] = {};
        CK_ATTRIBUTE a{CKA_LABEL, label, sizeof label};
        if (f->C_GetAttributeValue(session, found.handle, &a, 1) == CKR_OK) found.label.assign(label, a.ulValueLen);
    }
    return out;
}

std::set<std::string> written(const std::vector<Found>& objects) {
    std::set<std::string> labels;
    for (const Found& o : objects)
        if (o.label.rfind("w-", 0) == 0) labels.insert(o.label);
    return labels;
}

CK_OBJECT_HANDLE handleOf(const std::vector<Found>& objects, const std::string& label) {
    for (const Found& o : objects)
        if (o.label == label) return o.handle;
    return CK_INVALID_HANDLE;
}

CK_RV valueOf(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE handle, std::vector<uint8_t>& value) {
    CK_ATTRIBUTE a{CKA_VALUE, nullptr, 0};
    CK_RV rv = f->C_GetAttributeValue(session, handle, &a, 1);
    if (rv != CKR_OK) return rv;
    value.assign(a.ulValueLen, 0);
    a.pValue = value.data();
    rv = f->C_GetAttributeValue(session, handle, &a, 1);
    value.resize(rv == CKR_OK ? a.ulValueLen : 0);
    return rv;
}

// Whether the value read is the one the writer gave the object of that label.
bool belongs(CK_OBJECT_CLASS cls, const std::string& label, const std::vector<uint8_t>& value) {
    if (cls == CKO_DATA) return value == corvex::test::dataValueOf(label);
    return corvex::test::certificateName(value) == label;
}

std::set<std::string> labelsOf(const std::string& answer) {
    std::istringstream in(answer);
    std::string word;
    std::set<std::string> labels;
    in >> word;
    while (in >> word) labels.insert(word);
    return labels;
}

// The suite's name tells the build with the shared cache from the one without.
#ifndef CORVEX_CARD_CHANGES_SUITE
#define CORVEX_CARD_CHANGES_SUITE CardChangesPcscd
#endif

// The card in the reader, its user's token and PIN.
void followsAnotherProcessCreatingAndDestroying(const std::string& userLabel, const char* pin) {
    Writer writer;
    ASSERT_TRUE(writer.start(userLabel, pin)) << "the writer process did not log in";
    ASSERT_EQ(writer.ask("data w-0"), "ok");

    corvex::test::Pkcs11Module module;
    ASSERT_TRUE(module.loaded());
    CK_FUNCTION_LIST* f = module.functionList();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_SLOT_ID slot = 0;
    for (CK_SLOT_ID s : corvex::test::readerTokens(f, kReader)) {
        CK_TOKEN_INFO info{};
        if (f->C_GetTokenInfo(s, &info) == CKR_OK && corvex::test::trimmedField(info.label, sizeof info.label) == userLabel)
            slot = s;
    }
    ASSERT_NE(slot, 0u);
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    std::vector<Found> data = listed(f, session, CKO_DATA);
    EXPECT_EQ(written(data), std::set<std::string>{"w-0"});
    EXPECT_TRUE(written(listed(f, session, CKO_CERTIFICATE)).empty());

    // Listed when this process started, then destroyed and its file given to another object
    // before its value is read here.
    const CK_OBJECT_HANDLE first = handleOf(data, "w-0");
    ASSERT_EQ(writer.ask("destroy w-0"), "ok 1");
    ASSERT_EQ(writer.ask("data w-00"), "ok");
    std::vector<uint8_t> value;
    CK_RV rv = valueOf(f, session, first, value);
    EXPECT_EQ(rv, CKR_OBJECT_HANDLE_INVALID)
        << "read " << value.size() << " bytes" << (belongs(CKO_DATA, "w-00", value) ? ", w-00's" : "");

    ASSERT_EQ(writer.ask("data w-1"), "ok");
    ASSERT_EQ(writer.ask("cert w-c1"), "ok");
    data = listed(f, session, CKO_DATA);
    std::vector<Found> certificates = listed(f, session, CKO_CERTIFICATE);
    EXPECT_EQ(written(data), (std::set<std::string>{"w-00", "w-1"}));
    EXPECT_EQ(written(certificates), std::set<std::string>{"w-c1"});
    EXPECT_EQ(valueOf(f, session, handleOf(data, "w-1"), value), CKR_OK);
    EXPECT_TRUE(belongs(CKO_DATA, "w-1", value));
    const CK_OBJECT_HANDLE certificate = handleOf(certificates, "w-c1");
    EXPECT_EQ(valueOf(f, session, certificate, value), CKR_OK);
    EXPECT_TRUE(belongs(CKO_CERTIFICATE, "w-c1", value));
    ASSERT_EQ(writer.ask("destroy w-00"), "ok 1");

    // Listed, then destroyed and its file given to another object before its value is read.
    ASSERT_EQ(writer.ask("data w-2"), "ok");
    const CK_OBJECT_HANDLE gone = handleOf(listed(f, session, CKO_DATA), "w-2");
    ASSERT_NE(gone, CK_INVALID_HANDLE);
    ASSERT_EQ(writer.ask("destroy w-2"), "ok 1");
    ASSERT_EQ(writer.ask("data w-3"), "ok");
    value.clear();
    rv = valueOf(f, session, gone, value);
    EXPECT_EQ(rv, CKR_OBJECT_HANDLE_INVALID)
        << "read " << value.size() << " bytes" << (belongs(CKO_DATA, "w-3", value) ? ", w-3's" : "");
    data = listed(f, session, CKO_DATA);
    EXPECT_EQ(written(data), (std::set<std::string>{"w-1", "w-3"}));
    EXPECT_EQ(valueOf(f, session, handleOf(data, "w-3"), value), CKR_OK);
    EXPECT_TRUE(belongs(CKO_DATA, "w-3", value));
    // The objects that stay keep their handles.
    EXPECT_EQ(handleOf(data, "w-1"), handleOf(listed(f, session, CKO_DATA), "w-1"));

    // A certificate whose value was read, destroyed: the next listing drops it and its handle.
    ASSERT_EQ(writer.ask("destroy w-c1"), "ok 1");
    EXPECT_TRUE(written(listed(f, session, CKO_CERTIFICATE)).empty());
    char label[64];
    CK_ATTRIBUTE a{CKA_LABEL, label, sizeof label};
    EXPECT_EQ(f->C_GetAttributeValue(session, certificate, &a, 1), CKR_OBJECT_HANDLE_INVALID);
    ASSERT_EQ(writer.ask("destroy w-1"), "ok 1");
    ASSERT_EQ(writer.ask("destroy w-3"), "ok 1");

    // Rounds of creations and destructions while this process lists and reads the values.
    writer.send("rounds 60");
    int reads = 0, wrong = 0, invalid = 0, failures = 0;
    std::string firstWrong;
    while (!writer.answered()) {
        for (CK_OBJECT_CLASS cls : {CKO_DATA, CKO_CERTIFICATE}) {
            for (const Found& o : listed(f, session, cls)) {
                if (o.label.rfind("w-", 0) != 0) continue;
                const CK_RV read = valueOf(f, session, o.handle, value);
                if (read == CKR_OBJECT_HANDLE_INVALID) {
                    ++invalid;  // destroyed since the listing
                } else if (read != CKR_OK) {
                    ++failures;
                } else if (++reads, !belongs(cls, o.label, value)) {
                    if (wrong++ == 0) firstWrong = o.label;
                }
            }
        }
    }
    const std::string answer = writer.line(1000);
    ASSERT_EQ(answer.rfind("ok", 0), 0u) << answer;
    EXPECT_GT(reads, 0);
    EXPECT_EQ(wrong, 0) << "first under " << firstWrong << "; " << reads << " values read";
    EXPECT_EQ(failures, 0);
    std::set<std::string> now = written(listed(f, session, CKO_DATA));
    for (const std::string& l : written(listed(f, session, CKO_CERTIFICATE))) now.insert(l);
    EXPECT_EQ(now, labelsOf(answer));
    std::printf("%d values read, %d handles gone between listing and read\n", reads, invalid);

    f->C_CloseSession(session);
    f->C_Finalize(nullptr);
}

#define CORVEX_SUITE_OF(family, suite) CORVEX_SUITE_JOINED(family, suite)
#define CORVEX_SUITE_JOINED(family, suite) family##suite

class CORVEX_CARD_CHANGES_SUITE : public corvex::test::FreshCardInReader<cardemu::Pkcs15TestCard> {};

TEST_F(CORVEX_CARD_CHANGES_SUITE, LongLivedReaderFollowsAnotherProcessCreatingAndDestroying) {
    followsAnotherProcessCreatingAndDestroying(kUserLabel, cardemu::Pkcs15TestCard::kUserPin);
}

// The maker's card line keeps no time of its last update.
class CORVEX_SUITE_OF(Veritra, CORVEX_CARD_CHANGES_SUITE)
    : public corvex::test::FreshCardInReader<cardemu::VeritraTestCard> {};

TEST_F(CORVEX_SUITE_OF(Veritra, CORVEX_CARD_CHANGES_SUITE), LongLivedReaderFollowsAnotherProcessCreatingAndDestroying) {
    followsAnotherProcessCreatingAndDestroying("Veritra Test Card (User PIN)", cardemu::VeritraTestCard::kUserPin);
}

// The library initialised in this process and a session on the writer's token; finalised on
// every way out of the test.
struct ReaderSession {
    explicit ReaderSession(std::string userLabel = kUserLabel, std::string userPin = cardemu::Pkcs15TestCard::kUserPin)
        : pin(std::move(userPin)) {
        f = module.loaded() ? module.functionList() : nullptr;
        if (f == nullptr || f->C_Initialize(nullptr) != CKR_OK) return;
        initialized = true;
        for (CK_SLOT_ID s : corvex::test::readerTokens(f, kReader)) {
            CK_TOKEN_INFO info{};
            if (f->C_GetTokenInfo(s, &info) == CKR_OK &&
                corvex::test::trimmedField(info.label, sizeof info.label) == userLabel)
                slot = s;
        }
        if (slot != 0) f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
    }
    ~ReaderSession() {
        if (initialized) f->C_Finalize(nullptr);
    }
    CK_RV login() { return f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size()); }
    std::string pin;
    corvex::test::Pkcs11Module module;
    CK_FUNCTION_LIST* f = nullptr;
    bool initialized = false;
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE session = 0;
};

// The writer process (after the command `first`, when one is given) and beside it a long-lived
// reader, both logged in on the token of that label.
struct WriterAndReader {
    // Empty when both are ready, else what failed.
    std::string start(const std::string& first = {}, const std::string& label = kUserLabel,
                      const char* pin = cardemu::Pkcs15TestCard::kUserPin) {
        if (!writer.start(label, pin)) return "the writer process did not log in";
        if (!first.empty())
            if (const std::string answer = writer.ask(first); answer != "ok") return first + ": " + answer;
        reader = std::make_unique<ReaderSession>(label, pin);
        if (reader->session == 0) return "no reader session";
        if (reader->login() != CKR_OK) return "the reader did not log in";
        return {};
    }
    Writer writer;
    std::unique_ptr<ReaderSession> reader;
};

// A handle of an object this process listed (its value read) that another process destroyed,
// whose file the card then gave to a new object of that process: a write through the old handle
// must not land on the new object (its value, or its entry in the directory file), whether it
// changes the value or the label.
TEST_F(CORVEX_CARD_CHANGES_SUITE, WriteThroughTheHandleOfADestroyedObjectLeavesItsSuccessorAlone) {
    WriterAndReader both;
    ASSERT_EQ(both.start(), "");
    Writer& writer = both.writer;
    CK_FUNCTION_LIST* f = both.reader->f;
    const CK_SESSION_HANDLE session = both.reader->session;
    struct Case {
        const char* name;
        CK_ATTRIBUTE_TYPE type;
    } const cases[] = {{"value", CKA_VALUE}, {"label", CKA_LABEL}};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string old = "w-old" + std::to_string(round), successor = "w-new" + std::to_string(round);
        ++round;
        ASSERT_EQ(writer.ask("data " + old), "ok");
        const CK_OBJECT_HANDLE stale = handleOf(listed(f, session, CKO_DATA), old);
        ASSERT_NE(stale, CK_INVALID_HANDLE);
        std::vector<uint8_t> value;
        ASSERT_EQ(valueOf(f, session, stale, value), CKR_OK);
        ASSERT_EQ(writer.ask("destroy " + old), "ok 1");
        ASSERT_EQ(writer.ask("data " + successor), "ok");

        std::string written = "w-stale-write";
        CK_ATTRIBUTE a{c.type, written.data(), written.size()};
        EXPECT_EQ(f->C_SetAttributeValue(session, stale, &a, 1), CKR_OBJECT_HANDLE_INVALID)
            << "the write went to the card through the handle of a destroyed object";
        // This process's next listing reads the card's directory again (its own write changed it):
        // the other process's object is there with its own value, the destroyed one is not.
        const std::vector<Found> now = listed(f, session, CKO_DATA);
        const CK_OBJECT_HANDLE other = handleOf(now, successor);
        EXPECT_EQ(handleOf(now, written), CK_INVALID_HANDLE);
        EXPECT_NE(other, CK_INVALID_HANDLE) << "the other process's object is gone from the card's directory";
        EXPECT_EQ(handleOf(now, old), CK_INVALID_HANDLE) << "the destroyed object is back";
        if (other != CK_INVALID_HANDLE) {
            EXPECT_EQ(valueOf(f, session, other, value), CKR_OK);
            EXPECT_TRUE(belongs(CKO_DATA, successor, value))
                << "its value is " << std::string(value.begin(), value.end());
        }
        for (const std::string& label : {successor, written, old}) writer.ask("destroy " + label);
    }
    f->C_Logout(session);
}

// This process changes the value, then the label, of an object the other process created and
// holds in its list: the other process's next search sees the change (the write leaves a new
// marker of the card's last update, as creating and destroying do), not what it held before.
TEST_F(CORVEX_CARD_CHANGES_SUITE, AttributeChangesAreSeenByTheOtherProcess) {
    WriterAndReader both;
    ASSERT_EQ(both.start(), "");
    Writer& writer = both.writer;
    CK_FUNCTION_LIST* f = both.reader->f;
    const CK_SESSION_HANDLE session = both.reader->session;
    ASSERT_EQ(writer.ask("data w-a"), "ok");
    ASSERT_EQ(writer.ask("value w-a"), "ok");
    const CK_OBJECT_HANDLE h = handleOf(listed(f, session, CKO_DATA), "w-a");
    ASSERT_NE(h, CK_INVALID_HANDLE);
    std::vector<uint8_t> other = corvex::test::dataValueOf("w-other");
    CK_ATTRIBUTE value{CKA_VALUE, other.data(), other.size()};
    ASSERT_EQ(f->C_SetAttributeValue(session, h, &value, 1), CKR_OK);
    EXPECT_NE(writer.ask("value w-a"), "ok") << "the other process serves the value the card no longer holds";
    std::string label = "w-b";
    CK_ATTRIBUTE relabel{CKA_LABEL, label.data(), label.size()};
    ASSERT_EQ(f->C_SetAttributeValue(session, h, &relabel, 1), CKR_OK);
    EXPECT_NE(writer.ask("value w-b"), "none 0") << "the other process does not find the object under its new label";
    writer.ask("destroy w-a");
    writer.ask("destroy w-b");
    f->C_Logout(session);
}

// The bytes this process holds on its heap (the library's allocations among them).
std::size_t heapInUse() {
    if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
    return mallinfo2().uordblks;
}

// A long-lived process beside a program that keeps creating and destroying objects (a
// certificate renewal, a tool run again and again): each object it listed and another program
// destroyed leaves the list, and its memory must go with it once no call uses it. Kept for the
// token's life, the memory of a process that runs for weeks grows with every change another
// program makes. One data object created, listed with its value read, destroyed and listed
// again, 150 times after 10 rounds to settle: the heap must not grow with the rounds.
TEST_F(CORVEX_CARD_CHANGES_SUITE, ObjectsAnotherProcessDestroyedAreNotKeptForTheTokensLife) {
    Writer writer;
    ASSERT_TRUE(writer.start()) << "the writer process did not log in";
    ReaderSession reader;
    CK_FUNCTION_LIST* f = reader.f;
    const CK_SESSION_HANDLE session = reader.session;
    ASSERT_NE(session, 0u);
    std::vector<uint8_t> value;
    std::size_t settled = 0;
    int seen = 0;
    constexpr int kSettle = 10, kRounds = 150;
    for (int r = 0; r < kSettle + kRounds; ++r) {
        // The emulated card keeps every command it was sent, in this process: not the library's.
        card->clearLog();
        if (r == kSettle) settled = heapInUse();
        const std::string label = "w-" + std::to_string(r);
        ASSERT_EQ(writer.ask("data " + label), "ok");
        const CK_OBJECT_HANDLE handle = handleOf(listed(f, session, CKO_DATA), label);
        if (handle != CK_INVALID_HANDLE && valueOf(f, session, handle, value) == CKR_OK) ++seen;
        ASSERT_EQ(writer.ask("destroy " + label), "ok 1");
        EXPECT_EQ(handleOf(listed(f, session, CKO_DATA), label), CK_INVALID_HANDLE);
    }
    const std::size_t after = heapInUse();
    EXPECT_EQ(seen, kSettle + kRounds);
    const long long grown = static_cast<long long>(after) - static_cast<long long>(settled);
    std::printf("heap: %zu bytes after %d rounds, %zu after %d more (%lld bytes a round)\n", settled, kSettle, after,
                kRounds, grown / kRounds);
    EXPECT_LT(grown, 64 * 1024) << "the heap grew by " << grown << " bytes over " << kRounds
                                << " objects created and destroyed by another process";
}

// A logged-in reader that lists everything (the values of data objects and certificates read)
// beside a writer that creates and destroys a data object, a certificate and a key pair each
// round: what the reader keeps of the objects that are gone (their decoded certificates and
// public keys among it) must go once no call holds them. 40 rounds after 8 to settle: the heap
// must not grow with the rounds (it grew by 2.6 KB a round when the decoded ones were kept).
TEST_F(CORVEX_CARD_CHANGES_SUITE, LoggedInReaderKeepsNothingOfObjectsAnotherProcessDestroyed) {
    WriterAndReader both;
    ASSERT_EQ(both.start(), "");
    Writer& writer = both.writer;
    CK_FUNCTION_LIST* f = both.reader->f;
    const CK_SESSION_HANDLE session = both.reader->session;
    std::vector<uint8_t> value;
    const auto listAll = [&] {
        std::size_t objects = 0;
        for (CK_OBJECT_CLASS cls : {CKO_DATA, CKO_CERTIFICATE, CKO_PUBLIC_KEY, CKO_PRIVATE_KEY}) {
            for (const Found& o : listed(f, session, cls)) {
                ++objects;
                if (cls == CKO_DATA || cls == CKO_CERTIFICATE) valueOf(f, session, o.handle, value);
            }
        }
        return objects;
    };
    const std::size_t before = listAll();
    std::size_t settled = 0;
    constexpr int kSettle = 8, kRounds = 40;
    for (int r = 0; r < kSettle + kRounds; ++r) {
        card->clearLog();
        if (r == kSettle) settled = heapInUse();
        const std::string label = "w-" + std::to_string(r);
        ASSERT_EQ(writer.ask("data " + label), "ok");
        ASSERT_EQ(writer.ask("cert " + label + "c"), "ok");
        ASSERT_EQ(writer.ask("keypair " + label + "k"), "ok");
        EXPECT_EQ(listAll(), before + 4);
        ASSERT_EQ(writer.ask("destroy " + label), "ok 1");
        ASSERT_EQ(writer.ask("destroy " + label + "c"), "ok 1");
        ASSERT_EQ(writer.ask("destroy " + label + "k"), "ok 2");
        EXPECT_EQ(listAll(), before);
    }
    card->clearLog();
    const long long grown = static_cast<long long>(heapInUse()) - static_cast<long long>(settled);
    std::printf("heap grew by %lld bytes over %d rounds (%lld a round of four objects)\n", grown, kRounds,
                grown / kRounds);
    EXPECT_LT(grown, 32 * 1024) << "the heap grew by " << grown << " bytes over " << kRounds << " rounds";
    f->C_Logout(session);
}

#define CORVEX_HOSTILE_NAME(suite) suite##HostileCard
#define CORVEX_HOSTILE(suite) CORVEX_HOSTILE_NAME(suite)
class CORVEX_HOSTILE(CORVEX_CARD_CHANGES_SUITE) : public corvex::test::FreshCardInReader<cardemu::ChangingPkcs15Card> {};

// The hostile card relabelling its data object at every read: each search of this process
// (after the other process read the card) retires the object and lists a new one. Kept for the
// token's life, the retired ones grow the heap with every search, with no end while the card
// stays in the reader.
TEST_F(CORVEX_HOSTILE(CORVEX_CARD_CHANGES_SUITE), RelabellingCardDoesNotGrowTheHeapWithEverySearch) {
    card->relabel = true;
    Writer writer;
    ASSERT_TRUE(writer.start()) << "the other process did not log in";
    ReaderSession reader;
    CK_FUNCTION_LIST* f = reader.f;
    ASSERT_NE(reader.session, 0u);
    std::size_t settled = 0;
    std::vector<uint8_t> value;
    constexpr int kSettle = 10, kSearches = 200;
    for (int i = 0; i < kSettle + kSearches; ++i) {
        card->clearLog();
        if (i == kSettle) settled = heapInUse();
        writer.ask("value none");
        for (const Found& o : listed(f, reader.session, CKO_DATA)) valueOf(f, reader.session, o.handle, value);
    }
    const long long grown = static_cast<long long>(heapInUse()) - static_cast<long long>(settled);
    std::printf("heap grew by %lld bytes over %d searches (%lld a search)\n", grown, kSearches, grown / kSearches);
    EXPECT_LT(grown, 64 * 1024) << "the heap grew by " << grown << " bytes over " << kSearches << " searches";
}

// Whether sig (r || s, as C_Sign answers ECDSA) over digest verifies with the P-256 public key of
// CKA_EC_POINT point (a DER OCTET STRING of the uncompressed point), checked by OpenSSL.
// The P-256 public key of a CKA_EC_POINT (a DER octet string of the uncompressed point).
EVP_PKEY* publicFromPoint(const std::vector<uint8_t>& point) {
    if (point.size() < 2 || point[0] != 0x04) return nullptr;
    const std::size_t header = point[1] == 0x81 ? 3 : 2;
    std::vector<uint8_t> raw(point.begin() + static_cast<std::ptrdiff_t>(header), point.end());
    char group[] = "prime256v1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                           OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, raw.data(), raw.size()),
                           OSSL_PARAM_construct_end()};
    EVP_PKEY_CTX* make = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    if (!make || EVP_PKEY_fromdata_init(make) <= 0 || EVP_PKEY_fromdata(make, &key, EVP_PKEY_PUBLIC_KEY, params) <= 0)
        key = nullptr;
    EVP_PKEY_CTX_free(make);
    return key;
}

bool ecdsaVerifies(const std::vector<uint8_t>& point, const std::vector<uint8_t>& digest, const std::vector<uint8_t>& sig) {
    if (sig.size() != 64) return false;
    EVP_PKEY* key = publicFromPoint(point);
    if (!key) return false;
    ECDSA_SIG* s = ECDSA_SIG_new();
    ECDSA_SIG_set0(s, BN_bin2bn(sig.data(), 32, nullptr), BN_bin2bn(sig.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(s, &der);
    ECDSA_SIG_free(s);
    EVP_PKEY_CTX* check = EVP_PKEY_CTX_new(key, nullptr);
    const bool ok = check && derLength > 0 && EVP_PKEY_verify_init(check) > 0 &&
                    EVP_PKEY_verify(check, der, static_cast<std::size_t>(derLength), digest.data(), digest.size()) == 1;
    EVP_PKEY_CTX_free(check);
    OPENSSL_free(der);
    EVP_PKEY_free(key);
    return ok;
}

CK_RV attributeOf(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE handle, CK_ATTRIBUTE_TYPE type,
                  std::vector<uint8_t>& value) {
    CK_ATTRIBUTE a{type, nullptr, 0};
    CK_RV rv = f->C_GetAttributeValue(session, handle, &a, 1);
    if (rv != CKR_OK) return rv;
    value.assign(a.ulValueLen, 0);
    a.pValue = value.data();
    return f->C_GetAttributeValue(session, handle, &a, 1);
}

// One ECDSA signature of the digest with the key; the signature, or nothing with the answer.
CK_RV ecdsaSign(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, const std::vector<uint8_t>& digest,
                std::vector<uint8_t>& sig) {
    CK_MECHANISM mechanism{CKM_ECDSA, nullptr, 0};
    sig.clear();
    const CK_RV rv = f->C_SignInit(session, &mechanism, key);
    if (rv != CKR_OK) return rv;
    sig.resize(128);
    CK_ULONG length = sig.size();
    const CK_RV signed_ = f->C_Sign(session, const_cast<uint8_t*>(digest.data()), digest.size(), sig.data(), &length);
    sig.resize(signed_ == CKR_OK ? length : 0);
    return signed_;
}

// Key pairs another process destroys and generates beside this long-lived process: a key made
// there is listed here and signs (its signature verifies with the public key listed here); the
// handle of a destroyed key answers CKR_KEY_HANDLE_INVALID to C_SignInit and
// CKR_OBJECT_HANDLE_INVALID to C_GetAttributeValue, and a signature under way on it when it went
// never comes from the key that took its slot on the card.
void keysAnotherProcessDestroysAndGeneratesAreFollowed(const std::string& userLabel, const char* pin) {
    WriterAndReader both;
    ASSERT_EQ(both.start("keypair w-k0", userLabel, pin), "");
    Writer& writer = both.writer;
    CK_FUNCTION_LIST* f = both.reader->f;
    const CK_SESSION_HANDLE session = both.reader->session;
    const std::vector<uint8_t> digest(32, 0x5A);
    std::vector<uint8_t> sig, point;

    CK_OBJECT_HANDLE key = handleOf(listed(f, session, CKO_PRIVATE_KEY), "w-k0");
    ASSERT_NE(key, CK_INVALID_HANDLE);
    ASSERT_EQ(attributeOf(f, session, handleOf(listed(f, session, CKO_PUBLIC_KEY), "w-k0"), CKA_EC_POINT, point), CKR_OK);
    ASSERT_EQ(ecdsaSign(f, session, key, digest, sig), CKR_OK);
    EXPECT_TRUE(ecdsaVerifies(point, digest, sig));

    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string old = "w-k" + std::to_string(round - 1), made = "w-k" + std::to_string(round);
        // A signature begun on the old key, which the other process then destroys and whose slot
        // it gives to a new key.
        CK_MECHANISM mechanism{CKM_ECDSA, nullptr, 0};
        ASSERT_EQ(f->C_SignInit(session, &mechanism, key), CKR_OK);
        ASSERT_EQ(writer.ask("destroy " + old), "ok 2");
        ASSERT_EQ(writer.ask("keypair " + made), "ok");
        sig.assign(128, 0);
        CK_ULONG length = sig.size();
        const CK_RV underWay = f->C_Sign(session, const_cast<uint8_t*>(digest.data()), digest.size(), sig.data(), &length);
        EXPECT_EQ(underWay, CKR_FUNCTION_FAILED) << "a signature under way on a destroyed key";
        const std::vector<Found> publicKeys = listed(f, session, CKO_PUBLIC_KEY);
        const CK_OBJECT_HANDLE madePublic = handleOf(publicKeys, made);
        ASSERT_NE(madePublic, CK_INVALID_HANDLE) << "the key the other process made is not listed";
        ASSERT_EQ(attributeOf(f, session, madePublic, CKA_EC_POINT, point), CKR_OK);
        if (underWay == CKR_OK) {
            sig.resize(length);
            EXPECT_FALSE(ecdsaVerifies(point, digest, sig)) << "signed with the key that took the destroyed key's slot";
        }

        // The old handle is gone; the new key is listed in its place and signs.
        EXPECT_EQ(ecdsaSign(f, session, key, digest, sig), CKR_KEY_HANDLE_INVALID);
        if (!sig.empty()) {
            EXPECT_FALSE(ecdsaVerifies(point, digest, sig)) << "signed with another key";
        }
        char label[64];
        CK_ATTRIBUTE a{CKA_LABEL, label, sizeof label};
        EXPECT_EQ(f->C_GetAttributeValue(session, key, &a, 1), CKR_OBJECT_HANDLE_INVALID);
        const std::vector<Found> privateKeys = listed(f, session, CKO_PRIVATE_KEY);
        EXPECT_EQ(handleOf(privateKeys, old), CK_INVALID_HANDLE) << "the destroyed key is still listed";
        EXPECT_EQ(handleOf(publicKeys, old), CK_INVALID_HANDLE) << "the destroyed public key is still listed";
        key = handleOf(privateKeys, made);
        ASSERT_NE(key, CK_INVALID_HANDLE) << "the key the other process made is not listed";
        ASSERT_EQ(ecdsaSign(f, session, key, digest, sig), CKR_OK);
        EXPECT_TRUE(ecdsaVerifies(point, digest, sig)) << "the signature does not verify with the key listed for it";
    }
    // A signature begun on a key this process then destroys itself: no signature, and the
    // operation's key object is not used after it went.
    CK_MECHANISM mechanism{CKM_ECDSA, nullptr, 0};
    ASSERT_EQ(f->C_SignInit(session, &mechanism, key), CKR_OK);
    EXPECT_EQ(f->C_DestroyObject(session, key), CKR_OK);
    sig.assign(128, 0);
    CK_ULONG length = sig.size();
    const CK_RV afterOwnDestroy = f->C_Sign(session, const_cast<uint8_t*>(digest.data()), digest.size(), sig.data(), &length);
    EXPECT_NE(afterOwnDestroy, CKR_OK) << "a signature under way on a key this process destroyed";
    EXPECT_EQ(ecdsaSign(f, session, key, digest, sig), CKR_KEY_HANDLE_INVALID);
    writer.ask("destroy w-k3");
    f->C_Logout(session);
}

TEST_F(CORVEX_CARD_CHANGES_SUITE, KeysAnotherProcessDestroysAndGeneratesAreFollowed) {
    keysAnotherProcessDestroysAndGeneratesAreFollowed(kUserLabel, cardemu::Pkcs15TestCard::kUserPin);
}

// The other process destroys a key pair and generates a new one under the same label and CKA_ID
// (as a key renewal that keeps the names a certificate or an application looks for), which the
// card puts in the same key slot. It is another key all the same: a signature under way on the
// old key is refused, never made with the new one, and what this process lists for the label
// after the change is the new key (its public key verifies the signatures of the private key
// listed beside it).
void keyMadeAgainUnderItsNamesIsAnotherKey(const std::string& userLabel, const char* pin) {
    WriterAndReader both;
    ASSERT_EQ(both.start("keypair w-r0", userLabel, pin), "");
    Writer& writer = both.writer;
    CK_FUNCTION_LIST* f = both.reader->f;
    const CK_SESSION_HANDLE session = both.reader->session;
    const std::vector<uint8_t> digest(32, 0x5A);
    std::vector<uint8_t> sig, before, after;
    CK_OBJECT_HANDLE key = handleOf(listed(f, session, CKO_PRIVATE_KEY), "w-r0");
    ASSERT_NE(key, CK_INVALID_HANDLE);
    ASSERT_EQ(
        attributeOf(f, session, handleOf(listed(f, session, CKO_PUBLIC_KEY), "w-r0"), CKA_EC_POINT, before),
        CKR_OK);
    ASSERT_EQ(ecdsaSign(f, session, key, digest, sig), CKR_OK);
    ASSERT_TRUE(ecdsaVerifies(before, digest, sig));

    CK_MECHANISM mechanism{CKM_ECDSA, nullptr, 0};
    ASSERT_EQ(f->C_SignInit(session, &mechanism, key), CKR_OK);
    ASSERT_EQ(writer.ask("destroy w-r0"), "ok 2");
    ASSERT_EQ(writer.ask("keypair w-r0"), "ok");
    sig.assign(128, 0);
    CK_ULONG length = sig.size();
    const CK_RV underWay =
        f->C_Sign(session, const_cast<uint8_t*>(digest.data()), digest.size(), sig.data(), &length);
    EXPECT_EQ(underWay, CKR_FUNCTION_FAILED) << "a signature under way on a destroyed key";
    if (underWay == CKR_OK) {
        sig.resize(length);
        EXPECT_TRUE(ecdsaVerifies(before, digest, sig))
            << "signed with the key that took the destroyed key's place";
    }
    const CK_OBJECT_HANDLE madePublic = handleOf(listed(f, session, CKO_PUBLIC_KEY), "w-r0");
    ASSERT_NE(madePublic, CK_INVALID_HANDLE);
    ASSERT_EQ(attributeOf(f, session, madePublic, CKA_EC_POINT, after), CKR_OK);
    EXPECT_NE(after, before) << "the public key listed is the destroyed one";
    const CK_OBJECT_HANDLE madePrivate = handleOf(listed(f, session, CKO_PRIVATE_KEY), "w-r0");
    ASSERT_NE(madePrivate, CK_INVALID_HANDLE);
    ASSERT_EQ(ecdsaSign(f, session, madePrivate, digest, sig), CKR_OK);
    EXPECT_TRUE(ecdsaVerifies(after, digest, sig))
        << "the listed public key does not verify the listed private key";
    writer.ask("destroy w-r0");
    f->C_Logout(session);
}

TEST_F(CORVEX_CARD_CHANGES_SUITE, KeyMadeAgainUnderItsNamesIsAnotherKey) {
    keyMadeAgainUnderItsNamesIsAnotherKey(kUserLabel, cardemu::Pkcs15TestCard::kUserPin);
}

TEST_F(CORVEX_SUITE_OF(Veritra, CORVEX_CARD_CHANGES_SUITE), KeyMadeAgainUnderItsNamesIsAnotherKey) {
    keyMadeAgainUnderItsNamesIsAnotherKey("Veritra Test Card (User PIN)", cardemu::VeritraTestCard::kUserPin);
}

// A token object this process makes itself beside the other process's changes.
CK_RV createOwnData(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, const std::string& label, CK_OBJECT_HANDLE& handle) {
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    std::vector<uint8_t> value = corvex::test::dataValueOf(label);
    std::string name = label;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},         {CKA_TOKEN, &yes, sizeof yes},
                        {CKA_PRIVATE, &no, sizeof no},         {CKA_LABEL, name.data(), name.size()},
                        {CKA_VALUE, value.data(), value.size()}};
    return f->C_CreateObject(session, t, sizeof t / sizeof t[0], &handle);
}

CK_RV createOwnCertificate(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, const std::string& label,
                           CK_OBJECT_HANDLE& handle, std::vector<uint8_t>& value) {
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE type = CKC_X_509;
    CK_BBOOL yes = CK_TRUE;
    value = corvex::test::certificateFor(label);
    std::vector<uint8_t> subject = corvex::test::certificateSubject(value);
    std::string name = label;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},          {CKA_CERTIFICATE_TYPE, &type, sizeof type},
                        {CKA_TOKEN, &yes, sizeof yes},          {CKA_LABEL, name.data(), name.size()},
                        {CKA_ID, name.data(), name.size()},     {CKA_SUBJECT, subject.data(), subject.size()},
                        {CKA_VALUE, value.data(), value.size()}};
    return f->C_CreateObject(session, t, sizeof t / sizeof t[0], &handle);
}

CK_RV generateOwnPair(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, const std::string& label,
                      CK_OBJECT_HANDLE& publicKey, CK_OBJECT_HANDLE& privateKey) {
    static const uint8_t kP256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
    CK_OBJECT_CLASS pub = CKO_PUBLIC_KEY, priv = CKO_PRIVATE_KEY;
    CK_KEY_TYPE ec = CKK_EC;
    CK_BBOOL yes = CK_TRUE;
    std::string name = label;
    CK_ATTRIBUTE publicTemplate[] = {{CKA_CLASS, &pub, sizeof pub},         {CKA_KEY_TYPE, &ec, sizeof ec},
                                     {CKA_TOKEN, &yes, sizeof yes},         {CKA_LABEL, name.data(), name.size()},
                                     {CKA_ID, name.data(), name.size()},    {CKA_VERIFY, &yes, sizeof yes},
                                     {CKA_EC_PARAMS, const_cast<uint8_t*>(kP256), sizeof kP256}};
    CK_ATTRIBUTE privateTemplate[] = {{CKA_CLASS, &priv, sizeof priv},       {CKA_KEY_TYPE, &ec, sizeof ec},
                                      {CKA_TOKEN, &yes, sizeof yes},         {CKA_PRIVATE, &yes, sizeof yes},
                                      {CKA_LABEL, name.data(), name.size()}, {CKA_ID, name.data(), name.size()},
                                      {CKA_SIGN, &yes, sizeof yes}};
    CK_MECHANISM mechanism{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    return f->C_GenerateKeyPair(session, &mechanism, publicTemplate, 7, privateTemplate, 7, &publicKey, &privateKey);
}

// A kind of object another process makes again: the writer's answer to its destruction.
struct MadeKind {
    const char* name;
    CK_OBJECT_CLASS cls;
    std::string label, destroyed;
};

// The value of a data object of the kind, the made-th time it was made.
std::string madeData(const MadeKind& kind, int made) { return kind.label + "-" + std::to_string(made); }

// The writer makes one more of the kind under its label (and CKA_ID).
std::string makeAgain(Writer& writer, const MadeKind& kind, int& made) {
    ++made;
    if (kind.cls == CKO_DATA) return writer.ask("data " + kind.label + " " + madeData(kind, made));
    return writer.ask((kind.cls == CKO_CERTIFICATE ? "cert " : "keypair ") + kind.label);
}

// No object of any class carries the label: nothing was written through an old handle.
void expectNoneLabelled(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, const std::string& label) {
    for (CK_OBJECT_CLASS cls : {CKO_DATA, CKO_CERTIFICATE, CKO_PRIVATE_KEY, CKO_PUBLIC_KEY})
        EXPECT_EQ(handleOf(listed(f, session, cls), label), CK_INVALID_HANDLE) << "written through the old handle";
}

// Data objects, certificates and key pairs the other process destroys and makes again under the
// same label and CKA_ID, each time with another value or key (the card gives them their files
// or slot again): each is another object. The handle this process holds of the one before
// answers as a destroyed object's to every call (a read or signature, a write, a copy, a
// deletion), none of them reaches the successor, and the successor is listed with what the card
// holds (a value this process read is answered from memory until its next listing, or another
// call on the handle, follows the card). What this process made itself keeps its handles all
// along.
void objectsMadeAgainUnderTheirNamesAreOtherObjects(const std::string& userLabel, const char* pin, bool keysOnly) {
    WriterAndReader both;
    ASSERT_EQ(both.start({}, userLabel, pin), "");
    Writer& writer = both.writer;
    CK_FUNCTION_LIST* f = both.reader->f;
    const CK_SESSION_HANDLE session = both.reader->session;
    const std::vector<uint8_t> digest(32, 0x5A);
    CK_OBJECT_HANDLE ownData = CK_INVALID_HANDLE, ownCertificate = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE ownPublic = CK_INVALID_HANDLE, ownPrivate = CK_INVALID_HANDLE;
    std::vector<uint8_t> ownCertificateValue;
    if (!keysOnly) {
        ASSERT_EQ(createOwnData(f, session, "w-own", ownData), CKR_OK);
        ASSERT_EQ(createOwnCertificate(f, session, "w-ownc", ownCertificate, ownCertificateValue), CKR_OK);
    }
    ASSERT_EQ(generateOwnPair(f, session, "w-ownk", ownPublic, ownPrivate), CKR_OK);
    std::vector<uint8_t> ownPoint, sig;
    ASSERT_EQ(attributeOf(f, session, ownPublic, CKA_EC_POINT, ownPoint), CKR_OK);

    std::vector<MadeKind> kinds = {{"key pair", CKO_PRIVATE_KEY, "w-mk", "ok 2"}};
    if (!keysOnly) {
        kinds.push_back({"data object", CKO_DATA, "w-md", "ok 1"});
        kinds.push_back({"certificate", CKO_CERTIFICATE, "w-mc", "ok 1"});
    }
    enum Call { Use, Relabel, Copy, Destroy };
    for (const MadeKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        int made = 0;
        auto dataFrom = [&] { return madeData(kind, made); };
        auto make = [&] { return makeAgain(writer, kind, made); };
        // The object of the label this process lists, and what it holds: the value, or the key's
        // public point (its private key's signature verified with it).
        auto current = [&](std::vector<uint8_t>& held) {
            held.clear();
            const CK_OBJECT_HANDLE handle = handleOf(listed(f, session, kind.cls), kind.label);
            if (handle == CK_INVALID_HANDLE) return handle;
            if (kind.cls != CKO_PRIVATE_KEY) {
                EXPECT_EQ(valueOf(f, session, handle, held), CKR_OK);
                return handle;
            }
            EXPECT_EQ(attributeOf(f, session, handleOf(listed(f, session, CKO_PUBLIC_KEY), kind.label), CKA_EC_POINT, held),
                      CKR_OK);
            EXPECT_EQ(ecdsaSign(f, session, handle, digest, sig), CKR_OK);
            EXPECT_TRUE(ecdsaVerifies(held, digest, sig)) << "the listed public key does not verify the listed key";
            return handle;
        };
        ASSERT_EQ(make(), "ok");
        std::vector<uint8_t> before, now;
        CK_OBJECT_HANDLE old = current(before);
        ASSERT_NE(old, CK_INVALID_HANDLE);
        for (const Call call : {Use, Relabel, Copy, Destroy}) {
            SCOPED_TRACE("call " + std::to_string(call));
            ASSERT_EQ(writer.ask("destroy " + kind.label), kind.destroyed);
            ASSERT_EQ(make(), "ok");
            std::string stale = "w-stale";
            CK_ATTRIBUTE relabel{CKA_LABEL, stale.data(), stale.size()};
            CK_OBJECT_HANDLE copy = CK_INVALID_HANDLE;
            CK_RV rv = CKR_OK, expected = CKR_OBJECT_HANDLE_INVALID;
            switch (call) {
                case Use:
                    if (kind.cls == CKO_PRIVATE_KEY) {
                        rv = ecdsaSign(f, session, old, digest, sig);
                        expected = CKR_KEY_HANDLE_INVALID;
                    } else {
                        // A value read before is answered from what this process holds until a
                        // listing shows the card's objects.
                        listed(f, session, kind.cls);
                        rv = valueOf(f, session, old, now);
                    }
                    break;
                case Relabel: rv = f->C_SetAttributeValue(session, old, &relabel, 1); break;
                case Copy: rv = f->C_CopyObject(session, old, &relabel, 1, &copy); break;
                case Destroy: rv = f->C_DestroyObject(session, old); break;
            }
            EXPECT_EQ(rv, expected) << "through the handle of the object made before";
            const CK_OBJECT_HANDLE successor = current(now);
            ASSERT_NE(successor, CK_INVALID_HANDLE) << "the object made again is not listed";
            EXPECT_NE(successor, old);
            EXPECT_NE(now, before) << "this process lists what the object made before held";
            if (kind.cls == CKO_DATA) {
                EXPECT_EQ(now, corvex::test::dataValueOf(dataFrom()));
                EXPECT_EQ(writer.ask("value " + kind.label + " " + dataFrom()), "ok");
            }
            if (kind.cls == CKO_CERTIFICATE) {
                EXPECT_EQ(corvex::test::certificateName(now), kind.label);
            }
            expectNoneLabelled(f, session, stale);
            old = successor;
            before = now;
        }
        writer.ask("destroy " + kind.label);
    }
    std::vector<uint8_t> value;
    if (!keysOnly) {
        EXPECT_EQ(handleOf(listed(f, session, CKO_DATA), "w-own"), ownData) << "this process's own data object";
        EXPECT_EQ(valueOf(f, session, ownData, value), CKR_OK);
        EXPECT_EQ(value, corvex::test::dataValueOf("w-own"));
        EXPECT_EQ(f->C_DestroyObject(session, ownData), CKR_OK);
        EXPECT_EQ(handleOf(listed(f, session, CKO_CERTIFICATE), "w-ownc"), ownCertificate) << "this process's own certificate";
        EXPECT_EQ(valueOf(f, session, ownCertificate, value), CKR_OK);
        EXPECT_EQ(value, ownCertificateValue);
        EXPECT_EQ(f->C_DestroyObject(session, ownCertificate), CKR_OK);
    }
    EXPECT_EQ(handleOf(listed(f, session, CKO_PRIVATE_KEY), "w-ownk"), ownPrivate) << "this process's own key";
    EXPECT_EQ(handleOf(listed(f, session, CKO_PUBLIC_KEY), "w-ownk"), ownPublic) << "this process's own public key";
    EXPECT_EQ(ecdsaSign(f, session, ownPrivate, digest, sig), CKR_OK);
    EXPECT_TRUE(ecdsaVerifies(ownPoint, digest, sig));
    EXPECT_EQ(f->C_DestroyObject(session, ownPrivate), CKR_OK);
    EXPECT_EQ(f->C_DestroyObject(session, ownPublic), CKR_OK);
    f->C_Logout(session);
}

TEST_F(CORVEX_CARD_CHANGES_SUITE, ObjectsMadeAgainUnderTheirNamesAreOtherObjects) {
    objectsMadeAgainUnderTheirNamesAreOtherObjects(kUserLabel, cardemu::Pkcs15TestCard::kUserPin, false);
}

TEST_F(CORVEX_SUITE_OF(Veritra, CORVEX_CARD_CHANGES_SUITE), ObjectsMadeAgainUnderTheirNamesAreOtherObjects) {
    objectsMadeAgainUnderTheirNamesAreOtherObjects("Veritra Test Card (User PIN)", cardemu::VeritraTestCard::kUserPin,
                                                   false);
}

// A data object, a certificate and a key pair this long-lived process listed by their labels
// alone (their values never read) that one other process destroys and another makes again under
// the same label and CKA_ID with another value: a write, a copy or a deletion through the old
// handle answers as a destroyed object's, and the successor stays as its maker left it. An object
// listed beside them that nobody made again keeps its handle.
void unreadObjectsMadeAgainAreOtherObjects(const std::string& userLabel, const char* pin, bool keysAndCertificates) {
    WriterAndReader both;
    ASSERT_EQ(both.start({}, userLabel, pin), "");
    Writer& destroyer = both.writer;
    Writer maker;
    ASSERT_TRUE(maker.start(userLabel, pin)) << "the second writer process did not log in";
    CK_FUNCTION_LIST* f = both.reader->f;
    const CK_SESSION_HANDLE session = both.reader->session;
    const CK_OBJECT_CLASS bystanderClass = keysAndCertificates ? CKO_CERTIFICATE : CKO_DATA;
    ASSERT_EQ(maker.ask(keysAndCertificates ? "cert w-keep" : "data w-keep w-keep"), "ok");
    const CK_OBJECT_HANDLE bystander = handleOf(listed(f, session, bystanderClass), "w-keep");
    ASSERT_NE(bystander, CK_INVALID_HANDLE);
    std::vector<MadeKind> kinds = {{"certificate", CKO_CERTIFICATE, "w-uc", "ok 1"},
                               {"key pair", CKO_PRIVATE_KEY, "w-uk", "ok 2"}};
    if (!keysAndCertificates) kinds.insert(kinds.begin(), {"data object", CKO_DATA, "w-ud", "ok 1"});
    enum Call { SetValue, Relabel, Copy, Destroy };
    for (const MadeKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        int made = 0;
        auto dataFrom = [&] { return madeData(kind, made); };
        auto make = [&] { return makeAgain(maker, kind, made); };
        for (const Call call : {SetValue, Relabel, Copy, Destroy}) {
            if (call == SetValue && kind.cls == CKO_PRIVATE_KEY) continue;
            SCOPED_TRACE("call " + std::to_string(call));
            // Listed with its label only.
            ASSERT_EQ(make(), "ok");
            const CK_OBJECT_HANDLE old = handleOf(listed(f, session, kind.cls), kind.label);
            ASSERT_NE(old, CK_INVALID_HANDLE);
            ASSERT_EQ(destroyer.ask("destroy " + kind.label), kind.destroyed);
            ASSERT_EQ(make(), "ok");
            std::string stale = "w-stale";
            std::vector<uint8_t> value =
                kind.cls == CKO_DATA ? corvex::test::dataValueOf(stale) : corvex::test::certificateFor(stale);
            CK_ATTRIBUTE written{CKA_VALUE, value.data(), value.size()};
            CK_ATTRIBUTE relabel{CKA_LABEL, stale.data(), stale.size()};
            CK_OBJECT_HANDLE copy = CK_INVALID_HANDLE;
            CK_RV rv = CKR_OK;
            switch (call) {
                case SetValue: rv = f->C_SetAttributeValue(session, old, &written, 1); break;
                case Relabel: rv = f->C_SetAttributeValue(session, old, &relabel, 1); break;
                case Copy: rv = f->C_CopyObject(session, old, &relabel, 1, &copy); break;
                case Destroy: rv = f->C_DestroyObject(session, old); break;
            }
            EXPECT_EQ(rv, CKR_OBJECT_HANDLE_INVALID) << "through the handle of the object made before";
            if (copy != CK_INVALID_HANDLE) f->C_DestroyObject(session, copy);
            // The successor, as its maker left it.
            const CK_OBJECT_HANDLE successor = handleOf(listed(f, session, kind.cls), kind.label);
            ASSERT_NE(successor, CK_INVALID_HANDLE) << "the object made again is gone";
            EXPECT_NE(successor, old);
            std::vector<uint8_t> now;
            if (kind.cls == CKO_DATA) {
                EXPECT_EQ(valueOf(f, session, successor, now), CKR_OK);
                EXPECT_EQ(now, corvex::test::dataValueOf(dataFrom()));
                EXPECT_EQ(maker.ask("value " + kind.label + " " + dataFrom()), "ok");
            } else if (kind.cls == CKO_CERTIFICATE) {
                EXPECT_EQ(valueOf(f, session, successor, now), CKR_OK);
                EXPECT_EQ(corvex::test::certificateName(now), kind.label);
            } else {
                EXPECT_NE(handleOf(listed(f, session, CKO_PUBLIC_KEY), kind.label), CK_INVALID_HANDLE);
            }
            expectNoneLabelled(f, session, stale);
            EXPECT_EQ(destroyer.ask("destroy " + kind.label), kind.destroyed);
        }
    }
    EXPECT_EQ(handleOf(listed(f, session, bystanderClass), "w-keep"), bystander) << "the object nobody made again";
    EXPECT_EQ(f->C_DestroyObject(session, bystander), CKR_OK);
    f->C_Logout(session);
}

TEST_F(CORVEX_CARD_CHANGES_SUITE, UnreadObjectsMadeAgainUnderTheirNamesAreOtherObjects) {
    unreadObjectsMadeAgainAreOtherObjects(kUserLabel, cardemu::Pkcs15TestCard::kUserPin, false);
}

TEST_F(CORVEX_SUITE_OF(Veritra, CORVEX_CARD_CHANGES_SUITE), UnreadObjectsMadeAgainUnderTheirNamesAreOtherObjects) {
    unreadObjectsMadeAgainAreOtherObjects("Veritra Test Card (User PIN)", cardemu::VeritraTestCard::kUserPin, false);
}

// The other process changes a data object's value in place, as applications do with their
// settings: this long-lived process, which read the value before, reads the new one at its
// next listing (the object that held the old value is gone, its handle with it), on the
// maker's line too, whose directories do not change with it.
void valueChangedInPlaceIsReadAtTheNextListing(const std::string& userLabel, const char* pin) {
    WriterAndReader both;
    ASSERT_EQ(both.start("data w-v", userLabel, pin), "");
    Writer& writer = both.writer;
    CK_FUNCTION_LIST* f = both.reader->f;
    const CK_SESSION_HANDLE session = both.reader->session;
    std::vector<uint8_t> value;
    CK_OBJECT_HANDLE old = handleOf(listed(f, session, CKO_DATA), "w-v");
    ASSERT_NE(old, CK_INVALID_HANDLE);
    ASSERT_EQ(valueOf(f, session, old, value), CKR_OK);
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string from = "w-v" + std::to_string(round);
        ASSERT_EQ(writer.ask("setvalue w-v " + from), "ok");
        const CK_OBJECT_HANDLE now = handleOf(listed(f, session, CKO_DATA), "w-v");
        ASSERT_NE(now, CK_INVALID_HANDLE);
        EXPECT_EQ(valueOf(f, session, now, value), CKR_OK);
        EXPECT_EQ(value, corvex::test::dataValueOf(from)) << "read " << std::string(value.begin(), value.end());
        EXPECT_EQ(valueOf(f, session, old, value), CKR_OBJECT_HANDLE_INVALID) << "the handle of the value before";
        old = now;
    }
    writer.ask("destroy w-v");
    f->C_Logout(session);
}

TEST_F(CORVEX_CARD_CHANGES_SUITE, ValueChangedInPlaceIsReadAtTheNextListing) {
    valueChangedInPlaceIsReadAtTheNextListing(kUserLabel, cardemu::Pkcs15TestCard::kUserPin);
}

TEST_F(CORVEX_SUITE_OF(Veritra, CORVEX_CARD_CHANGES_SUITE), ValueChangedInPlaceIsReadAtTheNextListing) {
    valueChangedInPlaceIsReadAtTheNextListing("Veritra Test Card (User PIN)", cardemu::VeritraTestCard::kUserPin);
}

// The VERIFY commands that carried a PIN among the card's commands from the mark on.
std::size_t pinsSentSince(const cardemu::IsoCard& card, std::size_t mark) {
    const std::vector<cardemu::Bytes> log = card.received();
    std::size_t n = 0;
    for (std::size_t i = mark; i < log.size(); ++i)
        if (log[i].size() > 5 && log[i][1] == 0x20) ++n;
    return n;
}

// Whether the token shows a refused PIN (fewer tries than the card's maximum, or none left).
bool pinTriesLost(CK_FUNCTION_LIST* f, CK_SLOT_ID slot) {
    CK_TOKEN_INFO info{};
    return f->C_GetTokenInfo(slot, &info) != CKR_OK ||
           (info.flags & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED)) != 0;
}

// Another process changes the user PIN (C_SetPIN) and logs out while this one holds the old PIN of
// its log-in: at this process's next signature the card asks for the PIN again, and the old one
// must not go (each sending costs one of the user's tries). With the shared cache and without it,
// and with the reader's shared record taken first by another local user (a file of that user's
// under the record's name, which the library cannot open: another user must not be able to make
// the user's tries go). The card's VERIFY commands are counted from the change on, and its
// counter is read through the token's flags.
TEST_F(CORVEX_CARD_CHANGES_SUITE, PinChangedByAnotherProcessIsNotSentAgain) {
    struct Case {
        const char* name;
        bool squatted;
    } const cases[] = {{"as configured", false}, {"reader's shared record squatted by another user", true}};
    const std::string pins[] = {cardemu::Pkcs15TestCard::kUserPin, "654321"};
    std::size_t round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string record =
            "/dev/shm" + chipcore::core::IpcName::sharedMemoryName("Corvex_ReaderData_" + kReader);
        if (c.squatted) {
            if (geteuid() != 0 || std::system("command -v setpriv >/dev/null") != 0) {
                std::printf("skipped %s: needs root and setpriv\n", c.name);
                continue;
            }
            uid_t other = 39302;
            while (getpwuid(other) != nullptr) ++other;
            ::unlink(record.c_str());
            const std::string id = std::to_string(other);
            ASSERT_EQ(std::system(("setpriv --reuid=" + id + " --regid=" + id +
                                   " --clear-groups sh -c 'umask 077; : > \"" + record + "\"'")
                                      .c_str()),
                      0);
        }
        const std::string old = pins[round % 2], next = pins[(round + 1) % 2];
        ++round;
        {
            Writer writer;
            ASSERT_TRUE(writer.start(kUserLabel, old.c_str()));
            ReaderSession reader(kUserLabel, old);
            ASSERT_NE(reader.slot, 0u);
            CK_FUNCTION_LIST* f = reader.f;
            corvex::test::SigningToken token;
            ASSERT_TRUE(corvex::test::openSigning(f, reader.slot, old, token));
            ASSERT_FALSE(token.alwaysAuthenticate) << "a PIN asked at each use would be no held PIN";
            ASSERT_EQ(corvex::test::signOnce(f, token, old), CKR_OK);
            ASSERT_EQ(writer.ask("setpin " + old + " " + next), "ok");
            ASSERT_EQ(writer.ask("logout"), "ok");
            const std::size_t mark = card->received().size();
            const CK_RV answer = corvex::test::signOnce(f, token, old);
            EXPECT_EQ(pinsSentSince(*card, mark), 0u)
                << "the PIN the other process changed was sent (the signature answered 0x" << std::hex
                << answer << ")";
            EXPECT_FALSE(pinTriesLost(f, reader.slot)) << "a try of the user's was spent on the old PIN";
            f->C_CloseSession(token.session);
        }
        if (c.squatted) ::unlink(record.c_str());
    }
}

// The user's PIN marks cannot be read (their file's name in the user's folder is taken by a
// folder): a process holding the PIN cannot tell whether another process changed it, and does not
// present it again.
TEST_F(CORVEX_CARD_CHANGES_SUITE, PinWhoseMarkCannotBeReadIsNotSentAgain) {
    ASSERT_TRUE(chipcore::core::IpcName::ensureUserDirectory());
    const std::string marks = chipcore::core::IpcName::userDirectory() + "/pin-marks.table";
    ::unlink(marks.c_str());
    ASSERT_EQ(::mkdir(marks.c_str(), 0700), 0);
    const std::string old = cardemu::Pkcs15TestCard::kUserPin;
    {
        Writer writer;
        ASSERT_TRUE(writer.start(kUserLabel, old.c_str()));
        ReaderSession reader(kUserLabel, old);
        ASSERT_NE(reader.slot, 0u);
        CK_FUNCTION_LIST* f = reader.f;
        corvex::test::SigningToken token;
        ASSERT_TRUE(corvex::test::openSigning(f, reader.slot, old, token));
        ASSERT_EQ(corvex::test::signOnce(f, token, old), CKR_OK);
        ASSERT_EQ(writer.ask("setpin " + old + " 654321"), "ok");
        ASSERT_EQ(writer.ask("logout"), "ok");
        const std::size_t mark = card->received().size();
        corvex::test::signOnce(f, token, old);
        EXPECT_EQ(pinsSentSince(*card, mark), 0u) << "a PIN whose mark could not be read was sent";
        EXPECT_FALSE(pinTriesLost(f, reader.slot));
        f->C_CloseSession(token.session);
    }
    EXPECT_EQ(::rmdir(marks.c_str()), 0);
}

TEST_F(CORVEX_SUITE_OF(Veritra, CORVEX_CARD_CHANGES_SUITE), KeysAnotherProcessDestroysAndGeneratesAreFollowed) {
    keysAnotherProcessDestroysAndGeneratesAreFollowed("Veritra Test Card (User PIN)", cardemu::VeritraTestCard::kUserPin);
}

#ifdef CORVEX_SECRET_KEYS_LISTED
// A card secret key (listed where the configuration shows them): an encryption begun on it,
// which another process then destroys and whose place it gives to a new key, is refused, never
// done with the new key; the old handle is gone and the new key is listed and enciphers.
TEST_F(CORVEX_SUITE_OF(Veritra, CORVEX_CARD_CHANGES_SUITE), SecretKeyAnotherProcessDestroysAndGeneratesIsFollowed) {
    WriterAndReader both;
    ASSERT_EQ(both.start("aes w-s0", "Veritra Test Card (User PIN)", cardemu::VeritraTestCard::kUserPin), "");
    Writer& writer = both.writer;
    CK_FUNCTION_LIST* f = both.reader->f;
    const CK_SESSION_HANDLE session = both.reader->session;
    std::vector<uint8_t> iv(16, 0x11), clear(32, 0x42);
    CK_MECHANISM mechanism{CKM_AES_CBC, iv.data(), iv.size()};
    auto encrypt = [&](CK_OBJECT_HANDLE key, std::vector<uint8_t>& sealed, bool init = true) {
        if (init) {
            if (const CK_RV rv = f->C_EncryptInit(session, &mechanism, key); rv != CKR_OK) return rv;
        }
        sealed.assign(64, 0);
        CK_ULONG length = sealed.size();
        const CK_RV rv = f->C_Encrypt(session, clear.data(), clear.size(), sealed.data(), &length);
        sealed.resize(rv == CKR_OK ? length : 0);
        return rv;
    };
    CK_OBJECT_HANDLE key = handleOf(listed(f, session, CKO_SECRET_KEY), "w-s0");
    ASSERT_NE(key, CK_INVALID_HANDLE);
    std::vector<uint8_t> before, sealed;
    ASSERT_EQ(encrypt(key, before), CKR_OK);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string old = "w-s" + std::to_string(round - 1), made = "w-s" + std::to_string(round);
        ASSERT_EQ(f->C_EncryptInit(session, &mechanism, key), CKR_OK);
        ASSERT_EQ(writer.ask("destroy " + old), "ok 1");
        ASSERT_EQ(writer.ask("aes " + made), "ok");
        const CK_RV underWay = encrypt(key, sealed, false);
        EXPECT_EQ(underWay, CKR_FUNCTION_FAILED) << "an encryption under way on a destroyed key";
        if (underWay == CKR_OK) {
            EXPECT_EQ(sealed, before) << "enciphered with the key that took the destroyed key's place";
        }
        EXPECT_EQ(encrypt(key, sealed), CKR_KEY_HANDLE_INVALID);
        const std::vector<Found> keys = listed(f, session, CKO_SECRET_KEY);
        EXPECT_EQ(handleOf(keys, old), CK_INVALID_HANDLE) << "the destroyed key is still listed";
        key = handleOf(keys, made);
        ASSERT_NE(key, CK_INVALID_HANDLE) << "the key the other process made is not listed";
        ASSERT_EQ(encrypt(key, before), CKR_OK);
        // The card deciphers what the new key enciphered.
        std::vector<uint8_t> opened(64, 0);
        CK_ULONG length = opened.size();
        ASSERT_EQ(f->C_DecryptInit(session, &mechanism, key), CKR_OK);
        ASSERT_EQ(f->C_Decrypt(session, before.data(), before.size(), opened.data(), &length), CKR_OK);
        opened.resize(length);
        EXPECT_EQ(opened, clear);
    }
    writer.ask("destroy w-s2");
    f->C_Logout(session);
}
#endif

// The shared secret of the card's key of that public point with the peer, as OpenSSL gives it.
std::vector<uint8_t> ecdhWith(EVP_PKEY* peer, const std::vector<uint8_t>& point) {
    std::vector<uint8_t> z;
    EVP_PKEY* card = publicFromPoint(point);
    EVP_PKEY_CTX* ctx = card ? EVP_PKEY_CTX_new(peer, nullptr) : nullptr;
    std::size_t length = 0;
    if (ctx && EVP_PKEY_derive_init(ctx) > 0 && EVP_PKEY_derive_set_peer(ctx, card) > 0 &&
        EVP_PKEY_derive(ctx, nullptr, &length) > 0) {
        z.resize(length);
        if (EVP_PKEY_derive(ctx, z.data(), &length) <= 0) z.clear();
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(card);
    return z;
}

// ECDH with a card key that another process destroyed and whose place it gave to a new key: the
// old handle derives nothing (no secret of the new key under it); the new key's secret is the
// one OpenSSL computes with its public key.
TEST_F(CORVEX_SUITE_OF(Veritra, CORVEX_CARD_CHANGES_SUITE), DerivationWithAKeyAnotherProcessReplacedIsRefused) {
    WriterAndReader both;
    ASSERT_EQ(both.start("dhpair w-d0", "Veritra Test Card (User PIN)", cardemu::VeritraTestCard::kUserPin), "");
    Writer& writer = both.writer;
    CK_FUNCTION_LIST* f = both.reader->f;
    const CK_SESSION_HANDLE session = both.reader->session;
    EVP_PKEY* peer = EVP_EC_gen("prime256v1");
    ASSERT_NE(peer, nullptr);
    unsigned char peerPoint[65];
    std::size_t peerLength = 0;
    ASSERT_EQ(EVP_PKEY_get_octet_string_param(peer, OSSL_PKEY_PARAM_PUB_KEY, peerPoint, sizeof peerPoint, &peerLength), 1);
    auto derive = [&](CK_OBJECT_HANDLE base, std::vector<uint8_t>& z) {
        CK_ECDH1_DERIVE_PARAMS params{CKD_NULL, 0, nullptr, static_cast<CK_ULONG>(peerLength), peerPoint};
        CK_MECHANISM mechanism{CKM_ECDH1_DERIVE, &params, sizeof params};
        CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
        CK_KEY_TYPE type = CKK_GENERIC_SECRET;
        CK_BBOOL no = CK_FALSE, yes = CK_TRUE;
        CK_ULONG length = 32;
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},         {CKA_KEY_TYPE, &type, sizeof type},
                            {CKA_TOKEN, &no, sizeof no},           {CKA_SENSITIVE, &no, sizeof no},
                            {CKA_EXTRACTABLE, &yes, sizeof yes},   {CKA_VALUE_LEN, &length, sizeof length}};
        CK_OBJECT_HANDLE made = 0;
        z.clear();
        const CK_RV rv = f->C_DeriveKey(session, &mechanism, base, t, 6, &made);
        if (rv == CKR_OK) {
            EXPECT_EQ(valueOf(f, session, made, z), CKR_OK);
            f->C_DestroyObject(session, made);
        }
        return rv;
    };
    CK_OBJECT_HANDLE key = handleOf(listed(f, session, CKO_PRIVATE_KEY), "w-d0");
    ASSERT_NE(key, CK_INVALID_HANDLE);
    std::vector<uint8_t> point, z;
    ASSERT_EQ(attributeOf(f, session, handleOf(listed(f, session, CKO_PUBLIC_KEY), "w-d0"), CKA_EC_POINT, point), CKR_OK);
    ASSERT_EQ(derive(key, z), CKR_OK);
    EXPECT_EQ(z, ecdhWith(peer, point));
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string old = "w-d" + std::to_string(round - 1), made = "w-d" + std::to_string(round);
        ASSERT_EQ(writer.ask("destroy " + old), "ok 2");
        ASSERT_EQ(writer.ask("dhpair " + made), "ok");
        EXPECT_EQ(derive(key, z), CKR_KEY_HANDLE_INVALID) << "derived under the handle of a destroyed key";
        key = handleOf(listed(f, session, CKO_PRIVATE_KEY), made);
        ASSERT_NE(key, CK_INVALID_HANDLE) << "the key the other process made is not listed";
        ASSERT_EQ(attributeOf(f, session, handleOf(listed(f, session, CKO_PUBLIC_KEY), made), CKA_EC_POINT, point), CKR_OK);
        ASSERT_EQ(derive(key, z), CKR_OK);
        EXPECT_EQ(z, ecdhWith(peer, point)) << "the secret is not the listed key's";
    }
    EVP_PKEY_free(peer);
    writer.ask("destroy w-d2");
    f->C_Logout(session);
}

// The IAS-ECC family's cards (the notary card is one of them): keys only, their applications
// keep no data objects.
class CORVEX_SUITE_OF(IasEcc, CORVEX_CARD_CHANGES_SUITE) : public ::testing::Test {
protected:
    void inReader(const char* name) {
        const std::string reader = cardemu::VpcdClient::kDefaultReader;
        chipcore::cache::SharedMemoryCache cache({reader}, 0xFFFFFFFF);
        if (cache.isValid()) cache.removeAll(reader);
        card = std::make_unique<corvex::test::CardInReader>(cardemu::makeVpcdCard(name), reader);
        ASSERT_TRUE(card->inserted) << "is pcscd with vpcd running?";
    }
    void TearDown() override { card.reset(); }
    std::unique_ptr<corvex::test::CardInReader> card;
};

const struct {
    const char* card;
    const char* label;
} kIasEccCards[] = {{"iasecc", "Corvex IAS-ECC (User PIN)"}, {"notary", "Corvex Notary (User PIN)"}};

TEST_F(CORVEX_SUITE_OF(IasEcc, CORVEX_CARD_CHANGES_SUITE), KeysAnotherProcessDestroysAndGeneratesAreFollowed) {
    for (const auto& c : kIasEccCards) {
        SCOPED_TRACE(c.card);
        inReader(c.card);
        keysAnotherProcessDestroysAndGeneratesAreFollowed(c.label, cardemu::IasEccCard::kUserPin);
        TearDown();
    }
}

// The PIV editions: the card names its keys and certificates after their slots and containers,
// and keeps no public key objects (each process derives the public key from the private key).
class CORVEX_SUITE_OF(Piv, CORVEX_CARD_CHANGES_SUITE) : public CORVEX_SUITE_OF(IasEcc, CORVEX_CARD_CHANGES_SUITE) {};

const std::string kKweLabel = "KWE & KWE-EP SmartCard (PIN)";

// Every object of the identifier (token and session objects) of the class.
std::vector<CK_OBJECT_HANDLE> ofId(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_OBJECT_CLASS cls, uint8_t id) {
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_ID, &id, 1}};
    std::vector<CK_OBJECT_HANDLE> out;
    if (f->C_FindObjectsInit(session, t, 2) != CKR_OK) return out;
    CK_OBJECT_HANDLE handles[16];
    CK_ULONG n = 0;
    if (f->C_FindObjects(session, handles, 16, &n) == CKR_OK) out.assign(handles, handles + n);
    f->C_FindObjectsFinal(session);
    return out;
}

CK_OBJECT_HANDLE oneOfId(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_OBJECT_CLASS cls, uint8_t id) {
    const std::vector<CK_OBJECT_HANDLE> found = ofId(f, session, cls, id);
    return found.size() == 1 ? found[0] : CK_INVALID_HANDLE;
}

// Key pairs and certificates another process generates, destroys and generates again in the
// retired slots of a KWE card beside this long-lived logged-in process: each is listed here as
// the card holds it, signs with the key whose public key is listed for it (checked by OpenSSL), a
// destroyed key's handle signs no more, and the generating process shows them as every process
// reads them (the card's label), so that following the card never takes its own objects away.
TEST_F(CORVEX_SUITE_OF(Piv, CORVEX_CARD_CHANGES_SUITE), KweKeysAndCertificatesAnotherProcessWritesAreFollowed) {
    inReader("piv-kwe");
    WriterAndReader both;
    ASSERT_EQ(both.start("admin", kKweLabel, cardemu::PivTestCard::kPin), "");
    Writer& writer = both.writer;
    CK_FUNCTION_LIST* f = both.reader->f;
    const CK_SESSION_HANDLE session = both.reader->session;
    const std::vector<uint8_t> digest(32, 0x3C);
    std::vector<uint8_t> sig, point, firstPoint, value;
    EXPECT_EQ(ofId(f, session, CKO_PRIVATE_KEY, 0x82).size(), 0u);

    // A key pair in slot 82, a certificate (of another key) in the container of slot 83.
    ASSERT_EQ(writer.ask("pivpair 82"), "ok");
    ASSERT_EQ(writer.ask("pivcert 83 w-c83"), "ok");
    CK_OBJECT_HANDLE key = oneOfId(f, session, CKO_PRIVATE_KEY, 0x82);
    ASSERT_NE(key, CK_INVALID_HANDLE) << "the key the other process generated is not listed";
    const CK_OBJECT_HANDLE certificate = oneOfId(f, session, CKO_CERTIFICATE, 0x83);
    ASSERT_NE(certificate, CK_INVALID_HANDLE) << "the certificate the other process wrote is not listed";
    EXPECT_EQ(valueOf(f, session, certificate, value), CKR_OK);
    EXPECT_EQ(corvex::test::certificateName(value), "w-c83");
    ASSERT_EQ(attributeOf(f, session, oneOfId(f, session, CKO_PUBLIC_KEY, 0x82), CKA_EC_POINT, firstPoint), CKR_OK);
    ASSERT_EQ(ecdsaSign(f, session, key, digest, sig), CKR_OK);
    EXPECT_TRUE(ecdsaVerifies(firstPoint, digest, sig));
    // The writer's key is the one this process reads: the card's name for it.
    char label[128] = {};
    CK_ATTRIBUTE a{CKA_LABEL, label, sizeof label};
    ASSERT_EQ(f->C_GetAttributeValue(session, key, &a, 1), CKR_OK);
    EXPECT_EQ(writer.ask("labelid 82"), "ok " + std::string(label, a.ulValueLen));
    // A third process changes the card: the writer follows it and keeps its own pair.
    {
        Writer third;
        ASSERT_TRUE(third.start(kKweLabel, cardemu::PivTestCard::kPin));
        ASSERT_EQ(third.ask("admin"), "ok");
        ASSERT_EQ(third.ask("pivpair 84"), "fail " + std::string("000000D1 84")) << "a slot the card does not list";
        ASSERT_EQ(third.ask("pivcert 9E w-c9e"), "ok");
        EXPECT_EQ(writer.ask("kept 82"), "ok") << "following the card took the writer's own key pair away";
    }
    // The third process's log-out ended the card-management key's verification.
    ASSERT_EQ(writer.ask("admin"), "ok");

    // Destroyed there: gone here, its handle signs no more.
    ASSERT_EQ(writer.ask("destroyid 82"), "ok 2");
    ASSERT_EQ(writer.ask("destroyid 83"), "ok 1");
    EXPECT_TRUE(ofId(f, session, CKO_PRIVATE_KEY, 0x82).empty()) << "the destroyed key is still listed";
    EXPECT_TRUE(ofId(f, session, CKO_CERTIFICATE, 0x83).empty()) << "the destroyed certificate is still listed";
    EXPECT_EQ(f->C_GetAttributeValue(session, certificate, &a, 1), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(ecdsaSign(f, session, key, digest, sig), CKR_KEY_HANDLE_INVALID);

    // A new key in the freed slot and one in the next: both listed, each signs with its own key.
    ASSERT_EQ(writer.ask("pivpair 82"), "ok") << "the freed slot is not taken again";
    ASSERT_EQ(writer.ask("pivpair 83"), "ok");
    for (uint8_t id : {uint8_t(0x82), uint8_t(0x83)}) {
        SCOPED_TRACE(static_cast<int>(id));
        const CK_OBJECT_HANDLE made = oneOfId(f, session, CKO_PRIVATE_KEY, id);
        ASSERT_NE(made, CK_INVALID_HANDLE) << "the key the other process generated is not listed";
        EXPECT_NE(made, key);
        ASSERT_EQ(attributeOf(f, session, oneOfId(f, session, CKO_PUBLIC_KEY, id), CKA_EC_POINT, point), CKR_OK);
        EXPECT_NE(point, firstPoint);
        ASSERT_EQ(ecdsaSign(f, session, made, digest, sig), CKR_OK);
        EXPECT_TRUE(ecdsaVerifies(point, digest, sig)) << "the signature does not verify with the key listed for it";
    }
    EXPECT_EQ(ecdsaSign(f, session, key, digest, sig), CKR_KEY_HANDLE_INVALID);
    writer.ask("destroyid 82");
    writer.ask("destroyid 83");
    f->C_Logout(session);
}

// A key the other process generated, as a process started after it reads it: the answer to its
// deletion is the one the card's key container gives every process (the card lets it go once the
// card-management key is verified), the label the card's in the generating process too, and a
// key deleted by the later process is gone for all, its slot free for the next generation.
TEST_F(CORVEX_SUITE_OF(Piv, CORVEX_CARD_CHANGES_SUITE), KweKeyGeneratedElsewhereIsDeletedByALaterProcess) {
    inReader("piv-kwe");
    {
        Writer generating;
        ASSERT_TRUE(generating.start(kKweLabel, cardemu::PivTestCard::kPin));
        ASSERT_EQ(generating.ask("admin"), "ok");
        ASSERT_EQ(generating.ask("pivpair 82"), "ok");
        ASSERT_EQ(generating.ask("pivcert 82 w-c82"), "ok");
    }
    {
        ReaderSession later(kKweLabel, cardemu::PivTestCard::kPin);
        ASSERT_EQ(later.login(), CKR_OK);
        CK_FUNCTION_LIST* f = later.f;
        for (CK_OBJECT_CLASS cls : {CKO_PRIVATE_KEY, CKO_CERTIFICATE}) {
            SCOPED_TRACE(cls);
            const CK_OBJECT_HANDLE h = oneOfId(f, later.session, cls, 0x82);
            ASSERT_NE(h, CK_INVALID_HANDLE);
            CK_BBOOL destroyable = CK_FALSE;
            CK_ATTRIBUTE a{CKA_DESTROYABLE, &destroyable, sizeof destroyable};
            ASSERT_EQ(f->C_GetAttributeValue(later.session, h, &a, 1), CKR_OK);
            EXPECT_EQ(destroyable, CK_TRUE);
        }
    }
    Writer later;
    ASSERT_TRUE(later.start(kKweLabel, cardemu::PivTestCard::kPin));
    ASSERT_EQ(later.ask("admin"), "ok");
    EXPECT_EQ(later.ask("destroyid 82"), "ok 2") << "the later process cannot delete the key and its certificate";
    {
        ReaderSession fresh(kKweLabel, cardemu::PivTestCard::kPin);
        ASSERT_EQ(fresh.login(), CKR_OK);
        EXPECT_TRUE(ofId(fresh.f, fresh.session, CKO_PRIVATE_KEY, 0x82).empty()) << "the deleted key is still on the card";
        EXPECT_TRUE(ofId(fresh.f, fresh.session, CKO_CERTIFICATE, 0x82).empty());
    }
    EXPECT_EQ(later.ask("pivpair 82"), "ok") << "the freed slot is not taken again";
    // Without a slot named, a generation takes the next free retired slot, then finds none.
    EXPECT_EQ(later.ask("pivpair 772D6B"), "ok");
    EXPECT_EQ(later.ask("labelid 83").rfind("ok ", 0), 0u) << "the next free retired slot was not taken";
    char full[64];
    std::snprintf(full, sizeof full, "fail %08lX 772D6B", static_cast<unsigned long>(CKR_TEMPLATE_INCONSISTENT));
    EXPECT_EQ(later.ask("pivpair 772D6B"), full);
    later.ask("destroyid 82");
    later.ask("destroyid 83");
}

// The card lets its key containers and certificates go once the card-management key is verified,
// and that verification is the card's, not a process's: while the writer process holds it, and
// after that process ended, this process, which never verified the key (no log-in at all for a
// public certificate, the user's for a key), must not delete through it. The objects stay on the
// card (a fresh process lists them).
TEST_F(CORVEX_SUITE_OF(Piv, CORVEX_CARD_CHANGES_SUITE), KweDeletionNeedsTheCardManagementKeyOfThisProcess) {
    inReader("piv-kwe");
    auto admin = std::make_unique<Writer>();
    ASSERT_TRUE(admin->start(kKweLabel, cardemu::PivTestCard::kPin));
    ASSERT_EQ(admin->ask("admin"), "ok");
    for (const char* slot : {"82", "83"}) {
        ASSERT_EQ(admin->ask(std::string("pivpair ") + slot), "ok");
        ASSERT_EQ(admin->ask(std::string("pivcert ") + slot + " w-c" + slot), "ok");
    }
    struct Case {
        const char* name;
        CK_OBJECT_CLASS cls;
        uint8_t slot;
        bool userLogin;
        bool adminEnded;
    } const cases[] = {
        {"certificate, no log-in", CKO_CERTIFICATE, 0x82, false, false},
        {"private key, user log-in", CKO_PRIVATE_KEY, 0x82, true, false},
        {"certificate, no log-in, the administrator's process ended", CKO_CERTIFICATE, 0x83, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.adminEnded) {
            admin.reset();
        } else {
            // The writer's verification is in force on the card whatever this process did before.
            ASSERT_EQ(admin->ask("admin"), "ok");
        }
        {
            ReaderSession other(kKweLabel, cardemu::PivTestCard::kPin);
            ASSERT_NE(other.session, 0u);
            if (c.userLogin) {
                ASSERT_EQ(other.login(), CKR_OK);
            }
            const CK_OBJECT_HANDLE h = oneOfId(other.f, other.session, c.cls, c.slot);
            ASSERT_NE(h, CK_INVALID_HANDLE);
            EXPECT_NE(other.f->C_DestroyObject(other.session, h), CKR_OK)
                << "deleted under another process's card-management key";
        }
        ReaderSession fresh(kKweLabel, cardemu::PivTestCard::kPin);
        ASSERT_EQ(fresh.login(), CKR_OK);
        EXPECT_FALSE(ofId(fresh.f, fresh.session, c.cls, c.slot).empty()) << "gone from the card";
    }
}

// The other process destroys the key pair of slot 82 and generates another there (the card names
// it after the slot: same label, same CKA_ID) while this long-lived process does not list: the
// successor is another key all the same. The signature under way on the old key is refused, the
// old handle signs no more, and the public key listed for the slot is the card's new one.
TEST_F(CORVEX_SUITE_OF(Piv, CORVEX_CARD_CHANGES_SUITE), KweKeyMadeAgainInItsSlotIsAnotherKey) {
    inReader("piv-kwe");
    WriterAndReader both;
    ASSERT_EQ(both.start("admin", kKweLabel, cardemu::PivTestCard::kPin), "");
    Writer& writer = both.writer;
    CK_FUNCTION_LIST* f = both.reader->f;
    const CK_SESSION_HANDLE session = both.reader->session;
    const std::vector<uint8_t> digest(32, 0x6B);
    std::vector<uint8_t> sig, before, after;
    ASSERT_EQ(writer.ask("pivpair 82"), "ok");
    const CK_OBJECT_HANDLE key = oneOfId(f, session, CKO_PRIVATE_KEY, 0x82);
    ASSERT_NE(key, CK_INVALID_HANDLE) << "the key the other process generated is not listed";
    ASSERT_EQ(attributeOf(f, session, oneOfId(f, session, CKO_PUBLIC_KEY, 0x82), CKA_EC_POINT, before), CKR_OK);
    ASSERT_EQ(ecdsaSign(f, session, key, digest, sig), CKR_OK);
    ASSERT_TRUE(ecdsaVerifies(before, digest, sig));

    CK_MECHANISM mechanism{CKM_ECDSA, nullptr, 0};
    ASSERT_EQ(f->C_SignInit(session, &mechanism, key), CKR_OK);
    ASSERT_EQ(writer.ask("destroyid 82"), "ok 2");
    ASSERT_EQ(writer.ask("pivpair 82"), "ok") << "the freed slot is not taken again";
    sig.assign(128, 0);
    CK_ULONG length = sig.size();
    const CK_RV underWay =
        f->C_Sign(session, const_cast<uint8_t*>(digest.data()), digest.size(), sig.data(), &length);
    EXPECT_EQ(underWay, CKR_FUNCTION_FAILED) << "a signature under way on a destroyed key";
    EXPECT_EQ(ecdsaSign(f, session, key, digest, sig), CKR_KEY_HANDLE_INVALID);
    char label[128] = {};
    CK_ATTRIBUTE a{CKA_LABEL, label, sizeof label};
    EXPECT_EQ(f->C_GetAttributeValue(session, key, &a, 1), CKR_OBJECT_HANDLE_INVALID);

    const CK_OBJECT_HANDLE madePublic = oneOfId(f, session, CKO_PUBLIC_KEY, 0x82);
    ASSERT_NE(madePublic, CK_INVALID_HANDLE) << "no single public key listed for the slot";
    ASSERT_EQ(attributeOf(f, session, madePublic, CKA_EC_POINT, after), CKR_OK);
    EXPECT_NE(after, before) << "the public key listed is the destroyed one";
    const CK_OBJECT_HANDLE made = oneOfId(f, session, CKO_PRIVATE_KEY, 0x82);
    ASSERT_NE(made, CK_INVALID_HANDLE) << "the key the other process generated is not listed";
    EXPECT_NE(made, key);
    ASSERT_EQ(ecdsaSign(f, session, made, digest, sig), CKR_OK);
    EXPECT_TRUE(ecdsaVerifies(after, digest, sig)) << "the listed public key does not verify the listed private key";
    writer.ask("destroyid 82");
    f->C_Logout(session);
}

// The key pair of slot 82 made again by the other process, this process not listing between:
// the old handles of its private and public key are gone for every call that follows the card
// first, a relabel too (keys the card does not let be relabelled), and the successor is left
// alone.
TEST_F(CORVEX_SUITE_OF(Piv, CORVEX_CARD_CHANGES_SUITE), KweOldKeyHandleIsInvalidForEveryCall) {
    inReader("piv-kwe");
    WriterAndReader both;
    ASSERT_EQ(both.start("admin", kKweLabel, cardemu::PivTestCard::kPin), "");
    Writer& writer = both.writer;
    CK_FUNCTION_LIST* f = both.reader->f;
    const CK_SESSION_HANDLE session = both.reader->session;
    ASSERT_EQ(writer.ask("pivpair 82"), "ok");
    enum Call { Relabel, Copy, Destroy };
    const char* names[] = {"relabel", "copy", "destroy"};
    for (const CK_OBJECT_CLASS cls : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY}) {
        for (const Call call : {Relabel, Copy, Destroy}) {
            SCOPED_TRACE(std::string(names[call]) + (cls == CKO_PRIVATE_KEY ? " private key" : " public key"));
            const CK_OBJECT_HANDLE old = oneOfId(f, session, cls, 0x82);
            ASSERT_NE(old, CK_INVALID_HANDLE);
            char label[128] = {};
            CK_ATTRIBUTE read{CKA_LABEL, label, sizeof label};
            ASSERT_EQ(f->C_GetAttributeValue(session, oneOfId(f, session, CKO_PRIVATE_KEY, 0x82), &read, 1), CKR_OK);
            const std::string cardLabel(label, read.ulValueLen);
            ASSERT_EQ(writer.ask("destroyid 82"), "ok 2");
            ASSERT_EQ(writer.ask("pivpair 82"), "ok");
            std::string stale = "w-stale";
            CK_ATTRIBUTE relabel{CKA_LABEL, stale.data(), stale.size()};
            CK_OBJECT_HANDLE copy = CK_INVALID_HANDLE;
            CK_RV rv = CKR_OK;
            switch (call) {
                case Relabel: rv = f->C_SetAttributeValue(session, old, &relabel, 1); break;
                case Copy: rv = f->C_CopyObject(session, old, &relabel, 1, &copy); break;
                case Destroy: rv = f->C_DestroyObject(session, old); break;
            }
            EXPECT_EQ(rv, CKR_OBJECT_HANDLE_INVALID) << "through the handle of the key made before";
            const CK_OBJECT_HANDLE made = oneOfId(f, session, cls, 0x82);
            ASSERT_NE(made, CK_INVALID_HANDLE) << "the key made again is not listed";
            EXPECT_NE(made, old);
            EXPECT_EQ(writer.ask("labelid 82"), "ok " + cardLabel) << "the successor was changed through the old handle";
        }
    }
    writer.ask("destroyid 82");
    f->C_Logout(session);
}

// The e-Badge keeps its badge containers only: a key pair or certificate the card cannot show is
// refused with a code of the function's list, and none is listed by a process started after.
TEST_F(CORVEX_SUITE_OF(Piv, CORVEX_CARD_CHANGES_SUITE), EBadgeRefusesKeysAndCertificatesItCannotKeep) {
    inReader("ebadge");
    std::string label;
    {
        corvex::test::Pkcs11Module module;
        CK_FUNCTION_LIST* f = module.functionList();
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
        for (CK_SLOT_ID s : corvex::test::readerTokens(f, kReader)) {
            CK_TOKEN_INFO info{};
            if (f->C_GetTokenInfo(s, &info) == CKR_OK && label.empty())
                label = corvex::test::trimmedField(info.label, sizeof info.label);
        }
        f->C_Finalize(nullptr);
    }
    ASSERT_FALSE(label.empty());
    Writer writer;
    ASSERT_TRUE(writer.start(label, cardemu::PivTestCard::kPin));
    ASSERT_EQ(writer.ask("admin"), "ok");
    char expected[64];
    std::snprintf(expected, sizeof expected, "fail %08lX 82", static_cast<unsigned long>(CKR_TEMPLATE_INCONSISTENT));
    EXPECT_EQ(writer.ask("pivpair 82"), expected);
    std::snprintf(expected, sizeof expected, "fail %08lX 82", static_cast<unsigned long>(CKR_DEVICE_MEMORY));
    EXPECT_EQ(writer.ask("pivcert 82 w-c82"), expected);
    ReaderSession fresh(label, cardemu::PivTestCard::kPin);
    ASSERT_EQ(fresh.login(), CKR_OK);
    for (CK_OBJECT_CLASS cls : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY, CKO_CERTIFICATE}) {
        SCOPED_TRACE(cls);
        EXPECT_TRUE(ofId(fresh.f, fresh.session, cls, 0x82).empty());
    }
}

TEST_F(CORVEX_SUITE_OF(IasEcc, CORVEX_CARD_CHANGES_SUITE), KeyMadeAgainUnderItsNamesIsAnotherKey) {
    for (const auto& c : kIasEccCards) {
        SCOPED_TRACE(c.card);
        inReader(c.card);
        keyMadeAgainUnderItsNamesIsAnotherKey(c.label, cardemu::IasEccCard::kUserPin);
        TearDown();
    }
}

TEST_F(CORVEX_SUITE_OF(IasEcc, CORVEX_CARD_CHANGES_SUITE), UnreadObjectsMadeAgainUnderTheirNamesAreOtherObjects) {
    for (const auto& c : kIasEccCards) {
        SCOPED_TRACE(c.card);
        inReader(c.card);
        unreadObjectsMadeAgainAreOtherObjects(c.label, cardemu::IasEccCard::kUserPin, true);
        TearDown();
    }
}

TEST_F(CORVEX_SUITE_OF(IasEcc, CORVEX_CARD_CHANGES_SUITE), ObjectsMadeAgainUnderTheirNamesAreOtherObjects) {
    for (const auto& c : kIasEccCards) {
        SCOPED_TRACE(c.card);
        inReader(c.card);
        objectsMadeAgainUnderTheirNamesAreOtherObjects(c.label, cardemu::IasEccCard::kUserPin, true);
        TearDown();
    }
}

}  // namespace
