// Internal: pairs of 32-bit words handled as 64-bit limbs with carry chains.
// On little-endian hosts two consecutive words in memory are the 64-bit value
// itself, least significant word first.
#pragma once

#include <bit>
#include <cstdint>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace chipcore::crypto::BigIntegerImpl::limbs {

// Carry chains stay in registers: vectorising their stores would route the
// limbs through the stack.
#if defined(__GNUC__) && !defined(__clang__)
#define CORVEX_LIMB_LOOP __attribute__((optimize("no-tree-vectorize")))
#else
#define CORVEX_LIMB_LOOP
#endif

constexpr bool kEnabled = std::endian::native == std::endian::little;

typedef uint64_t limb_t __attribute__((may_alias, aligned(4)));

inline uint64_t load(unsigned int const* p) {
    return *reinterpret_cast<limb_t const*>(p);
}
inline void store(unsigned int* p, uint64_t v) {
    *reinterpret_cast<limb_t*>(p) = v;
}

#if defined(__x86_64__)
inline unsigned char add(unsigned char c, uint64_t x, uint64_t y, uint64_t* s) {
    unsigned long long r;
    c = _addcarry_u64(c, x, y, &r);
    *s = r;
    return c;
}
inline unsigned char sub(unsigned char b, uint64_t x, uint64_t y, uint64_t* d) {
    unsigned long long r;
    b = _subborrow_u64(b, x, y, &r);
    *d = r;
    return b;
}
#else
inline unsigned char add(unsigned char c, uint64_t x, uint64_t y, uint64_t* s) {
    const unsigned __int128 t = static_cast<unsigned __int128>(x) + y + c;
    *s = static_cast<uint64_t>(t);
    return static_cast<unsigned char>(t >> 64);
}
inline unsigned char sub(unsigned char b, uint64_t x, uint64_t y, uint64_t* d) {
    const unsigned __int128 t = static_cast<unsigned __int128>(x) - y - b;
    *d = static_cast<uint64_t>(t);
    return static_cast<unsigned char>((t >> 64) & 1);
}
#endif

// r = a + b (or a - b) over groups of 8 words, `groups` > 0 of them, with
// the carry (borrow) entering and leaving as 0 or 1. r may be a or b.
#if defined(__x86_64__)
#define CORVEX_LIMB_ASM 1
inline unsigned char addGroups(unsigned int* r, unsigned int const* a, unsigned int const* b,
                               unsigned long groups, unsigned char carry) {
    unsigned long t0, t1;
    __asm__ volatile(
        "neg %[c]\n\t"  // CF = carry
        "1:\n\t"
        "movq (%[a]), %[t0]\n\t"
        "movq 8(%[a]), %[t1]\n\t"
        "adcq (%[b]), %[t0]\n\t"
        "adcq 8(%[b]), %[t1]\n\t"
        "movq %[t0], (%[r])\n\t"
        "movq %[t1], 8(%[r])\n\t"
        "movq 16(%[a]), %[t0]\n\t"
        "movq 24(%[a]), %[t1]\n\t"
        "adcq 16(%[b]), %[t0]\n\t"
        "adcq 24(%[b]), %[t1]\n\t"
        "movq %[t0], 16(%[r])\n\t"
        "movq %[t1], 24(%[r])\n\t"
        "leaq 32(%[a]), %[a]\n\t"
        "leaq 32(%[b]), %[b]\n\t"
        "leaq 32(%[r]), %[r]\n\t"
        "decq %[n]\n\t"
        "jnz 1b\n\t"
        "setc %b[c]\n\t"
        : [r] "+r"(r), [a] "+r"(a), [b] "+r"(b), [n] "+r"(groups), [c] "+q"(carry), [t0] "=&r"(t0),
          [t1] "=&r"(t1)
        :
        : "cc", "memory");
    return carry;
}

inline unsigned char subGroups(unsigned int* r, unsigned int const* a, unsigned int const* b,
                               unsigned long groups, unsigned char borrow) {
    unsigned long t0, t1;
    __asm__ volatile(
        "neg %[c]\n\t"
        "1:\n\t"
        "movq (%[a]), %[t0]\n\t"
        "movq 8(%[a]), %[t1]\n\t"
        "sbbq (%[b]), %[t0]\n\t"
        "sbbq 8(%[b]), %[t1]\n\t"
        "movq %[t0], (%[r])\n\t"
        "movq %[t1], 8(%[r])\n\t"
        "movq 16(%[a]), %[t0]\n\t"
        "movq 24(%[a]), %[t1]\n\t"
        "sbbq 16(%[b]), %[t0]\n\t"
        "sbbq 24(%[b]), %[t1]\n\t"
        "movq %[t0], 16(%[r])\n\t"
        "movq %[t1], 24(%[r])\n\t"
        "leaq 32(%[a]), %[a]\n\t"
        "leaq 32(%[b]), %[b]\n\t"
        "leaq 32(%[r]), %[r]\n\t"
        "decq %[n]\n\t"
        "jnz 1b\n\t"
        "setc %b[c]\n\t"
        : [r] "+r"(r), [a] "+r"(a), [b] "+r"(b), [n] "+r"(groups), [c] "+q"(borrow), [t0] "=&r"(t0),
          [t1] "=&r"(t1)
        :
        : "cc", "memory");
    return borrow;
}
#endif

}  // namespace chipcore::crypto::BigIntegerImpl::limbs
