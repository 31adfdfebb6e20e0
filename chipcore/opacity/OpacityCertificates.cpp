/*
 * Takes the card's certificate material apart and rebuilds it in the forms the signature check
 * needs. The bounds-checked reader readElement carries both the split of a CVC and the conversion
 * of its 7F49 key, and appendTlv writes the DER on the way out. The functions share no state. Data
 * runs from parseCVC to extractSignature for the 5F37 value and to buildSubjectPublicKeyInfo for
 * the 7F49 value.
 */
#include "chipcore/opacity/OpacityCertificates.h"

#include <exception>
#include <map>

#include "asn-incl.h"
#include "chipcore/core/BerTlvHelpers.h"
#include "chipcore/core/GZip.h"
#include "chipcore/framework-asn1/framework-asn1-common/src/digitalsignature.h"
#include "chipcore/framework-asn1/framework-asn1-runtime/Asn1Runtime.h"
#include "chipcore/framework-crypto/Hash.h"

namespace chipcore::opacity {

namespace {

// One element at p: its whole encoding and value; false when it is malformed or runs past end.
struct Element {
    uint32_t tag = 0;
    const uint8_t* start = nullptr;
    const uint8_t* value = nullptr;
    uint32_t length = 0;
    // First byte after the value: where reading goes on, and the end bound when a whole encoding
    // is copied from start.
    const uint8_t* next = nullptr;
};

bool readElement(const uint8_t* p, const uint8_t* end, Element& e) {
    uint8_t tagLength = 0;
    uint8_t lengthLength = 0;
    uint32_t valueLength = 0;
    const uint32_t tag = core::getTagLength(p, end, tagLength, valueLength, lengthLength);
    if (tag == core::TLV_INVALID_TAG) return false;
    const std::size_t head = static_cast<std::size_t>(tagLength) + lengthLength;
    // Stepping over one byte keeps next ahead of p, so the loop in parseCVC still moves on through
    // padding.
    if (tag == 0 && tagLength == 0) {
        // Padding: one byte.
        e = Element{0, p, p + 1, 0, p + 1};
        return true;
    }
    // Sizes are compared with the bytes that remain, so a huge length cannot overflow a pointer
    // sum. With 10 bytes left, a 2-byte head and a length of 9, 10 - 2 = 8 is less than 9 and the
    // element is refused.
    if (head == 0 || static_cast<std::size_t>(end - p) < head ||
        static_cast<std::size_t>(end - p) - head < valueLength) {
        return false;
    }
    e = Element{tag, p, p + head, valueLength, p + head + valueLength};
    return true;
}

void appendTlv(Bytes& out, uint8_t tag, const Bytes& value) {
    out.push_back(tag);
    const Bytes length = core::encodeBerLength(value.size());
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), value.begin(), value.end());
}

}  // namespace

Bytes computePIVCardIdentifier(const Bytes& cvc) {
    Bytes digest = crypto::Hash::create(crypto::Hash::HASH_SHA256)->computeHash(cvc);
    // Eight bytes match the length byte 0x08 that otherInfo writes in front of the card
    // identifier.
    digest.resize(8);
    return digest;
}

std::unique_ptr<core::IntBuffer<uint8_t>> unzipCertificate(std::unique_ptr<core::IntBuffer<uint8_t>> certificate) {
    if (!certificate) return certificate;
    std::vector<uint8_t> inflated;
    if (!compress::GZip::decompress_auto(certificate->data(), inflated) || inflated.empty()) return certificate;
    auto out = std::make_unique<core::IntBuffer<uint8_t>>();
    out->moveFrom(inflated);
    return out;
}

bool parseCVC(const Bytes& certificate, Bytes& toBeSigned, Bytes& signature, Bytes& publicKey, bool skipOuter) {
    toBeSigned.clear();
    const uint8_t* p = certificate.data();
    const uint8_t* end = p + certificate.size();
    if (skipOuter) {
        Element outer;
        if (!readElement(p, end, outer) || outer.tag == 0) return false;
        p = outer.value;
        end = outer.value + outer.length;
    }
    std::map<uint32_t, Bytes> seen;
    while (p < end) {
        Element e;
        // An element past the end stops the reading there.
        if (!readElement(p, end, e)) break;
        p = e.next;
        if (e.tag == 0) continue;
        // emplace keeps the first element of a repeated tag. Without a 7F49, publicKey keeps what
        // the caller passed in.
        seen.emplace(e.tag, Bytes(e.value, e.value + e.length));
        // Copied from start, not from value: the signature covers tag and length bytes too.
        if (e.tag != 0x5F37) toBeSigned.insert(toBeSigned.end(), e.start, e.next);
    }
    const auto s = seen.find(0x5F37);
    if (s == seen.end()) return false;
    signature = s->second;
    const auto k = seen.find(0x7F49);
    if (k != seen.end()) publicKey = k->second;
    return true;
}

bool extractSignature(const Bytes& signatureObject, Bytes& signature) {
    try {
        asn1::DigitalSignature value;
        chipcore::asn1rt::safeBDec(value, signatureObject.data(), signatureObject.size());
        const std::size_t bits = value.signatureValue.BitLen();
        const uint8_t* bytes = value.signatureValue.data();
        // Rounds up to whole bytes: 568 bits give 71 bytes, 9 bits give 2.
        const std::size_t n = (bits + 7) / 8;
        if (bytes == nullptr && n != 0) return false;
        signature.assign(bytes, bytes + n);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool buildSubjectPublicKeyInfo(const Bytes& publicKeyTemplate, Bytes& spki) {
    const uint8_t* p = publicKeyTemplate.data();
    const uint8_t* end = p + publicKeyTemplate.size();
    Element curve;
    Element point;
    if (!readElement(p, end, curve) || curve.tag != 0x06 || curve.length == 0) return false;
    if (!readElement(curve.next, end, point) || point.tag != 0x86 || point.length == 0) return false;
    // AlgorithmIdentifier { id-ecPublicKey, the curve OID as it stands }.
    Bytes algorithm{0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
    algorithm.insert(algorithm.end(), curve.start, curve.next);
    // The leading zero is the BIT STRING's count of unused bits.
    Bytes bits{0x00};
    bits.insert(bits.end(), point.value, point.value + point.length);
    // For a 65-byte point and a 10-byte curve OID element, algorithm is 19 bytes and bits 66, so
    // body is 21 + 68 = 89 bytes and spki starts 30 59 30 13.
    Bytes body;
    appendTlv(body, 0x30, algorithm);
    appendTlv(body, 0x03, bits);
    spki.clear();
    appendTlv(spki, 0x30, body);
    return true;
}

}  // namespace chipcore::opacity
