/*
 * Passes commands and transactions to the lower stack layer and, at debug level, logs a line
 * before and after each transmit. The formatters build their text in a string and return it as an
 * owned character array; secret data is replaced by a star before it is ever copied out of the
 * command or answer. Calls to the lower layer run under a TransactionOwner naming this layer, and
 * the lower status is returned unchanged.
 */
#include "pkcs11/apdulog/ApduLoggingLayer.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/iso7816/SCardReader.h"

namespace corvex::pkcs11 {

namespace {

using chipcore::core::IntBuffer;

std::unique_ptr<char[]> copyOf(const std::string& text) {
    auto out = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(out.get(), text.c_str(), text.size() + 1);
    return out;
}

// The format must consume exactly one unsigned, and its output must fit 23 characters, or snprintf
// cuts it.
void appendf(std::string& out, const char* format, unsigned value) {
    char part[24];
    std::snprintf(part, sizeof(part), format, value);
    out += part;
}

// Kept apart from appendf because a size_t needs the z length modifier; passing it as unsigned
// could lose its high bits.
void appendSize(std::string& out, const char* format, std::size_t value) {
    char part[32];
    std::snprintf(part, sizeof(part), format, value);
    out += part;
}

// The text of the line holds no secret, so it needs no erasing; the data copies do.
void appendBytes(std::string& out, const uint8_t* data, std::size_t n, const char* format) {
    for (std::size_t i = 0; i < n; ++i) appendf(out, format, data[i]);
}

}  // namespace

ApduLoggingLayer::ApduLoggingLayer(chipcore::iso7816::ApduStack& lower, chipcore::core::Logger* logger)
    : ApduStackLayer(lower), m_logger(logger) {}

bool ApduLoggingLayer::hidesCommandData(const chipcore::iso7816::CommandApdu& command) {
    return chipcore::iso7816::logHidesCommandData(command);
}

bool ApduLoggingLayer::hidesResponseData(const chipcore::iso7816::CommandApdu& command) {
    return chipcore::iso7816::logHidesResponseData(command);
}

// For example, 00 A4 04 00 with data 3F 00 and Ne 256 gives "CAPDU - 00 a4 04 00 NC=2 3f 00
// NE=256".
std::unique_ptr<char[]> ApduLoggingLayer::formatCApdu(const chipcore::iso7816::CommandApdu& command) {
    std::string line = "CAPDU - ";
    appendf(line, "%02x", command.getCla());
    appendf(line, " %02x", command.getIns());
    appendf(line, " %02x", command.getP1());
    appendf(line, " %02x", command.getP2());
    const std::size_t nc = command.getNc();
    if (nc > 0) {
        appendSize(line, " NC=%zd", nc);
        if (hidesCommandData(command)) {
            line += " *";
        } else {
            IntBuffer<uint8_t> data(nc);
            command.getCData(data.ptr());
            appendBytes(line, data.ptr(), nc, " %02x");
        }
    }
    if (command.getNe() > 0) appendSize(line, " NE=%zd", command.getNe());
    return copyOf(line);
}

// Two data bytes 6F 00 give "RAPDU NA=2 - 6f 00 SW=9000"; without data the line is "RAPDU -
// SW=9000".
std::unique_ptr<char[]> ApduLoggingLayer::formatRApdu(const chipcore::iso7816::ResponseApdu& response, bool hideData) {
    std::string line = "RAPDU ";
    const std::size_t na = response.getNa();
    if (na > 0) {
        appendSize(line, "NA=%zd - ", na);
        if (hideData) {
            line += "* ";
        } else {
            IntBuffer<uint8_t> data(na);
            response.getRData(data.ptr());
            appendBytes(line, data.ptr(), na, "%02x ");
        }
    } else {
        line += "- ";
    }
    appendf(line, "SW=%04x", response.getSw());
    return copyOf(line);
}

std::unique_ptr<char[]> ApduLoggingLayer::formatMsg(const char* text) { return copyOf(text ? text : ""); }

uint32_t ApduLoggingLayer::beginTransaction() {
    // The owner object lives until the lower call has returned.
    const chipcore::iso7816::TransactionOwner owner(this);
    return lower().beginTransaction();
}

uint32_t ApduLoggingLayer::endTransaction() {
    const chipcore::iso7816::TransactionOwner owner(this);
    return lower().endTransaction();
}

uint32_t ApduLoggingLayer::transmit(const chipcore::iso7816::CommandApdu& command,
                                    std::unique_ptr<chipcore::iso7816::ResponseApdu>& response, bool inTransaction) {
    // Decided once, so a level change during the exchange cannot log an answer without its
    // command. Formatting is skipped altogether when nothing would be written.
    const bool logging = m_logger != nullptr && m_logger->getLevel() >= chipcore::core::Logger::Debug;
    if (logging) m_logger->logDebug("%s", formatCApdu(command).get());
    uint32_t status = 0;
    {
        const chipcore::iso7816::TransactionOwner owner(this);
        status = lower().transmit(command, response, inTransaction);
    }
    if (!logging) return status;
    // After a failed exchange the status is logged and the response is not looked at.
    if (status != 0) {
        m_logger->logDebug("Stack status 0x%08x", status);
    } else if (response) {
        // Either the response's own flag or the kind of command is enough to hide the data.
        m_logger->logDebug("%s", formatRApdu(*response, response->hideData || hidesResponseData(command)).get());
    } else {
        m_logger->logDebug("%s", "RAPDU - <empty>");
    }
    return status;
}

}  // namespace corvex::pkcs11
