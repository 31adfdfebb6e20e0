// The security data objects of the maker's card line: key templates (A1, credential keys A0) in a
// header form (80 algorithm, 83 id, 86 access conditions, 87 secure channel, 90 usage counter) and
// a content form (80, 83, A5 with the key parts); the credential status templates 7F7x and 7F78;
// the key-generation template AC and the public key template 7F49 the card answers.
//
// Key parts stay in erasing buffers from the builder to the encoding.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/RSAKey.h"
#include "chipcore/iso7816/tlv/DataObject.h"

namespace chipcore::veritra {

// The card's algorithm identifier of a key (tag 80 of the key templates).
using AlgoId = uint8_t;
using Buffer = core::IntBuffer<uint8_t>;

class DOCP : public iso7816::DataObject {
public:
    static inline const iso7816::BerTag templateTag{0xA1};

    explicit DOCP(uint8_t id) : DataObject(templateTag), m_id(id) {}
    DOCP(uint8_t tag, uint8_t id) : DataObject(iso7816::BerTag(tag)), m_id(id) {}

    uint8_t id() const { return m_id; }

protected:
    // The value of the template: the header form when the access condition is not empty, the
    // content form (80, 83, A5 { parts }) otherwise; parts are (tag, value) in order.
    struct Part {
        uint16_t tag;
        const Buffer* value;
    };
    std::size_t valueSize(AlgoId algoId, uint8_t scp, uint16_t counter, const Buffer& access,
                          const std::vector<std::vector<Part>>& groups, const std::vector<uint16_t>& groupTags) const;
    std::size_t writeValue(unsigned char* out, AlgoId algoId, uint8_t scp, uint16_t counter, const Buffer& access,
                           const std::vector<std::vector<Part>>& groups, const std::vector<uint16_t>& groupTags) const;

    uint8_t m_id;
};

// The fields every key template shares.
class KeyDOCP : public DOCP {
public:
    using DOCP::DOCP;
    AlgoId algoId = 0;
    uint8_t scp = 0xFF;                // FF: not written
    uint16_t keyUsageCounter = 0xFFFF; // FFFF: not written
    Buffer accessCondition;            // not empty: the header form

    std::size_t encodedValueSize() const override;
    std::size_t encodedValue(unsigned char* out) const override;

protected:
    // The key parts of the content form, grouped under tags (0: directly under A5).
    virtual std::vector<std::vector<Part>> groups() const = 0;
    virtual std::vector<uint16_t> groupTags() const = 0;
};

class RsaDOCP : public KeyDOCP {
public:
    RsaDOCP(uint8_t id, AlgoId algo, Buffer p, Buffer q, Buffer pq, Buffer dp1, Buffer dq1, Buffer modulus,
            Buffer exponent);
    Buffer p, q, pq, dp1, dq1, modulus, exponent;

protected:
    std::vector<std::vector<Part>> groups() const override;
    std::vector<uint16_t> groupTags() const override { return {0x7F48, 0x7F49}; }
};

class EccDOCP : public KeyDOCP {
public:
    EccDOCP(uint8_t id, AlgoId algo, Buffer privateKey, Buffer publicKey);
    Buffer privateKey, publicKey;

protected:
    std::vector<std::vector<Part>> groups() const override;
    std::vector<uint16_t> groupTags() const override { return {0x7F48, 0x7F49}; }
};

class SymmetricKeyDOCP : public KeyDOCP {
public:
    SymmetricKeyDOCP(uint8_t id, AlgoId algo, Buffer keyValue, Buffer kcv);
    Buffer keyValue, kcv;

protected:
    std::vector<std::vector<Part>> groups() const override;
    std::vector<uint16_t> groupTags() const override { return {0}; }
};

// A key credential: the content form only, under A0.
class CredentialKeyDOCP : public DOCP {
public:
    CredentialKeyDOCP(uint8_t id, AlgoId algo, Buffer keyValue, Buffer kcv);
    AlgoId algoId;
    Buffer keyValue, kcv;

    std::size_t encodedValueSize() const override;
    std::size_t encodedValue(unsigned char* out) const override;
};

// Builders: a non-empty access condition gives the header form (no key parts, scp and counter
// as set), an empty one the content form (scp and counter absent).
template <typename Self>
class KeyDOCPBuilderBase {
public:
    Self& algoId(AlgoId v) { m_algoId = v; return self(); }
    Self& id(uint8_t v) { m_id = v; return self(); }
    Self& scp(uint8_t v) { m_scp = v; return self(); }
    Self& keyUsageCounter(uint16_t v) { m_counter = v; return self(); }
    Self& accessCondition(const Buffer& v) { m_access = v; return self(); }

protected:
    template <typename T>
    std::unique_ptr<T> finish(std::unique_ptr<T> object) const {
        if (!m_access.empty()) {
            object->scp = m_scp;
            object->keyUsageCounter = m_counter;
            object->accessCondition = m_access;
        }
        return object;
    }
    Self& self() { return static_cast<Self&>(*this); }
    AlgoId m_algoId = 0;
    uint8_t m_id = 0;
    uint8_t m_scp = 0xFF;
    uint16_t m_counter = 0xFFFF;
    Buffer m_access;
};

class RsaDOCPBuilder : public KeyDOCPBuilderBase<RsaDOCPBuilder> {
public:
    RsaDOCPBuilder& privateP(const Buffer& v) { m_p = v; return *this; }
    RsaDOCPBuilder& privateQ(const Buffer& v) { m_q = v; return *this; }
    RsaDOCPBuilder& privatePQ(const Buffer& v) { m_pq = v; return *this; }
    RsaDOCPBuilder& privateDP1(const Buffer& v) { m_dp1 = v; return *this; }
    RsaDOCPBuilder& privateDQ1(const Buffer& v) { m_dq1 = v; return *this; }
    RsaDOCPBuilder& publicModulus(const Buffer& v) { m_n = v; return *this; }
    RsaDOCPBuilder& publicExponent(const Buffer& v) { m_e = v; return *this; }
    std::unique_ptr<RsaDOCP> build() const;

private:
    Buffer m_p, m_q, m_pq, m_dp1, m_dq1, m_n, m_e;
};

class EccDOCPBuilder : public KeyDOCPBuilderBase<EccDOCPBuilder> {
public:
    EccDOCPBuilder& privateKey(const Buffer& v) { m_private = v; return *this; }
    EccDOCPBuilder& publicKey(const Buffer& v) { m_public = v; return *this; }
    std::unique_ptr<EccDOCP> build() const;

private:
    Buffer m_private, m_public;
};

class SymmetricKeyDOCPBuilder : public KeyDOCPBuilderBase<SymmetricKeyDOCPBuilder> {
public:
    SymmetricKeyDOCPBuilder& keyValue(const Buffer& v) { m_value = v; return *this; }
    SymmetricKeyDOCPBuilder& kcv(const Buffer& v) { m_kcv = v; return *this; }
    std::unique_ptr<SymmetricKeyDOCP> build() const;

private:
    Buffer m_value, m_kcv;
};

class CredentialKeyDOCPBuilder {
public:
    CredentialKeyDOCPBuilder& algoId(AlgoId v) { m_algoId = v; return *this; }
    CredentialKeyDOCPBuilder& id(uint8_t v) { m_id = v; return *this; }
    CredentialKeyDOCPBuilder& keyValue(const Buffer& v) { m_value = v; return *this; }
    CredentialKeyDOCPBuilder& kcv(const Buffer& v) { m_kcv = v; return *this; }
    std::unique_ptr<CredentialKeyDOCP> build() const;

private:
    AlgoId m_algoId = 0;
    uint8_t m_id = 0;
    Buffer m_value, m_kcv;
};

// The status of a PIN (template 7F7x, x the credential reference).
class CredentialPinStatus {
public:
    CredentialPinStatus(uint16_t pinTag, uint8_t tryLimit, uint8_t minSize, uint8_t maxSize)
        : m_tag(pinTag), m_tryLimit(tryLimit), m_min(minSize), m_max(maxSize) {}
    static std::unique_ptr<CredentialPinStatus> fromEncoded(const Buffer& data);

    uint8_t getTryLimit() const { return m_tryLimit; }
    uint8_t getMinSize() const { return m_min; }
    uint8_t getMaxSize() const { return m_max; }
    uint16_t getPinTag() const { return m_tag; }

private:
    uint16_t m_tag;
    uint8_t m_tryLimit, m_min, m_max;
};

// The status of a biometric reference (template 7F78).
class CredentialBioStatus {
public:
    CredentialBioStatus(uint16_t bioTag, uint8_t tryLimit, uint8_t remaining)
        : m_tag(bioTag), m_tryLimit(tryLimit), m_remaining(remaining) {}
    static std::unique_ptr<CredentialBioStatus> fromEncoded(const Buffer& data);

    uint8_t getTryLimit() const { return m_tryLimit; }
    uint8_t getRemainingTries() const { return m_remaining; }
    uint16_t getBioTag() const { return m_tag; }

private:
    uint16_t m_tag;
    uint8_t m_tryLimit, m_remaining;
};

// AC { 80 01 algorithm, [81 parameter], 83 01 key reference }.
class AsymmetricGenerationParameterElement : public iso7816::DataObject {
public:
    static inline const iso7816::BerTag templateTag{0xAC};

    AsymmetricGenerationParameterElement(uint8_t reference, AlgoId algoId)
        : DataObject(templateTag), m_reference(reference), m_algoId(algoId) {}
    AsymmetricGenerationParameterElement(uint8_t reference, AlgoId algoId, const unsigned char* p, std::size_t n)
        : DataObject(templateTag), m_reference(reference), m_algoId(algoId), m_parameter(p, n), m_hasParameter(true) {}
    AsymmetricGenerationParameterElement(uint8_t reference, AlgoId algoId, Buffer&& parameter)
        : DataObject(templateTag),
          m_reference(reference),
          m_algoId(algoId),
          m_parameter(std::move(parameter)),
          m_hasParameter(true) {}

    std::size_t encodedValueSize() const override;
    std::size_t encodedValue(unsigned char* out) const override;

private:
    uint8_t m_reference;
    AlgoId m_algoId;
    Buffer m_parameter;
    bool m_hasParameter = false;
};

// The public key template 7F49: 81 modulus and 82 exponent, or 86 point alone.
class PublicKeyElement {
public:
    static std::unique_ptr<PublicKeyElement> fromEncoded(Buffer&& data);

    bool isRsaPublicKey() const { return !m_modulus.empty(); }
    bool isEccPublicKey() const { return !m_point.empty(); }
    const Buffer& modulus() const { return m_modulus; }
    const Buffer& exponent() const { return m_exponent; }
    const Buffer& point() const { return m_point; }
    // The named curve of a point by its length (uncompressed, 2 coordinates of the curve's size);
    // empty for any other length.
    static const char* curveForPoint(std::size_t length);
    // The point with each coordinate left-padded to the curve's size (points of the largest curve
    // come with shorter coordinates from some cards); empty when the length names no curve.
    Buffer normalisedPoint() const;
    // The key the element holds; null when it holds none of that kind or the values make no key
    // (a point off its curve among them).
    std::unique_ptr<crypto::RSAPublicKey> asRsaPublicKey() const;
    std::unique_ptr<crypto::ECPublicKey> asEccPublicKey() const;

private:
    Buffer m_modulus, m_exponent, m_point;
};

}  // namespace chipcore::veritra
