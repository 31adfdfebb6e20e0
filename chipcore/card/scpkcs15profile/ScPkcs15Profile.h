// The card data model of a PKCS#15 card, read from its directory files through the card
// service's file cache: applications from EF.DIR, then per application EF.OD, EF.TokenInfo, the
// authentication objects, keys, certificates and data objects, the derived signature PIN and the
// profile-information file EE00. Family profiles change five hooks.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chipcore/card/cardservice/CardServiceInterface.h"

namespace chipcore::card {

class ScPkcs15Profile {
public:
    using Bytes = std::vector<uint8_t>;
    using Status = CardServiceInterface::Status;

    // Names of the technical paths of an application's directory files.
    static constexpr const char* szOD = "OD";
    static constexpr const char* szCIAinfo = "CIAinfo";
    static constexpr const char* szLastUpdate = "lastUpdate";
    static constexpr const char* szPrKD = "PrKD";
    static constexpr const char* szPuKD = "PuKD";
    static constexpr const char* szSKD = "SKD";
    static constexpr const char* szCD = "CD";
    static constexpr const char* szTrustedCD = "TrustedCD";
    static constexpr const char* szUsefulCD = "UsefulCD";
    static constexpr const char* szDCOD = "DCOD";
    static constexpr const char* szAOD = "AOD";
    static constexpr const char* szAODAdditional = "AOD+";

    ScPkcs15Profile() = default;
    virtual ~ScPkcs15Profile() = default;
    ScPkcs15Profile(const ScPkcs15Profile&) = delete;
    ScPkcs15Profile& operator=(const ScPkcs15Profile&) = delete;

    // The card, or none when EF.DIR cannot be read (status 0xA0020001) or an EF.OD does not
    // decode (0xA0020000: the analysis ends there, never with an exception). aidOnly addresses
    // each application by its AID alone; the first flag has no effect.
    static std::unique_ptr<datamodel::SmartCard> create(CardServiceInterface& service, bool, bool aidOnly,
                                                        Status* status = nullptr);

    std::unique_ptr<datamodel::SmartCard> analyseContent(CardServiceInterface& service, bool, bool aidOnly);
    // 0 or a service status; primary gates the profile information, the last update and the final
    // hooks.
    Status analyseApplication(CardServiceInterface& service, datamodel::Application& application,
                              datamodel::SmartCard* card, bool primary);

    // Hooks.
    virtual void analyseProfileInfo(CardServiceInterface& service, datamodel::Application& application,
                                    datamodel::SmartCard* card);
    virtual void postAnalyseProfile(CardServiceInterface&, datamodel::SmartCard*) {}
    virtual void addAdminKey(datamodel::SmartCard*) {}
    virtual Status readFileSystem(CardServiceInterface&, datamodel::Application&) { return 0; }
    virtual Status readProfilInfo(CardServiceInterface& service, datamodel::Application& application,
                                  datamodel::SmartCard* card);

    const std::map<Bytes, uint8_t>& authIds() const { return authIdToCredentialId; }

protected:
    Status analyse(CardServiceInterface& service, datamodel::Application& application, datamodel::SmartCard* card,
                   bool primary);

    std::map<Bytes, uint8_t> authIdToCredentialId;
    std::map<uint8_t, Bytes> credentialIdToAuthId;
    std::vector<std::unique_ptr<datamodel::Application>> applications;
    // Set by the analysis when a directory file did not decode.
    bool damaged = false;
};

}  // namespace chipcore::card
