// The check of a signed settings document: a fixed chain of three certificates (root,
// intermediate, signer), the SHA-1 digest of the document as tinyxml2 prints it without its
// signature element, and an RSA PKCS#1 v1.5 signature with SHA-1 over that text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvex::manager {

// The three anchors as PEM texts.
struct TrustAnchors {
    std::string root;
    std::string intermediate;
    std::string signer;

    // The anchors chosen when the program was configured (empty ones verify nothing).
    static const TrustAnchors& builtIn();
};

// 1 when the certificate's signature verifies with the issuer's public key, else 0 or negative.
int verify_certificate(const std::string& certificatePem, const std::string& issuerPem);
// 1 when the signature is a valid RSA PKCS#1 v1.5 SHA-1 signature over the data under the
// signer certificate's key (the built-in one without a signer), else 0 or negative.
int verify_rsasha1_signature(const unsigned char* data, std::size_t length, const unsigned char* signature,
                             std::size_t signatureLength);
int verify_rsasha1_signature(const unsigned char* data, std::size_t length, const unsigned char* signature,
                             std::size_t signatureLength, const std::string& signerPem);

// The signed content of a document text: the document without the root's last child, printed
// non-compact. Empty when the text does not parse or has no root. Signing tools use it too.
std::string signedContentOf(const std::string& documentText);

}  // namespace corvex::manager
