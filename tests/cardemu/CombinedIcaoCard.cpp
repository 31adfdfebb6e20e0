#include "cardemu/CombinedIcaoCard.h"

#include "cardemu/PaceCard.h"
#include "cardemu/PersonalDataCard.h"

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

// The command again as bytes, short form (what the LDS application is sent fits in it).
Bytes encode(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data, bool hasLe, std::size_t le) {
    Bytes apdu = {cla, ins, p1, p2};
    if (!data.empty()) {
        apdu.push_back(static_cast<uint8_t>(data.size()));
        apdu.insert(apdu.end(), data.begin(), data.end());
    }
    if (hasLe) apdu.push_back(static_cast<uint8_t>(le >= 256 ? 0 : le));
    return apdu;
}

}  // namespace

const Bytes CombinedIcaoCard::kAppletAid = {0xA0, 0x00, 0x00, 0x09, 0x5E, 0x01, 0x08, 0x70,
                                            0x0A, 0x10, 0x00, 0xFE, 0x00, 0x00, 0x04, 0x00};
const Bytes CombinedIcaoCard::kAtr = {0x3B, 0x7F, 0x00, 0x00, 0x81, 0x31, 0xFE, 0x45, 0x80, 0x73, 0x84, 0x21,
                                      0xE0, 0x55, 0x03, 0x11, 0x00, 0x00, 0x00, 0x83, 0x0A, 0x90, 0x00, 0xAA};

std::shared_ptr<Card> CombinedIcaoCard::specimenChip() {
    const PersonalDataCard::Holder holder = PersonalDataCard::td3Holder();
    auto card = std::make_shared<CombinedIcaoCard>();
    card->lds().setDataGroup(1, PersonalDataCard::dg1(holder.mrz));
    card->lds().setDataGroup(2, PersonalDataCard::dg2(TravelDocumentCard::specimenFace()));
    card->lds().setDataGroup(3, PersonalDataCard::dg3(holder.finger));
    PaceCard::Config config;
    config.passwords = {{2, TravelDocumentCard::kCan}};
    config.announced = {2};
    return std::make_shared<PaceCard>(config, card);
}

const Bytes CombinedIcaoCard::kUniqueNumber = {0x04, 0x51, 0x9A, 0x3C, 0x21, 0x70, 0x80};

CombinedIcaoCard::CombinedIcaoCard() : Pkcs15TestCard(defaultFixtures(), {}, kSerialNumber, kUniqueNumber) {
    nameMf(kAppletAid);
    putObject(0xDF66, {0x00, 0x00, 0x00, 0x00, 0x02, 0x05, 0x00, 0x00, 0x00, 0x00});
}

Bytes CombinedIcaoCard::execute(const Command& c) {
    if (c.ins == 0xA4)
        m_inLds = c.p1 == 0x04 && (c.data == TravelDocumentCard::kAppletAid || c.data == TravelDocumentCard::kLdsAid);
    if (m_inLds && (c.ins == 0xA4 || c.ins == 0xB0 || c.ins == 0xB1))
        return m_lds.process(encode(c.cla, c.ins, c.p1, c.p2, c.data, c.hasLe, c.le));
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
        // The base card reads 00 as its indicator, before a cryptogram as before a point; the
        // cryptogram itself may start with any byte, 81 included.
        Command translated = c;
        translated.data[0] = 0x00;
        return Pkcs15TestCard::execute(translated);
    }
    return Pkcs15TestCard::execute(c);
}

}  // namespace cardemu
