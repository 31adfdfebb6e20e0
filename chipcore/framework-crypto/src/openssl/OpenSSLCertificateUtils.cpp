/*
 * Loads X.509 certificates and answers questions about them: names, serial number, validity, key
 * type, permitted uses and revocation addresses. Certificates given as bytes pass through a
 * process-wide cache that shares one decoded object among its users, while those read from a file
 * are decoded afresh. The query methods accept a null certificate and return a neutral value such
 * as an empty string, zero or false; the key usage mask and the hash algorithm have fallbacks of
 * their own. Extension queries decode a temporary copy, read it and free it. Calls that may leave
 * OpenSSL errors behind clear the thread's error queue, so later callers do not see them.
 */
#include "chipcore/framework-crypto/OpenSSLCertificateUtils.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "chipcore/core/Conversions.h"
#include "chipcore/framework-crypto/src/openssl/CertificateDer.h"
#include "chipcore/framework-crypto/src/openssl/OsslContext.h"
#include "chipcore/framework-openssl-asn1/Asn1.h"

namespace chipcore::crypto {

namespace asn1 = chipcore::openssl::asn1;

// Gives up one reference. A certificate that the cache or another handle still holds stays alive.
void X509Deleter::operator()(X509* x) const {
    X509_free(x);
}

namespace {

// Encodes with an i2d function. Given a null buffer pointer, such a function allocates the output
// itself, which is why it is freed here; a failed encoding returns a negative length and leaves
// the result empty.
template <typename T, typename Encode>
std::vector<uint8_t> der(const T* value, Encode encode) {
    std::vector<uint8_t> out;
    if (!value) return out;
    unsigned char* buffer = nullptr;
    int length = encode(value, &buffer);
    if (length > 0) out.assign(buffer, buffer + length);
    OPENSSL_free(buffer);
    ERR_clear_error();
    return out;
}

// The certificates this process decoded, by their bytes: each is decoded once and shared (nothing
// changes one once decoded) while something holds it (a certificate object), and the few decoded
// last are held here too for callers that keep none. A certificate another program destroyed
// leaves nothing behind.
class DecodedCertificates {
public:
    static DecodedCertificates& instance() {
        // Built after the library context its certificates belong to: destroyed before it.
        OsslContext::instance();
        static DecodedCertificates decoded;
        return decoded;
    }
    DecodedCertificates(const DecodedCertificates&) = delete;
    DecodedCertificates& operator=(const DecodedCertificates&) = delete;

    // Returns the shared decoding of these bytes, or null if they are empty or cannot be decoded.
    // Failures are not remembered, so the same bad bytes are decoded again next time.
    std::shared_ptr<const DecodedCertificate> get(const uint8_t* der, size_t length) {
        if (!der || length == 0) return nullptr;
        // The key is the complete encoding, built with an explicit length because DER contains
        // zero bytes.
        std::string key(reinterpret_cast<const char*>(der), length);
        {
            // The lock is dropped before decoding so that other threads are not held up by it.
            // That opens the gap which the second lookup below closes.
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto it = m_byBytes.find(key);
            if (it != m_byBytes.end())
                if (auto held = it->second.lock()) return held;
        }
        auto decoded = DecodedCertificate::decode(der, length);
        if (!decoded) return nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        // Finds the old entry or makes an empty one. An expired entry locks to null and is
        // overwritten.
        auto& entry = m_byBytes[std::move(key)];
        // Another thread may have decoded it meanwhile: that one is taken.
        if (auto held = entry.lock()) return held;
        entry = decoded;
        m_recent.push_back(decoded);
        // The ninth decoding pushes out the first. This has to precede the sweep, so that a
        // certificate held by nobody else is already expired when the entries are walked.
        if (m_recent.size() > kRecent) m_recent.pop_front();
        // The entries no longer held go (a decoding costs more than the walk).
        std::erase_if(m_byBytes, [](const auto& e) { return e.second.expired(); });
        return decoded;
    }

private:
    // Counts decodings, not uses: a cache hit does not move a certificate back to the end of the
    // queue.
    static constexpr size_t kRecent = 8;
    DecodedCertificates() = default;
    std::mutex m_mutex;
    // Weak pointers, so that the map by itself keeps no certificate alive.
    std::unordered_map<std::string, std::weak_ptr<const DecodedCertificate>> m_byBytes;
    std::deque<std::shared_ptr<const DecodedCertificate>> m_recent;
};

X509Handle emptyCertificate() {
    return X509Handle(X509_new_ex(OsslContext::instance().libctx(), nullptr));
}

// Takes the last common name when there are several: with CN at entries 0 and 3, the loop ends
// with last = 3. Each search starts after the index it is given, hence the -1 at the start.
std::string commonNameOf(const X509_NAME* name) {
    if (!name) return "";
    int last = -1;
    for (int i = X509_NAME_get_index_by_NID(name, NID_commonName, -1); i >= 0;
         i = X509_NAME_get_index_by_NID(name, NID_commonName, i))
        last = i;
    if (last < 0) return "";
    return asn1::asn1string(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, last)));
}

// Copies by length, as an ASN.1 string may contain zero bytes and need not be terminated by one.
std::string ia5Text(const ASN1_IA5STRING* s) {
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                       static_cast<size_t>(ASN1_STRING_length(s)));
}

// True if at least one bit of mask is set. A certificate without a key usage extension gets false,
// so a missing restriction does not count as permission here.
bool hasKeyUsage(X509* cert, uint32_t mask) {
    if (!cert) return false;
    // With purpose -1 nothing is tested; the call just makes OpenSSL parse the extensions and
    // cache their flags.
    X509_check_purpose(cert, -1, 0);
    ERR_clear_error();
    if (!(X509_get_extension_flags(cert) & EXFLAG_KUSAGE)) return false;
    uint32_t usage = OpenSSLCertificateUtils::getKeyUsage(cert);
    // The "no value" mark has all bits set and would match any mask, so it is excluded first.
    return usage != 0xFFFFFFFFu && (usage & mask) != 0;
}

}  // namespace

X509Handle OpenSSLCertificateUtils::getCertificate(const std::vector<uint8_t>& der) {
    return getCertificate(der.data(), der.size());
}

// For callers that want the shared decoded object itself. The result is null on failure, unlike
// getCertificate, which substitutes a blank certificate.
std::shared_ptr<const DecodedCertificate> decodedCertificate(const uint8_t* der, size_t length) {
    return DecodedCertificates::instance().get(der, length);
}

// The X509 behind the handle is shared with the cache and with other callers of the same bytes, so
// it must not be modified. If decoding fails the handle holds a blank certificate, and a test for
// null will not reveal the failure.
X509Handle OpenSSLCertificateUtils::getCertificate(const uint8_t* der, size_t length) {
    const auto decoded = DecodedCertificates::instance().get(der, length);
    X509* x = decoded ? decoded->x509() : nullptr;
    // The handle holds a reference of its own.
    if (x && X509_up_ref(x) == 1) return X509Handle(x);
    return emptyCertificate();
}

// Accepts DER or PEM. Unlike the overloads for bytes, this one bypasses the cache and returns an
// empty handle when the file cannot be opened or decoded.
X509Handle OpenSSLCertificateUtils::getCertificate(const std::string& path) {
    BIO* file = BIO_new_file(path.c_str(), "rb");
    if (!file) {
        ERR_clear_error();
        return X509Handle();
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    int n;
    while ((n = BIO_read(file, chunk, sizeof chunk)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    BIO_free(file);
    X509Handle cert(decodeX509Der(bytes.data(), bytes.size()));
    // Not DER, so PEM is tried. The reader skips to the first certificate block, and further
    // certificates in the file are ignored.
    if (!cert && !bytes.empty()) {
        // The memory BIO reads straight from bytes without copying, so the vector must stay
        // unchanged until the BIO is freed.
        BIO* mem = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
        unsigned char* data = nullptr;
        long length = 0;
        if (mem && PEM_bytes_read_bio(&data, &length, nullptr, PEM_STRING_X509, mem, nullptr, nullptr) == 1) {
            cert.reset(decodeX509Der(data, static_cast<size_t>(length)));
            OPENSSL_free(data);
        }
        BIO_free(mem);
    }
    ERR_clear_error();
    return cert;
}

long OpenSSLCertificateUtils::getVersion(X509* cert) {
    // The encoded version counts from zero: a stored 2 means version 3. Zero is thus free to mean
    // "no certificate".
    return cert ? X509_get_version(cert) + 1 : 0;
}

std::string OpenSSLCertificateUtils::getIssuer(X509* cert) {
    return cert ? asn1::asn1X509Name(X509_get_issuer_name(cert)) : "";
}

std::string OpenSSLCertificateUtils::getSubject(X509* cert) {
    return cert ? asn1::asn1X509Name(X509_get_subject_name(cert)) : "";
}

std::vector<uint8_t> OpenSSLCertificateUtils::getIssuerDER(X509* cert) {
    return der(cert ? X509_get_issuer_name(cert) : nullptr,
               [](const X509_NAME* n, unsigned char** out) { return i2d_X509_NAME(n, out); });
}

std::vector<uint8_t> OpenSSLCertificateUtils::getSubjectDER(X509* cert) {
    return der(cert ? X509_get_subject_name(cert) : nullptr,
               [](const X509_NAME* n, unsigned char** out) { return i2d_X509_NAME(n, out); });
}

// The result has 64 bits, but serial numbers can be longer; the text and DER forms are not bound
// to this width.
uint64_t OpenSSLCertificateUtils::getSerialNumberInt(X509* cert) {
    return cert ? asn1::asn1int64(X509_get0_serialNumber(cert)) : 0;
}

std::string OpenSSLCertificateUtils::getSerialNumber(X509* cert) {
    return cert ? asn1::asn1int(X509_get0_serialNumber(cert)) : "";
}

// Gives the complete ASN.1 INTEGER with tag and length, not the bare number: serial 128 becomes 02
// 02 00 80, the 00 keeping it positive.
std::vector<uint8_t> OpenSSLCertificateUtils::getSerialNumberDER(X509* cert) {
    return der(cert ? X509_get0_serialNumber(cert) : nullptr,
               [](const ASN1_INTEGER* i, unsigned char** out) { return i2d_ASN1_INTEGER(i, out); });
}

// Includes the algorithm identifier along with the key bits, since the whole SubjectPublicKeyInfo
// is encoded.
std::vector<uint8_t> OpenSSLCertificateUtils::getPublicKeyInfoDER(X509* cert) {
    return der(cert ? X509_get_X509_PUBKEY(cert) : nullptr,
               [](const X509_PUBKEY* k, unsigned char** out) { return i2d_X509_PUBKEY(k, out); });
}

std::string OpenSSLCertificateUtils::expirationDate(X509* cert) {
    return cert ? asn1::asn1date(X509_get0_notAfter(cert)) : "";
}

// The returned time belongs to the certificate: do not free it or use it after the certificate is
// gone. The same holds for notAfter.
const ASN1_TIME* OpenSSLCertificateUtils::notBefore(X509* cert) {
    return cert ? X509_get0_notBefore(cert) : nullptr;
}

const ASN1_TIME* OpenSSLCertificateUtils::notAfter(X509* cert) {
    return cert ? X509_get0_notAfter(cert) : nullptr;
}

std::string OpenSSLCertificateUtils::getSignatureAlgorithm(X509* cert) {
    return cert ? signatureName(X509_get_signature_nid(cert)) : "";
}

// HASH_SHA1 is also the answer for a null certificate.
Hash::Algorithm OpenSSLCertificateUtils::getHashAlgorithm(X509* cert) {
    return cert ? hashOfSignature(X509_get_signature_nid(cert)) : Hash::HASH_SHA1;
}

// OpenSSL returns null for a number it does not know, and a std::string must not be built from
// null.
std::string OpenSSLCertificateUtils::signatureName(int signatureNid) {
    const char* name = OBJ_nid2ln(signatureNid);
    return name ? name : "";
}

// Splits the signature algorithm into digest and key type and maps the digest: ecdsa-with-SHA384
// gives NID_sha384 and so HASH_SHA384. The fallback is HASH_SHA1, also for schemes such as Ed25519
// that name no separate digest, so this result does not prove that SHA-1 was used.
Hash::Algorithm OpenSSLCertificateUtils::hashOfSignature(int signatureNid) {
    int mdNid = NID_undef, pkNid = NID_undef;
    if (!OBJ_find_sigid_algs(signatureNid, &mdNid, &pkNid)) return Hash::HASH_SHA1;
    switch (mdNid) {
        case NID_md5:
            return Hash::HASH_MD5;
        case NID_sha224:
            return Hash::HASH_SHA224;
        case NID_sha256:
            return Hash::HASH_SHA256;
        case NID_sha384:
            return Hash::HASH_SHA384;
        case NID_sha512:
            return Hash::HASH_SHA512;
        case NID_sha3_224:
            return Hash::HASH_SHA3_224;
        case NID_sha3_256:
            return Hash::HASH_SHA3_256;
        case NID_sha3_384:
            return Hash::HASH_SHA3_384;
        case NID_sha3_512:
            return Hash::HASH_SHA3_512;
        default:
            return Hash::HASH_SHA1;
    }
}

std::string OpenSSLCertificateUtils::getKeyType(X509* cert) {
    // A borrowed pointer, not to be freed. It is null when the key in the certificate cannot be
    // decoded.
    EVP_PKEY* key = cert ? X509_get0_pubkey(cert) : nullptr;
    ERR_clear_error();
    if (!key) return "";
    switch (EVP_PKEY_get_base_id(key)) {
        case EVP_PKEY_RSA:
            return "rsa";
        // OpenSSL has two DH key types, the second for X9.42 parameters; both are reported alike.
        case EVP_PKEY_DH:
        case EVP_PKEY_DHX:
            return "dh";
        case EVP_PKEY_DSA:
            return "dsa";
        case EVP_PKEY_EC:
            return "ecc";
        default:
            return "";
    }
}

bool OpenSSLCertificateUtils::isExpired(X509* cert) {
    const ASN1_TIME* end = cert ? X509_get0_notAfter(cert) : nullptr;
    if (!end) return false;
    int cmp = X509_cmp_current_time(end);
    ERR_clear_error();
    // OpenSSL returns a negative number for a time that has passed and 0 for one it cannot read.
    // An unreadable date therefore counts as not expired, as does a null certificate.
    return cmp < 0;
}

bool OpenSSLCertificateUtils::isCACertificate(X509* cert) {
    // OpenSSL has several positive answers, among them one for self-signed version 1 certificates
    // that carry no basic constraints, and all of them count as CA here.
    return cert && X509_check_ca(cert) > 0;
}

// Returns the usage bits with the first byte lowest, or 0xFFFFFFFF if the extension is missing,
// undecodable or empty. Callers must rule out that mark before testing bits.
uint32_t OpenSSLCertificateUtils::getKeyUsage(X509* cert) {
    if (!cert) return 0xFFFFFFFFu;
    auto* usage = static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(cert, NID_key_usage, nullptr, nullptr));
    ERR_clear_error();
    if (!usage) return 0xFFFFFFFFu;
    uint32_t value = 0xFFFFFFFFu;
    int length = ASN1_STRING_length(usage);
    const unsigned char* bits = ASN1_STRING_get0_data(usage);
    if (length > 0) {
        value = bits[0];
        // The second byte exists when decipherOnly is set: bytes 08 80 (keyAgreement,
        // decipherOnly) give 0x08 | 0x8000 = 0x8008.
        if (length > 1) value |= static_cast<uint32_t>(bits[1]) << 8;
    }
    ASN1_BIT_STRING_free(usage);
    return value;
}

// The wanted purpose may be given as OpenSSL's long name or in dotted form, "TLS Web Server
// Authentication" or "1.3.6.1.5.5.7.3.1" for example. A certificate without the extension yields
// false.
bool OpenSSLCertificateUtils::checkExtendedKeyUsage(X509* cert, const std::string& oid) {
    if (!cert) return false;
    auto* eku = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr));
    ERR_clear_error();
    if (!eku) return false;
    bool found = false;
    char text[1024];
    for (int i = 0; i < sk_ASN1_OBJECT_num(eku) && !found; ++i) {
        const ASN1_OBJECT* purpose = sk_ASN1_OBJECT_value(eku, i);
        // The last argument 0 asks for the name, 1 for the numbers. An object without a known name
        // gives the dotted form in both calls.
        if (OBJ_obj2txt(text, sizeof text, purpose, 0) > 0 && oid == text) found = true;
        if (!found && OBJ_obj2txt(text, sizeof text, purpose, 1) > 0 && oid == text) found = true;
    }
    sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
    return found;
}

std::vector<uint8_t> OpenSSLCertificateUtils::getValue(X509* cert) {
    return der(cert, [](const X509* x, unsigned char** out) { return i2d_X509(x, out); });
}

// The thumbprint is the SHA-1 of the whole DER encoding, signature included, written in hex.
std::string OpenSSLCertificateUtils::getThumbPrint(X509* cert) {
    std::vector<uint8_t> value = getValue(cert);
    if (value.empty()) return "";
    return core::hexToString(Hash::SHA1(value));
}

std::string OpenSSLCertificateUtils::convertInPem(X509* cert) {
    if (!cert) return "";
    BIO* bio = BIO_new(BIO_s_mem());
    std::string out;
    if (bio && PEM_write_bio_X509(bio, cert) == 1) {
        char* data = nullptr;
        // The data stays inside the BIO, so it is copied before the BIO is freed.
        long length = BIO_get_mem_data(bio, &data);
        if (length > 0) out.assign(data, static_cast<size_t>(length));
    }
    BIO_free(bio);
    ERR_clear_error();
    return out;
}

// A map has one value per key, so an attribute that occurs repeatedly cannot keep separate entries
// under the same key.
std::map<std::string, std::string> OpenSSLCertificateUtils::getSplitSubject(X509* cert) {
    if (!cert) return {};
    return asn1::asn1X509NameMap(X509_get_subject_name(cert));
}

std::map<std::string, std::string> OpenSSLCertificateUtils::getSplitIssuer(X509* cert) {
    if (!cert) return {};
    return asn1::asn1X509NameMap(X509_get_issuer_name(cert));
}

std::string OpenSSLCertificateUtils::getCommonName(X509* cert) {
    return cert ? commonNameOf(X509_get_subject_name(cert)) : "";
}

std::string OpenSSLCertificateUtils::getCommonNameIssuer(X509* cert) {
    return cert ? commonNameOf(X509_get_issuer_name(cert)) : "";
}

// Mail addresses, DNS names, URIs and IPv4 addresses land in one list in certificate order,
// without a mark of their kind. Other kinds are left out.
std::vector<std::string> OpenSSLCertificateUtils::getSubjectAltNames(X509* cert) {
    std::vector<std::string> out;
    if (!cert) return out;
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    ERR_clear_error();
    if (!names) return out;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        switch (name->type) {
            case GEN_EMAIL:
            case GEN_DNS:
            case GEN_URI:
                // The union member ia5 is valid for these three kinds, which is why the type is
                // tested first.
                out.push_back(ia5Text(name->d.ia5));
                break;
            case GEN_IPADD:
                // Four bytes mean IPv4. IPv6 addresses have 16 bytes and are skipped.
                if (ASN1_STRING_length(name->d.ip) == 4) {
                    const unsigned char* ip = ASN1_STRING_get0_data(name->d.ip);
                    out.push_back(std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." +
                                  std::to_string(ip[2]) + "." + std::to_string(ip[3]));
                }
                break;
            default:
                break;
        }
    }
    GENERAL_NAMES_free(names);
    return out;
}

std::vector<std::string> OpenSSLCertificateUtils::getOCSPUrls(X509* cert) {
    std::vector<std::string> out;
    if (!cert) return out;
    STACK_OF(OPENSSL_STRING)* urls = X509_get1_ocsp(cert);
    // Without any OCSP address the list is null; its count is then -1 and the loop does not run.
    for (int i = 0; i < sk_OPENSSL_STRING_num(urls); ++i) out.emplace_back(sk_OPENSSL_STRING_value(urls, i));
    // Despite its name this is OpenSSL's release function for such string lists; it frees the
    // strings too.
    X509_email_free(urls);
    ERR_clear_error();
    return out;
}

std::vector<std::string> OpenSSLCertificateUtils::getCRLUrls(X509* cert) {
    std::vector<std::string> out;
    if (!cert) return out;
    auto* points =
        static_cast<CRL_DIST_POINTS*>(X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr));
    ERR_clear_error();
    if (!points) return out;
    for (int i = 0; i < sk_DIST_POINT_num(points); ++i) {
        const DIST_POINT* point = sk_DIST_POINT_value(points, i);
        // The name part is optional: a point may carry just reasons or an issuer.
        if (!point->distpoint) continue;
        // Type 0 is a list of full names. Otherwise the point has a name relative to the CRL
        // issuer, and its attribute values, which are not URLs, are added as plain text.
        if (point->distpoint->type == 0) {
            GENERAL_NAMES* names = point->distpoint->name.fullname;
            for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
                const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, j);
                if (name->type == GEN_URI || name->type == GEN_DNS || name->type == GEN_EMAIL)
                    out.push_back(ia5Text(name->d.ia5));
            }
        } else {
            STACK_OF(X509_NAME_ENTRY)* rdn = point->distpoint->name.relativename;
            for (int j = 0; j < sk_X509_NAME_ENTRY_num(rdn); ++j)
                out.push_back(asn1::asn1string(X509_NAME_ENTRY_get_data(sk_X509_NAME_ENTRY_value(rdn, j))));
        }
    }
    CRL_DIST_POINTS_free(points);
    return out;
}

// One of the four usages is enough, so a CA certificate with just keyCertSign passes too.
bool OpenSSLCertificateUtils::canSign(X509* cert) {
    return hasKeyUsage(
        cert, KeyUsageDigitalSignature | KeyUsageNonRepudiation | KeyUsageKeyCertSign | KeyUsageCrlSign);
}

bool OpenSSLCertificateUtils::isNonRepudiation(X509* cert) {
    return hasKeyUsage(cert, KeyUsageNonRepudiation);
}

// A certificate with just keyAgreement fails here but passes canDerive; with just keyEncipherment
// it is the other way round.
bool OpenSSLCertificateUtils::canDecrypt(X509* cert) {
    return hasKeyUsage(cert, KeyUsageKeyEncipherment | KeyUsageDataEncipherment | KeyUsageEncipherOnly |
                                 KeyUsageDecipherOnly);
}

bool OpenSSLCertificateUtils::canUnwrap(X509* cert) {
    return canDecrypt(cert);
}

// dataEncipherment, encipherOnly and decipherOnly satisfy both this test and canDecrypt.
bool OpenSSLCertificateUtils::canDerive(X509* cert) {
    return hasKeyUsage(
        cert, KeyUsageKeyAgreement | KeyUsageDataEncipherment | KeyUsageEncipherOnly | KeyUsageDecipherOnly);
}

}  // namespace chipcore::crypto
