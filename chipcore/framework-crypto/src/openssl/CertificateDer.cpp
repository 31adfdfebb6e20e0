/*
 * Decodes an X.509 certificate with a strict DER reader and hands the bytes to OpenSSL's decoder
 * when that reader refuses them. DecodedCertificate::decode tries readCertificateDer first, which
 * walks the nested elements with Cursor; a helper that returns false ends the whole reading, so a
 * refusal means "ask OpenSSL" and not yet "no certificate". What the reader gives are offsets from
 * the certificate's first byte, so they hold for the copy in m_der as well. Later questions about
 * extensions and the signature algorithm use those offsets, and the X509 object of a certificate
 * read this way is built on the first x509() call.
 */
#include "chipcore/framework-crypto/src/openssl/CertificateDer.h"

#include <openssl/asn1.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>

#include "chipcore/core/BerTlvHelpers.h"
#include "chipcore/framework-crypto/CurveDB.h"
#include "chipcore/framework-crypto/OpenSSLCertificateUtils.h"
#include "chipcore/framework-crypto/src/openssl/DecodedKeys.h"
#include "chipcore/framework-crypto/src/openssl/OsslContext.h"
#include "chipcore/framework-openssl-asn1/Asn1.h"

namespace chipcore::crypto {

namespace {

using Bytes = std::vector<uint8_t>;

// These are the content octets alone, without tag and length, because they are compared with the
// content ranges that Cursor::next gives.
const Bytes kRsaEncryption = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const Bytes kEcPublicKey = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
const Bytes kKeyUsage = {0x55, 0x1D, 0x0F};
const Bytes kExtendedKeyUsage = {0x55, 0x1D, 0x25};

// Elements one after another inside [p, end) of a buffer starting at base, each in DER: a
// one-byte tag, the shortest length form, the content inside the parent.
struct Cursor {
    // base stays the same in nested cursors while p moves towards end, so ranges found at any
    // depth count from the same first byte.
    const uint8_t* base;
    const uint8_t* p;
    const uint8_t* end;

    bool done() const { return p == end; }
    // False at the end of the parent too, so an optional element can be asked for without checking
    // done() first.
    bool at(uint8_t tag) const { return p < end && *p == tag; }
    Cursor inside(const DerRange& r) const { return {base, base + r.at, base + r.at + r.size}; }

    // Reads the next element, which must have the tag: its content and the whole element.
    bool next(uint8_t tag, DerRange& content, DerRange* whole = nullptr) {
        // The outputs and p change only on success, so after a refusal the cursor still stands at
        // the same element.
        if (!at(tag)) return false;
        uint8_t tagLength = 0, lengthLength = 0;
        uint32_t valueLength = 0;
        // A longer length form than needed is BER but not DER: 5 content octets announced as 81 05
        // use two length octets where one is enough, and are refused.
        if (core::getTagLength(p, end, tagLength, valueLength, lengthLength) != tag || tagLength != 1 ||
            lengthLength != core::getBerLengthLength(valueLength))
            return false;
        const uint8_t* value = p + tagLength + lengthLength;
        if (whole) *whole = {static_cast<std::size_t>(p - base), std::size_t(tagLength) + lengthLength + valueLength};
        content = {static_cast<std::size_t>(value - base), valueLength};
        p = value + valueLength;
        return true;
    }
    const uint8_t* data(const DerRange& r) const { return base + r.at; }
};

bool integer(const uint8_t* c, std::size_t n) {
    if (n == 0) return false;
    // The first nine bits may not all be equal, or the first octet would be superfluous: 00 80
    // (128) passes and 00 7F fails, FF 7F (-129) passes and FF 80 fails.
    if (n > 1 && ((c[0] == 0x00 && !(c[1] & 0x80)) || (c[0] == 0xFF && (c[1] & 0x80)))) return false;
    return true;
}

bool positiveInteger(const uint8_t* c, std::size_t n) {
    // integer() has to come first, since it refuses empty content before c[0] is read.
    return integer(c, n) && !(c[0] & 0x80) && !(n == 1 && c[0] == 0);
}

bool objectIdentifier(const uint8_t* c, std::size_t n) {
    // A set top bit says that the arc goes on, so the last octet must have it clear.
    if (n == 0 || (c[n - 1] & 0x80)) return false;
    // 0x80 at the start of an arc is a leading zero group, which the shortest form leaves out: 2A
    // 80 01 is refused, while 2A 81 80 01 passes because its 80 is inside an arc.
    for (std::size_t i = 0; i < n; ++i)
        if (c[i] == 0x80 && (i == 0 || !(c[i - 1] & 0x80))) return false;
    return true;
}

// A BIT STRING's content: the unused-bit count, then the bits with the unused ones zero.
bool bitString(const uint8_t* c, std::size_t n) {
    if (n == 0 || c[0] > 7) return false;
    if (n == 1) return c[0] == 0;
    // With 3 unused bits the mask is 7, so a last octet of A8 passes and A9 does not.
    return (c[n - 1] & ((1u << c[0]) - 1)) == 0;
}

bool utf8(const uint8_t* c, std::size_t n) {
    for (std::size_t i = 0; i < n;) {
        const uint8_t b = c[i];
        std::size_t more;
        uint32_t v;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            more = 1, v = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            more = 2, v = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            more = 3, v = b & 0x07;
        } else {
            return false;
        }
        // n - i counts the lead byte too, so a sequence needs more + 1 bytes; a three-byte lead
        // with two bytes left stops here, before the loop would read past the end.
        if (n - i <= more) return false;
        for (std::size_t k = 1; k <= more; ++k) {
            if ((c[i + k] & 0xC0) != 0x80) return false;
            v = v << 6 | (c[i + k] & 0x3F);
        }
        // The smallest value that needs this many bytes. C0 80 decodes to 0, below 0x80, and is
        // refused as an overlong form; the next line also refuses surrogates and values above
        // 0x10FFFF.
        const uint32_t least = more == 1 ? 0x80 : more == 2 ? 0x800 : 0x10000;
        if (v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
        i += more + 1;
    }
    return true;
}

bool printable(const uint8_t* c, std::size_t n) {
    static const char kExtra[] = " '()+,-./:=?";
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t b = c[i];
        const bool alnum = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
        // The literal's terminating zero is left out of the search, otherwise a zero byte would
        // count as printable.
        const char* extraEnd = kExtra + sizeof kExtra - 1;
        if (!alnum && std::find(kExtra, extraEnd, static_cast<char>(b)) == extraEnd) return false;
    }
    return true;
}

// Takes one value and checks its characters against its string type; any other string type is
// refused, which leaves the certificate to OpenSSL.
bool nameValue(Cursor& in) {
    DerRange v;
    if (in.at(0x13)) return in.next(0x13, v) && printable(in.data(v), v.size);
    if (in.at(0x0C)) return in.next(0x0C, v) && utf8(in.data(v), v.size);
    if (in.at(0x16)) {
        if (!in.next(0x16, v)) return false;
        const uint8_t* c = in.data(v);
        return std::all_of(c, c + v.size, [](uint8_t b) { return b < 0x80; });
    }
    return false;
}

// Name ::= SEQUENCE OF SET OF SEQUENCE { OBJECT IDENTIFIER, value }, one value per set.
bool name(Cursor& in, DerRange& whole) {
    DerRange content;
    if (!in.next(0x30, content, &whole)) return false;
    Cursor names = in.inside(content);
    // An empty name passes, as the loop then has nothing to check. A set with a second attribute
    // fails at s.done().
    while (!names.done()) {
        DerRange set, pair, oid;
        if (!names.next(0x31, set)) return false;
        Cursor s = names.inside(set);
        if (!s.next(0x30, pair) || !s.done()) return false;
        Cursor a = s.inside(pair);
        if (!a.next(0x06, oid) || !objectIdentifier(a.data(oid), oid.size) || !nameValue(a) || !a.done()) return false;
    }
    return true;
}

// AlgorithmIdentifier of a signature: an OBJECT IDENTIFIER, without parameters or with NULL.
bool signatureAlgorithm(Cursor& in, DerRange& oidWhole) {
    DerRange content, oid, null;
    if (!in.next(0x30, content)) return false;
    Cursor a = in.inside(content);
    if (!a.next(0x06, oid, &oidWhole) || !objectIdentifier(a.data(oid), oid.size)) return false;
    // NULL parameters are stepped over here; parameters of any other kind remain unread and make
    // done() false.
    if (a.at(0x05) && (!a.next(0x05, null) || null.size != 0)) return false;
    return a.done();
}

bool digits(const uint8_t* c, std::size_t n) {
    return std::all_of(c, c + n, [](uint8_t b) { return b >= '0' && b <= '9'; });
}

// UTCTime YYMMDDHHMMSSZ or GeneralizedTime YYYYMMDDHHMMSSZ, a date OpenSSL reads.
bool time(Cursor& in, DerRange& content, uint8_t& tag) {
    // Any tag but 0x17 is taken to be 0x18, and next() then refuses it if it is neither.
    tag = in.at(0x17) ? 0x17 : 0x18;
    if (!in.next(tag, content)) return false;
    // The length is compared before the characters are read. Only the shape is checked here: a
    // month of 13 gets through and is caught by ASN1_TIME_check in makeTime.
    const std::size_t n = tag == 0x17 ? 13 : 15;
    const uint8_t* c = in.data(content);
    return content.size == n && digits(c, n - 1) && c[n - 1] == 'Z';
}

// Drops the zero octet that DER puts before a value whose top bit is set (00 C1 becomes C1), but
// keeps at least one octet.
Bytes unsignedBytes(const uint8_t* c, std::size_t n) {
    while (n > 1 && c[0] == 0) ++c, --n;
    return Bytes(c, c + n);
}

// Expects no leading zeros, as unsignedBytes leaves them. For 01 00 01 it counts 2 * 8 bits for
// the lower octets and 1 for the top one, 17 in all.
int bitLength(const Bytes& b) {
    if (b.empty() || b[0] == 0) return 0;
    int bits = static_cast<int>(b.size() - 1) * 8;
    for (uint8_t top = b[0]; top; top >>= 1) ++bits;
    return bits;
}

// SubjectPublicKeyInfo of an RSA key (NULL parameters, SEQUENCE { n, e }) or of an EC key on a
// named curve (uncompressed point on it); the values as OpenSSL's decoded key gives them.
std::shared_ptr<PublicKeyValues> publicKey(Cursor& in, DerRange& whole) {
    DerRange content, algorithm, oid, bits;
    if (!in.next(0x30, content, &whole)) return nullptr;
    Cursor k = in.inside(content);
    if (!k.next(0x30, algorithm) || !k.next(0x03, bits) || !k.done()) return nullptr;
    const uint8_t* b = k.data(bits);
    // The first octet is the unused-bit count; a key fills whole octets, so it must be 0 and at
    // least one octet must follow.
    if (bits.size < 2 || b[0] != 0) return nullptr;
    Cursor a = k.inside(algorithm);
    if (!a.next(0x06, oid)) return nullptr;
    const Bytes algo(a.data(oid), a.data(oid) + oid.size);
    auto v = std::make_shared<PublicKeyValues>();
    if (algo == kRsaEncryption) {
        DerRange null, sequence, n, e;
        if (!a.next(0x05, null) || null.size != 0 || !a.done()) return nullptr;
        // Starts after the unused-bit count and keeps the same base, so the ranges of n and e
        // remain offsets into the whole buffer.
        Cursor s{in.base, b + 1, b + bits.size};
        if (!s.next(0x30, sequence) || !s.done()) return nullptr;
        Cursor r = s.inside(sequence);
        if (!r.next(0x02, n) || !r.next(0x02, e) || !r.done() || !positiveInteger(r.data(n), n.size) ||
            !positiveInteger(r.data(e), e.size))
            return nullptr;
        v->modulus = unsignedBytes(r.data(n), n.size);
        v->exponent = unsignedBytes(r.data(e), e.size);
        v->bits = bitLength(v->modulus);
        v->type = PublicKeyValues::Type::Rsa;
    } else if (algo == kEcPublicKey) {
        DerRange curveOid, curveWhole;
        if (!a.next(0x06, curveOid, &curveWhole) || !a.done() || !objectIdentifier(a.data(curveOid), curveOid.size))
            return nullptr;
        const auto curve = CurveDB::lookup(oidText(a.data(curveOid), curveOid.size));
        const auto shared = curve ? openssl::asn1::curveOfParameters(
                                        Bytes(in.base + curveWhole.at, in.base + curveWhole.at + curveWhole.size),
                                        OsslContext::instance().libctx())
                                  : nullptr;
        // Borrowed from shared, which must outlive the uses below. An unknown curve leaves it
        // null, and the certificate is refused.
        const EC_GROUP* group = shared.get();
        if (!group) return nullptr;
        const std::size_t width = curve->curve.p.byteSize();
        const uint8_t* point = b + 1;
        const std::size_t size = bits.size - 1;
        // An uncompressed point is 04 followed by both coordinates at the full width of the field:
        // with a 32-byte prime, 65 octets.
        if (size != 1 + 2 * width || point[0] != 0x04) return nullptr;
        EC_POINT* p = EC_POINT_new(group);
        // EC_POINT_oct2point also fails for coordinates that are not on the curve, so a key with
        // such a point is not taken.
        const bool on = p && EC_POINT_oct2point(group, p, point, size, nullptr) == 1;
        EC_POINT_free(p);
        if (!on) {
            // A refusal here is an ordinary outcome, so it must not leave an entry in the thread's
            // OpenSSL error queue for a later caller to find.
            ERR_clear_error();
            return nullptr;
        }
        v->curveName = curve->name;
        v->point.assign(point, point + size);
        v->bits = EC_GROUP_order_bits(group);
        v->type = PublicKeyValues::Type::Ec;
    } else {
        return nullptr;
    }
    v->info.assign(in.base + whole.at, in.base + whole.at + whole.size);
    return v;
}

bool extensions(Cursor& in, std::vector<CertificateFields::Extension>& out) {
    DerRange explicitContent, list;
    if (!in.next(0xA3, explicitContent)) return false;
    Cursor e = in.inside(explicitContent);
    if (!e.next(0x30, list) || !e.done() || list.size == 0) return false;
    Cursor l = e.inside(list);
    while (!l.done()) {
        DerRange one, flag;
        CertificateFields::Extension x;
        if (!l.next(0x30, one)) return false;
        Cursor c = l.inside(one);
        if (!c.next(0x06, x.oid) || !objectIdentifier(c.data(x.oid), x.oid.size)) return false;
        // DER leaves the default FALSE out.
        if (c.at(0x01)) {
            if (!c.next(0x01, flag) || flag.size != 1 || c.data(flag)[0] != 0xFF) return false;
            x.critical = true;
        }
        if (!c.next(0x04, x.value) || !c.done()) return false;
        // Refusing a repeated extension lets DecodedCertificate::extension stop at its first
        // match.
        for (const auto& seen : out)
            if (seen.oid.size == x.oid.size && std::equal(c.data(x.oid), c.data(x.oid) + x.oid.size, c.data(seen.oid)))
                return false;
        out.push_back(x);
    }
    return true;
}

// The caller owns the result and frees it with ASN1_TIME_free. Null means that the digits form no
// date or that memory ran out.
ASN1_TIME* makeTime(const uint8_t* c, std::size_t n, uint8_t tag) {
    ASN1_TIME* t = ASN1_STRING_type_new(tag == 0x17 ? V_ASN1_UTCTIME : V_ASN1_GENERALIZEDTIME);
    if (t && (ASN1_STRING_set(t, c, static_cast<int>(n)) != 1 || ASN1_TIME_check(t) != 1)) {
        ASN1_TIME_free(t);
        t = nullptr;
        ERR_clear_error();
    }
    return t;
}

}  // namespace

X509* decodeX509Der(const uint8_t* der, std::size_t length) {
    if (!der || length == 0) return nullptr;
    // Created beforehand and passed in, so that d2i_X509 fills an object already bound to this
    // layer's library context and not to the default one.
    X509* x = X509_new_ex(OsslContext::instance().libctx(), nullptr);
    if (!x) return nullptr;
    const unsigned char* p = der;
    // On failure d2i frees the object and clears the pointer.
    if (!d2i_X509(&x, &p, static_cast<long>(length))) {
        X509_free(x);
        ERR_clear_error();
        return nullptr;
    }
    return x;
}

std::string oidText(const uint8_t* c, std::size_t n) { return openssl::asn1::objectIdentifierText(c, n); }

bool readCertificateDer(const uint8_t* der, std::size_t length, std::size_t& used, CertificateFields& f) {
    // f must come in fresh: version keeps its default of 1 when the field is absent, and
    // extensions are appended. After a false return it may be partly filled and must not be used.
    if (!der || length == 0) return false;
    Cursor top{der, der, der + length};
    DerRange certificate, whole, tbs, serial, outerOid, signature, validity, tbsOid;
    if (!top.next(0x30, certificate, &whole)) return false;
    Cursor c = top.inside(certificate);
    if (!c.next(0x30, tbs) || !signatureAlgorithm(c, outerOid) || !c.next(0x03, signature) || !c.done() ||
        !bitString(c.data(signature), signature.size))
        return false;
    Cursor t = c.inside(tbs);
    // Version 1 is DER only when left out; 2 and 3 are taken.
    if (t.at(0xA0)) {
        DerRange versionContent, number;
        if (!t.next(0xA0, versionContent)) return false;
        Cursor v = t.inside(versionContent);
        if (!v.next(0x02, number) || !v.done() || number.size != 1) return false;
        const uint8_t n = v.data(number)[0];
        // The encoded number is one less than the version, so 2 gives version 3.
        if (n != 1 && n != 2) return false;
        f.version = n + 1;
    }
    if (!t.next(0x02, serial, &f.serial) || !integer(t.data(serial), serial.size)) return false;
    if (!signatureAlgorithm(t, tbsOid) || !name(t, f.issuer)) return false;
    if (!t.next(0x30, validity)) return false;
    Cursor v = t.inside(validity);
    if (!time(v, f.notBefore, f.notBeforeTag) || !time(v, f.notAfter, f.notAfterTag) || !v.done()) return false;
    if (!name(t, f.subject)) return false;
    auto key = publicKey(t, f.publicKeyInfo);
    if (!key) return false;
    // Extensions are read for version 3 only. In other versions, and for optional fields not
    // handled here, the element stays unread and the done() check below refuses the certificate.
    if (f.version == 3 && t.at(0xA3) && !extensions(t, f.extensions)) return false;
    if (!t.done()) return false;
    f.signatureOid = outerOid;
    f.key = std::move(key);
    // Bytes after the certificate are not counted, so the caller can cut them off.
    used = whole.size;
    return true;
}

std::shared_ptr<const DecodedCertificate> DecodedCertificate::decode(const uint8_t* der, std::size_t length) {
    std::shared_ptr<DecodedCertificate> d(new DecodedCertificate());
    CertificateFields f;
    std::size_t used = 0;
    if (readCertificateDer(der, length, used, f)) {
        // The last test of the reader's result: a date that OpenSSL does not accept sends the
        // certificate down the fallback path below.
        d->m_notBefore = makeTime(der + f.notBefore.at, f.notBefore.size, f.notBeforeTag);
        d->m_notAfter = makeTime(der + f.notAfter.at, f.notAfter.size, f.notAfterTag);
        if (d->m_notBefore && d->m_notAfter) {
            d->m_der.assign(der, der + used);
            // Must come before the move, which would leave f.key empty.
            rememberPublicKey(f.key);
            d->m_fields = std::move(f);
            return d;
        }
        ASN1_TIME_free(d->m_notBefore);
        ASN1_TIME_free(d->m_notAfter);
        // d goes on to the fallback, and its destructor frees both times; without the reset they
        // would be freed twice.
        d->m_notBefore = d->m_notAfter = nullptr;
    }
    // On this path m_fields stays empty, so fields() is null and the questions answered from it
    // come back undecided.
    d->m_x509 = decodeX509Der(der, length);
    if (!d->m_x509) return nullptr;
    d->m_der.assign(der, der + length);
    // Its key, decoded with it, answers later questions on the same public key information.
    rememberPublicKey(OpenSSLCertificateUtils::getPublicKeyInfoDER(d->m_x509), X509_get0_pubkey(d->m_x509));
    ERR_clear_error();
    return d;
}

std::shared_ptr<const DecodedCertificate> DecodedCertificate::empty() {
    std::shared_ptr<DecodedCertificate> d(new DecodedCertificate());
    d->m_x509 = X509_new_ex(OsslContext::instance().libctx(), nullptr);
    return d;
}

std::shared_ptr<const DecodedCertificate> DecodedCertificate::adopt(X509* x) {
    if (!x) return nullptr;
    std::shared_ptr<DecodedCertificate> d(new DecodedCertificate());
    // Ownership passes to the new object, so the caller must not free x. There are no bytes or
    // fields beside it, so bytes() is empty.
    d->m_x509 = x;
    return d;
}

DecodedCertificate::~DecodedCertificate() {
    X509_free(m_x509);
    ASN1_TIME_free(m_notBefore);
    ASN1_TIME_free(m_notAfter);
}

std::vector<uint8_t> DecodedCertificate::part(const DerRange& r) const {
    // The range is not checked against m_der; it must come from this certificate's own fields().
    return std::vector<uint8_t>(m_der.begin() + static_cast<long>(r.at),
                                m_der.begin() + static_cast<long>(r.at + r.size));
}

int DecodedCertificate::signatureNid() const {
    if (!m_fields) return NID_undef;
    const DerRange& oid = m_fields->signatureOid;
    // The element's content follows its tag and its length (DER: the short form below 128).
    const uint8_t first = m_der[oid.at + 1];
    // A length octet of 09 is the short form and gives a header of 2; 81 announces one more length
    // octet and gives 3.
    const std::size_t header = 2 + (first < 0x80 ? 0 : first & 0x7F);
    if (oid.size <= header) return NID_undef;
    return openssl::asn1::nidOfObjectIdentifier(m_der.data() + oid.at + header, oid.size - header);
}

X509* DecodedCertificate::x509() const {
    // Threads that ask at the same time wait for one build and get the same pointer, which belongs
    // to this object. A certificate the reader took but OpenSSL refuses gets an empty object.
    std::call_once(m_built, [this] {
        if (m_x509 || !m_fields) return;
        m_x509 = decodeX509Der(m_der.data(), m_der.size());
        if (!m_x509) m_x509 = X509_new_ex(OsslContext::instance().libctx(), nullptr);
    });
    return m_x509;
}

const CertificateFields::Extension* DecodedCertificate::extension(const std::vector<uint8_t>& oid) const {
    if (!m_fields) return nullptr;
    for (const auto& e : m_fields->extensions)
        if (e.oid.size == oid.size() && std::equal(oid.begin(), oid.end(), m_der.begin() + static_cast<long>(e.oid.at)))
            return &e;
    return nullptr;
}

std::optional<DecodedCertificate::KeyUsage> DecodedCertificate::keyUsage() const {
    if (!m_fields) return std::nullopt;
    const auto* e = extension(kKeyUsage);
    // Without the extension the key is unrestricted: present is false and the bits are all set. An
    // empty optional means instead that the extension could not be read here.
    if (!e) return KeyUsage{};
    Cursor in{m_der.data(), m_der.data() + e->value.at, m_der.data() + e->value.at + e->value.size};
    DerRange bits;
    if (!in.next(0x03, bits) || !in.done() || !bitString(in.data(bits), bits.size)) return std::nullopt;
    KeyUsage usage{true, 0xFFFFFFFFu};
    const uint8_t* b = in.data(bits);
    if (bits.size > 1) {
        // b[0] is the unused-bit count. The first bit octet goes into the low byte and the second
        // above it: 07 06 80 gives 0x8006.
        usage.bits = b[1];
        if (bits.size > 2) usage.bits |= static_cast<uint32_t>(b[2]) << 8;
    }
    return usage;
}

std::optional<bool> DecodedCertificate::hasExtendedKeyUsage(const std::string& oid) const {
    // The comparison below is on dotted text, so an OID given by name cannot be answered here.
    if (!m_fields || oid.empty() || oid.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
    const auto* e = extension(kExtendedKeyUsage);
    if (!e) return false;
    Cursor in{m_der.data(), m_der.data() + e->value.at, m_der.data() + e->value.at + e->value.size};
    DerRange list;
    if (!in.next(0x30, list) || !in.done()) return std::nullopt;
    Cursor l = in.inside(list);
    bool found = false;
    // Goes on after a match, so a malformed entry later in the list still makes the answer
    // undecided.
    while (!l.done()) {
        DerRange purpose;
        if (!l.next(0x06, purpose)) return std::nullopt;
        const std::string text = oidText(l.data(purpose), purpose.size);
        if (text.empty()) return std::nullopt;
        if (text == oid) found = true;
    }
    return found;
}

}  // namespace chipcore::crypto
