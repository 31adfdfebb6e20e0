/*
 * Does affine point arithmetic modulo p, with (0, 0) as the neutral element. multiply builds its
 * result from times2 and plus, and plus passes equal points on to times2. A failed inversion also
 * yields (0, 0), so callers cannot tell it from infinity.
 */
#include "chipcore/framework-crypto/ECCurve.h"

namespace chipcore::crypto {

bool ECCurve::contains(ECPoint const&) const {
    return false;
}

ECPoint ECCurve::multiply(BigInteger const&, ECPoint const&) const {
    return ECPoint();
}

bool ECCurve::sameValues(ECCurve const& o) const {
    return this == &o || (p.compare(o.p) == 0 && a.compare(o.a) == 0 && b.compare(o.b) == 0 &&
                          n.compare(o.n) == 0 && h == o.h);
}

ECFpCurve::ECFpCurve(BigInteger&& p_, BigInteger&& a_, BigInteger&& b_, BigInteger&& n_, int h_) {
    p = std::move(p_);
    a = std::move(a_);
    b = std::move(b_);
    n = std::move(n_);
    h = h_;
    // Reads the member because p_ has already been moved from.
    fieldSize = p.byteSize();
}

bool ECFpCurve::contains(ECPoint const& P) const {
    if (p.compare(BigInteger::zero) <= 0) return false;
    BigInteger left = P.y.times(P.y).modulo(p);
    BigInteger t = P.x.times(P.x).modulo(p);
    // Horner form (x^2 + a)*x + b. Both sides are reduced, so coordinates of p or more are not
    // refused.
    BigInteger right = t.plus(a).times(P.x).plus(b).modulo(p);
    return left.compare(right) == 0;
}

ECPoint ECFpCurve::plus(ECPoint const& P, ECPoint const& Q) const {
    if (P.isInfinity()) return Q;
    if (Q.isInfinity()) return P;
    if (p.compare(BigInteger::zero) <= 0) return ECPoint();
    if (P.x.compare(Q.x) != 0) {
        BigInteger inv = Q.x.minus(P.x).modulo(p).inverseMod(p);
        if (!inv) return ECPoint();
        BigInteger lambda = Q.y.minus(P.y).modulo(p).times(inv).modulo(p);
        BigInteger x3 = lambda.times(lambda).minus(P.x).minus(Q.x).modulo(p);
        BigInteger y3 = lambda.times(P.x.minus(x3)).minus(P.y).modulo(p);
        return ECPoint(std::move(x3), std::move(y3));
    }
    // Equal x with different y counts as P + (-P), which presumes reduced coordinates.
    if (P.y.compare(Q.y) != 0) return ECPoint();
    return times2(P);
}

ECPoint ECFpCurve::times2(ECPoint const& P) const {
    if (!P.y) return ECPoint();
    if (p.compare(BigInteger::zero) <= 0) return ECPoint();
    BigInteger inv = P.y.times(2UL).modulo(p).inverseMod(p);
    if (!inv) return ECPoint();
    // With p = 17, a = 2, P = (5, 1): inv = 9, lambda = 77*9 mod 17 = 13, giving (6, 3).
    BigInteger lambda = P.x.times(P.x).times(3UL).plus(a).times(inv).modulo(p);
    BigInteger x3 = lambda.times(lambda).minus(P.x.times(2UL)).modulo(p);
    BigInteger y3 = lambda.times(P.x.minus(x3)).minus(P.y).modulo(p);
    return ECPoint(std::move(x3), std::move(y3));
}

ECPoint ECFpCurve::multiply(BigInteger const& k, ECPoint const& P) const {
    ECPoint R;
    if (p.compare(BigInteger::zero) <= 0) return R;
    // For k = 5 (binary 101), R becomes P, 2P, then 4P + P. The first doubling acts on (0, 0),
    // which times2 returns unchanged.
    for (unsigned long i = k.bitSize(); i-- > 0;) {
        R = times2(R);
        if (k.getBit(i)) R = plus(R, P);
    }
    return R;
}

NistECCurve::NistECCurve(BigInteger&& p_, BigInteger&& n_, BigInteger&& b_)
    : ECFpCurve(BigInteger(p_), p_.minus(BigInteger(3L)), std::move(b_), std::move(n_), 1) {}

}  // namespace chipcore::crypto
