// Load on the PKCS#15 card through pcscd with no UI host installed: several library processes,
// each with one login shared by its threads, signing while one thread logs out and in again.
// A signature that meets the logout cannot ask for the PIN: it must answer a standard code, and
// nothing may reach the application's standard output or error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cardemu/Pkcs15TestCard.h"
#include "cardemu/VpcdClient.h"
#include "pkcs11-library/ChildOutput.h"
#include "pkcs11-library/Pkcs11Module.h"

namespace {

using cardemu::VpcdClient;
using Clock = std::chrono::steady_clock;

const std::string kReader = VpcdClient::kDefaultReader;
constexpr int kProcesses = 3;
constexpr int kSigners = 3;
constexpr auto kRunTime = std::chrono::seconds(3);

// What a signer or the logout thread may be answered while the login comes and goes: the key is
// not visible while logged out (its handle held across a log-out names no object again), and a
// signature whose log-in went meanwhile, here or in another process sharing the card, is refused
// as not logged in. Never another key, a failed function or a general error.
const std::set<CK_RV> kExpected = {CKR_OK,
                                   CKR_USER_NOT_LOGGED_IN,
                                   CKR_USER_ALREADY_LOGGED_IN,
                                   CKR_OPERATION_NOT_INITIALIZED,
                                   CKR_KEY_HANDLE_INVALID};

// The slot of the reader whose token holds an EC private key, and that key's handle (found with
// the user logged in on the session given back). What went wrong is added to why.
bool findKey(CK_FUNCTION_LIST* f, CK_SLOT_ID& slot, CK_SESSION_HANDLE& session, CK_OBJECT_HANDLE& key,
             std::string& why) {
    // The second token of the card may come between the count and the list (another process
    // held the card while this one read it): the list is asked again, as a client does.
    std::vector<CK_SLOT_ID> slots;
    CK_RV rv = CKR_BUFFER_TOO_SMALL;
    for (int round = 0; round < 5 && rv == CKR_BUFFER_TOO_SMALL; ++round) {
        CK_ULONG count = 0;
        if (rv = f->C_GetSlotList(CK_TRUE, nullptr, &count); rv != CKR_OK) break;
        slots.resize(count);
        rv = f->C_GetSlotList(CK_TRUE, slots.data(), &count);
        slots.resize(count);
    }
    if (rv != CKR_OK) {
        why += " C_GetSlotList " + std::to_string(rv);
        return false;
    }
    for (CK_SLOT_ID s : slots) {
        CK_SLOT_INFO info{};
        if (const CK_RV rv = f->C_GetSlotInfo(s, &info); rv != CKR_OK) {
            why += " C_GetSlotInfo " + std::to_string(rv);
            continue;
        }
        const std::string description(reinterpret_cast<char*>(info.slotDescription), sizeof info.slotDescription);
        if (description.rfind(kReader, 0) != 0) {
            why += " other reader [" + description + "]";
            continue;
        }
        CK_SESSION_HANDLE h = 0;
        if (const CK_RV rv = f->C_OpenSession(s, CKF_SERIAL_SESSION, nullptr, nullptr, &h); rv != CKR_OK) {
            why += " C_OpenSession " + std::to_string(rv);
            continue;
        }
        std::string pin = cardemu::Pkcs15TestCard::kUserPin;
        const CK_RV login = f->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
        if (login != CKR_OK) why += " C_Login " + std::to_string(login);
        if (login == CKR_OK) {
            CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
            CK_KEY_TYPE type = CKK_EC;
            CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}};
            CK_ULONG n = 0;
            if (f->C_FindObjectsInit(h, t, 2) == CKR_OK && f->C_FindObjects(h, &key, 1, &n) == CKR_OK && n == 1) {
                f->C_FindObjectsFinal(h);
                slot = s;
                session = h;
                return true;
            }
            f->C_FindObjectsFinal(h);
            // What the token shows instead: its objects by class.
            CK_ULONG found = 0;
            std::map<CK_OBJECT_CLASS, int> classes;
            CK_OBJECT_HANDLE object = 0;
            if (f->C_FindObjectsInit(h, nullptr, 0) == CKR_OK) {
                while (f->C_FindObjects(h, &object, 1, &found) == CKR_OK && found == 1) {
                    CK_OBJECT_CLASS c = 0;
                    CK_ATTRIBUTE a{CKA_CLASS, &c, sizeof c};
                    ++classes[f->C_GetAttributeValue(h, object, &a, 1) == CKR_OK ? c : ~0UL];
                }
                f->C_FindObjectsFinal(h);
            }
            why += " slot " + std::to_string(s) + ":";
            for (const auto& [c, n] : classes) why += " class " + std::to_string(c) + " x" + std::to_string(n);
            f->C_Logout(h);
        }
        f->C_CloseSession(h);
    }
    return false;
}

// One library process: its exit status is 0 when every answer was expected and at least one
// signature was made; the unexpected answers go to the report descriptor as hexadecimal lines.
[[noreturn]] void runProcess(int report) {
    corvex::test::Pkcs11Module module;
    CK_FUNCTION_LIST* f = module.loaded() ? module.functionList() : nullptr;
    if (f == nullptr || f->C_Initialize(nullptr) != CKR_OK) ::_exit(2);
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE login = 0;
    CK_OBJECT_HANDLE key = 0;
    std::string why;
    if (!findKey(f, slot, login, key, why)) {
        CK_ULONG tokens = 0;
        const CK_RV rv = f->C_GetSlotList(CK_TRUE, nullptr, &tokens);
        const std::string line = "no signing key found: C_GetSlotList " + std::to_string(rv) + ", " +
                                 std::to_string(tokens) + " token(s)" + why + "\n";
        if (::write(report, line.data(), line.size()) < 0) ::_exit(5);
        ::_exit(3);
    }
    std::mutex mutex;
    std::set<std::pair<std::string, CK_RV>> unexpected;
    auto note = [&](const char* call, CK_RV rv) {
        if (kExpected.count(rv)) return;
        std::lock_guard<std::mutex> lock(mutex);
        unexpected.insert({call, rv});
    };
    std::atomic<int> signatures{0};
    // A loaded machine may leave a process no signature in the run time: it goes on until its
    // first one, for a while.
    const auto until = Clock::now() + kRunTime;
    const auto latest = until + std::chrono::seconds(20);
    auto running = [&] { return Clock::now() < until || (signatures == 0 && Clock::now() < latest); };
    std::vector<std::thread> threads;
    for (int i = 0; i < kSigners; ++i) {
        threads.emplace_back([&] {
            CK_SESSION_HANDLE h = 0;
            if (f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h) != CKR_OK) return note("C_OpenSession", CKR_GENERAL_ERROR);
            std::vector<CK_BYTE> data(32, 0x33), signature(256);
            // Each log-in gives the private key a handle of its own: after a refused handle the
            // signer looks the key up again (found while the user is logged in).
            CK_OBJECT_HANDLE mine = key;
            auto findAgain = [&] {
                CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
                CK_KEY_TYPE type = CKK_EC;
                CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}};
                CK_ULONG n = 0;
                CK_OBJECT_HANDLE found = 0;
                if (f->C_FindObjectsInit(h, t, 2) != CKR_OK) return;
                if (f->C_FindObjects(h, &found, 1, &n) == CKR_OK && n == 1) mine = found;
                f->C_FindObjectsFinal(h);
            };
            while (running()) {
                CK_MECHANISM mechanism{CKM_ECDSA_SHA256, nullptr, 0};
                CK_RV rv = f->C_SignInit(h, &mechanism, mine);
                note("C_SignInit", rv);
                if (rv == CKR_KEY_HANDLE_INVALID) findAgain();
                if (rv != CKR_OK) continue;
                CK_ULONG length = signature.size();
                rv = f->C_Sign(h, data.data(), data.size(), signature.data(), &length);
                note("C_Sign", rv);
                if (rv == CKR_OK) ++signatures;
            }
            f->C_CloseSession(h);
        });
    }
    threads.emplace_back([&] {
        std::string pin = cardemu::Pkcs15TestCard::kUserPin;
        auto logIn = [&] {
            note("C_Login", f->C_Login(login, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size()));
        };
        while (Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            note("C_Logout", f->C_Logout(login));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            logIn();
        }
        // Ends logged in: a signer still waiting for its first signature gets it. Another
        // process's last log-out may still end this one's log-in (an operation never outlives
        // the log-in it began under), so the process logs in again while it has none.
        while (signatures == 0 && Clock::now() < latest) {
            CK_SESSION_INFO info{};
            if (f->C_GetSessionInfo(login, &info) == CKR_OK && info.state != CKS_RO_USER_FUNCTIONS &&
                info.state != CKS_RW_USER_FUNCTIONS)
                logIn();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    for (std::thread& t : threads) t.join();
    f->C_Finalize(nullptr);
    std::string lines;
    for (const auto& [call, rv] : unexpected) {
        char line[64];
        std::snprintf(line, sizeof line, "%s 0x%lX\n", call.c_str(), static_cast<unsigned long>(rv));
        lines += line;
    }
    if (!lines.empty() && ::write(report, lines.data(), lines.size()) < 0) ::_exit(5);
    ::_exit(!unexpected.empty() ? 1 : signatures == 0 ? 4 : 0);
}

}  // namespace

TEST(LoadPcscd, LogoutRacingSignaturesWithoutUIHost) {
    VpcdClient client(std::make_shared<cardemu::Pkcs15TestCard>());
    ASSERT_TRUE(client.insertAndWait(kReader, std::chrono::seconds(15)))
        << "is pcscd with vpcd running?";
    struct Child {
        pid_t pid;
        int output;  // the child's standard output and error
        int report;
    };
    std::vector<Child> children;
    for (int i = 0; i < kProcesses; ++i) {
        const int output = corvex::test::scratchFile();
        const int report = corvex::test::scratchFile();
        ASSERT_TRUE(output >= 0 && report >= 0);
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::dup2(output, STDOUT_FILENO);
            ::dup2(output, STDERR_FILENO);
            ::alarm(60);
            runProcess(report);
        }
        children.push_back({pid, output, report});
    }
    for (const Child& c : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(c.pid, &status, 0), c.pid);
        EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "unexpected answers:\n" << corvex::test::readFd(c.report);
        EXPECT_EQ(corvex::test::readFd(c.output), "") << "written to the application's standard output or error";
        ::close(c.output);
        ::close(c.report);
    }
    client.remove();
    VpcdClient::waitForCard(kReader, false, std::chrono::seconds(15));
}
