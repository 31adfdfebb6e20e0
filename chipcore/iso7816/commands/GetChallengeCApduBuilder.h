// Builder of GetChallengeCApdu.
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/GetChallengeCApdu.h"

namespace chipcore::iso7816 {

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
