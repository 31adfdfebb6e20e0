#include "chipcore/card/lds/LdsCard.h"

#include <algorithm>

#include "chipcore/iso7816/commands/ReadBinaryCApduBuilder.h"

namespace chipcore::lds {

namespace {

constexpr std::size_t kHeaderRead = 5;
constexpr uint8_t kDiscretionaryData = 0x53;

// The holder's data travel in these answers: traces show only their lengths.
std::unique_ptr<iso7816::ReadBinaryCApdu> hidden(std::unique_ptr<iso7816::ReadBinaryCApdu> command) {
    if (command) command->hideResponseData = true;
    return command;
}

// The value of the one data object 53 an odd READ BINARY answers; false when it is not that.
bool discretionaryValue(const uint8_t* r, std::size_t size, std::size_t& from, std::size_t& length) {
    if (size < 2 || r[0] != kDiscretionaryData) return false;
    std::size_t n = r[1];
    std::size_t h = 2;
    if (n == 0x81 || n == 0x82) {
        const std::size_t bytes = n & 0x7F;
        if (size < 2 + bytes) return false;
        n = 0;
        for (std::size_t i = 0; i < bytes; ++i) n = (n << 8) | r[2 + i];
        h = 2 + bytes;
    } else if (n >= 0x80) {
        return false;
    }
    if (h + n != size) return false;
    from = h;
    length = n;
    return true;
}

}  // namespace

LdsCard::LdsCard(iso7816::ApduStack* stack, const iso7816::Aid&, const iso7816::Aid&, card::CardProfile)
    : Iso7816Card(stack) {
    if (!stack) return;
    m_chaining = std::make_unique<iso7816::CommandChainingLayer>(*stack, 255, false);
    m_aggregation = std::make_unique<iso7816::ResponseAggregationLayer>(*m_chaining);
}

LdsCard::~LdsCard() = default;

std::size_t LdsCard::dataGroupSize(const uint8_t* header, std::size_t n) {
    // A data group carries a one-byte tag.
    if (n < 2 || (header[0] & 0x1F) == 0x1F) return 0;
    const uint8_t first = header[1];
    if (first < 0x80) return 2 + first;
    const std::size_t bytes = first & 0x7F;
    if (bytes == 0 || bytes > 3 || n < 2 + bytes) return 0;
    std::size_t length = 0;
    for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | header[2 + i];
    const std::size_t total = 2 + bytes + length;
    return total > kMaxDataGroupSize ? 0 : total;
}

LdsCard::Status LdsCard::readFile(uint8_t sfi, Bytes& out) {
    core::secureErase(out);
    out.clear();
    if (sfi == 0 || sfi > iso7816::Sfi::kMax) return kWrongParameters;
    if (!m_aggregation) return kGeneralError;
    const auto first = hidden(iso7816::ReadBinaryCApduBuilder().sfi(iso7816::Sfi(sfi)).ne(kHeaderRead).build());
    std::unique_ptr<iso7816::ResponseApdu> response;
    if (m_aggregation->transmit(*first, response, true) != 0 || !response) return kGeneralError;
    if (response->getSw() != 0x9000) return convertSW(response->getSw());
    const Buffer header = response->getRData();
    // A 9000 without data names no group: it is not there.
    if (header.empty()) return kNotFound;
    if (header.size() < 2) return kGeneralError;
    const std::size_t size = dataGroupSize(header.ptr(), header.size());
    if (size == 0) return kGeneralError;
    return readWhole(size, out);
}

LdsCard::Status LdsCard::readWhole(std::size_t size, Bytes& out) {
    Buffer content;
    while (content.size() < size) {
        const std::size_t offset = content.size();
        const std::size_t wanted = std::min(getNe(), size - offset);
        // Past 7FFF the builder sends the odd instruction, whose answer is wrapped in 53.
        const bool odd = iso7816::DataUnitHandlingCApdu::needsOddForm(iso7816::Sfi(0), static_cast<uint16_t>(offset));
        const auto command = hidden(iso7816::ReadBinaryCApduBuilder()
                                        .offset(static_cast<uint16_t>(offset))
                                        .ne(odd ? getNe() : wanted)
                                        .build());
        std::unique_ptr<iso7816::ResponseApdu> response;
        if (m_aggregation->transmit(*command, response, true) != 0 || !response) return kGeneralError;
        if (response->getSw() != 0x9000) {
            const Status s = convertSW(response->getSw());
            // A warning (end of file before the length the header gave) is a short group.
            return s == kOk ? kGeneralError : s;
        }
        const Buffer data = response->getRData();
        std::size_t from = 0;
        std::size_t length = data.size();
        if (odd && !discretionaryValue(data.ptr(), data.size(), from, length)) return kGeneralError;
        // The group ends before its header said.
        if (length == 0) return kGeneralError;
        length = std::min(length, size - offset);
        const std::size_t at = content.size();
        content.resize(at + length);
        std::copy(data.ptr() + from, data.ptr() + from + length, content.ptr() + at);
    }
    out.assign(content.ptr(), content.ptr() + content.size());
    return kOk;
}

}  // namespace chipcore::lds
