/*
 * Plays a PIV card with an encrypted channel on top of the plain card of its base class. A command
 * whose class byte has both bits of 0C set is checked against its MAC, decrypted, run and answered
 * wrapped; others are counted as plain and served here or by the base class. The channel keys, the
 * counter and the MAC chaining value come from a key establishment and last until another one
 * replaces them or until a failed check, a reset or a downgrade ends the session. The pairing flag
 * falls with each new establishment, so the pairing code has to be presented again.
 */
#include "cardemu/PivSmCard.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "cardemu/FileSystemCard.h"

namespace cardemu {

namespace {

// Stands both in the FCI and in P1 of the establishment command, so the host asks for the suite it
// was offered.
constexpr uint8_t kSuite = 0x27;
constexpr std::size_t kNonce = 16;
// aesCbc is fixed to AES-128, so this length cannot change without it; establish also cuts the
// derived bytes into keys in steps of it.
constexpr std::size_t kKey = 16;

// Throws with the path when the file cannot be opened, so a missing fixture stops the construction
// of the card.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void tlv(Bytes& out, uint32_t tag, const Bytes& value) {
    FileSystemCard::appendTlv(out, tag, value);
}

void append(Bytes& out, const Bytes& part) {
    out.insert(out.end(), part.begin(), part.end());
}

Bytes sha256(const Bytes& data) {
    Bytes out(32);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr);
    return out;
}

// At least one byte is added, which lets secured strip the padding without doubt: 4 header bytes
// become 16, and 16 data bytes become 32.
Bytes pad(Bytes data) {
    data.push_back(0x80);
    while (data.size() % 16) data.push_back(0x00);
    return data;
}

// Counts big-endian with carry: an ending of 00 FF becomes 01 00, and a counter of all FF wraps to
// zero.
void increment(Bytes& counter) {
    for (auto it = counter.rbegin(); it != counter.rend(); ++it)
        if (++*it != 0) break;
}

// Commands whose data is a secret, or that use a key, when they come in clear.
bool plainSecret(uint8_t ins, uint8_t p1, bool hasData) {
    // Without data these commands carry no secret; an empty VERIFY only asks for the status.
    if ((ins == 0x20 || ins == 0x24 || ins == 0x2C) && hasData) return true;
    return ins == 0x87 && p1 != kSuite;
}

}  // namespace

std::string PivSmCard::defaultFixtures() {
    return CORVEX_CARDEMU_DATA "/piv-sm";
}

// A number without fixtures fails at the first readFile. The pairing code is kept as bytes so that
// secured can compare it directly with the decrypted command data.
PivSmCard::PivSmCard(int number, const std::string& fixtures)
    : PivTestCard(Protocol::T1, Flavour::Npivp), m_ssc(16, 0), m_mcv(16, 0) {
    const std::string dir = fixtures.empty() ? defaultFixtures() : fixtures;
    const std::string card = dir + "/card" + std::to_string(number);
    const Bytes key = readFile(card + "-sm-key.der");
    const unsigned char* p = key.data();
    m_smKey = PKey(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(key.size())), EVP_PKEY_free);
    if (!m_smKey) throw std::runtime_error("cannot read " + card + "-sm-key.der");
    m_cvc = readFile(card + "-cvc.bin");
    const std::string code = kPairingCode;
    m_pairingCode.assign(code.begin(), code.end());
    // Card 3's content signer is an RSA key with an intermediate CVC under it.
    // Cards 4 and 5 bring a signer certificate of their own.
    const std::ifstream intermediate(card + "-intermediate-cvc.bin");
    // Both streams only test whether the file exists. A signer certificate of the card's own wins;
    // otherwise the intermediate CVC decides between the RSA signer and the common one.
    const std::ifstream own(card + "-signer-cert.der");
    Bytes signer;
    tlv(signer, 0x70,
        readFile(own ? card + "-signer-cert.der" : dir + (intermediate ? "/signer-rsa-cert.der" : "/signer-cert.der")));
    tlv(signer, 0x71, {0x00});
    if (intermediate) tlv(signer, 0x7F21, readFile(card + "-intermediate-cvc.bin"));
    setObject(0x5FC122, signer);
}

// The base class takes m_mutex itself, so its reset has to be finished before the lock is taken
// here; the mutex is not recursive.
void PivSmCard::reset() {
    PivTestCard::reset();
    std::lock_guard<std::mutex> lock(m_mutex);
    endSession();
    m_paired = false;
}

void PivSmCard::setPairingRequired(bool on) {
    {
        // The lock ends with this block because setObject below takes the same mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pairingRequired = on;
    }
    // The Discovery Object: the PIV AID, the PIN and the pairing code over the virtual interface.
    Bytes discovery;
    tlv(discovery, 0x4F, {0xA0, 0x00, 0x00, 0x03, 0x08, 0x00, 0x00, 0x10, 0x00, 0x01, 0x00});
    tlv(discovery, 0x5F2F, {static_cast<uint8_t>(on ? 0x48 : 0x40), 0x00});
    Bytes object;
    tlv(object, 0x7E, discovery);
    setObject(0x7E, object);
    setContactless(on ? Bytes{0x04, 0x11, 0x22, 0x33} : Bytes{});
}

void PivSmCard::setDowngrade(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_downgrade = on;
    if (on) endSession();
}

// Each counter is loaded by itself, so the four numbers need not belong to one moment while
// commands are running.
PivSmCard::SmCounts PivSmCard::smCounts() const {
    return {m_protected.load(), m_plain.load(), m_plainSecrets.load(), m_pairingVerifies.load()};
}

void PivSmCard::clearSmCounts() {
    m_protected = 0;
    m_plain = 0;
    m_plainSecrets = 0;
    m_pairingVerifies = 0;
    m_establishments = 0;
}

bool PivSmCard::sessionOpen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_session;
}

// Takes no lock: reset and setDowngrade call it with m_mutex held. The key buffers keep their
// length and are only zeroed; m_session is what makes secured refuse.
void PivSmCard::endSession() {
    m_session = false;
    std::fill(m_skMac.begin(), m_skMac.end(), 0);
    std::fill(m_skEnc.begin(), m_skEnc.end(), 0);
    std::fill(m_skRmac.begin(), m_skRmac.end(), 0);
    m_ssc.assign(16, 0);
    m_mcv.assign(16, 0);
}

// The cipher name follows from the key length: 16 bytes give AES-128-CBC. The full 16 bytes are
// returned, and callers cut them where the wire carries 8.
Bytes PivSmCard::cmac(const Bytes& key, const Bytes& data) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    char cipher[16];
    std::snprintf(cipher, sizeof cipher, "AES-%zu-CBC", key.size() * 8);
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0), OSSL_PARAM_END};
    Bytes out(16);
    std::size_t n = 0;
    EVP_MAC_init(ctx, key.data(), key.size(), params);
    EVP_MAC_update(ctx, data.data(), data.size());
    EVP_MAC_final(ctx, out.data(), &n, out.size());
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return out;
}

// Padding is off, so the data must be whole blocks of 16 bytes; callers apply pad first or check
// the length.
Bytes PivSmCard::aesCbc(const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt) const {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(data.size() + 16);
    int n = 0, m = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

Bytes PivSmCard::execute(const Command& c) {
    if ((c.cla & 0x0C) == 0x0C) {
        ++m_protected;
        return secured(c);
    }
    ++m_plain;
    // Counted before any branch below can refuse the command, so a rejected secret still counts as
    // sent in clear.
    if (plainSecret(c.ins, c.p1, !c.data.empty())) ++m_plainSecrets;
    if (c.ins == 0xA4) return select(c);
    if (c.ins == 0x87 && c.p1 == kSuite) {
        ++m_establishments;
        if (m_channelRefused) return sw(0x6A86);
        return establish(c);
    }
    // Over the contactless interface the card serves its secrets only under secure messaging.
    if (m_pairingRequired && (c.ins == 0x20 || c.ins == 0x24 || c.ins == 0x2C || c.ins == 0x87) && !c.data.empty())
        return sw(0x6982);
    return PivTestCard::execute(c);
}

// The base class runs the selection with P2 0C, which yields a bare status; the FCI is then built
// here, so that a downgrade can leave the suite out.
Bytes PivSmCard::select(const Command& c) {
    Command quiet = c;
    quiet.p2 = 0x0C;
    const Bytes status = PivTestCard::execute(quiet);
    if (status != Bytes{0x90, 0x00} || c.p2 == 0x0C) return status;
    const Bytes aid = {0xA0, 0x00, 0x00, 0x03, 0x08, 0x00, 0x00, 0x10, 0x00, 0x01, 0x00};
    Bytes fci;
    tlv(fci, 0x4F, Bytes(aid.begin() + 5, aid.end()));
    Bytes authority;
    tlv(authority, 0x4F, Bytes(aid.begin(), aid.begin() + 5));
    tlv(fci, 0x79, authority);
    tlv(fci, 0x50, {'C', 'o', 'r', 'v', 'e', 'x', ' ', 'P', 'I', 'V'});
    if (!m_downgrade) {
        // Cryptographic algorithm identifier template: the secure-messaging suite.
        Bytes algorithms;
        tlv(algorithms, 0x80, {kSuite});
        tlv(algorithms, 0x06, {0x00});
        tlv(fci, 0xAC, algorithms);
    }
    Bytes out;
    tlv(out, 0x61, fci);
    return deliver(out, c.hasLe, c.le);
}

// All refusals come before the session fields are touched, so a bad request leaves an open session
// and its keys as they were.
Bytes PivSmCard::establish(const Command& c) {
    // 7C { 81 (00 || host identifier || host point), 82 00 }.
    std::size_t at = 0, value = 0, length = 0;
    uint32_t tag = 0;
    if (c.p2 != 0x04 || !FileSystemCard::nextTlv(c.data, at, tag, value, length) || tag != 0x7C) return sw(0x6A80);
    const Bytes inner(c.data.begin() + long(value), c.data.begin() + long(value + length));
    Bytes request;
    bool responseRequested = false;
    for (std::size_t i = 0; i < inner.size();) {
        if (!FileSystemCard::nextTlv(inner, i, tag, value, length)) return sw(0x6A80);
        if (tag == 0x81) request.assign(inner.begin() + long(value), inner.begin() + long(value + length));
        if (tag == 0x82 && length == 0) responseRequested = true;
        i = value + length;
    }
    // The request is exactly 74 bytes: 1 control byte, 8 of host identifier and an uncompressed
    // P-256 point of 65, whose leading 04 sits at index 9.
    if (!responseRequested || request.size() != 1 + 8 + 65 || request[0] != 0x00 || request[9] != 0x04)
        return sw(0x6A80);
    const Bytes hostId(request.begin() + 1, request.begin() + 9);
    const Bytes hostPoint(request.begin() + 9, request.end());

    // Z = x(d_ICC * Q_H).
    EVP_PKEY* peer = nullptr;
    {
        EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
        char group[] = "prime256v1";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                               OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                                                 const_cast<uint8_t*>(hostPoint.data()),
                                                                 hostPoint.size()),
                               OSSL_PARAM_END};
        if (EVP_PKEY_fromdata_init(pctx) != 1 || EVP_PKEY_fromdata(pctx, &peer, EVP_PKEY_PUBLIC_KEY, params) != 1)
            peer = nullptr;
        EVP_PKEY_CTX_free(pctx);
    }
    if (!peer) return sw(0x6A80);
    Bytes z(32);
    std::size_t zn = z.size();
    EVP_PKEY_CTX* dctx = EVP_PKEY_CTX_new(m_smKey.get(), nullptr);
    const bool agreed = EVP_PKEY_derive_init(dctx) == 1 && EVP_PKEY_derive_set_peer(dctx, peer) == 1 &&
                        EVP_PKEY_derive(dctx, z.data(), &zn) == 1;
    EVP_PKEY_CTX_free(dctx);
    EVP_PKEY_free(peer);
    if (!agreed) return sw(0x6A80);

    Bytes nonce(kNonce);
    RAND_bytes(nonce.data(), static_cast<int>(nonce.size()));
    const Bytes cardIdFull = sha256(m_cvc);
    const Bytes cardId(cardIdFull.begin(), cardIdFull.begin() + 8);
    Bytes otherInfo = {0x04, 0x09, 0x09, 0x09, 0x09, 0x08};
    append(otherInfo, hostId);
    append(otherInfo, {0x01, 0x00, 0x10});
    // Bytes 1 to 16 of the point are the first half of its x coordinate; the 04 before them is
    // left out.
    otherInfo.insert(otherInfo.end(), hostPoint.begin() + 1, hostPoint.begin() + 17);
    otherInfo.push_back(0x08);
    append(otherInfo, cardId);
    otherInfo.push_back(static_cast<uint8_t>(nonce.size()));
    append(otherInfo, nonce);
    append(otherInfo, {0x01, 0x00});
    Bytes keys;
    // Four keys of 16 bytes need 64, so SHA-256 runs twice, with counters 1 and 2. Host and card
    // must feed identical bytes in this order or their keys differ.
    for (uint8_t counter = 1; keys.size() < 4 * kKey; ++counter) {
        Bytes input = {0x00, 0x00, 0x00, counter};
        append(input, z);
        append(input, otherInfo);
        append(keys, sha256(input));
    }
    const Bytes cfrm(keys.begin(), keys.begin() + kKey);
    m_skMac.assign(keys.begin() + kKey, keys.begin() + 2 * kKey);
    m_skEnc.assign(keys.begin() + 2 * kKey, keys.begin() + 3 * kKey);
    m_skRmac.assign(keys.begin() + 3 * kKey, keys.begin() + 4 * kKey);
    // The key confirmation covers 86 bytes: 6 of label, 8 and 8 of identifiers and 64 of host
    // point without its 04.
    Bytes message = {'K', 'C', '_', '1', '_', 'V'};
    append(message, cardId);
    append(message, hostId);
    message.insert(message.end(), hostPoint.begin() + 1, hostPoint.end());
    const Bytes cryptogram = cmac(cfrm, message);
    m_session = true;
    m_paired = false;
    m_ssc.assign(16, 0);
    m_mcv.assign(16, 0);

    Bytes response = {0x00};
    append(response, nonce);
    append(response, cryptogram);
    append(response, m_cvc);
    Bytes inner82;
    tlv(inner82, 0x82, response);
    Bytes out;
    tlv(out, 0x7C, inner82);
    return deliver(out, c.hasLe, c.le);
}

// The MAC is checked before anything is decrypted. A malformed object, a wrong MAC or bad padding
// ends the session, and the host must establish a new one.
Bytes PivSmCard::secured(const Command& c) {
    if (!m_session) return sw(0x6988);
    // 87 (01 || cryptogram), 97 Le, 8E MAC.
    Bytes do87, do97, mac;
    for (std::size_t i = 0; i < c.data.size();) {
        std::size_t value = 0, length = 0;
        uint32_t tag = 0;
        const std::size_t start = i;
        if (!FileSystemCard::nextTlv(c.data, i, tag, value, length)) {
            endSession();
            return sw(0x6988);
        }
        // The MAC covers the objects with their tag and length bytes, so 87 and 97 are kept whole,
        // while of 8E only the value matters.
        const Bytes whole(c.data.begin() + long(start), c.data.begin() + long(value + length));
        if (tag == 0x87) do87 = whole;
        else if (tag == 0x97) do97 = whole;
        else if (tag == 0x8E) mac.assign(c.data.begin() + long(value), c.data.begin() + long(value + length));
        i = value + length;
    }
    // The counter starts at zero, so the first command uses 1; the answer's IV is made from the
    // same value.
    increment(m_ssc);
    Bytes input = m_mcv;
    append(input, pad({c.cla, c.ins, c.p1, c.p2}));
    append(input, do87);
    append(input, do97);
    const Bytes expected = cmac(m_skMac, input);
    if (mac.size() != 8 || CRYPTO_memcmp(mac.data(), expected.data(), 8) != 0) {
        endSession();
        return sw(0x6988);
    }
    // All 16 bytes are chained into the next command's MAC although 8 travelled, so a dropped or
    // reordered command fails the check.
    m_mcv = expected;

    Command inner;
    inner.cla = c.cla & ~0x0C;
    inner.ins = c.ins;
    inner.p1 = c.p1;
    inner.p2 = c.p2;
    inner.extended = true;
    if (!do87.empty()) {
        std::size_t value = 0, length = 0, at = 0;
        uint32_t tag = 0;
        FileSystemCard::nextTlv(do87, at, tag, value, length);
        // The shortest valid value is 17 bytes, the 01 and one block; 33 is the next.
        if (length < 17 || do87[value] != 0x01 || (length - 1) % 16 != 0) {
            endSession();
            return sw(0x6988);
        }
        const Bytes zero(16, 0);
        const Bytes iv = aesCbc(m_skEnc, zero, m_ssc, true);
        Bytes plain = aesCbc(m_skEnc, iv, Bytes(do87.begin() + long(value + 1), do87.begin() + long(value + length)),
                             false);
        std::size_t n = plain.size();
        while (n > 0 && plain[n - 1] == 0) --n;
        if (n == 0 || plain[n - 1] != 0x80) {
            endSession();
            return sw(0x6988);
        }
        inner.data.assign(plain.begin(), plain.begin() + long(n - 1));
    }
    if (do97.size() >= 3) {
        // The length of the whole object tells the form: 97 01 00 means 256, 97 02 00 00 means
        // 65536.
        std::size_t le = 0;
        for (std::size_t i = 2; i < do97.size(); ++i) le = (le << 8) | do97[i];
        inner.hasLe = true;
        inner.le = le == 0 ? (do97.size() == 3 ? 256 : 65536) : le;
    }
    // What the application answers, all of it at once.
    Bytes answer;
    // This branch stands before the pairing check, otherwise the code that lifts the restriction
    // could not be presented.
    if (inner.ins == 0x20 && inner.p2 == 0x98) {
        ++m_pairingVerifies;
        answer = m_pairingCode == inner.data ? sw(0x9000) : sw(0x63C0);
        if (answer == sw(0x9000)) m_paired = true;
    } else if (m_pairingRequired && !m_paired &&
               (inner.ins == 0x20 || inner.ins == 0x24 || inner.ins == 0x2C || inner.ins == 0x87)) {
        answer = sw(0x6982);
    } else {
        // The inner answer must come in one piece, because it is wrapped as a whole and only the
        // wrapped bytes are split by deliver.
        if (inner.hasLe) inner.le = 65536;
        answer = PivTestCard::execute(inner);
    }
    if (answer.size() < 2) return sw(0x6F00);
    const uint16_t status = static_cast<uint16_t>((answer[answer.size() - 2] << 8) | answer.back());
    // Errors and warnings come as plain status words.
    if (status != 0x9000) return sw(status);
    answer.resize(answer.size() - 2);
    return deliver(protectedAnswer(answer), c.hasLe, c.le);
}

Bytes PivSmCard::protectedAnswer(const Bytes& data) {
    Bytes do87;
    if (!data.empty()) {
        Bytes block = m_ssc;
        // The set first byte keeps the answer's IV different from that of the command with the
        // same counter.
        block[0] = 0x80;
        const Bytes zero(16, 0);
        const Bytes iv = aesCbc(m_skEnc, zero, block, true);
        Bytes value = {0x01};
        append(value, aesCbc(m_skEnc, iv, pad(data), true));
        tlv(do87, 0x87, value);
    }
    const Bytes do99 = {0x99, 0x02, 0x90, 0x00};
    // The answer's MAC is tied to the command through m_mcv, which is read but not advanced here.
    Bytes input = m_mcv;
    append(input, do87);
    append(input, do99);
    Bytes mac = cmac(m_skRmac, input);
    // Flipped after the computation, so only the MAC is wrong while the data still decrypts.
    if (m_tamper) mac[0] ^= 0x01;
    Bytes out = do87;
    append(out, do99);
    append(out, {0x8E, 0x08});
    out.insert(out.end(), mac.begin(), mac.begin() + 8);
    return out;
}

}  // namespace cardemu
