/*
 * Builds the byte structures that tell a keypad reader how to collect a PIN for a card command,
 * sends them as reader control codes and maps the card's status word to a PC/SC error. The
 * overloads that take an APDU build a structure and pass it to those that take a ready one, which
 * meet in pinOperation. Control codes come from a fresh getReaderFeatures call, so none is kept
 * between operations. Results have two levels: the returned code says whether the exchange with
 * the reader worked, while sw, which convertPCSCError translates, says how the PIN entry ended.
 */
#include "chipcore/pcsc2/PinPad.h"

#include <algorithm>
#include <cstring>

#include "chipcore/iso7816/ApduStack.h"
#include "chipcore/iso7816/PcscStatus.h"

namespace chipcore::pcsc2 {


namespace {

constexpr std::size_t kControlBuffer = 512;
constexpr uint8_t kFormatString = 0x82;
constexpr uint8_t kDefaultTimeout = 0x0A;

// Shifting makes the byte order independent of the host: 0x0406 is written as 06 04.
void putLe16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void putLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Minimum length in the high byte, maximum in the low byte and capped at 15: lengths 4 to 6 give
// 0x0406, 4 to 20 give 0x040F.
uint16_t maxExtraDigit(const CredentialInfo& info) {
    return static_cast<uint16_t>(std::min<uint8_t>(info.maxLength, 15) | (info.minLength << 8));
}

// On failure out keeps its former content. The scratch buffer is zeroed in either case, since it
// may hold card data.
uint32_t control(iso7816::ApduStack& stack, uint32_t code, const std::vector<uint8_t>* in, std::vector<uint8_t>& out) {
    std::vector<uint8_t> buffer(kControlBuffer, 0);
    std::size_t received = 0;
    const uint32_t rv = stack.control(code, in ? in->data() : nullptr, in ? in->size() : 0, buffer.data(),
                                      buffer.size(), received);
    // The cap keeps the copy inside the buffer even if a larger count is reported.
    if (rv == 0) out.assign(buffer.begin(), buffer.begin() + std::min<std::size_t>(received, buffer.size()));
    std::fill(buffer.begin(), buffer.end(), 0);
    return rv;
}

uint32_t pinOperation(iso7816::ApduStack& stack, const std::vector<uint8_t>& command, std::vector<uint8_t>& response,
                      uint16_t& sw, int32_t startTag, int32_t finishTag, int32_t directTag) {
    const ReaderFeatures features = getReaderFeatures(stack);
    // START is preferred and DIRECT is the fallback; both are sent the same structure, so only the
    // control code differs.
    auto it = features.find(startTag);
    if (it == features.end()) it = features.find(directTag);
    if (it == features.end()) return iso7816::kScardEUnsupportedFeature;
    std::vector<uint8_t> answer;
    uint32_t rv = control(stack, it->second, &command, answer);
    if (rv != 0) return rv;
    const auto finish = features.find(finishTag);
    // With a FINISH code the final answer comes from this second call, which takes no input and
    // overwrites the answer to the first.
    if (finish != features.end()) {
        rv = control(stack, finish->second, nullptr, answer);
        if (rv != 0) return rv;
    }
    // Assigned before the length check, so the caller also gets an answer too short to hold a
    // status word.
    response = answer;
    if (answer.size() < 2) return iso7816::kScardFUnknownError;
    sw = static_cast<uint16_t>((answer[answer.size() - 2] << 8) | answer[answer.size() - 1]);
    return 0;
}

}  // namespace

ReaderFeatures getReaderFeatures(iso7816::ApduStack& stack) {
    ReaderFeatures features;
    uint8_t buffer[256] = {};
    std::size_t received = 0;
    auto query = [&]() { return stack.control(kGetFeatureRequest, nullptr, 0, buffer, sizeof(buffer), received); };
    uint32_t rv = query();
    // After a reset the connection must be re-established before it can be used, so reconnect and
    // ask once more. If that fails the map is empty, which callers treat as a reader without
    // features.
    if (rv == iso7816::kScardWResetCard) {
        uint32_t protocol = 0;
        if (stack.reconnect(protocol, 0) != 0) return features;
        rv = query();
    }
    if (rv != 0) return features;
    const std::size_t end = std::min<std::size_t>(received, sizeof(buffer));
    std::size_t offset = 0;
    while (offset + 2 <= end) {
        const int32_t tag = buffer[offset];
        const std::size_t length = buffer[offset + 1];
        offset += 2;
        // An entry that claims more bytes than were received ends the parsing; the entries before
        // it are kept.
        if (offset + length > end) break;
        uint32_t value = 0;
        // The value is read big-endian: 06 04 42 33 00 06 maps tag 6 to 0x42330006. A shorter
        // value is filled with zeros on the right; of a longer one only the first four bytes
        // count.
        for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | (i < length ? buffer[offset + i] : 0);
        features[tag] = value;
        offset += length;
    }
    return features;
}

bool isPinPad(iso7816::ApduStack& stack) {
    const ReaderFeatures features = getReaderFeatures(stack);
    return features.count(kFeatureVerifyPinDirect) != 0 || features.count(kFeatureVerifyPinStart) != 0;
}

// The fields are positional, so the order of the pushes is the layout: 19 fixed bytes, then the
// APDU. Null settings give the default timeouts and language 0.
std::vector<uint8_t> createVerifyCommand(const std::vector<uint8_t>& apdu, const CredentialInfo& info,
                                         const Settings& settings) {
    std::vector<uint8_t> out;
    out.reserve(19 + apdu.size());
    out.push_back(settings ? settings->timeOut : kDefaultTimeout);
    out.push_back(settings ? settings->timeOut2 : kDefaultTimeout);
    out.push_back(kFormatString);
    out.push_back(0x00);  // bmPINBlockString
    out.push_back(0x00);  // bmPINLengthFormat
    putLe16(out, maxExtraDigit(info));
    out.push_back(0x02);  // bEntryValidationCondition: validation key
    out.push_back(0x01);  // bNumberMessage
    putLe16(out, settings ? settings->langId : 0);
    out.push_back(0x00);             // bMsgIndex
    out.insert(out.end(), 3, 0x00);  // bTeoPrologue
    putLe32(out, static_cast<uint32_t>(apdu.size()));
    out.insert(out.end(), apdu.begin(), apdu.end());
    return out;
}

std::vector<uint8_t> createModifyCommand(const std::vector<uint8_t>& apdu, bool noCurrentPin,
                                         const CredentialInfo& info, const Settings& settings) {
    std::vector<uint8_t> out;
    out.reserve(24 + apdu.size());
    out.push_back(settings ? settings->timeOut : kDefaultTimeout);
    out.push_back(settings ? settings->timeOut2 : kDefaultTimeout);
    out.push_back(kFormatString);
    out.push_back(0x00);  // bmPINBlockString
    out.push_back(0x00);  // bmPINLengthFormat
    out.push_back(0x00);  // bInsertionOffsetOld
    // Offset of the new PIN in the APDU data: in a change with PINs padded to 8 bytes it starts at
    // 8, right behind the current one. An unblock carries no current PIN, so it stays 0.
    out.push_back(!noCurrentPin && info.padded ? info.paddedLength : 0x00);
    putLe16(out, maxExtraDigit(info));
    // Bit 0 asks for the new PIN twice, bit 1 also asks for the current PIN.
    out.push_back(noCurrentPin ? 0x01 : 0x03);  // bConfirmPIN
    out.push_back(0x02);                        // bEntryValidationCondition
    out.push_back(noCurrentPin ? 0x02 : 0x03);  // bNumberMessage
    putLe16(out, settings ? settings->langId : 0);
    // The indexes select the prompts in order: a change shows 0, 1, 2 (current, new, confirm), an
    // unblock skips the first and shows 1, 2.
    out.push_back(noCurrentPin ? 0x01 : 0x00);  // bMsgIndex1
    out.push_back(noCurrentPin ? 0x02 : 0x01);  // bMsgIndex2
    out.push_back(noCurrentPin ? 0x00 : 0x02);  // bMsgIndex3
    out.insert(out.end(), 3, 0x00);             // bTeoPrologue
    putLe32(out, static_cast<uint32_t>(apdu.size()));
    out.insert(out.end(), apdu.begin(), apdu.end());
    return out;
}

uint32_t verify(iso7816::ApduStack& stack, const std::vector<uint8_t>& command, std::vector<uint8_t>& response,
                uint16_t& sw) {
    return pinOperation(stack, command, response, sw, kFeatureVerifyPinStart, kFeatureVerifyPinFinish,
                        kFeatureVerifyPinDirect);
}

uint32_t modify(iso7816::ApduStack& stack, const std::vector<uint8_t>& command, std::vector<uint8_t>& response,
                uint16_t& sw) {
    return pinOperation(stack, command, response, sw, kFeatureModifyPinStart, kFeatureModifyPinFinish,
                        kFeatureModifyPinDirect);
}

uint32_t verify(iso7816::ApduStack& stack, const std::vector<uint8_t>& apdu, const CredentialInfo& info,
                std::vector<uint8_t>& response, uint16_t& sw, const Settings& settings) {
    return verify(stack, createVerifyCommand(apdu, info, settings), response, sw);
}

uint32_t change(iso7816::ApduStack& stack, const std::vector<uint8_t>& apdu, const CredentialInfo& info,
                std::vector<uint8_t>& response, uint16_t& sw, const Settings& settings) {
    return modify(stack, createModifyCommand(apdu, false, info, settings), response, sw);
}

uint32_t unblock(iso7816::ApduStack& stack, const std::vector<uint8_t>& apdu, const CredentialInfo& info,
                 std::vector<uint8_t>& response, uint16_t& sw, const Settings& settings) {
    return modify(stack, createModifyCommand(apdu, true, info, settings), response, sw);
}

uint32_t abortOperation(iso7816::ApduStack& stack) {
    const ReaderFeatures features = getReaderFeatures(stack);
    const auto it = features.find(kFeatureAbort);
    // Without an abort feature nothing is sent and the call counts as a success.
    if (it == features.end()) return 0;
    std::vector<uint8_t> answer;
    return control(stack, it->second, nullptr, answer);
}

uint32_t convertPCSCError(uint16_t sw, uint8_t& triesLeft) {
    if (sw == 0x9000) return 0;
    if (sw == 0x63C0 || sw == 0x6983) return iso7816::kScardWChvBlocked;
    if (sw >= 0x63C1 && sw <= 0x63CF) {
        // Only an unset count (0 or FF) is replaced, by the low digit: 63C2 gives 2. A count the
        // caller already holds is kept.
        if (triesLeft == 0 || triesLeft == 0xFF) triesLeft = sw & 0x0F;
        return iso7816::kScardWWrongChv;
    }
    if (sw == 0x6400 || sw == 0x6401) return iso7816::kScardWCancelledByUser;
    if (sw == 0x6402) return iso7816::kScardEInvalidParameter;
    if (sw == 0x6403) return iso7816::kScardEInvalidChv;
    return iso7816::kScardEUnexpected;
}

}  // namespace chipcore::pcsc2
