/*
 * Checks and converts what the Cryptoki calls take in and give out, and loads card objects on
 * demand. Templates are validated before their values are read, and an operation is confirmed as
 * active before its data is processed. On the way out, outputFits settles the length question
 * first and writeOutput then copies without a check of its own. The functions keep no state: the
 * session and the token passed in hold it.
 */
#include "pkcs11/cryptoki/CryptokiOperations.h"

#include <algorithm>

#include "pkcs11/cryptokihelpers/ObjectSync.h"
#include "pkcs11/cryptokihelpers/TemplateHelpers.h"
#include "pkcs11/pkcs11_utils/Mechanisms.h"

namespace corvex::pkcs11 {

bool mechanismAllowed(EngineToken& token, KeyObject* key, const CK_MECHANISM* mechanism, CK_FLAGS operation) {
    return isMechanismAllowed(token.getMechanisms(), key->allowMechanisms(), mechanism, operation, key->isToken());
}

CK_KEY_TYPE keyTypeOfMechanism(CK_MECHANISM_TYPE mechanism) {
    // These two are named apart from the signature map, so they are answered before the lookup.
    if (mechanism == CKM_RSA_X_509 || mechanism == CKM_RSA_PKCS_OAEP) return CKK_RSA;
    const auto it = signMechanismTranslationMap.find(mechanism);
    if (it == signMechanismTranslationMap.end()) return CK_UNAVAILABLE_INFORMATION;
    // Relies on the order of the Signer enumeration: Ecdsa and the values after it count as EC,
    // those before it as RSA. A new RSA signer placed after Ecdsa would be reported as EC.
    return it->second >= chipcore::crypto::Signer::Ecdsa ? CKK_EC : CKK_RSA;
}

CK_RV checkInputTemplate(const CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
    if (const CK_RV rv = checkOutputTemplate(pTemplate, count); rv != CKR_OK) return rv;
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_ATTRIBUTE& a = pTemplate[i];
        if (a.ulValueLen == CK_UNAVAILABLE_INFORMATION) return a.pValue == nullptr ? CKR_ARGUMENTS_BAD : CKR_ATTRIBUTE_VALUE_INVALID;
        if (a.pValue == nullptr && a.ulValueLen != 0) return CKR_ARGUMENTS_BAD;
    }
    return CKR_OK;
}

CK_RV readObjectValues(const Cryptoki::InUse& use, EngineToken& token, CK_OBJECT_HANDLE handle) {
    const std::shared_ptr<Pkcs11Object> held = token.getObject(handle);
    auto* storage = dynamic_cast<StorageObject*>(held.get());
    // An object already loaded returns at once, so repeated calls cost no card access.
    if (storage == nullptr || !storage->isToken() || storage->isReady()) return CKR_OK;
    const TokenObjectMap objects = token.getObjects();
    const auto it = objects.find(handle);
    if (it == objects.end()) return CKR_OK;
    bool publicValues = false;
    const CK_RV rv = token.checkObjectReady(it->second, publicValues);
    // A public key whose value is now there passes it on to its private key.
    if (rv == CKR_OK && publicValues) syncPrivateObject(token.getObject(handle).get(), use.session.get(), &token);
    return rv;
}

CK_RV activeOperation(Session& session, Session::Operation op) {
    if (session.getOperation() != op) return CKR_OPERATION_NOT_INITIALIZED;
    switch (op) {
    case Session::Encrypt:
    case Session::Decrypt:
        if (session.getCipher() != nullptr) return CKR_OK;
        // A cipher operation without its cipher cannot go on, so it is cleared to let the caller
        // start again. The signature and digest cases below leave the session as it is.
        session.resetOperation();
        return CKR_OPERATION_NOT_INITIALIZED;
    case Session::Sign:
    case Session::Verify:
        return session.getSigner() != nullptr || session.getHasher() != nullptr ? CKR_OK
                                                                                : CKR_OPERATION_NOT_INITIALIZED;
    case Session::Digest: return session.getHasher() != nullptr ? CKR_OK : CKR_OPERATION_NOT_INITIALIZED;
    default: return CKR_OPERATION_NOT_INITIALIZED;
    }
}

bool outputFits(CK_BYTE_PTR out, CK_ULONG_PTR outLength, size_t needed, CK_RV& rv) {
    if (out == nullptr) {
        *outLength = needed;
        rv = CKR_OK;
        return false;
    }
    // The needed size is stored in both refusals: with 32 needed and 16 offered, the caller finds
    // 32 in outLength.
    if (*outLength < needed) {
        *outLength = needed;
        rv = CKR_BUFFER_TOO_SMALL;
        return false;
    }
    return true;
}

std::vector<CK_ATTRIBUTE> mergeWithTemplate(const std::vector<CK_ATTRIBUTE>& first, const CK_ATTRIBUTE* pTemplate,
                                            CK_ULONG count) {
    // The caller copies are released on return, while the merged list has copies of its own that
    // the receiver must release, for example through OwnedTemplate.
    OwnedTemplate caller(fromTemplate(pTemplate, count));
    return merge(first, caller.list);
}

std::vector<uint8_t> derOctetString(const std::vector<uint8_t>& content) {
    std::vector<uint8_t> der{0x04};
    const size_t n = content.size();
    // DER wants the shortest length form: 127 bytes start with 04 7F, 200 with 04 81 C8 and 300
    // with 04 82 01 2C. The last form holds two length bytes, so content must not exceed 65535
    // bytes.
    if (n < 0x80) {
        der.push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        der.push_back(0x81);
        der.push_back(static_cast<uint8_t>(n));
    } else {
        der.push_back(0x82);
        der.push_back(static_cast<uint8_t>(n >> 8));
        der.push_back(static_cast<uint8_t>(n));
    }
    der.insert(der.end(), content.begin(), content.end());
    return der;
}

void writeOutput(const std::vector<uint8_t>& bytes, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    // The buffer must already be known to hold all the bytes, which is what a true answer from
    // outputFits establishes.
    std::copy(bytes.begin(), bytes.end(), out);
    *outLength = bytes.size();
}

}  // namespace corvex::pkcs11
