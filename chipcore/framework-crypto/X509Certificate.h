// One X.509 certificate and the questions the system asks of it.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/OpenSSLCertificateUtils.h"

namespace chipcore::crypto {

class DecodedCertificate;

// Answered from the certificate's bytes where they are plain DER; OpenSSL's object is built on the
// first call that needs it (get() and the questions read from it).
class X509Certificate {
public:
    X509Certificate();
    explicit X509Certificate(const std::vector<uint8_t>& der);
    X509Certificate(const uint8_t* der, size_t length);
    // No certificate when the file cannot be read as DER or PEM.
    explicit X509Certificate(const std::string& path);
    X509Certificate(const X509Certificate& other);
    X509Certificate& operator=(const X509Certificate& other);
    ~X509Certificate();

    bool hasCertificate() const { return m_cert != nullptr; }
    X509* get() const;

    long version() const;
    std::string commonName() const;
    uint64_t serialNumberInt() const;
    std::string serialNumber() const;
    std::vector<uint8_t> serialNumberDER() const;
    std::string issuerName() const;
    std::string subjectName() const;
    std::vector<uint8_t> issuerNameDER() const;
    std::vector<uint8_t> subjectNameDER() const;
    bool isCaCertificate() const;
    bool isExpired() const;
    std::string expirationDate() const;
    // Valid while this certificate lives.
    const ASN1_TIME* notBefore() const;
    const ASN1_TIME* notAfter() const;
    std::string keyType() const;
    std::string signatureAlgorithm() const;
    Hash::Algorithm hashAlgorithm() const;
    std::vector<uint8_t> publicKeyInfoDER() const;
    uint32_t keyUsage() const;
    // Whether the certificate carries a key usage extension (without one its key is not
    // restricted by it).
    bool hasKeyUsageExtension() const;
    bool checkExtendedKeyUsage(const std::string& oid) const;
    std::vector<uint8_t> getValue() const;

    // False for every rule when there is no certificate.
    bool canSign() const;
    bool isNonRepudiation() const;
    bool canDecrypt() const;
    bool canUnwrap() const;
    bool canDerive() const;

private:
    std::shared_ptr<const DecodedCertificate> m_cert;
};

}  // namespace chipcore::crypto
