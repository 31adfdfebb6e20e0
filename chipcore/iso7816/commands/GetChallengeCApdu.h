// GET CHALLENGE (84).
#pragma once

#include <memory>

#include "chipcore/iso7816/CommandApdu.h"

namespace chipcore::iso7816 {

class GetChallengeCApdu : public ClaInsCApdu {
public:
    GetChallengeCApdu() : ClaInsCApdu(0x00, 0x84) {}
    explicit GetChallengeCApdu(std::size_t ne) : ClaInsCApdu(0x00, 0x84), m_ne(checkedNe(ne)) {}

    std::size_t getNe() const override { return m_ne; }

private:
    std::size_t m_ne = 0;
};

}  // namespace chipcore::iso7816
