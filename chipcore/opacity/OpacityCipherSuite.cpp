/*
 * Fixes the constants of the three suites and makes the suite object for a number or an announced
 * byte. Callers then work through the base class: generateEphemeralKey takes the curve from the
 * suite's row to keyOn, and buildOtherInfo takes the algorithm byte to otherInfo.
 */
#include "chipcore/opacity/OpacityCipherSuite.h"

#include "chipcore/framework-crypto/CurveDB.h"

namespace chipcore::opacity {

using crypto::Cipher;
using crypto::Hash;
using crypto::Signer;

// Values stand in the field order of SuiteConstants. Key size comes before nonce size, and
// swapping the two would still compile.
template <>
const SuiteConstants TableSuite<CS2>::kConstants = {Signer::EcdsaSha256, Hash::HASH_SHA256, Cipher::AES128,
                                                    Hash::MAC_AES128_CMAC, 16, 16, "prime256v1", 0x09};
template <>
const SuiteConstants TableSuite<CS6>::kConstants = {Signer::EcdsaSha512, Hash::HASH_SHA512, Cipher::AES256,
                                                    Hash::MAC_AES256_CMAC, 32, 32, "secp521r1", 0x0D};
// Here the two sizes differ: 32-byte session keys, but a 24-byte card nonce.
template <>
const SuiteConstants TableSuite<CS7>::kConstants = {Signer::EcdsaSha384, Hash::HASH_SHA384, Cipher::AES256,
                                                    Hash::MAC_AES256_CMAC, 32, 24, "secp384r1", 0x0D};

OpacityCipherSuite::~OpacityCipherSuite() = default;

std::unique_ptr<OpacityCipherSuite> OpacityCipherSuite::create(int value) {
    switch (value) {
        // The short number and the suite byte give the same object, so getCipherSuiteID returns
        // 0x27 for both 2 and 0x27.
        case 2: case CS2: return std::make_unique<CipherSuite2>(CS2);
        case 6: case CS6: return std::make_unique<CipherSuite6>(CS6);
        case 7: case CS7: return std::make_unique<CipherSuite7>(CS7);
        default: return nullptr;
    }
}

std::unique_ptr<OpacityCipherSuite> OpacityCipherSuite::create(CipherSuite suite) {
    switch (suite) {
        case CS2: return std::make_unique<CipherSuite2>(suite);
        case CS6: return std::make_unique<CipherSuite6>(suite);
        case CS7: return std::make_unique<CipherSuite7>(suite);
        default: return nullptr;
    }
}

std::unique_ptr<crypto::ECKey> OpacityCipherSuite::keyOn(const char* curve) const {
    // By object identifier first, then by name.
    std::optional<crypto::NamedCurve> found = crypto::CurveDB::lookup(curve);
    if (!found) return nullptr;
    return crypto::ECKey::create(*found);
}

OpacityCipherSuite::Bytes OpacityCipherSuite::otherInfo(uint8_t algorithmByte, const Bytes& hostId,
                                                        uint8_t hostControl, uint8_t cardControl,
                                                        const Bytes& hostPublicKey, const Bytes& cardId,
                                                        const Bytes& cardNonce) const {
    // The length bytes 0x08 and 0x10 are constants, so both identifiers must be 8 bytes and the
    // host key at least 17 for the string to agree with itself. With a 16-byte nonce it is 6 + 8 +
    // 2 + 1 + 16 + 1 + 8 + 1 + 16 + 2 = 61 bytes. Card and host must build it identically, or
    // their keys differ.
    Bytes out{0x04, algorithmByte, algorithmByte, algorithmByte, algorithmByte, 0x08};
    out.insert(out.end(), hostId.begin(), hostId.end());
    out.push_back(0x01);
    out.push_back(hostControl);
    out.push_back(0x10);
    // The 16 bytes after the point-format byte; a shorter key gives what it has.
    const std::size_t n = hostPublicKey.size() > 1 ? std::min<std::size_t>(16, hostPublicKey.size() - 1) : 0;
    out.insert(out.end(), hostPublicKey.begin() + (n ? 1 : 0), hostPublicKey.begin() + (n ? 1 + n : 0));
    out.push_back(0x08);
    out.insert(out.end(), cardId.begin(), cardId.end());
    out.push_back(static_cast<uint8_t>(cardNonce.size() & 0xFF));
    out.insert(out.end(), cardNonce.begin(), cardNonce.end());
    out.push_back(0x01);
    out.push_back(cardControl);
    return out;
}

}  // namespace chipcore::opacity
