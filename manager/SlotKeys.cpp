// The slot operations that write keys and certificates: key-pair generation by the table of key
// types, private-key import from a framework key and certificate import.
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/sha.h>

#include <cstring>

#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/RSAKey.h"
#include "chipcore/framework-crypto/X509Certificate.h"
#include "manager/Settings.h"
#include "manager/Slot.h"
#include "manager/SlotsManager.h"

namespace corvex::manager {

namespace {

using chipcore::core::IntBuffer;

// The DER encoding of an object identifier given as text; empty when it does not encode.
std::vector<unsigned char> oidDer(const char* text) {
    ASN1_OBJECT* obj = OBJ_txt2obj(text, 1);
    if (obj == nullptr) return {};
    const int n = i2d_ASN1_OBJECT(obj, nullptr);
    std::vector<unsigned char> der(n > 0 ? static_cast<std::size_t>(n) : 0);
    unsigned char* p = der.data();
    if (n > 0) i2d_ASN1_OBJECT(obj, &p);
    ASN1_OBJECT_free(obj);
    return der;
}

// An attribute template whose values live in the template itself.
class Template {
public:
    void add(CK_ATTRIBUTE_TYPE type, const void* p, std::size_t n) {
        m_values.emplace_back(static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + n);
        m_types.push_back(type);
    }
    void add(CK_ATTRIBUTE_TYPE type, CK_ULONG v) { add(type, &v, sizeof(v)); }
    void add(CK_ATTRIBUTE_TYPE type, bool v) {
        const CK_BBOOL b = v ? CK_TRUE : CK_FALSE;
        add(type, &b, 1);
    }
    void add(CK_ATTRIBUTE_TYPE type, const std::vector<unsigned char>& v) { add(type, v.data(), v.size()); }
    void add(CK_ATTRIBUTE_TYPE type, const IntBuffer<uint8_t>& v) { add(type, v.ptr(), v.size()); }
    void add(CK_ATTRIBUTE_TYPE type, const std::string& v) { add(type, v.data(), v.size()); }
    std::vector<CK_ATTRIBUTE> attributes() {
        std::vector<CK_ATTRIBUTE> out;
        for (std::size_t i = 0; i < m_types.size(); ++i)
            out.push_back({m_types[i], m_values[i].empty() ? nullptr : m_values[i].data(),
                           static_cast<CK_ULONG>(m_values[i].size())});
        return out;
    }
    ~Template() {
        for (auto& v : m_values) chipcore::core::secureErase(v);
    }

private:
    std::vector<CK_ATTRIBUTE_TYPE> m_types;
    std::vector<std::vector<unsigned char>> m_values;
};

std::vector<unsigned char> sha1(const std::vector<unsigned char>& data) {
    std::vector<unsigned char> d(SHA_DIGEST_LENGTH);
    SHA1(data.data(), data.size(), d.data());
    return d;
}

}  // namespace

const std::vector<KeyGenInfo>& keyGenInfo() {
    static const std::vector<KeyGenInfo> rows = {
        {"RSA 1024", true, 1024, nullptr},
        {"RSA 2048", true, 2048, nullptr},
        {"RSA 3072", true, 3072, nullptr},
        {"RSA 4096", true, 4096, nullptr},
        {"P-192", false, 192, "1.2.840.10045.3.1.1"},
        {"P-224", false, 224, "1.3.132.0.33"},
        {"P-256", false, 256, "1.2.840.10045.3.1.7"},
        {"P-384", false, 384, "1.3.132.0.34"},
        {"P-521", false, 521, "1.3.132.0.35"},
        {"BrainpoolP192r1", false, 192, "1.3.36.3.3.2.8.1.1.3"},
        {"BrainpoolP192t1", false, 192, "1.3.36.3.3.2.8.1.1.4"},
        {"BrainpoolP224r1", false, 224, "1.3.36.3.3.2.8.1.1.5"},
        {"BrainpoolP224t1", false, 224, "1.3.36.3.3.2.8.1.1.6"},
        {"BrainpoolP256r1", false, 256, "1.3.36.3.3.2.8.1.1.7"},
        {"BrainpoolP256t1", false, 256, "1.3.36.3.3.2.8.1.1.8"},
        {"BrainpoolP320r1", false, 320, "1.3.36.3.3.2.8.1.1.9"},
        {"BrainpoolP320t1", false, 320, "1.3.36.3.3.2.8.1.1.10"},
        {"BrainpoolP384r1", false, 384, "1.3.36.3.3.2.8.1.1.11"},
        {"BrainpoolP384t1", false, 384, "1.3.36.3.3.2.8.1.1.12"},
        {"BrainpoolP512r1", false, 512, "1.3.36.3.3.2.8.1.1.13"},
        {"BrainpoolP512t1", false, 512, "1.3.36.3.3.2.8.1.1.14"},
        {"secp192k1", false, 192, "1.3.132.0.31"},
        {"secp256k1", false, 256, "1.3.132.0.10"},
        {"FRP256v1", false, 256, "1.2.250.1.223.101.256.1"},
    };
    return rows;
}

CK_RV Slot::generateKey(const std::string& keyTypeName, bool onlyPrivate) {
    const KeyGenInfo* row = nullptr;
    for (const KeyGenInfo& r : keyGenInfo())
        if (keyTypeName == r.name) row = &r;
    if (row == nullptr) return CKR_ATTRIBUTE_TYPE_INVALID;
    CK_SESSION_HANDLE s = 0;
    CK_RV rv = session(s);
    if (rv != CKR_OK) return rv;

    Template pub, priv;
    CK_MECHANISM mechanism{row->rsa ? CKM_RSA_PKCS_KEY_PAIR_GEN : CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    const bool keepPublic = !(row->rsa && onlyPrivate);
    if (row->rsa) {
        const unsigned char exponent[] = {0x01, 0x00, 0x01};
        pub.add(CKA_MODULUS_BITS, static_cast<CK_ULONG>(row->bits));
        pub.add(CKA_PUBLIC_EXPONENT, exponent, sizeof(exponent));
    } else {
        const std::vector<unsigned char> params = oidDer(row->oid);
        if (params.empty()) return CKR_ATTRIBUTE_TYPE_INVALID;
        pub.add(CKA_EC_PARAMS, params);
    }
    pub.add(CKA_TOKEN, keepPublic);
    pub.add(CKA_ENCRYPT, true);
    pub.add(CKA_VERIFY, true);
    pub.add(CKA_WRAP, true);
    for (CK_ATTRIBUTE_TYPE t : {CKA_TOKEN, CKA_PRIVATE, CKA_SENSITIVE, CKA_DECRYPT, CKA_SIGN, CKA_UNWRAP})
        priv.add(t, true);
    std::vector<CK_ATTRIBUTE> pubAttrs = pub.attributes(), privAttrs = priv.attributes();
    CK_OBJECT_HANDLE hPub = CK_INVALID_HANDLE, hPriv = CK_INVALID_HANDLE;
    rv = functions()->C_GenerateKeyPair(s, &mechanism, pubAttrs.data(),
                                        static_cast<CK_ULONG>(pubAttrs.size()), privAttrs.data(),
                                        static_cast<CK_ULONG>(privAttrs.size()), &hPub, &hPriv);
    forgetSessionOn(rv);
    if (rv != CKR_OK) return rv;
    rv = addObject(m_privateKeys, hPriv) ? CKR_OK : CKR_GENERAL_ERROR;
    if (keepPublic) rv = addObject(m_publicKeys, hPub) ? CKR_OK : CKR_GENERAL_ERROR;
    return rv;
}

CK_RV Slot::create(CK_SESSION_HANDLE s, std::vector<CK_ATTRIBUTE> attributes, ObjectTable& table,
                   CK_OBJECT_HANDLE& handle) {
    const CK_RV rv =
        functions()->C_CreateObject(s, attributes.data(), static_cast<CK_ULONG>(attributes.size()), &handle);
    forgetSessionOn(rv);
    if (rv != CKR_OK) return rv;
    return addObject(table, handle) ? CKR_OK : CKR_GENERAL_ERROR;
}

CK_RV Slot::createKey(const chipcore::crypto::Key* key, const chipcore::crypto::X509Certificate* certificate,
                      std::vector<unsigned char>& id) {
    using chipcore::crypto::ECKey;
    using chipcore::crypto::RSAKey;
    if (key == nullptr) return CKR_ARGUMENTS_BAD;
    CK_SESSION_HANDLE s = 0;
    CK_RV rv = session(s);
    if (rv != CKR_OK) return rv;
    const bool withCertificate = certificate && !certificate->getValue().empty();

    Template t;
    t.add(CKA_CLASS, static_cast<CK_ULONG>(CKO_PRIVATE_KEY));
    t.add(CKA_TOKEN, true);
    t.add(CKA_PRIVATE, true);
    t.add(CKA_SENSITIVE, true);
    std::vector<unsigned char> keyId;
    if (const auto* rsa = dynamic_cast<const RSAKey*>(key)) {
        if (rsa->empty()) return CKR_ARGUMENTS_BAD;
        const auto n = rsa->modulus();
        t.add(CKA_KEY_TYPE, static_cast<CK_ULONG>(CKK_RSA));
        t.add(CKA_MODULUS, n);
        t.add(CKA_PUBLIC_EXPONENT, rsa->publicExponent());
        t.add(CKA_PRIVATE_EXPONENT, rsa->privateExponent());
        t.add(CKA_PRIME_1, rsa->primeP());
        t.add(CKA_PRIME_2, rsa->primeQ());
        t.add(CKA_EXPONENT_1, rsa->primeExponentP());
        t.add(CKA_EXPONENT_2, rsa->primeExponentQ());
        t.add(CKA_COEFFICIENT, rsa->coefficient());
        keyId = sha1(n.data());
    } else if (const auto* ec = dynamic_cast<const ECKey*>(key)) {
        const int nid = OBJ_sn2nid(ec->curveName().c_str());
        const char* oid = nullptr;
        char oidText[128];
        if (nid != NID_undef && OBJ_obj2txt(oidText, sizeof(oidText), OBJ_nid2obj(nid), 1) > 0) oid = oidText;
        const std::vector<unsigned char> params = oid ? oidDer(oid) : std::vector<unsigned char>{};
        if (params.empty()) return CKR_ARGUMENTS_BAD;
        t.add(CKA_KEY_TYPE, static_cast<CK_ULONG>(CKK_EC));
        t.add(CKA_EC_PARAMS, params);
        t.add(CKA_VALUE, ec->getS());
        keyId = sha1(ec->publicKey());
    } else {
        return CKR_KEY_TYPE_INCONSISTENT;
    }
    if (withCertificate) {
        t.add(CKA_LABEL, certificate->commonName());
        // Without a key usage extension the certificate restricts nothing: each use the key's
        // type has is allowed.
        const bool ec = dynamic_cast<const ECKey*>(key) != nullptr;
        const bool any = !certificate->hasKeyUsageExtension();
        t.add(CKA_SIGN, any || certificate->canSign());
        t.add(CKA_DECRYPT, ec ? certificate->canDecrypt() : any || certificate->canDecrypt());
        t.add(CKA_UNWRAP, ec ? certificate->canUnwrap() : any || certificate->canUnwrap());
        if (ec) t.add(CKA_DERIVE, any || certificate->canDerive());
        if (settings().EnableAlwaysAuthenticateForNonRepudiationKey.value() &&
            certificate->isNonRepudiation())
            t.add(CKA_ALWAYS_AUTHENTICATE, true);
    } else {
        t.add(CKA_SIGN, true);
    }
    t.add(CKA_ID, keyId);
    CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
    rv = create(s, t.attributes(), m_privateKeys, h);
    if (rv == CKR_OK) id = m_privateKeys[h]->attribute(CKA_ID);
    return rv;
}

namespace {

// The eleven attributes of a certificate object, with DER names and serial number.
Template certificateTemplate(const chipcore::crypto::X509Certificate& c) {
    Template t;
    t.add(CKA_CLASS, static_cast<CK_ULONG>(CKO_CERTIFICATE));
    t.add(CKA_CERTIFICATE_TYPE, static_cast<CK_ULONG>(CKC_X_509));
    t.add(CKA_TOKEN, true);
    t.add(CKA_PRIVATE, false);
    t.add(CKA_MODIFIABLE, true);
    t.add(CKA_SUBJECT, c.subjectNameDER());
    t.add(CKA_ISSUER, c.issuerNameDER());
    t.add(CKA_SERIAL_NUMBER, c.serialNumberDER());
    t.add(CKA_VALUE, c.getValue());
    t.add(CKA_LABEL, c.commonName());
    return t;
}

}  // namespace

CK_RV Slot::createCertificate(const chipcore::crypto::X509Certificate& certificate,
                              const std::vector<unsigned char>& id) {
    if (certificate.getValue().empty()) return CKR_ARGUMENTS_BAD;
    CK_SESSION_HANDLE s = 0;
    CK_RV rv = session(s);
    if (rv != CKR_OK) return rv;
    Template t = certificateTemplate(certificate);
    t.add(CKA_ID, id);
    CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
    return create(s, t.attributes(), m_certificates, h);
}

CK_RV Slot::createCertificate(const chipcore::crypto::X509Certificate& certificate) {
    if (certificate.getValue().empty()) return CKR_ARGUMENTS_BAD;
    CK_SESSION_HANDLE s = 0;
    CK_RV rv = session(s);
    if (rv != CKR_OK) return rv;
    Template t = certificateTemplate(certificate);
    const int categorization = settings().EnableCertificateCategorization.value();
    CK_ULONG category = 0;
    // A self-issued CA certificate (issuer and subject equal as DER names) is an authority; it
    // is never marked trusted from here, since CKA_TRUSTED belongs to the security officer.
    if (categorization != 0 && certificate.isCaCertificate() &&
        certificate.issuerNameDER() == certificate.subjectNameDER())
        category = 2;
    else if (categorization == 2)
        category = 3;
    t.add(CKA_CERTIFICATE_CATEGORY, category);
    t.add(CKA_TRUSTED, false);
    CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
    return create(s, t.attributes(), m_certificates, h);
}

}  // namespace corvex::manager
