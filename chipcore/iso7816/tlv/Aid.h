// An application identifier (DF name) exactly as sent to the card; no length or structure is
// enforced.
#pragma once

#include <string>

#include "chipcore/iso7816/tlv/OctetString.h"

namespace chipcore::iso7816 {

class Aid : public OctetString {
public:
    Aid() = default;
    Aid(const unsigned char* p, std::size_t n) : OctetString(p, n) {}
    Aid(const std::vector<uint8_t>& v) : OctetString(v) {}
    // Two hexadecimal digits per byte; an odd last digit becomes a byte of its own.
    explicit Aid(const std::string& hex);
    Aid(const Aid& o) : OctetString(o) {}
    // A copy: the source keeps its bytes.
    Aid(Aid&& o) : OctetString(static_cast<const OctetString&>(o)) {}
    Aid& operator=(const Aid& o) {
        OctetString::operator=(o);
        return *this;
    }

    std::unique_ptr<Aid> clone() const { return std::make_unique<Aid>(*this); }
    // Never null.
    static std::unique_ptr<Aid> fromEncoded(const unsigned char* p, std::size_t n) {
        return std::make_unique<Aid>(p, n);
    }
};

// The GlobalPlatform card manager, and that of older Open Platform cards.
static const std::vector<uint8_t> CARD_MANAGER_AID = {0xA0, 0x00, 0x00, 0x01, 0x51, 0x00, 0x00};
static const std::vector<uint8_t> LEGACY_CARD_MANAGER_AID = {0xA0, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00};

}  // namespace chipcore::iso7816
