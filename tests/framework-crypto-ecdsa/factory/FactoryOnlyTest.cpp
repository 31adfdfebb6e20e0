// A program that reaches the ECDSA signer only through Signer::create still
// gets it: nothing here names the signer class, so only the link option of
// the signer's target keeps its registration.
#include <gtest/gtest.h>

#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/NamedCurve.h"
#include "chipcore/framework-crypto/Signer.h"

using namespace chipcore::crypto;

TEST(ECDSAFactoryOnlyTest, EcFormsGiveWorkingSigners) {
    auto key = ECKey::create(P384Curve);
    ASSERT_TRUE(key && !key->empty());
    auto verifier = Signer::create(ECPublicKey::create(P384Curve, key->publicPoint()), Signer::EcdsaSha384);
    auto signer = Signer::create(std::move(key), Signer::EcdsaSha384);
    ASSERT_TRUE(signer);
    ASSERT_TRUE(verifier);
    const std::vector<uint8_t> message = {1, 2, 3};
    EXPECT_TRUE(verifier->verify(message, signer->sign(message)));
    EXPECT_EQ(signer->signatureSize(), 104u);
}
