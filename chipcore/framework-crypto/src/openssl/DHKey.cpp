/*
 * Generates, builds, imports and exports Diffie-Hellman keys held as an EVP_PKEY beside their
 * domain parameters. New and given keys describe their group through the same helper, by name
 * where OpenSSL knows the group and by p and g otherwise. Import reads the numbers out of a PKCS#8
 * key and builds the object anew through create, so imported keys get the same treatment as given
 * ones.
 */
#include "chipcore/framework-crypto/DHKey.h"

#include "chipcore/framework-crypto/src/openssl/OsslDh.h"
#include "chipcore/framework-crypto/src/openssl/OsslEc.h"

namespace chipcore::crypto {

using namespace ossl;

// Returns OpenSSL's name for the three RFC 5114 groups and null for others. The address test is a
// shortcut for callers that pass the constants themselves; copies are matched by value.
const char* DHKey::groupName(const DHParameter& params) {
    if (&params == &DHParameter::rfc5114_1024_160 || params == DHParameter::rfc5114_1024_160)
        return "dh_1024_160";
    if (&params == &DHParameter::rfc5114_2048_224 || params == DHParameter::rfc5114_2048_224)
        return "dh_2048_224";
    if (&params == &DHParameter::rfc5114_2048_256 || params == DHParameter::rfc5114_2048_256)
        return "dh_2048_256";
    return nullptr;
}

// The builder keeps pointers to the numbers until OSSL_PARAM_BLD_to_param runs, so keep must live
// until then. It must also arrive empty, because p and g are read back from places 0 and 1.
bool ossl::pushDhDomain(OSSL_PARAM_BLD* bld, const DHParameter& params, BnKeep& keep) {
    if (const char* group = DHKey::groupName(params))
        return OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, group, 0) == 1;
    keep.v.push_back(toBn(params.p));
    keep.v.push_back(toBn(params.g));
    // A zero p, as from unset parameters, is refused before OpenSSL sees it.
    return keep.v[0] && keep.v[1] && BN_is_zero(keep.v[0].get()) == 0 &&
           OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_P, keep.v[0].get()) == 1 &&
           OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_G, keep.v[1].get()) == 1;
}

DHKey::~DHKey() {
    EVP_PKEY_free(m_key);
    m_key = nullptr;
}

// If generation fails, the object comes back without a key pair, not as null.
std::unique_ptr<DHKey> DHKey::create(const DHParameter& params) {
    auto k = std::make_unique<DHKey>();
    k->m_params = params;
    k->generate();
    return k;
}

bool DHKey::generate() {
    // Generation takes its group from a key that holds the domain
    // parameters only; a generation context would make new parameters when
    // given explicit p and g.
    PkeyCtx pctx(EVP_PKEY_CTX_new_from_name(libctx(), kDhKeyType, nullptr));
    Bld bld(OSSL_PARAM_BLD_new());
    BnKeep keep;
    if (!pctx || !bld || EVP_PKEY_fromdata_init(pctx.get()) != 1 ||
        !pushDhDomain(bld.get(), m_params, keep)) {
        ERR_clear_error();
        return false;
    }
    Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    EVP_PKEY* domain = nullptr;
    if (!params || EVP_PKEY_fromdata(pctx.get(), &domain, EVP_PKEY_KEY_PARAMETERS, params.get()) != 1) {
        EVP_PKEY_free(domain);
        ERR_clear_error();
        return false;
    }
    // Takes ownership of the domain key, which is needed until generation is done and is then
    // released.
    Pkey domainKey(domain);
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(libctx(), domain, nullptr));
    EVP_PKEY* fresh = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_generate(ctx.get(), &fresh) != 1) {
        EVP_PKEY_free(fresh);
        ERR_clear_error();
        return false;
    }
    // The old key is released only after the new one exists, so a failed call leaves the object as
    // it was.
    EVP_PKEY_free(m_key);
    m_key = fresh;
    m_bits = EVP_PKEY_get_bits(m_key);
    return true;
}

// Does not return null: on failure the object simply holds no EVP key, which importKey detects
// through empty().
std::unique_ptr<DHKey> DHKey::create(const DHParameter& params, const core::IntBuffer<uint8_t>& priv,
                                     const core::IntBuffer<uint8_t>& pub) {
    auto k = std::make_unique<DHKey>();
    k->m_params = params;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(libctx(), kDhKeyType, nullptr));
    Bld bld(OSSL_PARAM_BLD_new());
    BnKeep keep;
    if (!ctx || !bld || EVP_PKEY_fromdata_init(ctx.get()) != 1 || !pushDhDomain(bld.get(), params, keep)) {
        ERR_clear_error();
        return k;
    }
    // Both halves are needed for a key pair. If either is missing, the other is ignored and the
    // object carries domain parameters alone.
    const bool pair = !priv.empty() && !pub.empty();
    Bn x, y;
    if (pair) {
        x = toBn(priv);
        y = toBn(pub);
        if (!x || !y) return k;
        // Asks OpenSSL for constant-time arithmetic on the private value, so that timing does not
        // depend on its bits.
        BN_set_flags(x.get(), BN_FLG_CONSTTIME);
        if (OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, x.get()) != 1 ||
            OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, y.get()) != 1) {
            ERR_clear_error();
            return k;
        }
    }
    Params params_(OSSL_PARAM_BLD_to_param(bld.get()));
    EVP_PKEY* made = nullptr;
    // The selection must match what was pushed: a key pair when both values are present, otherwise
    // just the parameters.
    if (!params_ || EVP_PKEY_fromdata(ctx.get(), &made, pair ? EVP_PKEY_KEYPAIR : EVP_PKEY_KEY_PARAMETERS,
                                      params_.get()) != 1) {
        EVP_PKEY_free(made);
        ERR_clear_error();
        return k;
    }
    // The object now owns the key and frees it in its destructor.
    k->m_key = made;
    k->m_bits = EVP_PKEY_get_bits(made);
    return k;
}

std::unique_ptr<DHKey> DHKey::create(const core::IntBuffer<uint8_t>& der) {
    return importKey(der);
}

std::unique_ptr<DHKey> DHKey::importKey(const core::IntBuffer<uint8_t>& der) {
    Pkey key = pkcs8Key(der);
    // DHX is OpenSSL's type for X9.42 keys, whose parameters include q; plain DH keys may come
    // without it.
    if (!key || !(EVP_PKEY_is_a(key.get(), "DH") || EVP_PKEY_is_a(key.get(), "DHX"))) {
        ERR_clear_error();
        return nullptr;
    }
    Bn P = bnParam(key.get(), OSSL_PKEY_PARAM_FFC_P), G = bnParam(key.get(), OSSL_PKEY_PARAM_FFC_G),
       Q = bnParam(key.get(), OSSL_PKEY_PARAM_FFC_Q);
    Bn x = bnParam(key.get(), OSSL_PKEY_PARAM_PRIV_KEY), y = bnParam(key.get(), OSSL_PKEY_PARAM_PUB_KEY);
    // q is optional and becomes a default BigInteger when absent, but a key lacking its private or
    // public value is refused.
    if (!P || !G || !x || !y) return nullptr;
    DHParameter params(toBig(P.get()), toBig(G.get()), Q ? toBig(Q.get()) : BigInteger());
    auto k = create(params, bnBytes(x.get()), bnBytes(y.get()));
    return k->empty() ? nullptr : std::move(k);
}

core::IntBuffer<uint8_t> DHKey::exportKey() const {
    return pkcs8Bytes(m_key);
}

// Without a public value, for instance when only parameters are held, the result is a default
// BigInteger.
BigInteger DHKey::y() const {
    Bn y = bnParam(m_key, OSSL_PKEY_PARAM_PUB_KEY);
    return y ? toBig(y.get()) : BigInteger();
}

std::vector<uint8_t> DHKey::publicKey() const {
    core::IntBuffer<uint8_t> b = bnBytes(bnParam(m_key, OSSL_PKEY_PARAM_PUB_KEY).get());
    return std::vector<uint8_t>(b.begin(), b.end());
}

}  // namespace chipcore::crypto
