/*
 * Creates, imports, exports and checks RSA keys held as one OpenSSL key in m_pkey, which the
 * object owns. Private keys arrive either as modulus and exponents or as CRT components, and the
 * missing form is computed before the key is built, so that OpenSSL gets both whenever the primes
 * can be found. Constructors report no error: a failed build leaves the key without m_pkey, and
 * the accessors then answer empty or zero. The import functions turn that state into a null
 * pointer.
 */
#include "chipcore/framework-crypto/RSAKey.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <cstring>

#include "chipcore/framework-crypto/src/openssl/OsslContext.h"

namespace chipcore::crypto {

namespace {

// Draws for the factoring of n from (n, e, d); each succeeds with
// probability at least one half for a genuine key.
constexpr int kRecoveryTries = 100;

OSSL_LIB_CTX* libctx() {
    return OsslContext::instance().libctx();
}

// Clears the number before freeing it, since many of these values are private.
struct BnDeleter {
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

struct BnCtxDeleter {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using BnCtx = std::unique_ptr<BN_CTX, BnCtxDeleter>;

struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

// Takes the number from OpenSSL's secure heap, which falls back to ordinary memory when the
// process has not set one up. Null on failure, so callers check the whole group after allocating.
Bn newBn() {
    return Bn(BN_secure_new());
}

// Reads big-endian bytes. An empty buffer gives the number zero, not null.
Bn toBn(const ByteBuffer& bytes) {
    Bn bn(BN_secure_new());
    if (bn && !BN_bin2bn(bytes.ptr(), static_cast<int>(bytes.size()), bn.get())) bn.reset();
    return bn;
}

// a^-1 mod m, null when there is none. The result is allocated first and
// owned at once: BN_mod_inverse does not free what it was given when it fails.
Bn modInverse(const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx) {
    Bn r = newBn();
    if (r && !BN_mod_inverse(r.get(), a, m, ctx)) {
        ERR_clear_error();
        r.reset();
    }
    return r;
}

// Writes the shortest big-endian form, so 65537 becomes 01 00 01. Null and zero both give an empty
// buffer, which callers read as "no such value".
ByteBuffer fromBn(const BIGNUM* bn) {
    ByteBuffer out;
    if (!bn || BN_is_zero(bn)) return out;
    out.resize(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.ptr());
    return out;
}

// Here dP = d mod (p - 1), dQ = d mod (q - 1) and qInv = q^-1 mod p. The contents count only when
// convertSfmToCrt returned true, as a late failure can leave some of them set.
struct CrtValues {
    Bn p, q, dP, dQ, qInv;
};

// Factors n from a known private exponent (SP 800-56B, appendix C); the
// larger prime becomes p. False when no factor turns up within the tries
// or the factors are not prime.
bool convertSfmToCrt(const BIGNUM* n, const BIGNUM* e, const BIGNUM* d, CrtValues& out) {
    // A small case: n = 55, e = 3, d = 27 gives k = 80 = 2^4 · 5, so t = 4 and r = 5. The draw g =
    // 2 gives 2^5 = 32, then 34, then 1 by squaring. So 34 is a root of 1, and gcd(33, 55) = 11 is
    // p, with q = 5, dP = 7, dQ = 3 and qInv = 9.
    BnCtx ctx(BN_CTX_secure_new_ex(libctx()));
    Bn k = newBn(), g = newBn(), y = newBn(), y2 = newBn(), nMinus1 = newBn(), p = newBn();
    if (!ctx || !k || !g || !y || !y2 || !nMinus1 || !p) return false;
    if (BN_is_zero(n) || BN_is_negative(n) || !BN_mul(k.get(), e, d, ctx.get()) || !BN_sub_word(k.get(), 1))
        return false;
    // Must come before the bit scan below: zero has no set bit, and the loop would never end.
    if (BN_is_zero(k.get()) || BN_is_negative(k.get())) return false;
    // n - 1 stands for -1 modulo n in the comparisons below.
    if (!BN_copy(nMinus1.get(), n) || !BN_sub_word(nMinus1.get(), 1)) return false;
    int t = 0;
    while (!BN_is_bit_set(k.get(), t)) ++t;
    // e·d − 1 is a multiple of the group order for a true d, so 2^(e·d − 1) is 1: one
    // exponentiation refuses any other d.
    Bn r = newBn();
    if (!r || !BN_set_word(g.get(), 2) || !BN_mod_exp(y.get(), g.get(), k.get(), n, ctx.get())) return false;
    if (!BN_is_one(y.get())) return false;
    // k is now split as 2^t · r with r odd, so squaring g^r t times arrives at g^k.
    if (!BN_rshift(r.get(), k.get(), t)) return false;

    bool found = false;
    for (int attempt = 0; attempt < kRecoveryTries && !found; ++attempt) {
        if (!BN_priv_rand_range_ex(g.get(), n, 0, ctx.get())) return false;
        // 0 and 1 tell nothing about the factors; the draw still uses up one try.
        if (BN_cmp(g.get(), BN_value_one()) <= 0) continue;
        if (!BN_mod_exp(y.get(), g.get(), r.get(), n, ctx.get())) return false;
        // Starting at 1 or -1, the chain can only show the trivial roots, so another g is drawn.
        if (BN_is_one(y.get()) || BN_cmp(y.get(), nMinus1.get()) == 0) continue;
        // Squaring up the chain: the last value before 1 is a square root of 1 other than ±1.
        for (int i = 1; i <= t; ++i) {
            if (!BN_mod_sqr(y2.get(), y.get(), n, ctx.get())) return false;
            if (BN_is_one(y2.get())) {
                // y² = 1 while y is neither 1 nor -1, so n divides (y - 1)(y + 1) but neither
                // factor alone. The gcd therefore splits n.
                if (!BN_sub_word(y.get(), 1) || !BN_gcd(p.get(), y.get(), n, ctx.get())) return false;
                found = !BN_is_one(p.get());
                break;
            }
            // The next square would be 1 with -1 as its root, which gives no factor.
            if (BN_cmp(y2.get(), nMinus1.get()) == 0) break;
            if (!BN_copy(y.get(), y2.get())) return false;
        }
    }
    ERR_clear_error();
    if (!found) return false;

    Bn q = newBn(), rem = newBn();
    if (!q || !rem || !BN_div(q.get(), rem.get(), n, p.get(), ctx.get()) || !BN_is_zero(rem.get()))
        return false;
    // Anything but 1 is refused, covering both a composite and an error of the test. A modulus of
    // three primes ends here too, since one of its two parts is composite.
    if (BN_check_prime(p.get(), ctx.get(), nullptr) != 1 || BN_check_prime(q.get(), ctx.get(), nullptr) != 1)
        return false;
    // The order must be settled before the exponents and the coefficient are computed, because
    // each belongs to a particular prime.
    if (BN_cmp(q.get(), p.get()) > 0) std::swap(p, q);

    Bn pm1 = newBn(), qm1 = newBn();
    out.dP = newBn();
    out.dQ = newBn();
    if (!pm1 || !qm1 || !out.dP || !out.dQ || !BN_sub(pm1.get(), p.get(), BN_value_one()) ||
        !BN_sub(qm1.get(), q.get(), BN_value_one()) || !BN_mod(out.dP.get(), d, pm1.get(), ctx.get()) ||
        !BN_mod(out.dQ.get(), d, qm1.get(), ctx.get()))
        return false;
    // There is no inverse when both primes are equal, and such a modulus is refused.
    out.qInv = modInverse(q.get(), p.get(), ctx.get());
    if (!out.qInv) return false;
    out.p = std::move(p);
    out.q = std::move(q);
    return true;
}

// (n, e, d) from the CRT components: the private exponent reduced modulo
// (p - 1)(q - 1), checked against dP and by one encryption round trip.
bool convertCrtToSfm(const BIGNUM* pIn, const BIGNUM* qIn, const BIGNUM* dPIn, const BIGNUM* dQIn, Bn& nOut,
                     Bn& eOut, Bn& dOut) {
    // Reversing the small case: p = 11, q = 5, dP = 7, dQ = 3 give a = 10, b = 4, G = 2 and u =
    // 5^-1 mod 2 = 1. Then d0 = 7 - 2·1·10 = -13, which is 7 modulo lcm 20. Its inverse there is e
    // = 3, and the inverse of 3 modulo 40 is d = 27.
    BnCtx ctx(BN_CTX_secure_new_ex(libctx()));
    // Working copies, because the primes may be swapped below while the caller goes on using its
    // own in the original order.
    Bn p(BN_dup(pIn)), q(BN_dup(qIn)), dP(BN_dup(dPIn)), dQ(BN_dup(dQIn));
    Bn n = newBn(), a = newBn(), b = newBn(), g = newBn(), aG = newBn(), bG = newBn(), diff = newBn(),
       quot = newBn(), rem = newBn(), d0 = newBn(), ab = newBn(), lcm = newBn(), d = newBn(), x = newBn(),
       c = newBn(), m = newBn();
    if (!ctx || !p || !q || !dP || !dQ || !n || !a || !b || !g || !aG || !bG || !diff || !quot || !rem ||
        !d0 || !ab || !lcm || !d || !x || !c || !m)
        return false;
    // Empty input buffers arrive here as zero and are refused.
    if (BN_is_zero(p.get()) || BN_is_zero(q.get()) || BN_is_zero(dP.get()) || BN_is_zero(dQ.get()))
        return false;
    if (!BN_mul(n.get(), p.get(), q.get(), ctx.get())) return false;
    // Keeps dP - dQ from going negative. Each exponent has to move together with its prime.
    if (BN_cmp(dP.get(), dQ.get()) < 0) {
        std::swap(dP, dQ);
        std::swap(p, q);
    }
    if (!BN_sub(a.get(), p.get(), BN_value_one()) || !BN_sub(b.get(), q.get(), BN_value_one()) ||
        BN_is_zero(a.get()) || BN_is_zero(b.get()))
        return false;
    // u·a + v·b = G with u = (a/G)^-1 mod (b/G).
    if (!BN_gcd(g.get(), a.get(), b.get(), ctx.get()) ||
        !BN_div(aG.get(), nullptr, a.get(), g.get(), ctx.get()) ||
        !BN_div(bG.get(), nullptr, b.get(), g.get(), ctx.get()))
        return false;
    Bn u;
    // This happens when q - 1 divides p - 1, as with 7 and 3. OpenSSL gives no inverse modulo 1,
    // so u is set to 0 and d0 is simply dP.
    if (BN_is_one(bG.get())) {
        u.reset(BN_secure_new());
        if (!u) return false;
        BN_zero(u.get());
    } else {
        u = modInverse(aG.get(), bG.get(), ctx.get());
        if (!u) return false;
    }
    // d0 = dP - ((dP - dQ) div G)·u·a, then reduced modulo lcm(a, b).
    if (!BN_sub(diff.get(), dP.get(), dQ.get()) ||
        !BN_div(quot.get(), rem.get(), diff.get(), g.get(), ctx.get()) ||
        !BN_mul(quot.get(), quot.get(), u.get(), ctx.get()) ||
        !BN_mul(quot.get(), quot.get(), a.get(), ctx.get()) || !BN_sub(d0.get(), dP.get(), quot.get()))
        return false;
    if (!BN_mul(ab.get(), a.get(), b.get(), ctx.get()) ||
        !BN_div(lcm.get(), nullptr, ab.get(), g.get(), ctx.get()) ||
        !BN_nnmod(d0.get(), d0.get(), lcm.get(), ctx.get()))
        return false;
    // Null when d0 shares a factor with the lcm, in which case no public exponent can belong to
    // it.
    Bn e = modInverse(d0.get(), lcm.get(), ctx.get());
    if (!e) return false;
    // Taken modulo (p - 1)(q - 1) instead of the lcm, so d can exceed d0 by a multiple of the lcm
    // (27 against 7 in the small case) and still decrypt the same.
    if (!BN_mod_inverse(d.get(), e.get(), ab.get(), ctx.get())) {
        ERR_clear_error();
        return false;
    }
    if (BN_is_zero(d.get()) || BN_is_negative(d.get())) return false;
    // The remainder is below p - 1, so a dP that was not reduced fails: 17 with p = 11 leaves 7.
    if (!BN_mod(rem.get(), d.get(), a.get(), ctx.get()) || BN_cmp(rem.get(), dP.get()) != 0) return false;
    // Damaged exponents still fit together, but with a public exponent of
    // the size of the modulus; a real one is below 2^256 (FIPS 186-4).
    if (BN_num_bits(e.get()) > 256) return false;
    // Raising a random x to e and then d must return x; this fails for exponents that do not fit
    // n, which the arithmetic above cannot see when p or q is not prime.
    if (!BN_priv_rand_range_ex(x.get(), n.get(), 0, ctx.get()) ||
        !BN_mod_exp(c.get(), x.get(), e.get(), n.get(), ctx.get()) ||
        !BN_mod_exp(m.get(), c.get(), d.get(), n.get(), ctx.get()) || BN_cmp(m.get(), x.get()) != 0)
        return false;
    nOut = std::move(n);
    eOut = std::move(e);
    dOut = std::move(d);
    return true;
}

// The builder keeps pointers to the pushed numbers until the parameter list is made, so they must
// live until fromData has run. push refuses a null number or a failed builder, which spares
// callers those checks.
struct ParamBld {
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    ~ParamBld() { OSSL_PARAM_BLD_free(bld); }
    bool push(const char* key, const BIGNUM* bn) { return bld && bn && OSSL_PARAM_BLD_push_BN(bld, key, bn); }
};

// Turns the collected numbers into a key that the caller must free, or null. The selection decides
// whether OpenSSL expects a whole pair or just the public half.
EVP_PKEY* fromData(OSSL_PARAM_BLD* bld, int selection) {
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    if (!params) return nullptr;
    EVP_PKEY* pkey = nullptr;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(libctx(), kRsaKeyType, nullptr));
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &pkey, selection, params) != 1)
        pkey = nullptr;
    OSSL_PARAM_free(params);
    ERR_clear_error();
    return pkey;
}

// A key pair from (n, e, d), with the CRT values when the primes can be
// recovered and without them otherwise.
EVP_PKEY* fromStandardForm(const BIGNUM* n, const BIGNUM* e, const BIGNUM* d) {
    if (!n || !e || !d) return nullptr;
    ParamBld b;
    if (!b.push(OSSL_PKEY_PARAM_RSA_N, n) || !b.push(OSSL_PKEY_PARAM_RSA_E, e) ||
        !b.push(OSSL_PKEY_PARAM_RSA_D, d))
        return nullptr;
    // Declared outside the if so that the numbers are still alive when fromData reads them.
    CrtValues crt;
    // A failed recovery is no error: the key is then built from n, e and d alone, and private
    // operations run without the CRT shortcut.
    if (convertSfmToCrt(n, e, d, crt)) {
        if (!b.push(OSSL_PKEY_PARAM_RSA_FACTOR1, crt.p.get()) ||
            !b.push(OSSL_PKEY_PARAM_RSA_FACTOR2, crt.q.get()) ||
            !b.push(OSSL_PKEY_PARAM_RSA_EXPONENT1, crt.dP.get()) ||
            !b.push(OSSL_PKEY_PARAM_RSA_EXPONENT2, crt.dQ.get()) ||
            !b.push(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, crt.qInv.get()))
            return nullptr;
    }
    return fromData(b.bld, EVP_PKEY_KEYPAIR);
}

// Starting from a null pointer makes OpenSSL allocate a copy, which the result owns. A parameter
// the key lacks gives null and leaves no entry in the error queue.
Bn getBn(const EVP_PKEY* pkey, const char* name) {
    BIGNUM* bn = nullptr;
    if (!pkey || EVP_PKEY_get_bn_param(pkey, name, &bn) != 1) {
        ERR_clear_error();
        return Bn();
    }
    return Bn(bn);
}

EVP_PKEY* generatePair(int bits, const BIGNUM* e) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(libctx(), kRsaKeyType, nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    // Negative sizes become 0, which OpenSSL refuses as too small, instead of wrapping to a huge
    // unsigned value.
    unsigned int ubits = bits > 0 ? static_cast<unsigned int>(bits) : 0;
    ParamBld b;
    if (!b.push(OSSL_PKEY_PARAM_RSA_E, e) ||
        !OSSL_PARAM_BLD_push_uint(b.bld, OSSL_PKEY_PARAM_RSA_BITS, ubits))
        return nullptr;
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(b.bld);
    EVP_PKEY* pkey = nullptr;
    if (!params || EVP_PKEY_CTX_set_params(ctx.get(), params) != 1 ||
        EVP_PKEY_generate(ctx.get(), &pkey) != 1)
        pkey = nullptr;
    OSSL_PARAM_free(params);
    ERR_clear_error();
    return pkey;
}

}  // namespace

// Construction

RSAKey::RSAKey(unsigned bits, const ByteBuffer& e) {
    generate(static_cast<int>(bits), e);
}

// n, e and d are big-endian. When OpenSSL cannot build the key, m_pkey is set to null.
RSAKey::RSAKey(const ByteBuffer& n, const ByteBuffer& e, const ByteBuffer& d) {
    Bn bn = toBn(n), be = toBn(e), bd = toBn(d);
    m_pkey = fromStandardForm(bn.get(), be.get(), bd.get());
}

RSAKey::RSAKey(const ByteBuffer& p, const ByteBuffer& q, const ByteBuffer& dP, const ByteBuffer& dQ,
               const ByteBuffer& qInv) {
    Bn bp = toBn(p), bq = toBn(q), bdP = toBn(dP), bdQ = toBn(dQ), bqInv = toBn(qInv);
    if (!bp || !bq || !bdP || !bdQ || !bqInv) return;
    Bn n, e, d;
    if (!convertCrtToSfm(bp.get(), bq.get(), bdP.get(), bdQ.get(), n, e, d)) {
        ERR_clear_error();
        return;
    }
    ParamBld b;
    // The caller's own p and q are pushed, not the copies that may have been swapped, because qInv
    // is tied to this order.
    if (!b.push(OSSL_PKEY_PARAM_RSA_N, n.get()) || !b.push(OSSL_PKEY_PARAM_RSA_E, e.get()) ||
        !b.push(OSSL_PKEY_PARAM_RSA_D, d.get()) || !b.push(OSSL_PKEY_PARAM_RSA_FACTOR1, bp.get()) ||
        !b.push(OSSL_PKEY_PARAM_RSA_FACTOR2, bq.get()) || !b.push(OSSL_PKEY_PARAM_RSA_EXPONENT1, bdP.get()) ||
        !b.push(OSSL_PKEY_PARAM_RSA_EXPONENT2, bdQ.get()) ||
        !b.push(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, bqInv.get()))
        return;
    m_pkey = fromData(b.bld, EVP_PKEY_KEYPAIR);
}

RSAKey::~RSAKey() {
    EVP_PKEY_free(m_pkey);
}

// Makes a pair with public exponent 65537. The old key is freed only once the new one exists, so a
// failure keeps what was there.
void RSAKey::generateFixed(int bits) {
    Bn e(BN_new());
    if (!e || !BN_set_word(e.get(), RSA_F4)) return;
    EVP_PKEY* fresh = generatePair(bits, e.get());
    if (!fresh) return;
    EVP_PKEY_free(m_pkey);
    m_pkey = fresh;
}

// Overwrites m_pkey without freeing an earlier key, so it is meant for an object that has none
// yet, as in the constructor.
void RSAKey::buildPublic(const ByteBuffer& n, const ByteBuffer& e) {
    Bn bn = toBn(n), be = toBn(e);
    ParamBld b;
    if (!b.push(OSSL_PKEY_PARAM_RSA_N, bn.get()) || !b.push(OSSL_PKEY_PARAM_RSA_E, be.get())) return;
    m_pkey = fromData(b.bld, EVP_PKEY_PUBLIC_KEY);
}

// Like generateFixed but with the caller's big-endian exponent; false means the previous key is
// still in place.
bool RSAKey::generate(int bits, const ByteBuffer& e) {
    Bn be = toBn(e);
    if (!be) return false;
    EVP_PKEY* fresh = generatePair(bits, be.get());
    if (!fresh) return false;
    EVP_PKEY_free(m_pkey);
    m_pkey = fresh;
    return true;
}

RSAPrivateKey::RSAPrivateKey(int bits) {
    generateFixed(bits);
}
// The object holds the full generated pair; exportPublicKey writes out only its public half.
RSAPublicKey::RSAPublicKey(int bits) {
    generateFixed(bits);
}
RSAPublicKey::RSAPublicKey(const ByteBuffer& n, const ByteBuffer& e) {
    buildPublic(n, e);
}

// Factories

std::unique_ptr<RSAKey> RSAKey::create() {
    return std::make_unique<RSAKey>();
}

// The pointer is not null even when generation fails, so callers have to look at the key itself,
// for example whether size() is 0.
std::unique_ptr<RSAKey> RSAKey::create(unsigned bits, const ByteBuffer& e) {
    return std::make_unique<RSAKey>(bits, e);
}

std::unique_ptr<RSAKey> RSAKey::create(const ByteBuffer& n, const ByteBuffer& e, const ByteBuffer& d) {
    return std::make_unique<RSAKey>(n, e, d);
}

std::unique_ptr<RSAKey> RSAKey::create(const ByteBuffer& p, const ByteBuffer& q, const ByteBuffer& dP,
                                       const ByteBuffer& dQ, const ByteBuffer& qInv) {
    return std::make_unique<RSAKey>(p, q, dP, dQ, qInv);
}

// The buffers carry no lengths of their own: they are read by keyBits, so 2048 means 256 bytes for
// n and d and 128 for each CRT value, and they must be that long. When both forms are present, n
// and d win; with neither complete the result is null.
std::unique_ptr<RSAKey> RSAKey::create(RSA_PARAMS params) {
    if (params.keyBits == 0) return nullptr;
    const size_t full = params.keyBits / 8;
    const size_t half = params.keyBits / 16;
    auto read = [](const uint8_t* src, size_t length) { return ByteBuffer(src, length); };
    if (params.n && params.d) {
        return create(read(params.n, full), read(params.e, sizeof params.e), read(params.d, full));
    }
    if (params.p && params.q && params.dP && params.dQ && params.qInv) {
        return create(read(params.p, half), read(params.q, half), read(params.dP, half),
                      read(params.dQ, half), read(params.qInv, half));
    }
    return nullptr;
}

std::unique_ptr<RSAKey> RSAKey::create(const ByteBuffer& pkcs8) {
    return importKey(pkcs8);
}

std::unique_ptr<RSAKey> RSAKey::importKey(const ByteBuffer& pkcs8) {
    if (pkcs8.empty()) return nullptr;
    const unsigned char* p = pkcs8.ptr();
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(pkcs8.size()));
    if (!info) {
        ERR_clear_error();
        return nullptr;
    }
    EVP_PKEY* parsed = EVP_PKCS82PKEY_ex(info, libctx(), nullptr);
    PKCS8_PRIV_KEY_INFO_free(info);
    std::unique_ptr<RSAKey> key;
    // Other key types, RSA-PSS included, are not accepted.
    if (parsed && EVP_PKEY_is_a(parsed, "RSA")) {
        Bn n = getBn(parsed, OSSL_PKEY_PARAM_RSA_N), e = getBn(parsed, OSSL_PKEY_PARAM_RSA_E),
           d = getBn(parsed, OSSL_PKEY_PARAM_RSA_D);
        key = std::make_unique<RSAKey>();
        // Only n, e and d are taken over. The CRT values are computed anew from them, so those
        // stored in the input do not reach the key.
        key->m_pkey = fromStandardForm(n.get(), e.get(), d.get());
        if (!key->m_pkey) key.reset();
    }
    EVP_PKEY_free(parsed);
    ERR_clear_error();
    return key;
}

std::unique_ptr<RSAPrivateKey> RSAPrivateKey::create(int bits) {
    return std::make_unique<RSAPrivateKey>(bits);
}

std::unique_ptr<RSAPrivateKey> RSAPrivateKey::create(const ByteBuffer& n, const ByteBuffer& e,
                                                     const ByteBuffer& d) {
    return std::make_unique<RSAPrivateKey>(n, e, d);
}

std::unique_ptr<RSAPrivateKey> RSAPrivateKey::create(const ByteBuffer& p, const ByteBuffer& q,
                                                     const ByteBuffer& dP, const ByteBuffer& dQ,
                                                     const ByteBuffer& qInv) {
    return std::make_unique<RSAPrivateKey>(p, q, dP, dQ, qInv);
}

std::unique_ptr<RSAPublicKey> RSAPublicKey::create(int bits) {
    return std::make_unique<RSAPublicKey>(bits);
}

std::unique_ptr<RSAPublicKey> RSAPublicKey::create(const ByteBuffer& n, const ByteBuffer& e) {
    return std::make_unique<RSAPublicKey>(n, e);
}

// Decodes the structure, then builds a new key from its n and e alone. Null stands for undecodable
// bytes, another key type or a failed build.
std::unique_ptr<RSAPublicKey> RSAPublicKey::importKey(const ByteBuffer& spki) {
    if (spki.empty()) return nullptr;
    EVP_PKEY* parsed = decodePublicKey(spki.ptr(), spki.size(), "RSA");
    std::unique_ptr<RSAPublicKey> key;
    if (parsed && EVP_PKEY_is_a(parsed, "RSA")) {
        Bn n = getBn(parsed, OSSL_PKEY_PARAM_RSA_N), e = getBn(parsed, OSSL_PKEY_PARAM_RSA_E);
        if (n && e) {
            key = std::make_unique<RSAPublicKey>(fromBn(n.get()), fromBn(e.get()));
            if (key->empty()) key.reset();
        }
    }
    EVP_PKEY_free(parsed);
    ERR_clear_error();
    return key;
}

// Accessors

size_t RSAKey::size() const {
    // Bytes needed to hold the modulus, rounded up: 2048 bits give 256.
    return m_pkey ? static_cast<size_t>(EVP_PKEY_get_size(m_pkey)) : 0;
}

size_t RSAKey::bitLength() const {
    return m_pkey ? static_cast<size_t>(EVP_PKEY_get_bits(m_pkey)) : 0;
}

// Empty for a value the key does not have, such as a private part of a public key or the primes
// when they could not be recovered. Leading zeros are dropped, so callers that need a fixed width
// must pad.
ByteBuffer RSAKey::component(const char* param) const {
    Bn bn = getBn(m_pkey, param);
    return fromBn(bn.get());
}

ByteBuffer RSAKey::modulus() const {
    return component(OSSL_PKEY_PARAM_RSA_N);
}
ByteBuffer RSAKey::publicExponent() const {
    return component(OSSL_PKEY_PARAM_RSA_E);
}
ByteBuffer RSAKey::privateExponent() const {
    return component(OSSL_PKEY_PARAM_RSA_D);
}
ByteBuffer RSAKey::primeP() const {
    return component(OSSL_PKEY_PARAM_RSA_FACTOR1);
}
ByteBuffer RSAKey::primeQ() const {
    return component(OSSL_PKEY_PARAM_RSA_FACTOR2);
}
ByteBuffer RSAKey::primeExponentP() const {
    return component(OSSL_PKEY_PARAM_RSA_EXPONENT1);
}
ByteBuffer RSAKey::primeExponentQ() const {
    return component(OSSL_PKEY_PARAM_RSA_EXPONENT2);
}
ByteBuffer RSAKey::coefficient() const {
    return component(OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
}

core::IntBuffer<uint8_t> RSAKey::exportKey() const {
    ByteBuffer out;
    // A key without a private exponent has no PKCS#8 form to export.
    if (!m_pkey || privateExponent().empty()) return out;
    EVP_PKEY* dup = EVP_PKEY_dup(m_pkey);
    PKCS8_PRIV_KEY_INFO* info = dup ? EVP_PKEY2PKCS8(dup) : nullptr;
    if (info) {
        int length = i2d_PKCS8_PRIV_KEY_INFO(info, nullptr);
        if (length > 0) {
            out.resize(static_cast<size_t>(length));
            // The first call measured the length; the second writes and moves the pointer it is
            // given, hence a separate variable.
            unsigned char* p = out.ptr();
            if (i2d_PKCS8_PRIV_KEY_INFO(info, &p) != length) out.clear();
        }
        PKCS8_PRIV_KEY_INFO_free(info);
    }
    EVP_PKEY_free(dup);
    ERR_clear_error();
    return out;
}

core::IntBuffer<uint8_t> RSAKey::exportPublicKey() const {
    ByteBuffer out;
    if (!m_pkey) return out;
    // Asking for the public selection keeps private values out of the output even when m_pkey is a
    // full pair.
    OSSL_ENCODER_CTX* ectx =
        OSSL_ENCODER_CTX_new_for_pkey(m_pkey, EVP_PKEY_PUBLIC_KEY, "DER", "SubjectPublicKeyInfo", nullptr);
    unsigned char* data = nullptr;
    size_t length = 0;
    // A context can come back without any encoder for the key, so their number is checked before
    // encoding. OpenSSL allocates data, which is freed below on success and failure alike.
    if (ectx && OSSL_ENCODER_CTX_get_num_encoders(ectx) > 0 &&
        OSSL_ENCODER_to_data(ectx, &data, &length) == 1 && length > 0)
        out.assign(data, length);
    OPENSSL_free(data);
    OSSL_ENCODER_CTX_free(ectx);
    ERR_clear_error();
    return out;
}

// Tests that the private and public halves belong together, so it is of use only for a full pair.
bool RSAKey::checkKey() {
    if (!m_pkey) return false;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(libctx(), m_pkey, nullptr));
    bool ok = ctx && EVP_PKEY_pairwise_check(ctx.get()) == 1;
    ERR_clear_error();
    return ok;
}

// For RSA the bit count plays no part. Otherwise only 256, 384 and 521 have a code, the exchange
// one being 3 higher: 384 gives 7 with exchange and 4 without. Note 521, not 512; other sizes
// yield 0.
uint8_t getKeySpec(bool rsa, bool exchange, unsigned long bits) {
    if (rsa) return exchange ? 1 : 2;
    switch (bits) {
        case 256:
            return exchange ? 6 : 3;
        case 384:
            return exchange ? 7 : 4;
        case 521:
            return exchange ? 8 : 5;
        default:
            return 0;
    }
}

}  // namespace chipcore::crypto
