// What a PACE protocol identifier stands for: password and session key algorithms,
// key size, key-derivation hash, standardized domain parameters and the mapping.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/eac/SecurityInfos.h"
#include "chipcore/framework-crypto/Cipher.h"
#include "chipcore/framework-crypto/DomainParameter.h"
#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/Key.h"
#include "chipcore/framework-crypto/NamedCurve.h"

namespace chipcore::pace {

class Mapping;

class PaceCipherSuite {
public:
    PaceCipherSuite() = default;
    explicit PaceCipherSuite(eac::PACESecurityInfo info) : m_info(std::move(info)) {}

    void setSecurityInfo(eac::PACESecurityInfo info) { m_info = std::move(info); }
    const eac::PACESecurityInfo& securityInfo() const { return m_info; }

    // Content octets of the protocol identifier (no tag, no length).
    core::IntBuffer<uint8_t> cryptographicMechanismReference() const;
    std::vector<uint8_t> getProtocolIdentifier() const;
    uint8_t domainParameterID() const { return static_cast<uint8_t>(m_info.parameterId & 0xFF); }
    // Null for a protocol outside the sixteen PACE identifiers.
    std::unique_ptr<Mapping> getMapping() const;

    crypto::Key::KeyAlgo cipherKey() const;
    crypto::Hash::Algorithm digestAlgo() const;
    crypto::Cipher::Algorithm cipherAlgo() const;
    crypto::Hash::Algorithm getSMAlgo() const;
    uint64_t getKeySize() const;
    // DH with one of the 2048-bit groups.
    bool isRequireExtendedLength() const;
    std::optional<crypto::NamedCurve> namedCurve() const;
    std::unique_ptr<crypto::DomainParameter> domainParameter() const;

private:
    // 1 triple DES, 2 AES-128, 3 AES-192, 4 AES-256; 0 for an unknown protocol.
    int cipherNumber() const;

    eac::PACESecurityInfo m_info;
};

// Content octets of a dotted object identifier; empty when it does not encode.
std::vector<uint8_t> oidContent(const std::string& dotted);

}  // namespace chipcore::pace
