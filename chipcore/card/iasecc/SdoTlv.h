// BER-TLV writing and strict template reading shared by the security data object codecs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <vector>

#include "chipcore/core/IntBuffer.h"

namespace chipcore::ias::sdotlv {

using Buffer = core::IntBuffer<uint8_t>;

// Size of the BER length field of n (one byte below 128, 81 xx below 256, 82 xx xx below 65536;
// the codecs write nothing longer).
std::size_t lengthSize(std::size_t n);
// Size of tag (tagSize bytes), length field and n value bytes.
inline std::size_t tlvSize(std::size_t tagSize, std::size_t n) {
    return tagSize + lengthSize(n) + n;
}
// Writes the length field of n at out; returns its size.
std::size_t writeLength(uint8_t* out, std::size_t n);
// Writes tag, length and value at out; returns the number of bytes written.
std::size_t writeTlv(uint8_t* out, std::initializer_list<uint8_t> tag, const uint8_t* value, std::size_t n);
// tag, length and value as a new erasing buffer.
Buffer tlv(std::initializer_list<uint8_t> tag, const uint8_t* value, std::size_t n);
inline Buffer tlv(std::initializer_list<uint8_t> tag, const Buffer& value) {
    return tlv(tag, value.ptr(), value.size());
}
void append(std::vector<uint8_t>& out, std::initializer_list<uint8_t> tag, const uint8_t* value,
            std::size_t n);
inline void append(std::vector<uint8_t>& out, std::initializer_list<uint8_t> tag,
                   const std::vector<uint8_t>& v) {
    append(out, tag, v.data(), v.size());
}

// Strict template reading: the listed children only, each at most once, the mandatory ones
// present (an empty child counts as present). The values by tag, in erasing buffers.
struct Child {
    int tag;
    bool mandatory;
};
using Children = std::map<int, Buffer>;
std::optional<Children> readChildren(const uint8_t* p, std::size_t n, std::initializer_list<Child> children);
// p holds exactly one template of topTag (its children run to the end of the input).
std::optional<Children> readTemplate(int topTag, const uint8_t* p, std::size_t n,
                                     std::initializer_list<Child> children);

}  // namespace chipcore::ias::sdotlv
