// The card content of a token: the cache handlers and the card's identity in the reader's
// cache, the vendor objects, the card objects of the slot's application, the login states and
// the credentials of the slot.
#include <algorithm>

#include "chipcore/card/ebadge/EBadgeUtils.h"
#include "chipcore/core/Conversions.h"
#include "chipcore/core/Logger.h"
#include "pkcs11/ctxmanager/CtxManager.h"
#include "pkcs11/objectbuilder/Pkcs11ObjectBuilder.h"
#include "pkcs11/objects/StorageObject.h"
#include "pkcs11/pkcs11_utils/conversion/DataModelConversion.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/settings/Pkcs11Settings.h"
#include "pkcs11/token/TokenInternal.h"

namespace corvex::pkcs11 {

namespace dm = chipcore::datamodel;
using Purpose = dm::Credential::SecretPurpose;
using SecretType = dm::Credential::SecretType;

namespace {

// A token object as the slot layer sees it.
class ObjectView : public TokenObject {
public:
    explicit ObjectView(std::shared_ptr<Pkcs11Object> object) : m_object(std::move(object)) {}
    CK_OBJECT_CLASS getClass() const override { return m_object->getClass(); }
    bool isStorageObject() const override { return dynamic_cast<const StorageObject*>(m_object.get()) != nullptr; }
    bool isPrivate() const override { return m_object->isPrivate(); }
    bool isReady() const override {
        const auto* storage = dynamic_cast<const StorageObject*>(m_object.get());
        return storage == nullptr || storage->isReady();
    }
    bool isAttributesMatch(const CK_ATTRIBUTE* pTemplate, CK_ULONG count) const override {
        return m_object->isAttributesMatch(const_cast<CK_ATTRIBUTE*>(pTemplate), count);
    }
    Pkcs11Object* object() const { return m_object.get(); }

private:
    std::shared_ptr<Pkcs11Object> m_object;
};

bool isPinPurpose(Purpose p) {
    return p == Purpose::UserPin || p == Purpose::SignaturePin || p == Purpose::DigitalSignaturePin;
}

dm::Credential* byPurpose(const Token::CredentialMap& map, Purpose purpose, bool passwordOnly) {
    for (const auto& [id, c] : map)
        if (c && c->getSecretPurpose() == purpose && (!passwordOnly || c->getSecretType() == SecretType::Password))
            return c.get();
    return nullptr;
}

}  // namespace

std::vector<uint8_t> identityRecord(const chipcore::core::IntBuffer<uint8_t>& atr, const std::vector<uint8_t>& number) {
    std::vector<uint8_t> record(1 + atr.size() + number.size());
    record[0] = static_cast<uint8_t>(atr.size());
    std::copy(atr.ptr(), atr.ptr() + atr.size(), record.begin() + 1);
    std::copy(number.begin(), number.end(), record.begin() + 1 + static_cast<std::ptrdiff_t>(atr.size()));
    return record;
}

namespace {

// Whether the identity record holds a card number and was made for a card with this ATR.
bool recordOfAtr(const std::vector<uint8_t>& record, const chipcore::core::IntBuffer<uint8_t>& atr) {
    if (record.empty()) return false;
    const std::size_t n = record[0];
    if (record.size() <= 1 + n || n != atr.size()) return false;
    return std::equal(record.begin() + 1, record.begin() + 1 + static_cast<std::ptrdiff_t>(n), atr.ptr());
}

}  // namespace

bool cachedIdentityMatches(CtxManager& context, const std::string& reader, const chipcore::core::IntBuffer<uint8_t>& atr) {
    std::vector<uint8_t> cached;
    return context.getData(reader, kCardIdentityKey, cached) && recordOfAtr(cached, atr);
}

Pkcs11Object* Token::objectOf(const std::shared_ptr<TokenObject>& object) {
    const auto* view = dynamic_cast<const ObjectView*>(object.get());
    return view ? view->object() : nullptr;
}

void Token::installCacheHandlers() {
    CtxManager* ctx = ctxManager;
    const std::string name = readerName;
    cardService->setCacheHandler(Service::CacheHandlers(
        [ctx, name](const std::string& key, Service::Bytes& out) { return ctx->getData(name, key, out); },
        [ctx, name](const std::string& key, const Service::Bytes& v) { return ctx->addData(name, key, v); },
        [ctx, name](const std::string& key, const Service::Bytes& v) { return ctx->updateData(name, key, v); },
        [ctx, name](const std::string& key) { return ctx->removeData(name, key); }));
}

// Cached files and recognition belong to one card: another card in the reader (or a card that
// gives no number to tell it by) starts from an empty cache.
std::vector<uint8_t> Token::cardNumber() {
    std::vector<uint8_t> number;
    if (cardService->getCardUniqueNumber(number) != Service::kOk) number.clear();
    if (number.empty()) {
        auto format = chipcore::card::SerialNumberFormatType::Default;
        if (cardService->getSerialNumber(number, format, chipcore::card::SerialNumberOrigin::Default) != Service::kOk)
            number.clear();
    }
    return number;
}

// The number the card gives in this transaction (never a cached one); empty when none.
std::vector<uint8_t> Token::numberOnCard() {
    std::vector<uint8_t> number;
    if (cardService->readCardIdentity(number) != Service::kOk) number.clear();
    return number;
}

// Binds the reader's cache to the card and installs the cache handlers. The card's number is
// read from the card, and the cache serves this token only when it was filled for that number
// and ATR. A PKCS#15 card's number file is found through EF.DIR, which may come from the cache
// (the cache of a card with this ATR): when the number then does not match, everything cached
// goes and the number is read once more with EF.DIR from the card. A token of the same card
// insertion that comes later in this library instance (the card's other virtual slots) takes
// that proof without asking the card again; for a card without a number, the insertion is the
// proof: its first token reads the card afresh, the later ones take what it read.
void Token::checkCardIdentity() {
    installCacheHandlers();
    if (!ctxManager->hasCache()) return;
    // The number and the marker from one read of the card where one file holds both.
    const FollowReads reads(*cardService);
    chipcore::iso7816::SCardReader* reader = smStackMgr->getReader();
    if (!reader) {
        ctxManager->removeAll(readerName);
        return;
    }
    const chipcore::core::IntBuffer<uint8_t> atr = reader->getAtr();
    uint64_t insertion = 0;
    // Read inside the token's transaction: a card swapped in since then makes the handle fail.
    const bool counted = reader->readProcessInsertion(insertion);
    std::vector<uint8_t> cached;
    if (!ctxManager->getData(readerName, kCardIdentityKey, cached)) cached.clear();
    // The cache was filled for a card with this ATR; whether it is this card, the number says.
    bool bound = recordOfAtr(cached, atr);
    const std::vector<uint8_t> proved =
        counted ? ctxManager->provedIdentity(readerName, insertion) : std::vector<uint8_t>();
    if (counted && bound && proved == cached) return;
    // A card without a number: the first token of this insertion read it into the emptied cache,
    // and the process's other tokens of the insertion take that.
    if (counted && proved == identityRecord(atr, {})) return;
    ctxManager->setProvedIdentity(readerName, insertion, {});
    // Nothing cached can serve another ATR: the card is read afresh, and what it gives is kept.
    if (!bound) ctxManager->removeAll(readerName);
    std::vector<uint8_t> number = numberOnCard();
    std::vector<uint8_t> record = identityRecord(atr, number);
    if (bound && (number.empty() || record != cached)) {
        ctxManager->removeAll(readerName);
        bound = false;
        number = numberOnCard();
        record = identityRecord(atr, number);
    }
    // Nothing tells this card from another: the cache was emptied before its reads above, and
    // holds only what it gave since.
    if (number.empty()) {
        if (counted) ctxManager->setProvedIdentity(readerName, insertion, identityRecord(atr, {}));
        return;
    }
    // The record is this card's only at the marker of its last update the card gives now: the
    // card put back with older content under its number does not take what was cached after
    // later writes. A card that keeps no marker is told by its number alone. A cache filled
    // afresh takes the marker of the content read into it (startAnalyseCardContent).
    if (bound) {
        std::vector<uint8_t> marker, held;
        if (cardService->getLastUpdate(marker, true) != Service::kOk) marker.clear();
        ctxManager->getLastUpdate(readerName, held);
        if (!marker.empty() && held != marker) {
            ctxManager->removeAll(readerName);
            bound = false;
        }
    }
    if (!bound && !ctxManager->addData(readerName, kCardIdentityKey, record))
        ctxManager->updateData(readerName, kCardIdentityKey, record);
    if (counted) ctxManager->setProvedIdentity(readerName, insertion, record);
}

void Token::startAnalyseCardContent() {
    if (!cardService) return;
    Pkcs11Settings* settings = gSettings.get();
    Transaction transaction(smStackMgr.get());
    // A card that needs a secure channel it refuses answers nothing: the token stays empty, and
    // the card is not asked again for each of its reads.
    if (smStackMgr && !smStackMgr->prepareChannel()) {
        chipcore::core::Logger::warning(gLogger.get(), "token %s stays empty: the card refused its secure channel",
                                        readerName.c_str());
        m_contentSkipped = true;
        return;
    }
    if (ctxManager) {
        checkCardIdentity();
        if (settings && settings->checkCardModification()) {
            std::vector<uint8_t> onCard, cached;
            if (cardService->getLastUpdate(onCard, true) != Service::kOk) onCard.clear();
            ctxManager->getLastUpdate(readerName, cached);
            if (!onCard.empty()) {
                if (onCard != cached) ctxManager->removeAll(readerName);
                ctxManager->updateLastUpdate(readerName, onCard);
            }
        }
    }
    chipcore::iso7816::SCardReader* cardReader = smStackMgr ? smStackMgr->getReader() : nullptr;
    const uint64_t failures = cardReader ? cardReader->handleFailures() : 0;
    const Status analysed = cardService->analyseCardContent();
    m_contentMissed = analysed != Service::kOk && cardReader && cardReader->handleFailures() != failures;
    if (analysed != Service::kOk) {
        // A card whose secure channel is not up (its code not given) showed nothing: the token
        // stays empty, and the log-in asks for the code again and reads the card then.
        if (!m_contentMissed && channelNotSetUp()) {
            chipcore::core::Logger::warning(gLogger.get(), "token %s stays empty: its card's secure channel is not set up",
                                            readerName.c_str());
            m_contentSkipped = true;
        }
        return;
    }
    keepContentStamp(true);
    if (ctxManager && ctxManager->hasCache()) {
        // Without a marker the cache was filled afresh: the content was read at the card's.
        dm::SmartCard* content = cardService->getCardObjects();
        std::vector<uint8_t> held;
        ctxManager->getLastUpdate(readerName, held);
        if (held.empty() && content && !content->getLastUpdate().empty())
            ctxManager->updateLastUpdate(readerName, content->getLastUpdate());
    }
    if (ctxManager) {
        const chipcore::iso7816::Aid aid = cardService->getAppletAid();
        ctxManager->setCardInfo(readerName, cardService->getCardType(), cardService->getCardProfile(),
                                chipcore::core::toByteVector(aid));
    }
    if (settings) {
        if (settings->isCredentialClassEnabled() && !settings->useVirtualSlot()) addCredentialObjects();
        if (settings->isICAODataClassEnabled()) addICAODataGroups();
        if (settings->isPersonalDataClassEnabled()) addPersonalDataObjects();
        if (settings->eBadgeFeaturesEnabled()) {
            // Once per token: without the history key the card's PIN history is neither checked
            // nor written, and changes go on without it.
            if (cardService->getCardProfile() == chipcore::card::CardProfile::KweOrlan &&
                chipcore::ebadge::historyKeyFile().empty())
                chipcore::core::Logger::warning(gLogger.get(),
                                                "e-Badge token %s: no PinHistoryKeyFile is configured; the PIN history "
                                                "is neither checked nor written",
                                                readerName.c_str());
            CK_OBJECT_HANDLE handle = kBadgeHandles;
            for (CK_OBJECT_CLASS cls : {CKO_PIN_EXPIRED, CKO_NEW_CARD_STATUS}) {
                Pkcs11ObjectBuilder builder;
                std::unique_ptr<Pkcs11Object> object = builder.objectClass(cls).build();
                if (object) insertObject(handle++, std::move(object));
            }
        }
    }
    cardId();
}

void Token::addCredentialObjects() {
    CK_OBJECT_HANDLE handle = kCredentialHandles;
    CredentialMap& credentials = getCredentials(false);
    for (const auto& [id, credential] : credentials) {
        if (!credential) continue;
        const CK_ULONG type = getCredentialType(credentials, id);
        const std::vector<uint8_t> unblock = credential->getUnblockCredentialIDs();
        const uint32_t unblockId = unblock.empty() ? 0 : unblock.front();
        Pkcs11ObjectBuilder builder;
        const auto* password = dynamic_cast<const dm::PasswordCredential*>(credential.get());
        const bool pinKind = type == 0 || type == 2 || type == 3 || type == 4 || type == 11 || type == 12;
        if (pinKind && password) {
            const dm::PinAttribute pin = password->getPinAttribut();
            builder.pinBockSize(pin.reservedSize)
                .credentialFlags((pin.caseSensitive ? 1u : 0u) | (pin.padded ? 2u : 0u))
                .pinFormat(static_cast<CK_ULONG>(pin.format))
                .pinPaddedChar(pin.paddingChar)
                .objectClass(CKO_CREDENTIAL)
                .label(credential->getLabel())
                .credentialtype(type)
                .id({id})
                .credentialMinLength(password->minSize())
                .credentialMaxLength(password->maxSize())
                .unblockCredentialId(unblockId);
        } else {
            builder.objectClass(CKO_CREDENTIAL)
                .label(credential->getLabel())
                .credentialtype(type)
                .id({id})
                .unblockCredentialId(unblockId);
        }
        std::unique_ptr<Pkcs11Object> object = builder.build();
        if (object) insertObject(handle++, std::move(object));
    }
}

// Travel-document data groups and the personal data exist for a session only after the user's
// log-in: they are neither found nor read before it.
void Token::addICAODataGroups() {
    CK_OBJECT_HANDLE handle = kIcaoHandles;
    for (uint8_t n = 1; n <= 16; ++n) {
        Pkcs11ObjectBuilder builder;
        std::unique_ptr<Pkcs11Object> object = builder.objectClass(CKO_ICAO_DATA)
                                                   .label("DG" + std::to_string(n))
                                                   .objectId({n})
                                                   .value({})
                                                   .application("ICAO")
                                                   .build();
        if (object) object->addAttribute(CKA_PRIVATE, true);
        if (object) insertObject(handle++, std::move(object));
    }
}

void Token::addPersonalDataObjects() {
    Pkcs11ObjectBuilder builder;
    std::unique_ptr<Pkcs11Object> object =
        builder.objectClass(CKO_PERSONAL_INFORMATION_DATA).label("Personal Data Information").build();
    if (object) object->addAttribute(CKA_PRIVATE, true);
    insertObject(kPersonalDataHandle, std::move(object));
}

void Token::convertApplication(dm::Application& application, dm::BiometricCredential* bio,
                               std::vector<std::unique_ptr<Pkcs11Object>>& out) {
    Pkcs11Settings* settings = gSettings.get();
    const bool virtualSlots = settings && settings->useVirtualSlot();
    std::vector<std::vector<uint8_t>> skipped;
    auto isSkipped = [&](const std::vector<uint8_t>& id) {
        return std::find(skipped.begin(), skipped.end(), id) != skipped.end();
    };
    dm::BiometricCredential* appBio = bio;
    if (!appBio) {
        for (auto& c : application.getCredentials())
            if (c && c->getSecretType() == SecretType::Fingerprint) {
                appBio = dynamic_cast<dm::BiometricCredential*>(c.get());
                break;
            }
    }

    for (auto& key : application.getPrivateKeys()) {
        if (!key) continue;
        bool shown = !virtualSlots;
        if (!shown && appBio && appBio->getCredentialID() == mainCredentialId) {
            for (const auto& [op, ac] : key->getAc()) {
                if (ac.acByte == dm::AccessCondition::always.acByte || ac.acByte == dm::AccessCondition::never.acByte)
                    continue;
                const uint8_t kind = ac.acByte & 0x0F;
                if (kind == 2 || kind == 5 || kind == 8) shown = true;
            }
        }
        if (!shown) {
            const uint8_t credential = key->getDefaultCryptoOperationCredentialID();
            shown = credential == 0 || credential == mainCredentialId;
        }
        if (!shown) {
            skipped.push_back(key->getId());
            continue;
        }
        if (auto* rsa = dynamic_cast<dm::RsaPrivateKeyObject*>(key.get()))
            out.push_back(toPKCS11Object(rsa));
        else if (auto* ec = dynamic_cast<dm::EcPrivateKeyObject*>(key.get()))
            out.push_back(toPKCS11Object(ec));
    }
    for (auto& key : application.getPublicKeys()) {
        if (!key || (virtualSlots && isSkipped(key->getId()))) continue;
        if (auto* rsa = dynamic_cast<dm::RsaPublicKeyObject*>(key.get()))
            out.push_back(toPKCS11Object(rsa));
        else if (auto* ec = dynamic_cast<dm::EcPublicKeyObject*>(key.get()))
            out.push_back(toPKCS11Object(ec));
    }
    for (auto& certificate : application.getCertificates()) {
        if (!certificate) continue;
        if (virtualSlots && certificate->getObjectType() == dm::ObjectType::X509Certificate &&
            isSkipped(certificate->getId()))
            continue;
        out.push_back(toPKCS11Object(certificate.get(), false, false));
    }
    for (auto& certificate : application.getTrustedCertificates()) {
        if (!certificate) continue;
        const auto* x509 = dynamic_cast<const dm::X509CertificateObject*>(certificate.get());
        std::unique_ptr<Pkcs11Object> object = toPKCS11Object(certificate.get(), true, x509 && x509->isTrusted());
        if (object) object->addAttribute(CKA_TRUSTED, true);
        out.push_back(std::move(object));
    }
    for (auto& certificate : application.getUsefulCertificates()) {
        if (!certificate) continue;
        const auto* x509 = dynamic_cast<const dm::X509CertificateObject*>(certificate.get());
        std::unique_ptr<Pkcs11Object> object = toPKCS11Object(certificate.get(), true, x509 && x509->isTrusted());
        if (object) object->addAttribute(CKA_CERTIFICATE_CATEGORY, static_cast<CK_ULONG>(3));
        out.push_back(std::move(object));
    }
    if (settings && settings->showSecretKeyObject()) {
        for (auto& key : application.getSecretKeys()) {
            if (!key) continue;
            if (virtualSlots && key->getDefaultCredentialId() != 0 && key->getDefaultCredentialId() != mainCredentialId)
                continue;
            out.push_back(toPKCS11Object(key.get()));
        }
    }
    if (settings && settings->showDataObject()) {
        const auto profile = cardService->getCardProfile();
        using chipcore::card::CardProfile;
        const bool profileShows = profile == CardProfile::Generic || profile == CardProfile::Kwe ||
                                  profile == CardProfile::Civ || profile == CardProfile::Npivp;
        if (profileShows || settings->showDataObjectForCustomerProfile()) {
            for (auto& object : application.getOpaqueDataObjects()) {
                if (!object) continue;
                if (virtualSlots && object->getDefaultCredentialId() != 0 &&
                    object->getDefaultCredentialId() != mainCredentialId)
                    continue;
                out.push_back(toPKCS11Object(object.get()));
            }
        }
    }
}

void Token::initialize() {
    Pkcs11Settings* settings = gSettings.get();
    dm::SmartCard* card = cardService ? cardService->getCardObjects() : nullptr;
    if (card) {
        const bool virtualSlots = settings && settings->useVirtualSlot();
        std::vector<dm::Application*> considered;
        for (auto& application : card->getApplications())
            if (application && (!virtualSlots || application->getAid() == adfAid)) considered.push_back(application.get());
        readOnly = std::all_of(considered.begin(), considered.end(), [](dm::Application* a) { return a->isReadOnly(); });
        for (std::unique_ptr<Pkcs11Object>& object : convertContent()) insertNext(std::move(object));
    }
    initCredentials();
}

std::vector<std::unique_ptr<Pkcs11Object>> Token::convertContent() {
    std::vector<std::unique_ptr<Pkcs11Object>> out;
    Pkcs11Settings* settings = gSettings.get();
    dm::SmartCard* card = cardService ? cardService->getCardObjects() : nullptr;
    if (!card) return out;
    dm::BiometricCredential* bio =
        dynamic_cast<dm::BiometricCredential*>(dm::getFingerBiometricCredential(card->getCredentials()));
    const bool virtualSlots = settings && settings->useVirtualSlot();
    for (auto& application : card->getApplications())
        if (application && (!virtualSlots || application->getAid() == adfAid)) convertApplication(*application, bio, out);
    return out;
}

void Token::initCredentials() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Made again when the token is described again: a list first read without the card's PINs
    // (the card away for a moment) gains them, and the states already made stay.
    if (loginStates.count(CKU_USER) && loginStates.count(CKU_SO)) return;
    CredentialMap& map = getCredentials(false);
    dm::Credential* bio = dm::getFingerBiometricCredential(&map);
    dm::Credential* pin = byPurpose(map, Purpose::UserPin, true);
    dm::Credential* admin = dm::getAdminPinCredential(&map);
    bool proceed = true;
    if (!pin) {
        pin = byPurpose(map, Purpose::SignaturePin, false);
        if (pin) {
            if (dm::Credential* puk = byPurpose(map, Purpose::SignaturePuk, false)) admin = puk;
        } else {
            pin = byPurpose(map, Purpose::DigitalSignaturePin, false);
            if (pin) {
                if (dm::Credential* puk = byPurpose(map, Purpose::DigitalSignaturePuk, false)) admin = puk;
            }
        }
        if (!pin && !bio) proceed = false;
    }
    if (proceed) {
        Pkcs11Settings* settings = gSettings.get();
        const bool substitute = settings && settings->isSubstitutePinWithBioEnabledEnabled() && bio &&
                                isBiometricEnabled(true, bio);
        dm::Credential* user = (bio && (!pin || substitute)) ? bio : pin;
        if (user && !loginStates.count(CKU_USER)) loginStates[CKU_USER].credentialId = user->getCredentialID();
    }
    if (admin && !loginStates.count(CKU_SO)) loginStates[CKU_SO].credentialId = admin->getCredentialID();
}

Token::CredentialMap& Token::getCredentials(bool all) {
    Pkcs11Settings* settings = gSettings.get();
    if (all || !(settings && settings->useVirtualSlot())) return cardService->getCredentials();
    dm::SmartCard* card = cardService->getCardObjects();
    if (!card) return slotCredentials;
    // Taken again once the token is described for this content (its first description may have
    // come while the content could not be read): what it lacked is added, nothing held goes.
    if (!slotCredentials.empty() && slotCredentialsContent == card && slotCredentialsAid == adfAid &&
        slotCredentialsMain == mainCredentialId)
        return slotCredentials;
    slotCredentialsContent = card;
    slotCredentialsAid = adfAid;
    slotCredentialsMain = mainCredentialId;
    auto take = [this](const dm::Credential& c) {
        const bool shared = !isPinPurpose(c.getSecretPurpose()) && c.getSecretType() != SecretType::Fingerprint;
        if ((shared || c.getCredentialID() == mainCredentialId) && !slotCredentials.count(c.getCredentialID()))
            slotCredentials.emplace(c.getCredentialID(), c.clone());
    };
    for (auto& c : card->getCredentials())
        if (c) take(*c);
    for (auto& application : card->getApplications())
        if (application && application->getAid() == adfAid)
            for (auto& c : application->getCredentials())
                if (c) take(*c);
    return slotCredentials;
}

TokenObjectMap Token::getObjects() {
    // The walks the completion makes itself (reading a certificate) go without it.
    static thread_local bool completing = false;
    if (publicKeysDue.load() && !completing) {
        // In the order the completion of an object takes them (it walks the objects).
        std::lock_guard<std::recursive_mutex> ready(readyMutex);
        std::lock_guard<std::mutex> lock(publicKeysMutex);
        if (publicKeysDue.exchange(false)) {
            struct Mark {
                Mark() { completing = true; }
                ~Mark() { completing = false; }
            } mark;
            addPublicSessionKeys();
        }
    }
    TokenObjectMap out;
    std::lock_guard<std::recursive_mutex> lock(objectsMutex);
    for (const auto& [handle, object] : objects) out.emplace(handle, std::make_shared<ObjectView>(object));
    return out;
}

}  // namespace corvex::pkcs11
