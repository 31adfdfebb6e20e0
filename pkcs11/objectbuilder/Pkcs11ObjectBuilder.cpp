#include "pkcs11/objectbuilder/Pkcs11ObjectBuilder.h"

#include "pkcs11/objects/CertificateObjects.h"
#include "pkcs11/objects/KeyObject.h"
#include "pkcs11/objects/NonStorageObjects.h"
#include "pkcs11/objects/PrivateKeyObjects.h"
#include "pkcs11/objects/PublicKeyObjects.h"
#include "pkcs11/pkcs11_utils/TemplateHelpers.h"

namespace corvex::pkcs11 {

namespace {

// The object of the class choice table, empty where the table has none.
// templateRoad: the template road, which makes a few classes differently.
std::unique_ptr<Pkcs11Object> makeObject(CK_ULONG cls, CK_ULONG keyType, CK_ULONG certType, bool templateRoad) {
    switch (cls) {
        case CKO_DATA:
            return std::make_unique<DataObject>();
        case CKO_CERTIFICATE:
            if (certType == CKC_X_509) return std::make_unique<X509CertificateObject>();
            if (certType == CKC_X_509_ATTR_CERT) return std::make_unique<CertificateAttributeObject>();
            if (certType == CKC_WTLS) return std::make_unique<WTLSCertificateObject>();
            return nullptr;
        case CKO_PUBLIC_KEY:
            if (keyType == CKK_RSA) return std::make_unique<RSAPublicKeyObject>();
            if (keyType == CKK_EC) return std::make_unique<ECPublicKeyObject>();
            return nullptr;
        case CKO_PRIVATE_KEY:
            if (keyType == CKK_RSA) return std::make_unique<RSAPrivateKeyObject>();
            if (keyType == CKK_EC) return std::make_unique<ECPrivateKeyObject>();
            return nullptr;
        case CKO_SECRET_KEY:
            return std::make_unique<SecretKeyObject>();
        case CKO_HW_FEATURE:
            return std::make_unique<HardwareFeatureObject>();
        case CKO_MECHANISM:
            if (templateRoad) return nullptr;
            return std::make_unique<MechanismObject>();
        case CKO_PROFILE:
            return std::make_unique<ProfileObject>();
        case CKO_CREDENTIAL:
            return std::make_unique<CredentialObject>();
        case CKO_PIN_EXPIRED:
            if (templateRoad) return std::make_unique<Pkcs11Object>(cls, true);
            return std::make_unique<FeatureObject>(cls);
        case CKO_NEW_CARD_STATUS:
            if (templateRoad) return std::make_unique<Pkcs11Object>(cls, false);
            return std::make_unique<FeatureObject>(cls);
        case CKO_ICAO_DATA:
            if (templateRoad) return std::make_unique<Pkcs11Object>(cls, false);
            return std::make_unique<ICAODataGroupObject>();
        case CKO_PERSONAL_INFORMATION_DATA:
            if (templateRoad) return std::make_unique<Pkcs11Object>(cls, false);
            return std::make_unique<PersonalDataObject>();
        default:
            return nullptr;
    }
}

bool isStorageClass(CK_ULONG cls) {
    return cls == CKO_DATA || cls == CKO_CERTIFICATE || cls == CKO_PUBLIC_KEY || cls == CKO_PRIVATE_KEY ||
           cls == CKO_SECRET_KEY;
}

}  // namespace

Pkcs11ObjectBuilder::Pkcs11ObjectBuilder() = default;
Pkcs11ObjectBuilder::~Pkcs11ObjectBuilder() = default;

std::unique_ptr<Pkcs11Object> Pkcs11ObjectBuilder::create(CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
    auto list = fromTemplate(pTemplate, count);
    try {
        auto object = create(list);
        cleanTemplate(list);
        return object;
    } catch (...) {
        cleanTemplate(list);
        throw;
    }
}

std::unique_ptr<Pkcs11Object> Pkcs11ObjectBuilder::create(const std::vector<CK_ATTRIBUTE>& list) {
    const CK_ULONG cls = Pkcs11Object::getClass(list);
    if (cls == CK_UNAVAILABLE_INFORMATION) return nullptr;
    return create(cls, list);
}

std::unique_ptr<Pkcs11Object> Pkcs11ObjectBuilder::create(CK_ULONG objectClass, const std::vector<CK_ATTRIBUTE>& list) {
    auto object =
        makeObject(objectClass, Pkcs11Object::getKeyType(list), Pkcs11Object::getCertificateType(list), true);
    if (!object) return nullptr;
    for (const auto& record : list) object->addAttribute(record);
    object->computeAttributes(false);
    return object;
}

std::unique_ptr<Pkcs11Object> Pkcs11ObjectBuilder::create(
    const std::vector<std::unique_ptr<Pkcs11Attribute>>& attributes, const AccessConditionMap& ac) {
    const CK_ULONG cls = Pkcs11Object::getClass(attributes);
    auto object =
        makeObject(cls, Pkcs11Object::getKeyType(attributes), Pkcs11Object::getCertificateType(attributes), false);
    if (!object) return nullptr;
    for (const auto& attribute : attributes) {
        if (!attribute) continue;
        auto record = attribute->asCkAttribute();
        try {
            object->addAttribute(record.get());
        } catch (...) {
            cleanAttribute(record.get());
            throw;
        }
        cleanAttribute(record.get());
    }
    object->computeAttributes(false);
    if (isStorageClass(cls)) static_cast<StorageObject*>(object.get())->setAc(ac);
    return object;
}

std::unique_ptr<Pkcs11Object> Pkcs11ObjectBuilder::copy(Pkcs11Object* source, CK_ATTRIBUTE* pTemplate,
                                                        CK_ULONG count) {
    if (!source) return nullptr;
    auto list = fromTemplate(pTemplate, count);
    std::vector<CK_ATTRIBUTE> sourceList;
    try {
        sourceList = source->getAttributes(true);
        for (const auto& record : sourceList)
            if (!isAlreadyExist(list, record)) list.push_back(copyAttribute(record));
        std::unique_ptr<Pkcs11Object> object;
        const CK_ULONG cls = Pkcs11Object::getClass(list);
        if (cls != CK_UNAVAILABLE_INFORMATION) object = create(cls, list);
        cleanTemplate(list);
        cleanTemplate(sourceList);
        return object;
    } catch (...) {
        cleanTemplate(list);
        cleanTemplate(sourceList);
        throw;
    }
}

template <class... Args>
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::append(CK_ATTRIBUTE_TYPE type, Args&&... args) {
    m_attributes.push_back(std::make_shared<Pkcs11Attribute>(type, std::forward<Args>(args)...));
    return *this;
}

namespace {

CK_ULONG widen(uint64_t v) {
    return static_cast<CK_ULONG>(v);
}

std::vector<uint8_t> recordBytes(const std::vector<CK_ATTRIBUTE>& records) {
    const auto* p = reinterpret_cast<const uint8_t*>(records.data());
    return std::vector<uint8_t>(p, p + records.size() * sizeof(CK_ATTRIBUTE));
}

}  // namespace

// clang-format off
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::objectClass(CK_ULONG v) { return append(CKA_CLASS, widen(v)); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::hwFeature(CK_ULONG v) { return append(CKA_HW_FEATURE_TYPE, widen(v)); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::profile(CK_ULONG v) { return append(CKA_PROFILE_ID, widen(v)); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::value(const std::vector<uint8_t>& v) { return append(CKA_VALUE, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::token(bool v) { return append(CKA_TOKEN, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::privateObj(bool v) { return append(CKA_PRIVATE, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::modifiable(bool v) { return append(CKA_MODIFIABLE, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::copyable(bool v) { return append(CKA_COPYABLE, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::destroyable(bool v) { return append(CKA_DESTROYABLE, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::label(const std::string& v) { return append(CKA_LABEL, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::application(const std::string& v) { return append(CKA_APPLICATION, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::objectId(const std::vector<uint8_t>& v) { return append(CKA_OBJECT_ID, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::certificateType(CK_ULONG v) { return append(CKA_CERTIFICATE_TYPE, widen(v)); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::trusted(bool v) { return append(CKA_TRUSTED, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::certificateCategory(CK_ULONG v) { return append(CKA_CERTIFICATE_CATEGORY, widen(v)); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::checkValue(const std::vector<uint8_t>& v) { return append(CKA_CHECK_VALUE, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::startDate(CK_DATE v) { return append(CKA_START_DATE, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::endDate(CK_DATE v) { return append(CKA_END_DATE, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::publicKeyInfo(const std::vector<uint8_t>& v) { return append(CKA_PUBLIC_KEY_INFO, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::subject(const std::vector<uint8_t>& v) { return append(CKA_SUBJECT, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::id(const std::vector<uint8_t>& v) { return append(CKA_ID, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::uniqueId(const std::string& v) { return append(CKA_UNIQUE_ID, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::issuer(const std::vector<uint8_t>& v) { return append(CKA_ISSUER, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::serialNumber(const std::vector<uint8_t>& v) { return append(CKA_SERIAL_NUMBER, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::url(const std::string& v) { return append(CKA_URL, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::hashSubjectPublicKey(const std::vector<uint8_t>& v) { return append(CKA_HASH_OF_SUBJECT_PUBLIC_KEY, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::hashIssuerPublicKey(const std::vector<uint8_t>& v) { return append(CKA_HASH_OF_ISSUER_PUBLIC_KEY, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::javaMIDPSecurityDomain(const std::vector<uint8_t>& v) { return append(CKA_JAVA_MIDP_SECURITY_DOMAIN, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::hashMechanism(CK_ULONG v) { return append(CKA_NAME_HASH_ALGORITHM, widen(v)); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::owner(const std::vector<uint8_t>& v) { return append(CKA_OWNER, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::acIssuer(const std::vector<uint8_t>& v) { return append(CKA_AC_ISSUER, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::attrTypes(const std::vector<uint8_t>& v) { return append(CKA_ATTR_TYPES, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::keyType(CK_ULONG v) { return append(CKA_KEY_TYPE, widen(v)); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::local(bool v) { return append(CKA_LOCAL, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::derive(bool v) { return append(CKA_DERIVE, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::mechanism(CK_ULONG v) { return append(CKA_MECHANISM_TYPE, widen(v)); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::keyGenMechanism(CK_ULONG v) { return append(CKA_KEY_GEN_MECHANISM, widen(v)); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::allowMechanisms(const std::vector<CK_MECHANISM_TYPE>& v) {
    return append(CKA_ALLOWED_MECHANISMS, static_cast<const void*>(v.data()), widen(v.size() * sizeof(CK_MECHANISM_TYPE)));
}
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::encrypt(bool v) { return append(CKA_ENCRYPT, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::verify(bool v) { return append(CKA_VERIFY, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::verifyRecover(bool v) { return append(CKA_VERIFY_RECOVER, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::wrap(bool v) { return append(CKA_WRAP, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::unWrap(bool v) { return append(CKA_UNWRAP, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::wrapTempate(const std::vector<CK_ATTRIBUTE>& v) { return append(CKA_WRAP_TEMPLATE, recordBytes(v)); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::sensitive(bool v) { return append(CKA_SENSITIVE, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::decrypt(bool v) { return append(CKA_DECRYPT, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::sign(bool v) { return append(CKA_SIGN, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::signRecover(bool v) { return append(CKA_SIGN_RECOVER, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::extractable(bool v) { return append(CKA_EXTRACTABLE, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::alwaysSensitive(bool v) { return append(CKA_ALWAYS_SENSITIVE, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::neverExtractable(bool v) { return append(CKA_NEVER_EXTRACTABLE, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::wrapWithTrusted(bool v) { return append(CKA_WRAP_WITH_TRUSTED, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::alwaysAuthentiate(bool v) { return append(CKA_ALWAYS_AUTHENTICATE, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::unWrapTempate(const std::vector<CK_ATTRIBUTE>& v) { return append(CKA_UNWRAP_TEMPLATE, recordBytes(v)); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::modulus(const std::vector<uint8_t>& v) { return append(CKA_MODULUS, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::modulusBits(uint32_t v) { return append(CKA_MODULUS_BITS, widen(v)); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::publicExponent(const std::vector<uint8_t>& v) { return append(CKA_PUBLIC_EXPONENT, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::privateExponent(const chipcore::core::IntBuffer<unsigned char>& v) { return append(CKA_PRIVATE_EXPONENT, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::prime1(const chipcore::core::IntBuffer<unsigned char>& v) { return append(CKA_PRIME_1, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::prime2(const chipcore::core::IntBuffer<unsigned char>& v) { return append(CKA_PRIME_2, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::exponent1(const chipcore::core::IntBuffer<unsigned char>& v) { return append(CKA_EXPONENT_1, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::exponent2(const chipcore::core::IntBuffer<unsigned char>& v) { return append(CKA_EXPONENT_2, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::coefficient(const chipcore::core::IntBuffer<unsigned char>& v) { return append(CKA_COEFFICIENT, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::ecPoint(const std::vector<uint8_t>& v) { return append(CKA_EC_POINT, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::ecParams(const std::vector<uint8_t>& v) { return append(CKA_EC_PARAMS, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::credentialtype(CK_ULONG v) { return append(CKA_CREDENTIAL_TYPE, widen(v)); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::credentialValidated(bool v) { return append(CKA_CREDENTIAL_VALIDATED, v); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::tryCounterLeft(uint32_t v) { return append(CKA_TRY_COUNTER_LEFT, widen(v)); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::maxTryCounter(uint32_t v) { return append(CKA_MAX_TRY_COUNTER, widen(v)); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::remainingUsageCounter(uint32_t v) { return append(CKA_REMAINING_USAGE_COUNTER, widen(v)); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::maxUsageCounter(uint32_t v) { return append(CKA_MAX_USAGE_COUNTER, widen(v)); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::credentialMinLength(uint32_t v) { return append(CKA_CREDENTIAL_MIN_LENGTH, widen(v)); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::credentialMaxLength(uint32_t v) { return append(CKA_CREDENTIAL_MAX_LENGT, widen(v)); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::pinFormat(CK_ULONG v) { return append(CKA_CREDENTIAL_PINFORMAT, widen(v)); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::pinBockSize(uint32_t v) { return append(CKA_CREDENTIAL_PIN_BLOCK_SIZE, widen(v)); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::pinPaddedChar(uint8_t v) { return append(CKA_CREDENTIAL_PIN_PADDED_CHAR, widen(v)); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::credentialFlags(uint32_t v) { return append(CKA_CREDENTIAL_FLAGS, widen(v)); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::credentialLifeCycle(uint32_t v) { return append(CKA_CREDENTIAL_LIFE_CYCLE_STATE, widen(v)); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::unblockCredentialId(uint32_t v) { return append(CKA_CREDENTIAL_UNBLOCK_CREDENTIAL_ID, widen(v)); }
Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::keySize(CK_ULONG v) { return append(CKA_VALUE_LEN, widen(v)); }
// clang-format on

Pkcs11ObjectBuilder& Pkcs11ObjectBuilder::ac(AccessConditionMap v) {
    m_ac = std::move(v);
    return *this;
}

std::unique_ptr<Pkcs11Object> Pkcs11ObjectBuilder::build() {
    auto firstOf = [this](CK_ATTRIBUTE_TYPE type) {
        for (const auto& attribute : m_attributes)
            if (attribute->attributeType() == type) return attribute->asInteger();
        return CK_ULONG(CK_UNAVAILABLE_INFORMATION);
    };
    const CK_ULONG cls = firstOf(CKA_CLASS);
    auto object = makeObject(cls, firstOf(CKA_KEY_TYPE), firstOf(CKA_CERTIFICATE_TYPE), false);
    if (!object) return nullptr;
    // The object takes the builder's attributes themselves: no clear copy of a value, no second
    // protection. Neither side changes an attribute once made, so a second build may share them.
    for (const auto& attribute : m_attributes) object->addAttribute(attribute);
    object->computeAttributes(false);
    if (isStorageClass(cls)) static_cast<StorageObject*>(object.get())->setAc(m_ac);
    return object;
}

}  // namespace corvex::pkcs11
