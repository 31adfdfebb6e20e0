#include "chipcore/framework-crypto/PublicKeyValues.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <deque>
#include <mutex>
#include <unordered_map>

#include "chipcore/framework-crypto/CurveDB.h"
#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/ECPoint.h"
#include "chipcore/framework-crypto/RSAKey.h"
#include "chipcore/framework-crypto/src/openssl/DecodedKeys.h"

namespace chipcore::crypto {

namespace {

using Values = std::shared_ptr<const PublicKeyValues>;

std::vector<uint8_t> bytesOf(const core::IntBuffer<uint8_t>& b) {
    return std::vector<uint8_t>(b.begin(), b.end());
}

void fill(PublicKeyValues& v, const RSAKey& key) {
    v.modulus = bytesOf(key.modulus());
    v.exponent = bytesOf(key.publicExponent());
    v.info = bytesOf(key.exportPublicKey());
    v.bits = static_cast<int>(key.bitLength());
    if (!v.modulus.empty() && !v.exponent.empty() && !v.info.empty()) v.type = PublicKeyValues::Type::Rsa;
}

void fill(PublicKeyValues& v, const ECKey& key) {
    v.curveName = key.curveName();
    v.point = key.publicKey();
    v.info = bytesOf(key.exportPublicKey());
    v.bits = key.orderBits();
    if (!v.point.empty() && !v.info.empty()) v.type = PublicKeyValues::Type::Ec;
}

// The values decoded so far, by a key of their input, while something holds them (a key object,
// a decoded certificate); the few made last are held here too, for callers that keep none. What
// belonged to an object that is gone goes with it.
class Decoded {
public:
    template <class Make>
    Values get(const std::string& key, Make make) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto it = m_values.find(key);
            if (it != m_values.end())
                if (Values held = it->second.lock()) return held;
        }
        auto made = std::make_shared<PublicKeyValues>();
        make(*made);
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& entry = m_values[key];
        if (Values held = entry.lock()) return held;
        Values values = std::move(made);
        entry = values;
        m_recent.push_back(values);
        if (m_recent.size() > kRecent) m_recent.pop_front();
        sweepLocked();
        return values;
    }

    // Values known another way (the same key from its information): taken unless some are.
    void put(const std::string& key, const Values& values) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& entry = m_values[key];
        if (!entry.expired()) return;
        entry = values;
        m_recent.push_back(values);
        if (m_recent.size() > kRecent) m_recent.pop_front();
        sweepLocked();
    }

private:
    // The entries no longer held go (a decoding costs more than the walk).
    void sweepLocked() {
        std::erase_if(m_values, [](const auto& e) { return e.second.expired(); });
    }
    static constexpr std::size_t kRecent = 8;
    std::mutex m_mutex;
    std::unordered_map<std::string, std::weak_ptr<const PublicKeyValues>> m_values;
    std::deque<Values> m_recent;
};

Decoded& decoded() {
    static Decoded d;
    return d;
}

std::string keyOf(char kind, std::initializer_list<const std::vector<uint8_t>*> parts) {
    std::string key(1, kind);
    for (const auto* p : parts) {
        const std::size_t n = p->size();
        key.append(reinterpret_cast<const char*>(&n), sizeof n);
        key.append(p->begin(), p->end());
    }
    return key;
}

// The algorithm object identifier's content of a SubjectPublicKeyInfo (SEQUENCE { SEQUENCE {
// OBJECT IDENTIFIER, ...}, BIT STRING }); empty when the bytes do not start so.
std::vector<uint8_t> algorithmOf(const std::vector<uint8_t>& info) {
    std::size_t at = 0;
    // The header of the element at `at` of the given tag; its content length, or -1.
    auto header = [&](uint8_t tag) -> long {
        if (at + 2 > info.size() || info[at] != tag) return -1;
        std::size_t length = info[at + 1];
        at += 2;
        if (length & 0x80) {
            const std::size_t bytes = length & 0x7F;
            if (bytes == 0 || bytes > 3 || at + bytes > info.size()) return -1;
            length = 0;
            for (std::size_t i = 0; i < bytes; ++i) length = length << 8 | info[at++];
        }
        return at + length <= info.size() ? static_cast<long>(length) : -1;
    };
    if (header(0x30) < 0 || header(0x30) < 0) return {};
    const long length = header(0x06);
    if (length <= 0) return {};
    return std::vector<uint8_t>(info.begin() + static_cast<long>(at), info.begin() + static_cast<long>(at) + length);
}

// A number parameter of the key, big-endian without leading zeros, padded to width when given.
std::vector<uint8_t> numberOf(const EVP_PKEY* key, const char* name, std::size_t width = 0) {
    BIGNUM* n = nullptr;
    std::vector<uint8_t> out;
    if (EVP_PKEY_get_bn_param(key, name, &n) == 1 && n) {
        const std::size_t size = static_cast<std::size_t>(BN_num_bytes(n));
        out.resize(width > size ? width : size);
        if (BN_bn2binpad(n, out.data(), static_cast<int>(out.size())) < 0) out.clear();
    }
    BN_free(n);
    ERR_clear_error();
    return out;
}

// The values of a key OpenSSL decoded, as the key classes give them; type None for a key on
// parameters outside the curve database or of another type.
void valuesOf(const EVP_PKEY* key, PublicKeyValues& v) {
    if (EVP_PKEY_is_a(key, "RSA")) {
        v.modulus = numberOf(key, OSSL_PKEY_PARAM_RSA_N);
        v.exponent = numberOf(key, OSSL_PKEY_PARAM_RSA_E);
        v.bits = EVP_PKEY_get_bits(key);
        if (!v.modulus.empty() && !v.exponent.empty() && v.bits > 0) v.type = PublicKeyValues::Type::Rsa;
        return;
    }
    if (!EVP_PKEY_is_a(key, "EC")) return;
    char group[128] = {0};
    size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1 ||
        length == 0) {
        ERR_clear_error();
        return;
    }
    const int nid = OBJ_txt2nid(group);
    const ASN1_OBJECT* object = nid != NID_undef ? OBJ_nid2obj(nid) : nullptr;
    char oid[128] = {0};
    if (!object || OBJ_obj2txt(oid, sizeof oid, object, 1) <= 0) return;
    const auto curve = CurveDB::lookup(std::string(oid));
    if (!curve) return;
    const std::size_t width = curve->curve.p.byteSize();
    const std::vector<uint8_t> x = numberOf(key, OSSL_PKEY_PARAM_EC_PUB_X, width);
    const std::vector<uint8_t> y = numberOf(key, OSSL_PKEY_PARAM_EC_PUB_Y, width);
    if (x.size() != width || y.size() != width) return;
    v.curveName = curve->name;
    v.point = {0x04};
    v.point.insert(v.point.end(), x.begin(), x.end());
    v.point.insert(v.point.end(), y.begin(), y.end());
    v.bits = EVP_PKEY_get_bits(key);
    if (v.bits > 0) v.type = PublicKeyValues::Type::Ec;
}

const std::vector<uint8_t> kRsaEncryption = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const std::vector<uint8_t> kEcPublicKey = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};

}  // namespace

namespace {

// The same key asked for by its parts (a public key object of the values) needs no build.
void alsoByParts(const Values& values) {
    if (values->rsa()) {
        decoded().put(keyOf('r', {&values->modulus, &values->exponent}), values);
    } else if (values->ec()) {
        const std::vector<uint8_t> name(values->curveName.begin(), values->curveName.end());
        decoded().put(keyOf('e', {&name, &values->point}), values);
    }
}

}  // namespace

void rememberPublicKey(const std::vector<uint8_t>& info, const EVP_PKEY* key) {
    if (info.empty() || !key) return;
    auto values = std::make_shared<PublicKeyValues>();
    valuesOf(key, *values);
    if (values->type == PublicKeyValues::Type::None) return;
    values->info = info;
    decoded().put(keyOf('i', {&info}), values);
    alsoByParts(values);
}

void rememberPublicKey(const Values& values) {
    if (!values || values->type == PublicKeyValues::Type::None || values->info.empty()) return;
    decoded().put(keyOf('i', {&values->info}), values);
    alsoByParts(values);
}

Values PublicKeyValues::ofInfo(const std::vector<uint8_t>& info) {
    bool made = false;
    Values values = decoded().get(keyOf('i', {&info}), [&](PublicKeyValues& v) {
        made = true;
        const std::vector<uint8_t> algorithm = algorithmOf(info);
        const core::IntBuffer<uint8_t> der(info);
        if (algorithm == kRsaEncryption) {
            if (auto rsa = RSAPublicKey::importKey(der)) {
                v.modulus = bytesOf(rsa->modulus());
                v.exponent = bytesOf(rsa->publicExponent());
                v.bits = static_cast<int>(rsa->bitLength());
                if (!v.modulus.empty() && !v.exponent.empty()) v.type = Type::Rsa;
            }
        } else if (algorithm == kEcPublicKey) {
            if (auto ec = ECPublicKey::importKey(der)) {
                v.curveName = ec->curveName();
                v.point = ec->publicKey();
                v.bits = ec->orderBits();
                if (!v.point.empty()) v.type = Type::Ec;
            }
        }
        // The import took the bytes whole: they are the key's encoding.
        if (v.type != Type::None) v.info = info;
    });
    if (made) alsoByParts(values);
    return values;
}

Values PublicKeyValues::ofRsa(const std::vector<uint8_t>& modulus, const std::vector<uint8_t>& exponent) {
    return decoded().get(keyOf('r', {&modulus, &exponent}), [&](PublicKeyValues& v) {
        if (modulus.empty() || exponent.empty()) return;
        auto key = RSAPublicKey::create(core::IntBuffer<uint8_t>(modulus), core::IntBuffer<uint8_t>(exponent));
        if (key && !key->empty()) fill(v, *key);
    });
}

Values PublicKeyValues::ofEc(const NamedCurve& curve, const std::vector<uint8_t>& point) {
    const std::vector<uint8_t> name(curve.name.begin(), curve.name.end());
    return decoded().get(keyOf('e', {&name, &point}), [&](PublicKeyValues& v) {
        if (point.empty()) return;
        auto key = ECPublicKey::create(curve, ECPoint::create(core::IntBuffer<uint8_t>(point)));
        if (key && !key->empty()) fill(v, *key);
    });
}

}  // namespace chipcore::crypto
