// Helpers for the tests of the cryptographic information module.
#pragma once

#include <string>
#include <string_view>

#include "chipcore/framework-asn1/framework-asn1-iso7816-15/src/cryptographicinformationframework.h"
#include "chipcore/framework-asn1/framework-asn1-runtime/Asn1Runtime.h"
#include "framework-asn1/Asn1TestUtil.h"

namespace p15test {

using asn1test::Bytes;
namespace p15 = chipcore::iso7816_15;

inline std::string canon(std::string_view hexText) {
    return asn1test::toHex(asn1test::hex(hexText));
}

// Decodes hex through the guard; every octet must be used.
template <class T>
void decodeAll(T& value, std::string_view hexText) {
    const Bytes in = asn1test::hex(hexText);
    ASSERT_EQ(chipcore::asn1rt::safeBDec(value, in), in.size()) << hexText;
}

// The hex of the re-encoding of hex decoded through the guard.
template <class T>
std::string reencode(std::string_view hexText) {
    T value;
    const Bytes in = asn1test::hex(hexText);
    const SNACC::AsnLen used = chipcore::asn1rt::safeBDec(value, in);
    EXPECT_EQ(used, in.size()) << hexText;
    return asn1test::toHex(asn1test::encode(value));
}

using asn1test::decodeFailure;

template <class T>
asn1test::Failure encodeFailure(const T& value) {
    return asn1test::failure([&] { asn1test::encode(value); });
}

// A decoding case of a table: the type by a function that decodes and
// re-encodes, the input and the expected re-encoding (empty: the input).
struct Case {
    const char* name;
    std::string (*reencode)(std::string_view);
    const char* in;
    const char* out = "";
};

// A failing decoding: the message expected ("" for the invalid-tag error).
struct FailCase {
    const char* name;
    asn1test::Failure (*decode)(std::string_view);
    const char* in;
    const char* message;
};

// Runs a decoding case: the re-encoding must be out (or in when out is empty).
inline void checkCase(const Case& c) {
    try {
        EXPECT_EQ(c.reencode(c.in), canon(*c.out ? c.out : c.in)) << c.name;
    } catch (const SNACC::SnaccException& e) {
        ADD_FAILURE() << c.name << ": " << e.what();
    }
}

inline void checkFailure(const FailCase& c) {
    const asn1test::Failure f = c.decode(c.in);
    ASSERT_TRUE(f.thrown) << c.name;
    if (*c.message == 0) {
        EXPECT_TRUE(f.invalidTag) << c.name << ": " << f.what;
    } else {
        EXPECT_NE(f.what.find(c.message), std::string::npos) << c.name << ": " << f.what;
    }
}

}  // namespace p15test
