// The card service interface through which the token layer reaches a card, its status codes
// and the records that cross it.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "chipcore/card/cardservice/PersonalDataInfo.h"
#include "chipcore/card/iso7816card/Iso7816CardInterface.h"
#include "chipcore/card/types/CardTypes.h"
#include "chipcore/datamodel/Credential.h"
#include "chipcore/datamodel/SmartCard.h"
#include "chipcore/framework-crypto-secure/SecureBuffer.h"
#include "chipcore/iso7816/tlv/Aid.h"

namespace chipcore::core {
class Logger;
}

namespace chipcore::card {

// What the token layer hands to a service; the flags after the first come from the token's
// configuration getters of the same names.
struct Settings {
    virtual ~Settings() = default;
    bool omitAdditionalPins = false;
    bool ignoreFullSignatureKey = false;
    bool ignoreCardAuthenticationKey = false;
    bool ignoreKeySpareContainer = false;
    bool ignoreAttestationKey = false;
    bool disableOffCardCertificate = false;
    bool disableKeyHistoryCreation = false;
    bool disableKeyHistoryUpdate = false;
    bool displayPivDataObjects = false;
    bool displayPivSecretKeys = false;
    bool disabledVirtualPIN = false;
    uint64_t pinHistorySize = 3;
    // The algorithm identifiers the card's application lists in its FCI (PIV: the algorithm
    // template); empty when it lists none or they are not known.
    std::vector<uint8_t> cardAlgorithms;
    // The library's log: what a service skips or refuses on its own is written there (none: not
    // written).
    core::Logger* logger = nullptr;
};

// The card's capabilities. The flags are numbered; the token layer knows the first nine by the
// names below (the one mapping between the two namings).
struct CardCapabilities {
    enum Flag : std::size_t {
        readOnly = 0,
        // Random bytes come from the card. Services whose random bytes come from the host's
        // generator leave it false.
        hardwareRandomGenerator = 1,
        hardwareSeedRandom = 2,
        loginRequired = 3,
        tokenInitialized = 4,
        biometricCapture = 5,
        qualifiedECDSASignatureOnCardHash = 6,
        qualifiedRSASignatureOnCardHash = 7,
        paddingPerformedOnCardForQualifiedRSASignature = 8,
        // 9: family-defined
        extendedLengthSupported = 10,
        resizeFileSupported = 11,
        absolutePathSupported = 12,
    };
    std::array<bool, 13> flags{};
    // Family-defined; the token layer reads it as the non-repudiation mode.
    uint32_t capabilityLevel = 0;
    uint64_t maxShortNe = 0;
    uint64_t maxExtendedNe = 0;
    uint64_t maxRsaKeySize = 0;
    uint64_t maxEccKeySize = 0;
    uint64_t maxRandomLength = 0;
    uint64_t keyEncodingVariant = 0;
};

// The state of one card credential. The token layer's names: mustChange is mustBeChanged,
// maxTries maxTryCounter, remainingTries tryCounterLeft, maxUses maxUsageCounter, remainingUses
// remainingUsageCounter, state lifeCycleState.
struct CredentialInfo {
    static constexpr uint8_t kNoCounter = 0xFF;
    static constexpr uint16_t kUsesUnknown = 0xFFFF;
    bool mustChange = false;
    bool initialized = false;
    bool verified = false;  // in the current card session
    uint8_t maxTries = 0;
    uint8_t remainingTries = 0;
    uint16_t maxUses = kUsesUnknown;
    uint16_t remainingUses = kUsesUnknown;
    uint32_t state = 0;
};

// Biometric information of one finger of a credential; the base service has none.
struct CredentialBioInfo {
    uint8_t credentialId = 0;
    datamodel::Credential::BiometricInfo info;
};

// How a service's serial number is formatted: 0 for the base service, 1 for the IAS-ECC and
// notary services, 2 for the maker card line.
enum class SerialNumberFormatType : uint32_t { Default = 0, Ias = 1, Maker = 2 };
// Where a caller wants the serial number from; the base service does not use it.
enum class SerialNumberOrigin : uint32_t { Default = 0, Card = 1, Chip = 2 };

// Mechanism families.
bool isRsaCryptoMechanism(datamodel::CryptoMechanism mechanism);
// ECDSA without a digest and with SHA-1 to SHA-512.
bool isEccCryptoMechanism(datamodel::CryptoMechanism mechanism);
// The same and the SHA-3 variants.
bool isEcdsaCryptoMechanism(datamodel::CryptoMechanism mechanism);

class CardServiceInterface {
public:
    // 0 for success, otherwise 0xA002xxxx; numbered apart from the card statuses.
    using Status = uint32_t;
    using Bytes = std::vector<uint8_t>;
    using CredentialMap = datamodel::CredentialMap;
    using MechanismMap = datamodel::Application::MechanismMap;

    static constexpr Status kOk = 0;
    static constexpr Status kGeneralError = 0xA0020000;
    static constexpr Status kNotFound = 0xA0020001;
    static constexpr Status kAlreadyExists = 0xA0020002;
    static constexpr Status kConditionsNotSatisfied = 0xA0020003;
    static constexpr Status kAppletSelectionFailed = 0xA0020004;
    static constexpr Status kCardStatus7 = 0xA0020005;
    static constexpr Status kSecurityRefusal = 0xA0020006;
    static constexpr Status kSecureMessagingObjects = 0xA0020007;
    // A credential must be verified first: the token re-verifies and repeats the call.
    static constexpr Status kVerificationRequired = 0xA0020009;
    static constexpr Status kWrongParameters = 0xA002000A;
    static constexpr Status kWrongPin = 0xA002000B;
    static constexpr Status kPinLengthRange = 0xA002000C;
    static constexpr Status kPinValueRefused = 0xA002000D;
    static constexpr Status kPinReused = 0xA002000E;
    static constexpr Status kCredentialBlocked = 0xA002000F;
    static constexpr Status kNotEnoughMemory = 0xA0020010;
    static constexpr Status kFunctionNotSupported = 0xA0020011;
    static constexpr Status kOperationNotSupported = 0xA0020012;
    static constexpr Status kCardStatus13 = 0xA0020013;
    static constexpr Status kDataTooLong = 0xA0020014;
    static constexpr Status kCardWasReset = 0xA0020015;

    // Argument of the profile export.
    enum class ProfileInfo : uint32_t { Credentials = 0, Content = 1 };

    // The cache handlers the token layer installs (all empty until then): get (true when the
    // key holds a value, copied to the output), add (stores, replacing), update (replaces an
    // existing key), remove.
    using CacheGet = std::function<bool(const std::string&, Bytes&)>;
    using CacheAdd = std::function<bool(const std::string&, const Bytes&)>;
    using CacheUpdate = std::function<bool(const std::string&, const Bytes&)>;
    using CacheRemove = std::function<bool(const std::string&)>;
    using CacheHandlers = std::tuple<CacheGet, CacheAdd, CacheUpdate, CacheRemove>;
    // First identifier and end (excluded) of an identifier range.
    using IndexBounds = std::pair<uint32_t, uint32_t>;
    static constexpr uint64_t kNoMaximumSize = ~uint64_t(0);

    virtual ~CardServiceInterface() = default;

    // Identity, settings and content.
    virtual void setSettings(Settings settings) = 0;
    virtual Settings getSettings() = 0;
    virtual CardType getCardType() = 0;
    virtual CardProfile getCardProfile() = 0;
    virtual iso7816::Aid getAppletAid() = 0;
    virtual iso7816::Aid getApplicationAid() = 0;
    virtual datamodel::SmartCard* getCardObjects() = 0;
    virtual CredentialMap& getCredentials() = 0;
    virtual MechanismMap& getCryptoMechanisms() = 0;

    // Card information and the profile export.
    virtual void exportProfile(ProfileInfo what, std::string& out) = 0;
    virtual Status getCardCapabilities(CardCapabilities& capabilities) = 0;
    virtual Status getSerialNumber(Bytes& serial, SerialNumberFormatType& format, SerialNumberOrigin origin) = 0;
    virtual Status getCardUniqueNumber(Bytes& number) = 0;
    // The number that tells this card from another (its unique number, else its serial number),
    // read from the card itself: no cache and no number kept from an earlier read answers it.
    virtual Status readCardIdentity(Bytes& number) = 0;
    virtual Status setCardUniqueNumber(const Bytes& number) = 0;
    virtual Status getCardModel(std::string& model) = 0;
    virtual Status getManufacturerID(std::string& id) = 0;
    virtual Status getLastUpdate(Bytes& stamp, bool fromCard) = 0;
    virtual Status updateLastUpdate(const Bytes& location) = 0;
    virtual Status updateCardLabel(const std::string& label) = 0;
    virtual Status getAppletVersion(uint32_t& version) = 0;
    virtual Status getAppletCommencialVersion(Bytes& version) = 0;
    virtual Status getAppletInternalVersion(Bytes& version) = 0;
    virtual Status getTokenLabel(std::string& label) = 0;
    virtual Status getMemoryInfo(uint32_t& total, uint32_t& free) = 0;
    virtual Status getPlatformInfo(Bytes& cplc, Bytes& identification, Bytes& platformVersion) = 0;

    // Credential state.
    virtual Status getCredentialInfo(uint8_t id, CredentialInfo& info, bool pinPad) = 0;
    virtual Status getBiometricInfo(std::vector<CredentialBioInfo>& info) = 0;
    virtual Status getPinHistory(Bytes& history) = 0;
    virtual Status getCardStatus(bool& special) = 0;

    // Selection, credentials, location and random.
    virtual Status selectApplet(const Bytes& aid, bool withoutSm) = 0;
    virtual Status selectApplet(bool withoutSm) = 0;
    virtual Status selectApplication(bool withoutSm) = 0;
    virtual Status selectMF() = 0;
    virtual Status authenticateCredential(uint8_t id, crypto::SecureBuffer* value, uint8_t& tries) = 0;
    virtual Status deAuthenticateCredential(uint8_t id) = 0;
    virtual Status changeCredential(uint8_t id, crypto::SecureBuffer* oldValue, crypto::SecureBuffer* newValue) = 0;
    virtual Status changeCredentialBiometric(uint8_t id, datamodel::Credential::eBioSubType finger,
                                             crypto::SecureBuffer* value) = 0;
    virtual Status deleteCredentialBiometric(uint8_t id, datamodel::Credential::eBioSubType finger) = 0;
    virtual Status unblockCredential(uint8_t id) = 0;
    virtual Status resetInitCredential(uint8_t id, crypto::SecureBuffer* newValue) = 0;
    virtual Status goToLocation(const datamodel::CardPath& path, bool directoryOnly) = 0;
    virtual Status goToLocation(const datamodel::CardPath& path, std::size_t& fileSize) = 0;
    virtual Status setSeedRandom(const Bytes& seed) = 0;
    virtual Status getRandom(Bytes& out, std::size_t length) = 0;
    virtual Status getAuthenticateChallenge(uint8_t id, Bytes& challenge) = 0;
    virtual Status getData(uint32_t tag, Bytes& out, bool directTag, bool bypassCache) = 0;
    virtual Status putData(uint32_t tag, const Bytes& data, bool directTag, bool tagged) = 0;

    // Cryptographic operations.
    virtual Status sign(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Bytes& data, Bytes& signature) = 0;
    virtual Status digitalSignature(uint8_t keyId, datamodel::CryptoMechanism mechanism, bool hashOnCard,
                                    const Bytes& data, Bytes& signature) = 0;
    virtual Status decipher(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Bytes& cryptogram,
                            Bytes& plain, const Bytes& parameter) = 0;
    virtual Status encipher(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Bytes& plain,
                            Bytes& cryptogram, const Bytes& parameter) = 0;
    virtual Status derive(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Bytes& publicData,
                          Bytes& secret) = 0;
    virtual Status getAssociatedEcdhKeys(std::map<Bytes, Bytes>& keys) = 0;

    // Files, objects, keys and the file cache.
    virtual Status readFile(const datamodel::CardPath& path, Bytes& out, bool bypassCache, bool noStore) = 0;
    // A directory file of records (a PKCS#15 object directory): read up to the end of its records
    // rather than to the end of the room the file has; what it gives and caches is the whole file,
    // the room after the records being their padding.
    virtual Status readDirectoryFile(const datamodel::CardPath& path, Bytes& out) {
        return readFile(path, out, false, false);
    }
    virtual Status readFileKsp(const datamodel::CardPath& path, Bytes& out, bool bypassCache) = 0;
    virtual Status readPublicKey(const datamodel::CardPath& path, bool ec, Bytes& out) = 0;
    virtual Status create(datamodel::DataObject* object, uint8_t keyReference, crypto::SecureBuffer* secret) = 0;
    virtual Status createDirKsp(datamodel::Directory directory) = 0;
    virtual Status createFileKsp(const datamodel::CardPath& path, datamodel::File file) = 0;
    virtual Status update(datamodel::DataObject* object, bool writeValue) = 0;
    virtual Status createFile(const datamodel::CardPath& path, uint16_t size,
                              const datamodel::FileAccessConditions& conditions) = 0;
    virtual Status deleteFile(const datamodel::CardPath& path) = 0;
    virtual Status deleteFileKsp(const datamodel::CardPath& path) = 0;
    virtual Status deleteDirKsp(const datamodel::CardPath& path) = 0;
    virtual Status deleteObject(datamodel::ObjectType type, datamodel::CardPath path) = 0;
    virtual Status deleteKey(datamodel::ObjectType type, datamodel::KeyType keyType, datamodel::CardPath path) = 0;
    virtual Status updateFile(const datamodel::CardPath& path, const Bytes& data, uint64_t maxSize, bool noStore,
                              bool currentDirectory) = 0;
    virtual Status updateFileKsp(const datamodel::CardPath& path, const Bytes& data) = 0;
    virtual Status resizeFile(uint16_t fid, uint16_t size) = 0;
    virtual Status generateKeyPair(datamodel::PrivateKeyObject* privateKey, datamodel::PublicKeyObject* publicKey,
                                   uint8_t credentialId, crypto::SecureBuffer* secret) = 0;
    virtual Status generateSecretKey(datamodel::SecretKeyObject* key) = 0;
    virtual Status updateCacheFileKsp() = 0;
    virtual void setCacheHandler(CacheHandlers handlers) = 0;

    // Content.
    virtual Status cleanCardContent() = 0;
    virtual Status analyseCardContent() = 0;
    // The data objects and certificates of the content's applications read again from the card
    // (the cache takes the files read), in place of the content's; credentials stay, and so do
    // the keys unless reloadsKeys says they are read again with them.
    // Only where reloadsDataAndCertificates says so. Not fromCard: what the cache holds of the
    // files stands (another read took them from the card with nothing between).
    virtual Status reloadDataAndCertificates(bool fromCard = true) {
        (void)fromCard;
        return kFunctionNotSupported;
    }
    virtual bool reloadsDataAndCertificates() const { return false; }
    // While on, the files read from the card are kept, and a reload from the card takes them
    // instead of reading them again: one follow of the card (its marker, then the reload) inside
    // one card transaction. Off drops them.
    virtual void keepFollowReads(bool on) { (void)on; }
    virtual bool reloadsKeys() const { return false; }
    virtual datamodel::Application* getGenericApplication() = 0;
    virtual bool getGenericApplicationAid(Bytes& aid) = 0;
    virtual bool getGenericApplicationPath(datamodel::CardPath& path) = 0;
    // The credentials of which the card asks one authenticated for writing the object (a new
    // one as it is about to be written, or the card's, changed or deleted), where the family
    // knows them from the card's rules: true with ids (empty: the card asks for none); false
    // where the family does not know them.
    virtual bool writeCredentials(const datamodel::DataObject& object, std::vector<uint8_t>& ids) {
        (void)object;
        ids.clear();
        return false;
    }

    // Helpers that families override.
    virtual Status buildEFControlProperties(const datamodel::FileAccessConditions& conditions,
                                            const datamodel::CardPath& path, uint16_t size, Bytes& fcp) = 0;
    virtual Status buildDFControlProperties(const datamodel::DirAccessConditions& conditions,
                                            const datamodel::CardPath& path, Bytes& fcp) = 0;
    virtual datamodel::Application* getApplication(Bytes aid, bool& current) = 0;
    virtual Status credentialInfo(uint8_t id, CredentialInfo& info) = 0;
    virtual Status authenticatePinCredential(datamodel::PasswordCredential& credential,
                                             crypto::SecureBuffer* value, uint8_t& tries) = 0;
    virtual Status authenticateBioCredential(datamodel::BiometricCredential& credential,
                                             crypto::SecureBuffer* value, uint8_t& tries) = 0;
    virtual Status authenticateChallengeResponseCredential(datamodel::ChallengeResponseCredential& credential,
                                                           crypto::SecureBuffer* value, uint8_t& tries) = 0;
    virtual Status deAuthenticatePinCredential(datamodel::PasswordCredential& credential) = 0;
    virtual Status deAuthenticateBioCredential(datamodel::BiometricCredential& credential) = 0;
    virtual Status deAuthenticateChallengeResponseCredential(datamodel::ChallengeResponseCredential& credential) = 0;
    virtual Status changePinCredential(datamodel::PasswordCredential& credential, crypto::SecureBuffer* oldValue,
                                       crypto::SecureBuffer* newValue) = 0;
    virtual Status changeBioCredential(datamodel::BiometricCredential& credential,
                                       datamodel::Credential::eBioSubType finger, crypto::SecureBuffer* value) = 0;
    virtual Status deleteBioCredential(datamodel::BiometricCredential& credential,
                                       datamodel::Credential::eBioSubType finger) = 0;
    virtual Status changeKeyCredential(datamodel::ChallengeResponseCredential& credential,
                                       crypto::SecureBuffer* value) = 0;
    virtual Status unblockPinCredential(datamodel::PasswordCredential& credential) = 0;
    virtual Status unblockBioCredential(datamodel::BiometricCredential& credential) = 0;
    virtual Status resetInitPinCredential(datamodel::PasswordCredential& credential,
                                          crypto::SecureBuffer* newValue) = 0;
    virtual Status resetInitBiometricCredential(datamodel::BiometricCredential& credential,
                                                crypto::SecureBuffer* newValue) = 0;
    virtual Status signRsaInternalAuth(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Bytes& data,
                                       Bytes& signature) = 0;
    virtual Status signRsaPsoCDS(uint8_t keyId, datamodel::CryptoMechanism mechanism, bool hashOnCard,
                                 const Bytes& data, Bytes& signature) = 0;
    virtual Status signEccInternalAuth(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Bytes& data,
                                       Bytes& signature) = 0;
    virtual Status signEccPsoCDS(uint8_t keyId, datamodel::CryptoMechanism mechanism, bool hashOnCard,
                                 const Bytes& data, Bytes& signature) = 0;
    virtual Status decipherRsaPsoDec(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Bytes& cryptogram,
                                     Bytes& plain) = 0;
    virtual Status encipherPsoEnc(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Bytes& parameter,
                                  const Bytes& plain, Bytes& cryptogram) = 0;
    virtual Status decipherPsoDec(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Bytes& parameter,
                                  const Bytes& cryptogram, Bytes& plain) = 0;
    virtual Status readEccPublicKey(uint8_t keyId, Bytes& key) = 0;
    virtual Status readRsaPublicKey(uint8_t keyId, Bytes& key) = 0;
    virtual Status generateRsaKeyPair(uint8_t keyId) = 0;
    virtual Status generateEccKeyPair(uint8_t keyId) = 0;
    virtual Status createRsaKey(datamodel::RsaPrivateKeyObject* key, uint8_t keyReference,
                                crypto::SecureBuffer* secret) = 0;
    virtual Status createRsaKey(datamodel::RsaPublicKeyObject* key) = 0;
    virtual Status createEccKey(datamodel::EcPrivateKeyObject* key, uint8_t keyReference,
                                crypto::SecureBuffer* secret) = 0;
    virtual Status createEccKey(datamodel::EcPublicKeyObject* key) = 0;
    virtual Status createRsaKeyPair(datamodel::RsaPrivateKeyObject* privateKey,
                                    datamodel::RsaPublicKeyObject* publicKey) = 0;
    virtual Status createEccKeyPair(datamodel::EcPrivateKeyObject* privateKey,
                                    datamodel::EcPublicKeyObject* publicKey) = 0;
    virtual Status createSecretKey(datamodel::SecretKeyObject* key) = 0;
    virtual Status generateKey(datamodel::SecretKeyObject* key) = 0;
    virtual Status destroyKey(datamodel::ObjectType type, datamodel::KeyType keyType, datamodel::CardPath path) = 0;
    virtual bool addObject(datamodel::DataObject* object) = 0;
    virtual datamodel::Application* getCurrentApplication() = 0;
    virtual Status buildFileAccessConditions(datamodel::DataObject* object,
                                             datamodel::FileAccessConditions& conditions) = 0;
    virtual Status createFile(datamodel::DataObject* object, Bytes data) = 0;
    virtual IndexBounds dataIndexBounds() = 0;
    virtual IndexBounds certificateIndexBounds() = 0;
    virtual IndexBounds dfIndexBounds() = 0;
    virtual IndexBounds fileIndexBounds() = 0;
    virtual IndexBounds keyPairIndexBounds() = 0;
    virtual IndexBounds secretKeyIndexBounds() = 0;
    virtual bool getFirstFreeDataIndex(uint16_t& index) = 0;
    virtual bool getFirstFreeCertificatIndex(const datamodel::CardPath& path, uint16_t& index) = 0;
    virtual bool getFirstFreeDFIndex(uint16_t& index) = 0;
    virtual bool getFirstFreeFileIndex(uint16_t directoryId, uint16_t& index) = 0;
    virtual bool firstKeyIndex(datamodel::KeyObject* key, uint16_t& index) = 0;
    virtual void getAssociatedKeyPairId(datamodel::KeyObject* key) = 0;
    virtual Status convertStatus(Iso7816CardInterface::Status cardStatus) = 0;
    virtual Status removeCardContent() = 0;
    virtual Status removeCardContentDescription() = 0;
    virtual Status getCredentialCounter(uint8_t id, uint8_t& tries) = 0;
    virtual Status getCredentialStatus(uint8_t id, bool& mustChange, bool& initialized) = 0;
    virtual Status updateCredentialPinDescription(datamodel::PasswordCredential& credential,
                                                  std::bitset<3> what) = 0;
    // Whether the description of credential id still misses a change the card took (its
    // rewrite failed; it is written again before the service's next file write).
    virtual bool isDescriptionPending(uint8_t id) const {
        (void)id;
        return false;
    }
    virtual std::string getApplicationName() = 0;

    // Fills the requested (present) items of the card holder's personal data from the card; a
    // failed read shows only as items left as they came in.
    virtual Status getCardHolderPersonalDataInfo(PersonalDataInfo& info) = 0;
};

}  // namespace chipcore::card
