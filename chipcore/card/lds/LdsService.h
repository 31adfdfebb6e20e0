// The card service of travel-document chips whose LDS application sits behind the add-on
// applet. It replaces only the file read: a file is a data group named by its number, which is
// also its short file identifier, read inside the LDS application over the secure channel and
// kept under "A0000002471001!EF!<number>" in the file cache the token installs. The holder's
// personal data of the base service come through this read.
//
// The read fails closed: without secure messaging on after the LDS application is selected no
// data group is read. A data group the card does not have is reported as not found; the card
// is reset only when the LDS application itself cannot be selected, once per read.
#pragma once

#include <string>
#include <vector>

#include "chipcore/card/cardservice/CardService.h"
#include "chipcore/card/lds/LdsCard.h"

namespace chipcore::lds {

// The add-on applet (the service's applet) and the ICAO LDS application (its application).
inline const std::vector<uint8_t> TRUSTDEX_APPLET_AID = {0xA0, 0x00, 0x00, 0x09, 0x5E, 0x03, 0x08, 0x70,
                                                         0x07, 0x01, 0xFE, 0x00, 0x00, 0x04, 0x00, 0x01};
inline const std::vector<uint8_t> LDS_AID = {0xA0, 0x00, 0x00, 0x02, 0x47, 0x10, 0x01};

class LdsService : public card::CardService {
public:
    // The identifiers given are not used: the service always works on the two above.
    static std::unique_ptr<card::CardServiceInterface> create(iso7816::ApduStack* stack, const iso7816::Aid& appletAid,
                                                              const iso7816::Aid& applicationAid,
                                                              card::CardProfile profile);
    LdsService(iso7816::ApduStack* stack, const iso7816::Aid& appletAid, const iso7816::Aid& applicationAid,
               card::CardProfile profile);
    ~LdsService() override;

    card::CardType getCardType() override { return card::CardType::Lds; }
    Status readFile(const datamodel::CardPath& path, Bytes& out, bool bypassCache, bool noStore) override;

    // The cache key of a data group.
    static std::string cacheKey(uint8_t dataGroup);

private:
    // True when the card answered and secure messaging protects what follows.
    bool channelUp();
    card::Iso7816CardInterface::Status readProtected(uint8_t sfi, Bytes& out);

    LdsCard* m_lds = nullptr;
};

}  // namespace chipcore::lds
