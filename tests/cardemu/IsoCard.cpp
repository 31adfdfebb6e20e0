/*
 * Answers APDUs the way a simple contact card does, over T=0 or T=1. A command enters through
 * process, which logs it, parses it, joins chained or enveloped pieces and hands the result to
 * execute. Response data goes through deliver, which may leave a rest in m_pending for takePending
 * to hand out on GET RESPONSE. process holds m_mutex throughout, so the helpers and any override
 * of execute run with it held and must not lock it again.
 */
#include <algorithm>

#include "cardemu/Card.h"

namespace cardemu {

namespace {

// "CORVEX EMU" as historical bytes.
const Bytes kHistorical = {0x43, 0x4F, 0x52, 0x56, 0x45, 0x58, 0x20, 0x45, 0x4D, 0x55};

}  // namespace

IsoCard::IsoCard(Protocol protocol) : m_protocol(protocol) {}

// The low half of T0 carries the number of historical bytes, so ten of them give 3B 0A and an ATR
// of twelve bytes.
Bytes IsoCard::atrT0() {
    // TS, T0 (no interface bytes, 10 historical bytes): T=0 only, no TCK.
    Bytes atr = {0x3B, static_cast<uint8_t>(kHistorical.size())};
    atr.insert(atr.end(), kHistorical.begin(), kHistorical.end());
    return atr;
}

Bytes IsoCard::atrT1() {
    return atrT1(kHistorical);
}

// The count shares a byte with the TD1 flag, which leaves room for at most 15 historical bytes;
// ten give 8A.
Bytes IsoCard::atrT1(const Bytes& historical) {
    // TS, T0 with TD1, TD1 = T=0 and TD2, TD2 = T=1; historical bytes; TCK.
    Bytes atr = {0x3B, static_cast<uint8_t>(0x80 | historical.size()), 0x80, 0x01};
    atr.insert(atr.end(), historical.begin(), historical.end());
    uint8_t tck = 0;
    // Starts at 1 because TS is not part of the checksum. With no historical bytes, 80 xor 80 xor
    // 01 gives a TCK of 01.
    for (std::size_t i = 1; i < atr.size(); ++i) tck ^= atr[i];
    atr.push_back(tck);
    return atr;
}

Bytes IsoCard::atr() const {
    return m_protocol == Protocol::T0 ? atrT0() : atrT1();
}

// Drops half-finished transfers only: held-back response data, chained pieces and enveloped
// pieces. Stored objects, the PIN try counter and the log survive.
void IsoCard::reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.clear();
    m_chain.clear();
    m_envelope.clear();
}

// Fills the map that GET DATA reads and PUT DATA writes, keyed by P1 and P2; an existing object is
// replaced.
void IsoCard::setData(uint16_t p1p2, const Bytes& data) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_objects[p1p2] = data;
}

// An object that is missing and one stored empty both come back as empty bytes.
Bytes IsoCard::data(uint16_t p1p2) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_objects.find(p1p2);
    return it == m_objects.end() ? Bytes{} : it->second;
}

std::vector<Bytes> IsoCard::received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

void IsoCard::clearLog() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.clear();
}

Bytes IsoCard::sw(uint16_t s, Bytes data) {
    data.push_back(static_cast<uint8_t>(s >> 8));
    data.push_back(static_cast<uint8_t>(s));
    return data;
}

// Tells the short and extended cases apart by total length. The caller must pass a fresh Command,
// as absent fields are left untouched, and must not use it after false, when it may be partly
// filled.
bool IsoCard::parse(const Bytes& a, Command& c) {
    const std::size_t n = a.size();
    if (n < 4) return false;
    c.cla = a[0];
    c.ins = a[1];
    c.p1 = a[2];
    c.p2 = a[3];
    if (n == 4) return true;
    const std::size_t b4 = a[4];
    if (n == 5) {
        c.hasLe = true;
        c.le = b4 == 0 ? 256 : b4;
        return true;
    }
    if (b4 != 0) {
        // Lc has to account for the whole command, with or without one Le byte: 00 A4 04 00 02 3F
        // 00 is seven bytes, 5 + 2, so it has no Le.
        if (n != 5 + b4 && n != 6 + b4) return false;
        c.data.assign(a.begin() + 5, a.begin() + 5 + b4);
        if (n == 6 + b4) {
            c.hasLe = true;
            c.le = a.back() == 0 ? 256 : a.back();
        }
        return true;
    }
    // A zero fifth byte with more after it marks the extended form, which needs two further length
    // bytes.
    if (n < 7) return false;
    c.extended = true;
    const std::size_t w = (std::size_t(a[5]) << 8) | a[6];
    // With nothing behind them the two bytes are Le, not Lc: 00 B0 00 00 00 01 00 asks for 256
    // bytes.
    if (n == 7) {
        c.hasLe = true;
        c.le = w == 0 ? 65536 : w;
        return true;
    }
    if (n != 7 + w && n != 9 + w) return false;
    c.data.assign(a.begin() + 7, a.begin() + 7 + w);
    if (n == 9 + w) {
        const std::size_t le = (std::size_t(a[n - 2]) << 8) | a[n - 1];
        c.hasLe = true;
        c.le = le == 0 ? 65536 : le;
    }
    return true;
}

// Cuts the next piece off m_pending, limited by le and, if it is not zero, by m_maxChunk. The
// status tells whether more is waiting.
Bytes IsoCard::takePending(std::size_t le) {
    std::size_t n = std::min(le, m_pending.size());
    if (m_maxChunk != 0) n = std::min(n, m_maxChunk);
    Bytes out(m_pending.begin(), m_pending.begin() + n);
    m_pending.erase(m_pending.begin(), m_pending.begin() + n);
    if (m_pending.empty()) return sw(0x9000, out);
    // The low byte says how much is left, with 00 for 256 or more: 20 bytes left give 6114, 300
    // give 6100.
    return sw(static_cast<uint16_t>(0x6100 | std::min<std::size_t>(m_pending.size(), 256) % 256), out);
}

// Sends response data by the rules of the protocol. Anything still waiting from an earlier command
// is dropped first.
Bytes IsoCard::deliver(Bytes data, bool hasLe, std::size_t le) {
    m_pending.clear();
    if (data.empty()) return sw(0x9000);
    const std::size_t n = data.size();
    if (m_protocol == Protocol::T0) {
        // Over T=0 a command without Le gets no data, just 61xx; GET RESPONSE fetches it.
        if (!hasLe) {
            m_pending = std::move(data);
            return sw(static_cast<uint16_t>(0x6100 | (n >= 256 ? 0 : n)));
        }
        // A wrong Le is answered with the right one and nothing is kept, so the terminal has to
        // repeat the command: 20 bytes asked for with Le 256 give 6C14. Longer data cannot be
        // named in one byte and goes out in pieces instead.
        if (le != n && n <= 256) return sw(static_cast<uint16_t>(0x6C00 | (n == 256 ? 0 : n)));
    }
    m_pending = std::move(data);
    return takePending(hasLe ? le : m_pending.size());
}

Bytes IsoCard::execute(const Command& c) {
    switch (c.ins) {
        case 0xA4:  // SELECT
            return sw(m_noApplications && c.p1 == 0x04 ? 0x6A82 : 0x9000);
        case 0x20:  // VERIFY
            // The blocked state is checked before the PIN is compared, so even the right PIN no
            // longer helps at zero tries. Before that it sets the counter back to 3.
            if (m_tries == 0) return sw(0x6983);
            if (c.data == m_pin) {
                m_tries = 3;
                return sw(0x9000);
            }
            --m_tries;
            return sw(static_cast<uint16_t>(0x63C0 | m_tries));
        case 0xDA:  // PUT DATA
            m_objects[static_cast<uint16_t>((c.p1 << 8) | c.p2)] = c.data;
            return sw(0x9000);
        case 0xCA: {  // GET DATA
            auto it = m_objects.find(static_cast<uint16_t>((c.p1 << 8) | c.p2));
            if (it == m_objects.end()) return sw(0x6A88);
            return deliver(it->second, c.hasLe, c.le);
        }
        case 0x88: {  // INTERNAL AUTHENTICATE
            // The loop below takes the index modulo the data size, so empty data has to be refused
            // here.
            if (c.data.empty()) return sw(0x6A80);
            // A predictable answer for checks, not cryptography: the challenge is repeated over 16
            // bytes and xored with the index, so 01 02 gives 01 03 03 01 and so on.
            Bytes out(16);
            for (std::size_t i = 0; i < out.size(); ++i)
                out[i] = static_cast<uint8_t>(c.data[i % c.data.size()] ^ i);
            return deliver(out, c.hasLe, c.le);
        }
        default:
            return sw(0x6D00);
    }
}

Bytes IsoCard::process(const Bytes& apdu) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.push_back(apdu);
    // The reader command for the UID is logged but never reaches parse or execute; a card without
    // a UID answers 6E00.
    if (apdu == Bytes{0xFF, 0xCA, 0x00, 0x00, 0x00}) return m_uid.empty() ? sw(0x6E00) : sw(0x9000, m_uid);
    Command c;
    if (!parse(apdu, c)) return sw(0x6700);
    // Handled ahead of chaining and execute, so fetching a rest leaves collected pieces alone.
    if (c.ins == 0xC0) {  // GET RESPONSE
        if (m_pending.empty()) return sw(0x6985);
        return takePending(c.hasLe ? c.le : 256);
    }
    if (c.ins == 0xC2) {  // ENVELOPE: pieces of a command, the empty one ends them
        if (!c.data.empty()) {
            m_envelope.insert(m_envelope.end(), c.data.begin(), c.data.end());
            return sw(0x9000);
        }
        Command inner;
        const Bytes whole = std::move(m_envelope);
        m_envelope.clear();
        if (!parse(whole, inner)) return sw(0x6700);
        // The card answers the enveloped command as it would over T=0: data held back with 61xx.
        if (m_protocol == Protocol::T0) inner.hasLe = false;
        return execute(inner);
    }
    // While the chaining bit is set only the data is kept. The header that counts is that of the
    // final command, whose own data goes behind the collected pieces.
    if (c.cla & 0x10) {
        m_chain.insert(m_chain.end(), c.data.begin(), c.data.end());
        return sw(0x9000);
    }
    if (!m_chain.empty()) {
        c.data.insert(c.data.begin(), m_chain.begin(), m_chain.end());
        m_chain.clear();
    }
    return execute(c);
}

}  // namespace cardemu
