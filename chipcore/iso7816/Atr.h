// The answer to reset (ISO/IEC 7816-3): structure walk, historical bytes, masked comparison and
// the configuration bytes of the card line's historical bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "chipcore/core/IntBuffer.h"

namespace chipcore::iso7816 {

class Atr {
public:
    explicit Atr(const core::IntBuffer<uint8_t>& bytes);

    // Never null, also for bytes that are no ATR.
    static std::unique_ptr<Atr> fromEncoded(const core::IntBuffer<uint8_t>& bytes);

    void parse();
    core::IntBuffer<uint8_t> getBytes() const { return bytes; }
    core::IntBuffer<uint8_t> getHistoricalBytes() const;
    core::IntBuffer<uint8_t> getVarnelConfBytes() const;
    // The card capabilities of compact-TLV historical bytes (category 00 or 80, tag 7) offer
    // extended Lc and Le fields; false when there are none.
    bool announcesExtendedLength() const;
    // The card service data say EF.ATR/INFO (2F01) holds BER-TLV data objects, read by READ BINARY.
    bool announcesAtrInfo() const;
    // False when the card service data say the card has no master file.
    bool hasMasterFile() const;
    uint32_t getHistoricalOffset() const { return historicalOffset; }
    uint32_t getHistoricalLength() const { return historicalLength; }

    // Whether p[0..n) is one complete ATR of at most 33 bytes.
    static bool checkIsoATR(const unsigned char* p, unsigned int n);
    static bool isEqual(core::IntBuffer<uint8_t> atr, core::IntBuffer<uint8_t> pattern,
                        core::IntBuffer<uint8_t> mask);
    static bool isEqual(const unsigned char* atr, std::size_t atrLen, const unsigned char* pattern,
                        std::size_t patternLen, const unsigned char* mask, std::size_t maskLen);

    static constexpr std::size_t kMaxLength = 33;

private:
    // The value of the first compact-TLV object with this tag of category 00 or 80 historical
    // bytes; empty when there is none.
    core::IntBuffer<uint8_t> compactObject(uint8_t tag) const;

    core::IntBuffer<uint8_t> bytes;
    uint32_t historicalOffset = 0;
    uint32_t historicalLength = 0;
};

}  // namespace chipcore::iso7816
