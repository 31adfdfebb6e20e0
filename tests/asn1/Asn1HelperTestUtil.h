// Hex helpers and small builders for the mapping helper tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "chipcore/asn1/Asn1Decode.h"
#include "chipcore/asn1/Asn1Helper.h"

namespace p15maptest {

using Bytes = std::vector<uint8_t>;

// Hex digits to octets; anything else is skipped.
inline Bytes hex(std::string_view text) {
    Bytes out;
    int hi = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

// Upper-case octets separated by spaces.
inline std::string hexOf(const Bytes& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i) s += ' ';
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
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
