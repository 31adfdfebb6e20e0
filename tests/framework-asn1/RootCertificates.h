// The system's root certificate bundle, read as DER certificates.
#pragma once

#include <openssl/pem.h>

#include <string>
#include <vector>

#include "framework-asn1/Asn1TestUtil.h"

namespace asn1test {

inline const char* const kRootBundle = "/etc/ssl/certs/ca-certificates.crt";

// Every CERTIFICATE block of the bundle, in order; empty when there is no bundle.
inline std::vector<Bytes> rootCertificates() {
    std::vector<Bytes> out;
    BIO* bio = BIO_new_file(kRootBundle, "r");
    if (!bio) return out;
    char *name = nullptr, *header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    while (PEM_read_bio(bio, &name, &header, &data, &len) == 1) {
        if (std::string(name) == "CERTIFICATE") out.emplace_back(data, data + len);
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
    }
    BIO_free(bio);
    return out;
}

}  // namespace asn1test
