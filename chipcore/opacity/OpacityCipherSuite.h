// The cipher suites of OPACITY key establishment: the algorithms each fixes (host key curve,
// card-certificate signature, KDF hash, session keys, card nonce, channel cipher and MAC) and
// the OtherInfo string of the key derivation.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "chipcore/framework-crypto/Cipher.h"
#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/Signer.h"

namespace chipcore::opacity {

enum CipherSuite : int32_t { CS2 = 0x27, CS6 = 0x2D, CS7 = 0x2E };

class OpacityCipherSuite {
public:
    using Bytes = std::vector<uint8_t>;

    // 2, 6, 7 or the suite bytes 0x27, 0x2D, 0x2E; null for any other value.
    static std::unique_ptr<OpacityCipherSuite> create(int value);
    // The byte a card announces: only 0x27, 0x2D and 0x2E.
    static std::unique_ptr<OpacityCipherSuite> create(CipherSuite suite);

    explicit OpacityCipherSuite(CipherSuite id) : m_id(id) {}
    virtual ~OpacityCipherSuite();

    int32_t getCipherSuiteID() const { return m_id; }
    int32_t getAlgorithmIdentifier() const { return m_id; }

    virtual crypto::Signer::Algorithm signatureAlgo() const = 0;
    virtual crypto::Hash::Algorithm hashAlgo() const = 0;
    virtual crypto::Cipher::Algorithm cipherSMAlgo() const = 0;
    virtual crypto::Hash::Algorithm macSMAlgo() const = 0;
    virtual std::size_t sessionKeySize() const = 0;
    virtual std::size_t nonceSize() const = 0;
    // A fresh host key pair on the suite's curve; null when the curve is unknown.
    virtual std::unique_ptr<crypto::ECKey> generateEphemeralKey() const = 0;
    virtual std::unique_ptr<crypto::Hash> getKDFHash() const = 0;
    virtual Bytes buildOtherInfo(Bytes hostId, uint8_t hostControl, uint8_t cardControl, Bytes hostPublicKey,
                                 Bytes cardId, Bytes cardNonce) const = 0;

protected:
    std::unique_ptr<crypto::ECKey> keyOn(const char* curve) const;
    Bytes otherInfo(uint8_t algorithmByte, const Bytes& hostId, uint8_t hostControl, uint8_t cardControl,
                    const Bytes& hostPublicKey, const Bytes& cardId, const Bytes& cardNonce) const;

private:
    int32_t m_id;
};

// One suite's constants; the three suites are its instances.
struct SuiteConstants {
    crypto::Signer::Algorithm signature;
    crypto::Hash::Algorithm hash;
    crypto::Cipher::Algorithm cipher;
    crypto::Hash::Algorithm mac;
    std::size_t keySize;
    std::size_t nonceSize;
    const char* curve;
    uint8_t algorithmByte;
};

template <CipherSuite S>
class TableSuite : public OpacityCipherSuite {
public:
    explicit TableSuite(CipherSuite id = S) : OpacityCipherSuite(id) {}
    static const SuiteConstants kConstants;

    crypto::Signer::Algorithm signatureAlgo() const override { return kConstants.signature; }
    crypto::Hash::Algorithm hashAlgo() const override { return kConstants.hash; }
    crypto::Cipher::Algorithm cipherSMAlgo() const override { return kConstants.cipher; }
    crypto::Hash::Algorithm macSMAlgo() const override { return kConstants.mac; }
    std::size_t sessionKeySize() const override { return kConstants.keySize; }
    std::size_t nonceSize() const override { return kConstants.nonceSize; }
    std::unique_ptr<crypto::ECKey> generateEphemeralKey() const override { return keyOn(kConstants.curve); }
    std::unique_ptr<crypto::Hash> getKDFHash() const override { return crypto::Hash::create(kConstants.hash); }
    Bytes buildOtherInfo(Bytes hostId, uint8_t hostControl, uint8_t cardControl, Bytes hostPublicKey, Bytes cardId,
                         Bytes cardNonce) const override {
        return otherInfo(kConstants.algorithmByte, hostId, hostControl, cardControl, hostPublicKey, cardId, cardNonce);
    }
};

using CipherSuite2 = TableSuite<CS2>;
using CipherSuite6 = TableSuite<CS6>;
using CipherSuite7 = TableSuite<CS7>;

}  // namespace chipcore::opacity
