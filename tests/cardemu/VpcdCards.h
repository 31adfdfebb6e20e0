// The cards the vpcd tool (cardemu-vpcd) puts into the virtual reader, by name, and the counter
// that measures what a client's operation costs on the card.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cardemu/Card.h"

namespace cardemu {

// The user PIN of the plain ISO card row. Distinct enough that finding it in a log is a leak and
// not a time stamp or an address. The PKCS#15 card's PINs are in Pkcs15TestCard.h.
inline constexpr char kIsoCardPin[] = "648219";

struct ApduCounts {
    uint64_t apdus = 0;
    uint64_t bytesSent = 0;      // command bytes, to the card
    uint64_t bytesReceived = 0;  // answer bytes with their status word
};

// Forwards every call to the card it wraps and counts the APDUs and their bytes.
class CountingCard : public Card {
public:
    explicit CountingCard(std::shared_ptr<Card> inner) : m_inner(std::move(inner)) {}

    Bytes atr() const override { return m_inner->atr(); }
    uint32_t protocols() const override { return m_inner->protocols(); }
    Bytes process(const Bytes& apdu) override;
    void powerOn() override { m_inner->powerOn(); }
    void powerOff() override { m_inner->powerOff(); }
    void reset() override { m_inner->reset(); }

    ApduCounts counts() const;
    // Zeroes the counts and forgets the headers.
    void clearCounts();
    // CLA INS P1 P2 of each command since the counts were cleared, as hex: never the data, which
    // may hold a PIN.
    std::vector<std::string> headers() const;
    // Each command as a line: its header, the file a SELECT names or the length of any other
    // command's data, and the status word of the answer.
    std::vector<std::string> lines() const;

private:
    std::shared_ptr<Card> m_inner;
    std::atomic<uint64_t> m_apdus{0};
    std::atomic<uint64_t> m_sent{0};
    std::atomic<uint64_t> m_received{0};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_headers;
    std::vector<std::string> m_lines;
};

// The card rows by name ("pkcs15": the PKCS#15 test card; "veritra": the maker's line, see
// VeritraTestCard.h; "iso": a plain ISO card no card service knows, user PIN kIsoCardPin; "piv"
// and "piv-t0": the PIV card of PivTestCard.h on T=1 and on T=0; "piv-retired5", "piv-retired10"
// and "piv-retired20": the "piv" card with that many retired keys; "piv-ac", "piv-noapt",
// "piv-short", "piv-short-t0", "piv-atrinfo", "piv-gzip", "piv-global", "piv-retired", "piv-6a80",
// "piv-6a81", "piv-nodisc" and "piv-61xx": the NIST card with one trait of the field's cards each
// (PivTestCard::Shape); "piv-field", "piv-field-ext" and "piv-field-t0": the NIST card as most
// of the field's come (no READ BINARY, a CHUID signed by its issuer, short APDUs only on T=1 and
// T=0, or with extended lengths); "piv-nochuid" and "piv-nochuid-6a80": "piv-field" without a
// CHUID, answered 6A82 or 6A80; "piv-nostatus-6700", "piv-nostatus-6a80" and their "-ext" forms:
// "piv-field" (extended: "piv-field-ext") answering the PIN status query 6700 or 6A80;
// "piv-short-nofiles" (and "-ec", the same for a bench order): "piv-short" without the
// files 2 and 3;
// "piv-6986", "piv-empty", "piv-ccc-6a80", "piv-chuid-empty": "piv-field" with READ BINARY
// answered 6986, absent objects answered 9000 without data, no card capability container
// (absent objects answered 6A80), an emptied CHUID (53 00); "piv-kwe": its KWE edition, with
// the card-management key among its credentials; "ebadge": its e-Badge flavour; "piv-sm" and
// "piv-sm2": the two PIV cards with secure messaging of PivSmCard.h (one ATR, their own keys);
// "piv-sm-refused": the first of them refusing every key establishment; "piv-sm-signer-refused":
// the card whose signer is no content signer (PivSmCard number 4);
// "iasecc": the IAS-ECC card with its PKCS#15 application, IasEccCard::withPkcs15(); "iasecc-admin":
// the one the manager administers, with its test administration key, IasEccCard::administered()
// (cardemu-vpcd --admin-key prints that key as the manager's key file holds it); "notary": its
// notary flavour, IasEccCard::notary(); "icao": the combined ICAO card with its travel-document
// application, behind PACE, CombinedIcaoCard.h); the first is the default.
std::vector<std::string> vpcdCardNames();
// A new card of that row, or null for an unknown name. fixtures is the PKCS#15 card's key and
// certificate directory (empty: its default). Throws when the fixtures cannot be read.
std::shared_ptr<Card> makeVpcdCard(const std::string& name, const std::string& fixtures = {});

}  // namespace cardemu
