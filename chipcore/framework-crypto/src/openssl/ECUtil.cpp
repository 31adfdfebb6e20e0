/*
 * Does point arithmetic and checks on elliptic curves, and converts ECDSA signatures between raw r
 * and s and DER. Functions that take a key work on the group it already holds, while those that
 * take a curve build a temporary group from its name. Errors come back as an empty point, false,
 * zero or an empty vector, not as exceptions.
 */
#include "chipcore/framework-crypto/ECUtil.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <cstring>

#include "chipcore/framework-crypto/src/openssl/OsslEc.h"

namespace chipcore::crypto {

using namespace ossl;

namespace {

// OpenSSL's identifier of a built-in curve by its exact short name; -1 when
// there is none.
int getCurveNID(const std::string& name) {
    // OpenSSL's curve list is read in two calls, first the count and then the entries. Searching
    // it, rather than all object names, accepts curves only. The match is exact: OpenSSL lists
    // P-256 as prime256v1, so secp256r1 is not found.
    if (name.empty()) return -1;
    size_t count = EC_get_builtin_curves(nullptr, 0);
    if (count == 0) return -1;
    std::vector<EC_builtin_curve> curves(count);
    if (EC_get_builtin_curves(curves.data(), count) != count) return -1;
    for (auto const& c : curves) {
        const char* sn = OBJ_nid2sn(c.nid);
        if (sn && name == sn) return c.nid;
    }
    return -1;
}

Group namedGroup(const NamedCurve& curve) {
    int nid = getCurveNID(curve.name);
    if (nid < 0) return nullptr;
    Group g(EC_GROUP_new_by_curve_name_ex(libctx(), nullptr, nid));
    if (!g) ERR_clear_error();
    return g;
}

// The point at infinity has no affine coordinates, so OpenSSL fails on it and an empty point is
// returned.
ECPoint affine(const EC_GROUP* group, const EC_POINT* P, BN_CTX* ctx) {
    Bn x(BN_new()), y(BN_new());
    if (!x || !y || EC_POINT_get_affine_coordinates(group, P, x.get(), y.get(), ctx) != 1) {
        ERR_clear_error();
        return ECPoint();
    }
    return ECPoint(toBig(x.get()), toBig(y.get()));
}

}  // namespace

// Computes s*G + H, the new generator of a generic mapping. The key may be null or of another
// type; the cast then gives no group and the result is an empty point.
ECPoint computeNewGenerator(Key* key, std::vector<uint8_t> s, std::vector<uint8_t> H) {
    auto* ec = dynamic_cast<ECKey*>(key);
    const EC_GROUP* group = ec ? ec->group() : nullptr;
    BnCtx ctx = newBnCtx();
    Bn scalar = toBn(s.data(), s.size());
    // s is a by-value copy, wiped as soon as the number is made and before the first return, so no
    // path leaves the copy behind. The caller's own vector is not touched.
    core::secureErase(s);
    if (!group || !ctx || !scalar) return ECPoint();
    Point h = decodePoint(group, H.data(), H.size(), ctx.get());
    Point g(EC_POINT_new(group));
    if (!h || !g) return ECPoint();
    // s is the secret mapping nonce: s*G alone takes OpenSSL's constant-time
    // path, then H is added.
    BN_set_flags(scalar.get(), BN_FLG_CONSTTIME);
    if (EC_POINT_mul(group, g.get(), scalar.get(), nullptr, nullptr, ctx.get()) != 1 ||
        EC_POINT_add(group, g.get(), g.get(), h.get(), ctx.get()) != 1) {
        ERR_clear_error();
        return ECPoint();
    }
    // The sum is infinity when H equals -(s*G); such a point cannot serve as generator.
    if (EC_POINT_is_at_infinity(group, g.get())) return ECPoint();
    return affine(group, g.get(), ctx.get());
}

// Puts the coordinates through OpenSSL and rebuilds the point from its encoding. Setting affine
// coordinates fails for a point off the curve, which gives an empty point, as does a null key.
ECPoint normalize(ECKey* key, ECPoint P) {
    const EC_GROUP* group = key ? key->group() : nullptr;
    BnCtx ctx = newBnCtx();
    Bn x = toBn(P.x), y = toBn(P.y);
    Point pt(group ? EC_POINT_new(group) : nullptr);
    if (!pt || !ctx || !x || !y ||
        EC_POINT_set_affine_coordinates(group, pt.get(), x.get(), y.get(), ctx.get()) != 1) {
        ERR_clear_error();
        return ECPoint();
    }
    return ECPoint::create(pointBytes(group, pt.get(), ctx.get()));
}

bool validateECPoint(const NamedCurve& curve, const ECPoint& P) {
    Group group = namedGroup(curve);
    if (!group) return false;
    const size_t len = static_cast<size_t>(EC_GROUP_order_bits(group.get()) + 7) / 8;
    core::IntBuffer<uint8_t> enc;
    P.encoded(enc, false, len);
    // An encoding is one leading byte and two coordinates, 65 bytes for a length of 32; another
    // size means that the point is empty or does not fit.
    if (enc.size() != 2 * len + 1) return false;
    BnCtx ctx = newBnCtx();
    return ctx && decodePoint(group.get(), enc.ptr(), enc.size(), ctx.get()) != nullptr;
}

size_t ECDSASize(const NamedCurve& curve) {
    Group group = namedGroup(curve);
    if (!group) return 0;
    // The addition and shift bind before the mask, so this is twice the order's length in bytes:
    // 256 bits give 263 >> 2 = 65, cleared to 64; 521 bits give 528 >> 2 = 132, which is 2 * 66.
    return (static_cast<size_t>(EC_GROUP_order_bits(group.get())) + 7) >> 2 & ~size_t(1);
}

size_t ECDSADERformatSize(const NamedCurve& curve) {
    Group group = namedGroup(curve);
    if (!group) return 0;
    // Two INTEGERs of the order's length, each perhaps with a leading zero
    // byte, in a SEQUENCE.
    const int n = (EC_GROUP_order_bits(group.get()) + 7) / 8;
    // This is an upper bound, as real values may be shorter. For a 256-bit order n is 32, an
    // INTEGER takes 33 + 2 = 35 bytes, and the SEQUENCE 70 + 2 = 72.
    const int integer = ASN1_object_size(0, n + 1, V_ASN1_INTEGER);
    const int sequence = integer > 0 ? ASN1_object_size(1, 2 * integer, V_ASN1_SEQUENCE) : -1;
    return sequence > 0 ? static_cast<size_t>(sequence) : 0;
}

// Splits the input in the middle, r first. DER integers carry no padding, so leading zero bytes of
// either half are dropped unless needed for the sign.
std::vector<uint8_t> encodeECDSASignature(const std::vector<uint8_t>& raw) {
    const size_t half = raw.size() / 2;
    BIGNUM* r = BN_bin2bn(raw.data(), static_cast<int>(half), nullptr);
    BIGNUM* s = BN_bin2bn(raw.data() + half, static_cast<int>(half), nullptr);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    std::vector<uint8_t> out;
    // Once ECDSA_SIG_set0 succeeds, sig owns r and s. Only before that are they freed singly;
    // doing so later would free them twice.
    if (!r || !s || !sig || ECDSA_SIG_set0(sig, r, s) != 1) {
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(sig);
        return out;
    }
    int len = i2d_ECDSA_SIG(sig, nullptr);
    if (len > 0) {
        out.resize(static_cast<size_t>(len));
        // i2d_ECDSA_SIG moves the pointer it is given past the bytes written, so it gets a copy of
        // the start address.
        unsigned char* w = out.data();
        if (i2d_ECDSA_SIG(sig, &w) != len) out.clear();
    }
    ECDSA_SIG_free(sig);
    return out;
}

// On failure r and s keep what they held before, so a caller should pass them in empty to
// recognise it.
void decodeECDSASignature(const std::vector<uint8_t>& der, std::vector<uint8_t>& r, std::vector<uint8_t>& s) {
    if (der.empty()) return;
    const unsigned char* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    // d2i_ECDSA_SIG moves p past what it read; a p short of the end means trailing bytes, and the
    // signature is refused.
    if (!sig || p != der.data() + der.size()) {
        ECDSA_SIG_free(sig);
        ERR_clear_error();
        return;
    }
    core::IntBuffer<uint8_t> br = bnBytes(ECDSA_SIG_get0_r(sig)), bs = bnBytes(ECDSA_SIG_get0_s(sig));
    r.assign(br.begin(), br.end());
    s.assign(bs.begin(), bs.end());
    ECDSA_SIG_free(sig);
}

}  // namespace chipcore::crypto
