// The card model of PIV cards that describe nothing of their own content (plain SP 800-73 cards
// and the maker's applets older than 0x240): fixed PINs, the standard certificate containers,
// one private key per certificate found, and the standard data containers.
#pragma once

#include "chipcore/card/piv/PivProfile.h"

namespace chipcore::piv {

class NistProfile : public PivProfile {
public:
    static std::unique_ptr<datamodel::SmartCard> create(card::CardServiceInterface& service,
                                                        const card::Settings& settings, bool contactless,
                                                        const Bytes& offCardCertificates);
    using PivProfile::PivProfile;

    std::unique_ptr<datamodel::SmartCard> analyseContent(card::CardServiceInterface& service, bool unused);

    void addCredentials(PivService* service, DiscoveryObjectInfo* discovery,
                        datamodel::Application* application) override;
    void addCertificats(PivService* service, datamodel::Application* application) override;
    using PivProfile::addKeys;
    // The private key of a certificate read from key reference's container.
    void addKeys(datamodel::Application* application, uint8_t keyReference, crypto::X509Certificate* certificate);
    // The data objects the card has: what it answers absent or empty is left out; an object it
    // protects before the PIN stays.
    void addDataObjects(PivService* service, datamodel::Application* application);

    static bool isDecipherKey(crypto::X509Certificate* certificate);
    using PivProfile::isDecipherKey;
};

}  // namespace chipcore::piv
