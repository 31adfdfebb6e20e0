// The DER headers of the PKCS#1 v1.5 DigestInfo of each digest, and the RSA PKCS#1 v1.5 signer
// algorithm of each digest.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/Signer.h"

namespace chipcore::crypto {

// SEQUENCE { SEQUENCE { digest OID, NULL }, OCTET STRING } up to the OCTET STRING's length:
// header plus digest is the whole DigestInfo.
extern const std::map<Hash::Algorithm, std::vector<uint8_t>> Hash_OID;
extern const std::map<Hash::Algorithm, Signer::Algorithm> HashToSignerAlgo;

}  // namespace chipcore::crypto
