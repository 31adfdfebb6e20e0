/*
 * Drives a PivCard through a reader and checks its results against the bench card's own state and
 * against OpenSSL on the host. The card passed to a scenario has to be the one behind the Reader,
 * since its command log, keys and counters are compared with what r.piv returned. Scenarios select
 * the PIV application before they read data or use keys and PINs. Card state carries over between
 * steps: PIN tries, the management authentication and replaced keys, so the order of calls
 * matters.
 */
#include "card-piv/PivBench.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "tests/iso7816/HexBytes.h"

namespace pivbench {

using chipcore::piv::AlgoId;
using chipcore::piv::PivCard;
using hexbytes::bytes;
using hexbytes::hex;
using M = chipcore::datamodel::CryptoMechanism;
using T = chipcore::datamodel::Credential::SecretType;

Reader::Reader(const std::string& name) {
    reader = std::make_unique<chipcore::iso7816::SCardReader>(name, nullptr);
    // ASSERT_EQ returns from the enclosing function and cannot be used in a constructor, so a
    // failed connection is recorded and construction goes on.
    EXPECT_EQ(reader->connect(3, false), 0u);
    piv = std::make_unique<PivCard>(reader.get(), chipcore::iso7816::Aid(), chipcore::iso7816::Aid(),
                                    chipcore::card::CardProfile::Generic);
}

Reader::~Reader() {
    // The PivCard was built on the raw pointer of the reader, so it goes first, while the reader
    // still exists and is connected.
    piv.reset();
    if (reader) reader->disconnect(0);
}

// Makes a new buffer for each call, for the PivCard methods that take a unique_ptr. Those that
// take a plain pointer, such as authenticateChallenge, get the address of a local SecureBuffer
// instead.
std::unique_ptr<chipcore::crypto::SecureBuffer> secret(const Bytes& value) {
    return std::make_unique<chipcore::crypto::SecureBuffer>(value);
}

// Pads with FF to eight bytes: "000000" becomes 30 30 30 30 30 30 FF FF. A PIN of more than eight
// characters would be cut.
Bytes pinBlock(const std::string& pin) {
    Bytes b(pin.begin(), pin.end());
    b.resize(8, 0xFF);
    return b;
}

Bytes fixture(const std::string& file) {
    std::ifstream in(std::string(CORVEX_PIV_FIXTURES) + "/" + file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes sha256(const Bytes& data) {
    Bytes out(32);
    unsigned n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr);
    return out;
}

Bytes pkcs1Sha256Block(const Bytes& digest, std::size_t k) {
    const Bytes info = bytes("30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20");
    Bytes block = {0x00, 0x01};
    // The resize counts the leading 00 01. For k = 256 and a 32-byte digest it stops at 256 - 19 -
    // 32 - 1 = 204 bytes, 202 of them FF, and the 00, prefix and digest fill the rest. PKCS#1
    // wants at least eight FF bytes, so k must be 62 or more.
    block.resize(k - info.size() - digest.size() - 1, 0xFF);
    block.push_back(0x00);
    block.insert(block.end(), info.begin(), info.end());
    block.insert(block.end(), digest.begin(), digest.end());
    return block;
}

// Takes the finished digest, not the message, because EVP_PKEY_verify does no hashing. The padding
// is set for RSA alone, as an EC context refuses that setting. An ECDSA signature has to be in DER
// form.
bool verifiesSha256(EVP_PKEY* key, const Bytes& digest, const Bytes& signature) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    bool ok = EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1;
    if (ok && EVP_PKEY_is_a(key, "RSA")) ok = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
    ok = ok && EVP_PKEY_verify(ctx, signature.data(), signature.size(), digest.data(), digest.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

Bytes ecPoint(EVP_PKEY* key) {
    std::size_t n = 0;
    // The first call, without a buffer, only reports the length; the second fills the point in.
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0, &n);
    Bytes out(n);
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, out.data(), n, &n);
    return out;
}

// Returns the number big-endian without leading zeros, or nothing if the key lacks the parameter.
// OpenSSL allocates the BIGNUM because v starts null, so it is freed here.
Bytes bnParam(EVP_PKEY* key, const char* name) {
    BIGNUM* v = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &v) != 1) return {};
    Bytes out(static_cast<std::size_t>(BN_num_bytes(v)));
    BN_bn2bin(v, out.data());
    BN_free(v);
    return out;
}

Bytes rsaModulus(EVP_PKEY* key) { return bnParam(key, OSSL_PKEY_PARAM_RSA_N); }

// Computes the shared secret on the host. The peer needs only its public half. The first derive
// call gives an upper bound for the size, and the last resize trims to the bytes really written.
Bytes derive(EVP_PKEY* own, EVP_PKEY* peer) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own, nullptr);
    std::size_t n = 0;
    Bytes out;
    if (EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
        EVP_PKEY_derive(ctx, nullptr, &n) == 1) {
        out.resize(n);
        EVP_PKEY_derive(ctx, out.data(), &n);
        out.resize(n);
    }
    EVP_PKEY_CTX_free(ctx);
    return out;
}

namespace {

// The value of the first element with the tag among b's top-level elements (one-byte tags).
Bytes child(const Bytes& b, uint8_t tag) {
    std::size_t at = 0;
    while (at + 2 <= b.size()) {
        const uint8_t t = b[at++];
        std::size_t n = b[at++];
        // Long form: the low seven bits count the length bytes that follow, so 82 05 DC gives
        // 0x05DC = 1500. A value that would run past the end of b yields an empty result below.
        if (n > 0x80) {
            const std::size_t k = n & 0x7F;
            n = 0;
            for (std::size_t i = 0; i < k && at < b.size(); ++i) n = (n << 8) | b[at++];
        }
        if (at + n > b.size()) return {};
        if (t == tag) return Bytes(b.begin() + long(at), b.begin() + long(at + n));
        at += n;
    }
    return {};
}

// A failed ASSERT leaves only this helper. The caller carries on without a verified PIN, and its
// next use of a key reports the consequence.
void verifyPin(Reader& r) {
    uint8_t tries = 0;
    ASSERT_EQ(r.piv->verifyPIN(0x80, secret(pinBlock(cardemu::PivTestCard::kPin)), tries), 0u);
}

void authenticateManagement(Reader& r, uint8_t algorithm, const Bytes& key);

}  // namespace

// Compares the commands that reach the card, byte for byte. Under T=0 an answer is fetched in a
// second step: the discovery object takes GET RESPONSE with 14, which is its 20 bytes. Under T=1
// the same request is one extended command, with length 00 00 03 and Le 00 00. READ BINARY under
// T=0 is repeated with the exact length 08.
void exactBytes(Reader& r, cardemu::PivTestCard& card, bool t0) {
    ASSERT_EQ(r.piv->selectApplication(chipcore::iso7816::Aid(PivCard::AID_PIV)), 0u);
    struct Row {
        const char* name;
        std::function<uint32_t()> run;
        std::vector<std::string> t0, t1;  // received by the card
        uint32_t status;
    };
    Bytes data;
    Buffer out;
    uint8_t tries = 0;
    const Row rows[] = {
        {"GET DATA discovery object", [&] { return r.piv->getData(0x7E, data, false); },
         {"00 CB 3F FF 03 5C 01 7E", "00 C0 00 00 14"}, {"00 CB 3F FF 00 00 03 5C 01 7E 00 00"}, 0},
        {"GET DATA of an absent BER-tag object", [&] { return r.piv->getData(0x3FF1, data, true); },
         {"00 CA 3F F1 00"}, {"00 CA 3F F1 00 00 00"}, 0xA0020001},
        {"PIN counter", [&] { return r.piv->getCredentialCounter(0x80, T::Password, tries); },
         {"00 20 00 80 00"}, {"00 20 00 80 00"}, 0},  // the reader adds P3
        {"READ BINARY SFI 3", [&] { return r.piv->readFile(3, data); },
         {"00 B0 83 00 00", "00 B0 83 00 08"}, {"00 B0 83 00 00"}, 0},
        {"challenge of the card-management key", [&] { return r.piv->getAuthenticateChallenge(0x9B, 0x03, data); },
         {"00 87 03 9B 04 7C 02 81 00", "00 C0 00 00 0C"}, {"00 87 03 9B 04 7C 02 81 00 00"}, 0},
        {"public key of 9E", [&] { return r.piv->readEccPublicKey(0x9E, out); },
         {"00 47 81 9E 00", "00 47 81 9E 46"}, {"00 47 81 9E 00 00 00"}, 0},
        {"key deletion without the card-management key", [&] { return r.piv->deleteKey(0x0185, chipcore::datamodel::KeyType::Undefined); },
         {"00 DB 3F FF 06 5C 02 85 02 53 00"}, {"00 DB 3F FF 06 5C 02 85 02 53 00"}, 0xA002000A},
    };
    for (const Row& row : rows) {
        // Clearing the log before each row keeps the selection and earlier rows out of the
        // comparison.
        card.clearLog();
        EXPECT_EQ(row.run(), row.status) << row.name;
        std::vector<std::string> received;
        for (const Bytes& a : card.received()) received.push_back(hex(a));
        EXPECT_EQ(received, t0 ? row.t0 : row.t1) << row.name;
    }
    // Set by the PIN counter row. It is 3 only while the PIN is unverified; after a verification
    // the counter reads FF, as pinCounterAndReferenceData shows.
    EXPECT_EQ(tries, 3);
}

void selectionAndContainers(Reader& r, cardemu::PivTestCard& card) {
    // This identifier differs in one byte, 02 for 01, from the one in the discovery object below,
    // and must not be found.
    EXPECT_EQ(r.piv->selectApplication(chipcore::iso7816::Aid(bytes("A0 00 00 03 08 00 00 10 00 02 00"))), 0xA0020001u);
    EXPECT_EQ(r.piv->selectApplication(chipcore::iso7816::Aid(cardemu::PivTestCard::kEBadgeAid)), 0u);
    ASSERT_EQ(r.piv->selectApplication(chipcore::iso7816::Aid(PivCard::AID_PIV)), 0u);
    card.clearLog();
    Bytes data;
    ASSERT_EQ(r.piv->getData(0x5FC105, data, false), 0u);
    ASSERT_GT(data.size(), 2u);
    EXPECT_EQ(data[0], 0x53);
    // 53 { 70 certificate, 71 00, FE 00 }
    EXPECT_EQ(child(child(data, 0x53), 0x70), fixture("9a-rsa2048-cert.der"));
    ASSERT_EQ(r.piv->getData(0x7E, data, false), 0u);
    // The outer tag is part of the result. Its length 12 is 18 bytes: 13 for the 4F element with
    // its 11-byte identifier and 5 for 5F 2F.
    EXPECT_EQ(hex(data), "7E 12 4F 0B A0 00 00 03 08 00 00 10 00 01 00 5F 2F 02 40 00");
    EXPECT_EQ(r.piv->getData(0x5FC10D, data, false), 0xA0020001u);
    card.setObject(0x5FC103, bytes("BC 00"));
    EXPECT_EQ(r.piv->getData(0x5FC103, data, false), 0xA002000Au);
    // A container longer than one short answer.
    Bytes big(1500);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 11);
    card.setObject(0x5FC10D, big);
    ASSERT_EQ(r.piv->getData(0x5FC10D, data, false), 0u);
    EXPECT_EQ(child(data, 0x53), big);
    const auto received = card.received();
    // The log was last cleared before the certificate was read, so the front entry is that GET
    // DATA, not the one for the large container. Eleven characters cover four bytes in spaced hex.
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(hex(received.front()).substr(0, 11), "00 CB 3F FF");
    // The applet version of the edition, and the change marker by short file identifier.
    ASSERT_EQ(r.piv->getData(0x3FF0, data, false), 0u);
    EXPECT_EQ(hex(data), "53 02 02 42");
    ASSERT_EQ(r.piv->updateBinary(2, Buffer(bytes("01 02 03 04 05 06 07 08"))), 0u);
    ASSERT_EQ(r.piv->readFile(2, data), 0u);
    EXPECT_EQ(hex(data), "01 02 03 04 05 06 07 08");
    // A file the card does not have is told apart from a failure.
    EXPECT_EQ(r.piv->readFile(5, data), 0xA0020001u);
}

void pinCounterAndReferenceData(Reader& r, cardemu::PivTestCard& card) {
    ASSERT_EQ(r.piv->selectApplication(chipcore::iso7816::Aid(PivCard::AID_PIV)), 0u);
    uint8_t tries = 0;
    ASSERT_EQ(r.piv->getCredentialCounter(0x80, T::Password, tries), 0u);
    EXPECT_EQ(tries, 3);
    EXPECT_EQ(r.piv->verifyPIN(0x80, secret(pinBlock("000000")), tries), 0xA002000Du);
    EXPECT_EQ(tries, 2);
    ASSERT_EQ(r.piv->getCredentialCounter(0x80, T::Password, tries), 0u);
    EXPECT_EQ(tries, 2);
    ASSERT_EQ(r.piv->verifyPIN(0x80, secret(pinBlock(cardemu::PivTestCard::kPin)), tries), 0u);
    ASSERT_EQ(r.piv->getCredentialCounter(0x80, T::Password, tries), 0u);
    EXPECT_EQ(tries, 0xFF);  // verified
    ASSERT_EQ(r.piv->changeReferenceData(0x80, secret(pinBlock(cardemu::PivTestCard::kPin)), secret(pinBlock("246810"))), 0u);
    // The old PIN costs a try as well. The earlier success had restored the counter to 3, so this
    // leaves 2 and the next two failures bring it to 0.
    EXPECT_EQ(r.piv->verifyPIN(0x80, secret(pinBlock(cardemu::PivTestCard::kPin)), tries), 0xA002000Du);
    // Two more wrong ones block it; the PUK sets a new one.
    r.piv->verifyPIN(0x80, secret(pinBlock("000000")), tries);
    r.piv->verifyPIN(0x80, secret(pinBlock("000000")), tries);
    ASSERT_EQ(r.piv->getCredentialCounter(0x80, T::Password, tries), 0u);
    EXPECT_EQ(tries, 0);
    EXPECT_EQ(card.pinTries(), 0);
    chipcore::crypto::SecureBuffer puk(pinBlock(cardemu::PivTestCard::kPuk));
    ASSERT_EQ(r.piv->resetRetryCounter(0x80, &puk, secret(pinBlock(cardemu::PivTestCard::kPin))), 0u);
    ASSERT_EQ(r.piv->getCredentialCounter(0x80, T::Password, tries), 0u);
    // The reset restores the tries but does not verify the PIN, or the counter would read FF. It
    // also puts kPin back, so the card ends with the PIN it began with.
    EXPECT_EQ(tries, 3);
    ASSERT_EQ(r.piv->getCredentialCounter(0x81, T::Password, tries), 0u);
    EXPECT_EQ(tries, 3);
}

namespace {

// Any algorithm other than 03, 08 and 0A is treated as AES-256. The key must have the cipher's
// full length, 24 bytes for 03 and 0A, since OpenSSL reads that many without being told the size.
Bytes encrypt(uint8_t algorithm, const Bytes& key, const Bytes& in) {
    const EVP_CIPHER* cipher = algorithm == 0x03 ? EVP_des_ede3_ecb()
                               : algorithm == 0x08 ? EVP_aes_128_ecb()
                               : algorithm == 0x0A ? EVP_aes_192_ecb()
                                                   : EVP_aes_256_ecb();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 32);
    int n = 0, m = 0;
    EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), nullptr);
    // Without this an 8-byte challenge would come out as 16 bytes. With padding off, the input has
    // to be a whole number of blocks.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(std::size_t(n + m));
    return out;
}

// Encrypts the card's challenge under the key and sends it back. The challenge must be exactly one
// cipher block, 8 bytes for 03 and 16 for AES, which is checked before encrypting.
void authenticateManagement(Reader& r, uint8_t algorithm, const Bytes& key) {
    Bytes challenge;
    ASSERT_EQ(r.piv->getAuthenticateChallenge(0x9B, algorithm, challenge), 0u);
    ASSERT_EQ(challenge.size(), algorithm == 0x03 ? 8u : 16u);
    chipcore::crypto::SecureBuffer response(encrypt(algorithm, key, challenge));
    uint8_t tries = 0;
    ASSERT_EQ(r.piv->authenticateChallenge(0x9B, algorithm, &response, tries), 0u);
}

}  // namespace

void managementKey(Reader& r, cardemu::PivTestCard& card, uint8_t algorithm, const Bytes& key) {
    ASSERT_EQ(r.piv->selectApplication(chipcore::iso7816::Aid(PivCard::AID_PIV)), 0u);
    card.setManagementKey(algorithm, key);
    // A wrong answer is refused, the right one accepted.
    Bytes challenge;
    ASSERT_EQ(r.piv->getAuthenticateChallenge(0x9B, algorithm, challenge), 0u);
    Bytes wrong = encrypt(algorithm, key, challenge);
    wrong[0] ^= 1;
    chipcore::crypto::SecureBuffer bad(wrong);
    uint8_t tries = 0;
    EXPECT_EQ(r.piv->authenticateChallenge(0x9B, algorithm, &bad, tries), 0xA002000Au);
    EXPECT_FALSE(card.managementAuthenticated());
    // The challenge under another algorithm than the key's.
    EXPECT_EQ(r.piv->getAuthenticateChallenge(0x9B, algorithm == 0x03 ? 0x0C : 0x03, challenge), 0xA0020000u);
    authenticateManagement(r, algorithm, key);
    EXPECT_TRUE(card.managementAuthenticated());
    // A new card-management key replaces it.
    Bytes next(key.size());
    for (std::size_t i = 0; i < next.size(); ++i) next[i] = uint8_t(0xA0 + i);
    ASSERT_EQ(r.piv->putKeyForSymmetricCipher(0x9B, static_cast<AlgoId>(algorithm), Buffer(next), next.size(), 0, nullptr), 0u);
    // The zero status asserted inside this helper is what proves the replacement: an answer made
    // with the new key is accepted. The card keeps that key afterwards.
    authenticateManagement(r, algorithm, next);
    EXPECT_TRUE(card.managementAuthenticated());
}

void signaturesAndAgreement(Reader& r, cardemu::PivTestCard& card, bool t0) {
    ASSERT_EQ(r.piv->selectApplication(chipcore::iso7816::Aid(PivCard::AID_PIV)), 0u);
    const Bytes digest = sha256({'P', 'I', 'V'});
    Buffer out;
    // No PIN yet.
    EXPECT_EQ(r.piv->generalAuthenticateInternalAuthentication(0x9A, M::RsaPkcs, 2048,
                                                               Buffer(pkcs1Sha256Block(digest, 256)), out),
              0xA002000Au);
    verifyPin(r);
    card.clearLog();
    ASSERT_EQ(r.piv->generalAuthenticateInternalAuthentication(0x9A, M::RsaPkcs, 2048,
                                                               Buffer(pkcs1Sha256Block(digest, 256)), out),
              0u);
    EXPECT_TRUE(verifiesSha256(card.key(0x9A).get(), digest, out.data()));
    std::vector<Bytes> sent;
    for (const Bytes& a : card.received())
        if (a[1] == 0x87) sent.push_back(a);
    if (t0) {
        ASSERT_EQ(sent.size(), 2u);  // chained at 255, the answer collected with GET RESPONSE
        // The 256-byte block exceeds the 255 data bytes of a short command. The first part carries
        // the chaining bit in its class byte, 10, and a full length FF; the last has class 00.
        EXPECT_EQ(sent[0][0], 0x10);
        EXPECT_EQ(sent[0][4], 0xFF);
        EXPECT_EQ(sent[1][0], 0x00);
    } else {
        ASSERT_EQ(sent.size(), 1u);  // one extended command
        EXPECT_EQ(sent[0][4], 0x00);
    }
    // The signature key needs the PIN right before each use.
    EXPECT_EQ(r.piv->generalAuthenticateInternalAuthentication(0x9C, M::Ecdsa, 256, Buffer(digest), out),
              0xA002000Au);
    for (uint8_t ref : {uint8_t(0x9C), uint8_t(0x9D), uint8_t(0x9E)}) {
        verifyPin(r);
        // The key in 9D is on P-384. The same 32-byte digest serves there too, since ECDSA accepts
        // a digest shorter than the curve order.
        const uint64_t bits = ref == 0x9D ? 384 : 256;
        ASSERT_EQ(r.piv->generalAuthenticateInternalAuthentication(ref, M::Ecdsa, bits, Buffer(digest), out), 0u);
        EXPECT_TRUE(verifiesSha256(card.key(ref).get(), digest, out.data())) << int(ref);
    }
    // A key of another algorithm than the request's.
    EXPECT_EQ(r.piv->generalAuthenticateInternalAuthentication(0x9D, M::Ecdsa, 256, Buffer(digest), out),
              0xA0020001u);
    // Key agreement with an OpenSSL key on the curve of 9D.
    EVP_PKEY* peer = EVP_EC_gen("P-384");
    Buffer secret;
    ASSERT_EQ(r.piv->generalAuthenticateForEcdhAgreement(0x9D, M::Ecdh1Derive, 384, Buffer(ecPoint(peer)), secret), 0u);
    // Both sides reach the same secret: the card from its private key and the peer's point,
    // OpenSSL from the peer's private key and the card's public one.
    EXPECT_EQ(secret.data(), derive(peer, card.key(0x9D).get()));
    EXPECT_EQ(r.piv->chunkSize(), t0 ? 255u : 975u);
    EVP_PKEY_free(peer);
    // The public keys of the fixtures, read from the card.
    ASSERT_EQ(r.piv->readRsaPublicKey(0x9A, out), 0u);
    EXPECT_EQ(out.data(), rsaModulus(card.key(0x9A).get()));
    ASSERT_EQ(r.piv->readEccPublicKey(0x9E, out), 0u);
    EXPECT_EQ(out.data(), ecPoint(card.key(0x9E).get()));
    EXPECT_EQ(r.piv->readEccPublicKey(0x85, out), 0xA0020012u);
}

void generationImportAndDeletion(Reader& r, cardemu::PivTestCard& card) {
    // A new card's card-management key, not authenticated.
    card.reset();
    // managementKey leaves a key of its own on the card, so a known one is set before
    // authenticateManagement has to answer with it.
    card.setManagementKey(0x03, cardemu::PivTestCard::kManagementKey);
    ASSERT_EQ(r.piv->selectApplication(chipcore::iso7816::Aid(PivCard::AID_PIV)), 0u);
    std::unique_ptr<chipcore::crypto::ECPublicKey> ec;
    // Before the key the card answers 6982: an authentication first.
    EXPECT_EQ(r.piv->generateEccKeyPair(0x9C, AlgoId::EcP384, ec), 0xA002000Au);
    authenticateManagement(r, 0x03, cardemu::PivTestCard::kManagementKey);
    ASSERT_EQ(r.piv->generateEccKeyPair(0x9C, AlgoId::EcP384, ec), 0u);
    ASSERT_TRUE(ec);
    // The key is fetched from the card after the generation, so the comparison is with the new
    // P-384 pair, not the P-256 one that signed in signaturesAndAgreement.
    EXPECT_EQ(ec->publicKey(), ecPoint(card.key(0x9C).get()));
    std::unique_ptr<chipcore::crypto::RSAPublicKey> rsa;
    ASSERT_EQ(r.piv->generateRsaKeyPair(0x9A, AlgoId::Rsa2048, rsa), 0u);
    ASSERT_TRUE(rsa);
    EXPECT_EQ(rsa->modulus().data(), rsaModulus(card.key(0x9A).get()));

    // Import of an OpenSSL RSA pair into a retired-key slot, then a signature that OpenSSL checks.
    EVP_PKEY* made = EVP_RSA_gen(2048);
    auto part = [&](const char* name) {
        BIGNUM* bn = nullptr;
        EVP_PKEY_get_bn_param(made, name, &bn);
        Bytes b(static_cast<std::size_t>(BN_num_bytes(bn)));
        BN_bn2bin(bn, b.data());
        BN_clear_free(bn);
        return b;
    };
    // Writes tag, length and value, with the length in its shortest form: 32 bytes give 20, 128
    // give 81 80 and 256 give 82 01 00. The cast keeps the low byte of the size, and an empty
    // value gives just the tag and 00.
    auto chunk = [](uint8_t tag, const Bytes& v) {
        Bytes c = {tag};
        if (v.size() > 0xFF) c.insert(c.end(), {0x82, uint8_t(v.size() >> 8)});
        else if (v.size() > 0x7F) c.push_back(0x81);
        c.push_back(uint8_t(v.size()));
        c.insert(c.end(), v.begin(), v.end());
        return Buffer(c);
    };
    const std::pair<uint8_t, const char*> rsaParts[] = {
        {0x40, OSSL_PKEY_PARAM_RSA_E}, {0x41, OSSL_PKEY_PARAM_RSA_N}, {0x42, OSSL_PKEY_PARAM_RSA_FACTOR1},
        {0x43, OSSL_PKEY_PARAM_RSA_FACTOR2}, {0x44, OSSL_PKEY_PARAM_RSA_EXPONENT1},
        {0x45, OSSL_PKEY_PARAM_RSA_EXPONENT2}, {0x46, OSSL_PKEY_PARAM_RSA_COEFFICIENT1}};
    // The empty chunks 39 and 47 open and close the import. Between them each part goes in its own
    // command, in tag order from 40 to 46; the exponent 65537 travels as 40 03 01 00 01.
    ASSERT_EQ(r.piv->putKeyForAsymmetricKeyPair(0x82, AlgoId::Rsa2048, chunk(0x39, {})), 0u);
    for (const auto& [tag, name] : rsaParts)
        ASSERT_EQ(r.piv->putKeyForAsymmetricKeyPair(0x82, AlgoId::Rsa2048, chunk(tag, part(name))), 0u);
    ASSERT_EQ(r.piv->putKeyForAsymmetricKeyPair(0x82, AlgoId::Rsa2048, chunk(0x47, {})), 0u);
    verifyPin(r);
    const Bytes digest = sha256({'i', 'm', 'p'});
    Buffer out;
    ASSERT_EQ(r.piv->generalAuthenticateInternalAuthentication(0x82, M::RsaPkcs, 2048,
                                                               Buffer(pkcs1Sha256Block(digest, 256)), out),
              0u);
    EXPECT_TRUE(verifiesSha256(made, digest, out.data()));
    EVP_PKEY_free(made);

    // An EC pair without its point: the card computes it.
    EVP_PKEY* ecMade = EVP_EC_gen("P-256");
    BIGNUM* d = nullptr;
    EVP_PKEY_get_bn_param(ecMade, OSSL_PKEY_PARAM_PRIV_KEY, &d);
    Bytes scalar(32);
    // Padded to the full 32 bytes, unlike the RSA parts, so a scalar with a zero top byte keeps
    // the width of the curve.
    BN_bn2binpad(d, scalar.data(), 32);
    BN_clear_free(d);
    ASSERT_EQ(r.piv->putKeyForAsymmetricKeyPair(0x83, AlgoId::EcP256, chunk(0x50, {})), 0u);
    ASSERT_EQ(r.piv->putKeyForAsymmetricKeyPair(0x83, AlgoId::EcP256, chunk(0x52, scalar)), 0u);
    ASSERT_EQ(r.piv->putKeyForAsymmetricKeyPair(0x83, AlgoId::EcP256, chunk(0x53, {})), 0u);
    ASSERT_EQ(r.piv->readEccPublicKey(0x83, out), 0u);
    EXPECT_EQ(out.data(), ecPoint(ecMade));
    EVP_PKEY_free(ecMade);
    // A chunk out of order is refused.
    EXPECT_EQ(r.piv->putKeyForAsymmetricKeyPair(0x84, AlgoId::EcP256, chunk(0x52, scalar)), 0xA0020000u);

    const auto none = chipcore::datamodel::KeyType::Undefined;
    // Deletion needs the management authentication made near the start, which still holds because
    // the card has not been reset since. exactBytes shows the refusal without it.
    ASSERT_EQ(r.piv->deleteKeyPair(0x82, none, true, true), 0u);
    // An empty slot answers differently by operation: reading its public key gives 0xA0020012,
    // deleting it again 0xA0020001.
    EXPECT_EQ(r.piv->readRsaPublicKey(0x82, out), 0xA0020012u);
    EXPECT_EQ(r.piv->deleteKey(0x82, none), 0xA0020001u);  // 6A88: nothing there any more
}

}  // namespace pivbench
