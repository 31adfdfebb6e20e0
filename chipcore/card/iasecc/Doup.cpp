/*
 * Builds PUT DATA bodies by wrapping a value from the inside out, layer by layer, and reads public
 * keys back by opening the same layers. The asymmetric key classes share the DOUPKey wrappers,
 * where the virtual header tag makes a body private or public. Component lists hold one complete
 * body per component, while key generation and the symmetric set pack several values into one.
 * Reading runs from fromEncoded through readPublicKey and parse7F49 to the constructor, and a
 * refusal by either helper gives a null pointer. The size functions repeat the nesting on lengths
 * alone, so they must change together with the encoders.
 */
#include "chipcore/card/iasecc/Doup.h"

#include "chipcore/card/iasecc/SdoTlv.h"

namespace chipcore::ias {

using Buffer = DOUP::Buffer;
using sdotlv::lengthSize;
using sdotlv::tlv;
using sdotlv::tlvSize;

namespace {

// An absent tag gives an empty buffer, so callers cannot tell a missing optional element from one
// of zero length.
Buffer valueOf(const sdotlv::Children& c, int tag) {
    auto it = c.find(tag);
    return it == c.end() ? Buffer() : it->second;
}

// 70 L { BF cl id L { 7F49 L { components } } } with the class replaced by its public-key bits and
// the identifier by 00: the components, and the original class and identifier.
std::optional<sdotlv::Children> readPublicKey(const uint8_t* p, std::size_t n, uint8_t& cls, uint8_t& id,
                                              Buffer& components) {
    if (p == nullptr || n < 2 || p[0] != 0x70) return std::nullopt;
    // Counts the first length byte plus, in the long form, the bytes it announces. For 70 81 90 BF
    // the byte 81 gives a field of 2, so BF is at offset 3; for 70 45 BF it is at offset 2.
    const std::size_t lengthField = p[1] < 0x80 ? 1 : 1 + (p[1] & 0x7F);
    const std::size_t at = 1 + lengthField;  // the BF byte
    // The class and identifier are read before any TLV parsing, so all three tag bytes must lie
    // inside the input. The value of the first one is not tested here; it is part of the tag
    // looked up below.
    if (n < at + 3) return std::nullopt;
    cls = p[at + 1];
    id = p[at + 2];
    // The input is const and the tag must be patched, so the work is done on a copy, which is
    // again an erasing buffer.
    Buffer copy(p, n);
    // Masking lets one fixed tag, BFA000, serve several classes: A0 and A2 both become A0, whereas
    // a private class such as 90 becomes 80 and does not match. The caller still gets the unmasked
    // class through cls.
    copy.ptr()[at + 1] = static_cast<uint8_t>(cls & 0xA0);
    copy.ptr()[at + 2] = 0x00;
    auto outer = sdotlv::readTemplate(0x70, copy.ptr(), copy.size(), {{0xBFA000, true}});
    if (!outer) return std::nullopt;
    const Buffer& sdo = outer->at(0xBFA000);
    auto header = sdotlv::readChildren(sdo.ptr(), sdo.size(), {{0x7F49, true}});
    if (!header) return std::nullopt;
    // Set only on success, unlike cls and id, which are written before the template is checked.
    // The callers use the returned map just as a success flag.
    components = header->at(0x7F49);
    return header;
}

}  // namespace

Buffer DOUPKey::encodeComponentValue(const Buffer& bytes, uint8_t tag) const {
    return tlv({tag}, bytes);
}

// The header tag is split high byte first, so 0x7F48 is written as 7F 48.
Buffer DOUPKey::encode7F4XComponent(const Buffer& bytes) const {
    const uint16_t h = getHeaderTag();
    return tlv({static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h)}, bytes);
}

Buffer DOUPKey::encodeBFXXYYComponent(const Buffer& bytes) const {
    return tlv({0xBF, objClass, objId}, bytes);
}

Buffer DOUPKey::encode70Component(const Buffer& bytes) const {
    return tlv({0x70}, bytes);
}

// Each layer needs the finished size of the one inside it, hence the nesting. A one-byte value is
// 3 bytes as tag, length and value, 6 inside 7F4x, 10 inside BF and 12 inside 70.
Buffer DOUPKey::encodeComponent(const Buffer& bytes) const {
    return encode70Component(encodeBFXXYYComponent(encode7F4XComponent(bytes)));
}

Buffer DOUPKey::encodeDOUPComponent(const Buffer& bytes, uint8_t tag) const {
    return encodeComponent(encodeComponentValue(bytes, tag));
}

Buffer DOUPKey::encodeAlgoComponentValue() const {
    return encodeComponentValue(algo, 0x80);
}

Buffer DOUPKey::encodeAlgoComponent() const {
    return encodeDOUPComponent(algo, 0x80);
}

// The length 03 covers the bare tag BF cl id; no length byte follows it, in contrast to the delete
// body.
Buffer DOUPKey::getDataForGenerateKey() const {
    const uint8_t d[] = {0x70, 0x03, 0xBF, objClass, objId};
    return Buffer(d, sizeof d);
}

// The length 04 covers the tag and its own length byte 00, so the object is named with empty
// contents.
Buffer DOUPKey::getDataForDeleteKey() const {
    const uint8_t d[] = {0x70, 0x04, 0xBF, objClass, objId, 0x00};
    return Buffer(d, sizeof d);
}

// Size counterpart of encodeComponentValue; the 1 is the size of its one-byte tag.
std::size_t DOUPKey::componentValueSize(const Buffer& bytes) {
    return tlvSize(1, bytes.size());
}

std::size_t DOUPKey::componentSize(const Buffer& bytes) const {
    return computeEncapsulatedComponentSize(componentValueSize(bytes));
}

// Can be static because 7F48 and 7F49 both take two bytes, so the size does not depend on the kind
// of key.
std::size_t DOUPKey::compute7F4XComponentSize(std::size_t n) {
    return tlvSize(2, n);
}

std::size_t DOUPKey::computeBFXXYYComponentSize(std::size_t n) {
    return tlvSize(3, n);
}

std::size_t DOUPKey::compute70ComponentSize(std::size_t n) {
    return tlvSize(1, n);
}

// Mirrors encodeComponent and takes the size of the already encoded tag-length-value, not of the
// bare value: 3 gives 12.
std::size_t DOUPKey::computeEncapsulatedComponentSize(std::size_t n) {
    return compute70ComponentSize(computeBFXXYYComponentSize(compute7F4XComponentSize(n)));
}

DOUPRsaPrivateKey::DOUPRsaPrivateKey(uint8_t objId, Buffer algo, Buffer p, Buffer q, Buffer dp, Buffer dq,
                                     Buffer coef)
    : DOUPPrivateKey(0x90, objId, std::move(algo)),
      m_p(std::move(p)),
      m_q(std::move(q)),
      m_dp(std::move(dp)),
      m_dq(std::move(dq)),
      m_coef(std::move(coef)) {}

// Returns six separate bodies, each complete from the 70 down. Nothing is skipped when empty, so
// p, q, dp, dq and coef have to be set beforehand if the list is to carry a full key.
std::vector<Buffer> DOUPRsaPrivateKey::encodeComponentForImport() const {
    std::vector<Buffer> out;
    out.push_back(encodeAlgoComponent());
    out.push_back(encodePComponent());
    out.push_back(encodeQComponent());
    out.push_back(encodeDPComponent());
    out.push_back(encodeDQComponent());
    out.push_back(encodeCoefComponent());
    return out;
}

// The bit length must be taken from the member, because the parameter of the same name has been
// moved from by then. This also relies on modulusN being declared before keyBitsLength. It counts
// whole stored bytes: 256 bytes give 2048.
DOUPRsaPublicKey::DOUPRsaPublicKey(uint8_t objClass, uint8_t objId, Buffer algo, Buffer modulusN,
                                   Buffer exponentE)
    : DOUPPublicKey(objClass, objId, std::move(algo)),
      modulusN(std::move(modulusN)),
      exponentE(std::move(exponentE)),
      keyBitsLength(static_cast<int32_t>(8 * this->modulusN.size())) {}

// Both elements go side by side into a single 7F49, so they are joined before wrapping. The
// modulus is not part of the body.
Buffer DOUPRsaPublicKey::encodeComponentForkeyGeneration() const {
    const Buffer a = encodeComponentValue(algo, 0x80);
    const Buffer e = encodeComponentValue(exponentE, 0x82);
    Buffer both(a.size() + e.size());
    a.copy(both.ptr());
    e.copy(both.ptr() + a.size());
    return encodeComponent(both);
}

// Expects the contents of 7F49 without its tag and length. The outputs are left untouched when the
// read fails.
bool DOUPRsaPublicKey::parse7F49(const uint8_t* p, std::size_t n, Buffer& algo, Buffer& modulusN,
                                 Buffer& exponentE) {
    auto c = sdotlv::readChildren(p, n, {{0x80, false}, {0x81, true}, {0x82, true}});
    if (!c) return false;
    algo = valueOf(*c, 0x80);
    modulusN = valueOf(*c, 0x81);
    exponentE = valueOf(*c, 0x82);
    return true;
}

std::unique_ptr<DOUPRsaPublicKey> DOUPRsaPublicKey::fromEncoded(const uint8_t* p, std::size_t n) {
    uint8_t cls = 0, id = 0;
    Buffer components;
    if (!readPublicKey(p, n, cls, id, components)) return nullptr;
    Buffer algo, modulus, exponent;
    if (!parse7F49(components.ptr(), components.size(), algo, modulus, exponent)) return nullptr;
    // The class passed on is the one found in the answer, not the masked one, so getSDOTag gives
    // back the card's own tag.
    return std::make_unique<DOUPRsaPublicKey>(cls, id, std::move(algo), std::move(modulus),
                                              std::move(exponent));
}

// Leaves the private value empty. The key length comes from the stored bytes of the prime, read
// from the member after the move: 32 bytes give 256.
DOUPEccPrivateKey::DOUPEccPrivateKey(uint8_t objClass, uint8_t objId, Buffer oidCurve, Buffer algo,
                                     Buffer primeP, Buffer coeffA, Buffer coeffB, Buffer pointG,
                                     Buffer orderN, Buffer cofactorH)
    : DOUPPrivateKey(objClass, objId, std::move(algo)),
      oidCurve(std::move(oidCurve)),
      primeP(std::move(primeP)),
      coeffA(std::move(coeffA)),
      coeffB(std::move(coeffB)),
      pointG(std::move(pointG)),
      orderN(std::move(orderN)),
      cofactorH(std::move(cofactorH)),
      keyBitsLength(static_cast<int32_t>(8 * this->primeP.size())) {}

DOUPEccPrivateKey::DOUPEccPrivateKey(uint8_t objId, Buffer oidCurve, Buffer algo, Buffer primeP,
                                     Buffer coeffA, Buffer coeffB, Buffer pointG, Buffer orderN,
                                     Buffer cofactorH, Buffer privateKey)
    : DOUPEccPrivateKey(0x92, objId, std::move(oidCurve), std::move(algo), std::move(primeP),
                        std::move(coeffA), std::move(coeffB), std::move(pointG), std::move(orderN),
                        std::move(cofactorH)) {
    // Assigned in the body because a delegating constructor cannot have further member
    // initialisers.
    this->privateKey = std::move(privateKey);
}

// The second argument is a uint8_t, which selects the ten-argument form that starts with class and
// identifier. The curve values and the private value stay empty, and the key length is 0.
DOUPEccPrivateKey::DOUPEccPrivateKey(uint8_t objId, Buffer algo)
    : DOUPEccPrivateKey(0x92, objId, {}, std::move(algo), {}, {}, {}, {}, {}, {}) {}

// The output order is fixed by the tests, whatever the mask: 0x045 gives algorithm, prime and
// order. A selected component gets its body even when empty, and 0 gives an empty list. Masks are
// not interchangeable with the public key's, where 0x080 means Q instead of the cofactor.
std::vector<Buffer> DOUPEccPrivateKey::encodeComponents(uint16_t selection) const {
    std::vector<Buffer> out;
    if (selection & 0x001) out.push_back(encodeAlgoComponent());
    if (selection & 0x002) out.push_back(encodeOidCurveComponent());
    if (selection & 0x004) out.push_back(encodePrimePComponent());
    if (selection & 0x008) out.push_back(encodeCoeffAComponent());
    if (selection & 0x010) out.push_back(encodeCoeffBComponent());
    if (selection & 0x020) out.push_back(encodePointGComponent());
    if (selection & 0x040) out.push_back(encodeOrderNComponent());
    if (selection & 0x080) out.push_back(encodeCofactorHComponent());
    return out;
}

// Q comes between the order and the cofactor. The curve arguments all have the same type, so a
// swapped pair would still compile.
DOUPEccPublicKey::DOUPEccPublicKey(uint8_t objClass, uint8_t objId, Buffer oidCurve, Buffer algo,
                                   Buffer primeP, Buffer coeffA, Buffer coeffB, Buffer pointG, Buffer orderN,
                                   Buffer pointQ, Buffer cofactorH)
    : DOUPPublicKey(objClass, objId, std::move(algo)),
      oidCurve(std::move(oidCurve)),
      primeP(std::move(primeP)),
      coeffA(std::move(coeffA)),
      coeffB(std::move(coeffB)),
      pointG(std::move(pointG)),
      orderN(std::move(orderN)),
      pointQ(std::move(pointQ)),
      cofactorH(std::move(cofactorH)) {}

// Here the cofactor moves up to bit 8 to make room for Q: 0x180 gives Q, then h.
std::vector<Buffer> DOUPEccPublicKey::encodeComponents(uint16_t selection) const {
    std::vector<Buffer> out;
    if (selection & 0x001) out.push_back(encodeAlgoComponent());
    if (selection & 0x002) out.push_back(encodeOidCurveComponent());
    if (selection & 0x004) out.push_back(encodePrimePComponent());
    if (selection & 0x008) out.push_back(encodeCoeffAComponent());
    if (selection & 0x010) out.push_back(encodeCoeffBComponent());
    if (selection & 0x020) out.push_back(encodePointGComponent());
    if (selection & 0x040) out.push_back(encodeOrderNComponent());
    if (selection & 0x080) out.push_back(encodePointQComponent());
    if (selection & 0x100) out.push_back(encodeCofactorHComponent());
    return out;
}

// The curve identifier and the algorithm may be missing and then come out empty. Outputs change
// only after the whole read has succeeded.
bool DOUPEccPublicKey::parse7F49(const uint8_t* p, std::size_t n, Buffer& oidCurve, Buffer& algo,
                                 Buffer& primeP, Buffer& coeffA, Buffer& coeffB, Buffer& pointG,
                                 Buffer& orderN, Buffer& pointQ, Buffer& cofactorH) {
    auto c = sdotlv::readChildren(p, n,
                                  {{0x06, false},
                                   {0x80, false},
                                   {0x81, true},
                                   {0x82, true},
                                   {0x83, true},
                                   {0x84, true},
                                   {0x85, true},
                                   {0x86, true},
                                   {0x87, true}});
    if (!c) return false;
    oidCurve = valueOf(*c, 0x06);
    algo = valueOf(*c, 0x80);
    primeP = valueOf(*c, 0x81);
    coeffA = valueOf(*c, 0x82);
    coeffB = valueOf(*c, 0x83);
    pointG = valueOf(*c, 0x84);
    orderN = valueOf(*c, 0x85);
    pointQ = valueOf(*c, 0x86);
    cofactorH = valueOf(*c, 0x87);
    return true;
}

std::unique_ptr<DOUPEccPublicKey> DOUPEccPublicKey::fromEncoded(const uint8_t* p, std::size_t n) {
    uint8_t cls = 0, id = 0;
    Buffer components;
    if (!readPublicKey(p, n, cls, id, components)) return nullptr;
    Buffer oid, algo, prime, a, b, g, order, q, h;
    // Nine buffers are matched by position alone, here and in the constructor call below, so the
    // three lists must keep the same order.
    if (!parse7F49(components.ptr(), components.size(), oid, algo, prime, a, b, g, order, q, h))
        return nullptr;
    return std::make_unique<DOUPEccPublicKey>(cls, id, std::move(oid), std::move(algo), std::move(prime),
                                              std::move(a), std::move(b), std::move(g), std::move(order),
                                              std::move(q), std::move(h));
}

Buffer DOUPSymmetricKey::getValue() const {
    std::size_t content = 0;
    // Third is listed before second to match the order of writing below. This loop and the writing
    // loop must skip the same empty values, or the body would be allocated with the wrong size.
    for (const Buffer* v : {&m_first, &m_third, &m_second, &m_fourth})
        if (!v->empty()) content += tlvSize(1, v->size());
    // The full size of the A2 element, with its tag and length. Contents of 125 bytes give 127 and
    // pass; 126 give 128 and return an empty buffer, which callers have to check for.
    const std::size_t a2 = tlvSize(1, content);
    if (a2 >= 0x80) return {};
    // The 4 covers BF, class, identifier and the one-byte length. Two 16-byte keys make contents
    // of 36, an A2 element of 38, a body of 42 and a result of 44 bytes.
    Buffer body(4 + a2);
    uint8_t* out = body.ptr();
    out[0] = 0xBF;
    out[1] = m_objClass;
    out[2] = m_objId;
    out[3] = static_cast<uint8_t>(a2);
    std::size_t at = 4;
    out[at++] = 0xA2;
    at += sdotlv::writeLength(out + at, content);
    // Tag 91 carries the third value and 92 the second. The table holds pointers, so no key is
    // copied here. With all four empty the body still ends in A2 00.
    const std::pair<uint8_t, const Buffer*> items[] = {
        {0x90, &m_first}, {0x91, &m_third}, {0x92, &m_second}, {0x80, &m_fourth}};
    for (const auto& [tag, v] : items)
        if (!v->empty()) at += sdotlv::writeTlv(out + at, {tag}, v->ptr(), v->size());
    return tlv({0x70}, body);
}

}  // namespace chipcore::ias
