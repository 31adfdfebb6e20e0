// Algorithm reference of more than one byte (MSE SET), four bytes most significant first.
#pragma once

#include "chipcore/iso7816/tlv/LongElement.h"

namespace chipcore::iso7816 {

class AlgorithmLongReference : public LongElement {
public:
    explicit AlgorithmLongReference(long v = 0) : LongElement(v) {}
};

}  // namespace chipcore::iso7816
