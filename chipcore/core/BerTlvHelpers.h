// BER-TLV reading and writing directly on byte arrays (tag, length, value as in ISO/IEC 7816-4).
//
// Every reader takes the end of its data and never reads at or past it. A TLV is malformed when
// its tag or length runs past the end, its tag has more than three bytes, its length uses the
// indefinite form or more than four length bytes, or its value does not fit before the end.
// A TLV starting with 0x00 is padding and ends a scan.
#pragma once

#include <cstdint>
#include <vector>

namespace chipcore::core {

// Offset result of the finders when nothing was found (or the data is malformed).
constexpr uint32_t TLV_NOT_FOUND = 0xFFFFFFFF;
// Result of getTagLength for a malformed TLV (no tag that it reads has this value).
constexpr uint32_t TLV_INVALID_TAG = 0xFFFFFFFF;

// Reads the tag and length at tlv. Padding (0x00) gives 0 with all outs 0; a malformed TLV
// gives TLV_INVALID_TAG with all outs 0.
uint32_t getTagLength(const uint8_t* tlv, const uint8_t* end, uint8_t& tagLength, uint32_t& valueLength,
                      uint8_t& lengthLength);

// Offset from data of the first top-level TLV with the tag, or TLV_NOT_FOUND.
uint32_t tlvFindBerNext(uint32_t tag, const uint8_t* data, uint32_t dataLength, uint8_t& tagLength,
                        uint32_t& valueLength, uint8_t& lengthLength);

// Offset from the start of the outer TLV (at data) of its first child with the inner tag, or TLV_NOT_FOUND.
uint32_t tlvFindBerTag(uint32_t outerTag, uint32_t innerTag, const uint8_t* data, uint32_t dataLength,
                       uint8_t& tagLength, uint32_t& valueLength, uint8_t& lengthLength);

// Start of the first top-level TLV with the tag, or null. With tag 0 the first padding byte is found.
const uint8_t* getValueWithTag(const uint8_t* data, int32_t dataLength, uint32_t tag, uint32_t& valueLength,
                               uint32_t& tagLength, uint32_t& lengthLength);

// The first n bytes as a big-endian number for n from 1 to 4; 0 otherwise.
uint32_t tlvIntegerValue(const uint8_t* data, uint32_t n);

// Offset of the value of a TLV with a one-byte tag; 0 when the TLV is malformed.
uint8_t getTlvValueOffset(const uint8_t* tlv, const uint8_t* end);

// Size of the BER length field for the length.
uint8_t getBerLengthLength(uint32_t length);

// Reads a length field of the forms L (< 0x80), 81 L and 82 LL. Returns the position after it, or
// pos with length 0 for any other form, a field past the end or a value that does not fit.
const uint8_t* decodeBerLength(const uint8_t* pos, const uint8_t* end, uint32_t& length);

// Writers: the caller provides room at out.
uint8_t* mapByte(uint8_t* out, uint8_t b);
uint8_t* mapBytes(uint8_t* out, uint8_t b1, uint8_t b2);
uint8_t* mapBytes(uint8_t* out, uint8_t b1, uint8_t b2, uint8_t b3);
uint8_t* mapBytes(uint8_t* out, const uint8_t* source, uint32_t count);
// Writes the length field (at most 3 bytes); null, with nothing written, above 65,535.
uint8_t* mapBerLength(uint8_t* out, uint32_t length);

// Tag, BER length and value; empty for a null value, a length of 0 or one of 2^32 or more.
std::vector<uint8_t> encodeBerTlv(uint8_t tag, const uint8_t* value, uint64_t length);
// The BER length field (1 to 5 bytes); empty for 2^32 or more.
std::vector<uint8_t> encodeBerLength(uint64_t length);

}  // namespace chipcore::core
