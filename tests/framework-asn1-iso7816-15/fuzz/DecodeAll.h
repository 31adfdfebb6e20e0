// Runs one input through the guarded decoder of every top-level record of
// the cryptographic information module (directory entries, EF.OD entries,
// token information, application directory records and the maker's records, and the
// whole elements of the file, point and date types inside them)
// and re-encodes, copies and prints what decodes. Shared by the libFuzzer
// target and the corpus replay test.
#pragma once

#include <cstdint>
#include <span>

#include "chipcore/framework-asn1/framework-asn1-iso7816-15/src/cryptographicinformationframework.h"
#include "framework-asn1/fuzz/TryType.h"

namespace p15fuzz {

// A constrained INTEGER of more than four octets is refused by the check itself.
template <class T>
inline bool tryType(std::span<const std::uint8_t> in) {
    return asn1fuzz::tryType<T>(in, {.constraints = true});
}

// Returns the number of types that accepted the input.
inline int decodeAll(std::span<const std::uint8_t> in) {
    namespace p = chipcore::iso7816_15;
    return tryType<p::PrivateKeyChoice>(in) + tryType<p::PublicKeyChoice>(in) +
           tryType<p::SecretKeyChoice>(in) + tryType<p::CertificateChoice>(in) +
           tryType<p::DataContainerObjectChoice>(in) + tryType<p::AuthenticationObjectChoice>(in) +
           tryType<p::CIOChoice>(in) + tryType<p::ODContent>(in) + tryType<p::CIAInfo>(in) +
           tryType<p::DIRRecord>(in) + tryType<p::FileSystem>(in) +
           tryType<p::CSPKeyContainerIdsExtended>(in) + tryType<p::KSPDataValue>(in) +
           tryType<p::PublicKeyObjectDH>(in) + tryType<p::CertificateObjectCV>(in) +
           // Whole elements of the types the records hold (a path's file, a key's point, a date).
           tryType<p::DF>(in) + tryType<p::EF>(in) + tryType<p::ECSubjectPublicKeyInfo>(in) +
           tryType<SNACC::GeneralizedTime>(in);
}

}  // namespace p15fuzz
