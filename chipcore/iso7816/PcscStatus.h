// PC/SC status codes and reader constants as 32-bit values, whatever the width of the
// platform's LONG and DWORD.
#pragma once

#include <cstdint>

namespace chipcore::iso7816 {

// Supplies the numbers that the reader code compares with results narrowed by status32. They are
// unsigned because the error codes have their top bit set: a signed 64-bit LONG may hold the same
// code sign-extended, which would compare unequal without the narrowing.
inline constexpr uint32_t kScardSuccess = 0;
inline constexpr uint32_t kScardFInternalError = 0x80100001;
inline constexpr uint32_t kScardECancelled = 0x80100002;
inline constexpr uint32_t kScardEInvalidHandle = 0x80100003;
inline constexpr uint32_t kScardEInvalidParameter = 0x80100004;
inline constexpr uint32_t kScardEInsufficientBuffer = 0x80100008;
inline constexpr uint32_t kScardEUnknownReader = 0x80100009;
inline constexpr uint32_t kScardETimeout = 0x8010000A;
inline constexpr uint32_t kScardEProtoMismatch = 0x8010000F;
inline constexpr uint32_t kScardFUnknownError = 0x80100014;
inline constexpr uint32_t kScardENoService = 0x8010001D;
inline constexpr uint32_t kScardEServiceStopped = 0x8010001E;
inline constexpr uint32_t kScardEUnexpected = 0x8010001F;
inline constexpr uint32_t kScardEUnsupportedFeature = 0x80100022;
inline constexpr uint32_t kScardEInvalidChv = 0x8010002A;
inline constexpr uint32_t kScardENoReadersAvailable = 0x8010002E;
inline constexpr uint32_t kScardWResetCard = 0x80100068;
inline constexpr uint32_t kScardWRemovedCard = 0x80100069;
inline constexpr uint32_t kScardWWrongChv = 0x8010006B;
inline constexpr uint32_t kScardWChvBlocked = 0x8010006C;
inline constexpr uint32_t kScardWCancelledByUser = 0x8010006E;

// Bits of a reader's event state, tested by mask since several can be set at once.
// cardPresentState wants Present set and Mute clear: 0x0020 passes, 0x0220 does not.
inline constexpr uint32_t kStateIgnore = 0x0001;
inline constexpr uint32_t kStateChanged = 0x0002;
inline constexpr uint32_t kStateUnknown = 0x0004;
inline constexpr uint32_t kStatePresent = 0x0020;
inline constexpr uint32_t kStateMute = 0x0200;

// These are bits as well: T0 | T1 gives 3, which offers the card either protocol.
inline constexpr uint32_t kProtocolT0 = 1;
inline constexpr uint32_t kProtocolT1 = 2;

}  // namespace chipcore::iso7816
