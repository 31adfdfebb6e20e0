// Signed arbitrary-precision integer over an erasing register of 32-bit words.
//
// The register length is always a power of two of at least 2 words; words
// above the highest non-zero one are zero and zero is never negative.
// These routines are not constant-time: they serve public values only
// (domain parameters, PACE mapping). Secret scalars and exponents belong on
// OpenSSL.
//
// A zero divisor or modulus throws std::domain_error.
#pragma once

#include <concepts>
#include <cstdint>
#include <vector>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/framework-crypto/BigIntegerImpl.h"

namespace chipcore::crypto {

class BigInteger {
public:
    enum Sign : uint32_t { POSITIVE = 0, NEGATIVE = 1 };

    // Non-negative constants with 2-word registers. Defined inline below, so
    // every unit that includes this header initialises them before its own
    // static objects.
    static const BigInteger zero;
    static const BigInteger one;
    static const BigInteger two;

    BigInteger();
    BigInteger(long value);
    // Any other integer type, read as a long; keeps BigInteger(0) from
    // meaning the text constructor.
    template <std::integral T>
    BigInteger(T value) : BigInteger(static_cast<long>(value)) {}
    BigInteger(BigInteger const& other);
    BigInteger(BigInteger&& other) noexcept;
    // Big-endian bytes; with signedBytes a leading top bit makes the value
    // negative (two's complement).
    BigInteger(unsigned char const* bytes, unsigned long len, bool signedBytes);
    BigInteger(core::IntBuffer<unsigned char> const& bytes, bool signedBytes);
    // Decimal, or by suffix h/o/b (or a 0x prefix) hexadecimal, octal or
    // binary; characters that are not digits of the radix are skipped and a
    // leading '-' negates. Throws std::invalid_argument for a null pointer.
    BigInteger(char const* text);
    ~BigInteger() = default;

    BigInteger& operator=(BigInteger const& other);
    BigInteger& operator=(BigInteger&& other) noexcept;

    static BigInteger power2(unsigned long n);

    // Conversions to big-endian bytes: the unsigned form is the minimal
    // magnitude (zero is empty); the signed form is two's complement with a
    // leading 0x00 where the top bit would be misread.
    void getBytes(core::IntBuffer<unsigned char>& out, bool signedBytes) const;
    core::IntBuffer<uint8_t> getBytes(bool signedBytes) const;

    // Sizes and bits of the magnitude.
    unsigned long bitSize() const;
    unsigned long byteSize() const;
    unsigned long wordSize() const;
    bool getBit(unsigned long i) const;
    // Bits i .. i + n - 1, bit i lowest; throws std::out_of_range for n > 32.
    unsigned int getBits(unsigned long i, unsigned long n) const;
    unsigned char getByte(unsigned long i) const;
    void setBit(unsigned long i, bool value = true);
    void setByte(unsigned long i, unsigned char value);
    bool isConvertableToLong() const;
    long convertToLong() const;

    int compare(BigInteger const& other) const;
    int comparePositive(BigInteger const& other) const;
    bool operator!() const;
    void negate();
    BigInteger operator-() const;
    BigInteger absoluteValue() const;
    bool isNegative() const { return sign == NEGATIVE; }

    // Addition and subtraction.
    static void addPositive(BigInteger& r, BigInteger const& a, BigInteger const& b);
    static void substractPositive(BigInteger& r, BigInteger const& a, BigInteger const& b);
    BigInteger plus(BigInteger const& other) const;
    BigInteger minus(BigInteger const& other) const;
    BigInteger& operator+=(BigInteger const& other);
    BigInteger& operator-=(BigInteger const& other);

    // Shifts of the magnitude; the sign is kept (right shifts round toward zero).
    BigInteger& operator<<=(unsigned long n);
    BigInteger& operator>>=(unsigned long n);
    BigInteger operator>>(unsigned long n) const;
    BigInteger& operator++();
    BigInteger& operator--();

    // Multiplication.
    static void multiplyPositive(BigInteger& r, BigInteger const& a, BigInteger const& b);
    static void multiply(BigInteger& r, BigInteger const& a, BigInteger const& b);
    BigInteger times(BigInteger const& other) const;
    // The factor is read as a signed 64-bit value.
    BigInteger times(unsigned long factor) const;
    BigInteger& operator*=(BigInteger const& other);

    // Division. Floored: 0 <= r < abs(b) and a = q x b + r.
    static void dividePositive(BigInteger& r, BigInteger& q, BigInteger const& a, BigInteger const& b);
    static void divide(BigInteger& r, BigInteger& q, BigInteger const& a, BigInteger const& b);
    BigInteger dividedBy(BigInteger const& divisor) const;
    BigInteger modulo(BigInteger const& divisor) const;
    // Single-word divisor d in 1 .. 2^32 - 1, else std::domain_error. A power of
    // two shifts the magnitude (rounding toward zero).
    static void divide(unsigned long& r, BigInteger& q, BigInteger const& a, unsigned long d);
    BigInteger dividedBy(unsigned long d) const;
    unsigned long modulo(unsigned long d) const;
    static void divideByPowerOf2(BigInteger& r, BigInteger& q, BigInteger const& a, unsigned long n);

    // Modular and number-theoretic operations.
    static BigInteger a_times_b_mod_c(BigInteger const& a, BigInteger const& b, BigInteger const& c);
    // a^abs(b) mod c; a zero exponent gives 1.
    static BigInteger a_exp_b_mod_c(BigInteger const& a, BigInteger const& b, BigInteger const& c);
    // Inverse modulo m > 0 in [0, m), zero when none exists; std::domain_error
    // for m <= 0.
    BigInteger inverseMod(BigInteger const& m) const;
    BigInteger multiplicativeInverse() const;
    bool isUnit() const;
    static BigInteger gcd(BigInteger const& a, BigInteger const& b);
    BigInteger squareRoot() const;
    bool isSquare() const;

    // Random values from the secure random source.
    void randomize(unsigned long bits);
    void randomize(BigInteger const& a, BigInteger const& b);
    static BigInteger random(BigInteger const& a, BigInteger const& b);

    // The magnitude's register (read-only).
    core::IntBuffer<uint32_t> const& registerWords() const { return reg; }

private:
    BigInteger(Sign s, core::IntBuffer<uint32_t>&& r);
    void setZeroIfEmpty();

    Sign sign;
    core::IntBuffer<uint32_t> reg;
};

inline const BigInteger BigInteger::zero{0L};
inline const BigInteger BigInteger::one{1L};
inline const BigInteger BigInteger::two{2L};

// Unsigned big-endian bytes as a plain vector (zero gives an empty vector).
std::vector<uint8_t> toVector(BigInteger value);

}  // namespace chipcore::crypto
