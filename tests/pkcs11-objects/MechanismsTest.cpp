/*
 * Checks the tables and functions that translate between PKCS#11 mechanism numbers, the
 * CryptoMechanism values of the card model, and hash and signer algorithms. The header constants
 * are pinned to literal numbers first, since later expectations are largely written with those
 * constants. The lookups are then probed with unknown input, whose fallback differs from function
 * to function.
 */
#include <gtest/gtest.h>

#include "pkcs11/pkcs11_utils/Mechanisms.h"

using namespace corvex::pkcs11;
using dm::CryptoMechanism;
using dm::MechanismCapability;

TEST(Mechanisms, TranslationTablesCarryTheStandardNumbers) {
    // PKCS#11 3.1 numbers, written out here rather than taken from our header.
    const std::map<CK_MECHANISM_TYPE, CK_ULONG> standard = {
        {CKM_RSA_PKCS_KEY_PAIR_GEN, 0x0}, {CKM_RSA_PKCS, 0x1},        {CKM_RSA_X_509, 0x3},
        {CKM_RSA_PKCS_OAEP, 0x9},         {CKM_RSA_PKCS_PSS, 0xD},    {CKM_SHA256_RSA_PKCS, 0x40},
        {CKM_SHA224_RSA_PKCS_PSS, 0x47},  {CKM_SHA3_256_RSA_PKCS, 0x60}, {CKM_SHA3_224_RSA_PKCS_PSS, 0x67},
        {CKM_DES_ECB, 0x121},             {CKM_DES_CBC, 0x122},       {CKM_EC_KEY_PAIR_GEN, 0x1040},
        {CKM_ECDSA, 0x1041},              {CKM_ECDSA_SHA3_512, 0x104A}, {CKM_ECDH1_DERIVE, 0x1050},
        {CKM_AES_CBC, 0x1082},            {CKM_SHA_1, 0x220},         {CKM_SHA224, 0x255},
        {CKM_SHA3_224, 0x2B5},            {CKM_RIPEMD160, 0x240},     {CKM_AES_KEY_GEN, 0x1080},
        {CKM_DES2_KEY_GEN, 0x130},        {CKM_DES3_KEY_GEN, 0x131},  {CKM_AES_KEY_WRAP, 0x2109},
        {CKM_NSS_AES_KEY_WRAP, 0xCE534351},
    };
    for (const auto& [name, value] : standard) EXPECT_EQ(name, value);

    ASSERT_EQ(mechanismTranslationMap.size(), 46u);
    // A model value is its own PKCS#11 number, except 0x80000001 to 0x80000004, which all fold
    // into CKM_RSA_PKCS_OAEP: 0x1 stays 0x1, but 0x80000003 becomes 0x9.
    for (const auto& [model, number] : mechanismTranslationMap) {
        const auto m = static_cast<uint32_t>(model);
        if (m >= 0x80000001 && m <= 0x80000004)
            EXPECT_EQ(number, CKM_RSA_PKCS_OAEP) << m;
        else
            EXPECT_EQ(number, m) << m;
    }
    EXPECT_EQ(mechanismCapabilityTranslationMap.size(), 18u);
    EXPECT_EQ(HashTranslationMap.size(), 11u);
    EXPECT_EQ(signMechanismTranslationMap.size(), 32u);
    EXPECT_EQ(KeyGenTranslationMap.size(), 7u);
    EXPECT_EQ(softMechanismlist.size(), 80u);
    for (const auto& [mechanism, info] : softMechanismlist) EXPECT_EQ(info.flags & CKF_HW, 0u) << mechanism;
    // 0x62B00 is encrypt 0x100, decrypt 0x200, sign 0x800, verify 0x2000, wrap 0x20000 and unwrap
    // 0x40000.
    EXPECT_EQ(softMechanismlist.at(CKM_RSA_PKCS).flags, 0x62B00u);
    EXPECT_EQ(softMechanismlist.at(CKM_EC_KEY_PAIR_GEN).flags, 0x1910000u);
    EXPECT_EQ(softMechanismlist.at(CKM_DES3_CBC_PAD).ulMinKeySize, 128u);

    // Every signer algorithm but RSA with MD4 is reached exactly once.
    std::set<uint32_t> reached;
    for (const auto& [mechanism, algorithm] : signMechanismTranslationMap) reached.insert(algorithm);
    // The map has 32 entries too, so no two mechanisms share an algorithm.
    EXPECT_EQ(reached.size(), 32u);
    EXPECT_FALSE(reached.count(Signer::RsaPkcs1Md4));
}

TEST(Mechanisms, CardMechanismsToTokenMechanisms) {
    std::map<CryptoMechanism, dm::CryptoMechanismProperty> card;
    card[CryptoMechanism::RsaPkcsOaep] = {1024, 2048, {}};
    card[CryptoMechanism::RsaPkcsOaepVariant1] = {1024, 4096, {MechanismCapability::Decrypt}};
    card[CryptoMechanism::RsaPkcs] = {2048, 2048, {MechanismCapability::Decrypt, MechanismCapability::Sign}};
    auto token = toPkcs11Mechanisms(card);
    // Stops the test on a mismatch, because operator[] below would quietly add a missing entry.
    ASSERT_EQ(token.size(), 2u);
    // Both OAEP entries land on one token mechanism. The plain one stands: the variant neither
    // raises the maximum to 4096 nor adds its decrypt flag.
    EXPECT_EQ(token[CKM_RSA_PKCS_OAEP].ulMaxKeySize, 2048u);
    EXPECT_EQ(token[CKM_RSA_PKCS_OAEP].flags, CKF_HW);
    // Hardware 0x1, decrypt 0x200 and sign 0x800.
    EXPECT_EQ(token[CKM_RSA_PKCS].flags, 0xA01u);

    // An unknown number keeps its place as 0xFFFFFFFF, so the result stays as long as the input.
    EXPECT_EQ(toMechanisms(std::vector<unsigned long>{0x1, 0x9, 0x12345}),
              (std::vector<CryptoMechanism>{CryptoMechanism::RsaPkcs, CryptoMechanism::RsaPkcsOaep,
                                             static_cast<CryptoMechanism>(0xFFFFFFFF)}));
    // The way back is not an exact inverse, since an OAEP variant returns as plain OAEP.
    EXPECT_EQ(toMechanisms(std::vector<CryptoMechanism>{CryptoMechanism::RsaPkcsOaepVariant3, CryptoMechanism::Ecdsa}),
              (std::vector<unsigned long>{CKM_RSA_PKCS_OAEP, CKM_ECDSA}));
    EXPECT_EQ(toMechanismType(static_cast<CryptoMechanism>(0x1234)), CK_UNAVAILABLE_INFORMATION);
}

TEST(Mechanisms, HashSignAndKeyGenerationLookups) {
    EXPECT_EQ(toHashMechanism(CK_MECHANISM_TYPE(0x250)), Hash::HASH_SHA256);
    EXPECT_EQ(static_cast<int>(toHashMechanism(CK_MECHANISM_TYPE(0x350))), 26);
    // MD4 yields CKM_SHA_1, not an error value.
    EXPECT_EQ(toHashMechanism(Hash::HASH_MD4), CKM_SHA_1);
    EXPECT_EQ(toHashMechanism(Hash::HASH_SHA3_384), CKM_SHA3_384);
    EXPECT_EQ(toSignMechanism(CKM_SHA256_RSA_PKCS_PSS), Signer::RsaPssSha256);
    EXPECT_EQ(toSignMechanism(CKM_ECDSA), Signer::Ecdsa);
    EXPECT_EQ(toSignMechanism(CKM_AES_CBC), kNoSignerAlgorithm);
    EXPECT_EQ(toKeyGenMechanism(dm::KeyGenType::Unavailable), CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(toKeyGenMechanism(dm::KeyGenType::Des2Key), CKM_DES2_KEY_GEN);
    // A number outside the table gives 0, unlike Unavailable above.
    EXPECT_EQ(toKeyGenMechanism(static_cast<dm::KeyGenType>(9)), 0u);
}
