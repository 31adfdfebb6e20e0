// The object functions and the vendor credential functions through the exported functions.
#include <cstddef>

#include "SoftToken.h"
#include "chipcore/datamodel/Credential.h"
#include "pkcs11/include/pkcs11_vendor.h"
#include "pkcs11/objectbuilder/Pkcs11ObjectBuilder.h"

namespace enginetest {
namespace {

using ObjectsTest = EngineBench;

// One object goes through its whole life here, so the steps depend on each other: the search
// relies on the label given at creation, and the last check needs the object to be gone.
TEST_F(ObjectsTest, CreateReadSearchAndDestroy) {
    const CK_OBJECT_CLASS data = CKO_DATA;
    const Bytes label = {'n', 'o', 't', 'e'}, value = {1, 2, 3};
    CK_OBJECT_HANDLE h = 0;
    std::vector<CK_ATTRIBUTE> t = {attr(CKA_CLASS, data), attr(CKA_LABEL, label), attr(CKA_VALUE, value),
                                   attr(CKA_PRIVATE, kFalse)};
    // The pointer is good but the count is zero, and an empty template is refused as an argument
    // fault. The next call starts at the second entry and passes two, label and value, so the
    // class is what it lacks.
    EXPECT_EQ(f->C_CreateObject(session, t.data(), 0, &h), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_CreateObject(session, t.data() + 1, 2, &h), CKR_TEMPLATE_INCOMPLETE);
    ASSERT_EQ(f->C_CreateObject(session, t.data(), t.size(), &h), CKR_OK);
    CK_ULONG size = 0;
    EXPECT_EQ(f->C_GetObjectSize(session, h, &size), CKR_OK);
    // The call succeeds although no size is given: CKR_OK together with CK_UNAVAILABLE_INFORMATION
    // is the expected answer for a live object.
    EXPECT_EQ(size, CK_UNAVAILABLE_INFORMATION);

    // Lengths first, then values; an unknown type and a short buffer are marked each.
    CK_BYTE small[1], big[8];
    // Each entry takes a different path: a null pointer asks for the length, the one-byte buffer
    // is too short for the four bytes of "note", and the last type is unknown.
    CK_ATTRIBUTE read[] = {{CKA_VALUE, nullptr, 0}, {CKA_LABEL, small, 1}, {0x7FFFFFF0UL, big, 8}};
    // There is one return code for three entries, and here the unknown type decides it, not the
    // short buffer. The failure does not stop the other entries from being answered: the value
    // still reports its length, 3.
    EXPECT_EQ(f->C_GetAttributeValue(session, h, read, 3), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(read[0].ulValueLen, 3u);
    EXPECT_EQ(read[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(read[2].ulValueLen, CK_UNAVAILABLE_INFORMATION);

    CK_ATTRIBUTE byLabel = attr(CKA_LABEL, label);
    ASSERT_EQ(f->C_FindObjectsInit(session, &byLabel, 1), CKR_OK);
    // The refused second start must leave the first search intact, since the next C_FindObjects
    // still has to deliver its result.
    EXPECT_EQ(f->C_FindObjectsInit(session, &byLabel, 1), CKR_OPERATION_ACTIVE);
    CK_OBJECT_HANDLE found[4];
    CK_ULONG count = 0;
    ASSERT_EQ(f->C_FindObjects(session, found, 4, &count), CKR_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(found[0], h);
    ASSERT_EQ(f->C_FindObjectsFinal(session), CKR_OK);
    EXPECT_EQ(f->C_FindObjects(session, found, 4, &count), CKR_OPERATION_NOT_INITIALIZED);

    // Changes: a format check before anything is changed, then the new value.
    const Bytes renamed = {'m', 'e', 'm', 'o'};
    // A CK_BBOOL is one byte, so a length of 8 cannot be one. Only success is ruled out below; the
    // exact code is left open.
    CK_ATTRIBUTE badBool{CKA_PRIVATE, big, 8};
    EXPECT_NE(f->C_SetAttributeValue(session, h, &badBool, 1), CKR_OK);
    CK_ATTRIBUTE rename = attr(CKA_LABEL, renamed);
    ASSERT_EQ(f->C_SetAttributeValue(session, h, &rename, 1), CKR_OK);
    // The length goes in as 8, the room in the buffer, and comes back as 4, the size of "memo".
    // The comparison below therefore covers just the bytes written.
    CK_ATTRIBUTE got{CKA_LABEL, big, 8};
    ASSERT_EQ(f->C_GetAttributeValue(session, h, &got, 1), CKR_OK);
    EXPECT_EQ(Bytes(big, big + got.ulValueLen), renamed);

    ASSERT_EQ(f->C_DestroyObject(session, h), CKR_OK);
    EXPECT_EQ(f->C_GetObjectSize(session, h, &size), CKR_OBJECT_HANDLE_INVALID);
}

// The objects are all made while the user counts as logged in. Clearing token->user must stay
// after them, because the later checks need an existing key that has become hidden.
TEST_F(ObjectsTest, AccessRulesAndSensitiveValues) {
    const CK_OBJECT_CLASS data = CKO_DATA;
    std::vector<CK_ATTRIBUTE> priv = {attr(CKA_CLASS, data), attr(CKA_PRIVATE, kTrue)};
    std::vector<CK_ATTRIBUTE> onToken = {attr(CKA_CLASS, data), attr(CKA_TOKEN, kTrue), attr(CKA_PRIVATE, kFalse)};
    CK_OBJECT_HANDLE h = 0;
    // A private key's value is never read.
    const CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    const CK_KEY_TYPE aes = CKK_AES;
    const Bytes key(16, 4);
    // The template does not mention CKA_PRIVATE, yet the logged-out checks below expect this key
    // to be hidden.
    const CK_OBJECT_HANDLE sensitive =
        create({attr(CKA_CLASS, secret), attr(CKA_KEY_TYPE, aes), attr(CKA_VALUE, key), attr(CKA_SENSITIVE, kTrue)});
    CK_BYTE out[32];
    CK_ATTRIBUTE read[] = {{CKA_VALUE, out, sizeof out}, {0x7FFFFFF0UL, out, sizeof out}};
    // With a sensitive value and an unknown type in one call, the unknown type gives the return
    // code. The sensitive entry is still marked by its length, and only when asked alone does it
    // yield CKR_ATTRIBUTE_SENSITIVE.
    EXPECT_EQ(f->C_GetAttributeValue(session, sensitive, read, 2), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(read[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    CK_ATTRIBUTE valueOnly{CKA_VALUE, out, sizeof out};
    EXPECT_EQ(f->C_GetAttributeValue(session, sensitive, &valueOnly, 1), CKR_ATTRIBUTE_SENSITIVE);

    // A non-copyable source: refused, and the new handle stays 0.
    std::vector<CK_ATTRIBUTE> fixed = {attr(CKA_CLASS, data), attr(CKA_PRIVATE, kFalse), attr(CKA_COPYABLE, kFalse)};
    const CK_OBJECT_HANDLE noCopy = create(fixed);
    // Starts at a value other than 0, so the check below proves that the refused call wrote the 0
    // itself.
    CK_OBJECT_HANDLE copy = 77;
    // An empty template is no argument fault for a copy, unlike for C_CreateObject: the count is 0
    // here and the answer still comes from CKA_COPYABLE.
    EXPECT_EQ(f->C_CopyObject(session, noCopy, fixed.data(), 0, &copy),
              CKR_ACTION_PROHIBITED);
    EXPECT_EQ(copy, 0u);

    std::vector<CK_ATTRIBUTE> kept = {attr(CKA_CLASS, data), attr(CKA_PRIVATE, kFalse), attr(CKA_DESTROYABLE, kFalse)};
    EXPECT_EQ(f->C_DestroyObject(session, create(kept)), CKR_ACTION_PROHIBITED);

    // Logged out: private objects can be neither made nor seen, nor found.
    token->user = false;
    const CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
    CK_ATTRIBUTE bySecretClass = attr(CKA_CLASS, secretClass);
    // Starting a search needs no login. Hidden objects are left out of the result instead of
    // causing an error, and count starts at 9 to show that the 0 is written.
    ASSERT_EQ(f->C_FindObjectsInit(session, &bySecretClass, 1), CKR_OK);
    CK_OBJECT_HANDLE found[4];
    CK_ULONG count = 9;
    ASSERT_EQ(f->C_FindObjects(session, found, 4, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(f->C_FindObjectsFinal(session), CKR_OK);
    EXPECT_EQ(f->C_CreateObject(session, priv.data(), priv.size(), &h), CKR_USER_NOT_LOGGED_IN);
    // The handle was good before the logout. A hidden object answers like one that does not exist,
    // not with a login error that would reveal it.
    EXPECT_EQ(f->C_GetAttributeValue(session, sensitive, &valueOnly, 1), CKR_OBJECT_HANDLE_INVALID);
    // A token object in a read-only session.
    CK_SESSION_HANDLE readOnly = 0;
    // Without CKF_RW_SESSION the session is read-only. The template used next is not private, so
    // the missing login cannot be the reason for the refusal.
    ASSERT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &readOnly), CKR_OK);
    EXPECT_EQ(f->C_CreateObject(readOnly, onToken.data(), onToken.size(), &h), CKR_SESSION_READ_ONLY);
}

// An unextractable key keeps its value inside however it came to exist, and its flags only move
// towards keeping it inside.
TEST_F(ObjectsTest, UnextractableKeysWithholdTheirValueHoweverMade) {
    CK_BYTE out[32];
    // Builds a new attribute for every read, because C_GetAttributeValue writes the length back
    // into it. The 32-byte buffer is larger than the 16-byte keys, so a refusal never comes from
    // lack of room.
    auto valueOf = [&](CK_OBJECT_HANDLE h) {
        CK_ATTRIBUTE value{CKA_VALUE, out, sizeof out};
        return f->C_GetAttributeValue(session, h, &value, 1);
    };
    const CK_OBJECT_HANDLE created = secretKey(CKK_AES, Bytes(16, 3), false);
    EXPECT_EQ(valueOf(created), CKR_ATTRIBUTE_SENSITIVE);
    const CK_ULONG sixteen = 16;
    // CKA_SENSITIVE is explicitly false, which leaves CKA_EXTRACTABLE as the only flag here that
    // can withhold the value. Class and key type are not given, as the mechanism implies them.
    std::vector<CK_ATTRIBUTE> generate = {attr(CKA_VALUE_LEN, sixteen), attr(CKA_SENSITIVE, kFalse),
                                          attr(CKA_EXTRACTABLE, kFalse)};
    CK_MECHANISM aesGen{CKM_AES_KEY_GEN, nullptr, 0};
    CK_OBJECT_HANDLE generated = 0;
    ASSERT_EQ(f->C_GenerateKey(session, &aesGen, generate.data(), generate.size(), &generated), CKR_OK);
    EXPECT_EQ(valueOf(generated), CKR_ATTRIBUTE_SENSITIVE);
    CK_OBJECT_HANDLE copied = 0;
    const Bytes copyLabel = {'c'};
    // The copy's template names only a label, so the protection has to be carried over from the
    // source key.
    std::vector<CK_ATTRIBUTE> label = {attr(CKA_LABEL, copyLabel)};
    ASSERT_EQ(f->C_CopyObject(session, created, label.data(), label.size(), &copied), CKR_OK);
    EXPECT_EQ(valueOf(copied), CKR_ATTRIBUTE_SENSITIVE);

    // Extractable may only become false, sensitive only true.
    const CK_OBJECT_HANDLE open = secretKey(CKK_AES, Bytes(16, 4), true);
    // Shows that the value can be read at first, so the refusal after the change is caused by the
    // flag and not by how the key was made.
    EXPECT_EQ(valueOf(open), CKR_OK);
    CK_ATTRIBUTE toExtractable = attr(CKA_EXTRACTABLE, kTrue);
    EXPECT_NE(f->C_SetAttributeValue(session, created, &toExtractable, 1), CKR_OK);
    EXPECT_EQ(valueOf(created), CKR_ATTRIBUTE_SENSITIVE);
    CK_ATTRIBUTE toUnextractable = attr(CKA_EXTRACTABLE, kFalse);
    ASSERT_EQ(f->C_SetAttributeValue(session, open, &toUnextractable, 1), CKR_OK);
    EXPECT_EQ(valueOf(open), CKR_ATTRIBUTE_SENSITIVE);
    // A fresh key is needed, because the previous one is already unextractable and would hide the
    // effect of CKA_SENSITIVE.
    const CK_OBJECT_HANDLE readable = secretKey(CKK_AES, Bytes(16, 5), true);
    CK_ATTRIBUTE toSensitive = attr(CKA_SENSITIVE, kTrue), toPlain = attr(CKA_SENSITIVE, kFalse);
    ASSERT_EQ(f->C_SetAttributeValue(session, readable, &toSensitive, 1), CKR_OK);
    EXPECT_EQ(valueOf(readable), CKR_ATTRIBUTE_SENSITIVE);
    EXPECT_NE(f->C_SetAttributeValue(session, readable, &toPlain, 1), CKR_OK);
    EXPECT_EQ(valueOf(readable), CKR_ATTRIBUTE_SENSITIVE);
}

// Templates: a count beyond any template is refused before an entry is read, a length without a
// value is an argument fault, a length no value can have an invalid value, and a type named
// twice with two values finds nothing.
TEST_F(ObjectsTest, TemplateBoundsAndRepeatedTypes) {
    const CK_OBJECT_CLASS data = CKO_DATA, cert = CKO_CERTIFICATE;
    // The handle is dropped on purpose: this object and the one created below are the two that the
    // searches at the end count.
    create({attr(CKA_CLASS, data), attr(CKA_PRIVATE, kFalse)});
    std::vector<CK_ATTRIBUTE> two = {attr(CKA_CLASS, data), attr(CKA_PRIVATE, kFalse)};
    const CK_ULONG huge = CK_ULONG(1) << 40;
    CK_OBJECT_HANDLE h = 0;
    const CK_OBJECT_HANDLE object = create(two);
    // The vector has two entries, so walking 2^40 of them would run far past its end. A refused
    // start must also leave no search active, or the later ones would answer CKR_OPERATION_ACTIVE.
    EXPECT_EQ(f->C_FindObjectsInit(session, two.data(), huge), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_GetAttributeValue(session, object, two.data(), huge), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_CreateObject(session, two.data(), huge, &h), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_SetAttributeValue(session, object, two.data(), huge), CKR_ARGUMENTS_BAD);

    CK_ATTRIBUTE noLabel{CKA_LABEL, nullptr, 12};
    EXPECT_EQ(f->C_FindObjectsInit(session, &noLabel, 1), CKR_ARGUMENTS_BAD);
    // The pointer is valid this time and only the length is impossible, which separates this case
    // from the null pointer above.
    CK_ATTRIBUTE unavailable{CKA_CLASS, const_cast<CK_OBJECT_CLASS*>(&data), CK_UNAVAILABLE_INFORMATION};
    EXPECT_EQ(f->C_FindObjectsInit(session, &unavailable, 1), CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_EQ(f->C_CreateObject(session, &unavailable, 1, &h), CKR_ATTRIBUTE_VALUE_INVALID);

    // Runs one complete search and finishes it, so that the next can start. It uses EXPECT because
    // the bare return inside ASSERT does not compile in a lambda that returns a value.
    auto found = [&](std::vector<CK_ATTRIBUTE> t) {
        EXPECT_EQ(f->C_FindObjectsInit(session, t.data(), t.size()), CKR_OK);
        CK_OBJECT_HANDLE handles[8];
        CK_ULONG count = 0;
        EXPECT_EQ(f->C_FindObjects(session, handles, 8, &count), CKR_OK);
        EXPECT_EQ(f->C_FindObjectsFinal(session), CKR_OK);
        return count;
    };
    EXPECT_EQ(found({attr(CKA_CLASS, data)}), 2u);
    // Both orders are tried, so neither the first nor the last entry may win. Repeating the same
    // value, as in the last search, changes nothing.
    EXPECT_EQ(found({attr(CKA_CLASS, data), attr(CKA_CLASS, cert)}), 0u);
    EXPECT_EQ(found({attr(CKA_CLASS, cert), attr(CKA_CLASS, data)}), 0u);
    EXPECT_EQ(found({attr(CKA_CLASS, data), attr(CKA_CLASS, data)}), 2u);
}

TEST_F(ObjectsTest, MechanismSearch) {
    const CK_OBJECT_CLASS mechanism = CKO_MECHANISM;
    CK_ATTRIBUTE t = attr(CKA_CLASS, mechanism);
    ASSERT_EQ(f->C_FindObjectsInit(session, &t, 1), CKR_OK);
    CK_OBJECT_HANDLE found[64];
    CK_ULONG count = 0;
    ASSERT_EQ(f->C_FindObjects(session, found, 64, &count), CKR_OK);
    // This holds only while the token has at most 64 mechanisms, the size of the array. The handle
    // of a mechanism object is the mechanism's key in the token's map, and the first result is the
    // map's first entry.
    EXPECT_EQ(count, token->mechanisms.size());
    EXPECT_EQ(found[0], token->mechanisms.begin()->first);
    EXPECT_EQ(f->C_FindObjectsFinal(session), CKR_OK);
}

// Adds two credentials to the bench's token: a user PIN with id 1 and a PUK with id 2. The tests
// below refer to them by these ids, and ids such as 7 and 9 stand for unknown ones.
class CredentialsTest : public EngineBench {
protected:
    void SetUp() override {
        // Must run first, since the lines below write into the token.
        EngineBench::SetUp();
        using chipcore::datamodel::Credential;
        chipcore::datamodel::PinAttribute pin;
        pin.minSize = 4;
        pin.maxSize = 8;
        pin.reservedSize = 8;
        pin.padded = true;
        pin.paddingChar = 0xFF;
        token->credentials[1] = std::make_unique<chipcore::datamodel::PasswordCredential>(
            Credential::SecretPurpose::UserPin, 1, 0x81, "User PIN", false, pin);
        // The label has 32 characters and fills the record's label field completely, leaving no
        // room for a terminator.
        token->credentials[2] = std::make_unique<chipcore::datamodel::PasswordCredential>(
            Credential::SecretPurpose::Puk, 2, 0x82, "A label of exactly thirty-two ch", false, pin);
    }
};

TEST_F(CredentialsTest, RecordLayoutsAndList) {
    // Callers share these records in binary form, so a moved field would break them without a
    // compile error. The label runs from offset 16 to 48, which gives it exactly 32 bytes.
    EXPECT_EQ(sizeof(CK_CREDENTIAL), 96u);
    EXPECT_EQ(offsetof(CK_CREDENTIAL, label), 16u);
    EXPECT_EQ(offsetof(CK_CREDENTIAL, ulMinLength), 48u);
    EXPECT_EQ(offsetof(CK_CREDENTIAL, bCaseSensitive), 88u);
    EXPECT_EQ(offsetof(CK_CREDENTIAL, bVirtual), 91u);
    EXPECT_EQ(sizeof(CK_CREDENTIAL_STATUS_INFO), 48u);
    EXPECT_EQ(offsetof(CK_CREDENTIAL_STATUS_INFO, bValidated), 40u);
    EXPECT_EQ(sizeof(CK_CREDENTIAL_INFO), 64u);
    EXPECT_EQ(offsetof(CK_CREDENTIAL_INFO, ulLifeCycleState), 56u);

    CK_ULONG count = 0;
    ASSERT_EQ(C_CredentialList(slot, nullptr, &count), CKR_OK);
    ASSERT_EQ(count, 2u);
    CK_CREDENTIAL records[2];
    // A separate count, because the call overwrites it with the number needed: 1 goes in, 2 comes
    // back. The other count stays 2 for the full list.
    CK_ULONG one = 1;
    EXPECT_EQ(C_CredentialList(slot, records, &one), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(one, 2u);
    ASSERT_EQ(C_CredentialFullList(slot, records, &count), CKR_OK);
    EXPECT_EQ(records[0].ulCredentialId, 1u);
    EXPECT_EQ(records[0].ulCredentialType, CKC_CREDENTIAL_PIN);
    // The length is given explicitly because a label need not end in a zero. This one has 8
    // characters and is followed by zero at index 8; the second uses all 32 bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(records[0].label), 8), "User PIN");
    EXPECT_EQ(records[0].label[8], 0);
    EXPECT_EQ(records[0].ulMinLength, 4u);
    EXPECT_EQ(records[0].ulMaxLength, 8u);
    EXPECT_EQ(records[0].ulPinBlockSize, 8u);
    EXPECT_EQ(records[0].bPadded, 1);
    EXPECT_EQ(records[0].padChar, 0xFF);
    EXPECT_EQ(records[1].ulCredentialType, CKC_CREDENTIAL_PUK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(records[1].label), 32), "A label of exactly thirty-two ch");

    CK_CREDENTIAL_STATUS_INFO status;
    EXPECT_EQ(C_CredentialStatus(session, 9, &status), CKR_OBJECT_HANDLE_INVALID);
    ASSERT_EQ(C_CredentialStatus(session, 1, &status), CKR_OK);
    EXPECT_EQ(status.ulMaxUsageCounter, ~CK_ULONG(0));
    EXPECT_EQ(status.ulLifeCycleState, 2u);
    // Listing credentials and asking for their status verifies nothing, so the flag is still
    // clear.
    EXPECT_EQ(status.bValidated, 0);
}

TEST_F(CredentialsTest, VerifyChangeAndRawCommands) {
    CK_ULONG tries = 99;
    CK_BYTE wrong[] = {'0', '0', '0', '0'}, right[] = {'1', '2', '3', '4'}, next[] = {'5', '6', '7', '8'};
    // The try counter is filled on failure and on success: the wrong PIN leaves 2, and the right
    // one brings it back to 3.
    EXPECT_EQ(C_VerifyCredential(session, 1, wrong, 4, &tries), CKR_PIN_INCORRECT);
    EXPECT_EQ(tries, 2u);
    EXPECT_EQ(C_VerifyCredential(session, 1, right, 4, &tries), CKR_OK);
    EXPECT_EQ(tries, 3u);
    EXPECT_EQ(C_VerifyCredential(session, 7, right, 4, &tries), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(C_ChangeCredential(session, 1, right, 4, next, 4), CKR_OK);
    EXPECT_EQ(token->pin, "5678");
    // Each of the three calls has a single nonzero value among the arguments that are otherwise 0,
    // so each is refused for its own reason. The PINs cannot matter, as these are argument faults.
    EXPECT_EQ(C_ChangeAuthenticator(session, 2, 0, right, 4, 0, next, 4), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(C_ChangeAuthenticator(session, 0, 1, right, 4, 0, next, 4), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(C_ChangeAuthenticator(session, 0, 0, right, 4, 7, next, 4), CKR_ARGUMENTS_BAD);
    CK_ULONG length = 0;
    EXPECT_EQ(C_GetAuthenticationChallenge(session, 0, nullptr, &length), CKR_ARGUMENTS_BAD);

    // Raw commands are off unless configured; a size query never sends one.
    CK_BYTE select[] = {0x00, 0xA4, 0x04, 0x00};
    CK_ULONG responseLength = 0;
    EXPECT_EQ(C_TransmitApdu(session, select, sizeof select, nullptr, &responseLength, CK_FALSE),
              CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(token->apdusSent, 0);
}

// No credential call answers CKR_OK with nothing verified: without a secret and without a
// dialog, verification and unblock are argument faults and the token is not asked to unblock.
TEST_F(CredentialsTest, NothingVerifiedIsNeverOk) {
    CK_ULONG tries = 99;
    EXPECT_EQ(C_VerifyCredential(session, 1, nullptr, 0, &tries), CKR_ARGUMENTS_BAD);
    // The refused call leaves the caller's counter alone; 99 is the value set above.
    EXPECT_EQ(tries, 99u);
    CK_BYTE wrong[] = {'0', '0', '0', '0'}, next[] = {'5', '6', '7', '8'};
    EXPECT_EQ(C_UnblockCredential(session, 2, nullptr, 0, 1, nullptr, 0), CKR_ARGUMENTS_BAD);
    // A new PIN alone is not enough: without the unblocking secret the call is refused just as it
    // is with neither.
    EXPECT_EQ(C_UnblockCredential(session, 2, nullptr, 0, 1, next, 4), CKR_ARGUMENTS_BAD);
    // A wrong unblocking secret ends the call before any dialog or reset.
    EXPECT_EQ(C_UnblockCredential(session, 2, wrong, 4, 1, nullptr, 0), CKR_PIN_INCORRECT);
    // Covers all three unblock calls above. The PIN check that follows confirms that the token's
    // state did not change either.
    EXPECT_EQ(token->unblocks, 0);
    EXPECT_EQ(token->pin, "1234");
}

// A credential object's change goes through the credential functions.
TEST_F(CredentialsTest, CredentialObjectChangesThePin) {
    const CK_OBJECT_CLASS cls = CKO_CREDENTIAL;
    // Matches the id of the user PIN registered in SetUp, which ties the object to that
    // credential.
    const Bytes id = {1};
    auto object = corvex::pkcs11::Pkcs11ObjectBuilder::create(
        std::vector<CK_ATTRIBUTE>{attr(CKA_CLASS, cls), attr(CKA_ID, id), attr(CKA_PRIVATE, kFalse)});
    if (!object) GTEST_SKIP() << "the object layer makes no credential object from this template";
    CK_OBJECT_HANDLE h = 0;
    // The object is built directly and handed over to the token, which owns it from here on; the
    // test keeps only the handle.
    ASSERT_EQ(token->addObject(std::move(object), &h, 0), CKR_OK);
    CK_BYTE right[] = {'1', '2', '3', '4'}, next[] = {'4', '3', '2', '1'};
    CK_ATTRIBUTE onlyValue{CKA_VALUE, next, 4};
    EXPECT_EQ(f->C_SetAttributeValue(session, h, &onlyValue, 1), CKR_ARGUMENTS_BAD);
    // The current and the new PIN have to arrive in the same call. The new value alone was refused
    // above, and with both the token's PIN goes from "1234" to "4321".
    CK_ATTRIBUTE change[] = {{CKA_CURRENT_VALUE, right, 4}, {CKA_VALUE, next, 4}};
    EXPECT_EQ(f->C_SetAttributeValue(session, h, change, 2), CKR_OK);
    EXPECT_EQ(token->pin, "4321");
    CK_ULONG type = 99;
    CK_ATTRIBUTE read{CKA_CREDENTIAL_TYPE, &type, sizeof type};
    EXPECT_EQ(f->C_GetAttributeValue(session, h, &read, 1), CKR_OK);
    // The object reports the same type that the credential list gives for id 1.
    EXPECT_EQ(type, CKC_CREDENTIAL_PIN);
}

}  // namespace
}  // namespace enginetest
