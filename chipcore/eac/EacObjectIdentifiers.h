// Classifiers of the TR-03110 protocol identifiers (dotted text, compared
// character for character) and the password kind a password identifier names.
#pragma once

#include <string>

#include "chipcore/eac/PaceCredential.h"

namespace chipcore::eac {

bool isPaceObjectIdentifer(std::string oid);
bool isPaceDomainParameterInfoObjectIdentifer(std::string oid);
bool isPasswordInfoObjectIdentifer(std::string oid);
bool isChipAuthenticationInfoObjectIdentifer(std::string oid);
bool isChipAuthenticationDomainParameterInfoObjectIdentifer(std::string oid);
bool isChipAuthenticationPublicKeyInfoObjectIdentifer(std::string oid);
bool isTerminalAuthenticationInfoObjectIdentifer(std::string oid);
bool isRestrictedIdentificationDomainParameterInfoObjectIdentifer(std::string oid);
bool isRestrictedIdentificationInfoObjectIdentifer(std::string oid);
bool isCardInfoObjectIdentifer(std::string oid);
bool isPrivilegedTerminalInfoObjectIdentifer(std::string oid);

// The PACE protocol families: generic or integrated mapping, DH or ECDH.
bool isPaceGenericMapping(const std::string& oid);
bool isPaceIntegratedMapping(const std::string& oid);
bool isPaceDH(const std::string& oid);
bool isPaceECDH(const std::string& oid);

// 1 MRZ, 2 CAN, 3 PIN, 4 PUK; 0 for any other text.
PaceCredential convertPaceCredential(std::string oid);

}  // namespace chipcore::eac
