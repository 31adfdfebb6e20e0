// The PIV data objects that describe the application and, on the maker's applets, its
// management lists: Discovery Object (7E), Key History Object (5FC10C), PIN and biometric status
// (7F70 to 7F77), PIN management record (3FF3), key containers (3FF7), data containers (3FF6)
// and binary files (3FF8). Each parser answers null for bytes it refuses and never throws for
// bad input.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/datamodel/AccessCondition.h"
#include "chipcore/iso7816/tlv/ByteElement.h"
#include "chipcore/iso7816/tlv/DataElement.h"
#include "chipcore/iso7816/tlv/OctetString.h"
#include "chipcore/iso7816/tlv/Sfi.h"

namespace chipcore::piv {

using Buffer = core::IntBuffer<uint8_t>;
using PivAppletVersion = uint32_t;
using AccessConditions = std::array<datamodel::AccessCondition, 4>;

struct DiscoveryObjectInfo {
    Buffer aid;
    uint16_t pinUsagePolicy = 0;
};

class DiscoveryObjectElement : public iso7816::DataElement {
public:
    DiscoveryObjectElement(Buffer aid, uint16_t pinUsagePolicy);
    static std::unique_ptr<DiscoveryObjectElement> fromEncoded(const Buffer& encoded);
    std::unique_ptr<DiscoveryObjectInfo> asDiscoveryObject() const;
    // The element is read only: nothing is written.
    std::size_t encodedSize() const override { return 0; }
    std::size_t encoded(unsigned char*) const override { return 0; }
    using DataElement::encoded;

    uint16_t pinUsagePolicy;
    Buffer aid;
};

struct KeyHistoryInfo {
    uint32_t keysWithOnCardCerts = 0;
    uint32_t keysWithOffCardCerts = 0;
    std::string offCardCertUrl;
};

class KeyHistoryElement : public iso7816::DataElement {
public:
    // The longest URL the object carries (a two-byte BER length).
    static constexpr std::size_t kMaxUrl = 0xFFFF;
    // Throws std::length_error for a URL longer than kMaxUrl.
    KeyHistoryElement(uint8_t keysWithOnCardCerts, uint8_t keysWithOffCardCerts, std::string offCardCertUrl);
    // The whole object, 53 template included. An empty C1 or a missing C2 counts 0.
    static std::unique_ptr<KeyHistoryElement> fromEncoded(const Buffer& encoded);
    std::unique_ptr<KeyHistoryInfo> asKeyHistoryInfo() const;
    // C1, C2, F3 (BER length, long form from 128 bytes) and FE, without the 53 wrapper.
    std::size_t encodedSize() const override;
    std::size_t encoded(unsigned char* out) const override;
    using DataElement::encoded;

    uint8_t keysWithOnCardCerts;
    uint8_t keysWithOffCardCerts;
    std::string offCardCertUrl;
};

class CredentialPinStatus : public iso7816::OctetString {
public:
    CredentialPinStatus(uint16_t pinTag, uint8_t pinValueLength, uint8_t remainingTries, uint8_t tryLimit,
                        uint8_t activationCode);
    static std::unique_ptr<CredentialPinStatus> fromEncoded(Buffer& encoded);
    uint8_t getPinValueLength() const { return pinValueLength; }
    uint8_t getRemainingTries() const { return remainingTries; }
    uint8_t getTryLimit() const { return tryLimit; }
    uint16_t getPinTag() const { return pinTag; }
    uint8_t getActivationCode() const { return activationCode; }

private:
    uint8_t pinValueLength;
    uint8_t remainingTries;
    uint8_t tryLimit;
    uint16_t pinTag;
    uint8_t activationCode;
};

class CredentialBioStatus : public iso7816::OctetString {
public:
    CredentialBioStatus(uint16_t bioTag, uint8_t maxNumberTemplatesLoadable, uint8_t remainingTries,
                        uint8_t tryLimit, uint8_t bioRefDataLastMatched);
    static std::unique_ptr<CredentialBioStatus> fromEncoded(Buffer& encoded);
    uint8_t getMaxNumberTemplatesLoadable() const { return maxNumberTemplatesLoadable; }
    uint8_t getRemainingTries() const { return remainingTries; }
    uint8_t getTryLimit() const { return tryLimit; }
    uint8_t getBioRefDataLastMatched() const { return bioRefDataLastMatched; }
    uint16_t getBioTag() const { return bioTag; }

private:
    uint8_t maxNumberTemplatesLoadable;
    uint8_t remainingTries;
    uint8_t tryLimit;
    uint8_t bioRefDataLastMatched;
    uint16_t bioTag;
};

struct ChvManagementInfo {
    std::array<uint8_t, 25> policyBytes{};
    int32_t trailerValue = 0;
    bool trailerBit4 = false;
    bool trailerBit6 = false;
    bool trailerBit7 = false;
};

class ChvManagementInfoElement : public iso7816::DataElement {
public:
    explicit ChvManagementInfoElement(std::unique_ptr<ChvManagementInfo> info);
    // 26 bytes, or the older 21-byte form.
    static std::unique_ptr<ChvManagementInfoElement> fromEncoded(const Buffer& encoded);
    // Moves the record out; the element is left without one.
    std::unique_ptr<ChvManagementInfo> asChvManagementInfo() { return std::move(m_info); }
    // Always the 26-byte form (nothing once the record was moved out).
    std::size_t encodedSize() const override { return m_info ? 26 : 0; }
    std::size_t encoded(unsigned char* out) const override;
    using DataElement::encoded;

private:
    std::unique_ptr<ChvManagementInfo> m_info;
};

struct KeyContainerInfo {
    uint8_t keyReference = 0;
    int32_t containerType = 0;
    AccessConditions accessConditions{};
    bool keyPresent = false;
    int32_t algorithm = 0xFF;
    int32_t word1 = 0;
    int32_t word2 = 0;
    int32_t keyOrigin = 0;
    int32_t keyClass = 0;
};
using KeyContainerInfoList = std::list<KeyContainerInfo>;

class KeyContainerInfoElement : public iso7816::DataElement {
public:
    KeyContainerInfoElement(KeyContainerInfoList list, bool compact);
    static std::unique_ptr<KeyContainerInfoElement> fromEncoded(const Buffer& encoded, PivAppletVersion version);
    // Copies of the entries; none for a compact element.
    std::unique_ptr<KeyContainerInfoList> asKeyContainerInfoList() const;
    std::size_t size() const { return m_list.size(); }
    std::size_t encodedSize() const override { return m_list.size() * (m_compact ? 7 : 12); }
    std::size_t encoded(unsigned char* out) const override;
    using DataElement::encoded;

private:
    bool m_compact;
    KeyContainerInfoList m_list;
};

struct DataContainerInfo {
    uint32_t tag = 0;
    uint64_t size = 0;
    AccessConditions accessConditions{};
};
using DataContainerInfoList = std::list<DataContainerInfo>;

class ContainerInfoElement : public iso7816::DataElement {
public:
    explicit ContainerInfoElement(DataContainerInfoList list) : list(std::move(list)) {}
    static std::unique_ptr<ContainerInfoElement> fromEncoded(const Buffer& encoded);
    std::size_t encodedSize() const override { return list.size() * 9; }
    std::size_t encoded(unsigned char* out) const override;
    using DataElement::encoded;

    DataContainerInfoList list;
};

struct BinaryFileInfo {
    iso7816::Sfi sfi{0};
    uint64_t size = 0;
    AccessConditions accessConditions{};
};
using BinaryFileInfoList = std::list<BinaryFileInfo>;

class BinaryFileInfoElement : public iso7816::DataElement {
public:
    explicit BinaryFileInfoElement(BinaryFileInfoList list) : m_list(std::move(list)) {}
    explicit BinaryFileInfoElement(const BinaryFileInfo& info) : m_list{info} {}
    static std::unique_ptr<BinaryFileInfoElement> fromEncoded(const Buffer& encoded);
    std::unique_ptr<BinaryFileInfoList> asBinaryFileInfoList() const {
        return std::make_unique<BinaryFileInfoList>(m_list);
    }
    std::size_t encodedSize() const override { return m_list.size() * 7; }
    std::size_t encoded(unsigned char* out) const override;
    using DataElement::encoded;

private:
    BinaryFileInfoList m_list;
};

// A feature status (3FF1 contactless, 3FF2 biometric): one byte, enabled when not 0.
struct FeatureStatus {
    bool enabled = false;
};

class FeatureStatusElement : public iso7816::ByteElement {
public:
    explicit FeatureStatusElement(int v) : ByteElement(v != 0 ? 1 : 0) {}
    // Exactly one byte, else null.
    static std::unique_ptr<FeatureStatusElement> fromEncoded(const Buffer& encoded) {
        if (encoded.size() != 1) return nullptr;
        return std::make_unique<FeatureStatusElement>(encoded.ptr()[0]);
    }
    FeatureStatus asFeatureStatus() const { return FeatureStatus{static_cast<unsigned char>(*this) != 0}; }
};

}  // namespace chipcore::piv
