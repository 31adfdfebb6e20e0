// The card service of IAS-ECC cards (card types "ias" and "ias_lds"): the PKCS#15 service over an
// IasCard, with the serial number of EF D003, the content of the IAS-ECC profile (file-system
// description in EF FF00, administrator key), random numbers by GET CHALLENGE, credential state
// read from the PIN and biometric SDOs, the identifier ranges of the card, and keys created and
// imported as SDOs (IasKeys.cpp).
#pragma once

#include "chipcore/card/iasecc/IasAccessRules.h"
#include "chipcore/card/iasecc/IasCard.h"
#include "chipcore/card/pkcs15service/PKCS15Service.h"

namespace chipcore::ias {

class IasService : public card::PKCS15Service {
public:
    using Buffer = core::IntBuffer<uint8_t>;
    using CardType = card::CardType;
    using CardProfile = card::CardProfile;

    // Random bytes one request may ask for (one GET CHALLENGE per 16 bytes under the library
    // lock); longer requests are refused with kDataTooLong.
    static constexpr std::size_t kMaxRandomRequest = 1024;

    static std::unique_ptr<card::CardServiceInterface> create(iso7816::ApduStack* stack, const iso7816::Aid& appletAid,
                                                              const iso7816::Aid& applicationAid, CardProfile profile);
    IasService(iso7816::ApduStack* stack, const iso7816::Aid& appletAid, const iso7816::Aid& applicationAid,
               CardProfile profile);
    ~IasService() override;

    CardType getCardType() override { return CardType::Ias; }
    Status getCardCapabilities(card::CardCapabilities& capabilities) override;
    Status getSerialNumber(Bytes& serial, card::SerialNumberFormatType& format, card::SerialNumberOrigin origin) override;
    Status getCardUniqueNumber(Bytes& number) override;
    Status getRandom(Bytes& out, std::size_t length) override;
    Status getAuthenticateChallenge(uint8_t id, Bytes& challenge) override;
    Status createDirKsp(datamodel::Directory directory) override;
    Status createFileKsp(const datamodel::CardPath& path, datamodel::File file) override;
    Status deleteFileKsp(const datamodel::CardPath& path) override;
    Status deleteDirKsp(const datamodel::CardPath& path) override;
    Status analyseCardContent() override;
    Status buildEFControlProperties(const datamodel::FileAccessConditions& conditions, const datamodel::CardPath& path,
                                    uint16_t size, Bytes& fcp) override;
    Status buildDFControlProperties(const datamodel::DirAccessConditions& conditions, const datamodel::CardPath& path,
                                    Bytes& fcp) override;
    Status credentialInfo(uint8_t id, card::CredentialInfo& info) override;
    Status changeKeyCredential(datamodel::ChallengeResponseCredential& credential,
                               crypto::SecureBuffer* value) override;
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
    // The public half of a pair is read with its exponent.
    Status readPublicKey(const datamodel::CardPath& path, bool ec, Bytes& out) override;
    IndexBounds certificateIndexBounds() override {
        return {IasCard::CERTIFICATE_EFID_START, IasCard::CERTIFICATE_EFID_END};
    }
    IndexBounds dfIndexBounds() override { return {IasCard::DF_EFID_START, IasCard::DF_EFID_END}; }
    IndexBounds fileIndexBounds() override { return {IasCard::EF_EFID_START, IasCard::EF_EFID_END}; }
    IndexBounds keyPairIndexBounds() override { return {0x81, 0x9F}; }
    bool firstKeyIndex(datamodel::KeyObject* key, uint16_t& index) override;
    void getAssociatedKeyPairId(datamodel::KeyObject* key) override;

    // The card model of the IAS-ECC profile; none when the card holds no PKCS#15 content.
    virtual std::unique_ptr<datamodel::SmartCard> createProfile();

    // The SDO bytes in PUT DATA pieces; the service status of the first refused piece.
    Status putDataSDO(const Buffer& sdo);

    // The access rules of the card's credentials (IasAccessRules).
    std::optional<uint8_t> getSE(uint8_t credentialId) const { return m_rules.getSE(credentialId); }
    template <class Object>
    std::optional<Bytes> getAccessCondition(const Object& object) const {
        return m_rules.getAccessCondition(object);
    }

protected:
    // Puts a card object of the family in place of the current one (same stack).
    void replaceIasCard(std::unique_ptr<IasCard> card);
    IasCard* iasCard() { return m_iasCard; }

private:
    // Rewrites the file-system description of the generic application (EF FF00).
    Status writeFileSystemDescription();
    // Reads EF D003 (MF and applet re-selection on failure) into the cached serial number.
    Status readSerialFile(Bytes& out);

    // The single-key operations; created tells whether the SDO was made by this call (its
    // control parameters accepted by the card).
    Status rsaPrivate(datamodel::RsaPrivateKeyObject* key, uint8_t keyReference, crypto::SecureBuffer* secret,
                      bool& created);
    Status rsaPublic(datamodel::RsaPublicKeyObject* key, bool& created);
    Status ecPrivate(datamodel::EcPrivateKeyObject* key, uint8_t keyReference, crypto::SecureBuffer* secret,
                     bool& created);
    Status ecPublic(datamodel::EcPublicKeyObject* key, bool& created);
    // Builds and writes the control parameters of a key SDO; created when the card took them.
    template <class Builder, class Key>
    Status writeControlParameters(Key* key, uint8_t cls, int16_t length, uint8_t nonRepudiation, bool& created);
    // The algorithm and the domain parameters of an EC key SDO, in this order.
    template <class Doup>
    Status writeDomain(const Doup& doup);
    // The cofactor width of the service's capabilities (2 puts a 00 before a one-byte cofactor).
    uint64_t cofactorWidth();

    IasAccessRules m_rules;
    IasCard* m_iasCard = nullptr;
    Bytes m_serial;
};

}  // namespace chipcore::ias
