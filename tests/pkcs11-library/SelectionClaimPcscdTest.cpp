// Two library processes over the PKCS#15 card in the vpcd reader of a real pcscd: one logs in
// and keeps the selection claim of the reader's record, the other makes its tokens in between.
// The first one's signature must find the card at its application, however the second one's
// token creation left it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cardemu/Pkcs15TestCard.h"
#include "cardemu/VpcdCards.h"
#include "cardemu/VpcdClient.h"
#include "chipcore/cache/SharedMemoryCache.h"
#include "chipcore/core/Conversions.h"
#include "pkcs11-library/Pkcs11Module.h"

namespace {

using cardemu::Bytes;
using cardemu::VpcdClient;

const std::string kReader = VpcdClient::kDefaultReader;

// Stops the process named by stopped() at the first SELECT the card gets once armed, before it
// has the answer: that process then stays where its SELECT left the card, and in the reader
// transaction it holds, if any, until it is continued.
class StopAtSelect : public cardemu::CardWrapper {
public:
    using CardWrapper::CardWrapper;
    Bytes process(const Bytes& apdu) override {
        if (m_armed && apdu.size() > 1 && apdu[1] == 0xA4) {
            m_armed = false;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (m_target == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (m_target != 0 && ::kill(m_target, SIGSTOP) == 0) m_stopped = true;
        }
        return CardWrapper::process(apdu);
    }
    void arm() { m_armed = true; }
    void target(pid_t pid) { m_target = pid; }
    bool stopped() const { return m_stopped; }

private:
    std::atomic<bool> m_armed{false};
    std::atomic<pid_t> m_target{0};
    std::atomic<bool> m_stopped{false};
};

std::string text(const CK_UTF8CHAR* field, std::size_t size) {
    std::string s(reinterpret_cast<const char*>(field), size);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

TEST(SelectionClaimPcscd, TokenCreationOfAnotherProcessLeavesNoClaimBehind) {
    chipcore::cache::SharedMemoryCache holder({kReader}, 0xFFFFFFFF);
    ASSERT_TRUE(holder.isValid());
    holder.removeAll(kReader);
    auto counted = std::make_shared<cardemu::CountingCard>(std::make_shared<cardemu::Pkcs15TestCard>());
    auto card = std::make_shared<StopAtSelect>(counted);
    VpcdClient client(card);
    ASSERT_TRUE(client.insertAndWait(kReader, std::chrono::seconds(15)))
        << "is pcscd with vpcd running?";

    // Process A (this one): the reader's tokens listed, the user logged in on the EC key's token,
    // the token information read: the record claims the application with its PIN counters.
    corvex::test::Pkcs11Module module;
    ASSERT_TRUE(module.loaded());
    CK_FUNCTION_LIST* f = module.functionList();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_ULONG count = 0;
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    std::vector<CK_SLOT_ID> slots(count);
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, slots.data(), &count), CKR_OK);
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE key = 0;
    CK_SLOT_ID slot = 0;
    for (CK_SLOT_ID s : slots) {
        CK_SLOT_INFO info{};
        if (f->C_GetSlotInfo(s, &info) != CKR_OK ||
            text(info.slotDescription, sizeof info.slotDescription).rfind(kReader, 0) != 0)
            continue;
        CK_SESSION_HANDLE h = 0;
        ASSERT_EQ(f->C_OpenSession(s, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK);
        std::string pin = cardemu::Pkcs15TestCard::kUserPin;
        if (key == 0 && f->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size()) == CKR_OK) {
            CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
            CK_KEY_TYPE type = CKK_EC;
            CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}};
            CK_ULONG n = 0;
            ASSERT_EQ(f->C_FindObjectsInit(h, t, 2), CKR_OK);
            ASSERT_EQ(f->C_FindObjects(h, &key, 1, &n), CKR_OK);
            ASSERT_EQ(f->C_FindObjectsFinal(h), CKR_OK);
            if (n == 1) {
                session = h;
                slot = s;
                continue;
            }
            key = 0;
            f->C_Logout(h);
        }
        f->C_CloseSession(h);
    }
    ASSERT_NE(key, 0u) << "no EC key on the reader's tokens";
    CK_TOKEN_INFO info{};
    ASSERT_EQ(f->C_GetTokenInfo(slot, &info), CKR_OK);
    CK_MECHANISM mechanism{CKM_ECDSA_SHA256, nullptr, 0};
    ASSERT_EQ(f->C_SignInit(session, &mechanism, key), CKR_OK);

    // Process B makes its tokens; it stops at its first SELECT.
    counted->clearCounts();
    card->arm();
    const pid_t b = ::fork();
    ASSERT_GE(b, 0);
    if (b == 0) {
        // Its listing is not wanted here.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, STDOUT_FILENO);
        ::execl(CORVEX_TOKEN_LISTING, CORVEX_TOKEN_LISTING, kReader.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    card->target(b);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!card->stopped() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool stopped = card->stopped();

    // A signs while B is stopped (and waits for the card while B holds it), B is continued.
    Bytes data(32, 0x42), signature(256);
    CK_ULONG length = signature.size();
    CK_RV signed_ = CKR_GENERAL_ERROR;
    std::thread a([&] { signed_ = f->C_Sign(session, data.data(), data.size(), signature.data(), &length); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (stopped) ::kill(b, SIGCONT);
    a.join();
    int status = 0;
    ::waitpid(b, &status, 0);
    ASSERT_TRUE(stopped) << "B sent no SELECT";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(signed_, CKR_OK);

    // The card was at A's application when A's security environment came: the last SELECT by
    // name before it names that application.
    const std::vector<std::string> lines = counted->lines();
    const std::string application = "00A4040C " + chipcore::core::hexToString(cardemu::Pkcs15TestCard::kApplicationAid);
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    std::size_t mse = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind("0022", 0) == 0) mse = i;
    ASSERT_LT(mse, lines.size()) << all;
    std::string lastSelection;
    for (std::size_t i = 0; i < mse; ++i)
        if (lines[i].rfind("00A404", 0) == 0) lastSelection = lines[i].substr(0, application.size());
    EXPECT_EQ(lastSelection, application) << all;

    f->C_Logout(session);
    f->C_CloseSession(session);
    f->C_Finalize(nullptr);
    client.remove();
    VpcdClient::waitForCard(kReader, false, std::chrono::seconds(15));
}
