#include "chipcore/iso7816/records/BiometricTemplate.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "chipcore/iso7816/tlv/BerLength.h"
#include "chipcore/iso7816/tlv/ByteElement.h"
#include "chipcore/iso7816/tlv/ShortElement.h"
#include "chipcore/iso7816/tlv/TemplateBuilder.h"

namespace chipcore::iso7816 {

const BerTag BiometricDataTemplate::bioTemplateTag(0x7F2E);
const BerTag BiometricDataTemplate::bioDataTag(0x81);
const BerTag BiometricInfoTemplateGroup::bioTemplateGroupTag(0x7F61);
const BerTag BiometricInfoTemplateGroup::integerTag(0x02);

namespace {

constexpr int kBitTag = 0x7F60;
constexpr int kQualifierTag = 0x83;
constexpr int kHeaderTag = 0xA1;
constexpr int kParametersTag = 0xB1;
constexpr int kSampleTag = 0x5F2E;
constexpr std::size_t kMaxTemplates = 13;

// Size of a length field; lengths a BER length of at most three bytes cannot carry are refused.
std::size_t lengthFieldSize(std::size_t length) {
    const std::size_t n = BerLength::encodedSize(length);
    if (n == 0) throw std::length_error("biometric template too long");
    return n;
}

unsigned char* putLength(unsigned char* out, std::size_t length) {
    return out + BerLength(length).encoded(out);
}

unsigned char* putTag(unsigned char* out, int tag) {
    if (tag > 0xFF) *out++ = static_cast<unsigned char>(tag >> 8);
    *out++ = static_cast<unsigned char>(tag);
    return out;
}

unsigned char* putShort(unsigned char* out, uint32_t v) {
    *out++ = static_cast<unsigned char>(v >> 8);
    *out++ = static_cast<unsigned char>(v);
    return out;
}

struct Header {
    BiometricType type;
    unsigned char position;
    FormatOwner owner;
    FormatType format;
    std::unique_ptr<OctetString> parameters;
};

// The children of a biometric header template A1; B1 mandatory or optional.
bool parseHeader(const OctetString& value, bool parametersMandatory, Header& header) {
    TemplateBuilder bht;
    bht.mandatoryChild(BerTag(0x81), makeByteElement)
        .mandatoryChild(BerTag(0x82), makeByteElement)
        .mandatoryChild(BerTag(0x87), makeShortElement)
        .mandatoryChild(BerTag(0x88), makeShortElement);
    if (parametersMandatory)
        bht.mandatoryChild(BerTag(kParametersTag), makeOctetString);
    else
        bht.optionnalChild(BerTag(kParametersTag), makeOctetString);
    if (!bht.acceptEncodedValue(value.ptr(), value.size())) return false;
    header.type = static_cast<BiometricType>(bht.moveByteValue(BerTag(0x81), 0));
    header.position = bht.moveByteValue(BerTag(0x82), 0);
    header.owner = static_cast<FormatOwner>(bht.moveShortValue(BerTag(0x87), 0));
    header.format = static_cast<FormatType>(bht.moveShortValue(BerTag(0x88), 0));
    header.parameters = bht.moveOctetStringElement(BerTag(kParametersTag));
    return true;
}

FingerPosition fromIso19794(unsigned char code) {
    static constexpr FingerPosition kPositions[] = {FingerPosition::RightThumb,  FingerPosition::RightPointer,
                                                    FingerPosition::RightMiddle, FingerPosition::RightRing,
                                                    FingerPosition::RightLittle, FingerPosition::LeftThumb,
                                                    FingerPosition::LeftPointer, FingerPosition::LeftMiddle,
                                                    FingerPosition::LeftRing,    FingerPosition::LeftLittle};
    return code >= 1 && code <= 10 ? kPositions[code - 1] : FingerPosition::None;
}

void toMinutiae(const core::IntBuffer<uint8_t>& sample, std::list<CompactMinutiaInfo>& minutiae) {
    const unsigned char* p = sample.ptr();
    for (std::size_t i = 0; i + 3 <= sample.size(); i += 3) {
        CompactMinutiaInfo m;
        std::copy(p + i, p + i + 3, m.bytes.begin());
        minutiae.push_back(m);
    }
}

}  // namespace

BiometricDataTemplate::BiometricDataTemplate(FingerPosition position)
    : fingerPosition(position),
      formatOwner(FormatOwner::Iso),
      formatType(FormatType::CompactMinutiae),
      biometricType(BiometricType::Fingerprint) {}

BiometricDataTemplate::BiometricDataTemplate(const std::list<CompactMinutiaInfo>& minutiae,
                                             FingerPosition position, FingerImpressionType impression)
    : minutiae(minutiae),
      fingerPosition(position),
      impressionType(impression),
      formatOwner(FormatOwner::Iso),
      formatType(FormatType::CompactMinutiae),
      biometricType(BiometricType::Fingerprint) {}

BiometricDataTemplate::BiometricDataTemplate(const std::list<CompactMinutiaInfo>& minutiae,
                                             FingerPosition position, FingerImpressionType impression,
                                             FormatOwner owner, FormatType format, BiometricType type,
                                             unsigned int high, unsigned int low)
    : minutiae(minutiae),
      fingerPosition(position),
      impressionType(impression),
      formatOwner(owner),
      formatType(format),
      biometricType(type),
      parameterHigh(high),
      parameterLow(low) {}

BiometricDataTemplate::BiometricDataTemplate(unsigned char qualifier, FingerPosition position,
                                             FormatOwner owner, FormatType format, BiometricType type,
                                             unsigned int high, unsigned int low)
    : fingerPosition(position),
      formatOwner(owner),
      formatType(format),
      biometricType(type),
      parameterHigh(high),
      parameterLow(low),
      referenceQualifier(qualifier) {}

BiometricDataTemplate::BiometricDataTemplate(unsigned char qualifier, FingerPosition position,
                                             FormatOwner owner, FormatType format, BiometricType type,
                                             unsigned int high, unsigned int low,
                                             const core::IntBuffer<uint8_t>& reference)
    : BiometricDataTemplate(qualifier, position, owner, format, type, high, low) {
    referenceData = reference;
}

BiometricDataTemplate::BiometricDataTemplate(const core::IntBuffer<uint8_t>& sample, FingerPosition position,
                                             BiometricType type)
    : fingerPosition(position),
      formatOwner(FormatOwner::Iso),
      formatType(FormatType::CompactMinutiae),
      biometricType(type) {
    data = sample;
    if (type == BiometricType::Fingerprint) {
        toMinutiae(data, minutiae);
        data.clear();
    }
}

std::unique_ptr<BiometricDataTemplate> BiometricDataTemplate::fromInputData(
    const core::IntBuffer<uint8_t>& sample, BiometricType type) {
    switch (type) {
        case BiometricType::Fingerprint:
            // Never keep a partial minutia.
            if (sample.size() % 3 != 0) return nullptr;
            return std::make_unique<BiometricDataTemplate>(sample, FingerPosition::None, type);
        case BiometricType::Face:
        case BiometricType::Iris: {
            if (sample.size() > 2 && sample.ptr()[0] == 0x7F && sample.ptr()[1] == 0x2E) {
                TemplateBuilder wrapped;
                wrapped.topLevelTag(bioTemplateTag).mandatoryChild(BerTag(kSampleTag), makeOctetString);
                if (!wrapped.acceptEncoded(sample.ptr(), sample.size())) return nullptr;
                std::unique_ptr<OctetString> value = wrapped.moveOctetStringElement(BerTag(kSampleTag));
                return std::make_unique<BiometricDataTemplate>(*value, FingerPosition::None, type);
            }
            return std::make_unique<BiometricDataTemplate>(sample, FingerPosition::None, type);
        }
        default:
            return nullptr;
    }
}

std::unique_ptr<BiometricDataTemplate> BiometricDataTemplate::fromEncoded(
    const core::IntBuffer<uint8_t>& bytes, bool valueOnly) {
    TemplateBuilder bit;
    bit.topLevelTag(BerTag(kBitTag))
        .optionnalChild(BerTag(kQualifierTag), makeByteElement)
        .mandatoryChild(BerTag(kHeaderTag), makeOctetString)
        .optionnalChild(bioTemplateTag, makeOctetString)
        .optionnalChild(BerTag(kSampleTag), makeOctetString);
    const bool accepted = valueOnly ? bit.acceptEncodedValue(bytes.ptr(), bytes.size())
                                    : bit.acceptEncoded(bytes.ptr(), bytes.size());
    if (!accepted) return nullptr;
    const unsigned char qualifier = bit.moveByteValue(BerTag(kQualifierTag), 0);
    std::unique_ptr<OctetString> reference = bit.moveOctetStringElement(bioTemplateTag);
    if (!reference) reference = bit.moveOctetStringElement(BerTag(kSampleTag));
    std::unique_ptr<OctetString> headerValue = bit.moveOctetStringElement(BerTag(kHeaderTag));
    Header header;
    if (!headerValue || !parseHeader(*headerValue, false, header)) return nullptr;

    unsigned int high = 0;
    unsigned int low = 0;
    if (header.parameters) {
        TemplateBuilder parameters;
        parameters.mandatoryChild(BerTag(0x81), makeShortElement)
            .mandatoryChild(BerTag(0x82), makeByteElement);
        if (parameters.acceptEncodedValue(header.parameters->ptr(), header.parameters->size())) {
            const unsigned short value = parameters.moveShortValue(BerTag(0x81), 0);
            high = value >> 8;
            low = value & 0xFF;
        }
    }
    return std::make_unique<BiometricDataTemplate>(
        qualifier, static_cast<FingerPosition>(header.position), header.owner, header.format, header.type,
        high, low,
        reference ? static_cast<const core::IntBuffer<uint8_t>&>(*reference) : core::IntBuffer<uint8_t>());
}

std::unique_ptr<BiometricDataTemplate> BiometricDataTemplate::fromIasEncodedData(
    const core::IntBuffer<uint8_t>& bytes) {
    TemplateBuilder bit;
    bit.topLevelTag(BerTag(kBitTag))
        .mandatoryChild(BerTag(kQualifierTag), makeByteElement)
        .mandatoryChild(BerTag(kHeaderTag), makeOctetString);
    if (!bit.acceptEncoded(bytes.ptr(), bytes.size())) return nullptr;
    const unsigned char qualifier = bit.moveByteValue(BerTag(kQualifierTag), 0);
    std::unique_ptr<OctetString> headerValue = bit.moveOctetStringElement(BerTag(kHeaderTag));
    Header header;
    if (!headerValue || !parseHeader(*headerValue, true, header)) return nullptr;
    unsigned int high = 0;
    unsigned int low = 0;
    if (header.parameters && header.parameters->size() >= 4) {
        high = header.parameters->ptr()[2];
        low = header.parameters->ptr()[3];
    }
    return std::make_unique<BiometricDataTemplate>(qualifier, fromIso19794(header.position), header.owner,
                                                   header.format, header.type, high, low);
}

std::size_t BiometricDataTemplate::innerSize() const {
    if (biometricType == BiometricType::Fingerprint) {
        const std::size_t n = 3 * minutiae.size();
        return bioDataTag.encodedSize() + lengthFieldSize(n) + n;
    }
    return 2 + lengthFieldSize(data.size()) + data.size();
}

std::size_t BiometricDataTemplate::encodedSize() const {
    const std::size_t inner = innerSize();
    return bioTemplateTag.encodedSize() + lengthFieldSize(inner) + inner;
}

std::size_t BiometricDataTemplate::encoded(unsigned char* out) const {
    unsigned char* p = putTag(out, bioTemplateTag.berValue());
    p = putLength(p, innerSize());
    if (biometricType == BiometricType::Fingerprint) {
        p = putTag(p, bioDataTag.berValue());
        p = putLength(p, 3 * minutiae.size());
        for (const auto& m : minutiae) p = std::copy(m.bytes.begin(), m.bytes.end(), p);
    } else {
        p = putTag(p, kSampleTag);
        p = putLength(p, data.size());
        p += data.copy(p);
    }
    return static_cast<std::size_t>(p - out);
}

std::size_t BiometricDataTemplate::bitEncoded(unsigned char* out) const {
    unsigned char* p = putTag(out, kBitTag);
    *p++ = 0x13;
    *p++ = kQualifierTag;
    *p++ = 0x01;
    *p++ = referenceQualifier;
    *p++ = kHeaderTag;
    *p++ = 0x0E;
    *p++ = 0x81;
    *p++ = 0x01;
    *p++ = static_cast<unsigned char>(biometricType);
    *p++ = 0x82;
    *p++ = 0x01;
    *p++ = static_cast<unsigned char>(fingerPosition);
    *p++ = 0x87;
    *p++ = 0x02;
    p = putShort(p, static_cast<uint32_t>(formatOwner));
    *p++ = 0x88;
    *p++ = 0x02;
    p = putShort(p, static_cast<uint32_t>(formatType));
    return static_cast<std::size_t>(p - out);
}

BiometricDataTemplate& BiometricDataTemplate::secureErase(bool remove) {
    for (auto& m : minutiae) {
        volatile uint8_t* b = m.bytes.data();
        for (std::size_t i = 0; i < m.bytes.size(); ++i) b[i] = 0;
    }
    if (remove) minutiae.clear();
    return *this;
}

unsigned char BiometricDataTemplate::subtypesAsIso19794(FingerPosition position) {
    for (unsigned char code = 1; code <= 10; ++code)
        if (fromIso19794(code) == position && position != FingerPosition::None) return code;
    return 0;
}

BiometricInfoTemplateGroup::BiometricInfoTemplateGroup(std::list<BiometricDataTemplate>&& templates)
    : templates(std::move(templates)) {}

std::unique_ptr<BiometricInfoTemplateGroup> BiometricInfoTemplateGroup::fromEncoded(
    const core::IntBuffer<uint8_t>& bytes) {
    TemplateBuilder group;
    group.topLevelTag(bioTemplateGroupTag)
        .mandatoryChild(integerTag, makeByteElement)
        .countedChild(BerTag(kBitTag), 0, static_cast<int>(kMaxTemplates), makeOctetString);
    if (!group.acceptEncoded(bytes.ptr(), bytes.size())) return nullptr;
    const unsigned count = group.moveByteValue(integerTag, 0);
    std::list<BiometricDataTemplate> templates;
    for (unsigned i = 0; i < count; ++i) {
        std::unique_ptr<OctetString> value = group.moveOctetStringElement(BerTag(kBitTag));
        if (!value) break;  // the children ran out
        if (auto decoded = BiometricDataTemplate::fromEncoded(*value, true))
            templates.push_back(std::move(*decoded));
    }
    return std::make_unique<BiometricInfoTemplateGroup>(std::move(templates));
}

BiometricDataTemplate* BiometricInfoTemplateGroup::getBioInfo(BiometricType type, FingerPosition position) {
    auto it = std::find_if(templates.begin(), templates.end(), [&](const BiometricDataTemplate& t) {
        return t.getBiometricType() == type && t.getFingerPosition() == position;
    });
    return it == templates.end() ? nullptr : &*it;
}

const BiometricDataTemplate* BiometricInfoTemplateGroup::getBioInfo(BiometricType type,
                                                                    FingerPosition position) const {
    return const_cast<BiometricInfoTemplateGroup*>(this)->getBioInfo(type, position);
}

BiometricDataTemplate* BiometricInfoTemplateGroup::addBioInfo(BiometricType type, FingerPosition position,
                                                              bool replaceAll) {
    FormatOwner owner;
    FormatType format;
    switch (type) {
        case BiometricType::Face:
        case BiometricType::Iris:
            owner = FormatOwner::Vendor;
            format = FormatType::VendorImage;
            break;
        case BiometricType::Fingerprint:
            owner = FormatOwner::Iso;
            format = FormatType::CompactMinutiae;
            break;
        default:
            return nullptr;
    }
    std::set<unsigned> used;
    for (const auto& t : templates) used.insert(t.getReferenceQualifier());
    unsigned qualifier = 1;
    while (used.count(qualifier)) ++qualifier;
    const BiometricDataTemplate added(static_cast<unsigned char>(qualifier), position, owner, format, type, 0,
                                      0);
    if (replaceAll) templates.clear();
    templates.push_back(added);
    return &templates.back();
}

bool BiometricInfoTemplateGroup::removeBioInfo(BiometricType type, FingerPosition position) {
    auto it = std::find_if(templates.begin(), templates.end(), [&](const BiometricDataTemplate& t) {
        return t.getBiometricType() == type && t.getFingerPosition() == position;
    });
    if (it == templates.end()) return false;
    templates.erase(it);
    return true;
}

std::size_t BiometricInfoTemplateGroup::encodedSize() const {
    const std::size_t inner = 3 + 22 * templates.size();
    return bioTemplateGroupTag.encodedSize() + lengthFieldSize(inner) + inner;
}

std::size_t BiometricInfoTemplateGroup::encoded(unsigned char* out) const {
    unsigned char* p = putTag(out, bioTemplateGroupTag.berValue());
    p = putLength(p, 3 + 22 * templates.size());
    *p++ = 0x02;
    *p++ = 0x01;
    *p++ = static_cast<unsigned char>(templates.size());
    for (const auto& t : templates) p += t.bitEncoded(p);
    return static_cast<std::size_t>(p - out);
}

}  // namespace chipcore::iso7816
