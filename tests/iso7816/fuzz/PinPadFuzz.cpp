// libFuzzer target over the PIN pad's feature list and answers: the scripted PC/SC service answers
// the feature request and every control code the list names with bytes of the input, and the PIN
// operations run against them.
//
// Input: the feature list's length byte and bytes, then the answer to the listed control codes
// (the rest); the first three bytes of the rest are also the PIN lengths and padding.
#include <cstdint>
#include <memory>
#include <vector>

#include "cardemu/CardStack.h"
#include "cardemu/FakePcsc.h"
#include "chipcore/iso7816/SCardReader.h"
#include "chipcore/pcsc2/PinPad.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace pinpad = chipcore::pcsc2;

const char* const kReader = "Fuzz PIN Pad 00 00";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t n = data[0] < size - 1 ? data[0] : size - 1;
    const Bytes features(data + 1, data + 1 + n);
    const Bytes answer(data + 1 + n, data + size);

    cardemu::FakePcsc fake;
    fake.addReader(kReader);
    fake.insertCard(kReader, std::make_shared<cardemu::ScriptedCard>());
    fake.setFeatures(kReader, features);
    // Every code the list names answers the rest of the input.
    for (std::size_t i = 0; i + 2 <= features.size();) {
        const std::size_t length = features[i + 1];
        if (length == 4 && i + 6 <= features.size()) {
            const uint32_t code = (uint32_t(features[i + 2]) << 24) | (uint32_t(features[i + 3]) << 16) |
                                  (uint32_t(features[i + 4]) << 8) | features[i + 5];
            fake.setControlAnswer(code, answer);
        }
        i += 2 + length;
    }
    chipcore::iso7816::SCardReader reader(kReader, nullptr);
    if (reader.connect(3, false) != 0) return 0;
    chipcore::iso7816::SCardReader& card = reader;

    const pinpad::ReaderFeatures listed = pinpad::getReaderFeatures(card);
    pinpad::isPinPad(card);
    pinpad::CredentialInfo info;
    if (answer.size() >= 3) {
        info.minLength = answer[0];
        info.maxLength = answer[1];
        info.paddedLength = answer[2] & 0x7F;
        info.padded = (answer[2] & 0x80) != 0;
    }
    auto settings = std::make_unique<pinpad::PinPadSettings>();
    settings->timeOut = 30;
    std::vector<uint8_t> response;
    uint16_t sw = 0;
    const Bytes verifyApdu = {0x00, 0x20, 0x00, 0x81, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes changeApdu = {0x00, 0x24, 0x00, 0x81, 0x10};
    pinpad::verify(card, verifyApdu, info, response, sw, settings);
    uint8_t tries = 0;
    pinpad::convertPCSCError(sw, tries);
    pinpad::change(card, changeApdu, info, response, sw, nullptr);
    pinpad::convertPCSCError(sw, tries);
    pinpad::unblock(card, changeApdu, info, response, sw, settings);
    pinpad::abortOperation(card);
    reader.disconnect(0);
    (void)listed;
    return 0;
}
