// libFuzzer target over the PKCS#15 analysis: the input gives the directory files of a PKCS#15
// card, the card emulator serves them as a file system, and the service analyses it and reads its
// public keys.
//
// Input: one slice per file, in the order of kFiles, each a two-byte length and that many bytes;
// a length of FFFF (or a slice the input has no bytes for) keeps the bench card's own file. A
// slice gets the outer framing of its file (EF.DIR a '61' record, EF.TokenInfo a '30' sequence);
// the object directories and the profile information are the slice as it stands.
#include <cstdint>
#include <string>
#include <vector>

#include "cardemu/CardStack.h"
#include "cardemu/Pkcs15TestCard.h"
#include "cardemu/ServiceReads.h"
#include "chipcore/card/pkcs15service/PKCS15Service.h"

namespace {

using Bytes = std::vector<uint8_t>;
using cardemu::Pkcs15TestCard;

struct File {
    uint16_t fid;
    uint8_t outerTag;  // 0: none
};

const File kFiles[] = {{0x2F00, 0x61}, {0x5031, 0}, {0x5032, 0x30}, {0x4401, 0}, {0x4402, 0},
                       {0x4403, 0},    {0x4404, 0}, {0x4405, 0},    {0xEE00, 0}};

Bytes framed(uint8_t tag, const Bytes& value) {
    if (tag == 0) return value;
    Bytes out;
    cardemu::FileSystemCard::appendTlv(out, tag, value);
    return out;
}

// The bench card's files, read once.
const Pkcs15TestCard& bench() {
    static const Pkcs15TestCard card;
    return card;
}

cardemu::FileSystemCard::FilePath pathOf(uint16_t fid) {
    if (fid == 0x2F00) return {fid};
    return {Pkcs15TestCard::kDf, fid};
}

class FuzzedCard : public cardemu::FileSystemCard {
public:
    Bytes atr() const override { return Pkcs15TestCard::kAtr; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const Pkcs15TestCard& defaults = bench();
    FuzzedCard card;
    card.nameMf(Pkcs15TestCard::kAppletAid);
    card.addDf({}, Pkcs15TestCard::kDf, Pkcs15TestCard::kApplicationAid);
    std::size_t at = 0;
    for (const File& f : kFiles) {
        Bytes content = defaults.content(pathOf(f.fid));
        if (at + 2 <= size) {
            const std::size_t n = (static_cast<std::size_t>(data[at]) << 8) | data[at + 1];
            at += 2;
            if (n != 0xFFFF) {
                const std::size_t take = n < size - at ? n : size - at;
                content = framed(f.outerTag, Bytes(data + at, data + at + take));
                at += take;
            }
        }
        if (f.fid == 0x2F00) {
            card.addEf({}, f.fid, content);
        } else if (!content.empty() || f.fid != 0xEE00) {
            card.addEf({Pkcs15TestCard::kDf}, f.fid, content);
        }
    }
    for (uint16_t fid : {0x4601, 0x4602, 0x4701}) card.addEf({Pkcs15TestCard::kDf}, fid, defaults.content(pathOf(fid)));
    card.addPin(0x82, Bytes(8, 0xFF), 3);
    card.addPin(0x81, Bytes(8, 0xFF), 3, 0x82);

    cardemu::CardStack stack(card);
    chipcore::card::PKCS15Service service(&stack, chipcore::iso7816::Aid(Pkcs15TestCard::kAppletAid), {},
                                          chipcore::card::CardProfile::Generic);
    service.analyseCardContent();
    std::string label;
    service.getTokenLabel(label);
    std::vector<uint8_t> stamp;
    service.getLastUpdate(stamp, true);
    cardemu::readPublicKeys(service);
    return 0;
}
