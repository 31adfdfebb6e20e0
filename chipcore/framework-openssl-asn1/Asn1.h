// Conversions of OpenSSL ASN.1 values into text, numbers and maps, and the
// DER wrapping of OCTET STRINGs and OBJECT IDENTIFIERs. Nothing throws: a
// value that does not convert gives the documented fallback.
#pragma once

#include <openssl/types.h>

struct ec_group_st;

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace chipcore::openssl::asn1 {

// Outputs are left unchanged when the time does not convert.
void asn1date(const ASN1_TIME* time, int& year, int& month, int& day, int& hour, int& minute, int& second);
// "YYYY-MM-DD"; "0000-00-00" when the time does not convert.
std::string asn1date(const ASN1_TIME* time);
// "YYYY-MM-DD hh:mm:ss GMT"; zeros when the time does not convert.
std::string asn1datetime(const ASN1_TIME* time);
// Magnitude bytes in upper-case hex, sign not shown.
std::string asn1int(const ASN1_INTEGER* value);
// 0 when negative or above 2^64 - 1.
uint64_t asn1int64(const ASN1_INTEGER* value);
// UTF-8 text of any string type; "" when it does not convert.
std::string asn1string(const ASN1_STRING* value);
// One line, "short-name=value" separated by ", ".
std::string asn1X509Name(const X509_NAME* name);
// Short name to value; a later attribute of the same name wins.
std::map<std::string, std::string> asn1X509NameMap(const X509_NAME* name);

std::vector<uint8_t> berEncodeOctetString(const uint8_t* data, size_t length);
// The content of a leading OCTET STRING; the input as is when there is
// none or it is empty.
std::vector<uint8_t> berDecodeOctetString(const uint8_t* data, size_t length);
// Dotted decimal or an OpenSSL object name, NUL-terminated; the length is
// not used. Empty when no object is named.
std::vector<uint8_t> berEncodeObjectIdentifer(const char* text, size_t length);
// The content octets of a leading OBJECT IDENTIFIER; the input as is when
// there is none.
std::vector<uint8_t> berDecodeObjectIdentifer(const uint8_t* data, size_t length);
// OpenSSL's NID of an OBJECT IDENTIFIER's content octets, NID_undef for none or one it does not
// know. The usual signature algorithms and named curves are found without OpenSSL's name tables
// (their first look-up loads OpenSSL's configuration).
int nidOfObjectIdentifier(const uint8_t* content, size_t length);
// Dotted text of an OBJECT IDENTIFIER's content octets; empty when they are none or an arc does
// not fit in 64 bits.
std::string objectIdentifierText(const uint8_t* content, size_t length);

// The curve of DER ECParameters (a named curve's object identifier, or the curve's description),
// made once per process and context and shared; null when they give none.
std::shared_ptr<const ::ec_group_st> curveOfParameters(const std::vector<uint8_t>& ecParameters, OSSL_LIB_CTX* libctx);

// Whether an EC point comes wrapped in an OCTET STRING; gives both forms.
// False with both outputs unchanged when the parameters do not parse. The curve is decoded in
// libctx (the caller's own library context; null: OpenSSL's default one).
bool checkEcPointBerEncoded(const std::vector<uint8_t>& point, const std::vector<uint8_t>& ecParameters,
                            std::vector<uint8_t>& wrapped, std::vector<uint8_t>& raw, OSSL_LIB_CTX* libctx);

}  // namespace chipcore::openssl::asn1
