// Secure PIN entry on readers with a keypad (PC/SC part 10): feature query, PIN verify and
// modify structures, the START/FINISH or DIRECT escape commands, abort and status mapping.
// Stateless: every call asks the reader for its features again. The reader is reached through
// the card's stack, whose reader keeps the connection open for the call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace chipcore::iso7816 {
class ApduStack;
}

namespace chipcore::pcsc2 {

// Feature tags of PC/SC part 10.
enum ReaderFeature : int32_t {
    kFeatureVerifyPinStart = 1,
    kFeatureVerifyPinFinish = 2,
    kFeatureModifyPinStart = 3,
    kFeatureModifyPinFinish = 4,
    kFeatureVerifyPinDirect = 6,
    kFeatureModifyPinDirect = 7,
    kFeatureAbort = 11,
};

inline constexpr uint32_t kGetFeatureRequest = 0x42000D48;  // SCARD_CTL_CODE(3400)

struct CredentialInfo {
    uint8_t minLength = 0;
    uint8_t maxLength = 0;
    uint8_t paddedLength = 0;
    bool padded = false;
};

struct PinPadSettings {
    uint8_t timeOut = 0;
    uint8_t timeOut2 = 0;
    uint8_t formatString = 0;
    uint16_t langId = 0;
};

using ReaderFeatures = std::map<int32_t, uint32_t>;
using Settings = std::unique_ptr<PinPadSettings>;

ReaderFeatures getReaderFeatures(iso7816::ApduStack& stack);
bool isPinPad(iso7816::ApduStack& stack);

std::vector<uint8_t> createVerifyCommand(const std::vector<uint8_t>& apdu, const CredentialInfo& info,
                                         const Settings& settings = nullptr);
// noCurrentPin: true for an unblock (new PIN and confirmation only), false for a change.
std::vector<uint8_t> createModifyCommand(const std::vector<uint8_t>& apdu, bool noCurrentPin,
                                         const CredentialInfo& info, const Settings& settings = nullptr);

// Send a ready structure; response receives the reader's answer, sw its last two bytes.
// A reader without the feature gives SCARD_E_UNSUPPORTED_FEATURE, an answer without a status
// word SCARD_F_UNKNOWN_ERROR (sw is then left unchanged).
uint32_t verify(iso7816::ApduStack& stack, const std::vector<uint8_t>& command, std::vector<uint8_t>& response,
                uint16_t& sw);
uint32_t modify(iso7816::ApduStack& stack, const std::vector<uint8_t>& command, std::vector<uint8_t>& response,
                uint16_t& sw);

uint32_t verify(iso7816::ApduStack& stack, const std::vector<uint8_t>& apdu, const CredentialInfo& info,
                std::vector<uint8_t>& response, uint16_t& sw, const Settings& settings = nullptr);
uint32_t change(iso7816::ApduStack& stack, const std::vector<uint8_t>& apdu, const CredentialInfo& info,
                std::vector<uint8_t>& response, uint16_t& sw, const Settings& settings = nullptr);
uint32_t unblock(iso7816::ApduStack& stack, const std::vector<uint8_t>& apdu, const CredentialInfo& info,
                 std::vector<uint8_t>& response, uint16_t& sw, const Settings& settings = nullptr);

uint32_t abortOperation(iso7816::ApduStack& stack);

// Status word of a PIN operation -> PC/SC status; may set triesLeft (see the table in the code).
uint32_t convertPCSCError(uint16_t sw, uint8_t& triesLeft);

}  // namespace chipcore::pcsc2
