// libFuzzer target over one step of the mark table on whatever bytes its file holds: the table is
// whole afterwards, a mark set is the key's, and the key keeps its mark at the next step.
#include <cstdint>
#include <cstring>
#include <vector>

#include "chipcore/core/MarkFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using chipcore::core::MarkFile;
    constexpr std::size_t head = MarkFile::kKeyBytes + MarkFile::kMarkBytes + 1;
    if (size < head) return 0;
    MarkFile::Key key;
    MarkFile::Mark mark, other, out, again;
    std::memcpy(key.data(), data, key.size());
    std::memcpy(mark.data(), data + key.size(), mark.size());
    for (std::size_t i = 0; i < other.size(); ++i) other[i] = static_cast<uint8_t>(~mark[i]);
    const bool replace = (data[head - 1] & 1) != 0;
    std::vector<uint8_t> bytes(data + head, data + size);
    MarkFile::apply(bytes, key, mark, replace, out);
    if (bytes.size() != MarkFile::kFileBytes) __builtin_trap();
    if (replace && out != mark) __builtin_trap();
    MarkFile::apply(bytes, key, other, false, again);
    if (again != out || bytes.size() != MarkFile::kFileBytes) __builtin_trap();
    return 0;
}
