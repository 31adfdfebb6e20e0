// The X.509 certificates of a certificate directory (CD, trusted and useful CD)
// as data-model certificate objects, and CD entries from them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "asn-incl.h"
#include "chipcore/datamodel/CardPath.h"
#include "chipcore/datamodel/Credential.h"
#include "chipcore/datamodel/DataObject.h"
#include "chipcore/framework-asn1/framework-asn1-iso7816-15/src/cryptographicinformationframework.h"

namespace chipcore::asn1 {

class CertificateObjectHelpher {
public:
    using Certificates = std::vector<std::unique_ptr<datamodel::CertificateObject>>;

    CertificateObjectHelpher() = delete;

    // The X.509 entries in file order; other entries and those that do not decode are
    // left out. A content that cannot be split fails with a SNACC::SnaccException.
    static Certificates toCertificates(const std::vector<uint8_t>& cd, const datamodel::CardPath& applicationPath,
                                       const datamodel::CredentialVector* credentials);
    static Certificates toCertificates(const std::vector<uint8_t>& cd);
    static std::unique_ptr<datamodel::CertificateObject> toCertificate(const SNACC::AsnBuf& entry,
                                                                       const datamodel::CardPath& applicationPath,
                                                                       const datamodel::CredentialVector* credentials);
    static std::unique_ptr<datamodel::CertificateObject> toCertificate(const std::vector<uint8_t>& entry,
                                                                       const datamodel::CardPath& applicationPath,
                                                                       const datamodel::CredentialVector* credentials);
    static std::unique_ptr<datamodel::CertificateObject> toCertificate(const SNACC::AsnBuf& entry);
    static std::unique_ptr<datamodel::CertificateObject> toCertificate(const std::vector<uint8_t>& entry);
    // A certificate held in the directory keeps its octets as the object's value.
    static std::unique_ptr<datamodel::X509CertificateObject> toX509Certificate(
        const iso7816_15::CertificateObjectX509& entry, const datamodel::CardPath& applicationPath,
        const datamodel::CredentialVector* credentials);

    // One encoded entry; empty for an object that is not an X.509 certificate. A
    // certificate with neither a file nor a value fails with a SNACC::SnaccException.
    static std::vector<uint8_t> toVector(const datamodel::CertificateObject& certificate,
                                         const datamodel::CardPath& applicationPath,
                                         const datamodel::CredentialMap& credentials);
    static std::vector<uint8_t> toVector(const datamodel::CertificateObject& certificate,
                                         const datamodel::CredentialMap& credentials);
    static std::vector<uint8_t> toVector(const datamodel::X509CertificateObject& certificate,
                                         const datamodel::CardPath& applicationPath,
                                         const datamodel::CredentialMap& credentials);
};

}  // namespace chipcore::asn1
