#include "chipcore/core/GZip.h"

#include <zlib.h>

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

}  // namespace

bool GZip::compress(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) {
    prepare(output, input.size() + 256);
    uLongf len = static_cast<uLongf>(output.size());
    if (::compress(output.data(), &len, input.data(), static_cast<uLong>(input.size())) != Z_OK)
        return fail(output);
    output.resize(len);
    return true;
}

bool GZip::decompress(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) {
    prepare(output, kMaxOutput);
    uLongf len = static_cast<uLongf>(output.size());
    if (input.empty()) return fail(output);
    if (::uncompress(output.data(), &len, input.data(), static_cast<uLong>(input.size())) != Z_OK)
        return fail(output);
    output.resize(len);
    return true;
}

bool GZip::decompress_auto(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) {
    prepare(output, kMaxOutput);
    if (input.size() > std::numeric_limits<uInt>::max() || output.size() > std::numeric_limits<uInt>::max())
        return fail(output);
    z_stream s;
    std::memset(&s, 0, sizeof s);
    if (inflateInit2(&s, 47) != Z_OK) return fail(output);
    s.next_in = const_cast<Bytef*>(input.data());
    s.avail_in = static_cast<uInt>(input.size());
    s.next_out = output.data();
    s.avail_out = static_cast<uInt>(output.size());
    const int r = inflate(&s, Z_FINISH);
    if (r != Z_STREAM_END) {
        inflateEnd(&s);
        return fail(output);
    }
    output.resize(s.total_out);
    if (inflateEnd(&s) != Z_OK) return fail(output);
    return true;
}

}  // namespace chipcore::compress
