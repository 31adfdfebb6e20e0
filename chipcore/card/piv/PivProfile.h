// The card model of the maker's PIV applets (version 0x240 and later): mechanisms by applet
// version, credentials from the Discovery Object, the PIN management record and the key
// containers, keys from the key container list, certificates and data objects from the data
// container list, and certificates kept off the card.
#pragma once

#include <memory>

#include "chipcore/card/cardservice/CardServiceInterface.h"
#include "chipcore/card/piv/PivElements.h"
#include "chipcore/datamodel/SmartCard.h"

namespace chipcore::crypto {
class X509Certificate;
}

namespace chipcore::piv {

class PivService;

class PivProfile {
public:
    using Bytes = std::vector<uint8_t>;

    static std::unique_ptr<datamodel::SmartCard> create(card::CardServiceInterface& service,
                                                        const card::Settings& settings, bool contactless,
                                                        const Bytes& offCardCertificates);
    PivProfile(const card::Settings& settings, bool contactless, const Bytes& offCardCertificates);
    virtual ~PivProfile() = default;

    std::unique_ptr<datamodel::SmartCard> analyseContent(card::CardServiceInterface& service, bool unused);

    virtual void addMechanisms(PivService* service, datamodel::Application* application);
    virtual void addCredentials(PivService* service, DiscoveryObjectInfo* discovery,
                                datamodel::Application* application);
    virtual void addKeys(PivService* service, datamodel::Application* application);
    virtual void addCertificats(PivService* service, datamodel::Application* application);
    virtual void addOffCardCertificats(PivService* service, datamodel::Application* application);
    virtual void addRsaKey(KeyContainerInfoList::iterator key, PivService* service,
                           datamodel::Application* application);
    virtual void addEccKey(KeyContainerInfoList::iterator key, PivService* service,
                           datamodel::Application* application);
    virtual void addSymmetricKey(KeyContainerInfoList::iterator key, PivService* service,
                                 datamodel::Application* application);

    // Whether the key with the identifier deciphers: by its certificate's key usage or the
    // smart-card logon extended key usage; true when there is no such certificate.
    bool isDecipherKey(Bytes id, datamodel::Application* application);

protected:
    Bytes offCardCertificates;
    card::Settings settings;
    bool contactless;

    // The use code of an entry's access conditions for the profile's interface.
    uint8_t useCode(const AccessConditions& conditions) const {
        return conditions[contactless ? 2 : 0].acByte;
    }
};

// The Discovery Object's PIN usage policy: global PIN primary; biometrics compared on the card.
bool globalPrimary(const DiscoveryObjectInfo* discovery);
bool onCardBiometrics(const DiscoveryObjectInfo* discovery);
// The secure-messaging requirements of a credential from the PIN management byte at index
// (none without record).
void setSm(datamodel::Credential& credential, const ChvManagementInfo* chv, std::size_t index);
// "PIN" (1) and "Signature PIN" (6) of a PIV card: reference, attributes and secure messaging
// from the PIN management record (global or application PIN), unblocked by unblockId.
struct UserPins {
    std::unique_ptr<datamodel::PasswordCredential> pin;
    std::unique_ptr<datamodel::PasswordCredential> signaturePin;
};
UserPins userPinCredentials(PivService* service, const ChvManagementInfo* chv, bool global, bool contactless,
                            uint8_t unblockId);
// Whether a present key of the key container list is used with the Signature PIN.
bool hasSignatureKey(PivService* service, bool contactless);
// "Biometric" (8) with the card's biometric information templates.
std::unique_ptr<datamodel::BiometricCredential> biometricCredential(PivService* service, const ChvManagementInfo* chv,
                                                                    bool contactless, uint8_t unblockId);
// "Admin SOKEY" (2) for the card-management key container 9B; null without one.
std::unique_ptr<datamodel::ChallengeResponseCredential> administrationKeyCredential(PivService* service);
// A PIN format byte as PIN rules; SO PINs keep the 8-byte maximum.
datamodel::PinAttribute pinAttributeFromFormat(uint8_t formatByte, bool soPin);
// The data model's PIN rules of a card without PIN management record.
datamodel::PinAttribute defaultPivPinAttribute(bool pukOrSoPin);
// The credential an access-condition code needs: 0 always, 0xFF never or no such credential.
uint8_t authIdFromAc(datamodel::AccessCondition condition, const datamodel::CredentialMap* credentials);
datamodel::CredentialMap toCredentialMap(const datamodel::CredentialList* credentials);
// The access-condition code rules of keys and containers.
bool isCredentialCode(uint8_t code);
bool privateFromCode(uint8_t code);
bool updatableFromCode(uint8_t code);
// The DER encoding of a dotted object identifier; empty for text that names none.
std::vector<uint8_t> applicationOid(const std::string& dotted);
// The curve's DER object identifier (06 len value) by name or dotted identifier; empty when unknown.
std::vector<uint8_t> curveParameters(const std::string& curve);

}  // namespace chipcore::piv
