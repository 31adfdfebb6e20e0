// Recognition of a card before any card service exists: the card model from the ATR, the
// platform from the CPLC data, and the default applet AID of a card family and profile.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "chipcore/card/types/CardTypes.h"
#include "chipcore/card/types/SmartCardModelEntry.h"
#include "chipcore/core/IntBuffer.h"

namespace chipcore::iso7816 {

// A platform row: the IC fabricator compared exactly, the other four fields each under its mask.
struct CplcOS {
    uint16_t icFabricator;
    uint16_t icType;
    uint16_t icTypeMask;
    uint16_t osId;
    uint16_t osIdMask;
    uint16_t osReleaseDate;
    uint16_t osReleaseDateMask;
    uint16_t osReleaseLevel;
    uint16_t osReleaseLevelMask;
    std::string name;
    // False for the platforms known by name only: such a row keeps its place and matches nothing.
    bool matchable = true;
};

}  // namespace chipcore::iso7816

namespace chipcore::card {

class CardAnalyser {
public:
    // Built-in tables, searched in order; the first row that fits wins.
    static const std::list<SmartCardModelEntry> defaultSmartCardDB;     // contact ATRs
    static const std::list<SmartCardModelEntry> defaultSmartCardCTLDB;  // contactless ATRs
    static const std::list<SmartCardModelEntry> defaultSmartCardAidDB;  // AID probing and default AIDs
    static const std::vector<iso7816::CplcOS> defaultPlatormDB;

    // The first row whose pattern and mask fit the ATR as given (TCK included, same length).
    static std::optional<SmartCardModelEntry> getCardModel(const core::IntBuffer<uint8_t>& atr,
                                                           bool contactless);
    static std::string getCardTypeName(const core::IntBuffer<uint8_t>& atr, bool contactless);
    // Empty when the data is not 42 bytes or no row fits.
    static std::string getPlatformName(const core::IntBuffer<uint8_t>& cplc);
    // "Tarvo X" when the card line's configuration bytes show it; the flag has no effect.
    static std::string getPlatformNamebyVarnelConfigBytes(const core::IntBuffer<uint8_t>& atr,
                                                          bool contactless);
    // The model the configuration bytes name, looked up by profile name.
    static std::optional<SmartCardModelEntry> getCardModelbyVarnelConfigBytes(
        const core::IntBuffer<uint8_t>& atr, bool contactless);
    static std::string getDefaultAid(CardType type, CardProfile profile);
};

}  // namespace chipcore::card
