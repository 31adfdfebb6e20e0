#include "e2e/E2eCard.h"

#include <PCSC/winscard.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>

namespace corvex::e2e {

cardemu::Bytes CountingCard::process(const cardemu::Bytes& apdu) {
    cardemu::Bytes answer = m_inner->process(apdu);
    m_apdus.fetch_add(1);
    m_sent.fetch_add(apdu.size());
    m_received.fetch_add(answer.size());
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

// 1 when the reader shows a card, 0 when it shows none, -1 when there is no such reader.
int cardPresent(const std::string& prefix) {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return -1;
    int result = -1;
    DWORD length = 0;
    if (SCardListReaders(context, nullptr, nullptr, &length) == SCARD_S_SUCCESS && length > 0) {
        std::vector<char> names(length, '\0');
        if (SCardListReaders(context, nullptr, names.data(), &length) == SCARD_S_SUCCESS) {
            for (const char* p = names.data(); *p != '\0'; p += std::strlen(p) + 1) {
                if (std::string(p).rfind(prefix, 0) != 0) continue;
                SCARD_READERSTATE state{};
                state.szReader = p;
                state.dwCurrentState = SCARD_STATE_UNAWARE;
                if (SCardGetStatusChange(context, 0, &state, 1) == SCARD_S_SUCCESS)
                    result = (state.dwEventState & SCARD_STATE_PRESENT) ? 1 : 0;
                break;
            }
        }
    }
    SCardReleaseContext(context);
    return result;
}

using Factory = std::function<std::shared_ptr<cardemu::Card>()>;

// One row per personality. The PKCS#15 test card joins here when its emulator exists.
const std::vector<std::pair<std::string, Factory>>& cards() {
    static const std::vector<std::pair<std::string, Factory>> table = {
        {"iso",
         [] {
             auto card = std::make_shared<cardemu::IsoCard>(cardemu::IsoCard::Protocol::T1);
             const std::string pin = kUserPin;
             card->setPin(cardemu::Bytes(pin.begin(), pin.end()));
             return card;
         }},
    };
    return table;
}

}  // namespace

bool waitForCard(const std::string& readerPrefix, bool present, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        if (cardPresent(readerPrefix) == (present ? 1 : 0)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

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
