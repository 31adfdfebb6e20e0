// Runs one input through the guarded decoder of the certificate, name, address
// and directory-attribute types, and encodes, copies, prints and checks what
// decodes. Shared by the libFuzzer target and the corpus replay test.
#pragma once

#include <cstdint>
#include <span>

#include "chipcore/framework-asn1/framework-asn1-common/src/authenticationframework.h"
#include "chipcore/framework-asn1/framework-asn1-common/src/certificateextensionsdef.h"
#include "chipcore/framework-asn1/framework-asn1-common/src/informationframework.h"
#include "chipcore/framework-asn1/framework-asn1-common/src/oraddress.h"
#include "chipcore/framework-asn1/framework-asn1-common/src/selectedattributetypes.h"
#include "framework-asn1/fuzz/TryType.h"

namespace asn1namesfuzz {

// The runtime's printers refuse some decoded contents (a wide string that is no
// valid text) by an exception; that is a reported error, not a fault.
template <class T>
inline bool tryType(std::span<const std::uint8_t> in) {
    return asn1fuzz::tryType<T>(in, {.printers = true});
}

// Returns the number of types that accepted the input.
inline int decodeNames(std::span<const std::uint8_t> in) {
    namespace a = chipcore::asn1;
    return tryType<a::Certificate>(in) + tryType<a::CertificatePair>(in) + tryType<a::CertificationPath>(in) +
           tryType<a::Certificates>(in) + tryType<a::CertificateList>(in) +
           tryType<a::AttributeCertificate>(in) + tryType<a::AttributeCertificationPath>(in) +
           tryType<a::GeneralName>(in) + tryType<a::GeneralNames>(in) + tryType<a::Name>(in) +
           tryType<a::AttributeTypeAndValue>(in) + tryType<a::Attribute>(in) + tryType<a::Context>(in) +
           tryType<a::DirectoryString>(in) + tryType<a::NameAndOptionalUID>(in) +
           tryType<a::PostalAddress>(in) + tryType<a::ORAddress>(in) + tryType<a::ExtensionAttribute>(in) +
           tryType<a::PersonalName>(in) + tryType<a::TeletexPersonalName>(in) +
           tryType<a::ExtendedNetworkAddress>(in) + tryType<a::UnformattedPostalAddress>(in) +
           tryType<a::PresentationAddress>(in) + tryType<a::ProtocolInformation>(in) +
           tryType<a::TelexNumber>(in) + tryType<a::TeletexTerminalIdentifier>(in) +
           tryType<a::TeletexNonBasicParameters>(in) + tryType<a::FacsimileTelephoneNumber>(in) +
           tryType<a::Criteria>(in) + tryType<a::Guide>(in) + tryType<a::EnhancedGuide>(in);
}

}  // namespace asn1namesfuzz
