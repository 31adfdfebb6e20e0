/*
 * Plays a card with a PKCS#15 file system, PINs and key objects, and a separate card manager. The
 * constructor writes the directory files and the first two key pairs; afterwards execute sends the
 * key commands to the methods here and leaves file and PIN commands to FileSystemCard. The key
 * methods share m_objects, held by reference and algorithm identifier: keyTemplate makes an empty
 * header there, and a second template or generate fills it. To use a key, a client verifies the
 * user PIN, sets an environment with manageSecurityEnvironment and then calls securityOperation,
 * which reads that environment back.
 */
#include "cardemu/VeritraTestCard.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include "asn1/P15CardImage.h"
#include "cardemu/Pkcs15TestCard.h"
#include "chipcore/asn1/FileSystemHelper.h"

namespace cardemu {

namespace dm = chipcore::datamodel;
namespace p15 = chipcore::iso7816_15;
using namespace p15image;

namespace {

// The check byte makes the XOR of everything after the first byte zero, which is why the loop
// starts at 1. For kAtr it comes to AB. An ATR that offers T=1 has to carry it.
Bytes withTck(Bytes atr) {
    uint8_t tck = 0;
    for (std::size_t i = 1; i < atr.size(); ++i) tck ^= atr[i];
    atr.push_back(tck);
    return atr;
}

const Bytes kCardManager = {0xA0, 0x00, 0x00, 0x01, 0x51, 0x00, 0x00};
const Bytes kLegacyCardManager = {0xA0, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00};

// The children of a constructed value, by tag (the last of a tag wins); false when they do not
// parse.
bool children(const Bytes& b, std::size_t from, std::size_t to, std::map<uint32_t, Bytes>& out) {
    // The bound is the parent's end, not the buffer's, so a child that runs over its parent fails
    // even when more bytes follow. Nested values are kept as bytes and not opened. An empty range
    // succeeds with no entries, so callers test for the tags they need.
    for (std::size_t at = from; at < to;) {
        uint32_t tag = 0;
        std::size_t v = 0, n = 0;
        if (!FileSystemCard::nextTlv(b, at, tag, v, n) || v + n > to) return false;
        out[tag] = Bytes(b.begin() + static_cast<std::ptrdiff_t>(v), b.begin() + static_cast<std::ptrdiff_t>(v + n));
        at = v + n;
    }
    return true;
}

bool children(const Bytes& b, std::map<uint32_t, Bytes>& out) {
    return children(b, 0, b.size(), out);
}

// Zero doubles as "not an RSA identifier", and callers test for it. The sizes rise by 256 bits
// from 1024, so 10 gives 1536.
int rsaBits(uint8_t algoId) {
    switch (algoId) {
        case 8: return 1024;
        case 9: return 1280;
        case 10: return 1536;
        case 11: return 1792;
        case 12: return 2048;
        default: return 0;
    }
}

// Null means the identifier is no EC one. The names are those OpenSSL takes as group names.
const char* curveOf(uint8_t algoId) {
    return algoId == 13 ? "P-256" : algoId == 14 ? "P-384" : nullptr;
}

// The caller owns the number and must free it; empty bytes give zero.
BIGNUM* bn(const Bytes& b) {
    return BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr);
}

// The key when its private and public parts belong together (a part that does not match is a bad
// import); null otherwise. Takes the key over.
PKey paired(EVP_PKEY* key) {
    if (!key) return {};
    EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    const bool ok = check && EVP_PKEY_pairwise_check(check) == 1;
    EVP_PKEY_CTX_free(check);
    if (!ok) {
        // Ownership was taken on entry, so a refused key is freed here, while an accepted one
        // passes to PKey with EVP_PKEY_free as its deleter.
        EVP_PKEY_free(key);
        return {};
    }
    return PKey(key, EVP_PKEY_free);
}

// An RSA key from its CRT parts (d computed); null when they do not make one.
PKey rsaFromParts(const std::map<uint32_t, Bytes>& priv, const std::map<uint32_t, Bytes>& pub) {
    // The at() calls below would throw on a missing part, so all are checked first. The
    // coefficient (94) comes before the two exponents (95 and 96).
    for (uint32_t t : {0x92u, 0x93u, 0x94u, 0x95u, 0x96u})
        if (!priv.count(t) || priv.at(t).empty()) return {};
    if (!pub.count(0x81) || !pub.count(0x82)) return {};
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *n = bn(pub.at(0x81)), *e = bn(pub.at(0x82)), *p = bn(priv.at(0x92)), *q = bn(priv.at(0x93));
    BIGNUM *qinv = bn(priv.at(0x94)), *dp = bn(priv.at(0x95)), *dq = bn(priv.at(0x96));
    BIGNUM *p1 = BN_new(), *q1 = BN_new(), *phi = BN_new(), *d = BN_new();
    BN_sub(p1, p, BN_value_one());
    BN_sub(q1, q, BN_value_one());
    BN_mul(phi, p1, q1, ctx);
    // The template carries no private exponent, so it is the inverse of e modulo (p-1)(q-1): p =
    // 11, q = 3, e = 3 give phi 20 and d 7, as 3 * 7 = 21. There is no inverse when e shares a
    // factor with phi; the flag carries that past the cleanup instead of returning early and
    // leaking the numbers.
    const bool inverted = BN_mod_inverse(d, e, phi, ctx) != nullptr;
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, p);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, q);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv);
    // The builder holds only pointers to the numbers until this call copies them, so none of them
    // may be freed earlier.
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    if (inverted && pctx && EVP_PKEY_fromdata_init(pctx) == 1) EVP_PKEY_fromdata(pctx, &key, EVP_PKEY_KEYPAIR, params);
    EVP_PKEY_CTX_free(pctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    for (BIGNUM* x : {n, e, p, q, qinv, dp, dq, p1, q1, phi}) BN_free(x);
    BN_clear_free(d);
    BN_CTX_free(ctx);
    return paired(key);
}

// curve is a group name from curveOf. When a point is given, the pairwise check in paired compares
// it with the scalar, so a point of another key yields no key.
PKey ecFromParts(const char* curve, const Bytes& scalar, const Bytes& point) {
    BIGNUM* d = bn(scalar);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, curve, 0);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d);
    if (!point.empty()) OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    if (pctx && EVP_PKEY_fromdata_init(pctx) == 1) EVP_PKEY_fromdata(pctx, &key, EVP_PKEY_KEYPAIR, params);
    EVP_PKEY_CTX_free(pctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_clear_free(d);
    return paired(key);
}

// The key length picks the variant: 16 bytes mean two-key triple DES with des set and AES-128
// without it.
const EVP_CIPHER* cipherFor(std::size_t keySize, bool des, bool cbc) {
    if (des) {
        if (keySize == 8) return cbc ? EVP_des_cbc() : EVP_des_ecb();
        if (keySize == 16) return cbc ? EVP_des_ede_cbc() : EVP_des_ede_ecb();
        return cbc ? EVP_des_ede3_cbc() : EVP_des_ede3_ecb();
    }
    if (keySize == 16) return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    if (keySize == 24) return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
}

// Raw block cipher without padding; empty when the data are not whole blocks.
Bytes crypt(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 32);
    int n = 0, m = 0;
    // OpenSSL pads by default, which would add a block to whole-block input. With padding off, the
    // final call fails on a partial block, and that gives the empty result. Empty input gives an
    // empty result as well, so callers take empty as a refusal.
    const bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypt) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
                    EVP_CipherFinal_ex(ctx, out.data() + n, &m) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return {};
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

// Identifiers 2 to 7 are the secret keys of this card: 2 to 4 run DES here, 5 to 7 AES.
bool isDes(uint8_t algoId) {
    return algoId >= 2 && algoId <= 4;
}

}  // namespace

const Bytes VeritraTestCard::kAtr = withTck({0x3B, 0xDD, 0x18, 0x00, 0x81, 0x31, 0xFE, 0x45, 0x80, 0xF9, 0xA0,
                                             0x00, 0x00, 0x09, 0x5E, 0x01, 0x00, 0x70, 0x0A, 0x90, 0x00});
const Bytes VeritraTestCard::kAppletAid = {0xA0, 0x00, 0x00, 0x09, 0x5E, 0x01, 0x00, 0x70,
                                           0x0A, 0x10, 0x00, 0xF1, 0x00, 0x00, 0x01, 0x00};
const Bytes VeritraTestCard::kSerialNumber = {0x56, 0x45, 0x52, 0x00, 0x01};
const Bytes VeritraTestCard::kCplcSerial = {0x12, 0x34, 0x56, 0x78};

std::string VeritraTestCard::defaultFixtures() {
    return Pkcs15TestCard::defaultFixtures();
}

VeritraTestCard::VeritraTestCard(const std::string& fixtures, CardManager mode, const std::string& lastUpdate)
    : FileSystemCard(Protocol::T1), m_mode(mode) {
    m_rsaKey = privateKeyFromDer(readFixture(fixtures + "/rsa2048-key.der"));
    m_ecKey = privateKeyFromDer(readFixture(fixtures + "/ec256-key.der"));
    const Bytes rsaCertificate = readFixture(fixtures + "/rsa2048-cert.der");
    const Bytes ecCertificate = readFixture(fixtures + "/ec256-cert.der");

    Bytes aod = p15image::pin("User PIN", 0x01, {4, 5}, 0x01, "20260101120000Z", 0x02);
    append(aod, p15image::pin("SO PIN", 0x02, {4, 5, 7}, 0x02, "20260101120000Z", 0));
    dm::CardPath base;
    base.adfList.push_back({0x50, 0x15});
    // The AOD must be complete by now, since the credentials are drawn from it. 3401 and 3402 have
    // to match the certificate files added below; 81 and 82 are the references 01 and 02 of
    // m_objects with bit 8 set.
    const KeyDirectories keys =
        keyDirectories(aod, base, m_rsaKey, m_ecKey, rsaCertificate, ecCertificate, {0x81, 0x82, 0x3401, 0x3402}, false);
    const Bytes &prkd = keys.prkd, &pukd = keys.pukd, &cd = keys.cd;

    // Each identifier listed in EF.OD needs its file among the addEf calls below. 4405 and 4406
    // exist but start empty.
    Bytes od = odEntry(p15::CIOChoice::privateKeysCid, 0x4402);
    append(od, odEntry(p15::CIOChoice::publicKeysCid, 0x4403));
    append(od, odEntry(p15::CIOChoice::certificatesCid, 0x4404));
    append(od, odEntry(p15::CIOChoice::dataContainerObjectsCid, 0x4405));
    append(od, odEntry(p15::CIOChoice::secretKeysCid, 0x4406));
    append(od, odEntry(p15::CIOChoice::authObjectsCid, 0x4401));

    p15::CIAInfo info;
    info.version.Set(1);
    info.serialNumber = octs(kSerialNumber);
    info.manufacturerID = new SNACC::UTF8String();
    setText(*info.manufacturerID, "Veritra");
    info.label = new SNACC::UTF8String();
    setText(*info.label, "Veritra Test Card");
    setBits(info.cardflags, 3, {1});
    info.supportedAlgorithms = new p15::CIAInfoSeqOf1();
    info.supportedAlgorithms->push_back(algorithm(1, 0x01, {1, 5}));
    info.supportedAlgorithms->push_back(algorithm(2, 0x1041, {1}));
    info.supportedAlgorithms->push_back(algorithm(3, 0x40, {1}));
    info.supportedAlgorithms->push_back(algorithm(4, 0x1044, {1}));
    // PSS: the card's raw RSA under reference 12 signs the block the host encoded.
    info.supportedAlgorithms->push_back(algorithm(5, 0x0D, {1}));
    info.supportedAlgorithms->push_back(algorithm(6, 0x43, {1}));
    // ECDH with the card's EC keys.
    info.supportedAlgorithms->push_back(algorithm(7, 0x1050, {8}));
    // Without a date the optional field is left out of EF.TokenInfo altogether.
    if (!lastUpdate.empty()) {
        info.lastUpdate = new p15::LastUpdate();
        info.lastUpdate->choiceId = p15::LastUpdate::generalizedTimeCid;
        info.lastUpdate->generalizedTime = new SNACC::GeneralizedTime(lastUpdate.c_str());
    }

    dm::Directory root("root", 0);
    const Bytes fileSystem = chipcore::asn1::FileSystemHelper::toFileSystem(&root);

    constexpr std::size_t kDirectorySize = 2048;
    nameMf(kAppletAid);
    addDf({}, kDf);
    addEf({kDf}, 0x5031, od);
    addEf({kDf}, 0x5032, der(info));
    addEf({kDf}, 0x4401, aod, kDirectorySize);
    addEf({kDf}, 0x4402, prkd, kDirectorySize);
    addEf({kDf}, 0x4403, pukd, kDirectorySize);
    addEf({kDf}, 0x4404, cd, kDirectorySize);
    addEf({kDf}, 0x4405, {}, kDirectorySize);
    addEf({kDf}, 0x4406, {}, kDirectorySize);
    addEf({kDf}, 0x3401, rsaCertificate);
    addEf({kDf}, 0x3402, ecCertificate);
    addEf({kDf}, 0xFF00, fileSystem);
    addPin(0x02, pinBlock(kSoPin), 3);
    addPin(0x01, pinBlock(kUserPin), 3, 0x02);
    addPin(0x00, {0xB1, 0x0B, 0x10}, 5, 0, true);
    // The second half of the map key must agree with rsaBits and curveOf: 12 is RSA-2048, 13 is
    // P-256. The braces hold the algorithm, the key pair and the secret; here the secret stays
    // empty.
    m_objects[{0x01, 12}] = {12, m_rsaKey, {}};
    m_objects[{0x02, 13}] = {13, m_ecKey, {}};

    // GET DATA answers.
    putObject(0xDF66, {0x01, 0x02, 0x03, 0x04, 0x05, 'V', 0x03, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00});
    putObject(0x7F71, {0x7F, 0x71, 0x15, 0x80, 0x01, 0x01, 0x83, 0x01, 0x01, 0x86, 0x01, 0x00, 0x90, 0x01, 0x00,
                       0x91, 0x01, 0x03, 0xA1, 0x06, 0x83, 0x01, 0x04, 0x84, 0x01, 0x08});
    putObject(0x7F72, {0x7F, 0x72, 0x15, 0x80, 0x01, 0x01, 0x83, 0x01, 0x02, 0x86, 0x01, 0x00, 0x90, 0x01, 0x00,
                       0x91, 0x01, 0x03, 0xA1, 0x06, 0x83, 0x01, 0x08, 0x84, 0x01, 0x08});
}

// Headers without a key are passed over. The map is ordered by reference and then algorithm, so
// among several key pairs under one reference the lowest algorithm identifier wins.
PKey VeritraTestCard::keyAt(uint8_t reference) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [k, o] : m_objects)
        if (k.first == reference && o.key) return o.key;
    return {};
}

// True for a bare header too, before any key or secret has been put in.
bool VeritraTestCard::hasKeyObject(uint8_t reference, uint8_t algoId) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_objects.count({reference, algoId}) != 0;
}

// Goes straight into the object map, past the header step and the PIN check, and replaces an
// object under the same pair. No directory file is changed, so a reader of the files does not
// learn of it.
void VeritraTestCard::addUnlistedSecret(uint8_t reference, uint8_t algoId, const Bytes& secret) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_objects[{reference, algoId}] = {algoId, {}, secret};
}

// Empty both when there is no such object and when it holds no secret.
Bytes VeritraTestCard::secretAt(uint8_t reference, uint8_t algoId) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_objects.find({reference, algoId});
    return it == m_objects.end() ? Bytes() : it->second.secret;
}

Bytes VeritraTestCard::execute(const Command& c) {
    switch (c.ins) {
        case 0xA4:
            if (c.p1 == 0x04) return select(c);
            // Selecting a file leaves the card manager, so the CPLC below is answered only while
            // the manager is the last thing selected.
            m_cardManagerSelected = false;
            break;
        case 0xCA:
            if (c.cla == 0x80 && c.p1 == 0x9F && c.p2 == 0x7F) {
                if (!m_cardManagerSelected) return sw(0x6A88);
                // The CPLC record has 42 bytes with the chip serial at offsets 12 to 15. Under tag
                // 9F7F the answer is 9F 7F 2A and the record, 45 bytes.
                Bytes cplc(42, 0);
                cplc[0] = 0x47, cplc[1] = 0x90;
                std::copy(kCplcSerial.begin(), kCplcSerial.end(), cplc.begin() + 12);
                Bytes out;
                appendTlv(out, 0x9F7F, cplc);
                return deliver(out, c.hasLe, c.le);
            }
            break;
        case 0xD6:
            if (m_failUpdate) {
                // Cleared before answering, so just one update fails and a repeat of the command
                // reaches the file system.
                const uint16_t fail = m_failUpdate;
                m_failUpdate = 0;
                return sw(fail);
            }
            break;
        case 0x22:
            return manageSecurityEnvironment(c);
        case 0x2A:
            return securityOperation(c);
        case 0xDB:
            return putData(c);
        case 0x47:
            return generate(c);
        case 0x82:
            return externalAuthenticate(c);
        case 0x20:
        case 0x21:
            // Logging out: P2 with bit 8 and no data.
            if ((c.p2 & 0x80) && c.data.empty()) {
                // A key credential's authentication is withdrawn the way a biometric one is.
                if (c.ins == 0x21 && m_objects.count({static_cast<uint8_t>(c.p2 & 0x7F), 4})) return sw(0x9000);
                // The base is handed P1 FF and the reference without bit 8: 00 20 00 81 becomes 00
                // 20 FF 01.
                Command out = c;
                out.p1 = 0xFF;
                out.p2 = c.p2 & 0x7F;
                return FileSystemCard::execute(out);
            }
            break;
        default:
            break;
    }
    return FileSystemCard::execute(c);
}

Bytes VeritraTestCard::select(const Command& c) {
    const bool manager = c.data == kCardManager, legacy = c.data == kLegacyCardManager;
    // Cleared first, so a refused SELECT or one for another application also ends the manager's
    // selection. The base does not see a SELECT of either manager name, so its own state stays as
    // it was.
    m_cardManagerSelected = false;
    if (!manager && !legacy) return FileSystemCard::execute(c);
    const bool fci = c.p2 == 0x00;
    // The mode decides which name and which P2 are answered. FciOnly and Legacy look at P2 first:
    // with P2 0C both names get 6D00, and with P2 00 the name the mode does not serve gets 6A82.
    // Plain takes either P2 for its one name.
    switch (m_mode) {
        case CardManager::None: return sw(0x6A82);
        case CardManager::Plain: if (!manager) return sw(0x6A82); break;
        case CardManager::FciOnly:
            if (!fci) return sw(0x6D00);
            if (!manager) return sw(0x6A82);
            break;
        case CardManager::Legacy:
            if (!fci) return sw(0x6D00);
            if (!legacy) return sw(0x6A82);
            break;
    }
    m_cardManagerSelected = true;
    if (!fci) return sw(0x9000);
    Bytes body;
    // The FCI holds just the selected name, 6F 09 84 07 and its seven bytes.
    appendTlv(body, 0x84, c.data);
    Bytes out;
    appendTlv(out, 0x6F, body);
    return deliver(out, c.hasLe, c.le);
}

Bytes VeritraTestCard::manageSecurityEnvironment(const Command& c) {
    if ((c.p1 != 0x41 && c.p1 != 0x81) || (c.p2 != 0xB6 && c.p2 != 0xB8)) return sw(0x6A86);
    // The card's own form: 80 and 83 in that order, then an optional 87.
    if (c.data.size() < 6 || c.data[0] != 0x80 || c.data[1] != 0x01 || c.data[3] != 0x83 || c.data[4] != 0x01)
        return sw(0x6A80);
    // 80 01 02 83 01 05 87 10 and 16 bytes mean algorithm 02, key 05 and an IV, 24 bytes in all (8
    // + 16). Whether the key exists is not looked at here; the operation that uses the environment
    // answers 6A88 if it does not.
    Environment e;
    e.algorithm = c.data[2];
    e.key = c.data[5];
    e.p1 = c.p1;
    if (c.data.size() > 6) {
        if (c.data[6] != 0x87 || c.data.size() < 8 || c.data.size() != 8u + c.data[7]) return sw(0x6A80);
        e.iv.assign(c.data.begin() + 8, c.data.end());
    }
    // The whole entry for this P2 is replaced, so an IV set earlier does not carry over to a
    // command that sends none.
    m_environments[c.p2] = e;
    return sw(0x9000);
}

Bytes VeritraTestCard::symmetric(const Environment& e, const Bytes& input, bool encrypt, bool hasLe, std::size_t le) {
    const KeyObject* found = nullptr;
    uint8_t algoId = 0;
    for (const auto& [k, o] : m_objects) {
        // Headers still without a secret are skipped, so they do not make a reference ambiguous.
        if (k.first != e.key || o.secret.empty() || k.second < 2 || k.second > 7) continue;
        // The environment names no key type: two secret keys under one reference are ambiguous.
        if (found) return sw(0x6985);
        found = &o;
        algoId = k.second;
    }
    if (found) {
        const KeyObject& o = *found;
        // The PIN is asked for only after a key was found, so an unknown reference gives 6A88 even
        // before login.
        if (!userVerified()) return sw(0x6982);
        // Algorithm 02 is CBC and needs an IV; 01 is ECB, where an IV that was sent is ignored.
        const bool cbc = e.algorithm == 0x02;
        if (cbc && e.iv.empty()) return sw(0x6A80);
        const Bytes out = crypt(cipherFor(o.secret.size(), isDes(algoId), cbc), o.secret, cbc ? e.iv : Bytes(), input, encrypt);
        if (out.empty()) return sw(0x6A80);
        return deliver(out, hasLe, le);
    }
    return sw(0x6A88);
}

Bytes VeritraTestCard::securityOperation(const Command& c) {
    const uint16_t p1p2 = static_cast<uint16_t>(c.p1 << 8 | c.p2);
    // Signing reads the environment set under B6; deciphering and enciphering share the one under
    // B8.
    const uint8_t crt = p1p2 == 0x9E9A ? 0xB6 : 0xB8;
    if (p1p2 != 0x9E9A && p1p2 != 0x8086 && p1p2 != 0x8680) return sw(0x6A86);
    auto found = m_environments.find(crt);
    if (found == m_environments.end()) return sw(0x6985);
    const Environment& e = found->second;
    const uint8_t a = e.algorithm;
    if (a == 0x01 || a == 0x02) {
        // Enciphering needs an environment set with P1 81 and the other direction one set with 41,
        // so an environment made for one cannot serve the other.
        if ((p1p2 == 0x8680) != (e.p1 == 0x81)) return sw(0x6985);
        return symmetric(e, c.data, p1p2 == 0x8680, c.hasLe, c.le);
    }
    if (p1p2 == 0x8680 || e.p1 != 0x41) return sw(0x6985);
    PKey key;
    // No break here: with several key pairs under one reference the highest algorithm identifier
    // wins.
    for (const auto& [k, o] : m_objects)
        if (k.first == e.key && o.key) key = o.key;
    if (!key) return sw(0x6A88);
    if (!userVerified()) return sw(0x6982);
    const bool rsa = EVP_PKEY_is_a(key.get(), "RSA");
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    Bytes out(1024);
    // In: the room in out; after the call: the length written, to which out is cut at the end.
    std::size_t n = out.size();
    bool ok = false;
    if (crt == 0xB6 && rsa && a == 0x11) {
        // No digest is set, so OpenSSL pads and signs the bytes as they come; a DigestInfo has to
        // be part of what the host sends.
        ok = EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
             EVP_PKEY_sign(ctx, out.data(), &n, c.data.data(), c.data.size()) == 1;
    } else if (crt == 0xB6 && !rsa && a == 0x16) {
        Bytes der(256);
        std::size_t m = der.size();
        // OpenSSL returns r and s as a DER sequence, which rawEcdsa turns into the card's plain
        // form using the key's bit length. An empty conversion counts as a failed signature.
        ok = EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_sign(ctx, der.data(), &m, c.data.data(), c.data.size()) == 1;
        if (ok) {
            der.resize(m);
            const Bytes raw = rawEcdsa(der, EVP_PKEY_get_bits(key.get()));
            ok = !raw.empty();
            std::copy(raw.begin(), raw.end(), out.begin());
            n = raw.size();
        }
    } else if (crt == 0xB8 && rsa && (a == 0x11 || a == 0x12 || a == 0x13)) {
        // Unpadded RSA (12) needs input as long as the modulus, 256 bytes for RSA-2048, and is
        // also the way a host-encoded PSS block gets signed. No hash is set for OAEP, so OpenSSL's
        // default SHA-1 applies.
        const int padding = a == 0x11 ? RSA_PKCS1_PADDING : a == 0x12 ? RSA_NO_PADDING : RSA_PKCS1_OAEP_PADDING;
        ok = EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1 &&
             EVP_PKEY_decrypt(ctx, out.data(), &n, c.data.data(), c.data.size()) == 1;
    } else if (crt == 0xB8 && !rsa && a == 0x15) {
        // The command data are the other side's public point. It is built into a key on the curve
        // of the card's own key, as a derivation needs both on one curve. A point OpenSSL refuses
        // ends as 6A80 below.
        char group[64] = {};
        std::size_t glen = 0;
        EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &glen);
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                               OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                                                 const_cast<uint8_t*>(c.data.data()), c.data.size()),
                               OSSL_PARAM_construct_end()};
        EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
        EVP_PKEY* other = nullptr;
        if (pctx && EVP_PKEY_fromdata_init(pctx) == 1) EVP_PKEY_fromdata(pctx, &other, EVP_PKEY_PUBLIC_KEY, params);
        EVP_PKEY_CTX_free(pctx);
        ok = other && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, other) == 1 &&
             EVP_PKEY_derive(ctx, out.data(), &n) == 1;
        EVP_PKEY_free(other);
    } else {
        // This branch returns before the shared cleanup, so it frees the context itself.
        EVP_PKEY_CTX_free(ctx);
        return sw(0x6985);
    }
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return sw(0x6A80);
    out.resize(n);
    return deliver(out, c.hasLe, c.le);
}

Bytes VeritraTestCard::putData(const Command& c) {
    // P1-P2 3FFF carries a key template; another value is the identifier of the file to resize.
    // With 44 02 and 62 04 80 02 10 00, EF 4402 is to get 4096 bytes.
    const uint16_t p1p2 = static_cast<uint16_t>(c.p1 << 8 | c.p2);
    if (p1p2 != 0x3FFF) {
        // Resize: 62 04 80 02 size.
        if (c.data.size() != 6 || c.data[0] != 0x62 || c.data[1] != 0x04 || c.data[2] != 0x80 || c.data[3] != 0x02)
            return sw(0x6A80);
        if (!resizeEf(p1p2, static_cast<std::size_t>(c.data[4] << 8 | c.data[5]))) return sw(0x6A82);
        return sw(0x9000);
    }
    if (c.data.empty() || (c.data[0] != 0xA1 && c.data[0] != 0xA0)) return sw(0x6A80);
    return keyTemplate(c.data, c.data[0] == 0xA0);
}

Bytes VeritraTestCard::keyTemplate(const Bytes& data, bool credential) {
    // Either PIN will do for managing keys, whereas generate asks for the user PIN.
    if (!granted(0x01) && !granted(0x02)) return sw(0x6982);
    uint32_t tag = 0;
    std::size_t v = 0, n = 0;
    // Exactly one object must fill the data; trailing bytes are refused.
    if (!nextTlv(data, 0, tag, v, n) || v + n != data.size()) return sw(0x6A80);
    std::map<uint32_t, Bytes> top;
    if (!children(data, v, v + n, top) || !top.count(0x80) || !top.count(0x83) || top[0x80].size() != 1 ||
        top[0x83].size() != 1)
        return sw(0x6A80);
    const uint8_t algoId = top[0x80][0], reference = top[0x83][0];
    const std::pair<uint8_t, uint8_t> id{reference, algoId};
    // A credential is written in a single step: it needs no header and no check value, and it
    // replaces the object under the same pair.
    if (credential) {
        std::map<uint32_t, Bytes> parts;
        if (!top.count(0xA5) || !children(top[0xA5], parts) || !parts.count(0x87)) return sw(0x6A80);
        m_objects[id] = {algoId, {}, parts[0x87]};
        return sw(0x9000);
    }
    // 80 and 83 are known to be there, so two entries mean that nothing else was sent: A1 06 80 01
    // 0C 83 01 01 deletes the RSA-2048 object of reference 01.
    if (top.size() == 2) {  // deletion
        if (!m_objects.erase(id)) return sw(0x6A82);
        return sw(0x9000);
    }
    if (top.count(0x86)) {  // header
        // Only an algorithm this card has a use for gets a header: RSA, a named curve or a secret
        // key. A template with 86 ends in this branch, so an A5 sent along with it is not read.
        if (rsaBits(algoId) == 0 && !curveOf(algoId) && (algoId < 2 || algoId > 7)) return sw(0x6A80);
        // An object of that reference and algorithm is there already: it is deleted first.
        if (m_objects.count(id)) return sw(0x6A89);
        // The object exists from here on but is unusable until its content arrives or generate
        // fills it.
        m_objects[id] = {algoId, {}, {}};
        return sw(0x9000);
    }
    if (!top.count(0xA5)) return sw(0x6A80);
    auto header = m_objects.find(id);
    if (header == m_objects.end()) return sw(0x6A88);
    // The forced failure comes after the header was found and leaves it in place, so the content
    // can be sent again without a new header.
    if (m_failContent) {
        const uint16_t fail = m_failContent;
        m_failContent = 0;
        return sw(fail);
    }
    std::map<uint32_t, Bytes> content;
    if (!children(top[0xA5], content)) return sw(0x6A80);
    if (algoId >= 2 && algoId <= 7) {
        if (!content.count(0x87) || !content.count(0x88)) return sw(0x6A80);
        const Bytes& value = content[0x87];
        // The check value must be the key's: first three bytes of zeros enciphered.
        const Bytes zeros(16, 0);
        const Bytes check = crypt(cipherFor(value.size(), isDes(algoId), false), value, {}, zeros, true);
        if (check.size() < 3 || !std::equal(check.begin(), check.begin() + 3, content[0x88].begin(), content[0x88].end()))
            return sw(0x6A80);
        header->second.secret = value;
        return sw(0x9000);
    }
    std::map<uint32_t, Bytes> priv, pub;
    if (!content.count(0x7F48) || !content.count(0x7F49) || !children(content[0x7F48], priv) ||
        !children(content[0x7F49], pub))
        return sw(0x6A80);
    // For EC the scalar is under 92 in 7F48 and the point under 86 in 7F49. When the parts make no
    // key, the 6A80 below leaves the object as it was.
    PKey key = rsaBits(algoId) ? rsaFromParts(priv, pub)
                               : curveOf(algoId) ? ecFromParts(curveOf(algoId), priv[0x92], pub[0x86]) : PKey();
    if (!key) return sw(0x6A80);
    header->second.key = key;
    return sw(0x9000);
}

Bytes VeritraTestCard::generate(const Command& c) {
    if (c.p1 != 0x00 || c.p2 != 0x00) return sw(0x6A86);
    if (!userVerified()) return sw(0x6982);
    std::map<uint32_t, Bytes> top;
    uint32_t tag = 0;
    std::size_t v = 0, n = 0;
    // operator[] adds an empty entry for an absent tag, so the size tests refuse missing tags as
    // well as wrong lengths.
    if (!nextTlv(c.data, 0, tag, v, n) || tag != 0xAC || v + n != c.data.size() || !children(c.data, v, v + n, top) ||
        top[0x80].size() != 1 || top[0x83].size() != 1)
        return sw(0x6A80);
    const uint8_t algoId = top[0x80][0], reference = top[0x83][0];
    // Generation fills a header put earlier by keyTemplate: AC 06 80 01 0D 83 01 02 needs the
    // P-256 object of reference 02.
    auto header = m_objects.find({reference, algoId});
    if (header == m_objects.end()) return sw(0x6A88);
    if (m_failGeneration) {
        const uint16_t fail = m_failGeneration;
        m_failGeneration = 0;
        return sw(fail);
    }
    PKey key;
    // The two identifier ranges do not overlap, so at most one line makes a key. A header for a
    // secret key matches neither and ends as 6A80.
    if (rsaBits(algoId)) key = generateRsaKey(rsaBits(algoId));
    if (curveOf(algoId)) key = generateEcKey(curveOf(algoId));
    if (!key) return sw(0x6A80);
    header->second.key = key;
    return deliver(publicTemplate(key), c.hasLe, c.le);
}

Bytes VeritraTestCard::externalAuthenticate(const Command& c) {
    // The authentication key is the object with algorithm 4 under the reference in P2.
    auto it = m_objects.find({c.p2, 4});
    if (it == m_objects.end() || it->second.secret.empty()) return sw(0x6A88);
    const Bytes challenge = currentChallenge();
    if (challenge.empty()) return sw(0x6985);
    // The host must return the challenge enciphered in ECB mode. A 16-byte secret is two DES keys;
    // repeating the first gives the 24-byte form with the same result, so one cipher serves both
    // lengths.
    const Bytes expected = crypt(cipherFor(24, true, false), it->second.secret.size() == 16
                                                                  ? [&] {
                                                                        Bytes k = it->second.secret;
                                                                        k.insert(k.end(), k.begin(), k.begin() + 8);
                                                                        return k;
                                                                    }()
                                                                  : it->second.secret,
                                 {}, challenge, true);
    if (expected != c.data) return sw(0x6300);
    return sw(0x9000);
}

}  // namespace cardemu
