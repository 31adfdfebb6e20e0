// A library process of the fault mix: THREADS threads, each with a session of its own on the
// first token of the reader that signs, log in, sign with its EC key, check the signature with
// OpenSSL against the key's certificate and log out, round after round, until SIGTERM. A session
// that the card's going ends is opened again. Every answer of every function is counted, and
// each run of one answer a thread got call after call (a streak) is timed. The counts go to
// REPORT (rewritten every second, so that a SIGKILL loses one second at most); after SIGUSR1 the
// answers are counted apart as well (the settled phase, once the faults ended).
//
//   pkcs11-fault-mix-worker READER PIN THREADS REPORT
//
// REPORT lines:  answer FUNCTION RV N | settled FUNCTION RV N | streak FUNCTION RV CALLS MS AT
//                (the longest streak of that answer, AT its start in ms of the real-time clock)
//                | signatures N wrong N
#include <dlfcn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "pkcs11-library/SigningToken.h"

namespace {

using Clock = std::chrono::steady_clock;

// Loads the PKCS#11 library, runs the signing threads and counts what their calls answered. main
// starts the threads on work() and then only rewrites the report; each thread passes its answers
// through a Calls object of its own, which follows the streaks and notes the answers in the one
// Counts that the threads share. The signal handlers do nothing but set the two flags here, which
// the loops read. On a stop the order matters: the threads are joined, by which time their Calls
// objects have handed over the last streaks, then the library is finalised and the report written
// once more.
volatile sig_atomic_t stopRequested = 0;
volatile sig_atomic_t settledRequested = 0;

void onTerm(int) { stopRequested = 1; }
void onSettled(int) { settledRequested = 1; }

int64_t realMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// calls of 0 marks a streak that has not begun. start is steady time for measuring, startReal is
// wall time for the report.
struct Streak {
    CK_RV rv = CKR_OK;
    int64_t calls = 0;
    Clock::time_point start;
    int64_t startReal = 0;
};

struct Longest {
    int64_t calls = 0;
    int64_t ms = 0;
    int64_t at = 0;
};

class Counts {
public:
    void note(const std::string& function, CK_RV rv) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_answers[{function, rv}];
        if (settledRequested) ++m_settled[{function, rv}];
    }
    void streakEnded(const std::string& function, const Streak& s) {
        if (s.calls == 0) return;
        // A streak lasts until a different answer arrives, not until its last call: a refusal at
        // 100 ms followed by CKR_OK at 125 ms is one call of 25 ms. The time is taken before the
        // lock, so waiting for the mutex adds nothing to it.
        const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - s.start).count();
        std::lock_guard<std::mutex> lock(m_mutex);
        // A new entry starts at zeros; a streak shorter than 1 ms still gets in, because its calls
        // beat 0 at equal ms.
        Longest& l = m_longest[{function, s.rv}];
        if (ms > l.ms || (ms == l.ms && s.calls > l.calls)) l = {s.calls, ms, s.startReal};
    }
    void signature(bool good) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_signatures;
        if (!good) ++m_wrong;
    }
    // The text is put together under the lock and written to disk after it, so the threads do not
    // wait for the file. The temporary name is fixed, so only one thread at a time, here main, may
    // call this.
    void write(const std::string& path) {
        std::string text;
        char line[160];
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto& [key, n] : m_answers) {
                std::snprintf(line, sizeof line, "answer %s 0x%lX %ld\n", key.first.c_str(),
                              static_cast<unsigned long>(key.second), static_cast<long>(n));
                text += line;
            }
            for (const auto& [key, n] : m_settled) {
                std::snprintf(line, sizeof line, "settled %s 0x%lX %ld\n", key.first.c_str(),
                              static_cast<unsigned long>(key.second), static_cast<long>(n));
                text += line;
            }
            for (const auto& [key, l] : m_longest) {
                std::snprintf(line, sizeof line, "streak %s 0x%lX %ld %ld %lld\n", key.first.c_str(),
                              static_cast<unsigned long>(key.second), static_cast<long>(l.calls),
                              static_cast<long>(l.ms), static_cast<long long>(l.at));
                text += line;
            }
            std::snprintf(line, sizeof line, "signatures %ld wrong %ld\n", static_cast<long>(m_signatures),
                          static_cast<long>(m_wrong));
            text += line;
        }
        // The stream is closed by its block before the rename, and rename swaps the file in one
        // step. A reader, or a SIGKILL in the middle of writing, thus leaves or finds a whole
        // report, the previous one or the new one.
        const std::string temporary = path + ".new";
        {
            std::ofstream out(temporary, std::ios::trunc);
            out << text;
        }
        std::rename(temporary.c_str(), path.c_str());
    }

private:
    using Key = std::pair<std::string, CK_RV>;
    std::mutex m_mutex;
    std::map<Key, int64_t> m_answers;
    std::map<Key, int64_t> m_settled;
    std::map<Key, Longest> m_longest;
    int64_t m_signatures = 0;
    int64_t m_wrong = 0;
};

// One thread's calls: each answer counted, the current streak of each function followed.
class Calls {
public:
    explicit Calls(Counts& counts) : m_counts(counts) {}
    // Streaks still running when the thread ends are handed over here; without this a refusal that
    // lasted to the end would be missing from the report.
    ~Calls() {
        for (const auto& [function, s] : m_streaks) m_counts.streakEnded(function, s);
    }
    // Returns rv unchanged, so a call can be wrapped where its answer is tested. Streaks are kept
    // per function: CKR_OK, CKR_OK and then a refusal from C_Login end a streak of 2 and begin one
    // of 1, whatever C_Sign answered in between.
    CK_RV operator()(const std::string& function, CK_RV rv) {
        m_counts.note(function, rv);
        Streak& s = m_streaks[function];
        if (s.calls == 0 || s.rv != rv) {
            m_counts.streakEnded(function, s);
            s = {rv, 0, Clock::now(), realMs()};
        }
        ++s.calls;
        return rv;
    }

private:
    Counts& m_counts;
    std::map<std::string, Streak> m_streaks;
};

// A PKCS#11 ECDSA signature is r and s side by side in equal halves, 32 bytes each for a P-256
// key, while EVP_DigestVerify wants them as DER, so they are repacked first. The SHA-256 digest is
// made here from data, to match CKM_ECDSA_SHA256 on the signing side.
bool verified(EVP_PKEY* key, const std::vector<CK_BYTE>& data, const std::vector<CK_BYTE>& raw) {
    ECDSA_SIG* sig = ECDSA_SIG_new();
    const int half = static_cast<int>(raw.size() / 2);
    // sig takes over both numbers, and ECDSA_SIG_free frees them with it.
    ECDSA_SIG_set0(sig, BN_bin2bn(raw.data(), half, nullptr), BN_bin2bn(raw.data() + half, half, nullptr));
    unsigned char* der = nullptr;
    const int length = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = length > 0 && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, der, static_cast<std::size_t>(length), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    OPENSSL_free(der);
    return ok;
}

// The session's EC signing key that needs no log-in per signature, and its certificate's key.
CK_RV findKey(CK_FUNCTION_LIST* f, Calls& call, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE& key,
              std::shared_ptr<EVP_PKEY>& publicKey) {
    auto find = [&](CK_ATTRIBUTE* t, CK_ULONG count, std::vector<CK_OBJECT_HANDLE>& out) {
        out.assign(16, 0);
        CK_ULONG n = 0;
        CK_RV rv = call("C_FindObjectsInit", f->C_FindObjectsInit(session, t, count));
        if (rv != CKR_OK) return rv;
        rv = call("C_FindObjects", f->C_FindObjects(session, out.data(), out.size(), &n));
        // Runs after a failed C_FindObjects too; a search left open would make the next
        // C_FindObjectsInit on this session answer CKR_OPERATION_ACTIVE.
        f->C_FindObjectsFinal(session);
        out.resize(rv == CKR_OK ? n : 0);
        return rv;
    };
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_KEY_TYPE type = CKK_EC;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}};
    std::vector<CK_OBJECT_HANDLE> keys;
    if (const CK_RV rv = find(t, 2, keys); rv != CKR_OK) return rv;
    for (CK_OBJECT_HANDLE k : keys) {
        CK_BBOOL sign = CK_FALSE, always = CK_FALSE;
        CK_BYTE id[64];
        CK_ATTRIBUTE a[] = {{CKA_SIGN, &sign, sizeof sign},
                            {CKA_ALWAYS_AUTHENTICATE, &always, sizeof always},
                            {CKA_ID, id, sizeof id}};
        CK_RV rv = call("C_GetAttributeValue", f->C_GetAttributeValue(session, k, a, 3));
        if (rv != CKR_OK) return rv;
        if (!sign || always) continue;
        CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
        // The id is searched with the length that C_GetAttributeValue wrote back, not with the 64
        // bytes of the buffer.
        CK_ATTRIBUTE c[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass}, {CKA_ID, id, a[2].ulValueLen}};
        std::vector<CK_OBJECT_HANDLE> certificates;
        if ((rv = find(c, 2, certificates)) != CKR_OK) return rv;
        // Without exactly one certificate of that id the public key is unknown or ambiguous, so
        // the next key is tried.
        if (certificates.size() != 1) continue;
        // The first call, with a null pointer, only asks for the length; the second fills the
        // buffer.
        CK_ATTRIBUTE value{CKA_VALUE, nullptr, 0};
        if ((rv = call("C_GetAttributeValue", f->C_GetAttributeValue(session, certificates[0], &value, 1))) != CKR_OK)
            return rv;
        std::vector<CK_BYTE> der(value.ulValueLen);
        value.pValue = der.data();
        if ((rv = call("C_GetAttributeValue", f->C_GetAttributeValue(session, certificates[0], &value, 1))) != CKR_OK)
            return rv;
        const unsigned char* p = der.data();
        X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        if (x509 == nullptr) continue;
        // X509_get_pubkey returns a reference of its own, which outlives the certificate freed on
        // the next line.
        publicKey.reset(X509_get_pubkey(x509), EVP_PKEY_free);
        X509_free(x509);
        if (!publicKey) continue;
        key = k;
        return CKR_OK;
    }
    // Set here when no key fits, so it appears in no count; work() treats it as a refusal and
    // begins a new session.
    return CKR_KEY_HANDLE_INVALID;
}

// In PKCS#11 the log-in belongs to the whole process, not to one session. So another thread's
// log-in makes C_Login answer CKR_USER_ALREADY_LOGGED_IN, and another's C_Logout can strike
// between this thread's log-in and its C_Sign; such a refusal costs the session, and the next
// round starts over. A session of 0 means that none is open.
void work(CK_FUNCTION_LIST* f, const std::string& reader, const std::string& pin, int thread, Counts& counts) {
    Calls call(counts);
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE key = 0;
    std::shared_ptr<EVP_PKEY> publicKey;
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
    // The key handle goes with the session and is looked up again in the next one.
    auto drop = [&] {
        if (session != 0) f->C_CloseSession(session);
        session = 0;
        key = 0;
    };
    for (uint32_t round = 0; !stopRequested; ++round) {
        if (session == 0) {
            CK_ULONG count = 0;
            if (call("C_GetSlotList", f->C_GetSlotList(CK_TRUE, nullptr, &count)) != CKR_OK) {
                pause();
                continue;
            }
            const std::vector<CK_SLOT_ID> slots = corvex::test::readerTokens(f, reader);
            if (slots.empty()) {
                pause();
                continue;
            }
            if (call("C_OpenSession",
                     f->C_OpenSession(slots.front(), CKF_SERIAL_SESSION, nullptr, nullptr, &session)) != CKR_OK) {
                session = 0;
                pause();
                continue;
            }
        }
        const CK_RV login = call("C_Login", corvex::test::loginAs(f, session, CKU_USER, pin));
        if (login != CKR_OK && login != CKR_USER_ALREADY_LOGGED_IN) {
            // A session the card's going ended (or any other refusal): a new one next round.
            drop();
            pause();
            continue;
        }
        // Looked up after the log-in, since private objects are visible only then, and once per
        // session.
        CK_RV rv = key == 0 ? findKey(f, call, session, key, publicKey) : CKR_OK;
        if (rv == CKR_OK) {
            // The first four bytes are the round, lowest byte first, and the other 28 the thread
            // number: round 258 in thread 1 gives 02 01 00 00, then 01 to the end. With new data
            // each round, a signature left from the round before does not verify.
            std::vector<CK_BYTE> data(32, static_cast<CK_BYTE>(thread));
            for (int i = 0; i < 4; ++i) data[i] = static_cast<CK_BYTE>(round >> (8 * i));
            std::vector<CK_BYTE> signature(256);
            CK_ULONG length = signature.size();
            CK_MECHANISM mechanism{CKM_ECDSA_SHA256, nullptr, 0};
            rv = call("C_SignInit", f->C_SignInit(session, &mechanism, key));
            if (rv == CKR_OK) rv = call("C_Sign", f->C_Sign(session, data.data(), data.size(), signature.data(), &length));
            if (rv == CKR_OK) {
                // Cut to the real length, because verified() splits the signature in the middle.
                signature.resize(length);
                counts.signature(verified(publicKey.get(), data, signature));
            }
        }
        // Tried after a failed signature as well. CKR_USER_NOT_LOGGED_IN is accepted, as another
        // thread may have logged the process out first.
        const CK_RV logout = call("C_Logout", f->C_Logout(session));
        if (rv != CKR_OK || (logout != CKR_OK && logout != CKR_USER_NOT_LOGGED_IN)) {
            drop();
            pause();
        }
    }
    drop();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: pkcs11-fault-mix-worker READER PIN THREADS REPORT\n");
        return 2;
    }
    const std::string reader = argv[1], pin = argv[2], report = argv[4];
    const int threads = std::max(1, std::atoi(argv[3]));
    struct sigaction term{};
    term.sa_handler = onTerm;
    ::sigaction(SIGTERM, &term, nullptr);
    ::sigaction(SIGINT, &term, nullptr);
    struct sigaction settled{};
    settled.sa_handler = onSettled;
    ::sigaction(SIGUSR1, &settled, nullptr);

    void* library = ::dlopen(CORVEX_PKCS11_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    auto get = library ? reinterpret_cast<CK_C_GetFunctionList>(::dlsym(library, "C_GetFunctionList")) : nullptr;
    CK_FUNCTION_LIST* f = nullptr;
    CK_C_INITIALIZE_ARGS args{};
    // The threads call the library at the same time, which PKCS#11 allows only when locking was
    // asked for here.
    args.flags = CKF_OS_LOCKING_OK;
    if (!get || get(&f) != CKR_OK || f->C_Initialize(&args) != CKR_OK) {
        std::fprintf(stderr, "the library does not initialise\n");
        return 1;
    }
    Counts counts;
    counts.write(report);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) workers.emplace_back(work, f, reader, pin, t, std::ref(counts));
    while (!stopRequested) {
        // Ten short sleeps instead of one of a second: a SIGTERM is noticed within about 100 ms.
        for (int i = 0; i < 10 && !stopRequested; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        counts.write(report);
    }
    for (std::thread& t : workers) t.join();
    f->C_Finalize(nullptr);
    counts.write(report);
    return 0;
}
