#include "pkcs11/pkcs11_utils/UniqueId.h"

#include <openssl/asn1.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "chipcore/core/Conversions.h"

namespace corvex::pkcs11 {

std::string toUniqueID(CK_ULONG cls, chipcore::datamodel::CardPath path) {
    std::string aids;
    for (const auto& aid : path.adfList) aids += ":" + chipcore::core::hexToString(aid.data(), aid.size(), 0);
    return chipcore::core::format("%lu%s:%04X", cls, aids.c_str(), static_cast<unsigned>(path.id));
}

void toPath(std::string text, chipcore::datamodel::CardPath& path) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(':', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.size() < 2) return;
    path.adfList.clear();
    for (size_t i = 1; i + 1 < pieces.size(); ++i) path.adfList.push_back(chipcore::core::hexStringToBytes(pieces[i]));
    path.id = static_cast<uint16_t>(chipcore::core::toHex(pieces.back()) & 0xFFFF);
}

CK_DATE zeroDate() {
    CK_DATE date;
    std::memset(&date, 0, sizeof(date));
    return date;
}

namespace {

// chars: the characters of the time; offset of the month and day after a
// year of yearDigits digits.
CK_DATE fromChars(const unsigned char* chars, size_t length) {
    const bool generalized = length == 15;
    if (!generalized && length != 13) return zeroDate();
    const size_t yearDigits = generalized ? 4 : 2;
    const size_t dateChars = yearDigits + 4;
    if (!std::all_of(chars, chars + dateChars, [](unsigned char c) { return std::isdigit(c) != 0; }))
        return zeroDate();
    CK_DATE date;
    if (generalized) {
        std::memcpy(date.year, chars, 4);
    } else {
        const bool nineteen = (chars[0] - '0') * 10 + (chars[1] - '0') >= 70;
        date.year[0] = nineteen ? '1' : '2';
        date.year[1] = nineteen ? '9' : '0';
        date.year[2] = chars[0];
        date.year[3] = chars[1];
    }
    std::memcpy(date.month, chars + yearDigits, 2);
    std::memcpy(date.day, chars + yearDigits + 2, 2);
    return date;
}

}  // namespace

CK_DATE toDate(std::vector<uint8_t> time) {
    return fromChars(time.data(), time.size());
}

CK_DATE toDate(const ASN1_TIME* time) {
    if (!time || ASN1_STRING_length(time) <= 0) return zeroDate();
    const int type = ASN1_STRING_type(time);
    const size_t length = static_cast<size_t>(ASN1_STRING_length(time));
    const unsigned char* chars = ASN1_STRING_get0_data(time);
    if ((type == V_ASN1_GENERALIZEDTIME && length == 15) || (type == V_ASN1_UTCTIME && length == 13))
        return fromChars(chars, length);
    return zeroDate();
}

}  // namespace corvex::pkcs11
