#include "pkcs11/cryptokihelpers/ECDSASoftSigner.h"

namespace corvex::pkcs11 {

namespace {

// The content of one DER INTEGER at pos; false when it does not parse.
bool readInteger(const std::vector<uint8_t>& der, size_t& pos, std::vector<uint8_t>& out) {
    if (pos + 2 > der.size() || der[pos] != 0x02) return false;
    const size_t len = der[pos + 1];
    if (len == 0 || len > 0x7F || pos + 2 + len > der.size()) return false;
    out.assign(der.begin() + static_cast<long>(pos + 2), der.begin() + static_cast<long>(pos + 2 + len));
    pos += 2 + len;
    return true;
}

// Leading zeros removed, then left-padded to width; false when the number is wider.
bool fit(std::vector<uint8_t> v, size_t width, uint8_t* out) {
    size_t skip = 0;
    while (skip < v.size() && v[skip] == 0) ++skip;
    const size_t len = v.size() - skip;
    if (len > width) return false;
    std::fill(out, out + (width - len), 0);
    std::copy(v.begin() + static_cast<long>(skip), v.end(), out + (width - len));
    return true;
}

void appendInteger(std::vector<uint8_t>& out, const uint8_t* p, size_t n) {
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

}  // namespace

std::unique_ptr<ECDSASoftSigner> ECDSASoftSigner::create(std::unique_ptr<chipcore::crypto::ECPrivateKey> key,
                                                         Algorithm algorithm) {
    return std::make_unique<ECDSASoftSigner>(std::move(key), algorithm);
}

std::unique_ptr<ECDSASoftSigner> ECDSASoftSigner::create(std::unique_ptr<chipcore::crypto::ECPublicKey> key,
                                                         Algorithm algorithm) {
    return std::make_unique<ECDSASoftSigner>(std::move(key), algorithm);
}

std::vector<uint8_t> ECDSASoftSigner::derToRaw(const std::vector<uint8_t>& der, size_t half) {
    if (der.size() < 2 || der[0] != 0x30) return {};
    size_t pos = 2;
    size_t len = der[1];
    if (len == 0x81) {
        if (der.size() < 3) return {};
        len = der[2];
        pos = 3;
    } else if (len > 0x7F) {
        return {};
    }
    if (pos + len != der.size()) return {};
    std::vector<uint8_t> r, s;
    if (!readInteger(der, pos, r) || !readInteger(der, pos, s) || pos != der.size()) return {};
    std::vector<uint8_t> raw(2 * half);
    if (!fit(r, half, raw.data()) || !fit(s, half, raw.data() + half)) return {};
    return raw;
}

std::vector<uint8_t> ECDSASoftSigner::rawToDer(const std::vector<uint8_t>& raw) {
    const size_t half = raw.size() / 2;
    std::vector<uint8_t> body;
    appendInteger(body, raw.data(), half);
    appendInteger(body, raw.data() + half, half);
    std::vector<uint8_t> der{0x30};
    if (body.size() > 0x7F) der.push_back(0x81);
    der.push_back(static_cast<uint8_t>(body.size()));
    der.insert(der.end(), body.begin(), body.end());
    return der;
}

// The base class's one-call forms reach the streaming ones virtually; these call the DER forms
// of the base directly and convert at the edge.
std::vector<uint8_t> ECDSASoftSigner::sign(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> der;
    chipcore::crypto::Hash::Algorithm digest;
    if (digestOf(m_algorithm, digest)) {
        signInit();
        signUpdate(data);
        if (!ECDSASigner::signFinal(der)) return {};
    } else {
        der = ECDSASigner::sign(data);
    }
    return der.empty() ? der : derToRaw(der, keySize());
}

bool ECDSASoftSigner::signFinal(std::vector<uint8_t>& signature) {
    std::vector<uint8_t> der;
    if (!ECDSASigner::signFinal(der)) return false;
    signature = derToRaw(der, keySize());
    return !signature.empty();
}

bool ECDSASoftSigner::verify(const std::vector<uint8_t>& data, const std::vector<uint8_t>& signature) {
    if (signature.size() != signatureSize()) return false;
    const std::vector<uint8_t> der = rawToDer(signature);
    chipcore::crypto::Hash::Algorithm digest;
    if (digestOf(m_algorithm, digest)) {
        verifyInit();
        verifyUpdate(data);
        return ECDSASigner::verifyFinal(der);
    }
    return ECDSASigner::verify(data, der);
}

bool ECDSASoftSigner::verifyFinal(const std::vector<uint8_t>& signature) {
    if (signature.size() != signatureSize()) {
        ECDSASigner::verifyFinal({});
        return false;
    }
    return ECDSASigner::verifyFinal(rawToDer(signature));
}

}  // namespace corvex::pkcs11
