// The engine's checks through the exported functions, without a card: library state, handles,
// slot identifiers, flags and the slot-event wait.
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "pkcs11-library/Pkcs11Module.h"

namespace corvex::test {
namespace {

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(module.loaded());
        f = module.functionList();
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    }
    void TearDown() override { f->C_Finalize(nullptr); }

    Pkcs11Module module;
    CK_FUNCTION_LIST* f = nullptr;
};

TEST_F(EngineTest, CallsBeforeInitialisation) {
    ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
    CK_ULONG count = 0;
    CK_SESSION_HANDLE h = 0;
    CK_SLOT_ID slot = 0;
    CK_SESSION_INFO info;
    EXPECT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(f->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(f->C_GetSessionInfo(1, &info), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(f->C_GetFunctionStatus(1), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(f->C_VerifyUpdate(1, nullptr, 0), CKR_CRYPTOKI_NOT_INITIALIZED);
    auto loginUser = module.symbol<CK_C_LoginUser>("C_LoginUser");
    EXPECT_EQ(loginUser(1, CKU_USER, nullptr, 0, nullptr, 0), CKR_FUNCTION_NOT_SUPPORTED);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
}

TEST_F(EngineTest, ArgumentAndHandleTable) {
    CK_ULONG count = 0;
    CK_SESSION_HANDLE h = 0;
    CK_SESSION_INFO sessionInfo;
    CK_SLOT_INFO slotInfo;
    CK_MECHANISM_INFO mechanismInfo;
    CK_BYTE buffer[16];
    CK_ULONG length = sizeof(buffer);
    auto sessionCancel = module.symbol<CK_C_SessionCancel>("C_SessionCancel");
    auto messageInit = module.symbol<CK_C_MessageEncryptInit>("C_MessageEncryptInit");
    struct Case {
        const char* name;
        CK_RV got;
        CK_RV expected;
    };
    const Case cases[] = {
        {"slot list without a count", f->C_GetSlotList(CK_FALSE, nullptr, nullptr), CKR_ARGUMENTS_BAD},
        {"slot info without a record", f->C_GetSlotInfo(1, nullptr), CKR_ARGUMENTS_BAD},
        {"slot info for slot 0", f->C_GetSlotInfo(0, &slotInfo), CKR_SLOT_ID_INVALID},
        {"slot info for slot 32", f->C_GetSlotInfo(32, &slotInfo), CKR_SLOT_ID_INVALID},
        {"token info for slot 31", f->C_GetTokenInfo(31, nullptr), CKR_ARGUMENTS_BAD},
        {"mechanism list for slot 31", f->C_GetMechanismList(31, nullptr, &count), CKR_SLOT_ID_INVALID},
        {"mechanism info for slot 31", f->C_GetMechanismInfo(31, CKM_SHA256, &mechanismInfo), CKR_SLOT_ID_INVALID},
        {"open without a handle pointer", f->C_OpenSession(1, 0, nullptr, nullptr, nullptr), CKR_ARGUMENTS_BAD},
        {"open without the serial flag", f->C_OpenSession(1, 0, nullptr, nullptr, &h),
         CKR_SESSION_PARALLEL_NOT_SUPPORTED},
        {"open with an unknown flag", f->C_OpenSession(1, CKF_SERIAL_SESSION | 1, nullptr, nullptr, &h),
         CKR_ARGUMENTS_BAD},
        {"open on slot 31", f->C_OpenSession(31, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_SLOT_ID_INVALID},
        {"close handle 0", f->C_CloseSession(0), CKR_SESSION_HANDLE_INVALID},
        {"close an unknown handle", f->C_CloseSession(77), CKR_SESSION_HANDLE_INVALID},
        {"close all on slot 31", f->C_CloseAllSessions(31), CKR_SLOT_ID_INVALID},
        {"session info without a record", f->C_GetSessionInfo(1, nullptr), CKR_ARGUMENTS_BAD},
        {"session info for handle 0", f->C_GetSessionInfo(0, &sessionInfo), CKR_SESSION_HANDLE_INVALID},
        {"operation state for handle 0", f->C_GetOperationState(0, nullptr, &length), CKR_SESSION_HANDLE_INVALID},
        {"set operation state, unknown handle", f->C_SetOperationState(5, buffer, 1, 0, 0), CKR_SESSION_HANDLE_INVALID},
        {"function status, handle 0", f->C_GetFunctionStatus(0), CKR_SESSION_HANDLE_INVALID},
        {"cancel function, unknown handle", f->C_CancelFunction(9), CKR_SESSION_HANDLE_INVALID},
        {"dual function, handle 0", f->C_DigestEncryptUpdate(0, buffer, 1, buffer, &length), CKR_SESSION_HANDLE_INVALID},
        {"seed without data", f->C_SeedRandom(1, nullptr, 0), CKR_ARGUMENTS_BAD},
        {"seed, unknown handle", f->C_SeedRandom(1, buffer, 1), CKR_SESSION_HANDLE_INVALID},
        {"random of length 0", f->C_GenerateRandom(1, buffer, 0), CKR_ARGUMENTS_BAD},
        {"random, unknown handle", f->C_GenerateRandom(1, buffer, 8), CKR_SESSION_HANDLE_INVALID},
        {"session cancel, unknown handle", sessionCancel(3, CKF_SIGN), CKR_SESSION_HANDLE_INVALID},
        {"message functions", messageInit(1, nullptr, 0), CKR_FUNCTION_NOT_SUPPORTED},
        {"multi-part verification", f->C_VerifyFinal(1, buffer, 4), CKR_FUNCTION_NOT_SUPPORTED},
        {"recovery signatures", f->C_SignRecoverInit(1, nullptr, 0), CKR_FUNCTION_NOT_SUPPORTED},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST_F(EngineTest, SlotListTwoCalls) {
    CK_ULONG count = 0;
    ASSERT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    std::vector<CK_SLOT_ID> slots(count + 1, 0);
    CK_ULONG room = count + 1;
    ASSERT_EQ(f->C_GetSlotList(CK_FALSE, slots.data(), &room), CKR_OK);
    EXPECT_EQ(room, count);
    for (CK_ULONG i = 1; i < count; ++i) EXPECT_LT(slots[i - 1], slots[i]);
    if (count > 0) {
        CK_ULONG tooSmall = count - 1;
        EXPECT_EQ(f->C_GetSlotList(CK_FALSE, slots.data(), &tooSmall), CKR_BUFFER_TOO_SMALL);
        EXPECT_EQ(tooSmall, count);
    }
}

TEST_F(EngineTest, SlotEventWait) {
    CK_SLOT_ID slot = 0;
    int reserved = 0;
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, &reserved), CKR_ARGUMENTS_BAD);
    // Events of readers already there were cleared by C_Initialize.
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);

    // A blocked wait ends with C_Finalize from another thread.
    auto waiter = std::async(std::launch::async, [&] {
        CK_SLOT_ID s = 0;
        return f->C_WaitForSlotEvent(0, &s, nullptr);
    });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), CKR_CRYPTOKI_NOT_INITIALIZED);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
}

}  // namespace
}  // namespace corvex::test
