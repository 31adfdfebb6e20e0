#include "pkcs11/session/Session.h"

#include <algorithm>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/core/Timer.h"
#include "chipcore/framework-crypto/Cipher.h"
#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/Signer.h"
#include "pkcs11/include/pkcs11_vendor.h"
#include "pkcs11/session/TemplateInfo.h"

namespace corvex::pkcs11 {

namespace {

// Object classes that a search shows whatever the login state: profiles, and the vendor
// credential, ICAO data-group and personal-data classes.
bool alwaysVisibleClass(CK_OBJECT_CLASS c) {
    switch (c) {
    case CKO_PROFILE:
    case 0xD1580000UL:
    case 0xD1580015UL:
    case 0xD1580016UL:
    case 0xD1580017UL:
    case 0xD1580018UL:
        return true;
    default:
        return false;
    }
}

// The mechanism object of a type holds CKA_CLASS CKO_MECHANISM and CKA_MECHANISM_TYPE.
bool mechanismMatches(CK_MECHANISM_TYPE type, const CK_ATTRIBUTE* t, CK_ULONG count) {
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ULONG want;
        if (t[i].type == CKA_CLASS)
            want = CKO_MECHANISM;
        else if (t[i].type == CKA_MECHANISM_TYPE)
            want = type;
        else
            return false;
        if (t[i].pValue == nullptr || t[i].ulValueLen != sizeof(CK_ULONG) ||
            *static_cast<const CK_ULONG*>(t[i].pValue) != want)
            return false;
    }
    return true;
}

bool userFunctions(CK_STATE s) {
    return s == CKS_RO_USER_FUNCTIONS || s == CKS_RW_USER_FUNCTIONS;
}

}  // namespace

Session::Session(CK_SLOT_ID slotId, bool readWrite, CK_VOID_PTR application, CK_NOTIFY notify, int timeoutSeconds,
                 uint64_t cardEpoch, chipcore::core::Logger* logger)
    : m_slotId(slotId),
      m_application(application),
      m_notify(notify),
      m_readWrite(readWrite),
      m_expired(std::make_shared<std::atomic<bool>>(false)),
      m_cardEpoch(cardEpoch) {
    if (timeoutSeconds > 0) {
        std::shared_ptr<std::atomic<bool>> expired = m_expired;
        m_expiryTimer = std::make_unique<chipcore::core::Timer>(
            std::chrono::milliseconds(static_cast<int64_t>(timeoutSeconds) * 1000), [expired] { *expired = true; },
            true, logger);
        m_expiryTimer->start();
    }
}

Session::~Session() {
    m_expiryTimer.reset();
}

CK_STATE Session::getState(SlotToken* token) const {
    if (token && token->isSOLoggedIn()) return CKS_RW_SO_FUNCTIONS;
    if (token && token->isUserLoggedIn()) return m_readWrite ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
    return m_readWrite ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
}

bool Session::isPublicSession(SlotToken* token) const {
    return token == nullptr || !userFunctions(getState(token));
}

bool Session::operationLoginEnded(SlotToken* token) const {
    if (!m_operationNeedsLogin || token == nullptr) return false;
    return isPublicSession(token) || token->loginSerial() != m_operationLogin;
}

CK_RV Session::getInfo(SlotToken* token, CK_SESSION_INFO* info) const {
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    info->slotID = m_slotId;
    info->state = getState(token);
    info->flags = CKF_SERIAL_SESSION | (m_readWrite ? CKF_RW_SESSION : 0);
    info->ulDeviceError = 0;
    return CKR_OK;
}

void Session::setOperation(Operation op, const chipcore::datamodel::AccessCondition& ac) {
    m_operation = op;
    m_operationAc = ac;
    m_multiPart = false;
    m_inputLimit = SIZE_MAX;
    m_operationNeedsLogin = false;
    m_contextLogin.endVerification();
    m_contextLogin.credentialId = ContextLogin::kNone;
}

void Session::resetOperation() {
    m_operation = None;
    m_operationAc = chipcore::datamodel::AccessCondition::always;
    m_multiPart = false;
    m_inputLimit = SIZE_MAX;
    m_operationNeedsLogin = false;
    m_contextLogin.endVerification();
    m_contextLogin.credentialId = ContextLogin::kNone;
    m_hasher.reset();
    m_cipher.reset();
    m_signer.reset();
    m_operationKey.reset();
    chipcore::core::secureErase(m_pendingOutput);
    m_pendingOutput.clear();
    m_hasPendingOutput = false;
    chipcore::core::secureErase(m_collectedParts);
    m_collectedParts.clear();
}

void Session::collectPart(const uint8_t* part, size_t length) {
    // Grown by hand so no copy of the earlier parts is left behind unerased.
    std::vector<uint8_t> grown;
    grown.reserve(m_collectedParts.size() + length);
    grown.insert(grown.end(), m_collectedParts.begin(), m_collectedParts.end());
    grown.insert(grown.end(), part, part + length);
    chipcore::core::secureErase(m_collectedParts);
    m_collectedParts = std::move(grown);
}

void Session::setPendingOutput(std::vector<uint8_t> bytes) {
    chipcore::core::secureErase(m_pendingOutput);
    m_pendingOutput = std::move(bytes);
    m_hasPendingOutput = true;
}

void Session::setCipher(std::unique_ptr<chipcore::crypto::Cipher> cipher) {
    m_cipher = std::move(cipher);
}

void Session::setHasher(std::unique_ptr<chipcore::crypto::Hash> hasher) {
    m_hasher = std::move(hasher);
}

void Session::setSigner(std::unique_ptr<chipcore::crypto::Signer> signer) {
    m_signer = std::move(signer);
}

CK_RV Session::findObjectsInit(SlotToken* token, const CK_ATTRIBUTE* pTemplate, CK_ULONG count,
                               const SyncPrivateObject& sync) {
    if (token == nullptr) return CKR_TOKEN_NOT_PRESENT;
    if (pTemplate == nullptr && count != 0) return CKR_ARGUMENTS_BAD;
    const TokenObjectMap objects = token->getObjects();
    m_foundObjects.clear();
    const bool wantReady = isToken(pTemplate, count, true) && hasReadySensibleAttributes(pTemplate, count);
    const bool user = userFunctions(getState(token));
    for (const auto& [handle, object] : objects) {
        if (!object) continue;
        if (alwaysVisibleClass(object->getClass())) {
            // Personal and travel-document data made private wait for the user.
            const bool personal = object->getClass() == CKO_ICAO_DATA || object->getClass() == CKO_PERSONAL_INFORMATION_DATA;
            if ((!personal || !object->isPrivate() || user) && object->isAttributesMatch(pTemplate, count))
                m_foundObjects.emplace_back(handle, object);
            continue;
        }
        if (!object->isStorageObject()) continue;
        const bool visible = !object->isPrivate() || user;
        if (wantReady && !object->isReady()) {
            bool publicValues = false;
            if (token->checkObjectReady(object, publicValues) == CKR_OK && publicValues && sync) sync(handle, object);
        }
        if (visible && object->isAttributesMatch(pTemplate, count)) m_foundObjects.emplace_back(handle, object);
    }
    return CKR_OK;
}

CK_ULONG Session::getFindObjects(CK_OBJECT_HANDLE_PTR out, CK_ULONG maximum) {
    if (out == nullptr || maximum == 0) return 0;
    const CK_ULONG n = std::min<CK_ULONG>(maximum, m_foundObjects.size());
    for (CK_ULONG i = 0; i < n; ++i) {
        out[i] = m_foundObjects.front().first;
        m_foundObjects.pop_front();
    }
    return n;
}

CK_RV Session::findMechanismsInit(SlotToken* token, const CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
    if (token == nullptr) return CKR_TOKEN_NOT_PRESENT;
    if (pTemplate == nullptr && count != 0) return CKR_ARGUMENTS_BAD;
    m_foundMechanisms.clear();
    std::vector<CK_MECHANISM_TYPE> types = token->getMechanismTypes();
    std::sort(types.begin(), types.end());
    for (CK_MECHANISM_TYPE type : types) {
        if (mechanismMatches(type, pTemplate, count)) m_foundMechanisms.push_back(type);
    }
    return CKR_OK;
}

CK_ULONG Session::getFindMechanisms(CK_MECHANISM_TYPE_PTR out, CK_ULONG maximum) {
    if (out == nullptr || maximum == 0) return 0;
    const CK_ULONG n = std::min<CK_ULONG>(maximum, m_foundMechanisms.size());
    for (CK_ULONG i = 0; i < n; ++i) {
        out[i] = m_foundMechanisms.front();
        m_foundMechanisms.pop_front();
    }
    return n;
}

CK_RV Session::canUse(SlotToken* token, bool privateObject) const {
    if (token == nullptr) return CKR_GENERAL_ERROR;
    if (userFunctions(getState(token))) return CKR_OK;
    return privateObject ? CKR_USER_NOT_LOGGED_IN : CKR_OK;
}

CK_RV Session::canWrite(SlotToken* token, bool tokenObject, bool privateObject) const {
    if (token == nullptr) return CKR_GENERAL_ERROR;
    const CK_RV publicRule = privateObject ? CKR_USER_NOT_LOGGED_IN : CKR_OK;
    switch (getState(token)) {
    case CKS_RO_PUBLIC_SESSION:
        return tokenObject ? CKR_SESSION_READ_ONLY : publicRule;
    case CKS_RO_USER_FUNCTIONS:
        return tokenObject ? CKR_SESSION_READ_ONLY : CKR_OK;
    case CKS_RW_USER_FUNCTIONS:
        return CKR_OK;
    case CKS_RW_PUBLIC_SESSION:
    case CKS_RW_SO_FUNCTIONS:
    default:
        return publicRule;
    }
}

}  // namespace corvex::pkcs11
