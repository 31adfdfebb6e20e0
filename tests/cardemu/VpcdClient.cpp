/*
 * Bridges a card object to a running pcscd over a loopback TCP connection. Connecting starts a
 * thread that reads length-prefixed frames, hands them to the card and sends back its answers;
 * calls into the card from here run on that thread. The calling thread meanwhile asks PC/SC what
 * the reader shows, and two atomics link the sides: the socket descriptor, -1 when there is none,
 * and a flag raised by the first complete frame. Taking the card out ends the thread before the
 * descriptor is closed, so a later insertion starts afresh.
 */
#include "cardemu/VpcdClient.h"

#include <cstdlib>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <PCSC/winscard.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace cardemu {

namespace {

// Fills all n bytes, as recv may return fewer. False on an error or when the peer closes, and the
// buffer may then be partly written.
bool readAll(int fd, uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        // The driver writes a frame's length and its payload apart: an acknowledgement delayed
        // here holds its second write back for the delayed-ACK time (40 ms) on every APDU.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof(one));
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool writeAll(int fd, const uint8_t* p, std::size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; a SIGPIPE would
        // by default end the process.
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool sendFrame(int fd, const Bytes& payload) {
    // Two bytes carry lengths up to 65535: a 258-byte answer starts with 01 02. Length and payload
    // share one buffer, so they are not written apart.
    Bytes frame = {static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
    frame.insert(frame.end(), payload.begin(), payload.end());
    return writeAll(fd, frame.data(), frame.size());
}

}  // namespace

namespace {

// Port 0 or the default reader's port: the one a private pcscd gives in VPCD_PORT, else the default.
uint16_t portOf(uint16_t port) {
    if (port != 0 && port != VpcdClient::kDefaultPort) return port;
    uint16_t given = VpcdClient::kDefaultPort;
    // The result can be ignored because parsePort leaves the port untouched when it fails.
    VpcdClient::parsePort(std::getenv("VPCD_PORT"), given);
    return given;
}

}  // namespace

VpcdClient::VpcdClient(std::shared_ptr<Card> card, uint16_t port) : m_card(std::move(card)), m_port(portOf(port)) {}

VpcdClient::~VpcdClient() {
    remove();
}

bool VpcdClient::insert(int timeoutMs) {
    if (inserted()) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(m_port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            // Cleared before the thread starts; afterwards it could wipe out a contact that
            // serve() has just recorded.
            m_contacted = false;
            m_fd = fd;
            m_thread = std::thread([this, fd] { serve(fd); });
            return true;
        }
        ::close(fd);
        // Checked after the attempt, so even a timeout of 0 tries to connect once.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool VpcdClient::insertAndWait(const std::string& reader, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + timeout;
    auto left = [&] {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
    };
    while (left().count() > 0) {
        if (!insert(static_cast<int>(left().count()))) return false;
        // Each wait is capped, so one missed insertion does not use up the whole timeout: with 15
        // seconds, a second round still fits.
        if (waitForCard(reader, true, std::min<std::chrono::milliseconds>(std::chrono::seconds(4), left()))) {
            // The card shown is this one only once the driver has talked to it.
            const auto contact = Clock::now() + std::min<std::chrono::milliseconds>(std::chrono::seconds(4), left());
            while (!m_contacted && Clock::now() < contact) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (m_contacted) return true;
        }
        // A card put in just after another left is at times never reported, although the driver
        // talks to it: taken out and put in again, it is.
        remove();
        // Lets the reader become empty first, or the next round could take the old card state for
        // the new insertion.
        waitForCard(reader, false, std::min<std::chrono::milliseconds>(std::chrono::seconds(2), left()));
    }
    return false;
}

void VpcdClient::remove() {
    // The exchange hands the descriptor to one caller only, so repeated calls, such as the
    // destructor's, do nothing more. Shutdown wakes a recv blocked in serve(), and close comes
    // after the join so that the thread never uses a descriptor number already given to something
    // else.
    const int fd = m_fd.exchange(-1);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    if (fd >= 0) ::close(fd);
}

void VpcdClient::serve(int fd) {
    for (;;) {
        uint8_t header[2];
        if (!readAll(fd, header, 2)) return;
        const std::size_t length = (std::size_t(header[0]) << 8) | header[1];
        Bytes payload(length);
        if (length > 0 && !readAll(fd, payload.data(), length)) return;
        m_contacted = true;
        // Of the control codes only 4 is answered: the frame 00 01 04 brings back the ATR. A reply
        // to the others would be taken for the answer to a later frame.
        if (length == 1) {
            switch (payload[0]) {
                case 0:
                    m_card->powerOff();
                    break;
                case 1:
                    m_card->powerOn();
                    break;
                case 2:
                    m_card->reset();
                    break;
                case 4:
                    if (!sendFrame(fd, m_card->atr())) return;
                    break;
                default:
                    break;
            }
            continue;
        }
        if (!sendFrame(fd, m_card->process(payload))) return;
    }
}

bool VpcdClient::waitForCard(const std::string& reader, bool present, std::chrono::milliseconds timeout) {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return false;
    // The zeroed current state means "unaware", so the first query returns at once with the
    // reader's state, even if nothing changes.
    SCARD_READERSTATE state = {};
    state.szReader = reader.c_str();
    bool ok = false;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        // Waits in slices of 200 ms so that the loop gets back to its own deadline.
        const LONG rv = SCardGetStatusChange(context, 200, &state, 1);
        if (rv == SCARD_S_SUCCESS || rv == SCARD_E_TIMEOUT) {
            const bool has = (state.dwEventState & SCARD_STATE_PRESENT) != 0;
            if (has == present) {
                ok = true;
                break;
            }
            // The state just seen becomes the known one, so the next call blocks until it changes.
            state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
        } else {
            // Other errors can return immediately; the pause keeps the loop from spinning until
            // the deadline.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    SCardReleaseContext(context);
    return ok;
}

bool VpcdClient::parsePort(const char* text, uint16_t& port) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    // strtol reports overflow only through errno, which it does not reset on success.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value <= 0 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

VpcdCardInReader::VpcdCardInReader(std::shared_ptr<Card> card, std::string reader, uint16_t port)
    : m_client(std::move(card), port), m_reader(std::move(reader)) {
    // A failure does not throw; it shows only in present().
    m_present = m_client.insertAndWait(m_reader, std::chrono::seconds(15));
}

VpcdCardInReader::~VpcdCardInReader() {
    // Removed explicitly because m_client's own destructor runs after this body, and the wait
    // below would still find the card inserted.
    m_client.remove();
    VpcdClient::waitForCard(m_reader, false, std::chrono::seconds(15));
}

}  // namespace cardemu
