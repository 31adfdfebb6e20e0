// libFuzzer target over the reader layer's answer handling: the scripted PC/SC service holds a card
// whose answer to reset and answers come from the input, and commands go through the reader alone
// (T=0 61xx and 6Cxx, ENVELOPE, card events) and through the response aggregation and command
// chaining layers above it.
//
// Input: a flag byte (bits 0-1 the card's protocols, 0 both; bit 2 the contactless check at
// connection; bit 3 the card reset by another application after the first command; bit 4 a T=0
// maximum of 255 for chaining, else 64), the ATR's length and bytes (up to 64, beyond what the
// service keeps), then the card's answers, each a two-byte length and that many bytes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cardemu/CardStack.h"
#include "cardemu/FakePcsc.h"
#include "chipcore/iso7816/SCardReader.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace chipcore::iso7816;

const char* const kReader = "Fuzz Reader 00 00";

class FuzzedCard : public cardemu::ScriptedCard {
public:
    FuzzedCard(Bytes atr, uint32_t protocols) : ScriptedCard(std::move(atr)), m_protocols(protocols) {}
    uint32_t protocols() const override { return m_protocols; }

private:
    uint32_t m_protocols;
};

[[noreturn]] void fail() { __builtin_trap(); }

void checked(const std::unique_ptr<ResponseApdu>& response) {
    if (response && response->getNa() > ResponseAggregationLayer::kMaxCollected) fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const uint8_t flags = data[0];
    const std::size_t atrLength = data[1] % 65 < size - 2 ? data[1] % 65 : size - 2;
    Bytes atr(data + 2, data + 2 + atrLength);
    if (atr.empty()) atr = {0x3B, 0x00};
    std::size_t at = 2 + atrLength;
    const uint32_t protocols = (flags & 3) ? (flags & 3) : 3;
    auto card = std::make_shared<FuzzedCard>(atr, protocols);
    for (int n = 0; at + 2 <= size && n < 24; ++n) {
        const std::size_t length = (static_cast<std::size_t>(data[at]) << 8) | data[at + 1];
        at += 2;
        const std::size_t take = length < size - at ? length : size - at;
        card->answer(Bytes(data + at, data + at + take));
        at += take;
    }

    cardemu::FakePcsc fake;
    fake.addReader(kReader);
    fake.insertCard(kReader, card);
    SCardReader reader(kReader, nullptr);
    if (reader.connect(3, (flags & 4) != 0) != 0) return 0;

    bool present = false;
    std::vector<uint8_t> seen;
    reader.getStatus(present, seen);
    if (seen.size() > 33) fail();
    uint32_t status = 0;
    reader.checkCardPresent(status, true);
    uint32_t events = 0;
    reader.readCardEvents(events);
    reader.isContactless();

    std::unique_ptr<ResponseApdu> response;
    reader.transmit(CommandApduBuffer(0x00, 0xB0, 0x00, 0x00, 256), response, false);
    checked(response);
    if (flags & 8) fake.resetCard(kReader);
    const Bytes body(300, 0x5A);
    reader.transmit(CommandApduBuffer(0x00, 0xD6, 0x00, 0x00, body.size(), body.data()), response, false);
    checked(response);

    ResponseAggregationLayer aggregation(reader);
    CommandChainingLayer chaining(aggregation, (flags & 16) ? 255 : 64, true);
    chaining.transmit(CommandApduBuffer(0x00, 0xCA, 0x01, 0x00, 65536), response, false);
    checked(response);
    chaining.transmit(CommandApduBuffer(0x00, 0x2A, 0x9E, 0x9A, body.size(), body.data(), 256), response, false);
    checked(response);
    aggregation.transmit(CommandApduBuffer(0x00, 0x84, 0x00, 0x00, 8), response, false);
    checked(response);
    reader.disconnect(0);
    return 0;
}
