/*
 * Sorts protocol identifiers into the kinds of entry a card can announce by comparing them with
 * fixed lists of constants. Nothing is parsed and no state is kept, so an identifier missing from
 * a list is simply not of that kind. The general PACE check is built from the two mapping checks,
 * and convertPaceCredential turns the password identifiers into enum values.
 */
#include "chipcore/eac/EacObjectIdentifiers.h"

#include <algorithm>
#include <initializer_list>

#include "chipcore/framework-asn1/framework-asn1-tr031xx/src/tr03111.h"

namespace chipcore::eac {

namespace {

using namespace chipcore::tr031xx;

// Compares whole strings, so a family identifier does not match its longer members, nor the other
// way round.
bool oneOf(const std::string& oid, std::initializer_list<const char*> set) {
    return std::any_of(set.begin(), set.end(), [&](const char* c) { return oid == c; });
}

}  // namespace

bool isPaceGenericMapping(const std::string& oid) {
    return oneOf(oid, {id_PACE_DH_GM_3DES_CBC_CBC, id_PACE_DH_GM_AES_CBC_CMAC_128, id_PACE_DH_GM_AES_CBC_CMAC_192,
                       id_PACE_DH_GM_AES_CBC_CMAC_256, id_PACE_ECDH_GM_3DES_CBC_CBC, id_PACE_ECDH_GM_AES_CBC_CMAC_128,
                       id_PACE_ECDH_GM_AES_CBC_CMAC_192, id_PACE_ECDH_GM_AES_CBC_CMAC_256});
}

bool isPaceIntegratedMapping(const std::string& oid) {
    return oneOf(oid, {id_PACE_DH_IM_3DES_CBC_CBC, id_PACE_DH_IM_AES_CBC_CMAC_128, id_PACE_DH_IM_AES_CBC_CMAC_192,
                       id_PACE_DH_IM_AES_CBC_CMAC_256, id_PACE_ECDH_IM_3DES_CBC_CBC, id_PACE_ECDH_IM_AES_CBC_CMAC_128,
                       id_PACE_ECDH_IM_AES_CBC_CMAC_192, id_PACE_ECDH_IM_AES_CBC_CMAC_256});
}

// The sixteen PACE identifiers are split twice: by mapping above, by key agreement here and in
// isPaceECDH. id_PACE_DH_IM_AES_CBC_CMAC_128, for example, is integrated mapping and DH. A new
// identifier belongs in one list of each split.
bool isPaceDH(const std::string& oid) {
    return oneOf(oid, {id_PACE_DH_GM_3DES_CBC_CBC, id_PACE_DH_GM_AES_CBC_CMAC_128, id_PACE_DH_GM_AES_CBC_CMAC_192,
                       id_PACE_DH_GM_AES_CBC_CMAC_256, id_PACE_DH_IM_3DES_CBC_CBC, id_PACE_DH_IM_AES_CBC_CMAC_128,
                       id_PACE_DH_IM_AES_CBC_CMAC_192, id_PACE_DH_IM_AES_CBC_CMAC_256});
}

bool isPaceECDH(const std::string& oid) {
    return oneOf(oid, {id_PACE_ECDH_GM_3DES_CBC_CBC, id_PACE_ECDH_GM_AES_CBC_CMAC_128,
                       id_PACE_ECDH_GM_AES_CBC_CMAC_192, id_PACE_ECDH_GM_AES_CBC_CMAC_256,
                       id_PACE_ECDH_IM_3DES_CBC_CBC, id_PACE_ECDH_IM_AES_CBC_CMAC_128,
                       id_PACE_ECDH_IM_AES_CBC_CMAC_192, id_PACE_ECDH_IM_AES_CBC_CMAC_256});
}

bool isPaceObjectIdentifer(std::string oid) {
    return isPaceGenericMapping(oid) || isPaceIntegratedMapping(oid);
}

// These are the family identifiers, without the cipher part that isPaceObjectIdentifer requires.
bool isPaceDomainParameterInfoObjectIdentifer(std::string oid) {
    return oneOf(oid, {id_PACE_DH_GM, id_PACE_ECDH_GM, id_PACE_DH_IM, id_PACE_ECDH_IM});
}

bool isPasswordInfoObjectIdentifer(std::string oid) {
    return oneOf(oid, {id_MRZ, id_CAN, id_PIN, id_PUK});
}

// Needs the full identifier with its cipher; the bare id_CA_DH and id_CA_ECDH belong to the domain
// parameter check below.
bool isChipAuthenticationInfoObjectIdentifer(std::string oid) {
    return oneOf(oid, {id_CA_DH_3DES_CBC_CBC, id_CA_DH_AES_CBC_CMAC_128, id_CA_DH_AES_CBC_CMAC_192,
                       id_CA_DH_AES_CBC_CMAC_256, id_CA_ECDH_3DES_CBC_CBC, id_CA_ECDH_AES_CBC_CMAC_128,
                       id_CA_ECDH_AES_CBC_CMAC_192, id_CA_ECDH_AES_CBC_CMAC_256});
}

bool isChipAuthenticationDomainParameterInfoObjectIdentifer(std::string oid) {
    return oneOf(oid, {id_CA_DH, id_CA_ECDH});
}

bool isChipAuthenticationPublicKeyInfoObjectIdentifer(std::string oid) {
    return oneOf(oid, {id_PK_DH, id_PK_ECDH});
}

bool isTerminalAuthenticationInfoObjectIdentifer(std::string oid) {
    return oid == id_TA;
}

bool isRestrictedIdentificationDomainParameterInfoObjectIdentifer(std::string oid) {
    return oneOf(oid, {id_RI_DH, id_RI_ECDH});
}

bool isRestrictedIdentificationInfoObjectIdentifer(std::string oid) {
    return oneOf(oid, {id_RI_DH_SHA_1, id_RI_DH_SHA_224, id_RI_DH_SHA_256, id_RI_DH_SHA_384, id_RI_DH_SHA_512,
                       id_RI_ECDH_SHA_1, id_RI_ECDH_SHA_224, id_RI_ECDH_SHA_256, id_RI_ECDH_SHA_384,
                       id_RI_ECDH_SHA_512});
}

bool isCardInfoObjectIdentifer(std::string oid) {
    return oid == id_CI;
}

bool isPrivilegedTerminalInfoObjectIdentifer(std::string oid) {
    return oid == id_PT;
}

// Knows the same four identifiers as isPasswordInfoObjectIdentifer, so the two must change
// together. MRZ_INFO and MRZ_HASHED are not produced here, as no identifier stands for them.
PaceCredential convertPaceCredential(std::string oid) {
    if (oid == id_MRZ) return MRZ;
    if (oid == id_CAN) return CAN;
    if (oid == id_PIN) return PIN;
    if (oid == id_PUK) return PUK;
    return NO_CREDENTIAL;
}

}  // namespace chipcore::eac
