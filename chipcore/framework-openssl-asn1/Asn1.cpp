/*
 * Converts ASN.1 values between OpenSSL's types, DER bytes and text, and resolves EC parameters
 * and points. Failures inside OpenSSL become an empty, zero, null or unchanged-input result, and
 * the thread's error queue is cleared on those paths, including entries that were there before the
 * call. Object identifiers in plain form are read and written by hand first, with OpenSSL as the
 * fallback. For EC points, the parameters are turned into a group, and the point is then tried
 * against that group to tell the wrapped form from the raw one. Groups and point answers are kept
 * in bounded maps, each guarded by its own mutex.
 */
#include "chipcore/framework-openssl-asn1/Asn1.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <safeclib/safe_str_lib.h>

#include <ctime>
#include <map>
#include <memory>
#include <mutex>

namespace chipcore::openssl::asn1 {

namespace {

bool toCalendar(const ASN1_TIME* time, struct tm& out) {
    // ASN1_TIME_to_tm reads a null time as the current time, so null has to be caught before the
    // call.
    if (!time) return false;
    struct tm t = {};
    if (ASN1_TIME_to_tm(time, &t) != 1) {
        ERR_clear_error();
        return false;
    }
    // out is assigned on success alone, so a failed conversion leaves the caller's value as it
    // was.
    out = t;
    return true;
}

}  // namespace

// When the time is null or unreadable the six outputs stay untouched, so callers preset them.
// struct tm counts years from 1900 and months from 0: tm_year 124 and tm_mon 0 become 2024 and 1.
void asn1date(const ASN1_TIME* time, int& year, int& month, int& day, int& hour, int& minute, int& second) {
    struct tm t = {};
    if (!toCalendar(time, t)) return;
    year = t.tm_year + 1900;
    month = t.tm_mon + 1;
    day = t.tm_mday;
    hour = t.tm_hour;
    minute = t.tm_min;
    second = t.tm_sec;
}

// The zeros set here survive a failed conversion, so a null time comes out as "0000-00-00".
std::string asn1date(const ASN1_TIME* time) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    asn1date(time, y, mo, d, h, mi, s);
    char buffer[25] = {0};
    if (sprintf_s(buffer, sizeof buffer, "%04d-%02d-%02d", y, mo, d) < 0) return "0000-00-00";
    return buffer;
}

std::string asn1datetime(const ASN1_TIME* time) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    asn1date(time, y, mo, d, h, mi, s);
    // The text is 23 characters for a four-digit year, which with its terminator takes 24 of the
    // 25 bytes.
    char buffer[25] = {0};
    if (sprintf_s(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d GMT", y, mo, d, h, mi, s) < 0)
        return "0000-00-00 00:00:00 GMT";
    return buffer;
}

// Two hex digits are written per content byte, leading zeros included, so 500, stored as 01 F4,
// gives "01F4". OpenSSL keeps the sign in the type and not in these bytes, so it does not appear.
// Null gives an empty string.
std::string asn1int(const ASN1_INTEGER* value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    if (!value) return out;
    const unsigned char* bytes = ASN1_STRING_get0_data(value);
    int length = ASN1_STRING_length(value);
    for (int i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

// A result of 0 can mean a true zero, a null pointer, a negative number or one that does not fit
// in 64 bits.
uint64_t asn1int64(const ASN1_INTEGER* value) {
    uint64_t out = 0;
    if (!value || ASN1_INTEGER_get_uint64(&out, value) != 1) {
        ERR_clear_error();
        return 0;
    }
    return out;
}

std::string asn1string(const ASN1_STRING* value) {
    if (!value) return "";
    // UTF-8 content is copied by its length without conversion, so embedded zero bytes are kept.
    if (ASN1_STRING_type(value) == V_ASN1_UTF8STRING) {
        const unsigned char* bytes = ASN1_STRING_get0_data(value);
        return std::string(reinterpret_cast<const char*>(bytes),
                           static_cast<size_t>(ASN1_STRING_length(value)));
    }
    // OpenSSL allocates the converted text, which must go back through OPENSSL_free after the
    // copy. A negative length means there is nothing to free.
    unsigned char* utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0) {
        ERR_clear_error();
        return "";
    }
    std::string out(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    return out;
}

std::string asn1X509Name(const X509_NAME* name) {
    if (!name) return "";
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return "";
    std::string out;
    if (X509_NAME_print(bio, name, 0) == 1) {
        char* data = nullptr;
        // The pointer refers to memory owned by the BIO, so the text is copied before BIO_free.
        long length = BIO_get_mem_data(bio, &data);
        if (length > 0) out.assign(data, static_cast<size_t>(length));
    }
    BIO_free(bio);
    ERR_clear_error();
    return out;
}

std::map<std::string, std::string> asn1X509NameMap(const X509_NAME* name) {
    std::map<std::string, std::string> out;
    if (!name) return out;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
        int nid = OBJ_obj2nid(object);
        const char* shortName = nid == NID_undef ? nullptr : OBJ_nid2sn(nid);
        // A later entry with the same short name replaces the earlier one: of two OU entries the
        // second remains. Types unknown to OpenSSL share the key "UNDEF".
        out[shortName ? shortName : "UNDEF"] = asn1string(X509_NAME_ENTRY_get_data(entry));
    }
    return out;
}

std::vector<uint8_t> berEncodeOctetString(const uint8_t* data, size_t length) {
    std::vector<uint8_t> out;
    ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
    if (os && ASN1_OCTET_STRING_set(os, data, static_cast<int>(length)) == 1) {
        unsigned char* der = nullptr;
        // A null der makes OpenSSL allocate the output, which is freed below. The bytes AA BB
        // become 04 02 AA BB.
        int n = i2d_ASN1_OCTET_STRING(os, &der);
        if (n > 0) out.assign(der, der + n);
        OPENSSL_free(der);
    }
    ASN1_OCTET_STRING_free(os);
    // Only a failure leaves errors; the first look at the error queue loads OpenSSL's strings.
    if (out.empty()) ERR_clear_error();
    return out;
}

// Returns the content of an OCTET STRING, or a copy of the input when it is not one or when its
// content is empty. So 04 02 AA BB gives AA BB, AA BB comes back unchanged, and so does 04 00.
// Bytes after the first element are ignored.
std::vector<uint8_t> berDecodeOctetString(const uint8_t* data, size_t length) {
    std::vector<uint8_t> input(data, data + length);
    const unsigned char* p = data;
    ASN1_OCTET_STRING* os = length ? d2i_ASN1_OCTET_STRING(nullptr, &p, static_cast<long>(length)) : nullptr;
    if (!os) {
        ERR_clear_error();
        return input;
    }
    std::vector<uint8_t> out(ASN1_STRING_get0_data(os), ASN1_STRING_get0_data(os) + ASN1_STRING_length(os));
    ASN1_OCTET_STRING_free(os);
    return out.empty() ? input : out;
}

namespace {

// The DER of dotted decimal text, without OpenSSL's name tables (their first look-up loads
// OpenSSL's configuration); nothing when the text is not dotted decimal or an arc is too large.
std::vector<uint8_t> encodeDotted(const char* text) {
    std::vector<uint64_t> arcs;
    // Each pass reads one arc and the loop step skips the dot. A trailing or doubled dot therefore
    // meets a non-digit at the top of the next pass and is refused.
    for (const char* p = text;; ++p) {
        if (*p < '0' || *p > '9') return {};
        uint64_t arc = 0;
        const char* start = p;
        for (; *p >= '0' && *p <= '9'; ++p) {
            // Tested before the multiplication, so that arc * 10 + 9 cannot overflow. The further
            // margin of 80 leaves room for adding arcs[0] * 40 below.
            if (arc > (UINT64_MAX - 9) / 10 - 80) return {};
            arc = arc * 10 + static_cast<uint64_t>(*p - '0');
        }
        // The first arc is one digit, as OpenSSL reads it ("00.0" is no identifier).
        if (arcs.empty() && p - start != 1) return {};
        arcs.push_back(arc);
        if (*p == '\0') break;
        if (*p != '.') return {};
    }
    // An identifier needs two arcs, the first being 0, 1 or 2. Below 2 the second may not pass 39,
    // or the combined first value could not be split again.
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39)) return {};
    std::vector<uint8_t> content;
    // Writes one arc in base 128, high group first, with the top bit set on all but the last byte:
    // 840 is 6 * 128 + 72 and becomes 86 48. Ten groups of seven bits are enough for 64 bits.
    auto put = [&content](uint64_t arc) {
        uint8_t septets[10];
        size_t n = 0;
        do {
            septets[n++] = static_cast<uint8_t>(arc & 0x7F);
            arc >>= 7;
        } while (arc != 0);
        while (n > 1) content.push_back(static_cast<uint8_t>(septets[--n] | 0x80));
        content.push_back(septets[0]);
    };
    // The first two arcs share one value: "1.2.840" starts with 1 * 40 + 2 = 42, so the full
    // result is 06 03 2A 86 48.
    put(arcs[0] * 40 + arcs[1]);
    for (size_t i = 2; i < arcs.size(); ++i) put(arcs[i]);
    // The header below has a single length byte, which holds at most 127. Longer content gives an
    // empty result, and berEncodeObjectIdentifer then asks OpenSSL.
    if (content.size() > 127) return {};
    std::vector<uint8_t> out = {0x06, static_cast<uint8_t>(content.size())};
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

}  // namespace

// text must end in a zero byte, as the length argument is not used. Text that is not plain dotted
// decimal goes to OpenSSL, which with a second argument of 0 also accepts names. Null or unknown
// text gives an empty vector.
std::vector<uint8_t> berEncodeObjectIdentifer(const char* text, size_t /*length*/) {
    std::vector<uint8_t> out;
    if (!text) return out;
    out = encodeDotted(text);
    if (!out.empty()) return out;
    ASN1_OBJECT* object = OBJ_txt2obj(text, 0);
    if (object && OBJ_length(object) > 0) {
        unsigned char* der = nullptr;
        int n = i2d_ASN1_OBJECT(object, &der);
        if (n > 0) out.assign(der, der + n);
        OPENSSL_free(der);
    }
    ASN1_OBJECT_free(object);
    ERR_clear_error();
    return out;
}

// Turns content octets, without tag and length, into dotted text; it reverses what put does in
// encodeDotted. Malformed content or an arc too large gives an empty string.
std::string objectIdentifierText(const uint8_t* c, size_t n) {
    // A set top bit on the last byte announces another byte, so the final arc would be unfinished.
    if (!c || n == 0 || (c[n - 1] & 0x80)) return "";
    // An arc that starts with 0x80 has a leading group of zeros, which is not the shortest form
    // and is refused. The same byte in the middle of an arc is valid.
    for (size_t i = 0; i < n; ++i)
        if (c[i] == 0x80 && (i == 0 || !(c[i - 1] & 0x80))) return "";
    std::string text;
    uint64_t v = 0;
    bool first = true;
    for (size_t i = 0; i < n; ++i) {
        // The next shift moves v up by seven bits, so any of its top seven bits being set would be
        // lost.
        if (v >> 57) return "";
        v = v << 7 | (c[i] & 0x7F);
        if (c[i] & 0x80) continue;
        if (first) {
            // Splits the shared first value: 42 gives 1 and 2, while 1079 is over 79 and gives 2
            // and 999.
            const uint64_t top = v < 40 ? 0 : v < 80 ? 1 : 2;
            text = std::to_string(top) + "." + std::to_string(v - top * 40);
            first = false;
        } else {
            text += "." + std::to_string(v);
        }
        v = 0;
    }
    return text;
}

int nidOfObjectIdentifier(const uint8_t* content, size_t length) {
    if (!content || length == 0) return NID_undef;
    // OpenSSL's own objects of the usual signature algorithms and named curves, compared by
    // their octets: OBJ_nid2obj answers those from its static table.
    static const std::vector<std::pair<std::vector<uint8_t>, int>> known = [] {
        // The table is built once, on the first call; C++ makes other threads wait for the
        // initialisation of a function-local static.
        std::vector<int> nids = {NID_sha1WithRSAEncryption, NID_sha224WithRSAEncryption, NID_sha256WithRSAEncryption,
                                 NID_sha384WithRSAEncryption, NID_sha512WithRSAEncryption, NID_rsassaPss,
                                 NID_ecdsa_with_SHA1, NID_ecdsa_with_SHA224, NID_ecdsa_with_SHA256,
                                 NID_ecdsa_with_SHA384, NID_ecdsa_with_SHA512, NID_rsaEncryption,
                                 NID_X9_62_id_ecPublicKey};
        // The first call, without a buffer, returns the number of curves, and the second fills the
        // vector.
        std::vector<EC_builtin_curve> curves(EC_get_builtin_curves(nullptr, 0));
        EC_get_builtin_curves(curves.data(), curves.size());
        for (const EC_builtin_curve& c : curves) nids.push_back(c.nid);
        std::vector<std::pair<std::vector<uint8_t>, int>> table;
        for (int nid : nids) {
            const ASN1_OBJECT* object = OBJ_nid2obj(nid);
            const unsigned char* data = object ? OBJ_get0_data(object) : nullptr;
            const size_t n = object ? OBJ_length(object) : 0;
            // A nid without identifier octets cannot be matched by content and is left out.
            if (data && n > 0) table.emplace_back(std::vector<uint8_t>(data, data + n), nid);
        }
        return table;
    }();
    for (const auto& [octets, nid] : known)
        if (octets.size() == length && std::equal(octets.begin(), octets.end(), content)) return nid;
    if (length > 0xFFFF) return NID_undef;
    // OpenSSL's decoder needs a full DER element, so tag and length are put in front again. Up to
    // 127 the length is one byte, 200 becomes 81 C8 and 300 becomes 82 01 2C; longer than 0xFFFF
    // was refused above.
    std::vector<uint8_t> der = {0x06};
    if (length > 0xFF) der.insert(der.end(), {0x82, static_cast<uint8_t>(length >> 8)});
    else if (length > 0x7F) der.push_back(0x81);
    der.push_back(static_cast<uint8_t>(length));
    der.insert(der.end(), content, content + length);
    const unsigned char* p = der.data();
    ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(der.size()));
    // An identifier that decodes but is not known to OpenSSL also gives NID_undef.
    const int nid = object ? OBJ_obj2nid(object) : NID_undef;
    ASN1_OBJECT_free(object);
    ERR_clear_error();
    return nid;
}

// Returns the content octets without tag and length, so 06 03 2A 86 48 gives 2A 86 48. Input that
// does not decode comes back as a copy, so a caller cannot tell from the result alone that
// decoding failed.
std::vector<uint8_t> berDecodeObjectIdentifer(const uint8_t* data, size_t length) {
    // One with a short length and well-formed arcs is read here: OpenSSL's decoder looks each
    // one up in its name tables, whose first look-up loads OpenSSL's configuration.
    if (length >= 3 && data[0] == 0x06 && data[1] > 0 && data[1] < 0x80 && data[1] <= length - 2) {
        const uint8_t* c = data + 2;
        const size_t n = data[1];
        // Applies the same two rules as objectIdentifierText: the last arc is finished, and no arc
        // starts with 0x80. Anything else is left to OpenSSL's decoder.
        bool wellFormed = (c[n - 1] & 0x80) == 0;
        for (size_t i = 0; wellFormed && i < n; ++i)
            if (c[i] == 0x80 && (i == 0 || !(c[i - 1] & 0x80))) wellFormed = false;
        if (wellFormed) return std::vector<uint8_t>(c, c + n);
    }
    std::vector<uint8_t> input(data, data + length);
    const unsigned char* p = data;
    ASN1_OBJECT* object = length ? d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(length)) : nullptr;
    if (!object) {
        ERR_clear_error();
        return input;
    }
    const unsigned char* content = OBJ_get0_data(object);
    std::vector<uint8_t> out(content, content + OBJ_length(object));
    ASN1_OBJECT_free(object);
    return out;
}

namespace {

// The parameters of a named curve from its object identifier, without the decoders' search.
EVP_PKEY* namedParameters(const std::vector<uint8_t>& der, OSSL_LIB_CTX* libctx) {
    const unsigned char* p = der.data();
    ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(der.size()));
    // d2i moves p past what it read. Requiring p at the end refuses an identifier with further
    // bytes behind it.
    const int nid = object && p == der.data() + der.size() ? OBJ_obj2nid(object) : NID_undef;
    ASN1_OBJECT_free(object);
    const char* name = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
    EVP_PKEY* pkey = nullptr;
    // EC by its object identifier: a name OpenSSL maps to no legacy key type, so that no ENGINE
    // the host application made the default takes the context over.
    EVP_PKEY_CTX* ctx = name ? EVP_PKEY_CTX_new_from_name(libctx, "1.2.840.10045.2.1", nullptr) : nullptr;
    // A size of 0 lets OpenSSL measure the string itself. Without a name there is no ctx, and the
    // test below stops before these parameters are used.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(name ? name : ""), 0),
                           OSSL_PARAM_construct_end()};
    if (!ctx || EVP_PKEY_fromdata_init(ctx) != 1 ||
        EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEY_PARAMETERS, params) != 1) {
        EVP_PKEY_free(pkey);
        pkey = nullptr;
    }
    EVP_PKEY_CTX_free(ctx);
    ERR_clear_error();
    return pkey;
}

// An EC key of the curve the DER ECParameters name or describe, decoded in libctx.
EVP_PKEY* decodeParameters(const std::vector<uint8_t>& der, OSSL_LIB_CTX* libctx) {
    if (der.empty()) return nullptr;
    if (der[0] == 0x06)
        if (EVP_PKEY* named = namedParameters(der, libctx)) return named;
    EVP_PKEY* pkey = nullptr;
    // The decoder stores its result in pkey while OSSL_DECODER_from_data runs, so pkey must
    // outlive dctx. Explicitly described curves, which carry no identifier, are handled here too.
    OSSL_DECODER_CTX* dctx = OSSL_DECODER_CTX_new_for_pkey(&pkey, "DER", "type-specific", "EC",
                                                           EVP_PKEY_KEY_PARAMETERS, libctx, nullptr);
    const unsigned char* p = der.data();
    size_t length = der.size();
    if (!dctx || OSSL_DECODER_from_data(dctx, &p, &length) != 1) {
        EVP_PKEY_free(pkey);
        pkey = nullptr;
    }
    OSSL_DECODER_CTX_free(dctx);
    ERR_clear_error();
    return pkey;
}

// The group of a curve key's parameters; null when they give none.
EC_GROUP* groupOf(const EVP_PKEY* params, OSSL_LIB_CTX* libctx) {
    OSSL_PARAM* values = nullptr;
    EC_GROUP* group = nullptr;
    // EVP_PKEY_todata allocates the array, which stays ours and is freed once the group has been
    // built from it.
    if (EVP_PKEY_todata(params, EVP_PKEY_KEY_PARAMETERS, &values) == 1)
        group = EC_GROUP_new_from_params(values, libctx, nullptr);
    OSSL_PARAM_free(values);
    ERR_clear_error();
    return group;
}

// The group of ECParameters: a named curve by its object identifier, else what the decoders make
// of them.
EC_GROUP* decodeGroup(const std::vector<uint8_t>& der, OSSL_LIB_CTX* libctx) {
    if (der.empty()) return nullptr;
    if (der[0] == 0x06) {
        // The identifier must have a one-byte length and fill the input exactly: with a length
        // byte of 8, the parameters are 10 bytes long. Otherwise the decoders get their turn
        // below.
        const int nid = der.size() >= 2 && der[1] < 0x80 && der.size() == 2u + der[1]
                            ? nidOfObjectIdentifier(der.data() + 2, der[1])
                            : NID_undef;
        EC_GROUP* named = nid != NID_undef ? EC_GROUP_new_by_curve_name_ex(libctx, nullptr, nid) : nullptr;
        if (named) return named;
        ERR_clear_error();
    }
    EVP_PKEY* key = decodeParameters(der, libctx);
    EC_GROUP* group = key ? groupOf(key, libctx) : nullptr;
    // The group is an object of its own, so the key it came from can be freed here. The caller
    // owns the group.
    EVP_PKEY_free(key);
    return group;
}

// False when the bytes cannot start with an OCTET STRING (another tag, or a definite length past
// their end): then OpenSSL's decoder is not asked, and leaves no error to clear.
bool octetStringMayFit(const std::vector<uint8_t>& b) {
    if (b.size() < 2 || b[0] != 0x04) return false;
    // A raw uncompressed point also starts with 04, and its next byte is then read as a length.
    // For a 65-byte point with 0x50 there, 2 + 80 is more than 65 and the answer is false; with
    // 0x20 it is 34, and the decoder must decide.
    if (b[1] < 0x80) return 2u + b[1] <= b.size();
    const std::size_t octets = b[1] & 0x7F;
    // An indefinite length (0x80) or more than four length bytes cannot be ruled out here, so
    // OpenSSL is asked.
    if (octets == 0 || octets > 4) return true;
    if (b.size() < 2 + octets) return false;
    std::size_t length = 0;
    for (std::size_t i = 0; i < octets; ++i) length = length << 8 | b[2 + i];
    return 2 + octets + length <= b.size();
}

// Whether the bytes decode as a point of the curve.
bool isPointOf(const EC_GROUP* group, const std::vector<uint8_t>& point) {
    if (point.empty()) return false;
    EC_POINT* p = EC_POINT_new(group);
    // EC_POINT_oct2point also checks that the coordinates satisfy the curve's equation, so bytes
    // of the right length alone do not pass.
    const bool ok = p && EC_POINT_oct2point(group, p, point.data(), point.size(), nullptr) == 1;
    EC_POINT_free(p);
    if (!ok) ERR_clear_error();
    return ok;
}

// Tells whether the point is wrapped in an OCTET STRING and produces both forms. Without a usable
// curve it returns false and leaves wrapped and raw as they were, which the caller uses to
// recognise this case.
bool checkEcPointOnce(const std::vector<uint8_t>& point, const std::vector<uint8_t>& ecParameters,
                      std::vector<uint8_t>& wrapped, std::vector<uint8_t>& raw, OSSL_LIB_CTX* libctx) {
    const auto group = curveOfParameters(ecParameters, libctx);
    if (!group) return false;
    bool isWrapped = false;
    const unsigned char* p = point.data();
    ASN1_OCTET_STRING* os = octetStringMayFit(point)
                                ? d2i_ASN1_OCTET_STRING(nullptr, &p, static_cast<long>(point.size()))
                                : nullptr;
    if (os) {
        const unsigned char* data = ASN1_STRING_get0_data(os);
        const int length = ASN1_STRING_length(os);
        std::vector<uint8_t> content;
        if (data && length > 0) content.assign(data, data + static_cast<std::size_t>(length));
        // Parsing as an OCTET STRING proves little, since 04 is also the first byte of an
        // uncompressed point. The input counts as wrapped when the content inside is itself a
        // point of the curve.
        isWrapped = isPointOf(group.get(), content);
        ASN1_OCTET_STRING_free(os);
    } else if (octetStringMayFit(point)) {
        ERR_clear_error();
    }
    if (isWrapped) {
        wrapped = point;
        raw = berDecodeOctetString(point.data(), point.size());
        return true;
    }
    // The input is taken as the raw form and wrapped here, without a test of its own against the
    // curve.
    wrapped = berEncodeOctetString(point.data(), point.size());
    raw = point;
    return false;
}

// The answers so far, by point and parameters: each pair is decoded once per process.
struct EcPointAnswer {
    bool wrappedForm = false;
    std::vector<uint8_t> wrapped;
    std::vector<uint8_t> raw;
};

}  // namespace

// Returns the group of the parameters, decoded at most once while it stays in the map. The library
// context is part of the key because a group belongs to the context it was made in. Failures
// return null and are not stored, so they are tried again on the next call.
std::shared_ptr<const EC_GROUP> curveOfParameters(const std::vector<uint8_t>& ecParameters, OSSL_LIB_CTX* libctx) {
    using Group = std::shared_ptr<const EC_GROUP>;
    static std::mutex mutex;
    static std::map<std::pair<OSSL_LIB_CTX*, std::vector<uint8_t>>, Group> curves;
    constexpr std::size_t kBound = 64;
    auto entry = std::make_pair(libctx, ecParameters);
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = curves.find(entry);
        if (it != curves.end()) return it->second;
    }
    // Decoding runs without the lock, so a slow one does not hold up other threads. The deleter
    // also runs for a null group, which EC_GROUP_free accepts.
    Group group(decodeGroup(ecParameters, libctx), [](const EC_GROUP* g) { EC_GROUP_free(const_cast<EC_GROUP*>(g)); });
    if (!group) return nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    // At 64 entries the map is emptied before the next is added. Groups already handed out live on
    // through their shared pointers.
    if (curves.size() >= kBound) curves.clear();
    // If another thread stored the same key meanwhile, emplace keeps that entry and its group is
    // returned, so both callers share one.
    return curves.emplace(std::move(entry), group).first->second;
}

// Returns checkEcPointOnce's answer, from the map where it is known. True means the point came
// wrapped; false covers both a raw point and parameters that give no curve, and in the latter case
// the outputs are not written.
bool checkEcPointBerEncoded(const std::vector<uint8_t>& point, const std::vector<uint8_t>& ecParameters,
                            std::vector<uint8_t>& wrapped, std::vector<uint8_t>& raw, OSSL_LIB_CTX* libctx) {
    static std::mutex mutex;
    static std::map<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>, EcPointAnswer> answers;
    constexpr std::size_t kBound = 256;
    auto key = std::make_pair(point, ecParameters);
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = answers.find(key);
        if (it != answers.end()) {
            // Both forms empty marks an answer without a curve. The outputs are then left alone,
            // just as on the first call.
            if (!it->second.wrapped.empty() || !it->second.raw.empty()) {
                wrapped = it->second.wrapped;
                raw = it->second.raw;
            }
            return it->second.wrappedForm;
        }
    }
    EcPointAnswer answer;
    // The work is done on a local answer and without the lock, because checkEcPointOnce takes the
    // mutex of curveOfParameters and may decode.
    answer.wrappedForm = checkEcPointOnce(point, ecParameters, answer.wrapped, answer.raw, libctx);
    if (!answer.wrapped.empty() || !answer.raw.empty()) {
        wrapped = answer.wrapped;
        raw = answer.raw;
    }
    // Read before the answer is moved into the map.
    const bool wrappedForm = answer.wrappedForm;
    std::lock_guard<std::mutex> lock(mutex);
    if (answers.size() >= kBound) answers.clear();
    answers.emplace(std::move(key), std::move(answer));
    return wrappedForm;
}

}  // namespace chipcore::openssl::asn1
