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

class GetChallengeCApduBuilder {
public:
    GetChallengeCApduBuilder& ne(std::size_t n) {
        m_ne = n;
        return *this;
    }
    std::unique_ptr<GetChallengeCApdu> build() const { return std::make_unique<GetChallengeCApdu>(m_ne); }

private:
    std::size_t m_ne = 0;
};

}  // namespace chipcore::iso7816
