// The two records an e-Badge card keeps for the middleware, and the functions that make, check
// and read them (none of them talks to the card):
//
//   D1  PIN history: a COSE_Sign1 message (ES384, key identifier "KxP_PHK1") over the compact
//       JSON {"phd":{"lu":"<last change, UTC, %Y-%m-%dT%H:%M:%SZ>","ph":[<salt><hash>, ...]}},
//       newest first; each entry a 16-character salt and the 64 upper-case hex digits of
//       PBKDF2-HMAC-SHA-256 (600000 iterations) of the PIN with that salt
//   D2  card status: the CBOR of {"csd":{"nc":<the card still has its initial PIN>}}, unsigned
//
// The history key is a P-384 key pair in a PKCS#8 file (PEM or DER) that the library's
// configuration names; without it nothing is signed and no record verifies. Nothing here
// throws: a record that does not verify or does not decode is a false answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chipcore/framework-crypto-secure/SecureBuffer.h"

namespace chipcore::crypto {
class ECKey;
}

namespace chipcore::core {
class Logger;
}

namespace chipcore::ebadge {

inline constexpr char kHistoryKeyId[] = "KxP_PHK1";
inline constexpr unsigned kPinHashIterations = 600000;
inline constexpr std::size_t kSaltLength = 16;

// Functions that read the history key write why it cannot be used into the logger they are
// given (the library's log; none: not written).

// The file of the history key; an empty path removes the key.
void setHistoryKeyFile(const std::string& path);
std::string historyKeyFile();

// A fresh key object holding the history key pair; null without a usable P-384 key.
std::unique_ptr<crypto::ECKey> getPrivateKey(core::Logger* logger = nullptr);

// The PIN-history record of the text; empty without a key or when signing fails.
std::vector<uint8_t> sign(const std::string& text, core::Logger* logger = nullptr);
// The record of the empty history {"phd":{"lu":"","ph":[]}}, signed with the history key
// (empty without a key).
std::vector<uint8_t> PIN_HISTORY_INITIAL_VALUE(core::Logger* logger = nullptr);

// True when the record verifies under the history key and carries a payload, handed out then.
bool checkIntegrity(const std::vector<uint8_t>& record, std::vector<uint8_t>& payload,
                    core::Logger* logger = nullptr);

// Reads a card-status record (strict CBOR, no tags); the flag is left as it was on false.
bool isNewPin(const std::vector<uint8_t>& record, bool& newCard);
std::vector<uint8_t> updateCardStatus(bool newCard);

// The last-change time of a verified record; false (text unchanged) otherwise.
bool getLastPinUpdate(const std::vector<uint8_t>& record, std::string& lastUpdate, core::Logger* logger = nullptr);
// Whether a PIN last changed at lastUpdate is older than days (0: never expires). False, the
// flag unchanged, when the text is not a full "%Y-%m-%dT%H:%M:%SZ" time.
bool isPinExpired(const std::string& lastUpdate, uint32_t days, bool& expired);

// Whether the PIN is among the newest depth entries of a verified record: true with count the
// number of stored entries on a match, true with count 0 otherwise (and without a PIN); false
// with count 0 when the record does not verify or is malformed.
bool isPinAlreadyUsed(const std::vector<uint8_t>& record, crypto::SecureBuffer* pin, std::size_t depth,
                      uint32_t& count, core::Logger* logger = nullptr);
// The "ph" list of a verified record (null when absent); an empty object otherwise.
nlohmann::json getPinHistory(const std::vector<uint8_t>& record, core::Logger* logger = nullptr);
// The signed record after a change away from pin (none: the first change of a new card, giving
// "ph" null): its entry first, then at most depth - 1 entries of the old list. Entries of a
// record that does not verify, or that are not a list, are dropped. Empty when signing fails.
std::vector<uint8_t> updatePinHistory(const std::vector<uint8_t>& oldRecord, crypto::SecureBuffer* pin,
                                      std::size_t depth, core::Logger* logger = nullptr);

// The rules of the policy byte that the PIN breaks (low nibble: minimum length; 0x10 upper
// case, 0x20 lower case, 0x40 digit, 0x80 other character required); FF padding bytes do not
// count. 0 for an empty PIN.
uint8_t checkPinPolicy(crypto::SecureBuffer* pin, uint8_t policy);

// The stored form of one entry: salt followed by the hash of the PIN's bytes with it.
std::string pinHashEntry(const uint8_t* pin, std::size_t length, const std::string& salt);

}  // namespace chipcore::ebadge
