// Inside the crypto layer: a certificate as this process decoded it, kept beside its bytes.
//
// A certificate in strict DER whose parts are all of the usual kinds (version 2 or 3, signature
// algorithms without parameters or with NULL, names of printable, UTF-8 and IA5 strings, UTC or
// generalized times in Zulu, extensions each once, an RSA key or an EC key on a named curve with
// an uncompressed point OpenSSL takes) is read by this file's reader alone, with the BER-TLV reader
// of the core beneath it: what the token asks of it (names, serial number, dates, key values, key
// usage) is answered from its bytes, and OpenSSL's certificate object is built only when a caller
// needs it. Any other bytes go to OpenSSL's decoder whole, as they always did.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chipcore/framework-crypto/PublicKeyValues.h"

namespace chipcore::crypto {

// Part of a buffer: offset and length.
struct DerRange {
    std::size_t at = 0;
    std::size_t size = 0;
};

struct CertificateFields {
    struct Extension {
        DerRange oid;    // content octets of its OBJECT IDENTIFIER
        bool critical = false;
        DerRange value;  // content octets of its OCTET STRING
    };
    // Ranges into the certificate's bytes; the names, serial number and key information are whole
    // elements (tag, length, content).
    DerRange serial, issuer, subject, publicKeyInfo;
    DerRange notBefore, notAfter;  // contents of the times
    uint8_t notBeforeTag = 0, notAfterTag = 0;
    long version = 1;
    DerRange signatureOid;  // the outer signature algorithm's OBJECT IDENTIFIER, whole
    std::vector<Extension> extensions;
    std::shared_ptr<const PublicKeyValues> key;
};

// Reads the certificate at the start of der (bytes after it are not looked at); false when it is
// not one that this reader takes whole. On true, fields.key holds the public key's values.
bool readCertificateDer(const uint8_t* der, std::size_t length, std::size_t& used, CertificateFields& fields);

// Dotted text of the content octets of an OBJECT IDENTIFIER; empty when they are none or an arc
// does not fit in 64 bits.
std::string oidText(const uint8_t* content, std::size_t length);

class DecodedCertificate;

// OpenSSL's decoding of a DER certificate, each time anew; null when the bytes are none.
X509* decodeX509Der(const uint8_t* der, std::size_t length);

// The certificate of the bytes, decoded once per process and shared (later asks for the same bytes
// take it); null when the bytes are none. Defined with OpenSSLCertificateUtils.
std::shared_ptr<const DecodedCertificate> decodedCertificate(const uint8_t* der, std::size_t length);

// One certificate decoded in this process; shared and never changed once made.
class DecodedCertificate {
public:
    // Read by the reader above, or, for any other bytes, by OpenSSL (x509 null when it fails too).
    static std::shared_ptr<const DecodedCertificate> decode(const uint8_t* der, std::size_t length);
    // An empty OpenSSL certificate object, as unreadable bytes give.
    static std::shared_ptr<const DecodedCertificate> empty();
    // The object OpenSSL decoded elsewhere, taken over; null for none.
    static std::shared_ptr<const DecodedCertificate> adopt(X509* x);
    ~DecodedCertificate();
    DecodedCertificate(const DecodedCertificate&) = delete;
    DecodedCertificate& operator=(const DecodedCertificate&) = delete;

    // The fields when the reader above took the certificate.
    const CertificateFields* fields() const { return m_fields ? &*m_fields : nullptr; }
    // The certificate's bytes, and the part a range names.
    const std::vector<uint8_t>& bytes() const { return m_der; }
    // The outer signature algorithm as OpenSSL names it, for a certificate the reader took (its
    // name tables are asked only here: their first look-up loads OpenSSL's configuration).
    int signatureNid() const;
    std::vector<uint8_t> part(const DerRange& r) const;
    const ASN1_TIME* notBefore() const { return m_notBefore; }
    const ASN1_TIME* notAfter() const { return m_notAfter; }
    // OpenSSL's object (built on the first ask for a certificate the reader took); null when
    // the bytes are no certificate.
    X509* x509() const;

    // Key usage bits as OpenSSLCertificateUtils::getKeyUsage gives them, and whether the
    // extension is there; empty when the extension is not one the reader answers for.
    struct KeyUsage {
        bool present = false;
        uint32_t bits = 0xFFFFFFFFu;
    };
    std::optional<KeyUsage> keyUsage() const;
    // Whether the extended key usage lists the dotted OID; empty when the reader cannot say.
    std::optional<bool> hasExtendedKeyUsage(const std::string& oid) const;

private:
    DecodedCertificate() = default;
    const CertificateFields::Extension* extension(const std::vector<uint8_t>& oid) const;

    std::vector<uint8_t> m_der;
    std::optional<CertificateFields> m_fields;
    ASN1_TIME* m_notBefore = nullptr;
    ASN1_TIME* m_notAfter = nullptr;
    mutable std::once_flag m_built;
    mutable X509* m_x509 = nullptr;
};

}  // namespace chipcore::crypto
