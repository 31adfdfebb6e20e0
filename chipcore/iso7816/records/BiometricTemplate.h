// Match-on-card biometrics (ISO/IEC 7816-11): the biometric information template 7F60 of one
// enrolled reference with its captured sample (data template 7F2E), and the template group 7F61.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/iso7816/tlv/BerTag.h"
#include "chipcore/iso7816/tlv/DataElement.h"

namespace chipcore::iso7816 {

enum class BiometricType : int32_t {
    None = 0,
    Face = 2,
    Fingerprint = 8,
    Iris = 16,
};

// The biometric subtype byte of the template: 0x01 right, 0x02 left, finger in bits 3-5.
enum class FingerPosition : int32_t {
    None = 0,
    RightThumb = 5,
    LeftThumb = 6,
    RightPointer = 9,
    LeftPointer = 10,
    RightMiddle = 13,
    LeftMiddle = 14,
    RightRing = 17,
    LeftRing = 18,
    RightLittle = 21,
    LeftLittle = 22,
};

// Stored only.
enum class FingerImpressionType : int32_t {
    LiveScanPlain = 0,
};

// Format owner and format type of the biometric header (16-bit values).
enum class FormatOwner : int32_t {
    None = 0,
    Iso = 0x0101,  // ISO/IEC JTC 1/SC 37, compact finger minutiae
    Vendor = 0x001D,
};

enum class FormatType : int32_t {
    None = 0,
    CompactMinutiae = 0x0005,
    VendorImage = 0x4631,
};

// One minutia in the compact card format of ISO/IEC 19794-2, kept in the order received.
struct CompactMinutiaInfo {
    std::array<uint8_t, 3> bytes{};
};

class BiometricDataTemplate : public DataElement {
public:
    static const BerTag bioTemplateTag;  // 7F2E
    static const BerTag bioDataTag;      // 81

    // Fingerprint defaults: format owner 0x0101, format type 0x0005, type 8.
    explicit BiometricDataTemplate(FingerPosition position);
    BiometricDataTemplate(const std::list<CompactMinutiaInfo>& minutiae, FingerPosition position,
                          FingerImpressionType impression);
    BiometricDataTemplate(const std::list<CompactMinutiaInfo>& minutiae, FingerPosition position,
                          FingerImpressionType impression, FormatOwner owner, FormatType format,
                          BiometricType type, unsigned int high, unsigned int low);
    BiometricDataTemplate(unsigned char qualifier, FingerPosition position, FormatOwner owner,
                          FormatType format, BiometricType type, unsigned int high, unsigned int low);
    BiometricDataTemplate(unsigned char qualifier, FingerPosition position, FormatOwner owner,
                          FormatType format, BiometricType type, unsigned int high, unsigned int low,
                          const core::IntBuffer<uint8_t>& reference);
    // A fingerprint sample becomes minutiae, three bytes each (a trailing partial group is
    // dropped); any other sample is kept as data.
    BiometricDataTemplate(const core::IntBuffer<uint8_t>& sample, FingerPosition position,
                          BiometricType type);
    BiometricDataTemplate(const BiometricDataTemplate&) = default;
    BiometricDataTemplate& operator=(const BiometricDataTemplate&) = default;
    ~BiometricDataTemplate() override = default;  // the buffers zero themselves

    // A sample from the capture device; null for a type other than 2, 8 and 16, for a face or
    // iris sample in 7F2E without its 5F2E, and for a fingerprint sample that is not whole minutiae.
    static std::unique_ptr<BiometricDataTemplate> fromInputData(const core::IntBuffer<uint8_t>& sample,
                                                                BiometricType type);
    // The generic form; with valueOnly the input is the content of 7F60.
    static std::unique_ptr<BiometricDataTemplate> fromEncoded(const core::IntBuffer<uint8_t>& bytes,
                                                              bool valueOnly);
    // The IAS-ECC form, whose finger is an ISO/IEC 19794-2 finger code.
    static std::unique_ptr<BiometricDataTemplate> fromIasEncodedData(const core::IntBuffer<uint8_t>& bytes);

    // The verification or enrolment data: 7F2E { 81 minutiae } or 7F2E { 5F2E data }.
    std::size_t encodedSize() const override;
    std::size_t encoded(unsigned char* out) const override;
    using DataElement::encoded;

    // The BIT header (22 bytes): 7F60 { 83 qualifier, A1 { 81, 82, 87, 88 } }.
    std::size_t bitEncodedSize() const { return 22; }
    std::size_t bitEncoded(unsigned char* out) const;

    bool empty() const { return minutiae.empty(); }
    void clear() { minutiae.clear(); }
    // Zeroes every minutia and, with remove, drops them.
    BiometricDataTemplate& secureErase(bool remove);

    // ISO/IEC 19794-2 finger code of a finger position; 0 for any other value.
    static unsigned char subtypesAsIso19794(FingerPosition position);

    const core::IntBuffer<uint8_t>& getData() const { return data; }
    const std::list<CompactMinutiaInfo>& getMinutiae() const { return minutiae; }
    FingerPosition getFingerPosition() const { return fingerPosition; }
    FingerImpressionType getImpressionType() const { return impressionType; }
    FormatOwner getFormatOwner() const { return formatOwner; }
    FormatType getFormatType() const { return formatType; }
    BiometricType getBiometricType() const { return biometricType; }
    unsigned int getParameterHigh() const { return parameterHigh; }
    unsigned int getParameterLow() const { return parameterLow; }
    unsigned char getReferenceQualifier() const { return referenceQualifier; }
    const core::IntBuffer<uint8_t>& getReferenceData() const { return referenceData; }

private:
    std::size_t innerSize() const;

    core::IntBuffer<uint8_t> data;
    std::list<CompactMinutiaInfo> minutiae;
    FingerPosition fingerPosition = FingerPosition::None;
    FingerImpressionType impressionType = FingerImpressionType::LiveScanPlain;
    FormatOwner formatOwner = FormatOwner::None;
    FormatType formatType = FormatType::None;
    BiometricType biometricType = BiometricType::None;
    uint32_t parameterHigh = 0;
    uint32_t parameterLow = 0;
    uint8_t referenceQualifier = 0;
    core::IntBuffer<uint8_t> referenceData;
};

class BiometricInfoTemplateGroup : public DataElement {
public:
    static const BerTag bioTemplateGroupTag;  // 7F61
    static const BerTag integerTag;           // 02, the number of templates

    BiometricInfoTemplateGroup() = default;
    explicit BiometricInfoTemplateGroup(std::list<BiometricDataTemplate>&& templates);

    // 7F61 { 02 count, up to thirteen 7F60 }; null when it does not parse. Templates that do
    // not decode are skipped; children beyond the count are ignored.
    static std::unique_ptr<BiometricInfoTemplateGroup> fromEncoded(const core::IntBuffer<uint8_t>& bytes);

    BiometricDataTemplate* getBioInfo(BiometricType type, FingerPosition position);
    const BiometricDataTemplate* getBioInfo(BiometricType type, FingerPosition position) const;
    // Appends a new reference under the smallest free qualifier from 1 (taken before replaceAll
    // empties the group); null for a type other than 2, 8 and 16.
    BiometricDataTemplate* addBioInfo(BiometricType type, FingerPosition position, bool replaceAll);
    bool removeBioInfo(BiometricType type, FingerPosition position);

    const std::list<BiometricDataTemplate>& getTemplates() const { return templates; }

    std::size_t encodedSize() const override;
    std::size_t encoded(unsigned char* out) const override;
    using DataElement::encoded;

private:
    std::list<BiometricDataTemplate> templates;
};

}  // namespace chipcore::iso7816
