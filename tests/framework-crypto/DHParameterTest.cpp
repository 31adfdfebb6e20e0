// The RFC 5114 groups and the group comparison.
#include <gtest/gtest.h>

#include "chipcore/framework-crypto/DHParameter.h"

using namespace chipcore::crypto;

TEST(DHParameterTest, StandardGroupsHavePrimeOrderSubgroups) {
    struct Case {
        const DHParameter* group;
        unsigned long pBits, qBits;
    } cases[] = {{&DHParameter::rfc5114_1024_160, 1024, 160},
                 {&DHParameter::rfc5114_2048_224, 2048, 224},
                 {&DHParameter::rfc5114_2048_256, 2048, 256}};
    for (auto const& c : cases) {
        // Puts both sizes into one number for the failure text: 1024 and 160 give 1024160.
        SCOPED_TRACE(c.pBits * 1000 + c.qBits);
        const DHParameter& d = *c.group;
        EXPECT_EQ(d.p.bitSize(), c.pBits);
        EXPECT_EQ(d.q.bitSize(), c.qBits);
        // q must divide p - 1, or the group of numbers modulo p has no subgroup of order q.
        EXPECT_TRUE(!d.p.minus(BigInteger::one).modulo(d.q));
        EXPECT_LT(d.g.compare(d.p), 0);
        // g to the power q is 1 modulo p, so the order of g divides q. For a prime q and a g other
        // than 1 it is q itself.
        EXPECT_EQ(BigInteger::a_exp_b_mod_c(d.g, d.q, d.p).compare(BigInteger::one), 0);
    }
}

TEST(DHParameterTest, SameGroupNeedsAllThreeNumbers) {
    const DHParameter& std256 = DHParameter::rfc5114_2048_256;
    DHParameter copy = std256;
    EXPECT_TRUE(copy == std256);
    // A group made from p and g alone has a zero q, and this counts as a difference.
    DHParameter noQ(std256.p, std256.g);
    EXPECT_TRUE(!noQ.q);
    EXPECT_FALSE(noQ == std256);
    EXPECT_FALSE(DHParameter::rfc5114_2048_224 == std256);
}
