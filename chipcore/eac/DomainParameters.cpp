/*
 * Turns the numeric identifiers of TR-03110 into elliptic curves and Diffie-Hellman groups, and
 * octet strings into integers. Two switch functions map an identifier to a curve name and to a
 * shared parameter object; getNamedCurve takes the name to the curve database, while
 * getDomainParameter hands its caller a copy of the object. An unknown identifier is reported
 * through an empty result, not an exception.
 */
#include "chipcore/eac/DomainParameters.h"

#include "chipcore/framework-crypto/CurveDB.h"
#include "chipcore/framework-crypto/DHParameter.h"
#include "chipcore/framework-crypto/ECParameter.h"

namespace chipcore::eac {

namespace {

const char* curveName(int32_t id) {
    switch (id) {
        case NIST_P192: return "secp192r1";
        case BRAINPOOL_P192R1: return "brainpoolP192r1";
        case NIST_P224: return "secp224r1";
        case BRAINPOOL_P224R1: return "brainpoolP224r1";
        case NIST_P256: return "prime256v1";
        case BRAINPOOL_P256R1: return "brainpoolP256r1";
        case BRAINPOOL_P320R1: return "brainpoolP320r1";
        case NIST_P384: return "secp384r1";
        case BRAINPOOL_P384R1: return "brainpoolP384r1";
        case BRAINPOOL_P512R1: return "brainpoolP512r1";
        case NIST_P521: return "secp521r1";
        default: return nullptr;
    }
}

// Lists the same eleven identifiers as curveName. A curve added to one switch must go into the
// other as well, or getNamedCurve and getDomainParameter disagree about it. The pointer refers to
// a shared object that the caller must not free.
const crypto::ECParameter* curveParameters(int32_t id) {
    switch (id) {
        case NIST_P192: return &crypto::ECParameter::nistP192;
        case BRAINPOOL_P192R1: return &crypto::ECParameter::brainpoolP192r1;
        case NIST_P224: return &crypto::ECParameter::nistP224;
        case BRAINPOOL_P224R1: return &crypto::ECParameter::brainpoolP224r1;
        case NIST_P256: return &crypto::ECParameter::nistP256;
        case BRAINPOOL_P256R1: return &crypto::ECParameter::brainpoolP256r1;
        case BRAINPOOL_P320R1: return &crypto::ECParameter::brainpoolP320r1;
        case NIST_P384: return &crypto::ECParameter::nistP384;
        case BRAINPOOL_P384R1: return &crypto::ECParameter::brainpoolP384r1;
        case BRAINPOOL_P512R1: return &crypto::ECParameter::brainpoolP512r1;
        case NIST_P521: return &crypto::ECParameter::nistP521;
        default: return nullptr;
    }
}

}  // namespace

std::optional<crypto::NamedCurve> getNamedCurve(int32_t id) {
    const char* name = curveName(id);
    if (!name) return std::nullopt;
    return crypto::CurveDB::lookup(name);
}

std::unique_ptr<crypto::DomainParameter> getDomainParameter(int32_t id) {
    switch (id) {
        case MODP_1024_160: return std::make_unique<crypto::DHParameter>(crypto::DHParameter::rfc5114_1024_160);
        case MODP_2048_224: return std::make_unique<crypto::DHParameter>(crypto::DHParameter::rfc5114_2048_224);
        case MODP_2048_256: return std::make_unique<crypto::DHParameter>(crypto::DHParameter::rfc5114_2048_256);
        default: break;
    }
    // Identifier 13 ends here as an owned copy of brainpoolP256r1; 5 matches neither switch and
    // gives null.
    if (const crypto::ECParameter* ec = curveParameters(id)) return std::make_unique<crypto::ECParameter>(*ec);
    return nullptr;
}

crypto::BigInteger os2i(const std::vector<uint8_t>& bytes) {
    // data() of an empty vector may be null, so the empty case is answered before the bytes are
    // used.
    if (bytes.empty()) return crypto::BigInteger();
    return crypto::BigInteger(bytes.data(), bytes.size(), false);
}

crypto::BigInteger os2i(const core::IntBuffer<uint8_t>& bytes) {
    if (bytes.empty()) return crypto::BigInteger();
    return crypto::BigInteger(bytes.ptr(), bytes.size(), false);
}

}  // namespace chipcore::eac
