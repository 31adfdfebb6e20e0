// Whole-buffer zlib compression. compress/decompress use the zlib format
// (RFC 1950); decompress_auto also reads gzip (RFC 1952). Output is capped at
// 4,194,303 bytes. Every failure is a false result; the output must then not
// be used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace chipcore::compress {

class GZip {
public:
    static constexpr std::size_t kMaxOutput = 0x3FFFFF;

    static bool compress(const std::vector<uint8_t>& input, std::vector<uint8_t>& output);
    static bool decompress(const std::vector<uint8_t>& input, std::vector<uint8_t>& output);
    static bool decompress_auto(const std::vector<uint8_t>& input, std::vector<uint8_t>& output);
};

}  // namespace chipcore::compress
