/*
 * Keeps an object identifier as encoded octets and turns to SNACC's AsnOid only to parse dotted
 * text or to produce it.
 */
#include "chipcore/asn1/Oid.h"

#include <stdexcept>

#include "asn-incl.h"
#include "chipcore/asn1/Asn1Decode.h"
#include "chipcore/asn1/Asn1Helper.h"

namespace chipcore::asn1 {

Oid::Oid(const unsigned char* encoding, size_t count) {
    // A null pointer or a zero count leaves the identifier empty, for which toString gives "".
    if (encoding != nullptr && count > 0) this->encoding.assign(encoding, encoding + count);
}

Oid::Oid(const std::vector<uint8_t>& encoding) : encoding(encoding) {}

Oid::Oid(const std::string& dotted) {
    // Encoding gives the whole element, tag and length included: "1.2.840.113549" becomes 06 06 2A
    // 86 48 86 F7 0D.
    SNACC::AsnOid oid(dotted.c_str());
    encoding = Asn1ClassHelper<SNACC::AsnOid>::toVector(oid);
}

std::unique_ptr<Oid> Oid::create(const unsigned char* encoding, size_t count) {
    return std::make_unique<Oid>(encoding, count);
}

std::unique_ptr<Oid> Oid::create(const std::vector<uint8_t>& encoding) {
    return std::make_unique<Oid>(encoding);
}

std::unique_ptr<Oid> Oid::create(const std::string& dotted) {
    return std::make_unique<Oid>(dotted);
}

std::string Oid::toString() const {
    try {
        if (encoding.empty() || encoding[0] != 0x06) return "";
        SNACC::AsnOid oid;
        detail::decode(oid, encoding);
        // The text is copied into the result while oid still exists.
        const char* text = oid;
        return text ? text : "";
    } catch (...) {
        return "";
    }
}

std::vector<uint8_t> Oid::value() const {
    if (encoding.size() < 2) throw std::length_error("Oid::value: fewer than two octets");
    // 06 03 55 04 03 gives 55 04 03; exactly two octets give an empty vector.
    return std::vector<uint8_t>(encoding.begin() + 2, encoding.end());
}

}  // namespace chipcore::asn1
