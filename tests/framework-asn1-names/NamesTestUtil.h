// Helpers for the tests of the name, certificate and attribute modules.
#pragma once

#include <string>
#include <string_view>

#include "chipcore/framework-asn1/framework-asn1-runtime/Asn1Runtime.h"
#include "framework-asn1/Asn1TestUtil.h"

namespace namestest {

using asn1test::Bytes;

// Decodes hex through the guard, expecting every octet to be used.
template <class T>
void decodeAll(T& value, std::string_view hexText) {
    const Bytes in = asn1test::hex(hexText);
    ASSERT_EQ(chipcore::asn1rt::safeBDec(value, in), in.size());
}

// Decodes hex and re-encodes it; the hex of the encoding.
template <class T>
std::string reencode(std::string_view hexText) {
    T value;
    const Bytes in = asn1test::hex(hexText);
    chipcore::asn1rt::safeBDec(value, in);
    return asn1test::toHex(asn1test::encode(value));
}

inline std::string canon(std::string_view hexText) {
    return asn1test::toHex(asn1test::hex(hexText));
}

using asn1test::decodeFailure;

// The constraint failures a value reports.
inline SNACC::ConstraintFailList constraintFails(const SNACC::AsnType& v) {
    SNACC::ConstraintFailList fails;
    v.checkConstraints(&fails);
    return fails;
}

}  // namespace namestest
