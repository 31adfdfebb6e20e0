#include "chipcore/iso7816/CommandApdu.h"

#include <stdexcept>

namespace chipcore::iso7816 {

CommandApdu::~CommandApdu() = default;

std::size_t CommandApdu::getCData(uint8_t*) const {
    return 0;
}

bool CommandApdu::useExtendedLength() const {
    return getNc() > 255 || getNe() > 256;
}

std::size_t CommandApdu::size() const {
    const std::size_t nc = getNc();
    const std::size_t ne = getNe();
    const bool ext = useExtendedLength();
    std::size_t n = 4;
    if (nc != 0) n += nc + (ext ? 3 : 1);
    if (ne != 0) n += !ext ? 1 : (nc == 0 ? 3 : 2);
    return n;
}

std::size_t CommandApdu::getHeader(uint8_t* out) const {
    out[0] = getCla();
    out[1] = getIns();
    out[2] = getP1();
    out[3] = getP2();
    return 4;
}

std::size_t CommandApdu::getLc(uint8_t* out) const {
    const std::size_t nc = getNc();
    if (nc == 0) return 0;
    if (!useExtendedLength()) {
        out[0] = static_cast<uint8_t>(nc);
        return 1;
    }
    out[0] = 0;
    out[1] = static_cast<uint8_t>(nc >> 8);
    out[2] = static_cast<uint8_t>(nc);
    return 3;
}

std::size_t CommandApdu::getLe(uint8_t* out) const {
    const std::size_t ne = getNe();
    if (ne == 0) return 0;
    if (!useExtendedLength()) {
        out[0] = static_cast<uint8_t>(ne);  // 256 -> 00
        return 1;
    }
    std::size_t i = 0;
    if (getNc() == 0) out[i++] = 0;
    out[i++] = static_cast<uint8_t>(ne >> 8);  // 65536 -> 00 00
    out[i++] = static_cast<uint8_t>(ne);
    return i;
}

std::size_t CommandApdu::encode(uint8_t* out, bool withLe) const {
    std::size_t n = getHeader(out);
    const std::size_t nc = getNc();
    if (!withLe && nc != 0 && nc <= 255) {
        out[n++] = static_cast<uint8_t>(nc);
    } else {
        n += getLc(out + n);
    }
    n += getCData(out + n);
    if (withLe) n += getLe(out + n);
    return n;
}

std::size_t CommandApdu::checkedNc(std::size_t n) {
    if (n > kMaxNc) throw std::length_error("command data longer than 65535 bytes");
    return n;
}

std::size_t CommandApdu::checkedNe(std::size_t n) {
    if (n > kMaxNe) throw std::length_error("expected length above 65536");
    return n;
}

// CommandApduBuffer

CommandApduBuffer::CommandApduBuffer(const CommandApdu& other)
    : cla(other.getCla()), ins(other.getIns()), p1(other.getP1()), p2(other.getP2()) {
    hideCommandData = other.hideCommandData;
    hideResponseData = other.hideResponseData;
    const std::size_t nc = checkedNc(other.getNc());
    if (nc != 0) {
        m_data.resize(nc);
        other.getCData(m_data.ptr());
    }
    m_ne = checkedNe(other.getNe());
}

CommandApduBuffer& CommandApduBuffer::operator=(const CommandApduBuffer& other) {
    if (this != &other) {
        CommandApdu::operator=(other);
        cla = other.cla;
        ins = other.ins;
        p1 = other.p1;
        p2 = other.p2;
        m_data = other.m_data;
        m_ne = other.m_ne;
    }
    return *this;
}

CommandApduBuffer::CommandApduBuffer(uint8_t c, uint8_t i, uint8_t a, uint8_t b)
    : cla(c), ins(i), p1(a), p2(b) {}

CommandApduBuffer::CommandApduBuffer(uint8_t c, uint8_t i, uint8_t a, uint8_t b, std::size_t ne)
    : cla(c), ins(i), p1(a), p2(b), m_ne(checkedNe(ne)) {}

CommandApduBuffer::CommandApduBuffer(uint8_t c, uint8_t i, uint8_t a, uint8_t b, std::size_t nc,
                                     const uint8_t* data)
    : CommandApduBuffer(c, i, a, b, nc, data, 0) {}

CommandApduBuffer::CommandApduBuffer(uint8_t c, uint8_t i, uint8_t a, uint8_t b, std::size_t nc,
                                     const uint8_t* data, std::size_t ne)
    : cla(c), ins(i), p1(a), p2(b), m_data(data, checkedNc(nc)), m_ne(checkedNe(ne)) {}

CommandApduBuffer::CommandApduBuffer(const core::IntBuffer<uint8_t>& encoded) {
    const std::size_t len = encoded.size();
    if (len < 4) return;
    const uint8_t* e = encoded.ptr();
    cla = e[0];
    ins = e[1];
    p1 = e[2];
    p2 = e[3];
    if (len == 4) return;
    const std::size_t b4 = e[4];
    if (len == 5) {
        m_ne = b4 == 0 ? 256 : b4;
        return;
    }
    if (b4 != 0) {
        if (len == b4 + 5) {
            m_data.assign(e + 5, b4);
        } else if (len == b4 + 6) {
            m_data.assign(e + 5, b4);
            m_ne = e[len - 1] == 0 ? 256 : e[len - 1];
        }
        return;
    }
    if (len < 7) return;
    const std::size_t n = (std::size_t(e[5]) << 8) | e[6];
    if (len == 7) {
        m_ne = n == 0 ? 65536 : n;
        return;
    }
    if (n == 0) return;
    if (len == n + 7) {
        m_data.assign(e + 7, n);
    } else if (len == n + 9) {
        m_data.assign(e + 7, n);
        const std::size_t ne = (std::size_t(e[len - 2]) << 8) | e[len - 1];
        m_ne = ne == 0 ? 65536 : ne;
    }
}

CommandApduBuffer::~CommandApduBuffer() = default;  // the data buffer erases itself

std::size_t CommandApduBuffer::getCData(uint8_t* out) const {
    if (m_data.empty()) return 0;
    return m_data.copy(out);
}

void CommandApduBuffer::setNc(std::size_t n) {
    m_data.resize(checkedNc(n));
}

void CommandApduBuffer::setCData(const core::IntBuffer<uint8_t>& data) {
    core::IntBuffer<uint8_t> copy(data.ptr(), checkedNc(data.size()));
    m_data = std::move(copy);
}

void CommandApduBuffer::setCData(core::IntBuffer<uint8_t>&& data) {
    checkedNc(data.size());
    m_data = std::move(data);
}

std::size_t CommandApduBuffer::setNe(std::size_t n) {
    m_ne = checkedNe(n);
    return m_ne;
}

namespace {

// A GENERAL AUTHENTICATE whose template carries a witness (80) or a response (82) with a value:
// the decrypted witness or the answer to a challenge of a card-management key. A data field that
// is no complete 7C template (a piece of a chain) counts as carrying one.
bool authenticateCarriesSecret(const CommandApdu& command) {
    const std::size_t n = command.getNc();
    if (n == 0) return false;
    core::IntBuffer<uint8_t> data(n);
    command.getCData(data.ptr());
    const uint8_t* p = data.ptr();
    auto length = [&](std::size_t& at, std::size_t& out) {
        if (at >= n) return false;
        const uint8_t b = p[at++];
        if (b < 0x80) {
            out = b;
        } else if (b == 0x81 || b == 0x82) {
            const std::size_t k = b & 0x7F;
            if (at + k > n) return false;
            out = 0;
            for (std::size_t i = 0; i < k; ++i) out = (out << 8) | p[at++];
        } else {
            return false;
        }
        return out <= n - at;
    };
    std::size_t at = 1, total = 0;
    if (p[0] != 0x7C || !length(at, total) || at + total != n) return true;
    while (at < n) {
        const uint8_t tag = p[at++];
        std::size_t len = 0;
        if ((tag & 0x1F) == 0x1F || !length(at, len)) return true;
        if ((tag == 0x80 || tag == 0x82) && len != 0) return true;
        at += len;
    }
    return false;
}

}  // namespace

bool logHidesCommandData(const CommandApdu& command) {
    if (command.hideCommandData) return true;
    switch (command.getIns()) {
    case 0x87:  // GENERAL AUTHENTICATE: witness and response
        return authenticateCarriesSecret(command);
    case 0x20: case 0x21:  // VERIFY
    case 0x24: case 0x25:  // CHANGE REFERENCE DATA
    case 0x2C: case 0x2D:  // RESET RETRY COUNTER
    case 0xDA: case 0xDB:  // PUT DATA: key import
        return true;
    default:
        return false;
    }
}

bool logHidesResponseData(const CommandApdu& command) {
    if (command.hideResponseData) return true;
    const uint8_t ins = command.getIns();
    if (ins == 0x2A && command.getP1() == 0x80 && command.getP2() == 0x86) return true;  // PSO DECIPHER
    return ins == 0x86 || ins == 0x87 || ins == 0x88;  // GENERAL / INTERNAL AUTHENTICATE
}

}  // namespace chipcore::iso7816

