// The card object of the travel-document (LDS) application: a data group is read by its short
// file identifier. A first READ BINARY of five bytes gives the group's tag and length; the whole
// group is then read from offset 0 of the file that read made current, with READ BINARY B0 up to
// offset 7FFF and the odd B1 with an offset data object beyond, so a group of more than 32 KiB
// (a face image) is read whole and an offset never turns into a short file identifier.
#pragma once

#include <memory>

#include "chipcore/card/iso7816card/Iso7816Card.h"
#include "chipcore/card/types/CardTypes.h"

namespace chipcore::lds {

class LdsCard : public card::Iso7816Card {
public:
    // The largest data group read: what the two bytes of an offset reach.
    static constexpr std::size_t kMaxDataGroupSize = 0xFFFF;

    // Only the stack is used.
    LdsCard(iso7816::ApduStack* stack, const iso7816::Aid& appletAid, const iso7816::Aid& applicationAid,
            card::CardProfile profile);
    ~LdsCard() override;

    std::size_t getNe() const { return 256; }
    // The whole data group (its complete TLV) of that short file identifier. A group the card
    // answers without data is not found; the output is empty on every failure.
    Status readFile(uint8_t sfi, Bytes& out);

    // The size of a data group from its first bytes (tag, length); 0 when the header does not
    // parse, is not complete or names a group larger than kMaxDataGroupSize.
    static std::size_t dataGroupSize(const uint8_t* header, std::size_t n);

private:
    Status readWhole(std::size_t size, Bytes& out);

    std::unique_ptr<iso7816::CommandChainingLayer> m_chaining;
    std::unique_ptr<iso7816::ResponseAggregationLayer> m_aggregation;
};

}  // namespace chipcore::lds
