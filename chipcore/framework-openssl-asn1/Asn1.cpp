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
    if (!time) return false;
    struct tm t = {};
    if (ASN1_TIME_to_tm(time, &t) != 1) {
        ERR_clear_error();
        return false;
    }
    out = t;
    return true;
}

}  // namespace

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
    char buffer[25] = {0};
    if (sprintf_s(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d GMT", y, mo, d, h, mi, s) < 0)
        return "0000-00-00 00:00:00 GMT";
    return buffer;
}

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
    if (ASN1_STRING_type(value) == V_ASN1_UTF8STRING) {
        const unsigned char* bytes = ASN1_STRING_get0_data(value);
        return std::string(reinterpret_cast<const char*>(bytes),
                           static_cast<size_t>(ASN1_STRING_length(value)));
    }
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
        out[shortName ? shortName : "UNDEF"] = asn1string(X509_NAME_ENTRY_get_data(entry));
    }
    return out;
}

std::vector<uint8_t> berEncodeOctetString(const uint8_t* data, size_t length) {
    std::vector<uint8_t> out;
    ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
    if (os && ASN1_OCTET_STRING_set(os, data, static_cast<int>(length)) == 1) {
        unsigned char* der = nullptr;
        int n = i2d_ASN1_OCTET_STRING(os, &der);
        if (n > 0) out.assign(der, der + n);
        OPENSSL_free(der);
    }
    ASN1_OCTET_STRING_free(os);
    ERR_clear_error();
    return out;
}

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

std::vector<uint8_t> berEncodeObjectIdentifer(const char* text, size_t /*length*/) {
    std::vector<uint8_t> out;
    if (!text) return out;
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

std::vector<uint8_t> berDecodeObjectIdentifer(const uint8_t* data, size_t length) {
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
    const int nid = object && p == der.data() + der.size() ? OBJ_obj2nid(object) : NID_undef;
    ASN1_OBJECT_free(object);
    const char* name = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
    EVP_PKEY* pkey = nullptr;
    // EC by its object identifier: a name OpenSSL maps to no legacy key type, so that no ENGINE
    // the host application made the default takes the context over.
    EVP_PKEY_CTX* ctx = name ? EVP_PKEY_CTX_new_from_name(libctx, "1.2.840.10045.2.1", nullptr) : nullptr;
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
        const unsigned char* p = der.data();
        ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(der.size()));
        const int nid = object && p == der.data() + der.size() ? OBJ_obj2nid(object) : NID_undef;
        ASN1_OBJECT_free(object);
        EC_GROUP* named = nid != NID_undef ? EC_GROUP_new_by_curve_name_ex(libctx, nullptr, nid) : nullptr;
        ERR_clear_error();
        if (named) return named;
    }
    EVP_PKEY* key = decodeParameters(der, libctx);
    EC_GROUP* group = key ? groupOf(key, libctx) : nullptr;
    EVP_PKEY_free(key);
    return group;
}

// Whether the bytes decode as a point of the curve.
bool isPointOf(const EC_GROUP* group, const std::vector<uint8_t>& point) {
    if (point.empty()) return false;
    EC_POINT* p = EC_POINT_new(group);
    const bool ok = p && EC_POINT_oct2point(group, p, point.data(), point.size(), nullptr) == 1;
    EC_POINT_free(p);
    ERR_clear_error();
    return ok;
}

bool checkEcPointOnce(const std::vector<uint8_t>& point, const std::vector<uint8_t>& ecParameters,
                      std::vector<uint8_t>& wrapped, std::vector<uint8_t>& raw, OSSL_LIB_CTX* libctx) {
    const auto group = curveOfParameters(ecParameters, libctx);
    if (!group) return false;
    bool isWrapped = false;
    const unsigned char* p = point.data();
    ASN1_OCTET_STRING* os =
        point.empty() ? nullptr : d2i_ASN1_OCTET_STRING(nullptr, &p, static_cast<long>(point.size()));
    if (os) {
        const unsigned char* data = ASN1_STRING_get0_data(os);
        const int length = ASN1_STRING_length(os);
        std::vector<uint8_t> content;
        if (data && length > 0) content.assign(data, data + static_cast<std::size_t>(length));
        isWrapped = isPointOf(group.get(), content);
        ASN1_OCTET_STRING_free(os);
    }
    ERR_clear_error();
    if (isWrapped) {
        wrapped = point;
        raw = berDecodeOctetString(point.data(), point.size());
        return true;
    }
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
    Group group(decodeGroup(ecParameters, libctx), [](const EC_GROUP* g) { EC_GROUP_free(const_cast<EC_GROUP*>(g)); });
    if (!group) return nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    if (curves.size() >= kBound) curves.clear();
    return curves.emplace(std::move(entry), group).first->second;
}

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
            if (!it->second.wrapped.empty() || !it->second.raw.empty()) {
                wrapped = it->second.wrapped;
                raw = it->second.raw;
            }
            return it->second.wrappedForm;
        }
    }
    EcPointAnswer answer;
    answer.wrappedForm = checkEcPointOnce(point, ecParameters, answer.wrapped, answer.raw, libctx);
    if (!answer.wrapped.empty() || !answer.raw.empty()) {
        wrapped = answer.wrapped;
        raw = answer.raw;
    }
    const bool wrappedForm = answer.wrappedForm;
    std::lock_guard<std::mutex> lock(mutex);
    if (answers.size() >= kBound) answers.clear();
    answers.emplace(std::move(key), std::move(answer));
    return wrappedForm;
}

}  // namespace chipcore::openssl::asn1
