// Hex helpers and small builders for the mapping helper tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "chipcore/asn1/Asn1Decode.h"
#include "chipcore/asn1/Asn1Helper.h"
#include "framework-asn1/Asn1TestUtil.h"

namespace p15maptest {

using Bytes = std::vector<uint8_t>;

using asn1test::hex;

inline std::string hexOf(const Bytes& b) {
    return asn1test::toHex(b);
}

inline std::string canon(std::string_view text) {
    return hexOf(hex(text));
}

template <class T>
T decoded(std::string_view hexText) {
    T value;
    chipcore::asn1::detail::decode(value, hex(hexText));
    return value;
}

template <class T>
std::string encodedHex(const T& value) {
    return hexOf(chipcore::asn1::Asn1ClassHelper<T>::toVector(value));
}

// The message of the exception the call throws, "" when it throws none.
template <class F>
std::string thrownText(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what()[0] ? e.what() : "exception";
    }
    return "";
}

}  // namespace p15maptest
