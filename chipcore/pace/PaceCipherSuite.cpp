/*
 * Every answer is computed afresh from the stored PACE security info. The last digit of the
 * protocol identifier selects the algorithms through cipherNumber, while the parameter id alone
 * selects the curve or group. An unknown protocol counts as 0, which the selectors answer like
 * AES-256, so only a null getMapping tells the two apart.
 */
#include "chipcore/pace/PaceCipherSuite.h"

#include <openssl/objects.h>

#include "chipcore/eac/DomainParameters.h"
#include "chipcore/eac/EacObjectIdentifiers.h"
#include "chipcore/pace/Mapping.h"

namespace chipcore::pace {

std::vector<uint8_t> oidContent(const std::string& dotted) {
    if (dotted.empty()) return {};
    ASN1_OBJECT* obj = OBJ_txt2obj(dotted.c_str(), 1);
    if (!obj) return {};
    std::vector<uint8_t> out;
    const size_t n = OBJ_length(obj);
    const unsigned char* data = OBJ_get0_data(obj);
    if (data && n) out.assign(data, data + n);
    ASN1_OBJECT_free(obj);
    return out;
}

int PaceCipherSuite::cipherNumber() const {
    if (!eac::isPaceObjectIdentifer(m_info.protocol)) return 0;
    return m_info.protocol.back() - '0';
}

core::IntBuffer<uint8_t> PaceCipherSuite::cryptographicMechanismReference() const {
    return core::IntBuffer<uint8_t>(oidContent(m_info.protocol));
}

std::vector<uint8_t> PaceCipherSuite::getProtocolIdentifier() const {
    return oidContent(m_info.protocol);
}

std::unique_ptr<Mapping> PaceCipherSuite::getMapping() const {
    return Mapping::create(m_info);
}

crypto::Key::KeyAlgo PaceCipherSuite::cipherKey() const {
    return cipherNumber() == 1 ? crypto::Key::DES : crypto::Key::AES;
}

// The digest must be at least as long as the key: SHA-1's 20 bytes cover 16, but 24 and 32 need
// SHA-256.
crypto::Hash::Algorithm PaceCipherSuite::digestAlgo() const {
    const int c = cipherNumber();
    return (c == 1 || c == 2) ? crypto::Hash::HASH_SHA1 : crypto::Hash::HASH_SHA256;
}

crypto::Cipher::Algorithm PaceCipherSuite::cipherAlgo() const {
    switch (cipherNumber()) {
        case 1: return crypto::Cipher::TDES112;
        case 2: return crypto::Cipher::AES128;
        case 3: return crypto::Cipher::AES192;
        default: return crypto::Cipher::AES256;
    }
}

crypto::Hash::Algorithm PaceCipherSuite::getSMAlgo() const {
    switch (cipherNumber()) {
        case 1: return crypto::Hash::MAC_ISO9797_ALG3;
        case 2: return crypto::Hash::MAC_AES128_CMAC;
        case 3: return crypto::Hash::MAC_AES192_CMAC;
        default: return crypto::Hash::MAC_AES256_CMAC;
    }
}

uint64_t PaceCipherSuite::getKeySize() const {
    switch (cipherNumber()) {
        // Two DES keys of 56 bits, parity left out; stored, they take 16 bytes.
        case 1: return 112;
        case 2: return 128;
        case 3: return 192;
        default: return 256;
    }
}

// A 2048-bit public value fills 256 bytes, one more than a short APDU can carry.
bool PaceCipherSuite::isRequireExtendedLength() const {
    return m_info.isDH() && (m_info.parameterId == 1 || m_info.parameterId == 2);
}

std::optional<crypto::NamedCurve> PaceCipherSuite::namedCurve() const {
    return eac::getNamedCurve(m_info.parameterId);
}

std::unique_ptr<crypto::DomainParameter> PaceCipherSuite::domainParameter() const {
    return eac::getDomainParameter(m_info.parameterId);
}

}  // namespace chipcore::pace
