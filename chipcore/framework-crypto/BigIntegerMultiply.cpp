// Multiplication kernels: product-scanning (Comba) bases of 4 and 8 words, a
// one-step Karatsuba on 2 words, and Karatsuba recursions for products and
// squares. All scratch space comes from the caller's workspace.
#include <cstring>

#include "chipcore/framework-crypto/BigIntegerImpl.h"
#include "chipcore/framework-crypto/BigIntegerLimbs.h"

namespace chipcore::crypto {

namespace {

using u64 = uint64_t;
using u128 = unsigned __int128;

// Product scanning: column k sums a[i] x b[k - i] into a wide accumulator,
// emits its low word and carries the rest to column k + 1.
template <int N>
inline void comba(unsigned int* __restrict r, unsigned int const* __restrict a,
                  unsigned int const* __restrict b) {
    // The operands are widened once, so each x[i] * y[j] fits 64 bits. A column adds up to N of
    // them, which can pass 64 bits, hence the 128-bit accumulator.
    u64 x[N], y[N];
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) x[i] = a[i], y[i] = b[i];
    u128 acc = 0;
#pragma GCC unroll 16
    for (int k = 0; k < 2 * N - 1; ++k) {
        // The bounds keep both i and k - i inside 0..N-1. For N = 4 and k = 5, i runs from 2 to 3,
        // giving x[2]y[3] + x[3]y[2].
        const int lo = k < N ? 0 : k - N + 1;
        const int hi = k < N ? k : N - 1;
#pragma GCC unroll 8
        for (int i = lo; i <= hi; ++i) acc += x[i] * y[k - i];
        r[k] = static_cast<unsigned int>(acc);
        acc >>= 32;
    }
    r[2 * N - 1] = static_cast<unsigned int>(acc);
}

}  // namespace

// r must not overlap a, because r[k] is written while later columns still read a. Each mixed
// product is computed once and doubled: column 4 takes 2 x a[1]a[3] plus the diagonal a[2]a[2].
void CombaSquare4(unsigned int* r, unsigned int const* a) {
    u128 acc = 0;
#pragma GCC unroll 8
    for (int k = 0; k < 7; ++k) {
        const int lo = k < 4 ? 0 : k - 3;
        u128 cross = 0;
#pragma GCC unroll 4
        for (int i = lo; i < k - i; ++i) cross += u64(a[i]) * a[k - i];
        acc += cross << 1;
        if (k % 2 == 0) acc += u64(a[k / 2]) * a[k / 2];
        r[k] = static_cast<unsigned int>(acc);
        acc >>= 32;
    }
    r[7] = static_cast<unsigned int>(acc);
}

namespace BigIntegerImpl {

void combaMultiply4(unsigned int* r, unsigned int const* a, unsigned int const* b) {
    comba<4>(r, a, b);
}

void combaMultiply8(unsigned int* r, unsigned int const* a, unsigned int const* b) {
    comba<8>(r, a, b);
}

namespace {

// t += a + b over n words (n even); returns the two carries summed (0 to 2).
CORVEX_LIMB_LOOP inline unsigned int addTwoInto(unsigned int* t, unsigned int const* a, unsigned int const* b,
                                                unsigned long n) {
#if defined(CORVEX_LIMB_ASM)
    return addWords(t, t, a, n) + addWords(t, t, b, n);
#else
    if constexpr (limbs::kEnabled) {
        unsigned char c1 = 0, c2 = 0;
        // Two independent carry chains run in one pass: c1 follows t + a, and c2 follows adding b
        // to that sum. Merging them would lose a carry when both overflow in the same limb.
        for (unsigned long i = 0; i < n; i += 2) {
            uint64_t s;
            c1 = limbs::add(c1, limbs::load(t + i), limbs::load(a + i), &s);
            c2 = limbs::add(c2, s, limbs::load(b + i), &s);
            limbs::store(t + i, s);
        }
        return static_cast<unsigned int>(c1) + c2;
    } else {
        return addWords(t, t, a, n) + addWords(t, t, b, n);
    }
#endif
}

inline void store4(unsigned int* r, u128 v) {
    r[0] = static_cast<unsigned int>(v);
    r[1] = static_cast<unsigned int>(v >> 32);
    r[2] = static_cast<unsigned int>(v >> 64);
    r[3] = static_cast<unsigned int>(v >> 96);
}

// One Karatsuba step on single words: A0 B1 + A1 B0 = A0 B0 + A1 B1 + (A0 - A1)(B1 - B0).
inline void karatsuba2(unsigned int* r, unsigned int const* a, unsigned int const* b) {
    const u64 p0 = u64(a[0]) * b[0];
    const u64 p2 = u64(a[1]) * b[1];
    const bool na = a[0] < a[1];
    const bool nb = b[1] < b[0];
    // Taking magnitudes keeps both differences within 32 bits, so pm fits 64 bits; na and nb
    // remember the signs.
    const u64 da = na ? u64(a[1]) - a[0] : u64(a[0]) - a[1];
    const u64 db = nb ? u64(b[0]) - b[1] : u64(b[1]) - b[0];
    const u64 pm = da * db;
    u128 mid = u128(p0) + p2;
    // pm is negative when exactly one factor is. For a = {3, 5}, b = {2, 7}: p0 = 6, p2 = 35, pm =
    // 2 x 5 with only na set, so mid = 41 - 10 = 31 = 3 x 7 + 5 x 2.
    if (na != nb)
        mid -= pm;
    else
        mid += pm;
    // The product fits 128 bits, so the sum may wrap in between.
    store4(r, u128(p0) + (mid << 32) + (u128(p2) << 64));
}

}  // namespace

void recursiveMultiply(unsigned int* r, unsigned int* t, unsigned int const* a, unsigned int const* b,
                       unsigned long n) {
    if (n == 8) {
        combaMultiply8(r, a, b);
        return;
    }
    if (n == 4) {
        combaMultiply4(r, a, b);
        return;
    }
    if (n == 2) {
        karatsuba2(r, a, b);
        return;
    }

    const unsigned long h = n / 2;
    unsigned int const* a0 = a;
    unsigned int const* a1 = a + h;
    unsigned int const* b0 = b;
    unsigned int const* b1 = b + h;
    unsigned int* r0 = r;
    unsigned int* r1 = r + h;
    unsigned int* r2 = r + 2 * h;
    unsigned int* r3 = r + 3 * h;
    unsigned int* t0 = t;
    unsigned int* t1 = t + h;
    // The lower n words of t keep the middle product; the upper n serve the half-size calls, which
    // need 2h = n words. r must not overlap a or b, since its low half first holds the
    // differences.
    unsigned int* scratch = t + n;

    const int cA = compareWords(a0, a1, h);
    const int cB = compareWords(b0, b1, h);
    int carry = 0;
    // The cases rely on comparisons of -1, 0 or 1. Opposite signs (2, -2) give a non-negative
    // product from two exact differences, equal signs (4, -4) a negative one, and a zero on either
    // side lands in default.
    switch (3 * cA + cB) {
        case 2:
            substractWords(r0, a0, a1, h);
            substractWords(r1, b1, b0, h);
            recursiveMultiply(t0, scratch, r0, r1, h);
            break;
        case -2:
            substractWords(r0, a1, a0, h);
            substractWords(r1, b0, b1, h);
            recursiveMultiply(t0, scratch, r0, r1, h);
            break;
        case 4:
            substractWords(r0, a1, a0, h);
            substractWords(r1, b0, b1, h);
            recursiveMultiply(t0, scratch, r0, r1, h);
            // a1 - a0 wrapped here, so r0 is 2^(32h) too large and the product has an extra r1 in
            // its upper half. Removing it leaves the negative value modulo 2^(32n), and carry = -1
            // records the sign. Case -4 mirrors this with r0.
            substractWords(t1, t1, r1, h);
            carry = -1;
            break;
        case -4:
            substractWords(r0, a1, a0, h);
            substractWords(r1, b0, b1, h);
            recursiveMultiply(t0, scratch, r0, r1, h);
            substractWords(t1, t1, r0, h);
            carry = -1;
            break;
        default:
            clearWords(t0, n);
            break;
    }
    // t0t1 = (A1 - A0)(B0 - B1) mod 2^(32 n), carry its sign word.
    recursiveMultiply(r0, scratch, a0, b0, h);
    // Both outer products must wait until the switch is done with the differences in r0 and r1.
    recursiveMultiply(r2, scratch, a1, b1, h);

    carry += static_cast<int>(addTwoInto(t0, r0, r2, n));
    carry += static_cast<int>(addWords(r1, r1, t0, n));
    // The middle term A0 B1 + A1 B0 is never negative, so the additions cancel any -1. Up to 2 may
    // remain, and r3 absorbs it because the full product fits 2n words.
    if (carry > 0) incrementWords(r3, h, static_cast<unsigned int>(carry));
}

void recursiveSquare(unsigned int* r, unsigned int* t, unsigned int const* a, unsigned long n) {
    if (n == 4) {
        combaMultiply4(r, a, a);
        return;
    }
    if (n == 2) {
        const u64 p0 = u64(a[0]) * a[0];
        const u64 p2 = u64(a[1]) * a[1];
        const u64 pc = u64(a[0]) * a[1];
        // Shifting by 33 places the cross product one word up and doubles it: a = {3, 5} gives
        // words 9, 30, 25, 0.
        store4(r, u128(p0) + (u128(pc) << 33) + (u128(p2) << 64));
        return;
    }
    const unsigned long h = n / 2;
    recursiveSquare(r, t, a, h);
    recursiveSquare(r + n, t, a + h, h);
    // This has to follow the two squares, which use t as scratch. The cross product is then added
    // twice instead of being shifted.
    recursiveMultiply(t, t + n, a, a + h, h);
    unsigned int carry = addWords(r + h, r + h, t, n);
    carry += addWords(r + h, r + h, t, n);
    if (carry) incrementWords(r + 3 * h, h, carry);
}

void multiply(unsigned int* r, unsigned int* t, unsigned int const* a, unsigned long n, unsigned int const* b,
              unsigned long m) {
    if (n == m) {
        if (a == b || compareWords(a, b, n) == 0)
            recursiveSquare(r, t, a, n);
        else
            recursiveMultiply(r, t, a, b, n);
        return;
    }
    if (n > m) {
        std::swap(a, b);
        std::swap(n, m);
    }

    if (n == 2 && a[1] == 0) {
        const unsigned int w = a[0];
        if (w == 0) {
            clearWords(r, m + 2);
        } else if (w == 1) {
            copyWords(r, b, m);
            r[m] = r[m + 1] = 0;
        } else {
            u64 c = 0;
            for (unsigned long i = 0; i < m; ++i) {
                // Cannot overflow: (2^32 - 1)^2 plus a carry below 2^32 stays under 2^64.
                c += u64(b[i]) * w;
                r[i] = static_cast<unsigned int>(c);
                c >>= 32;
            }
            r[m] = static_cast<unsigned int>(c);
            r[m + 1] = 0;
        }
        return;
    }

    recursiveMultiply(r, t, a, b, n);
    // Neighbouring block products overlap by n words, so even blocks go to t and odd ones to r,
    // with t[n + j] matching r[j]. This half must be saved before the first odd product overwrites
    // it. With n = 2 and m = 8, t[4..9] is added to r[2..7] and the carry enters r[8].
    copyWords(t + 2 * n, r + n, n);
    for (unsigned long i = 2 * n; i < m; i += 2 * n) recursiveMultiply(t + n + i, t, a, b + i, n);
    for (unsigned long i = n; i < m; i += 2 * n) recursiveMultiply(r + i, t, a, b + i, n);
    if (addWords(r + n, r + n, t + 2 * n, m - n)) incrementWords(r + m, n, 1);
}

}  // namespace BigIntegerImpl
}  // namespace chipcore::crypto
