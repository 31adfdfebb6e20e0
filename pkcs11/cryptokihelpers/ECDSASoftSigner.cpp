/*
 * Bridges the DER signatures of the crypto layer and the raw r || s form of PKCS#11. Signing lets
 * the base produce DER, then decode and PKCS11ECDSAFormat turn it into fixed halves; the vector
 * overload of sign alone hands out the DER. Verification tries DER first and falls back to raw
 * halves. The one-call verify gives the base r and s, while verifyFinal gives it a DER signature
 * and so re-encodes raw input through rawToDer.
 */
#include "pkcs11/cryptokihelpers/ECDSASoftSigner.h"

#include <span>
#include <stdexcept>

#include "chipcore/framework-asn1/framework-asn1-rfc3279/src/rfc3279.h"
#include "chipcore/framework-asn1/framework-asn1-runtime/Asn1Runtime.h"
#include "pkcs11/cryptokihelpers/EcdsaFormat.h"

namespace corvex::pkcs11 {

namespace {

// The INTEGER contents of r and s; throws when the bytes are not one ECDSA-Sig-Value.
void decode(const uint8_t* der, size_t length, std::vector<uint8_t>& r, std::vector<uint8_t>& s) {
    chipcore::rfc3279::ECDSA_Sig_Value value;
    chipcore::asn1rt::safeBDec(value, std::span<const uint8_t>(der, length));
    r.assign(value.r.c_str(), value.r.c_str() + value.r.length());
    s.assign(value.s.c_str(), value.s.c_str() + value.s.length());
}

void appendInteger(std::vector<uint8_t>& out, const uint8_t* p, size_t n) {
    // Strips leading zeros but keeps one byte, so zero stays 02 01 00. A set top bit would read as
    // negative and gets a 00 in front: 00 80 becomes 02 02 00 80.
    while (n > 1 && *p == 0) {
        ++p;
        --n;
    }
    const bool high = n > 0 && (*p & 0x80) != 0;
    out.push_back(0x02);
    out.push_back(static_cast<uint8_t>(n + (high ? 1 : 0)));
    if (high) out.push_back(0);
    out.insert(out.end(), p, p + n);
}

// The DER ECDSA-Sig-Value of raw r || s halves; empty when a half is too long for one
// short-form length.
std::vector<uint8_t> rawToDer(const std::vector<uint8_t>& raw) {
    const size_t half = raw.size() / 2;
    if (half == 0 || half > 0x7D) return {};
    std::vector<uint8_t> body;
    appendInteger(body, raw.data(), half);
    appendInteger(body, raw.data() + half, raw.size() - half);
    std::vector<uint8_t> der{0x30};
    // Lengths above 127 need the long form. Two 66-byte halves with small top bytes make 2 * (2 +
    // 66) = 136, written as 81 88; 32-byte halves reach at most 70 and need one byte.
    if (body.size() > 0x7F) der.push_back(0x81);
    der.push_back(static_cast<uint8_t>(body.size()));
    der.insert(der.end(), body.begin(), body.end());
    return der;
}

}  // namespace

std::unique_ptr<ECDSASoftSigner> ECDSASoftSigner::create(std::unique_ptr<chipcore::crypto::ECPrivateKey> key,
                                                         Algorithm algorithm) {
    return std::make_unique<ECDSASoftSigner>(std::move(key), algorithm);
}

std::unique_ptr<ECDSASoftSigner> ECDSASoftSigner::create(std::unique_ptr<chipcore::crypto::ECPublicKey> key,
                                                         Algorithm algorithm) {
    return std::make_unique<ECDSASoftSigner>(std::move(key), algorithm);
}

std::unique_ptr<ECDSASoftSigner> ECDSASoftSigner::create(std::unique_ptr<chipcore::crypto::ECKey> key,
                                                         Algorithm algorithm) {
    return std::make_unique<ECDSASoftSigner>(std::move(key), algorithm);
}

ECDSASoftSigner::~ECDSASoftSigner() = default;

size_t ECDSASoftSigner::signatureSize() { return 2 * keySize(); }

// The base's DER signature, without reaching the raw-form overrides of this class.
std::vector<uint8_t> ECDSASoftSigner::derSign(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> der;
    bool ok = false;
    if (m_algorithm == Ecdsa) {
        ok = rawSign(data, der);
    } else if (m_algorithm >= EcdsaSha1 && m_algorithm <= EcdsaSha3_512) {
        // The class name in these calls matters: a plain signFinal would run the override below
        // and yield r || s, which sign could not decode as DER.
        ECDSASigner::signInit();
        ECDSASigner::signUpdate(data);
        ok = ECDSASigner::signFinal(der);
    } else {
        throw std::runtime_error("Algo not supported");
    }
    if (!ok || der.empty()) throw std::runtime_error("Error while signing message with ECDSA_sign");
    return der;
}

std::vector<uint8_t> ECDSASoftSigner::sign(const std::vector<uint8_t>& data) { return derSign(data); }

std::vector<uint8_t> ECDSASoftSigner::sign(const uint8_t* data, size_t length) {
    const std::vector<uint8_t> der = derSign(std::vector<uint8_t>(data, data + length));
    std::vector<uint8_t> r, s;
    decode(der.data(), der.size(), r, s);
    // Gives a fixed width: for a 32-byte field the result has 64 bytes, whether r came with 31
    // bytes or with 33 including its sign byte.
    return PKCS11ECDSAFormat(r, s, signatureSize());
}

bool ECDSASoftSigner::signFinal(std::vector<uint8_t>& signature) {
    // Works on a local buffer, so signature is assigned only after the base and the decoding have
    // succeeded.
    std::vector<uint8_t> der(signatureSize());
    if (!ECDSASigner::signFinal(der) || der.empty()) return false;
    std::vector<uint8_t> r, s;
    decode(der.data(), der.size(), r, s);
    if (r.empty() || s.empty()) return false;
    signature = PKCS11ECDSAFormat(r, s, signatureSize());
    return true;
}

bool ECDSASoftSigner::verify(const uint8_t* data, size_t dataLength, const uint8_t* signature,
                             size_t signatureLength) {
    const std::vector<uint8_t> message(data, data + dataLength);
    std::vector<uint8_t> r, s;
    try {
        decode(signature, signatureLength, r, s);
    } catch (...) {
        // A failed decode means the signature is not DER; clearing r sends it to the raw split,
        // whatever decode had already filled in.
        r.clear();
    }
    if (r.empty() || s.empty()) {
        const size_t half = signatureLength / 2;
        r.assign(signature, signature + half);
        s.assign(signature + half, signature + signatureLength);
    }
    return ECDSASigner::verify(message, r, s);
}

bool ECDSASoftSigner::verifyFinal(const std::vector<uint8_t>& signature) {
    std::vector<uint8_t> r, s;
    try {
        decode(signature.data(), signature.size(), r, s);
    } catch (...) {
        r.clear();
    }
    // DER input goes to the base unchanged; only the raw form is re-encoded.
    if (!r.empty() && !s.empty()) return ECDSASigner::verifyFinal(signature);
    const std::vector<uint8_t> der = rawToDer(signature);
    if (der.empty()) {
        // The base still gets its final call, although the answer is already false.
        ECDSASigner::verifyFinal({});
        return false;
    }
    return ECDSASigner::verifyFinal(der);
}

}  // namespace corvex::pkcs11
