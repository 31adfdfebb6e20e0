// An object identifier held in its DER encoding (06, length, contents).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace chipcore::asn1 {

class Oid {
public:
    Oid() = default;
    // The octets are kept as given, unchecked.
    Oid(const unsigned char* encoding, size_t count);
    explicit Oid(const std::vector<uint8_t>& encoding);
    // From dotted text such as "1.2.840.10045.3.1.7".
    explicit Oid(const std::string& dotted);

    static std::unique_ptr<Oid> create(const unsigned char* encoding, size_t count);
    static std::unique_ptr<Oid> create(const std::vector<uint8_t>& encoding);
    static std::unique_ptr<Oid> create(const std::string& dotted);

    // The dotted text; "" when the octets are not one object identifier.
    std::string toString() const;
    std::vector<uint8_t> toByteArray() const { return encoding; }
    // The octets from the third on (the contents when the length takes one octet);
    // std::length_error with fewer than two octets.
    std::vector<uint8_t> value() const;

private:
    std::vector<uint8_t> encoding;
};

}  // namespace chipcore::asn1
