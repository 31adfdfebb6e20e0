#include "chipcore/iso7816/tlv/DynamicAuthenticationTemplate.h"

#include <gtest/gtest.h>

#include "HexBytes.h"
#include "chipcore/iso7816/tlv/DynamicAuthenticationTemplateBuilder.h"

using namespace chipcore::iso7816;
using hexbytes::bytes;
using hexbytes::hex;

namespace {

std::unique_ptr<DynamicAuthenticationTemplate> decode(const char* s) {
    const std::vector<uint8_t> b = bytes(s);
    return DynamicAuthenticationTemplate::fromEncoded(b.data(), b.size());
}

}  // namespace

TEST(DynamicAuthenticationTemplate, ChallengeRequest) {
    std::unique_ptr<DynamicAuthenticationTemplate> t =
        DynamicAuthenticationTemplateBuilder().challengeRequest().build();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(hex(t->encoded()), "7C 02 81 00");
    EXPECT_TRUE(t->isChallengeRequest());
    EXPECT_FALSE(t->isChallenge());
    EXPECT_FALSE(t->isResponseRequest());
}

TEST(DynamicAuthenticationTemplate, ChildrenInFixedOrderWhateverTheSetterOrder) {
    const std::vector<uint8_t> x = bytes("01 02");
    DynamicAuthenticationTemplateBuilder b;
    b.certificateExtensions(x.data(), 1)
        .token(x.data(), 2)
        .certificateHolderAuthorization(x.data(), 1)
        .terminalEphemeralPublicKey(x.data(), 1)
        .auxiliaryAuthenticated(x.data(), 1)
        .exponentialRequest()
        .referenceKey(x.data(), 1)
        .referenceSecretKey(x.data(), 1)
        .responseRequest()
        .challenge(x.data(), 2)
        .witnessRequest();
    EXPECT_TRUE(b.hasValue());
    std::unique_ptr<DynamicAuthenticationTemplate> t = b.build();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(hex(t->encoded()),
              "7C 21 80 00 81 02 01 02 82 00 83 01 01 84 01 01 85 00 86 02 01 02 67 01 01 91 01 01 7F 4C 01 "
              "01 65 01 "
              "01");
    EXPECT_FALSE(b.hasValue());  // the fields moved into the template
    std::unique_ptr<DynamicAuthenticationTemplate> again = b.build();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(hex(again->encoded()), "7C 00");
    // a copy decodes back to the same children
    std::unique_ptr<DynamicAuthenticationTemplate> back =
        DynamicAuthenticationTemplate::fromEncoded(t->encoded());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(hex(back->encoded()), hex(t->encoded()));
    DynamicAuthenticationTemplate copy(*t);
    EXPECT_EQ(hex(copy.getToken(true)), "01 02");
    copy = *again;
    EXPECT_EQ(copy.getToken(), nullptr);
}

TEST(DynamicAuthenticationTemplate, SameFieldTwiceOrAfterLockingRefuses) {
    const std::vector<uint8_t> x = bytes("04 00 7F 00 07 02 02 04 02 02");
    EXPECT_EQ(DynamicAuthenticationTemplateBuilder()
                  .witness(x.data(), 3)
                  .cryptographicMechanismReference(x.data(), 3)
                  .build(),
              nullptr);
    EXPECT_EQ(DynamicAuthenticationTemplateBuilder().challengeRequest().challengeRequest().build(), nullptr);
    DynamicAuthenticationTemplateBuilder b;
    ASSERT_NE(b.build(), nullptr);
    b.challengeRequest();
    EXPECT_FALSE(b.isValid());
    EXPECT_EQ(b.build(), nullptr);
}

TEST(DynamicAuthenticationTemplate, ReferenceKeyIsTheAuthenticationCode) {
    const std::vector<uint8_t> k = bytes("0A 0B");
    std::unique_ptr<DynamicAuthenticationTemplate> t =
        DynamicAuthenticationTemplateBuilder().referenceKey(k.data(), 2).build();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(hex(*t->getAuthenticationCode()), "0A 0B");
    EXPECT_EQ(hex(*t->getReferenceKey()), "0A 0B");
    EXPECT_EQ(hex(t->encoded()), "7C 04 84 02 0A 0B");
    EXPECT_FALSE(t->isAuthenticationCode());
    EXPECT_TRUE(decode("7C 02 84 00")->isAuthenticationCode());
}

TEST(DynamicAuthenticationTemplate, Decoding) {
    std::unique_ptr<DynamicAuthenticationTemplate> t = decode("7C 0A 82 08 01 02 03 04 05 06 07 08");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->isResponse());
    EXPECT_FALSE(t->isResponseRequest());
    EXPECT_EQ(hex(t->getResponse(true)), "01 02 03 04 05 06 07 08");
    EXPECT_EQ(t->getToken(true).size(), 0u);
    EXPECT_EQ(t->getToken(), nullptr);

    const char* refused[] = {"7C 04 82 00 82 00", "7C 02 8A 00", "7D 02 82 00", "7C", "7C 03 82 05 01", ""};
    for (const char* r : refused) EXPECT_EQ(decode(r), nullptr) << r;

    // PACE step answers: encrypted nonce, mapping data, token
    t = decode("7C 12 80 10 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getWitness()->size(), 16u);
    t = decode("7C 0A 86 08 01 02 03 04 05 06 07 08");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(hex(t->getToken(true)), "01 02 03 04 05 06 07 08");
    t = decode("7C 06 7F 4C 01 AA 65 00");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(hex(*t->getCertificateHolderAuthorizationTemplateData()), "AA");
    EXPECT_TRUE(t->getCertificateExtensionsData()->empty());
}
