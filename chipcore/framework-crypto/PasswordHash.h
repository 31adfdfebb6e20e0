// PBKDF2 (RFC 8018) over HMAC with a SHA digest.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace chipcore::crypto {

class PasswordHash {
public:
    // Any other value selects SHA-1.
    enum Algorithm : uint32_t { SHA1 = 0, SHA256 = 1, SHA384 = 2, SHA512 = 3 };

    static std::unique_ptr<PasswordHash> create(Algorithm algorithm);
    explicit PasswordHash(Algorithm algorithm) : m_algorithm(algorithm) {}
    virtual ~PasswordHash() = default;

    // The password's bytes as they stand; empty when the derivation fails
    // (length or iteration count of 0 included).
    std::vector<uint8_t> generateSecret(std::string password, std::vector<uint8_t> salt, size_t length,
                                        unsigned int iterations) const;

private:
    Algorithm m_algorithm;
};

}  // namespace chipcore::crypto
