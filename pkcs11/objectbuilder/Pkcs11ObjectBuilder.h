// The one place where PKCS#11 objects come into being: from a template
// (object creation, key generation, unwrapping, derivation, copy) or from
// typed fluent setters (the token's card objects). Neither road applies the
// creation rules: the caller runs the new object's consistency check.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pkcs11/objects/Pkcs11Object.h"
#include "pkcs11/objects/StorageObject.h"

namespace corvex::pkcs11 {

class Pkcs11ObjectBuilder {
public:
    Pkcs11ObjectBuilder();
    Pkcs11ObjectBuilder(const Pkcs11ObjectBuilder&) = delete;
    Pkcs11ObjectBuilder& operator=(const Pkcs11ObjectBuilder&) = delete;
    virtual ~Pkcs11ObjectBuilder();

    // Template road. An empty result means no object.
    static std::unique_ptr<Pkcs11Object> create(CK_ATTRIBUTE* pTemplate, CK_ULONG count);
    static std::unique_ptr<Pkcs11Object> create(const std::vector<CK_ATTRIBUTE>& list);
    static std::unique_ptr<Pkcs11Object> create(CK_ULONG objectClass, const std::vector<CK_ATTRIBUTE>& list);
    // Builder road.
    static std::unique_ptr<Pkcs11Object> create(const std::vector<std::unique_ptr<Pkcs11Attribute>>& attributes,
                                                const AccessConditionMap& ac);
    // A new object from source and a template; the template wins.
    static std::unique_ptr<Pkcs11Object> copy(Pkcs11Object* source, CK_ATTRIBUTE* pTemplate, CK_ULONG count);

    Pkcs11ObjectBuilder& objectClass(CK_ULONG v);
    Pkcs11ObjectBuilder& hwFeature(CK_ULONG v);
    Pkcs11ObjectBuilder& profile(CK_ULONG v);
    Pkcs11ObjectBuilder& value(const std::vector<uint8_t>& v);
    Pkcs11ObjectBuilder& token(bool v);
    Pkcs11ObjectBuilder& privateObj(bool v);
    Pkcs11ObjectBuilder& modifiable(bool v);
    Pkcs11ObjectBuilder& copyable(bool v);
    Pkcs11ObjectBuilder& destroyable(bool v);
    Pkcs11ObjectBuilder& label(const std::string& v);
    Pkcs11ObjectBuilder& application(const std::string& v);
    Pkcs11ObjectBuilder& objectId(const std::vector<uint8_t>& v);
    Pkcs11ObjectBuilder& certificateType(CK_ULONG v);
    Pkcs11ObjectBuilder& trusted(bool v);
    Pkcs11ObjectBuilder& certificateCategory(CK_ULONG v);
    Pkcs11ObjectBuilder& checkValue(const std::vector<uint8_t>& v);
    Pkcs11ObjectBuilder& startDate(CK_DATE v);
    Pkcs11ObjectBuilder& endDate(CK_DATE v);
    Pkcs11ObjectBuilder& publicKeyInfo(const std::vector<uint8_t>& v);
    Pkcs11ObjectBuilder& subject(const std::vector<uint8_t>& v);
    Pkcs11ObjectBuilder& id(const std::vector<uint8_t>& v);
    Pkcs11ObjectBuilder& uniqueId(const std::string& v);
    Pkcs11ObjectBuilder& issuer(const std::vector<uint8_t>& v);
    Pkcs11ObjectBuilder& serialNumber(const std::vector<uint8_t>& v);
    Pkcs11ObjectBuilder& url(const std::string& v);
    Pkcs11ObjectBuilder& hashSubjectPublicKey(const std::vector<uint8_t>& v);
    Pkcs11ObjectBuilder& hashIssuerPublicKey(const std::vector<uint8_t>& v);
    Pkcs11ObjectBuilder& javaMIDPSecurityDomain(const std::vector<uint8_t>& v);
    Pkcs11ObjectBuilder& hashMechanism(CK_ULONG v);
    Pkcs11ObjectBuilder& owner(const std::vector<uint8_t>& v);
    Pkcs11ObjectBuilder& acIssuer(const std::vector<uint8_t>& v);
    Pkcs11ObjectBuilder& attrTypes(const std::vector<uint8_t>& v);
    Pkcs11ObjectBuilder& keyType(CK_ULONG v);
    Pkcs11ObjectBuilder& local(bool v);
    Pkcs11ObjectBuilder& derive(bool v);
    Pkcs11ObjectBuilder& mechanism(CK_ULONG v);
    Pkcs11ObjectBuilder& keyGenMechanism(CK_ULONG v);
    Pkcs11ObjectBuilder& allowMechanisms(const std::vector<CK_MECHANISM_TYPE>& v);
    Pkcs11ObjectBuilder& encrypt(bool v);
    Pkcs11ObjectBuilder& verify(bool v);
    Pkcs11ObjectBuilder& verifyRecover(bool v);
    Pkcs11ObjectBuilder& wrap(bool v);
    Pkcs11ObjectBuilder& unWrap(bool v);
    Pkcs11ObjectBuilder& wrapTempate(const std::vector<CK_ATTRIBUTE>& v);
    Pkcs11ObjectBuilder& sensitive(bool v);
    Pkcs11ObjectBuilder& decrypt(bool v);
    Pkcs11ObjectBuilder& sign(bool v);
    Pkcs11ObjectBuilder& signRecover(bool v);
    Pkcs11ObjectBuilder& extractable(bool v);
    Pkcs11ObjectBuilder& alwaysSensitive(bool v);
    Pkcs11ObjectBuilder& neverExtractable(bool v);
    Pkcs11ObjectBuilder& wrapWithTrusted(bool v);
    Pkcs11ObjectBuilder& alwaysAuthentiate(bool v);
    Pkcs11ObjectBuilder& unWrapTempate(const std::vector<CK_ATTRIBUTE>& v);
    Pkcs11ObjectBuilder& modulus(const std::vector<uint8_t>& v);
    Pkcs11ObjectBuilder& modulusBits(uint32_t v);
    Pkcs11ObjectBuilder& publicExponent(const std::vector<uint8_t>& v);
    // Private components: passed and held in erasing buffers.
    Pkcs11ObjectBuilder& privateExponent(const chipcore::core::IntBuffer<unsigned char>& v);
    Pkcs11ObjectBuilder& prime1(const chipcore::core::IntBuffer<unsigned char>& v);
    Pkcs11ObjectBuilder& prime2(const chipcore::core::IntBuffer<unsigned char>& v);
    Pkcs11ObjectBuilder& exponent1(const chipcore::core::IntBuffer<unsigned char>& v);
    Pkcs11ObjectBuilder& exponent2(const chipcore::core::IntBuffer<unsigned char>& v);
    Pkcs11ObjectBuilder& coefficient(const chipcore::core::IntBuffer<unsigned char>& v);
    Pkcs11ObjectBuilder& ecPoint(const std::vector<uint8_t>& v);
    Pkcs11ObjectBuilder& ecParams(const std::vector<uint8_t>& v);
    Pkcs11ObjectBuilder& credentialtype(CK_ULONG v);
    Pkcs11ObjectBuilder& credentialValidated(bool v);
    Pkcs11ObjectBuilder& tryCounterLeft(uint32_t v);
    Pkcs11ObjectBuilder& maxTryCounter(uint32_t v);
    Pkcs11ObjectBuilder& remainingUsageCounter(uint32_t v);
    Pkcs11ObjectBuilder& maxUsageCounter(uint32_t v);
    Pkcs11ObjectBuilder& credentialMinLength(uint32_t v);
    Pkcs11ObjectBuilder& credentialMaxLength(uint32_t v);
    Pkcs11ObjectBuilder& pinFormat(CK_ULONG v);
    Pkcs11ObjectBuilder& pinBockSize(uint32_t v);
    Pkcs11ObjectBuilder& pinPaddedChar(uint8_t v);
    Pkcs11ObjectBuilder& credentialFlags(uint32_t v);
    // Written to CKA_CREDENTIAL_LIFE_CYCLE_STATE.
    Pkcs11ObjectBuilder& credentialLifeCycle(uint32_t v);
    Pkcs11ObjectBuilder& unblockCredentialId(uint32_t v);
    Pkcs11ObjectBuilder& keySize(CK_ULONG v);

    Pkcs11ObjectBuilder& ac(AccessConditionMap v);
    std::unique_ptr<Pkcs11Object> build();

private:
    template <class... Args>
    Pkcs11ObjectBuilder& append(CK_ATTRIBUTE_TYPE type, Args&&... args);

    std::vector<std::shared_ptr<Pkcs11Attribute>> m_attributes;
    AccessConditionMap m_ac;
};

}  // namespace corvex::pkcs11
