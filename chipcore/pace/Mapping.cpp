/*
 * Turns the decrypted PACE nonce into a fresh generator for the ephemeral key agreement, for
 * generic and integrated mapping over DH and ECDH. Mapping::create picks the class from the
 * security info. The caller then runs mappingData, exchanges the result with the card, gives the
 * nonce and the second input to mapNonce, and uses the returned parameters for
 * generateEphemeralKey, acceptPublicKey and keyAgreement. Generic classes combine the static
 * generator with a shared value, while integrated ones derive the generator from a pseudorandom
 * number. Failures detected here come back as null, an empty vector or false, so check each result
 * before the next step.
 */
#include "chipcore/pace/Mapping.h"

#include "chipcore/core/BerTlvHelpers.h"
#include "chipcore/core/Conversions.h"
#include "chipcore/eac/DomainParameters.h"
#include "chipcore/framework-crypto/CipherKey.h"
#include "chipcore/framework-crypto/DHKey.h"
#include "chipcore/framework-crypto/DHParameter.h"
#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/ECParameter.h"
#include "chipcore/framework-crypto/ECUtil.h"
#include "chipcore/framework-crypto/SymmetricCipher.h"
#include "chipcore/pace/PaceKeySource.h"

namespace chipcore::pace {

namespace {

using crypto::BigInteger;

void appendTlv(Bytes& out, const Bytes& tag, const Bytes& value) {
    out.insert(out.end(), tag.begin(), tag.end());
    const Bytes length = core::encodeBerLength(value.size());
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), value.begin(), value.end());
}

// The inner objects are built first because the outer length depends on them. With a 10-byte OID
// and a 65-byte point the inner part is 12 + 67 = 79 bytes, so the result starts 7F 49 4F 06 0A.
// The OID is passed as bare content bytes, since its tag and length are added here.
Bytes publicKeyObject(const Bytes& oid, uint8_t keyTag, const Bytes& key) {
    Bytes inner;
    appendTlv(inner, {0x06}, oid);
    appendTlv(inner, {keyTag}, key);
    Bytes out;
    appendTlv(out, {0x7F, 0x49}, inner);
    return out;
}

Bytes bytesOf(const BigInteger& v) {
    return v.getBytes(false).data();
}

// Makes a typed copy that outlives the local dp. A suite with no parameters, or with EC ones,
// gives null, which the DH mappings treat as failure.
std::unique_ptr<crypto::DHParameter> staticDh(const PaceCipherSuite& suite) {
    auto dp = suite.domainParameter();
    if (auto* dh = dynamic_cast<crypto::DHParameter*>(dp.get())) return std::make_unique<crypto::DHParameter>(*dh);
    return nullptr;
}

std::unique_ptr<crypto::ECParameter> staticEc(const PaceCipherSuite& suite) {
    auto dp = suite.domainParameter();
    if (auto* ec = dynamic_cast<crypto::ECParameter*>(dp.get())) return std::make_unique<crypto::ECParameter>(*ec);
    return nullptr;
}

// Key pairs come from the current PaceKeySource, which also supplies the integrated mapping's
// random t.
std::unique_ptr<crypto::Key> keyOn(const crypto::DomainParameter* parameters) {
    if (!parameters) return nullptr;
    return PaceKeySource::current().keyPair(*parameters);
}

// The dynamic_cast covers two cases at once: a null key and a key of the other family both end in
// null.
std::unique_ptr<crypto::KeyAgreement> dhAgreement(crypto::Key* key) {
    auto* dh = dynamic_cast<crypto::DHKey*>(key);
    return dh ? crypto::KeyAgreement::create(*dh) : nullptr;
}

std::unique_ptr<crypto::KeyAgreement> ecAgreement(crypto::Key* key) {
    auto* ec = dynamic_cast<crypto::ECKey*>(key);
    return ec ? crypto::KeyAgreement::create(*ec) : nullptr;
}

bool acceptDh(const crypto::DomainParameter* parameters, const Bytes& peer, const Bytes& own) {
    auto* dh = dynamic_cast<const crypto::DHParameter*>(parameters);
    if (!dh || peer.empty()) return false;
    const BigInteger y = eac::os2i(peer);
    const BigInteger pMinus1 = dh->p.minus(BigInteger::one);
    // Only 2 to p-2 passes, because 0, 1 and p-1 would force the shared secret into a handful of
    // values. In a toy group with p = 23 and q = 11, 5 is in range but fails the order check below
    // (5^11 mod 23 = 22), while 4 passes both.
    if (y.compare(BigInteger::one) <= 0 || y.compare(pMinus1) >= 0) return false;
    // The order is always kept, so the subgroup can be checked.
    if (!dh->q || BigInteger::a_exp_b_mod_c(y, dh->q, dh->p).compare(BigInteger::one) != 0) return false;
    // A peer that mirrors our key is refused. Both authentication tokens would then cover the same
    // public key, and the peer could simply send our token back.
    return y.compare(eac::os2i(own)) != 0;
}

bool acceptEc(const crypto::DomainParameter* parameters, const Bytes& peer, const Bytes& own) {
    auto* ec = dynamic_cast<const crypto::ECParameter*>(parameters);
    if (!ec) return false;
    auto point = crypto::ECPoint::decode(core::IntBuffer<uint8_t>(peer));
    // The point must satisfy the curve equation before any scalar multiplication, since the
    // addition formulas would otherwise compute on a different curve.
    if (!point || point->isInfinity() || !ec->curve.contains(*point)) return false;
    auto mine = crypto::ECPoint::decode(core::IntBuffer<uint8_t>(own));
    return !mine || !(*mine == *point);
}

// Zero means the cipher cannot be used for the integrated mapping; pseudoRandomNumberMapping tests
// for it.
std::size_t keyLength(crypto::Cipher::Algorithm algorithm) {
    switch (algorithm) {
        case crypto::Cipher::AES128: return 16;
        case crypto::Cipher::AES192: return 24;
        case crypto::Cipher::AES256: return 32;
        default: return 0;
    }
}

// CBC with a zero IV and no padding, keyed with the first bytes of k.
Bytes encryptBlock(crypto::Cipher::Algorithm algorithm, const Bytes& k, const Bytes& m) {
    // Reads n bytes from k without checking, so the caller must make sure k is long enough. For
    // AES-192 a 32-byte k is cut to its first 24 bytes.
    const std::size_t n = keyLength(algorithm);
    const core::IntBuffer<uint8_t> key(k.data(), n);
    auto cipher = crypto::Cipher::create(crypto::CipherKey::create(algorithm, crypto::Cipher::CBC, crypto::Cipher::NONE, key),
                                         crypto::Cipher::NONE);
    return cipher->encrypt(m, crypto::Cipher::BINARY);
}

}  // namespace

Mapping::~Mapping() = default;

std::unique_ptr<Mapping> Mapping::create(const eac::PACESecurityInfo& info) {
    if (info.isGenericMapping()) {
        if (info.isDH()) return std::make_unique<GenericDHMapping>(info);
        if (info.isECDH()) return std::make_unique<GenericECDHMapping>(info);
        return nullptr;
    }
    if (info.isIntegratedMapping()) {
        if (info.isDH()) return std::make_unique<IntegratedDHMapping>(info);
        if (info.isECDH()) return std::make_unique<IntegratedECDHMapping>(info);
    }
    return nullptr;
}

Bytes encodeDHPublicKeyDataObject(const Bytes& oid, const Bytes& publicValue) {
    return publicKeyObject(oid, 0x84, publicValue);
}

Bytes encodeECDHPublicKeyDataObject(const Bytes& oid, const Bytes& point) {
    return publicKeyObject(oid, 0x86, point);
}

Bytes encodeECDHPublicKeyDataObject(const Bytes& oid, const crypto::ECPoint& point) {
    core::IntBuffer<uint8_t> encoded;
    point.encoded(encoded, false, 0);
    return publicKeyObject(oid, 0x86, encoded.data());
}

// Key agreements

template <class Family, bool Dh>
std::unique_ptr<crypto::Key> KeyAgreementMapping<Family, Dh>::generateEphemeralKey(
    const crypto::DomainParameter* parameters) {
    return keyOn(parameters);
}

template <class Family, bool Dh>
std::unique_ptr<crypto::KeyAgreement> KeyAgreementMapping<Family, Dh>::keyAgreement(crypto::Key* key) {
    // Both branches compile for either value of Dh because the helpers take the base Key and cast
    // at run time.
    return Dh ? dhAgreement(key) : ecAgreement(key);
}

template <class Family, bool Dh>
Bytes KeyAgreementMapping<Family, Dh>::encodePublicKeyDataObject(const Bytes& oid, const Bytes& publicKey) {
    return Dh ? encodeDHPublicKeyDataObject(oid, publicKey) : encodeECDHPublicKeyDataObject(oid, publicKey);
}

template <class Family, bool Dh>
bool KeyAgreementMapping<Family, Dh>::acceptPublicKey(const crypto::DomainParameter* parameters, const Bytes& peer,
                                                      const Bytes& own) const {
    return Dh ? acceptDh(parameters, peer, own) : acceptEc(parameters, peer, own);
}

// The template bodies are only in this file, so these instantiations supply them to other
// translation units. A new pairing of family and key agreement used elsewhere needs its own line.
template class KeyAgreementMapping<GenericMapping, true>;
template class KeyAgreementMapping<GenericMapping, false>;
template class KeyAgreementMapping<IntegratedMapping, true>;
template class KeyAgreementMapping<IntegratedMapping, false>;

// Integrated mapping

const Bytes IntegratedMapping::C0_LENGTH_128 = core::hexStringToBytes("a668892a7c41e3ca739f40b057d85904");
// C0 produces the next chaining key and C1 the output blocks in pseudoRandomNumberMapping. The
// card computes with the same constants, so changing one makes the two generators differ.
const Bytes IntegratedMapping::C1_LENGTH_128 = core::hexStringToBytes("a4e136ac725f738b01c1f60217c188ad");
const Bytes IntegratedMapping::C0_LENGTH_256 =
    core::hexStringToBytes("d463d65234124ef7897054986dca0a174e28df758cbaa03f240616414d5a1676");
const Bytes IntegratedMapping::C1_LENGTH_256 =
    core::hexStringToBytes("54bd7255f0aaf831bec3423fcf39d69b6cbf066677d0faae5aadd99df8e53517");

std::unique_ptr<crypto::Key> IntegratedMapping::mappingData(Bytes& data) {
    std::size_t n;
    // t serves as the first cipher key in pseudoRandomNumberMapping, so its length follows the
    // cipher's key length.
    switch (suite().cipherAlgo()) {
        case crypto::Cipher::TDES112:
        case crypto::Cipher::AES128: n = 16; break;
        case crypto::Cipher::AES192: n = 24; break;
        default: n = 32; break;
    }
    data = PaceKeySource::current().nonce(n).data();
    // The null key tells PACE_STEP3_generate_mapping_data that no key agreement follows and that
    // data stays t.
    return nullptr;
}

Bytes IntegratedMapping::pseudoRandomNumberMapping(const SecretBytes& s, const Bytes& t,
                                                   crypto::Cipher::Algorithm algorithm, const BigInteger& p) {
    // l is the nonce length in bits. It selects the constants and is also the step of the loop
    // counter.
    const std::size_t l = 8 * s.size();
    const Bytes* c0 = nullptr;
    const Bytes* c1 = nullptr;
    if (l == 128) {
        c0 = &C0_LENGTH_128;
        c1 = &C1_LENGTH_128;
    } else if (l == 192 || l == 256) {
        c0 = &C0_LENGTH_256;
        c1 = &C1_LENGTH_256;
    }
    // Triple DES has no block cipher of the needed size here, and every key must be
    // at least as long as the cipher's.
    const std::size_t keyBytes = keyLength(algorithm);
    // Each length is checked because each value becomes a key: t for the first encryption, then k,
    // which is as long as s at first and as long as c0 after the first pass.
    if (!c0 || keyBytes == 0 || t.size() < keyBytes || s.size() < keyBytes || c0->size() < keyBytes || !p) return {};
    Bytes k = encryptBlock(algorithm, t, s.data());
    Bytes output;
    // The 64 bits beyond the size of p keep the bias of the final reduction negligible. With a
    // 256-bit p and a 128-bit nonce the limit is 320, so the loop runs for counters 0, 128 and 256
    // and yields 48 bytes.
    const unsigned long limit = p.bitSize() + 64;
    for (unsigned long counter = 0; counter < limit; counter += l) {
        // The next key and the output block both come from the current k, so k may be replaced
        // only after both encryptions.
        Bytes next = encryptBlock(algorithm, k, *c0);
        const Bytes x = encryptBlock(algorithm, k, *c1);
        output.insert(output.end(), x.begin(), x.end());
        core::secureErase(k);
        k = std::move(next);
    }
    core::secureErase(k);
    const BigInteger value = eac::os2i(output).modulo(p);
    core::secureErase(output);
    return bytesOf(value);
}

// Generic DH

std::unique_ptr<crypto::Key> GenericDHMapping::mappingData(Bytes& data) {
    auto dh = staticDh(suite());
    if (!dh) return nullptr;
    auto key = keyOn(dh.get());
    // The public value is sent to the card, while the returned key must be kept to compute the
    // shared h. If no key is made, data stays untouched.
    if (key) data = dynamic_cast<crypto::DHKey&>(*key).publicKey();
    return key;
}

std::unique_ptr<crypto::DomainParameter> GenericDHMapping::mapNonce(const SecretBytes& s, const Bytes& h) {
    auto dh = staticDh(suite());
    if (!dh || h.empty()) return nullptr;
    // Toy example with p = 23, g = 2, s = 3 and h = 4: gs is 8 and the mapped generator is 32 mod
    // 23 = 9.
    const BigInteger gs = BigInteger::a_exp_b_mod_c(dh->g, eac::os2i(s), dh->p);
    const BigInteger mapped = BigInteger::a_times_b_mod_c(gs, eac::os2i(h), dh->p);
    // 0 and 1 generate no usable group, so the mapping fails here instead of giving a key
    // agreement with a constant result.
    if (mapped.compare(BigInteger::one) <= 0) return nullptr;
    return std::make_unique<crypto::DHParameter>(dh->p, mapped, dh->q);
}

// Generic ECDH

std::unique_ptr<crypto::Key> GenericECDHMapping::mappingData(Bytes& data) {
    auto ec = staticEc(suite());
    if (!ec) return nullptr;
    auto key = keyOn(ec.get());
    if (key) data = dynamic_cast<crypto::ECKey&>(*key).publicKey();
    return key;
}

std::unique_ptr<crypto::DomainParameter> GenericECDHMapping::mapNonce(const SecretBytes& s, const Bytes& H) {
    auto ec = staticEc(suite());
    if (!ec) return nullptr;
    auto group = crypto::ECKey::create(*ec);
    if (!group || group->empty()) return nullptr;
    // H has to be the full encoded point from the first key agreement, not just an x coordinate,
    // because it is added to s*G.
    const crypto::ECPoint g = crypto::computeNewGenerator(group.get(), s.data(), H);
    if (g.isInfinity()) return nullptr;
    // Curve, order and cofactor carry over; only the generator changes.
    return std::make_unique<crypto::ECParameter>(ec->curve, g, ec->order, ec->cofactor);
}

// Integrated DH

std::unique_ptr<crypto::DomainParameter> IntegratedDHMapping::mapNonce(const SecretBytes& s, const Bytes& t) {
    auto dh = staticDh(suite());
    if (!dh || !dh->q || dh->g.compare(BigInteger::one) == 0) return nullptr;
    const Bytes x = pseudoRandomNumberMapping(s, t, suite().cipherAlgo(), dh->p);
    if (x.empty()) return nullptr;
    // Raising to the cofactor (p-1)/q moves any nonzero x into the subgroup of order q. With p =
    // 23 and q = 11 the exponent is 2, so x = 5 maps to 2. x = 22 maps to 1 and is refused below.
    const BigInteger exponent = dh->p.minus(BigInteger::one).dividedBy(dh->q);
    const BigInteger mapped = BigInteger::a_exp_b_mod_c(eac::os2i(x), exponent, dh->p);
    if (mapped.compare(BigInteger::one) <= 0) return nullptr;
    return std::make_unique<crypto::DHParameter>(dh->p, mapped, dh->q);
}

// Integrated ECDH

crypto::ECPoint IntegratedECDHMapping::icartPointEncode(const Bytes& bytes) const {
    auto ec = staticEc(suite());
    if (!ec) return {};
    const BigInteger& p = ec->curve.p;
    const BigInteger& a = ec->curve.a;
    const BigInteger& b = ec->curve.b;
    // The square root below relies on the exponent (p+1)/4, which is a whole number only for such
    // primes.
    if (p.modulo(4ul) != 3) return {};
    auto mul = [&](const BigInteger& x, const BigInteger& y) { return BigInteger::a_times_b_mod_c(x, y, p); };
    auto pow = [&](const BigInteger& x, const BigInteger& e) { return BigInteger::a_exp_b_mod_c(x, e, p); };
    auto mod = [&](const BigInteger& x) { return x.modulo(p); };
    const BigInteger pMinus2 = p.minus(BigInteger::two);

    const BigInteger t = mod(eac::os2i(bytes));
    const BigInteger alpha = mod(-mul(t, t));
    const BigInteger alpha2 = mul(alpha, alpha);
    const BigInteger alphaSum = mod(alpha.plus(alpha2));
    const BigInteger denominator = mul(a, alphaSum);
    // Zero has no inverse. This happens when a is 0, or when t is 0, 1 or p-1, since alpha +
    // alpha^2 is then 0.
    if (!denominator) return {};
    // Raising to p-2 inverts the denominator by Fermat's little theorem, so x2 = -b(1 + alphaSum)
    // / (a * alphaSum).
    const BigInteger x2 = mul(mod(-b), mul(mod(BigInteger::one.plus(alphaSum)), pow(denominator, pMinus2)));
    const BigInteger x3 = mul(alpha, x2);
    // h2 is the right side of the curve equation at x2. If it is not a square, the right side at
    // x3 is one, so one of the two candidates always gives a point.
    const BigInteger h2 = mod(mul(mul(x2, x2), x2).plus(mul(a, x2)).plus(b));
    const BigInteger u = mul(mul(mul(t, t), t), h2);
    const BigInteger e = p.plus(BigInteger::one).dividedBy(4ul);
    // One exponentiation gives both the square test and the root. For p = 7 the exponent is 4: h2
    // = 2 gives A = 2 and A*A*h2 = 1, so y = A*h2 = 4 and 4^2 = 2 mod 7. h2 = 3 gives A = 4 and a
    // test value of 6, so x3 is taken.
    const BigInteger A = pow(h2, p.minus(BigInteger::one).minus(e));
    crypto::ECPoint point;
    if (mul(mul(A, A), h2).compare(BigInteger::one) == 0) {
        point = crypto::ECPoint(x2, mul(A, h2));
    } else {
        // u is t^3 * h2, which turns the same A into the root for x3 without a second
        // exponentiation.
        point = crypto::ECPoint(x3, mul(A, u));
    }
    auto key = crypto::ECKey::create(*ec);
    if (!key || key->empty()) return {};
    return crypto::normalize(key.get(), point);
}

std::unique_ptr<crypto::DomainParameter> IntegratedECDHMapping::mapNonce(const SecretBytes& s, const Bytes& t) {
    auto ec = staticEc(suite());
    if (!ec || ec->curve.p.modulo(4ul) != 3) return nullptr;
    const Bytes x = pseudoRandomNumberMapping(s, t, suite().cipherAlgo(), ec->curve.p);
    // Empty means the nonce, t or cipher did not fit the pseudorandom function.
    if (x.empty()) return nullptr;
    const crypto::ECPoint g = icartPointEncode(x);
    if (g.isInfinity()) return nullptr;
    return std::make_unique<crypto::ECParameter>(ec->curve, g, ec->order, ec->cofactor);
}

}  // namespace chipcore::pace
