// Draws the manager's images into a directory at build time: the tool, button and tree images
// (PNG) and the application icon (PNG and ICO). Each picture is a plain shape in a colour of its
// own; nothing is taken from elsewhere.
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Selects the distance measure in draw; SQUARE has no case of its own there and takes the default
// branch.
enum Shape { SQUARE, CIRCLE, DIAMOND };

struct Picture {
    const char* name;
    int size;
    Shape shape;
    std::uint32_t colour;  // 0xRRGGBB
};

// Written in this order. The name is also the output file name, and main recognises the
// application's row by it, so renaming that row alone would end the ICO output.
const Picture kPictures[] = {
    // Tools.
    {"memory.png", 48, SQUARE, 0x1E88E5},
    {"vpn_key.png", 48, CIRCLE, 0xF9A825},
    {"fiber_pin.png", 48, DIAMOND, 0x43A047},
    {"lock_open_right.png", 48, SQUARE, 0x8E24AA},
    {"delete_sweep.png", 48, DIAMOND, 0xE53935},
    {"password.png", 48, CIRCLE, 0x00897B},
    {"personalinfo.png", 48, SQUARE, 0x6D4C41},
    // Content buttons.
    {"certification_custom.png", 24, CIRCLE, 0x3949AB},
    {"edit.png", 24, DIAMOND, 0x7CB342},
    {"download.png", 24, SQUARE, 0x039BE5},
    {"createkey.png", 24, CIRCLE, 0xFDD835},
    {"publish.png", 24, SQUARE, 0xFB8C00},
    {"delete.png", 24, DIAMOND, 0xD81B60},
    {"visibility_lock.png", 24, CIRCLE, 0x546E7A},
    // Object tree.
    {"folder.png", 16, SQUARE, 0xFFB300},
    {"key.png", 16, CIRCLE, 0xC0CA33},
    {"pubkey.png", 16, CIRCLE, 0x26A69A},
    {"privkey.png", 16, CIRCLE, 0xEF5350},
    {"cert.png", 16, SQUARE, 0x42A5F5},
    {"certqual.png", 16, DIAMOND, 0x5C6BC0},
    {"attributecert.png", 16, DIAMOND, 0xAB47BC},
    // Page status.
    {"ok.png", 16, CIRCLE, 0x2E7D32},
    {"nok.png", 16, CIRCLE, 0xC62828},
    {"empty.png", 16, SQUARE, 0xFFFFFF},
    // The application.
    {"corvexmanager.png", 64, DIAMOND, 0x283593},
};

// RGBA pixels, row by row.
std::vector<std::uint8_t> draw(const Picture& p) {
    const int n = p.size;
    // Zero fill makes every pixel transparent black, so those outside the shape need no further
    // work.
    std::vector<std::uint8_t> px(std::size_t(n) * n * 4, 0);
    // For an even size the centre falls between pixels: a size of 16 gives c = 7.5 and r = 6.72.
    const double c = (n - 1) / 2.0, r = n * 0.42;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const double dx = x - c, dy = y - c;
            double d;  // distance inside the shape's edge, in units of r
            // The circle uses straight-line distance, the diamond the sum of both offsets, the
            // square the larger one. The diamond's factor of 1.3 makes up for its narrow corners:
            // at 48 pixels its tips lie 26.2 from the centre, so they reach the image edge.
            switch (p.shape) {
                case CIRCLE: d = std::sqrt(dx * dx + dy * dy) / r; break;
                case DIAMOND: d = (std::fabs(dx) + std::fabs(dy)) / (r * 1.3); break;
                default: d = std::fmax(std::fabs(dx), std::fabs(dy)) / r; break;
            }
            if (d > 1.0) continue;
            std::uint8_t* o = &px[(std::size_t(y) * n + x) * 4];
            // A darker rim and a lighter core.
            const double shade = d > 0.8 ? 0.6 : d < 0.4 ? 1.25 : 1.0;
            for (int k = 0; k < 3; ++k) {
                // Shifts of 16, 8 and 0 pick red, green and blue. A channel of 0xE5 (229) becomes
                // 137 in the rim, while in the core 286 is capped at 255 instead of wrapping.
                const int v = int(((p.colour >> (16 - 8 * k)) & 0xFF) * shade);
                o[k] = std::uint8_t(v > 255 ? 255 : v);
            }
            o[3] = 255;
        }
    }
    return px;
}

// Most significant byte first, the order PNG uses for its integers.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(v >> s));
}

// The length counts the data alone, while the checksum covers type and data, so both are joined
// before crc32. Empty data still gives a valid 12-byte chunk, as IEND needs.
void chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
    put32(out, std::uint32_t(data.size()));
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put32(out, std::uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

std::vector<std::uint8_t> png(int n, const std::vector<std::uint8_t>& rgba) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    put32(header, std::uint32_t(n));
    put32(header, std::uint32_t(n));
    // Eight bits per channel, colour type 6 (RGBA), then standard compression, standard filtering
    // and no interlacing.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    chunk(out, "IHDR", header);
    std::vector<std::uint8_t> raw;
    for (int y = 0; y < n; ++y) {
        // Each row starts with its filter type, 0 for unfiltered, so a 16-pixel image has 16 * 65
        // = 1040 raw bytes.
        raw.push_back(0);
        raw.insert(raw.end(), rgba.begin() + std::ptrdiff_t(y) * n * 4, rgba.begin() + std::ptrdiff_t(y + 1) * n * 4);
    }
    // The bound sizes the buffer for the worst case; compress then sets length to the bytes really
    // used, and the resize drops the rest.
    uLongf length = compressBound(uLong(raw.size()));
    std::vector<std::uint8_t> packed(length);
    compress(packed.data(), &length, raw.data(), uLong(raw.size()));
    packed.resize(length);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", {});
    return out;
}

// Least significant byte first, as the icon format wants: 22 in four bytes is 16 00 00 00 in hex.
void le(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// One 32-bit image in the classic layout: bitmap header, bottom-up BGRA rows, AND mask.
std::vector<std::uint8_t> ico(int n, const std::vector<std::uint8_t>& rgba) {
    std::vector<std::uint8_t> image;
    le(image, 40, 4);
    le(image, std::uint32_t(n), 4);
    // The header's height counts colour rows and mask rows together, hence 64 for a 32-pixel icon.
    le(image, std::uint32_t(2 * n), 4);
    le(image, 1, 2);
    le(image, 32, 2);
    le(image, 0, 4);
    // Mask rows hold one bit per pixel, padded to four bytes: 32 pixels take 4 bytes, 48 take 8.
    const int maskRow = ((n + 31) / 32) * 4;
    le(image, std::uint32_t(n * n * 4 + maskRow * n), 4);
    for (int i = 0; i < 4; ++i) le(image, 0, 4);
    for (int y = n - 1; y >= 0; --y)
        for (int x = 0; x < n; ++x) {
            const std::uint8_t* p = &rgba[(std::size_t(y) * n + x) * 4];
            image.insert(image.end(), {p[2], p[1], p[0], p[3]});
        }
    for (int y = n - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(std::size_t(maskRow), 0);
        // A set bit marks a fully transparent pixel, leftmost in the high bit: x = 10 sets 0x20 in
        // byte 1.
        for (int x = 0; x < n; ++x)
            if (rgba[(std::size_t(y) * n + x) * 4 + 3] == 0) row[std::size_t(x / 8)] |= std::uint8_t(0x80 >> (x % 8));
        image.insert(image.end(), row.begin(), row.end());
    }
    std::vector<std::uint8_t> out;
    le(out, 0, 2);
    le(out, 1, 2);
    le(out, 1, 2);
    // Width and height have one byte apiece; a size of 256 would wrap to 0, which the format reads
    // as 256.
    out.push_back(std::uint8_t(n));
    out.push_back(std::uint8_t(n));
    out.push_back(0);
    out.push_back(0);
    le(out, 1, 2);
    le(out, 32, 2);
    le(out, std::uint32_t(image.size()), 4);
    // The image starts after the 6-byte file header and this 16-byte entry.
    le(out, 22, 4);
    out.insert(out.end(), image.begin(), image.end());
    return out;
}

bool save(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed after a short write too; its result also
    // reports data that failed on the final flush.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

// Returns 2 for wrong usage and 1 at the first file that cannot be saved, leaving the later ones
// unwritten. The directory must exist already, since fopen creates none.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    for (const Picture& p : kPictures) {
        const std::vector<std::uint8_t> rgba = draw(p);
        if (!save(dir + p.name, png(p.size, rgba))) return 1;
        if (std::string(p.name) == "corvexmanager.png") {
            // The icon is drawn afresh at 32 pixels, not scaled down from the 64-pixel picture.
            const Picture icon{"corvexmanager.ico", 32, p.shape, p.colour};
            if (!save(dir + icon.name, ico(icon.size, draw(icon)))) return 1;
        }
    }
    return 0;
}
