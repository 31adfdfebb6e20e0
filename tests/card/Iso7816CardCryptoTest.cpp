// Security environment and on-card cryptography: exact commands against scripted answers, and
// signatures, deciphering and key agreement by the file-system card's keys checked with OpenSSL.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <functional>

#include "CardBench.h"
#include "chipcore/card/pkcs15card/Pkcs15Card.h"

using namespace cardtest;
using M = chipcore::datamodel::CryptoMechanism;

namespace {

// The buffer starts at the largest digest OpenSSL has and is cut to the length it reports, 32
// bytes for SHA-256.
Bytes sha(const EVP_MD* md, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
    out.resize(n);
    return out;
}

// Gives the public key as an encoded point. An uncompressed one takes 1 + 2 * 32 = 65 bytes on
// P-256 and 1 + 2 * 48 = 97 on P-384, so 200 bytes are enough for the curves used here.
Bytes point(const cardemu::PKey& key) {
    Bytes out(200);
    std::size_t n = 0;
    EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &n);
    out.resize(n);
    return out;
}

// The first encrypt call, without an output buffer, only reports the room needed; the second sets
// n to the length written. PKCS#1 padding is random, so the cryptogram differs on each run and
// tests can compare only the deciphered text.
Bytes rsaEncrypt(const cardemu::PKey& key, const Bytes& plain) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    std::size_t n = 0;
    EVP_PKEY_encrypt(ctx, nullptr, &n, plain.data(), plain.size());
    Bytes out(n);
    EVP_PKEY_encrypt(ctx, out.data(), &n, plain.data(), plain.size());
    out.resize(n);
    EVP_PKEY_CTX_free(ctx);
    return out;
}

// Computes the bare shared secret, with no key derivation after it: the x coordinate, 32 bytes on
// P-256 and 48 on P-384. Either side's private key with the other's public key gives the same
// value, which lets a test check the card from the peer's side.
Bytes ecdh(const cardemu::PKey& mine, const cardemu::PKey& peer) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, mine.get(), nullptr);
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, peer.get());
    std::size_t n = 0;
    EVP_PKEY_derive(ctx, nullptr, &n);
    Bytes out(n);
    EVP_PKEY_derive(ctx, out.data(), &n);
    EVP_PKEY_CTX_free(ctx);
    return out;
}

// A family card with its own symmetric algorithm references.
class SymmetricCard : public Iso7816Card {
public:
    using Iso7816Card::Iso7816Card;
    // Sends nothing itself: encipherPsoEnc calls it and then sends MSE SET with the references
    // left here. With the long reference at 0 the one-byte form goes out, 80 01 30, in place of a
    // four-byte 80 04 value.
    Status configureSEforPsoEnc(chipcore::datamodel::CryptoMechanism) override {
        securityEnvironment().algorithmReference(0x30).algorithmLongReference(0);
        return 0;
    }
    // The reference differs from the one for enciphering, so the commands sent show which of the
    // two overrides ran.
    Status configureSEforPsoDec(chipcore::datamodel::CryptoMechanism) override {
        securityEnvironment().algorithmReference(0x31).algorithmLongReference(0);
        return 0;
    }
};

// Ten bytes, hence the length 0A in the expected commands. Being at namespace scope, it can be
// used by the lambdas below without a capture; those that use the local key65 need one.
const Bytes kData = bytes("01 02 03 04 05 06 07 08 09 0A");

}  // namespace

// Each row runs one operation on a new base card and compares the status, the exact commands and
// the output. An operation is two commands: MSE SET names the algorithm and key, then the
// signature, deciphering or key agreement follows.
TEST(Iso7816CardCrypto, Commands) {
    // Filler of the size of an uncompressed P-256 point. derive puts one 00 byte in front of it,
    // so the length in the expected command is 1 + 65 = 66, or 42.
    const Bytes key65 = pattern(65);
    const struct {
        const char* name;
        std::function<uint32_t(Iso7816Card&, Buffer&)> run;
        // The first answer is for MSE SET, the second for the operation. A row with one answer
        // expects the sequence to stop after a refused MSE SET; a row with none expects the call
        // to be turned down before any command.
        std::vector<std::string> answers;
        // In MSE SET, P2 picks the template: A4 for authentication, B6 for signatures, B8 for
        // confidentiality. Tag 80 holds the algorithm reference and tag 84 the key. A one-byte
        // algorithm gives 3 + 3 = 06 bytes of data, a four-byte one 6 + 3 = 09.
        std::vector<std::string> sent;
        uint32_t status;
        const char* output;
    } cases[] = {
        {"RSA internal authenticate",
         [](Iso7816Card& c, Buffer& o) { return c.signRsaInternalAuth(0x81, M::Sha256RsaPkcs, Buffer(kData), o); },
         {"90 00", "AA BB 90 00"},
         {"00 22 41 A4 06 80 01 02 84 01 81", "00 88 00 00 0A 01 02 03 04 05 06 07 08 09 0A 00"},
         0,
         "AA BB"},
        {"RSA PSO CDS SHA-1",
         [](Iso7816Card& c, Buffer& o) { return c.signRsaPsoCDS(0x03, M::Sha1RsaPkcs, false, Buffer(kData), o); },
         {"90 00", "AA 90 00"},
         {"00 22 41 B6 06 80 01 12 84 01 03", "00 2A 9E 9A 0A 01 02 03 04 05 06 07 08 09 0A 00"},
         0,
         "AA"},
        {"RSA PSO CDS SHA-256 key 82",
         [](Iso7816Card& c, Buffer& o) { return c.signRsaPsoCDS(0x82, M::Sha256RsaPkcs, true, Buffer(kData), o); },
         {"90 00", "AA 90 00"},
         {"00 22 41 B6 06 80 01 42 84 01 82", "00 2A 9E 9A 0A 01 02 03 04 05 06 07 08 09 0A 00"},
         0,
         "AA"},
        {"ECDSA PSO CDS SHA-256",
         [](Iso7816Card& c, Buffer& o) { return c.signEccPsoCDS(0x02, M::EcdsaSha256, false, Buffer(kData), o); },
         {"90 00", "01 02 90 00"},
         {"00 22 41 B6 09 80 04 FF 14 08 00 84 01 02", "00 2A 9E 9A 0A 01 02 03 04 05 06 07 08 09 0A 00"},
         0,
         "01 02"},
        {"raw ECDSA PSO CDS has its own reference",
         [](Iso7816Card& c, Buffer& o) { return c.signEccPsoCDS(0x02, M::Ecdsa, false, Buffer(kData), o); },
         {"90 00", "01 02 90 00"},
         {"00 22 41 B6 09 80 04 FF 20 08 00 84 01 02", "00 2A 9E 9A 0A 01 02 03 04 05 06 07 08 09 0A 00"},
         0,
         "01 02"},
        {"ECDSA with SHA-1 by PSO",
         [](Iso7816Card& c, Buffer& o) { return c.signEccPsoCDS(0x02, M::EcdsaSha1, false, Buffer(kData), o); },
         {"90 00", "01 02 90 00"},
         {"00 22 41 B6 09 80 04 FF 11 08 00 84 01 02", "00 2A 9E 9A 0A 01 02 03 04 05 06 07 08 09 0A 00"},
         0,
         "01 02"},
        {"ECDSA internal authenticate SHA3",
         [](Iso7816Card& c, Buffer& o) { return c.signEccInternalAuth(0x01, M::EcdsaSha3_256, Buffer(kData), o); },
         {"90 00", "01 90 00"},
         {"00 22 41 A4 09 80 04 FF 20 08 00 84 01 01", "00 88 00 00 0A 01 02 03 04 05 06 07 08 09 0A 00"},
         0,
         "01"},
        {"RSA deciphering by internal authenticate",
         [](Iso7816Card& c, Buffer& o) { return c.decipherRsaPsoDec(0x84, M::RsaPkcs, Buffer(kData), o); },
         {"90 00", "55 90 00"},
         {"00 22 41 B8 06 80 01 1A 84 01 84", "00 88 00 00 0A 01 02 03 04 05 06 07 08 09 0A 00"},
         0,
         "55"},
        {"ECDH",
         [&](Iso7816Card& c, Buffer& o) { return c.derive(0x05, M::Ecdh1Derive, Buffer(key65), o); },
         {"90 00", "77 90 00"},
         {"00 22 41 B8 09 80 04 FF 30 04 00 84 01 05", "00 2A 80 86 42 00 " + hex(key65) + " 00"},
         0,
         "77"},
        {"MSE SET refused: no operation",
         [](Iso7816Card& c, Buffer& o) { return c.signRsaInternalAuth(0x81, M::RsaPkcs, Buffer(kData), o); },
         {"6A 88"},
         {"00 22 41 A4 06 80 01 02 84 01 81"},
         0xA0020000,
         ""},
        {"MSE SET 6985",
         [](Iso7816Card& c, Buffer& o) { return c.signEccPsoCDS(0x02, M::EcdsaSha384, false, Buffer(kData), o); },
         {"69 85"},
         {"00 22 41 B6 09 80 04 FF 15 08 00 84 01 02"},
         0xA002000A,
         ""},
        {"operation 6982",
         [](Iso7816Card& c, Buffer& o) { return c.signRsaPsoCDS(0x81, M::Sha1RsaPkcs, false, Buffer(kData), o); },
         {"90 00", "69 82"},
         {"00 22 41 B6 06 80 01 12 84 01 81", "00 2A 9E 9A 0A 01 02 03 04 05 06 07 08 09 0A 00"},
         0xA002000A,
         ""},
        {"operation 6A80",
         [](Iso7816Card& c, Buffer& o) { return c.signRsaPsoCDS(0x81, M::Sha1RsaPkcs, false, Buffer(kData), o); },
         {"90 00", "6A 80"},
         {"00 22 41 B6 06 80 01 12 84 01 81", "00 2A 9E 9A 0A 01 02 03 04 05 06 07 08 09 0A 00"},
         0xA0020000,
         ""},
        // PSS references are a family's (the PKCS#15 card's); the base card names none.
        {"RSA-PSS on the base card is not offered",
         [](Iso7816Card& c, Buffer& o) { return c.signRsaPsoCDS(0x81, M::Sha256RsaPkcsPss, false, Buffer(kData), o); },
         {},
         {},
         0xA0020012,
         ""},
        {"SHA-384 RSA by PSO is not offered",
         [](Iso7816Card& c, Buffer& o) { return c.signRsaPsoCDS(0x81, M::Sha384RsaPkcs, false, Buffer(kData), o); },
         {},
         {},
         0xA0020012,
         ""},
        {"key reference with bits outside 9F",
         [](Iso7816Card& c, Buffer& o) { return c.signRsaInternalAuth(0x61, M::RsaPkcs, Buffer(kData), o); },
         {},
         {},
         0xA002000B,
         ""},
        {"ECDSA internal authenticate with an RSA mechanism",
         [](Iso7816Card& c, Buffer& o) { return c.signEccInternalAuth(0x01, M::Sha256RsaPkcs, Buffer(kData), o); },
         {},
         {},
         0xA0020012,
         ""},
        {"ECDH only for ECDH1 derive",
         [&](Iso7816Card& c, Buffer& o) { return c.derive(0x05, M::Ecdsa, Buffer(key65), o); },
         {},
         {},
         0xA0020012,
         ""},
        {"RSA deciphering only with PKCS#1",
         [](Iso7816Card& c, Buffer& o) { return c.decipherRsaPsoDec(0x84, M::RsaPkcsOaep, Buffer(kData), o); },
         {},
         {},
         0xA0020012,
         ""},
        // No symmetric algorithm reference is known to the base card: nothing runs with a stale one.
        {"PSO ENCIPHER on the base card",
         [](Iso7816Card& c, Buffer& o) { return c.encipherPsoEnc(0x10, M::AesCbc, Bytes(16), Buffer(kData), o); },
         {},
         {},
         0xA0020012,
         ""},
        {"PSO DECIPHER on the base card",
         [](Iso7816Card& c, Buffer& o) { return c.decipherPsoDec(0x10, M::AesCbc, Bytes(16), Buffer(kData), o); },
         {},
         {},
         0xA0020012,
         ""},
    };
    // The card object keeps its security environment between calls, so each row gets its own;
    // otherwise a reference left by one row could reach the next.
    for (const auto& c : cases) {
        cardemu::ScriptedCard scripted;
        for (const auto& a : c.answers) scripted.answer(bytes(a));
        cardemu::CardStack stack(scripted);
        Iso7816Card card(&stack);
        // A successful call must replace the EE, not append to it. Rows that fail start with an
        // empty buffer and expect it to stay empty.
        Buffer out(bytes("EE"));
        if (c.status != 0) out.clear();
        EXPECT_EQ(c.run(card, out), c.status) << c.name;
        EXPECT_EQ(sentHex(stack), c.sent) << c.name;
        EXPECT_EQ(hex(out), c.output) << c.name;
    }
}

// Three operations on one card object, to show that each sets its own algorithm, key and template.
// The signature at the end must go out with 02 and 81, and nothing left of the symmetric 31 and
// 10.
TEST(Iso7816CardCrypto, FamilyEncipheringAndTheNextSignature) {
    cardemu::ScriptedCard scripted;
    // The answers are consumed in pairs, one for MSE SET and one for the operation after it.
    for (const char* a : {"90 00", "C1 C2 90 00", "90 00", "D1 90 00", "90 00", "AA 90 00"}) scripted.answer(bytes(a));
    cardemu::CardStack stack(scripted);
    SymmetricCard card(&stack);
    Buffer out;
    // The 16 bytes of 11 appear in neither command; only the data itself is sent.
    ASSERT_EQ(card.encipherPsoEnc(0x10, M::AesCbc, Bytes(16, 0x11), Buffer(kData), out), 0u);
    EXPECT_EQ(hex(out), "C1 C2");
    ASSERT_EQ(card.decipherPsoDec(0x10, M::AesCbc, Bytes(16, 0x11), Buffer(kData), out), 0u);
    EXPECT_EQ(hex(out), "D1");
    ASSERT_EQ(card.signRsaInternalAuth(0x81, M::RsaPkcs, Buffer(kData), out), 0u);
    // Both directions use template B8 and are told apart by P1 of MSE SET, 81 to encipher and 41
    // to decipher. In the operation P1 and P2 name the output and the input, so 86 80 turns into
    // 80 86. The deciphering data has no 00 byte in front, unlike that of derive: its length stays
    // 0A.
    EXPECT_EQ(sentHex(stack), (std::vector<std::string>{
                                  "00 22 81 B8 06 80 01 30 84 01 10",
                                  "00 2A 86 80 0A 01 02 03 04 05 06 07 08 09 0A 00",
                                  "00 22 41 B8 06 80 01 31 84 01 10",
                                  "00 2A 80 86 0A 01 02 03 04 05 06 07 08 09 0A 00",
                                  "00 22 41 A4 06 80 01 02 84 01 81",
                                  "00 88 00 00 0A 01 02 03 04 05 06 07 08 09 0A 00",
                              }));
}

// The card has no stack at all, so these calls must come to their result without sending a
// command.
TEST(Iso7816CardCrypto, BaseKeyOperations) {
    Iso7816Card card(nullptr);
    Buffer out(bytes("01 02"));
    EXPECT_EQ(card.readRsaPublicKey(1, out), 0xA0020012u);
    EXPECT_TRUE(out.empty());
    // The first call has emptied the buffer; it is filled again so that the second one has
    // something to clear.
    out = Buffer(bytes("01 02"));
    EXPECT_EQ(card.readEccPublicKey(1, out), 0xA0020012u);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(card.generateRsaKeyPair(1), 0xA0020012u);
    EXPECT_EQ(card.generateEccKeyPair(1), 0xA0020012u);
    // Deleting reports A0020011, while reading and generating report A0020012; callers can tell
    // the two apart.
    EXPECT_EQ(card.deleteKeyPair(1, chipcore::datamodel::KeyType::Rsa, true, true), 0xA0020011u);
    EXPECT_EQ(card.deleteKey(1, chipcore::datamodel::KeyType::Aes), 0xA0020011u);
    EXPECT_EQ(card.toKeyID(0x81), 0x81);
    // The base card hands the signature back as it came, without building a DER structure.
    EXPECT_EQ(card.berEncodeECDSASignature(bytes("01 02")), bytes("01 02"));
}

TEST(Iso7816CardCrypto, RsaKeyOnTheCard) {
    FileSystemBench b;
    const auto key = cardemu::generateRsaKey(2048);
    b.card.addPin(0x81, ascii("1234"));
    // The last argument ties the key to PIN 81: until that PIN is verified, signing is refused.
    b.card.addKey(0x82, key, 0x81);
    const Bytes message = ascii("signed by the card");
    const Bytes digest = sha(EVP_sha256(), message);
    // DigestInfo of SHA-256 followed by the digest: what a raw PKCS#1 signature signs.
    Bytes digestInfo = bytes("30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20");
    // 19 bytes of prefix and 32 of digest make 51, which matches the outer header: 2 bytes and a
    // length of 31, or 49.
    digestInfo.insert(digestInfo.end(), digest.begin(), digest.end());

    Buffer signature;
    // The PIN has not been verified yet. This refused command still counts in the total of
    // INTERNAL AUTHENTICATE commands at the end.
    EXPECT_EQ(b.iso.signRsaInternalAuth(0x82, M::Sha256RsaPkcs, Buffer(digestInfo), signature), 0xA002000Au);
    uint8_t tries = 0;
    ASSERT_EQ(b.iso.verifyPIN(0x81, secret("1234"), tries), 0u);

    ASSERT_EQ(b.iso.signRsaInternalAuth(0x82, M::Sha256RsaPkcs, Buffer(digestInfo), signature), 0u);
    EXPECT_EQ(signature.size(), 256u);
    EXPECT_TRUE(verifies(key, digestInfo, signature.data(), nullptr));
    // The same signature is checked twice: above against the DigestInfo as raw content, here
    // against the digest alone, with OpenSSL putting the DigestInfo around it.
    EXPECT_TRUE(verifies(key, digest, signature.data(), EVP_sha256()));

    // PSO takes the bare digest. The card adds the DigestInfo itself, for the hash that the
    // algorithm reference names, so mechanism and digest must belong together.
    ASSERT_EQ(b.iso.signRsaPsoCDS(0x82, M::Sha256RsaPkcs, false, Buffer(digest), signature), 0u);
    EXPECT_TRUE(verifies(key, digest, signature.data(), EVP_sha256()));
    const Bytes digest1 = sha(EVP_sha1(), message);
    ASSERT_EQ(b.iso.signRsaPsoCDS(0x82, M::Sha1RsaPkcs, false, Buffer(digest1), signature), 0u);
    EXPECT_TRUE(verifies(key, digest1, signature.data(), EVP_sha1()));
    // The signature must not pass for another hash, which shows that the reference for SHA-1
    // reached the card.
    EXPECT_FALSE(verifies(key, digest1, signature.data(), EVP_sha256()));

    // The PKCS#15 family's PSS: salt of the digest's length and MGF1 over the same hash, as
    // OpenSSL checks them.
    auto pssVerifies = [&](const Bytes& d, const Bytes& sig, const EVP_MD* md) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
        // The steps depend on their order: the padding must be PSS before a salt length or MGF1
        // hash can be set. OpenSSL reports some errors as negative numbers, so each result is
        // compared with 1 and not merely tested for nonzero. The outcome is stored first so that
        // the context is freed on either path.
        const bool ok = EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
                        EVP_PKEY_CTX_set_signature_md(ctx, md) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md) == 1 &&
                        EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, EVP_MD_get_size(md)) == 1 &&
                        EVP_PKEY_verify(ctx, sig.data(), sig.size(), d.data(), d.size()) == 1;
        EVP_PKEY_CTX_free(ctx);
        return ok;
    };
    // A second card object on the same stack. The PIN need not be verified again, since that state
    // is held by the card and not by the object.
    chipcore::card::Pkcs15Card family(&b.stack);
    ASSERT_EQ(family.signRsaPsoCDS(0x82, M::Sha256RsaPkcsPss, false, Buffer(digest), signature), 0u);
    EXPECT_TRUE(pssVerifies(digest, signature.data(), EVP_sha256()));
    // A PSS signature must fail the PKCS#1 v1.5 check, or the card would have signed with the
    // wrong padding.
    EXPECT_FALSE(verifies(key, digest, signature.data(), EVP_sha256()));
    const Bytes digest512 = sha(EVP_sha512(), message);
    // For PSS, INTERNAL AUTHENTICATE also gets the bare digest, where the PKCS#1 signature above
    // needed the whole DigestInfo.
    ASSERT_EQ(family.signRsaInternalAuth(0x82, M::Sha512RsaPkcsPss, Buffer(digest512), signature), 0u);
    EXPECT_TRUE(pssVerifies(digest512, signature.data(), EVP_sha512()));
    // The card signs a digest of its hash's length only.
    EXPECT_EQ(family.signRsaPsoCDS(0x82, M::Sha256RsaPkcsPss, false, Buffer(digest1), signature), 0xA0020000u);

    // A 256-byte cryptogram travels in a command chain below the card object.
    chipcore::iso7816::CommandChainingLayer chaining(b.stack, 255, false);
    // Without extended length a command carries at most 255 data bytes, so the 256 of the
    // cryptogram go out as 255 and 1.
    chaining.canUseExtendedLength(false);
    Iso7816Card chained(&chaining);
    const Bytes secretText = ascii("session key bytes");
    Buffer plain;
    ASSERT_EQ(chained.decipherRsaPsoDec(0x82, M::RsaPkcs, Buffer(rsaEncrypt(key, secretText)), plain), 0u);
    EXPECT_EQ(plain.data(), secretText);
    // The signatures counted are the one refused before the PIN, the PKCS#1 one and the SHA-512
    // PSS one. Those made by PSO use instruction 2A and do not count here.
    EXPECT_EQ(b.card.count(0x88), 5);  // three signatures, the cryptogram in two parts
}

// Each curve gets a card of its own with the key under reference 03 and no PIN tied to it, so it
// can be used at once. The digest is SHA-256 on both curves; ECDSA on P-384 accepts the shorter
// value.
TEST(Iso7816CardCrypto, EcKeyOnTheCard) {
    for (const char* curve : {"P-256", "P-384"}) {
        FileSystemBench b;
        const auto key = cardemu::generateEcKey(curve);
        b.card.addKey(0x03, key);
        const Bytes message = ascii("ECDSA on the card");
        const Bytes digest = sha(EVP_sha256(), message);
        Buffer signature;
        ASSERT_EQ(b.iso.signEccPsoCDS(0x03, M::EcdsaSha256, false, Buffer(digest), signature), 0u) << curve;
        // The card returns r and s side by side at full width, not in DER: 2 * 32 = 64 bytes on
        // P-256 and 2 * 48 = 96 on P-384.
        EXPECT_EQ(signature.size(), std::string(curve) == "P-256" ? 64u : 96u);
        EXPECT_TRUE(verifies(key, digest, signature.data(), nullptr)) << curve;
        // The mechanism without a hash signs the digest just as it is given, so the same check
        // holds for it by either command.
        ASSERT_EQ(b.iso.signEccInternalAuth(0x03, M::Ecdsa, Buffer(digest), signature), 0u) << curve;
        EXPECT_TRUE(verifies(key, digest, signature.data(), nullptr)) << curve;
        ASSERT_EQ(b.iso.signEccPsoCDS(0x03, M::Ecdsa, false, Buffer(digest), signature), 0u) << curve;
        EXPECT_TRUE(verifies(key, digest, signature.data(), nullptr)) << curve;

        const auto other = cardemu::generateEcKey(curve);
        Buffer shared;
        ASSERT_EQ(b.iso.derive(0x03, M::Ecdh1Derive, Buffer(point(other)), shared), 0u) << curve;
        // The card combined its private key with the other public key. Here the roles are swapped,
        // and both sides must reach the same secret.
        EXPECT_EQ(shared.data(), ecdh(other, key)) << curve;

        // An RSA algorithm reference on an EC key is refused by the card.
        EXPECT_EQ(b.iso.signRsaInternalAuth(0x03, M::RsaPkcs, Buffer(digest), signature), 0xA0020000u);
    }
}
