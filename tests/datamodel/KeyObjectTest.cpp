#include <gtest/gtest.h>

#include <stdexcept>

#include "chipcore/datamodel/KeyObject.h"
#include "tests/datamodel/OperationSets.h"

using namespace chipcore::datamodel;

namespace {

using KO = KeyOperation;
using OV = OperationValue;

struct Ac {
    uint8_t ac, id, alt;
};

void expectAccess(const KeyOperationAccess& access, std::initializer_list<std::pair<KO, Ac>> want) {
    ASSERT_EQ(access.size(), want.size());
    for (const auto& [op, c] : want) {
        auto it = access.find(op);
        ASSERT_NE(it, access.end()) << "no entry for " << static_cast<int>(op);
        EXPECT_EQ(it->second.acByte, c.ac) << static_cast<int>(op);
        EXPECT_EQ(it->second.credentialID, c.id) << static_cast<int>(op);
        EXPECT_EQ(it->second.credentialAltID, c.alt) << static_cast<int>(op);
    }
}

}  // namespace

TEST(KeyObject, FullConstructorGivesEachOperationAnEntry) {
    const RsaPrivateKeyObject key({0x01}, CardPath(), KeyPropertySet().set(bitOf(KeyProperty::Sensitive)),
                                  keyOps({KO::Decipher, KO::Sign}), "k", true, false, false, false);
    expectAccess(key.getAc(), {{KO::Decipher, {1, 0, 0}}, {KO::Sign, {1, 0, 0}}});
    EXPECT_EQ(key.keyType(), KeyType::Rsa);
    EXPECT_EQ(key.getObjectType(), ObjectType::PrivateKey);
    EXPECT_TRUE(key.isSensible());
    EXPECT_EQ(key.getId(), std::vector<uint8_t>{0x01});
    EXPECT_EQ(key.getContainerIndex(), 0xFF);
    EXPECT_EQ(key.getContainerKeySpec(), 0xFF);

    const EcPublicKeyObject ec({0x02}, CardPath(), KeyPropertySet(), keyOps({KO::Verify}), {0x06, 0x01}, "e",
                               false, true, true, true);
    EXPECT_EQ(ec.keyType(), KeyType::Ec);
    EXPECT_EQ(ec.getEcParams(), (std::vector<uint8_t>{0x06, 0x01}));
    EXPECT_EQ(ec.getObjectType(), ObjectType::PublicKey);
    EXPECT_EQ(ec.getNative(), NativeValue::Unspecified);
    EXPECT_TRUE(ec.isNative());

    SecretKeyObject secret("s", true, false, false, true);
    EXPECT_EQ(secret.keyType(), KeyType::Undefined);
    secret.setKeyType(KeyType::Aes);
    EXPECT_EQ(secret.keyType(), KeyType::Aes);
    EXPECT_EQ(secret.getObjectType(), ObjectType::SecretKey);
}

TEST(KeyObject, RulesReachOnlyPermittedOperations) {
    const std::vector<AccessConditionRule> rule = {
        AccessConditionRule(ops({OV::IntAuth}), AccessCondition(2, 3, 0))};

    RsaPrivateKeyObject before("k", true, true, true, true);
    before.setKeyOperations(keyOps({KO::Sign}));
    before.addAccessConditionRules(rule);
    expectAccess(before.getAc(), {{KO::Sign, {2, 3, 0}}});

    // Rules first: nothing to update, and the operations then add no entry because rules exist.
    RsaPrivateKeyObject after("k", true, true, true, true);
    after.addAccessConditionRules(rule);
    EXPECT_TRUE(after.getAc().empty());
    after.setKeyOperations(keyOps({KO::Sign}));
    EXPECT_TRUE(after.getAc().empty());
    EXPECT_TRUE(after.canSign());

    // A later rule overwrites an earlier one; the translation depends on the key type.
    EcPrivateKeyObject ec("e", true, true, true, true);
    ec.setKeyOperations(keyOps({KO::Derive, KO::Sign}));
    ec.addAccessConditionRules({AccessConditionRule(ops({OV::PsoDecipher}), AccessCondition(2, 1, 0)),
                                AccessConditionRule(ops({OV::PsoEncipher}), AccessCondition(2, 2, 0))});
    expectAccess(ec.getAc(), {{KO::Derive, {2, 2, 0}}, {KO::Sign, {1, 0, 0}}});
}

TEST(KeyObject, OperationsToKeyOperations) {
    struct Case {
        bool rsa;
        OperationSet in;
        KeyOperationSet want;
    };
    const Case cases[] = {
        {true, ops({OV::PsoDecipher, OV::PsoEncipher}),
         keyOps({KO::Encipher, KO::Decipher, KO::KeyEncipher, KO::KeyDecipher})},
        {false, ops({OV::PsoDecipher, OV::PsoEncipher}), keyOps({KO::Derive})},
        {true, ops({OV::Execute}), keyOps({KO::Decipher, KO::Sign, KO::KeyDecipher, KO::NonRepudiation})},
        {false, ops({OV::Execute}), keyOps({KO::Sign, KO::Derive, KO::NonRepudiation})},
        {true, ops({OV::Execute, OV::IntAuth}), keyOps({KO::Sign})},
        {false, ops({OV::Execute, OV::PsoCds}), keyOps({KO::NonRepudiation})},
        {true, ops({OV::Read, OV::Update, OV::Delete, OV::Attribute, OV::PsoVerify, OV::ExtAuth}),
         KeyOperationSet()},
    };
    for (const auto& c : cases) {
        KeyOperationSet out;
        KeyObject::operationsToKeyOperations(c.rsa, c.in, out);
        EXPECT_EQ(out, c.want) << c.in;
    }
    // It adds; it does not replace.
    KeyOperationSet out = keyOps({KO::Verify});
    KeyObject::operationsToKeyOperations(true, ops({OV::IntAuth}), out);
    EXPECT_EQ(out, keyOps({KO::Verify, KO::Sign}));
}

TEST(KeyObject, KeyOperationToOperations) {
    const std::pair<uint32_t, OV> table[] = {
        {0, OV::PsoEncipher}, {1, OV::PsoDecipher}, {2, OV::IntAuth},  {3, OV::IntAuth},
        {4, OV::PsoEncipher}, {5, OV::PsoDecipher}, {6, OV::IntAuth},  {7, OV::IntAuth},
        {8, OV::PsoDecipher}, {9, OV::PsoCds},      {10, OV::IntAuth}, {11, OV::IntAuth},
        {1000, OV::IntAuth},
    };
    for (const auto& [op, want] : table) EXPECT_EQ(keyOperationToOperations(static_cast<KO>(op)), want) << op;
}

TEST(KeyObject, BuildKeyAcAndAccessMap) {
    const auto plain = buildKeyAc(false, false, OperationSet(), 4, 4);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].getOperations(), ops({OV::Read}));
    EXPECT_EQ(plain[0].getAccessCondition().acByte, 0x00);

    const auto full = buildKeyAc(true, true, ops({OV::IntAuth}), 1, 2);
    ASSERT_EQ(full.size(), 3u);
    EXPECT_EQ(full[0].getOperations(), ops({OV::Read}));
    EXPECT_EQ(full[0].getAccessCondition().acByte, 0x00);
    EXPECT_EQ(full[1].getOperations().to_ulong(), 10u);
    EXPECT_EQ(full[2].getOperations(), ops({OV::IntAuth}));
    for (int i : {1, 2}) {
        EXPECT_EQ(full[i].getAccessCondition().acByte, 2);
        EXPECT_EQ(full[i].getAccessCondition().credentialID, 1);
        EXPECT_EQ(full[i].getAccessCondition().credentialAltID, 2);
    }

    expectAccess(buildKeyOperationAccess(true, false, keyOps({KO::Sign, KO::Verify, KO::Decipher}),
                                         ops({OV::IntAuth}), 1, 0),
                 {{KO::Decipher, {1, 0, 0}}, {KO::Sign, {2, 1, 0}}});
    // A derive key's rule is the one its decipherment operation gets.
    expectAccess(buildKeyOperationAccess(true, false, keyOps({KO::Derive}), ops({OV::PsoDecipher}), 1, 0),
                 {{KO::Derive, {2, 1, 0}}});
}

TEST(KeyObject, DefaultCryptoOperationCredential) {
    RsaPrivateKeyObject key("k", true, true, true, true);
    key.setDefaultCredentialId(9);
    EXPECT_EQ(key.getDefaultCryptoOperationCredentialID(), 9);
    key.setAc({{KO::Decipher, AccessCondition(2, 7, 0)}, {KO::Sign, AccessCondition(0, 5, 0)}});
    EXPECT_EQ(key.getDefaultCryptoOperationCredentialID(), 5);
    key.setAc({{KO::Verify, AccessCondition(2, 7, 0)}});
    EXPECT_EQ(key.getDefaultCryptoOperationCredentialID(), 9);
    key.setAc({{KO::Derive, AccessCondition(2, 3, 0)}, {KO::KeyDecipher, AccessCondition(2, 4, 0)}});
    EXPECT_EQ(key.getDefaultCryptoOperationCredentialID(), 4);
}

TEST(KeyObject, SingleOperationAndPropertySetters) {
    RsaPublicKeyObject key("k", false, true, true, true);
    key.addAccessConditionRule(AccessConditionRule());
    key.setKeyOperation(KO::Derive, false);  // adds an entry even for a cleared bit and with rules present
    EXPECT_FALSE(key.canDerive());
    expectAccess(key.getAc(), {{KO::Derive, {1, 0, 0}}});

    key.setKeyOperation(KO::Sign, AccessCondition(2, 8, 0), true);
    key.setKeyOperation(KO::Sign, AccessCondition(3, 3, 3), true);  // the existing entry stays
    EXPECT_TRUE(key.canSign());
    expectAccess(key.getAc(), {{KO::Derive, {1, 0, 0}}, {KO::Sign, {2, 8, 0}}});
    key.updateKeyOperation(KO::Sign, AccessCondition(4, 4, 0));
    key.updateKeyOperation(KO::Encipher, AccessCondition(4, 4, 0));  // no entry: nothing happens
    expectAccess(key.getAc(), {{KO::Derive, {1, 0, 0}}, {KO::Sign, {4, 4, 0}}});

    key.setKeyOperations(keyOps({KO::Encipher, KO::Sign}), AccessCondition(5, 5, 0));
    expectAccess(key.getAc(), {{KO::Derive, {1, 0, 0}}, {KO::Sign, {4, 4, 0}}, {KO::Encipher, {5, 5, 0}}});
    EXPECT_EQ(key.getKeyOperations(), keyOps({KO::Encipher, KO::Sign}));

    const auto before = key.getAc();
    EXPECT_THROW(key.setKeyOperation(static_cast<KO>(12), true), std::out_of_range);
    EXPECT_EQ(key.getAc().size(), before.size());
    EXPECT_THROW(key.setKeyProperty(static_cast<KeyProperty>(5), true), std::out_of_range);
    key.setKeyProperty(KeyProperty::CardGenerated, true);
    EXPECT_TRUE(key.isCardGenerated());
    EXPECT_EQ(key.getKeyProperties().to_ulong(), 0x10u);
}

TEST(KeyObject, AccumulatingAndTruncatingSetters) {
    SecretKeyObject key("s", true, true, true, true);
    key.setAllowedMechanisms({CryptoMechanism::RsaPkcs});
    key.setAllowedMechanisms({CryptoMechanism::Sha256RsaPkcs});
    EXPECT_EQ(key.getAllowedMechanisms(),
              (std::vector<CryptoMechanism>{CryptoMechanism::RsaPkcs, CryptoMechanism::Sha256RsaPkcs}));
    key.setKeySize(0x1'0000'0100UL);
    EXPECT_EQ(key.getKeySize(), 0x100u);
    key.setNative(NativeValue::NotNative);
    EXPECT_FALSE(key.isNative());
    EXPECT_EQ(static_cast<uint32_t>(CryptoMechanism::AesEcb), 0x1081u);
}

TEST(KeyObject, LookupById) {
    std::list<std::unique_ptr<SecretKeyObject>> secrets;
    for (std::vector<uint8_t> id : {std::vector<uint8_t>{0x01}, std::vector<uint8_t>{0x01, 0x02}}) {
        secrets.push_back(std::make_unique<SecretKeyObject>("s", true, true, true, true));
        secrets.back()->setId(id);
    }
    EXPECT_EQ(getSecretKeyFromId(&secrets, {0x01, 0x02}), secrets.back().get());
    EXPECT_EQ(getSecretKeyFromId(&secrets, {0x02}), nullptr);
    EXPECT_EQ(getSecretKeyFromId(nullptr, {0x01}), nullptr);

    std::vector<std::unique_ptr<PrivateKeyObject>> privates;
    privates.push_back(std::make_unique<RsaPrivateKeyObject>("a", true, true, true, true));
    privates.push_back(std::make_unique<EcPrivateKeyObject>("b", true, true, true, true));
    privates.push_back(std::make_unique<RsaPrivateKeyObject>("c", true, true, true, true));
    privates[1]->setId({0x07});
    privates[2]->setId({0x07});
    EXPECT_EQ(getPrivateKeyFromId(privates, {0x07}), privates[1].get());  // the first in order
    EXPECT_EQ(getPrivateKeyFromId(privates, {}), privates[0].get());

    std::vector<std::unique_ptr<PublicKeyObject>> publics;
    EXPECT_EQ(getPublicKeyFromId(publics, {0x07}), nullptr);
}

TEST(KeyObject, KeyMaterialLivesInErasingBuffers) {
    RsaPrivateKeyObject key("k", true, true, true, true);
    key.setPrimeP(std::vector<uint8_t>{0x11, 0x22});
    key.setCoefficient(std::vector<uint8_t>{0x33});
    static_assert(std::is_same_v<decltype(key.getPrimeP()), chipcore::core::IntBuffer<uint8_t>>);
    static_assert(std::is_same_v<decltype(EcPrivateKeyObject("e", 1, 1, 1, 1).getValue()), SecretBytes>);
    static_assert(std::is_same_v<decltype(SecretKeyObject("s", 1, 1, 1, 1).getValue()), SecretBytes>);
    EXPECT_EQ(key.getPrimeP().data(), (std::vector<uint8_t>{0x11, 0x22}));
    EXPECT_EQ(key.getCoefficient().data(), (std::vector<uint8_t>{0x33}));
}
