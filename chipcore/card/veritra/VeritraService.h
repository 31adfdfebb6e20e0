// The card service of the maker's card line: a PKCS#15 application describes the objects, while
// keys and key credentials are the card's own security data objects written by PUT DATA. Each
// private key gets a key container ("CSP" opaque data object); KSP files and directories are kept
// in the application's file-system file FF00.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "chipcore/card/pkcs15service/PKCS15Service.h"
#include "chipcore/card/veritra/VeritraCard.h"

namespace chipcore::veritra {

// The algorithm identifier of a key type and size; 255 when the card has none.
AlgoId algoIdFor(datamodel::KeyType type, uint32_t bits);
// Key containers of the first application, read through the service.
uint8_t getFirstKeyContainerIndex(card::CardServiceInterface* service);
std::vector<uint8_t> getPrivateKeyIdfromPath(card::CardServiceInterface* service, datamodel::KeyType type,
                                             const datamodel::CardPath& path);
// The first three bytes of zeros enciphered with the key in ECB mode; false when no cipher.
bool keyCheckValue(uint32_t algorithm, const Buffer& key, std::size_t zeros, Buffer& kcv);
datamodel::CardPath getCSPKeyContainerPath(card::CardServiceInterface* service, const std::vector<uint8_t>& keyId);

class VeritraService : public card::PKCS15Service {
public:
    static constexpr const char* kSerialCacheKey = "!CARD_SERIAL_NUMBER!";
    static const std::vector<uint8_t> kPairAccessCondition;
    static const std::vector<uint8_t> kSecretAccessCondition;

    static std::unique_ptr<card::CardServiceInterface> create(iso7816::ApduStack* stack, const iso7816::Aid& appletAid,
                                                              const iso7816::Aid& applicationAid,
                                                              card::CardProfile profile);
    VeritraService(iso7816::ApduStack* stack, const iso7816::Aid& appletAid, const iso7816::Aid& applicationAid,
                   card::CardProfile profile);

    using PKCS15Service::create;
    using PKCS15Service::getCredentialStatus;
    using PKCS15Service::goToLocation;

    card::CardType getCardType() override { return card::CardType::Veritra; }
    Status getCardCapabilities(card::CardCapabilities& capabilities) override;
    Status getSerialNumber(Bytes& serial, card::SerialNumberFormatType& format,
                           card::SerialNumberOrigin origin) override;
    // The number read from the card, never the copy this service keeps in the cache nor the one
    // its analysis took from there: the card manager's CPLC serial (the number the analysis gives
    // the card); without a card manager, what the PKCS#15 service reads.
    Status readCardIdentity(Bytes& number) override;
    // The line keeps no time of its last update: a write of the content leaves none, and the
    // token shows a time only where the card's token information gives one.
    Status updateLastUpdate(const Bytes&) override { return kOk; }
    // What tells another program's change instead is what the content's object directories hold:
    // from the card (fresh), a digest of them as the card holds them now; else the time of the
    // token information, if any.
    Status getLastUpdate(Bytes& stamp, bool fresh) override;
    // A directory read while the content is read, or written, is the content's.
    Status readDirectoryFile(const datamodel::CardPath& path, Bytes& out) override;
    Status updateFile(const datamodel::CardPath& path, const Bytes& data, uint64_t maxSize, bool noStore,
                      bool currentDirectory) override;
    Status goToLocation(const datamodel::CardPath& path, bool directoryOnly) override;
    Status goToLocation(const datamodel::CardPath& path, std::size_t& fileSize) override;
    Status getRandom(Bytes& out, std::size_t length) override;
    Status getAuthenticateChallenge(uint8_t id, Bytes& challenge) override;
    Status analyseCardContent() override;
    Status credentialInfo(uint8_t id, card::CredentialInfo& info) override;
    Status deAuthenticateChallengeResponseCredential(datamodel::ChallengeResponseCredential& credential) override;
    Status changeKeyCredential(datamodel::ChallengeResponseCredential& credential,
                               crypto::SecureBuffer* value) override;
    Status getCredentialStatus(uint8_t reference, std::unique_ptr<CredentialPinStatus>& status);
    Status getCredentialStatus(uint8_t reference, std::unique_ptr<CredentialBioStatus>& status);

    // Keys, files and objects.
    Status createDirKsp(datamodel::Directory directory) override;
    Status createFileKsp(const datamodel::CardPath& path, datamodel::File file) override;
    Status deleteFile(const datamodel::CardPath& path) override;
    Status deleteFileKsp(const datamodel::CardPath& path) override;
    Status deleteDirKsp(const datamodel::CardPath& path) override;
    Status generateKeyPair(datamodel::PrivateKeyObject* privateKey, datamodel::PublicKeyObject* publicKey,
                           uint8_t credentialId, crypto::SecureBuffer* secret) override;
    // The card line reads no public key from the card: the modulus or point the content holds
    // for the key at the path (from the public-key directory or the generation).
    Status readPublicKey(const datamodel::CardPath& path, bool ec, Bytes& out) override;
    Status buildEFControlProperties(const datamodel::FileAccessConditions& conditions, const datamodel::CardPath& path,
                                    uint16_t size, Bytes& fcp) override;
    Status createRsaKey(datamodel::RsaPrivateKeyObject* key, uint8_t keyReference, crypto::SecureBuffer* secret) override;
    Status createRsaKey(datamodel::RsaPublicKeyObject* key) override;
    Status createEccKey(datamodel::EcPrivateKeyObject* key, uint8_t keyReference, crypto::SecureBuffer* secret) override;
    Status createEccKey(datamodel::EcPublicKeyObject* key) override;
    Status createRsaKeyPair(datamodel::RsaPrivateKeyObject* privateKey, datamodel::RsaPublicKeyObject* publicKey) override;
    Status createEccKeyPair(datamodel::EcPrivateKeyObject* privateKey, datamodel::EcPublicKeyObject* publicKey) override;
    Status createSecretKey(datamodel::SecretKeyObject* key) override;
    Status generateKey(datamodel::SecretKeyObject* key) override;
    Status destroyKey(datamodel::ObjectType type, datamodel::KeyType keyType, datamodel::CardPath path) override;
    // The card signs PSS as raw RSA: the digest is PSS-encoded here, salt as long as the digest.
    Status signRsaInternalAuth(uint8_t keyId, datamodel::CryptoMechanism mechanism, const Bytes& data,
                               Bytes& signature) override;
    // First identifier and end (excluded), as the base service reads the ranges.
    IndexBounds dataIndexBounds() override { return {0xF001, 0xF100}; }
    IndexBounds certificateIndexBounds() override { return {0x3400, 0x3500}; }
    IndexBounds dfIndexBounds() override { return {0xFC00, 0xFD00}; }
    IndexBounds fileIndexBounds() override { return {0xFD00, 0xFE00}; }
    IndexBounds keyPairIndexBounds() override { return {0x81, 0xA0}; }
    IndexBounds secretKeyIndexBounds() override { return {0x81, 0xFF}; }
    bool getFirstFreeFileIndex(uint16_t directoryId, uint16_t& index) override;
    bool firstKeyIndex(datamodel::KeyObject* key, uint16_t& index) override;
    void getAssociatedKeyPairId(datamodel::KeyObject* key) override;
    Status removeKnwownObjects() override;
    // The keys and files of the content, then every key and file the card line may hold.
    Status removeCardContent() override;

    // The key size of the first key of the first application at the path's file identifier.
    uint32_t getKeySize(datamodel::ObjectType type, const datamodel::CardPath& path);
    static uint16_t encodeFileAccessConditionValue(const datamodel::AccessCondition& condition);

private:
    // The object directories' bytes by their file's cache key (absent: none).
    using Directories = std::map<std::string, std::optional<Bytes>>;

    VeritraCard* veritraCard() { return dynamic_cast<VeritraCard*>(card()); }
    // The content as the card describes it; where its application was read, its marker is the
    // digest of the directories it was read from.
    std::unique_ptr<datamodel::SmartCard> readContent();
    // The digest of the content's object directories as given (each read when not given); false
    // when one could not be read.
    bool directoriesStamp(datamodel::SmartCard& content, Directories& directories, Bytes& stamp);
    datamodel::Application* firstApplication();
    // The card manager's CPLC serial number, padded to 16 bytes; empty when none can be read.
    Bytes serialFromCardManager();
    void cacheSerial(const Bytes& serial);
    // The header form of a key; the reference is deleted again when the card refuses it.
    Status writeHeader(AlgoId algoId, uint8_t reference, bool isPrivate, bool ec, bool symmetric);
    Status createKeyContainer(datamodel::PrivateKeyObject& key);
    Status rewriteDirectory(datamodel::ObjectType kind, datamodel::KeyObject& key, bool retry);
    Status writeFileSystem();

    Directories m_directories;         // what the content was read from, with the writes since
    Directories* m_reading = nullptr;  // where the directories being read go
    Bytes m_cardTime;                  // the token information's time of last update
};

}  // namespace chipcore::veritra
