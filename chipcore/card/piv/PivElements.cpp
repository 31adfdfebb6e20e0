/*
 * Translates between the raw bytes of PIV description objects and plain records that the rest of
 * the program can read. Tagged objects go through a TemplateBuilder: the expected tags are
 * declared first, acceptEncoded checks the bytes against them, and values are taken out only once
 * it has succeeded. The management lists have no tags, so their parsers cut the buffer into
 * entries of fixed length and read by position. The writers turn the records back into bytes
 * without checking any bound, so the caller has to provide encodedSize() bytes beforehand.
 */
#include "chipcore/card/piv/PivElements.h"

#include <stdexcept>
#include <utility>

#include "chipcore/iso7816/tlv/BerLength.h"
#include "chipcore/iso7816/tlv/ByteElement.h"
#include "chipcore/iso7816/tlv/TemplateBuilder.h"

namespace chipcore::piv {

using iso7816::BerTag;
using iso7816::TemplateBuilder;

namespace {

// Reads four bytes from p without a length of its own; the callers' tests on the whole buffer size
// guarantee that they are there. Just the access byte comes from the card, the other two arguments
// are 0.
AccessConditions conditions(const uint8_t* p) {
    AccessConditions c{};
    for (std::size_t i = 0; i < 4; ++i) c[i] = datamodel::AccessCondition(p[i], 0, 0);
    return c;
}

// Writes one access byte per condition, four in all, and returns the position behind them so that
// a caller can go on from there. Anything else a condition holds is not written.
unsigned char* writeConditions(const AccessConditions& c, unsigned char* out) {
    for (const datamodel::AccessCondition& a : c) *out++ = a.acByte;
    return out;
}

// Sets the key class in the key container parser and decides which entries of applet version 0x235
// are kept. The list matches the RSA and EC rows of algorithmRow in the profile code: an
// identifier added there but not here would be classed as symmetric. The 0xFF of an absent key
// answers false.
bool isAsymmetric(int32_t algorithm) {
    switch (algorithm) {
        case 0x05: case 0x06: case 0x07: case 0x0E: case 0x11: case 0x14: case 0x15: case 0x16: return true;
        default: return false;
    }
}

}  // namespace

DiscoveryObjectElement::DiscoveryObjectElement(Buffer aid, uint16_t pinUsagePolicy)
    : pinUsagePolicy(pinUsagePolicy), aid(std::move(aid)) {}

// Both children are mandatory, so a 7E template that lacks the AID or the usage policy is refused
// as a whole rather than filled with defaults.
std::unique_ptr<DiscoveryObjectElement> DiscoveryObjectElement::fromEncoded(const Buffer& encoded) {
    TemplateBuilder t;
    t.topLevelTag(BerTag(0x7E))
        .mandatoryChild(BerTag(0x4F), iso7816::makeOctetString)
        .mandatoryChild(BerTag(0x5F2F), iso7816::makeShortElement);
    if (encoded.empty() || !t.acceptEncoded(encoded.ptr(), encoded.size())) return nullptr;
    Buffer aid = t.moveOctetStringValue(BerTag(0x4F), Buffer());
    const uint16_t policy = t.moveShortValue(BerTag(0x5F2F), 0);
    return std::make_unique<DiscoveryObjectElement>(std::move(aid), policy);
}

std::unique_ptr<DiscoveryObjectInfo> DiscoveryObjectElement::asDiscoveryObject() const {
    auto info = std::make_unique<DiscoveryObjectInfo>();
    info->aid = aid;
    info->pinUsagePolicy = pinUsagePolicy;
    return info;
}

KeyHistoryElement::KeyHistoryElement(uint8_t onCard, uint8_t offCard, std::string url)
    : keysWithOnCardCerts(onCard), keysWithOffCardCerts(offCard), offCardCertUrl(std::move(url)) {
    // Tests the member, because the parameter url has already been moved from at this point.
    if (offCardCertUrl.size() > kMaxUrl) throw std::length_error("key history URL longer than 65535 bytes");
}

// C1 is the one mandatory child. FE is declared so that an object carrying it is accepted, but its
// value is not taken over.
std::unique_ptr<KeyHistoryElement> KeyHistoryElement::fromEncoded(const Buffer& encoded) {
    if (encoded.empty()) return nullptr;
    TemplateBuilder t;
    t.topLevelTag(BerTag(0x53))
        .mandatoryChild(BerTag(0xC1), iso7816::makeByteElement)
        .optionnalChild(BerTag(0xC2), iso7816::makeByteElement)
        .optionnalChild(BerTag(0xF3), iso7816::makeOctetString)
        .optionnalChild(BerTag(0xFE), iso7816::makeByteElement);
    if (!t.acceptEncoded(encoded.ptr(), encoded.size())) return nullptr;
    const uint8_t onCard = t.moveByteValue(BerTag(0xC1), 0);
    const uint8_t offCard = t.moveByteValue(BerTag(0xC2), 0);
    const Buffer url = t.moveOctetStringValue(BerTag(0xF3), Buffer());
    // The parser's lengths stop at two bytes, so the URL always fits.
    return std::make_unique<KeyHistoryElement>(onCard, offCard,
                                               std::string(reinterpret_cast<const char*>(url.ptr()), url.size()));
}

std::unique_ptr<KeyHistoryInfo> KeyHistoryElement::asKeyHistoryInfo() const {
    auto info = std::make_unique<KeyHistoryInfo>();
    info->keysWithOnCardCerts = keysWithOnCardCerts;
    info->keysWithOffCardCerts = keysWithOffCardCerts;
    info->offCardCertUrl = offCardCertUrl;
    return info;
}

// Has to agree byte for byte with what encoded() writes. For a URL of 200 bytes the BER length
// takes two bytes (81 C8), so the sum is 3 + 3 + 1 + 2 + 200 + 2 = 211.
std::size_t KeyHistoryElement::encodedSize() const {
    return 3 + 3 + 1 + iso7816::BerLength(offCardCertUrl.size()).encodedSize() + offCardCertUrl.size() + 2;
}

// Writes the children in fixed order and ends with an empty FE. The result cannot go straight back
// into fromEncoded, which expects the 53 template around it.
std::size_t KeyHistoryElement::encoded(unsigned char* out) const {
    unsigned char* p = out;
    *p++ = 0xC1;
    *p++ = 0x01;
    *p++ = keysWithOnCardCerts;
    *p++ = 0xC2;
    *p++ = 0x01;
    *p++ = keysWithOffCardCerts;
    *p++ = 0xF3;
    p += iso7816::BerLength(offCardCertUrl.size()).encoded(p);
    for (char c : offCardCertUrl) *p++ = static_cast<unsigned char>(c);
    *p++ = 0xFE;
    *p++ = 0x00;
    return static_cast<std::size_t>(p - out);
}

CredentialPinStatus::CredentialPinStatus(uint16_t pinTag, uint8_t pinValueLength, uint8_t remainingTries,
                                         uint8_t tryLimit, uint8_t activationCode)
    : pinValueLength(pinValueLength),
      remainingTries(remainingTries),
      tryLimit(tryLimit),
      pinTag(pinTag),
      activationCode(activationCode) {}

// The status objects differ in the second tag byte alone, so that byte is remembered and then
// overwritten in the working copy, which lets one template accept them all. For 7F 73 the tag kept
// is 0x7F73 while the parser sees 7F 71. The first byte stays as it came and must therefore be 7F.
// Fewer than two bytes are refused before they are indexed.
std::unique_ptr<CredentialPinStatus> CredentialPinStatus::fromEncoded(Buffer& encoded) {
    if (encoded.size() < 2) return nullptr;
    Buffer copy(encoded);
    const uint16_t tag = static_cast<uint16_t>((copy.ptr()[0] << 8) | copy.ptr()[1]);
    copy.ptr()[1] = 0x71;
    TemplateBuilder t;
    t.topLevelTag(BerTag(0x7F71))
        .mandatoryChild(BerTag(0x5F01), iso7816::makeByteElement)
        .mandatoryChild(BerTag(0x9F17), iso7816::makeByteElement)
        .mandatoryChild(BerTag(0x93), iso7816::makeByteElement)
        .optionnalChild(BerTag(0x94), iso7816::makeByteElement);
    if (!t.acceptEncoded(copy.ptr(), copy.size())) return nullptr;
    // C++ does not fix the order in which these arguments are evaluated; it makes no difference
    // here because each call takes a different tag. A missing 94 gives 0.
    return std::make_unique<CredentialPinStatus>(tag, t.moveByteValue(BerTag(0x5F01), 0),
                                                 t.moveByteValue(BerTag(0x9F17), 0), t.moveByteValue(BerTag(0x93), 0),
                                                 t.moveByteValue(BerTag(0x94), 0));
}

CredentialBioStatus::CredentialBioStatus(uint16_t bioTag, uint8_t maxNumberTemplatesLoadable, uint8_t remainingTries,
                                         uint8_t tryLimit, uint8_t bioRefDataLastMatched)
    : maxNumberTemplatesLoadable(maxNumberTemplatesLoadable),
      remainingTries(remainingTries),
      tryLimit(tryLimit),
      bioRefDataLastMatched(bioRefDataLastMatched),
      bioTag(bioTag) {}

// Works like the PIN status parser, with 70 as the second tag byte that the template expects.
std::unique_ptr<CredentialBioStatus> CredentialBioStatus::fromEncoded(Buffer& encoded) {
    if (encoded.size() < 2) return nullptr;
    Buffer copy(encoded);
    const uint16_t tag = static_cast<uint16_t>((copy.ptr()[0] << 8) | copy.ptr()[1]);
    copy.ptr()[1] = 0x70;
    TemplateBuilder t;
    t.topLevelTag(BerTag(0x7F70))
        .mandatoryChild(BerTag(0x5F01), iso7816::makeByteElement)
        .mandatoryChild(BerTag(0x9F17), iso7816::makeByteElement)
        .mandatoryChild(BerTag(0x93), iso7816::makeByteElement)
        .optionnalChild(BerTag(0x41), iso7816::makeByteElement);
    // Declared so that a status with these children is accepted; their values are not kept.
    for (int tagValue = 0x42; tagValue <= 0x48; ++tagValue) t.optionnalChild(BerTag(tagValue), iso7816::makeOctetString);
    if (!t.acceptEncoded(copy.ptr(), copy.size())) return nullptr;
    // A missing 41 gives 0xFF, which keeps it apart from a reported 0.
    return std::make_unique<CredentialBioStatus>(tag, t.moveByteValue(BerTag(0x5F01), 0),
                                                 t.moveByteValue(BerTag(0x9F17), 0), t.moveByteValue(BerTag(0x93), 0),
                                                 t.moveByteValue(BerTag(0x41), 0xFF));
}

ChvManagementInfoElement::ChvManagementInfoElement(std::unique_ptr<ChvManagementInfo> info) : m_info(std::move(info)) {}

// The size alone selects the layout, and any size other than 26 or 21 is refused. Both end up in
// the same 25 policy bytes, so the profile code can use fixed indexes whichever form the card
// sent.
std::unique_ptr<ChvManagementInfoElement> ChvManagementInfoElement::fromEncoded(const Buffer& encoded) {
    const uint8_t* p = encoded.ptr();
    auto info = std::make_unique<ChvManagementInfo>();
    uint8_t trailer = 0;
    if (encoded.size() == 26) {
        for (std::size_t i = 0; i < 25; ++i) info->policyBytes[i] = p[i];
        trailer = p[25];
    } else if (encoded.size() == 21) {
        // Spreads three runs of six bytes to the indexes of the long form: source 0 to 5 stays, 6
        // to 11 goes to 7 to 12, and 12 to 17 goes to 17 to 22. Indexes 6, 13 and 14 have no
        // source here and keep their initial 0.
        for (std::size_t i = 0; i < 6; ++i) {
            info->policyBytes[i] = p[i];
            info->policyBytes[7 + i] = p[6 + i];
            info->policyBytes[17 + i] = p[12 + i];
        }
        // The short form holds a single pair of bytes for two places of the long form, so each is
        // stored twice.
        info->policyBytes[15] = info->policyBytes[23] = p[18];
        info->policyBytes[16] = info->policyBytes[24] = p[19];
        trailer = p[20];
    } else {
        return nullptr;
    }
    // Splits the trailer into its low four bits and three flags; bit 5 is dropped. A trailer of
    // 0xD3 gives the value 3 with all three flags set.
    info->trailerValue = trailer & 0x0F;
    info->trailerBit4 = (trailer & 0x10) != 0;
    info->trailerBit6 = (trailer & 0x40) != 0;
    info->trailerBit7 = (trailer & 0x80) != 0;
    return std::make_unique<ChvManagementInfoElement>(std::move(info));
}

std::size_t ChvManagementInfoElement::encoded(unsigned char* out) const {
    if (!m_info) return 0;
    for (std::size_t i = 0; i < 25; ++i) out[i] = m_info->policyBytes[i];
    // trailerValue has to stay within 0 to 15, as the parser leaves it, since higher bits would
    // land on the flag positions.
    out[25] = static_cast<unsigned char>((m_info->trailerValue & 0xFF) | (m_info->trailerBit4 ? 0x10 : 0) |
                                         (m_info->trailerBit6 ? 0x40 : 0) | (m_info->trailerBit7 ? 0x80 : 0));
    return 26;
}

KeyContainerInfoElement::KeyContainerInfoElement(KeyContainerInfoList list, bool compact)
    : m_compact(compact), m_list(std::move(list)) {}

// An entry is 12 bytes: key reference, algorithm or key class, container type, two big-endian
// words, origin with presence, and four access bytes. An empty buffer passes the size test and
// gives an element with an empty list, not null.
std::unique_ptr<KeyContainerInfoElement> KeyContainerInfoElement::fromEncoded(const Buffer& encoded,
                                                                              PivAppletVersion version) {
    if (encoded.size() % 12 != 0) return nullptr;
    KeyContainerInfoList list;
    for (std::size_t at = 0; at < encoded.size(); at += 12) {
        const uint8_t* e = encoded.ptr() + at;
        KeyContainerInfo k;
        k.keyReference = e[0];
        k.word1 = (e[3] << 8) | e[4];
        k.word2 = (e[5] << 8) | e[6];
        // One byte carries two facts: 0xF1 means origin 0xF0 with a key present, 0xF0 the same
        // origin without one.
        k.keyOrigin = e[7] & 0xF0;
        k.keyPresent = (e[7] & 0x0F) != 0;
        if (k.keyPresent) {
            k.algorithm = e[1];
            k.keyClass = isAsymmetric(e[1]) ? 2 : 1;
        } else {
            // Without a key the second byte of the entry holds the key class, so it must not be
            // read as an algorithm.
            k.algorithm = 0xFF;
            k.keyClass = e[1];
        }
        k.accessConditions = conditions(e + 8);
        if (version >= 0x240) {
            k.containerType = e[2];
            // Entries of these container types are left out of the list altogether.
            if (e[2] == 0x11 || e[2] == 0x21 || e[2] == 0x22 || e[2] == 0x23) continue;
        } else {
            // Translates the type codes of older applets into the numbers used elsewhere, such as
            // 4 for a full signature key and 2 for the administration key. An unknown code becomes
            // 1.
            switch (e[2]) {
                case 0x04: k.containerType = 4; break;
                case 0x29: k.containerType = 3; break;
                case 0x35: k.containerType = 2; break;
                case 0xA6: continue;
                default: k.containerType = 1; break;
            }
            // Older applets give 0x00 and 0xFF the opposite meaning. Without this swap a forbidden
            // operation would later be read as free, because authIdFromAc takes 0x00 as no
            // credential needed and 0xFF as never.
            for (datamodel::AccessCondition& c : k.accessConditions)
                c.acByte = c.acByte == 0x00 ? 0xFF : c.acByte == 0xFF ? 0x00 : c.acByte;
            // Entries without a key have algorithm 0xFF by now, so for this version they are
            // dropped together with the symmetric keys.
            if (version == 0x235 && !isAsymmetric(k.algorithm)) continue;
        }
        list.push_back(k);
    }
    return std::make_unique<KeyContainerInfoElement>(std::move(list), false);
}

std::unique_ptr<KeyContainerInfoList> KeyContainerInfoElement::asKeyContainerInfoList() const {
    if (m_compact) return nullptr;
    return std::make_unique<KeyContainerInfoList>(m_list);
}

std::size_t KeyContainerInfoElement::encoded(unsigned char* out) const {
    unsigned char* p = out;
    for (const KeyContainerInfo& k : m_list) {
        // A compact entry is 7 bytes, three fields and four conditions, which is the factor
        // encodedSize() uses.
        if (m_compact) {
            *p++ = k.keyReference;
            *p++ = static_cast<unsigned char>(k.keyClass);
            *p++ = static_cast<unsigned char>(k.containerType);
            p = writeConditions(k.accessConditions, p);
            continue;
        }
        p[0] = k.keyReference;
        // Mirrors the parser's double use of the second byte: algorithm when a key is present, key
        // class when not.
        if (k.keyPresent) {
            // The algorithm and the container type, as the current applets give them.
            p[1] = static_cast<unsigned char>(k.algorithm);
            p[2] = static_cast<unsigned char>(k.containerType);
            p[3] = static_cast<unsigned char>(k.word1 >> 8);
            p[4] = static_cast<unsigned char>(k.word1);
            p[5] = static_cast<unsigned char>(k.word2 >> 8);
            p[6] = static_cast<unsigned char>(k.word2);
            // Presence is always written as 1, so an entry read with 0xF3 comes out as 0xF1.
            p[7] = static_cast<unsigned char>(k.keyOrigin | 1);
        } else {
            p[1] = static_cast<unsigned char>(k.keyClass);
            p[2] = static_cast<unsigned char>(k.containerType);
            // The words and the origin of an entry without a key are not written; a zero low
            // nibble in the last of these bytes marks the key as absent.
            for (std::size_t i = 3; i < 8; ++i) p[i] = 0;
        }
        writeConditions(k.accessConditions, p + 8);
        p += 12;
    }
    return static_cast<std::size_t>(p - out);
}

// An entry is 9 bytes: a three-byte tag, a two-byte size and four access bytes. For example 5F C1
// 02 07 35 gives tag 0x5FC102 and size 1845. An empty buffer gives an empty list.
std::unique_ptr<ContainerInfoElement> ContainerInfoElement::fromEncoded(const Buffer& encoded) {
    if (encoded.size() % 9 != 0) return nullptr;
    DataContainerInfoList list;
    for (std::size_t at = 0; at < encoded.size(); at += 9) {
        const uint8_t* e = encoded.ptr() + at;
        DataContainerInfo d;
        d.tag = (static_cast<uint32_t>(e[0]) << 16) | (e[1] << 8) | e[2];
        d.size = static_cast<uint64_t>((e[3] << 8) | e[4]);
        d.accessConditions = conditions(e + 5);
        list.push_back(d);
    }
    return std::make_unique<ContainerInfoElement>(std::move(list));
}

// The entry has room for the low 24 bits of the tag and the low 16 bits of the size, so a size
// above 65535 would lose its upper part.
std::size_t ContainerInfoElement::encoded(unsigned char* out) const {
    unsigned char* p = out;
    for (const DataContainerInfo& d : list) {
        *p++ = static_cast<unsigned char>(d.tag >> 16);
        *p++ = static_cast<unsigned char>(d.tag >> 8);
        *p++ = static_cast<unsigned char>(d.tag);
        *p++ = static_cast<unsigned char>(d.size >> 8);
        *p++ = static_cast<unsigned char>(d.size);
        p = writeConditions(d.accessConditions, p);
    }
    return static_cast<std::size_t>(p - out);
}

// An entry is 7 bytes. The short file identifier sits in the upper five bits of the first one:
// 0x28 gives 5. The lower three bits are discarded and written back as 0.
std::unique_ptr<BinaryFileInfoElement> BinaryFileInfoElement::fromEncoded(const Buffer& encoded) {
    if (encoded.size() % 7 != 0) return nullptr;
    BinaryFileInfoList list;
    for (std::size_t at = 0; at < encoded.size(); at += 7) {
        const uint8_t* e = encoded.ptr() + at;
        BinaryFileInfo b;
        b.sfi = iso7816::Sfi(e[0] >> 3);
        b.size = static_cast<uint64_t>((e[1] << 8) | e[2]);
        b.accessConditions = conditions(e + 3);
        list.push_back(b);
    }
    return std::make_unique<BinaryFileInfoElement>(std::move(list));
}

std::size_t BinaryFileInfoElement::encoded(unsigned char* out) const {
    unsigned char* p = out;
    for (const BinaryFileInfo& b : m_list) {
        *p++ = static_cast<unsigned char>(static_cast<unsigned char>(b.sfi) << 3);
        *p++ = static_cast<unsigned char>(b.size >> 8);
        *p++ = static_cast<unsigned char>(b.size);
        p = writeConditions(b.accessConditions, p);
    }
    return static_cast<std::size_t>(p - out);
}

}  // namespace chipcore::piv
