// The import containers of the manager: a PKCS#12 file opened with a password (its private key as
// a framework key, its end-entity certificate and its further certificates) and a PKCS#7
// certificate bundle with its signature check. OpenSSL does the parsing.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chipcore/framework-crypto/Key.h"
#include "chipcore/framework-crypto/X509Certificate.h"
#include "manager/Secret.h"

struct PKCS12_st;
struct pkcs7_st;

namespace chipcore::crypto {

// Loads the "legacy" and "default" providers into the default library context once for the
// process; they stay until the process ends (an unload under a loaded PKCS#11 library would change
// what it finds). Containers call it themselves.
void loadContainerProviders();

class Pkcs12 {
public:
    explicit Pkcs12(const std::vector<std::uint8_t>& der);
    Pkcs12(const std::uint8_t* der, std::size_t length);
    virtual ~Pkcs12();
    Pkcs12(const Pkcs12&) = delete;
    Pkcs12& operator=(const Pkcs12&) = delete;

    // True when the structure opens with the password (a structure without an integrity MAC
    // opens without a MAC check). An empty password is the empty string.
    bool parse(const corvex::manager::Secret& password);
    // True when the structure carries an integrity MAC; false without a structure.
    bool hasMac() const;
    bool hasStructure() const { return m_p12 != nullptr; }
    // Whether the last successful parse took the key together with a matching certificate.
    bool keyMatchesCertificate() const { return m_matched; }
    // Whether it held a key or an end-entity certificate that it did not take (no pair).
    bool hadUnpairedKeyOrCertificate() const { return m_unpaired; }

    Key* getKey() const { return m_key.get(); }
    X509Certificate* getCertificate() { return &m_certificate; }
    std::vector<std::unique_ptr<X509Certificate>>* getCaCertificates() { return &m_caCertificates; }

private:
    std::unique_ptr<Key> m_key;
    X509Certificate m_certificate;
    std::vector<std::unique_ptr<X509Certificate>> m_caCertificates;
    ::PKCS12_st* m_p12 = nullptr;
    std::vector<std::uint8_t> m_der;
    bool m_matched = false;
    bool m_unpaired = false;
};

class Pkcs7 {
public:
    // Bit of value 4: the signature alone is checked, not the signer certificate.
    enum VerificationFlag { VERIFY_CHAIN = 0, VERIFY_SIGNATURE_ONLY = 4 };
    using SignerCheck = std::function<bool(const std::vector<std::uint8_t>& signerDer)>;

    explicit Pkcs7(const std::vector<std::uint8_t>& der);
    Pkcs7(const std::uint8_t* der, std::size_t length);
    virtual ~Pkcs7();
    Pkcs7(const Pkcs7&) = delete;
    Pkcs7& operator=(const Pkcs7&) = delete;

    bool parse();
    std::vector<std::unique_ptr<X509Certificate>>* getCertificates() { return &m_certificates; }
    bool verify(const std::vector<std::uint8_t>& content, int flags, const SignerCheck& signerCheck = {});

private:
    std::vector<std::unique_ptr<X509Certificate>> m_certificates;
    ::pkcs7_st* m_p7 = nullptr;
};

}  // namespace chipcore::crypto
