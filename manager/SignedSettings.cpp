/*
 * Accepts or refuses a signed settings document and hands an accepted one to the serialiser. load
 * first checks the certificate chain, then takes the root's last child as the signature, removes
 * it and prints the rest. Digest and RSA signature are both checked against that printed text, and
 * the same text is finally parsed into the object. signedContentOf produces the text the same way
 * for signing, so the two have to stay in step.
 */
#include "manager/SignedSettings.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <tinyxml2.h>

#include <memory>
#include <vector>

#include "manager/Settings.h"
#include "manager/TextHelpers.h"

namespace corvex::manager {

namespace {

// Lets unique_ptr release the OpenSSL object on each early return below.
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr readPem(const std::string& pem) {
    if (pem.empty()) return nullptr;
    // The BIO reads straight from pem without copying it, so pem has to outlive the BIO. The
    // parsed certificate is independent of both.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) return nullptr;
    X509Ptr cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return cert;
}

std::string print(tinyxml2::XMLDocument& doc) {
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    return std::string(printer.CStr(), printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
}

// The text of an element when its first child node is text, else empty.
std::string textOf(const tinyxml2::XMLElement* e) {
    if (e == nullptr || e->FirstChild() == nullptr || e->FirstChild()->ToText() == nullptr) return "";
    return e->FirstChild()->Value();
}

}  // namespace

int verify_certificate(const std::string& certificatePem, const std::string& issuerPem) {
    X509Ptr cert = readPem(certificatePem);
    X509Ptr issuer = readPem(issuerPem);
    if (!cert || !issuer) return 0;
    // Borrowed from issuer and not to be freed; it is valid only as long as issuer is.
    EVP_PKEY* key = X509_get0_pubkey(issuer.get());
    if (key == nullptr) return 0;
    // May be negative on error, so callers compare with 1; a plain truth test would take -1 for
    // success.
    return X509_verify(cert.get(), key);
}

int verify_rsasha1_signature(const unsigned char* data, std::size_t length, const unsigned char* signature,
                             std::size_t signatureLength, const std::string& signerPem) {
    X509Ptr signer = readPem(signerPem);
    if (!signer || signature == nullptr || signatureLength == 0) return 0;
    EVP_PKEY* key = X509_get0_pubkey(signer.get());
    // The padding set below exists only for RSA keys, so another key type is turned away first.
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return 0;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha1(), nullptr, key) != 1) return 0;
    // pctx is filled in by the init call and belongs to ctx, hence this order and no separate
    // free.
    if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) return 0;
    return EVP_DigestVerify(ctx.get(), signature, signatureLength, data, length);
}

int verify_rsasha1_signature(const unsigned char* data, std::size_t length, const unsigned char* signature,
                             std::size_t signatureLength) {
    return verify_rsasha1_signature(data, length, signature, signatureLength, TrustAnchors::builtIn().signer);
}

std::string signedContentOf(const std::string& documentText) {
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (doc.Parse(documentText.data(), documentText.size()) != tinyxml2::XML_SUCCESS) return "";
    tinyxml2::XMLElement* root = doc.FirstChildElement();
    if (root == nullptr || root->LastChild() == nullptr) return "";
    root->DeleteChild(root->LastChild());
    return print(doc);
}

bool Settings::load(const std::string& path, Settings* settings) {
    return load(path, settings, TrustAnchors::builtIn());
}

bool Settings::load(const std::string& path, Settings* settings, const TrustAnchors& anchors) {
    if (settings == nullptr) return false;
    // An empty anchor yields no certificate and so 0, which makes load refuse every document
    // before opening the file.
    if (verify_certificate(anchors.intermediate, anchors.root) != 1) return false;
    if (verify_certificate(anchors.signer, anchors.intermediate) != 1) return false;

    // Has to use the same parse options as signedContentOf, or the printed text and its digest
    // could differ.
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) return false;
    tinyxml2::XMLElement* root = doc.FirstChildElement();
    if (root == nullptr) return false;
    tinyxml2::XMLNode* signatureNode = root->LastChild();
    tinyxml2::XMLElement* signature = signatureNode ? signatureNode->ToElement() : nullptr;
    // The signature is found by position, so a comment placed after it makes load fail.
    if (signature == nullptr) return false;
    const tinyxml2::XMLElement* signedInfo = signature->FirstChildElement("SignedInfo");
    const tinyxml2::XMLElement* digestValue =
        signedInfo ? signedInfo->FirstChildElement("DigestValue") : nullptr;
    const tinyxml2::XMLElement* signatureValue = signature->FirstChildElement("SignatureValue");
    const std::string digestText = textOf(digestValue);
    const std::string signatureText = textOf(signatureValue);
    if (digestText.empty() || signatureText.empty()) return false;

    // Frees the signature's nodes; the two texts were copied to strings before this, and the
    // element pointers above are no longer usable.
    root->DeleteChild(signature);
    const std::string content = print(doc);

    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
    const std::vector<unsigned char> expected = stringtoVector(digestText, digestText.size());
    // The length test comes first because std::equal reads as many bytes from digest as expected
    // holds, and digest has 20.
    if (expected.size() != SHA_DIGEST_LENGTH || !std::equal(expected.begin(), expected.end(), digest))
        return false;

    const std::vector<unsigned char> signatureBytes = stringtoVector(signatureText, signatureText.size());
    if (verify_rsasha1_signature(reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                                 signatureBytes.data(), signatureBytes.size(), anchors.signer) != 1)
        return false;
    // Parses the verified text instead of rereading the file, so the values applied are those that
    // were checked. A root not named Settings still gives false here.
    return xmls::Serializable::fromXML(content, settings);
}

}  // namespace corvex::manager
