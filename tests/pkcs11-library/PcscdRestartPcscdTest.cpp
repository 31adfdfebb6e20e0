// pcscd stopped and started again under a running library process: the process keeps its slot
// identifier, and that slot serves the same reader and signs again within a bounded time, without
// a new slot listing.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cardemu/Pkcs15TestCard.h"
#include "cardemu/VpcdClient.h"
#include "pkcs11-library/PcscdDaemon.h"
#include "pkcs11-library/Pkcs11Module.h"

namespace {

using cardemu::VpcdClient;
using corvex::test::Daemon;
using corvex::test::kPidFile;
using corvex::test::readFile;
using Clock = std::chrono::steady_clock;

const std::string kReader = VpcdClient::kDefaultReader;

// Logs in on the slot, signs with its EC key and logs out; CKR_OK when all of it worked.
CK_RV signOnce(CK_FUNCTION_LIST* f, CK_SLOT_ID slot) {
    CK_SESSION_HANDLE h = 0;
    CK_RV rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h);
    if (rv != CKR_OK) return rv;
    std::string pin = cardemu::Pkcs15TestCard::kUserPin;
    rv = f->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
    CK_OBJECT_HANDLE key = 0;
    if (rv == CKR_OK) {
        CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
        CK_KEY_TYPE type = CKK_EC;
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}};
        CK_ULONG n = 0;
        rv = f->C_FindObjectsInit(h, t, 2);
        if (rv == CKR_OK) rv = f->C_FindObjects(h, &key, 1, &n);
        f->C_FindObjectsFinal(h);
        if (rv == CKR_OK && n != 1) rv = CKR_KEY_HANDLE_INVALID;
    }
    if (rv == CKR_OK) {
        CK_MECHANISM mechanism{CKM_ECDSA_SHA256, nullptr, 0};
        std::vector<CK_BYTE> data(32, 0x5A), signature(256);
        CK_ULONG length = signature.size();
        rv = f->C_SignInit(h, &mechanism, key);
        if (rv == CKR_OK) rv = f->C_Sign(h, data.data(), data.size(), signature.data(), &length);
    }
    f->C_Logout(h);
    f->C_CloseSession(h);
    return rv;
}

std::string description(CK_FUNCTION_LIST* f, CK_SLOT_ID slot) {
    CK_SLOT_INFO info{};
    if (f->C_GetSlotInfo(slot, &info) != CKR_OK) return {};
    std::string s(reinterpret_cast<const char*>(info.slotDescription), sizeof info.slotDescription);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

TEST(PcscdRestartPcscd, ClientKeepsItsSlotAndSignsAgain) {
    const Daemon daemon = Daemon::running();
    // The copy of the reader entries goes however the test ends, unless the new pcscd was
    // started from it.
    struct Removal {
        const Daemon& daemon;
        ~Removal() { daemon.removeCopiedEntries(); }
    } removal{daemon};
    if (daemon.pid <= 0 || daemon.argv.empty()) GTEST_SKIP() << "no pcscd id in " << kPidFile;
    // Only the fixture's pcscd is restarted, which the fixture then stops; another one (the
    // system's, or one a developer runs beside the test) only when asked for, and its
    // replacement is then left to whoever asked.
    const bool fixtures = std::atol(readFile(CORVEX_PCSCD_FIXTURE_PID).c_str()) == daemon.pid;
    if (!fixtures && std::getenv("CORVEX_TEST_RESTART_PCSCD") == nullptr)
        GTEST_SKIP() << "pcscd " << daemon.pid << " is not the fixture's (CORVEX_TEST_RESTART_PCSCD=1 restarts it)";

    auto card = std::make_shared<cardemu::Pkcs15TestCard>();
    VpcdClient client(card);
    ASSERT_TRUE(client.insertAndWait(kReader, std::chrono::seconds(15)))
        << "is pcscd with vpcd running?";
    corvex::test::Pkcs11Module module;
    ASSERT_TRUE(module.loaded());
    CK_FUNCTION_LIST* f = module.functionList();
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_ULONG count = 0;
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    std::vector<CK_SLOT_ID> slots(count);
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, slots.data(), &count), CKR_OK);
    CK_SLOT_ID slot = 0;
    std::vector<std::pair<CK_SLOT_ID, std::string>> before;
    for (CK_SLOT_ID s : slots) {
        before.emplace_back(s, description(f, s));
        if (slot == 0 && before.back().second.rfind(kReader, 0) == 0 && signOnce(f, s) == CKR_OK) slot = s;
    }
    ASSERT_NE(slot, 0u) << "no slot of " << kReader << " signs";

    // pcscd goes and comes back; the card is put into the new one's reader.
    client.remove();
    ASSERT_TRUE(daemon.stop()) << "pcscd " << daemon.pid << " did not stop";
    // While it is away the slot stays, with no token in it.
    int calls = 0;
    std::set<std::string> answers;
    for (const auto away = Clock::now() + std::chrono::seconds(1); Clock::now() < away; ++calls) {
        CK_SLOT_INFO info{};
        CK_TOKEN_INFO token{};
        CK_ULONG listed = 0;
        const CK_RV list = f->C_GetSlotList(CK_FALSE, nullptr, &listed);
        const CK_RV slotInfo = f->C_GetSlotInfo(slot, &info);
        const CK_RV tokenInfo = f->C_GetTokenInfo(slot, &token);
        if (list != CKR_OK) answers.insert("C_GetSlotList " + std::to_string(list));
        if (slotInfo != CKR_OK) answers.insert("C_GetSlotInfo " + std::to_string(slotInfo));
        if (tokenInfo == CKR_SLOT_ID_INVALID) answers.insert("C_GetTokenInfo CKR_SLOT_ID_INVALID");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string seen;
    for (const std::string& a : answers) seen += " " + a;
    EXPECT_TRUE(answers.empty()) << "in " << calls << " rounds while pcscd was away:" << seen;
    const pid_t replacement = daemon.start();
    ASSERT_GT(replacement, 0);
    // The fixture that started the old one stops the new one.
    if (fixtures) std::ofstream(CORVEX_PCSCD_FIXTURE_PID) << replacement << "\n";
    std::cout << "pcscd restarted as " << replacement << std::endl;
    ASSERT_TRUE(client.insertAndWait(kReader, std::chrono::seconds(20)))
        << "the new pcscd does not list the card";

    // The same identifier signs again, without a slot listing in between.
    const auto until = Clock::now() + std::chrono::seconds(20);
    CK_RV rv = CKR_GENERAL_ERROR;
    while ((rv = signOnce(f, slot)) != CKR_OK && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(rv, CKR_OK) << "slot " << slot << " after the restart";
    // Every slot is the one it was.
    for (const auto& [id, name] : before) EXPECT_EQ(description(f, id), name) << "slot " << id;

    f->C_Finalize(nullptr);
    client.remove();
    VpcdClient::waitForCard(kReader, false, std::chrono::seconds(15));
}
