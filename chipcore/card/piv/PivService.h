// The card service of PIV cards and the maker's PIV editions: the edition from the profile or the
// answer to reset, the card's identity (capabilities, serial number, applet version, label),
// small files by short file identifier, the PIV containers, the cached description objects
// (Discovery Object, key history, key and data container lists), content analysis through the
// NIST or the PIV profile, random numbers and challenges of the card-management key, and the
// selection of the PIV and e-Badge applications.
#pragma once

#include <map>
#include <memory>
#include <set>

#include "chipcore/card/cardservice/CardService.h"
#include "chipcore/card/piv/PivCard.h"
#include "chipcore/card/piv/PivContainers.h"
#include "chipcore/card/piv/PivElements.h"

namespace chipcore::piv {

class PivService : public card::CardService {
public:
    // The instance configurations (editions).
    static constexpr int32_t kCiv = 0, kKwe = 1, kNpivp = 2, kKweOrlan = 3, kCiv2 = 4;
    static std::unique_ptr<card::CardServiceInterface> create(iso7816::ApduStack* stack,
                                                              const iso7816::Aid& appletAid,
                                                              const iso7816::Aid& applicationAid,
                                                              card::CardProfile profile);
    PivService(iso7816::ApduStack* stack, const iso7816::Aid& appletAid, const iso7816::Aid& applicationAid,
               card::CardProfile profile);
    ~PivService() override;

    card::CardType getCardType() override { return card::CardType::Piv; }
    // Besides the handlers: a card the cache knows as short-only gets short APDUs, and a card
    // that turns out so is noted there.
    void setCacheHandler(CacheHandlers handlers) override;
    card::CardProfile getCardProfile() override { return m_profile; }
    Status getCardCapabilities(card::CardCapabilities& capabilities) override;
    Status getSerialNumber(Bytes& serial, card::SerialNumberFormatType& format,
                           card::SerialNumberOrigin origin) override;
    Status getCardUniqueNumber(Bytes& number) override;
    // EF 03, else the first answer of the CHUID (all its bytes), read from the card in this
    // transaction: neither a cached value nor the number of an earlier read answers it. EF 03 is
    // not asked where its absence is known.
    Status readCardIdentity(Bytes& number) override;
    Status setCardUniqueNumber(const Bytes& number) override;
    Status getLastUpdate(Bytes& stamp, bool fromCard) override;
    Status getAppletVersion(uint32_t& version) override;
    Status getTokenLabel(std::string& label) override;
    Status getRandom(Bytes& out, std::size_t length) override;
    Status getAuthenticateChallenge(uint8_t id, Bytes& challenge) override;
    Status analyseCardContent() override;
    // The containers read again from the card after another program changed it (the change
    // marker in EF 02 moved): keys, certificates and data objects as a new analysis gives them;
    // a public key this process generated stays while the card holds its private key.
    Status reloadDataAndCertificates(bool fromCard = true) override;
    bool reloadsDataAndCertificates() const override { return m_followsCard; }
    bool reloadsKeys() const override { return m_followsCard; }
    // What the update code of the object's container names (the card-management key and the SO
    // PIN under the administrator's code); a key or certificate whose container the card's lists
    // do not give goes under the administrator's. A public key has no container of its own.
    bool writeCredentials(const datamodel::DataObject& object, std::vector<uint8_t>& ids) override;

    // A data object by GET DATA. What the PIV application answered absent (for an object a card
    // may lack also 6A80, 6A81, 6A88 or 6D00, and an empty discovery object) is not asked for
    // again (unless the read bypasses the cache): in this process, and through the shared cache
    // in others; writing the object drops that.
    Status getData(uint32_t tag, Bytes& out, bool directTag, bool bypassCache) override;
    Status putData(uint32_t tag, const Bytes& data, bool directTag, bool tagged) override;

    // A PIV container by its card path (the container identifier): the certificate of a
    // certificate container, the value of a data container.
    using CardService::readFile;
    Status readFile(const datamodel::CardPath& path, Bytes& out, bool bypassCache, bool noStore) override;
    // A small file by short file identifier, through the "!EF!%02X" cache entry.
    Status readFile(uint8_t sfi, Bytes& out, bool skipCacheRead, bool skipCacheWrite);
    Status readFileKsp(uint8_t sfi, Bytes& out, bool skipCacheRead);

    uint32_t getPivAppletVersion();
    int32_t getInstanceConfiguration() const { return m_instanceConfiguration; }

    Status getDiscoveryObjectInfo(std::unique_ptr<DiscoveryObjectInfo>& out);
    DiscoveryObjectInfo* getDiscoveryObjectInfo();
    Status getKeyHistory(std::unique_ptr<KeyHistoryInfo>& out);
    KeyHistoryInfo* getKeyHistoryInfo();
    Status getKeyContainerInfoList(std::unique_ptr<KeyContainerInfoList>& out);
    KeyContainerInfoList* getKeyContainerInfoList();
    Status getDataContainerInfoList(std::unique_ptr<DataContainerInfoList>& out);
    DataContainerInfoList* getDataContainerInfoList();
    // The PIN management record (3FF3), cache first.
    Status getChvManagementInfo(std::unique_ptr<ChvManagementInfo>& out);

    // Whether the card model follows the contactless access conditions: over the contactless
    // interface, unless secure messaging is on and the Discovery Object allows the virtual
    // contact interface.
    bool contactlessProfile();
    // Credentials: PIN, PUK, biometric and card-management key, their counters and state.
    Status authenticatePinCredential(datamodel::PasswordCredential& credential, crypto::SecureBuffer* value,
                                     uint8_t& tries) override;
    Status authenticateBioCredential(datamodel::BiometricCredential& credential, crypto::SecureBuffer* value,
                                     uint8_t& tries) override;
    Status authenticateChallengeResponseCredential(datamodel::ChallengeResponseCredential& credential,
                                                   crypto::SecureBuffer* value, uint8_t& tries) override;
    Status deAuthenticatePinCredential(datamodel::PasswordCredential& credential) override;
    Status deAuthenticateBioCredential(datamodel::BiometricCredential& credential) override;
    // A 6985 (the application not selected, as after another program's reset that this process
    // was not told of) selects the applet once and asks again.
    Status credentialInfo(uint8_t id, card::CredentialInfo& info) override;
    // The PIV application is the applet: a service without an application of its own selects it.
    Status selectApplication(bool withoutSm) override;
    // Each command that may change a credential's tries, limit or activation drops the applet's
    // status objects kept in the cache (getPinStatus takes them from there).
    Status authenticateCredential(uint8_t id, crypto::SecureBuffer* value, uint8_t& tries) override;
    Status changeCredential(uint8_t id, crypto::SecureBuffer* oldValue, crypto::SecureBuffer* newValue) override;
    Status unblockCredential(uint8_t id) override;
    Status resetInitCredential(uint8_t id, crypto::SecureBuffer* newValue) override;
    // As credentialInfo: a 6985 selects the applet once and asks again.
    Status getCredentialCounter(uint8_t id, uint8_t& tries) override;
    Status changePinCredential(datamodel::PasswordCredential& credential, crypto::SecureBuffer* oldValue,
                               crypto::SecureBuffer* newValue) override;
    Status resetInitPinCredential(datamodel::PasswordCredential& credential, crypto::SecureBuffer* newValue) override;
    Status changeKeyCredential(datamodel::ChallengeResponseCredential& credential,
                               crypto::SecureBuffer* value) override;
    Status getBiometricInfo(std::vector<card::CredentialBioInfo>& info) override;
    Status getPinHistory(Bytes& history) override;
    Status getCardStatus(bool& isNew) override;

    // The applet's status objects. A PIN's or PUK's comes from the cache where it is kept (every
    // credential command of this library drops it there); its absence is final.
    Status getPinStatus(uint32_t tag, std::unique_ptr<CredentialPinStatus>& out);
    Status getBioStatus(uint32_t tag, std::unique_ptr<CredentialBioStatus>& out);
    Status getApplicationPinStatus(std::unique_ptr<CredentialPinStatus>& out) { return getPinStatus(0x7F72, out); }
    Status getApplicationPukStatus(std::unique_ptr<CredentialPinStatus>& out) { return getPinStatus(0x7F73, out); }
    Status getGlobalPinStatus(std::unique_ptr<CredentialPinStatus>& out) { return getPinStatus(0x7F71, out); }
    Status getGlobalPukStatus(std::unique_ptr<CredentialPinStatus>& out) { return getPinStatus(0x7F75, out); }
    Status getApplicationSoPinStatus(std::unique_ptr<CredentialPinStatus>& out) { return getPinStatus(0x7F74, out); }
    Status getGlobalSoPinStatus(std::unique_ptr<CredentialPinStatus>& out) { return getPinStatus(0x7F76, out); }
    Status getFeatureStatus(uint32_t tag, std::unique_ptr<FeatureStatus>& out);
    Status getContactlessStatus(std::unique_ptr<FeatureStatus>& out) { return getFeatureStatus(0x3FF1, out); }
    Status getBiometricStatus(std::unique_ptr<FeatureStatus>& out) { return getFeatureStatus(0x3FF2, out); }
    Status getBinaryFileInfoList(std::unique_ptr<BinaryFileInfoList>& out);
    // True while a PUK the card accepted is held for the next unblock.
    bool holdsPuk() const { return m_pukValue != nullptr; }
    // The card-management key tries the service counts (20 after a success, 0 once blocked).
    int32_t adminKeyTries() const { return m_adminKeyTries; }

    // Containers, certificates and keys as objects of the card model.
    Status readFileKsp(const datamodel::CardPath& path, Bytes& out, bool bypassCache) override;
    Status create(datamodel::DataObject* object, uint8_t credential, crypto::SecureBuffer* value) override;
    Status createCertificate(datamodel::CertificateObject* certificate, const Bytes& value);
    using CardService::updateFile;
    Status updateFile(const datamodel::CardPath& path, const Bytes& data, uint64_t offset, bool flag1,
                      bool flag2) override;
    Status updateFileKsp(const datamodel::CardPath& path, const Bytes& data) override;
    Status updateFile(uint8_t sfi, const Bytes& data, uint64_t offset, bool skipCacheWrite);
    Status deleteObject(datamodel::ObjectType type, datamodel::CardPath path) override;
    Status updateLastUpdate(const Bytes& value) override;
    Status updateCacheFileKsp() override;
    Status cleanCardContent() override;

    // Private-key operations, generation, import, public keys and deletion.
    Status signRsaInternalAuth(uint8_t reference, datamodel::CryptoMechanism mechanism, const Bytes& data,
                               Bytes& signature) override;
    Status signRsaPsoCDS(uint8_t reference, datamodel::CryptoMechanism mechanism, bool alreadyFormatted,
                         const Bytes& data, Bytes& signature) override;
    Status signEccInternalAuth(uint8_t reference, datamodel::CryptoMechanism mechanism, const Bytes& data,
                               Bytes& signature) override;
    Status signEccPsoCDS(uint8_t reference, datamodel::CryptoMechanism mechanism, bool alreadyFormatted,
                         const Bytes& data, Bytes& signature) override;
    Status decipherRsaPsoDec(uint8_t reference, datamodel::CryptoMechanism mechanism, const Bytes& data,
                             Bytes& plain) override;
    Status derive(uint8_t reference, datamodel::CryptoMechanism mechanism, const Bytes& peerPoint,
                  Bytes& secret) override;
    uint64_t getKeySize(uint8_t reference);
    Status generateKeyPair(datamodel::PrivateKeyObject* privateKey, datamodel::PublicKeyObject* publicKey,
                           uint8_t credential, crypto::SecureBuffer* value) override;
    Status createRsaKeyPair(datamodel::RsaPrivateKeyObject* privateKey,
                            datamodel::RsaPublicKeyObject* publicKey) override;
    Status createEccKeyPair(datamodel::EcPrivateKeyObject* privateKey,
                            datamodel::EcPublicKeyObject* publicKey) override;
    Status generateRsaKeyPair(uint8_t reference) override;
    Status generateEccKeyPair(uint8_t reference) override;
    // The applet generates key pairs only: a secret key has no container to go to.
    Status generateSecretKey(datamodel::SecretKeyObject*) override { return kFunctionNotSupported; }
    Status readPublicKey(const datamodel::CardPath& path, bool ellipticCurve, Bytes& publicKey) override;
    Status createRsaKey(datamodel::RsaPrivateKeyObject* key, uint8_t credential, crypto::SecureBuffer* value) override;
    Status createEccKey(datamodel::EcPrivateKeyObject* key, uint8_t credential, crypto::SecureBuffer* value) override;
    Status destroyKey(datamodel::ObjectType type, datamodel::KeyType keyType, datamodel::CardPath path) override;
    Status getAssociatedEcdhKeys(std::map<Bytes, Bytes>& pairs) override;

    // Key slots and the key history.
    using CardService::getFirstFreeCertificatIndex;
    bool getFirstFreeCertificatIndex(uint16_t& containerId);
    using CardService::firstKeyIndex;
    bool firstKeyIndex(datamodel::KeyObject* key, bool forGeneration, bool canDerive, uint16_t& keyReference);
    Status updateKeyHistory();

    void activateSm();
    Status selectPivApplication();
    Status selecteBadgeApplication();

    // The label of an instance configuration's content.
    static std::string cardLabel(int32_t configuration);

protected:
    // The card model as the containers give it now, labelled.
    virtual std::unique_ptr<datamodel::SmartCard> readContent(Status& status);
    // The content taken as the service's, with the change marker it was read at; a card with a
    // change marker that can be written is followed.
    void takeContent(std::unique_ptr<datamodel::SmartCard> content);
    // The Discovery Object and the data container list read again into the service.
    Status readDiscoveryObjectInfo() { return getDiscoveryObjectInfo(m_discoveryObjectInfo); }
    Status readDataContainerInfoList() { return getDataContainerInfoList(m_dataContainerInfoList); }
    // The PIN-history and card-status records of the KWE-Orlan edition (the e-Badge records):
    // the verdict on a new PIN (unjudged: the history does not verify), the records to write.
    enum class HistoryVerdict { Unjudged, Fresh, Reused };
    virtual HistoryVerdict pinHistoryVerdict(const Bytes& history, crypto::SecureBuffer* newValue);
    virtual bool updatedPinHistory(const Bytes& history, crypto::SecureBuffer* oldValue, Bytes& record);
    virtual bool updatedCardStatus(bool isNew, Bytes& record);
    virtual bool decodeCardStatus(const Bytes& value, bool& isNew);

private:
    void forgetPinStatuses();
    PivCard* pivCard();
    Status credentialState(uint8_t id, card::CredentialInfo& info);
    Status counterOf(uint8_t id, uint8_t& tries);
    // Whether the card refuses the PIN status query (VERIFY without data) of the reference, as
    // cards made before that query do (6700, 6A80): known in this process or kept for the card.
    // s is the answer of a query just made (kOk when none was).
    bool statusQueryRefused(uint8_t reference, Status s = kOk);
    // The tries a VERIFY's answer told for such a reference; kNoCounter when none did.
    uint8_t toldTries(uint8_t reference) const;
    // The private-key operation with one retry after re-selection.
    Status privateKeyOperation(uint8_t reference, datamodel::CryptoMechanism mechanism, const Bytes& input,
                               Bytes& output, bool agreement, uint64_t& keySize);
    // The secure-messaging preamble of a credential operation.
    void smPreamble(bool required);
    // The card's verdict on a PUK, which is then held for the unblock.
    Status judgePuk(datamodel::PasswordCredential& credential, crypto::SecureBuffer* value, uint8_t& tries);
    // The last part of a PIN change on the KWE-Orlan edition: records written, e-Badge selected.
    Status completeChange(Status status, const Bytes& history, crypto::SecureBuffer* oldValue, bool profile9);
    // The slot holds a key already: in the model or as present in the key containers.
    bool keySlotTaken(uint8_t reference);
    // The card's key container list names a key-pair slot of that reference (the card-management
    // key's is none): a key elsewhere would be listed by no process. True without such a list.
    bool keyPairSlotListed(uint8_t reference);
    // The written object given the form a read of the card gives it (label, identifier, path,
    // flags), after the content was read again; false when the card does not show it.
    bool takeCardForm(datamodel::DataObject* written);
    // The change marker as the card holds it now, kept with the content.
    void keepChangeMarker();
    Status writeContainer(uint16_t containerId, const Bytes& content);
    // The value of a 53 object read by GET DATA; 0xA0020012 when it is not one or is empty.
    Status getWrappedData(uint32_t tag, Bytes& value);
    // The PIV application answered the object absent, in this process or another.
    bool knownAbsent(uint32_t tag);
    Status selectWithoutSm(const std::vector<uint8_t>& aid);

    card::CardProfile m_profile;
    uint32_t m_pivAppletVersion = 0;
    int32_t m_instanceConfiguration = -1;
    std::unique_ptr<DiscoveryObjectInfo> m_discoveryObjectInfo;
    std::unique_ptr<KeyHistoryInfo> m_keyHistoryInfo;
    std::unique_ptr<KeyContainerInfoList> m_keyContainerInfoList;
    std::unique_ptr<DataContainerInfoList> m_dataContainerInfoList;
    std::unique_ptr<crypto::SecureBuffer> m_pukValue;
    uint32_t m_pendingAlgorithm = 0xFF;
    // The public key of the last generation, with the card's own exponent.
    std::unique_ptr<crypto::RSAPublicKey> m_generatedRsa;
    std::unique_ptr<crypto::ECPublicKey> m_generatedEc;
    int32_t m_adminKeyTries = 20;
    bool m_appletVersionRead = false;
    bool m_followsCard = false;
    // What the card answered absent or not supported in this process: data objects, small files.
    std::set<uint32_t> m_absentObjects;
    std::set<uint8_t> m_absentFiles;
    std::set<uint8_t> m_statusQueryRefused;
    std::map<uint8_t, uint8_t> m_toldTries;
};

}  // namespace chipcore::piv
