/*
 * Bundles copies of curve, generator, order and cofactor, and compares two such sets by value.
 */
#include "chipcore/framework-crypto/ECParameter.h"

namespace chipcore::crypto {

ECParameter::ECParameter(ECCurve const& curve_, ECPoint const& generator_, BigInteger const& order_,
                         int cofactor_)
    : curve(curve_), generator(generator_), order(order_), cofactor(cofactor_) {}

// The cofactor member and curve.n take no part; a differing curve.h alone makes domains unequal.
bool ECParameter::sameDomain(ECParameter const& o) const {
    if (this == &o) return true;
    return curve.p.compare(o.curve.p) == 0 && curve.a.compare(o.curve.a) == 0 &&
           curve.b.compare(o.curve.b) == 0 && generator == o.generator && order.compare(o.order) == 0 &&
           curve.h == o.curve.h;
}

}  // namespace chipcore::crypto
