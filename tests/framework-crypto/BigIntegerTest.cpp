// BigInteger: representation, conversions, sign rules, rounding conventions,
// text, random values and the rejection of zero divisors.
#include "chipcore/framework-crypto/BigInteger.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using chipcore::core::IntBuffer;
using chipcore::crypto::BigInteger;

namespace {

// Built by this unit's static initialiser from the class constants.
const BigInteger kThree = BigInteger::two.plus(BigInteger::one);
// Blanks between the groups are skipped and the trailing h selects hexadecimal: 48 digits make 24
// bytes.
const BigInteger kCurveB("64210519 e59c80e7 0fa7e9ab 72243049 feb8deec c146b9b1h");

std::vector<uint8_t> bytes(BigInteger const& v, bool signedForm) {
    return v.getBytes(signedForm).data();
}

size_t regSize(BigInteger const& v) {
    return v.registerWords().size();
}

::testing::AssertionResult is(BigInteger const& v, long expected) {
    // Equality alone is not enough: a zero that still carries a minus sign is refused as well.
    if (v.compare(BigInteger(expected)) == 0 && !(v.isNegative() && !v)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "value differs from " << expected
           << (v.isConvertableToLong() ? " (got " + std::to_string(v.convertToLong()) + ")"
                                       : std::string(" (got a wide value)"));
}

}  // namespace

TEST(BigInteger, StaticConstantsAreReadyForOtherInitialisers) {
    // C++ does not fix the order in which different translation units initialise their globals.
    // kThree can only be 3 if the class constants were ready before this unit's initialiser ran.
    EXPECT_TRUE(is(kThree, 3));
    EXPECT_EQ(bytes(kCurveB, false).size(), 24u);
    EXPECT_EQ(bytes(kCurveB, false)[0], 0x64);
    EXPECT_EQ(bytes(kCurveB, false)[23], 0xB1);
    // Two words is the smallest register, even for zero.
    for (auto const* c : {&BigInteger::zero, &BigInteger::one, &BigInteger::two}) EXPECT_EQ(regSize(*c), 2u);
}

TEST(BigInteger, LongConversions) {
    // The magnitude of LONG_MIN is 2^63, one more than a long can hold, so it cannot be found by
    // negating the long.
    const BigInteger min(LONG_MIN);
    EXPECT_TRUE(min.isNegative());
    EXPECT_EQ(min.bitSize(), 64u);
    EXPECT_EQ(min.absoluteValue().compare(BigInteger::power2(63)), 0);
    // The convertible range is symmetric, from -LONG_MAX to LONG_MAX. LONG_MIN is refused although
    // a long could store it.
    EXPECT_FALSE(min.isConvertableToLong());
    EXPECT_TRUE(BigInteger(LONG_MAX).isConvertableToLong());
    EXPECT_TRUE(BigInteger(-LONG_MAX).isConvertableToLong());
    EXPECT_EQ(BigInteger(-LONG_MAX).convertToLong(), -LONG_MAX);
    EXPECT_FALSE(BigInteger::power2(64).isConvertableToLong());
    EXPECT_EQ(regSize(BigInteger(0)), 2u);
    EXPECT_TRUE(is(BigInteger(5u), 5));
    EXPECT_TRUE(is(BigInteger(std::size_t{70000}), 70000));
    EXPECT_TRUE(is(BigInteger(static_cast<short>(-3)), -3));
}

TEST(BigInteger, FromBytes) {
    struct Case {
        std::vector<uint8_t> in;
        bool signedForm;
        long value;
    };
    // Bytes come highest first. In the signed form the top bit of the first byte is the sign: 80
    // 00 is -32768, while 00 80 is 128. Repeated FF bytes only extend the sign, so five of them
    // are still -1, and no bytes at all mean zero.
    const std::vector<Case> cases = {
        {{0xFF}, true, -1},
        {{0x80}, true, -128},
        {{0x80, 0x00}, true, -32768},
        {{0x00, 0x80}, true, 128},
        {{0x7F}, true, 127},
        {{0xFF}, false, 255},
        {{}, true, 0},
        {{}, false, 0},
        {{0x00, 0x00}, true, 0},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true, -1},
        {{0x01, 0x02, 0x03, 0x04, 0x05}, false, 0x0102030405},
    };
    for (auto const& c : cases) {
        const BigInteger v(c.in.data(), c.in.size(), c.signedForm);
        EXPECT_TRUE(is(v, c.value)) << c.value;
        // The buffer constructor has to read the same bytes the same way as the pointer and length
        // above.
        EXPECT_TRUE(is(BigInteger(IntBuffer<uint8_t>(c.in), c.signedForm), c.value)) << c.value;
    }
}

TEST(BigInteger, ToBytes) {
    struct Case {
        long value;
        bool signedForm;
        std::vector<uint8_t> out;
    };
    // The signed form adds a sign byte when the magnitude's top bit is set. 128 becomes 00 80 and
    // -128 becomes FF 80, although 80 alone would read back as -128. -256 has the magnitude 01 00
    // with the top bit clear, so it stays at two bytes, FF 00. The unsigned form drops the sign,
    // and zero has no bytes in either form.
    const std::vector<Case> cases = {
        {0, false, {}},
        {0, true, {}},
        {255, false, {0xFF}},
        {255, true, {0x00, 0xFF}},
        {-1, true, {0xFF}},
        {-255, true, {0xFF, 0x01}},
        {128, true, {0x00, 0x80}},
        {-128, true, {0xFF, 0x80}},
        {-256, true, {0xFF, 0x00}},
        {-255, false, {0xFF}},
        {0x10000, false, {0x01, 0x00, 0x00}},
    };
    for (auto const& c : cases) EXPECT_EQ(bytes(BigInteger(c.value), c.signedForm), c.out) << c.value;

    // Filled beforehand, to show that getBytes replaces the content and does not append to it.
    IntBuffer<uint8_t> buf(std::vector<uint8_t>{1, 2, 3});
    BigInteger(0).getBytes(buf, true);
    EXPECT_TRUE(buf.empty());
    EXPECT_TRUE(chipcore::crypto::toVector(BigInteger(0)).empty());
    // toVector gives the magnitude; the sign is gone.
    EXPECT_EQ(chipcore::crypto::toVector(BigInteger(-0x1234)), (std::vector<uint8_t>{0x12, 0x34}));
}

TEST(BigInteger, SizesAndBits) {
    // Nine bytes with 0x12 on top, which needs 5 bits: 8 * 8 + 5 = 69 bits, or three words.
    const BigInteger v("0x1234567890ABCDEF01");
    EXPECT_EQ(v.bitSize(), 69u);
    EXPECT_EQ(v.byteSize(), 9u);
    EXPECT_EQ(v.wordSize(), 3u);
    EXPECT_EQ(v.getByte(0), 0x01);
    EXPECT_EQ(v.getByte(8), 0x12);
    // Reading above the value gives 0 instead of failing.
    EXPECT_EQ(v.getByte(100), 0);
    // The arguments are the lowest bit and the count. The value ends in EF01, so dropping four
    // bits and keeping eight gives F0. The next call starts inside one word and ends in the one
    // above it.
    EXPECT_EQ(v.getBits(4, 8), 0xF0u);
    EXPECT_EQ(v.getBits(60, 12), 0x123u);
    // The result is a single 32-bit word, so asking for more bits is an error.
    EXPECT_THROW(v.getBits(0, 33), std::out_of_range);
    EXPECT_EQ(BigInteger(0).bitSize(), 0u);
    EXPECT_EQ(BigInteger(0).wordSize(), 0u);

    // Bit 0 of an 8-word value; every other bit stays.
    BigInteger w = BigInteger::power2(255).minus(BigInteger(2));
    const BigInteger before(w);
    w.setBit(0, true);
    EXPECT_EQ(w.minus(before).compare(BigInteger(1)), 0);
    w.setBit(0, false);
    EXPECT_EQ(w.compare(before), 0);

    // Clearing a bit far above a small value does not grow it.
    BigInteger s(5);
    s.setBit(1000, false);
    EXPECT_TRUE(is(s, 5));
    EXPECT_EQ(regSize(s), 2u);
    // Bit 100 lies in the fourth word, so the register grows from two words to four.
    s.setBit(100, true);
    EXPECT_EQ(regSize(s), 4u);
    EXPECT_EQ(s.bitSize(), 101u);
    // Byte 12 covers bits 96 to 103, among them the one just set, so clearing it brings back 5.
    s.setByte(12, 0);
    EXPECT_TRUE(is(s, 5));

    // Clearing the last bit of a negative value leaves non-negative zero.
    BigInteger n(-1);
    n.setBit(0, false);
    EXPECT_FALSE(n.isNegative());
}

TEST(BigInteger, CompareAndSign) {
    struct Case {
        long a, b;
        int expected;
    };
    for (auto const& c :
         std::vector<Case>{{-5, 3, -1}, {-5, -3, -1}, {3, 3, 0}, {3, -5, 1}, {-3, -5, 1}, {0, 0, 0}})
        EXPECT_EQ(BigInteger(c.a).compare(BigInteger(c.b)), c.expected) << c.a << " " << c.b;
    // Compares the magnitudes only: 5 is above 3.
    EXPECT_EQ(BigInteger(-5).comparePositive(BigInteger(3)), 1);

    // A longer register with the same value compares equal.
    BigInteger wide = BigInteger::power2(200).minus(BigInteger::power2(200)).plus(BigInteger(7));
    // Setting and clearing a high bit leaves zero words on top of the 7. Comparison has to skip
    // them, as the register length says nothing about the value.
    BigInteger grown(7);
    grown.setBit(300, true);
    grown.setBit(300, false);
    EXPECT_GT(regSize(grown), 2u);
    EXPECT_EQ(grown.compare(BigInteger(7)), 0);
    EXPECT_EQ(wide.compare(grown), 0);

    // Zero has no sign, whether negated in place or through the operator.
    BigInteger z(0);
    z.negate();
    EXPECT_FALSE(z.isNegative());
    EXPECT_FALSE((-BigInteger(0)).isNegative());
    const BigInteger m = -BigInteger(7);
    EXPECT_TRUE(is(m, -7));
    EXPECT_EQ(regSize(m), 2u);
    EXPECT_TRUE(is(grown.absoluteValue(), 7));
    // Taking the absolute value also trims the register to what the value needs.
    EXPECT_EQ(regSize(grown.absoluteValue()), 2u);
    EXPECT_TRUE(!BigInteger(0));
    EXPECT_FALSE(!BigInteger(-1));
}

TEST(BigInteger, CopyMoveAndAssignTrim) {
    BigInteger big = BigInteger::power2(500);
    BigInteger small(9);
    // Gives small a long register that holds only 9, so that the trimming on copy and assignment
    // can be seen.
    small.setBit(400, true);
    small.setBit(400, false);
    BigInteger copy(small);
    EXPECT_EQ(regSize(copy), 2u);
    // The target had a longer register of its own for 2^500; it too must end at two words.
    big = small;
    EXPECT_EQ(regSize(big), 2u);
    EXPECT_TRUE(is(big, 9));
    // Assigning an object to itself must not destroy the words it is about to copy.
    big = big;
    EXPECT_TRUE(is(big, 9));

    BigInteger moved(std::move(copy));
    EXPECT_TRUE(is(moved, 9));
    // Moving takes the register away. The source is left with 0 words, below the usual minimum of
    // two, and is used again only after a new value has been assigned to it.
    EXPECT_EQ(regSize(copy), 0u);
    copy = BigInteger(4);
    EXPECT_TRUE(is(copy, 4));
}

TEST(BigInteger, AdditionSignsAndGrowth) {
    struct Case {
        long a, b, sum, diff;
    };
    // The pairs that cancel, 5 and -5 in both orders, must give a zero without a sign, which the
    // helper checks too.
    for (auto const& c :
         std::vector<Case>{{0, 0, 0, 0}, {5, -5, 0, 10}, {-5, 5, 0, -10}, {-3, -4, -7, 1}, {3, 5, 8, -2}}) {
        EXPECT_TRUE(is(BigInteger(c.a).plus(BigInteger(c.b)), c.sum)) << c.a << " + " << c.b;
        EXPECT_TRUE(is(BigInteger(c.a).minus(BigInteger(c.b)), c.diff)) << c.a << " - " << c.b;
    }
    EXPECT_EQ(regSize(BigInteger(3).minus(BigInteger(5))), 2u);

    // A carry out of the top word doubles the register.
    const BigInteger max64("FFFFFFFF FFFFFFFFh");
    // 64 set bits fill both words. One more needs a third word, and lengths are powers of two, so
    // the register goes to four.
    BigInteger sum = max64.plus(BigInteger(1));
    EXPECT_EQ(regSize(sum), 4u);
    EXPECT_EQ(sum.compare(BigInteger::power2(64)), 0);
    // Increment has to handle the same carry by itself.
    BigInteger inc(max64);
    ++inc;
    EXPECT_EQ(regSize(inc), 4u);
    EXPECT_EQ(inc.compare(BigInteger::power2(64)), 0);

    // Steps across zero from both sides: 0 down to -1, and 1 and -1 to a zero without a sign.
    BigInteger a(0), b(1), c(-1);
    --a;
    --b;
    ++c;
    EXPECT_TRUE(is(a, -1));
    EXPECT_TRUE(is(b, 0));
    EXPECT_TRUE(is(c, 0));
    BigInteger d(-1);
    --d;
    EXPECT_TRUE(is(d, -2));

    // In place on an 8-word value, and onto itself.
    BigInteger e = BigInteger::power2(250).plus(BigInteger(3));
    const BigInteger f("0x1234567890");
    BigInteger g(e);
    g -= f;
    EXPECT_EQ(g.compare(e.minus(f)), 0);
    // Source and target are the same register here, so a word must be read before its sum is
    // written back.
    g += g;
    EXPECT_EQ(g.compare(e.minus(f).times(BigInteger(2))), 0);
}

TEST(BigInteger, ShiftsKeepTheSign) {
    // Shifts by whole words and by a word plus one bit. The bit size is always one more than the
    // shift.
    for (auto const& [n, bits] :
         std::vector<std::pair<unsigned long, unsigned long>>{{32, 33}, {64, 65}, {65, 66}}) {
        BigInteger v(1);
        v <<= n;
        EXPECT_EQ(v.bitSize(), bits);
        EXPECT_EQ(v.compare(BigInteger::power2(n)), 0);
    }
    BigInteger m1(-1);
    // Right shifts act on the magnitude, so -1 becomes 0. An arithmetic shift of a built-in
    // integer would stay at -1.
    m1 >>= 1;
    EXPECT_TRUE(is(m1, 0));
    EXPECT_TRUE(is(BigInteger(-3) >> 1, -1));
    BigInteger neg(-5);
    neg <<= 3;
    EXPECT_TRUE(is(neg, -40));
}

TEST(BigInteger, ProductsAtTheirLimits) {
    // (2^256 - 1)^2 = 2^512 - 2^257 + 1
    const BigInteger m = BigInteger::power2(256).minus(BigInteger(1));
    EXPECT_EQ(m.times(m).compare(BigInteger::power2(512).minus(BigInteger::power2(257)).plus(BigInteger(1))),
              0);
    // Two distinct 16-word values with all but one bit set.
    const BigInteger a = BigInteger::power2(512).minus(BigInteger(1));
    const BigInteger b = a.minus(BigInteger(2));
    // With X = 2^512 the factors are X - 1 and X - 3, and their product is X^2 - 4X + 3. 4X is
    // 2^514.
    EXPECT_EQ(a.times(b).compare(BigInteger::power2(1024).minus(BigInteger::power2(514)).plus(BigInteger(3))),
              0);
    EXPECT_TRUE(is(BigInteger(-3).times(0UL), 0));
    // The word is taken as a signed long, so it counts as -2.
    EXPECT_TRUE(is(BigInteger(6).times(static_cast<unsigned long>(-2L)), -12));
    EXPECT_FALSE(BigInteger(-3).times(BigInteger(0)).isNegative());
}

TEST(BigInteger, DivisionRounding) {
    struct Case {
        long a, b, q, r;
    };
    // The remainder is never negative and a = q * b + r holds for both signs of b: -3 * -2 + 1 = 7
    // and 4 * -2 + 1 = -7. The quotient therefore does not simply round down: -7 / -2 gives 4.
    for (auto const& c : std::vector<Case>{{7, 2, 3, 1},
                                           {-7, 2, -4, 1},
                                           {7, -2, -3, 1},
                                           {-7, -2, 4, 1},
                                           {-3, 5, -1, 2},
                                           {3, 5, 0, 3},
                                           {5, 5, 1, 0}}) {
        BigInteger r, q;
        BigInteger::divide(r, q, BigInteger(c.a), BigInteger(c.b));
        EXPECT_TRUE(is(q, c.q)) << c.a << " / " << c.b;
        EXPECT_TRUE(is(r, c.r)) << c.a << " / " << c.b;
    }
    const BigInteger v = BigInteger::power2(64).plus(BigInteger(5));
    // 2^64 leaves 1 both by 3 and by 5. Adding 5 gives 6, which is 0 by 3, and leaves 1 by 5.
    EXPECT_EQ(v.modulo(3UL), 0u);
    EXPECT_EQ(v.modulo(5UL), 1u);
    EXPECT_EQ(BigInteger(-7).modulo(4UL), 1u);
    EXPECT_EQ(BigInteger(-7).modulo(2UL), 1u);

    // A power-of-two word divisor shifts the magnitude; other divisors floor.
    struct WordCase {
        long a;
        unsigned long d;
        long q;
        unsigned long r;
    };
    // -7 by 2 shifts 7 to 3 and puts the sign back, giving -3 with the low bit 1 as remainder. By
    // 3 it is floored: -3 * 3 + 2 = -7.
    for (auto const& c :
         std::vector<WordCase>{{7, 1, 7, 0}, {-7, 2, -3, 1}, {-7, 3, -3, 2}, {-1, 3, -1, 2}, {0, 3, 0, 0}}) {
        // A marker that a remainder left unwritten would reveal.
        unsigned long r = 99;
        BigInteger q;
        BigInteger::divide(r, q, BigInteger(c.a), c.d);
        EXPECT_TRUE(is(q, c.q)) << c.a << " / " << c.d;
        EXPECT_EQ(r, c.r) << c.a << " / " << c.d;
    }
    BigInteger r, q;
    // Unlike the word division above, this one floors although the divisor is a power of two: -2 *
    // 4 + 1 = -7.
    BigInteger::divideByPowerOf2(r, q, BigInteger(-7), 2);
    EXPECT_TRUE(is(q, -2));
    EXPECT_TRUE(is(r, 1));
}

TEST(BigInteger, ZeroDivisorOrModulusIsRejected) {
    const BigInteger a(12), z(0);
    BigInteger r, q;
    unsigned long w;
    EXPECT_THROW(BigInteger::divide(r, q, a, z), std::domain_error);
    EXPECT_THROW(BigInteger::dividePositive(r, q, a, z), std::domain_error);
    EXPECT_THROW(a.modulo(z), std::domain_error);
    EXPECT_THROW(a.dividedBy(z), std::domain_error);
    EXPECT_THROW(a.modulo(0UL), std::domain_error);
    EXPECT_THROW(a.dividedBy(0UL), std::domain_error);
    // A word divisor has to fit in 32 bits. The low 32 bits of 2^32 are all zero, so it is turned
    // away just like 0.
    EXPECT_THROW(BigInteger::divide(w, q, a, 1UL << 32), std::domain_error);
    EXPECT_THROW(a.modulo(1UL << 32), std::domain_error);
    // An exponent of 0 must not lead to an early answer of 1 before the modulus has been looked
    // at.
    EXPECT_THROW(BigInteger::a_exp_b_mod_c(a, BigInteger(0), z), std::domain_error);
    EXPECT_THROW(BigInteger::a_exp_b_mod_c(a, BigInteger(3), z), std::domain_error);
    EXPECT_THROW(BigInteger::a_times_b_mod_c(a, a, z), std::domain_error);
    EXPECT_THROW(a.inverseMod(z), std::domain_error);
    // inverseMod takes positive moduli only.
    EXPECT_THROW(a.inverseMod(BigInteger(-7)), std::domain_error);
}

TEST(BigInteger, ModularOperations) {
    struct Exp {
        long a, b, c, r;
    };
    // A negative base is brought into range: (-2)^3 is -8, which is 2 modulo 5. The sign of the
    // exponent is ignored, so 4^-1 modulo 7 gives 4 and not the inverse 2. An exponent of 0 gives
    // 1 even for the modulus 1.
    for (auto const& e :
         std::vector<Exp>{{3, 5, 7, 5}, {2, 0, 1, 1}, {2, 10, 1000, 24}, {-2, 3, 5, 2}, {4, -1, 7, 4}})
        EXPECT_TRUE(is(BigInteger::a_exp_b_mod_c(BigInteger(e.a), BigInteger(e.b), BigInteger(e.c)), e.r))
            << e.a << "^" << e.b << " mod " << e.c;

    struct Inv {
        long a, m, r;
    };
    // Zero means that there is no inverse, as for 6 and 9, which share the factor 3. The value is
    // reduced first: -3 is 4 modulo 7, and 4 * 2 = 8 leaves 1.
    for (auto const& i : std::vector<Inv>{{3, 7, 5},
                                          {10, 7, 5},
                                          {-3, 7, 2},
                                          {6, 9, 0},
                                          {3, 4, 3},
                                          {2, 4, 0},
                                          {1, 8, 1},
                                          {0, 7, 0},
                                          {7, 12, 7}})
        EXPECT_TRUE(is(BigInteger(i.a).inverseMod(BigInteger(i.m)), i.r)) << i.a << " mod " << i.m;

    // A 256-bit prime modulus; the value in a register longer than the modulus's.
    const BigInteger p("ffffffff 00000001 00000000 00000000 00000000 ffffffff ffffffff ffffffffh");
    const BigInteger x("6b17d1f2 e12c4247 f8bce6e5 63a440f2 77037d81 2deb33a0 f4a13945 d898c296h");
    const BigInteger inv = x.inverseMod(p);
    EXPECT_TRUE(is(BigInteger::a_times_b_mod_c(x, inv, p), 1));
    BigInteger wide(x);
    // Bit 1000 stretches the register to 32 words, against 8 for the modulus. Clearing it keeps
    // the value but not the length, so the inverse has to work with unequal registers.
    wide.setBit(1000, true);
    wide.setBit(1000, false);
    EXPECT_GT(regSize(wide), regSize(p));
    EXPECT_EQ(wide.inverseMod(p).compare(inv), 0);

    struct Gcd {
        long a, b, g;
    };
    // The result can carry a sign. With one operand zero the other comes back as it is, and -6
    // with 12 gives -6, but 12 with -8 gives 4. Callers who need a positive divisor have to pass
    // magnitudes.
    for (auto const& g : std::vector<Gcd>{
             {0, 0, 0}, {7, 0, 7}, {0, -7, -7}, {12, 18, 6}, {-6, 12, -6}, {12, -8, 4}, {-7, 0, -7}})
        EXPECT_TRUE(is(BigInteger::gcd(BigInteger(g.a), BigInteger(g.b)), g.g)) << g.a << ", " << g.b;

    // Only 1 and -1 have an inverse among the integers; any other value gives 0.
    EXPECT_TRUE(is(BigInteger(-1).multiplicativeInverse(), -1));
    EXPECT_TRUE(is(BigInteger(1).multiplicativeInverse(), 1));
    EXPECT_TRUE(is(BigInteger(2).multiplicativeInverse(), 0));
    EXPECT_TRUE(BigInteger(-1).isUnit());
    EXPECT_FALSE(BigInteger(0).isUnit());
    // The lowest word of 2^32 + 1 is 1, so a check of that word alone would be fooled.
    EXPECT_FALSE(BigInteger::power2(32).plus(BigInteger(1)).isUnit());
}

TEST(BigInteger, SquareRoots) {
    struct Case {
        long v, root;
        bool square;
    };
    // The root is rounded down: 15 gives 3. A negative value gives 0 and is not a square.
    for (auto const& c : std::vector<Case>{{0, 0, true},
                                           {1, 1, true},
                                           {2, 1, false},
                                           {3, 1, false},
                                           {4, 2, true},
                                           {15, 3, false},
                                           {16, 4, true},
                                           {-4, 0, false}}) {
        EXPECT_TRUE(is(BigInteger(c.v).squareRoot(), c.root)) << c.v;
        EXPECT_EQ(BigInteger(c.v).isSquare(), c.square) << c.v;
    }
    // 2^64 needs three words while its root, 2^32, needs two.
    EXPECT_EQ(BigInteger::power2(64).squareRoot().compare(BigInteger::power2(32)), 0);
    EXPECT_TRUE(BigInteger::power2(64).isSquare());
}

TEST(BigInteger, FromText) {
    struct Case {
        char const* text;
        long value;
    };
    // The radix comes from a leading 0x or a trailing h, b or o, in lower case only. Characters
    // that are no digits of the radix are skipped: 0X1F is read as decimal and keeps 0 and 1, and
    // 789o keeps just the 7. A minus sign counts only at the start, so 12-3 is 123. A zero stays
    // without a sign, even from -0.
    const std::vector<Case> cases = {{"", 0},       {"0", 0},          {"-0", 0},     {"0x1F", 31},
                                     {"1Fh", 31},   {"0X1F", 1},       {"101b", 5},   {"1B", 1},
                                     {"777o", 511}, {"12 345", 12345}, {"12-3", 123}, {"-12", -12},
                                     {"0x1Fh", 31}, {"789o", 7},       {"1a2", 12},   {"-ffh", -255},
                                     {"0x000", 0},  {"-0x0", 0},       {"10 01b", 9}, {"0x1 00 ff", 0x100ff}};
    for (auto const& c : cases) {
        const BigInteger v(c.text);
        EXPECT_TRUE(is(v, c.value)) << '"' << c.text << '"';
        if (c.value == 0) {
            // Extra zero digits must not leave a longer register behind.
            EXPECT_EQ(regSize(v), 2u) << c.text;
        }
    }
    EXPECT_EQ(BigInteger("340282366920938463463374607431768211456").compare(BigInteger::power2(128)), 0);
    // Wide values in each power-of-two radix agree with the decimal reading.
    EXPECT_EQ(BigInteger("0x100000000000000000000000000000000").compare(BigInteger::power2(128)), 0);
    // Each binary digit adds one bit, so 99 zeros after the 1 make 2^99. In the octal text below
    // each zero adds three: 4 is 2^2, and 21 zeros bring it to 2^65.
    EXPECT_EQ(BigInteger(("1" + std::string(99, '0') + "b").c_str()).compare(BigInteger::power2(99)), 0);
    EXPECT_EQ(BigInteger("4000000000000000000000o").compare(BigInteger::power2(65)), 0);
    EXPECT_EQ(BigInteger("-FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFh").compare(BigInteger("-340282366920938463463374607431768211455")), 0);
    // The cast selects the text constructor among the overloads.
    EXPECT_THROW(BigInteger(static_cast<char const*>(nullptr)), std::invalid_argument);
}

TEST(BigInteger, RandomValues) {
    BigInteger v(77);
    // Zero bits give the value 0, and the old value is gone.
    v.randomize(0);
    EXPECT_TRUE(is(v, 0));
    EXPECT_EQ(regSize(v), 2u);

    // Bit 32 is the highest that randomize(33) may set. With evenly spread bits, 64 draws miss it
    // with a chance of 2^-64, so a failure points to a bit that is never set.
    bool highBitSeen = false;
    for (int i = 0; i < 64; ++i) {
        v.randomize(33);
        EXPECT_LE(v.bitSize(), 33u);
        EXPECT_EQ(regSize(v), 2u);
        EXPECT_FALSE(v.isNegative());
        highBitSeen = highBitSeen || v.getBit(32);
    }
    EXPECT_TRUE(highBitSeen);

    const BigInteger x("123456789abcdef0123h");
    // Equal bounds leave a single possible value.
    EXPECT_EQ(BigInteger::random(x, x).compare(x), 0);

    // Both ends are reached, in either bound order, and negative ranges work.
    std::set<long> seen, seenNeg;
    // 400 draws from six values would miss one of them about once in 10^31 runs, so the full sets
    // can be demanded without flaky failures.
    for (int i = 0; i < 400; ++i) {
        const BigInteger r = BigInteger::random(BigInteger(10), BigInteger(5));
        ASSERT_TRUE(r.isConvertableToLong());
        seen.insert(r.convertToLong());
        seenNeg.insert(BigInteger::random(BigInteger(-2), BigInteger(1)).convertToLong());
    }
    EXPECT_EQ(seen, (std::set<long>{5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(seenNeg, (std::set<long>{-2, -1, 0, 1}));

    // Wide ranges: below the upper bound and above the lower one.
    const BigInteger lo = BigInteger::power2(1000), hi = lo.plus(BigInteger::power2(999));
    for (int i = 0; i < 20; ++i) {
        const BigInteger r = BigInteger::random(lo, hi);
        EXPECT_GE(r.compare(lo), 0);
        EXPECT_LE(r.compare(hi), 0);
    }
}

TEST(BigIntegerKernels, WordShiftsAndCarries) {
    namespace K = chipcore::crypto::BigIntegerImpl;
    // Words are listed lowest first. pushed is the word of bits that left the register: at its low
    // end for a left shift, at its high end for a right shift.
    struct Shift {
        std::vector<uint32_t> in;
        unsigned long bits;
        bool left;
        std::vector<uint32_t> out;
        uint32_t pushed;
    };
    // Left by 4, 0x80000001 becomes 0x10 and passes 8 to the next word, whose own top digit F is
    // pushed out. Right by 4, the 1 that falls out returns as 0x10000000. A count of 32 moves
    // whole words and needs care, since C++ does not define shifting a 32-bit word by 32. A count
    // above 32 changes nothing and returns 0.
    const std::vector<Shift> shifts = {
        {{1, 2}, 0, true, {1, 2}, 0},
        {{1, 2}, 33, true, {1, 2}, 0},
        {{1, 2}, 32, true, {0, 1}, 2},
        {{0x80000001u, 0xF0000000u}, 4, true, {0x10, 0x8}, 0xF},
        {{1, 2}, 33, false, {1, 2}, 0},
        {{0x80000001u, 0xF}, 4, false, {0xF8000000u, 0}, 0x10000000u},
        {{0x80000001u, 0xF}, 32, false, {0xF, 0}, 0x80000001u},
    };
    for (auto const& s : shifts) {
        std::vector<uint32_t> w = s.in;
        const uint32_t pushed = s.left ? K::shiftWordsLeftByBits(w.data(), w.size(), s.bits)
                                       : K::shiftWordsRightByBits(w.data(), w.size(), s.bits);
        EXPECT_EQ(w, s.out) << s.bits << (s.left ? " left" : " right");
        EXPECT_EQ(pushed, s.pushed) << s.bits << (s.left ? " left" : " right");
    }
    std::vector<uint32_t> w = {1, 2, 3};
    // The words move up by one, a zero enters below and the old top word, 3, is lost.
    K::shiftWordsLeftByWords(w.data(), 3, 1);
    EXPECT_EQ(w, (std::vector<uint32_t>{0, 1, 2}));
    // A count above the length clears all the words and must not reach outside them.
    K::shiftWordsRightByWords(w.data(), 3, 7);
    EXPECT_EQ(w, (std::vector<uint32_t>{0, 0, 0}));

    struct Twos {
        std::vector<uint32_t> in, out;
    };
    // Inverts the words and adds 1. {0, 1} turns into {FFFFFFFF, FFFFFFFE}, and the added 1
    // carries through the low word to give {0, FFFFFFFF}. For zero the carry leaves the top and is
    // dropped.
    for (auto const& t : std::vector<Twos>{
             {{0, 0}, {0, 0}}, {{1, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu}}, {{0, 1}, {0, 0xFFFFFFFFu}}}) {
        std::vector<uint32_t> v = t.in;
        K::twosComplement(v.data(), v.size());
        EXPECT_EQ(v, t.out);
    }
    std::vector<uint32_t> ones = {0xFFFFFFFFu, 0xFFFFFFFFu};
    // The return value is the carry or borrow out of the top word. The array is used on from call
    // to call: all ones wrap to zero, taking 1 off wraps back, and taking off 0xFFFFFFFF then
    // clears only the low word, without a borrow.
    EXPECT_TRUE(K::incrementWords(ones.data(), 2, 1));
    EXPECT_EQ(ones, (std::vector<uint32_t>{0, 0}));
    EXPECT_TRUE(K::decrementWords(ones.data(), 2, 1));
    EXPECT_FALSE(K::decrementWords(ones.data(), 2, 0xFFFFFFFFu));
    EXPECT_EQ(ones, (std::vector<uint32_t>{0, 0xFFFFFFFFu}));

    for (auto const& [bits, words] :
         std::vector<std::pair<uint32_t, unsigned>>{{0, 0}, {1, 1}, {0xFFFF, 16}, {0x80000000u, 32}})
        EXPECT_EQ(K::significantBitsInWord(bits), words) << bits;
    // Rounds up to the next power of two, but not below 2, so 5 words need 8.
    for (auto const& [n, reg] : std::vector<std::pair<unsigned long, unsigned long>>{
             {0, 2}, {2, 2}, {3, 4}, {5, 8}, {64, 64}, {65, 128}})
        EXPECT_EQ(K::regWordSizeFromValueWordSize(n), reg) << n;
    // 65 bits take three words, and so do the 9 bytes below; both round up to four.
    EXPECT_EQ(K::regWordSizeFromValueBitSize(65), 4u);
    EXPECT_EQ(K::regWordSizeFromValueByteSize(9), 4u);
}

TEST(BigIntegerKernels, CombaSquareMatchesProduct) {
    namespace K = chipcore::crypto::BigIntegerImpl;
    // The all-ones operand gives the largest column sums: four products of nearly 2^64 each exceed
    // 64 bits, so the carry into a third word is put to use. The sparse one leaves most products
    // zero.
    const std::vector<std::vector<uint32_t>> operands = {
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {0, 0, 0, 0},
        {1, 0, 0, 0x80000000u},
        {0x9E3779B9u, 0x7F4A7C15u, 0xF39CC060u, 0x5CEDC834u},
    };
    for (auto const& a : operands) {
        // The product of two four-word values always fits in eight words.
        uint32_t square[8], product[8];
        chipcore::crypto::CombaSquare4(square, a.data());
        K::combaMultiply4(product, a.data(), a.data());
        EXPECT_EQ(std::vector<uint32_t>(square, square + 8), std::vector<uint32_t>(product, product + 8));
    }
}
