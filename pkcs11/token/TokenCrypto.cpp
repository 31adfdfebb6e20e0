// The token's key operations on the card: signatures on the standard and qualified paths, the
// access rule of private-key operations, RSA decryption, symmetric encryption and decryption,
// key agreement and random bytes.
#include <openssl/crypto.h>

#include <algorithm>

#include "chipcore/core/Conversions.h"
#include "chipcore/core/Logger.h"
#include "chipcore/framework-crypto/SecureRandom.h"
#include "pkcs11/objects/StorageObject.h"
#include "pkcs11/pkcs11_utils/UniqueId.h"
#include "pkcs11/session/Session.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/settings/Pkcs11Settings.h"
#include "pkcs11/token/TokenInternal.h"

namespace corvex::pkcs11 {

namespace dm = chipcore::datamodel;
using chipcore::card::CardCapabilities;
using chipcore::crypto::Cipher;
using chipcore::crypto::Signer;
using Mech = dm::CryptoMechanism;

namespace {

constexpr uint8_t kNone = 0xFF;

struct SignMechanisms {
    CK_MECHANISM_TYPE standard;  // 0: no standard card call
    CK_MECHANISM_TYPE qualified;  // 0: none
};

constexpr CK_MECHANISM_TYPE kNo = 0;

// By signer algorithm 0 to 32.
constexpr SignMechanisms kSignMechanisms[] = {
    {CKM_RSA_PKCS, CKM_RSA_PKCS},
    {kNo, kNo},
    {CKM_RSA_PKCS, kNo},
    {CKM_RSA_PKCS, kNo},
    {CKM_RSA_PKCS, CKM_SHA1_RSA_PKCS},
    {CKM_RSA_PKCS, kNo},
    {CKM_RSA_PKCS, CKM_SHA224_RSA_PKCS},
    {CKM_RSA_PKCS, CKM_SHA256_RSA_PKCS},
    {CKM_RSA_PKCS, CKM_SHA384_RSA_PKCS},
    {CKM_RSA_PKCS, CKM_SHA512_RSA_PKCS},
    {CKM_RSA_PKCS, kNo},
    {CKM_RSA_PKCS, kNo},
    {CKM_RSA_PKCS, kNo},
    {CKM_RSA_PKCS, kNo},
    {CKM_SHA1_RSA_PKCS_PSS, CKM_SHA1_RSA_PKCS_PSS},
    {CKM_SHA224_RSA_PKCS_PSS, CKM_SHA224_RSA_PKCS_PSS},
    {CKM_SHA256_RSA_PKCS_PSS, CKM_SHA256_RSA_PKCS_PSS},
    {CKM_SHA384_RSA_PKCS_PSS, CKM_SHA384_RSA_PKCS_PSS},
    {CKM_SHA512_RSA_PKCS_PSS, CKM_SHA512_RSA_PKCS_PSS},
    {CKM_SHA3_224_RSA_PKCS_PSS, CKM_SHA3_224_RSA_PKCS_PSS},
    {CKM_SHA3_256_RSA_PKCS_PSS, CKM_SHA3_256_RSA_PKCS_PSS},
    {CKM_SHA3_384_RSA_PKCS_PSS, CKM_SHA3_384_RSA_PKCS_PSS},
    {CKM_SHA3_512_RSA_PKCS_PSS, CKM_SHA3_512_RSA_PKCS_PSS},
    {CKM_ECDSA, CKM_ECDSA},
    {CKM_ECDSA_SHA1, CKM_ECDSA_SHA1},
    {CKM_ECDSA_SHA224, CKM_ECDSA_SHA224},
    {CKM_ECDSA_SHA256, CKM_ECDSA_SHA256},
    {CKM_ECDSA_SHA384, CKM_ECDSA_SHA384},
    {CKM_ECDSA_SHA512, CKM_ECDSA_SHA512},
    {CKM_ECDSA_SHA3_224, CKM_ECDSA_SHA3_224},
    {CKM_ECDSA_SHA3_256, CKM_ECDSA_SHA3_256},
    {CKM_ECDSA_SHA3_384, CKM_ECDSA_SHA3_384},
    {CKM_ECDSA_SHA3_512, CKM_ECDSA_SHA3_512},
};

SignMechanisms signMechanisms(Signer::Algorithm algorithm) {
    const auto i = static_cast<std::size_t>(algorithm);
    return i < std::size(kSignMechanisms) ? kSignMechanisms[i] : SignMechanisms{kNo, kNo};
}

struct KeyRef {
    dm::CardPath path;
    uint8_t reference = 0;
};

KeyRef keyOf(const std::string& uniqueId) {
    KeyRef k;
    toPath(uniqueId, k.path);
    k.reference = static_cast<uint8_t>(k.path.id & 0xFF);
    return k;
}

uint32_t nonRepudiationModeOf(const CardCapabilities& caps) { return caps.capabilityLevel; }

// The block of a host-padded card cipher; 0 when the card has no such cipher.
std::size_t blockOf(Cipher::Algorithm algorithm) {
    switch (algorithm) {
        case Cipher::DES:
        case Cipher::TDES:
        case Cipher::TDES112:
            return 8;
        case Cipher::AES128:
        case Cipher::AES192:
        case Cipher::AES256:
            return 16;
        default:
            return 0;
    }
}

bool unpad(std::vector<uint8_t>& data, std::size_t block) {
    if (data.empty() || data.size() % block != 0) return false;
    const uint8_t n = data.back();
    if (n == 0 || n > block) return false;
    uint8_t bad = 0;
    for (std::size_t i = data.size() - n; i < data.size(); ++i) bad |= static_cast<uint8_t>(data[i] ^ n);
    if (bad != 0) return false;
    data.resize(data.size() - n);
    return true;
}

void wipe(std::vector<uint8_t>& v) {
    if (!v.empty()) OPENSSL_cleanse(v.data(), v.size());
    v.clear();
}

// A key operation the card refused: one whose log-in went meanwhile (here or by another process,
// with no held PIN left to present again) is the caller's missing log-in.
CK_RV cardRefusal(uint32_t status) {
    return status == Token::Service::kVerificationRequired ? CKR_USER_NOT_LOGGED_IN : CKR_FUNCTION_FAILED;
}

}  // namespace

CK_RV Token::isOperationAllowed(dm::AccessCondition ac, bool alwaysAuthenticate, uint8_t lastVerified,
                                uint32_t mode) {
    // A PIN the token knows but that does not grant the operation now: the user is not logged in
    // for it (no dialog is started here). One it does not know no log-in can give: the key does
    // not do that operation on this token, and the operation (under way: the code is one every
    // operation's call may answer) fails.
    auto notGranted = [this](const dm::AccessCondition& c) {
        return getConditionCredential(c.credentialID) ? CKR_USER_NOT_LOGGED_IN : CKR_FUNCTION_FAILED;
    };
    const uint8_t acByte = ac.acByte;
    if (acByte != 0x00 && acByte != 0xFF && (acByte & 0x30) != 0) {
        if (auto* stack = smStackMgr ? smStackMgr->getStack() : nullptr) stack->enableSM();
    }
    Pkcs11Settings* settings = gSettings.get();

    dm::Credential* finger = nullptr;
    bool fingerInUse = false;
    if (settings && settings->isBiometricEnabled() && settings->isSubstitutePinWithBioEnabledEnabled()) {
        finger = dm::getFingerBiometricCredential(&getCredentials(false));
        fingerInUse = isBiometricEnabled(false, finger);
        if (!fingerInUse) finger = nullptr;
    }

    // A key that asks for authentication at each use is never served by the login state: only a
    // fresh context-specific verification (lastVerified) or a new entry counts.
    const bool forced = alwaysAuthenticate;
    const bool satisfiedSuffices = mode != 0 && !forced;

    if (acByte == 0xFF) return CKR_USER_NOT_LOGGED_IN;
    if (acByte == 0x00) return CKR_OK;

    auto fingerCheck = [&](bool grantedStep) -> CK_RV {
        if (!finger) return CKR_USER_NOT_LOGGED_IN;
        if (grantedStep && satisfiedSuffices && isAcGranted(dm::AccessCondition(finger->getCredentialID(), 0, 0)))
            return CKR_OK;
        if (finger->getSecretType() != dm::Credential::SecretType::Fingerprint) return CKR_GENERAL_ERROR;
        return CKR_USER_NOT_LOGGED_IN;
    };

    switch (acByte & 0x0F) {
        case 1:
        case 2:
        case 8: {
            if (fingerInUse) return fingerCheck(true);
            if (satisfiedSuffices && isAcGranted(ac)) return CKR_OK;
            if (ac.credentialID == lastVerified) return CKR_OK;
            return notGranted(ac);
        }
        case 4:
            return ac.credentialID == lastVerified ? CKR_OK : notGranted(ac);
        case 10:
            if (satisfiedSuffices && isAcGranted(ac)) return CKR_OK;
            if (!fingerInUse) return CKR_FUNCTION_FAILED;
            return fingerCheck(false);
        default:
            return CKR_USER_NOT_LOGGED_IN;
    }
}

bool Token::operationLoginEnded(const Session* session) const {
    return session && session->operationNeedsLogin() && session->operationLogin() != m_loginSerial;
}

bool Token::keyStillListed(const Pkcs11Object* keyObject) {
    const auto* storage = dynamic_cast<const StorageObject*>(keyObject);
    if (!storage || !storage->isToken()) return true;
    followCardChangesHere();
    // Gone by another program's change or destroyed in this process: no longer in the list.
    std::lock_guard<std::recursive_mutex> lock(objectsMutex);
    return std::any_of(objects.begin(), objects.end(), [&](const auto& listed) { return listed.second.get() == keyObject; });
}

CK_RV Token::signData(const std::string& keyUniqueId, bool alwaysAuthenticate, bool hashOnCard,
                      dm::AccessCondition ac, Signer::Algorithm& algorithm, const std::vector<uint8_t>& data,
                      std::vector<uint8_t>& out, Session* session, const Pkcs11Object* keyObject) {
    // A key that asks for authentication at each use is served by its session's context-specific
    // log-in alone, never by what the token verified last (another session's log-in).
    uint8_t lastVerified = alwaysAuthenticate ? kNone : lastVerifiedCredentialId;
    lastVerifiedCredentialId = kNone;
    // The context-specific log-in of this operation's session, taken whole: held for this
    // operation alone and erased when it returns, whichever way. A log-out or card reset since
    // it was made ended it.
    Secret contextPin;
    std::vector<uint8_t> contextMark;
    uint64_t changesAfterLogin = UINT64_MAX, othersAfterLogin = UINT64_MAX;
    if (session) {
        Session::ContextLogin& login = session->contextLogin();
        if (login.verifiedId != kNone && login.generation == m_loginGeneration) {
            lastVerified = login.verifiedId;
            contextPin = std::move(login.pin);
            contextMark = std::move(login.pinMark);
            changesAfterLogin = login.changesAfter;
            othersAfterLogin = login.othersAfter;
        }
        login.endVerification();
    }
    Transaction transaction(smStackMgr.get());
    if (operationLoginEnded(session)) return CKR_USER_NOT_LOGGED_IN;
    if (!cardService || !keyStillListed(keyObject)) return CKR_FUNCTION_FAILED;
    const KeyRef key = keyOf(keyUniqueId);

    CardCapabilities caps;
    const bool capsRead = readCapabilities(caps);
    const uint32_t mode = nonRepudiationModeOf(caps);
    if (capsRead && (mode == 2 || mode == 3)) {
        if (enterDirectory(key.path, false) != Service::kOk) return CKR_FUNCTION_FAILED;
    }

    const SignMechanisms mechanisms = signMechanisms(algorithm);
    bool qualifiedFlag = alwaysAuthenticate;
    if (!alwaysAuthenticate) {
        const CK_RV allowed = isOperationAllowed(ac, false, kNone, 3);
        if (allowed != CKR_OK) return allowed;
        if (mechanisms.standard != kNo) {
            std::vector<uint8_t> signature;
            auto operation = [&] {
                signature.clear();
                return cardService->sign(key.reference, static_cast<Mech>(mechanisms.standard), data, signature);
            };
            const Status s = algorithm == Signer::EcdsaSha512 ? callCardService(operation)
                                                                 : callCardServiceUserMode(operation);
            if (s != Service::kOk) return cardRefusal(s);
            if (!signature.empty()) {
                out = std::move(signature);
                return CKR_OK;
            }
        }
        qualifiedFlag = false;
    }

    // Qualified path: every signature is authorised by a fresh verification (the session's
    // context-specific log-in, by PIN or PIN pad); a held PIN is never presented again for it,
    // and no dialog or PIN-pad entry is started here: the caller asks for those with C_Login.
    if (const CK_RV allowed = isOperationAllowed(ac, qualifiedFlag, lastVerified, mode); allowed != CKR_OK)
        return allowed;

    if (mechanisms.qualified == kNo) return CKR_FUNCTION_FAILED;
    // The context-specific log-in's PIN goes again in this transaction, right before the
    // signature it allows: whatever another token or program sent since cannot have used up
    // or ended that verification. Where nothing went to the card since that verification (no
    // command of this process's, no other process of the library), it is the one in force: the
    // PIN goes again only when the card refuses the signature (a program outside the library).
    const bool verificationInForce = contextPin && smStackMgr && changesAfterLogin == smStackMgr->changes() &&
                                     othersAfterLogin == smStackMgr->othersSeen();
    // A PIN that may no longer be the card's (another process changed it or saw it refused, or
    // the card counts a refusal since) is not sent: the log-in it was is over. A refusal the
    // card gives tells the other processes that hold the same PIN.
    auto presentAgain = [&]() -> CK_RV {
        uint8_t tries = 0;
        Status verified = pinLocation(lastVerified);
        if (verified == Service::kOk && heldPinMayBeWrong(lastVerified, contextMark, nullptr)) {
            chipcore::core::Logger::info(gLogger.get(), "The PIN of the context-specific log-in may no longer be the "
                                                        "card's: it is not presented again");
            contextPin.reset();
            return CKR_USER_NOT_LOGGED_IN;
        }
        if (verified == Service::kOk) verified = verifyKept(lastVerified, contextPin.get(), tries);
        contextPin.reset();
        if (verified == Service::kWrongPin || verified == Service::kCredentialBlocked) {
            movePinMark(lastVerified);
            return CKR_USER_NOT_LOGGED_IN;
        }
        if (verified != Service::kOk) return CKR_FUNCTION_FAILED;
        if (capsRead && (mode == 2 || mode == 3) && enterDirectory(key.path, false) != Service::kOk)
            return CKR_FUNCTION_FAILED;
        return CKR_OK;
    };
    if (contextPin && !verificationInForce)
        if (const CK_RV rv = presentAgain(); rv != CKR_OK) return rv;
    std::vector<uint8_t> signature;
    Status s = cardService->digitalSignature(key.reference, static_cast<Mech>(mechanisms.qualified), hashOnCard,
                                             data, signature);
    if ((s != Service::kOk || signature.empty()) && contextPin) {
        if (const CK_RV rv = presentAgain(); rv != CKR_OK) return rv;
        signature.clear();
        s = cardService->digitalSignature(key.reference, static_cast<Mech>(mechanisms.qualified), hashOnCard, data,
                                          signature);
    }
    contextPin.reset();
    if (s != Service::kOk || signature.empty()) return CKR_FUNCTION_FAILED;
    out = std::move(signature);
    return CKR_OK;
}

CK_RV Token::decryptData(const std::string& keyUniqueId, dm::AccessCondition ac, Cipher::Algorithm& algorithm,
                         const std::vector<uint8_t>& in, std::vector<uint8_t>& out, Cipher::Padding padding,
                         chipcore::crypto::Key::MaskGeneration mgf, Session* session,
                         const Pkcs11Object* keyObject) {
    lastVerifiedCredentialId = kNone;
    Transaction transaction(smStackMgr.get());
    if (operationLoginEnded(session)) return CKR_USER_NOT_LOGGED_IN;
    if (!cardService || !keyStillListed(keyObject)) return CKR_FUNCTION_FAILED;
    const KeyRef key = keyOf(keyUniqueId);
    if (enterDirectory(key.path, false) != Service::kOk) return CKR_FUNCTION_FAILED;
    const CK_RV allowed = isOperationAllowed(ac, false, kNone, 3);
    if (allowed != CKR_OK) return allowed;
    if (algorithm != Cipher::RSA) return CKR_FUNCTION_FAILED;

    CK_MECHANISM_TYPE mechanism = CKM_RSA_PKCS;
    const auto m = static_cast<uint32_t>(mgf);
    if (padding == Cipher::OAEP) mechanism = (m >= 1 && m <= 4) ? 0x80000000UL + m : CKM_RSA_PKCS_OAEP;
    else if (padding == Cipher::RAW) mechanism = CKM_RSA_X_509;

    std::vector<uint8_t> plain;
    const Status s = callCardServiceUserMode([&] {
        wipe(plain);
        return cardService->decipher(key.reference, static_cast<Mech>(mechanism), in, plain, {});
    });
    if (s != Service::kOk || plain.empty()) {
        wipe(plain);
        return s != Service::kOk ? cardRefusal(s) : CKR_FUNCTION_FAILED;
    }
    wipe(out);
    out = std::move(plain);
    return CKR_OK;
}

CK_RV Token::runSymmetric(bool encrypt, const std::string& keyUniqueId, Cipher::Algorithm& algorithm,
                          Cipher::Mode mode, Cipher::Padding padding, const std::vector<uint8_t>& iv,
                          const std::vector<uint8_t>& in, std::vector<uint8_t>& out, Session* session,
                          const Pkcs11Object* keyObject) {
    Transaction transaction(smStackMgr.get());
    if (operationLoginEnded(session)) return CKR_USER_NOT_LOGGED_IN;
    if (!cardService || !keyStillListed(keyObject)) return CKR_FUNCTION_FAILED;
    const std::size_t block = blockOf(algorithm);
    if (block == 0 || (mode != Cipher::ECB && mode != Cipher::CBC)) return CKR_MECHANISM_INVALID;
    const KeyRef key = keyOf(keyUniqueId);
    if (cardService->goToLocation(key.path, true) != Service::kOk) return CKR_FUNCTION_FAILED;

    const bool des = block == 8;
    const CK_MECHANISM_TYPE mechanism =
        des ? (mode == Cipher::ECB ? CKM_DES_ECB : CKM_DES_CBC) : (mode == Cipher::ECB ? CKM_AES_ECB : CKM_AES_CBC);
    // PKCS#7 padding of the _PAD mechanisms is the host's: the card ciphers whole blocks.
    const bool padded = padding == Cipher::PKCS7 || padding == Cipher::PKCS5;

    std::vector<uint8_t> input(in);
    if (encrypt && padded) input.insert(input.end(), block - in.size() % block, static_cast<uint8_t>(block - in.size() % block));
    if (input.size() % block != 0) {
        wipe(input);
        return encrypt ? CKR_DATA_LEN_RANGE : CKR_ENCRYPTED_DATA_LEN_RANGE;
    }
    std::vector<uint8_t> result;
    const Status s = encrypt ? cardService->encipher(key.reference, static_cast<Mech>(mechanism), input, result, iv)
                             : cardService->decipher(key.reference, static_cast<Mech>(mechanism), input, result, iv);
    wipe(input);
    if (s != Service::kOk) {
        wipe(result);
        // The card's status is no return value of the standard's.
        return cardRefusal(s);
    }
    if (!encrypt && padded && !unpad(result, block)) {
        wipe(result);
        return CKR_ENCRYPTED_DATA_INVALID;
    }
    wipe(out);
    out = std::move(result);
    return CKR_OK;
}

CK_RV Token::encryptData(const std::string& keyUniqueId, Cipher::Algorithm& algorithm, Cipher::Mode mode,
                         Cipher::Padding padding, std::vector<uint8_t> iv, const std::vector<uint8_t>& in,
                         std::vector<uint8_t>& out, Session* session, const Pkcs11Object* keyObject) {
    return runSymmetric(true, keyUniqueId, algorithm, mode, padding, iv, in, out, session, keyObject);
}

CK_RV Token::decryptData(const std::string& keyUniqueId, Cipher::Algorithm& algorithm, Cipher::Mode mode,
                         Cipher::Padding padding, std::vector<uint8_t> iv, const std::vector<uint8_t>& in,
                         std::vector<uint8_t>& out, Session* session, const Pkcs11Object* keyObject) {
    return runSymmetric(false, keyUniqueId, algorithm, mode, padding, iv, in, out, session, keyObject);
}

CK_RV Token::deriveKey(const std::vector<uint8_t>& keyUniqueId, const dm::AccessCondition& ac,
                       const std::vector<uint8_t>& publicData, chipcore::core::IntBuffer<uint8_t>& secret,
                       const Pkcs11Object* keyObject) {
    lastVerifiedCredentialId = kNone;
    Transaction transaction(smStackMgr.get());
    if (!cardService) return CKR_FUNCTION_FAILED;
    // Another program destroyed the key (its slot may hold another key now).
    if (!keyStillListed(keyObject)) return CKR_KEY_HANDLE_INVALID;
    const KeyRef key = keyOf(std::string(keyUniqueId.begin(), keyUniqueId.end()));
    // The key's directory as for a decryption (a card whose keys sit in no directory has none to
    // select), and the PIN again when the card asks for it.
    if (enterDirectory(key.path, false) != Service::kOk) return CKR_FUNCTION_FAILED;
    const CK_RV allowed = isOperationAllowed(ac, false, kNone, 3);
    if (allowed != CKR_OK) return allowed;
    std::vector<uint8_t> shared;
    const Status s = callCardServiceUserMode([&] {
        wipe(shared);
        return cardService->derive(key.reference, Mech::Ecdh1Derive, publicData, shared);
    });
    if (s != Service::kOk || shared.empty()) {
        wipe(shared);
        return CKR_FUNCTION_FAILED;
    }
    secret = chipcore::core::toByteBuffer(shared);
    wipe(shared);
    return CKR_OK;
}

CK_RV Token::generateRandom(CK_BYTE* destination, CK_ULONG length) {
    Transaction transaction(smStackMgr.get());
    if (length == 0) return CKR_OK;
    if (!destination) return CKR_ARGUMENTS_BAD;
    std::vector<uint8_t> buffer(length, 0);
    CardCapabilities caps;
    if (cardService && readCapabilities(caps) && caps.flags[CardCapabilities::hardwareRandomGenerator]) {
        const Status s = callCardServiceUserMode([&] { return cardService->getRandom(buffer, length); });
        if (s != Service::kOk || buffer.size() < length) {
            wipe(buffer);
            return CKR_FUNCTION_FAILED;
        }
    } else {
        chipcore::crypto::SecureRandom::generate(buffer.data(), buffer.size());
    }
    std::copy(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length), destination);
    wipe(buffer);
    return CKR_OK;
}

CK_RV Token::seedRandom(const CK_BYTE* seed, CK_ULONG length) {
    randomSeed.assign(seed, seed + (seed ? length : 0));
    CardCapabilities caps;
    if (cardService && readCapabilities(caps) && caps.flags[CardCapabilities::hardwareSeedRandom])
        cardService->setSeedRandom(randomSeed);
    return CKR_OK;
}

}  // namespace corvex::pkcs11
