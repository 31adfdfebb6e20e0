// What the object writer process puts on the card and what the test reading beside it checks:
// a data object's value and a certificate's subject both follow from the object's label, so a
// value read under one label that belongs to another object is seen at once.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvex::test {

// The value of the data object of that label; lengths vary with the label, so that a file the
// card reuses is written with another size.
inline std::vector<uint8_t> dataValueOf(const std::string& label) {
    std::string text = "value of " + label + ":";
    std::size_t spread = 0;
    for (unsigned char c : label) spread = spread * 31 + c;
    const std::size_t length = text.size() + 8 + spread % 160;
    while (text.size() < length) text += label;
    text.resize(length);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The common name of a DER certificate's subject; empty when it does not decode.
inline std::string certificateName(const std::vector<uint8_t>& der) {
    const unsigned char* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!cert) return {};
    char name[256] = {};
    const int n = X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
    X509_free(cert);
    return n > 0 ? std::string(name, static_cast<std::size_t>(n)) : std::string();
}

// The DER subject name of a DER certificate; empty when it does not decode.
inline std::vector<uint8_t> certificateSubject(const std::vector<uint8_t>& der) {
    const unsigned char* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    std::vector<uint8_t> subject;
    const int n = cert ? i2d_X509_NAME(X509_get_subject_name(cert), nullptr) : 0;
    if (n > 0) {
        subject.resize(static_cast<std::size_t>(n));
        unsigned char* out = subject.data();
        i2d_X509_NAME(X509_get_subject_name(cert), &out);
    }
    X509_free(cert);
    return subject;
}

// A self-signed certificate whose subject's common name is the label.
inline std::vector<uint8_t> certificateFor(const std::string& label) {
    std::vector<uint8_t> der;
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (key && cert) {
        X509_set_version(cert, 2);
        std::size_t serial = 1;
        for (unsigned char c : label) serial = serial * 131 + c;
        ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(serial & 0x7FFFFFFF));
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(label.c_str()),
                                   -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509_set_pubkey(cert, key);
        if (X509_sign(cert, key, EVP_sha256()) > 0) {
            const int n = i2d_X509(cert, nullptr);
            if (n > 0) {
                der.resize(static_cast<std::size_t>(n));
                unsigned char* p = der.data();
                i2d_X509(cert, &p);
            }
        }
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    return der;
}

}  // namespace corvex::test
