// The inputs of a committed fuzz corpus or reproducer directory, for the CTest replays of the
// libFuzzer targets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fuzzcorpus {

// Every regular file of dir, read whole.
inline std::vector<std::vector<std::uint8_t>> read(const std::filesystem::path& dir) {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

// Runs parse(data, size) over in, every truncation of it, and copies with each of the first
// limit octets flipped in four ways.
template <class F>
void damage(const std::vector<std::uint8_t>& in, F parse, std::size_t limit = 64) {
    for (std::size_t cut = 0; cut <= in.size(); ++cut) parse(in.data(), cut);
    for (std::size_t i = 0; i < in.size() && i < limit; ++i) {
        for (std::uint8_t x : {0x01, 0x20, 0x80, 0xFF}) {
            std::vector<std::uint8_t> m = in;
            m[i] ^= x;
            parse(m.data(), m.size());
        }
    }
}

}  // namespace fuzzcorpus
