// Fluent builders for the concrete data-object classes. Each setter replaces one field and
// returns the concrete builder; build() makes a new, independent object and leaves the builder
// as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chipcore/datamodel/DataObject.h"
#include "chipcore/datamodel/KeyObject.h"

namespace chipcore::datamodel {

template <class T>
class DataObjectBuilder {
public:
    virtual ~DataObjectBuilder() = default;

    T& label(const std::string& v) { return set(label_, v); }
    T& priv(bool v) { return set(priv_, v); }
    T& modifiable(bool v) { return set(modifiable_, v); }
    T& copyable(bool v) { return set(copyable_, v); }
    T& destroyable(bool v) { return set(destroyable_, v); }
    T& defaultCredentialId(uint8_t v) { return set(defaultCredentialId_, v); }
    T& userConsent(uint8_t v) { return set(userConsent_, v); }
    T& accessConditionRules(const std::vector<AccessConditionRule>& v) {
        return set(accessConditionRules_, v);
    }
    T& path(const CardPath& v) { return set(path_, v); }

protected:
    template <class F, class V>
    T& set(F& field, const V& value) {
        field = value;
        return static_cast<T&>(*this);
    }

    // A product with an empty label; the common steps then set every common field.
    template <class P>
    static std::unique_ptr<P> makeProduct() {
        return std::make_unique<P>(std::string(), false, true, true, true);
    }

    void applyCommon(DataObject& product) const {
        product.setLabel(label_);
        product.setPrivate(priv_);
        product.setModifiable(modifiable_);
        product.setCopyable(copyable_);
        product.setDestroyable(destroyable_);
        product.setDefaultCredentialId(defaultCredentialId_);
        product.setUserConsent(userConsent_);
        product.addAccessConditionRules(accessConditionRules_);
        product.setPath(path_);
    }

    std::string label_;
    bool priv_ = false;
    bool modifiable_ = true;
    bool copyable_ = true;
    bool destroyable_ = true;
    uint8_t defaultCredentialId_ = 0;
    uint8_t userConsent_ = 0;
    std::vector<AccessConditionRule> accessConditionRules_;
    CardPath path_;
};

template <class T>
class CertificateObjectBuilder : public DataObjectBuilder<T> {
public:
    T& value(const std::vector<uint8_t>& v) { return this->set(value_, v); }
    T& category(CertificateCategory v) { return this->set(category_, v); }

protected:
    std::vector<uint8_t> value_;
    CertificateCategory category_ = CertificateCategory::Unspecified;
};

template <class T>
class KeyObjectBuilder : public DataObjectBuilder<T> {
public:
    T& id(const std::vector<uint8_t>& v) { return this->set(id_, v); }
    T& keySize(uint32_t v) { return this->set(keySize_, v); }
    T& keyOperations(const KeyOperationSet& v) { return this->set(keyOperations_, v); }
    T& keyProperties(const KeyPropertySet& v) { return this->set(keyProperties_, v); }
    T& keyOperationAccess(const KeyOperationAccess& v) { return this->set(keyOperationAccess_, v); }
    T& keyGen(KeyGenType v) { return this->set(keyGen_, v); }
    T& allowedMechanisms(const std::vector<CryptoMechanism>& v) { return this->set(allowedMechanisms_, v); }
    T& startDate(const std::vector<uint8_t>& v) { return this->set(startDate_, v); }
    T& endDate(const std::vector<uint8_t>& v) { return this->set(endDate_, v); }
    T& native(NativeValue v) { return this->set(native_, v); }

protected:
    void applyKey(KeyObject& product) const {
        product.setId(id_);
        product.setKeySize(keySize_);
        product.setKeyOperations(keyOperations_);
        product.setKeyProperties(keyProperties_);
        product.setKeyGenMechanism(keyGen_);
        product.setAllowedMechanisms(allowedMechanisms_);
        product.setStartDate(startDate_);
        product.setEndDate(endDate_);
        product.setNative(native_);
    }

    std::vector<uint8_t> id_;
    uint32_t keySize_ = 0;
    KeyOperationSet keyOperations_;
    KeyPropertySet keyProperties_;
    KeyOperationAccess keyOperationAccess_;
    KeyGenType keyGen_ = KeyGenType::Unavailable;
    std::vector<CryptoMechanism> allowedMechanisms_;
    std::vector<uint8_t> startDate_;
    std::vector<uint8_t> endDate_;
    NativeValue native_ = NativeValue::Unspecified;
};

class OpaqueDataObjectBuilder : public DataObjectBuilder<OpaqueDataObjectBuilder> {
public:
    OpaqueDataObjectBuilder& application(const std::string& v) { return set(application_, v); }
    OpaqueDataObjectBuilder& value(const std::vector<uint8_t>& v) { return set(value_, v); }
    OpaqueDataObjectBuilder& applicationOID(const std::vector<uint8_t>& v) { return set(applicationOID_, v); }

    std::unique_ptr<OpaqueDataObject> build() const {
        auto product = makeProduct<OpaqueDataObject>();
        applyCommon(*product);
        product->setApplication(application_);
        product->setValue(value_);
        product->setApplicationOID(applicationOID_);
        return product;
    }

private:
    std::string application_;
    std::vector<uint8_t> value_;
    std::vector<uint8_t> applicationOID_;
};

// The product is always marked as stored in the card.
class X509CertificateObjectBuilder : public CertificateObjectBuilder<X509CertificateObjectBuilder> {
public:
    X509CertificateObjectBuilder& id(const std::vector<uint8_t>& v) { return set(id_, v); }
    X509CertificateObjectBuilder& trusted(bool v) { return set(trusted_, v); }

    std::unique_ptr<X509CertificateObject> build() const {
        auto product = makeProduct<X509CertificateObject>();
        applyCommon(*product);
        product->setValue(value_);
        product->setId(id_);
        product->trusted(trusted_);
        product->setCategory(category_);
        return product;
    }

private:
    std::vector<uint8_t> id_;
    bool trusted_ = false;
};

class RsaPublicKeyObjectBuilder : public KeyObjectBuilder<RsaPublicKeyObjectBuilder> {
public:
    RsaPublicKeyObjectBuilder& publicModulus(const std::vector<uint8_t>& v) { return set(publicModulus_, v); }
    RsaPublicKeyObjectBuilder& publicExponent(const std::vector<uint8_t>& v) {
        return set(publicExponent_, v);
    }
    RsaPublicKeyObjectBuilder& ephemeral(bool v) { return set(ephemeral_, v); }

    std::unique_ptr<RsaPublicKeyObject> build() const {
        auto product = makeProduct<RsaPublicKeyObject>();
        applyCommon(*product);
        applyKey(*product);
        product->setPublicModulus(publicModulus_);
        product->setPublicExponent(publicExponent_);
        product->setAc(keyOperationAccess_);
        product->setEphemeral(ephemeral_);
        return product;
    }

private:
    std::vector<uint8_t> publicModulus_;
    std::vector<uint8_t> publicExponent_;
    bool ephemeral_ = false;
};

class EcPublicKeyObjectBuilder : public KeyObjectBuilder<EcPublicKeyObjectBuilder> {
public:
    EcPublicKeyObjectBuilder& ecParams(const std::vector<uint8_t>& v) { return set(ecParams_, v); }
    EcPublicKeyObjectBuilder& ecPoint(const std::vector<uint8_t>& v) { return set(ecPoint_, v); }
    EcPublicKeyObjectBuilder& ephemeral(bool v) { return set(ephemeral_, v); }

    std::unique_ptr<EcPublicKeyObject> build() const {
        auto product = makeProduct<EcPublicKeyObject>();
        applyCommon(*product);
        applyKey(*product);
        product->setEcParams(ecParams_);
        product->setEcPoint(ecPoint_);
        product->setAc(keyOperationAccess_);
        product->setEphemeral(ephemeral_);
        return product;
    }

private:
    std::vector<uint8_t> ecParams_;
    std::vector<uint8_t> ecPoint_;
    bool ephemeral_ = false;
};

// The private parts are held in erasing buffers here as in the product.
class RsaPrivateKeyObjectBuilder : public KeyObjectBuilder<RsaPrivateKeyObjectBuilder> {
public:
    RsaPrivateKeyObjectBuilder& publicModulus(const std::vector<uint8_t>& v) {
        return set(publicModulus_, v);
    }
    RsaPrivateKeyObjectBuilder& publicExponent(const std::vector<uint8_t>& v) {
        return set(publicExponent_, v);
    }
    RsaPrivateKeyObjectBuilder& primeP(const SecretBytes& v) { return set(primeP_, v); }
    RsaPrivateKeyObjectBuilder& primeQ(const SecretBytes& v) { return set(primeQ_, v); }
    RsaPrivateKeyObjectBuilder& exponentP(const SecretBytes& v) { return set(exponentP_, v); }
    RsaPrivateKeyObjectBuilder& exponentQ(const SecretBytes& v) { return set(exponentQ_, v); }
    RsaPrivateKeyObjectBuilder& coefficient(const SecretBytes& v) { return set(coefficient_, v); }
    RsaPrivateKeyObjectBuilder& publicKeyInfo(const std::vector<uint8_t>& v) {
        return set(publicKeyInfo_, v);
    }

    std::unique_ptr<RsaPrivateKeyObject> build() const {
        auto product = makeProduct<RsaPrivateKeyObject>();
        applyCommon(*product);
        applyKey(*product);
        product->setPublicModulus(publicModulus_);
        product->setPublicExponent(publicExponent_);
        product->setPrimeP(primeP_);
        product->setPrimeQ(primeQ_);
        product->setExponentP(exponentP_);
        product->setExponentQ(exponentQ_);
        product->setCoefficient(coefficient_);
        product->setPublicKeyInfo(publicKeyInfo_);
        product->setAc(keyOperationAccess_);
        return product;
    }

private:
    std::vector<uint8_t> publicModulus_;
    std::vector<uint8_t> publicExponent_;
    SecretBytes primeP_;
    SecretBytes primeQ_;
    SecretBytes exponentP_;
    SecretBytes exponentQ_;
    SecretBytes coefficient_;
    std::vector<uint8_t> publicKeyInfo_;
};

class EcPrivateKeyObjectBuilder : public KeyObjectBuilder<EcPrivateKeyObjectBuilder> {
public:
    EcPrivateKeyObjectBuilder& ecParams(const std::vector<uint8_t>& v) { return set(ecParams_, v); }
    EcPrivateKeyObjectBuilder& value(const SecretBytes& v) { return set(value_, v); }
    EcPrivateKeyObjectBuilder& publicKeyInfo(const std::vector<uint8_t>& v) { return set(publicKeyInfo_, v); }

    std::unique_ptr<EcPrivateKeyObject> build() const {
        auto product = makeProduct<EcPrivateKeyObject>();
        applyCommon(*product);
        applyKey(*product);
        product->setEcParams(ecParams_);
        product->setValue(value_);
        product->setPublicKeyInfo(publicKeyInfo_);
        product->setAc(keyOperationAccess_);
        return product;
    }

private:
    std::vector<uint8_t> ecParams_;
    SecretBytes value_;
    std::vector<uint8_t> publicKeyInfo_;
};

// The product's access map is what setting the operations makes of it: (1, 0, 0) for each
// permitted operation without rules, empty with rules. The inherited keyOperationAccess field
// is not applied.
class SecretKeyObjectBuilder : public KeyObjectBuilder<SecretKeyObjectBuilder> {
public:
    SecretKeyObjectBuilder& value(const SecretBytes& v) { return set(value_, v); }
    SecretKeyObjectBuilder& keyType(KeyType v) { return set(keyType_, v); }

    std::unique_ptr<SecretKeyObject> build() const {
        auto product = makeProduct<SecretKeyObject>();
        applyCommon(*product);
        applyKey(*product);
        product->setValue(value_);
        product->setKeyType(keyType_);
        return product;
    }

private:
    SecretBytes value_;
    KeyType keyType_ = KeyType::Undefined;
};

}  // namespace chipcore::datamodel
