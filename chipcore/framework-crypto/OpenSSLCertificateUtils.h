// Stateless questions on an OpenSSL certificate object. Nothing throws;
// missing fields and extensions give empty values, -1 or false.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chipcore/framework-crypto/Hash.h"

namespace chipcore::crypto {

struct X509Deleter {
    void operator()(X509* x) const;
};
using X509Handle = std::unique_ptr<X509, X509Deleter>;

// Key-usage bits as the key-usage value holds them.
enum KeyUsageBits : uint32_t {
    KeyUsageDigitalSignature = 0x0080,
    KeyUsageNonRepudiation = 0x0040,
    KeyUsageKeyEncipherment = 0x0020,
    KeyUsageDataEncipherment = 0x0010,
    KeyUsageKeyAgreement = 0x0008,
    KeyUsageKeyCertSign = 0x0004,
    KeyUsageCrlSign = 0x0002,
    KeyUsageEncipherOnly = 0x0001,
    KeyUsageDecipherOnly = 0x8000,
};

class OpenSSLCertificateUtils {
public:
    // Unparseable DER gives a new empty certificate object.
    static X509Handle getCertificate(const std::vector<uint8_t>& der);
    static X509Handle getCertificate(const uint8_t* der, size_t length);
    // DER first, then the first PEM certificate; empty handle when neither.
    static X509Handle getCertificate(const std::string& path);

    static long getVersion(X509* cert);
    static std::string getIssuer(X509* cert);
    static std::string getSubject(X509* cert);
    static std::vector<uint8_t> getIssuerDER(X509* cert);
    static std::vector<uint8_t> getSubjectDER(X509* cert);
    static uint64_t getSerialNumberInt(X509* cert);
    static std::string getSerialNumber(X509* cert);
    static std::vector<uint8_t> getSerialNumberDER(X509* cert);
    static std::vector<uint8_t> getPublicKeyInfoDER(X509* cert);
    static std::string expirationDate(X509* cert);
    static const ASN1_TIME* notBefore(X509* cert);
    static const ASN1_TIME* notAfter(X509* cert);
    static std::string getSignatureAlgorithm(X509* cert);
    static Hash::Algorithm getHashAlgorithm(X509* cert);
    // The same for a signature algorithm by OpenSSL's number.
    static std::string signatureName(int signatureNid);
    static Hash::Algorithm hashOfSignature(int signatureNid);
    static std::string getKeyType(X509* cert);
    static bool isExpired(X509* cert);
    static bool isCACertificate(X509* cert);
    // 0xFFFFFFFF without the extension or with an empty bit string.
    static uint32_t getKeyUsage(X509* cert);
    static bool checkExtendedKeyUsage(X509* cert, const std::string& oid);
    static std::vector<uint8_t> getValue(X509* cert);
    static std::string getThumbPrint(X509* cert);
    static std::string convertInPem(X509* cert);
    static std::map<std::string, std::string> getSplitSubject(X509* cert);
    static std::map<std::string, std::string> getSplitIssuer(X509* cert);
    static std::string getCommonName(X509* cert);
    static std::string getCommonNameIssuer(X509* cert);
    static std::vector<std::string> getSubjectAltNames(X509* cert);
    static std::vector<std::string> getOCSPUrls(X509* cert);
    static std::vector<std::string> getCRLUrls(X509* cert);

    // Usage rules; false without the key-usage extension and for a null
    // certificate.
    static bool canSign(X509* cert);
    static bool isNonRepudiation(X509* cert);
    static bool canDecrypt(X509* cert);
    static bool canUnwrap(X509* cert);
    static bool canDerive(X509* cert);
};

}  // namespace chipcore::crypto
