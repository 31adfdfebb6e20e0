#include "chipcore/datamodel/DataObject.h"

namespace chipcore::datamodel {

DataObject::DataObject(const std::string& label, bool priv, bool modifiable, bool copyable, bool destroyable)
    : label(label), priv(priv), modifiable(modifiable), copyable(copyable), destroyable(destroyable) {}

DataObject::DataObject(const CardPath& path, const std::string& label, bool priv, bool modifiable,
                       bool copyable, bool destroyable)
    : label(label),
      priv(priv),
      modifiable(modifiable),
      copyable(copyable),
      destroyable(destroyable),
      path(path) {}

void DataObject::addAccessConditionRules(const std::vector<AccessConditionRule>& rules) {
    if (&rules != &accessConditionRules) accessConditionRules = rules;
}

bool DataObject::getAccessCondition(OperationValue operation, AccessCondition& out) const {
    for (const auto& rule : accessConditionRules) {
        if (rule.getOperations().test(bitOf(operation))) {
            out = rule.getAccessCondition();
            return true;
        }
    }
    return false;
}

bool DataObject::isMatching(const CardPath& other) const {
    // Vector equality compares lengths first, then the bytes.
    return path.id == other.id && path.adfList == other.adfList;
}

OpaqueDataObject::OpaqueDataObject() : DataObject(std::string(), false, true, true, true) {}

OpaqueDataObject::OpaqueDataObject(const std::string& label, bool priv, bool modifiable, bool copyable,
                                   bool destroyable)
    : DataObject(label, priv, modifiable, copyable, destroyable) {}

OpaqueDataObject::OpaqueDataObject(const std::string& application, const std::string& label, bool priv,
                                   bool modifiable, bool copyable, bool destroyable)
    : DataObject(label, priv, modifiable, copyable, destroyable), application(application) {}

OpaqueDataObject::OpaqueDataObject(const CardPath& path, const std::string& application,
                                   const std::string& label, bool priv, bool modifiable, bool copyable,
                                   bool destroyable)
    : DataObject(path, label, priv, modifiable, copyable, destroyable), application(application) {}

OpaqueDataObject::OpaqueDataObject(const std::vector<AccessConditionRule>& rules, const CardPath& path,
                                   const std::string& application, const std::string& label, bool priv,
                                   bool modifiable, bool copyable, bool destroyable)
    : OpaqueDataObject(path, application, label, priv, modifiable, copyable, destroyable) {
    accessConditionRules = rules;
}

OpaqueDataObject::OpaqueDataObject(const std::vector<AccessConditionRule>& rules, const CardPath& path,
                                   const std::vector<uint8_t>& value, const std::string& application,
                                   const std::string& label, bool priv, bool modifiable, bool copyable,
                                   bool destroyable)
    : OpaqueDataObject(rules, path, application, label, priv, modifiable, copyable, destroyable) {
    this->value = value;
}

CertificateObject::CertificateObject(const std::string& label, bool priv, bool modifiable, bool copyable,
                                     bool destroyable)
    : DataObject(label, priv, modifiable, copyable, destroyable) {}

CertificateObject::CertificateObject(const CardPath& path, const std::string& label, bool priv,
                                     bool modifiable, bool copyable, bool destroyable)
    : DataObject(path, label, priv, modifiable, copyable, destroyable) {}

CertificateObject::CertificateObject(const std::vector<AccessConditionRule>& rules, const CardPath& path,
                                     const std::string& label, bool priv, bool modifiable, bool copyable,
                                     bool destroyable)
    : DataObject(path, label, priv, modifiable, copyable, destroyable) {
    accessConditionRules = rules;
}

X509CertificateObject::X509CertificateObject(const std::string& label, bool priv, bool modifiable,
                                             bool copyable, bool destroyable)
    : CertificateObject(label, priv, modifiable, copyable, destroyable) {}

X509CertificateObject::X509CertificateObject(const CardPath& path, const std::string& label, bool priv,
                                             bool modifiable, bool copyable, bool destroyable)
    : CertificateObject(path, label, priv, modifiable, copyable, destroyable) {}

X509CertificateObject::X509CertificateObject(const std::vector<uint8_t>& id, const std::string& label,
                                             bool priv, bool modifiable, bool copyable, bool destroyable)
    : CertificateObject(label, priv, modifiable, copyable, destroyable), id(id) {}

X509CertificateObject::X509CertificateObject(const std::vector<uint8_t>& id, const CardPath& path,
                                             const std::string& label, bool priv, bool modifiable,
                                             bool copyable, bool destroyable)
    : CertificateObject(path, label, priv, modifiable, copyable, destroyable), id(id) {}

X509CertificateObject::X509CertificateObject(const std::vector<AccessConditionRule>& rules,
                                             const std::vector<uint8_t>& id, const CardPath& path,
                                             const std::string& label, bool priv, bool modifiable,
                                             bool copyable, bool destroyable)
    : CertificateObject(rules, path, label, priv, modifiable, copyable, destroyable), id(id) {}

ObjectType X509CertificateObject::getObjectType() const {
    switch (category) {
        case CertificateCategory::Authority:
            return ObjectType::TrustedCertificate;
        case CertificateCategory::OtherEntity:
            return ObjectType::UsefulCertificate;
        default:
            return ObjectType::X509Certificate;
    }
}

CertificateAttributObject::CertificateAttributObject(const std::string& label, bool priv, bool modifiable,
                                                     bool copyable, bool destroyable)
    : CertificateObject(label, priv, modifiable, copyable, destroyable) {}

CertificateAttributObject::CertificateAttributObject(const CardPath& path, const std::string& label,
                                                     bool priv, bool modifiable, bool copyable,
                                                     bool destroyable)
    : CertificateObject(path, label, priv, modifiable, copyable, destroyable) {}

CertificateAttributObject::CertificateAttributObject(const std::vector<AccessConditionRule>& rules,
                                                     const CardPath& path, const std::string& label,
                                                     bool priv, bool modifiable, bool copyable,
                                                     bool destroyable)
    : CertificateObject(rules, path, label, priv, modifiable, copyable, destroyable) {}

}  // namespace chipcore::datamodel
