// The card service of PKCS#15 cards: content from the fixed models or the PKCS#15 directory
// files, card information from EF.TokenInfo, and object changes that rewrite the directory file
// of the object's kind from the content.
#pragma once

#include <functional>
#include <memory>

#include "chipcore/card/cardservice/CardService.h"
#include "chipcore/card/pkcs15card/Pkcs15Card.h"

namespace chipcore::card {

class PKCS15Service : public CardService {
public:
    static std::unique_ptr<CardServiceInterface> create(iso7816::ApduStack* stack, const iso7816::Aid& appletAid,
                                                        const iso7816::Aid& applicationAid, CardProfile profile);
    PKCS15Service(iso7816::ApduStack* stack, const iso7816::Aid& appletAid, const iso7816::Aid& applicationAid,
                  CardProfile profile);

    Status getSerialNumber(Bytes& serial, SerialNumberFormatType& format, SerialNumberOrigin origin) override;
    // The family's unique number, else the serial number of the token information as the card
    // holds it now. Where that file is (EF.DIR) may come from the cache: a card it does not
    // describe gives another number, and the caller asks again with the cache emptied.
    Status readCardIdentity(Bytes& number) override;
    Status getManufacturerID(std::string& id) override;
    Status getLastUpdate(Bytes& stamp, bool fresh) override;
    Status updateLastUpdate(const Bytes& aid) override;
    Status updateCardLabel(const std::string& label) override;
    Status getTokenLabel(std::string& label) override;
    // The base capabilities, with the login requirement of EF.TokenInfo's card flags.
    Status getCardCapabilities(CardCapabilities& capabilities) override;
    Status create(datamodel::DataObject* object, uint8_t keyReference, crypto::SecureBuffer* secret) override;
    Status update(datamodel::DataObject* object, bool writeValue) override;
    Status deleteObject(datamodel::ObjectType type, datamodel::CardPath path) override;
    Status deleteKey(datamodel::ObjectType type, datamodel::KeyType keyType, datamodel::CardPath path) override;
    Status resizeFile(uint16_t fid, uint16_t size) override;
    Status generateKeyPair(datamodel::PrivateKeyObject* privateKey, datamodel::PublicKeyObject* publicKey,
                           uint8_t credentialId, crypto::SecureBuffer* secret) override;
    Status generateSecretKey(datamodel::SecretKeyObject* key) override;
    Status cleanCardContent() override;
    Status analyseCardContent() override;
    // Only for a content this service read through the PKCS#15 directory files itself.
    Status reloadDataAndCertificates(bool fromCard = true) override;
    bool reloadsDataAndCertificates() const override { return static_cast<bool>(m_contentReader); }
    // The key directories are read with the others: keys another program made or destroyed too.
    bool reloadsKeys() const override { return static_cast<bool>(m_contentReader); }
    Status updateCacheFileKsp() override;
    Status removeCardContent() override;
    Status removeCardContentDescription() override;
    Status updateCredentialPinDescription(datamodel::PasswordCredential& credential, std::bitset<3> what) override;
    // On-card generation: the size and exponent or the curve go with the generation command.
    Status createRsaKeyPair(datamodel::RsaPrivateKeyObject* privateKey, datamodel::RsaPublicKeyObject* publicKey) override;
    Status createEccKeyPair(datamodel::EcPrivateKeyObject* privateKey, datamodel::EcPublicKeyObject* publicKey) override;
    // An RSA key read from the card also gives the content its exponent when the content has none.
    Status readPublicKey(const datamodel::CardPath& path, bool ec, Bytes& out) override;
    // The first key reference that no key of the key's application uses.
    bool firstKeyIndex(datamodel::KeyObject* key, uint16_t& index) override;
    Status buildEFControlProperties(const datamodel::FileAccessConditions& conditions, const datamodel::CardPath& path,
                                    uint16_t size, Bytes& fcp) override;

    virtual Status updateBinary(const datamodel::CardPath& path, const Bytes& content);
    // Reads the content as the analysis read it (the card's directory files), for reading its data
    // objects and certificates again; none for a fixed model.
    using ContentReader = std::function<std::unique_ptr<datamodel::SmartCard>(Status&)>;
    void setContentReader(ContentReader reader) { m_contentReader = std::move(reader); }
    virtual Status removeKnwownObjects();

    // The directory file of a kind rebuilt from the content (one 00 byte when empty); false for
    // kinds that have none.
    bool getP15FileContent(datamodel::ObjectType kind, Bytes& content, const Bytes& aid);
    Status updateP15(const Bytes& content, datamodel::ObjectType kind, const Bytes& aid);
    Status updateP15(datamodel::ObjectType kind, const Bytes& aid);
    Status removeP15CardContent();

protected:
    // Where the content analysis starts: EF 2F01 read, and read again under the applet when it
    // is not found; its absence is kept in the reader's cache and not asked for again.
    void probeDirectoryFile();
    // A family puts its own PKCS#15 card object in place from its constructor.
    void setPkcs15Card(std::unique_ptr<Pkcs15Card> card) { setCard(std::move(card)); }

private:
    // Where the token information and the time of last update of the current application are
    // (from EF.DIR while the content is not known); false when nowhere.
    bool applicationInfoPaths(datamodel::CardPath& infoPath, datamodel::CardPath& updatePath);
    // The serial number of the token information read from the card (never a cached copy); empty
    // when there is none.
    Bytes serialOnCard();

    // The card object as it is now: a family may have put its own in place.
    Pkcs15Card* p15Card() { return dynamic_cast<Pkcs15Card*>(card()); }

    ContentReader m_contentReader;
};

}  // namespace chipcore::card
