// One-byte algorithm reference: P1 of the basic security commands, tag 80 value of MSE SET.
#pragma once

#include "chipcore/iso7816/tlv/ByteElement.h"

namespace chipcore::iso7816 {

class AlgorithmReference : public ByteElement {
public:
    explicit AlgorithmReference(int v = 0) : ByteElement(v) {}
};

}  // namespace chipcore::iso7816
