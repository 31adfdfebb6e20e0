#include "chipcore/framework-crypto/BigInteger.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace chipcore::crypto {

using namespace BigIntegerImpl;
using Reg = core::IntBuffer<uint32_t>;

namespace {

unsigned long roundedSignificant(Reg const& reg) {
    return regWordSizeFromValueWordSize(std::max<unsigned long>(1, significantWordsInBuffer(reg)));
}

bool isZeroReg(Reg const& reg) {
    return reg.empty() || significantWordsInWords(reg.ptr(), reg.size()) == 0;
}

void requireNonZero(BigInteger const& d, char const* what) {
    if (!d) throw std::domain_error(what);
}

}  // namespace

// ---- Representation --------------------------------------------------------

BigInteger::BigInteger() : sign(POSITIVE), reg(2) {}

BigInteger::BigInteger(long value) : sign(value < 0 ? NEGATIVE : POSITIVE), reg(2) {
    const unsigned long m =
        value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    reg.ptr()[0] = static_cast<uint32_t>(m);
    reg.ptr()[1] = static_cast<uint32_t>(m >> 32);
}

BigInteger::BigInteger(BigInteger const& other) : sign(other.sign), reg(trimReg(other.reg)) {}

BigInteger::BigInteger(BigInteger&& other) noexcept : sign(other.sign), reg(std::move(other.reg)) {}

BigInteger::BigInteger(unsigned char const* bytes, unsigned long len, bool signedBytes)
    : sign(signedBytes && len != 0 && (bytes[0] & 0x80) != 0 ? NEGATIVE : POSITIVE),
      reg(regFromBigEndianBytes(bytes, len, signedBytes)) {}

BigInteger::BigInteger(core::IntBuffer<unsigned char> const& bytes, bool signedBytes)
    : BigInteger(bytes.ptr(), bytes.size(), signedBytes) {}

BigInteger::BigInteger(Sign s, Reg&& r) : sign(s), reg(std::move(r)) {
    if (isZeroReg(reg)) sign = POSITIVE;
}

BigInteger& BigInteger::operator=(BigInteger const& other) {
    if (this == &other) return *this;
    sign = other.sign;
    const unsigned long n = roundedSignificant(other.reg);
    reg.resize(n);
    clearWords(reg.ptr(), n);
    copyWords(reg.ptr(), other.reg.ptr(), std::min<unsigned long>(n, other.reg.size()));
    return *this;
}

BigInteger& BigInteger::operator=(BigInteger&& other) noexcept {
    if (this == &other) return *this;
    sign = other.sign;
    reg = std::move(other.reg);
    return *this;
}

void BigInteger::setZeroIfEmpty() {
    if (reg.empty()) reg = Reg(2);
    if (isZeroReg(reg)) sign = POSITIVE;
}

BigInteger BigInteger::power2(unsigned long n) {
    BigInteger r(POSITIVE, Reg(regWordSizeFromValueWordSize(n / 32 + 1)));
    r.reg.ptr()[n / 32] = 1u << (n % 32);
    return r;
}

void BigInteger::getBytes(core::IntBuffer<unsigned char>& out, bool signedBytes) const {
    const unsigned long n = std::max<unsigned long>(1, significantWordsInBuffer(reg));
    const uint32_t* w = reg.ptr();
    const unsigned int t = w ? significantBytesInWord(w[n - 1]) : 0;
    const unsigned long len = 4 * (n - 1) + t;
    if (len == 0) {
        out.clear();
        return;
    }
    const unsigned char topByte = static_cast<unsigned char>(w[n - 1] >> (8 * (t - 1)));
    const unsigned long extra = (signedBytes && (topByte & 0x80) != 0) ? 1 : 0;
    out.resize(len + extra);
    unsigned char* p = out.ptr();
    unsigned long pos = 0;
    if (extra) p[pos++] = 0;
    for (unsigned int b = t; b-- > 0;) p[pos++] = static_cast<unsigned char>(w[n - 1] >> (8 * b));
    for (unsigned long i = n - 1; i-- > 0;)
        for (unsigned int b = 4; b-- > 0;) p[pos++] = static_cast<unsigned char>(w[i] >> (8 * b));

    if (signedBytes && sign == NEGATIVE) {
        unsigned long i = len + extra;
        while (i > 0 && p[i - 1] == 0) --i;
        if (i > 0) {
            --i;
            p[i] = static_cast<unsigned char>(256 - p[i]);
            while (i-- > 0) p[i] = static_cast<unsigned char>(~p[i]);
        }
    }
}

core::IntBuffer<uint8_t> BigInteger::getBytes(bool signedBytes) const {
    core::IntBuffer<uint8_t> out;
    getBytes(out, signedBytes);
    return out;
}

std::vector<uint8_t> toVector(BigInteger value) {
    core::IntBuffer<uint8_t> bytes = value.getBytes(false);
    std::vector<uint8_t> v(bytes.begin(), bytes.end());
    return v;
}

unsigned long BigInteger::bitSize() const {
    const unsigned long n = significantWordsInWords(reg.ptr(), reg.size());
    if (n == 0) return 0;
    return 32 * (n - 1) + significantBitsInWord(reg.ptr()[n - 1]);
}

unsigned long BigInteger::byteSize() const {
    const unsigned long n = significantWordsInWords(reg.ptr(), reg.size());
    if (n == 0) return 0;
    return 4 * (n - 1) + significantBytesInWord(reg.ptr()[n - 1]);
}

unsigned long BigInteger::wordSize() const {
    return significantWordsInWords(reg.ptr(), reg.size());
}

bool BigInteger::getBit(unsigned long i) const {
    if (i / 32 >= reg.size()) return false;
    return (reg.ptr()[i / 32] >> (i % 32)) & 1;
}

unsigned int BigInteger::getBits(unsigned long i, unsigned long n) const {
    if (n > 32) throw std::out_of_range("BigInteger::getBits: more than 32 bits");
    unsigned int v = 0;
    for (unsigned long j = 0; j < n; ++j)
        if (getBit(i + j)) v |= 1u << j;
    return v;
}

unsigned char BigInteger::getByte(unsigned long i) const {
    if (i / 4 >= reg.size()) return 0;
    return static_cast<unsigned char>(reg.ptr()[i / 4] >> (8 * (i % 4)));
}

void BigInteger::setBit(unsigned long i, bool value) {
    if (value) {
        const unsigned long need = regWordSizeFromValueWordSize(i / 32 + 1);
        if (reg.size() < need) reg.resize(need);
        reg.ptr()[i / 32] |= 1u << (i % 32);
    } else if (i / 32 < reg.size()) {
        reg.ptr()[i / 32] &= ~(1u << (i % 32));
        setZeroIfEmpty();
    }
}

void BigInteger::setByte(unsigned long i, unsigned char value) {
    const unsigned long need = regWordSizeFromValueWordSize(i / 4 + 1);
    if (reg.size() < need) reg.resize(need);
    const unsigned int shift = 8 * (i % 4);
    uint32_t& w = reg.ptr()[i / 4];
    w = (w & ~(0xFFu << shift)) | (static_cast<uint32_t>(value) << shift);
    setZeroIfEmpty();
}

bool BigInteger::isConvertableToLong() const {
    if (byteSize() > 8) return false;
    const uint64_t m = reg.empty() ? 0 : (uint64_t(reg.ptr()[1]) << 32) | reg.ptr()[0];
    if (sign == POSITIVE) return m < (1ULL << 63);
    return m > 0 && m < (1ULL << 63);
}

long BigInteger::convertToLong() const {
    const uint64_t m = reg.empty() ? 0 : (uint64_t(reg.ptr()[1]) << 32) | reg.ptr()[0];
    return sign == NEGATIVE ? static_cast<long>(0 - m) : static_cast<long>(m);
}

int BigInteger::compare(BigInteger const& other) const {
    if (sign != other.sign) return sign == NEGATIVE ? -1 : 1;
    const int c = compareBuffers(reg, other.reg);
    return sign == NEGATIVE ? -c : c;
}

int BigInteger::comparePositive(BigInteger const& other) const {
    return compareBuffers(reg, other.reg);
}

bool BigInteger::operator!() const {
    return isZeroReg(reg);
}

void BigInteger::negate() {
    if (!isZeroReg(reg)) sign = sign == NEGATIVE ? POSITIVE : NEGATIVE;
}

BigInteger BigInteger::operator-() const {
    BigInteger r(*this);
    r.negate();
    return r;
}

BigInteger BigInteger::absoluteValue() const {
    BigInteger r(*this);
    r.sign = POSITIVE;
    return r;
}

// ---- Addition and subtraction ----------------------------------------------

void BigInteger::addPositive(BigInteger& r, BigInteger const& a, BigInteger const& b) {
    Reg sum = addNaturals(a.reg, b.reg);
    r.reg = std::move(sum);
    r.sign = POSITIVE;
}

void BigInteger::substractPositive(BigInteger& r, BigInteger const& a, BigInteger const& b) {
    if (compareBuffers(a.reg, b.reg) < 0) {
        Reg d = substractNaturals(b.reg, a.reg);
        r.reg = std::move(d);
        r.sign = NEGATIVE;
    } else {
        Reg d = substractNaturals(a.reg, b.reg);
        r.reg = std::move(d);
        r.sign = POSITIVE;
    }
    r.setZeroIfEmpty();
}

BigInteger BigInteger::plus(BigInteger const& other) const {
    BigInteger r;
    if (sign == POSITIVE) {
        if (other.sign == POSITIVE)
            addPositive(r, *this, other);
        else
            substractPositive(r, *this, other);
    } else {
        if (other.sign == POSITIVE) {
            substractPositive(r, other, *this);
        } else {
            addPositive(r, *this, other);
            r.negate();
        }
    }
    return r;
}

BigInteger BigInteger::minus(BigInteger const& other) const {
    BigInteger r;
    if (sign == POSITIVE) {
        if (other.sign == POSITIVE)
            substractPositive(r, *this, other);
        else
            addPositive(r, *this, other);
    } else {
        if (other.sign == POSITIVE) {
            addPositive(r, *this, other);
            r.negate();
        } else {
            substractPositive(r, other, *this);
        }
    }
    return r;
}

BigInteger& BigInteger::operator+=(BigInteger const& other) {
    if (sign == other.sign) {
        // Same signs: the magnitudes add in place, the sign stays.
        if (this == &other) {
            Reg copy(other.reg);
            inPlaceAddNatural(reg, copy);
        } else {
            inPlaceAddNatural(reg, other.reg);
        }
        return *this;
    }
    *this = plus(other);
    return *this;
}

BigInteger& BigInteger::operator-=(BigInteger const& other) {
    *this = minus(other);
    return *this;
}

// ---- Shifts, increment, decrement ------------------------------------------

BigInteger& BigInteger::operator<<=(unsigned long n) {
    const unsigned long sig = std::max<unsigned long>(1, significantWordsInBuffer(reg));
    const unsigned long size = regWordSizeFromValueWordSize(sig + wordSizeFromBitSize(n));
    reg.resize(size);
    shiftWordsLeftByWords(reg.ptr(), size, n / 32);
    shiftWordsLeftByBits(reg.ptr(), size, n % 32);
    return *this;
}

BigInteger& BigInteger::operator>>=(unsigned long n) {
    shiftWordsRightByWords(reg.ptr(), reg.size(), n / 32);
    shiftWordsRightByBits(reg.ptr(), reg.size(), n % 32);
    setZeroIfEmpty();
    return *this;
}

BigInteger BigInteger::operator>>(unsigned long n) const {
    BigInteger r(*this);
    r >>= n;
    trimReg(r.reg);
    return r;
}

namespace {

void incrementMagnitude(Reg& reg) {
    if (incrementWords(reg.ptr(), reg.size(), 1)) {
        const unsigned long n = reg.size();
        reg.resize(2 * n);
        reg.ptr()[n] = 1;
    }
}

}  // namespace

BigInteger& BigInteger::operator++() {
    if (sign == POSITIVE) {
        incrementMagnitude(reg);
    } else {
        decrementWords(reg.ptr(), reg.size(), 1);
        if (isZeroReg(reg)) *this = zero;
    }
    return *this;
}

BigInteger& BigInteger::operator--() {
    if (sign == NEGATIVE) {
        incrementMagnitude(reg);
    } else if (isZeroReg(reg)) {
        reg.ptr()[0] = 1;
        sign = NEGATIVE;
    } else {
        decrementWords(reg.ptr(), reg.size(), 1);
    }
    return *this;
}

// ---- Multiplication --------------------------------------------------------

void BigInteger::multiplyPositive(BigInteger& r, BigInteger const& a, BigInteger const& b) {
    const unsigned long n = roundedSignificant(a.reg);
    const unsigned long m = roundedSignificant(b.reg);
    Reg product(regWordSizeFromValueWordSize(n + m));
    Reg workspace(n + m);
    BigIntegerImpl::multiply(product.ptr(), workspace.ptr(), a.reg.ptr(), n, b.reg.ptr(), m);
    r.reg = std::move(product);
    r.sign = POSITIVE;
}

void BigInteger::multiply(BigInteger& r, BigInteger const& a, BigInteger const& b) {
    const bool differ = a.sign != b.sign;
    multiplyPositive(r, a, b);
    if (differ && !isZeroReg(r.reg)) r.sign = NEGATIVE;
}

BigInteger BigInteger::times(BigInteger const& other) const {
    BigInteger r;
    multiply(r, *this, other);
    return r;
}

BigInteger BigInteger::times(unsigned long factor) const {
    return times(BigInteger(static_cast<long>(factor)));
}

BigInteger& BigInteger::operator*=(BigInteger const& other) {
    BigInteger p = times(other);
    trimReg(p.reg);
    *this = std::move(p);
    return *this;
}

// ---- Division --------------------------------------------------------------

void BigInteger::dividePositive(BigInteger& r, BigInteger& q, BigInteger const& a, BigInteger const& b) {
    requireNonZero(b, "BigInteger: division by zero");
    if (a.comparePositive(b) < 0) {
        BigInteger rem = a.absoluteValue();
        q = zero;
        r = std::move(rem);
        return;
    }
    unsigned long na = significantWordsInBuffer(a.reg);
    unsigned long nb = significantWordsInBuffer(b.reg);
    na += na % 2;
    nb += nb % 2;
    Reg rem(regWordSizeFromValueWordSize(nb));
    Reg quot(regWordSizeFromValueWordSize(na - nb + 2));
    Reg workspace(na + 2 * nb + 4);
    BigIntegerImpl::divide(rem.ptr(), quot.ptr(), workspace.ptr(), a.reg.ptr(), na, b.reg.ptr(), nb);
    r.reg = std::move(rem);
    r.sign = POSITIVE;
    q.reg = std::move(quot);
    q.sign = POSITIVE;
}

void BigInteger::divide(BigInteger& r, BigInteger& q, BigInteger const& a, BigInteger const& b) {
    requireNonZero(b, "BigInteger: division by zero");
    const bool aNeg = a.sign == NEGATIVE;
    const bool bNeg = b.sign == NEGATIVE;
    const BigInteger absB = b.absoluteValue();
    BigInteger rem, quot;
    dividePositive(rem, quot, a, b);
    if (aNeg) {
        quot.negate();
        if (!!rem) {
            --quot;
            substractPositive(rem, absB, rem);
        }
    }
    if (bNeg) quot.negate();
    r = std::move(rem);
    q = std::move(quot);
}

BigInteger BigInteger::dividedBy(BigInteger const& divisor) const {
    BigInteger r, q;
    divide(r, q, *this, divisor);
    return q;
}

BigInteger BigInteger::modulo(BigInteger const& divisor) const {
    BigInteger r, q;
    divide(r, q, *this, divisor);
    return r;
}

namespace {

void requireWord(unsigned long d) {
    if (d == 0) throw std::domain_error("BigInteger: division by zero");
    if (d > 0xFFFFFFFFUL) throw std::domain_error("BigInteger: divisor wider than a word");
}

bool isPowerOf2(unsigned long d) {
    return (d & (d - 1)) == 0;
}

unsigned int log2Word(unsigned long d) {
    unsigned int k = 0;
    while ((1UL << k) < d) ++k;
    return k;
}

}  // namespace

void BigInteger::divide(unsigned long& r, BigInteger& q, BigInteger const& a, unsigned long d) {
    requireWord(d);
    if (isPowerOf2(d)) {
        const unsigned long rem = a.reg.empty() ? 0 : (a.reg.ptr()[0] & (d - 1));
        q = a >> log2Word(d);
        r = rem;
        return;
    }
    const unsigned long n = significantWordsInWords(a.reg.ptr(), a.reg.size());
    const bool aNeg = a.sign == NEGATIVE;
    Reg quot(regWordSizeFromValueWordSize(std::max<unsigned long>(1, n)));
    uint64_t rem = 0;
    for (unsigned long i = n; i-- > 0;) {
        const uint64_t x = (rem << 32) | a.reg.ptr()[i];
        quot.ptr()[i] = static_cast<uint32_t>(x / d);
        rem = x % d;
    }
    BigInteger result(POSITIVE, std::move(quot));
    if (aNeg) {
        result.negate();
        if (rem != 0) {
            --result;
            rem = d - rem;
        }
    }
    q = std::move(result);
    r = rem;
}

BigInteger BigInteger::dividedBy(unsigned long d) const {
    unsigned long r;
    BigInteger q;
    divide(r, q, *this, d);
    return q;
}

unsigned long BigInteger::modulo(unsigned long d) const {
    requireWord(d);
    const unsigned long n = significantWordsInWords(reg.ptr(), reg.size());
    uint64_t r = 0;
    if (isPowerOf2(d)) {
        r = n ? (reg.ptr()[0] & (d - 1)) : 0;
    } else if (d > 5) {
        for (unsigned long i = n; i-- > 0;) r = ((r << 32) | reg.ptr()[i]) % d;
    } else {
        // 2^32 leaves remainder 1 modulo 3 and modulo 5.
        uint64_t sum = 0;
        for (unsigned long i = 0; i < n; ++i) sum += reg.ptr()[i];
        r = sum % d;
    }
    if (sign == NEGATIVE && r != 0) r = d - r;
    return r;
}

void BigInteger::divideByPowerOf2(BigInteger& r, BigInteger& q, BigInteger const& a, unsigned long n) {
    const bool aNeg = a.sign == NEGATIVE;
    const unsigned long w = wordSizeFromBitSize(n);
    BigInteger rem;
    if (significantWordsInBuffer(a.reg) >= w) {
        Reg low(regWordSizeFromValueWordSize(w));
        copyWords(low.ptr(), a.reg.ptr(), w);
        if (n % 32) low.ptr()[w - 1] &= (1u << (n % 32)) - 1;
        rem = BigInteger(POSITIVE, std::move(low));
    } else {
        rem = a.absoluteValue();
    }
    BigInteger quot(a);
    quot >>= n;
    if (aNeg && !!rem) {
        --quot;
        rem = power2(n).minus(rem);
    }
    r = std::move(rem);
    q = std::move(quot);
}

// ---- Modular arithmetic ----------------------------------------------------

BigInteger BigInteger::a_times_b_mod_c(BigInteger const& a, BigInteger const& b, BigInteger const& c) {
    requireNonZero(c, "BigInteger: zero modulus");
    return a.times(b).modulo(c);
}

BigInteger BigInteger::a_exp_b_mod_c(BigInteger const& a, BigInteger const& b, BigInteger const& c) {
    requireNonZero(c, "BigInteger: zero modulus");
    const BigInteger x1(a);
    BigInteger x2, x3;
    multiply(x2, a, a);
    x2 = x2.modulo(c);
    multiply(x3, x2, a);
    x3 = x3.modulo(c);
    BigInteger const* table[4] = {nullptr, &x1, &x2, &x3};

    BigInteger result(one);
    BigInteger t;
    const unsigned long n = significantWordsInWords(b.reg.ptr(), b.reg.size());
    for (unsigned long wi = n; wi-- > 0;) {
        const uint32_t w = b.reg.ptr()[wi];
        int pair = 15;
        if (wi == n - 1)
            while (pair > 0 && ((w >> (2 * pair)) & 3) == 0) --pair;
        for (; pair >= 0; --pair) {
            for (int s = 0; s < 2; ++s) {
                multiplyPositive(t, result, result);
                result = t.modulo(c);
            }
            const unsigned int k = (w >> (2 * pair)) & 3;
            if (k) {
                multiply(t, result, *table[k]);
                result = t.modulo(c);
            }
        }
    }
    return result;
}

BigInteger BigInteger::inverseMod(BigInteger const& m) const {
    if (!m || m.sign == NEGATIVE)
        throw std::domain_error("BigInteger: modulus of an inverse must be positive");
    if (sign == NEGATIVE || compare(m) >= 0) return modulo(m).inverseMod(m);

    if (m.reg.ptr()[0] & 1) {
        const unsigned long n = m.reg.size();
        Reg r(n);
        Reg workspace(4 * n);
        const unsigned int k = almostInverse(r.ptr(), workspace.ptr(), reg.ptr(),
                                             significantWordsInWords(reg.ptr(), reg.size()), m.reg.ptr(), n);
        divideByPower2Mod(r.ptr(), r.ptr(), k, m.reg.ptr(), n);
        return BigInteger(POSITIVE, std::move(r));
    }

    if ((reg.ptr()[0] & 1) == 0) return zero;
    if (compare(one) == 0) return one;
    const BigInteger u = m.inverseMod(*this);
    if (!u) return zero;
    return m.times(minus(u)).plus(one).dividedBy(*this);
}

BigInteger BigInteger::multiplicativeInverse() const {
    return isUnit() ? *this : zero;
}

bool BigInteger::isUnit() const {
    return significantWordsInWords(reg.ptr(), reg.size()) == 1 && reg.ptr()[0] == 1;
}

BigInteger BigInteger::gcd(BigInteger const& a, BigInteger const& b) {
    BigInteger g[3] = {b, a, zero};
    int cur = 1;
    while (!!g[cur]) {
        const int next = (cur + 1) % 3;
        const int prev = (cur + 2) % 3;
        g[next] = g[prev].modulo(g[cur]);
        cur = next;
    }
    return BigInteger(g[(cur + 2) % 3]);
}

BigInteger BigInteger::squareRoot() const {
    if (sign == NEGATIVE || !*this) return zero;
    BigInteger y;
    y.setBit((bitSize() + 1) / 2);
    BigInteger x;
    do {
        x = y;
        y = x.plus(dividedBy(x)) >> 1;
    } while (y.compare(x) < 0);
    return x;
}

bool BigInteger::isSquare() const {
    const BigInteger r = squareRoot();
    return r.times(r).compare(*this) == 0;
}

// ---- Text and random values ------------------------------------------------

namespace {

// A hexadecimal digit's value; 16 for any other character (no digit of any radix).
unsigned int digitOf(char ch) {
    if (ch >= '0' && ch <= '9') return static_cast<unsigned int>(ch - '0');
    if (ch >= 'A' && ch <= 'F') return static_cast<unsigned int>(ch - 'A' + 10);
    if (ch >= 'a' && ch <= 'f') return static_cast<unsigned int>(ch - 'a' + 10);
    return 16;
}

}  // namespace

BigInteger::BigInteger(char const* text) : sign(POSITIVE), reg(2) {
    if (text == nullptr) throw std::invalid_argument("BigInteger: null text");
    const std::size_t len = std::char_traits<char>::length(text);
    if (len == 0) return;

    unsigned int radix = 10;
    switch (text[len - 1]) {
        case 'b':
        case 'B':
            radix = 2;
            break;
        case 'h':
        case 'H':
            radix = 16;
            break;
        case 'o':
        case 'O':
            radix = 8;
            break;
        default:
            break;
    }
    if (len >= 2 && text[0] == '0' && text[1] == 'x') radix = 16;

    if (radix != 10) {
        // A power of two: the digits' bits go straight into bytes, last digit first.
        const unsigned int bits = radix == 16 ? 4 : radix == 8 ? 3 : 1;
        std::vector<unsigned char> bytes;
        bytes.reserve(len * bits / 8 + 1);
        unsigned int acc = 0, held = 0;
        for (std::size_t i = len; i-- > 0;) {
            const unsigned int digit = digitOf(text[i]);
            if (digit >= radix) continue;
            acc |= digit << held;
            held += bits;
            if (held >= 8) {
                bytes.push_back(static_cast<unsigned char>(acc));
                acc >>= 8;
                held -= 8;
            }
        }
        if (held > 0) bytes.push_back(static_cast<unsigned char>(acc));
        std::reverse(bytes.begin(), bytes.end());
        if (!bytes.empty()) *this = BigInteger(bytes.data(), bytes.size(), false);
        if (text[0] == '-') negate();
        return;
    }
    const BigInteger r(static_cast<long>(radix));
    for (std::size_t i = 0; i < len; ++i) {
        const unsigned int digit = digitOf(text[i]);
        if (digit >= radix) continue;
        *this *= r;
        *this += BigInteger(static_cast<long>(digit));
    }
    if (text[0] == '-') negate();
}

}  // namespace chipcore::crypto
