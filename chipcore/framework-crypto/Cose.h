// COSE_Sign1 messages (RFC 9052, one signer) with ES384 over a P-384 key.
// Nothing throws: failures are an empty message or false.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace chipcore::crypto {
class ECKey;
}

namespace chipcore::cose {

// A tagged COSE_Sign1 with the payload attached, the algorithm in the
// protected header and the key identifier in the unprotected one. Key
// identifier and payload end at their first NUL character. Empty on any
// failure, a key that is not P-384 or a message above 2048 bytes.
std::vector<uint8_t> sign(const std::string& keyId, const crypto::ECKey& key, const std::string& payload);

// True when the message is an ES384 COSE_Sign1 whose signature verifies
// with the P-384 key and whose payload is not empty; only then is the
// payload handed out.
bool verify(const crypto::ECKey& key, const std::vector<uint8_t>& message, std::vector<uint8_t>& payload);

}  // namespace chipcore::cose
