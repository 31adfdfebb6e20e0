// Keys generated on the card for token objects: secret keys and key pairs. A pair the card made
// is listed whole or deleted again: no key stays on the card without its objects.
#include <utility>

#include "chipcore/card/cardservice/PublicKeyInfo.h"
#include "chipcore/core/Logger.h"
#include "pkcs11/objects/PrivateKeyObjects.h"
#include "pkcs11/objects/PublicKeyObjects.h"
#include "pkcs11/objects/StorageObject.h"
#include "pkcs11/pkcs11_utils/conversion/DataModelConversion.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/token/TokenInternal.h"
#include "pkcs11/token/TokenWrites.h"

namespace corvex::pkcs11 {

namespace dm = chipcore::datamodel;

namespace {

// Copies the public values the card gave into the objects; false when a key is not of the kind
// its type calls for.
bool copyPublicValues(const dm::PrivateKeyObject& modelPrivate, const dm::PublicKeyObject& modelPublic,
                      Pkcs11Object& publicKey, Pkcs11Object& privateKey) {
    switch (modelPrivate.keyType()) {
        case dm::KeyType::Ec: {
            const auto* mPublic = dynamic_cast<const dm::EcPublicKeyObject*>(&modelPublic);
            const auto* mPrivate = dynamic_cast<const dm::EcPrivateKeyObject*>(&modelPrivate);
            auto* pub = dynamic_cast<ECPublicKeyObject*>(&publicKey);
            auto* priv = dynamic_cast<ECPrivateKeyObject*>(&privateKey);
            if (!mPublic || !mPrivate || !pub || !priv || mPublic->getEcPoint().empty()) return false;
            pub->setECPoint(mPublic->getEcPoint());
            pub->computeAttributes(true);
            priv->setECParams(mPrivate->getEcParams());
            priv->setECPublicKeyInfo(mPrivate->getPublicKeyInfo());
            return true;
        }
        case dm::KeyType::Rsa: {
            const auto* mPublic = dynamic_cast<const dm::RsaPublicKeyObject*>(&modelPublic);
            const auto* mPrivate = dynamic_cast<const dm::RsaPrivateKeyObject*>(&modelPrivate);
            auto* pub = dynamic_cast<RSAPublicKeyObject*>(&publicKey);
            auto* priv = dynamic_cast<RSAPrivateKeyObject*>(&privateKey);
            if (!mPublic || !mPrivate || !pub || !priv || mPrivate->getPublicModulus().empty() ||
                mPrivate->getPublicExponent().empty() || mPublic->getPublicModulus().empty() ||
                mPublic->getPublicExponent().empty())
                return false;
            priv->setModulus(mPrivate->getPublicModulus());
            priv->setModulusBits(bitLength(mPrivate->getPublicModulus()));
            priv->setPublicExponent(mPrivate->getPublicExponent());
            priv->computeAttributes(true);
            pub->setModulus(mPublic->getPublicModulus());
            pub->setModulusBits(bitLength(mPublic->getPublicModulus()));
            pub->setPublicExponent(mPublic->getPublicExponent());
            pub->computeAttributes(true);
            return true;
        }
        default:
            return true;
    }
}

// What C_GenerateKeyPair answers for a pair the card service did not make, with the reason in
// the log: a code of the function's own list. A token that makes no pair on the card still
// makes session pairs (in software), so its mechanism keeps CKF_GENERATE_KEY_PAIR and the
// template's CKA_TOKEN is what cannot be met.
CK_RV generationResult(uint32_t status) {
    using S = Token::Service;
    const char* reason = nullptr;
    CK_RV rv = CKR_GENERAL_ERROR;
    switch (status) {
        case S::kOk: return CKR_OK;
        case S::kVerificationRequired: return CKR_USER_NOT_LOGGED_IN;
        case S::kFunctionNotSupported:
        case S::kOperationNotSupported:
            reason = "the card cannot generate a key pair of this kind on this token (a session pair can be made)";
            rv = CKR_TEMPLATE_INCONSISTENT;
            break;
        case S::kSecurityRefusal:
        case S::kConditionsNotSatisfied:
            reason = "the card's access rules refuse a key pair there";
            rv = CKR_TOKEN_WRITE_PROTECTED;
            break;
        case S::kNotEnoughMemory:
            reason = "no key number or slot is free on the card";
            rv = CKR_DEVICE_MEMORY;
            break;
        case S::kWrongParameters:
        case S::kAlreadyExists:
            reason = "the templates ask for a key the card cannot make (size, curve, access or a taken slot)";
            rv = CKR_TEMPLATE_INCONSISTENT;
            break;
        default:
            reason = "the card refused the generation";
            break;
    }
    chipcore::core::Logger::error(gLogger.get(), "C_GenerateKeyPair: %s (card service status %08X)", reason,
                                  static_cast<unsigned>(status));
    return rv;
}

}  // namespace

CK_RV Token::generateKey(CK_MECHANISM_TYPE mechanism, std::unique_ptr<Pkcs11Object> key, CK_OBJECT_HANDLE* handle) {
    Transaction transaction(smStackMgr.get());
    // What another program changed comes first: the marker this write leaves is the list's.
    followCardChangesHere();
    if (!handle) return CKR_ARGUMENTS_BAD;
    if (!verifyUserBeforeWrite()) return CKR_USER_NOT_LOGGED_IN;
    auto* storage = dynamic_cast<StorageObject*>(key.get());
    if (!storage || !cardService) return CKR_GENERAL_ERROR;
    uint8_t pinId = 0, bioId = 0;
    // Secret keys are generated only in the application of the user-role credential.
    if (!getUserRoleCredentialID(pinId, bioId)) return CKR_GENERAL_ERROR;
    std::unique_ptr<dm::DataObject> model = toDataModelObject(key.get(), pinId, bioId);
    auto* secret = dynamic_cast<dm::SecretKeyObject*>(model.get());
    if (!secret) return CKR_GENERAL_ERROR;
    // A generation under a credential this process did not authenticate sends nothing.
    if (!holdsWriteAuthentication(*secret)) return CKR_USER_NOT_LOGGED_IN;
    dm::CardPath generic;
    cardService->getGenericApplicationPath(generic);
    // The held PIN goes again when the card asks for it (another program logged out).
    bool located = false;
    const Status s = callCardServiceUserMode([&]() -> Status {
        const Status l = cardService->goToLocation(generic, true);
        located = l == Service::kOk;
        return located ? cardService->generateSecretKey(secret) : l;
    });
    if (!located) return CKR_GENERAL_ERROR;
    const CK_RV rv = writeResult(s);
    if (rv != CKR_OK) return rv;

    storage->setPath(secret->getPath());
    storage->addAttribute(CKA_ID, secret->getId());
    storage->addAttribute(CKA_LOCAL, true);
    storage->addAttribute(CKA_KEY_GEN_MECHANISM, static_cast<CK_ULONG>(mechanism));
    const CK_OBJECT_HANDLE h = indexToken++;
    *handle = h;
    insertObject(h, std::move(key));
    keepContentStamp();
    return CKR_OK;
}

CK_RV Token::generateKeyPair(CK_MECHANISM_TYPE mechanism, std::unique_ptr<Pkcs11Object> publicKey,
                             std::unique_ptr<Pkcs11Object> privateKey, CK_OBJECT_HANDLE* publicHandle,
                             CK_OBJECT_HANDLE* privateHandle) {
    Transaction transaction(smStackMgr.get());
    followCardChangesHere();
    if (!publicHandle || !privateHandle) return CKR_ARGUMENTS_BAD;
    if (!verifyUserBeforeWrite()) return CKR_USER_NOT_LOGGED_IN;
    for (Pkcs11Object* o : {publicKey.get(), privateKey.get()}) {
        if (!o) continue;
        o->addAttribute(CKA_LOCAL, true);
        o->addAttribute(CKA_KEY_GEN_MECHANISM, static_cast<CK_ULONG>(mechanism));
    }
    auto* publicStorage = dynamic_cast<StorageObject*>(publicKey.get());
    auto* privateStorage = dynamic_cast<StorageObject*>(privateKey.get());
    if (!publicStorage || !privateStorage || !cardService) return CKR_GENERAL_ERROR;

    const WriteTarget target = writeTarget(*this, mainCredentialId, adfAid);
    // A token of a credential derived from another (the signature PIN the library makes of the
    // user PIN) has nothing on the card to bind a new key to.
    {
        const auto& credentials = cardService->getCredentials();
        auto found = credentials.find(target.credentialId);
        if (found != credentials.end() && found->second && found->second->isVirtualCredential()) {
            chipcore::core::Logger::error(gLogger.get(),
                                          "C_GenerateKeyPair: the token's PIN is derived from another PIN of the card; "
                                          "key pairs are generated on that PIN's token (a session pair can be made)");
            return CKR_TEMPLATE_INCONSISTENT;
        }
    }
    std::unique_ptr<dm::DataObject> privateModel =
        toDataModelObject(privateKey.get(), target.credentialId, target.bioId);
    std::unique_ptr<dm::DataObject> publicModel = toDataModelObject(publicKey.get(), target.credentialId, target.bioId);
    auto* mPrivate = dynamic_cast<dm::PrivateKeyObject*>(privateModel.get());
    auto* mPublic = dynamic_cast<dm::PublicKeyObject*>(publicModel.get());
    if (!mPrivate || !mPublic) return CKR_GENERAL_ERROR;
    // A generation under a credential this process did not authenticate sends nothing.
    if (!holdsWriteAuthentication(*mPrivate)) return CKR_USER_NOT_LOGGED_IN;
    mPublic->setEphemeral(!publicStorage->isToken());
    if (cardService->goToLocation(target.path, true) != Service::kOk) return CKR_GENERAL_ERROR;
    mPrivate->setPath(target.path);
    mPublic->setPath(target.path);

    // A key that asks for consent at each use is generated with the user's held credential.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    uint8_t credential = 0;
    chipcore::crypto::SecureBuffer* secret = nullptr;
    if (mPrivate->getUserConsent() != 0) {
        if (credentialCacheAndState* entry = entryOf(CKU_USER)) {
            credential = entry->credentialId;
            secret = entry->secret.get();
        }
    }
    // The held PIN goes again when the card asks for it (another program logged out), then the
    // generation from the target's location.
    bool again = false;
    const CK_RV rv = generationResult(callCardServiceUserMode([&]() -> Status {
        if (std::exchange(again, true)) {
            const Status l = cardService->goToLocation(target.path, true);
            if (l != Service::kOk) return l;
        }
        return cardService->generateKeyPair(mPrivate, mPublic, credential, secret);
    }));
    if (rv != CKR_OK) return rv;

    // From here on the pair exists on the card: every failure deletes it again.
    bool listed = false;
    auto dropPair = [&] {
        if (listed) return;
        cardService->deleteKey(dm::ObjectType::PublicKey, mPublic->keyType(), mPublic->getPath());
        cardService->deleteKey(dm::ObjectType::PrivateKey, mPrivate->keyType(), mPrivate->getPath());
    };
    try {
        dropVirtualContainer(ctxManager, readerName);
        publicStorage->setPath(mPublic->getPath());
        publicStorage->setAc(mPublic->getAc());
        publicStorage->addAttribute(CKA_ID, mPublic->getId());
        privateStorage->setPath(mPrivate->getPath());
        privateStorage->setAc(mPrivate->getAc());
        privateStorage->addAttribute(CKA_ID, mPrivate->getId());
        takeCardForm(*publicStorage, *mPublic);
        takeCardForm(*privateStorage, *mPrivate);
        if (!copyPublicValues(*mPrivate, *mPublic, *publicKey, *privateKey)) {
            dropPair();
            return CKR_GENERAL_ERROR;
        }
        uint8_t pinId = 0, bioId = 0;
        if (getUserRoleCredentialID(pinId, bioId)) cardService->updateCacheFileKsp();
        const CK_OBJECT_HANDLE pub = indexToken++;
        const CK_OBJECT_HANDLE priv = indexToken++;
        insertObject(pub, std::move(publicKey));
        insertObject(priv, std::move(privateKey));
        keepContentStamp();
        listed = true;
        *publicHandle = pub;
        *privateHandle = priv;
    } catch (...) {
        dropPair();
        throw;
    }
    return CKR_OK;
}

}  // namespace corvex::pkcs11
