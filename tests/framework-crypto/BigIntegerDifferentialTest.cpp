// BigInteger against OpenSSL BN over edge operands and seeded random operands.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/err.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "chipcore/framework-crypto/BigInteger.h"

using chipcore::crypto::BigInteger;

namespace {

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

// One scratch context for all tests, made at first use and released at exit. A BN_CTX must not be
// used by two threads at once, so the tests have to run one after another.
BN_CTX* ctx() {
    static std::unique_ptr<BN_CTX, CtxFree> c(BN_CTX_new());
    return c.get();
}

Bn newBn() {
    return Bn(BN_new());
}

// Goes through the unsigned bytes and then sets the sign. Zero gives no bytes, which BN_bin2bn
// reads as 0. OpenSSL ignores a minus sign on zero, so a negative zero is lost here and has to be
// caught on our side.
Bn toBn(BigInteger const& v) {
    const auto bytes = v.getBytes(false);
    Bn b(BN_bin2bn(bytes.ptr(), static_cast<int>(bytes.size()), nullptr));
    BN_set_negative(b.get(), v.isNegative());
    return b;
}

std::string hex(BIGNUM const* b) {
    // OpenSSL allocates the string, so it is copied and then released.
    char* s = BN_bn2hex(b);
    std::string r(s);
    OPENSSL_free(s);
    return r;
}

std::string hex(BigInteger const& v) {
    return hex(toBn(v).get());
}

// Our value equals the BN value, and the register keeps its invariants.
::testing::AssertionResult same(BigInteger const& ours, BIGNUM const* expected) {
    const auto& reg = ours.registerWords();
    const size_t n = reg.size();
    // The register length must be a power of two and at least 2. A power of two has a single bit
    // set, so n & (n - 1) is 0: 8 & 7 is 0, while 6 & 5 is 4.
    if (n < 2 || (n & (n - 1)) != 0) return ::testing::AssertionFailure() << "register length " << n;
    // Must look at our value itself, since the converted one has no negative zero left to compare.
    if (ours.isNegative() && !ours) return ::testing::AssertionFailure() << "negative zero";
    Bn o = toBn(ours);
    if (BN_cmp(o.get(), expected) != 0)
        return ::testing::AssertionFailure() << "got " << hex(o.get()) << " expected " << hex(expected);
    return ::testing::AssertionSuccess();
}

// Words come lowest first, bytes are pushed highest first: {0x12345678, 0x1} becomes 00 00 00 01
// 12 34 56 78. Zero words on top are allowed and become leading zero bytes.
BigInteger fromWords(std::vector<uint32_t> const& words, bool negative) {
    std::vector<uint8_t> bytes;
    for (size_t i = words.size(); i-- > 0;)
        for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<uint8_t>(words[i] >> s));
    BigInteger v(bytes.data(), bytes.size(), false);
    if (negative) v.negate();
    return v;
}

// Deterministic operands: failures reproduce from the seed.
class Operands {
public:
    explicit Operands(uint64_t seed) : rng(seed) {}

    uint32_t word() { return static_cast<uint32_t>(rng()); }
    size_t below(size_t n) { return static_cast<size_t>(rng() % n); }

    // A top word of 0 is replaced by 1, so the value really has the asked number of words. The
    // sign costs one more draw, but only when negatives are allowed, so changing that flag alters
    // all operands that follow from the same seed.
    BigInteger random(size_t words, bool allowNegative = true) {
        std::vector<uint32_t> w(words);
        for (auto& x : w) x = word();
        if (words && w.back() == 0) w.back() = 1;
        return fromWords(w, allowNegative && (rng() & 1));
    }

    std::mt19937_64 rng;
};

std::vector<uint32_t> filled(size_t n, uint32_t v) {
    return std::vector<uint32_t>(n, v);
}

// Edge operands: zero, one, all-ones words, powers of two, operands whose
// Karatsuba halves are equal or compare either way at every split, and words
// of 1 and 0xFFFFFFFF on top.
std::vector<BigInteger> edgeOperands() {
    // 61 values in all. operandPairs crosses them with themselves, so each value added here adds
    // over a hundred pairs to the tests that use it.
    std::vector<BigInteger> v;
    v.emplace_back(0L);
    v.emplace_back(1L);
    v.emplace_back(-1L);
    v.emplace_back(2L);
    v.emplace_back(3L);
    for (size_t n : {1, 2, 3, 4, 5, 8, 9, 16, 17, 32, 33, 64}) {
        v.push_back(fromWords(filled(n, 0xFFFFFFFFu), false));  // 2^(32n) - 1
        // Only the top bit of the n-th word is set: 2^63 for n = 2.
        v.push_back(BigInteger::power2(32 * n - 1));
    }
    for (size_t bits : {32, 64, 255, 256, 1024, 2047}) v.push_back(BigInteger::power2(bits));
    Operands r(7);
    for (size_t n : {4, 8, 16, 32, 64}) {
        // equal halves
        std::vector<uint32_t> w(n);
        // The | 1 keeps each word from being zero, so the value fills all n words.
        for (size_t i = 0; i < n / 2; ++i) w[i] = w[i + n / 2] = r.word() | 1;
        v.push_back(fromWords(w, false));
        // low half above the high half, and below it
        std::vector<uint32_t> hi(n, 0x80000000u), lo(n, 0x80000000u);
        // For n = 4, hi is {FFFFFFFF, FFFFFFFF, 80000000, 80000000} and lo is {1, 1, 80000000,
        // 80000000}, lowest word first. The difference of the halves is positive in one and
        // negative in the other.
        for (size_t i = 0; i < n / 2; ++i) hi[i] = 0xFFFFFFFFu, lo[i] = 1;
        v.push_back(fromWords(hi, false));
        v.push_back(fromWords(lo, true));
        // top word 1 and 0xFFFFFFFF over random words
        std::vector<uint32_t> t1(n), tf(n);
        for (size_t i = 0; i < n; ++i) t1[i] = r.word(), tf[i] = r.word();
        t1.back() = 1;
        tf.back() = 0xFFFFFFFFu;
        v.push_back(fromWords(t1, false));
        v.push_back(fromWords(tf, true));
    }
    // an odd word count: the top word is zero inside an even count
    std::vector<uint32_t> odd = {0x12345678u, 0x9ABCDEF0u, 0x1u};
    v.push_back(fromWords(odd, false));
    return v;
}

// Crosses the edge values in both orders, each one with itself included, then adds 600 random
// pairs of unrelated lengths and 56 of equal length. That is 3721 + 600 + 56 = 4377 pairs.
std::vector<std::pair<BigInteger, BigInteger>> operandPairs() {
    std::vector<std::pair<BigInteger, BigInteger>> pairs;
    const auto edges = edgeOperands();
    for (auto const& a : edges)
        for (auto const& b : edges) pairs.emplace_back(a, b);
    Operands r(20261221);
    for (int i = 0; i < 600; ++i) {
        const size_t na = 1 + r.below(64), nb = 1 + r.below(64);
        pairs.emplace_back(r.random(na), r.random(nb));
    }
    // equal lengths at every power of two, for every Karatsuba level
    for (size_t n = 1; n <= 64; n *= 2)
        for (int i = 0; i < 8; ++i) pairs.emplace_back(r.random(n), r.random(n));
    return pairs;
}

}  // namespace

TEST(BigIntegerDifferential, AddSubtractMultiplySquare) {
    // One number holds the expected result of each operation in turn, so the checks must stand
    // right after the OpenSSL call they belong to.
    Bn e = newBn();
    for (auto const& [a, b] : operandPairs()) {
        SCOPED_TRACE(hex(a) + " , " + hex(b));
        Bn ba = toBn(a), bb = toBn(b);

        BN_add(e.get(), ba.get(), bb.get());
        EXPECT_TRUE(same(a.plus(b), e.get()));
        // The in-place operators work on a copy and must agree with the methods that return a new
        // value.
        BigInteger s(a);
        s += b;
        EXPECT_TRUE(same(s, e.get()));

        BN_sub(e.get(), ba.get(), bb.get());
        EXPECT_TRUE(same(a.minus(b), e.get()));
        BigInteger d(a);
        d -= b;
        EXPECT_TRUE(same(d, e.get()));

        BN_mul(e.get(), ba.get(), bb.get(), ctx());
        EXPECT_TRUE(same(a.times(b), e.get()));
        BigInteger p(a);
        p *= b;
        EXPECT_TRUE(same(p, e.get()));

        BN_sqr(e.get(), ba.get(), ctx());
        // First the same object as both factors, then an equal copy, so a square is checked
        // whether or not the factors share storage.
        EXPECT_TRUE(same(a.times(a), e.get()));
        EXPECT_TRUE(same(a.times(BigInteger(a)), e.get()));
    }
}

TEST(BigIntegerDifferential, DivideAndRemainder) {
    Bn r = newBn(), q = newBn(), t = newBn();
    for (auto const& [a, b] : operandPairs()) {
        // A zero divisor throws std::domain_error, so it has no quotient to compare.
        if (!b) continue;
        SCOPED_TRACE(hex(a) + " / " + hex(b));
        Bn ba = toBn(a), bb = toBn(b);
        // Floored: 0 <= r < |b| and q = (a - r) / b exactly.
        BN_nnmod(r.get(), ba.get(), bb.get(), ctx());
        // BN_div rounds toward zero, which does not matter once the remainder is taken off. For -7
        // and 2 the remainder is 1, and -8 / 2 is -4 exactly; for 7 and -2 it is 6 / -2 = -3.
        BN_sub(t.get(), ba.get(), r.get());
        BN_div(q.get(), nullptr, t.get(), bb.get(), ctx());

        BigInteger rem, quot;
        BigInteger::divide(rem, quot, a, b);
        EXPECT_TRUE(same(rem, r.get()));
        EXPECT_TRUE(same(quot, q.get()));
        EXPECT_TRUE(same(a.modulo(b), r.get()));
        EXPECT_TRUE(same(a.dividedBy(b), q.get()));
    }
}

TEST(BigIntegerDifferential, SingleWordDivision) {
    Operands r(99);
    Bn e = newBn(), t = newBn(), bd = newBn();
    // Powers of two and other divisors are mixed because the word division rounds them
    // differently. The last one is the largest that fits in a word.
    const std::vector<unsigned long> divisors = {
        1, 2, 3, 5, 6, 7, 0x10000, 0x80000000ul, 0xFFFFFFFBul, 0xFFFFFFFFul};
    for (int i = 0; i < 200; ++i) {
        // The first four rounds use -2, -1, 0 and 1.
        const BigInteger a = i < 4 ? BigInteger(static_cast<long>(i) - 2) : r.random(1 + r.below(40));
        Bn ba = toBn(a);
        for (unsigned long d : divisors) {
            SCOPED_TRACE(hex(a) + " by " + std::to_string(d));
            BN_set_word(bd.get(), d);
            BN_nnmod(e.get(), ba.get(), bd.get(), ctx());
            // The remainder alone is floored for each divisor, powers of two included. Only
            // divide, checked below, departs from this.
            EXPECT_EQ(a.modulo(d), BN_get_word(e.get()));

            unsigned long rem = 0;
            BigInteger quot;
            BigInteger::divide(rem, quot, a, d);
            // Also true for 1, which counts as 2^0.
            if ((d & (d - 1)) == 0) {
                // A power of two shifts the magnitude: truncated quotient.
                BN_div(t.get(), e.get(), ba.get(), bd.get(), ctx());
                EXPECT_TRUE(same(quot, t.get()));
                // The remainder is the low bits of the magnitude, without regard to the sign. For
                // -7 and 4 this is 3, while modulo gives 1.
                EXPECT_EQ(rem, a.registerWords()[0] & (d - 1));
            } else {
                // The floored case: for -7 and 3 the remainder is 2 and the quotient (-7 - 2) / 3
                // = -3.
                BN_sub(t.get(), ba.get(), e.get());
                BN_div(t.get(), nullptr, t.get(), bd.get(), ctx());
                EXPECT_TRUE(same(quot, t.get()));
                EXPECT_EQ(rem, BN_get_word(e.get()));
            }
        }
    }
}

TEST(BigIntegerDifferential, Shifts) {
    Bn e = newBn(), two = newBn();
    const auto edges = edgeOperands();
    Operands r(5);
    std::vector<BigInteger> values(edges);
    for (int i = 0; i < 60; ++i) values.push_back(r.random(1 + r.below(64)));
    for (auto const& a : values) {
        // The counts lie on and around word boundaries. 2100 is more than the 2048 bits of the
        // longest operand, so a right shift by it must leave zero.
        for (unsigned long s : {0ul, 1ul, 7ul, 31ul, 32ul, 33ul, 64ul, 65ul, 100ul, 2100ul}) {
            SCOPED_TRACE(hex(a) + " shift " + std::to_string(s));
            // OpenSSL shifts the magnitude here and the sign is put back afterwards.
            Bn abs = toBn(a.absoluteValue());
            BN_lshift(e.get(), abs.get(), static_cast<int>(s));
            BN_set_negative(e.get(), a.isNegative());
            BigInteger l(a);
            l <<= s;
            EXPECT_TRUE(same(l, e.get()));

            // Right shifts work on the magnitude, rounding toward zero.
            BN_rshift(e.get(), abs.get(), static_cast<int>(s));
            BN_set_negative(e.get(), a.isNegative() && !BN_is_zero(e.get()));
            EXPECT_TRUE(same(a >> s, e.get()));
            BigInteger rr(a);
            rr >>= s;
            EXPECT_TRUE(same(rr, e.get()));

            // Floored division by 2^s.
            BigInteger rem, quot;
            // Differs from >> for negative values: -7 by 2^2 gives quotient -2 and remainder 1,
            // where the shift gives -1.
            BigInteger::divideByPowerOf2(rem, quot, a, s);
            Bn ba = toBn(a);
            BN_set_word(two.get(), 1);
            BN_lshift(two.get(), two.get(), static_cast<int>(s));
            BN_nnmod(e.get(), ba.get(), two.get(), ctx());
            EXPECT_TRUE(same(rem, e.get()));
            // With the remainder gone the low s bits are zero, so the shift below loses nothing
            // and needs no rounding: -8 by two bits is -2.
            BN_sub(e.get(), ba.get(), e.get());
            BN_rshift(e.get(), e.get(), static_cast<int>(s));
            EXPECT_TRUE(same(quot, e.get()));
        }
    }
}

TEST(BigIntegerDifferential, ModularExponentiation) {
    Operands r(31337);
    Bn e = newBn(), bm = newBn(), base = newBn();
    struct Case {
        size_t baseWords, expWords, modWords;
    };
    // The table has bases longer than the modulus, as in 9 over 8 words, and exponents that are
    // shorter than, as long as and longer than it.
    const std::vector<Case> cases = {{1, 1, 1},   {2, 1, 2},   {4, 2, 4},   {8, 8, 8},    {9, 3, 8},
                                     {16, 4, 16}, {33, 2, 33}, {64, 2, 64}, {64, 64, 64}, {5, 7, 3}};
    for (auto const& c : cases) {
        for (int i = 0; i < 3; ++i) {
            const BigInteger a = r.random(c.baseWords);
            const BigInteger x = r.random(c.expWords);
            // Moduli are kept non-negative. Round 0 leaves the parity to chance, the other two
            // force it.
            BigInteger m = r.random(c.modWords, false);
            if (i == 1) m.setBit(0, true);   // odd modulus
            if (i == 2) m.setBit(0, false);  // even modulus
            // Clearing bit 0 can turn a one-word modulus of 1 into 0, which would be rejected.
            if (!m) m = BigInteger(2L);
            SCOPED_TRACE(hex(a) + " ^ " + hex(x) + " mod " + hex(m));
            // The sign of an exponent is ignored by a_exp_b_mod_c, so OpenSSL is given its
            // magnitude.
            Bn ba = toBn(a), bx = toBn(x.absoluteValue()), bmod = toBn(m);
            // The base can be negative or larger than the modulus, so it is first brought into 0
            // to m - 1.
            BN_nnmod(base.get(), ba.get(), bmod.get(), ctx());
            ASSERT_EQ(BN_mod_exp(e.get(), base.get(), bx.get(), bmod.get(), ctx()), 1);
            EXPECT_TRUE(same(BigInteger::a_exp_b_mod_c(a, x, m), e.get()));
        }
    }
    // Exponents whose top word skips zero pairs, and those that skip none.
    const BigInteger m("fffffffb fffffffd 0000000d 12345679h");
    const BigInteger a("deadbeef 01234567 89abcdefh");
    // Read in pairs of bits from the top, 1 starts with fifteen zero pairs and 0x3FFFFFFF with
    // one. 0x40000000 starts with 01 and 0xFFFFFFFF with 11, so these skip none.
    for (uint32_t top : {1u, 0x40000000u, 0xFFFFFFFFu, 0x3FFFFFFFu}) {
        const BigInteger x = fromWords({0x9u, top}, false);
        Bn ba = toBn(a), bx = toBn(x), bmod = toBn(m);
        BN_mod_exp(e.get(), ba.get(), bx.get(), bmod.get(), ctx());
        EXPECT_TRUE(same(BigInteger::a_exp_b_mod_c(a, x, m), e.get())) << top;
        EXPECT_TRUE(same(BigInteger::a_exp_b_mod_c(a, -x, m), e.get())) << top;
    }
    Bn bab = toBn(a), bmm = toBn(m);
    BN_mod_mul(e.get(), bab.get(), bab.get(), bmm.get(), ctx());
    EXPECT_TRUE(same(BigInteger::a_times_b_mod_c(a, a, m), e.get()));
}

TEST(BigIntegerDifferential, InverseAndGcd) {
    Operands r(4242);
    Bn e = newBn(), bm = newBn();
    for (int i = 0; i < 300; ++i) {
        // Half of the rounds use moduli of up to 64 words, the others up to 8, against values of
        // up to 64 words throughout.
        BigInteger m = r.random(1 + r.below(i < 150 ? 64 : 8), false);
        if (i % 3 == 0) m.setBit(0, true);
        if (i % 3 == 1) m.setBit(0, false);
        // Zero is no valid modulus and 1 is not a useful one, so 97 takes their place.
        if (!m || m.isUnit()) m = BigInteger(97L);
        BigInteger a = r.random(1 + r.below(64));
        // 3m + 1 is larger than the modulus and leaves 1, so its inverse must be 1.
        if (i % 10 == 0) a = m.times(BigInteger(3L)).plus(BigInteger(1L));  // above m
        SCOPED_TRACE(hex(a) + " inverse mod " + hex(m));
        Bn ba = toBn(a), bmod = toBn(m), red = newBn();
        BN_nnmod(red.get(), ba.get(), bmod.get(), ctx());
        const BigInteger inv = a.inverseMod(m);
        // OpenSSL reports a missing inverse with a null result and an entry in its error queue,
        // while inverseMod answers zero.
        if (BN_mod_inverse(e.get(), red.get(), bmod.get(), ctx()) == nullptr) {
            ERR_clear_error();
            EXPECT_TRUE(!inv);
        } else {
            EXPECT_TRUE(same(inv, e.get()));
        }

        Bn babs = toBn(a.absoluteValue());
        BN_gcd(e.get(), babs.get(), bmod.get(), ctx());
        // Magnitudes go in because gcd can return a negative value for negative input. Both orders
        // must agree.
        EXPECT_TRUE(same(BigInteger::gcd(a.absoluteValue(), m), e.get()));
        EXPECT_TRUE(same(BigInteger::gcd(m, a.absoluteValue()), e.get()));
    }
}

TEST(BigIntegerDifferential, SquareRoot) {
    Operands r(77);
    Bn root = newBn(), sq = newBn(), next = newBn();
    std::vector<BigInteger> values = edgeOperands();
    for (int i = 0; i < 150; ++i) values.push_back(r.random(1 + r.below(64), false));
    for (auto const& v : values) {
        if (v.isNegative()) continue;
        SCOPED_TRACE(hex(v));
        const BigInteger s = v.squareRoot();
        Bn bs = toBn(s), bv = toBn(v);
        // s^2 <= v < (s + 1)^2
        BN_sqr(sq.get(), bs.get(), ctx());
        EXPECT_LE(BN_cmp(sq.get(), bv.get()), 0);
        BN_add(next.get(), bs.get(), BN_value_one());
        BN_sqr(sq.get(), next.get(), ctx());
        EXPECT_GT(BN_cmp(sq.get(), bv.get()), 0);
        const BigInteger square = v.times(v);
        // The root of an exact square has to be v itself, which an estimate off by one would miss.
        EXPECT_EQ(square.squareRoot().compare(v), 0);
        EXPECT_TRUE(square.isSquare());
    }
}

TEST(BigIntegerDifferential, BytesRoundTrip) {
    Operands r(11);
    std::vector<BigInteger> values = edgeOperands();
    for (int i = 0; i < 200; ++i) values.push_back(r.random(1 + r.below(64)));
    for (auto const& v : values) {
        SCOPED_TRACE(hex(v));
        const auto s = v.getBytes(true);
        EXPECT_EQ(BigInteger(s, true).compare(v), 0);
        const auto u = v.getBytes(false);
        // The unsigned form has no sign, so the value read back is the magnitude.
        EXPECT_EQ(BigInteger(u, false).compare(v.absoluteValue()), 0);
        // The signed form carries a sign byte exactly when the magnitude's top bit is set.
        if (!!v) {
            // 255 is FF with its top bit set, so its signed form is 00 FF; 127 stays 7F. Zero is
            // left out because it has no bytes to look at.
            const bool top = (u.ptr()[0] & 0x80) != 0;
            EXPECT_EQ(s.size(), u.size() + (top ? 1 : 0));
            EXPECT_EQ((s.ptr()[0] & 0x80) != 0, v.isNegative());
        }
    }
}
