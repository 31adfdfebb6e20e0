/*
 * Plays a PIV card in software: it loads keys and certificates from fixture files, fills a map of
 * data objects and answers APDUs from them with OpenSSL doing the cryptography. A command passes
 * the size limits in process and is then dispatched by its instruction byte in execute, where most
 * instructions need a selected application first. PIN, management-key and half-finished import
 * state is shared between the handlers and dropped by a reset, while keys, objects and try
 * counters stay. A flavour sets the ATR and the maker's extra objects, and the shape switches
 * single behaviours such as extended lengths or files.
 */
#include "cardemu/PivTestCard.h"

#include "cardemu/FileSystemCard.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>

namespace cardemu {

namespace {

using Tlvs = std::vector<std::pair<uint32_t, Bytes>>;

// BER-TLV objects back to back over all of b; false when one is malformed or runs past the end.
bool parseTlvs(const Bytes& b, Tlvs& out) {
    // Empty input gives true and no objects, so callers test the count themselves. On failure the
    // objects parsed so far stay in out.
    for (std::size_t at = 0; at < b.size();) {
        uint32_t tag = 0;
        std::size_t value = 0, length = 0;
        if (!FileSystemCard::nextTlv(b, at, tag, value, length)) return false;
        out.emplace_back(tag, Bytes(b.begin() + long(value), b.begin() + long(value + length)));
        at = value + length;
    }
    return true;
}

void tlv(Bytes& out, uint32_t tag, const Bytes& value) {
    FileSystemCard::appendTlv(out, tag, value);
}

// Nests templates from the inside out: wrap(7C, wrap(82, x)) gives 7C { 82 x }.
Bytes wrap(uint32_t tag, const Bytes& value) {
    Bytes out;
    tlv(out, tag, value);
    return out;
}

// Takes over the reference to the key. A null result of an OpenSSL call becomes an exception here,
// so later code need not test for it.
PivTestCard::PKey own(EVP_PKEY* k) {
    if (!k) throw std::runtime_error("OpenSSL key");
    return PivTestCard::PKey(k, EVP_PKEY_free);
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The DER may hold an RSA or an EC key; d2i_AutoPrivateKey finds the type, and undecodable bytes
// make own throw.
PivTestCard::PKey readKey(const std::string& path) {
    const Bytes der = readFile(path);
    const unsigned char* p = der.data();
    return own(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
}

// A detached CMS signature over the CHUID's fields, as an issuer signs them: the signer's
// certificate inside, the signed attributes OpenSSL adds.
Bytes issuerSignature(const Bytes& content, const PivTestCard::PKey& key, const Bytes& certificate) {
    const unsigned char* p = certificate.data();
    std::unique_ptr<X509, void (*)(X509*)> signer(d2i_X509(nullptr, &p, static_cast<long>(certificate.size())),
                                                  X509_free);
    // The BIO reads the caller's bytes in place, so content must outlive the signing.
    std::unique_ptr<BIO, int (*)(BIO*)> in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())),
                                           BIO_free);
    if (!signer || !in || !key) throw std::runtime_error("CHUID signer");
    // Detached leaves the content out of the structure, since the CHUID already carries it; binary
    // keeps OpenSSL from translating line ends, which would change the hash.
    std::unique_ptr<CMS_ContentInfo, void (*)(CMS_ContentInfo*)> cms(
        CMS_sign(signer.get(), key.get(), nullptr, in.get(), CMS_DETACHED | CMS_BINARY), CMS_ContentInfo_free);
    if (!cms) throw std::runtime_error("CHUID signature");
    unsigned char* der = nullptr;
    const int n = i2d_CMS_ContentInfo(cms.get(), &der);
    if (n <= 0) throw std::runtime_error("CHUID signature");
    // The buffer is allocated by OpenSSL, hence the copy and OPENSSL_free instead of delete.
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

// A self-signed certificate of the key of about size bytes: a private, non-critical extension
// carries the filler (as certificates with long policies or pictures grow).
Bytes largeCertificate(EVP_PKEY* key, std::size_t size) {
    std::unique_ptr<X509, decltype(&X509_free)> x509(X509_new(), X509_free);
    std::unique_ptr<ASN1_OCTET_STRING, decltype(&ASN1_OCTET_STRING_free)> filler(ASN1_OCTET_STRING_new(),
                                                                                 ASN1_OCTET_STRING_free);
    std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> oid(OBJ_txt2obj("1.3.6.1.4.1.55555.1", 1),
                                                                  ASN1_OBJECT_free);
    if (!x509 || !filler || !oid || size < 1024) throw std::runtime_error("no large certificate");
    // About 800 bytes are left for names, key and signature: a size of 4096 gives 3296 bytes of
    // filler. The minimum of 1024 also keeps this subtraction from wrapping.
    const Bytes content(size - 800, 0xA5);
    ASN1_OCTET_STRING_set(filler.get(), content.data(), static_cast<int>(content.size()));
    const std::string name = "Corvex PIV Large Certificate";
    // Version is stored as one less than its name: 2 means X.509 v3, which extensions need.
    X509_set_version(x509.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), 31);
    X509_gmtime_adj(X509_getm_notBefore(x509.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(x509.get()), 365L * 24 * 3600);
    X509_NAME* subject = X509_get_subject_name(x509.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(x509.get(), subject);
    X509_set_pubkey(x509.get(), key);
    X509_EXTENSION* extension = X509_EXTENSION_create_by_OBJ(nullptr, oid.get(), 0, filler.get());
    const bool added = extension != nullptr && X509_add_ext(x509.get(), extension, -1) == 1;
    // X509_add_ext stores a copy, so the extension is freed whether or not it was added; freeing
    // null does nothing.
    X509_EXTENSION_free(extension);
    if (!added || X509_sign(x509.get(), key, EVP_sha256()) <= 0) throw std::runtime_error("no large certificate");
    unsigned char* der = nullptr;
    const int length = i2d_X509(x509.get(), &der);
    if (length <= 0) throw std::runtime_error("no large certificate");
    Bytes out(der, der + length);
    OPENSSL_free(der);
    return out;
}

// Gives the shortest big-endian form without leading zeros, so a number may come out shorter than
// its field.
Bytes bnBytes(const BIGNUM* bn) {
    Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    return out;
}

// Passing a null BIGNUM makes OpenSSL allocate one, which is freed here. A key without that
// parameter yields empty bytes.
Bytes rsaParam(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return {};
    Bytes out = bnBytes(bn);
    BN_free(bn);
    return out;
}

// The first call asks for the length only, the second fills the buffer.
Bytes ecPoint(EVP_PKEY* key) {
    std::size_t n = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0, &n) != 1) return {};
    Bytes out(n);
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, out.data(), n, &n);
    out.resize(n);
    return out;
}

// The curve of a PIV algorithm identifier; null for RSA and unknown ones.
const char* curveOf(uint8_t algorithm) {
    switch (algorithm) {
        case 0x0E: return "P-224";
        case 0x11: return "P-256";
        case 0x14: return "P-384";
        case 0x15: return "P-521";
        default: return nullptr;
    }
}

// Zero means not RSA, and callers use it as that test as well as for the modulus size.
int rsaBitsOf(uint8_t algorithm) {
    switch (algorithm) {
        case 0x06: return 1024;
        case 0x07: return 2048;
        case 0x05: return 3072;
        case 0x16: return 4096;
        default: return 0;
    }
}

// The algorithm identifier of a key.
uint8_t algorithmOf(EVP_PKEY* key) {
    // RSA has to be asked first, because the sizes below are read as curve sizes.
    if (EVP_PKEY_is_a(key, "RSA")) {
        switch (EVP_PKEY_get_bits(key)) {
            case 1024: return 0x06;
            case 2048: return 0x07;
            case 3072: return 0x05;
            case 4096: return 0x16;
            default: return 0;
        }
    }
    switch (EVP_PKEY_get_bits(key)) {
        case 224: return 0x0E;
        case 256: return 0x11;
        case 384: return 0x14;
        case 521: return 0x15;
        default: return 0;
    }
}

// ECB suits the use here, where single random blocks are encrypted. Null marks an unknown
// algorithm, and putData relies on that to refuse it.
const EVP_CIPHER* managementCipherOf(uint8_t algorithm) {
    switch (algorithm) {
        case 0x03: return EVP_des_ede3_ecb();
        case 0x08: return EVP_aes_128_ecb();
        case 0x0A: return EVP_aes_192_ecb();
        case 0x0C: return EVP_aes_256_ecb();
        default: return nullptr;
    }
}

// 3DES and AES-192 both take 24 bytes, so a key's length alone does not name its algorithm.
std::size_t keyLengthOf(uint8_t algorithm) {
    switch (algorithm) {
        case 0x03: return 24;
        case 0x08: return 16;
        case 0x0A: return 24;
        case 0x0C: return 32;
        default: return 0;
    }
}

// The range 82 to 95 holds the 20 retired slots. putData uses this test to tell a key name such as
// 9A 07 from a data tag such as 3F F7.
bool isKeyReference(uint8_t r) {
    return r == 0x9A || r == 0x9B || r == 0x9C || r == 0x9D || r == 0x9E || (r >= 0x82 && r <= 0x95) ||
           (r >= 0x10 && r <= 0x1E);
}

// The containers that need the PIN: fingerprints, printed information, facial image, iris.
bool needsPin(uint32_t tag) {
    return tag == 0x5FC103 || tag == 0x5FC109 || tag == 0x5FC108 || tag == 0x5FC121;
}

// A PIN field: 6 to 8 characters, padded with FF to 8 bytes.
bool validPinBlock(const Bytes& b) {
    // The first FF ends the PIN and only FF may follow: 31 32 33 34 35 36 FF FF passes with 6
    // characters, but one more 31 after an FF fails. The characters themselves are not restricted
    // to digits.
    if (b.size() != 8) return false;
    std::size_t n = 0;
    while (n < 8 && b[n] != 0xFF) ++n;
    for (std::size_t i = n; i < 8; ++i)
        if (b[i] != 0xFF) return false;
    return n >= 6;
}

// Cuts text beyond 8 characters and fills shorter text with FF; a PIN shorter than 6 gives a block
// that validPinBlock refuses.
Bytes pinBlock(const std::string& text) {
    Bytes b(text.begin(), text.end());
    b.resize(8, 0xFF);
    return b;
}

// The public point d*G on the curve, uncompressed.
Bytes ecPointOf(const char* curve, const BIGNUM* d) {
    const int nid = EC_curve_nist2nid(curve);
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(nid), EC_GROUP_free);
    if (!group) return {};
    std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> q(EC_POINT_new(group.get()), EC_POINT_free);
    if (!q || EC_POINT_mul(group.get(), q.get(), d, nullptr, nullptr, nullptr) != 1) return {};
    // One format byte and two coordinates, each rounded up to whole bytes: 65 for P-256 and 133
    // for P-521, whose 521 bits need 66 bytes per coordinate.
    Bytes out(1 + 2 * static_cast<std::size_t>((EC_GROUP_get_degree(group.get()) + 7) / 8));
    if (EC_POINT_point2oct(group.get(), q.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), nullptr) !=
        out.size())
        return {};
    return out;
}

Bytes random(std::size_t n) {
    Bytes out(n);
    RAND_bytes(out.data(), static_cast<int>(n));
    return out;
}

// gzip of the bytes, as cards keep compressed certificates.
Bytes gzip(const Bytes& in) {
    // A window of 15 plus 16 tells zlib to write a gzip header and trailer instead of its own.
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib");
    Bytes out(deflateBound(&z, static_cast<uLong>(in.size())) + 32);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int r = deflate(&z, Z_FINISH);
    // The real length is known only after deflate. The stream is ended before the result is
    // tested, so its memory is released on failure too.
    out.resize(z.total_out);
    deflateEnd(&z);
    if (r != Z_STREAM_END) throw std::runtime_error("zlib");
    return out;
}

// The historical bytes of the editions and the ATR around them; on T=1 the card capabilities
// (73) offer command chaining and, unless the card is short-only, extended lengths.
Bytes atrWith(Bytes historical, bool t1, bool extended, bool atrInfo) {
    // Card service data: BER-TLV data objects in EF.ATR/INFO, read by READ BINARY.
    if (atrInfo) historical[2] |= 0x18;
    // Four more bytes go into the historical bytes; their count has to stay within 15, because it
    // shares a byte with the interface flags. Seven become eleven, which makes that byte 8B on
    // T=1.
    if (t1 && !atrInfo) historical.insert(historical.end(), {0x73, 0x80, 0x00, static_cast<uint8_t>(extended ? 0xC0 : 0x80)});
    Bytes atr;
    if (t1) {
        // TD1 and TD2 offer T=1 alone, with TA3 (IFSC 254) and TB3.
        atr = {0x3B, static_cast<uint8_t>(0x80 | historical.size()), 0x81, 0x31, 0xFE, 0x45};
    } else {
        atr = {0x3B, static_cast<uint8_t>(historical.size())};
    }
    atr.insert(atr.end(), historical.begin(), historical.end());
    if (t1) {
        // The check byte is the XOR of everything after the initial 3B. It is present only when a
        // protocol other than T=0 is offered.
        uint8_t tck = 0;
        for (std::size_t i = 1; i < atr.size(); ++i) tck ^= atr[i];
        atr.push_back(tck);
    }
    return atr;
}

}  // namespace

const Bytes PivTestCard::kPivAid = {0xA0, 0x00, 0x00, 0x03, 0x08, 0x00, 0x00, 0x10, 0x00, 0x01, 0x00};
const Bytes PivTestCard::kEBadgeAid = {0xA0, 0x00, 0x00, 0x09, 0x5E, 0x53, 0x54, 0x4F, 0x52, 0x01, 0x01};
// Its 24 bytes fit 3DES and AES-192; another algorithm needs setManagementKey with a key of its
// length.
const Bytes PivTestCard::kManagementKey = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8};

// The table is built once and shared. An entry without applet version gets none of the maker's
// objects; KweOrlan and EBadge have equal historical bytes and version, so these do not tell them
// apart.
const std::vector<PivTestCard::FlavourInfo>& PivTestCard::flavours() {
    static const std::vector<FlavourInfo> table = {
        {Flavour::Nist, "nist", {0x80, 0x31, 0xC0}, std::nullopt},
        {Flavour::Civ, "civ", {0x80, 0x31, 0xC0, 0x63, 0x01, 0x12, 0x00}, 0x0240},
        {Flavour::Kwe, "kwe", {0x80, 0x31, 0xC0, 0x63, 0x01, 0x22, 0x03}, 0x0241},
        {Flavour::Npivp, "npivp", {0x80, 0x31, 0xC0, 0x63, 0x01, 0x22, 0x01}, 0x0242},
        {Flavour::KweOrlan, "kwe-orlan", {0x80, 0x31, 0xC0, 0x53, 0x01, 0x15, 0x40}, 0x0242},
        {Flavour::Edition4, "edition4", {0x80, 0x31, 0xC0, 0x63, 0x01, 0x22, 0x00}, 0x0250},
        {Flavour::EBadge, "ebadge", {0x80, 0x31, 0xC0, 0x53, 0x01, 0x15, 0x40}, 0x0242},
    };
    return table;
}

std::string PivTestCard::defaultFixtures() {
    return CORVEX_CARDEMU_DATA "/piv";
}

PivTestCard::PivTestCard(Protocol protocol, Flavour flavour, const std::string& fixtures)
    : PivTestCard(protocol, flavour, Shape{}, fixtures) {}

// The order matters: slots are filled before the large certificate and the CHUID signature use the
// key of 9A, and the badge objects come after the maker's because they replace some of them.
PivTestCard::PivTestCard(Protocol protocol, Flavour flavour, const Shape& shape, const std::string& fixtures)
    : IsoCard(protocol), m_flavour(flavour), m_shape(shape), m_managementKey(kManagementKey) {
    if (!shape.extendedLength) setMaxChunk(256);
    // Two bytes are kept for the status word: a limit of 258 leaves 256 of data. Set last, this
    // overrides the chunk chosen for short lengths.
    if (shape.maxResponse > 2) setMaxChunk(shape.maxResponse - 2);
    m_pin.value = pinBlock(kPin);
    m_puk.value = pinBlock(kPuk);
    m_soPin.value = pinBlock(kPuk);
    const std::string dir = fixtures.empty() ? defaultFixtures() : fixtures;
    struct Fixture {
        uint8_t reference;
        const char* file;
        uint32_t container;
    };
    std::vector<Fixture> set = {{0x9A, "9a-rsa2048", 0x5FC105},
                                {0x9C, "9c-p256", 0x5FC10A},
                                {0x9D, "9d-p384", 0x5FC10B},
                                {0x9E, "9e-p256", 0x5FC101}};
    // Retired key-management keys: the pairs of 9D and 9E once more.
    if (shape.retired) set.insert(set.end(), {{0x82, "9d-p384", 0x5FC10D}, {0x83, "9e-p256", 0x5FC10E}});
    for (const Fixture& f : set) {
        PKey key = readKey(dir + "/" + f.file + "-key.der");
        // The algorithm is derived from the key itself, so a changed fixture file brings its own
        // identifier.
        m_slots[f.reference] = Slot{key, algorithmOf(key.get())};
        const Bytes der = readFile(dir + "/" + f.file + "-cert.der");
        // Objects are stored without the outer 53, which getData adds when it answers.
        Bytes certificate;
        tlv(certificate, 0x70, shape.compressed ? gzip(der) : der);
        // 01 tells the host that the certificate in 70 is compressed, so it has to follow the same
        // switch.
        tlv(certificate, 0x71, {static_cast<uint8_t>(shape.compressed ? 0x01 : 0x00)});
        tlv(certificate, 0xFE, {});
        m_objects[f.container] = certificate;
    }
    if (shape.largeCertificate != 0) {
        // Replaces the fixture certificate of 9A with one of the same key, so signatures still
        // match. It is stored uncompressed whatever the shape says.
        Bytes certificate;
        tlv(certificate, 0x70, largeCertificate(m_slots[0x9A].key.get(), shape.largeCertificate));
        tlv(certificate, 0x71, {0x00});
        tlv(certificate, 0xFE, {});
        m_objects[0x5FC105] = certificate;
    }
    // Discovery object: the PIV AID and the PIN usage policy (application PIN only, or the
    // global PIN as well and primary).
    Bytes discovery;
    tlv(discovery, 0x4F, kPivAid);
    tlv(discovery, 0x5F2F, shape.globalPin ? Bytes{0x60, 0x20} : Bytes{0x40, 0x00});
    // Unlike the other objects this one is stored with its own outer tag, and getData returns it
    // without 53.
    m_objects[0x7E] = wrap(0x7E, discovery);
    // CHUID: FASC-N of agency 9999, the card UUID, the expiry date, an empty signature.
    Bytes chuid;
    tlv(chuid, 0x30, {0xD4, 0xE7, 0x39, 0xDA, 0x73, 0x9C, 0xED, 0x39, 0xCE, 0x73, 0x9D, 0x83, 0x68,
                      0x58, 0x21, 0x08, 0x42, 0x10, 0x84, 0x21, 0xC8, 0x42, 0x10, 0xC3, 0xEB});
    tlv(chuid, 0x34, {0x43, 0x56, 0x58, 0x50, 0x49, 0x56, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                      0x08, 0x09});
    tlv(chuid, 0x35, {'2', '0', '4', '6', '1', '2', '3', '1'});
    // The signature is computed from the fields appended so far, 30, 34 and 35, before 3E itself
    // is added; moving a field below this line would leave it unsigned.
    tlv(chuid, 0x3E, shape.signedChuid ? issuerSignature(chuid, m_slots[0x9A].key, readFile(dir + "/9a-rsa2048-cert.der"))
                                       : Bytes{});
    tlv(chuid, 0xFE, {});
    m_objects[0x5FC102] = chuid;
    // Card capability container: card identifier and version fields of a PIV card.
    Bytes ccc;
    tlv(ccc, 0xF0, {0xA0, 0x00, 0x00, 0x01, 0x16, 0xFF, 0x02, 0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    tlv(ccc, 0xF1, {0x21});
    tlv(ccc, 0xF2, {0x21});
    tlv(ccc, 0xF3, {});
    tlv(ccc, 0xF4, {0x00});
    tlv(ccc, 0xF5, {0x10});
    tlv(ccc, 0xF6, {});
    tlv(ccc, 0xF7, {});
    tlv(ccc, 0xFA, {});
    tlv(ccc, 0xFB, {});
    tlv(ccc, 0xFC, {});
    tlv(ccc, 0xFD, {});
    tlv(ccc, 0xFE, {});
    m_objects[0x5FC107] = ccc;
    // Key history: the retired keys, all with their certificates on the card (no URL).
    m_objects[0x5FC10C] = {0xC1, 0x01, static_cast<uint8_t>(shape.retired ? 2 : 0), 0xC2, 0x01, 0x00, 0xFE, 0x00};
    for (const FlavourInfo& f : flavours()) {
        if (f.flavour != flavour || !f.appletVersion) continue;
        // The presence of 3FF0 is also the mark by which getData knows a maker's applet, so cards
        // without a version answer none of its status tags. A version of 0240 is stored as 02 40.
        m_objects[0x3FF0] = {static_cast<uint8_t>(*f.appletVersion >> 8), static_cast<uint8_t>(*f.appletVersion)};
        setMakerObjects();
    }
    if (flavour == Flavour::EBadge) setBadgeObjects();
    // Leaves the constructor early, so code that does not concern the files belongs above this
    // line.
    if (shape.noFiles) return;
    m_files[0x02] = Bytes(8, 0x00);
    // The same eight bytes begin the UUID in the CHUID; setCardNumber changes both places
    // together.
    m_files[0x03] = {0x43, 0x56, 0x58, 0x50, 0x49, 0x56, 0x00, 0x01};
}

void PivTestCard::setMakerObjects() {
    // PIN management: application PIN 6 to 8 ASCII digits, PUK and SO PIN 8 bytes, the same for
    // the global ones; no secure messaging.
    Bytes chv(26, 0x00);
    chv[0] = 0x16;
    chv[1] = 0x08;
    chv[2] = 0x08;
    chv[3] = 0x16;
    chv[4] = 0x08;
    chv[5] = 0x08;
    m_objects[0x3FF3] = chv;
    // Key containers, 12 bytes each: reference, algorithm, container type, two words, status
    // (F1 generated here and present), use and update codes on the contact and the contactless
    // interface (01 PIN, 05 PIN before each use, 06 card-management key, 00 always).
    m_objects[0x3FF7] = keyContainers();
    // Data containers, 9 bytes each: tag, size, read and update codes of both interfaces.
    struct DataRow {
        uint32_t tag;
        uint16_t size;
        uint8_t read;
    };
    // The first entry becomes the row 5F C1 05 08 00 00 06 00 06: three bytes of tag, two of size,
    // then read and update codes twice.
    const DataRow data[] = {{0x5FC105, 0x0800, 0x00}, {0x5FC10A, 0x0800, 0x00}, {0x5FC10B, 0x0800, 0x00},
                            {0x5FC101, 0x0800, 0x00}, {0x5FC102, 0x0100, 0x00}, {0x5FC107, 0x0100, 0x00},
                            {0x00007E, 0x0040, 0x00}, {0x5FC10C, 0x0100, 0x00}, {0x5FC109, 0x0100, 0x01}};
    Bytes dataList;
    for (const DataRow& d : data) {
        const Bytes row = {static_cast<uint8_t>(d.tag >> 16), static_cast<uint8_t>(d.tag >> 8),
                           static_cast<uint8_t>(d.tag), static_cast<uint8_t>(d.size >> 8),
                           static_cast<uint8_t>(d.size), d.read, 0x06, d.read, 0x06};
        dataList.insert(dataList.end(), row.begin(), row.end());
    }
    // Kept apart as the fixed part of the list; dataContainers appends the retired certificates to
    // a copy, so it must be set before the next line.
    m_dataContainers = dataList;
    m_objects[0x3FF6] = dataContainers();
}

void PivTestCard::setBadgeObjects() {
    // Discovery object of the e-Badge application: application and global PIN, global primary.
    Bytes discovery;
    tlv(discovery, 0x4F, kEBadgeAid);
    tlv(discovery, 0x5F2F, {0x60, 0x20});
    m_objects[0x7E] = wrap(0x7E, discovery);
    // The card-management key (3DES) is the only key container.
    m_objects[0x3FF7] = {0x9B, m_managementAlgorithm, 0x02, 0x08, 0x00, 0x00, 0x10, 0xF1, 0x06, 0x06, 0x06, 0x06};
    // The sixteen badge containers E0 to EF: read always, after the PIN, or after the PIN each
    // time (E2, E3 with the same update code: user consent), updated with the card-management
    // key or the PIN; the contactless interface reads only E0.
    Bytes dataList;
    for (uint8_t i = 0; i < 16; ++i) {
        // Worked out for index 3: read 05, update 04, contactless FF, so the row is 00 00 E3 01 00
        // 05 04 FF FF. Index 4 gives read 01 and update 06.
        const uint8_t read = i == 0 ? 0x00 : (i == 2 || i == 3) ? 0x05 : 0x01;
        const uint8_t update = i == 3 ? 0x04 : (i % 2) ? 0x01 : 0x06;
        const uint8_t contactlessRead = i == 0 ? 0x00 : 0xFF;
        const Bytes row = {0x00, 0x00, static_cast<uint8_t>(0xE0 + i), 0x01, 0x00, read, update, contactlessRead, 0xFF};
        dataList.insert(dataList.end(), row.begin(), row.end());
    }
    m_objects[0x3FF6] = dataList;
    m_objects[0xE0] = {'B', 'a', 'd', 'g', 'e', ' ', '0'};
    m_objects[0xE1] = {'B', 'a', 'd', 'g', 'e', ' ', '1'};
    m_objects[0xD2] = {0xA1, 0x63, 0x63, 0x73, 0x64, 0xA1, 0x62, 0x6E, 0x63, 0xF4};
}

// Built anew from m_slots for each request, so a key generated, imported or deleted shows at once.
// An empty slot 82 gives 82 07 01 08 00 00 10 00 01 06 01 06.
Bytes PivTestCard::keyContainers() const {
    // Key containers, 12 bytes each: reference, algorithm, container type, two words, status
    // (F1 generated here and present, 00 empty), use and update codes on the contact and the
    // contactless interface (01 PIN, 05 PIN before each use, 06 card-management key, 00 always).
    // The retired key-management slots 82 and 83 are general containers, empty on a new card.
    struct KeyRow {
        uint8_t reference, algorithm, type, use;
    };
    std::vector<KeyRow> keys = {{0x9A, 0x07, 0x01, 0x01}, {0x9B, m_managementAlgorithm, 0x02, 0x06},
                                {0x9C, 0x11, 0x06, 0x05}, {0x9D, 0x14, 0x05, 0x01},
                                {0x9E, 0x11, 0x01, 0x00}, {0x82, 0x07, 0x01, 0x01},
                                {0x83, 0x11, 0x01, 0x01}};
    // The further retired slots (84 to 95) are listed while they hold a key.
    for (uint8_t r = 0x84; r <= 0x95; ++r)
        if (m_slots.count(r)) keys.push_back({r, 0x11, 0x01, 0x01});
    Bytes keyList;
    for (const KeyRow& k : keys) {
        auto slot = m_slots.find(k.reference);
        // The management key lives outside m_slots, so 9B has to be named as present by itself.
        const bool present = k.reference == 0x9B || slot != m_slots.end();
        // The algorithm in the table is only the default for an empty slot; a stored key reports
        // its own.
        const uint8_t algorithm = slot != m_slots.end() ? slot->second.algorithm : k.algorithm;
        const Bytes row = {k.reference, algorithm, k.type, 0x08, 0x00, 0x00, 0x10,
                           static_cast<uint8_t>(present ? 0xF1 : 0x00), k.use, 0x06, k.use, 0x06};
        keyList.insert(keyList.end(), row.begin(), row.end());
    }
    return keyList;
}

Bytes PivTestCard::dataContainers() const {
    // The containers of the retired slots (82 to 95) are listed once they hold a certificate.
    Bytes list = m_dataContainers;
    // The 20 tags run parallel to the slots 82 to 95: slot r belongs to 5FC10D plus r minus 82, so
    // slot 95 ends at 5FC120.
    for (uint32_t tag = 0x5FC10D; tag <= 0x5FC120; ++tag) {
        if (!m_objects.count(tag)) continue;
        const Bytes row = {static_cast<uint8_t>(tag >> 16), static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag),
                           0x08, 0x00, 0x00, 0x06, 0x00, 0x06};
        list.insert(list.end(), row.begin(), row.end());
    }
    return list;
}

// Makes a fresh P-256 key and certificate for each slot from 82 on. The maps are written directly
// because the lock is already held and setObject would take it again.
void PivTestCard::setRetiredKeys(unsigned count) {
    // 20 keys fill 82 to 95 exactly; a larger count would run into references that are no retired
    // slots.
    if (count > 20) throw std::invalid_argument("a PIV card has 20 retired key slots");
    std::lock_guard<std::mutex> lock(m_mutex);
    for (unsigned i = 0; i < count; ++i) {
        const uint8_t reference = static_cast<uint8_t>(0x82 + i);
        PKey key(EVP_EC_gen("P-256"), EVP_PKEY_free);
        std::unique_ptr<X509, decltype(&X509_free)> x509(X509_new(), X509_free);
        if (!key || !x509) throw std::runtime_error("no retired key");
        // A self-signed certificate of the key, as a card's history keeps the replaced ones.
        const std::string name = "Corvex PIV Retired Key " + std::to_string(i + 1);
        X509_set_version(x509.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), static_cast<long>(i + 1));
        X509_gmtime_adj(X509_getm_notBefore(x509.get()), 0);
        X509_gmtime_adj(X509_getm_notAfter(x509.get()), 365L * 24 * 3600);
        X509_NAME* subject = X509_get_subject_name(x509.get());
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()),
                                   -1, -1, 0);
        X509_set_issuer_name(x509.get(), subject);
        X509_set_pubkey(x509.get(), key.get());
        if (X509_sign(x509.get(), key.get(), EVP_sha256()) <= 0) throw std::runtime_error("no retired certificate");
        unsigned char* der = nullptr;
        const int length = i2d_X509(x509.get(), &der);
        if (length <= 0) throw std::runtime_error("no retired certificate");
        Bytes certificate;
        tlv(certificate, 0x70, Bytes(der, der + length));
        tlv(certificate, 0x71, {0x00});
        tlv(certificate, 0xFE, {});
        // The TLV holds its own copy by now, so the DER buffer can go.
        OPENSSL_free(der);
        m_slots[reference] = Slot{key, 0x11};
        m_objects[0x5FC10D + i] = certificate;
    }
    // Key history: the retired keys whose certificates the card holds, none held off the card.
    m_objects[0x5FC10C] = {0xC1, 0x01, static_cast<uint8_t>(count), 0xC2, 0x01, 0x00, 0xFE, 0x00};
}

// The inner part is 11 bytes, so a PIN block of 8 starts 7F 72 0B 5F 01 01 08. Tries and limit
// each take one byte.
Bytes PivTestCard::pinStatus(uint8_t tag, const Pin& pin) const {
    // 7F7x { 5F01 value length, 9F17 tries left, 93 try limit }
    Bytes inner = {0x5F, 0x01, 0x01, static_cast<uint8_t>(pin.value.size()), 0x9F, 0x17, 0x01,
                   static_cast<uint8_t>(pin.tries), 0x93, 0x01, static_cast<uint8_t>(pin.limit)};
    // The length is taken before the three bytes are put in front, so it counts only the content.
    inner.insert(inner.begin(), {0x7F, tag, static_cast<uint8_t>(inner.size())});
    return inner;
}

// From then on putData answers 6A84 for this tag, whether the object is written directly or by
// name. The authentication is still checked first.
void PivTestCard::refusePutData(uint32_t tag) { m_refusedWrites.insert(tag); }

// The ATR follows from flavour, protocol and shape alone and does not change with the card's
// state.
Bytes PivTestCard::atr() const {
    for (const FlavourInfo& f : flavours())
        if (f.flavour == m_flavour) return atrWith(f.historical, protocol() == Protocol::T1, m_shape.extendedLength,
                                                     !m_shape.atrInfo.empty());
    return {};
}

Bytes PivTestCard::process(const Bytes& apdu) {
    // A short-only card takes no extended length field.
    Command c;
    // Commands that do not parse are passed on, so the base class decides about them.
    if (!m_shape.extendedLength && parse(apdu, c) && c.extended) return sw(0x6700);
    // Zero means no limit. The whole APDU counts, header and length bytes included.
    if (m_shape.maxCommand != 0 && apdu.size() > m_shape.maxCommand) return sw(0x6700);
    return IsoCard::process(apdu);
}

// The base class resets before the lock is taken here. Only what a session gained is dropped; a
// blocked PIN stays blocked and written objects remain.
void PivTestCard::reset() {
    IsoCard::reset();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_selected = false;
    m_atrInfoSelected = false;
    m_pinVerified = false;
    m_pinAlwaysUsable = false;
    m_managementAuthenticated = false;
    m_witness.clear();
    m_challenge.clear();
    // Import parts received before the reset are lost, so the host has to begin again with the
    // start object.
    m_imports.clear();
}

// The key must have the length that keyLengthOf gives for the algorithm, since the cipher reads
// that many bytes from it.
void PivTestCard::setManagementKey(uint8_t algorithm, const Bytes& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_managementAlgorithm = algorithm;
    m_managementKey = key;
}

// The value is the content without 53, except for 7E, which includes its own tag.
void PivTestCard::setObject(uint32_t tag, const Bytes& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_objects[tag] = value;
}

void PivTestCard::removeObject(uint32_t tag) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_objects.erase(tag);
}

// Returns a copy, so the caller can use it while commands change the card. An absent object gives
// nullopt, which differs from one that is present and empty.
std::optional<Bytes> PivTestCard::object(uint32_t tag) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_objects.find(tag);
    if (it == m_objects.end()) return std::nullopt;
    return it->second;
}

// The handle shares ownership, so the key stays valid for the caller even when the slot is
// overwritten; an empty slot gives null.
PivTestCard::PKey PivTestCard::key(uint8_t reference) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_slots.find(reference);
    return it == m_slots.end() ? nullptr : it->second.key;
}

// Keeps the number in file 03 and the UUID in the CHUID in step. The UUID is the number filled
// with zeros, or cut, to 16 bytes.
void PivTestCard::setCardNumber(const Bytes& number) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files[0x03] = number;
    Bytes& chuid = m_objects[0x5FC102];
    // Looks for 34 10, tag and length of the UUID; 18 is these two bytes plus 16 of value. In the
    // CHUID built by the constructor it stands at offset 27, after the 25-byte field 30 and its
    // header.
    for (std::size_t i = 0; i + 18 <= chuid.size(); ++i) {
        if (chuid[i] != 0x34 || chuid[i + 1] != 0x10) continue;
        Bytes guid = number;
        guid.resize(16, 0x00);
        std::copy(guid.begin(), guid.end(), chuid.begin() + static_cast<long>(i + 2));
        break;
    }
}

// Changes the value only; the tries left and a PIN already verified stay as they are.
void PivTestCard::setPin(const std::string& pin) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pin.value = pinBlock(pin);
}

int PivTestCard::pinTries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pin.tries;
}

int PivTestCard::pukTries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_puk.tries;
}

bool PivTestCard::managementAuthenticated() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_managementAuthenticated;
}

// Decides how much of the data goes out at once. On T=1 an answer of 1000 bytes to a command
// without Le brings 256 first, and the host fetches the rest.
Bytes PivTestCard::answer(Bytes data, bool hasLe, std::size_t le) {
    // A command without Le gets at most a short answer's worth, the rest announced with 61xx.
    if (!hasLe && protocol() == Protocol::T1) return deliver(std::move(data), true, 256);
    // Nothing in the first answer: all of it announced with 61xx.
    if (m_shape.heldBack && protocol() == Protocol::T1) return deliver(std::move(data), true, 0);
    return deliver(std::move(data), hasLe, le);
}

Bytes PivTestCard::execute(const Command& c) {
    // The PIN-always condition holds for the one command right after the VERIFY.
    m_pinAlwaysFresh = m_pinAlwaysUsable;
    // Cleared for each command and set again only by a successful VERIFY. So VERIFY and then a
    // signature with 9C works, but any command between them uses the condition up.
    m_pinAlwaysUsable = false;
    // Selection is served before the test for a selected application below, as nothing else could
    // set it.
    if (c.ins == 0xA4) return c.p1 == 0x04 ? select(c) : selectFile(c);
    if (m_shape.noBinary && (c.ins == 0xB0 || c.ins == 0xD6)) return sw(m_shape.binaryAnswer);
    if (c.ins == 0xB0 && (c.p1 & 0x80) == 0) {
        // READ BINARY of the current file at an offset of 15 bits.
        if (!m_atrInfoSelected) return sw(0x6986);
        // P1 is the high byte: 01 and 00 mean offset 256. Bit 8 of P1 was tested above, because
        // set it names a file instead.
        const std::size_t offset = std::size_t{c.p1} << 8 | c.p2;
        const Bytes& file = m_shape.atrInfo;
        if (offset > file.size()) return sw(0x6B00);
        if (offset == file.size()) return sw(0x6282);
        return answer(Bytes(file.begin() + static_cast<long>(offset), file.end()), c.hasLe, c.le);
    }
    // The branches above also work without an application; everything from here on needs one.
    if (!m_selected) return sw(0x6985);
    switch (c.ins) {
        case 0xCB: case 0xCA: return getData(c);
        case 0xDB: return putData(c);
        case 0x20: return verify(c);
        case 0x24: return changeReference(c);
        case 0x2C: return resetRetryCounter(c);
        case 0x87: return generalAuthenticate(c);
        case 0x47: return generate(c);
        case 0xB0: case 0xD6: return binary(c);
        default: return sw(0x6D00);
    }
}

Bytes PivTestCard::selectFile(const Command& c) {
    // Only a card with EF.ATR/INFO has files outside its applications.
    if (m_shape.atrInfo.empty()) return sw(0x6A86);
    const Bytes atrInfo = {0x2F, 0x01};
    // The master file is chosen by an empty body or by 3F 00, and only with P1 00; the EF is
    // accepted with P1 00 and 08.
    const bool master = c.p1 == 0x00 && (c.data.empty() || c.data == Bytes{0x3F, 0x00});
    const bool file = (c.p1 == 0x08 || c.p1 == 0x00) && c.data == atrInfo;
    if (c.p1 != 0x00 && c.p1 != 0x08) return sw(0x6A86);
    if (!master && !file) return sw(0x6A82);
    // Leaving the application makes PIV commands answer 6985 until it is selected again. Selecting
    // the master file also clears the current EF, so an offset read then answers 6986.
    m_selected = false;
    m_atrInfoSelected = file;
    if (c.p2 == 0x0C || master) return sw(0x9000);
    // The file control parameters: a transparent file, its identifier and size.
    Bytes fcp;
    // The size goes into one byte after a leading 00, so the content has to stay below 256 bytes:
    // 20 bytes read 80 02 00 14.
    tlv(fcp, 0x80, {0x00, static_cast<uint8_t>(m_shape.atrInfo.size())});
    tlv(fcp, 0x82, {0x01});
    tlv(fcp, 0x83, atrInfo);
    return answer(wrap(0x62, fcp), c.hasLe, c.le);
}

Bytes PivTestCard::select(const Command& c) {
    // A shortened PIV AID is accepted from 5 bytes on, the length of the RID, while the badge AID
    // must match whole. The upper bound keeps the comparison inside kPivAid.
    const bool piv = c.data.size() >= 5 && c.data.size() <= kPivAid.size() &&
                     std::equal(c.data.begin(), c.data.end(), kPivAid.begin());
    const bool badge = c.data == kEBadgeAid;
    // A failed selection leaves the current application selected.
    if (!piv && !badge) return sw(0x6A82);
    m_selected = true;
    m_atrInfoSelected = false;
    if (c.p2 == 0x0C || m_shape.apt == Shape::Apt::None) return sw(0x9000);
    // Application property template: the application identifier without the RID, and the
    // coexistent tag allocation authority; then a label, or the card's algorithms.
    const Bytes& aid = piv ? kPivAid : kEBadgeAid;
    Bytes apt;
    // The AID is split after its fifth byte: the rest goes into 4F and the first five into the 4F
    // inside 79.
    tlv(apt, 0x4F, Bytes(aid.begin() + 5, aid.end()));
    tlv(apt, 0x79, wrap(0x4F, Bytes(aid.begin(), aid.begin() + 5)));
    if (m_shape.apt == Shape::Apt::Algorithms) {
        Bytes algorithms;
        for (uint8_t id : {0x03, 0x07, 0x11, 0x14}) tlv(algorithms, 0x80, {id});
        tlv(algorithms, 0x06, {});
        tlv(apt, 0xAC, algorithms);
    } else {
        tlv(apt, 0x50, {'C', 'o', 'r', 'v', 'e', 'x', ' ', 'P', 'I', 'V'});
    }
    return answer(wrap(0x61, apt), c.hasLe, c.le);
}

// Two forms lead here: CA names a BER object in P1 and P2, CB carries a tag list 5C with one tag
// of 1 to 3 bytes.
Bytes PivTestCard::getData(const Command& c) {
    if (c.ins == 0xCA) {
        auto it = m_berObjects.find(static_cast<uint16_t>((c.p1 << 8) | c.p2));
        if (it == m_berObjects.end()) return sw(m_shape.absentAnswer);
        return answer(it->second, c.hasLe, c.le);
    }
    if (c.p1 != 0x3F || c.p2 != 0xFF) return sw(0x6A86);
    Tlvs list;
    if (!parseTlvs(c.data, list) || list.size() != 1 || list[0].first != 0x5C ||
        list[0].second.empty() || list[0].second.size() > 3)
        return sw(0x6A80);
    uint32_t tag = 0;
    // The tag is read big-endian, so 5F C1 05 becomes 5FC105 and 7E stays 7E.
    for (uint8_t b : list[0].second) tag = (tag << 8) | b;
    if (m_objects.count(0x3FF0)) {
        // The maker's applet: key containers as the slots stand, PIN and PUK status (bare).
        const bool badge = m_flavour == Flavour::EBadge;
        // These two lists are refreshed at the moment of reading, so writers need not keep them up
        // to date; for the badge the stored lists count.
        if (tag == 0x3FF7 && !badge) m_objects[0x3FF7] = keyContainers();
        if (tag == 0x3FF6 && !badge) m_objects[0x3FF6] = dataContainers();
        if (tag == 0x7F72) return answer(pinStatus(0x72, m_pin), c.hasLe, c.le);
        if (tag == 0x7F73) return answer(pinStatus(0x73, m_puk), c.hasLe, c.le);
        // The e-Badge's global PIN and SO PIN.
        if (badge && tag == 0x7F71) return answer(pinStatus(0x71, m_pin), c.hasLe, c.le);
        if (badge && tag == 0x7F76) return answer(pinStatus(0x76, m_soPin), c.hasLe, c.le);
    }
    if (tag == 0x7E && m_shape.emptyDiscovery) return sw(0x9000);
    auto it = m_objects.find(tag);
    // Absence is reported before the PIN is asked for, so a missing protected container does not
    // answer 6982.
    if (it == m_objects.end()) return sw(m_shape.absentAnswer);
    if (needsPin(tag) && !m_pinVerified) return sw(0x6982);
    if (tag == 0x7E) return answer(it->second, c.hasLe, c.le);
    return answer(wrap(0x53, it->second), c.hasLe, c.le);
}

// Takes three forms: an object written whole, a pair 5C and 53 for a data object, and the same
// pair with a key reference and algorithm as its name.
Bytes PivTestCard::putData(const Command& c) {
    if (c.p1 != 0x3F || c.p2 != 0xFF) return sw(0x6A86);
    Tlvs objects;
    if (!parseTlvs(c.data, objects) || objects.empty()) return sw(0x6A80);
    // The PIN-history and card-status records (D1, D2) are the card holder's, after the PIN;
    // everything else is written after the card-management key.
    const bool record = objects[0].first == 0xD1 || objects[0].first == 0xD2;
    // The first object alone decides which right is needed, before the rest of the structure is
    // examined.
    if (!(record ? m_pinVerified : m_managementAuthenticated)) return sw(0x6982);
    if (objects[0].first != 0x5C) {
        // A whole object written directly: stored under its own tag.
        if (objects.size() != 1) return sw(0x6A80);
        if (m_refusedWrites.count(objects[0].first)) return sw(0x6A84);
        m_objects[objects[0].first] = objects[0].second;
        return sw(0x9000);
    }
    if (objects.size() != 2 || objects[1].first != 0x53) return sw(0x6A80);
    const Bytes& name = objects[0].second;
    const Bytes& value = objects[1].second;
    // Two bytes starting with a key reference name a key: 9A 07 is an RSA-2048 key for 9A. 3F F0
    // falls through to the data objects, as 3F is no reference.
    if (name.size() == 2 && isKeyReference(name[0])) {
        const uint8_t reference = name[0];
        const uint8_t algorithm = name[1];
        if (algorithm == 0x02) {  // deletion
            if (!value.empty()) return sw(0x6A80);
            // Erasing an empty slot answers 6A88, so a second deletion of the same key can be told
            // from the first.
            if (m_slots.erase(reference) == 0) return sw(0x6A88);
            return sw(0x9000);
        }
        // The management key comes in one piece and not in chunks. The authentication already
        // gained stays valid, and the next one needs the new key.
        if (reference == 0x9B) {
            if (!managementCipherOf(algorithm) || value.size() != keyLengthOf(algorithm)) return sw(0x6A80);
            m_managementAlgorithm = algorithm;
            m_managementKey = value;
            return sw(0x9000);
        }
        return importKeyChunk(reference, algorithm, value);
    }
    if (name.empty() || name.size() > 3) return sw(0x6A80);
    uint32_t tag = 0;
    for (uint8_t b : name) tag = (tag << 8) | b;
    if (m_refusedWrites.count(tag)) return sw(0x6A84);
    // An empty value deletes the object, and deleting an absent one also answers 9000.
    if (value.empty())
        m_objects.erase(tag);
    else
        m_objects[tag] = value;
    return sw(0x9000);
}

// Collects a key over several PUT DATA commands: a start object, the parts in any order, and an
// end object that builds the key. Each reference has its own collection, so imports into two slots
// do not mix.
Bytes PivTestCard::importKeyChunk(uint8_t reference, uint8_t algorithm, const Bytes& chunk) {
    Tlvs parts;
    if (!parseTlvs(chunk, parts) || parts.size() != 1) return sw(0x6A80);
    const uint32_t tag = parts[0].first;
    const Bytes& v = parts[0].second;
    auto& pending = m_imports[reference];
    const bool rsa = rsaBitsOf(algorithm) != 0;
    const char* curve = curveOf(algorithm);
    if (!rsa && !curve) return sw(0x6A80);
    if (tag == 0x39 || tag == 0x50) {  // start
        // The start object must suit the algorithm: 39 for RSA, 50 for EC.
        if (rsa != (tag == 0x39)) return sw(0x6A80);
        // A new start throws away the parts of an import that was not finished.
        pending.clear();
        pending[static_cast<uint8_t>(tag)] = {};
        return sw(0x9000);
    }
    const uint8_t start = rsa ? 0x39 : 0x50;
    // The start tag is kept as an empty entry and serves as the mark that an import is open.
    if (!pending.count(start)) return sw(0x6985);
    if ((rsa && tag >= 0x40 && tag <= 0x46) || (!rsa && (tag == 0x51 || tag == 0x52))) {
        // A part sent twice replaces the earlier one.
        pending[static_cast<uint8_t>(tag)] = v;
        return sw(0x9000);
    }
    if (tag != (rsa ? 0x47u : 0x53u)) return sw(0x6A80);
    // End: the key from its parts.
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    // The builder keeps pointers to the numbers until the parameters are made, so they stay in
    // this list until the function ends; it also wipes them.
    std::vector<std::unique_ptr<BIGNUM, decltype(&BN_clear_free)>> keep;
    auto bn = [&](uint8_t t) -> BIGNUM* {
        // A part that is absent or empty gives null, and the checks below then leave ok false.
        auto it = pending.find(t);
        if (it == pending.end() || it->second.empty()) return nullptr;
        keep.emplace_back(BN_bin2bn(it->second.data(), static_cast<int>(it->second.size()), nullptr), BN_clear_free);
        return keep.back().get();
    };
    EVP_PKEY* made = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, rsa ? "RSA" : "EC", nullptr), EVP_PKEY_CTX_free);
    bool ok = false;
    Bytes point;  // kept until the parameters are made from it
    if (rsa) {
        BIGNUM *e = bn(0x40), *n = bn(0x41), *p = bn(0x42), *q = bn(0x43), *dp = bn(0x44), *dq = bn(0x45),
               *qi = bn(0x46);
        if (e && n && p && q && dp && dq && qi) {
            // d = e^-1 mod (p-1)(q-1)
            BN_CTX* bc = BN_CTX_new();
            BIGNUM* phi = BN_new();
            BIGNUM* p1 = BN_dup(p);
            BIGNUM* q1 = BN_dup(q);
            BN_sub_word(p1, 1);
            BN_sub_word(q1, 1);
            BN_mul(phi, p1, q1, bc);
            // The import has no part for d, so it is computed. With p 5, q 11 and e 3, phi is 40
            // and d is 27, as 81 leaves 1. Without an inverse the result is null and the import
            // fails.
            BIGNUM* d = BN_mod_inverse(nullptr, e, phi, bc);
            BN_free(phi);
            BN_free(p1);
            BN_free(q1);
            BN_CTX_free(bc);
            if (d) {
                keep.emplace_back(d, BN_clear_free);
                ok = OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n) &&
                     OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e) &&
                     OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, d) &&
                     OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p) &&
                     OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q) &&
                     OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp) &&
                     OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq) &&
                     OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qi) &&
                     BN_num_bits(n) == rsaBitsOf(algorithm);
            }
        }
    } else {
        BIGNUM* d = bn(0x52);
        point = pending.count(0x51) ? pending[0x51] : Bytes();
        // The public point is optional in the import; when it is left out it follows from the
        // private number.
        if (d && point.empty()) point = ecPointOf(curve, d);
        if (d && !point.empty()) {
            ok = OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve, 0) &&
                 OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d) &&
                 OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
        }
    }
    OSSL_PARAM* params = ok ? OSSL_PARAM_BLD_to_param(bld.get()) : nullptr;
    if (params && EVP_PKEY_fromdata_init(ctx.get()) == 1)
        EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_KEYPAIR, params);
    OSSL_PARAM_free(params);
    // The collection ends here, whether the key could be made or not, so a failed import starts
    // over. The reference pending is invalid from this line on.
    m_imports.erase(reference);
    if (!made) return sw(0x6A80);
    PKey key = own(made);
    // The pair must hold together (and an EC key imported without a point gets it computed).
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> check(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                       EVP_PKEY_CTX_free);
    if (!check || EVP_PKEY_pairwise_check(check.get()) != 1) return sw(0x6A80);
    // Only a checked key reaches the slot; until here a failed import leaves the old key in use.
    m_slots[reference] = Slot{key, algorithm};
    return sw(0x9000);
}

// The pointer leads to the card's own record, so callers change value and tries in place. Null
// means an unknown reference, which they answer with 6A88.
PivTestCard::Pin* PivTestCard::pin(uint8_t reference) {
    // The global PIN and PUK are the application's on this card.
    if (reference == 0x80 || reference == 0x00) return &m_pin;
    if (reference == 0x81 || reference == 0x01) return &m_puk;
    if (m_flavour == Flavour::EBadge && reference == 0x02) return &m_soPin;
    return nullptr;
}

// P1 FF logs out, an empty body asks for the status and a body of 8 bytes is compared. Only
// references 80 and 00 touch the PIN state; verifying the PUK opens nothing.
Bytes PivTestCard::verify(const Command& c) {
    Pin* p = pin(c.p2);
    if (!p) return sw(0x6A88);
    if (c.p1 == 0xFF) {
        if (!c.data.empty()) return sw(0x6A80);
        if (c.p2 == 0x80 || c.p2 == 0x00) m_pinVerified = m_pinAlwaysUsable = false;
        return sw(0x9000);
    }
    if (c.p1 != 0x00) return sw(0x6A86);
    if (c.data.empty()) {
        if (m_shape.pinStatusAnswer != 0) return sw(m_shape.pinStatusAnswer);
        if ((c.p2 == 0x80 || c.p2 == 0x00) && m_pinVerified) return sw(0x9000);
        if (p->tries == 0) return sw(0x6983);
        // The low digit carries the tries left: three give 63C3.
        return sw(static_cast<uint16_t>(0x63C0 | p->tries));
    }
    if (p->tries == 0) return sw(0x6983);
    // A malformed block is refused before the comparison and costs no try, but a blocked PIN is
    // reported before that.
    if (!validPinBlock(c.data)) return sw(0x6A80);
    if (c.data != p->value) {
        --p->tries;
        // A wrong PIN also takes back an earlier successful verification. The last try answers
        // 63C0, and from the next one on the answer is 6983.
        if (c.p2 == 0x80 || c.p2 == 0x00) m_pinVerified = m_pinAlwaysUsable = false;
        return sw(static_cast<uint16_t>(0x63C0 | p->tries));
    }
    p->tries = p->limit;
    if (c.p2 == 0x80 || c.p2 == 0x00) m_pinVerified = m_pinAlwaysUsable = true;
    return sw(0x9000);
}

// The body is the old and the new value, 8 bytes each. The same code serves PIN, PUK and the
// badge's SO PIN, and a change does not count as a verification.
Bytes PivTestCard::changeReference(const Command& c) {
    Pin* p = pin(c.p2);
    if (!p) return sw(0x6A88);
    if (c.p1 != 0x00) return sw(0x6A86);
    if (c.data.size() != 16) return sw(0x6A80);
    const Bytes current(c.data.begin(), c.data.begin() + 8);
    const Bytes next(c.data.begin() + 8, c.data.end());
    if (p->tries == 0) return sw(0x6983);
    if (!validPinBlock(current) || !validPinBlock(next)) return sw(0x6A80);
    if (current != p->value) {
        --p->tries;
        return sw(static_cast<uint16_t>(0x63C0 | p->tries));
    }
    p->value = next;
    // The old value was proved, so the try counter starts again at its limit.
    p->tries = p->limit;
    return sw(0x9000);
}

// Unblocks the PIN with the PUK: wrong values count against the PUK's own tries, and a success
// restores both counters. The host still has to verify the new PIN.
Bytes PivTestCard::resetRetryCounter(const Command& c) {
    if (c.p2 != 0x80) return sw(0x6A88);
    if (c.p1 != 0x00) return sw(0x6A86);
    if (c.data.size() != 16) return sw(0x6A80);
    const Bytes puk(c.data.begin(), c.data.begin() + 8);
    const Bytes next(c.data.begin() + 8, c.data.end());
    if (m_puk.tries == 0) return sw(0x6983);
    if (!validPinBlock(puk) || !validPinBlock(next)) return sw(0x6A80);
    if (puk != m_puk.value) {
        --m_puk.tries;
        return sw(static_cast<uint16_t>(0x63C0 | m_puk.tries));
    }
    m_puk.tries = m_puk.limit;
    m_pin.value = next;
    m_pin.tries = m_pin.limit;
    return sw(0x9000);
}

// Padding is off, so the input must be whole blocks of the current algorithm. Failure gives empty
// bytes.
Bytes PivTestCard::managementCipher(const Bytes& in, bool encrypt) const {
    const EVP_CIPHER* cipher = managementCipherOf(m_managementAlgorithm);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Bytes out(in.size() + 32);
    int n = 0, m = 0;
    if (!cipher || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, m_managementKey.data(), nullptr, encrypt) != 1)
        return {};
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    if (EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m) != 1)
        return {};
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

// Splits 7C into its objects. An empty object is a request for that value from the card, so both
// maps are filled from the same list.
Bytes PivTestCard::generalAuthenticate(const Command& c) {
    Tlvs outer;
    if (!parseTlvs(c.data, outer) || outer.size() != 1 || outer[0].first != 0x7C)
        return sw(0x6A80);
    Tlvs inner;
    if (!parseTlvs(outer[0].second, inner)) return sw(0x6A80);
    std::map<uint8_t, Bytes> dat;
    std::map<uint8_t, bool> requested;
    for (const auto& [tag, value] : inner) {
        // A repeated tag is refused, since the map could hold only one of the two values.
        if (tag < 0x80 || tag > 0x86 || dat.count(static_cast<uint8_t>(tag))) return sw(0x6A80);
        dat[static_cast<uint8_t>(tag)] = value;
        requested[static_cast<uint8_t>(tag)] = value.empty();
    }
    if (c.p2 == 0x9B) return managementAuthenticate(c, dat, requested[0x80], requested[0x81]);
    return privateOperation(c, dat, requested[0x82]);
}

// Both ways take two commands. Mutual: 80 empty returns the encrypted witness, then 80 with the
// witness and 81 with a challenge return 82. External: 81 empty returns a challenge, then 82
// brings it back encrypted.
Bytes PivTestCard::managementAuthenticate(const Command& c, const std::map<uint8_t, Bytes>& dat, bool requested80,
                                          bool requested81) {
    if (c.p1 != m_managementAlgorithm) return sw(0x6A86);
    // The block length follows the cipher: 8 bytes for 3DES, 16 for AES.
    const std::size_t block = m_managementAlgorithm == 0x03 ? 8 : 16;
    const auto has = [&](uint8_t t) { return dat.count(t) != 0; };
    if (dat.size() == 1 && has(0x80) && requested80) {
        // Witness for mutual authentication: the host decrypts it.
        m_witness = random(block);
        // Starting one way cancels the other, so a single exchange is open at a time.
        m_challenge.clear();
        return answer(wrap(0x7C, wrap(0x80, managementCipher(m_witness, true))), c.hasLe, c.le);
    }
    if (dat.size() == 2 && has(0x80) && has(0x81) && !requested80 && !requested81) {
        // The witness is taken out before the comparison, so it serves one attempt, right or
        // wrong. The test for empty refuses an answer without a witness before it.
        const Bytes expected = std::move(m_witness);
        m_witness.clear();
        if (expected.empty() || dat.at(0x80) != expected) {
            m_managementAuthenticated = false;
            return sw(0x6982);
        }
        // Checked after the witness is used up, so a challenge of the wrong length means starting
        // again.
        if (dat.at(0x81).size() != block) return sw(0x6A80);
        m_managementAuthenticated = true;
        return answer(wrap(0x7C, wrap(0x82, managementCipher(dat.at(0x81), true))), c.hasLe, c.le);
    }
    if (dat.size() == 1 && has(0x81) && requested81) {
        // Challenge for external authentication: the host encrypts it.
        m_challenge = random(block);
        m_witness.clear();
        return answer(wrap(0x7C, wrap(0x81, m_challenge)), c.hasLe, c.le);
    }
    if (dat.size() == 1 && has(0x82) && !dat.at(0x82).empty()) {
        const Bytes challenge = std::move(m_challenge);
        m_challenge.clear();
        // Both sides encrypt the same challenge and the results are compared; nothing has to be
        // decrypted.
        if (challenge.empty() || managementCipher(challenge, true) != dat.at(0x82)) {
            m_managementAuthenticated = false;
            return sw(0x6982);
        }
        m_managementAuthenticated = true;
        return sw(0x9000);
    }
    return sw(0x6A80);
}

// Key 9E needs no PIN, 9C needs it in the command just before, and the others are content with a
// verification earlier in the session.
bool PivTestCard::pinSatisfied(uint8_t reference) {
    if (reference == 0x9E) return true;
    if (reference == 0x9C) return m_pinVerified && m_pinAlwaysFresh;
    return m_pinVerified;
}

Bytes PivTestCard::privateOperation(const Command& c, const std::map<uint8_t, Bytes>& dat, bool requested82) {
    auto slot = m_slots.find(c.p2);
    if (!isKeyReference(c.p2) || c.p2 == 0x9B) return sw(0x6A86);
    if (slot == m_slots.end()) return sw(0x6A88);
    // P1 must name the algorithm of the stored key; a key replaced by one of another type needs
    // the new identifier.
    if (c.p1 != slot->second.algorithm) return sw(0x6A86);
    if (!dat.count(0x82) || !requested82) return sw(0x6A80);
    // Exactly two objects are allowed, the empty 82 and either 81 or 85, which excludes signing
    // and agreement in one command.
    const bool sign = dat.count(0x81) != 0 && dat.size() == 2;
    const bool agree = dat.count(0x85) != 0 && dat.size() == 2;
    if (!sign && !agree) return sw(0x6A80);
    // Comes after the checks of form, so a malformed request answers 6A80 or 6A86 even without a
    // PIN.
    if (!pinSatisfied(c.p2)) return sw(0x6982);
    EVP_PKEY* key = slot->second.key.get();
    const bool rsa = EVP_PKEY_is_a(key, "RSA");
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
    Bytes out;
    std::size_t n = 0;
    if (sign) {
        const Bytes& input = dat.at(0x81);
        // The private RSA operation without padding serves signing and decryption alike; the host
        // pads or unpads. For a 2048-bit key the input is 256 bytes.
        if (rsa) {
            // Raw RSA: the block is as long as the modulus.
            if (input.size() != static_cast<std::size_t>(EVP_PKEY_get_size(key))) return sw(0x6A80);
            if (EVP_PKEY_decrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1 ||
                EVP_PKEY_decrypt(ctx.get(), nullptr, &n, input.data(), input.size()) != 1)
                return sw(0x6A80);
            out.resize(n);
            if (EVP_PKEY_decrypt(ctx.get(), out.data(), &n, input.data(), input.size()) != 1) return sw(0x6A80);
        } else {
            // ECDSA over the hash as given, at most the field size; the DER signature.
            if (input.empty() || input.size() > static_cast<std::size_t>((EVP_PKEY_get_bits(key) + 7) / 8))
                return sw(0x6A80);
            if (EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_sign(ctx.get(), nullptr, &n, input.data(), input.size()) != 1)
                return sw(0x6A80);
            out.resize(n);
            if (EVP_PKEY_sign(ctx.get(), out.data(), &n, input.data(), input.size()) != 1) return sw(0x6A80);
        }
        // The first call gave the largest possible length; a DER signature is often shorter, so
        // the buffer is cut to what was written.
        out.resize(n);
    } else {
        if (rsa) return sw(0x6A80);
        // ECDH with a peer point on the key's curve.
        char group[32] = {};
        std::size_t gl = 0;
        // The curve name comes from the card's own key, so the peer point is read as a point of
        // that curve and is refused if it does not decode there.
        EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &gl);
        const Bytes& point = dat.at(0x85);
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
            OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<uint8_t*>(point.data()),
                                              point.size()),
            OSSL_PARAM_construct_end()};
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> pc(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr),
                                                                        EVP_PKEY_CTX_free);
        EVP_PKEY* peer = nullptr;
        if (EVP_PKEY_fromdata_init(pc.get()) != 1 || EVP_PKEY_fromdata(pc.get(), &peer, EVP_PKEY_PUBLIC_KEY, params) != 1)
            return sw(0x6A80);
        // The handle frees the peer key on each way out; ctx goes on using the plain pointer while
        // it lives.
        PKey peerKey = own(peer);
        if (EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1 ||
            EVP_PKEY_derive(ctx.get(), nullptr, &n) != 1)
            return sw(0x6A80);
        // The shared secret is the x coordinate of the common point, 32 bytes for P-256 and 48 for
        // P-384.
        out.resize(n);
        if (EVP_PKEY_derive(ctx.get(), out.data(), &n) != 1) return sw(0x6A80);
        out.resize(n);
    }
    return answer(wrap(0x7C, wrap(0x82, out)), c.hasLe, c.le);
}

// RSA gives 7F49 { 81 modulus, 82 exponent }, EC gives 7F49 { 86 point }, the point starting with
// its format byte.
Bytes PivTestCard::publicKeyObject(const PKey& key) const {
    Bytes inner;
    if (EVP_PKEY_is_a(key.get(), "RSA")) {
        tlv(inner, 0x81, rsaParam(key.get(), OSSL_PKEY_PARAM_RSA_N));
        tlv(inner, 0x82, rsaParam(key.get(), OSSL_PKEY_PARAM_RSA_E));
    } else {
        tlv(inner, 0x86, ecPoint(key.get()));
    }
    return wrap(0x7F49, inner);
}

Bytes PivTestCard::generate(const Command& c) {
    if (!isKeyReference(c.p2) || c.p2 == 0x9B) return sw(0x6A86);
    // P1 81 reads the public key of a filled slot and comes before the management check, as it
    // changes nothing.
    if (c.p1 == 0x81) {
        auto slot = m_slots.find(c.p2);
        if (slot == m_slots.end()) return sw(0x6A88);
        return answer(publicKeyObject(slot->second.key), c.hasLe, c.le);
    }
    if (c.p1 != 0x00) return sw(0x6A86);
    if (!m_managementAuthenticated) return sw(0x6982);
    Tlvs outer;
    if (!parseTlvs(c.data, outer) || outer.size() != 1 || outer[0].first != 0xAC)
        return sw(0x6A80);
    Tlvs inner;
    if (!parseTlvs(outer[0].second, inner)) return sw(0x6A80);
    // Zero matches neither a curve nor an RSA size, so a template without a usable 80 ends in
    // 6A80.
    uint8_t algorithm = 0;
    for (const auto& [tag, value] : inner)
        if (tag == 0x80 && value.size() == 1) algorithm = value[0];
    EVP_PKEY* made = nullptr;
    if (const char* curve = curveOf(algorithm)) {
        made = EVP_EC_gen(curve);
    } else if (const int bits = rsaBitsOf(algorithm)) {
        made = EVP_RSA_gen(static_cast<unsigned>(bits));
    } else {
        return sw(0x6A80);
    }
    PKey key = own(made);
    // The new key replaces the old one at once. The certificate container is left as it is, so the
    // host has to write a matching certificate afterwards.
    m_slots[c.p2] = Slot{key, algorithm};
    return answer(publicKeyObject(key), c.hasLe, c.le);
}

// Serves the files by short identifier: P1 82 means file 02, the low five bits being the number,
// and P2 is the offset from 0 to 255.
Bytes PivTestCard::binary(const Command& c) {
    if ((c.p1 & 0x80) == 0) return sw(0x6A86);
    auto it = m_files.find(static_cast<uint8_t>(c.p1 & 0x1F));
    if (it == m_files.end()) return sw(0x6A82);
    Bytes& file = it->second;
    const std::size_t offset = c.p2;
    if (c.ins == 0xD6) {
        // A file may grow to 256 bytes. Writing 8 bytes at offset 4 of an 8-byte file makes it 12,
        // and a gap before the offset is filled with zeros.
        if (offset + c.data.size() > 256) return sw(0x6A84);
        if (file.size() < offset + c.data.size()) file.resize(offset + c.data.size());
        std::copy(c.data.begin(), c.data.end(), file.begin() + static_cast<long>(offset));
        return sw(0x9000);
    }
    if (offset > file.size()) return sw(0x6B00);
    // Starting exactly at the end gives the warning 6282, one byte further the error 6B00; a host
    // reading in steps can stop at the former.
    if (offset == file.size()) return sw(0x6282);
    return answer(Bytes(file.begin() + static_cast<long>(offset), file.end()), c.hasLe, c.le);
}

}  // namespace cardemu
