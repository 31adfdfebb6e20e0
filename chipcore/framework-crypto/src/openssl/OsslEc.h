// Small owners and conversions for the EC and DH code over OpenSSL.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/framework-crypto/BigInteger.h"
#include "chipcore/framework-crypto/src/openssl/OsslContext.h"

namespace chipcore::crypto::ossl {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct GroupFree {
    void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
};
struct PointFree {
    void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
struct BnFree {
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
struct BnCtxFree {
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
struct BldFree {
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
// Parameter lists may carry private values: their data is wiped first.
struct ParamFree {
    void operator()(OSSL_PARAM* p) const {
        for (OSSL_PARAM* q = p; q && q->key; ++q)
            if (q->data && q->data_size) OPENSSL_cleanse(q->data, q->data_size);
        OSSL_PARAM_free(p);
    }
};

using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using Bld = std::unique_ptr<OSSL_PARAM_BLD, BldFree>;
using Params = std::unique_ptr<OSSL_PARAM, ParamFree>;

// Numbers and octet strings pushed on a parameter builder: the builder
// refers to them until the list is made.
struct BnKeep {
    std::vector<Bn> v;
    std::vector<core::IntBuffer<uint8_t>> bytes;
};

inline OSSL_LIB_CTX* libctx() {
    return OsslContext::instance().libctx();
}

inline BnCtx newBnCtx() {
    return BnCtx(BN_CTX_new_ex(libctx()));
}

inline Bn toBn(const uint8_t* p, size_t n) {
    return Bn(BN_bin2bn(p, static_cast<int>(n), nullptr));
}
inline Bn toBn(const core::IntBuffer<uint8_t>& b) {
    return toBn(b.ptr(), b.size());
}
inline Bn toBn(const BigInteger& v) {
    return toBn(v.getBytes(false));
}

// Minimal unsigned big-endian bytes (empty for zero or null).
inline core::IntBuffer<uint8_t> bnBytes(const BIGNUM* b) {
    if (!b) return {};
    core::IntBuffer<uint8_t> out(static_cast<size_t>(BN_num_bytes(b)));
    if (!out.empty()) BN_bn2bin(b, out.ptr());
    return out;
}

inline BigInteger toBig(const BIGNUM* b) {
    return BigInteger(bnBytes(b), false);
}

// A big-number parameter of a key; null when the key has none.
inline Bn bnParam(const EVP_PKEY* key, const char* name) {
    BIGNUM* b = nullptr;
    if (!key || EVP_PKEY_get_bn_param(key, name, &b) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return Bn(b);
}

// Encodes a point uncompressed; empty on failure or for the point at infinity.
inline core::IntBuffer<uint8_t> pointBytes(const EC_GROUP* g, const EC_POINT* p, BN_CTX* ctx) {
    if (!g || !p || EC_POINT_is_at_infinity(g, p)) return {};
    size_t n = EC_POINT_point2oct(g, p, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, ctx);
    if (n == 0) return {};
    core::IntBuffer<uint8_t> out(n);
    if (EC_POINT_point2oct(g, p, POINT_CONVERSION_UNCOMPRESSED, out.ptr(), n, ctx) != n) return {};
    return out;
}

// Decodes any encoding OpenSSL accepts for the group (on the curve, finite);
// null otherwise.
inline Point decodePoint(const EC_GROUP* g, const uint8_t* p, size_t n, BN_CTX* ctx) {
    if (!g || !p || n == 0) return nullptr;
    Point pt(EC_POINT_new(g));
    if (!pt || EC_POINT_oct2point(g, pt.get(), p, n, ctx) != 1 || EC_POINT_is_at_infinity(g, pt.get()) ||
        EC_POINT_is_on_curve(g, pt.get(), ctx) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return pt;
}

// A PKCS#8 PrivateKeyInfo that fills the whole buffer, as an OpenSSL key of any
// type; null otherwise.
inline Pkey pkcs8Key(const core::IntBuffer<uint8_t>& der) {
    if (der.empty()) return nullptr;
    const unsigned char* p = der.ptr();
    PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
    if (!p8 || p != der.ptr() + der.size()) {
        PKCS8_PRIV_KEY_INFO_free(p8);
        ERR_clear_error();
        return nullptr;
    }
    Pkey key(EVP_PKCS82PKEY_ex(p8, libctx(), nullptr));
    PKCS8_PRIV_KEY_INFO_free(p8);
    if (!key) ERR_clear_error();
    return key;
}

// The PKCS#8 PrivateKeyInfo of a key; empty on failure.
inline core::IntBuffer<uint8_t> pkcs8Bytes(const EVP_PKEY* key) {
    if (!key) return {};
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
    core::IntBuffer<uint8_t> out;
    int len = p8 ? i2d_PKCS8_PRIV_KEY_INFO(p8, nullptr) : 0;
    if (len > 0) {
        out = core::IntBuffer<uint8_t>(static_cast<size_t>(len));
        unsigned char* w = out.ptr();
        if (i2d_PKCS8_PRIV_KEY_INFO(p8, &w) != len) out.clear();
    }
    PKCS8_PRIV_KEY_INFO_free(p8);
    ERR_clear_error();
    return out;
}

}  // namespace chipcore::crypto::ossl
