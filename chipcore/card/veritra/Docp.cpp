#include "chipcore/card/veritra/Docp.h"

#include <cstring>
#include <map>
#include <optional>

#include "chipcore/framework-crypto/CurveDB.h"
#include "chipcore/iso7816/tlv/BerLength.h"

namespace chipcore::veritra {

namespace {

std::size_t tagSize(uint16_t tag) {
    return tag > 0xFF ? 2 : 1;
}

std::size_t tlvSize(uint16_t tag, std::size_t n) {
    return tagSize(tag) + iso7816::BerLength::encodedSize(n) + n;
}

// Tag and length; the value is the caller's.
std::size_t writeHeader(unsigned char* out, uint16_t tag, std::size_t n) {
    std::size_t at = 0;
    if (tag > 0xFF) out[at++] = static_cast<unsigned char>(tag >> 8);
    out[at++] = static_cast<unsigned char>(tag);
    at += iso7816::BerLength(n).encoded(out + at);
    return at;
}

std::size_t writeTlv(unsigned char* out, uint16_t tag, const unsigned char* p, std::size_t n) {
    const std::size_t at = writeHeader(out, tag, n);
    if (n) std::memcpy(out + at, p, n);
    return at + n;
}

std::size_t writeByte(unsigned char* out, uint16_t tag, uint8_t v) {
    return writeTlv(out, tag, &v, 1);
}

}  // namespace

std::size_t DOCP::valueSize(AlgoId, uint8_t scp, uint16_t counter, const Buffer& access,
                            const std::vector<std::vector<Part>>& groups, const std::vector<uint16_t>& groupTags) const {
    std::size_t n = 3 + 3;
    if (!access.empty()) {
        n += tlvSize(0x86, access.size());
        if (scp != 0xFF) n += 3;
        if (counter != 0xFFFF) n += 4;
        return n;
    }
    std::size_t inner = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        std::size_t group = 0;
        for (const Part& part : groups[g]) group += tlvSize(part.tag, part.value->size());
        inner += groupTags[g] ? tlvSize(groupTags[g], group) : group;
    }
    return n + tlvSize(0xA5, inner);
}

std::size_t DOCP::writeValue(unsigned char* out, AlgoId algoId, uint8_t scp, uint16_t counter, const Buffer& access,
                             const std::vector<std::vector<Part>>& groups, const std::vector<uint16_t>& groupTags) const {
    std::size_t at = writeByte(out, 0x80, algoId);
    at += writeByte(out + at, 0x83, m_id);
    if (!access.empty()) {
        at += writeTlv(out + at, 0x86, access.ptr(), access.size());
        if (scp != 0xFF) at += writeByte(out + at, 0x87, scp);
        if (counter != 0xFFFF) {
            const unsigned char c[2] = {static_cast<unsigned char>(counter >> 8), static_cast<unsigned char>(counter)};
            at += writeTlv(out + at, 0x90, c, 2);
        }
        return at;
    }
    std::vector<std::size_t> sizes;
    std::size_t inner = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        std::size_t group = 0;
        for (const Part& part : groups[g]) group += tlvSize(part.tag, part.value->size());
        sizes.push_back(group);
        inner += groupTags[g] ? tlvSize(groupTags[g], group) : group;
    }
    at += writeHeader(out + at, 0xA5, inner);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (groupTags[g]) at += writeHeader(out + at, groupTags[g], sizes[g]);
        for (const Part& part : groups[g]) at += writeTlv(out + at, part.tag, part.value->ptr(), part.value->size());
    }
    return at;
}

std::size_t KeyDOCP::encodedValueSize() const {
    return valueSize(algoId, scp, keyUsageCounter, accessCondition, groups(), groupTags());
}

std::size_t KeyDOCP::encodedValue(unsigned char* out) const {
    return writeValue(out, algoId, scp, keyUsageCounter, accessCondition, groups(), groupTags());
}

RsaDOCP::RsaDOCP(uint8_t id, AlgoId algo, Buffer p_, Buffer q_, Buffer pq_, Buffer dp1_, Buffer dq1_, Buffer n_,
                 Buffer e_)
    : KeyDOCP(id),
      p(std::move(p_)),
      q(std::move(q_)),
      pq(std::move(pq_)),
      dp1(std::move(dp1_)),
      dq1(std::move(dq1_)),
      modulus(std::move(n_)),
      exponent(std::move(e_)) {
    algoId = algo;
}

std::vector<std::vector<DOCP::Part>> RsaDOCP::groups() const {
    return {{{0x92, &p}, {0x93, &q}, {0x94, &pq}, {0x95, &dp1}, {0x96, &dq1}}, {{0x81, &modulus}, {0x82, &exponent}}};
}

EccDOCP::EccDOCP(uint8_t id, AlgoId algo, Buffer private_, Buffer public_)
    : KeyDOCP(id), privateKey(std::move(private_)), publicKey(std::move(public_)) {
    algoId = algo;
}

std::vector<std::vector<DOCP::Part>> EccDOCP::groups() const {
    return {{{0x92, &privateKey}}, {{0x86, &publicKey}}};
}

SymmetricKeyDOCP::SymmetricKeyDOCP(uint8_t id, AlgoId algo, Buffer value, Buffer check)
    : KeyDOCP(id), keyValue(std::move(value)), kcv(std::move(check)) {
    algoId = algo;
}

std::vector<std::vector<DOCP::Part>> SymmetricKeyDOCP::groups() const {
    return {{{0x87, &keyValue}, {0x88, &kcv}}};
}

CredentialKeyDOCP::CredentialKeyDOCP(uint8_t id, AlgoId algo, Buffer value, Buffer check)
    : DOCP(0xA0, id), algoId(algo), keyValue(std::move(value)), kcv(std::move(check)) {}

std::size_t CredentialKeyDOCP::encodedValueSize() const {
    return valueSize(algoId, 0xFF, 0xFFFF, Buffer(), {{{0x87, &keyValue}, {0x88, &kcv}}}, {0});
}

std::size_t CredentialKeyDOCP::encodedValue(unsigned char* out) const {
    return writeValue(out, algoId, 0xFF, 0xFFFF, Buffer(), {{{0x87, &keyValue}, {0x88, &kcv}}}, {0});
}

std::unique_ptr<RsaDOCP> RsaDOCPBuilder::build() const {
    if (!m_access.empty()) return finish(std::make_unique<RsaDOCP>(m_id, m_algoId, Buffer(), Buffer(), Buffer(),
                                                                   Buffer(), Buffer(), Buffer(), Buffer()));
    return std::make_unique<RsaDOCP>(m_id, m_algoId, m_p, m_q, m_pq, m_dp1, m_dq1, m_n, m_e);
}

std::unique_ptr<EccDOCP> EccDOCPBuilder::build() const {
    if (!m_access.empty()) return finish(std::make_unique<EccDOCP>(m_id, m_algoId, Buffer(), Buffer()));
    return std::make_unique<EccDOCP>(m_id, m_algoId, m_private, m_public);
}

std::unique_ptr<SymmetricKeyDOCP> SymmetricKeyDOCPBuilder::build() const {
    if (!m_access.empty()) return finish(std::make_unique<SymmetricKeyDOCP>(m_id, m_algoId, Buffer(), Buffer()));
    return std::make_unique<SymmetricKeyDOCP>(m_id, m_algoId, m_value, m_kcv);
}

std::unique_ptr<CredentialKeyDOCP> CredentialKeyDOCPBuilder::build() const {
    return std::make_unique<CredentialKeyDOCP>(m_id, m_algoId, m_value, m_kcv);
}

std::size_t AsymmetricGenerationParameterElement::encodedValueSize() const {
    return 6 + (m_hasParameter ? tlvSize(0x81, m_parameter.size()) : 0);
}

std::size_t AsymmetricGenerationParameterElement::encodedValue(unsigned char* out) const {
    std::size_t at = writeByte(out, 0x80, m_algoId);
    if (m_hasParameter) at += writeTlv(out + at, 0x81, m_parameter.ptr(), m_parameter.size());
    return at + writeByte(out + at, 0x83, m_reference);
}

// Strict reading of the card's templates.
namespace {

struct Span {
    const unsigned char* p = nullptr;
    std::size_t n = 0;
};

// One tag of up to three bytes; 0 when none can be read.
std::size_t readTag(const unsigned char* p, std::size_t n, uint32_t& tag) {
    if (n == 0) return 0;
    tag = p[0];
    if ((p[0] & 0x1F) != 0x1F) return 1;
    std::size_t at = 1;
    while (at < n && at < 3) {
        tag = tag << 8 | p[at];
        if ((p[at++] & 0x80) == 0) return at;
    }
    return 0;
}

// Tag, length and value within n bytes.
bool readTlv(const unsigned char* p, std::size_t n, std::size_t& at, uint32_t& tag, Span& value) {
    const std::size_t t = readTag(p + at, n - at, tag);
    if (t == 0) return false;
    const std::size_t lengthSize = iso7816::BerLength::encodedSize(p + at + t, n - at - t);
    if (lengthSize == 0) return false;
    const iso7816::BerLength length(p + at + t, lengthSize);
    const std::size_t start = at + t + lengthSize;
    if (length.value > n - start) return false;
    value = {p + start, static_cast<std::size_t>(length.value)};
    at = start + value.n;
    return true;
}

// A declared child: its fixed length (0: any length), and whether it must be there.
struct Rule {
    uint32_t tag;
    std::size_t fixed;
    bool required;
};

// Children that each appear at most once, all declared and of their length (a fixed-length child
// may also come empty); the required ones present.
std::optional<std::map<uint32_t, Span>> readChildren(const unsigned char* p, std::size_t n,
                                                     const std::vector<Rule>& rules) {
    std::map<uint32_t, Span> seen;
    std::size_t at = 0;
    while (at < n) {
        uint32_t tag = 0;
        Span value;
        if (!readTlv(p, n, at, tag, value)) return std::nullopt;
        const Rule* rule = nullptr;
        for (const Rule& r : rules)
            if (r.tag == tag) rule = &r;
        if (!rule || seen.count(tag)) return std::nullopt;
        if (rule->fixed && value.n != 0 && value.n != rule->fixed) return std::nullopt;
        seen[tag] = value;
    }
    for (const Rule& r : rules)
        if (r.required && !seen.count(r.tag)) return std::nullopt;
    return seen;
}

// The children of a template with the expected tag, read from just after its length field up to
// the end of the input.
std::optional<std::map<uint32_t, Span>> readTemplate(const unsigned char* p, std::size_t n, uint32_t expected,
                                                     const std::vector<Rule>& rules) {
    uint32_t tag = 0;
    const std::size_t t = readTag(p, n, tag);
    if (t == 0 || tag != expected) return std::nullopt;
    const std::size_t lengthSize = iso7816::BerLength::encodedSize(p + t, n - t);
    if (lengthSize == 0) return std::nullopt;
    return readChildren(p + t + lengthSize, n - t - lengthSize, rules);
}

uint8_t byteOf(const Span& s) {
    return s.n ? s.p[0] : 0;
}

}  // namespace

std::unique_ptr<CredentialPinStatus> CredentialPinStatus::fromEncoded(const Buffer& data) {
    if (data.size() < 2) return nullptr;
    const uint16_t pinTag = static_cast<uint16_t>(data[0] << 8 | data[1]);
    Buffer copy(data);
    copy[1] = 0x71;
    const auto outer = readTemplate(copy.ptr(), copy.size(), 0x7F71,
                                    {{0x80, 1, true}, {0x83, 1, true}, {0x86, 0, true}, {0x90, 1, true},
                                     {0x91, 1, true}, {0xA1, 0, true}});
    if (!outer) return nullptr;
    const Span a1 = outer->at(0xA1);
    const auto sizes = readChildren(a1.p, a1.n, {{0x83, 1, true}, {0x84, 1, true}, {0x85, 0, false}});
    if (!sizes) return nullptr;
    return std::make_unique<CredentialPinStatus>(pinTag, byteOf(outer->at(0x91)), byteOf(sizes->at(0x83)),
                                                 byteOf(sizes->at(0x84)));
}

std::unique_ptr<CredentialBioStatus> CredentialBioStatus::fromEncoded(const Buffer& data) {
    if (data.size() < 2) return nullptr;
    const uint16_t bioTag = static_cast<uint16_t>(data[0] << 8 | data[1]);
    const auto children = readTemplate(
        data.ptr(), data.size(), 0x7F78,
        {{0x80, 1, true}, {0x83, 1, true}, {0x86, 0, true}, {0x90, 1, true}, {0x5F01, 1, true}, {0x9F17, 1, true},
         {0x91, 1, true}, {0x41, 1, true}, {0x42, 2, true}, {0x43, 2, true}, {0x46, 2, true}, {0x47, 2, true}});
    if (!children) return nullptr;
    return std::make_unique<CredentialBioStatus>(bioTag, byteOf(children->at(0x91)), byteOf(children->at(0x9F17)));
}

std::unique_ptr<PublicKeyElement> PublicKeyElement::fromEncoded(Buffer&& data) {
    const Buffer input(std::move(data));
    const auto children =
        readTemplate(input.ptr(), input.size(), 0x7F49, {{0x81, 0, false}, {0x82, 0, false}, {0x86, 0, false}});
    if (!children) return nullptr;
    const bool n = children->count(0x81), e = children->count(0x82), q = children->count(0x86);
    auto element = std::make_unique<PublicKeyElement>();
    if (n && e && !q) {
        const Span m = children->at(0x81), x = children->at(0x82);
        if (m.n == 0 || x.n == 0) return nullptr;
        element->m_modulus.assign(m.p, m.n);
        element->m_exponent.assign(x.p, x.n);
        return element;
    }
    if (q && !n && !e) {
        const Span pt = children->at(0x86);
        if (pt.n == 0) return nullptr;
        element->m_point.assign(pt.p, pt.n);
        return element;
    }
    return nullptr;
}

const char* PublicKeyElement::curveForPoint(std::size_t length) {
    switch (length) {
        case 57: return "secp224r1";
        case 65: return "prime256v1";
        case 97: return "secp384r1";
        case 127:
        case 129:
        case 131:
        case 133: return "secp521r1";
        default: return nullptr;
    }
}

Buffer PublicKeyElement::normalisedPoint() const {
    const std::size_t n = m_point.size();
    if (!curveForPoint(n)) return Buffer();
    if (n != 127 && n != 129 && n != 131) return m_point;
    // 04 || X || Y with coordinates shorter than 66 bytes: each padded on the left.
    const std::size_t half = (n - 1) / 2;
    Buffer out(133);
    out[0] = m_point[0];
    std::memcpy(out.ptr() + 1 + (66 - half), m_point.ptr() + 1, half);
    std::memcpy(out.ptr() + 67 + (66 - half), m_point.ptr() + 1 + half, half);
    return out;
}

std::unique_ptr<crypto::RSAPublicKey> PublicKeyElement::asRsaPublicKey() const {
    if (!isRsaPublicKey()) return nullptr;
    try {
        return crypto::RSAPublicKey::create(m_modulus, m_exponent);
    } catch (...) {
        return nullptr;
    }
}

std::unique_ptr<crypto::ECPublicKey> PublicKeyElement::asEccPublicKey() const {
    const char* name = curveForPoint(m_point.size());
    if (!isEccPublicKey() || !name) return nullptr;
    try {
        const auto curve = crypto::CurveDB::lookup(name);
        if (!curve) return nullptr;
        auto key = crypto::ECPublicKey::create(*curve, crypto::ECPoint::create(normalisedPoint()));
        if (!key || key->empty()) return nullptr;
        return key;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace chipcore::veritra
