/*
 * Puts a PACE-protected front before another card. process takes the lock and processLocked routes
 * by class and instruction: protected commands to secureMessaging, the PACE steps to pace, reads
 * of the access file to cardAccess, the rest straight to m_inner. pace has to be walked in order,
 * tracked by a step number in State, and ends in beginSession, which installs the keys and zeroes
 * the counter that secureMessaging then advances. A plain command ends the session.
 */
#include "cardemu/PaceCard.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "chipcore/core/BerTlvHelpers.h"

namespace cardemu {

namespace {

// These deleters tie OpenSSL objects to scope, so the many early returns in pace leak nothing;
// numbers and points are also wiped when freed.
struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct GroupFree {
    void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct PointFree {
    void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;

Bn bn(const Bytes& b) { return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr)); }
Bn bnNew() { return Bn(BN_new()); }
// Big-endian bytes without leading zeros, or padded on the left up to width: a 31-byte value with
// width 32 gets one 00 in front.
Bytes bytes(const BIGNUM* b, std::size_t width = 0) {
    const std::size_t n = static_cast<std::size_t>(BN_num_bytes(b));
    Bytes out(std::max(n, width));
    BN_bn2binpad(b, out.data(), static_cast<int>(out.size()));
    return out;
}
Bytes hex(const char* h) {
    Bytes out;
    for (const char* p = h; p[0] && p[1]; p += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    return out;
}
void append(Bytes& out, const Bytes& part) { out.insert(out.end(), part.begin(), part.end()); }
// The tag is a byte string so that two-byte tags such as 7F49 work too.
Bytes tlv(const Bytes& tag, const Bytes& value) {
    Bytes out = tag;
    append(out, chipcore::core::encodeBerLength(value.size()));
    append(out, value);
    return out;
}
Bytes sw(uint16_t s, Bytes data = {}) {
    data.push_back(static_cast<uint8_t>(s >> 8));
    data.push_back(static_cast<uint8_t>(s));
    return data;
}
Bytes random(std::size_t n) {
    Bytes out(n);
    RAND_bytes(out.data(), static_cast<int>(n));
    return out;
}

// Any key length other than 16 or 24 is taken as AES-256.
const EVP_CIPHER* aesCbc(std::size_t keyLength) {
    return keyLength == 16 ? EVP_aes_128_cbc() : keyLength == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
}

// One pass of an OpenSSL cipher without padding; an empty IV is all zeros.
Bytes runCipher(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const Bytes zero(16, 0);
    EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? zero.data() : iv.data(), encrypt);
    // With padding off, the data has to be a whole number of blocks; callers pad beforehand or
    // pass values of block size.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // EVP_CipherUpdate needs room beyond the input, so the buffer is one AES block larger and is
    // cut to the written length at the end.
    Bytes out(data.size() + 16);
    int n = 0, m = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

Bytes aes(const Bytes& key, std::size_t keyLength, const Bytes& iv, const Bytes& data, bool encrypt) {
    return runCipher(aesCbc(keyLength), key, iv, data, encrypt);
}

// The key size picks the AES variant, and the 16-byte result is cut to its first eight bytes, the
// length of the checksums and tokens compared here.
Bytes cmac(const Bytes& key, const Bytes& data) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    const char* cipher = key.size() == 16 ? "AES-128-CBC" : key.size() == 24 ? "AES-192-CBC" : "AES-256-CBC";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("cipher", const_cast<char*>(cipher), 0), OSSL_PARAM_END};
    EVP_MAC_init(ctx, key.data(), key.size(), params);
    EVP_MAC_update(ctx, data.data(), data.size());
    Bytes out(16);
    std::size_t n = 0;
    EVP_MAC_final(ctx, out.data(), &n, out.size());
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    out.resize(8);
    return out;
}

Bytes digest(bool sha256, const Bytes& data) {
    Bytes out(sha256 ? 32 : 20);
    EVP_Digest(data.data(), data.size(), out.data(), nullptr, sha256 ? EVP_sha256() : EVP_sha1(), nullptr);
    return out;
}

// Adds at least the 80 byte, so input that already fills its blocks grows by a whole one: 16 bytes
// become 32. That is what makes the padding removable without doubt.
Bytes pad(Bytes b, std::size_t block = 16) {
    b.push_back(0x80);
    while (b.size() % block) b.push_back(0);
    return b;
}

// Two-key triple DES in CBC from a zero IV, no padding.
Bytes tdes(const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt) {
    return runCipher(EVP_des_ede_cbc(), key, iv, data, encrypt);
}

// Single DES as triple DES with one key three times.
Bytes singleDes(const Bytes& k, const Bytes& block, bool encrypt, bool cbc) {
    // With three equal keys the encrypt, decrypt, encrypt sequence collapses to one DES
    // encryption.
    Bytes key = k;
    append(key, k);
    append(key, k);
    return runCipher(cbc ? EVP_des_ede3_cbc() : EVP_des_ede3_ecb(), key, {}, block, encrypt);
}

// ISO/IEC 9797-1 MAC algorithm 3 with padding method 2 (the retail MAC).
Bytes retailMac(const Bytes& key, const Bytes& data) {
    // The first key half chains over the whole padded message; only the last block then goes
    // through a decryption with the second half and an encryption with the first. Padding happens
    // in here, so callers pass unpadded data.
    const Bytes k1(key.begin(), key.begin() + 8), k2(key.begin() + 8, key.begin() + 16);
    const Bytes chained = singleDes(k1, pad(data, 8), true, true);
    Bytes h(chained.end() - 8, chained.end());
    h = singleDes(k2, h, false, false);
    return singleDes(k1, h, true, false);
}

// Returns the content octets without tag and length, which callers add with tlv. An OID starting
// 0.4.0.127.0.7 gives 04 00 7F 00 07.
Bytes oidContent(const std::string& dotted) {
    ASN1_OBJECT* o = OBJ_txt2obj(dotted.c_str(), 1);
    Bytes out(OBJ_get0_data(o), OBJ_get0_data(o) + OBJ_length(o));
    ASN1_OBJECT_free(o);
    return out;
}

// Maps the parameter ids of the PACE standard to OpenSSL curves. An unknown id gives NID_undef,
// for which no group can be created, and pace then answers 6A80.
int curveNid(int id) {
    switch (id) {
        case 8: return NID_X9_62_prime192v1;
        case 9: return NID_brainpoolP192r1;
        case 10: return NID_secp224r1;
        case 11: return NID_brainpoolP224r1;
        case 12: return NID_X9_62_prime256v1;
        case 13: return NID_brainpoolP256r1;
        case 14: return NID_brainpoolP320r1;
        case 15: return NID_secp384r1;
        case 16: return NID_brainpoolP384r1;
        case 17: return NID_brainpoolP512r1;
        case 18: return NID_secp521r1;
        default: return NID_undef;
    }
}

struct DhGroup {
    Bn p, g, q;
};

DhGroup dhGroup(int id) {
    // Id 0 and 1 pick their own group; any other value gets the third.
    const char* name = id == 0 ? "dh_1024_160" : id == 1 ? "dh_2048_224" : "dh_2048_256";
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
    EVP_PKEY_paramgen_init(pctx);
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(name), 0),
                           OSSL_PARAM_END};
    EVP_PKEY_CTX_set_params(pctx, params);
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_paramgen(pctx, &pkey);
    BIGNUM *p = nullptr, *g = nullptr, *q = nullptr;
    // Given null pointers, the getter allocates new numbers, so they outlive the key freed below
    // and pass to DhGroup, which frees them.
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_FFC_P, &p);
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_FFC_G, &g);
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_FFC_Q, &q);
    EVP_PKEY_free(pkey);
    EVP_PKEY_CTX_free(pctx);
    return {Bn(p), Bn(g), Bn(q)};
}

Bytes encodePoint(const EC_GROUP* group, const EC_POINT* point) {
    Bytes out(EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, nullptr));
    EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), nullptr);
    return out;
}

// Null when the bytes are no point of the group, or the point at infinity.
Point decodePoint(const EC_GROUP* group, const Bytes& b) {
    // Peer points come from outside and meet a private scalar next. EC_POINT_oct2point refuses
    // points off the curve; infinity needs its own check because it would make the shared result
    // the same for every scalar.
    Point p(EC_POINT_new(group));
    if (b.empty() || EC_POINT_oct2point(group, p.get(), b.data(), b.size(), nullptr) != 1 ||
        EC_POINT_is_at_infinity(group, p.get())) {
        return nullptr;
    }
    return p;
}

// The 7C template children by tag (one level).
std::map<uint8_t, Bytes> children(const Bytes& data) {
    // Without a 7C tag or with a bad outer length the map is empty. Child tags are read as one
    // byte, and a repeated tag keeps its last value.
    std::map<uint8_t, Bytes> out;
    if (data.size() < 2 || data[0] != 0x7C) return out;
    std::size_t i = 1;
    // Reads a length at i and moves i past it; false when the length or the value it announces
    // runs past the data. The bytes 82 01 00 give 256.
    auto length = [&](std::size_t& n) {
        if (i >= data.size()) return false;
        n = data[i++];
        if (n == 0x81) {
            if (i >= data.size()) return false;
            n = data[i++];
        } else if (n == 0x82) {
            if (i + 1 >= data.size()) return false;
            n = (data[i] << 8) | data[i + 1];
            i += 2;
        }
        return i + n <= data.size();
    };
    std::size_t total = 0;
    if (!length(total)) return out;
    const std::size_t end = i + total;
    while (i + 1 < end) {
        const uint8_t tag = data[i++];
        std::size_t n = 0;
        // One broken child discards the ones read before it too, so pace never acts on half a
        // template.
        if (!length(n) || i + n > end) return {};
        out[tag] = Bytes(data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + n));
        i += n;
    }
    return out;
}

}  // namespace

// Holds one PACE run and the session that follows it. reset and MSE:SET AT replace it as a whole,
// so nothing of an older run carries over.
struct PaceCard::State {
    int reference = 0;
    // 0 is idle, 1 follows MSE:SET AT, 2 the encrypted nonce, 3 the mapping and 4 the exchange of
    // ephemeral keys.
    int step = 0;
    Bytes nonce;
    // ECDH.
    Group group;
    Bn mapPrivate;
    // The same curve as group but with the mapped point as its generator, so the key agreement can
    // use it like any other group.
    Group mapped;
    // DH.
    DhGroup dh;
    // The mapped generator; it takes the place of dh.g in the key agreement, while p and q stay as
    // they are.
    Bn mappedG;
    Bn ephPrivate;
    Bytes cardEphemeral;
    Bytes terminalEphemeral;
    Bytes kEnc, kMac, ssc;
    // Set by beginSession; a plain command, a wrong checksum or breakNextCommand clears it.
    bool sm = false;
    bool tdes = false;
    bool efSelected = false;
};

PaceCard::PaceCard(Config config, std::shared_ptr<IsoCard> inner)
    : m_config(std::move(config)), m_inner(std::move(inner)), m_state(std::make_unique<State>()) {
    // Without an inner card a T=1 IsoCard with one data object stands behind the front, so a
    // session has something to read.
    if (!m_inner) {
        m_inner = std::make_shared<IsoCard>(IsoCard::Protocol::T1);
        m_inner->setData(0x0101, {0x01, 0x02, 0x03});
    }
}

// Defined here because unique_ptr can destroy State only where the type is complete.
PaceCard::~PaceCard() = default;

Bytes PaceCard::atr() const {
    return m_inner->atr();
}

// Takes the command data from the short or extended form and ignores a trailing Le. A command
// without data gives true and empty data; false means Lc runs past the end.
bool PaceCard::commandData(const Bytes& apdu, Bytes& data) {
    data.clear();
    if (apdu.size() > 7 && apdu[4] == 0) {
        const std::size_t lc = (apdu[5] << 8) | apdu[6];
        if (7 + lc > apdu.size()) return false;
        data.assign(apdu.begin() + 7, apdu.begin() + 7 + static_cast<long>(lc));
    } else if (apdu.size() > 5) {
        const std::size_t lc = apdu[4];
        if (5 + lc > apdu.size()) return false;
        data.assign(apdu.begin() + 5, apdu.begin() + 5 + static_cast<long>(lc));
    }
    return true;
}

std::map<uint8_t, Bytes> PaceCard::templateChildren(const Bytes& data) {
    return children(data);
}

Bytes PaceCard::tlv(const Bytes& tag, const Bytes& value) {
    return cardemu::tlv(tag, value);
}

Bytes PaceCard::withSw(uint16_t s, Bytes data) {
    return sw(s, std::move(data));
}

void PaceCard::beginSession(const Bytes& kEnc, const Bytes& kMac) {
    m_state->kEnc = kEnc;
    m_state->kMac = kMac;
    // The last digit of the protocol OID is the cipher suite, and 1 means triple DES; pace reads
    // it the same way.
    m_state->tdes = m_config.protocol.back() == '1';
    // The counter is as long as a cipher block and starts at zero. secureMessaging raises it
    // before use, so the first command runs with 1.
    m_state->ssc.assign(m_state->tdes ? 8 : 16, 0);
    m_state->sm = true;
    ++m_established;
}

// Builds a SET with one entry for the protocol, its version 2 and the parameter id, followed by
// one entry for each announced number, which appears both as the last OID arc and as an INTEGER.
Bytes PaceCard::cardAccess(const std::string& protocol, int parameterId, const std::vector<int>& announced) {
    Bytes entries;
    append(entries, tlv({0x30}, [&] {
               Bytes v = tlv({0x06}, oidContent(protocol));
               append(v, {0x02, 0x01, 0x02});
               // Written as a one-byte INTEGER, so ids have to stay below 128 to remain positive.
               append(v, {0x02, 0x01, static_cast<uint8_t>(parameterId)});
               return v;
           }()));
    for (int ref : announced) {
        Bytes v = tlv({0x06}, oidContent("0.4.0.127.0.7.2.2.12." + std::to_string(ref)));
        append(v, tlv({0x30}, {0x02, 0x01, static_cast<uint8_t>(ref)}));
        append(entries, tlv({0x30}, v));
    }
    return tlv({0x31}, entries);
}

// Ends the session and any PACE run on both layers. The configuration with its try counters, the
// command counts and a pending breakNextCommand stay.
void PaceCard::reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state = std::make_unique<State>();
    m_inner->reset();
}

int PaceCard::plainCommands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_plain;
}

int PaceCard::establishments() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_established;
}

int PaceCard::protectedCommands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_protected;
}

// Makes the next protected command of an open session fail with 6988 and closes that session.
// Without a session the request keeps waiting, as secureMessaging checks for one first.
void PaceCard::breakNextCommand() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_breakNext = true;
}

void PaceCard::setPassword(int reference, const std::string& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_config.passwords[reference] = value;
}

Bytes PaceCard::process(const Bytes& apdu) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An exception further down becomes status 6F00, so the caller gets a card answer in that case
    // too.
    try {
        return processLocked(apdu);
    } catch (const std::exception&) {
        return sw(0x6F00);
    }
}

Bytes PaceCard::processLocked(const Bytes& apdu) {
    if (apdu.size() < 4) return sw(0x6700);
    const uint8_t cla = apdu[0];
    const uint8_t ins = apdu[1];
    // Both bits have to be set: class 0C or 8C is protected, 04 or 08 is treated as plain.
    if ((cla & 0x0C) == 0x0C) return secureMessaging(apdu);
    // A plain command ends any session.
    m_state->sm = false;
    if (ins == 0x22 || ins == 0x86) return pace(apdu);
    // Just the selection of file 011C by id is answered here; it opens the way for the reads
    // below.
    if (ins == 0xA4 && apdu.size() >= 7 && apdu[2] == 0x02 && apdu[5] == 0x01 && apdu[6] == 0x1C) {
        m_state->efSelected = true;
        return sw(0x9000);
    }
    if (ins == 0xB0 && m_state->efSelected) {
        // Rebuilt from the configuration on each read, so no file contents are stored.
        const Bytes file = cardAccess(m_config.protocol, m_config.parameterId, m_config.announced);
        // The offset is 15 bits: P1 01 and P2 20 start at byte 288.
        const std::size_t offset = (static_cast<std::size_t>(apdu[2] & 0x7F) << 8) | apdu[3];
        std::size_t le = apdu.size() == 5 ? (apdu[4] ? apdu[4] : 256) : apdu.size() == 7 ? ((apdu[5] << 8) | apdu[6]) : 256;
        // A short Le of zero has already become 256, so zero here can come only from the extended
        // form, where it means 65536.
        if (le == 0) le = 65536;
        if (offset >= file.size()) return sw(0x9000);
        const std::size_t n = std::min(le, file.size() - offset);
        return sw(0x9000, Bytes(file.begin() + static_cast<long>(offset), file.begin() + static_cast<long>(offset + n)));
    }
    // Any other plain command deselects the access file and goes to the inner card. m_plain counts
    // these and not the ones answered above.
    m_state->efSelected = false;
    ++m_plain;
    return m_inner->process(apdu);
}

// Runs one step of PACE for each call. A command that does not fit the current step falls through
// to the end, which answers 6985 and goes back to idle.
Bytes PaceCard::pace(const Bytes& apdu) {
    State& st = *m_state;
    Bytes data;
    if (!commandData(apdu, data)) return sw(0x6700);
    // Family and suite are read as single characters from the end of the OID: an ending of 2.4
    // gives family 2 and suite 4, which is ECDH with generic mapping, AES-256 and SHA-256. Both
    // arcs must therefore have one digit.
    const int family = m_config.protocol[m_config.protocol.size() - 3] - '0';
    const int cipherNumber = m_config.protocol.back() - '0';
    const bool tdesSuite = cipherNumber == 1;
    const std::size_t keyLength = cipherNumber <= 2 ? 16 : cipherNumber == 3 ? 24 : 32;
    const bool sha256 = cipherNumber > 2;
    // Even families use elliptic curves and odd ones DH; from 3 on the mapping is the integrated
    // one.
    const bool ecdh = family % 2 == 0;
    const bool integrated = family >= 3;
    // Hashes the secret with a four-byte counter and cuts the result to the key length: SHA-1
    // gives 20 bytes, of which 16 are used. Counter 1 makes the encryption key, 2 the checksum key
    // and 3 the key for the nonce.
    auto kdf = [&](const Bytes& secret, uint8_t counter) {
        Bytes in = secret;
        append(in, {0, 0, 0, counter});
        Bytes d = digest(sha256, in);
        d.resize(keyLength);
        return d;
    };
    BN_CTX* ctx = BN_CTX_new();
    // Frees the context on each of the returns below.
    std::unique_ptr<BN_CTX, CtxFree> ctxKeep(ctx);

    if (apdu[1] == 0x22) {
        // MSE:SET AT: 80 protocol, 83 password reference.
        st = State();
        // Walks over tag, length and value and takes the password reference from 83; other objects
        // are skipped by their length.
        for (std::size_t i = 0; i + 1 < data.size();) {
            const uint8_t tag = data[i];
            const std::size_t n = data[i + 1];
            if (tag == 0x83 && n == 1 && i + 2 < data.size()) st.reference = data[i + 2];
            i += 2 + n;
        }
        // An unknown reference leaves the step at 0, so no nonce is given out for it. It also
        // makes the lookup with at in the next step succeed.
        if (!m_config.passwords.count(st.reference)) return sw(0x6A88);
        st.step = 1;
        return sw(0x9000);
    }
    const auto kids = children(data);
    if (st.step == 1) {
        // Encrypted nonce under K_pi.
        const std::string& password = m_config.passwords.at(st.reference);
        Bytes pi(password.begin(), password.end());
        // Reference 1 is the MRZ password, which enters as its SHA-1 hash whatever the suite;
        // other passwords are used as their plain characters.
        if (st.reference == 1) pi = digest(false, pi);
        const Bytes kpi = kdf(pi, 3);
        if (tdesSuite && integrated) return sw(0x6A80);
        // Whole cipher blocks in each case, since the encryption below adds no padding: 8 bytes
        // for triple DES, 32 for integrated mapping with the longer AES keys, otherwise 16.
        st.nonce = random(tdesSuite ? 8 : integrated && keyLength > 16 ? 32 : 16);
        if (ecdh) {
            st.group = Group(EC_GROUP_new_by_curve_name(curveNid(m_config.parameterId)));
            if (!st.group) return sw(0x6A80);
        } else {
            st.dh = dhGroup(m_config.parameterId);
        }
        st.step = 2;
        const Bytes encrypted = tdesSuite ? tdes(kpi, {}, st.nonce, true) : aes(kpi, keyLength, {}, st.nonce, true);
        return sw(0x9000, tlv({0x7C}, tlv({0x80}, encrypted)));
    }
    if (st.step == 2 && kids.count(0x81)) {
        const Bytes& terminal = kids.at(0x81);
        Bn s = bn(st.nonce);
        Bytes answer;
        // Generic mapping: an anonymous key agreement gives H, and the new generator is s times G
        // plus H. Both sides get the same one only if they know the nonce s, and so the password.
        if (!integrated) {
            if (ecdh) {
                Bn order = bnNew();
                EC_GROUP_get_order(st.group.get(), order.get(), ctx);
                st.mapPrivate = bnNew();
                BN_rand_range(st.mapPrivate.get(), order.get());
                Point pub(EC_POINT_new(st.group.get()));
                EC_POINT_mul(st.group.get(), pub.get(), st.mapPrivate.get(), nullptr, nullptr, ctx);
                Point peer = decodePoint(st.group.get(), terminal);
                if (!peer) return sw(0x6A80);
                Point h(EC_POINT_new(st.group.get()));
                EC_POINT_mul(st.group.get(), h.get(), nullptr, peer.get(), st.mapPrivate.get(), ctx);
                Point g(EC_POINT_new(st.group.get()));
                EC_POINT_mul(st.group.get(), g.get(), s.get(), nullptr, nullptr, ctx);
                EC_POINT_add(st.group.get(), g.get(), g.get(), h.get(), ctx);
                // Only the generator changes; order and cofactor carry over. EC_POINT_mul with a
                // generator scalar on this group then multiplies the mapped point.
                st.mapped = Group(EC_GROUP_dup(st.group.get()));
                EC_GROUP_set_generator(st.mapped.get(), g.get(), order.get(), EC_GROUP_get0_cofactor(st.group.get()));
                // The public key belongs to the original generator, so it is encoded from the
                // unmapped group.
                answer = encodePoint(st.group.get(), pub.get());
            } else {
                st.mapPrivate = bnNew();
                BN_rand_range(st.mapPrivate.get(), st.dh.q.get());
                Bn pub = bnNew();
                BN_mod_exp(pub.get(), st.dh.g.get(), st.mapPrivate.get(), st.dh.p.get(), ctx);
                Bn peer = bn(terminal);
                Bn h = bnNew();
                BN_mod_exp(h.get(), peer.get(), st.mapPrivate.get(), st.dh.p.get(), ctx);
                st.mappedG = bnNew();
                // The same mapping in multiplicative form: g to the power s, times H, modulo p.
                BN_mod_exp(st.mappedG.get(), st.dh.g.get(), s.get(), st.dh.p.get(), ctx);
                BN_mod_mul(st.mappedG.get(), st.mappedG.get(), h.get(), st.dh.p.get(), ctx);
                answer = bytes(pub.get());
            }
            st.step = 3;
            return sw(0x9000, tlv({0x7C}, tlv({0x82}, answer)));
        }
        // Integrated mapping: R(s, t) with t as the first key.
        const Bytes c0 = keyLength == 16 ? hex("a668892a7c41e3ca739f40b057d85904")
                                         : hex("d463d65234124ef7897054986dca0a174e28df758cbaa03f240616414d5a1676");
        const Bytes c1 = keyLength == 16 ? hex("a4e136ac725f738b01c1f60217c188ad")
                                         : hex("54bd7255f0aaf831bec3423fcf39d69b6cbf066677d0faae5aadd99df8e53517");
        Bn p = bnNew();
        Bn a = bnNew();
        Bn b = bnNew();
        if (ecdh) {
            EC_GROUP_get_curve(st.group.get(), p.get(), a.get(), b.get(), ctx);
        } else {
            BN_copy(p.get(), st.dh.p.get());
        }
        // The terminal's nonce serves as the key and the card's nonce as the data, so the result
        // depends on both.
        Bytes k = aes(terminal, keyLength, {}, st.nonce, true);
        Bytes out;
        // Collects at least 64 bits more than p has, which keeps the reduction modulo p close to
        // uniform. For a 256-bit p and a 16-byte nonce that is 320 bits at 128 a round: three
        // rounds and 384 bits.
        for (int counter = 0; counter < BN_num_bits(p.get()) + 64; counter += static_cast<int>(8 * st.nonce.size())) {
            const Bytes next = aes(k, keyLength, {}, c0, true);
            append(out, aes(k, keyLength, {}, c1, true));
            // Replaced only after c1 has been encrypted, because both constants of a round go
            // under the same key.
            k = next;
        }
        Bn x = bn(out);
        BN_mod(x.get(), x.get(), p.get(), ctx);
        if (!ecdh) {
            Bn e = bnNew();
            Bn pm1 = bnNew();
            BN_sub(pm1.get(), p.get(), BN_value_one());
            // Raising to (p - 1) / q moves the number into the subgroup of order q, where the key
            // agreement takes place.
            BN_div(e.get(), nullptr, pm1.get(), st.dh.q.get(), ctx);
            st.mappedG = bnNew();
            BN_mod_exp(st.mappedG.get(), x.get(), e.get(), p.get(), ctx);
        } else {
            // Simplified SWU point encoding (p = 3 mod 4).
            Bn alpha = bnNew(), t2 = bnNew(), tmp = bnNew(), x2 = bnNew(), x3 = bnNew(), h2 = bnNew(), u = bnNew(),
               A = bnNew(), e = bnNew(), y = bnNew();
            BN_mod_sqr(t2.get(), x.get(), p.get(), ctx);
            BN_mod_sub(alpha.get(), p.get(), t2.get(), p.get(), ctx);           // -t^2
            Bn alpha2 = bnNew();
            BN_mod_sqr(alpha2.get(), alpha.get(), p.get(), ctx);
            Bn sum = bnNew();
            BN_mod_add(sum.get(), alpha.get(), alpha2.get(), p.get(), ctx);     // a + a^2
            Bn den = bnNew();
            BN_mod_mul(den.get(), a.get(), sum.get(), p.get(), ctx);
            BN_mod_inverse(den.get(), den.get(), p.get(), ctx);
            BN_mod_add(tmp.get(), sum.get(), BN_value_one(), p.get(), ctx);
            BN_mod_mul(tmp.get(), tmp.get(), den.get(), p.get(), ctx);
            BN_mod_mul(x2.get(), b.get(), tmp.get(), p.get(), ctx);
            BN_mod_sub(x2.get(), p.get(), x2.get(), p.get(), ctx);               // -b (1 + a + a^2) / (a (a + a^2))
            // The second candidate for the x coordinate. For p = 3 mod 4 the curve equation has a
            // root for one of the two.
            BN_mod_mul(x3.get(), alpha.get(), x2.get(), p.get(), ctx);
            BN_mod_sqr(tmp.get(), x2.get(), p.get(), ctx);
            BN_mod_add(tmp.get(), tmp.get(), a.get(), p.get(), ctx);
            BN_mod_mul(h2.get(), tmp.get(), x2.get(), p.get(), ctx);
            BN_mod_add(h2.get(), h2.get(), b.get(), p.get(), ctx);               // x2^3 + a x2 + b
            BN_mod_mul(u.get(), t2.get(), x.get(), p.get(), ctx);
            BN_mod_mul(u.get(), u.get(), h2.get(), p.get(), ctx);                // t^3 h2
            // The exponent becomes p - 1 - (p + 1) / 4, which combines the square root and the
            // inverse in one exponentiation. A squared times h2 is then 1 exactly when h2 is a
            // nonzero square. With p = 7 the exponent is 4: h2 = 2 gives A = 2 and 2 * 2 * 2 = 1,
            // while h2 = 3 gives A = 4 and 6.
            BN_add(e.get(), p.get(), BN_value_one());
            BN_rshift(e.get(), e.get(), 2);
            BN_sub(tmp.get(), p.get(), BN_value_one());
            BN_sub(tmp.get(), tmp.get(), e.get());
            BN_mod_exp(A.get(), h2.get(), tmp.get(), p.get(), ctx);
            BN_mod_sqr(tmp.get(), A.get(), p.get(), ctx);
            BN_mod_mul(tmp.get(), tmp.get(), h2.get(), p.get(), ctx);
            Point g(EC_POINT_new(st.group.get()));
            if (BN_is_one(tmp.get())) {
                // A times h2 is a root of h2: in the example with p = 7, 2 * 2 = 4, and 4 squared
                // is 2 again.
                BN_mod_mul(y.get(), A.get(), h2.get(), p.get(), ctx);
                EC_POINT_set_affine_coordinates(st.group.get(), g.get(), x2.get(), y.get(), ctx);
            } else {
                // Here A squared times h2 is -1, so A times t^3 h2 squares to -t^6 h2, which is
                // the curve equation at x3.
                BN_mod_mul(y.get(), A.get(), u.get(), p.get(), ctx);
                EC_POINT_set_affine_coordinates(st.group.get(), g.get(), x3.get(), y.get(), ctx);
            }
            // The root formula holds just for p = 3 mod 4; with another prime the result can miss
            // the curve, and the run is refused here.
            if (EC_POINT_is_on_curve(st.group.get(), g.get(), ctx) != 1) return sw(0x6A80);
            Bn order = bnNew();
            EC_GROUP_get_order(st.group.get(), order.get(), ctx);
            st.mapped = Group(EC_GROUP_dup(st.group.get()));
            EC_GROUP_set_generator(st.mapped.get(), g.get(), order.get(), EC_GROUP_get0_cofactor(st.group.get()));
        }
        st.step = 3;
        // The terminal can compute the same point from the two nonces, so there is no value to
        // send back.
        return sw(0x9000, tlv({0x7C}, {}));
    }
    if (st.step == 3 && kids.count(0x83)) {
        st.terminalEphemeral = kids.at(0x83);
        Bytes secret;
        if (ecdh) {
            Bn order = bnNew();
            EC_GROUP_get_order(st.mapped.get(), order.get(), ctx);
            st.ephPrivate = bnNew();
            BN_rand_range(st.ephPrivate.get(), order.get());
            Point pub(EC_POINT_new(st.mapped.get()));
            EC_POINT_mul(st.mapped.get(), pub.get(), st.ephPrivate.get(), nullptr, nullptr, ctx);
            st.cardEphemeral = encodePoint(st.mapped.get(), pub.get());
            // Checked on the mapped group, which has the same curve equation; only its generator
            // differs.
            Point peer = decodePoint(st.mapped.get(), st.terminalEphemeral);
            if (!peer) return sw(0x6A80);
            Point k(EC_POINT_new(st.mapped.get()));
            EC_POINT_mul(st.mapped.get(), k.get(), nullptr, peer.get(), st.ephPrivate.get(), ctx);
            Bn x = bnNew();
            EC_POINT_get_affine_coordinates(st.mapped.get(), k.get(), x.get(), nullptr, ctx);
            // The x coordinate keeps the full field width, leading zeros included, because it is
            // hashed: 521 bits give 66 bytes. A shortened value would lead to other keys than the
            // peer's.
            secret = bytes(x.get(), static_cast<std::size_t>((EC_GROUP_get_degree(st.mapped.get()) + 7) / 8));
        } else {
            st.ephPrivate = bnNew();
            BN_rand_range(st.ephPrivate.get(), st.dh.q.get());
            Bn pub = bnNew();
            BN_mod_exp(pub.get(), st.mappedG.get(), st.ephPrivate.get(), st.dh.p.get(), ctx);
            st.cardEphemeral = bytes(pub.get());
            Bn peer = bn(st.terminalEphemeral);
            Bn k = bnNew();
            BN_mod_exp(k.get(), peer.get(), st.ephPrivate.get(), st.dh.p.get(), ctx);
            // The DH secret as its minimal octets, as peers on libeac take it.
            secret = bytes(k.get());
        }
        // The keys wait in the state until the tokens have been checked; beginSession is called
        // only after that.
        st.kEnc = kdf(secret, 1);
        st.kMac = kdf(secret, 2);
        st.step = 4;
        return sw(0x9000, tlv({0x7C}, tlv({0x84}, st.cardEphemeral)));
    }
    if (st.step == 4 && kids.count(0x85)) {
        const Bytes oid = oidContent(m_config.protocol);
        // The token is a checksum over the protocol OID and one public key. Each side covers the
        // other's key: the card expects one over its own and answers with one over the terminal's,
        // so a changed key shows up on both sides.
        auto token = [&](const Bytes& key) {
            Bytes inner = tlv({0x06}, oid);
            append(inner, tlv({static_cast<uint8_t>(ecdh ? 0x86 : 0x84)}, key));
            const Bytes object = tlv({0x7F, 0x49}, inner);
            return tdesSuite ? retailMac(st.kMac, object) : cmac(st.kMac, object);
        };
        const Bytes expected = token(st.cardEphemeral);
        const Bytes& got = kids.at(0x85);
        // Reset before the comparison, so that a wrong token cannot be tried again without a new
        // MSE:SET AT and a new nonce.
        st.step = 0;
        if (got.size() != 8 || CRYPTO_memcmp(got.data(), expected.data(), 8) != 0) {
            // Passwords without a counter answer a plain 6300. With one, it drops by one and stops
            // at zero: 3 gives 63C2. The report is capped at 15 because it has one hex digit.
            const auto counter = m_config.tries.find(st.reference);
            if (counter == m_config.tries.end()) return sw(0x6300);
            if (counter->second > 0) --counter->second;
            return sw(static_cast<uint16_t>(0x63C0 | std::min(counter->second, 15)));
        }
        beginSession(st.kEnc, st.kMac);
        return sw(0x9000, tlv({0x7C}, tlv({0x86}, token(st.terminalEphemeral))));
    }
    st.step = 0;
    return sw(0x6985);
}

// Checks and decrypts one protected command, passes it to the inner card as a plain one and wraps
// the answer. The counter moves once for the command and once for the response, so both sides have
// to count in step.
Bytes PaceCard::secureMessaging(const Bytes& apdu) {
    State& st = *m_state;
    if (!st.sm) return sw(0x6988);
    if (m_breakNext) {
        m_breakNext = false;
        st.sm = false;
        return sw(0x6988);
    }
    // Adds one to a big-endian number and carries to the left: 00 FF becomes 01 00.
    auto inc = [](Bytes& c) {
        for (auto it = c.rbegin(); it != c.rend(); ++it)
            if (++*it != 0) break;
    };
    const std::size_t keyLength = st.kEnc.size();
    // Short or extended: header, Lc, data, Le.
    std::size_t lc = 0, offset = 5;
    if (apdu.size() > 5 && apdu[4] == 0 && apdu.size() >= 7) {
        lc = (apdu[5] << 8) | apdu[6];
        offset = 7;
    } else if (apdu.size() > 5) {
        lc = apdu[4];
    }
    if (offset + lc > apdu.size()) return sw(0x6700);
    const Bytes data(apdu.begin() + static_cast<long>(offset), apdu.begin() + static_cast<long>(offset + lc));
    Bytes do87, do97, mac;
    for (std::size_t i = 0; i + 1 < data.size();) {
        const uint8_t tag = data[i];
        std::size_t n = data[i + 1], h = 2;
        if (n == 0x81) {
            n = data[i + 2];
            h = 3;
        } else if (n == 0x82) {
            n = (data[i + 2] << 8) | data[i + 3];
            h = 4;
        }
        if (i + h + n > data.size()) return sw(0x6988);
        const Bytes whole(data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + h + n));
        // Kept with tag and length because the checksum covers the whole object; of 8E just the
        // value is needed.
        if (tag == 0x87 || tag == 0x85) do87 = whole;
        if (tag == 0x97) do97 = whole;
        if (tag == 0x8E) mac = Bytes(whole.begin() + static_cast<long>(h), whole.end());
        i += h + n;
    }
    const std::size_t block = st.tdes ? 8 : 16;
    // Triple DES ignores the given vector and starts from zeros, while AES uses the one derived
    // from the counter.
    auto crypt = [&](const Bytes& iv, const Bytes& in, bool encrypt) {
        return st.tdes ? tdes(st.kEnc, {}, in, encrypt) : aes(st.kEnc, keyLength, iv, in, encrypt);
    };
    auto checksum = [&](const Bytes& in) {
        // retailMac pads by itself, cmac gets its input padded here; padding in both places would
        // change the triple DES checksum.
        return st.tdes ? retailMac(st.kMac, in) : cmac(st.kMac, pad(in));
    };
    // Raised before the checksum is built: the first command uses 1, its response 2 and the second
    // command 3. A recorded command sent again therefore no longer matches.
    inc(st.ssc);
    Bytes header = {apdu[0], apdu[1], apdu[2], apdu[3]};
    Bytes macInput = st.ssc;
    // The header is padded to a block of its own before the objects follow, always in the order 87
    // or 85, then 97, however they arrived.
    append(macInput, pad(header, block));
    append(macInput, do87);
    append(macInput, do97);
    const Bytes expected = checksum(macInput);
    // Verified before anything is decrypted or passed on. A mismatch ends the session, and the
    // terminal has to run PACE again.
    if (mac.size() != 8 || CRYPTO_memcmp(mac.data(), expected.data(), 8) != 0) {
        st.sm = false;
        return sw(0x6988);
    }
    ++m_protected;
    // The AES vector is the encrypted counter, so it differs between a command and its response.
    const Bytes iv = st.tdes ? Bytes() : aes(st.kEnc, keyLength, {}, st.ssc, true);
    // The inner card gets the class without the two protection bits: 0C becomes 00.
    Bytes plain = {static_cast<uint8_t>(apdu[0] & ~0x0C), apdu[1], apdu[2], apdu[3]};
    if (!do87.empty()) {
        // Skips tag and length, and for 87 also the padding indicator, which 85 does not have.
        // With 87 11 01 the cryptogram starts at the fourth byte.
        const std::size_t skip = do87[1] < 0x80 ? 2 : do87[1] == 0x81 ? 3 : 4;
        Bytes cryptogram(do87.begin() + static_cast<long>(skip + (do87[0] == 0x87 ? 1 : 0)), do87.end());
        Bytes clear = crypt(iv, cryptogram, false);
        while (!clear.empty() && clear.back() == 0) clear.pop_back();
        // The zeros are already gone, so the 80 marker has to be last. It shields zeros of the
        // data itself: 11 00 80 00 00 gives 11 00.
        if (clear.empty() || clear.back() != 0x80) return sw(0x6988);
        clear.pop_back();
        plain.push_back(static_cast<uint8_t>(clear.size()));
        append(plain, clear);
    }
    if (do97.size() >= 3) plain.push_back(do97.back());
    const Bytes answer = m_inner->process(plain);
    // Counts on the inner answer ending in a two-byte status, even when it has no data.
    const Bytes rdata(answer.begin(), answer.end() - 2);
    inc(st.ssc);
    Bytes body;
    // An answer without data gets no 87 object, just the status and the checksum.
    if (!rdata.empty()) {
        const Bytes riv = st.tdes ? Bytes() : aes(st.kEnc, keyLength, {}, st.ssc, true);
        // The padding indicator 01 stands in clear text before the cryptogram.
        Bytes v = {0x01};
        append(v, crypt(riv, pad(rdata, block), true));
        body = tlv({0x87}, v);
    }
    // The inner status travels inside the checksum; the outer one is 9000 even when the inner
    // command failed.
    const Bytes do99 = {0x99, 0x02, answer[answer.size() - 2], answer.back()};
    append(body, do99);
    // Copied before the 8E header is appended, as the checksum covers the counter and the objects
    // ahead of it but not its own tag.
    Bytes rmacInput = st.ssc;
    append(rmacInput, body);
    append(body, {0x8E, 0x08});
    append(body, checksum(rmacInput));
    return sw(0x9000, body);
}

}  // namespace cardemu
