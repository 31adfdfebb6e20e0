// Word-level helpers and kernels of BigInteger. Words are 32-bit, least
// significant first; every carry and partial product goes through 64 bits.
#pragma once

#include <cstdint>

#include "chipcore/core/IntBuffer.h"

namespace chipcore::crypto {

// Square of a 4-word operand by product scanning into 8 words.
void CombaSquare4(unsigned int* r, unsigned int const* a);

namespace BigIntegerImpl {

using Register = core::IntBuffer<uint32_t>;

// Register sizes: 2 words, doubled while below the count asked for.
unsigned long regWordSizeFromValueWordSize(unsigned long words);
unsigned long regWordSizeFromValueBitSize(unsigned long bits);
unsigned long regWordSizeFromValueByteSize(unsigned long bytes);
unsigned long wordSizeFromBitSize(unsigned long bits);
unsigned long wordSizeFromByteSize(unsigned long bytes);
unsigned long byteSizeFromBitSize(unsigned long bits);

// Significant words of a register, at least 1 when it holds 2 or more words.
unsigned long significantWordsInBuffer(Register const& reg);
// Significant words of n words, 0 when all are zero.
unsigned long significantWordsInWords(unsigned int const* words, unsigned long n);
unsigned int significantBytesInWord(unsigned int w);
unsigned int significantBitsInWord(unsigned int w);

// Resizes the register in place to the rounded length of its significant words.
void trimReg(Register& reg);
// A new register of that rounded length holding the low words of reg.
Register trimReg(Register const& reg);

void copyWords(unsigned int* r, unsigned int const* a, unsigned long n);
void clearWords(unsigned int* r, unsigned long n);

Register regFromBigEndianNaturalBytes(unsigned char const* bytes, unsigned long len);
// Magnitude of signed (two's complement, when signedBytes is set) or unsigned bytes.
Register regFromBigEndianBytes(unsigned char const* bytes, unsigned long len, bool signedBytes);

unsigned int addWords(unsigned int* r, unsigned int const* a, unsigned int const* b, unsigned long n);
unsigned int substractWords(unsigned int* r, unsigned int const* a, unsigned int const* b, unsigned long n);
bool incrementWords(unsigned int* a, unsigned long n, unsigned int by);
bool decrementWords(unsigned int* a, unsigned long n, unsigned int by);
void twosComplement(unsigned int* a, unsigned long n);
int compareWords(unsigned int const* a, unsigned int const* b, unsigned long n);
int compareBuffers(Register const& a, Register const& b);
void shiftWordsLeftByWords(unsigned int* a, unsigned long n, unsigned long shift);
void shiftWordsRightByWords(unsigned int* a, unsigned long n, unsigned long shift);
unsigned int shiftWordsLeftByBits(unsigned int* a, unsigned long n, unsigned long shift);
unsigned int shiftWordsRightByBits(unsigned int* a, unsigned long n, unsigned long shift);

Register addNaturals(Register const& a, Register const& b);
Register addNaturals(Register&& a, Register const& b);
void inPlaceAddNatural(Register& a, Register const& b);
Register substractNaturals(Register const& a, Register const& b);
Register substractNaturals(Register&& a, Register const& b);
void inPlaceSubstractNatural(Register& a, Register const& b);

// r (8 words) = a x b for 4-word operands.
void combaMultiply4(unsigned int* r, unsigned int const* a, unsigned int const* b);
// r (16 words) = a x b for 8-word operands.
void combaMultiply8(unsigned int* r, unsigned int const* a, unsigned int const* b);
// r (2n words) = a x b, n a power of two >= 2; t is a 2n-word workspace.
void recursiveMultiply(unsigned int* r, unsigned int* t, unsigned int const* a, unsigned int const* b,
                       unsigned long n);
// r (2n words) = a x a; t is a 2n-word workspace.
void recursiveSquare(unsigned int* r, unsigned int* t, unsigned int const* a, unsigned long n);
// r (n + m words) = a x b; t is an (n + m)-word workspace; n and m are powers of
// two >= 2, the longer a multiple of the shorter.
void multiply(unsigned int* r, unsigned int* t, unsigned int const* a, unsigned long n, unsigned int const* b,
              unsigned long m);

// Long division: remainder r (nb words), quotient q (na - nb + 2 words),
// workspace t (na + 2 nb + 4 words); na and nb even, na >= nb, the divisor's
// top two words not both zero.
void divide(unsigned int* r, unsigned int* q, unsigned int* t, unsigned int const* a, unsigned long na,
            unsigned int const* b, unsigned long nb);

// r (n words) = a^-1 x 2^k mod m for an odd modulus of n words (n even);
// t is a 4n-word workspace. Returns k, or 0 with r zero when a has no inverse.
unsigned int almostInverse(unsigned int* r, unsigned int* t, unsigned int const* a, unsigned long na,
                           unsigned int const* m, unsigned long n);
// r = a / 2^k mod m, m odd, n words each.
void divideByPower2Mod(unsigned int* r, unsigned int const* a, unsigned long k, unsigned int const* m,
                       unsigned long n);

}  // namespace BigIntegerImpl
}  // namespace chipcore::crypto
