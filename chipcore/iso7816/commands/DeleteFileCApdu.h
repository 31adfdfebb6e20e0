// DELETE FILE (E4) of the file currently selected.
#pragma once

#include "chipcore/iso7816/CommandApdu.h"

namespace chipcore::iso7816 {

class DeleteFileCApdu : public ClaInsCApdu {
public:
    DeleteFileCApdu() : ClaInsCApdu(0x00, 0xE4) {}
};

}  // namespace chipcore::iso7816
