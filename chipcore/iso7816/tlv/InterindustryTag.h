// Interindustry tags of the data fields of the data-unit and data-object commands.
#pragma once

#include "chipcore/iso7816/tlv/BerTag.h"

namespace chipcore::iso7816 {

class InterindustryTag {
public:
    static inline const BerTag discretionaryDataTag{0x53};
    static inline const BerTag offsetDataObjectTag{0x54};
};

}  // namespace chipcore::iso7816
