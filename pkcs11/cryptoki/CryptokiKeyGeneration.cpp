// Key generation: the templates completed with fixed attributes, the objects built, and the key
// generated on the card for a token object or in software for a session object.
#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/RSAKey.h"
#include "pkcs11/cryptoki/CryptokiOperations.h"
#include "pkcs11/cryptokihelpers/TemplateHelpers.h"
#include "pkcs11/objectbuilder/Pkcs11ObjectBuilder.h"
#include "pkcs11/objects/KeyHelpers.h"
#include "pkcs11/objects/PrivateKeyObjects.h"
#include "pkcs11/objects/PublicKeyObjects.h"
#include "pkcs11/session/Session.h"

namespace corvex::pkcs11 {

using Bytes = chipcore::core::IntBuffer<uint8_t>;

namespace {

// The key type each secret-key generation mechanism gives.
bool secretKeyTypeOf(CK_MECHANISM_TYPE m, CK_KEY_TYPE& type) {
    // The mechanism alone decides the type, for example CKM_DES2_KEY_GEN gives CKK_DES2. On false,
    // type keeps its old value, so the caller must not use it.
    switch (m) {
    case CKM_RC4_KEY_GEN: type = CKK_RC4; return true;
    case CKM_DES_KEY_GEN: type = CKK_DES; return true;
    case CKM_DES2_KEY_GEN: type = CKK_DES2; return true;
    case CKM_DES3_KEY_GEN: type = CKK_DES3; return true;
    case CKM_GENERIC_SECRET_KEY_GEN: type = CKK_GENERIC_SECRET; return true;
    case CKM_AES_KEY_GEN: type = CKK_AES; return true;
    default: return false;
    }
}

// The DER object identifier of P-384, the curve of a pair whose template names none.
const std::vector<uint8_t> kDefaultCurve = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22};

// Copies a buffer into a plain vector, the form in which generateKeyPair stores the modulus, the
// public exponent and the public key info as attributes.
std::vector<uint8_t> toVector(const Bytes& b) { return std::vector<uint8_t>(b.begin(), b.end()); }

}  // namespace

// Generates one secret key. The template is checked against the mechanism and the session's
// rights, completed with class and key type, and built into an object. That object then goes to
// the card to be generated there (CKA_TOKEN true), or gets its value in software and is added
// under the session.
CK_RV Cryptoki::generateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate,
                            CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pTemplate == nullptr || pMechanism == nullptr || phKey == nullptr) return CKR_ARGUMENTS_BAD;
    if (const CK_RV rv = checkInputTemplate(pTemplate, ulCount); rv != CKR_OK) return rv;
    InUse use;
    EngineToken* token = nullptr;
    if (const CK_RV rv = checkTokenSession(managers(), hSession, use, token); rv != CKR_OK) return rv;
    // A card that went during the generation answers as gone.
    const uint64_t failures = cardFailures(use);
    CK_KEY_TYPE keyType = 0;
    if (!secretKeyTypeOf(pMechanism->mechanism, keyType)) return CKR_MECHANISM_INVALID;
    const bool tokenObject = isToken(pTemplate, ulCount, false);
    const bool privateObject = isPrivate(pTemplate, ulCount, false);
    // Private objects are out of reach while the user PIN still has to be changed. Without
    // CKA_PRIVATE in the template the key counts as not private, so this check does not apply to
    // it.
    if (privateObject && token->checkUserPinMustBeChanged()) return CKR_PIN_EXPIRED;
    // The template may repeat what the mechanism implies but not contradict it: CKM_AES_KEY_GEN
    // with CKA_KEY_TYPE CKK_DES3 ends here. The class is held to CKO_SECRET_KEY in the same way.
    if (isAttributePresent(pTemplate, ulCount, CKA_KEY_TYPE) && getKeyType(pTemplate, ulCount) != keyType)
        return CKR_TEMPLATE_INCONSISTENT;
    if (isAttributePresent(pTemplate, ulCount, CKA_CLASS) && getObjectClass(pTemplate, ulCount) != CKO_SECRET_KEY)
        return CKR_TEMPLATE_INCONSISTENT;
    // The session's right to write is asked before the token's write protection, so when both
    // would refuse, the caller sees the session's answer. generateKeyPair asks in the opposite
    // order.
    if (const CK_RV rv = use.session->canWrite(token, tokenObject, privateObject); rv != CKR_OK) return rv;
    if (tokenObject && token->isReadOnly()) return CKR_TOKEN_WRITE_PROTECTED;
    const CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    // Class and key type are merged in because the caller may leave them out, while the builder
    // needs them to choose the object.
    OwnedTemplate merged(mergeWithTemplate({fixedAttribute(CKA_CLASS, cls), fixedAttribute(CKA_KEY_TYPE, keyType)}, pTemplate, ulCount));
    std::unique_ptr<Pkcs11Object> object = Pkcs11ObjectBuilder::create(merged.data(), merged.size());
    auto* key = dynamic_cast<SecretKeyObject*>(object.get());
    // A build that gave no object and one that gave something other than a secret key both arrive
    // here as null.
    if (key == nullptr) return CKR_TEMPLATE_INCOMPLETE;
    if (const CK_RV rv = key->checkGenerationConsistency(merged.data(), merged.size()); rv != CKR_OK) return rv;
    if (tokenObject)
        return cardGoneOr(use, failures, token->generateKey(pMechanism->mechanism, std::move(object), phKey));
    // key points into object, so the value has to be generated before object is moved into
    // addObject; key must not be used after that.
    key->generateKey(pMechanism->mechanism);
    return token->addObject(std::move(object), phKey, hSession);
}

// Generates an RSA or EC pair. Both templates are checked, completed and built into objects first.
// If either key is to be a token object, the card generates the pair and the method returns from
// inside the branch of its key type. Otherwise software generates it, the values are copied into
// the two objects, and both are added under the session.
CK_RV Cryptoki::generateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                                CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                                CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pMechanism == nullptr || phPublicKey == nullptr || phPrivateKey == nullptr ||
        (pPublicKeyTemplate == nullptr && ulPublicKeyAttributeCount != 0) ||
        (pPrivateKeyTemplate == nullptr && ulPrivateKeyAttributeCount != 0))
        return CKR_ARGUMENTS_BAD;
    if (const CK_RV rv = checkInputTemplate(pPublicKeyTemplate, ulPublicKeyAttributeCount); rv != CKR_OK) return rv;
    if (const CK_RV rv = checkInputTemplate(pPrivateKeyTemplate, ulPrivateKeyAttributeCount); rv != CKR_OK) return rv;
    InUse use;
    EngineToken* token = nullptr;
    if (const CK_RV rv = checkTokenSession(managers(), hSession, use, token); rv != CKR_OK) return rv;
    // Taken before the card is asked to generate. cardGoneOr gets it together with the result, so
    // that a card that went in between answers as gone.
    const uint64_t failures = cardFailures(use);
    CK_KEY_TYPE keyType;
    if (pMechanism->mechanism == CKM_RSA_PKCS_KEY_PAIR_GEN)
        keyType = CKK_RSA;
    else if (pMechanism->mechanism == CKM_EC_KEY_PAIR_GEN)
        keyType = CKK_EC;
    else
        return CKR_MECHANISM_INVALID;
    CK_ATTRIBUTE* pub = pPublicKeyTemplate;
    CK_ATTRIBUTE* priv = pPrivateKeyTemplate;
    const CK_ULONG pubCount = ulPublicKeyAttributeCount, privCount = ulPrivateKeyAttributeCount;
    // The defaults differ: a private key counts as private unless its template says otherwise, a
    // public key does not. Both are session objects unless CKA_TOKEN is given.
    const CK_BBOOL privToken = isToken(priv, privCount, false), privPrivate = isPrivate(priv, privCount, true);
    const CK_BBOOL pubToken = isToken(pub, pubCount, false), pubPrivate = isPrivate(pub, pubCount, false);
    if ((privPrivate || pubPrivate) && token->checkUserPinMustBeChanged()) return CKR_PIN_EXPIRED;
    if ((isAttributePresent(pub, pubCount, CKA_CLASS) && getObjectClass(pub, pubCount) != CKO_PUBLIC_KEY) ||
        (isAttributePresent(priv, privCount, CKA_CLASS) && getObjectClass(priv, privCount) != CKO_PRIVATE_KEY))
        return CKR_ATTRIBUTE_VALUE_INVALID;
    if ((isAttributePresent(pub, pubCount, CKA_KEY_TYPE) && getKeyType(pub, pubCount) != keyType) ||
        (isAttributePresent(priv, privCount, CKA_KEY_TYPE) && getKeyType(priv, privCount) != keyType))
        return CKR_TEMPLATE_INCONSISTENT;
    // One token object is enough to send the whole pair to the card, since the two keys come from
    // a single generation. The write checks below therefore use the combined flags and not those
    // of one key.
    const bool onCard = privToken || pubToken;
    if (onCard && token->isReadOnly()) return CKR_TOKEN_WRITE_PROTECTED;
    if (const CK_RV rv = use.session->canWrite(token, onCard, privPrivate || pubPrivate); rv != CKR_OK) return rv;

    const CK_OBJECT_CLASS pubClass = CKO_PUBLIC_KEY, privClass = CKO_PRIVATE_KEY;
    std::vector<CK_ATTRIBUTE> pubFixed = {fixedAttribute(CKA_CLASS, pubClass), fixedAttribute(CKA_TOKEN, pubToken),
                                          fixedAttribute(CKA_PRIVATE, pubPrivate),
                                          fixedAttribute(CKA_KEY_TYPE, keyType)};
    const CK_ULONG defaultBits = 2048;
    // A size that reads as 0 is replaced by 2048 bits. This has to happen before the merge,
    // because the size is read again from the merged template further down.
    if (keyType == CKK_RSA && getModulusBits(pub, pubCount) == 0)
        pubFixed.push_back(fixedAttribute(CKA_MODULUS_BITS, defaultBits));
    // The attribute points directly at the constant's bytes. The const_cast is needed because
    // CK_ATTRIBUTE holds a non-const pointer; nothing may write through it.
    if (keyType == CKK_EC && !isAttributePresent(pub, pubCount, CKA_EC_PARAMS))
        pubFixed.push_back(CK_ATTRIBUTE{CKA_EC_PARAMS, const_cast<uint8_t*>(kDefaultCurve.data()),
                                        static_cast<CK_ULONG>(kDefaultCurve.size())});
    OwnedTemplate pubMerged(mergeWithTemplate(pubFixed, pub, pubCount));
    OwnedTemplate privMerged(mergeWithTemplate({fixedAttribute(CKA_CLASS, privClass), fixedAttribute(CKA_TOKEN, privToken),
                                    fixedAttribute(CKA_PRIVATE, privPrivate), fixedAttribute(CKA_KEY_TYPE, keyType)}, priv, privCount));
    std::unique_ptr<Pkcs11Object> pubObject = Pkcs11ObjectBuilder::create(pubMerged.data(), pubMerged.size());
    std::unique_ptr<Pkcs11Object> privObject = Pkcs11ObjectBuilder::create(privMerged.data(), privMerged.size());
    auto* pubKey = dynamic_cast<PublicKeyObject*>(pubObject.get());
    auto* privKey = dynamic_cast<PrivateKeyObject*>(privObject.get());
    // Both objects must exist and be of the right kind before anything is generated. The casts
    // give null for a failed build as well as for a wrong class.
    if (pubKey == nullptr || privKey == nullptr) return CKR_TEMPLATE_INCOMPLETE;
    // Checked against the merged templates, so the added defaults are covered too. The caller's
    // two handles are set to 0 after these checks, so a refusal up to here leaves them as they
    // were.
    if (const CK_RV rv = pubKey->checkGenerationConsistency(pubMerged.data(), pubMerged.size()); rv != CKR_OK)
        return rv;
    if (const CK_RV rv = privKey->checkGenerationConsistency(privMerged.data(), privMerged.size()); rv != CKR_OK)
        return rv;
    *phPublicKey = 0;
    *phPrivateKey = 0;
    const CK_MECHANISM_TYPE mechanism = pMechanism->mechanism;
    Bytes spki;
    if (keyType == CKK_EC) {
        // Read from the merged template and not from the caller's, so that the default curve is
        // found when none was named.
        const std::vector<uint8_t> params = getEcParams(pubMerged.data(), pubMerged.size()).data();
        auto* ecPriv = dynamic_cast<ECPrivateKeyObject*>(privKey);
        auto* ecPub = dynamic_cast<ECPublicKeyObject*>(pubKey);
        if (ecPriv == nullptr || ecPub == nullptr) return CKR_TEMPLATE_INCONSISTENT;
        // The curve is named on the public template, so the private key has to be given it here.
        // It stands before the branch because the card path moves the object away.
        ecPriv->setECParams(params);
        // A card pair leaves the method here. The attributes, CKA_ID and public key info set
        // further down are for software pairs.
        if (onCard)
            return cardGoneOr(use, failures,
                              token->generateKeyPair(mechanism, std::move(pubObject), std::move(privObject),
                                                     phPublicKey, phPrivateKey));
        // Whether the curve is known to the software is asked on this path; for a card pair the
        // decision is left to the token.
        const auto curve = curveOf(params);
        if (!curve) return CKR_CURVE_NOT_SUPPORTED;
        auto ec = chipcore::crypto::ECKey::create(*curve);
        if (!ec || !ec->generate()) return CKR_GENERAL_ERROR;
        // CKA_EC_POINT holds the point wrapped in a DER OCTET STRING, not the bare bytes. An
        // uncompressed P-384 point of 97 bytes becomes 99, with 04 61 in front.
        pubKey->addAttribute(CKA_EC_POINT, derOctetString(ec->publicKey()));
        privKey->addAttribute(CKA_VALUE, ec->getS());
        spki = ec->exportPublicKey();
    } else {
        const CK_ULONG bits = getModulusBits(pubMerged.data(), pubMerged.size());
        // A query without parameters, used to check the size against the token's mechanism list.
        // It applies to software pairs as well, because it stands before the onCard branch.
        const CK_MECHANISM query{mechanism, nullptr, 0};
        if (bits == 0 || !isMechanismSizeAllowed(token->getMechanisms(), &query, bits))
            return CKR_TEMPLATE_INCONSISTENT;
        Bytes exponent = getPublicExponent(pubMerged.data(), pubMerged.size());
        if (onCard)
            return cardGoneOr(use, failures,
                              token->generateKeyPair(mechanism, std::move(pubObject), std::move(privObject),
                                                     phPublicKey, phPrivateKey));
        // The bytes 01 00 01 are 65536 + 1 = 65537, used when the template gives no exponent. A
        // card pair has already left with its template as merged.
        if (exponent.empty()) exponent = Bytes(std::vector<uint8_t>{0x01, 0x00, 0x01});
        auto rsa = chipcore::crypto::RSAKey::create(static_cast<unsigned>(bits), exponent);
        if (!rsa || rsa->empty()) return CKR_GENERAL_ERROR;
        // Modulus and exponent are read back from the generated key, and the same values go to
        // both objects, so the two halves agree.
        const std::vector<uint8_t> n = toVector(rsa->modulus()), e = toVector(rsa->publicExponent());
        pubKey->addAttribute(CKA_MODULUS, n);
        pubKey->addAttribute(CKA_PUBLIC_EXPONENT, e);
        pubKey->addAttribute(CKA_MODULUS_BITS, bits);
        privKey->addAttribute(CKA_MODULUS, n);
        privKey->addAttribute(CKA_PUBLIC_EXPONENT, e);
        privKey->addAttribute(CKA_PRIVATE_EXPONENT, rsa->privateExponent());
        privKey->addAttribute(CKA_PRIME_1, rsa->primeP());
        privKey->addAttribute(CKA_PRIME_2, rsa->primeQ());
        privKey->addAttribute(CKA_EXPONENT_1, rsa->primeExponentP());
        privKey->addAttribute(CKA_EXPONENT_2, rsa->primeExponentQ());
        privKey->addAttribute(CKA_COEFFICIENT, rsa->coefficient());
        spki = rsa->exportPublicKey();
    }
    // The cast gives the two pointers a common type for the list. CKA_LOCAL and the mechanism
    // record that these keys were generated here and not imported.
    for (KeyObject* key : {static_cast<KeyObject*>(privKey), static_cast<KeyObject*>(pubKey)}) {
        key->addAttribute(CKA_LOCAL, true);
        key->addAttribute(CKA_KEY_GEN_MECHANISM, mechanism);
    }
    // Stands before both addObject calls, so a failed export adds neither key and leaves both
    // handles at 0.
    if (spki.empty()) return CKR_GENERAL_ERROR;
    // One identifier computed from the public key serves both objects, which lets a caller find
    // one key from the other. Each object is checked by itself: an identifier given in just one
    // template is kept there and is not carried over to the other key.
    const std::vector<uint8_t> id = keyIdOf(spki);
    if (privKey->getId().empty()) privKey->setId(id);
    if (pubKey->getId().empty()) pubKey->setId(id);
    const std::vector<uint8_t> info = toVector(spki);
    if (privKey->getPublicKeyInfo().empty()) privKey->addAttribute(CKA_PUBLIC_KEY_INFO, info);
    if (pubKey->getPublicKeyInfo().empty()) pubKey->addAttribute(CKA_PUBLIC_KEY_INFO, info);
    // The public key is added first; if that fails, the private key is not added and its handle
    // stays 0.
    const CK_RV rv = token->addObject(std::move(pubObject), phPublicKey, hSession);
    if (rv != CKR_OK) return rv;
    return token->addObject(std::move(privObject), phPrivateKey, hSession);
}

}  // namespace corvex::pkcs11
