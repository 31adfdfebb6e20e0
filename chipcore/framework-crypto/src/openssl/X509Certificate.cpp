#include "chipcore/framework-crypto/X509Certificate.h"

#include <openssl/x509.h>

#include "chipcore/framework-crypto/src/openssl/OsslContext.h"

namespace chipcore::crypto {

using Utils = OpenSSLCertificateUtils;

X509Certificate::X509Certificate() : m_cert(X509_new_ex(OsslContext::instance().libctx(), nullptr)) {}

X509Certificate::X509Certificate(const std::vector<uint8_t>& der) : m_cert(Utils::getCertificate(der)) {}

X509Certificate::X509Certificate(const uint8_t* der, size_t length)
    : m_cert(Utils::getCertificate(der, length)) {}

X509Certificate::X509Certificate(const std::string& path) : m_cert(Utils::getCertificate(path)) {}

X509Certificate::X509Certificate(const X509Certificate& other)
    : m_cert(other.m_cert ? X509_dup(other.m_cert.get()) : nullptr) {}

X509Certificate& X509Certificate::operator=(const X509Certificate& other) {
    if (this != &other) m_cert.reset(other.m_cert ? X509_dup(other.m_cert.get()) : nullptr);
    return *this;
}

X509Certificate::~X509Certificate() = default;

long X509Certificate::version() const {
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
    return Utils::getSerialNumberDER(get());
}
std::string X509Certificate::issuerName() const {
    return Utils::getIssuer(get());
}
std::string X509Certificate::subjectName() const {
    return Utils::getSubject(get());
}
std::vector<uint8_t> X509Certificate::issuerNameDER() const {
    return Utils::getIssuerDER(get());
}
std::vector<uint8_t> X509Certificate::subjectNameDER() const {
    return Utils::getSubjectDER(get());
}
bool X509Certificate::isCaCertificate() const {
    return Utils::isCACertificate(get());
}
bool X509Certificate::isExpired() const {
    return Utils::isExpired(get());
}
std::string X509Certificate::expirationDate() const {
    return Utils::expirationDate(get());
}
const ASN1_TIME* X509Certificate::notBefore() const {
    return Utils::notBefore(get());
}
const ASN1_TIME* X509Certificate::notAfter() const {
    return Utils::notAfter(get());
}
std::string X509Certificate::keyType() const {
    return Utils::getKeyType(get());
}
std::string X509Certificate::signatureAlgorithm() const {
    return Utils::getSignatureAlgorithm(get());
}
Hash::Algorithm X509Certificate::hashAlgorithm() const {
    return Utils::getHashAlgorithm(get());
}
std::vector<uint8_t> X509Certificate::publicKeyInfoDER() const {
    return Utils::getPublicKeyInfoDER(get());
}
uint32_t X509Certificate::keyUsage() const {
    return Utils::getKeyUsage(get());
}
bool X509Certificate::checkExtendedKeyUsage(const std::string& oid) const {
    return Utils::checkExtendedKeyUsage(get(), oid);
}
std::vector<uint8_t> X509Certificate::getValue() const {
    return Utils::getValue(get());
}

bool X509Certificate::canSign() const {
    return Utils::canSign(get());
}
bool X509Certificate::isNonRepudiation() const {
    return Utils::isNonRepudiation(get());
}
bool X509Certificate::canDecrypt() const {
    return Utils::canDecrypt(get());
}
bool X509Certificate::canUnwrap() const {
    return Utils::canUnwrap(get());
}
bool X509Certificate::canDerive() const {
    return Utils::canDerive(get());
}

}  // namespace chipcore::crypto
