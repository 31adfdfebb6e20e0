// Builder of PsoCdsCApdu.
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/PsoCApduBuilder.h"
#include "chipcore/iso7816/commands/PsoCdsCApdu.h"

namespace chipcore::iso7816 {

class PsoCdsCApduBuilder : public PsoCApduBuilder<PsoCdsCApduBuilder, PsoCdsCApdu> {};

}  // namespace chipcore::iso7816
