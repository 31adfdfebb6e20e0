// Pieces shared by the engine's cryptographic and key operations.
#pragma once

#include <vector>

#include "pkcs11/cryptoki/Cryptoki.h"
#include "pkcs11/objects/KeyObject.h"
#include "pkcs11/objects/StorageObject.h"
#include "pkcs11/pkcs11_utils/TemplateHelpers.h"
#include "pkcs11/session/Session.h"
#include "pkcs11/slot/EngineToken.h"

namespace corvex::pkcs11 {

inline bool isTokenObject(Pkcs11Object* object) {
    auto* storage = dynamic_cast<StorageObject*>(object);
    return storage != nullptr && storage->isToken();
}

// The mechanism is the token's for the operation and in the key's allowed list.
bool mechanismAllowed(EngineToken& token, KeyObject* key, const CK_MECHANISM* mechanism, CK_FLAGS operation);

// The key type an asymmetric mechanism works with (RSA or EC); CK_UNAVAILABLE_INFORMATION for
// any other mechanism.
CK_KEY_TYPE keyTypeOfMechanism(CK_MECHANISM_TYPE mechanism);

// A card object whose values have not been read yet is read first; when the read completed a
// public key, the related objects are brought in line.
CK_RV readObjectValues(const Cryptoki::InUse& use, EngineToken& token, CK_OBJECT_HANDLE handle);

// The two-call length protocol: CKR_OK with the length for a null buffer, CKR_BUFFER_TOO_SMALL
// with it for a short one; true when the output may be written.
bool outputFits(CK_BYTE_PTR out, CK_ULONG_PTR outLength, size_t needed, CK_RV& rv);

// A template of values the call reads: NULL only when empty, at most kMaxTemplateAttributes
// entries, each value given for its length (CKR_ARGUMENTS_BAD), no length a value can have
// (CKR_ATTRIBUTE_VALUE_INVALID).
CK_RV checkInputTemplate(const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
// A template whose values the call writes: the count bounded and NULL only when empty.
inline CK_RV checkOutputTemplate(const CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
    return (pTemplate == nullptr && count != 0) || count > kMaxTemplateAttributes ? CKR_ARGUMENTS_BAD : CKR_OK;
}

// A call of an active operation after its operation checks: any failure but
// CKR_BUFFER_TOO_SMALL ends the operation (an exception as CKR_GENERAL_ERROR); success and the
// length answer keep what the call itself kept.
template <class Call>
CK_RV endOnFailure(Session& session, Call&& call) {
    CK_RV rv = CKR_GENERAL_ERROR;
    try {
        rv = call();
    } catch (...) {
        rv = CKR_GENERAL_ERROR;
    }
    if (rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL) session.resetOperation();
    return rv;
}

// The operation rules of the calls after an init call: CKR_OPERATION_NOT_INITIALIZED, leaving
// any other operation alone, when op is not the session's active operation; the operation needs
// its cipher (encryption, decryption: one without it ends), its signer or keyed hash (signature,
// verification) or its hasher (digest).
CK_RV activeOperation(Session& session, Session::Operation op);

template <class Operation, class Body>
CK_RV Cryptoki::operationCall(CK_SESSION_HANDLE hSession, Operation op, bool slotChecks, Body&& body) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    InUse use;
    if (const CK_RV rv = checkSession(managers(), hSession, use, slotChecks); rv != CKR_OK) return rv;
    Session& session = *use.session;
    if (const CK_RV rv = activeOperation(session, op); rv != CKR_OK) return rv;
    // An operation on a private key ends with the log-in it began under (a log-out in another
    // session, a log-in made again, the PIN's time-out): nothing of it goes to the card, and no
    // dialog asks for a PIN. The encryption calls have no code for a log-in: theirs is a failure.
    if (use.token && session.operationLoginEnded(use.token.get())) {
        session.resetOperation();
        return op == Session::Encrypt ? CKR_FUNCTION_FAILED : CKR_USER_NOT_LOGGED_IN;
    }
    // A card that went during the call answers as gone.
    const uint64_t failures = cardFailures(use);
    const CK_RV rv = endOnFailure(session, [&]() -> CK_RV { return body(session); });
    return slotChecks ? cardFailureGoneOr(use, failures, rv) : rv;
}

// Input of an operation call: bytes, or none with length 0 (a valid empty input).
inline bool inputGiven(const CK_BYTE* data, CK_ULONG length) { return data != nullptr || length == 0; }
// A pointer that is safe to read length bytes from, also for an empty input.
inline const CK_BYTE* inputOf(const CK_BYTE* data) {
    static const CK_BYTE none = 0;
    return data != nullptr ? data : &none;
}

// A template of value copies, released (and erased) on every path.
struct OwnedTemplate {
    std::vector<CK_ATTRIBUTE> list;
    OwnedTemplate() = default;
    explicit OwnedTemplate(std::vector<CK_ATTRIBUTE> l) : list(std::move(l)) {}
    OwnedTemplate(const OwnedTemplate&) = delete;
    OwnedTemplate& operator=(const OwnedTemplate&) = delete;
    ~OwnedTemplate() { cleanTemplate(list); }
    CK_ATTRIBUTE* data() { return list.empty() ? nullptr : list.data(); }
    CK_ULONG size() const { return list.size(); }
};

// first followed by the template's attributes of other types, as value copies.
std::vector<CK_ATTRIBUTE> mergeWithTemplate(const std::vector<CK_ATTRIBUTE>& first, const CK_ATTRIBUTE* pTemplate,
                                            CK_ULONG count);

// A fixed attribute whose value lives as long as the call.
template <class T>
CK_ATTRIBUTE fixedAttribute(CK_ATTRIBUTE_TYPE type, const T& value) {
    return CK_ATTRIBUTE{type, const_cast<T*>(&value), sizeof(T)};
}

// A DER OCTET STRING around bytes.
std::vector<uint8_t> derOctetString(const std::vector<uint8_t>& content);

// Copies bytes out and sets the length.
void writeOutput(const std::vector<uint8_t>& bytes, CK_BYTE_PTR out, CK_ULONG_PTR outLength);

}  // namespace corvex::pkcs11
