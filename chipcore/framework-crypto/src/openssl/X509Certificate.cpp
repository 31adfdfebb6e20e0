/*
 * Answers questions about one certificate from a shared, decoded copy. Where that copy offers
 * parsed fields or a parsed key usage, the answer is taken from there; otherwise the
 * OpenSSLCertificateUtils helpers are asked with the X509 pointer from get(). Some getters, such
 * as the names in text form, go to the helpers directly. A certificate built from nothing or from
 * undecodable bytes holds the shared empty object, so the getters need no separate state for it.
 */
#include "chipcore/framework-crypto/X509Certificate.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "chipcore/framework-crypto/src/openssl/CertificateDer.h"
#include "chipcore/framework-openssl-asn1/Asn1.h"

namespace chipcore::crypto {

using Utils = OpenSSLCertificateUtils;

namespace {

// Bytes that do not decode give the shared empty certificate, not a null pointer.
std::shared_ptr<const DecodedCertificate> ofBytes(const uint8_t* der, size_t length) {
    auto decoded = decodedCertificate(der, length);
    return decoded ? decoded : DecodedCertificate::empty();
}

// One bit in common with the mask is enough. A value of all ones would match any mask, so it is
// ruled out first and counts as no usage.
bool hasKeyUsage(const DecodedCertificate::KeyUsage& usage, uint32_t mask) {
    return usage.present && usage.bits != 0xFFFFFFFFu && (usage.bits & mask) != 0;
}

}  // namespace

X509Certificate::X509Certificate() : m_cert(DecodedCertificate::empty()) {}

X509Certificate::X509Certificate(const std::vector<uint8_t>& der) : m_cert(ofBytes(der.data(), der.size())) {}

X509Certificate::X509Certificate(const uint8_t* der, size_t length) : m_cert(ofBytes(der, length)) {}

// release() gives up ownership of the X509, and adopt takes it over for the decoded object.
X509Certificate::X509Certificate(const std::string& path)
    : m_cert(DecodedCertificate::adopt(Utils::getCertificate(path).release())) {}

// Decoded certificates never change: copies share one.
X509Certificate::X509Certificate(const X509Certificate& other) = default;
X509Certificate& X509Certificate::operator=(const X509Certificate& other) = default;
X509Certificate::~X509Certificate() = default;

X509* X509Certificate::get() const {
    return m_cert ? m_cert->x509() : nullptr;
}

long X509Certificate::version() const {
    // The getters with a fast path share this pattern: a null fields() means nothing was parsed in
    // advance, and the helper works from the X509 instead.
    if (const auto* f = m_cert ? m_cert->fields() : nullptr) return f->version;
    return Utils::getVersion(get());
}
std::string X509Certificate::commonName() const {
    return Utils::getCommonName(get());
}
uint64_t X509Certificate::serialNumberInt() const {
    return Utils::getSerialNumberInt(get());
}
std::string X509Certificate::serialNumber() const {
    return Utils::getSerialNumber(get());
}
std::vector<uint8_t> X509Certificate::serialNumberDER() const {
    // The stored field marks a piece of the certificate, and part() turns it into the bytes
    // returned.
    if (const auto* f = m_cert ? m_cert->fields() : nullptr) return m_cert->part(f->serial);
    return Utils::getSerialNumberDER(get());
}
std::string X509Certificate::issuerName() const {
    return Utils::getIssuer(get());
}
std::string X509Certificate::subjectName() const {
    return Utils::getSubject(get());
}
std::vector<uint8_t> X509Certificate::issuerNameDER() const {
    if (const auto* f = m_cert ? m_cert->fields() : nullptr) return m_cert->part(f->issuer);
    return Utils::getIssuerDER(get());
}
std::vector<uint8_t> X509Certificate::subjectNameDER() const {
    if (const auto* f = m_cert ? m_cert->fields() : nullptr) return m_cert->part(f->subject);
    return Utils::getSubjectDER(get());
}
bool X509Certificate::isCaCertificate() const {
    return Utils::isCACertificate(get());
}
bool X509Certificate::isExpired() const {
    if (m_cert && m_cert->fields()) {
        // X509_cmp_current_time gives a negative number for a time at or before now, a positive
        // one for a later time and 0 on error, so expiry is tested with less than zero. The error
        // queue is emptied so that nothing is left for a later caller to find.
        const int cmp = X509_cmp_current_time(m_cert->notAfter());
        ERR_clear_error();
        return cmp < 0;
    }
    return Utils::isExpired(get());
}
std::string X509Certificate::expirationDate() const {
    if (m_cert && m_cert->fields()) return openssl::asn1::asn1date(m_cert->notAfter());
    return Utils::expirationDate(get());
}
const ASN1_TIME* X509Certificate::notBefore() const {
    // The caller receives a bare pointer without ownership, so keep a certificate object that
    // shares this m_cert alive while using it.
    if (m_cert && m_cert->fields()) return m_cert->notBefore();
    return Utils::notBefore(get());
}
const ASN1_TIME* X509Certificate::notAfter() const {
    if (m_cert && m_cert->fields()) return m_cert->notAfter();
    return Utils::notAfter(get());
}
std::string X509Certificate::keyType() const {
    // Two answers are possible here: whatever is not RSA is reported as "ecc". The key pointer is
    // not tested, so parsed fields must come with a key.
    if (const auto* f = m_cert ? m_cert->fields() : nullptr) return f->key->rsa() ? "rsa" : "ecc";
    return Utils::getKeyType(get());
}
std::string X509Certificate::signatureAlgorithm() const {
    if (m_cert && m_cert->fields()) return Utils::signatureName(m_cert->signatureNid());
    return Utils::getSignatureAlgorithm(get());
}
Hash::Algorithm X509Certificate::hashAlgorithm() const {
    if (m_cert && m_cert->fields()) return Utils::hashOfSignature(m_cert->signatureNid());
    return Utils::getHashAlgorithm(get());
}
std::vector<uint8_t> X509Certificate::publicKeyInfoDER() const {
    if (const auto* f = m_cert ? m_cert->fields() : nullptr) return f->key->info;
    return Utils::getPublicKeyInfoDER(get());
}
uint32_t X509Certificate::keyUsage() const {
    // An engaged optional settles the answer even if its bits are zero; an empty one leads to the
    // helper.
    if (const auto usage = m_cert ? m_cert->keyUsage() : std::nullopt) return usage->bits;
    return Utils::getKeyUsage(get());
}
bool X509Certificate::hasKeyUsageExtension() const {
    if (const auto usage = m_cert ? m_cert->keyUsage() : std::nullopt) return usage->present;
    X509* x = get();
    if (x == nullptr) return false;
    // Purpose -1 tests no purpose and just has OpenSSL parse and cache the extensions, from which
    // the flags below are read.
    X509_check_purpose(x, -1, 0);
    ERR_clear_error();
    return (X509_get_extension_flags(x) & EXFLAG_KUSAGE) != 0;
}
bool X509Certificate::checkExtendedKeyUsage(const std::string& oid) const {
    // The condition asks whether an answer is known, not what it is: a known false is returned
    // here without consulting OpenSSL.
    if (const auto listed = m_cert ? m_cert->hasExtendedKeyUsage(oid) : std::nullopt) return *listed;
    return Utils::checkExtendedKeyUsage(get(), oid);
}
std::vector<uint8_t> X509Certificate::getValue() const {
    if (m_cert && m_cert->fields()) return m_cert->bytes();
    return Utils::getValue(get());
}

bool X509Certificate::canSign() const {
    // Any one of the four signing usages suffices. A certificate whose parsed usage says the
    // extension is absent answers false.
    if (const auto usage = m_cert ? m_cert->keyUsage() : std::nullopt)
        return hasKeyUsage(*usage, KeyUsageDigitalSignature | KeyUsageNonRepudiation | KeyUsageKeyCertSign |
                                       KeyUsageCrlSign);
    return Utils::canSign(get());
}
bool X509Certificate::isNonRepudiation() const {
    if (const auto usage = m_cert ? m_cert->keyUsage() : std::nullopt)
        return hasKeyUsage(*usage, KeyUsageNonRepudiation);
    return Utils::isNonRepudiation(get());
}
bool X509Certificate::canDecrypt() const {
    if (const auto usage = m_cert ? m_cert->keyUsage() : std::nullopt)
        return hasKeyUsage(*usage, KeyUsageKeyEncipherment | KeyUsageDataEncipherment | KeyUsageEncipherOnly |
                                       KeyUsageDecipherOnly);
    return Utils::canDecrypt(get());
}
bool X509Certificate::canUnwrap() const {
    return canDecrypt();
}
bool X509Certificate::canDerive() const {
    // Data encipherment and the two "only" bits count here as they do in canDecrypt; key agreement
    // takes the place of key encipherment.
    if (const auto usage = m_cert ? m_cert->keyUsage() : std::nullopt)
        return hasKeyUsage(*usage, KeyUsageKeyAgreement | KeyUsageDataEncipherment | KeyUsageEncipherOnly |
                                       KeyUsageDecipherOnly);
    return Utils::canDerive(get());
}

}  // namespace chipcore::crypto
