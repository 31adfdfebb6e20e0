// Random values from the secure random source.
#include "chipcore/framework-crypto/BigInteger.h"
#include "chipcore/framework-crypto/SecureRandom.h"

namespace chipcore::crypto {

using namespace BigIntegerImpl;

void BigInteger::randomize(unsigned long bits) {
    const unsigned long w = wordSizeFromBitSize(bits);
    core::IntBuffer<uint32_t> r(regWordSizeFromValueWordSize(w));
    if (w) {
        SecureRandom::generate(reinterpret_cast<uint8_t*>(r.ptr()), w * sizeof(uint32_t));
        // Cuts the top word to the leftover bits: 70 bits leave 6, mask 0x3F. A multiple of 32
        // must skip this, as the mask would be 0.
        if (bits % 32) r.ptr()[w - 1] &= (1u << (bits % 32)) - 1;
    }
    reg = std::move(r);
    sign = POSITIVE;
}

void BigInteger::randomize(BigInteger const& a, BigInteger const& b) {
    const bool ordered = a.compare(b) <= 0;
    // The bounds may come in either order, and low is copied because the draw overwrites this
    // object. Bounds 10 and 3 give range 7 and results 3 to 10 inclusive; draws above range are
    // repeated, not reduced, which avoids bias.
    const BigInteger low(ordered ? a : b);
    const BigInteger range = (ordered ? b : a).minus(low);
    const unsigned long bits = range.bitSize();
    do {
        randomize(bits);
    } while (compare(range) > 0);
    *this += low;
}

BigInteger BigInteger::random(BigInteger const& a, BigInteger const& b) {
    BigInteger r;
    r.randomize(a, b);
    return r;
}

}  // namespace chipcore::crypto
