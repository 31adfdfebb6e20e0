/*
 * Generates, reads and deletes key pairs on the card and sets the references for RSA-PSS
 * signatures. Generation takes two steps: a setter stores the parameters, then the generate call
 * uses them up and sends them as a nested template. Key answers pass through one strict template
 * parser, whether they come from a generation or a read. Mechanisms other than hashed PSS go on to
 * the base card.
 */
#include "chipcore/card/pkcs15card/Pkcs15Card.h"

#include <algorithm>

#include "chipcore/iso7816/commands/GenerateAsymmetricKeyPairCApdu.h"
#include "chipcore/iso7816/tlv/BerLength.h"
#include "chipcore/iso7816/tlv/BerTag.h"

namespace chipcore::card {

namespace {

constexpr int kTemplateTag = 0x7F49;
constexpr uint8_t kRsa = 0x01;
constexpr uint8_t kEc = 0x02;

// One TLV at p: its tag, the offset and length of its value; false when it does not fit.
bool nextTlv(const uint8_t* p, std::size_t n, int& tag, std::size_t& valueAt, std::size_t& valueLength) {
    const std::size_t tagSize = iso7816::BerTag::encodedSize(p, n);
    // A tag that fills the whole input leaves no room for a length byte, so equality is refused
    // too.
    if (tagSize == 0 || tagSize >= n) return false;
    const auto parsedTag = iso7816::BerTag::fromEncoded(p, tagSize);
    const std::size_t lengthSize = iso7816::BerLength::encodedSize(p + tagSize, n - tagSize);
    if (!parsedTag || lengthSize == 0) return false;
    const auto length = iso7816::BerLength::fromEncoded(p + tagSize, lengthSize);
    if (!length) return false;
    valueAt = tagSize + lengthSize;
    // The length is compared with the bytes that remain; adding it to an offset first could
    // overflow for a huge encoded length.
    if (length->value > n - valueAt) return false;
    valueLength = static_cast<std::size_t>(length->value);
    tag = parsedTag->berValue();
    return true;
}

// Writes a one-byte tag and the shortest length form for values up to 0xFFFF bytes: 5 bytes give
// 05, 200 give 81 C8 and 300 give 82 01 2C.
void appendTlv(Iso7816Card::Bytes& out, uint8_t tag, const Iso7816Card::Bytes& value) {
    out.push_back(tag);
    const std::size_t n = value.size();
    if (n >= 0x100) {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(n >> 8));
    } else if (n >= 0x80) {
        out.push_back(0x81);
    }
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), value.begin(), value.end());
}

}  // namespace

// The public key templates of RSA keys are longer than one short answer: GET RESPONSE rounds
// collect the rest.
Iso7816Card::Exchange Pkcs15Card::transmitCollected(const iso7816::CommandApdu& command) {
    iso7816::ApduStack* stack = responseAggregationLayer();
    // Without an aggregation layer the command goes out plainly and the answer is whatever one
    // exchange brings.
    if (!stack) return transmit(command);
    Exchange e;
    e.code = stack->transmit(command, e.response, true);
    // A transport error drops the response, so a partly collected answer is not taken for a whole
    // one.
    if (e.code != 0) e.response.reset();
    return e;
}

std::optional<PublicKeyTemplate> parsePublicKeyTemplate(const uint8_t* p, std::size_t n) {
    int tag = 0;
    std::size_t at = 0, length = 0;
    // The object must end exactly where the input ends: bytes after the template are refused, as
    // is any other tag.
    if (!p || !nextTlv(p, n, tag, at, length) || tag != kTemplateTag || at + length != n) return std::nullopt;
    PublicKeyTemplate out;
    const uint8_t* value = p + at;
    // Each round advances by at least a tag and a length byte, so the loop ends even for members
    // with empty values.
    for (std::size_t i = 0; i < length;) {
        int member = 0;
        std::size_t memberAt = 0, memberLength = 0;
        if (!nextTlv(value + i, length - i, member, memberAt, memberLength)) return std::nullopt;
        const uint8_t* v = value + i + memberAt;
        const std::vector<uint8_t> bytes(v, v + memberLength);
        // A member that occurs twice keeps its last value, and one that is absent stays empty,
        // which callers test for.
        if (member == 0x81) out.modulus = bytes;
        if (member == 0x82) out.exponent = bytes;
        if (member == 0x86) out.point = bytes;
        i += memberAt + memberLength;
    }
    return out;
}

void Pkcs15Card::setRsaGeneration(uint16_t bits, const Bytes& exponent) {
    m_rsa = std::make_pair(bits, exponent);
}

void Pkcs15Card::setEcGeneration(const Bytes& curveOid) {
    m_ecCurve = curveOid;
}

// For RSA with 2048 bits and exponent 01 00 01 the parameter is 08 00 01 00 01, and the data sent
// are AC 0A 80 01 01 81 05 08 00 01 00 01.
Iso7816Card::Status Pkcs15Card::generate(uint8_t keyId, uint8_t algorithm, const Bytes& parameter, bool ec) {
    Bytes members;
    appendTlv(members, 0x80, {algorithm});
    appendTlv(members, 0x81, parameter);
    Bytes data;
    appendTlv(data, 0xAC, members);
    const iso7816::GenerateAsymmetricKeyPairCApdu command(false, keyId, iso7816::GenerateAsymmetricKeyPairCApdu::Generate,
                                                          Buffer(data), 256);
    const Exchange e = transmitCollected(command);
    if (!e.answered()) return kGeneralError;
    if (e.sw() != 0x9000) return convertSW(e.sw());
    // The answer, when there is one, is the new public key.
    const Bytes answer = e.response->getRData().data();
    // Success without data is accepted: the key exists and can be read later with
    // readPublicKeyTemplate.
    if (answer.empty()) return kOk;
    const auto parsed = parsePublicKeyTemplate(answer.data(), answer.size());
    // A returned key must be of the kind asked for, a point for EC and a modulus for RSA;
    // otherwise the generation counts as failed.
    if (!parsed || (ec ? parsed->point.empty() : parsed->modulus.empty())) return kGeneralError;
    return kOk;
}

Iso7816Card::Status Pkcs15Card::generateRsaKeyPair(uint8_t keyId) {
    if (!m_rsa || m_rsa->second.empty()) return kWrongParameters;
    Bytes parameter(2 + m_rsa->second.size());
    parameter[0] = static_cast<uint8_t>(m_rsa->first >> 8);
    parameter[1] = static_cast<uint8_t>(m_rsa->first);
    std::copy(m_rsa->second.begin(), m_rsa->second.end(), parameter.begin() + 2);
    // The setting is spent before the command is sent, so every generation, also one after a
    // failure on the card, needs setRsaGeneration again.
    m_rsa.reset();
    return generate(keyId, kRsa, parameter, false);
}

Iso7816Card::Status Pkcs15Card::generateEccKeyPair(uint8_t keyId) {
    if (!m_ecCurve || m_ecCurve->empty()) return kWrongParameters;
    // Copied first because the reset that follows destroys the stored value.
    const Bytes curve = *m_ecCurve;
    m_ecCurve.reset();
    return generate(keyId, kEc, curve, true);
}

Iso7816Card::Status Pkcs15Card::readPublicKeyTemplate(uint8_t keyId, PublicKeyTemplate& out) {
    const iso7816::GenerateAsymmetricKeyPairCApdu command(
        false, keyId, iso7816::GenerateAsymmetricKeyPairCApdu::ReadPublicKey, Buffer(), 256);
    const Exchange e = transmitCollected(command);
    if (!e.answered()) return kGeneralError;
    if (e.sw() != 0x9000) return convertSW(e.sw());
    const Bytes answer = e.response->getRData().data();
    const auto parsed = parsePublicKeyTemplate(answer.data(), answer.size());
    if (!parsed) return kGeneralError;
    // The caller's template changes on success alone; after an error it keeps its former contents.
    out = *parsed;
    return kOk;
}

Iso7816Card::Status Pkcs15Card::readPublicValue(uint8_t keyId, bool ec, Buffer& out) {
    // Cleared first, so no earlier key is left in the buffer when the read fails.
    out.clear();
    PublicKeyTemplate t;
    const Status s = readPublicKeyTemplate(keyId, t);
    if (s != kOk) return s;
    const Bytes& value = ec ? t.point : t.modulus;
    if (value.empty()) return kGeneralError;
    out = Buffer(value);
    return kOk;
}

Iso7816Card::Status Pkcs15Card::readRsaPublicKey(uint8_t keyId, Buffer& out) {
    return readPublicValue(keyId, false, out);
}

Iso7816Card::Status Pkcs15Card::readEccPublicKey(uint8_t keyId, Buffer& out) {
    return readPublicValue(keyId, true, out);
}

Iso7816Card::Status Pkcs15Card::deleteKeyPair(uint16_t keyIdentifier, datamodel::KeyType, bool privateKey,
                                              bool publicKey) {
    // Both halves of key 5 give parts 3 and the header 80 E4 03 05. Asking for neither half, or
    // for a reference beyond one byte, is refused before anything is sent.
    const uint8_t parts = static_cast<uint8_t>((privateKey ? 0x01 : 0) | (publicKey ? 0x02 : 0));
    if (parts == 0 || keyIdentifier > 0xFF) return kWrongParameters;
    const Exchange e = transmit(iso7816::CommandApduBuffer(0x80, 0xE4, parts, static_cast<uint8_t>(keyIdentifier)));
    if (!e.answered()) return kGeneralError;
    return convertSW(e.sw());
}

bool Pkcs15Card::configurePss(datamodel::CryptoMechanism m) {
    using M = datamodel::CryptoMechanism;
    uint8_t reference;
    switch (m) {
        case M::Sha1RsaPkcsPss: reference = algoRef_signRSA_PSS_SHA1; break;
        case M::Sha224RsaPkcsPss: reference = algoRef_signRSA_PSS_SHA224; break;
        case M::Sha256RsaPkcsPss: reference = algoRef_signRSA_PSS_SHA256; break;
        case M::Sha384RsaPkcsPss: reference = algoRef_signRSA_PSS_SHA384; break;
        case M::Sha512RsaPkcsPss: reference = algoRef_signRSA_PSS_SHA512; break;
        // Leaves before the security environment is touched, so the base card can configure it for
        // other mechanisms.
        default: return false;
    }
    // The long reference is set to zero along with the short one, so a value set earlier does not
    // stay in force beside it.
    securityEnvironment().algorithmReference(reference).algorithmLongReference(0);
    return true;
}

Pkcs15Card::Status Pkcs15Card::configureSEforRsaInternalAuth(datamodel::CryptoMechanism m) {
    return configurePss(m) ? kOk : Iso7816Card::configureSEforRsaInternalAuth(m);
}

Pkcs15Card::Status Pkcs15Card::configureSEforRsaPsoCDS(datamodel::CryptoMechanism m, bool hashOnCard) {
    return configurePss(m) ? kOk : Iso7816Card::configureSEforRsaPsoCDS(m, hashOnCard);
}

}  // namespace chipcore::card
