/*
 * Computes Diffie-Hellman shared secrets, over prime fields and elliptic curves, between an own
 * private key and a peer's public key. The peer comes either as a key object or as encoded bytes,
 * which are first made into a key on the own key's domain. Most paths end in one helper that runs
 * the OpenSSL derivation; the elliptic curve point variants multiply directly and return the
 * encoded point. Rejected peers and failed OpenSSL calls are reported as an empty vector, so
 * callers must test for that.
 */
#include "chipcore/framework-crypto/KeyAgreement.h"

#include "chipcore/framework-crypto/src/openssl/OsslDh.h"
#include "chipcore/framework-crypto/src/openssl/OsslEc.h"

namespace chipcore::crypto {

using namespace ossl;

namespace {

// Both keys stay with the caller. The first derive call asks for the maximum length, the second
// writes the secret.
std::vector<uint8_t> derive(EVP_PKEY* own, EVP_PKEY* peer) {
    std::vector<uint8_t> out;
    if (!own || !peer) return out;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(libctx(), own, nullptr));
    size_t len = 0;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1 ||
        EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1 || len == 0) {
        ERR_clear_error();
        return out;
    }
    out.resize(len);
    if (EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1) {
        core::secureErase(out);
        out.clear();
        ERR_clear_error();
        return out;
    }
    // The second call may report fewer bytes than the first promised; for DH, OpenSSL by default
    // drops leading zero bytes of the secret.
    core::secureResize(out, len, true);
    return out;
}

// 1 < y < p - 1 and, with q known, y^q = 1 (mod p).
bool acceptablePeerValue(const DHParameter& params, const BIGNUM* y) {
    Bn p = toBn(params.p);
    Bn pm1(BN_dup(p.get()));
    if (!y || !p || !pm1 || BN_is_zero(p.get()) || !BN_sub_word(pm1.get(), 1)) return false;
    if (BN_cmp(y, BN_value_one()) <= 0 || BN_cmp(y, pm1.get()) >= 0) return false;
    // Without q the subgroup cannot be tested, and the range check alone decides.
    if (!params.q) return true;
    Bn q = toBn(params.q);
    Bn r(BN_new());
    BnCtx ctx = newBnCtx();
    if (!q || !r || !ctx || BN_mod_exp(r.get(), y, q.get(), p.get(), ctx.get()) != 1) {
        ERR_clear_error();
        return false;
    }
    return BN_is_one(r.get());
}

}  // namespace

std::unique_ptr<KeyAgreement> KeyAgreement::create(DHKey& key) {
    return std::make_unique<DHKeyAgreement>(key);
}

std::unique_ptr<KeyAgreement> KeyAgreement::create(ECKey& key) {
    return std::make_unique<ECDHKeyAgreement>(key);
}

std::unique_ptr<DHKeyAgreement> DHKeyAgreement::create(DHKey& key) {
    return std::make_unique<DHKeyAgreement>(key);
}

std::unique_ptr<ECDHKeyAgreement> ECDHKeyAgreement::create(ECKey& key) {
    return std::make_unique<ECDHKeyAgreement>(key);
}

std::vector<uint8_t> DHKeyAgreement::generateSecret(Key* peer) {
    // The cast gives null for a null peer as well as for another key type, so both end in an empty
    // result.
    auto* dh = dynamic_cast<DHKey*>(peer);
    if (!dh || m_key->size() == 0) return {};
    Bn y = bnParam(dh->evpKey(), OSSL_PKEY_PARAM_PUB_KEY);
    // The value is measured against the own key's p and q, not against parameters the peer key
    // brings along.
    if (!acceptablePeerValue(m_key->parameters(), y.get())) return {};
    return derive(m_key->evpKey(), dh->evpKey());
}

std::vector<uint8_t> DHKeyAgreement::generateSecret(core::IntBuffer<uint8_t> peerPublic) {
    Bn y = toBn(peerPublic);
    if (!acceptablePeerValue(m_key->parameters(), y.get())) return {};
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(libctx(), kDhKeyType, nullptr));
    Bld bld(OSSL_PARAM_BLD_new());
    // The builder stores pointers to the pushed BIGNUMs, so these numbers and y must live until
    // OSSL_PARAM_BLD_to_param has run.
    BnKeep keep;
    if (!ctx || !bld || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        !pushDhDomain(bld.get(), m_key->parameters(), keep) ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, y.get()) != 1) {
        ERR_clear_error();
        return {};
    }
    Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    EVP_PKEY* made = nullptr;
    if (!params || EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        EVP_PKEY_free(made);
        ERR_clear_error();
        return {};
    }
    Pkey peer(made);
    return derive(m_key->evpKey(), peer.get());
}

std::vector<uint8_t> ECDHKeyAgreement::generateSecret(Key* peer) {
    auto* ec = dynamic_cast<ECKey*>(peer);
    if (!ec || m_key->size() == 0) return {};
    return derive(m_key->evpKey(), ec->evpKey());
}

std::vector<uint8_t> ECDHKeyAgreement::generateSecret(core::IntBuffer<uint8_t> peerPublic) {
    if (m_key->size() == 0 || !m_key->evpKey() || peerPublic.empty()) return {};
    // The duplicate supplies the curve; its public point is then replaced by the peer's, which
    // OpenSSL refuses if it is not on that curve.
    Pkey peer(EVP_PKEY_dup(m_key->evpKey()));
    if (!peer || EVP_PKEY_set1_encoded_public_key(peer.get(), peerPublic.ptr(), peerPublic.size()) != 1) {
        ERR_clear_error();
        return {};
    }
    return derive(m_key->evpKey(), peer.get());
}

// Returns the whole product point in encoded form, whereas generateSecret yields just its x
// coordinate.
std::vector<uint8_t> ECDHKeyAgreement::generateSecretPoint(core::IntBuffer<uint8_t> peerPoint) {
    const EC_GROUP* group = m_key->group();
    Bn d = bnParam(m_key->evpKey(), OSSL_PKEY_PARAM_PRIV_KEY);
    BnCtx ctx = newBnCtx();
    if (!group || !d || !ctx) return {};
    Point Q = decodePoint(group, peerPoint.ptr(), peerPoint.size(), ctx.get());
    Point R(EC_POINT_new(group));
    if (!Q || !R) return {};
    BN_set_flags(d.get(), BN_FLG_CONSTTIME);
    // One point and no generator term: OpenSSL's constant-time ladder.
    if (EC_POINT_mul(group, R.get(), nullptr, Q.get(), d.get(), ctx.get()) != 1) {
        ERR_clear_error();
        return {};
    }
    core::IntBuffer<uint8_t> enc = pointBytes(group, R.get(), ctx.get());
    return std::vector<uint8_t>(enc.begin(), enc.end());
}

// Takes the detour through the encoded public key so that the peer's point is decoded on the own
// key's curve.
std::vector<uint8_t> ECDHKeyAgreement::generateSecretPoint(Key* peer) {
    auto* ec = dynamic_cast<ECKey*>(peer);
    if (!ec || !ec->evpKey()) return {};
    std::vector<uint8_t> q = ec->publicKey();
    return generateSecretPoint(core::IntBuffer<uint8_t>(std::move(q)));
}

}  // namespace chipcore::crypto
