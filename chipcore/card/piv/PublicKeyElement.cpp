/*
 * Parses the 7F49 object of a PIV card and turns it into an RSA or elliptic-curve public key.
 * fromEncoded decides by the children present which kind it has and builds an element that owns
 * their bytes; asRsaPublicKey and asEccPublicKey make a new key from those bytes at each call.
 * Parsing checks the structure alone, so an element may exist whose bytes yield no key, which
 * shows as null when the key is asked for.
 */
#include "chipcore/card/piv/PublicKeyElement.h"

#include <utility>

#include "chipcore/framework-crypto/CurveDB.h"
#include "chipcore/iso7816/tlv/TemplateBuilder.h"

namespace chipcore::piv {

namespace {

const iso7816::BerTag kPublicKeyTag(0x7F49);
const iso7816::BerTag kModulusTag(0x81);
const iso7816::BerTag kExponentTag(0x82);
const iso7816::BerTag kPointTag(0x86);

// Moves the bytes out of the parsed child instead of copying them; null tells the caller that the
// optional child was absent.
std::unique_ptr<PublicKeyElement::Bytes> take(iso7816::TemplateBuilder& t, const iso7816::BerTag& tag) {
    std::unique_ptr<iso7816::OctetString> s = t.moveOctetStringElement(tag);
    if (!s) return nullptr;
    return std::make_unique<PublicKeyElement::Bytes>(std::move(static_cast<PublicKeyElement::Bytes&>(*s)));
}

// The curve whose uncompressed point is exactly n bytes long (04 || X || Y).
const char* curveForPointLength(std::size_t n) {
    // One format byte plus two coordinates: 65 is 1 + 2 * 32, and 133 is 1 + 2 * 66 because 521
    // bits take 66 bytes.
    switch (n) {
        case 57: return "secp224r1";
        case 65: return "prime256v1";
        case 97: return "secp384r1";
        case 133: return "secp521r1";
        default: return nullptr;
    }
}

// A key made by the cryptography layer, or none when it fails there (memory exhaustion aside).
template <class Make>
auto keyOrNone(Make make) -> decltype(make()) {
    try {
        auto key = make();
        // A null pointer and an empty key both count as failure, so callers need to test for null
        // alone.
        if (!key || key->empty()) return nullptr;
        return key;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

PublicKeyElement::PublicKeyElement(Bytes&& modulus, Bytes&& exponent)
    : m_modulus(std::make_unique<Bytes>(std::move(modulus))),
      m_exponent(std::make_unique<Bytes>(std::move(exponent))) {}

PublicKeyElement::PublicKeyElement(Bytes&& point) : m_point(std::make_unique<Bytes>(std::move(point))) {}

PublicKeyElement::~PublicKeyElement() = default;

std::unique_ptr<PublicKeyElement> PublicKeyElement::fromEncoded(Bytes&& encoded) {
    const Bytes input(std::move(encoded));
    iso7816::TemplateBuilder t;
    t.topLevelTag(kPublicKeyTag)
        .optionnalChild(kModulusTag, iso7816::makeOctetString)
        .optionnalChild(kExponentTag, iso7816::makeOctetString)
        .optionnalChild(kPointTag, iso7816::makeOctetString);
    if (!t.acceptEncoded(input.ptr(), input.size())) return nullptr;
    std::unique_ptr<Bytes> modulus = take(t, kModulusTag);
    std::unique_ptr<Bytes> exponent = take(t, kExponentTag);
    std::unique_ptr<Bytes> point = take(t, kPointTag);
    // Exactly one form passes: a modulus without an exponent, or a point beside an RSA part, ends
    // in null.
    if (modulus && exponent && !point)
        return std::make_unique<PublicKeyElement>(std::move(*modulus), std::move(*exponent));
    if (point && !modulus && !exponent) return std::make_unique<PublicKeyElement>(std::move(*point));
    return nullptr;
}

std::unique_ptr<crypto::RSAPublicKey> PublicKeyElement::asRsaPublicKey() const {
    if (!isRsaPublicKey()) return nullptr;
    return keyOrNone([this] { return crypto::RSAPublicKey::create(*m_modulus, *m_exponent); });
}

std::unique_ptr<crypto::ECPublicKey> PublicKeyElement::asEccPublicKey() const {
    if (!m_point) return nullptr;
    const char* name = curveForPointLength(m_point->size());
    if (name == nullptr) return nullptr;
    return keyOrNone([this, name]() -> std::unique_ptr<crypto::ECPublicKey> {
        const std::optional<crypto::ECPoint> q = crypto::ECPoint::decode(*m_point);
        const std::optional<crypto::NamedCurve> curve = crypto::CurveDB::lookup(name);
        // A length that fits a curve does not prove that the point decodes, so both results are
        // checked before they are used.
        if (!q || !curve) return nullptr;
        return crypto::ECPublicKey::create(*curve, *q);
    });
}

}  // namespace chipcore::piv
