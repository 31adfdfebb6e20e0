// The base card service for a generic ISO 7816-4 card, and the factory that picks a family's
// service by card type. Families derive from it and override single operations.
#pragma once

#include <map>

#include <functional>
#include <optional>
#include <set>

#include "chipcore/card/cardservice/CardServiceInterface.h"

namespace chipcore::card {

class CardService : public CardServiceInterface {
public:
    // The service of the card type's family. Families whose services are not built here get the
    // base service.
    static std::unique_ptr<CardServiceInterface> create(iso7816::ApduStack* stack, const iso7816::Aid& appletAid,
                                                        const iso7816::Aid& applicationAid, CardType type,
                                                        CardProfile profile);
    // The service of PIV cards.
    static std::unique_ptr<CardServiceInterface> createPivCardService(iso7816::ApduStack* stack,
                                                                      const iso7816::Aid& appletAid,
                                                                      const iso7816::Aid& applicationAid,
                                                                      CardProfile profile);
    // The e-Badge service; create never makes one.
    static std::unique_ptr<CardServiceInterface> createPivBadgeCardService(iso7816::ApduStack* stack,
                                                                           const iso7816::Aid& appletAid,
                                                                           const iso7816::Aid& applicationAid,
                                                                           CardProfile profile);

    CardService(iso7816::ApduStack* stack, const iso7816::Aid& appletAid, const iso7816::Aid& applicationAid,
                CardProfile profile);
    ~CardService() override;
    CardService(const CardService&) = delete;
    CardService& operator=(const CardService&) = delete;

    void setSettings(Settings settings) override { m_settings = settings; }
    Settings getSettings() override { return m_settings; }
    CardType getCardType() override { return CardType::None; }
    CardProfile getCardProfile() override { return m_profile; }
    iso7816::Aid getAppletAid() override { return m_appletAid; }
    iso7816::Aid getApplicationAid() override { return m_applicationAid; }
    datamodel::SmartCard* getCardObjects() override { return m_content.get(); }
    CredentialMap& getCredentials() override { return m_credentials; }
    MechanismMap& getCryptoMechanisms() override { return m_mechanisms; }

    void exportProfile(ProfileInfo what, std::string& out) override;
    Status getCardCapabilities(CardCapabilities& capabilities) override;
    Status getSerialNumber(Bytes& serial, SerialNumberFormatType& format, SerialNumberOrigin origin) override;
    Status getCardUniqueNumber(Bytes& number) override;
    // Asks the two above with the cache's read handler set aside, so that every read they make
    // goes to the card.
    Status readCardIdentity(Bytes& number) override;
    Status setCardUniqueNumber(const Bytes& number) override;
    Status getCardModel(std::string& model) override;
    Status getManufacturerID(std::string& id) override;
    Status getLastUpdate(Bytes& stamp, bool fromCard) override;
    Status updateLastUpdate(const Bytes& location) override;
    Status updateCardLabel(const std::string& label) override;
    Status getAppletVersion(uint32_t& version) override;
    Status getAppletCommencialVersion(Bytes& version) override;
    Status getAppletInternalVersion(Bytes& version) override;
    Status getTokenLabel(std::string& label) override;
    Status getMemoryInfo(uint32_t& total, uint32_t& free) override;
    Status getPlatformInfo(Bytes& cplc, Bytes& identification, Bytes& platformVersion) override;

    Status getCredentialInfo(uint8_t id, CredentialInfo& info, bool pinPad) override;
    Status getBiometricInfo(std::vector<CredentialBioInfo>& info) override;
    Status getPinHistory(Bytes& history) override;
    Status getCardStatus(bool& special) override;

    Status selectApplet(const Bytes& aid, bool withoutSm) override;
    Status selectApplet(bool withoutSm) override;
    Status selectApplication(bool withoutSm) override;
    Status selectMF() override;
    Status authenticateCredential(uint8_t id, crypto::SecureBuffer* value, uint8_t& tries) override;
    Status deAuthenticateCredential(uint8_t id) override;
    Status changeCredential(uint8_t id, crypto::SecureBuffer* oldValue, crypto::SecureBuffer* newValue) override;
    Status changeCredentialBiometric(uint8_t id, datamodel::Credential::eBioSubType finger,
                                     crypto::SecureBuffer* value) override;
    Status deleteCredentialBiometric(uint8_t id, datamodel::Credential::eBioSubType finger) override;
    Status unblockCredential(uint8_t id) override;
    Status resetInitCredential(uint8_t id, crypto::SecureBuffer* newValue) override;
    Status goToLocation(const datamodel::CardPath& path, bool directoryOnly) override;
    Status goToLocation(const datamodel::CardPath& path, std::size_t& fileSize) override;
    Status setSeedRandom(const Bytes& seed) override;
    Status getRandom(Bytes& out, std::size_t length) override;
    Status getAuthenticateChallenge(uint8_t id, Bytes& challenge) override;
    Status getData(uint32_t tag, Bytes& out, bool directTag, bool bypassCache) override;
    Status putData(uint32_t tag, const Bytes& data, bool directTag, bool tagged) override;

    Status sign(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Bytes& data, Bytes& signature) override;
    Status digitalSignature(uint8_t keyId, datamodel::CryptoMechanism mechanism, bool hashOnCard, const Bytes& data,
                            Bytes& signature) override;
    Status decipher(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Bytes& cryptogram, Bytes& plain,
                    const Bytes& parameter) override;
    Status encipher(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Bytes& plain, Bytes& cryptogram,
                    const Bytes& parameter) override;
    Status derive(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Bytes& publicData,
                  Bytes& secret) override;
    Status getAssociatedEcdhKeys(std::map<Bytes, Bytes>& keys) override;

    Status readFile(const datamodel::CardPath& path, Bytes& out, bool bypassCache, bool noStore) override;
    void keepFollowReads(bool on) override;
    Status readDirectoryFile(const datamodel::CardPath& path, Bytes& out) override;
    // The end of a directory file's records in the bytes read so far: the first padding byte
    // (00 or FF) where a record would begin; nothing while a record is cut off, the bytes are no
    // record, or they end with a whole record (more may follow).
    static std::optional<std::size_t> directoryContentEnd(const uint8_t* bytes, std::size_t n);
    Status readFileKsp(const datamodel::CardPath& path, Bytes& out, bool bypassCache) override;
    Status readPublicKey(const datamodel::CardPath& path, bool ec, Bytes& out) override;
    Status create(datamodel::DataObject* object, uint8_t keyReference, crypto::SecureBuffer* secret) override;
    Status createDirKsp(datamodel::Directory directory) override;
    Status createFileKsp(const datamodel::CardPath& path, datamodel::File file) override;
    Status update(datamodel::DataObject* object, bool writeValue) override;
    Status createFile(const datamodel::CardPath& path, uint16_t size,
                      const datamodel::FileAccessConditions& conditions) override;
    Status deleteFile(const datamodel::CardPath& path) override;
    Status deleteFileKsp(const datamodel::CardPath& path) override;
    Status deleteDirKsp(const datamodel::CardPath& path) override;
    Status deleteObject(datamodel::ObjectType type, datamodel::CardPath path) override;
    Status deleteKey(datamodel::ObjectType type, datamodel::KeyType keyType, datamodel::CardPath path) override;
    Status updateFile(const datamodel::CardPath& path, const Bytes& data, uint64_t maxSize, bool noStore,
                      bool currentDirectory) override;
    Status updateFileKsp(const datamodel::CardPath& path, const Bytes& data) override;
    Status resizeFile(uint16_t fid, uint16_t size) override;
    Status generateKeyPair(datamodel::PrivateKeyObject* privateKey, datamodel::PublicKeyObject* publicKey,
                           uint8_t credentialId, crypto::SecureBuffer* secret) override;
    Status generateSecretKey(datamodel::SecretKeyObject* key) override;
    Status updateCacheFileKsp() override { return kOk; }
    void setCacheHandler(CacheHandlers handlers) override { m_cache = std::move(handlers); }

    // The cache keys: "!EF!" with ":" and each directory element in hexadecimal, then ":" and
    // the file identifier; "!<applet>!DO!<tag>" for data objects.
    static std::string fileCacheKey(const datamodel::CardPath& path);
    // The entry that says the card has no file at the path: the file key and "!ABSENT". readFile
    // keeps and uses it only for paths that start at an application or the MF (another path names
    // a different file in each current directory); creating or writing the file drops it.
    static std::string absentFileKey(const datamodel::CardPath& path);
    std::string dataObjectCacheKey(uint32_t tag);
    // The entry that says the card has no data object of the tag: the object's key and
    // "!ABSENT". A family that keeps it drops it when it writes the object; putData does too.
    std::string absentDataObjectKey(uint32_t tag);
    // What binds cached card data to this card: the ATR followed by the serial number, or by the
    // unique number when there is no serial number.
    Bytes cardIdentity();

    Status cleanCardContent() override;
    Status analyseCardContent() override;
    datamodel::Application* getGenericApplication() override;
    bool getGenericApplicationAid(Bytes& aid) override;
    bool getGenericApplicationPath(datamodel::CardPath& path) override;
    // Takes the model over (a previous content goes) and rebuilds the credential and mechanism
    // maps from it; passing the service's own content keeps it.
    void setCardContent(std::unique_ptr<datamodel::SmartCard>&& content);

    Status buildEFControlProperties(const datamodel::FileAccessConditions& conditions,
                                    const datamodel::CardPath& path, uint16_t size, Bytes& fcp) override;
    Status buildDFControlProperties(const datamodel::DirAccessConditions& conditions,
                                    const datamodel::CardPath& path, Bytes& fcp) override;
    datamodel::Application* getApplication(Bytes aid, bool& current) override;
    Status credentialInfo(uint8_t id, CredentialInfo& info) override;
    Status authenticatePinCredential(datamodel::PasswordCredential& credential, crypto::SecureBuffer* value,
                                     uint8_t& tries) override;
    Status authenticateBioCredential(datamodel::BiometricCredential& credential, crypto::SecureBuffer* value,
                                     uint8_t& tries) override;
    Status authenticateChallengeResponseCredential(datamodel::ChallengeResponseCredential& credential,
                                                   crypto::SecureBuffer* value, uint8_t& tries) override;
    Status deAuthenticatePinCredential(datamodel::PasswordCredential& credential) override;
    Status deAuthenticateBioCredential(datamodel::BiometricCredential& credential) override;
    Status deAuthenticateChallengeResponseCredential(datamodel::ChallengeResponseCredential& credential) override;
    Status changePinCredential(datamodel::PasswordCredential& credential, crypto::SecureBuffer* oldValue,
                               crypto::SecureBuffer* newValue) override;
    Status changeBioCredential(datamodel::BiometricCredential& credential, datamodel::Credential::eBioSubType finger,
                               crypto::SecureBuffer* value) override;
    Status deleteBioCredential(datamodel::BiometricCredential& credential,
                               datamodel::Credential::eBioSubType finger) override;
    Status changeKeyCredential(datamodel::ChallengeResponseCredential& credential,
                               crypto::SecureBuffer* value) override;
    Status unblockPinCredential(datamodel::PasswordCredential& credential) override;
    Status unblockBioCredential(datamodel::BiometricCredential& credential) override;
    Status resetInitPinCredential(datamodel::PasswordCredential& credential, crypto::SecureBuffer* newValue) override;
    Status resetInitBiometricCredential(datamodel::BiometricCredential& credential,
                                        crypto::SecureBuffer* newValue) override;
    Status signRsaInternalAuth(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Bytes& data,
                               Bytes& signature) override;
    Status signRsaPsoCDS(uint8_t keyId, datamodel::CryptoMechanism mechanism, bool hashOnCard, const Bytes& data,
                         Bytes& signature) override;
    Status signEccInternalAuth(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Bytes& data,
                               Bytes& signature) override;
    Status signEccPsoCDS(uint8_t keyId, datamodel::CryptoMechanism mechanism, bool hashOnCard, const Bytes& data,
                         Bytes& signature) override;
    Status decipherRsaPsoDec(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Bytes& cryptogram,
                             Bytes& plain) override;
    Status encipherPsoEnc(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Bytes& parameter,
                          const Bytes& plain, Bytes& cryptogram) override;
    Status decipherPsoDec(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Bytes& parameter,
                          const Bytes& cryptogram, Bytes& plain) override;
    Status readEccPublicKey(uint8_t keyId, Bytes& key) override;
    Status readRsaPublicKey(uint8_t keyId, Bytes& key) override;
    Status generateRsaKeyPair(uint8_t keyId) override;
    Status generateEccKeyPair(uint8_t keyId) override;
    Status createRsaKey(datamodel::RsaPrivateKeyObject* key, uint8_t keyReference,
                        crypto::SecureBuffer* secret) override;
    Status createRsaKey(datamodel::RsaPublicKeyObject* key) override;
    Status createEccKey(datamodel::EcPrivateKeyObject* key, uint8_t keyReference,
                        crypto::SecureBuffer* secret) override;
    Status createEccKey(datamodel::EcPublicKeyObject* key) override;
    Status createRsaKeyPair(datamodel::RsaPrivateKeyObject* privateKey,
                            datamodel::RsaPublicKeyObject* publicKey) override;
    Status createEccKeyPair(datamodel::EcPrivateKeyObject* privateKey,
                            datamodel::EcPublicKeyObject* publicKey) override;
    Status createSecretKey(datamodel::SecretKeyObject* key) override;
    Status generateKey(datamodel::SecretKeyObject* key) override;
    Status destroyKey(datamodel::ObjectType type, datamodel::KeyType keyType, datamodel::CardPath path) override;
    bool addObject(datamodel::DataObject* object) override;
    datamodel::Application* getCurrentApplication() override;
    Status buildFileAccessConditions(datamodel::DataObject* object,
                                     datamodel::FileAccessConditions& conditions) override;
    Status createFile(datamodel::DataObject* object, Bytes data) override;
    IndexBounds dataIndexBounds() override { return {0x3000, 0x30FF}; }
    IndexBounds certificateIndexBounds() override { return {0x3000, 0x30FF}; }
    IndexBounds dfIndexBounds() override { return {0x3000, 0x30FF}; }
    IndexBounds fileIndexBounds() override { return {0x3000, 0x30FF}; }
    IndexBounds keyPairIndexBounds() override { return {1, 0x3F}; }
    IndexBounds secretKeyIndexBounds() override { return {1, 0x3F}; }
    bool getFirstFreeDataIndex(uint16_t& index) override;
    bool getFirstFreeCertificatIndex(const datamodel::CardPath& path, uint16_t& index) override;
    bool getFirstFreeDFIndex(uint16_t& index) override;
    bool getFirstFreeFileIndex(uint16_t directoryId, uint16_t& index) override;
    bool firstKeyIndex(datamodel::KeyObject*, uint16_t&) override { return false; }
    void getAssociatedKeyPairId(datamodel::KeyObject*) override {}
    Status convertStatus(Iso7816CardInterface::Status cardStatus) override;
    Status removeCardContent() override { return kFunctionNotSupported; }
    Status removeCardContentDescription() override { return kFunctionNotSupported; }
    Status getCredentialCounter(uint8_t id, uint8_t& tries) override;
    Status getCredentialStatus(uint8_t id, bool& mustChange, bool& initialized) override;
    Status updateCredentialPinDescription(datamodel::PasswordCredential& credential, std::bitset<3> what) override;
    bool isDescriptionPending(uint8_t id) const override { return m_pendingDescriptions.count(id) != 0; }
    std::string getApplicationName() override;
    // Reads the travel-document data groups of the current application (DG1 for the zone's
    // items, DG2 for the face image, DG3 checked); always 0.
    Status getCardHolderPersonalDataInfo(PersonalDataInfo& info) override;

protected:
    // Null only when a family took it away.
    Iso7816CardInterface* card() { return m_card.get(); }
    // A family puts its own card object in place from its constructor.
    void setCard(std::unique_ptr<Iso7816CardInterface> card) { m_card = std::move(card); }
    iso7816::ApduStack* stack() { return m_card ? m_card->getApduStack() : nullptr; }
    // Families that read these from their cards keep them here.
    void setSerialNumber(const Bytes& serial, SerialNumberFormatType format) {
        m_serialNumber = serial;
        m_serialFormat = format;
    }
    void setUniqueNumber(const Bytes& number) { m_uniqueNumber = number; }
    // The format reported with the serial number, whoever finds the number.
    void setSerialNumberFormat(SerialNumberFormatType format) { m_serialFormat = format; }
    SerialNumberFormatType serialNumberFormat() const { return m_serialFormat; }
    const CacheHandlers& cacheHandlers() const { return m_cache; }
    // While on, files are read from the card, never from the cache, and the cache takes what
    // the card answered; a file read so once is taken from the cache for the rest of the run.
    void setFreshReads(bool on) {
        m_freshReads = on;
        m_freshlyRead.clear();
    }
    // The file identifiers in use in the application the path names (every EF the content
    // knows there: data objects, certificates and keys' files), for the free-identifier searches.
    std::set<uint16_t> usedFileIdentifiers(datamodel::Application& application);
    // True when the file at the path may be kept in the shared cache: the content holds no
    // object or file there whose read condition is other than always.
    bool isCacheable(const datamodel::CardPath& path);
    // Drops the entry that says the card has no file at the path (absentFileKey), if any.
    void forgetAbsence(const datamodel::CardPath& path);
    // Drops the entry that says the card has no data object of the tag (absentDataObjectKey).
    void forgetDataObjectAbsence(uint32_t tag);
    // The reader knows the card is at this service's applet (selected by name, nothing since
    // that may have moved it); withApplications: or at the service's application or at an
    // application of the content (named by the applet's EF.DIR), places inside the applet.
    bool knownAtApplet(bool withApplications);

private:
    // readFile, the reads ending where end finds the content complete (none: at the file's end).
    Status readFileContent(const datamodel::CardPath& path, Bytes& out, bool bypassCache, bool noStore,
                           const Iso7816CardInterface::ContentEnd& end);
    // The commercial and internal applet versions: cache, card, one retry after re-selection.
    Status appletVersionBytes(const std::string& name, Bytes& out,
                              Iso7816CardInterface::Status (Iso7816CardInterface::*read)(Bytes&));
    // The first identifier of the range that no EF of the application uses.
    Status freeFileIdentifier(datamodel::Application* application, IndexBounds bounds, uint16_t& index);
    Iso7816CardInterface::Status selectAid(const iso7816::Aid& aid);
    // One component of a relative walk; retries are the AID retries of the directory walk.
    Iso7816CardInterface::Status selectComponent(const Bytes& component, bool retries);
    // skipCurrent: an application the card is known to be at (currentApplication of the stack)
    // as the first component is not selected again.
    Status walk(const datamodel::CardPath& path, bool aidRetries, bool skipCurrent = false);
    // The card's retry counter with the retries of the counter queries.
    Iso7816CardInterface::Status counter(const datamodel::Credential& credential, uint8_t& tries,
                                         const std::vector<Iso7816CardInterface::Status>& reselectOn);
    // The data through an erasing copy to one of the card's operations; the output only on success.
    Status cardOperation(const Bytes& input, Bytes& output,
                         const std::function<Iso7816CardInterface::Status(const core::ByteBuffer&, core::ByteBuffer&)>& op);

    CardProfile m_profile;
    iso7816::Aid m_appletAid;
    iso7816::Aid m_applicationAid;
    CredentialMap m_credentials;
    MechanismMap m_mechanisms;
    std::unique_ptr<datamodel::SmartCard> m_content;
    std::unique_ptr<Iso7816CardInterface> m_card;
    Settings m_settings;
    Bytes m_seed;
    Bytes m_serialNumber;
    SerialNumberFormatType m_serialFormat = SerialNumberFormatType::Default;
    Bytes m_uniqueNumber;
    uint32_t m_appletVersionCache = 0;
    CacheHandlers m_cache;
    bool m_freshReads = false;
    // The cache keys of the files read from the card since fresh reads were turned on.
    std::set<std::string> m_freshlyRead;
    // keepFollowReads: the files read from the card since it was turned on, by cache key.
    bool m_keepFollowReads = false;
    std::map<std::string, Bytes> m_followReads;
    void dropFollowRead(const datamodel::CardPath& path);
    // Descriptions of credentials whose rewrite failed after the card took a change, by credential
    // id with the parts still to write; writing marks a rewrite under way (no retry inside it).
    std::map<uint8_t, std::bitset<3>> m_pendingDescriptions;
    bool m_writingDescription = false;
    // Writes a credential's description; a failure keeps the parts for the next attempt.
    Status writePinDescription(datamodel::PasswordCredential& credential, std::bitset<3> what);
    void retryPendingDescriptions();
};

}  // namespace chipcore::card
