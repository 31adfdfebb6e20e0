// The card pulled and put back, again and again, while sixteen threads of a fresh library process
// log in and sign on it through pcscd: the reader watcher disconnects the card while the threads
// talk to it. Each process must end cleanly with nothing on its standard output or error (the
// sanitizer build writes its reports there), and a log-in or a signature during a pull answers
// that the card went away, never a failure of the function or a state of the PIN.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cardemu/IasEccCard.h"
#include "cardemu/PivTestCard.h"
#include "cardemu/Pkcs15TestCard.h"
#include "cardemu/VpcdCards.h"
#include "cardemu/VpcdClient.h"
#include "pkcs11-library/ChildOutput.h"
#include "pkcs11-library/Pkcs11Module.h"

namespace {

using cardemu::VpcdClient;
using Clock = std::chrono::steady_clock;

const std::string kReader = VpcdClient::kDefaultReader;
constexpr int kSigners = 16;
constexpr int kPullsPerProcess = 6;
// The whole test stops starting processes after this; a loaded machine runs fewer of them.
constexpr auto kTestTime = std::chrono::seconds(40);
constexpr int kMaxProcesses = 8;

// A log-in meets the card present or gone: the standard's answers for a card that went.
const std::set<CK_RV> kLoginExpected = {CKR_OK,
                                        CKR_USER_ALREADY_LOGGED_IN,
                                        CKR_DEVICE_REMOVED,
                                        CKR_TOKEN_NOT_PRESENT,
                                        CKR_SESSION_HANDLE_INVALID,
                                        CKR_SESSION_CLOSED};
// A signature's start and the signature: the same, or the log-in or the key gone with the card.
const std::set<CK_RV> kSignExpected = {CKR_OK,
                                       CKR_DEVICE_REMOVED,
                                       CKR_TOKEN_NOT_PRESENT,
                                       CKR_SESSION_HANDLE_INVALID,
                                       CKR_SESSION_CLOSED,
                                       CKR_USER_NOT_LOGGED_IN,
                                       CKR_KEY_HANDLE_INVALID};

struct Card {
    const char* name;
    std::function<std::shared_ptr<cardemu::Card>()> make;
    const char* pin;
};

const Card kCards[] = {
    {"PKCS#15", [] { return std::make_shared<cardemu::Pkcs15TestCard>(); }, cardemu::Pkcs15TestCard::kUserPin},
    {"PIV", [] { return std::make_shared<cardemu::PivTestCard>(); }, cardemu::PivTestCard::kPin},
    {"IAS-ECC", [] { return cardemu::makeVpcdCard("iasecc"); }, cardemu::IasEccCard::kUserPin},
    {"PIV over OPACITY", [] { return cardemu::makeVpcdCard("piv-sm"); }, cardemu::PivTestCard::kPin},
};

// The first slot of the reader with a token; 0 when none comes within the time.
CK_SLOT_ID readerSlot(CK_FUNCTION_LIST* f) {
    for (const auto until = Clock::now() + std::chrono::seconds(20); Clock::now() < until;) {
        CK_ULONG count = 0;
        if (f->C_GetSlotList(CK_TRUE, nullptr, &count) == CKR_OK && count > 0) {
            std::vector<CK_SLOT_ID> slots(count);
            if (f->C_GetSlotList(CK_TRUE, slots.data(), &count) == CKR_OK) {
                for (CK_ULONG i = 0; i < count; ++i) {
                    CK_SLOT_INFO info{};
                    if (f->C_GetSlotInfo(slots[i], &info) != CKR_OK) continue;
                    const std::string description(reinterpret_cast<char*>(info.slotDescription),
                                                  sizeof info.slotDescription);
                    if (description.rfind(kReader + " ", 0) == 0 && description.find('#') == std::string::npos)
                        return slots[i];
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

// An EC private key that signs without a log-in of its own per signature; 0 when none.
CK_OBJECT_HANDLE signingKey(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h) {
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_KEY_TYPE type = CKK_EC;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}};
    if (f->C_FindObjectsInit(h, t, 2) != CKR_OK) return 0;
    CK_OBJECT_HANDLE keys[8];
    CK_ULONG n = 0;
    const CK_RV rv = f->C_FindObjects(h, keys, 8, &n);
    f->C_FindObjectsFinal(h);
    if (rv != CKR_OK) return 0;
    for (CK_ULONG i = 0; i < n; ++i) {
        CK_BBOOL sign = CK_FALSE, always = CK_FALSE;
        CK_ATTRIBUTE a[] = {{CKA_SIGN, &sign, sizeof sign}, {CKA_ALWAYS_AUTHENTICATE, &always, sizeof always}};
        if (f->C_GetAttributeValue(h, keys[i], a, 2) == CKR_OK && sign && !always) return keys[i];
    }
    return 0;
}

// One library process: signers log in and sign until the parent writes to control; the answers
// outside the expected ones go to report. Exit status 0 when all were expected and at
// least one signature was made.
[[noreturn]] void runProcess(const Card& card, int control, int started, int report) {
    corvex::test::Pkcs11Module module;
    CK_FUNCTION_LIST* f = module.loaded() ? module.functionList() : nullptr;
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    if (f == nullptr || f->C_Initialize(&args) != CKR_OK) ::_exit(2);
    const CK_SLOT_ID slot = readerSlot(f);
    if (slot == 0) ::_exit(3);
    std::atomic<bool> running{true};
    std::atomic<int> signatures{0};
    std::mutex mutex;
    std::set<std::pair<std::string, CK_RV>> unexpected;
    auto check = [&](const char* function, CK_RV rv, const std::set<CK_RV>& expected) {
        if (expected.count(rv)) return;
        std::lock_guard<std::mutex> lock(mutex);
        unexpected.emplace(function, rv);
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kSigners; ++i) {
        threads.emplace_back([&] {
            std::string pin = card.pin;
            std::vector<CK_BYTE> data(32, 0x5A), signature(256);
            CK_SESSION_HANDLE h = 0;
            while (running) {
                if (h == 0 && f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h) != CKR_OK) {
                    h = 0;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    continue;
                }
                const CK_RV login = f->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
                check("C_Login", login, kLoginExpected);
                const CK_OBJECT_HANDLE key =
                    login == CKR_OK || login == CKR_USER_ALREADY_LOGGED_IN ? signingKey(f, h) : 0;
                bool signing = key != 0;
                for (int k = 0; signing && k < 20 && running; ++k) {
                    CK_MECHANISM mechanism{CKM_ECDSA_SHA256, nullptr, 0};
                    CK_ULONG length = signature.size();
                    const CK_RV init = f->C_SignInit(h, &mechanism, key);
                    check("C_SignInit", init, kSignExpected);
                    const CK_RV sign = init == CKR_OK
                                           ? f->C_Sign(h, data.data(), data.size(), signature.data(), &length)
                                           : init;
                    if (init == CKR_OK) check("C_Sign", sign, kSignExpected);
                    signing = sign == CKR_OK;
                    if (signing && ++signatures == 1 && ::write(started, "s", 1) < 0) ::_exit(5);
                }
                // The card went (or the key with it): a new session on the card that is there.
                if (!signing) {
                    f->C_CloseSession(h);
                    h = 0;
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
            if (h != 0) f->C_CloseSession(h);
        });
    }
    char byte = 0;
    while (::read(control, &byte, 1) < 0 && errno == EINTR) {
    }
    running = false;
    for (std::thread& t : threads) t.join();
    f->C_Finalize(nullptr);
    std::string lines;
    for (const auto& [function, rv] : unexpected) {
        char line[64];
        std::snprintf(line, sizeof line, "%s 0x%lX\n", function.c_str(), static_cast<unsigned long>(rv));
        lines += line;
    }
    if (!lines.empty() && ::write(report, lines.data(), lines.size()) < 0) ::_exit(5);
    ::_exit(!unexpected.empty() ? 1 : signatures == 0 ? 4 : 0);
}

bool waitReadable(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1;
}

}  // namespace

TEST(CardPullPcscd, PullsDuringThreadedSigningInFreshProcesses) {
    std::mt19937 random(std::random_device{}());
    const auto until = Clock::now() + kTestTime;
    int processes = 0, pulls = 0;
    // Each card at least once; more while there is time.
    const int cards = static_cast<int>(std::size(kCards));
    while (processes < kMaxProcesses && (processes < cards || Clock::now() < until)) {
        const Card& card = kCards[processes++ % std::size(kCards)];
        VpcdClient client(card.make());
        ASSERT_TRUE(client.insertAndWait(kReader, std::chrono::seconds(15))) << "is pcscd with vpcd running?";
        int control[2], started[2];
        ASSERT_EQ(::pipe(control), 0);
        ASSERT_EQ(::pipe(started), 0);
        const int output = corvex::test::scratchFile();
        const int report = corvex::test::scratchFile();
        ASSERT_TRUE(output >= 0 && report >= 0);
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(control[1]);
            ::close(started[0]);
            ::dup2(output, STDOUT_FILENO);
            ::dup2(output, STDERR_FILENO);
            ::alarm(120);
            runProcess(card, control[0], started[1], report);
        }
        ::close(control[0]);
        ::close(started[1]);
        // Pulls once the threads sign; the card comes back a moment later, before or after the
        // watcher has seen it go.
        if (waitReadable(started[0], std::chrono::seconds(60))) {
            for (int i = 0; i < kPullsPerProcess; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 250));
                client.remove();
                ++pulls;
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 200));
                ASSERT_TRUE(client.insertAndWait(kReader, std::chrono::seconds(15)));
            }
            // A while with the card there, so the last pull's answers come in.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        if (::write(control[1], "q", 1) < 0) ADD_FAILURE() << "control pipe";
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status)) << card.name << ": signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0) << card.name << ": unexpected answers:\n" << corvex::test::readFd(report);
        EXPECT_EQ(corvex::test::readFd(output), "") << card.name << ": written to the application's standard output or error";
        for (int fd : {control[1], started[0], output, report}) ::close(fd);
        client.remove();
        VpcdClient::waitForCard(kReader, false, std::chrono::seconds(15));
        if (HasFailure()) break;
    }
    std::printf("%d processes, %d pulls\n", processes, pulls);
}
