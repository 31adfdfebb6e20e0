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
    // A TCP port from text (1 to 65535, nothing else).
    static bool parsePort(const char* text, uint16_t& port);

    // Port 0 or kDefaultPort: $VPCD_PORT when set (a private pcscd beside the test), else kDefaultPort.
    explicit VpcdClient(std::shared_ptr<Card> card, uint16_t port = 0);
    ~VpcdClient();
    VpcdClient(const VpcdClient&) = delete;
    VpcdClient& operator=(const VpcdClient&) = delete;

    // Connects to the driver; false when it does not accept (no pcscd with vpcd).
    bool insert(int timeoutMs = 5000);
    // Inserts the card and waits until PC/SC shows it in the reader, putting it in again when
    // pcscd misses it; false when it is not seen within the time.
    bool insertAndWait(const std::string& reader, std::chrono::milliseconds timeout);
    void remove();
    bool inserted() const { return m_fd.load() >= 0; }
    Card& card() { return *m_card; }

private:
    void serve(int fd);

    std::shared_ptr<Card> m_card;
    uint16_t m_port;
    std::atomic<int> m_fd{-1};
    // The driver has talked to this client since its insertion (a card the reader shows may
    // still be an earlier client's, not yet gone).
    std::atomic<bool> m_contacted{false};
    std::thread m_thread;
};

// A card put into the reader for as long as the object lives: inserted and seen by PC/SC in the
// reader when present() is true; on destruction removed, and PC/SC shows the reader empty again.
class VpcdCardInReader {
public:
    VpcdCardInReader(std::shared_ptr<Card> card, std::string reader, uint16_t port);
    ~VpcdCardInReader();
    VpcdCardInReader(const VpcdCardInReader&) = delete;
    VpcdCardInReader& operator=(const VpcdCardInReader&) = delete;
    bool present() const { return m_present; }

private:
    VpcdClient m_client;
    std::string m_reader;
    bool m_present = false;
};

}  // namespace cardemu
