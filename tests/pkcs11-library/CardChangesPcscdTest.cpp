// A process that keeps one C_Initialize beside another library process that creates and
// destroys data objects and certificates on a card that can be written (the PKCS#15 card, the
// maker's card line): each listing shows what the card holds at that time, a value read belongs
// to the object it was read for (the card reuses the files of destroyed objects), and a handle of
// an object that is gone answers CKR_OBJECT_HANDLE_INVALID.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cardemu/Pkcs15TestCard.h"
#include "cardemu/VeritraTestCard.h"
#include "cardemu/VpcdClient.h"
#include "pkcs11-library/CardChanges.h"
#include "pkcs11-library/CardInReader.h"
#include "pkcs11-library/Pkcs11Module.h"
#include "pkcs11-library/SigningToken.h"

namespace {

using cardemu::VpcdClient;

const std::string kReader = VpcdClient::kDefaultReader;

// The writer process, driven a command at a time over pipes.
class Writer {
public:
    // Logged in on the token of that label with that PIN.
    bool start(const std::string& tokenLabel, const char* pin) {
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
    followsAnotherProcessCreatingAndDestroying("Corvex Test Card (User PIN)", cardemu::Pkcs15TestCard::kUserPin);
}

// The maker's card line keeps no time of its last update.
class CORVEX_SUITE_OF(Veritra, CORVEX_CARD_CHANGES_SUITE)
    : public corvex::test::FreshCardInReader<cardemu::VeritraTestCard> {};

TEST_F(CORVEX_SUITE_OF(Veritra, CORVEX_CARD_CHANGES_SUITE), LongLivedReaderFollowsAnotherProcessCreatingAndDestroying) {
    followsAnotherProcessCreatingAndDestroying("Veritra Test Card (User PIN)", cardemu::VeritraTestCard::kUserPin);
}

}  // namespace
