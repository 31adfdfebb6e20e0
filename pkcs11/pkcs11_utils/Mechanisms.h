// Translations between the card data model's mechanisms, the crypto layer's
// hash and signature algorithms and PKCS#11 mechanism numbers and flags, and
// the mechanisms the library carries out in software. Built once at load.
#pragma once

#include <map>
#include <vector>

#include "chipcore/datamodel/KeyObject.h"
#include "chipcore/datamodel/SmartCard.h"
#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/Signer.h"
#include "pkcs11/include/pkcs11.h"

#ifndef CKM_NSS_AES_KEY_WRAP
// The AES key wrap number of the NSS library, which its clients ask for.
#define CKM_NSS_AES_KEY_WRAP 0xCE534351UL
#endif

namespace corvex::pkcs11 {

namespace dm = chipcore::datamodel;
using chipcore::crypto::Hash;
using chipcore::crypto::Signer;

// The data-model value that names no mechanism.
constexpr uint32_t kNoCryptoMechanism = 0xFFFFFFFF;
// The signer algorithm of a mechanism without one: equals no algorithm.
constexpr auto kNoSignerAlgorithm = static_cast<Signer::Algorithm>(0xFFFFFFFF);

inline const std::map<dm::CryptoMechanism, CK_MECHANISM_TYPE> mechanismTranslationMap = [] {
    std::map<dm::CryptoMechanism, CK_MECHANISM_TYPE> m;
    for (CK_MECHANISM_TYPE same :
         {CKM_RSA_PKCS_KEY_PAIR_GEN, CKM_RSA_PKCS, CKM_RSA_X_509, CKM_MD2_RSA_PKCS, CKM_MD5_RSA_PKCS,
          CKM_SHA1_RSA_PKCS, CKM_RIPEMD128_RSA_PKCS, CKM_RIPEMD160_RSA_PKCS, CKM_RSA_PKCS_OAEP, CKM_RSA_PKCS_PSS,
          CKM_SHA1_RSA_PKCS_PSS, CKM_SHA256_RSA_PKCS, CKM_SHA384_RSA_PKCS, CKM_SHA512_RSA_PKCS,
          CKM_SHA256_RSA_PKCS_PSS, CKM_SHA384_RSA_PKCS_PSS, CKM_SHA512_RSA_PKCS_PSS, CKM_SHA224_RSA_PKCS,
          CKM_SHA224_RSA_PKCS_PSS, CKM_SHA3_256_RSA_PKCS, CKM_SHA3_384_RSA_PKCS, CKM_SHA3_512_RSA_PKCS,
          CKM_SHA3_256_RSA_PKCS_PSS, CKM_SHA3_384_RSA_PKCS_PSS, CKM_SHA3_512_RSA_PKCS_PSS, CKM_SHA3_224_RSA_PKCS,
          CKM_SHA3_224_RSA_PKCS_PSS, CKM_DES_ECB, CKM_DES_CBC, CKM_EC_KEY_PAIR_GEN, CKM_ECDSA, CKM_ECDSA_SHA1,
          CKM_ECDSA_SHA224, CKM_ECDSA_SHA256, CKM_ECDSA_SHA384, CKM_ECDSA_SHA512, CKM_ECDSA_SHA3_224,
          CKM_ECDSA_SHA3_256, CKM_ECDSA_SHA3_384, CKM_ECDSA_SHA3_512, CKM_ECDH1_DERIVE, CKM_AES_CBC})
        m[static_cast<dm::CryptoMechanism>(same)] = same;
    for (uint32_t oaep = 0x80000001; oaep <= 0x80000004; ++oaep)
        m[static_cast<dm::CryptoMechanism>(oaep)] = CKM_RSA_PKCS_OAEP;
    return m;
}();

inline const std::map<dm::MechanismCapability, CK_FLAGS> mechanismCapabilityTranslationMap = {
    {dm::MechanismCapability::Encrypt, CKF_ENCRYPT},
    {dm::MechanismCapability::Decrypt, CKF_DECRYPT},
    {dm::MechanismCapability::Digest, CKF_DIGEST},
    {dm::MechanismCapability::Sign, CKF_SIGN},
    {dm::MechanismCapability::SignRecover, CKF_SIGN_RECOVER},
    {dm::MechanismCapability::Verify, CKF_VERIFY},
    {dm::MechanismCapability::VerifyRecover, CKF_VERIFY_RECOVER},
    {dm::MechanismCapability::Generate, CKF_GENERATE},
    {dm::MechanismCapability::GenerateKeyPair, CKF_GENERATE_KEY_PAIR},
    {dm::MechanismCapability::Wrap, CKF_WRAP},
    {dm::MechanismCapability::Unwrap, CKF_UNWRAP},
    {dm::MechanismCapability::Derive, CKF_DERIVE},
    {dm::MechanismCapability::MessageEncrypt, CKF_MESSAGE_ENCRYPT},
    {dm::MechanismCapability::MessageDecrypt, CKF_MESSAGE_DECRYPT},
    {dm::MechanismCapability::MessageSign, CKF_MESSAGE_SIGN},
    {dm::MechanismCapability::MessageVerify, CKF_MESSAGE_VERIFY},
    {dm::MechanismCapability::MultiMessage, CKF_MULTI_MESSAGE},
    {dm::MechanismCapability::FindObjects, CKF_FIND_OBJECTS},
};

inline const std::map<CK_MECHANISM_TYPE, Hash::Algorithm> HashTranslationMap = {
    {CKM_SHA_1, Hash::HASH_SHA1},         {CKM_SHA224, Hash::HASH_SHA224},     {CKM_SHA256, Hash::HASH_SHA256},
    {CKM_SHA384, Hash::HASH_SHA384},      {CKM_SHA512, Hash::HASH_SHA512},     {CKM_SHA3_224, Hash::HASH_SHA3_224},
    {CKM_SHA3_256, Hash::HASH_SHA3_256},  {CKM_SHA3_384, Hash::HASH_SHA3_384}, {CKM_SHA3_512, Hash::HASH_SHA3_512},
    {CKM_MD5, Hash::HASH_MD5},            {CKM_RIPEMD160, Hash::HASH_RIPEMD160},
};

inline const std::map<CK_MECHANISM_TYPE, Signer::Algorithm> signMechanismTranslationMap = {
    {CKM_RSA_PKCS, Signer::RsaPkcs1},
    {CKM_MD5_RSA_PKCS, Signer::RsaPkcs1Md5},
    {CKM_SHA1_RSA_PKCS, Signer::RsaPkcs1Sha1},
    {CKM_RIPEMD160_RSA_PKCS, Signer::RsaPkcs1RipeMd160},
    {CKM_SHA224_RSA_PKCS, Signer::RsaPkcs1Sha224},
    {CKM_SHA256_RSA_PKCS, Signer::RsaPkcs1Sha256},
    {CKM_SHA384_RSA_PKCS, Signer::RsaPkcs1Sha384},
    {CKM_SHA512_RSA_PKCS, Signer::RsaPkcs1Sha512},
    {CKM_SHA3_224_RSA_PKCS, Signer::RsaPkcs1Sha3_224},
    {CKM_SHA3_256_RSA_PKCS, Signer::RsaPkcs1Sha3_256},
    {CKM_SHA3_384_RSA_PKCS, Signer::RsaPkcs1Sha3_384},
    {CKM_SHA3_512_RSA_PKCS, Signer::RsaPkcs1Sha3_512},
    {CKM_RSA_PKCS_PSS, Signer::RsaPss},
    {CKM_SHA1_RSA_PKCS_PSS, Signer::RsaPssSha1},
    {CKM_SHA224_RSA_PKCS_PSS, Signer::RsaPssSha224},
    {CKM_SHA256_RSA_PKCS_PSS, Signer::RsaPssSha256},
    {CKM_SHA384_RSA_PKCS_PSS, Signer::RsaPssSha384},
    {CKM_SHA512_RSA_PKCS_PSS, Signer::RsaPssSha512},
    {CKM_SHA3_224_RSA_PKCS_PSS, Signer::RsaPssSha3_224},
    {CKM_SHA3_256_RSA_PKCS_PSS, Signer::RsaPssSha3_256},
    {CKM_SHA3_384_RSA_PKCS_PSS, Signer::RsaPssSha3_384},
    {CKM_SHA3_512_RSA_PKCS_PSS, Signer::RsaPssSha3_512},
    {CKM_ECDSA, Signer::Ecdsa},
    {CKM_ECDSA_SHA1, Signer::EcdsaSha1},
    {CKM_ECDSA_SHA224, Signer::EcdsaSha224},
    {CKM_ECDSA_SHA256, Signer::EcdsaSha256},
    {CKM_ECDSA_SHA384, Signer::EcdsaSha384},
    {CKM_ECDSA_SHA512, Signer::EcdsaSha512},
    {CKM_ECDSA_SHA3_224, Signer::EcdsaSha3_224},
    {CKM_ECDSA_SHA3_256, Signer::EcdsaSha3_256},
    {CKM_ECDSA_SHA3_384, Signer::EcdsaSha3_384},
    {CKM_ECDSA_SHA3_512, Signer::EcdsaSha3_512},
};

inline const std::map<CK_MECHANISM_TYPE, dm::KeyGenType> KeyGenTranslationMap = {
    {CK_UNAVAILABLE_INFORMATION, dm::KeyGenType::Unavailable},
    {CKM_RSA_PKCS_KEY_PAIR_GEN, dm::KeyGenType::RsaKeyPair},
    {CKM_EC_KEY_PAIR_GEN, dm::KeyGenType::EcKeyPair},
    {CKM_AES_KEY_GEN, dm::KeyGenType::AesKey},
    {CKM_DES_KEY_GEN, dm::KeyGenType::DesKey},
    {CKM_DES2_KEY_GEN, dm::KeyGenType::Des2Key},
    {CKM_DES3_KEY_GEN, dm::KeyGenType::Des3Key},
};

inline const std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO> softMechanismlist = [] {
    std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO> m;
    auto add = [&m](std::initializer_list<CK_MECHANISM_TYPE> list, CK_ULONG min, CK_ULONG max, CK_FLAGS flags) {
        for (CK_MECHANISM_TYPE t : list) m[t] = CK_MECHANISM_INFO{min, max, flags};
    };
    const CK_FLAGS cipher = CKF_ENCRYPT | CKF_DECRYPT | CKF_WRAP | CKF_UNWRAP;
    const CK_FLAGS signVerify = CKF_SIGN | CKF_VERIFY;
    add({CKM_RSA_PKCS_KEY_PAIR_GEN}, 1024, 4096, CKF_GENERATE_KEY_PAIR);
    add({CKM_RSA_PKCS}, 1024, 4096, cipher | signVerify);
    add({CKM_RSA_X_509}, 1024, 4096, CKF_ENCRYPT | CKF_DECRYPT | signVerify);
    add({CKM_RSA_PKCS_OAEP}, 1024, 4096, cipher);
    add({CKM_MD5_RSA_PKCS, CKM_SHA1_RSA_PKCS, CKM_RIPEMD160_RSA_PKCS, CKM_SHA224_RSA_PKCS, CKM_SHA256_RSA_PKCS,
         CKM_SHA384_RSA_PKCS, CKM_SHA512_RSA_PKCS, CKM_SHA3_224_RSA_PKCS, CKM_SHA3_256_RSA_PKCS,
         CKM_SHA3_384_RSA_PKCS, CKM_SHA3_512_RSA_PKCS, CKM_RSA_PKCS_PSS, CKM_SHA1_RSA_PKCS_PSS,
         CKM_SHA224_RSA_PKCS_PSS, CKM_SHA256_RSA_PKCS_PSS, CKM_SHA384_RSA_PKCS_PSS, CKM_SHA512_RSA_PKCS_PSS,
         CKM_SHA3_224_RSA_PKCS_PSS, CKM_SHA3_256_RSA_PKCS_PSS, CKM_SHA3_384_RSA_PKCS_PSS, CKM_SHA3_512_RSA_PKCS_PSS},
        1024, 4096, signVerify);
    add({CKM_MD5, CKM_SHA_1, CKM_RIPEMD160, CKM_SHA224, CKM_SHA256, CKM_SHA384, CKM_SHA512, CKM_SHA3_224,
         CKM_SHA3_256, CKM_SHA3_384, CKM_SHA3_512},
        0, 0, CKF_DIGEST);
    add({CKM_RC4_KEY_GEN}, 40, 64, CKF_GENERATE);
    add({CKM_RC4}, 40, 128, CKF_ENCRYPT | CKF_DECRYPT);
    add({CKM_DES_KEY_GEN}, 64, 64, CKF_GENERATE);
    add({CKM_DES_ECB, CKM_DES_CBC}, 64, 64, cipher);
    add({CKM_DES_CBC_PAD}, 64, 64, CKF_ENCRYPT | CKF_DECRYPT);
    add({CKM_DES2_KEY_GEN}, 128, 128, CKF_GENERATE);
    add({CKM_DES3_KEY_GEN}, 192, 192, CKF_GENERATE);
    add({CKM_DES3_ECB, CKM_DES3_CBC, CKM_DES3_CBC_PAD}, 128, 192, cipher);
    add({CKM_DES3_CMAC}, 0, 0, signVerify);
    add({CKM_GENERIC_SECRET_KEY_GEN}, 8, 4096, CKF_GENERATE);
    add({CKM_MD5_HMAC}, 16, 512, signVerify);
    add({CKM_SHA_1_HMAC}, 20, 512, signVerify);
    add({CKM_SHA224_HMAC}, 24, 512, signVerify);
    add({CKM_SHA256_HMAC}, 32, 512, signVerify);
    add({CKM_SHA384_HMAC}, 48, 512, signVerify);
    add({CKM_SHA512_HMAC}, 64, 512, signVerify);
    add({CKM_EC_KEY_PAIR_GEN}, 224, 521, CKF_GENERATE_KEY_PAIR | CKF_EC_F_P | CKF_EC_OID | CKF_EC_UNCOMPRESS);
    add({CKM_ECDSA, CKM_ECDSA_SHA1, CKM_ECDSA_SHA224, CKM_ECDSA_SHA256, CKM_ECDSA_SHA384, CKM_ECDSA_SHA512,
         CKM_ECDSA_SHA3_224, CKM_ECDSA_SHA3_256, CKM_ECDSA_SHA3_384, CKM_ECDSA_SHA3_512},
        224, 521, signVerify);
    add({CKM_ECDH1_DERIVE}, 224, 521, CKF_DERIVE);
    add({CKM_AES_KEY_GEN}, 16, 32, CKF_GENERATE);
    add({CKM_AES_ECB, CKM_AES_CBC, CKM_AES_CBC_PAD}, 16, 32, cipher);
    add({CKM_AES_CMAC}, 16, 32, signVerify);
    add({CKM_DES_ECB_ENCRYPT_DATA, CKM_DES_CBC_ENCRYPT_DATA, CKM_DES3_ECB_ENCRYPT_DATA, CKM_DES3_CBC_ENCRYPT_DATA,
         CKM_AES_ECB_ENCRYPT_DATA, CKM_AES_CBC_ENCRYPT_DATA},
        0, 0, CKF_DERIVE);
    add({CKM_AES_KEY_WRAP, CKM_NSS_AES_KEY_WRAP}, 16, 32, cipher);
    return m;
}();

// The token mechanisms of a card application's mechanisms; several card
// mechanisms of one PKCS#11 number give one entry, of the lowest of them.
std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO> toPkcs11Mechanisms(
    std::map<dm::CryptoMechanism, dm::CryptoMechanismProperty> mechanisms);
// CK_UNAVAILABLE_INFORMATION for a value outside the table.
CK_MECHANISM_TYPE toMechanismType(dm::CryptoMechanism mechanism);
// Key sizes as given, CKF_HW and the flags of the capabilities.
CK_MECHANISM_INFO toMechanismInfo(dm::CryptoMechanismProperty property);
std::vector<unsigned long> toMechanisms(std::vector<dm::CryptoMechanism> mechanisms);
// A number without a data-model value gives kNoCryptoMechanism in its place.
std::vector<dm::CryptoMechanism> toMechanisms(std::vector<unsigned long> mechanisms);
dm::CryptoMechanism toMechanismType(unsigned long mechanism);
// kNoSignerAlgorithm for a mechanism without a signer algorithm.
Signer::Algorithm toSignMechanism(CK_MECHANISM_TYPE mechanism);
// The hash algorithm of a digest mechanism; 26 (no algorithm) without one.
Hash::Algorithm toHashMechanism(CK_MECHANISM_TYPE mechanism);
// The digest mechanism of a hash algorithm; CKM_SHA_1 without one.
CK_MECHANISM_TYPE toHashMechanism(Hash::Algorithm algorithm);
// 0 (CKM_RSA_PKCS_KEY_PAIR_GEN) for a value outside the table.
CK_MECHANISM_TYPE toKeyGenMechanism(dm::KeyGenType type);

}  // namespace corvex::pkcs11
