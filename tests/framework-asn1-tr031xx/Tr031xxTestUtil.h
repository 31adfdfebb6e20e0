// Decode helpers for the tests of the eID and data-group modules.
#pragma once

#include <string>

#include "chipcore/framework-asn1/framework-asn1-runtime/Asn1Runtime.h"
#include "framework-asn1/Asn1TestUtil.h"

namespace tr031xxtest {

using asn1test::Bytes;

// Decodes through the guard, expecting every octet to be used.
template <class T>
void decodeAll(T& value, const Bytes& in) {
    ASSERT_EQ(chipcore::asn1rt::safeBDec(value, in), in.size());
}

// Decodes hex as T; "" when it decodes and re-encodes unchanged, else the
// failure text or the re-encoding.
template <class T>
std::string outcome(const char* in) {
    const Bytes bytes = asn1test::hex(in);
    std::string result;
    const asn1test::Failure f = asn1test::failure([&] {
        T v;
        if (chipcore::asn1rt::safeBDec(v, bytes) != bytes.size()) result = "not all octets used";
        const Bytes out = asn1test::encode(v);
        if (out != bytes) result = "re-encoded " + asn1test::toHex(out);
    });
    return f.thrown ? f.what : result;
}

}  // namespace tr031xxtest
