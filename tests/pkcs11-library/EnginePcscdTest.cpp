// The engine over a real pcscd: the vpcd virtual readers become slots, and a card put into one
// and taken out again gives slot events.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "cardemu/Card.h"
#include "cardemu/CardStack.h"
#include "cardemu/VpcdClient.h"
#include "pkcs11-library/Pkcs11Module.h"

namespace corvex::test {
namespace {

// The name is used as a prefix: it is compared with the start of a slot description and looked for
// in the tool's output, so text after it in a description does not matter. The same string goes to
// the card emulator's waits, so the slot under test and the reader that gets the card stay the
// same one.
const std::string kReader = "Virtual PCD 00 00";

class EnginePcscdTest : public InitializedLibraryTest {
protected:
    // The slot of the reader, 0 when there is none.
    CK_SLOT_ID slotOf(const std::string& reader) {
        // CK_FALSE asks for slots without a token too, so an empty reader is also found. The first
        // call only gives the count that sizes the vector.
        CK_ULONG count = 0;
        if (f->C_GetSlotList(CK_FALSE, nullptr, &count) != CKR_OK) return 0;
        std::vector<CK_SLOT_ID> slots(count);
        if (f->C_GetSlotList(CK_FALSE, slots.data(), &count) != CKR_OK) return 0;
        for (CK_SLOT_ID id : slots) {
            CK_SLOT_INFO info;
            if (f->C_GetSlotInfo(id, &info) != CKR_OK) continue;
            // slotDescription is a fixed field of 64 characters with no terminating zero, so its
            // length is given. rfind from position 0 can match only at the start.
            if (std::string(reinterpret_cast<char*>(info.slotDescription), 64).rfind(reader, 0) == 0) return id;
        }
        return 0;
    }

    // The blocking wait runs in a thread of its own, so that an event that never comes ends the
    // test after ten seconds. That thread writes slot; the caller may read it once this function
    // has returned.
    CK_RV waitEvent(CK_SLOT_ID& slot) {
        auto waiter = std::async(std::launch::async, [&] { return f->C_WaitForSlotEvent(0, &slot, nullptr); });
        if (waiter.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // C_Finalize ends the blocked wait. Without it the return would hang, since the
            // destructor of a future from std::async waits for its thread. The library is no
            // longer initialised after this path.
            f->C_Finalize(nullptr);
            return CKR_FUNCTION_FAILED;
        }
        return waiter.get();
    }
};

TEST_F(EnginePcscdTest, EmptyReaderHasASlotButNoToken) {
    const CK_SLOT_ID slot = slotOf(kReader);
    ASSERT_NE(slot, 0u);
    CK_SLOT_INFO slotInfo;
    ASSERT_EQ(f->C_GetSlotInfo(slot, &slotInfo), CKR_OK);
    EXPECT_EQ(slotInfo.flags & CKF_TOKEN_PRESENT, 0u);

    CK_TOKEN_INFO info;
    // The fill shows that the library writes the record even though the call answers
    // CKR_TOKEN_NOT_PRESENT. With a zeroed record the checks of flags and utcTime would pass on
    // untouched memory.
    std::memset(&info, 0x11, sizeof(info));
    EXPECT_EQ(f->C_GetTokenInfo(slot, &info), CKR_TOKEN_NOT_PRESENT);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.label), 32), std::string(32, ' '));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.serialNumber), 16), std::string(16, ' '));
    EXPECT_EQ(info.flags, 0u);
    EXPECT_EQ(info.ulMaxSessionCount, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(info.ulFreePrivateMemory, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(info.utcTime[0], 0);

    CK_SESSION_HANDLE h = 0;
    // The slot exists, so the answer is about the missing token and not CKR_SLOT_ID_INVALID.
    EXPECT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_TOKEN_NOT_PRESENT);
    CK_ULONG count = 0;
    EXPECT_EQ(f->C_GetMechanismList(slot, nullptr, &count), CKR_TOKEN_NOT_PRESENT);
    EXPECT_EQ(f->C_CloseAllSessions(slot), CKR_TOKEN_NOT_PRESENT);
}

TEST_F(EnginePcscdTest, InsertionAndRemovalAreSlotEvents) {
    const CK_SLOT_ID slot = slotOf(kReader);
    ASSERT_NE(slot, 0u);
    // Other readers may hold cards, so the count is taken before the insertion and compared as
    // present + 1 afterwards.
    CK_ULONG present = 0;
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &present), CKR_OK);
    CK_SLOT_ID event = 0;
    // An event still pending here would be taken by the first waitEvent in place of the insertion.
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &event, nullptr), CKR_NO_EVENT);

    cardemu::VpcdClient client(std::make_shared<cardemu::ScriptedCard>(cardemu::Bytes{0x3B, 0x02, 0x14, 0x50}));
    ASSERT_TRUE(client.insert());
    ASSERT_EQ(waitEvent(event), CKR_OK);
    EXPECT_EQ(event, slot);
    CK_SLOT_INFO slotInfo;
    ASSERT_EQ(f->C_GetSlotInfo(slot, &slotInfo), CKR_OK);
    EXPECT_NE(slotInfo.flags & CKF_TOKEN_PRESENT, 0u);
    CK_ULONG withCard = 0;
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &withCard), CKR_OK);
    EXPECT_EQ(withCard, present + 1);

    client.remove();
    ASSERT_EQ(waitEvent(event), CKR_OK);
    EXPECT_EQ(event, slot);
    // One removal gives one event; the wait above has used it up.
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &event, nullptr), CKR_NO_EVENT);
}

// The reader watcher starts with the first wait or use of a slot: a card that came after
// C_Initialize and before it is still an event, and so is its removal.
TEST_F(EnginePcscdTest, CardInsertedBeforeTheFirstWaitIsAnEvent) {
    cardemu::VpcdClient client(std::make_shared<cardemu::ScriptedCard>(cardemu::Bytes{0x3B, 0x02, 0x14, 0x50}));
    ASSERT_TRUE(client.insertAndWait(kReader, std::chrono::seconds(15)));
    CK_SLOT_ID event = 0;
    ASSERT_EQ(waitEvent(event), CKR_OK);
    // The slot is looked up only after the wait, because slotOf calls the library itself and the
    // wait has to be this test's first call.
    EXPECT_EQ(event, slotOf(kReader));
    client.remove();
    ASSERT_EQ(waitEvent(event), CKR_OK);
    EXPECT_EQ(event, slotOf(kReader));
}

// Without threads of its own the library sees the card come and go when the application calls:
// C_WaitForSlotEvent polls in the caller's thread, CKF_DONT_BLOCK answers from a look at the
// readers, and a card taken out and put back between two calls is both events.
TEST(EngineThreadlessPcscdTest, SlotEventsComeFromTheCallsThemselves) {
    Pkcs11Module module;
    ASSERT_TRUE(module.loaded());
    CK_FUNCTION_LIST* f = module.functionList();
    // The four mutex callbacks are null together with CKF_OS_LOCKING_OK, so the library locks with
    // the system's own primitives. The other flag forbids it to start threads.
    CK_C_INITIALIZE_ARGS args = {nullptr, nullptr, nullptr, nullptr,
                                 CKF_LIBRARY_CANT_CREATE_OS_THREADS | CKF_OS_LOCKING_OK, nullptr};
    ASSERT_EQ(f->C_Initialize(&args), CKR_OK);
    // The destructor finalises the library when a failed ASSERT returns early as well. It is
    // declared after module and before the card clients, so the clients go first and the module is
    // still loaded when C_Finalize runs.
    struct Finalize {
        CK_FUNCTION_LIST* f;
        ~Finalize() { f->C_Finalize(nullptr); }
    } finalize{f};
    CK_ULONG count = 0;
    ASSERT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    std::vector<CK_SLOT_ID> slots(count);
    ASSERT_EQ(f->C_GetSlotList(CK_FALSE, slots.data(), &count), CKR_OK);
    CK_SLOT_ID slot = 0;
    for (CK_SLOT_ID id : slots) {
        CK_SLOT_INFO info;
        if (f->C_GetSlotInfo(id, &info) == CKR_OK &&
            std::string(reinterpret_cast<char*>(info.slotDescription), 64).rfind(kReader, 0) == 0)
            slot = id;
    }
    ASSERT_NE(slot, 0u);
    CK_SLOT_ID event = 0;
    // This look at the still empty reader is the state from which the insertion below counts as a
    // change.
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &event, nullptr), CKR_NO_EVENT);

    auto card = std::make_shared<cardemu::ScriptedCard>(cardemu::Bytes{0x3B, 0x02, 0x14, 0x50});
    cardemu::VpcdClient client(card);
    ASSERT_TRUE(client.insert());
    const auto start = std::chrono::steady_clock::now();
    // The wait is called in the test's own thread, since polling in the caller is what is tested
    // here.
    ASSERT_EQ(f->C_WaitForSlotEvent(0, &event, nullptr), CKR_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(event, slot);
    CK_SLOT_INFO info;
    ASSERT_EQ(f->C_GetSlotInfo(slot, &info), CKR_OK);
    EXPECT_NE(info.flags & CKF_TOKEN_PRESENT, 0u);
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &event, nullptr), CKR_NO_EVENT);

    // Out and in again while the application makes no call.
    client.remove();
    // The card has to be gone from the reader before it is put back, or there might be no removal
    // to notice.
    ASSERT_TRUE(cardemu::VpcdClient::waitForCard(kReader, false, std::chrono::seconds(10)));
    cardemu::VpcdClient again(card);
    ASSERT_TRUE(again.insertAndWait(kReader, std::chrono::seconds(15)));
    // The card is present before and after, so comparing presence alone would miss the change. The
    // slot is reported once for both changes: CKR_OK here, then CKR_NO_EVENT.
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &event, nullptr), CKR_OK);
    EXPECT_EQ(event, slot);
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &event, nullptr), CKR_NO_EVENT);

    again.remove();
    ASSERT_TRUE(cardemu::VpcdClient::waitForCard(kReader, false, std::chrono::seconds(10)));
    // Reading the slot info shows the removal but does not use up its event, which the next call
    // still returns.
    ASSERT_EQ(f->C_GetSlotInfo(slot, &info), CKR_OK);
    EXPECT_EQ(info.flags & CKF_TOKEN_PRESENT, 0u);
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &event, nullptr), CKR_OK);
    EXPECT_EQ(event, slot);
}

TEST(LibraryClientPcscdTest, Pkcs11ToolListsTheReaders) {
#ifdef CORVEX_SANITIZED
    GTEST_SKIP() << "pkcs11-tool cannot load a library built with the sanitizer runtime";
#endif
    std::string out;
    // The tool's error output is joined to its standard output, so a failed check below prints the
    // reason too.
    FILE* pipe = ::popen((std::string("pkcs11-tool --module ") + CORVEX_PKCS11_LIBRARY + " -L 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buf[256];
    while (std::fgets(buf, sizeof(buf), pipe)) out += buf;
    ::pclose(pipe);
    EXPECT_NE(out.find("Available slots:"), std::string::npos) << out;
    EXPECT_NE(out.find(kReader), std::string::npos) << out;
    // The tool prints this for a slot without a token, so at least one reader must be empty when
    // the test runs.
    EXPECT_NE(out.find("(empty)"), std::string::npos) << out;
}

}  // namespace
}  // namespace corvex::test
