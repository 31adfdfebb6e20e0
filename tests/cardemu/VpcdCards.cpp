#include "cardemu/VpcdCards.h"

#include <cstdio>
#include <functional>
#include <utility>

#include "cardemu/IasEccCard.h"
#include "cardemu/Pkcs15TestCard.h"
#include "cardemu/PivSmCard.h"
#include "cardemu/PivTestCard.h"
#include "cardemu/VeritraTestCard.h"
#include "cardemu/CombinedIcaoCard.h"
#include "cardemu/TravelDocumentCard.h"

namespace cardemu {

Bytes CountingCard::process(const Bytes& apdu) {
    Bytes answer = m_inner->process(apdu);
    m_apdus.fetch_add(1);
    m_sent.fetch_add(apdu.size());
    m_received.fetch_add(answer.size());
    char header[12] = "?";
    if (apdu.size() >= 4) std::snprintf(header, sizeof header, "%02X%02X%02X%02X", apdu[0], apdu[1], apdu[2], apdu[3]);
    std::string line = header;
    // A SELECT's data names a file and a GET DATA's (CB) its tag list: both are shown; any
    // other command's data only by its length.
    if (apdu.size() > 5 && (apdu[1] == 0xA4 || apdu[1] == 0xCB)) {
        line += " ";
        // Lc in one byte, or in three (extended length: 00 and two bytes).
        const bool extended = apdu[4] == 0 && apdu.size() > 7;
        const std::size_t from = extended ? 7 : 5;
        const std::size_t lc = extended ? std::size_t{apdu[5]} << 8 | apdu[6] : apdu[4];
        for (std::size_t i = from; i < apdu.size() && i < from + lc; ++i) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", apdu[i]);
            line += hex;
        }
    } else if (apdu.size() > 5) {
        line += " +" + std::to_string(apdu.size() - 5);
    }
    if (answer.size() >= 2) {
        char sw[8];
        std::snprintf(sw, sizeof sw, " %02X%02X", answer[answer.size() - 2], answer[answer.size() - 1]);
        line += " ->";
        line += sw;
    }
    // Lc or Le in the extended form.
    if (apdu.size() > 5 && apdu[4] == 0) line += " ext";
    std::lock_guard<std::mutex> lock(m_mutex);
    m_headers.emplace_back(header);
    m_lines.push_back(std::move(line));
    return answer;
}

ApduCounts CountingCard::counts() const {
    return {m_apdus.load(), m_sent.load(), m_received.load()};
}

std::vector<std::string> CountingCard::headers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_headers;
}

std::vector<std::string> CountingCard::lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

void CountingCard::clearCounts() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_headers.clear();
        m_lines.clear();
    }
    m_apdus = 0;
    m_sent = 0;
    m_received = 0;
}

namespace {

using Factory = std::function<std::shared_ptr<Card>(const std::string& fixtures)>;

std::shared_ptr<Card> retiredPiv(unsigned count, const std::string& fixtures) {
    auto card = std::make_shared<PivTestCard>(IsoCard::Protocol::T1, PivTestCard::Flavour::Npivp, fixtures);
    card->setRetiredKeys(count);
    return card;
}

std::shared_ptr<Card> fieldPiv(IsoCard::Protocol protocol, const PivTestCard::Shape& shape,
                               const std::string& fixtures) {
    return std::make_shared<PivTestCard>(protocol, PivTestCard::Flavour::Nist, shape, fixtures);
}

PivTestCard::Shape algorithmsApt() {
    PivTestCard::Shape shape;
    shape.apt = PivTestCard::Shape::Apt::Algorithms;
    return shape;
}

PivTestCard::Shape noApt() {
    PivTestCard::Shape shape;
    shape.apt = PivTestCard::Shape::Apt::None;
    return shape;
}

PivTestCard::Shape shortOnly() {
    PivTestCard::Shape shape;
    shape.extendedLength = false;
    return shape;
}

// The PIV card as most of the field's come: short APDUs only, no READ BINARY, a CHUID signed by
// its issuer.
PivTestCard::Shape fieldDefault(bool extended) {
    PivTestCard::Shape shape;
    shape.extendedLength = extended;
    shape.noBinary = true;
    shape.signedChuid = true;
    return shape;
}

// A freshly personalised card of that shape: no CHUID, its absence answered as the shape says.
std::shared_ptr<Card> withoutChuid(uint16_t absentAnswer, const std::string& fixtures) {
    PivTestCard::Shape shape = fieldDefault(false);
    shape.absentAnswer = absentAnswer;
    auto card = std::make_shared<PivTestCard>(IsoCard::Protocol::T1, PivTestCard::Flavour::Nist, shape, fixtures);
    card->removeObject(0x5FC102);
    return card;
}

// The field's default shape on T=1 with one answer of older or other card operating systems:
// extended lengths or not, then a change of the shape and of the card.
Factory fieldWith(bool extended, void (*trait)(PivTestCard::Shape&), void (*change)(PivTestCard&) = nullptr) {
    return [extended, trait, change](const std::string& fixtures) {
        PivTestCard::Shape shape = fieldDefault(extended);
        if (trait) trait(shape);
        auto card = std::make_shared<PivTestCard>(IsoCard::Protocol::T1, PivTestCard::Flavour::Nist, shape, fixtures);
        if (change) change(*card);
        return card;
    };
}

// The NIST card on T=1 with the trait that sets its shape.
Factory shaped(void (*trait)(PivTestCard::Shape&)) {
    return [trait](const std::string& fixtures) {
        PivTestCard::Shape shape;
        trait(shape);
        return fieldPiv(IsoCard::Protocol::T1, shape, fixtures);
    };
}

// No card capabilities in the answer to reset; EF.ATR/INFO offers command chaining and extended
// lengths (47) up to 1024 bytes of command and 1026 of response APDU (7F66).
PivTestCard::Shape atrInfoLengths() {
    PivTestCard::Shape shape;
    shape.atrInfo = {0x47, 0x03, 0x80, 0x00, 0xC0, 0x7F, 0x66, 0x08, 0x02, 0x02,
                     0x04, 0x00, 0x02, 0x02, 0x04, 0x02};
    shape.maxCommand = 1024;
    shape.maxResponse = 1026;
    return shape;
}

const std::vector<std::pair<std::string, Factory>>& rows() {
    static const std::vector<std::pair<std::string, Factory>> table = {
        {"pkcs15",
         [](const std::string& fixtures) {
             return std::make_shared<Pkcs15TestCard>(fixtures.empty() ? Pkcs15TestCard::defaultFixtures() : fixtures);
         }},
        {"veritra",
         [](const std::string& fixtures) {
             return std::make_shared<VeritraTestCard>(fixtures.empty() ? VeritraTestCard::defaultFixtures() : fixtures);
         }},
        {"iso",
         [](const std::string&) {
             auto card = std::make_shared<IsoCard>(IsoCard::Protocol::T1);
             const std::string pin = kIsoCardPin;
             card->setPin(Bytes(pin.begin(), pin.end()));
             // No application answers a SELECT by name: no card service takes it.
             card->setNoApplications(true);
             return card;
         }},
        {"piv",
         [](const std::string& fixtures) {
             return std::make_shared<PivTestCard>(IsoCard::Protocol::T1, PivTestCard::Flavour::Npivp, fixtures);
         }},
        // Key histories of 5, 10 and 20 retired keys (the bench's rows of cost per key).
        {"piv-retired5", [](const std::string& fixtures) { return retiredPiv(5, fixtures); }},
        {"piv-retired10", [](const std::string& fixtures) { return retiredPiv(10, fixtures); }},
        {"piv-retired20", [](const std::string& fixtures) { return retiredPiv(20, fixtures); }},
        {"piv-t0",
         [](const std::string& fixtures) {
             return std::make_shared<PivTestCard>(IsoCard::Protocol::T0, PivTestCard::Flavour::Npivp, fixtures);
         }},
        // PIV cards as they come from the field: the NIST application with one trait each.
        {"piv-ac", [](const std::string& fixtures) { return fieldPiv(IsoCard::Protocol::T1, algorithmsApt(), fixtures); }},
        {"piv-noapt", [](const std::string& fixtures) { return fieldPiv(IsoCard::Protocol::T1, noApt(), fixtures); }},
        {"piv-short", [](const std::string& fixtures) { return fieldPiv(IsoCard::Protocol::T1, shortOnly(), fixtures); }},
        {"piv-short-t0",
         [](const std::string& fixtures) { return fieldPiv(IsoCard::Protocol::T0, shortOnly(), fixtures); }},
        {"piv-atrinfo",
         [](const std::string& fixtures) { return fieldPiv(IsoCard::Protocol::T1, atrInfoLengths(), fixtures); }},
        {"piv-gzip", shaped([](PivTestCard::Shape& s) { s.compressed = true; })},
        {"piv-global", shaped([](PivTestCard::Shape& s) { s.globalPin = true; })},
        {"piv-retired", shaped([](PivTestCard::Shape& s) { s.retired = true; })},
        // Objects the card lacks answered as a tag it does not know (6A80) or a function it does
        // not support (6A81); the discovery object present but empty; every answer with data
        // held back with 61xx.
        {"piv-6a80", shaped([](PivTestCard::Shape& s) { s.absentAnswer = 0x6A80; })},
        {"piv-6a81", shaped([](PivTestCard::Shape& s) { s.absentAnswer = 0x6A81; })},
        {"piv-nodisc", shaped([](PivTestCard::Shape& s) { s.emptyDiscovery = true; })},
        {"piv-61xx", shaped([](PivTestCard::Shape& s) { s.heldBack = true; })},
        // The field's default shape on T=1 (short, and with extended lengths) and T=0; the same
        // without a CHUID (absent as 6A82, or as a tag the card does not know).
        {"piv-field", [](const std::string& fixtures) { return fieldPiv(IsoCard::Protocol::T1, fieldDefault(false), fixtures); }},
        {"piv-field-ext",
         [](const std::string& fixtures) { return fieldPiv(IsoCard::Protocol::T1, fieldDefault(true), fixtures); }},
        {"piv-field-t0",
         [](const std::string& fixtures) { return fieldPiv(IsoCard::Protocol::T0, fieldDefault(false), fixtures); }},
        // That card on T=0 giving at most 240 bytes an answer: a 256-byte signature comes in 240,
        // then the 24 the card announces (61 18).
        {"piv-field-t0-240",
         [](const std::string& fixtures) {
             PivTestCard::Shape shape = fieldDefault(false);
             shape.maxResponse = 242;
             return fieldPiv(IsoCard::Protocol::T0, shape, fixtures);
         }},
        {"piv-nochuid", [](const std::string& fixtures) { return withoutChuid(0x6A82, fixtures); }},
        {"piv-nochuid-6a80", [](const std::string& fixtures) { return withoutChuid(0x6A80, fixtures); }},
        // That shape answering the PIN status query (VERIFY without data) 6700 or 6A80, as cards
        // made before the query do; READ BINARY answered 6986; the objects it has not answered
        // 9000 without data; its card capability container answered 6A80; its CHUID emptied
        // (53 00).
        {"piv-nostatus-6700", fieldWith(false, [](PivTestCard::Shape& s) { s.pinStatusAnswer = 0x6700; })},
        {"piv-nostatus-6a80", fieldWith(false, [](PivTestCard::Shape& s) { s.pinStatusAnswer = 0x6A80; })},
        {"piv-nostatus-6700-ext", fieldWith(true, [](PivTestCard::Shape& s) { s.pinStatusAnswer = 0x6700; })},
        {"piv-nostatus-6a80-ext", fieldWith(true, [](PivTestCard::Shape& s) { s.pinStatusAnswer = 0x6A80; })},
        {"piv-short-nofiles", shaped([](PivTestCard::Shape& s) {
             s.extendedLength = false;
             s.noFiles = true;
         })},
        {"piv-short-nofiles-ec", shaped([](PivTestCard::Shape& s) {
             s.extendedLength = false;
             s.noFiles = true;
         })},
        {"piv-6986", fieldWith(false, [](PivTestCard::Shape& s) { s.binaryAnswer = 0x6986; })},
        {"piv-empty", fieldWith(false, [](PivTestCard::Shape& s) { s.absentAnswer = 0x9000; })},
        {"piv-ccc-6a80", fieldWith(false, [](PivTestCard::Shape& s) { s.absentAnswer = 0x6A80; },
                                   [](PivTestCard& c) { c.removeObject(0x5FC107); })},
        {"piv-chuid-empty", fieldWith(false, nullptr, [](PivTestCard& c) { c.setObject(0x5FC102, {}); })},
        // The field's shape with one certificate, 9E's: the containers of 9A, 9C and 9D absent.
        {"piv-field-9e", fieldWith(false, nullptr,
                                   [](PivTestCard& c) {
                                       for (uint32_t tag : {0x5FC105u, 0x5FC10Au, 0x5FC10Bu}) c.removeObject(tag);
                                   })},
        // Short lengths only and a 31 KB certificate in 9A: its answer comes in 124 GET RESPONSE rounds.
        {"piv-bigcert", shaped([](PivTestCard::Shape& s) {
             s.extendedLength = false;
             s.largeCertificate = 31 * 1024;
         })},
        {"piv-sm", [](const std::string& fixtures) { return std::make_shared<PivSmCard>(1, fixtures); }},
        {"piv-sm2", [](const std::string& fixtures) { return std::make_shared<PivSmCard>(2, fixtures); }},
        // An OPACITY offer without the channel: the suite announced, every key establishment refused.
        {"piv-sm-refused",
         [](const std::string& fixtures) {
             auto card = std::make_shared<PivSmCard>(1, fixtures);
             card->setChannelRefused(true);
             return card;
         }},
        // A signer the trust rules refuse: a PIV Authentication certificate, no content signer.
        {"piv-sm-signer-refused",
         [](const std::string& fixtures) { return std::make_shared<PivSmCard>(4, fixtures); }},
        {"ebadge",
         [](const std::string& fixtures) {
             return std::make_shared<PivTestCard>(IsoCard::Protocol::T1, PivTestCard::Flavour::EBadge, fixtures);
         }},
        // The e-Badge card as it leaves the factory: its card status says new.
        {"ebadge-new",
         [](const std::string& fixtures) {
             auto card = std::make_shared<PivTestCard>(IsoCard::Protocol::T1, PivTestCard::Flavour::EBadge, fixtures);
             card->setObject(0xD2, {0xA1, 0x63, 0x63, 0x73, 0x64, 0xA1, 0x62, 0x6E, 0x63, 0xF5});
             return card;
         }},
        {"piv-kwe",
         [](const std::string& fixtures) {
             return std::make_shared<PivTestCard>(IsoCard::Protocol::T1, PivTestCard::Flavour::Kwe, fixtures);
         }},
        {"icao", [](const std::string&) { return CombinedIcaoCard::specimenChip(); }},
        // Under the AID of the generic IAS-ECC row of the card recognition.
        {"iasecc",
         [](const std::string&) {
             return IasEccCard::withPkcs15({0xA0, 0x00, 0x00, 0x09, 0x5E, 0x01, 0x08, 0x00, 0x07, 0x00, 0x00, 0xFE,
                                            0x00, 0x00, 0x01, 0x00});
         }},
        // The card the manager administers (its initialisation wizard): the IAS-ECC card with
        // the serial, PIN-policy file and test administration key of IasEccCard::administered().
        {"iasecc-admin", [](const std::string&) { return IasEccCard::administered(); }},
        // Under the AID of the notary rows of the card recognition.
        {"notary",
         [](const std::string&) {
             return IasEccCard::notary({0xA0, 0x00, 0x00, 0x09, 0x5E, 0x03, 0x0C, 0x60, 0x00, 0x00, 0x00, 0xFE,
                                        0x00, 0x00, 0x05, 0x00});
         }},
    };
    return table;
}

}  // namespace

std::vector<std::string> vpcdCardNames() {
    std::vector<std::string> names;
    for (const auto& row : rows()) names.push_back(row.first);
    return names;
}

std::shared_ptr<Card> makeVpcdCard(const std::string& name, const std::string& fixtures) {
    for (const auto& row : rows())
        if (row.first == name) return row.second(fixtures);
    return nullptr;
}

}  // namespace cardemu
