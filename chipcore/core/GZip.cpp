#include "chipcore/core/GZip.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "chipcore/core/IntBuffer.h"

namespace chipcore::compress {

namespace {

// Payloads may carry secrets: the previous content of the output is erased
// before its storage can be released, and a failed run leaves zeros behind.
void prepare(std::vector<uint8_t>& output, std::size_t size) {
    core::secureErase(output);
    core::secureResize(output, size, false);
}

bool fail(std::vector<uint8_t>& output) {
    core::secureErase(output);
    return false;
}

// zlib's own blocks (the deflate window, the inflate state) hold copies of
// the data; they are zeroed before they go back to the heap.
struct BlockHeader {
    std::size_t size;
    std::max_align_t align;
};

voidpf zeroingAlloc(voidpf, uInt items, uInt size) {
    const std::size_t n = std::size_t(items) * size;
    void* p = std::malloc(offsetof(BlockHeader, align) + n);
    if (!p) return Z_NULL;
    static_cast<BlockHeader*>(p)->size = n;
    return static_cast<char*>(p) + offsetof(BlockHeader, align);
}

void zeroingFree(voidpf, voidpf address) {
    if (!address) return;
    char* block = static_cast<char*>(address) - offsetof(BlockHeader, align);
    core::detail::zeroize(address, reinterpret_cast<BlockHeader*>(block)->size);
    std::free(block);
}

void initStream(z_stream& s) {
    std::memset(&s, 0, sizeof s);
    s.zalloc = zeroingAlloc;
    s.zfree = zeroingFree;
}

// Inflates the whole input into a room that starts near the input's size and doubles up to the cap,
// so a short payload does not clear and erase the whole cap (each outgrown block is erased).
bool inflateWhole(const std::vector<uint8_t>& input, std::vector<uint8_t>& output, int windowBits) {
    constexpr std::size_t kFirstRoom = 4096;
    const std::size_t first = input.size() > GZip::kMaxOutput / 4 ? GZip::kMaxOutput : std::max(kFirstRoom, input.size() * 4);
    prepare(output, std::min(first, GZip::kMaxOutput));
    if (input.empty()) return fail(output);
    if (input.size() > std::numeric_limits<uInt>::max()) return fail(output);
    z_stream s;
    initStream(s);
    if (inflateInit2(&s, windowBits) != Z_OK) return fail(output);
    s.next_in = const_cast<Bytef*>(input.data());
    s.avail_in = static_cast<uInt>(input.size());
    int r = Z_OK;
    for (;;) {
        s.next_out = output.data() + s.total_out;
        s.avail_out = static_cast<uInt>(output.size() - s.total_out);
        r = inflate(&s, Z_NO_FLUSH);
        if (r == Z_STREAM_END || (r != Z_OK && r != Z_BUF_ERROR)) break;
        if (s.avail_out != 0 || output.size() == GZip::kMaxOutput) {
            // The input ended before the stream did, or the stream outgrows the cap.
            r = Z_DATA_ERROR;
            break;
        }
        core::secureResize(output, std::min(output.size() * 2, GZip::kMaxOutput), true);
    }
    const std::size_t produced = s.total_out;
    const int end = inflateEnd(&s);
    if (r != Z_STREAM_END || end != Z_OK) return fail(output);
    core::secureResize(output, produced, true);
    return true;
}

}  // namespace

bool GZip::compress(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) {
    prepare(output, input.size() + 256);
    if (input.size() > std::numeric_limits<uInt>::max() || output.size() > std::numeric_limits<uInt>::max())
        return fail(output);
    z_stream s;
    initStream(s);
    if (deflateInit(&s, Z_DEFAULT_COMPRESSION) != Z_OK) return fail(output);
    s.next_in = const_cast<Bytef*>(input.data());
    s.avail_in = static_cast<uInt>(input.size());
    s.next_out = output.data();
    s.avail_out = static_cast<uInt>(output.size());
    const int r = deflate(&s, Z_FINISH);
    const std::size_t produced = s.total_out;
    deflateEnd(&s);
    if (r != Z_STREAM_END) return fail(output);
    output.resize(produced);
    return true;
}

bool GZip::decompress(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) {
    return inflateWhole(input, output, 15);
}

bool GZip::decompress_auto(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) {
    return inflateWhole(input, output, 47);
}

}  // namespace chipcore::compress
