// The engine's checks through the exported functions, without a card: library state, handles,
// slot identifiers, flags and the slot-event wait.
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "pkcs11-library/Pkcs11Module.h"

namespace corvex::test {
namespace {

using EngineTest = InitializedLibraryTest;

// The fixture hands over an initialised library, so the test first finalises it. Handle 1 and the
// null data below are never judged: the missing initialisation is answered before handles and
// arguments are looked at.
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
    // C_LoginUser came with version 3.0 of the standard and is not in the older function list that
    // f points to, so it is fetched by name. Its answer is the same with the library finalised,
    // because an unsupported function does not depend on the library's state.
    auto loginUser = module.symbol<CK_C_LoginUser>("C_LoginUser");
    EXPECT_EQ(loginUser(1, CKU_USER, nullptr, 0, nullptr, 0), CKR_FUNCTION_NOT_SUPPORTED);
    // The library is initialised again, so that the test leaves it as it found it.
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
}

// No session is opened here, so every non-zero session handle in the table is an unknown one and
// no card is needed. Each row expects an error. Where a call has two things wrong with it, the row
// also fixes which check comes first.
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
    // got holds the result of a call made while the array is being built. All calls therefore run,
    // in the order of the rows, before the first comparison, and one wrong answer does not keep
    // the others from being reported.
    struct Case {
        const char* name;
        CK_RV got;
        CK_RV expected;
    };
    // Null pointers are found before bad slots: C_GetTokenInfo on slot 31 with no record gives
    // CKR_ARGUMENTS_BAD, while C_GetMechanismList on slot 31 with a valid count gives
    // CKR_SLOT_ID_INVALID. Flags of C_OpenSession are CKF_SERIAL_SESSION (4) and CKF_RW_SESSION
    // (2), so 4 | 1 = 5 holds an unknown bit. C_GenerateRandom accepts a null buffer for length 0
    // and goes on to the handle, but refuses it for length 8; C_SeedRandom refuses null even for
    // length 0. User type 3 is refused before handle 1 is looked up.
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
        {"random of length 0 is no argument fault", f->C_GenerateRandom(1, nullptr, 0), CKR_SESSION_HANDLE_INVALID},
        {"random without a buffer", f->C_GenerateRandom(1, nullptr, 8), CKR_ARGUMENTS_BAD},
        {"random, unknown handle", f->C_GenerateRandom(1, buffer, 8), CKR_SESSION_HANDLE_INVALID},
        {"session cancel, unknown handle", sessionCancel(3, CKF_SIGN), CKR_SESSION_HANDLE_INVALID},
        {"message functions", messageInit(1, nullptr, 0), CKR_FUNCTION_NOT_SUPPORTED},
        {"multi-part verification, unknown session", f->C_VerifyFinal(1, buffer, 4), CKR_SESSION_HANDLE_INVALID},
        {"recovery signatures", f->C_SignRecoverInit(1, nullptr, 0), CKR_FUNCTION_NOT_SUPPORTED},
        {"log-in as user type 3", f->C_Login(1, 3, nullptr, 0), CKR_USER_TYPE_INVALID},
        {"log-in, handle 0", f->C_Login(0, CKU_USER, nullptr, 0), CKR_SESSION_HANDLE_INVALID},
        {"log-out, unknown handle", f->C_Logout(4), CKR_SESSION_HANDLE_INVALID},
        {"PIN change, unknown handle", f->C_SetPIN(4, nullptr, 0, nullptr, 0), CKR_SESSION_HANDLE_INVALID},
        {"new PIN, unknown handle", f->C_InitPIN(4, nullptr, 0), CKR_SESSION_HANDLE_INVALID},
        {"token initialisation on slot 31", f->C_InitToken(31, nullptr, 0, nullptr), CKR_SLOT_ID_INVALID},
    };
    // The name is printed on failure, since the two numbers alone would not tell which row was
    // wrong.
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST_F(EngineTest, VendorFunctionChecks) {
    // These functions are not part of the standard's function list, so each one is fetched by its
    // exported name.
    auto setParameter = module.symbol<CK_C_SetPKCS11Parameter>("C_SetPKCS11Parameter");
    auto setPace = module.symbol<CK_C_SetPaceCredential>("C_SetPaceCredential");
    auto changeAuthenticator = module.symbol<CK_C_ChangeAuthenticator>("C_ChangeAuthenticator");
    auto credentialList = module.symbol<CK_C_CredentialList>("C_CredentialList");
    auto credentialStatus = module.symbol<CK_C_CredentialStatus>("C_CredentialStatus");
    auto credentialInfo = module.symbol<CK_C_CredentialInfo>("C_CredentialInfo");
    auto verifyCredential = module.symbol<CK_C_VerifyCredential>("C_VerifyCredential");
    auto changeCredential = module.symbol<CK_C_ChangeCredential>("C_ChangeCredential");
    auto unblockCredential = module.symbol<CK_C_UnblockCredential>("C_UnblockCredential");
    auto enroll = module.symbol<CK_C_EnrollBioCredential>("C_EnrollBioCredential");
    auto transmit = module.symbol<CK_C_TransmitApdu>("C_TransmitApdu");
    auto challenge = module.symbol<CK_C_GetAuthenticationChallenge>("C_GetAuthenticationChallenge");
    auto platform = module.symbol<CK_C_GetPlatformInfo>("C_GetPlatformInfo");
    // pin has no terminating zero; the rows pass its length, 4, themselves. A row that passes pin
    // with 0, or null with 4, is a deliberate mismatch of pointer and length.
    CK_BYTE off = 0, pin[] = {'1', '2', '3', '4'};
    CK_ULONG language = 1, count = 0, length = 0;
    CK_CREDENTIAL_STATUS_INFO status;
    CK_CREDENTIAL_INFO info;
    // As in the table above, the calls run while the array is built. Here the order of the rows
    // matters, because some calls succeed and change settings: the global PACE secret set in one
    // row is cleared by the next.
    struct Case {
        const char* name;
        CK_RV got;
        CK_RV expected;
    };
    // Sizes must fit the parameter: parameter 2 takes one byte and refuses four, parameter 1 takes
    // a CK_ULONG and refuses one byte. For C_CredentialStatus the order of checks is handle 0,
    // then the missing record, then the unknown session: (0, null) gives
    // CKR_SESSION_HANDLE_INVALID, (1, null) gives CKR_ARGUMENTS_BAD, and (1, &status) gives
    // CKR_SESSION_HANDLE_INVALID again. C_ChangeAuthenticator likewise refuses a bad mode or type
    // before it looks for the session. For C_SetPaceCredential slot 0 means the global secret, not
    // an invalid slot.
    const Case cases[] = {
        {"virtual slots off", setParameter(2, &off, 1), CKR_OK},
        {"a flag of four bytes", setParameter(2, &off, 4), CKR_ARGUMENTS_BAD},
        {"unknown parameter", setParameter(5, &off, 1), CKR_ARGUMENTS_BAD},
        {"language", setParameter(1, &language, sizeof(language)), CKR_OK},
        {"language of one byte", setParameter(1, &off, 1), CKR_ARGUMENTS_BAD},
        {"PACE kind 7", setPace(0, 7, pin, 4, CK_TRUE), CKR_ARGUMENTS_BAD},
        {"global PACE secret", setPace(0, 2, pin, 4, CK_TRUE), CKR_OK},
        {"global PACE secret cleared", setPace(0, 2, nullptr, 0, CK_FALSE), CKR_OK},
        {"PACE secret for no slot", setPace(31, 2, pin, 4, CK_FALSE), CKR_SLOT_ID_INVALID},
        {"change mode 2", changeAuthenticator(1, 2, 0, pin, 4, 0, pin, 4), CKR_ARGUMENTS_BAD},
        {"change from a biometric", changeAuthenticator(1, 0, 1, pin, 4, 0, pin, 4), CKR_ARGUMENTS_BAD},
        {"change to type 7", changeAuthenticator(1, 1, 2, pin, 4, 7, pin, 4), CKR_ARGUMENTS_BAD},
        {"change, unknown session", changeAuthenticator(1, 1, 2, pin, 4, 0, pin, 4), CKR_SESSION_HANDLE_INVALID},
        {"credential list without a count", credentialList(1, nullptr, nullptr), CKR_ARGUMENTS_BAD},
        {"credential list for slot 31", credentialList(31, nullptr, &count), CKR_SLOT_ID_INVALID},
        {"status, handle 0 before the record", credentialStatus(0, 1, nullptr), CKR_SESSION_HANDLE_INVALID},
        {"status without a record", credentialStatus(1, 1, nullptr), CKR_ARGUMENTS_BAD},
        {"status, unknown session", credentialStatus(1, 1, &status), CKR_SESSION_HANDLE_INVALID},
        {"info, unknown session", credentialInfo(1, 1, &info), CKR_SESSION_HANDLE_INVALID},
        {"verify with a pointer and no length", verifyCredential(1, 1, pin, 0, nullptr), CKR_ARGUMENTS_BAD},
        {"change with a length and no pointer", changeCredential(1, 1, nullptr, 4, pin, 4), CKR_ARGUMENTS_BAD},
        {"unblock with a new pointer and no length", unblockCredential(1, 1, pin, 4, 2, pin, 0), CKR_ARGUMENTS_BAD},
        {"enrol without data", enroll(1, 1, pin, 4, 2, 0, nullptr, 0), CKR_ARGUMENTS_BAD},
        {"transmit without a response length", transmit(1, pin, 4, pin, nullptr, CK_FALSE), CKR_ARGUMENTS_BAD},
        {"transmit nothing", transmit(1, pin, 0, pin, &length, CK_FALSE), CKR_ARGUMENTS_BAD},
        {"challenge for credential 0", challenge(1, 0, pin, &length), CKR_ARGUMENTS_BAD},
        {"platform data without lengths", platform(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
         CKR_ARGUMENTS_BAD},
        {"platform buffer without its length", platform(1, pin, nullptr, nullptr, &length, nullptr, nullptr),
         CKR_ARGUMENTS_BAD},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;

    // The remaining calls need a finalised library, so they cannot be rows of the table.
    ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(setParameter(2, &off, 1), CKR_OK) << "no C_Initialize needed";
    // A valid count pointer is passed, so the answer can only be about the state; with null the
    // table above expects CKR_ARGUMENTS_BAD.
    EXPECT_EQ(credentialList(1, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
}

// The number of slots must stay the same from the first call to the last, as every check compares
// with the first count.
TEST_F(EngineTest, SlotListTwoCalls) {
    CK_ULONG count = 0;
    ASSERT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    // The spare element shows that room comes back as the number written and not as the size
    // offered: with 2 slots, 3 goes in and 2 comes out. It also keeps data() from being null when
    // there are no slots, which would turn the second call into another query for the count.
    std::vector<CK_SLOT_ID> slots(count + 1, 0);
    CK_ULONG room = count + 1;
    ASSERT_EQ(f->C_GetSlotList(CK_FALSE, slots.data(), &room), CKR_OK);
    EXPECT_EQ(room, count);
    // Strictly ascending order rules out duplicates too. With no slot or one slot the loop does
    // not run.
    for (CK_ULONG i = 1; i < count; ++i) EXPECT_LT(slots[i - 1], slots[i]);
    // CK_ULONG is unsigned, so with no slots count - 1 would wrap round to the largest value
    // instead of being too small.
    if (count > 0) {
        CK_ULONG tooSmall = count - 1;
        EXPECT_EQ(f->C_GetSlotList(CK_FALSE, slots.data(), &tooSmall), CKR_BUFFER_TOO_SMALL);
        // The refused call still reports the size needed: with 2 slots, 1 goes in and 2 comes
        // back.
        EXPECT_EQ(tooSmall, count);
    }
}

TEST_F(EngineTest, SlotEventWait) {
    CK_SLOT_ID slot = 0;
    // The standard reserves the last argument and wants it null, so the address of any variable
    // serves to test the refusal.
    int reserved = 0;
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, &reserved), CKR_ARGUMENTS_BAD);
    // Events of readers already there were cleared by C_Initialize.
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);

    // A blocked wait ends with C_Finalize from another thread.
    auto waiter = std::async(std::launch::async, [&] {
        // The thread has a slot variable of its own, so it shares no data with the test's thread
        // while both run.
        CK_SLOT_ID s = 0;
        return f->C_WaitForSlotEvent(0, &s, nullptr);
    });
    // A timeout is the wanted result: the wait is still blocked after 200 ms. Had it returned at
    // once, the check of C_Finalize below would prove nothing.
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
    // The bounded wait comes before get(), which has no time limit of its own.
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), CKR_CRYPTOKI_NOT_INITIALIZED);
    // The library is initialised again only after the waiter has ended, so the old wait cannot run
    // on into the new state.
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
}

}  // namespace
}  // namespace corvex::test
