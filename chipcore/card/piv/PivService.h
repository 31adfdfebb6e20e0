// The card service of PIV cards and the maker's PIV editions: the edition from the profile or the
// answer to reset, the card's identity (capabilities, serial number, applet version, label),
// small files by short file identifier, the PIV containers, the cached description objects
// (Discovery Object, key history, key and data container lists), content analysis through the
// NIST or the PIV profile, random numbers and challenges of the card-management key, and the
// selection of the PIV and e-Badge applications.
#pragma once

#include <memory>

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
    card::CardProfile getCardProfile() override { return m_profile; }
    Status getCardCapabilities(card::CardCapabilities& capabilities) override;
    Status getSerialNumber(Bytes& serial, card::SerialNumberFormatType& format,
                           card::SerialNumberOrigin origin) override;
    Status getCardUniqueNumber(Bytes& number) override;
    Status setCardUniqueNumber(const Bytes& number) override;
    Status getLastUpdate(Bytes& stamp, bool fromCard) override;
    Status getAppletVersion(uint32_t& version) override;
    Status getTokenLabel(std::string& label) override;
    Status getRandom(Bytes& out, std::size_t length) override;
    Status getAuthenticateChallenge(uint8_t id, Bytes& challenge) override;
    Status analyseCardContent() override;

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

    void activateSm();
    Status selectPivApplication();
    Status selecteBadgeApplication();

    // The label of an instance configuration's content.
    static std::string cardLabel(int32_t configuration);

protected:
    // The Discovery Object and the data container list read again into the service.
    Status readDiscoveryObjectInfo() { return getDiscoveryObjectInfo(m_discoveryObjectInfo); }
    Status readDataContainerInfoList() { return getDataContainerInfoList(m_dataContainerInfoList); }

private:
    PivCard* pivCard();
    // The value of a 53 object read by GET DATA; 0xA0020012 when it is not one or is empty.
    Status getWrappedData(uint32_t tag, Bytes& value);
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
    int32_t m_adminKeyTries = 20;
};

}  // namespace chipcore::piv
