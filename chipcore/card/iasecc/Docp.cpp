#include "chipcore/card/iasecc/Docp.h"

#include "chipcore/card/iasecc/SdoTlv.h"
#include "chipcore/core/IntBuffer.h"

namespace chipcore::ias {

using sdotlv::Buffer;
using sdotlv::Children;
using sdotlv::lengthSize;
using sdotlv::tlvSize;
using sdotlv::writeTlv;

namespace {

constexpr int kSdoAuthentication = 0xBF8000;
constexpr int kSdoPrivate = 0xBF9000;
constexpr int kSdoPublic = 0xBFA000;

std::string upperHex(const Buffer& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (uint8_t c : b) {
        s.push_back(digits[c >> 4]);
        s.push_back(digits[c & 0x0F]);
    }
    return s;
}

// A one-byte child: empty keeps the default, any size but 0 and 1 refuses.
bool byteValue(const Children& c, int tag, uint8_t& out) {
    auto it = c.find(tag);
    if (it == c.end() || it->second.empty()) return true;
    if (it->second.size() != 1) return false;
    out = it->second.ptr()[0];
    return true;
}

bool shortValue(const Children& c, int tag, uint16_t& out) {
    auto it = c.find(tag);
    if (it == c.end() || it->second.empty()) return true;
    if (it->second.size() != 2) return false;
    out = static_cast<uint16_t>((it->second.ptr()[0] << 8) | it->second.ptr()[1]);
    return true;
}

DOCP::Bytes bytesOf(const Children& c, int tag) {
    auto it = c.find(tag);
    return it == c.end() ? DOCP::Bytes() : it->second.data();
}

// The common children of A0: name, uses, length and A1.
bool commonA0(const Children& c, std::string& name, uint16_t& maxUses, uint16_t& remainingUses,
              int16_t& length, DOCP::Bytes& contact, DOCP::Bytes& contactless) {
    if (auto it = c.find(0x54); it != c.end()) name = upperHex(it->second);
    uint16_t l = static_cast<uint16_t>(length);
    if (!shortValue(c, 0x9C, maxUses) || !shortValue(c, 0x9D, remainingUses) || !shortValue(c, 0x80, l))
        return false;
    length = static_cast<int16_t>(l);
    const Buffer& a1 = c.at(0xA1);
    return DOCP::parseA1Tag(a1.ptr(), a1.size(), contact, contactless);
}

// 70 { BF cl id { A0 [A5] [85] } }, read with the class replaced by the class bits of the kind
// (classMask; 0 puts 0x80 in its place) and the identifier by 00, so that the SDO tag must read
// expectedTag; the original class and identifier in cls and id.
std::optional<Children> readSdo(const uint8_t* p, std::size_t n, uint8_t classMask, int expectedTag,
                                uint8_t& cls, uint8_t& id) {
    if (p == nullptr || n < 5 || p[1] >= 0x80) return std::nullopt;
    cls = p[3];
    id = p[4];
    Buffer copy(p, n);
    copy.ptr()[3] = classMask == 0 ? 0x80 : static_cast<uint8_t>(cls & classMask);
    copy.ptr()[4] = 0x00;
    auto outer = sdotlv::readTemplate(0x70, copy.ptr(), copy.size(), {{expectedTag, true}});
    if (!outer) return std::nullopt;
    const Buffer& sdo = outer->at(expectedTag);
    return sdotlv::readChildren(sdo.ptr(), sdo.size(), {{0xA0, true}, {0xA5, false}, {0x85, false}});
}

}  // namespace

DOCP::DOCP(uint8_t objectClass, uint8_t objId, std::string objectName, uint8_t maxNumberTries,
           uint8_t remainingTries, uint16_t maxNumberOfUses, uint16_t remainingUsages,
           uint8_t nonRepudiationFlag, int16_t objectLength, uint8_t lifeCycle, Bytes acContact,
           Bytes acContactless, Bytes issuerDiscretionaryBer, Bytes issuerDiscretionaryNonBer)
    : objectClass(objectClass),
      objId(objId),
      objectName(std::move(objectName)),
      maxNumberTries(maxNumberTries),
      remainingTries(remainingTries),
      maxNumberOfUses(maxNumberOfUses),
      remainingUsages(remainingUsages),
      nonRepudiationFlag(nonRepudiationFlag),
      objectLength(objectLength),
      lifeCycle(lifeCycle),
      acContact(std::move(acContact)),
      acContactless(std::move(acContactless)),
      issuerDiscretionaryBer(std::move(issuerDiscretionaryBer)),
      issuerDiscretionaryNonBer(std::move(issuerDiscretionaryNonBer)) {}

bool DOCP::parseA1Tag(const uint8_t* p, std::size_t n, Bytes& contact, Bytes& contactless) {
    auto c = sdotlv::readChildren(p, n, {{0x8C, false}, {0x9C, false}});
    if (!c) return false;
    if (c->count(0x8C)) contact = bytesOf(*c, 0x8C);
    if (c->count(0x9C)) contactless = bytesOf(*c, 0x9C);
    return true;
}

std::size_t DOCP::computeA1ContentSize() const {
    std::size_t n = 0;
    if (!acContact.empty()) n += tlvSize(1, acContact.size());
    if (!acContactless.empty()) n += tlvSize(1, acContactless.size());
    return n;
}

std::size_t DOCP::computeA1Size() const {
    return tlvSize(1, computeA1ContentSize());
}

std::size_t DOCP::encodedA1Value(uint8_t* out) const {
    const std::size_t content = computeA1ContentSize();
    std::size_t at = 0;
    out[at++] = 0xA1;
    at += sdotlv::writeLength(out + at, content);
    if (!acContact.empty()) at += writeTlv(out + at, {0x8C}, acContact.data(), acContact.size());
    if (!acContactless.empty()) at += writeTlv(out + at, {0x9C}, acContactless.data(), acContactless.size());
    return at;
}

std::size_t DOCP::keyA0ContentSize(bool privateKey) const {
    std::size_t n = 0;
    if (!objectName.empty()) n += tlvSize(1, objectName.size());
    if (maxNumberOfUses != 0) n += 4;
    if (remainingUsages != 0) n += 4;
    n += computeA1Size();
    n += privateKey ? 7 : 4;
    if (!issuerDiscretionaryBer.empty()) n += tlvSize(1, issuerDiscretionaryBer.size());
    if (!issuerDiscretionaryNonBer.empty()) n += tlvSize(1, issuerDiscretionaryNonBer.size());
    return n;
}

std::size_t DOCP::keyEncodedSize(bool privateKey) const {
    const std::size_t a0 = tlvSize(1, keyA0ContentSize(privateKey));
    const std::size_t sdo = tlvSize(3, a0);
    return tlvSize(1, sdo);
}

std::size_t DOCP::keyEncoded(bool privateKey, uint8_t* out) const {
    const std::size_t contentSize = keyA0ContentSize(privateKey);
    std::vector<uint8_t> content(contentSize);
    uint8_t* c = content.data();
    std::size_t at = 0;
    if (!objectName.empty())
        at +=
            writeTlv(c + at, {0x54}, reinterpret_cast<const uint8_t*>(objectName.data()), objectName.size());
    if (maxNumberOfUses != 0) {
        const uint8_t v[] = {static_cast<uint8_t>(maxNumberOfUses >> 8),
                             static_cast<uint8_t>(maxNumberOfUses)};
        at += writeTlv(c + at, {0x9C}, v, 2);
    }
    if (remainingUsages != 0) {
        const uint8_t v[] = {static_cast<uint8_t>(remainingUsages >> 8),
                             static_cast<uint8_t>(remainingUsages)};
        at += writeTlv(c + at, {0x9D}, v, 2);
    }
    if (privateKey) at += writeTlv(c + at, {0x9E}, &nonRepudiationFlag, 1);
    const auto length = static_cast<uint16_t>(objectLength);
    const uint8_t l[] = {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    at += writeTlv(c + at, {0x80}, l, 2);
    at += encodedA1Value(c + at);
    if (!issuerDiscretionaryBer.empty())
        at += writeTlv(c + at, {0xA5}, issuerDiscretionaryBer.data(), issuerDiscretionaryBer.size());
    if (!issuerDiscretionaryNonBer.empty())
        at += writeTlv(c + at, {0x85}, issuerDiscretionaryNonBer.data(), issuerDiscretionaryNonBer.size());

    const Buffer a0 = sdotlv::tlv({0xA0}, content.data(), at);
    const Buffer sdo = sdotlv::tlv({0xBF, objectClass, objId}, a0);
    return writeTlv(out, {0x70}, sdo.ptr(), sdo.size());
}

bool DOCPAuthenticationObject::parseA0(const uint8_t* p, std::size_t n, uint8_t objectClass,
                                       std::string& name, uint8_t& maxNumberTries, uint8_t& remainingTries,
                                       uint16_t& maxNumberOfUses, uint16_t& remainingUsages,
                                       int16_t& objectLength, uint8_t& lifeCycle, Bytes& acContact,
                                       Bytes& acContactless) {
    auto c = sdotlv::readChildren(p, n,
                                  {{0x54, false},
                                   {0x9A, true},
                                   {0x9B, true},
                                   {0x9C, false},
                                   {0x9D, false},
                                   {0x8A, false},
                                   {0x80, objectClass != 0x81},
                                   {0xA1, true}});
    if (!c) return false;
    // An empty counter is not counted.
    const Buffer& max = c->at(0x9A);
    const Buffer& left = c->at(0x9B);
    if (max.size() > 1 || left.size() > 1) return false;
    maxNumberTries = max.empty() ? 0xFF : max.ptr()[0];
    remainingTries = left.empty() ? 0xFF : left.ptr()[0];
    if (!max.empty() && !left.empty() && maxNumberTries == 0 && remainingTries == 0)
        maxNumberTries = remainingTries = 0xFF;
    if (!byteValue(*c, 0x8A, lifeCycle)) return false;
    return commonA0(*c, name, maxNumberOfUses, remainingUsages, objectLength, acContact, acContactless);
}

std::unique_ptr<DOCPAuthenticationObject> DOCPAuthenticationObject::fromEncoded(const uint8_t* p,
                                                                                std::size_t n) {
    uint8_t cls = 0, id = 0;
    auto sdo = readSdo(p, n, 0, kSdoAuthentication, cls, id);
    if (!sdo) return nullptr;
    std::string name;
    uint8_t maxTries = 0, tries = 0, lifeCycle = 0;
    uint16_t maxUses = 0xFFFF, uses = 0xFFFF;
    int16_t length = 0;
    Bytes contact, contactless;
    const Buffer& a0 = sdo->at(0xA0);
    if (!parseA0(a0.ptr(), a0.size(), cls, name, maxTries, tries, maxUses, uses, length, lifeCycle, contact,
                 contactless))
        return nullptr;
    return std::make_unique<DOCPAuthenticationObject>(cls, id, name, maxTries, tries, maxUses, uses, 0,
                                                      length, lifeCycle, contact, contactless,
                                                      bytesOf(*sdo, 0xA5), bytesOf(*sdo, 0x85));
}

DOCPPrivateKey::DOCPPrivateKey(uint8_t objectClass, uint8_t objId, std::string objectName,
                               uint8_t maxNumberTries, uint8_t remainingTries, uint16_t maxNumberOfUses,
                               uint16_t remainingUsages, uint8_t nonRepudiationFlag, int16_t objectLength,
                               Bytes acContact, Bytes acContactless, Bytes issuerDiscretionaryBer,
                               Bytes issuerDiscretionaryNonBer)
    : DOCP(objectClass, objId, std::move(objectName), maxNumberTries, remainingTries, maxNumberOfUses,
           remainingUsages, nonRepudiationFlag, objectLength, 0, std::move(acContact),
           std::move(acContactless), std::move(issuerDiscretionaryBer),
           std::move(issuerDiscretionaryNonBer)) {}

bool DOCPPrivateKey::parseA0(const uint8_t* p, std::size_t n, uint8_t, std::string& name,
                             uint16_t& maxNumberOfUses, uint16_t& remainingUsages,
                             uint8_t& nonRepudiationFlag, int16_t& objectLength, Bytes& acContact,
                             Bytes& acContactless) {
    auto c = sdotlv::readChildren(
        p, n, {{0x54, false}, {0x9C, false}, {0x9D, false}, {0x9E, true}, {0x80, true}, {0xA1, true}});
    if (!c || !byteValue(*c, 0x9E, nonRepudiationFlag)) return false;
    return commonA0(*c, name, maxNumberOfUses, remainingUsages, objectLength, acContact, acContactless);
}

std::unique_ptr<DOCPPrivateKey> DOCPPrivateKey::fromEncoded(const uint8_t* p, std::size_t n) {
    uint8_t cls = 0, id = 0;
    auto sdo = readSdo(p, n, 0x90, kSdoPrivate, cls, id);
    if (!sdo) return nullptr;
    std::string name;
    uint16_t maxUses = 0xFFFF, uses = 0xFFFF;
    uint8_t nonRepudiation = 0;
    int16_t length = 0;
    Bytes contact, contactless;
    const Buffer& a0 = sdo->at(0xA0);
    if (!parseA0(a0.ptr(), a0.size(), cls, name, maxUses, uses, nonRepudiation, length, contact, contactless))
        return nullptr;
    return std::make_unique<DOCPPrivateKey>(cls, id, name, 0, 0, maxUses, uses, nonRepudiation, length,
                                            contact, contactless, bytesOf(*sdo, 0xA5), bytesOf(*sdo, 0x85));
}

std::size_t DOCPPrivateKey::computeA0Size() const {
    return tlvSize(1, computeA0ContentSize());
}

std::size_t DOCPPrivateKey::computeBFYYZZSize() const {
    return tlvSize(3, computeA0Size());
}

DOCPRsaPrivateKey::DOCPRsaPrivateKey(uint8_t objId, std::string objectName, uint8_t maxNumberTries,
                                     uint8_t remainingTries, uint16_t maxNumberOfUses,
                                     uint16_t remainingUsages, uint8_t nonRepudiationFlag,
                                     int16_t objectLength, Bytes acContact, Bytes acContactless,
                                     Bytes issuerDiscretionaryBer, Bytes issuerDiscretionaryNonBer)
    : DOCPPrivateKey(0x90, objId, std::move(objectName), maxNumberTries, remainingTries, maxNumberOfUses,
                     remainingUsages, nonRepudiationFlag, objectLength, std::move(acContact),
                     std::move(acContactless), std::move(issuerDiscretionaryBer),
                     std::move(issuerDiscretionaryNonBer)) {}

DOCPEcPrivateKey::DOCPEcPrivateKey(uint8_t objId, std::string objectName, uint8_t maxNumberTries,
                                   uint8_t remainingTries, uint16_t maxNumberOfUses, uint16_t remainingUsages,
                                   uint8_t nonRepudiationFlag, int16_t objectLength, Bytes acContact,
                                   Bytes acContactless, Bytes issuerDiscretionaryBer,
                                   Bytes issuerDiscretionaryNonBer)
    : DOCPPrivateKey(0x92, objId, std::move(objectName), maxNumberTries, remainingTries, maxNumberOfUses,
                     remainingUsages, nonRepudiationFlag, objectLength, std::move(acContact),
                     std::move(acContactless), std::move(issuerDiscretionaryBer),
                     std::move(issuerDiscretionaryNonBer)) {}

DOCPPublicKey::DOCPPublicKey(uint8_t objectClass, uint8_t objId, std::string objectName,
                             uint8_t maxNumberTries, uint8_t remainingTries, uint16_t maxNumberOfUses,
                             uint16_t remainingUsages, uint8_t nonRepudiationFlag, int16_t objectLength,
                             Bytes acContact, Bytes acContactless, Bytes issuerDiscretionaryBer,
                             Bytes issuerDiscretionaryNonBer)
    : DOCP(objectClass, objId, std::move(objectName), maxNumberTries, remainingTries, maxNumberOfUses,
           remainingUsages, nonRepudiationFlag, objectLength, 0, std::move(acContact),
           std::move(acContactless), std::move(issuerDiscretionaryBer),
           std::move(issuerDiscretionaryNonBer)) {}

bool DOCPPublicKey::parseA0(const uint8_t* p, std::size_t n, uint8_t, std::string& name,
                            uint16_t& maxNumberOfUses, uint16_t& remainingUsages, int16_t& objectLength,
                            Bytes& acContact, Bytes& acContactless) {
    auto c =
        sdotlv::readChildren(p, n, {{0x54, false}, {0x9C, false}, {0x9D, false}, {0x80, true}, {0xA1, true}});
    if (!c) return false;
    return commonA0(*c, name, maxNumberOfUses, remainingUsages, objectLength, acContact, acContactless);
}

std::unique_ptr<DOCPPublicKey> DOCPPublicKey::fromEncoded(const uint8_t* p, std::size_t n) {
    uint8_t cls = 0, id = 0;
    auto sdo = readSdo(p, n, 0xA0, kSdoPublic, cls, id);
    if (!sdo) return nullptr;
    std::string name;
    uint16_t maxUses = 0, uses = 0;
    int16_t length = 0;
    Bytes contact, contactless;
    const Buffer& a0 = sdo->at(0xA0);
    if (!parseA0(a0.ptr(), a0.size(), cls, name, maxUses, uses, length, contact, contactless)) return nullptr;
    return std::make_unique<DOCPPublicKey>(cls, id, name, 0, 0, maxUses, uses, 0, length, contact,
                                           contactless, bytesOf(*sdo, 0xA5), bytesOf(*sdo, 0x85));
}

std::size_t DOCPPublicKey::computeA0Size() const {
    return tlvSize(1, computeA0ContentSize());
}

std::size_t DOCPPublicKey::computeBFYYZZSize() const {
    return tlvSize(3, computeA0Size());
}

DOCPRsaPublicKey::DOCPRsaPublicKey(uint8_t objId, std::string objectName, uint8_t maxNumberTries,
                                   uint8_t remainingTries, uint16_t maxNumberOfUses, uint16_t remainingUsages,
                                   uint8_t nonRepudiationFlag, int16_t objectLength, Bytes acContact,
                                   Bytes acContactless, Bytes issuerDiscretionaryBer,
                                   Bytes issuerDiscretionaryNonBer)
    : DOCPPublicKey(0xA0, objId, std::move(objectName), maxNumberTries, remainingTries, maxNumberOfUses,
                    remainingUsages, nonRepudiationFlag, objectLength, std::move(acContact),
                    std::move(acContactless), std::move(issuerDiscretionaryBer),
                    std::move(issuerDiscretionaryNonBer)) {}

DOCPEcPublicKey::DOCPEcPublicKey(uint8_t objId, std::string objectName, uint8_t maxNumberTries,
                                 uint8_t remainingTries, uint16_t maxNumberOfUses, uint16_t remainingUsages,
                                 uint8_t nonRepudiationFlag, int16_t objectLength, Bytes acContact,
                                 Bytes acContactless, Bytes issuerDiscretionaryBer,
                                 Bytes issuerDiscretionaryNonBer)
    : DOCPPublicKey(0xA2, objId, std::move(objectName), maxNumberTries, remainingTries, maxNumberOfUses,
                    remainingUsages, nonRepudiationFlag, objectLength, std::move(acContact),
                    std::move(acContactless), std::move(issuerDiscretionaryBer),
                    std::move(issuerDiscretionaryNonBer)) {}

}  // namespace chipcore::ias
