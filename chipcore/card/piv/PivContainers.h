// The contents of PIV data objects that the service takes apart: the serial number of a CHUID and
// the certificate of a certificate container.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace chipcore::piv {

// The largest certificate a compressed container may inflate to (the whole-buffer inflation cap
// of the core layer).
constexpr std::size_t kMaxInflatedCertificate = 0x3FFFFF;

// The serial number of a CHUID value: the card UUID when it is 16 bytes and not all zero, else
// the FASC-N (all 25 bytes for agency code 9999, else its first 16); empty when neither.
std::vector<uint8_t> extractSerialFromCHUID(const std::vector<uint8_t>& chuid);

// The elements of a CHUID that lie whole in the first bytes of its GET DATA answer (the 53
// object, which may be cut anywhere, or the bare value): their encoding, up to the first element
// that is cut or does not decode.
std::vector<uint8_t> wholeChuidElements(const std::vector<uint8_t>& head);

// The certificate of a certificate container's value (tags 70, 71): inflated (zlib or gzip) when
// the certificate information says so. False when the value does not decode, inflates past the
// cap or is empty.
// The inflation of a compressed certificate (zlib or gzip, up to the cap); empty when the data
// does not inflate. Never null.
std::unique_ptr<std::vector<uint8_t>> unzipCertificate(const std::vector<uint8_t>& data);

bool certificateFromContainer(const std::vector<uint8_t>& value, std::vector<uint8_t>& certificate);

}  // namespace chipcore::piv
