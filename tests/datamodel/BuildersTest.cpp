#include <gtest/gtest.h>

#include "chipcore/datamodel/Builders.h"
#include "tests/datamodel/OperationSets.h"

using namespace chipcore::datamodel;

TEST(Builders, UnsetBuilderYieldsConstructorDefaults) {
    const auto opaque = OpaqueDataObjectBuilder().build();
    EXPECT_EQ(opaque->getLabel(), "");
    EXPECT_FALSE(opaque->isPrivate());
    EXPECT_TRUE(opaque->isModifiable());
    EXPECT_TRUE(opaque->isCopyable());
    EXPECT_TRUE(opaque->isDestroyable());
    EXPECT_EQ(opaque->getLifeCycleState(), LifeCycleState::None);

    const auto key = RsaPrivateKeyObjectBuilder().build();
    EXPECT_EQ(key->getNative(), NativeValue::Unspecified);
    EXPECT_TRUE(key->getAc().empty());
    EXPECT_EQ(key->keyType(), KeyType::Rsa);
    EXPECT_EQ(key->getKeyGenMechanism(), KeyGenType::Unavailable);
    EXPECT_TRUE(key->getAccessConditionRules().empty());
}

TEST(Builders, CommonAndOwnFieldsReachTheProduct) {
    CardPath path;
    path.adfList = {{0x3F, 0x00}};
    path.id = 0x4401;
    const auto key = EcPrivateKeyObjectBuilder()
                         .label("sig")
                         .priv(true)
                         .modifiable(false)
                         .copyable(false)
                         .destroyable(false)
                         .defaultCredentialId(3)
                         .userConsent(1)
                         .path(path)
                         .id({0x45})
                         .keySize(256)
                         .keyGen(KeyGenType::EcKeyPair)
                         .allowedMechanisms({CryptoMechanism::Ecdsa})
                         .startDate({'2', '0'})
                         .endDate({'2', '1'})
                         .native(NativeValue::Native)
                         .ecParams({0x06, 0x08})
                         .value(std::vector<uint8_t>{0x99})
                         .publicKeyInfo({0x30})
                         .build();
    EXPECT_EQ(key->getLabel(), "sig");
    EXPECT_TRUE(key->isPrivate());
    EXPECT_FALSE(key->isModifiable());
    EXPECT_FALSE(key->isCopyable());
    EXPECT_FALSE(key->isDestroyable());
    EXPECT_EQ(key->getDefaultCredentialId(), 3);
    EXPECT_EQ(key->getUserConsent(), 1);
    EXPECT_TRUE(key->isMatching(path));
    EXPECT_EQ(key->getId(), std::vector<uint8_t>{0x45});
    EXPECT_EQ(key->getKeySize(), 256u);
    EXPECT_EQ(key->getKeyGenMechanism(), KeyGenType::EcKeyPair);
    EXPECT_EQ(key->getAllowedMechanisms(), std::vector<CryptoMechanism>{CryptoMechanism::Ecdsa});
    EXPECT_EQ(key->getStartDate(), (std::vector<uint8_t>{'2', '0'}));
    EXPECT_EQ(key->getEndDate(), (std::vector<uint8_t>{'2', '1'}));
    EXPECT_EQ(key->getNative(), NativeValue::Native);
    EXPECT_EQ(key->getEcParams(), (std::vector<uint8_t>{0x06, 0x08}));
    EXPECT_EQ(key->getValue().data(), std::vector<uint8_t>{0x99});
    EXPECT_EQ(key->getPublicKeyInfo(), std::vector<uint8_t>{0x30});

    const auto rsa = RsaPrivateKeyObjectBuilder()
                         .publicModulus({0xC1})
                         .publicExponent({0x01, 0x00, 0x01})
                         .primeP(std::vector<uint8_t>{0x0B})
                         .primeQ(std::vector<uint8_t>{0x0D})
                         .exponentP(std::vector<uint8_t>{0x03})
                         .exponentQ(std::vector<uint8_t>{0x05})
                         .coefficient(std::vector<uint8_t>{0x07})
                         .build();
    EXPECT_EQ(rsa->getPublicModulus(), std::vector<uint8_t>{0xC1});
    EXPECT_EQ(rsa->getPrimeQ().data(), std::vector<uint8_t>{0x0D});
    EXPECT_EQ(rsa->getExponentQ().data(), std::vector<uint8_t>{0x05});
    EXPECT_EQ(rsa->getCoefficient().data(), std::vector<uint8_t>{0x07});

    const auto opaque =
        OpaqueDataObjectBuilder().application("app").value({0x01}).applicationOID({0x2A}).label("d").build();
    EXPECT_EQ(opaque->getApplication(), "app");
    EXPECT_EQ(opaque->getValue(), std::vector<uint8_t>{0x01});
    EXPECT_EQ(opaque->getApplicationOID(), std::vector<uint8_t>{0x2A});

    const auto pub = EcPublicKeyObjectBuilder().ecPoint({0x04, 0x01}).ephemeral(true).build();
    EXPECT_EQ(pub->getEcPoint(), (std::vector<uint8_t>{0x04, 0x01}));
    EXPECT_TRUE(pub->isEphemeral());
}

TEST(Builders, PublicKeyAccessMapIsExactlyTheBuildersMap) {
    const auto noMap = RsaPublicKeyObjectBuilder().keyOperations(keyOps({KeyOperation::Sign})).build();
    EXPECT_TRUE(noMap->canSign());
    EXPECT_TRUE(noMap->getAc().empty());  // the entry setKeyOperations added is replaced

    OperationSet intAuth;
    intAuth.set(bitOf(OperationValue::IntAuth));
    const auto withMap = RsaPublicKeyObjectBuilder()
                             .keyOperations(keyOps({KeyOperation::Sign}))
                             .accessConditionRules(buildKeyAc(true, false, intAuth, 1, 0))
                             .keyOperationAccess({{KeyOperation::Sign, AccessCondition(2, 1, 0)}})
                             .build();
    const auto access = withMap->getAc();
    ASSERT_EQ(access.size(), 1u);
    EXPECT_EQ(access.at(KeyOperation::Sign).acByte, 2);
    EXPECT_EQ(access.at(KeyOperation::Sign).credentialID, 1);
    EXPECT_EQ(withMap->getAccessConditionRules().size(), 2u);
}

TEST(Builders, SecretKeyAccessMapComesFromItsOperations) {
    const auto ops = keyOps({KeyOperation::Encipher, KeyOperation::Decipher});
    const auto noRules = SecretKeyObjectBuilder()
                             .keyOperations(ops)
                             .keyType(KeyType::Aes)
                             .keyOperationAccess({{KeyOperation::Derive, AccessCondition(2, 9, 0)}})
                             .value(std::vector<uint8_t>(16, 0x42))
                             .build();
    const auto access = noRules->getAc();
    ASSERT_EQ(access.size(), 2u);
    EXPECT_EQ(access.at(KeyOperation::Encipher).acByte, 1);
    EXPECT_EQ(access.at(KeyOperation::Decipher).acByte, 1);
    EXPECT_EQ(noRules->keyType(), KeyType::Aes);
    EXPECT_EQ(noRules->getValue().size(), 16u);

    const auto withRules =
        SecretKeyObjectBuilder().keyOperations(ops).accessConditionRules(buildAc(true, 1, 0)).build();
    EXPECT_TRUE(withRules->getAc().empty());
}

TEST(Builders, CertificateIsStoredInCardAndCarriesItsCategory) {
    const auto cert = X509CertificateObjectBuilder()
                          .category(CertificateCategory::Authority)
                          .value({0x30, 0x82})
                          .id({0x01})
                          .trusted(true)
                          .build();
    EXPECT_TRUE(cert->isStoredInCard());
    EXPECT_TRUE(cert->isTrusted());
    EXPECT_EQ(cert->getObjectType(), ObjectType::TrustedCertificate);
    EXPECT_EQ(cert->getValue(), (std::vector<uint8_t>{0x30, 0x82}));
    EXPECT_EQ(cert->getId(), std::vector<uint8_t>{0x01});
}

TEST(Builders, BuildingTwiceGivesIndependentEqualObjects) {
    OpaqueDataObjectBuilder builder;
    builder.label("x").value({0x05});
    auto first = builder.build();
    auto second = builder.build();
    ASSERT_NE(first.get(), second.get());
    EXPECT_EQ(first->getLabel(), second->getLabel());
    EXPECT_EQ(first->getValue(), second->getValue());
    first->setLabel("changed");
    EXPECT_EQ(second->getLabel(), "x");
    EXPECT_EQ(builder.build()->getLabel(), "x");
}
