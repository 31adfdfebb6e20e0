/*
 * Builds the card object under test and gives the tests an OpenSSL side that shares no code with
 * it: a signature check, an encryption whose result the card must undo, a digest and the reading
 * of key numbers. Failures come back as false or an empty vector, so a test sees them as a failed
 * comparison.
 */
#include "card-iasecc/IasBench.h"

#include <openssl/bn.h>
#include <openssl/rsa.h>

namespace iastest {

std::unique_ptr<chipcore::ias::IasCard> makeCard(chipcore::iso7816::ApduStack* stack) {
    const chipcore::iso7816::Aid applet(cardemu::IasEccCard::kAppletAid);
    return std::make_unique<chipcore::ias::IasCard>(stack, applet, applet, chipcore::card::CardProfile{});
}

std::unique_ptr<chipcore::crypto::SecureBuffer> secret(const std::string& text) {
    return std::make_unique<chipcore::crypto::SecureBuffer>(Bytes(text.begin(), text.end()));
}

bool verifies(const cardemu::PKey& key, const Bytes& data, const Bytes& signature, const EVP_MD* md) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    bool ok = ctx && EVP_PKEY_verify_init(ctx) == 1;
    if (ok && EVP_PKEY_is_a(key.get(), "RSA")) ok = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
    // With md the data is the bare digest and OpenSSL adds the DigestInfo itself; with null an RSA
    // signature must hold the data exactly as passed.
    if (ok && md) ok = EVP_PKEY_CTX_set_signature_md(ctx, md) == 1;
    ok = ok && EVP_PKEY_verify(ctx, signature.data(), signature.size(), data.data(), data.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

Bytes encryptFor(const cardemu::PKey& key, const Bytes& plain) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    std::size_t n = 0;
    Bytes out;
    if (ctx && EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_encrypt(ctx, nullptr, &n, plain.data(), plain.size()) == 1) {
        out.resize(n);
        // The sizing call above gives an upper bound; this one writes the real length to n.
        if (EVP_PKEY_encrypt(ctx, out.data(), &n, plain.data(), plain.size()) == 1)
            out.resize(n);
        else
            out.clear();
    }
    EVP_PKEY_CTX_free(ctx);
    return out;
}

Bytes sha256(const Bytes& data) {
    Bytes out(32);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr);
    return out;
}

Bytes bnParam(const cardemu::PKey& key, const char* name) {
    BIGNUM* v = nullptr;
    // OpenSSL allocates v because it starts as null, so it is freed below.
    if (EVP_PKEY_get_bn_param(key.get(), name, &v) != 1) return {};
    Bytes out(static_cast<std::size_t>(BN_num_bytes(v)));
    BN_bn2bin(v, out.data());
    BN_free(v);
    return out;
}

}  // namespace iastest
