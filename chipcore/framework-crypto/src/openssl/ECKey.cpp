/*
 * Builds elliptic-curve keys around an OpenSSL EVP_PKEY, from a curve alone, from given values or
 * from DER, and reads them back as points, scalars and DER. A create method first runs setUp,
 * which fixes the domain and m_group, and then generatePair or importPair, which fill m_key. Both
 * rely on pushDomain to describe the curve to OpenSSL, by name or by explicit numbers. Failure
 * inside these steps is not thrown: the object simply stays without a key, and the DER imports
 * turn that into a null pointer. DER input is decoded by OpenSSL first, matched to a database
 * curve, and then rebuilt through create.
 */
#include "chipcore/framework-crypto/ECKey.h"

#include <openssl/encoder.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "chipcore/framework-crypto/CurveDB.h"
#include "chipcore/framework-crypto/src/openssl/OsslEc.h"

namespace chipcore::crypto {

using namespace ossl;

namespace {

// Selection passed to EVP_PKEY_fromdata for a private key: it covers the domain parameters, the
// public point and the scalar together.
constexpr int kKeyPair = EVP_PKEY_KEYPAIR;

// The domain parameters of a key on explicit parameters, as OpenSSL reads
// them; true when all could be read.
bool pushExplicit(OSSL_PARAM_BLD* bld, const ECParameter& prm, const core::IntBuffer<uint8_t>& generator,
                  BnKeep& kept) {
    // The builder stores pointers to the numbers and to the generator bytes, and reads them only
    // in OSSL_PARAM_BLD_to_param. Hence the numbers go into the caller's BnKeep, which has to
    // outlive that call, as does the generator buffer. The vector must arrive empty, because the
    // pushes below address it from index 0.
    auto& keep = kept.v;
    keep.push_back(toBn(prm.curve.p));
    keep.push_back(toBn(prm.curve.a));
    keep.push_back(toBn(prm.curve.b));
    keep.push_back(toBn(prm.order));
    keep.push_back(toBn(BigInteger(static_cast<long>(prm.curve.h))));
    for (auto const& b : keep)
        if (!b) return false;
    // The indices follow the order of the push_back calls above: 0 is p, 1 is a, 2 is b, 3 the
    // order and 4 the cofactor. Reordering one list without the other would give OpenSSL a
    // different curve.
    return OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_EC_FIELD_TYPE, SN_X9_62_prime_field, 0) &&
           OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_EC_P, keep[0].get()) &&
           OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_EC_A, keep[1].get()) &&
           OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_EC_B, keep[2].get()) &&
           OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_EC_ORDER, keep[3].get()) &&
           OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_EC_COFACTOR, keep[4].get()) &&
           OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_EC_GENERATOR, generator.ptr(),
                                            generator.size());
}

// The database curve of an OpenSSL EC key: by the object identifier of its
// named group, else by its explicit parameters.
std::optional<NamedCurve> databaseCurve(const EVP_PKEY* key) {
    char name[256] = {0};
    size_t len = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof(name), &len) == 1 &&
        len > 0) {
        // OpenSSL reports a name while the database is searched by dotted identifier, so the name
        // is converted: prime256v1 becomes 1.2.840.10045.3.1.7. The last argument 1 of OBJ_obj2txt
        // asks for digits instead of a name.
        int nid = OBJ_txt2nid(name);
        ASN1_OBJECT const* obj = nid != NID_undef ? OBJ_nid2obj(nid) : nullptr;
        char oid[128] = {0};
        if (obj && OBJ_obj2txt(oid, sizeof(oid), obj, 1) > 0) return CurveDB::lookup(std::string(oid));
        // A named group that cannot be translated ends here; the explicit parameters are tried
        // only for a key that reports no group name.
        return std::nullopt;
    }
    ERR_clear_error();
    Bn p = bnParam(key, OSSL_PKEY_PARAM_EC_P), a = bnParam(key, OSSL_PKEY_PARAM_EC_A),
       b = bnParam(key, OSSL_PKEY_PARAM_EC_B), n = bnParam(key, OSSL_PKEY_PARAM_EC_ORDER),
       h = bnParam(key, OSSL_PKEY_PARAM_EC_COFACTOR);
    // The cofactor is cast to int further down, so more than 31 bits, above 2147483647, is turned
    // down.
    if (!p || !a || !b || !n || !h || BN_num_bits(h.get()) > 31) return std::nullopt;
    size_t glen = 0;
    // A call without a buffer only asks for the length; the second call fills the buffer and sets
    // glen to the bytes written.
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_EC_GENERATOR, nullptr, 0, &glen) != 1 || !glen) {
        ERR_clear_error();
        return std::nullopt;
    }
    core::IntBuffer<uint8_t> g(glen);
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_EC_GENERATOR, g.ptr(), glen, &glen) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    // The generator may be compressed: let OpenSSL decode it on the group.
    Group group(EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), nullptr));
    BnCtx ctx = newBnCtx();
    Point G = decodePoint(group.get(), g.ptr(), glen, ctx.get());
    if (!G) return std::nullopt;
    // The database compares affine coordinates, so the decoded generator is taken apart into x and
    // y.
    Bn gx(BN_new()), gy(BN_new());
    if (!gx || !gy ||
        EC_POINT_get_affine_coordinates(group.get(), G.get(), gx.get(), gy.get(), ctx.get()) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    ECFpCurve curve(toBig(p.get()), toBig(a.get()), toBig(b.get()), toBig(n.get()),
                    static_cast<int>(BN_get_word(h.get())));
    // Explicit numbers count only if the database knows them: a key that spells out a listed curve
    // gets that curve's entry, and other parameters give nullopt.
    ECParameter prm(curve, ECPoint(toBig(gx.get()), toBig(gy.get())), curve.n, curve.h);
    return CurveDB::lookup(prm);
}

// Q = d*G on the group, by OpenSSL's constant-time path for the generator.
core::IntBuffer<uint8_t> publicFromScalar(const EC_GROUP* group, const BIGNUM* d) {
    // EC_POINT_mul computes d*G plus an optional second product; the null point and null factor
    // leave just d*G. An empty buffer reports failure, which importPair treats as having no public
    // point.
    BnCtx ctx = newBnCtx();
    Point Q(EC_POINT_new(group));
    if (!ctx || !Q || EC_POINT_mul(group, Q.get(), d, nullptr, nullptr, ctx.get()) != 1) {
        ERR_clear_error();
        return {};
    }
    return pointBytes(group, Q.get(), ctx.get());
}

}  // namespace

// The object owns both handles. Either may still be null after a failed setUp or import, which the
// OpenSSL free functions accept.
ECKey::~ECKey() {
    EVP_PKEY_free(m_key);
    m_key = nullptr;
    EC_GROUP_free(m_group);
    m_group = nullptr;
}

// Looks the group up by OpenSSL's short name, so a curve name OpenSSL does not know gives false
// and leaves m_group null. The creators call it once on a new object, since the assignment to
// m_group does not release an earlier group.
bool ECKey::setUp(const NamedCurve& curve) {
    m_params = curve;
    m_curveName = curve.name;
    m_byName = true;
    int nid = OBJ_sn2nid(curve.name.c_str());
    m_group = nid != NID_undef ? EC_GROUP_new_by_curve_name_ex(libctx(), nullptr, nid) : nullptr;
    if (!m_group) {
        ERR_clear_error();
        return false;
    }
    m_orderBits = EC_GROUP_order_bits(m_group);
    // Rounds the field's bits up to whole bytes: 256 bits give (256 + 7) / 8 = 32, and 521 bits
    // give 66.
    m_fieldSize = (EC_GROUP_get_degree(m_group) + 7) / 8;
    return true;
}

// Builds the group from the numbers themselves. Even if the database knows the curve and
// m_curveName is filled, m_byName stays false, so later keys are described by explicit parameters
// too.
bool ECKey::setUp(const ECParameter& prm) {
    m_params = prm;
    m_byName = false;
    if (auto named = CurveDB::lookup(prm)) m_curveName = named->name;
    Bld bld(OSSL_PARAM_BLD_new());
    core::IntBuffer<uint8_t> generator;
    // m_fieldSize is not known until the group exists, so the coordinate width comes from the
    // prime p here.
    prm.generator.encoded(generator, false, prm.curve.p.byteSize());
    BnKeep keep;
    if (!bld || generator.empty() || !pushExplicit(bld.get(), prm, generator, keep)) return false;
    // generator and keep must still be alive here, as the builder now reads what they hold.
    Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    m_group = params ? EC_GROUP_new_from_params(params.get(), libctx(), nullptr) : nullptr;
    if (!m_group) {
        ERR_clear_error();
        return false;
    }
    m_orderBits = EC_GROUP_order_bits(m_group);
    m_fieldSize = (EC_GROUP_get_degree(m_group) + 7) / 8;
    return true;
}

// Adds the curve to a builder that the caller completes later. The name is pushed as a pointer
// into m_curveName, so that string must not change before the parameters are built.
bool ECKey::pushDomain(OSSL_PARAM_BLD* bld, BnKeep& keep) const {
    if (m_byName)
        return OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, m_curveName.c_str(), 0);
    // The generator's bytes have to outlast this method, as the builder keeps only their address;
    // a local buffer would be gone by the time the caller calls OSSL_PARAM_BLD_to_param.
    keep.bytes.emplace_back();
    core::IntBuffer<uint8_t>& generator = keep.bytes.back();
    m_params.generator.encoded(generator, false, static_cast<size_t>(m_fieldSize));
    return !generator.empty() && pushExplicit(bld, m_params, generator, keep);
}

// Makes a new random pair on the domain from setUp. The parameters can be set only after
// EVP_PKEY_keygen_init has put the context into key generation.
bool ECKey::generatePair() {
    if (!m_group) return false;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(libctx(), kEcKeyType, nullptr));
    Bld bld(OSSL_PARAM_BLD_new());
    BnKeep keep;
    if (!ctx || !bld || EVP_PKEY_keygen_init(ctx.get()) != 1 || !pushDomain(bld.get(), keep)) {
        ERR_clear_error();
        return false;
    }
    Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    EVP_PKEY* fresh = nullptr;
    if (!params || EVP_PKEY_CTX_set_params(ctx.get(), params.get()) != 1 ||
        EVP_PKEY_generate(ctx.get(), &fresh) != 1) {
        ERR_clear_error();
        EVP_PKEY_free(fresh);
        return false;
    }
    // The former key is released only once the new one exists, so a failed generation leaves the
    // object as it was.
    EVP_PKEY_free(m_key);
    m_key = fresh;
    return true;
}

// Q and d are both optional: d alone derives Q, Q alone makes a public key, and with neither the
// method returns without a change. It reports nothing; a caller learns of failure because m_key
// was not replaced. A given Q is not compared with d*G here; checkKey does a pairwise check.
void ECKey::importPair(const ECPoint* Q, const core::IntBuffer<uint8_t>* d) {
    if (!m_group) return;
    Bn priv;
    core::IntBuffer<uint8_t> pub;
    if (d) {
        priv = toBn(*d);
        // Zero is no valid private scalar, and would give the point at infinity as public point.
        if (!priv || BN_is_zero(priv.get())) return;
        // The flag has to be set before the scalar is used in the multiplication below.
        BN_set_flags(priv.get(), BN_FLG_CONSTTIME);
    }
    if (Q) {
        Q->encoded(pub, false, static_cast<size_t>(m_fieldSize));
    } else if (priv) {
        pub = publicFromScalar(m_group, priv.get());
    }
    if (pub.empty()) return;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(libctx(), kEcKeyType, nullptr));
    Bld bld(OSSL_PARAM_BLD_new());
    BnKeep keep;
    // The private scalar is pushed only when present. The uncompressed format makes later
    // encodings of this key write both coordinates of the point.
    if (!ctx || !bld || EVP_PKEY_fromdata_init(ctx.get()) != 1 || !pushDomain(bld.get(), keep) ||
        !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub.ptr(), pub.size()) ||
        (priv && !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get())) ||
        !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                         OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED, 0)) {
        ERR_clear_error();
        return;
    }
    Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    EVP_PKEY* made = nullptr;
    if (!params ||
        EVP_PKEY_fromdata(ctx.get(), &made, priv ? kKeyPair : EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        ERR_clear_error();
        EVP_PKEY_free(made);
        return;
    }
    EVP_PKEY_free(m_key);
    m_key = made;
}

// The result is never null; when setUp or generatePair fails it is an object without a key.
std::unique_ptr<ECKey> ECKey::create(const NamedCurve& curve) {
    std::unique_ptr<ECKey> k(new ECKey());
    if (k->setUp(curve)) k->generatePair();
    return k;
}

std::unique_ptr<ECKey> ECKey::create(const NamedCurve& curve, const ECPoint& Q,
                                     const core::IntBuffer<uint8_t>& d) {
    std::unique_ptr<ECKey> k(new ECKey());
    if (k->setUp(curve)) k->importPair(&Q, &d);
    return k;
}

// Without a public point, importPair computes it from d on the curve's generator.
std::unique_ptr<ECKey> ECKey::create(const NamedCurve& curve, const core::IntBuffer<uint8_t>& d) {
    std::unique_ptr<ECKey> k(new ECKey());
    if (k->setUp(curve)) k->importPair(nullptr, &d);
    return k;
}

std::unique_ptr<ECKey> ECKey::create(const ECParameter& parameters) {
    std::unique_ptr<ECKey> k(new ECKey());
    if (k->setUp(parameters)) k->generatePair();
    return k;
}

std::unique_ptr<ECKey> ECKey::create(const ECParameter& parameters, const ECPoint& Q,
                                     const core::IntBuffer<uint8_t>& d) {
    std::unique_ptr<ECKey> k(new ECKey());
    if (k->setUp(parameters)) k->importPair(&Q, &d);
    return k;
}

std::unique_ptr<ECKey> ECKey::create(const ECParameter& parameters, const core::IntBuffer<uint8_t>& d) {
    std::unique_ptr<ECKey> k(new ECKey());
    if (k->setUp(parameters)) k->importPair(nullptr, &d);
    return k;
}

// Unlike the other create overloads, this one can return a null pointer, as importKey does.
std::unique_ptr<ECKey> ECKey::create(const core::IntBuffer<uint8_t>& der) {
    return importKey(der);
}

// Only the curve and the scalar are taken from the decoded key. The new key is made by name on the
// database curve, and its public point is computed again from d instead of being read from the
// DER.
std::unique_ptr<ECKey> ECKey::importKey(const core::IntBuffer<uint8_t>& der) {
    Pkey key = pkcs8Key(der);
    if (!key || !EVP_PKEY_is_a(key.get(), "EC")) {
        ERR_clear_error();
        return nullptr;
    }
    auto curve = databaseCurve(key.get());
    Bn d = bnParam(key.get(), OSSL_PKEY_PARAM_PRIV_KEY);
    if (!curve || !d) return nullptr;
    auto k = create(*curve, bnBytes(d.get()));
    return k->empty() ? nullptr : std::move(k);
}

core::IntBuffer<uint8_t> ECKey::exportKey() const {
    return pkcs8Bytes(m_key);
}

core::IntBuffer<uint8_t> ECKey::exportPublicKey() const {
    if (!m_key) return {};
    OSSL_ENCODER_CTX* enc =
        OSSL_ENCODER_CTX_new_for_pkey(m_key, EVP_PKEY_PUBLIC_KEY, "DER", "SubjectPublicKeyInfo", nullptr);
    core::IntBuffer<uint8_t> out;
    unsigned char* data = nullptr;
    size_t len = 0;
    // OpenSSL returns a context even if no encoder suits the key, so the number of encoders is
    // checked as well. With data null, OSSL_ENCODER_to_data allocates the output, which is
    // released below.
    if (enc && OSSL_ENCODER_CTX_get_num_encoders(enc) > 0 && OSSL_ENCODER_to_data(enc, &data, &len) == 1 &&
        len > 0)
        out = core::IntBuffer<uint8_t>(data, len);
    OPENSSL_free(data);
    OSSL_ENCODER_CTX_free(enc);
    ERR_clear_error();
    return out;
}

ECPoint ECKey::publicPoint() const {
    Bn x = bnParam(m_key, OSSL_PKEY_PARAM_EC_PUB_X);
    Bn y = bnParam(m_key, OSSL_PKEY_PARAM_EC_PUB_Y);
    if (!x || !y) return ECPoint();
    return ECPoint(toBig(x.get()), toBig(y.get()));
}

// Encodes the point with both coordinates padded to m_fieldSize. A result under two bytes cannot
// hold coordinates and becomes an empty vector.
std::vector<uint8_t> ECKey::publicKey() const {
    core::IntBuffer<uint8_t> enc;
    publicPoint().encoded(enc, false, static_cast<size_t>(m_fieldSize));
    if (enc.size() < 2) return {};
    return std::vector<uint8_t>(enc.begin(), enc.end());
}

core::IntBuffer<uint8_t> ECKey::getS() const {
    // The number returned by bnParam is a temporary that lives to the end of this expression, long
    // enough for bnBytes to read it.
    return bnBytes(bnParam(m_key, OSSL_PKEY_PARAM_PRIV_KEY).get());
}

std::vector<uint8_t> ECKey::privateKey() const {
    core::IntBuffer<uint8_t> s = getS();
    if (s.size() < 2) return {};
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Lets OpenSSL test that the private scalar and the public point belong together; without a key
// the answer is false.
bool ECKey::checkKey() {
    if (!m_key) return false;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(libctx(), m_key, nullptr));
    bool ok = ctx && EVP_PKEY_pairwise_check(ctx.get()) == 1;
    ERR_clear_error();
    return ok;
}

// Replaces the current pair with a new one on the same curve; on false the earlier key remains.
bool ECKey::generate() {
    return generatePair();
}

// The public point is derived from d, so the OpenSSL key inside is a full pair.
std::unique_ptr<ECPrivateKey> ECPrivateKey::create(const NamedCurve& curve,
                                                   const core::IntBuffer<uint8_t>& d) {
    std::unique_ptr<ECPrivateKey> k(new ECPrivateKey());
    if (k->setUp(curve)) k->importPair(nullptr, &d);
    return k;
}

// With no scalar, importPair selects the public part only, so the key holds no private value.
std::unique_ptr<ECPublicKey> ECPublicKey::create(const NamedCurve& curve, const ECPoint& Q) {
    std::unique_ptr<ECPublicKey> k(new ECPublicKey());
    if (k->setUp(curve)) k->importPair(&Q, nullptr);
    return k;
}

std::unique_ptr<ECPublicKey> ECPublicKey::create(const ECParameter& parameters, const ECPoint& Q) {
    std::unique_ptr<ECPublicKey> k(new ECPublicKey());
    if (k->setUp(parameters)) k->importPair(&Q, nullptr);
    return k;
}

// Takes the curve and the affine coordinates out of the decoded key and builds a new one from the
// database curve. Undecodable input, another key type or a curve outside the database gives a null
// pointer.
std::unique_ptr<ECPublicKey> ECPublicKey::importKey(const core::IntBuffer<uint8_t>& der) {
    if (der.empty()) return nullptr;
    Pkey key(decodePublicKey(der.ptr(), der.size(), "EC"));
    if (!key || !EVP_PKEY_is_a(key.get(), "EC")) {
        ERR_clear_error();
        return nullptr;
    }
    auto curve = databaseCurve(key.get());
    Bn x = bnParam(key.get(), OSSL_PKEY_PARAM_EC_PUB_X);
    Bn y = bnParam(key.get(), OSSL_PKEY_PARAM_EC_PUB_Y);
    if (!curve || !x || !y) return nullptr;
    auto k = create(*curve, ECPoint(toBig(x.get()), toBig(y.get())));
    return k->empty() ? nullptr : std::move(k);
}

}  // namespace chipcore::crypto
