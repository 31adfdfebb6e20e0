#include "manager/Objects.h"

#include <algorithm>
#include <cstring>

namespace corvex::manager {

namespace {

// The largest attribute value taken from a library; a larger length is not believed.
constexpr CK_ULONG kMaxAttributeLength = 1 << 20;

std::string keyTypeName(CK_ULONG keyType) {
    switch (keyType) {
        case CKK_RSA:
            return "RSA";
        case CKK_EC:
            return "EC";
        case CKK_DSA:
            return "DSA";
        case CKK_DH:
            return "DH";
        default:
            return "";
    }
}

}  // namespace

const std::vector<CK_ATTRIBUTE_TYPE>& PKCS11Object::readAttributes() {
    static const std::vector<CK_ATTRIBUTE_TYPE> types = {
        CKA_CLASS,         CKA_TOKEN,        CKA_PRIVATE,          CKA_LABEL,   CKA_ID,
        CKA_MODIFIABLE,    CKA_KEY_TYPE,     CKA_CERTIFICATE_TYPE, CKA_SUBJECT, CKA_ISSUER,
        CKA_SERIAL_NUMBER, CKA_MODULUS_BITS, CKA_EC_PARAMS};
    return types;
}

PKCS11Object::PKCS11Object(ObjectHost* host, CK_OBJECT_HANDLE handle) : m_host(host), m_handle(handle) {}

void PKCS11Object::store(CK_ATTRIBUTE_TYPE type, std::vector<unsigned char> value) {
    auto& entry = m_attributes[type];
    entry.first = std::move(value);
    entry.second = CK_ATTRIBUTE{type, entry.first.empty() ? nullptr : entry.first.data(),
                                static_cast<CK_ULONG>(entry.first.size())};
}

bool PKCS11Object::read() {
    CK_FUNCTION_LIST* f = m_host->functions();
    CK_SESSION_HANDLE s = 0;
    if (f == nullptr || m_host->session(s) != CKR_OK) return false;
    bool any = false;
    for (CK_ATTRIBUTE_TYPE type : readAttributes()) {
        // One attribute at a time: a token that refuses one still gives the others.
        CK_ATTRIBUTE a{type, nullptr, 0};
        if (f->C_GetAttributeValue(s, m_handle, &a, 1) != CKR_OK ||
            a.ulValueLen == CK_UNAVAILABLE_INFORMATION)
            continue;
        std::vector<unsigned char> value(a.ulValueLen);
        a.pValue = value.empty() ? nullptr : value.data();
        if (!value.empty() && f->C_GetAttributeValue(s, m_handle, &a, 1) != CKR_OK) continue;
        value.resize(std::min<CK_ULONG>(a.ulValueLen, value.size()));
        store(type, std::move(value));
        any = true;
    }
    return any;
}

const CK_ATTRIBUTE* PKCS11Object::findAttribute(CK_ATTRIBUTE_TYPE type) const {
    const auto it = m_attributes.find(type);
    return it == m_attributes.end() ? nullptr : &it->second.second;
}

std::vector<unsigned char> PKCS11Object::attribute(CK_ATTRIBUTE_TYPE type) const {
    const auto it = m_attributes.find(type);
    return it == m_attributes.end() ? std::vector<unsigned char>{} : it->second.first;
}

CK_ULONG PKCS11Object::ulongAttribute(CK_ATTRIBUTE_TYPE type, CK_ULONG otherwise) const {
    const auto it = m_attributes.find(type);
    if (it == m_attributes.end() || it->second.first.size() != sizeof(CK_ULONG)) return otherwise;
    CK_ULONG v = 0;
    std::memcpy(&v, it->second.first.data(), sizeof(v));
    return v;
}

bool PKCS11Object::boolAttribute(CK_ATTRIBUTE_TYPE type, bool otherwise) const {
    const auto it = m_attributes.find(type);
    if (it == m_attributes.end() || it->second.first.size() != 1) return otherwise;
    return it->second.first[0] != 0;
}

std::string PKCS11Object::rawLabel() const {
    const std::vector<unsigned char> v = attribute(CKA_LABEL);
    return std::string(v.begin(), v.end());
}

std::string PKCS11Object::getLabel() const {
    const CK_OBJECT_CLASS c = objectClass();
    if (c != CKO_PRIVATE_KEY && c != CKO_PUBLIC_KEY) return rawLabel();
    std::string kind = keyTypeName(ulongAttribute(CKA_KEY_TYPE, CK_UNAVAILABLE_INFORMATION));
    kind += kind.empty() ? "" : " ";
    kind += c == CKO_PRIVATE_KEY ? "Private Key" : "Public Key";
    const std::string label = rawLabel();
    return label.empty() ? kind : label + " (" + kind + ")";
}

bool PKCS11Object::isCertificate() const {
    return objectClass() == CKO_CERTIFICATE && ulongAttribute(CKA_CERTIFICATE_TYPE, CKC_X_509) == CKC_X_509;
}

bool PKCS11Object::isAttributeCertificate() const {
    return objectClass() == CKO_CERTIFICATE &&
           ulongAttribute(CKA_CERTIFICATE_TYPE, CKC_X_509) == CKC_X_509_ATTR_CERT;
}

std::vector<unsigned char> PKCS11Object::getValue() {
    if (const CK_ATTRIBUTE* a = findAttribute(CKA_VALUE)) {
        const auto* p = static_cast<const unsigned char*>(a->pValue);
        return std::vector<unsigned char>(p, p + a->ulValueLen);
    }
    CK_FUNCTION_LIST* f = m_host->functions();
    CK_SESSION_HANDLE s = 0;
    if (f == nullptr || m_host->session(s) != CKR_OK) return {};
    CK_ATTRIBUTE a{CKA_VALUE, nullptr, 0};
    if (f->C_GetAttributeValue(s, m_handle, &a, 1) != CKR_OK || a.ulValueLen == CK_UNAVAILABLE_INFORMATION)
        return {};
    std::vector<unsigned char> value(a.ulValueLen);
    a.pValue = value.empty() ? nullptr : value.data();
    if (!value.empty() && f->C_GetAttributeValue(s, m_handle, &a, 1) != CKR_OK) return {};
    value.resize(std::min<CK_ULONG>(a.ulValueLen, value.size()));
    // Only certificates keep their value; a key's value is never stored.
    if (objectClass() == CKO_CERTIFICATE) store(CKA_VALUE, value);
    return value;
}

CK_RV PKCS11Object::modifyLabel(const std::string& label) {
    CK_FUNCTION_LIST* f = m_host->functions();
    CK_SESSION_HANDLE s = 0;
    if (f == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
    CK_RV rv = m_host->session(s);
    if (rv != CKR_OK) return rv;
    std::vector<unsigned char> bytes(label.begin(), label.end());
    CK_ATTRIBUTE a{CKA_LABEL, bytes.empty() ? nullptr : bytes.data(), static_cast<CK_ULONG>(bytes.size())};
    rv = f->C_SetAttributeValue(s, m_handle, &a, 1);
    if (rv == CKR_OK) store(CKA_LABEL, std::move(bytes));
    return rv;
}

CK_RV PKCS11Object::remove() {
    CK_FUNCTION_LIST* f = m_host->functions();
    CK_SESSION_HANDLE s = 0;
    if (f == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
    CK_RV rv = m_host->session(s);
    if (rv != CKR_OK) return rv;
    return f->C_DestroyObject(s, m_handle);
}

std::string KeySet::getLabel() const {
    const PKCS11Object* key = m_private ? m_private : m_public;
    const std::string type =
        key ? keyTypeName(key->ulongAttribute(CKA_KEY_TYPE, CK_UNAVAILABLE_INFORMATION)) : "";
    return type.empty() ? "Key Pair" : type + " Key Pair";
}

CK_RV KeySet::modifyLabel(const std::string& label) {
    if (m_certificate) return m_certificate->modifyLabel(label);
    if (m_private) return m_private->modifyLabel(label);
    return CKR_OK;
}

CK_RV KeySet::remove() {
    CK_RV first = CKR_OK;
    for (PKCS11Object* o : {m_private, m_public, m_certificate}) {
        if (o == nullptr) continue;
        const CK_RV rv = o->remove();
        if (rv != CKR_OK && first == CKR_OK) first = rv;
    }
    return first;
}

const std::vector<CK_ATTRIBUTE_TYPE>& PKCS11PersonalInformationData::attributes() {
    static const std::vector<CK_ATTRIBUTE_TYPE> types = {CKA_ISSUING_AUTORITY,
                                                         CKA_SURNAME,
                                                         CKA_GIVEN_NAME,
                                                         CKA_CITIZENSHIP,
                                                         CKA_GENDER,
                                                         CKA_DATE_BIRTH,
                                                         CKA_PLACE_BIRTH,
                                                         CKA_DOCUMENT_NUMBER,
                                                         CKA_ISSUING_DATE,
                                                         CKA_EXPIRATION_DATE,
                                                         CKA_CARDHOLDER_ID,
                                                         CKA_DOMICILE_ADDRESS,
                                                         CKA_RESIDENCE_ADDRESS,
                                                         CKA_EXT_RESIDENCE_ADDRESS};
    return types;
}

}  // namespace corvex::manager
