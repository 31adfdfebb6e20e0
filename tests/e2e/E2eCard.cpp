/*
 * Wraps an emulated card to record what a client sends it, and makes such cards by name. One table
 * drives both the list of names and the lookup, so a new row appears in both, and each successful
 * lookup runs the row's factory to build a fresh card. The headers sit behind a mutex, while the
 * totals are atomics.
 */
#include "e2e/E2eCard.h"

#include <cstdio>
#include <functional>
#include <utility>

namespace corvex::e2e {

cardemu::Bytes CountingCard::process(const cardemu::Bytes& apdu) {
    // Runs outside the lock, so reading the headers does not wait for the card.
    cardemu::Bytes answer = m_inner->process(apdu);
    m_apdus.fetch_add(1);
    m_sent.fetch_add(apdu.size());
    m_received.fetch_add(answer.size());
    // Four bytes make eight hex digits and a terminator, which fit in 12. A command shorter than
    // four bytes is listed as "?", so the list still gains one entry for it.
    char header[12] = "?";
    if (apdu.size() >= 4) std::snprintf(header, sizeof header, "%02X%02X%02X%02X", apdu[0], apdu[1], apdu[2], apdu[3]);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_headers.emplace_back(header);
    return answer;
}

ApduCounts CountingCard::counts() const {
    return {m_apdus.load(), m_sent.load(), m_received.load()};
}

std::vector<std::string> CountingCard::headers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_headers;
}

void CountingCard::clearCounts() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_headers.clear();
    }
    m_apdus = 0;
    m_sent = 0;
    m_received = 0;
}

namespace {

using Factory = std::function<std::shared_ptr<cardemu::Card>()>;

// One row per personality. The PKCS#15 test card joins here when its emulator exists.
const std::vector<std::pair<std::string, Factory>>& cards() {
    static const std::vector<std::pair<std::string, Factory>> table = {
        {"iso",
         [] {
             auto card = std::make_shared<cardemu::IsoCard>(cardemu::IsoCard::Protocol::T1);
             const std::string pin = kUserPin;
             card->setPin(cardemu::Bytes(pin.begin(), pin.end()));
             card->setNoApplications(true);
             return card;
         }},
    };
    return table;
}

}  // namespace

std::vector<std::string> cardNames() {
    std::vector<std::string> names;
    for (const auto& row : cards()) names.push_back(row.first);
    return names;
}

std::shared_ptr<cardemu::Card> makeCard(const std::string& name) {
    for (const auto& row : cards())
        if (row.first == name) return row.second();
    return nullptr;
}

}  // namespace corvex::e2e
