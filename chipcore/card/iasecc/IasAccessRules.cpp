#include "chipcore/card/iasecc/IasAccessRules.h"

#include "chipcore/card/iasecc/AccessConditions.h"
#include "chipcore/card/iasecc/SdoTlv.h"

namespace chipcore::ias {

using datamodel::AccessCondition;
using datamodel::bitOf;
using datamodel::KeyOperation;
using datamodel::OperationValue;
using Bytes = IasAccessRules::Bytes;

namespace {

constexpr uint8_t kAdministrator = 6;
constexpr uint8_t kNothing = 7;

bool isAlways(const AccessCondition& c) {
    return c.acByte == AccessCondition::always.acByte;
}
bool isNever(const AccessCondition& c) {
    return c.acByte == AccessCondition::never.acByte;
}

// A key rule under construction: AM byte and an SC byte per bit.
struct KeyRule {
    uint8_t am = 0;
    std::array<uint8_t, 8> sc{};
    void set(uint8_t bit, uint8_t value) {
        am |= bit;
        sc[static_cast<std::size_t>(__builtin_ctz(bit))] = value;
    }
    DecodedRule decoded() const { return DecodedRule{am, sc}; }
};

}  // namespace

void ACFileBuilder::clear() {
    m_am = 0;
    for (uint8_t& s : m_sc) s = 0;
}

int ACFileBuilder::slot(uint8_t bit) {
    for (int i = 0; i < 6; ++i)
        if (kMasks[i] == bit) return i;
    return -1;
}

void ACFileBuilder::set(uint8_t bit, uint8_t value) {
    const int i = slot(bit);
    if (i < 0) return;
    m_am |= bit;
    m_sc[i] = value;
}

uint8_t ACFileBuilder::sc(uint8_t bit) const {
    const int i = slot(bit);
    return i < 0 ? 0 : m_sc[i];
}

void ACFileBuilder::drop(uint8_t bit) {
    const int i = slot(bit);
    m_am &= static_cast<uint8_t>(~bit);
    if (i >= 0) m_sc[i] = 0;
}

bool ACFileBuilder::simplify(ACFileBuilder& other) {
    bool moved = false;
    for (uint8_t bit : kMasks) {
        if (!other.has(bit)) continue;
        const uint8_t theirs = other.sc(bit);
        if (!has(bit)) {
            set(bit, theirs);
        } else {
            const uint8_t mine = sc(bit);
            if (mine != 0 && theirs != 0 && mine != theirs) continue;  // both ways stay
            set(bit, (mine == 0 || theirs == 0) ? 0x00 : mine);
        }
        other.drop(bit);
        moved = true;
    }
    return moved;
}

std::vector<uint8_t> ACFileBuilder::encode() const {
    return EFAccessConditions(m_am, sc(0x40), sc(0x20), sc(0x10), sc(0x08), sc(0x02), sc(0x01)).encode();
}

std::optional<uint8_t> IasAccessRules::getSE(uint8_t credentialId) const {
    if (credentialId == 0) return 0;
    if (!m_credentials) return std::nullopt;
    auto it = m_credentials->find(credentialId);
    // An SC byte holds the SE in its low four bits: a larger number would name another condition.
    if (it == m_credentials->end() || !it->second || it->second->getSE() == 0 || it->second->getSE() > 0x0F)
        return std::nullopt;
    return it->second->getSE();
}

std::optional<uint8_t> IasAccessRules::getUserSE() const {
    const datamodel::Credential* user = datamodel::getUserPinCredential(m_credentials);
    if (!user || user->getCredentialID() == 0) return 0;
    return getSE(user->getCredentialID());
}

std::optional<uint8_t> IasAccessRules::getAdminSE() const {
    const datamodel::Credential* admin = datamodel::getAdminKeyCredential(m_credentials);
    if (!admin) admin = datamodel::getAdminPinCredential(m_credentials);
    if (!admin) return 255;
    if (admin->getCredentialID() == 0) return 0;
    return getSE(admin->getCredentialID());
}

std::optional<uint8_t> IasAccessRules::getUserAc() const {
    if (!datamodel::getUserPinCredential(m_credentials)) return 0xFF;
    const auto se = getUserSE();
    if (!se) return std::nullopt;
    return static_cast<uint8_t>(0x10 | *se);
}

std::optional<uint8_t> IasAccessRules::getAdminAc() const {
    if (!datamodel::getAdminKeyCredential(m_credentials) && !datamodel::getAdminPinCredential(m_credentials))
        return 0xFF;
    const auto se = getAdminSE();
    if (!se) return std::nullopt;
    return static_cast<uint8_t>(0x30 | *se);
}

std::optional<uint8_t> IasAccessRules::adminScByte() const {
    if (!datamodel::getAdminKeyCredential(m_credentials) && !datamodel::getAdminPinCredential(m_credentials))
        return 0xFF;
    const auto se = getAdminSE();
    if (!se) return std::nullopt;
    return static_cast<uint8_t>(0x30 + *se);
}

std::optional<Bytes> IasAccessRules::fileRules(const AccessCondition* first, uint8_t firstBit,
                                               const AccessCondition* second, uint8_t secondBit,
                                               const AccessCondition& deletion, bool dir) const {
    ACFileBuilder m, a, d;
    struct Entry {
        const AccessCondition* condition;
        uint8_t bit;
    };
    const Entry entries[] = {{first, firstBit}, {second, secondBit}, {&deletion, 0x40}};
    for (const Entry& e : entries) {
        if (!e.condition) continue;
        const AccessCondition& c = *e.condition;
        const bool isDeletion = e.bit == 0x40;
        if (c.acByte == kAdministrator) {
            const auto admin = adminScByte();
            if (!admin) return std::nullopt;
            d.set(e.bit, *admin);
            continue;
        }
        if (isAlways(c)) {
            m.set(e.bit, 0x00);
            continue;
        }
        if (isNever(c)) {
            m.set(e.bit, 0xFF);
        } else if (c.acByte != kNothing) {
            const auto s = c.credentialID != 0 ? getSE(c.credentialID)
                           : dir               ? std::optional<uint8_t>(0)
                                               : getUserSE();
            if (!s) return std::nullopt;
            m.set(e.bit, static_cast<uint8_t>(0x10 + *s));
            if (c.credentialAltID != 0 && c.credentialAltID != c.credentialID) {
                const auto own = getSE(c.credentialID);
                const auto alt = getSE(c.credentialAltID);
                if (!own || !alt) return std::nullopt;
                if (*own != *alt) a.set(e.bit, static_cast<uint8_t>(0x10 + *alt));
            }
        }
        if (isDeletion) {
            // The administrator may delete as well, where its security environment is known (the
            // profile's own administrator key has none): without it the user's rule stands alone
            // rather than the file not being made at all.
            if (const auto admin = adminScByte()) d.set(0x40, *admin);
        }
    }
    m.set(0x20, 0xFF);
    m.set(0x10, 0xFF);
    m.set(0x08, 0xFF);
    if (!a.isEmpty()) {
        a.simplify(d);
        m.simplify(a);
    } else {
        m.simplify(d);
    }
    Bytes out = m.encode();
    for (const ACFileBuilder* r : {&a, &d}) {
        if (r->isEmpty()) continue;
        const Bytes b = r->encode();
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

std::optional<Bytes> IasAccessRules::getAccessCondition(const datamodel::FileAccessConditions& c) const {
    return fileRules(&c.read, 0x01, &c.update, 0x02, c.deletion, false);
}

std::optional<Bytes> IasAccessRules::getAccessCondition(const datamodel::DirAccessConditions& c) const {
    return fileRules(&c.createEF, 0x02, nullptr, 0, c.deletion, true);
}

namespace {

// The shared steps of the key rules: "set b from C" and the alternative step.
class KeyRules {
public:
    explicit KeyRules(const IasAccessRules& rules) : m_rules(rules) { m_alt.am = 0x80; }

    // cs(C): the SE of C's credential, 0 for ID 0.
    std::optional<uint8_t> cs(const AccessCondition& c) const { return m_rules.getSE(c.credentialID); }

    bool alternative(uint8_t bit, const AccessCondition& c) {
        if (c.credentialAltID == 0 || c.credentialAltID == c.credentialID) return true;
        const auto own = cs(c);
        const auto alt = m_rules.getSE(c.credentialAltID);
        if (!own || !alt) return false;
        if (*own != *alt) m_alt.set(bit, static_cast<uint8_t>(0x10 + *alt));
        return true;
    }

    bool setFrom(uint8_t bit, const AccessCondition& c) {
        if (isAlways(c)) {
            main.set(bit, 0x00);
            return true;
        }
        if (isNever(c)) {
            main.set(bit, 0xFF);
            return true;
        }
        if ((c.acByte & 0x0F) == kNothing) return true;
        const auto s = cs(c);
        if (!s) return false;
        main.set(bit, static_cast<uint8_t>(0x10 + *s));
        return alternative(bit, c);
    }

    // The read step: the alternative rule only, for a condition that names a credential.
    bool read(const AccessCondition& c) {
        if (isAlways(c) || isNever(c) || (c.acByte & 0x0F) == kNothing) return true;
        return alternative(0x01, c);
    }

    Bytes encode(RuleKind kind) const {
        std::vector<DecodedRule> rules{main.decoded()};
        if (m_alt.am & 0x7F) rules.push_back(m_alt.decoded());
        return encodeAccessRules(kind, rules);
    }

    KeyRule main;

private:
    const IasAccessRules& m_rules;
    KeyRule m_alt;
};

bool holds(const datamodel::OperationSet& p, OperationValue op) {
    return p.test(bitOf(op));
}

}  // namespace

std::optional<Bytes> IasAccessRules::privateKeyRules(const datamodel::PrivateKeyObject* key, bool rsa) const {
    if (!key) return std::nullopt;
    KeyRules r(*this);
    r.main.am = 0x80;
    const auto ops = key->getKeyOperations();
    const bool sign = ops.test(bitOf(KeyOperation::Sign));
    const bool nonRepudiation = ops.test(bitOf(KeyOperation::NonRepudiation));
    const bool confidential =
        rsa ? ops.test(bitOf(KeyOperation::Decipher)) || ops.test(bitOf(KeyOperation::KeyDecipher))
            : ops.test(bitOf(KeyOperation::Derive));
    if (sign || nonRepudiation || confidential) {
        const uint8_t id = key->getDefaultCredentialId();
        const auto se = getSE(id);
        if (!se) return std::nullopt;
        const uint8_t t = id == 0 ? 0x00 : static_cast<uint8_t>(0x10 + *se);
        if (sign) r.main.set(0x20, t);
        if (nonRepudiation) r.main.set(0x40, t);
        if (confidential) r.main.set(0x10, t);
    }
    const auto rules = key->getAccessConditionRules();
    bool updateSeen = false;
    for (const auto& rule : rules) {
        const auto p = rule.getOperations();
        const AccessCondition c = rule.getAccessCondition();
        if (holds(p, OperationValue::Read) && !r.read(c)) return std::nullopt;
        if (holds(p, OperationValue::Update) || holds(p, OperationValue::Delete)) {
            updateSeen = true;
            if (!r.setFrom(0x02, c)) return std::nullopt;
        }
        if (!key->isCardGenerated())
            r.main.set(0x08, 0xFF);
        else if (!r.setFrom(0x08, c))
            return std::nullopt;
        if (holds(p, OperationValue::PsoCds) && !r.setFrom(0x40, c)) return std::nullopt;
        if (holds(p, OperationValue::PsoDecipher) && !r.setFrom(0x10, c)) return std::nullopt;
        if (holds(p, OperationValue::IntAuth) && !r.setFrom(0x20, c)) return std::nullopt;
    }
    const bool needsU = rules.empty() || !updateSeen;
    std::optional<uint8_t> u = 0x00;
    if (needsU && key->isPrivate()) {
        const auto se = getUserSE();
        if (!se) return std::nullopt;
        u = static_cast<uint8_t>(0x10 + *se);
    }
    r.main.set(0x01, 0x00);
    if (rules.empty()) {
        r.main.set(0x02, *u);
        r.main.set(0x08, *u);
    } else if (!updateSeen) {
        r.main.set(0x02, *u);
    }
    return r.encode(rsa ? RuleKind::RsaPrivateKey : RuleKind::EcPrivateKey);
}

std::optional<Bytes> IasAccessRules::publicKeyRules(const datamodel::PublicKeyObject* key, bool rsa) const {
    if (!key) return std::nullopt;
    KeyRules r(*this);
    r.main.am = 0xC0;
    r.main.set(0x40, 0xFF);
    bool updateSeen = false, executeSeen = false;
    for (const auto& rule : key->getAccessConditionRules()) {
        const auto p = rule.getOperations();
        const AccessCondition c = rule.getAccessCondition();
        if (holds(p, OperationValue::Read) && !r.read(c)) return std::nullopt;
        if (holds(p, OperationValue::Update) || holds(p, OperationValue::Delete)) {
            updateSeen = true;
            if (!r.setFrom(0x02, c)) return std::nullopt;
        }
        if (holds(p, OperationValue::Execute)) {
            executeSeen = true;
            if (!r.setFrom(0x08, c)) return std::nullopt;
        }
        if (holds(p, OperationValue::PsoVerify) && !r.setFrom(0x40, c)) return std::nullopt;
        if (rsa && holds(p, OperationValue::ExtAuth) && !r.setFrom(0x20, c)) return std::nullopt;
    }
    uint8_t u = 0x00;
    if ((!updateSeen || !executeSeen) && key->isPrivate()) {
        const auto se = getUserSE();
        if (!se) return std::nullopt;
        u = static_cast<uint8_t>(0x10 + *se);
    }
    r.main.set(0x01, 0x00);
    if (!updateSeen) r.main.set(0x02, u);
    if (!executeSeen) r.main.set(0x08, u);
    return r.encode(rsa ? RuleKind::RsaPublicKey : RuleKind::EcPublicKey);
}

std::optional<Bytes> IasAccessRules::getAccessCondition(const datamodel::RsaPrivateKeyObject* key) const {
    return privateKeyRules(key, true);
}

std::optional<Bytes> IasAccessRules::getAccessCondition(const datamodel::EcPrivateKeyObject* key) const {
    return privateKeyRules(key, false);
}

std::optional<Bytes> IasAccessRules::getAccessCondition(const datamodel::RsaPublicKeyObject* key) const {
    return publicKeyRules(key, true);
}

std::optional<Bytes> IasAccessRules::getAccessCondition(const datamodel::EcPublicKeyObject* key) const {
    return publicKeyRules(key, false);
}

namespace {

bool acceptedPair(uint8_t read, uint8_t update) {
    switch (read) {
        case 0x00:
        case 0x02:
            return update == 0x00 || update == 0x02 || update == kAdministrator;
        case kAdministrator:
            return update == kAdministrator;
        case 0xFF:
            return update == 0x02;
        default:
            return false;
    }
}

// 8C n rules 9C n rules: the same rules for contact and contactless.
Bytes securityAttributes(const Bytes& rules) {
    Bytes out;
    sdotlv::append(out, {0x8C}, rules);
    sdotlv::append(out, {0x9C}, rules);
    return out;
}

}  // namespace

bool IasAccessRules::buildEFControlProperties(const datamodel::FileAccessConditions& conditions,
                                              const datamodel::CardPath& path, uint16_t size,
                                              Bytes& out) const {
    if (!acceptedPair(conditions.read.acByte, conditions.update.acByte)) return false;
    const auto rules = getAccessCondition(conditions);
    if (!rules) return false;
    const Bytes attributes = securityAttributes(*rules);
    const auto l = static_cast<uint8_t>(attributes.size());
    Bytes fcp = {0x62,
                 static_cast<uint8_t>(l + 15),
                 0x80,
                 0x02,
                 static_cast<uint8_t>(size >> 8),
                 static_cast<uint8_t>(size),
                 0x82,
                 0x01,
                 0x01,
                 0x83,
                 0x02,
                 static_cast<uint8_t>(path.id >> 8),
                 static_cast<uint8_t>(path.id),
                 0x88,
                 0x00,
                 0xA1,
                 l};
    fcp.insert(fcp.end(), attributes.begin(), attributes.end());
    out = std::move(fcp);
    return true;
}

bool IasAccessRules::buildDFControlProperties(const datamodel::DirAccessConditions& conditions,
                                              const datamodel::CardPath& path, Bytes& out) const {
    const auto rules = getAccessCondition(conditions);
    if (!rules) return false;
    const Bytes attributes = securityAttributes(*rules);
    const auto l = static_cast<uint8_t>(attributes.size());
    Bytes fcp = {0x62,
                 static_cast<uint8_t>(l + 9),
                 0x82,
                 0x01,
                 0x38,
                 0x83,
                 0x02,
                 static_cast<uint8_t>(path.id >> 8),
                 static_cast<uint8_t>(path.id),
                 0xA1,
                 l};
    fcp.insert(fcp.end(), attributes.begin(), attributes.end());
    out = std::move(fcp);
    return true;
}

std::optional<IasFcp> decodeFcp(const uint8_t* p, std::size_t n) {
    auto c = sdotlv::readTemplate(0x62, p, n,
                                  {{0x80, false}, {0x82, true}, {0x83, true}, {0x88, false}, {0xA1, true}});
    if (!c) return std::nullopt;
    const auto& descriptor = c->at(0x82);
    const auto& fid = c->at(0x83);
    if (descriptor.size() != 1 || fid.size() != 2) return std::nullopt;
    IasFcp out;
    out.df = descriptor.ptr()[0] == 0x38;
    if (!out.df && descriptor.ptr()[0] != 0x01) return std::nullopt;
    out.fid = static_cast<uint16_t>((fid.ptr()[0] << 8) | fid.ptr()[1]);
    auto size = c->find(0x80);
    if (out.df != (size == c->end())) return std::nullopt;
    if (!out.df) {
        if (size->second.size() != 2) return std::nullopt;
        out.size = static_cast<uint16_t>((size->second.ptr()[0] << 8) | size->second.ptr()[1]);
    }
    const auto& a1 = c->at(0xA1);
    auto attributes = sdotlv::readChildren(a1.ptr(), a1.size(), {{0x8C, true}, {0x9C, false}});
    if (!attributes) return std::nullopt;
    out.acContact = attributes->at(0x8C).data();
    if (auto it = attributes->find(0x9C); it != attributes->end()) out.acContactless = it->second.data();
    return out;
}

}  // namespace chipcore::ias
