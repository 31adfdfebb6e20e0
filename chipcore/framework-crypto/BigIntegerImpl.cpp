/*
 * Does the unsigned arithmetic on numbers held as 32-bit words, least significant word first;
 * signs are left to the caller. Routines on raw pointers work on a caller-given word count and
 * hand any carry, borrow or shifted-out bits back as the return value, while the Register routines
 * wrap them, pass that value on into higher words and resize the result. Division scales both
 * operands, estimates two quotient words at a time from below and corrects upward. Inversion takes
 * two calls in order: almostInverse yields the inverse times 2^k, and divideByPower2Mod then
 * removes the 2^k. No state is kept between calls; scratch space for division and inversion comes
 * from the caller.
 */
#include "chipcore/framework-crypto/BigIntegerImpl.h"

#include "chipcore/framework-crypto/BigIntegerLimbs.h"

#include <algorithm>
#include <cstring>

namespace chipcore::crypto::BigIntegerImpl {

namespace {

using u64 = uint64_t;

}  // namespace

// Rounds up to a power of two, at least 2: 0, 1 and 2 words give 2, and 5 words give 8.
unsigned long regWordSizeFromValueWordSize(unsigned long words) {
    unsigned long n = 2;
    while (n < words) n <<= 1;
    return n;
}

unsigned long regWordSizeFromValueBitSize(unsigned long bits) {
    return regWordSizeFromValueWordSize(wordSizeFromBitSize(bits));
}

unsigned long regWordSizeFromValueByteSize(unsigned long bytes) {
    return regWordSizeFromValueWordSize(wordSizeFromByteSize(bytes));
}

// Rounds up by testing the remainder instead of adding 31 first, so a count near the top of the
// range can't wrap. 33 bits give 1 + 1 = 2 words.
unsigned long wordSizeFromBitSize(unsigned long bits) {
    return bits / 32 + (bits % 32 != 0);
}

unsigned long wordSizeFromByteSize(unsigned long bytes) {
    return bytes / 4 + (bytes % 4 != 0);
}

unsigned long byteSizeFromBitSize(unsigned long bits) {
    return bits / 8 + (bits % 8 != 0);
}

unsigned long significantWordsInWords(unsigned int const* words, unsigned long n) {
    while (n > 0 && words[n - 1] == 0) --n;
    return n;
}

// Differs from significantWordsInWords for zero: a non-empty register of zeros counts as one word,
// and only an empty register gives 0.
unsigned long significantWordsInBuffer(Register const& reg) {
    if (reg.empty()) return 0;
    return std::max<unsigned long>(1, significantWordsInWords(reg.ptr(), reg.size()));
}

unsigned int significantBytesInWord(unsigned int w) {
    if (w == 0) return 0;
    if (w < 0x100u) return 1;
    if (w < 0x10000u) return 2;
    if (w < 0x1000000u) return 3;
    return 4;
}

// Returns the 1-based position of the top set bit, 0 for w = 0. For w = 5 the range narrows to
// 0..15, 0..7, 0..3, 2..3 and ends at 3.
unsigned int significantBitsInWord(unsigned int w) {
    // Binary search for the highest set bit.
    unsigned int lo = 0, hi = 32;
    while (lo < hi) {
        // Rounding mid up is what ends the loop: with hi = lo + 1, a mid rounded down would equal
        // lo and lo = mid would make no progress.
        const unsigned int mid = (lo + hi + 1) / 2;
        if ((u64(w) >> (mid - 1)) != 0)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

// Drops high zero words but stays at a power of two; an empty register becomes a 2-word one.
void trimReg(Register& reg) {
    reg.resize(regWordSizeFromValueWordSize(std::max<unsigned long>(1, significantWordsInBuffer(reg))));
}

Register trimReg(Register const& reg) {
    const unsigned long n =
        regWordSizeFromValueWordSize(std::max<unsigned long>(1, significantWordsInBuffer(reg)));
    Register r(n);
    // The source can be shorter than the 2-word minimum, hence the smaller of the two lengths.
    copyWords(r.ptr(), reg.ptr(), std::min<unsigned long>(n, reg.size()));
    return r;
}

void copyWords(unsigned int* r, unsigned int const* a, unsigned long n) {
    // memmove permits overlapping ranges, and the test on n keeps a zero-length call from touching
    // either pointer.
    if (n && r != a) std::memmove(r, a, n * sizeof(unsigned int));
}

void clearWords(unsigned int* r, unsigned long n) {
    if (n) std::memset(r, 0, n * sizeof(unsigned int));
}

Register regFromBigEndianNaturalBytes(unsigned char const* bytes, unsigned long len) {
    Register r(regWordSizeFromValueByteSize(len));
    for (unsigned long i = 0; i < len; ++i) {
        const unsigned long pos = len - 1 - i;  // byte position counted from the least significant
        // ORs each byte into place, so the words must start as zero. With len = 5, bytes[0] has
        // pos 4 and lands in the lowest byte of word 1.
        r.ptr()[pos / 4] |= static_cast<unsigned int>(bytes[i]) << (8 * (pos % 4));
    }
    return r;
}

// Yields the magnitude only: a set top bit under signedBytes makes it invert the bytes and add
// one, and the caller must take the sign from that same bit. The single byte 0xFF becomes 0x00,
// then 0x01, which is the magnitude of -1.
Register regFromBigEndianBytes(unsigned char const* bytes, unsigned long len, bool signedBytes) {
    if (!(signedBytes && len != 0 && (bytes[0] & 0x80) != 0)) return regFromBigEndianNaturalBytes(bytes, len);
    core::IntBuffer<unsigned char> tmp(bytes, len);
    unsigned char* p = tmp.ptr();
    for (unsigned long i = 0; i < len; ++i) p[i] = static_cast<unsigned char>(~p[i]);
    // Adds the one from the last byte upward, moving on only while a byte wraps to 0. The carry
    // can't leave the top byte: its top bit was set, so inverted it is at most 0x7F.
    for (unsigned long i = len; i-- > 0;) {
        if (++p[i] != 0) break;
    }
    return regFromBigEndianNaturalBytes(p, len);
}

// Adds n words and returns the carry, 0 or 1. One carry runs through blocks of eight words, then
// pairs, then single words, so the three stages must stay in this order; without limb support the
// last loop does all the work.
CORVEX_LIMB_LOOP unsigned int addWords(unsigned int* r, unsigned int const* a, unsigned int const* b,
                                       unsigned long n) {
    unsigned long i = 0;
    unsigned char c = 0;
    if constexpr (limbs::kEnabled) {
#if defined(CORVEX_LIMB_ASM)
        if (n >= 8) {
            c = limbs::addGroups(r, a, b, n / 8, c);
            i = n - n % 8;
        }
#else
        // Each group is read in full before it is written: r may be a or b.
        for (; i + 8 <= n; i += 8) {
            const uint64_t x0 = limbs::load(a + i), x1 = limbs::load(a + i + 2), x2 = limbs::load(a + i + 4),
                           x3 = limbs::load(a + i + 6);
            const uint64_t y0 = limbs::load(b + i), y1 = limbs::load(b + i + 2), y2 = limbs::load(b + i + 4),
                           y3 = limbs::load(b + i + 6);
            uint64_t s0, s1, s2, s3;
            c = limbs::add(c, x0, y0, &s0);
            c = limbs::add(c, x1, y1, &s1);
            c = limbs::add(c, x2, y2, &s2);
            c = limbs::add(c, x3, y3, &s3);
            limbs::store(r + i, s0);
            limbs::store(r + i + 2, s1);
            limbs::store(r + i + 4, s2);
            limbs::store(r + i + 6, s3);
        }
#endif
        for (; i + 2 <= n; i += 2) {
            uint64_t s0;
            c = limbs::add(c, limbs::load(a + i), limbs::load(b + i), &s0);
            limbs::store(r + i, s0);
        }
    }
    u64 w = c;
    for (; i < n; ++i) {
        w += u64(a[i]) + b[i];
        r[i] = static_cast<unsigned int>(w);
        w >>= 32;
    }
    return static_cast<unsigned int>(w);
}

// Computes a - b modulo 2^(32n) and returns 1 if a was below b. For one word, 3 - 5 stores
// 0xFFFFFFFE and returns 1. r may be a or b, since each word is read before its place is written.
CORVEX_LIMB_LOOP unsigned int substractWords(unsigned int* r, unsigned int const* a, unsigned int const* b,
                                             unsigned long n) {
    unsigned long i = 0;
    unsigned char borrow = 0;
    if constexpr (limbs::kEnabled) {
#if defined(CORVEX_LIMB_ASM)
        if (n >= 8) {
            borrow = limbs::subGroups(r, a, b, n / 8, borrow);
            i = n - n % 8;
        }
#else
        for (; i + 8 <= n; i += 8) {
            const uint64_t x0 = limbs::load(a + i), x1 = limbs::load(a + i + 2), x2 = limbs::load(a + i + 4),
                           x3 = limbs::load(a + i + 6);
            const uint64_t y0 = limbs::load(b + i), y1 = limbs::load(b + i + 2), y2 = limbs::load(b + i + 4),
                           y3 = limbs::load(b + i + 6);
            uint64_t d0, d1, d2, d3;
            borrow = limbs::sub(borrow, x0, y0, &d0);
            borrow = limbs::sub(borrow, x1, y1, &d1);
            borrow = limbs::sub(borrow, x2, y2, &d2);
            borrow = limbs::sub(borrow, x3, y3, &d3);
            limbs::store(r + i, d0);
            limbs::store(r + i + 2, d1);
            limbs::store(r + i + 4, d2);
            limbs::store(r + i + 6, d3);
        }
#endif
        for (; i + 2 <= n; i += 2) {
            uint64_t d0;
            borrow = limbs::sub(borrow, limbs::load(a + i), limbs::load(b + i), &d0);
            limbs::store(r + i, d0);
        }
    }
    u64 bw = borrow;
    for (; i < n; ++i) {
        const u64 d = u64(a[i]) - b[i] - bw;
        r[i] = static_cast<unsigned int>(d);
        // A negative difference wraps in 64 bits and sets the whole upper half, so bit 32 is the
        // borrow.
        bw = (d >> 32) & 1;
    }
    return static_cast<unsigned int>(bw);
}

// Stops as soon as the carry is used up. With n = 0 a non-zero by is reported as carry, which
// inPlaceAddNatural relies on when both registers have the same length.
bool incrementWords(unsigned int* a, unsigned long n, unsigned int by) {
    u64 c = by;
    for (unsigned long i = 0; i < n && c; ++i) {
        c += a[i];
        a[i] = static_cast<unsigned int>(c);
        c >>= 32;
    }
    return c != 0;
}

bool decrementWords(unsigned int* a, unsigned long n, unsigned int by) {
    u64 borrow = by;
    for (unsigned long i = 0; i < n && borrow; ++i) {
        const u64 d = u64(a[i]) - borrow;
        a[i] = static_cast<unsigned int>(d);
        borrow = (d >> 32) & 1;
    }
    return borrow != 0;
}

// Uses -a = ~(a - 1). Zero stays zero: the decrement wraps to all ones, which invert back to 0,
// and the lost borrow doesn't matter.
void twosComplement(unsigned int* a, unsigned long n) {
    decrementWords(a, n, 1);
    for (unsigned long i = 0; i < n; ++i) a[i] = ~a[i];
}

int compareWords(unsigned int const* a, unsigned int const* b, unsigned long n) {
    while (n--) {
        if (a[n] > b[n]) return 1;
        if (a[n] < b[n]) return -1;
    }
    return 0;
}

// Compares values, not register lengths: high zero words are ignored, so registers of different
// size can be equal.
int compareBuffers(Register const& a, Register const& b) {
    const unsigned long na = significantWordsInBuffer(a), nb = significantWordsInBuffer(b);
    if (na != nb) return na > nb ? 1 : -1;
    return compareWords(a.ptr(), b.ptr(), na);
}

void shiftWordsLeftByWords(unsigned int* a, unsigned long n, unsigned long shift) {
    const unsigned long s = std::min(shift, n);
    if (s == 0) return;
    // Runs from the top down because each source word lies below its target; going up would
    // overwrite words still to be moved. The right shift runs upward for the mirrored reason.
    for (unsigned long i = n; i-- > s;) a[i] = a[i - s];
    clearWords(a, s);
}

void shiftWordsRightByWords(unsigned int* a, unsigned long n, unsigned long shift) {
    const unsigned long s = std::min(shift, n);
    if (s == 0) return;
    for (unsigned long i = 0; i + s < n; ++i) a[i] = a[i + s];
    clearWords(a + n - s, s);
}

// Returns the bits pushed out at the top, right-aligned. A shift above 32 leaves the words
// unchanged and returns 0.
unsigned int shiftWordsLeftByBits(unsigned int* a, unsigned long n, unsigned long shift) {
    if (n == 0 || shift == 0 || shift > 32) return 0;
    // Handled apart because shifting a 32-bit word by 32 is undefined in C++; shift 0 is filtered
    // out above, as it would make 32 - shift equal 32.
    if (shift == 32) {
        const unsigned int out = a[n - 1];
        shiftWordsLeftByWords(a, n, 1);
        return out;
    }
    unsigned int carry = 0;
    for (unsigned long i = 0; i < n; ++i) {
        const unsigned int w = a[i];
        a[i] = (w << shift) | carry;
        carry = w >> (32 - shift);
    }
    return carry;
}

// The bits pushed out at the bottom come back left-aligned: shifting the single word 5 right by 1
// leaves 2 and returns 0x80000000.
unsigned int shiftWordsRightByBits(unsigned int* a, unsigned long n, unsigned long shift) {
    if (n == 0 || shift == 0 || shift > 32) return 0;
    if (shift == 32) {
        const unsigned int out = a[0];
        shiftWordsRightByWords(a, n, 1);
        return out;
    }
    unsigned int carry = 0;
    for (unsigned long i = n; i-- > 0;) {
        const unsigned int w = a[i];
        a[i] = (w >> shift) | carry;
        carry = w << (32 - shift);
    }
    return carry;
}

void inPlaceAddNatural(Register& a, Register const& b) {
    if (a.size() < b.size()) a.resize(b.size());
    const unsigned long nb = b.size();
    // b may be a itself: addWords reads each word before writing it.
    unsigned int c = addWords(a.ptr(), a.ptr(), b.ptr(), nb);
    if (c) c = incrementWords(a.ptr() + nb, a.size() - nb, 1) ? 1 : 0;
    if (c) {
        const unsigned long n = a.size();
        // Doubling keeps the length a power of two. The carry is worth 2^(32n), so it becomes word
        // n, and the words above it need to be zero after the resize.
        a.resize(2 * n);
        a.ptr()[n] = 1;
    }
}

Register addNaturals(Register const& a, Register const& b) {
    // Starting from the longer operand means only a final carry can force the copy to grow.
    Register r(a.size() >= b.size() ? a : b);
    inPlaceAddNatural(r, a.size() >= b.size() ? b : a);
    return r;
}

Register addNaturals(Register&& a, Register const& b) {
    Register r(std::move(a));
    inPlaceAddNatural(r, b);
    return r;
}

// Stops at zero: if a is not greater than b, the result is a 2-word zero and not a negative
// number.
void inPlaceSubstractNatural(Register& a, Register const& b) {
    if (compareBuffers(a, b) <= 0) {
        a = Register(2);
        return;
    }
    // b's register may be longer than a's even though its value is smaller, so only its
    // significant words are used. As a > b here, the borrow is absorbed within a.
    const unsigned long nb = std::min<unsigned long>(significantWordsInBuffer(b), a.size());
    const unsigned int borrow = substractWords(a.ptr(), a.ptr(), b.ptr(), nb);
    if (borrow) decrementWords(a.ptr() + nb, a.size() - nb, 1);
    trimReg(a);
}

Register substractNaturals(Register const& a, Register const& b) {
    if (compareBuffers(a, b) <= 0) return Register(2);
    Register r(a);
    inPlaceSubstractNatural(r, b);
    return r;
}

Register substractNaturals(Register&& a, Register const& b) {
    Register r(std::move(a));
    inPlaceSubstractNatural(r, b);
    return r;
}

// ---- Division --------------------------------------------------------------

namespace {

// Divides the three words w (w[2] most significant) by the two-word value
// (b1, b0), (w[2], w[1]) being below it; leaves the remainder in w and returns
// the quotient word.
unsigned int divideThreeWordsByTwo(unsigned int* w, unsigned int b0, unsigned int b1) {
    unsigned int q;
    // Dividing by b1 + 1 gives a q that is at most the true quotient, so the subtraction below
    // can't go negative. If b1 + 1 wraps, the divisor is 2^32 and the quotient is simply w[2].
    if (static_cast<unsigned int>(b1 + 1) == 0)
        q = w[2];
    else
        q = static_cast<unsigned int>(((u64(w[2]) << 32) | w[1]) / (u64(b1) + 1));

    // w -= q x (b1, b0)
    const u64 p0 = u64(b0) * q;
    const u64 p1 = u64(b1) * q;
    u64 d = u64(w[0]) - static_cast<unsigned int>(p0);
    w[0] = static_cast<unsigned int>(d);
    u64 borrow = (d >> 32) & 1;
    // middle word: w[1] - hi(p0) - lo(p1) - borrow
    d = u64(w[1]) - (p0 >> 32) - static_cast<unsigned int>(p1) - borrow;
    w[1] = static_cast<unsigned int>(d);
    // the borrow here can be 0, 1 or 2 (as a negative high half)
    const int64_t hi = static_cast<int64_t>(d) >> 32;
    w[2] = static_cast<unsigned int>(int64_t(w[2]) + hi - static_cast<int64_t>(p1 >> 32));

    // Raises q until the rest is below (b1, b0). Top word first, w = (0, 5, 0) by (1, 0) starts at
    // q = 5 / 2 = 2 and takes three rounds to reach 5; a divisor with its top bit set keeps the
    // shortfall small.
    while (w[2] != 0 || w[1] > b1 || (w[1] == b1 && w[0] >= b0)) {
        d = u64(w[0]) - b0;
        w[0] = static_cast<unsigned int>(d);
        borrow = (d >> 32) & 1;
        d = u64(w[1]) - b1 - borrow;
        w[1] = static_cast<unsigned int>(d);
        borrow = (d >> 32) & 1;
        w[2] -= static_cast<unsigned int>(borrow);
        ++q;
    }
    return q;
}

// Two-word quotient estimate of the four words a (a[3] most significant) by
// (bt1, bt0); a zero estimate divisor stands for 2^64.
void estimateQuotient(unsigned int* q, unsigned int const* a, unsigned int bt0, unsigned int bt1) {
    if (bt0 == 0 && bt1 == 0) {
        q[0] = a[2];
        q[1] = a[3];
        return;
    }
    unsigned int w[4] = {a[0], a[1], a[2], a[3]};
    // High quotient word first: its remainder stays in w[1] and w[2], below the divisor, which is
    // just what the second call requires of its top two words.
    q[1] = divideThreeWordsByTwo(w + 1, bt0, bt1);
    q[0] = divideThreeWordsByTwo(w, bt0, bt1);
    core::detail::zeroize(w, sizeof w);
}

// r (n + 1 words) = a (n words) x w; returns nothing, r[n] holds the carry.
void multiplyByWord(unsigned int* r, unsigned int const* a, unsigned long n, unsigned int w) {
    u64 c = 0;
    for (unsigned long i = 0; i < n; ++i) {
        // Can't overflow: the largest product plus a full 32-bit carry is still below 2^64.
        c += u64(a[i]) * w;
        r[i] = static_cast<unsigned int>(c);
        c >>= 32;
    }
    r[n] = static_cast<unsigned int>(c);
}

// Subtracts the two-word quotient q times b from ta (nb + 2 words), then
// corrects q upward until ta[0 .. nb) is below b.
void correctQuotientEstimate(unsigned int* ta, unsigned int* tp, unsigned int* q, unsigned int const* b,
                             unsigned long nb) {
    if (q[1] == 0) {
        multiplyByWord(tp, b, nb, q[0]);
        tp[nb + 1] = 0;
    } else if (limbs::kEnabled && nb % 2 == 0) {
        // The two quotient words as one 64-bit factor over 64-bit limbs of b.
        const u64 f = (u64(q[1]) << 32) | q[0];
        u64 carry = 0;
        for (unsigned long i = 0; i < nb; i += 2) {
            const unsigned __int128 p = static_cast<unsigned __int128>(limbs::load(b + i)) * f + carry;
            limbs::store(tp + i, static_cast<u64>(p));
            carry = static_cast<u64>(p >> 64);
        }
        // Writes tp[nb] and tp[nb + 1] together, completing the nb + 2 words subtracted below.
        limbs::store(tp + nb, carry);
    } else {
        multiplyByWord(tp, b, nb, q[0]);
        tp[nb + 1] = 0;
        // tp += (b x q[1]) << 32
        u64 c = 0;
        for (unsigned long i = 0; i < nb; ++i) {
            // The largest product plus two full 32-bit values is exactly 2^64 - 1, so the sum just
            // fits.
            c += u64(b[i]) * q[1] + tp[i + 1];
            tp[i + 1] = static_cast<unsigned int>(c);
            c >>= 32;
        }
        tp[nb + 1] = static_cast<unsigned int>(c);
    }
    substractWords(ta, ta, tp, nb + 2);
    // The estimate is not above the true quotient, so ta is not negative here and adding to q is
    // the only correction needed.
    while (ta[nb] != 0 || compareWords(ta, b, nb) >= 0) {
        ta[nb] -= substractWords(ta, ta, b, nb);
        if (++q[0] == 0) ++q[1];
    }
}

}  // namespace

// Writes nb words to r and na - nb + 2 words to q, and uses na + 2 * nb + 4 words of t. Needs na
// >= nb, both even, and a divisor whose top two words are not both zero, because normalising moves
// it by at most one whole word plus bits.
void divide(unsigned int* r, unsigned int* q, unsigned int* t, unsigned int const* a, unsigned long na,
            unsigned int const* b, unsigned long nb) {
    unsigned int* const ta = t;
    unsigned int* const tb = t + na + 2;
    unsigned int* const tp = t + na + nb + 2;

    // Normalise the divisor so that its top bit is set.
    const unsigned long sw = (b[nb - 1] == 0) ? 1 : 0;
    // With sw = 1 the copy skips tb[0], so it has to be cleared first; ta gets the same treatment
    // below.
    tb[0] = tb[nb - 1] = 0;
    copyWords(tb + sw, b, nb - sw);
    const unsigned long sb = 32 - significantBitsInWord(tb[nb - 1]);
    shiftWordsLeftByBits(tb, nb, sb);

    ta[0] = ta[na] = ta[na + 1] = 0;
    copyWords(ta + sw, a, na);
    shiftWordsLeftByBits(ta, na + 2, sb);

    unsigned long start;
    // With so small a top, ta's leading part is less than four times tb, whose top bit is set, so
    // at most three subtractions give the first quotient word and the main loop can start one pair
    // lower.
    if (ta[na + 1] == 0 && ta[na] <= 1) {
        q[na - nb] = q[na - nb + 1] = 0;
        while (ta[na] != 0 || compareWords(ta + na - nb, tb, nb) >= 0) {
            ta[na] -= substractWords(ta + na - nb, ta + na - nb, tb, nb);
            ++q[na - nb];
        }
        start = na - 2;
    } else {
        start = na;
    }

    // The divisor's top two words plus one, rounding it up so that quotient estimates come out
    // low. Words 0x80000000, 0xFFFFFFFF give bt1 = 0x80000001 and bt0 = 0; if both wrap to 0,
    // estimateQuotient takes that as 2^64.
    const unsigned int bt0 = tb[nb - 2] + 1;
    const unsigned int bt1 = tb[nb - 1] + (bt0 == 0 ? 1 : 0);

    for (unsigned long i = start; i >= nb; i -= 2) {
        estimateQuotient(q + i - nb, ta + i - 2, bt0, bt1);
        correctQuotientEstimate(ta + i - nb, tp, q + i - nb, tb, nb);
    }

    // Scaling both operands leaves the quotient unchanged but scales the remainder, so the word
    // and bit shifts are undone here.
    copyWords(r, ta + sw, nb);
    shiftWordsRightByBits(r, nb, sb);
}

// ---- Modular inverse -------------------------------------------------------

namespace {

bool allZero(unsigned int const* a, unsigned long n) {
    for (unsigned long i = 0; i < n; ++i)
        if (a[i]) return false;
    return true;
}

// Needs t != 0, or the loop has no end; almostInverse first shifts out zero low words.
unsigned int trailingZeros(unsigned int t) {
    unsigned int i = 0;
    while ((t & 1) == 0) {
        t >>= 1;
        ++i;
    }
    return i;
}

}  // namespace

// Sets r to the inverse of a times 2^k modulo an odd m and returns k. For a = 3, m = 7 it gives r
// = 6, k = 2, as 5 * 4 = 20 = 6 mod 7. Without an inverse r is zero and 0 is returned; a = 1 also
// returns 0 but with r = 1, so r tells the two apart. n must be even and t hold 4n words.
unsigned int almostInverse(unsigned int* r, unsigned int* t, unsigned int const* a, unsigned long na,
                           unsigned int const* m, unsigned long n) {
    unsigned int* b = t;
    unsigned int* c = t + n;
    unsigned int* f = t + 2 * n;
    unsigned int* g = t + 3 * n;
    clearWords(t, 3 * n);
    b[0] = 1;
    copyWords(f, a, std::min(na, n));
    copyWords(g, m, n);
    // bcLen and fgLen are the word counts in use for b, c and for f, g. Both stay even and change
    // in steps of two.
    unsigned long bcLen = 2;
    unsigned long fgLen = significantWordsInWords(m, n);
    fgLen += fgLen % 2;
    unsigned int k = 0;
    bool s = false;

    // Each round keeps a * b = f * 2^k and a * c = -g * 2^k modulo m, with both signs flipped
    // while s is true. Halving f therefore goes with doubling c and raising k.
    for (;;) {
        while (f[0] == 0) {
            // f reaches zero only after equalling g, which is then a common divisor of a and m
            // greater than 1.
            if (allZero(f, fgLen)) {
                clearWords(r, n);
                return 0;
            }
            shiftWordsRightByWords(f, fgLen, 1);
            if (c[bcLen - 1]) bcLen += 2;
            shiftWordsLeftByWords(c, bcLen, 1);
            k += 32;
        }

        const unsigned int w = f[0];
        const unsigned int i = trailingZeros(w);
        k += i;

        // f is a power of two here, so the remaining i halvings would bring it to 1, and k already
        // counts them. b is then the result, or its negative if s is set.
        if ((w >> i) == 1 && f[1] == 0 && allZero(f + 2, fgLen - 2)) {
            if (s)
                substractWords(r, m, b, n);
            else
                copyWords(r, b, n);
            return k;
        }

        shiftWordsRightByBits(f, fgLen, i);
        const unsigned int out = shiftWordsLeftByBits(c, bcLen, i);
        if (out) {
            c[bcLen] += out;
            bcLen += 2;
        }

        if (f[fgLen - 2] == 0 && g[fgLen - 2] == 0 && f[fgLen - 1] == 0 && g[fgLen - 1] == 0) fgLen -= 2;

        // Keeps f at or above g so that the subtraction doesn't borrow. Both are odd at this
        // point, so the difference is even and the next round can shift again.
        if (compareWords(f, g, fgLen) < 0) {
            std::swap(f, g);
            std::swap(b, c);
            s = !s;
        }

        substractWords(f, f, g, fgLen);
        if (addWords(b, b, c, bcLen)) {
            b[bcLen] += 1;
            bcLen += 2;
        }
    }
}

// Halves k times modulo an odd m; r may be a. An odd value is first made even by adding m: 6 with
// k = 2 and m = 7 goes to 3, then (3 + 7) / 2 = 5.
void divideByPower2Mod(unsigned int* r, unsigned int const* a, unsigned long k, unsigned int const* m,
                       unsigned long n) {
    copyWords(r, a, n);
    while (k--) {
        if (r[0] % 2 == 0) {
            shiftWordsRightByBits(r, n, 1);
        } else {
            const unsigned int carry = addWords(r, r, m, n);
            shiftWordsRightByBits(r, n, 1);
            // The sum can be one bit longer than n words; that carry belongs in the top bit, which
            // the shift has just emptied.
            r[n - 1] += carry << 31;
        }
    }
}

}  // namespace chipcore::crypto::BigIntegerImpl
