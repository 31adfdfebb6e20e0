// The content of EF.ATR/INFO (file 2F01): BER-TLV data objects about the card, of which the card
// capabilities (47) and the extended length information (7F66) are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "chipcore/core/IntBuffer.h"

namespace chipcore::iso7816 {

class AtrInfo {
public:
    // The largest command and response APDU a card takes in the short length form.
    static constexpr std::size_t kShortCommand = 261;
    static constexpr std::size_t kShortResponse = 258;

    // Top-level data objects, with 00 and FF padding between them; null when they do not parse:
    // a length past the end, a 7F66 without two INTEGERs of one to three bytes each, or a 47 or
    // 7F66 given twice.
    static std::unique_ptr<AtrInfo> fromEncoded(const core::IntBuffer<uint8_t>& bytes);

    // Extended Lc and Le fields: 7F66 announces sizes above the short ones, or, without 7F66,
    // the card capabilities offer them; a 47 that does not offer them says no in both cases.
    bool extendedLength() const;
    // The largest command data field and expected answer length in the extended form: what 7F66
    // leaves for them (header, three bytes of Lc, two of Le; the status word), else 65535 and
    // 65536.
    std::size_t maxNc() const;
    std::size_t maxNe() const;

    std::optional<bool> capabilitiesOfferExtendedLength;  // 47 with at least three bytes
    std::optional<std::size_t> maxCommand;                 // 7F66: bytes of a command APDU
    std::optional<std::size_t> maxResponse;                // 7F66: bytes of a response APDU
};

}  // namespace chipcore::iso7816
