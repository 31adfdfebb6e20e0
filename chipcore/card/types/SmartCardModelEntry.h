// One card-model row: the shape of the card analyser's built-in tables and of the card lists
// in the settings.
#pragma once

#include <string>
#include <utility>

#include "chipcore/card/types/CardTypes.h"

namespace chipcore::card {

struct SmartCardModelEntry {
    SmartCardModelEntry(std::string name, std::string profileName, CardType cardType, CardProfile cardProfile,
                        std::string atr, std::string atrMask, std::string aid, bool smRequired)
        : name(std::move(name)),
          profileName(std::move(profileName)),
          cardType(cardType),
          cardProfile(cardProfile),
          atr(std::move(atr)),
          atrMask(std::move(atrMask)),
          aid(std::move(aid)),
          smRequired(smRequired) {}

    std::string name;         // model name
    std::string profileName;  // display name
    CardType cardType;
    CardProfile cardProfile;
    std::string atr;      // ATR pattern, hexadecimal text
    std::string atrMask;  // mask of the same length, hexadecimal text
    std::string aid;      // applet AID, hexadecimal text
    bool smRequired;      // secure messaging required
};

}  // namespace chipcore::card
