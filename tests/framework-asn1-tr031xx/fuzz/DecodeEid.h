// Runs one input through the guarded decoder of the eID security infos and the
// data groups, and encodes, copies, prints and checks what decodes. Shared by
// the libFuzzer target and the corpus replay test.
#pragma once

#include <cstdint>
#include <span>

#include "chipcore/framework-asn1/framework-asn1-romania-eid/src/romania-eid.h"
#include "chipcore/framework-asn1/framework-asn1-tr031xx/src/tr03111.h"
#include "framework-asn1/fuzz/TryType.h"

namespace eidfuzz {

// Printers refuse text that is no valid UTF-8, and the check refuses a constrained INTEGER of
// over four octets: reported errors, not faults.
template <class T>
inline bool tryType(std::span<const std::uint8_t> in) {
    return asn1fuzz::tryType<T>(in, {.printers = true, .constraints = true});
}

// Returns the number of types that accepted the input.
inline int decodeEid(std::span<const std::uint8_t> in) {
    namespace tr = chipcore::tr031xx;
    namespace ro = chipcore::romaniaeid;
    return tryType<tr::SecurityInfos>(in) + tryType<tr::SecurityInfo>(in) + tryType<tr::PACEInfo>(in) +
           tryType<tr::PACEDomainParameterInfo>(in) + tryType<tr::ChipAuthenticationInfo>(in) +
           tryType<tr::ChipAuthenticationDomainParameterInfo>(in) +
           tryType<tr::ChipAuthenticationPublicKeyInfo>(in) + tryType<tr::TerminalAuthenticationInfo>(in) +
           tryType<tr::RestrictedIdentificationInfo>(in) +
           tryType<tr::RestrictedIdentificationDomainParameterInfo>(in) + tryType<tr::CardInfo>(in) +
           tryType<tr::ExtCardInfoData>(in) + tryType<tr::PrivilegedTerminalInfo>(in) +
           tryType<tr::EIDSecurityInfo>(in) + tryType<tr::EIDSecurityObject>(in) + tryType<tr::PasswordInfo>(in) +
           tryType<tr::OptionalPwdData>(in) + tryType<tr::PSAInfo>(in) + tryType<tr::PSMInfo>(in) +
           tryType<tr::PSCInfo>(in) + tryType<tr::PSPublicKeyInfo>(in) + tryType<ro::DG01>(in) +
           tryType<ro::DG02>(in) + tryType<ro::DG03>(in) + tryType<ro::DG04>(in) + tryType<ro::DG05>(in) +
           tryType<ro::DG06>(in) + tryType<ro::DG07>(in) + tryType<ro::DG08>(in) + tryType<ro::DG09>(in) +
           tryType<ro::DG10>(in) + tryType<ro::DG14>(in) + tryType<ro::DG15>(in) + tryType<ro::DG16>(in) +
           tryType<ro::DG17>(in);
}

}  // namespace eidfuzz
