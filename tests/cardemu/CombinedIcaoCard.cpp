#include "cardemu/CombinedIcaoCard.h"

namespace cardemu {

namespace {

// The combined card's algorithm references as the file-system card knows them.
Bytes fileSystemAlgorithm(uint8_t reference) {
    switch (reference) {
        case 0x02:
        case 0x12:
        case 0x42:
        case 0x1A: return {reference};
        case 0x04: return {0xFF, 0x20, 0x08, 0x00};
        case 0x14: return {0xFF, 0x11, 0x08, 0x00};
        case 0x44: return {0xFF, 0x14, 0x08, 0x00};
        case 0x0B: return {0xFF, 0x30, 0x04, 0x00};
        default: return {};
    }
}

}  // namespace

const Bytes CombinedIcaoCard::kUniqueNumber = {0x04, 0x51, 0x9A, 0x3C, 0x21, 0x70, 0x80};

CombinedIcaoCard::CombinedIcaoCard() {
    behaviour().extendedLength = true;
    addEf({}, 0xD003, kUniqueNumber);
    putObject(0xDF66, {0x00, 0x00, 0x00, 0x00, 0x02, 0x05, 0x00, 0x00, 0x00, 0x00});
}

Bytes CombinedIcaoCard::execute(const Command& c) {
    if (c.ins == 0x22) {
        const Bytes& d = c.data;
        if (d.size() != 6 || d[0] != 0x84 || d[1] != 0x01 || d[3] != 0x80 || d[4] != 0x01) return sw(0x6A80);
        const Bytes algorithm = fileSystemAlgorithm(d[5]);
        if (algorithm.empty()) return sw(0x6A80);
        Command translated = c;
        translated.data = {0x80, static_cast<uint8_t>(algorithm.size())};
        translated.data.insert(translated.data.end(), algorithm.begin(), algorithm.end());
        translated.data.insert(translated.data.end(), {0x84, 0x01, d[2]});
        return Pkcs15TestCard::execute(translated);
    }
    if (c.ins == 0x2A && c.p1 == 0x80 && c.p2 == 0x86) {
        // The padding indicator: 81 before an RSA cryptogram, 00 before a point.
        if (c.data.empty() || (c.data[0] != 0x81 && c.data[0] != 0x00)) return sw(0x6A80);
        Command translated = c;
        translated.data[0] = 0x00;
        if (c.data[0] == 0x81) translated.data.erase(translated.data.begin());
        return Pkcs15TestCard::execute(translated);
    }
    return Pkcs15TestCard::execute(c);
}

}  // namespace cardemu
