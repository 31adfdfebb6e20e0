// The IAS-ECC commands on security data objects (SDO): GET DATA 00 CB 3F FF of a part of an SDO,
// asked for with the tag list 4D { 70 { BF cl id { template 80 } } }, and GENERATE ASYMMETRIC KEY
// PAIR 00 47 00 00 { 70 03 BF cl id }.
#pragma once

#include <cstdint>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/iso7816/CommandApdu.h"

namespace chipcore::ias {

class GetDataSdoCApduBuilder {
public:
    ~GetDataSdoCApduBuilder() { m_data.secureErase(); }

    // Key components: 7F48 of a private key (class 90, 92), 7F49 of a public key (A0, A2),
    // 7B of class FB and 7F41 of any other class.
    GetDataSdoCApduBuilder& requestDOUP(uint8_t sdoClass, uint8_t keyReference);
    // The control parameters A0 of any class.
    GetDataSdoCApduBuilder& requestDOCP(uint8_t sdoClass, uint8_t credentialId);
    GetDataSdoCApduBuilder& ne(uint64_t n) {
        m_ne = n;
        return *this;
    }

    core::IntBuffer<uint8_t>& data() { return m_data; }
    uint64_t getNe() const { return m_ne; }

private:
    core::IntBuffer<uint8_t> m_data;
    uint64_t m_ne = 0;
};

class GetDataSdoCApdu : public iso7816::ClaInsCApdu {
public:
    // Takes the data out of the builder.
    explicit GetDataSdoCApdu(GetDataSdoCApduBuilder& builder);
    ~GetDataSdoCApdu() override { m_data.secureErase(); }

    uint8_t getP1() const override { return 0x3F; }
    uint8_t getP2() const override { return 0xFF; }
    std::size_t getNc() const override { return m_data.size(); }
    std::size_t getCData(uint8_t* out) const override { return m_data.copy(out); }
    std::size_t getNe() const override { return m_ne; }

private:
    core::IntBuffer<uint8_t> m_data;
    std::size_t m_ne;
};

class GenerateKeyPairCApdu : public iso7816::ClaInsCApdu {
public:
    GenerateKeyPairCApdu(uint8_t sdoClass, uint8_t keyNumber)
        : ClaInsCApdu(0x00, 0x47), m_class(sdoClass), m_keyNumber(keyNumber) {}

    std::size_t getNc() const override { return 5; }
    std::size_t getCData(uint8_t* out) const override;
    std::size_t getNe() const override { return 256; }

private:
    uint8_t m_class;
    uint8_t m_keyNumber;
};

}  // namespace chipcore::ias
