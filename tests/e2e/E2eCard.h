// The cards the end-to-end tests put into the vpcd reader, by name, and the counter that
// measures what a client's operation costs on the card.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cardemu/Card.h"

namespace corvex::e2e {

// The user PIN of every end-to-end card. Distinct enough that finding it in a log is a leak and
// not a time stamp or an address.
inline constexpr char kUserPin[] = "648219";

struct ApduCounts {
    uint64_t apdus = 0;
    uint64_t bytesSent = 0;      // command bytes, to the card
    uint64_t bytesReceived = 0;  // answer bytes with their status word
};

// Forwards every call to the card it wraps and counts the APDUs and their bytes.
class CountingCard : public cardemu::Card {
public:
    explicit CountingCard(std::shared_ptr<cardemu::Card> inner) : m_inner(std::move(inner)) {}

    cardemu::Bytes atr() const override { return m_inner->atr(); }
    uint32_t protocols() const override { return m_inner->protocols(); }
    cardemu::Bytes process(const cardemu::Bytes& apdu) override;
    void powerOn() override { m_inner->powerOn(); }
    void powerOff() override { m_inner->powerOff(); }
    void reset() override { m_inner->reset(); }

    ApduCounts counts() const;
    // Zeroes the counts and forgets the headers.
    void clearCounts();
    // CLA INS P1 P2 of each command since the counts were cleared, as hex: never the data, which
    // may hold a PIN.
    std::vector<std::string> headers() const;

private:
    std::shared_ptr<cardemu::Card> m_inner;
    std::atomic<uint64_t> m_apdus{0};
    std::atomic<uint64_t> m_sent{0};
    std::atomic<uint64_t> m_received{0};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_headers;
};

// The card personalities by name; the first is the default.
std::vector<std::string> cardNames();
// A new card of that name with the end-to-end PIN, or null for an unknown name.
std::shared_ptr<cardemu::Card> makeCard(const std::string& name);

}  // namespace corvex::e2e
