// libFuzzer target over the crypto layer's certificate reader, differential against OpenSSL: what
// the reader takes must be a certificate OpenSSL decodes to the same names, serial number, dates,
// key and key usage; whatever it leaves goes to OpenSSL and must give OpenSSL's answers. The
// same bytes as a certificate file (read by OpenSSL and adopted) give the same answers, and as a
// PKCS#8 key they go to the DH key import, whose key exports to what imports again.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework-crypto/PkeyNumber.h"
#include "chipcore/framework-crypto/DHKey.h"
#include "chipcore/framework-crypto/OpenSSLCertificateUtils.h"
#include "chipcore/framework-crypto/PublicKeyValues.h"
#include "chipcore/framework-crypto/X509Certificate.h"
#include "chipcore/framework-crypto/src/openssl/CertificateDer.h"

namespace {

using namespace chipcore::crypto;
using Utils = OpenSSLCertificateUtils;
using Bytes = std::vector<uint8_t>;

[[noreturn]] void fail() { __builtin_trap(); }

void same(bool agree) {
    if (!agree) fail();
}

// One file of the process's own (mkstemp, mode 0600), holding each input in turn.
const std::string& certificateFile() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string name = std::string(dir && *dir ? dir : "/tmp") + "/certificate-fuzz-XXXXXX";
        const int fd = ::mkstemp(name.data());
        if (fd < 0) fail();
        ::close(fd);
        return name;
    }();
    return path;
}

void writeFile(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(certificateFile().c_str(), "wb");
    if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) fail();
}

void importDh(const uint8_t* data, size_t size) {
    const chipcore::core::IntBuffer<uint8_t> der(data, size);
    const auto key = DHKey::importKey(der);
    if (!key) return;
    if (key->empty() || key->publicKey().empty()) fail();
    const auto again = DHKey::importKey(key->exportKey());
    if (!again || again->publicKey() != key->publicKey()) fail();
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    importDh(data, size);
    CertificateFields fields;
    std::size_t used = 0;
    const bool native = readCertificateDer(data, size, used, fields);
    if (native && (used == 0 || used > size)) fail();
    // Fresh each time: the table of decoded certificates is not asked.
    const auto decoded = DecodedCertificate::decode(data, size);
    const unsigned char* p = data;
    X509* ref = size ? d2i_X509(nullptr, &p, static_cast<long>(size)) : nullptr;
    // What the reader takes whole, OpenSSL decodes too.
    if (decoded && decoded->fields() && !ref) fail();
    if (!ref) {
        same(!decoded || !decoded->fields());
        return 0;
    }
    const X509Certificate ours(data, size);
    same(ours.getValue() == Utils::getValue(ref));
    same(ours.version() == Utils::getVersion(ref));
    same(ours.subjectNameDER() == Utils::getSubjectDER(ref));
    same(ours.issuerNameDER() == Utils::getIssuerDER(ref));
    same(ours.serialNumberDER() == Utils::getSerialNumberDER(ref));
    same(ours.publicKeyInfoDER() == Utils::getPublicKeyInfoDER(ref));
    same(ours.keyType() == Utils::getKeyType(ref));
    same(ours.hashAlgorithm() == Utils::getHashAlgorithm(ref));
    same(ours.signatureAlgorithm() == Utils::getSignatureAlgorithm(ref));
    same(ASN1_STRING_cmp(ours.notBefore(), X509_get0_notBefore(ref)) == 0);
    same(ASN1_STRING_cmp(ours.notAfter(), X509_get0_notAfter(ref)) == 0);
    same(ours.expirationDate() == Utils::expirationDate(ref));
    same(ours.keyUsage() == Utils::getKeyUsage(ref));
    X509_check_purpose(ref, -1, 0);
    const bool refUsage = (X509_get_extension_flags(ref) & EXFLAG_KUSAGE) != 0;
    same(ours.hasKeyUsageExtension() == refUsage);
    writeFile(data, size);
    const X509Certificate fromFile(certificateFile());
    if (fromFile.get()) {
        same(fromFile.getValue() == Utils::getValue(ref));
        same(fromFile.keyUsage() == Utils::getKeyUsage(ref));
        same(fromFile.hasKeyUsageExtension() == refUsage);
    }
    same(ours.canSign() == Utils::canSign(ref));
    same(ours.canDecrypt() == Utils::canDecrypt(ref));
    same(ours.canDerive() == Utils::canDerive(ref));
    for (const char* purpose : {"1.3.6.1.5.5.7.3.2", "1.3.6.1.4.1.311.20.2.2"})
        same(ours.checkExtendedKeyUsage(purpose) == Utils::checkExtendedKeyUsage(ref, purpose));
    if (decoded && decoded->fields()) {
        // The key values the reader found are the ones of OpenSSL's decoded key.
        const auto& key = *decoded->fields()->key;
        const EVP_PKEY* pkey = X509_get0_pubkey(ref);
        if (!pkey) fail();
        if (key.rsa()) {
            same(EVP_PKEY_is_a(pkey, "RSA") && key.modulus == cryptotest::pkeyNumber(pkey, OSSL_PKEY_PARAM_RSA_N) &&
                 key.exponent == cryptotest::pkeyNumber(pkey, OSSL_PKEY_PARAM_RSA_E) && key.bits == EVP_PKEY_get_bits(pkey));
        } else {
            unsigned char point[200];
            size_t length = 0;
            same(key.ec() && EVP_PKEY_is_a(pkey, "EC") &&
                 EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point,
                                                 &length) == 1 &&
                 key.point == Bytes(point, point + length) && key.bits == EVP_PKEY_get_bits(pkey));
        }
    }
    X509_free(ref);
    return 0;
}
