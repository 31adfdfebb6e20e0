// Key components of an IAS-ECC security data object: each component of a key as a PUT DATA body
//   70 { BF cl id { 7F48 (private) or 7F49 (public) { tag value } } },
// the bodies that generate (70 03 BF cl id) and delete (70 04 BF cl id 00) a key, the public keys
// the card answers (70 { BF cl id { 7F49 { components } } }) and the one-piece body of a symmetric
// key set (70 { BF cl id n { A2 { [90] [91] [92] [80] } } }).
//
// Every component and every encoding lives in an erasing buffer: private values and symmetric
// keys are never copied into plain byte vectors.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/iso7816/tlv/OctetString.h"

namespace chipcore::ias {

class DOUP : public iso7816::OctetString {
public:
    using Buffer = core::IntBuffer<uint8_t>;

    DOUP(uint8_t objClass, uint8_t objId) : objClass(objClass), objId(objId) {}

    uint8_t getObjClass() const { return objClass; }
    uint8_t getObjId() const { return objId; }
    uint32_t getSDOTag() const { return 0xBF0000u | (uint32_t(objClass) << 8) | objId; }

protected:
    uint8_t objClass;
    uint8_t objId;
};

class DOUPKey : public DOUP {
public:
    DOUPKey(uint8_t objClass, uint8_t objId, Buffer algo) : DOUP(objClass, objId), algo(std::move(algo)) {}

    // 0x7F48 for a private key, 0x7F49 for a public key.
    virtual uint16_t getHeaderTag() const = 0;
    Buffer getAlgo() const { return algo; }

    // tag L bytes, a one-byte tag.
    Buffer encodeComponentValue(const Buffer& bytes, uint8_t tag) const;
    Buffer encode7F4XComponent(const Buffer& bytes) const;
    Buffer encodeBFXXYYComponent(const Buffer& bytes) const;
    Buffer encode70Component(const Buffer& bytes) const;
    // 70 { BF cl id { 7F4x { bytes } } }.
    Buffer encodeComponent(const Buffer& bytes) const;
    Buffer encodeDOUPComponent(const Buffer& bytes, uint8_t tag) const;
    Buffer encodeAlgoComponentValue() const;
    Buffer encodeAlgoComponent() const;
    // 70 03 BF cl id.
    Buffer getDataForGenerateKey() const;
    // 70 04 BF cl id 00.
    Buffer getDataForDeleteKey() const;

    static std::size_t componentValueSize(const Buffer& bytes);
    std::size_t componentSize(const Buffer& bytes) const;
    static std::size_t compute7F4XComponentSize(std::size_t n);
    static std::size_t computeBFXXYYComponentSize(std::size_t n);
    static std::size_t compute70ComponentSize(std::size_t n);
    static std::size_t computeEncapsulatedComponentSize(std::size_t n);

protected:
    Buffer algo;
};

class DOUPPrivateKey : public DOUPKey {
public:
    using DOUPKey::DOUPKey;
    uint16_t getHeaderTag() const override { return 0x7F48; }
};

class DOUPPublicKey : public DOUPKey {
public:
    using DOUPKey::DOUPKey;
    uint16_t getHeaderTag() const override { return 0x7F49; }
};

class DOUPRsaPrivateKey : public DOUPPrivateKey {
public:
    DOUPRsaPrivateKey(uint8_t objClass, uint8_t objId, Buffer algo)
        : DOUPPrivateKey(objClass, objId, std::move(algo)) {}
    // Class 0x90.
    DOUPRsaPrivateKey(uint8_t objId, Buffer algo) : DOUPPrivateKey(0x90, objId, std::move(algo)) {}
    DOUPRsaPrivateKey(uint8_t objId, Buffer algo, Buffer p, Buffer q, Buffer dp, Buffer dq, Buffer coef);

    void p(const Buffer& v) { m_p = v; }
    void q(const Buffer& v) { m_q = v; }
    void dp(const Buffer& v) { m_dp = v; }
    void dq(const Buffer& v) { m_dq = v; }
    void coef(const Buffer& v) { m_coef = v; }

    Buffer encodePComponent() const { return encodeDOUPComponent(m_p, 0x92); }
    Buffer encodeQComponent() const { return encodeDOUPComponent(m_q, 0x93); }
    Buffer encodeDPComponent() const { return encodeDOUPComponent(m_dp, 0x95); }
    Buffer encodeDQComponent() const { return encodeDOUPComponent(m_dq, 0x96); }
    Buffer encodeCoefComponent() const { return encodeDOUPComponent(m_coef, 0x94); }
    // Algorithm, p, q, dp, dq and coef, in this order.
    std::vector<Buffer> encodeComponentForImport() const;

private:
    Buffer m_p, m_q, m_dp, m_dq, m_coef;
};

class DOUPRsaPublicKey : public DOUPPublicKey {
public:
    DOUPRsaPublicKey(uint8_t objClass, uint8_t objId, Buffer algo, Buffer modulusN, Buffer exponentE);
    // Class 0xA0.
    DOUPRsaPublicKey(uint8_t objId, Buffer algo, Buffer modulusN, Buffer exponentE)
        : DOUPRsaPublicKey(0xA0, objId, std::move(algo), std::move(modulusN), std::move(exponentE)) {}
    DOUPRsaPublicKey(uint8_t objId, Buffer algo) : DOUPRsaPublicKey(0xA0, objId, std::move(algo), {}, {}) {}

    Buffer getModulusN() const { return modulusN; }
    Buffer getExponentE() const { return exponentE; }
    int32_t getKeyBitsLength() const { return keyBitsLength; }

    Buffer encodeModulusComponentValue() const { return encodeComponentValue(modulusN, 0x81); }
    Buffer encodeModulusComponent() const { return encodeDOUPComponent(modulusN, 0x81); }
    Buffer encodePublicExponentComponentValue() const { return encodeComponentValue(exponentE, 0x82); }
    Buffer encodePublicExponentComponent() const { return encodeDOUPComponent(exponentE, 0x82); }
    // 70 { BF cl id { 7F49 { 80 algo, 82 e } } }; the 80 element also when algo is empty.
    Buffer encodeComponentForkeyGeneration() const;

    static bool parse7F49(const uint8_t* p, std::size_t n, Buffer& algo, Buffer& modulusN, Buffer& exponentE);
    // The GET DATA answer of a public RSA key; none when it is refused.
    static std::unique_ptr<DOUPRsaPublicKey> fromEncoded(const uint8_t* p, std::size_t n);

private:
    Buffer modulusN, exponentE;
    int32_t keyBitsLength;
};

class DOUPEccPrivateKey : public DOUPPrivateKey {
public:
    DOUPEccPrivateKey(uint8_t objClass, uint8_t objId, Buffer oidCurve, Buffer algo, Buffer primeP,
                      Buffer coeffA, Buffer coeffB, Buffer pointG, Buffer orderN, Buffer cofactorH);
    // Class 0x92. Both forms take ten arguments: pass the curve identifier as a Buffer, not {},
    // or the first form is taken.
    DOUPEccPrivateKey(uint8_t objId, Buffer oidCurve, Buffer algo, Buffer primeP, Buffer coeffA,
                      Buffer coeffB, Buffer pointG, Buffer orderN, Buffer cofactorH, Buffer privateKey);
    DOUPEccPrivateKey(uint8_t objId, Buffer algo);

    Buffer getOidCurve() const { return oidCurve; }
    Buffer getPrimeP() const { return primeP; }
    Buffer getCoeffA() const { return coeffA; }
    Buffer getCoeffB() const { return coeffB; }
    Buffer getPointG() const { return pointG; }
    Buffer getOrderN() const { return orderN; }
    Buffer getCofactorH() const { return cofactorH; }
    int32_t getKeyBitsLength() const { return keyBitsLength; }

    Buffer encodeOidCurveComponent() const { return encodeDOUPComponent(oidCurve, 0x06); }
    Buffer encodePrimePComponent() const { return encodeDOUPComponent(primeP, 0x81); }
    Buffer encodeCoeffAComponent() const { return encodeDOUPComponent(coeffA, 0x82); }
    Buffer encodeCoeffBComponent() const { return encodeDOUPComponent(coeffB, 0x83); }
    Buffer encodePointGComponent() const { return encodeDOUPComponent(pointG, 0x84); }
    Buffer encodeOrderNComponent() const { return encodeDOUPComponent(orderN, 0x85); }
    Buffer encodeCofactorHComponent() const { return encodeDOUPComponent(cofactorH, 0x87); }
    Buffer encodePrivateKeyComponent() const { return encodeDOUPComponent(privateKey, 0x90); }
    // The selected components: bit 0 algorithm, 1 curve identifier, 2 p, 3 a, 4 b, 5 G, 6 n,
    // 7 h. Bit 8 selects nothing; the private value goes through encodePrivateKeyComponent.
    std::vector<Buffer> encodeComponents(uint16_t selection) const;

private:
    Buffer oidCurve, primeP, coeffA, coeffB, pointG, orderN, cofactorH, privateKey;
    int32_t keyBitsLength;
};

class DOUPEccPublicKey : public DOUPPublicKey {
public:
    DOUPEccPublicKey(uint8_t objClass, uint8_t objId, Buffer oidCurve, Buffer algo, Buffer primeP,
                     Buffer coeffA, Buffer coeffB, Buffer pointG, Buffer orderN, Buffer pointQ,
                     Buffer cofactorH);
    // Class 0xA2.
    DOUPEccPublicKey(uint8_t objId, Buffer oidCurve, Buffer algo, Buffer primeP, Buffer coeffA, Buffer coeffB,
                     Buffer pointG, Buffer orderN, Buffer pointQ, Buffer cofactorH)
        : DOUPEccPublicKey(0xA2, objId, std::move(oidCurve), std::move(algo), std::move(primeP),
                           std::move(coeffA), std::move(coeffB), std::move(pointG), std::move(orderN),
                           std::move(pointQ), std::move(cofactorH)) {}
    DOUPEccPublicKey(uint8_t objId, Buffer algo)
        : DOUPEccPublicKey(0xA2, objId, {}, std::move(algo), {}, {}, {}, {}, {}, {}, {}) {}

    Buffer getOidCurve() const { return oidCurve; }
    Buffer getPrimeP() const { return primeP; }
    Buffer getCoeffA() const { return coeffA; }
    Buffer getCoeffB() const { return coeffB; }
    Buffer getPointG() const { return pointG; }
    Buffer getOrderN() const { return orderN; }
    Buffer getPointQ() const { return pointQ; }
    Buffer getCofactorH() const { return cofactorH; }

    Buffer encodeOidCurveComponent() const { return encodeDOUPComponent(oidCurve, 0x06); }
    Buffer encodePrimePComponent() const { return encodeDOUPComponent(primeP, 0x81); }
    Buffer encodeCoeffAComponent() const { return encodeDOUPComponent(coeffA, 0x82); }
    Buffer encodeCoeffBComponent() const { return encodeDOUPComponent(coeffB, 0x83); }
    Buffer encodePointGComponent() const { return encodeDOUPComponent(pointG, 0x84); }
    Buffer encodeOrderNComponent() const { return encodeDOUPComponent(orderN, 0x85); }
    Buffer encodePointQComponent() const { return encodeDOUPComponent(pointQ, 0x86); }
    Buffer encodeCofactorHComponent() const { return encodeDOUPComponent(cofactorH, 0x87); }
    // Bit 0 algorithm, 1 curve identifier, 2 p, 3 a, 4 b, 5 G, 6 n, 7 Q, 8 h, in that order.
    std::vector<Buffer> encodeComponents(uint16_t selection) const;

    static bool parse7F49(const uint8_t* p, std::size_t n, Buffer& oidCurve, Buffer& algo, Buffer& primeP,
                          Buffer& coeffA, Buffer& coeffB, Buffer& pointG, Buffer& orderN, Buffer& pointQ,
                          Buffer& cofactorH);
    static std::unique_ptr<DOUPEccPublicKey> fromEncoded(const uint8_t* p, std::size_t n);

private:
    Buffer oidCurve, primeP, coeffA, coeffB, pointG, orderN, pointQ, cofactorH;
};

// The symmetric keys of a challenge-response credential in one PUT DATA body. The A2 element
// must stay below 128 bytes (its size is written in one byte); larger values give an empty value.
class DOUPSymmetricKey {
public:
    using Buffer = core::IntBuffer<uint8_t>;

    DOUPSymmetricKey(uint8_t objId, uint8_t objClass, Buffer first, Buffer second, Buffer third,
                     Buffer fourth)
        : m_first(std::move(first)),
          m_second(std::move(second)),
          m_third(std::move(third)),
          m_fourth(std::move(fourth)),
          m_objId(objId),
          m_objClass(objClass) {}

    // 70 { BF cl id n { A2 { 90 first, 91 third, 92 second, 80 fourth } } }, empty values left out.
    Buffer getValue() const;

private:
    Buffer m_first, m_second, m_third, m_fourth;
    uint8_t m_objId;
    uint8_t m_objClass;
};

}  // namespace chipcore::ias
