// The unique identifier text of card objects (class, application
// identifiers and file identifier joined by colons) with its parser, and
// ASN.1 times as CK_DATE.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chipcore/datamodel/CardPath.h"
#include "pkcs11/include/pkcs11.h"

namespace corvex::pkcs11 {

// "<class>[:<AID hex>]...:<file id, 4 hex digits>", e.g. "1:F0010203:C001".
std::string toUniqueID(CK_ULONG cls, chipcore::datamodel::CardPath path);
// The inverse of toUniqueID; a text of fewer than two pieces leaves path as it was.
void toPath(std::string text, chipcore::datamodel::CardPath& path);

// The date part of a UTCTime (13 characters, years 1970-2069) or a
// GeneralizedTime (15 characters); eight zero bytes for anything else.
CK_DATE toDate(std::vector<uint8_t> time);
// Eight zero bytes: a date that is not set.
CK_DATE zeroDate();
CK_DATE toDate(const ASN1_TIME* time);

}  // namespace corvex::pkcs11
