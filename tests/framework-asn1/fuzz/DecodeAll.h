// Runs one input through the guarded decoder of every generated type of the
// first modules, and re-encodes what decodes. Shared by the libFuzzer target
// and the corpus replay test.
#pragma once

#include <cstdint>
#include <span>

#include "chipcore/framework-asn1/framework-asn1-ansi-x9-62/src/ansi-x9-62.h"
#include "chipcore/framework-asn1/framework-asn1-common/src/authenticationframework.h"
#include "chipcore/framework-asn1/framework-asn1-common/src/digitalsignature.h"
#include "chipcore/framework-asn1/framework-asn1-iso19785/src/cbeff-smartcard-bido.h"
#include "chipcore/framework-asn1/framework-asn1-rfc3279/src/rfc3279.h"
#include "framework-asn1/fuzz/TryType.h"

namespace asn1fuzz {

// Returns the number of types that accepted the input.
inline int decodeAll(std::span<const std::uint8_t> in) {
    namespace a = chipcore::asn1;
    namespace x = chipcore::ansi_x9_62;
    namespace r = chipcore::rfc3279;
    namespace c = chipcore::cbeff_smartcard;
    return tryType<a::AlgorithmIdentifier>(in) + tryType<a::SubjectPublicKeyInfo>(in) +
           tryType<a::RSAPublicKey>(in) + tryType<a::DSAParameters>(in) + tryType<a::Kea_Dss_Parms>(in) +
           tryType<a::DHParameter>(in) + tryType<a::DSASigValue>(in) + tryType<a::DigitalSignature>(in) +
           tryType<a::Time>(in) + tryType<a::Validity>(in) + tryType<a::Extensions>(in) +
           tryType<x::EcpkParameters>(in) + tryType<x::Characteristic_two>(in) +
           tryType<c::BiometricInformationTemplate>(in) + tryType<c::BiometricHeaderTemplate>(in) +
           tryType<r::ECDSA_Sig_Value>(in) + tryType<r::DomainParameters>(in) +
           tryType<r::EcpkParameters>(in);
}

}  // namespace asn1fuzz
