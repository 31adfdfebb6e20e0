// Pieces of the bench's PKCS#15 directory files, shared by the cards that carry one: fixture
// keys and certificates, key numbers, the object directory's entries and the token information.
#pragma once

#include <string>

#include "asn1/P15CardImage.h"
#include "cardemu/FileSystemCard.h"

namespace cardemu::p15files {

Bytes readFixture(const std::string& path);
PKey privateKey(const Bytes& der);
Bytes bnParam(const PKey& key, const char* name);
Bytes ecPoint(const PKey& key);
// The PIN padded with FF to eight bytes.
Bytes pinBlock(const std::string& pin);
// One EF.OD entry: the directory file of a kind at fid in the application.
Bytes cioPath(chipcore::iso7816_15::CIOChoice::ChoiceIdEnum kind, uint16_t fid);
// EF.TokenInfo: the serial number, manufacturer "Corvex", the label and the bench's algorithms
// (with oaep, RSA-OAEP deciphering too).
Bytes cardTokenInfo(const Bytes& serial, const std::string& label, bool oaep = false);

}  // namespace cardemu::p15files
