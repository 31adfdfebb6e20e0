// Fixtures and small template builders for the PKCS#11 object tests.
#pragma once

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "pkcs11/include/pkcs11_vendor.h"

namespace objtest {

// The macro must expand to a string literal, as it is joined to the slash by literal
// concatenation.
inline std::string dataDir() {
    return CORVEX_OBJECT_DATA "/";
}

// A file that cannot be opened gives an empty vector and no error, so a wrong name shows up later,
// in the test that uses the bytes.
inline std::vector<uint8_t> fixture(const std::string& name) {
    std::ifstream in(dataDir() + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string fixtureText(const std::string& name) {
    auto bytes = fixture(name);
    return std::string(bytes.begin(), bytes.end());
}

// Characters that are not hex digits are skipped, so spaces and colons may separate bytes. An odd
// last digit is dropped: "ABC" gives the single byte AB.
inline std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

// The element of the certificate that `openssl asn1parse` lists as the
// index-th child at depth 2 (inside tbsCertificate), tag and length included.
inline std::vector<uint8_t> tbsElement(const std::string& cert, int index) {
    auto der = fixture(cert + ".cert.der");
    std::istringstream lines(fixtureText(cert + ".asn1.txt"));
    std::string line;
    int seen = 0;
    while (std::getline(lines, line)) {
        unsigned offset = 0, hl = 0, length = 0;
        int depth = 0;
        if (std::sscanf(line.c_str(), " %u:d=%d hl=%u l=%u", &offset, &depth, &hl, &length) != 4) continue;
        if (depth != 2) continue;
        // The offset points at the tag, so header and content are taken together: offset 100, hl=2
        // and l=20 give bytes 100 to 121.
        if (seen++ == index) return std::vector<uint8_t>(der.begin() + offset, der.begin() + offset + hl + length);
    }
    // Reached when the listing has too few elements at depth 2; the caller gets an empty vector.
    return {};
}

// "notBefore=Dec 27 01:08:25 2026 GMT" of the .x509.txt file as YYYYMMDD.
inline std::string x509Date(const std::string& cert, const std::string& field) {
    std::istringstream lines(fixtureText(cert + ".x509.txt"));
    std::string line;
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    while (std::getline(lines, line)) {
        // rfind with position 0 tests for a prefix, so the field name must open the line.
        if (line.rfind(field + "=", 0) != 0) continue;
        char month[4] = {};
        int day = 0, year = 0;
        // The time of day is parsed but not stored, and the month buffer has room for 3 letters
        // and the terminator. The example above becomes 20261227.
        std::sscanf(line.c_str() + field.size() + 1, "%3s %d %*d:%*d:%*d %d", month, &day, &year);
        for (int m = 0; m < 12; ++m)
            if (std::strcmp(month, months[m]) == 0) {
                char out[9];
                std::snprintf(out, sizeof(out), "%04d%02d%02d", year, m + 1, day);
                return out;
            }
    }
    return {};
}

// CK_DATE is 8 characters without a terminator, so the length is passed explicitly. The result
// compares directly with x509Date.
inline std::string dateText(const CK_DATE& d) {
    return std::string(reinterpret_cast<const char*>(&d), sizeof(CK_DATE));
}

// A template whose values live as long as it does.
class Tmpl {
public:
    // Values and types grow in step, since build() pairs them by index.
    Tmpl& add(CK_ATTRIBUTE_TYPE type, std::vector<uint8_t> value) {
        values_.push_back(std::move(value));
        types_.push_back(type);
        return *this;
    }
    Tmpl& ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG v) {
        std::vector<uint8_t> b(sizeof(v));
        std::memcpy(b.data(), &v, sizeof(v));
        return add(type, b);
    }
    Tmpl& boolean(CK_ATTRIBUTE_TYPE type, bool v) { return add(type, {static_cast<uint8_t>(v ? 1 : 0)}); }
    Tmpl& text(CK_ATTRIBUTE_TYPE type, const std::string& s) { return add(type, {s.begin(), s.end()}); }
    // build() turns this into a null pointer with length 0, an attribute that is present but has
    // no value.
    Tmpl& empty(CK_ATTRIBUTE_TYPE type) { return add(type, {}); }
    // A record with the given pointer and length as they stand.
    Tmpl& record(CK_ATTRIBUTE_TYPE type, void* p, CK_ULONG length) {
        // Records kept here follow the ordinary attributes whatever the call order, and their
        // pointers remain the caller's to keep valid.
        extra_.push_back({type, p, length});
        return *this;
    }
    CK_ATTRIBUTE* data() {
        build();
        return records_.empty() ? nullptr : records_.data();
    }
    CK_ULONG count() {
        build();
        return records_.size();
    }
    std::vector<CK_ATTRIBUTE> vector() {
        build();
        return records_;
    }

private:
    // Runs on each access because a copied template, such as one placed in a table row, would
    // otherwise keep pointers into the values of its source.
    void build() {
        records_.clear();
        for (size_t i = 0; i < types_.size(); ++i)
            records_.push_back({types_[i], values_[i].empty() ? nullptr : values_[i].data(), values_[i].size()});
        records_.insert(records_.end(), extra_.begin(), extra_.end());
    }
    std::vector<std::vector<uint8_t>> values_;
    std::vector<CK_ATTRIBUTE_TYPE> types_;
    std::vector<CK_ATTRIBUTE> extra_;
    std::vector<CK_ATTRIBUTE> records_;
};

}  // namespace objtest
