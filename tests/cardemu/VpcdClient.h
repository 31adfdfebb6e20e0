// Puts an emulated card into a vpcd virtual reader of a real pcscd: the client connects to the
// driver's TCP port (the card is inserted) and answers its frames until it disconnects (removed).
// Frames: 2-byte big-endian length, then the payload. One byte is a control code (0 power off,
// 1 power on, 2 reset, 4 get ATR); anything longer is an APDU.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "cardemu/Card.h"

namespace cardemu {

class VpcdClient {
public:
    static constexpr uint16_t kDefaultPort = 35963;  // reader "Virtual PCD 00 00"
    static constexpr const char* kDefaultReader = "Virtual PCD 00 00";

    // Waits until pcscd reports the reader with or without a card.
    static bool waitForCard(const std::string& reader, bool present, std::chrono::milliseconds timeout);

    // VPCD_PORT when it names a port (a private pcscd beside others), else kDefaultPort.
    static uint16_t defaultPort();
    explicit VpcdClient(std::shared_ptr<Card> card, uint16_t port = defaultPort());
    ~VpcdClient();
    VpcdClient(const VpcdClient&) = delete;
    VpcdClient& operator=(const VpcdClient&) = delete;

    // Connects to the driver; false when it does not accept (no pcscd with vpcd).
    bool insert(int timeoutMs = 5000);
    void remove();
    bool inserted() const { return m_fd.load() >= 0; }
    Card& card() { return *m_card; }

private:
    void serve(int fd);

    std::shared_ptr<Card> m_card;
    uint16_t m_port;
    std::atomic<int> m_fd{-1};
    std::thread m_thread;
};

}  // namespace cardemu
