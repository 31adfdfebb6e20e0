/*
 * Opens PKCS#12 and PKCS#7 structures with OpenSSL and hands out their contents as framework
 * objects. The constructors only decode the outer structure, and a failed decode leaves a null
 * pointer that the later calls answer with false. parse() then extracts keys and certificates,
 * each passing through a DER encoding, so nothing handed out points into OpenSSL memory.
 * Pkcs7::verify in its chain mode draws on the certificates that parse() collected, so parse() has
 * to run first.
 */
#include "manager/Containers.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/RSAKey.h"

namespace chipcore::crypto {

namespace {

// An independent copy of an OpenSSL certificate, through its DER encoding.
std::unique_ptr<X509Certificate> copyOf(X509* x) {
    // i2d_X509 with a null output only returns the length. The second call writes the bytes and
    // advances the pointer it is given, which is why it gets p and not the vector's own pointer.
    const int n = i2d_X509(x, nullptr);
    if (n <= 0) return nullptr;
    std::vector<std::uint8_t> der(static_cast<std::size_t>(n));
    unsigned char* p = der.data();
    i2d_X509(x, &p);
    return std::make_unique<X509Certificate>(der);
}

// The key as a framework key, through PKCS#8 DER held in an erasing buffer.
std::unique_ptr<Key> frameworkKey(EVP_PKEY* pkey) {
    // The result is an OpenSSL object of its own and is freed on the way out, whether or not the
    // encoding worked. A failed encoding leaves der empty, and that becomes the null return.
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(pkey);
    if (p8 == nullptr) return nullptr;
    const int n = i2d_PKCS8_PRIV_KEY_INFO(p8, nullptr);
    core::IntBuffer<std::uint8_t> der(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (n > 0) {
        unsigned char* p = der.ptr();
        i2d_PKCS8_PRIV_KEY_INFO(p8, &p);
    }
    PKCS8_PRIV_KEY_INFO_free(p8);
    if (der.empty()) return nullptr;
    // Key types other than RSA and EC give null. Pkcs12::parse still records the pair as matched
    // in that case, and this is how importOpened recognises a certificate whose key could not be
    // taken.
    switch (EVP_PKEY_get_base_id(pkey)) {
        case EVP_PKEY_RSA:
            return RSAKey::create(der);
        case EVP_PKEY_EC:
            return ECKey::create(der);
        default:
            return nullptr;
    }
}

}  // namespace

void loadContainerProviders() {
    // Loaded at the first use and released only when the process ends.
    struct Providers {
        // Loading any provider explicitly turns off OpenSSL's automatic fallback to the default
        // one, so "default" has to be loaded beside "legacy" or the ordinary algorithms would no
        // longer be found.
        OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER* fallback = OSSL_PROVIDER_load(nullptr, "default");
        ~Providers() {
            if (fallback) OSSL_PROVIDER_unload(fallback);
            if (legacy) OSSL_PROVIDER_unload(legacy);
        }
    };
    // A function-local static is initialised once even when several threads arrive together, so
    // repeated calls cost nothing.
    static Providers providers;
}

Pkcs12::Pkcs12(const std::vector<std::uint8_t>& der) : Pkcs12(der.data(), der.size()) {}

Pkcs12::Pkcs12(const std::uint8_t* der, std::size_t length) {
    if (der == nullptr || length == 0) return;
    const unsigned char* p = der;
    m_p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(length));
    // The input bytes are kept only when they decoded, because parse() decodes them again when it
    // needs a second copy of the structure.
    if (m_p12) m_der.assign(der, der + length);
}

Pkcs12::~Pkcs12() {
    if (m_p12) PKCS12_free(m_p12);
    while (!m_caCertificates.empty()) m_caCertificates.pop_back();
}

bool Pkcs12::hasMac() const {
    return m_p12 && PKCS12_mac_present(m_p12);
}

bool Pkcs12::parse(const corvex::manager::Secret& password) {
    if (m_p12 == nullptr) return false;
    loadContainerProviders();
    // NUL-terminated in an erasing buffer.
    core::IntBuffer<std::uint8_t> pass(password.size() + 1);
    if (!password.empty()) password.copy(pass.ptr());
    const char* text = reinterpret_cast<const char*>(pass.ptr());
    // PKCS12_parse refuses a password for a structure without an integrity MAC. Such a
    // structure is opened by its password alone: a fresh copy gets a MAC under that password,
    // and a wrong one still fails at decryption.
    PKCS12* p12 = m_p12;
    // The MAC is added to a separately decoded copy, so m_p12 stays as it was read and hasMac()
    // keeps its answer after a parse. When no copy is made this stays null, which PKCS12_free
    // accepts.
    PKCS12* unmaced = nullptr;
    if (!PKCS12_mac_present(m_p12) && !password.empty()) {
        const unsigned char* p = m_der.data();
        unmaced = d2i_PKCS12(nullptr, &p, static_cast<long>(m_der.size()));
        if (unmaced == nullptr || PKCS12_set_mac(unmaced, text, -1, nullptr, 0, 1, nullptr) != 1) {
            PKCS12_free(unmaced);
            return false;
        }
        p12 = unmaced;
    }
    EVP_PKEY* pkey = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    const int parsed = PKCS12_parse(p12, text, &pkey, &cert, &ca);
    PKCS12_free(unmaced);
    if (parsed != 1) return false;
    m_matched = false;
    // Exactly one of the two being present counts as unpaired: a key alone gives true, while both
    // or neither give false here. The next line adds the case where both exist but the
    // certificate's public key does not belong to the private key.
    m_unpaired = (pkey != nullptr) != (cert != nullptr);
    if (pkey && cert && X509_check_private_key(cert, pkey) != 1) m_unpaired = true;
    if (pkey && cert && X509_check_private_key(cert, pkey) == 1) {
        // m_key may stay null here although m_matched becomes true, so callers have to test
        // getKey() as well as keyMatchesCertificate().
        m_key = frameworkKey(pkey);
        if (auto copy = copyOf(cert)) m_certificate = *copy;
        m_matched = true;
    }
    // PKCS12_parse passes ownership of the key, the certificate and the stack to the caller. The
    // members hold independent copies by now, so all of these can be released.
    EVP_PKEY_free(pkey);
    X509_free(cert);
    for (int i = 0; ca && i < sk_X509_num(ca); ++i) {
        X509* x = sk_X509_value(ca, i);
        if (x == nullptr) continue;
        if (auto copy = copyOf(x)) m_caCertificates.push_back(std::move(copy));
    }
    sk_X509_pop_free(ca, X509_free);
    return true;
}

Pkcs7::Pkcs7(const std::vector<std::uint8_t>& der) : Pkcs7(der.data(), der.size()) {}

Pkcs7::Pkcs7(const std::uint8_t* der, std::size_t length) {
    if (der == nullptr || length == 0) return;
    const unsigned char* p = der;
    m_p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(length));
}

Pkcs7::~Pkcs7() {
    if (m_p7) PKCS7_free(m_p7);
}

// True means only that a structure was decoded. Certificates are collected for the signed and the
// signed-and-enveloped types; another type returns true with an empty list.
bool Pkcs7::parse() {
    if (m_p7 == nullptr) return false;
    loadContainerProviders();
    STACK_OF(X509)* certs = nullptr;
    const int type = OBJ_obj2nid(m_p7->type);
    if (type == NID_pkcs7_signed && m_p7->d.sign) certs = m_p7->d.sign->cert;
    if (type == NID_pkcs7_signedAndEnveloped && m_p7->d.signed_and_enveloped)
        certs = m_p7->d.signed_and_enveloped->cert;
    for (int i = 0; certs && i < sk_X509_num(certs); ++i) {
        X509* x = sk_X509_value(certs, i);
        if (x == nullptr) continue;
        if (auto copy = copyOf(x)) m_certificates.push_back(std::move(copy));
    }
    return true;
}

bool Pkcs7::verify(const std::vector<std::uint8_t>& content, int flags, const SignerCheck& signerCheck) {
    if (m_p7 == nullptr || OBJ_obj2nid(m_p7->type) != NID_pkcs7_signed) return false;
    STACK_OF(X509)* signers = PKCS7_get0_signers(m_p7, nullptr, 0);
    if (signers == nullptr) return false;
    // Empty content becomes a null BIO, which makes PKCS7_verify use the data embedded in the
    // structure instead of detached data.
    BIO* bio = content.empty() ? nullptr : BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    bool ok = false;
    bool refused = false;
    if (signerCheck && sk_X509_num(signers) > 0) {
        X509* first = sk_X509_value(signers, 0);
        const int n = first ? i2d_X509(first, nullptr) : 0;
        if (n > 0) {
            std::vector<std::uint8_t> der(static_cast<std::size_t>(n));
            unsigned char* p = der.data();
            i2d_X509(first, &p);
            refused = !signerCheck(der);
        }
    }
    if (!refused) {
        if (flags & VERIFY_SIGNATURE_ONLY) {
            ok = PKCS7_verify(m_p7, signers, nullptr, bio, nullptr, PKCS7_NOVERIFY) == 1;
        } else if (!m_certificates.empty()) {
            X509_STORE* store = X509_STORE_new();
            for (const auto& c : m_certificates) {
                if (!c->hasCertificate()) continue;
                X509_STORE_add_cert(store, c->get());
                // A verification reads the BIO to its end, so it is rewound before each attempt;
                // otherwise a later attempt would digest no content.
                if (bio) BIO_reset(bio);
                if (PKCS7_verify(m_p7, signers, store, bio, nullptr, 0) == 1) {
                    ok = true;
                    break;
                }
            }
            X509_STORE_free(store);
        }
    }
    // PKCS7_get0_signers gives a new stack whose certificates still belong to m_p7, so only the
    // stack is freed, not its elements.
    sk_X509_free(signers);
    BIO_free(bio);
    return ok;
}

}  // namespace chipcore::crypto
