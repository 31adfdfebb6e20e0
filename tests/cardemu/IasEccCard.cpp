/*
 * Answers APDUs as an IAS-ECC card by laying security data objects, access rules and administrator
 * authentication over FileSystemCard. Control enters at execute: the notary and administration
 * handlers get the command first when configured, then a switch on the instruction byte answers
 * it, refuses it or passes it to the base card. Objects sit in m_sdos by class and identifier.
 * PINs and finished private keys are also registered with the base card under 0x80 | id, so its
 * VERIFY and key operations do the actual work. MSE SET leaves key references in
 * m_environmentKeys, which later signing, deciphering and authentication commands consult. Public
 * accessors take m_mutex, while helpers reached from execute run with it held.
 */
#include "cardemu/IasEccCard.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace cardemu {

namespace {

// "CORVEX IAS-ECC " as historical bytes.
const Bytes kHistorical = {0x43, 0x4F, 0x52, 0x56, 0x45, 0x58, 0x20, 0x49,
                           0x41, 0x53, 0x2D, 0x45, 0x43, 0x43, 0x20};

void put(Bytes& out, uint32_t tag, const Bytes& value) {
    FileSystemCard::appendTlv(out, tag, value);
}

Bytes wrap(uint32_t tag, const Bytes& value) {
    Bytes out;
    put(out, tag, value);
    return out;
}

// The elements of a value: tag -> value; false when malformed or a tag repeats.
bool elements(const Bytes& b, std::map<uint32_t, Bytes>& out) {
    // An empty value gives true and no elements. The map must come in empty, since a tag already
    // present counts as a repeat, and on failure it keeps what was read so far.
    for (std::size_t at = 0; at < b.size();) {
        uint32_t t;
        std::size_t v, n;
        if (!FileSystemCard::nextTlv(b, at, t, v, n) || out.count(t)) return false;
        out[t] =
            Bytes(b.begin() + static_cast<std::ptrdiff_t>(v), b.begin() + static_cast<std::ptrdiff_t>(v + n));
        at = v + n;
    }
    return true;
}

// The one element of b: its tag and value.
bool single(const Bytes& b, uint32_t& tag, Bytes& value) {
    std::size_t v, n;
    // Trailing bytes are refused as well, so a caller that peels nested templates knows that each
    // layer is filled exactly.
    if (!FileSystemCard::nextTlv(b, 0, tag, v, n) || v + n != b.size()) return false;
    value.assign(b.begin() + static_cast<std::ptrdiff_t>(v), b.end());
    return true;
}

using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
Bn bn(const Bytes& b) {
    // Reads big-endian bytes; an empty value becomes zero.
    return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr), BN_free);
}
Bn bnNew() {
    return Bn(BN_new(), BN_free);
}
Bytes bytesOf(const BIGNUM* v) {
    // The shortest big-endian form: leading zeros are lost and zero itself gives no bytes. Values
    // that need a fixed width have to be padded separately, as ecPublic does.
    Bytes out(static_cast<std::size_t>(BN_num_bytes(v)));
    BN_bn2bin(v, out.data());
    return out;
}

// The builder stays the caller's to free; parameters and context are freed here on every path.
// Null comes back when OpenSSL refuses the parameters.
PKey fromParams(const char* type, OSSL_PARAM_BLD* bld, int selection) {
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    EVP_PKEY* key = nullptr;
    if (ctx && params && EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &key, selection, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    return key ? PKey(key, EVP_PKEY_free) : nullptr;
}

// An RSA key from its CRT components; e from the public part when known, else from dp.
PKey rsaFromComponents(const Bytes& pb, const Bytes& qb, const Bytes& dpb, const Bytes& dqb,
                       const Bytes& qinvb, const Bytes& eb) {
    BN_CTX* ctx = BN_CTX_new();
    auto p = bn(pb), q = bn(qb), dp = bn(dpb), dq = bn(dqb), qinv = bn(qinvb);
    auto n = bnNew(), e = bnNew(), d = bnNew(), p1 = bnNew(), q1 = bnNew(), g = bnNew(), lambda = bnNew();
    // Rebuilds n and d, which the card never receives. Lambda is the least common multiple of p-1
    // and q-1: with p = 11 and q = 7 that is 10 * 6 / 2 = 30, and e = 7 then gives d = 13, since 7
    // * 13 = 91 = 3 * 30 + 1.
    BN_mul(n.get(), p.get(), q.get(), ctx);
    BN_sub(p1.get(), p.get(), BN_value_one());
    BN_sub(q1.get(), q.get(), BN_value_one());
    BN_gcd(g.get(), p1.get(), q1.get(), ctx);
    BN_mul(lambda.get(), p1.get(), q1.get(), ctx);
    BN_div(lambda.get(), nullptr, lambda.get(), g.get(), ctx);
    // dp is the inverse of e modulo p-1, so inverting it again yields e as long as e is smaller
    // than p-1: with p = 11 and dp = 3 the result is 7. Components without an inverse end in a
    // null key.
    bool ok = true;
    if (!eb.empty())
        BN_bin2bn(eb.data(), static_cast<int>(eb.size()), e.get());
    else
        ok = BN_mod_inverse(e.get(), dp.get(), p1.get(), ctx) != nullptr;
    ok = ok && BN_mod_inverse(d.get(), e.get(), lambda.get(), ctx) != nullptr;
    PKey key;
    if (ok) {
        // The builder refers to the pushed numbers until fromParams converts them, so they must
        // outlive that call.
        OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n.get());
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e.get());
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d.get());
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, p.get());
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, q.get());
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get());
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get());
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get());
        key = fromParams("RSA", bld, EVP_PKEY_KEYPAIR);
        OSSL_PARAM_BLD_free(bld);
    }
    BN_CTX_free(ctx);
    return key;
}

const char* const kCurves[] = {"prime256v1", "secp384r1", "secp521r1", "brainpoolP256r1", "brainpoolP384r1"};

// The named curve of a field prime and base point; null when none of the card's curves.
const char* curveOf(const Bytes& prime, const Bytes& generator) {
    // Prime and base point must both match byte for byte. The prime is expected without leading
    // zeros and the point uncompressed (04, x, y), so a compressed generator finds no curve. A
    // curve that this OpenSSL build lacks is passed over.
    for (const char* name : kCurves) {
        EC_GROUP* group = EC_GROUP_new_by_curve_name(OBJ_sn2nid(name));
        if (!group) continue;
        auto p = bnNew(), a = bnNew(), b = bnNew();
        EC_GROUP_get_curve(group, p.get(), a.get(), b.get(), nullptr);
        unsigned char* g = nullptr;
        const std::size_t gn = EC_POINT_point2buf(group, EC_GROUP_get0_generator(group),
                                                  POINT_CONVERSION_UNCOMPRESSED, &g, nullptr);
        const bool match = bytesOf(p.get()) == prime && Bytes(g, g + gn) == generator;
        OPENSSL_free(g);
        EC_GROUP_free(group);
        if (match) return name;
    }
    return nullptr;
}

PKey ecFromPrivate(const char* curve, const Bytes& d) {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(OBJ_sn2nid(curve));
    auto priv = bn(d);
    EC_POINT* pub = EC_POINT_new(group);
    // The card gets only the private scalar, while the key pair needs its point too, so the point
    // is computed as scalar times generator.
    EC_POINT_mul(group, pub, priv.get(), nullptr, nullptr, nullptr);
    unsigned char* q = nullptr;
    const std::size_t qn = EC_POINT_point2buf(group, pub, POINT_CONVERSION_UNCOMPRESSED, &q, nullptr);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, curve, 0);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, priv.get());
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, q, qn);
    PKey key = fromParams("EC", bld, EVP_PKEY_KEYPAIR);
    // Builder, point buffer and group are released after fromParams, because the builder holds the
    // point by reference until then.
    OSSL_PARAM_BLD_free(bld);
    OPENSSL_free(q);
    EC_POINT_free(pub);
    EC_GROUP_free(group);
    return key;
}

Bytes bnParam(const PKey& key, const char* name) {
    // OpenSSL allocates the number because v starts as null, so it is freed here. A key without
    // that parameter gives an empty value.
    BIGNUM* v = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), name, &v) != 1) return {};
    Bytes out = bytesOf(v);
    BN_free(v);
    return out;
}

// The EC domain of a key as the components 81 to 87 (without 86) and its public point 86.
void ecPublic(const PKey& key, std::map<uint32_t, Bytes>& out) {
    char name[64] = {};
    std::size_t len = 0;
    EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &len);
    EC_GROUP* group = EC_GROUP_new_by_curve_name(OBJ_sn2nid(name));
    auto p = bnNew(), a = bnNew(), b = bnNew();
    EC_GROUP_get_curve(group, p.get(), a.get(), b.get(), nullptr);
    const std::size_t size = static_cast<std::size_t>(BN_num_bytes(p.get()));
    // Coefficients are padded to the field size, while prime, order and cofactor keep their
    // shortest form. On P-521 the coefficient b starts with a zero byte and would otherwise come
    // out with 65 bytes instead of 66.
    auto padded = [&](const BIGNUM* v) {
        Bytes o(size);
        BN_bn2binpad(v, o.data(), static_cast<int>(size));
        return o;
    };
    unsigned char* g = nullptr;
    const std::size_t gn =
        EC_POINT_point2buf(group, EC_GROUP_get0_generator(group), POINT_CONVERSION_UNCOMPRESSED, &g, nullptr);
    out[0x81] = bytesOf(p.get());
    out[0x82] = padded(a.get());
    out[0x83] = padded(b.get());
    out[0x84] = Bytes(g, g + gn);
    out[0x85] = bytesOf(EC_GROUP_get0_order(group));
    out[0x87] = bytesOf(EC_GROUP_get0_cofactor(group));
    OPENSSL_free(g);
    // Large enough for the longest uncompressed point of the card's curves, 1 + 2 * 66 = 133 bytes
    // on P-521; the real length is cut to afterwards.
    Bytes q(256);
    std::size_t qn = 0;
    EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, q.data(), q.size(), &qn);
    q.resize(qn);
    out[0x86] = q;
    EC_GROUP_free(group);
}

// The class byte in the tag of a PIN object, BF 81 id. It is unrelated to PIN reference 0x81,
// which is 0x80 | id for PIN 1 and merely has the same value.
constexpr uint8_t kPinClass = 0x81;

}  // namespace

// Needs kHistorical to be constructed already, which holds because that constant is defined
// earlier in the same source file.
const Bytes IasEccCard::kAtr = IsoCard::atrT1(kHistorical);
const Bytes IasEccCard::kAppletAid = {0xA0, 0x00, 0x00, 0x00, 0x77, 0x01, 0x08, 0x00,
                                      0x07, 0x00, 0x00, 0xFE, 0x00, 0x00, 0x01, 0x00};

IasEccCard::IasEccCard(Protocol protocol, const Bytes& applet, bool appletVersion) : FileSystemCard(protocol) {
    nameMf(applet);
    // Applet version 1.05 in the five-byte layout.
    if (appletVersion) putObject(0xDF66, {0x00, 0x00, 0x00, 0x0B, 0x05});
}

std::shared_ptr<IasEccCard> IasEccCard::personalised(Protocol protocol) {
    auto card = std::make_shared<IasEccCard>(protocol);
    const std::string puk = kPuk, pin = kUserPin;
    // The PUK has identifier 2, hence reference 0x82, and that is the reference the user PIN names
    // as the one that resets it. The numbers before the tries, 2 and 1, are the security
    // environments that access rules use to name these PINs.
    card->addPinSdo(0x02, Bytes(puk.begin(), puk.end()), 2, 5);
    card->addPinSdo(0x01, Bytes(pin.begin(), pin.end()), 1, 3, 0x82);
    card->addDf({}, 0x5000);
    // Files are created in DF 5000 after the user PIN; the DF is deleted by nobody.
    std::lock_guard<std::mutex> lock(card->m_mutex);
    // Access mode 42 sets bits 40 (delete) and 02 (create EF), followed by one condition for each
    // in that order: FF refuses deletion, 11 asks for the PIN of environment 1, the user PIN. The
    // lock is taken only here because addPinSdo locks the same non-recursive mutex itself.
    card->m_fileRules[{0x5000}] = {0x42, 0xFF, 0x11};
    return card;
}

void IasEccCard::reset() {
    FileSystemCard::reset();
    std::lock_guard<std::mutex> lock(m_mutex);
    // A reset ends both authentications and forgets the selected keys. Objects, file rules and
    // PINs waiting for their value are left as they are here.
    m_environmentKeys.clear();
    m_adminAuthenticated = false;
    m_soKeyAuthenticated = false;
}

void IasEccCard::addPinSdo(uint8_t id, const Bytes& value, uint8_t se, int maxTries, uint8_t resetBy) {
    // The base card holds the value and the retry counter; the object only describes the PIN. With
    // id 1 and environment 1, m_environmentPins[1] becomes 0x81, which is what granted looks up
    // for condition 11.
    addPin(static_cast<uint8_t>(0x80 | id), value, maxTries, resetBy);
    std::lock_guard<std::mutex> lock(m_mutex);
    Sdo s;
    s.cls = kPinClass;
    s.id = id;
    s.length = 8;
    m_sdos[sdoTag(kPinClass, id)] = s;
    m_environmentPins[se] = static_cast<uint8_t>(0x80 | id);
}

const Bytes IasEccCard::kManagerAid = {0xA0, 0x00, 0x00, 0x09, 0x5E, 0x01, 0x08, 0x00,
                                       0x07, 0x00, 0x00, 0xFE, 0x00, 0x00, 0x01, 0x00};
// A test key only: no card of the field has it.
const Bytes IasEccCard::kTestAdminKey = {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B,
                                         0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57};

namespace {

// The card's own copy of the derivation blocks it shares with the manager.
const Bytes kEncDerivation = {0x00, 0x00, 0x00, 0x01, 0x45, 0x4E, 0x43, 0x00};
// Eight bytes like the block above: joined with eight serial bytes it fills two cipher blocks, so
// each derived key has 16 bytes.
const Bytes kMacDerivation = {0x00, 0x00, 0x00, 0x02, 0x4D, 0x41, 0x43, 0x00};

// Encrypts with a zero IV and no padding, so the data must be a multiple of eight bytes and the
// result has the same length. The key must have the length the cipher reads: 24 bytes for ede3, 16
// for ede.
Bytes cbc(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& data) {
    Bytes out(data.size() + 16);
    int n = 0, last = 0;
    const unsigned char iv[8] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &last);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + last));
    return out;
}

Bytes join(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// ISO/IEC 9797-1 MAC algorithm 3, padding method 2: single-DES CBC (the key K1 three times)
// over all blocks, then D_K2 and E_K1 on the last chaining value.
Bytes retailMac(const Bytes& key16, Bytes data) {
    // The 80 byte is added even to data that already ends on a block boundary: a 16-byte
    // cryptogram is authenticated as 24 bytes.
    data.push_back(0x80);
    while (data.size() % 8) data.push_back(0x00);
    const Bytes k1(key16.begin(), key16.begin() + 8), k2(key16.begin() + 8, key16.end());
    // With the same key three times, the decryption in the middle cancels the first encryption and
    // single DES remains. The last block of the output is the chaining value.
    const Bytes single = cbc(EVP_des_ede3_cbc(), join(join(k1, k1), k1), data);
    const Bytes h(single.end() - 8, single.end());
    Bytes out(16);
    int n = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, join(join(k2, k2), k2).data(), nullptr);
    // With padding on, OpenSSL would hold back the last block until the final call; switched off,
    // the update yields all eight bytes at once.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_DecryptUpdate(ctx, out.data(), &n, h.data(), 8);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(8);
    // On a single block with a zero IV, CBC equals the plain block encryption that the last step
    // asks for.
    return cbc(EVP_des_ede3_cbc(), join(join(k1, k1), k1), out);
}

}  // namespace

std::shared_ptr<IasEccCard> IasEccCard::administered(const Bytes& policyRecord, Protocol protocol) {
    auto card = withPkcs15(kManagerAid, "Corvex IAS-ECC", {}, false, protocol);
    // An empty record stands for 17 zero bytes, and a shorter one is padded to that size by the
    // base card.
    card->addEf({}, 0x1001, policyRecord.empty() ? Bytes(17, 0) : policyRecord, 17);
    // The serial is read from file D003, so that file must exist by now. Without content there,
    // authenticationFor has no serial to work with and returns nothing.
    card->setAdministration(kTestAdminKey, card->content({0xD003}));
    return card;
}

void IasEccCard::setAdministration(const Bytes& key, const Bytes& serial) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A non-empty key is what switches adminAnswer on in execute.
    m_adminKey = key;
    m_serial = serial;
    m_adminAuthenticated = false;
}

bool IasEccCard::adminAuthenticated() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_adminAuthenticated;
}

Bytes IasEccCard::expectedAuthentication() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Follows the same choice of scheme as EXTERNAL AUTHENTICATE in adminAnswer, so the result
    // fits the key last set for template A4 and the latest challenge. A later GET CHALLENGE or MSE
    // SET can change it.
    auto key = m_environmentKeys.find(0xA4);
    if (key != m_environmentKeys.end() && key->second == kSoKeyReference) return soKeyResponse(currentChallenge());
    return authenticationFor(currentChallenge());
}

Bytes IasEccCard::soKeyResponse(const Bytes& challenge) const {
    // The SO key scheme encrypts the eight challenge bytes directly under the administration key.
    // An empty result means that no authentication is possible, and callers must not take it for a
    // match.
    if (m_adminKey.size() != 24 || challenge.size() != 8) return {};
    return cbc(EVP_des_ede3_cbc(), m_adminKey, challenge);
}

Bytes IasEccCard::authenticationFor(const Bytes& challenge) const {
    // At least ten serial bytes are required although only the last eight enter the computation.
    if (m_adminKey.size() != 24 || m_serial.size() < 10 || challenge.size() != 8) return {};
    const Bytes serial(m_serial.end() - 8, m_serial.end());
    // Encryption and MAC keys are derived from the administration key and the serial, so the
    // answer is bound to this card. Challenge and serial give a 16-byte cryptogram, and the 8-byte
    // MAC over it makes 24 bytes in total.
    const Bytes encKey = cbc(EVP_des_ede3_cbc(), m_adminKey, join(kEncDerivation, serial));
    const Bytes macKey = cbc(EVP_des_ede3_cbc(), m_adminKey, join(kMacDerivation, serial));
    const Bytes cryptogram = cbc(EVP_des_ede_cbc(), encKey, join(challenge, serial));
    return join(cryptogram, retailMac(macKey, cryptogram));
}

// An empty return means the command is not handled here and execute goes on with it. This is
// unambiguous because a real answer holds at least the two status bytes.
Bytes IasEccCard::adminAnswer(const Command& c) {
    if (c.ins == 0xA4 && c.p1 == 0x04 && c.data == kManagerAid) {
        // The MF of a card made under the manager's name answers it itself.
        if (const Bytes named = FileSystemCard::execute(c); named != sw(0x6A82)) return named;
        // 6A82 says that no DF carries the manager's name, so the same SELECT is repeated with the
        // applet's own name.
        Command alias = c;
        alias.data = kAppletAid;
        return FileSystemCard::execute(alias);
    }
    if (c.ins == 0xA4 && c.p1 == 0x01 && c.data.size() == 2) {
        // IAS applets select EFs (and the MF) with P1 01 as well.
        Command any = c;
        // The command first runs as it came, so a child DF wins. On 6A82 it is repeated with P1 00
        // for 3F00 and P1 02 for other identifiers: 1001, an EF, is found on the second attempt.
        any.p1 = (c.data[0] == 0x3F && c.data[1] == 0x00) ? 0x00 : 0x02;
        Bytes answer = FileSystemCard::execute(c);
        return answer == sw(0x6A82) ? FileSystemCard::execute(any) : answer;
    }
    if (c.ins == 0x82 && c.p1 == 0x00 && c.p2 == 0x00) {
        // The key set for template A4 decides which scheme is checked and which flag it changes.
        // With no such key the administrator check below fails.
        auto key = m_environmentKeys.find(0xA4);
        if (key != m_environmentKeys.end() && key->second == kSoKeyReference) {
            const Bytes expected = soKeyResponse(currentChallenge());
            // The flag is overwritten either way, so a wrong answer also ends an earlier
            // authentication. Equal lengths must be established first, because CRYPTO_memcmp reads
            // expected.size() bytes from both sides, and an empty expectation must not match an
            // empty command.
            m_soKeyAuthenticated = !expected.empty() && c.data.size() == expected.size() &&
                                   CRYPTO_memcmp(c.data.data(), expected.data(), expected.size()) == 0;
            return sw(m_soKeyAuthenticated ? 0x9000 : 0x6300);
        }
        const Bytes expected = authenticationFor(currentChallenge());
        // Key reference 1E selects the scheme with derived keys; any other reference that reaches
        // this point is refused whatever the data.
        m_adminAuthenticated = key != m_environmentKeys.end() && key->second == 0x1E && !expected.empty() &&
                               c.data.size() == expected.size() &&
                               CRYPTO_memcmp(c.data.data(), expected.data(), expected.size()) == 0;
        return sw(m_adminAuthenticated ? 0x9000 : 0x6300);
    }
    if (c.ins == 0x2C && c.p1 == 0x02 && c.p2 == 0x81 && m_soKeyAuthenticated) {
        // The user PIN takes a new value after the SO key's authentication.
        PinState state;
        // The current state is read first to carry the PIN's own maximum of tries over to the new
        // value.
        if (c.data.empty() || !pinState(0x81, false, state)) return sw(0x6A80);
        setPinLocked(0x81, c.data, state.maxTries, 0x82);
        // One authentication pays for one reset; the next needs a new one. Without it the command
        // falls through to the base card's RESET RETRY COUNTER.
        m_soKeyAuthenticated = false;
        return sw(0x9000);
    }
    // Goes by the last identifier of the current path, so a file 1001 in any DF is covered.
    // Updating it takes the administrator, on top of the file rules that execute checks later.
    if (c.ins == 0xD6 && !currentPath().empty() && currentPath().back() == 0x1001 && !m_adminAuthenticated)
        return sw(0x6982);
    if (c.ins == 0xDB && c.p1 == 0x3F && c.p2 == 0xFF && c.data.size() > 5 && c.data[0] == 0x70) {
        uint32_t t;
        Bytes outer, value;
        // Objects of other classes, and data that does not parse, go back to execute and from
        // there to putDataSdo.
        if (!single(c.data, t, outer) || outer.size() < 4 || outer[0] != 0xBF || outer[1] != kPinClass) return {};
        if (!m_adminAuthenticated) return sw(0x6982);
        const uint8_t id = outer[2];
        // 70 04 BF 81 03 00 deletes PIN object 3: both the object and the base card's PIN 0x83
        // have to go.
        if (outer.size() == 4 && outer[3] == 0x00) {  // deletion
            if (!sdo(kPinClass, id)) return sw(0x6A88);
            m_sdos.erase(sdoTag(kPinClass, id));
            removePinLocked(static_cast<uint8_t>(0x80 | id));
            return sw(0x9000);
        }
        if (!single(outer, t, value)) return sw(0x6A80);
        return putPinSdo(id, value);
    }
    return {};
}

Bytes IasEccCard::putPinSdo(uint8_t id, const Bytes& value) {
    // A PIN object arrives in two commands: A0 creates it and remembers its tries, then 7F41
    // brings the value. The pending entry ties them together, so a value without a preceding
    // creation, or a second value, answers 6A88.
    uint32_t inner;
    Bytes content;
    if (!single(value, inner, content)) return sw(0x6A80);
    std::map<uint32_t, Bytes> items;
    if (!elements(content, items)) return sw(0x6A80);
    if (inner == 0xA0) {
        if (sdo(kPinClass, id)) return sw(0x6A89);
        if (!items.count(0x9A) || items[0x9A].size() != 1 || !items.count(0xA1)) return sw(0x6A80);
        Sdo s;
        s.cls = kPinClass;
        s.id = id;
        s.length = 8;
        s.a0 = content;
        m_sdos[sdoTag(kPinClass, id)] = s;
        m_pendingPinTries[id] = items[0x9A][0];
        return sw(0x9000);
    }
    if (inner != 0x7F41) return sw(0x6A80);
    auto pending = m_pendingPinTries.find(id);
    if (pending == m_pendingPinTries.end() || !items.count(0x82) || !items.count(0x80)) return sw(0x6A88);
    Bytes pin = items[0x82];
    // Tag 80 states the length of the value as sent, filler included, so it is compared before the
    // filler is removed.
    if (items[0x80].size() != 1 || pin.size() != items[0x80][0]) return sw(0x6A80);
    while (!pin.empty() && pin.back() == 0xFF) pin.pop_back();
    // Filler is stripped and then renewed up to the card's block size, which gives one stored form
    // for both ways of sending. With a block of 8, 31 32 33 34 is stored with four FF bytes
    // whether or not they were sent.
    if (pin.size() < m_pinBlock) pin.resize(m_pinBlock, 0xFF);
    // PIN 1 can be reset by the PUK, reference 0x82; other PINs get no resetting reference.
    setPinLocked(static_cast<uint8_t>(0x80 | id), pin, pending->second, id == 0x01 ? 0x82 : 0);
    m_pendingPinTries.erase(pending);
    return sw(0x9000);
}

void IasEccCard::setExtendedLength(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Two switches must agree: execute of this class checks the first, the base card checks the
    // second.
    m_extendedLength = on;
    behaviour().extendedLength = on;
}

bool IasEccCard::hasSdo(uint8_t cls, uint8_t id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sdos.count(sdoTag(cls, id)) != 0;
}

Bytes IasEccCard::sdoRules(uint8_t cls, uint8_t id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sdos.find(sdoTag(cls, id));
    return it == m_sdos.end() ? Bytes{} : it->second.rules;
}

PKey IasEccCard::keyOf(uint8_t id) const {
    // No lock here, since the two-argument overload takes it on each call and the mutex is not
    // recursive. An RSA key wins when both classes hold a key under this identifier.
    const PKey rsa = keyOf(id, false);
    return rsa ? rsa : keyOf(id, true);
}

PKey IasEccCard::keyOf(uint8_t id, bool ec) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint8_t cls = ec ? 0x92 : 0x90;
    auto it = m_sdos.find(sdoTag(cls, id));
    return it != m_sdos.end() ? it->second.key : nullptr;
}

Bytes IasEccCard::fileRules(const FilePath& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_fileRules.find(path);
    return it == m_fileRules.end() ? Bytes{} : it->second;
}

void IasEccCard::setFileRules(const FilePath& path, const Bytes& rules) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fileRules[path] = rules;
}

IasEccCard::Sdo* IasEccCard::sdo(uint8_t cls, uint8_t id) {
    // The pointer leads into m_sdos and dies with the entry, so it must not be used after an
    // erase. Callers hold the lock.
    auto it = m_sdos.find(sdoTag(cls, id));
    return it == m_sdos.end() ? nullptr : &it->second;
}

// Takes a security condition byte, unlike the base class function of the same name, which takes a
// PIN reference. 00 is free and FF refused; otherwise bit 10, user authentication, must be set and
// the low half names the environment. Condition 11 thus needs the PIN of environment 1 verified,
// and an environment without a PIN grants nothing.
bool IasEccCard::granted(uint8_t sc) const {
    if (sc == 0x00) return true;
    if (sc == 0xFF || !(sc & 0x10)) return false;
    // The PUK's environment also names the SO key: either one opens it.
    if ((sc & 0x0F) == kSoKeyEnvironment && m_soKeyAuthenticated) return true;
    auto it = m_environmentPins.find(static_cast<uint8_t>(sc & 0x0F));
    if (it == m_environmentPins.end()) return false;
    PinState state;
    return pinState(it->second, false, state) && state.verified;
}

uint8_t IasEccCard::maskOf(uint8_t cls) {
    // Access mode bits that carry a condition byte for the class, in the form allows takes as its
    // mask. Bits outside the mask have no condition byte in the rules.
    if (cls == 0xA0) return 0x6B;
    if (cls == 0xA2) return 0x4B;
    return 0x7B;
}

// Rules are groups of an access mode byte and one condition for each set bit in the mask, highest
// bit first. In 42 FF 11, bit 40 has FF and bit 02 has 11. Empty rules allow everything, but a bit
// that non-empty rules do not mention is refused. Several groups act as alternatives: one granted
// condition is enough.
bool IasEccCard::allows(const Bytes& rules, uint8_t mask, uint8_t bit) const {
    if (rules.empty()) return true;
    for (std::size_t at = 0; at < rules.size();) {
        const uint8_t am = rules[at++];
        for (int b = 0x40; b > 0; b >>= 1) {
            if (!(mask & b) || !(am & b)) continue;
            if (at >= rules.size()) return false;  // a broken rule allows nothing
            // The condition is consumed even when its bit is not the one asked for; otherwise the
            // following conditions would shift to the wrong bits.
            const uint8_t sc = rules[at++];
            if (b == bit && granted(sc)) return true;
        }
    }
    return false;
}

bool IasEccCard::fileAllows(const FilePath& path, uint8_t bit, bool directory) const {
    // The mask must fit the kind of file. Rules 06 11 FF mean 11 for bit 04 and FF for bit 02 on a
    // directory, but read with the EF mask 7B they would give 11 to bit 02. A path without an
    // entry is open here.
    auto it = m_fileRules.find(path);
    // A DF's access mode byte has CREATE DF (bit 3) besides CREATE EF.
    return it == m_fileRules.end() || allows(it->second, directory ? 0x7F : 0x7B, bit);
}

int IasEccCard::verifyCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_verifies;
}

void IasEccCard::failComponentWriteAfter(int writes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counts down accepted component writes: with 2, two succeed, the third answers 6A80 and the
    // fourth works again. 0 fails the very next one, and a negative number turns this off.
    m_failComponentAfter = writes;
}

Bytes IasEccCard::execute(const Command& c) {
    const uint16_t p1p2 = static_cast<uint16_t>((c.p1 << 8) | c.p2);
    if (c.extended && !m_extendedLength) return sw(0x6700);
    if (m_notary) {
        bool handled = false;
        Bytes answer = notaryCommand(c, handled);
        if (handled) return answer;
    }
    // Runs ahead of the switch, so PIN objects and the administrator's files are decided before
    // the general rules see the command.
    if (!m_adminKey.empty()) {
        Bytes answer = adminAnswer(c);
        if (!answer.empty()) return answer;
    }
    switch (c.ins) {
        case 0x20:
        case 0x21:
            // Counted before the base card judges the command, so failed attempts are included.
            ++m_verifies;
            break;
        case 0xCB:
            if (p1p2 == 0x3FFF && !c.data.empty() && c.data[0] == 0x4D) return getDataSdo(c);
            if (p1p2 == 0x3BFF) {
                // Only this exact request is answered. The capability is reported just when the
                // card accepts extended lengths, so both always tell the same story.
                if (c.data != Bytes{0x4D, 0x04, 0x70, 0x02, 0xC3, 0x80}) return sw(0x6A80);
                if (!m_extendedLength) return sw(0x6A88);
                return deliver({0x70, 0x03, 0xC3, 0x01, 0x01}, c.hasLe, c.le);
            }
            break;
        case 0xDB:
            if (p1p2 == 0x3FFF && !c.data.empty() && c.data[0] == 0x70) return putDataSdo(c);
            break;
        case 0x47:
            return generate(c);
        case 0x22: {
            // The key the environment names, for the rules of the operation that follows.
            for (std::size_t at = 0; at < c.data.size();) {
                uint32_t t;
                std::size_t v, n;
                if (!nextTlv(c.data, at, t, v, n)) break;
                // P2 is the template (A4, B6 or B8) and serves as the map key; a later reference
                // replaces an earlier one. Data that does not parse merely ends the loop, since
                // the base card gets the whole command next and gives the answer.
                if ((t == 0x84 || t == 0x83) && n == 1) m_environmentKeys[c.p2] = c.data[v];
                at = v + n;
            }
            break;
        }
        case 0x2A:
        case 0x88: {
            // The instruction selects both the template to look up and the access bit to check:
            // INTERNAL AUTHENTICATE uses A4 and bit 20, deciphering B8 and bit 10, other security
            // operations B6 and bit 40.
            const bool decipher = c.ins == 0x2A && p1p2 == 0x8086;
            const uint8_t crt = c.ins == 0x88 ? 0xA4 : decipher ? 0xB8 : 0xB6;
            const uint8_t bit = c.ins == 0x88 ? 0x20 : decipher ? 0x10 : 0x40;
            auto key = m_environmentKeys.find(crt);
            if (key != m_environmentKeys.end()) {
                // The reference does not tell RSA from EC, so an object of either class under that
                // identifier can refuse. Reference 0x81 & 0x1F leads to identifier 1.
                for (uint8_t cls : {0x90, 0x92}) {
                    const Sdo* s = sdo(cls, static_cast<uint8_t>(key->second & 0x1F));
                    if (s && !sdoAllows(*s, bit)) return sw(0x6982);
                }
            }
            if (decipher && !c.data.empty() && c.data[0] == 0x81) {
                // The padding indicator of the family: the base card reads 00.
                Command plain = c;
                plain.data[0] = 0x00;
                return FileSystemCard::execute(plain);
            }
            break;
        }
        case 0xE0:
            return createFile(c);
        case 0xB0:
            // Bit 01 is reading and bit 02 below is updating. Passing the rules does not settle
            // it, as the base card still applies its own PIN protection.
            if (!fileAllows(currentPath(), 0x01)) return sw(0x6982);
            break;
        case 0xD6:
            if (!fileAllows(currentPath(), 0x02)) return sw(0x6982);
            break;
        case 0x01: {  // resize of the current EF
            if (c.data.size() != 2) return sw(0x6700);
            // As UPDATE BINARY: the file's rules and its update PIN.
            if (!fileAllows(currentPath(), 0x02) || !currentEfUpdatable()) return sw(0x6982);
            if (!resizeCurrentEf(static_cast<std::size_t>((c.data[0] << 8) | c.data[1]))) return sw(0x6986);
            return sw(0x9000);
        }
        case 0xE4: {
            // The path must be taken before the deletion, after which the file can no longer be
            // asked for it. Two data bytes name a child of the current DF; otherwise the current
            // file is meant.
            FilePath target = currentPath();
            if (c.data.size() == 2) {
                target = currentDfPath();
                target.push_back(static_cast<uint16_t>((c.data[0] << 8) | c.data[1]));
            }
            if (!fileAllows(target, 0x40)) return sw(0x6982);
            const Bytes answer = FileSystemCard::execute(c);
            // The rules go with the file, or a new file under the same path would inherit them.
            if (answer.size() == 2 && answer[0] == 0x90) m_fileRules.erase(target);
            return answer;
        }
        default:
            break;
    }
    return FileSystemCard::execute(c);
}

Bytes IasEccCard::getDataSdo(const Command& c) {
    // 4D { 70 { BF cl id { tag 80 } } }
    uint32_t t;
    Bytes list, sdoList, request;
    if (!single(c.data, t, list) || t != 0x4D || !single(list, t, sdoList) || t != 0x70 ||
        !single(sdoList, t, request) || (t >> 16) != 0xBF)
        return sw(0x6A80);
    // Tag BF9001 splits into class 90 and identifier 01.
    const auto cls = static_cast<uint8_t>(t >> 8), id = static_cast<uint8_t>(t);
    Sdo* s = sdo(cls, id);
    if (!s) return sw(0x6A88);
    Bytes answer;
    if (request == Bytes{0xA0, 0x80}) {
        answer = controlParameters(*s);
    } else if (request == Bytes{0x7F, 0x49, 0x80} && (cls == 0xA0 || cls == 0xA2)) {
        // Reading the public key needs access bit 01, while the control parameters above are given
        // without a check.
        if (!sdoAllows(*s, 0x01)) return sw(0x6982);
        answer = publicKeyAnswer(*s);
        if (answer.empty()) return sw(0x6A88);
    } else {
        // Private parts never leave the card.
        return sw(request == Bytes{0x7F, 0x48, 0x80} ? 0x6982 : 0x6A80);
    }
    return deliver(answer, c.hasLe, c.le);
}

Bytes IasEccCard::controlParameters(const Sdo& s) const {
    Bytes a0;
    Bytes a1;
    if (!s.rules.empty()) put(a1, 0x8C, s.rules);
    if (s.cls == kPinClass) {
        PinState state;
        // Tries come from the base card at the time of the answer, so earlier VERIFY commands show
        // up; the object keeps no copy.
        pinState(static_cast<uint8_t>(0x80 | s.id), false, state);
        put(a0, 0x9A, {static_cast<uint8_t>(state.maxTries)});
        put(a0, 0x9B, {static_cast<uint8_t>(state.tries)});
        put(a0, 0x8A, {0x05});
    } else if (s.cls == 0x90 || s.cls == 0x92) {
        put(a0, 0x9E, {s.nonRepudiation});
    }
    const auto length = static_cast<uint16_t>(s.length);
    // Two bytes, high one first: a length of 256 becomes 01 00. A1 follows even when the object
    // has no rules, then with an empty value.
    put(a0, 0x80, {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    put(a0, 0xA1, a1);
    return wrap(0x70, wrap(sdoTag(s.cls, s.id), wrap(0xA0, a0)));
}

Bytes IasEccCard::publicKeyAnswer(const Sdo& s) const {
    std::map<uint32_t, Bytes> parts = s.components;
    const Sdo* pair = nullptr;
    if (auto it = m_sdos.find(sdoTag(s.cls == 0xA0 ? 0x90 : 0x92, s.id)); it != m_sdos.end())
        pair = &it->second;
    // A key in the private object of the same identifier overrides components written to the
    // public one, so the answer matches the key the card really uses.
    if (pair && pair->key) {
        if (s.cls == 0xA0) {
            parts[0x81] = bnParam(pair->key, OSSL_PKEY_PARAM_RSA_N);
            parts[0x82] = bnParam(pair->key, OSSL_PKEY_PARAM_RSA_E);
        } else {
            ecPublic(pair->key, parts);
        }
    }
    // The fixed order sets the sequence of the answer and drops other tags. Every listed component
    // is required except 06; if one is absent the result is empty, which getDataSdo turns into
    // 6A88.
    const std::vector<uint32_t> order =
        s.cls == 0xA0 ? std::vector<uint32_t>{0x81, 0x82}
                      : std::vector<uint32_t>{0x06, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87};
    Bytes body;
    for (uint32_t tag : order) {
        auto it = parts.find(tag);
        if (it != parts.end()) {
            put(body, tag, it->second);
        } else if (tag != 0x06) {
            return {};  // not complete yet
        }
    }
    return wrap(0x70, wrap(sdoTag(s.cls, s.id), wrap(0x7F49, body)));
}

Bytes IasEccCard::putDataSdo(const Command& c) {
    uint32_t t;
    Bytes outer, value;
    if (!single(c.data, t, outer) || t != 0x70) return sw(0x6A80);
    // Deletion: 70 04 BF cl id 00 (the SDO tag with an empty value would read BF cl id 00).
    if (outer.size() == 4 && outer[0] == 0xBF && outer[3] == 0x00) {
        Sdo* s = sdo(outer[1], outer[2]);
        if (!s) return sw(0x6A88);
        if (!sdoAllows(*s, 0x02)) return sw(0x6982);
        // RSA and EC objects with the same identifier share one slot, 0x80 | id, in the base
        // card's key store.
        if (s->cls == 0x90 || s->cls == 0x92) eraseKey(static_cast<uint8_t>(0x80 | s->id));
        m_sdos.erase(sdoTag(outer[1], outer[2]));
        return sw(0x9000);
    }
    if (!single(outer, t, value) || (t >> 16) != 0xBF) return sw(0x6A80);
    const auto cls = static_cast<uint8_t>(t >> 8), id = static_cast<uint8_t>(t);
    uint32_t inner;
    Bytes content;
    if (!single(value, inner, content)) return sw(0x6A80);
    if (inner == 0xA0) return createSdo(cls, id, content);
    if (inner == 0xA2) {  // a symmetric key set
        if (cls != 0x8A && cls != 0x8B) return sw(0x6A80);
        Sdo* s = sdo(cls, id);
        // A key set needs no creation command: the first write makes the object, and later ones
        // must pass its update rule.
        if (s && !sdoAllows(*s, 0x02)) return sw(0x6982);
        std::map<uint32_t, Bytes> parts;
        if (!elements(content, parts) || parts.empty()) return sw(0x6A80);
        // All tags are checked before the object is touched, so a refused command leaves an
        // existing key set unchanged.
        for (const auto& [tag, v] : parts)
            if (tag != 0x90 && tag != 0x91 && tag != 0x92 && tag != 0x80) return sw(0x6A80);
        Sdo& key = m_sdos[sdoTag(cls, id)];
        key.cls = cls;
        key.id = id;
        // Replaces the whole set, unlike putComponents, which merges.
        key.components = parts;
        return sw(0x9000);
    }
    if (inner != 0x7F48 && inner != 0x7F49) return sw(0x6A80);
    Sdo* s = sdo(cls, id);
    if (!s) return sw(0x6A88);
    const bool publicClass = cls == 0xA0 || cls == 0xA2;
    // 7F49 belongs to the public classes A0 and A2, 7F48 to the private classes 90 and 92; any
    // other pairing is refused.
    if ((inner == 0x7F49) != publicClass || (cls != 0x90 && cls != 0x92 && !publicClass)) return sw(0x6A80);
    if (!sdoAllows(*s, 0x02)) return sw(0x6982);
    // Placed after the access checks, so a write refused by the rules does not use up the
    // countdown.
    if (m_failComponentAfter == 0) {
        m_failComponentAfter = -1;
        return sw(0x6A80);
    }
    if (m_failComponentAfter > 0) --m_failComponentAfter;
    return putComponents(*s, content);
}

Bytes IasEccCard::createSdo(uint8_t cls, uint8_t id, const Bytes& a0) {
    if (cls != 0x90 && cls != 0x92 && cls != 0xA0 && cls != 0xA2) return sw(0x6A80);
    if (sdo(cls, id)) return sw(0x6A89);
    std::map<uint32_t, Bytes> items;
    if (!elements(a0, items)) return sw(0x6A80);
    // The object enters m_sdos only after every check below has passed, so a refused creation
    // leaves nothing behind.
    Sdo s;
    s.cls = cls;
    s.id = id;
    s.a0 = a0;
    auto length = items.find(0x80);
    if (length == items.end() || length->second.size() != 2) return sw(0x6A80);
    // Read as a signed number, so FF FF becomes -1. For RSA, generate takes a positive length as
    // bytes and anything else as 2048 bits; for EC it compares the length with curve sizes in
    // bits.
    s.length = static_cast<int16_t>((length->second[0] << 8) | length->second[1]);
    if (auto nr = items.find(0x9E); nr != items.end() && nr->second.size() == 1)
        s.nonRepudiation = nr->second[0];
    auto a1 = items.find(0xA1);
    // A1 itself is required, but 8C inside it is not. Without 8C the rules stay empty, which
    // allows treats as open.
    if (a1 == items.end()) return sw(0x6A80);
    std::map<uint32_t, Bytes> rules;
    if (!elements(a1->second, rules)) return sw(0x6A80);
    if (auto contact = rules.find(0x8C); contact != rules.end()) s.rules = contact->second;
    m_sdos[sdoTag(cls, id)] = s;
    return sw(0x9000);
}

Bytes IasEccCard::putComponents(Sdo& s, const Bytes& components) {
    std::map<uint32_t, Bytes> parts;
    if (!elements(components, parts) || parts.empty()) return sw(0x6A80);
    // Components may be spread over several commands: each adds to or overwrites what is there,
    // and completeKey tries again after each one.
    for (const auto& [tag, v] : parts) s.components[tag] = v;
    completeKey(s);
    return sw(0x9000);
}

void IasEccCard::completeKey(Sdo& s) {
    auto has = [&](std::initializer_list<uint32_t> tags) {
        for (uint32_t t : tags)
            if (!s.components.count(t)) return false;
        return true;
    };
    auto& k = s.components;
    if (s.cls == 0x90 && has({0x92, 0x93, 0x94, 0x95, 0x96})) {
        // The exponent comes from the public object if it was written earlier; left empty, it
        // makes rsaFromComponents derive it from dp.
        Bytes e;
        if (const Sdo* pub = sdo(0xA0, s.id); pub && pub->components.count(0x82))
            e = pub->components.at(0x82);
        // The tags are not in argument order: 94 holds the coefficient, which goes last of the
        // five, after dp (95) and dq (96).
        s.key = rsaFromComponents(k[0x92], k[0x93], k[0x95], k[0x96], k[0x94], e);
    } else if (s.cls == 0x92 && has({0x81, 0x84, 0x90})) {
        // An unknown curve leaves the object's key as it was.
        if (const char* curve = curveOf(k[0x81], k[0x84])) s.key = ecFromPrivate(curve, k[0x90]);
    } else {
        return;
    }
    // Registered without a PIN, because execute checks the object's own rules before the base card
    // uses the key.
    if (s.key) storeKey(static_cast<uint8_t>(0x80 | s.id), s.key, 0);
}

Bytes IasEccCard::generate(const Command& c) {
    // Takes exactly five bytes; 70 03 BF 90 01 generates the RSA pair with identifier 1.
    if (c.data.size() != 5 || c.data[0] != 0x70 || c.data[1] != 0x03 || c.data[2] != 0xBF) return sw(0x6A80);
    const uint8_t cls = c.data[3], id = c.data[4];
    if (cls != 0x90 && cls != 0x92) return sw(0x6A80);
    Sdo* s = sdo(cls, id);
    if (!s) return sw(0x6A88);
    if (!sdoAllows(*s, 0x08)) return sw(0x6982);
    const uint8_t publicClass = cls == 0x90 ? 0xA0 : 0xA2;
    Sdo* pub = sdo(publicClass, id);
    if (cls == 0x90) {
        // A length of 128 gives a 1024-bit key.
        const int bits = s->length > 0 ? s->length * 8 : 2048;
        Bytes e = {0x01, 0x00, 0x01};
        // An exponent already written to the public object takes the place of the default 65537.
        if (pub && pub->components.count(0x82) && !pub->components.at(0x82).empty())
            e = pub->components.at(0x82);
        auto exponent = bn(e);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
        EVP_PKEY* key = nullptr;
        if (ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) == 1 &&
            EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, exponent.get()) == 1)
            EVP_PKEY_generate(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
        if (!key) return sw(0x6A80);
        s->key = PKey(key, EVP_PKEY_free);
    } else {
        const char* curve = s->length == 384 ? "P-384" : s->length == 521 ? "P-521" : "P-256";
        s->key = generateEcKey(curve);
    }
    storeKey(static_cast<uint8_t>(0x80 | id), s->key, 0);
    // The public half gets an object if there is none, so it can be read back. It needs no
    // components, since publicKeyAnswer takes them from the private object's key. An existing
    // object keeps its rules.
    if (!pub) {
        Sdo fresh;
        fresh.cls = publicClass;
        fresh.id = id;
        fresh.length = s->length;
        m_sdos[sdoTag(publicClass, id)] = fresh;
    }
    return sw(0x9000);
}

Bytes IasEccCard::createFile(const Command& c) {
    // 62 { ... 82 descriptor ... A1 { 8C rules [9C rules] } }
    uint32_t t;
    Bytes body;
    if (!single(c.data, t, body) || t != 0x62) return sw(0x6A80);
    std::map<uint32_t, Bytes> items;
    if (!elements(body, items) || !items.count(0x82) || items.at(0x82).size() != 1) return sw(0x6A80);
    const bool df = items.at(0x82)[0] == 0x38;
    // The right to create belongs to the parent DF. Under the rules 42 FF 11 of DF 5000, an EF
    // needs condition 11, while a DF is refused because bit 04 is not set.
    if (!fileAllows(currentDfPath(), df ? 0x04 : 0x02, true)) return sw(0x6982);
    Bytes rules;
    if (auto a1 = items.find(0xA1); a1 != items.end()) {
        // Attributes are parsed before the base card runs, so a malformed A1 creates no file.
        std::map<uint32_t, Bytes> attributes;
        if (!elements(a1->second, attributes)) return sw(0x6A80);
        if (auto contact = attributes.find(0x8C); contact != attributes.end()) rules = contact->second;
    }
    const Bytes answer = FileSystemCard::execute(c);
    // Relies on the base card making the new file current, so that currentPath names it. A file
    // without contact rules gets no entry, and fileAllows then leaves it open.
    if (answer.size() == 2 && answer[0] == 0x90 && !rules.empty()) m_fileRules[currentPath()] = rules;
    return answer;
}

}  // namespace cardemu
