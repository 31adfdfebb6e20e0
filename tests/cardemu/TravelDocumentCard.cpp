/*
 * Plays a chip whose data groups are read with READ BINARY once its LDS application is selected.
 * SELECT by name sets or clears m_ldsSelected and forgets the current file, the two read
 * instructions go to readBinary, and the rest falls to IsoCard. readBinary settles which group and
 * offset are meant, and slice cuts the bytes and frames them. A read by short identifier has to
 * come before one by offset, since it is what sets m_current.
 */
#include "cardemu/TravelDocumentCard.h"

#include <algorithm>

namespace cardemu {

const Bytes TravelDocumentCard::kAppletAid = {0xA0, 0x00, 0x00, 0x09, 0x5E, 0x03, 0x08, 0x70,
                                              0x07, 0x01, 0xFE, 0x00, 0x00, 0x04, 0x00, 0x01};
const Bytes TravelDocumentCard::kLdsAid = {0xA0, 0x00, 0x00, 0x02, 0x47, 0x10, 0x01};

Bytes TravelDocumentCard::specimenFace() {
    // i * 31 alone repeats every 256 bytes; adding i >> 8 shifts each block by one, so a chunk
    // taken from the wrong block shows: byte 0 is 00, byte 256 is 01.
    Bytes face(40000);
    for (std::size_t i = 0; i < face.size(); ++i) face[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
    return face;
}

void TravelDocumentCard::setDataGroup(uint8_t number, const Bytes& content) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (content.empty())
        m_groups.erase(number);
    else
        m_groups[number] = content;
}

void TravelDocumentCard::loseApplication() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lost = true;
    m_ldsSelected = false;
}

int TravelDocumentCard::reads(uint8_t number) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_reads.find(number);
    return it == m_reads.end() ? 0 : it->second;
}

int TravelDocumentCard::resets() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_resets;
}

// The data groups and the read counts outlive a reset.
void TravelDocumentCard::reset() {
    IsoCard::reset();
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_resets;
    m_lost = false;
    m_ldsSelected = false;
    m_current = -1;
}

Bytes TravelDocumentCard::execute(const Command& c) {
    if (c.ins == 0xA4) {
        if (c.p1 != 0x04) return sw(0x6A86);
        if (c.data == kAppletAid) {
            m_ldsSelected = false;
            m_current = -1;
            return sw(0x9000);
        }
        if (c.data == kLdsAid && !m_lost) {
            m_ldsSelected = true;
            m_current = -1;
            return sw(0x9000);
        }
        return sw(0x6A82);
    }
    if (c.ins == 0xB0 || c.ins == 0xB1) return readBinary(c);
    return IsoCard::execute(c);
}

Bytes TravelDocumentCard::slice(std::size_t offset, std::size_t le, bool wrapped) {
    const Bytes& file = m_groups[static_cast<uint8_t>(m_current)];
    // An offset equal to the size passes and gives no data; refusing larger ones keeps the
    // subtraction below from wrapping.
    if (offset > file.size()) return sw(0x6B00);
    // The 53 header of an odd read takes room from what Le allows.
    const std::size_t n = std::min(wrapped ? (le > 4 ? le - 4 : 0) : le, file.size() - offset);
    Bytes data;
    if (wrapped) {
        data.push_back(0x53);
        // Four bytes are set aside for the longest header, 53 82 and two length bytes. With Le 256
        // that leaves 252 bytes, sent as 53 81 FC and the data, 255 in all.
        if (n < 0x80) {
            data.push_back(static_cast<uint8_t>(n));
        } else if (n < 0x100) {
            data.push_back(0x81);
            data.push_back(static_cast<uint8_t>(n));
        } else {
            data.push_back(0x82);
            data.push_back(static_cast<uint8_t>(n >> 8));
            data.push_back(static_cast<uint8_t>(n));
        }
    }
    data.insert(data.end(), file.begin() + static_cast<long>(offset), file.begin() + static_cast<long>(offset + n));
    // Taken before the call, because data is moved away in the argument list.
    const std::size_t answer = data.size();
    return deliver(std::move(data), true, answer);
}

Bytes TravelDocumentCard::readBinary(const Command& c) {
    // Outside the LDS application there is no such file.
    if (!m_ldsSelected) return sw(0x6A82);
    const std::size_t le = c.hasLe ? c.le : 256;
    if (c.ins == 0xB1) {
        if (m_current < 0 || c.p1 != 0 || c.p2 != 0) return sw(0x6A86);
        // One to three offset bytes fit: 54 02 80 00 reads from 32768.
        if (c.data.size() < 3 || c.data[0] != 0x54 || c.data[1] + 2u != c.data.size() || c.data[1] > 3)
            return sw(0x6A80);
        std::size_t offset = 0;
        for (std::size_t i = 2; i < c.data.size(); ++i) offset = (offset << 8) | c.data[i];
        return slice(offset, le, true);
    }
    std::size_t offset;
    if (c.p1 & 0x80) {
        const uint8_t number = c.p1 & 0x1F;
        if (m_groups.count(number) == 0) return sw(0x6A82);
        // Counted before slice looks at the offset, so a read refused with 6B00 counts too.
        ++m_reads[number];
        m_current = number;
        offset = c.p2;
    } else {
        if (m_current < 0) return sw(0x6986);
        offset = static_cast<std::size_t>(c.p1 << 8 | c.p2);
    }
    return slice(offset, le, false);
}

}  // namespace cardemu
