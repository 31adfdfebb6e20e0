// The combined ICAO card and its service: the key-first MSE SET and the card's algorithm
// references, PSO DECIPHER with the padding indicator, ECDSA answers given out in DER (checked
// by OpenSSL), the ten-byte applet version, random bytes in challenges of eight, the unique
// number of EF D003 and the capability record.
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include "CardBench.h"
#include "cardemu/CombinedIcaoCard.h"
#include "chipcore/card/zuvavova/ZuvaVovaService.h"

using namespace cardtest;
using chipcore::card::CardService;
using chipcore::card::CardType;
using chipcore::zuvavova::ZuvaVovaCard;
using M = chipcore::datamodel::CryptoMechanism;

namespace {

struct Bench {
    Bench() : stack(card), zuva(&stack, {}, {}, chipcore::card::CardProfile::Generic) {}
    cardemu::ScriptedCard card;
    cardemu::CardStack stack;
    ZuvaVovaCard zuva;
};

Buffer buffer(const Bytes& b) { return Buffer(b); }

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// The security environment each signing path sends, and the mechanisms refused before any
// command goes out.
TEST(ZuvaVova, AlgorithmReferencesAndMseSet) {
    const struct {
        const char* name;
        bool pso;
        M mechanism;
        bool onCard;
        const char* mse;  // empty: refused with 0xA0020012, nothing sent
    } cases[] = {
        {"PSO SHA-256 RSA", true, M::Sha256RsaPkcs, false, "00 22 41 B6 06 84 01 03 80 01 42"},
        {"INTERNAL AUTHENTICATE SHA-256 RSA", false, M::Sha256RsaPkcs, false, "00 22 41 A4 06 84 01 03 80 01 02"},
        {"INTERNAL AUTHENTICATE SHA-384 PSS", false, M::Sha384RsaPkcsPss, false, "00 22 41 A4 06 84 01 03 80 01 53"},
        {"PSO SHA-224 PSS", true, M::Sha224RsaPkcsPss, false, "00 22 41 B6 06 84 01 03 80 01 33"},
        {"PSO ECDSA SHA-256", true, M::EcdsaSha256, false, "00 22 41 B6 06 84 01 03 80 01 44"},
        {"PSO ECDSA SHA-256 hashed on card", true, M::EcdsaSha256, true, "00 22 41 B6 06 84 01 03 80 01 45"},
        {"INTERNAL AUTHENTICATE ECDSA", false, M::EcdsaSha512, false, "00 22 41 A4 06 84 01 03 80 01 04"},
        {"PSO plain RSA", true, M::RsaPkcs, false, ""},
        {"PSO plain ECDSA", true, M::Ecdsa, false, ""},
        {"PSO ECDSA SHA-224 hashed on card", true, M::EcdsaSha224, true, ""},
        {"PSO ECDSA SHA-512 hashed on card", true, M::EcdsaSha512, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        const bool ec = static_cast<uint32_t>(c.mechanism) >= 0x1041;
        b.card.answer(bytes("90 00"));
        b.card.answer(ec ? Bytes(64, 0x11) + bytes("90 00") : bytes("AA BB 90 00"));
        Buffer signature;
        uint32_t s;
        if (c.pso)
            s = ec ? b.zuva.signEccPsoCDS(3, c.mechanism, c.onCard, buffer(Bytes(32, 1)), signature)
                   : b.zuva.signRsaPsoCDS(3, c.mechanism, c.onCard, buffer(Bytes(32, 1)), signature);
        else
            s = ec ? b.zuva.signEccInternalAuth(3, c.mechanism, buffer(Bytes(32, 1)), signature)
                   : b.zuva.signRsaInternalAuth(3, c.mechanism, buffer(Bytes(32, 1)), signature);
        if (*c.mse == 0) {
            EXPECT_EQ(s, 0xA0020012u);
            EXPECT_TRUE(b.stack.sent.empty());
            continue;
        }
        ASSERT_EQ(s, 0u);
        ASSERT_EQ(b.stack.sent.size(), 2u);
        EXPECT_EQ(hex(b.stack.sent[0]), c.mse);
        EXPECT_EQ(b.stack.sent[1][1], c.pso ? 0x2A : 0x88);
    }
}

// PSO DECIPHER: 81 and the cryptogram with extended Ne for RSA, 00 and the point with Ne 256
// for ECDH, under template B8; an MSE SET refused ends the operation.
TEST(ZuvaVova, DecipherAndDerive) {
    {
        Bench b;
        b.card.answer(bytes("90 00"));
        b.card.answer(bytes("01 02 03 90 00"));
        Buffer plain;
        ASSERT_EQ(b.zuva.decipherRsaPsoDec(2, M::RsaPkcs, buffer(Bytes(256, 0x5A)), plain), 0u);
        EXPECT_EQ(hex(plain.data()), "01 02 03");
        EXPECT_EQ(hex(b.stack.sent[0]), "00 22 41 B8 06 84 01 02 80 01 1A");
        const Bytes& pso = b.stack.sent[1];
        ASSERT_EQ(pso.size(), 7u + 257u + 2u);
        EXPECT_EQ(hex(Bytes(pso.begin(), pso.begin() + 8)), "00 2A 80 86 00 01 01 81");
        EXPECT_EQ(hex(Bytes(pso.end() - 2, pso.end())), "00 00");
    }
    {
        Bench b;
        b.card.answer(bytes("90 00"));
        b.card.answer(Bytes(32, 7) + bytes("90 00"));
        Buffer secret;
        const Bytes point = Bytes{0x04} + Bytes(64, 0x33);
        ASSERT_EQ(b.zuva.derive(2, M::Ecdh1Derive, buffer(point), secret), 0u);
        EXPECT_EQ(secret.size(), 32u);
        EXPECT_EQ(hex(b.stack.sent[0]), "00 22 41 B8 06 84 01 02 80 01 0B");
        const Bytes& pso = b.stack.sent[1];
        ASSERT_EQ(pso.size(), 5u + 66u + 1u);
        EXPECT_EQ(hex(Bytes(pso.begin(), pso.begin() + 7)), "00 2A 80 86 42 00 04");
        EXPECT_EQ(pso.back(), 0x00);
    }
    {
        Bench b;
        b.card.answer(bytes("69 82"));
        Buffer plain;
        EXPECT_EQ(b.zuva.decipherRsaPsoDec(2, M::RsaPkcsOaep, buffer(Bytes(256, 1)), plain), 0xA002000Au);
        EXPECT_EQ(b.stack.sent.size(), 1u);
        EXPECT_EQ(hex(b.stack.sent[0]), "00 22 41 B8 06 84 01 02 80 01 1B");
        b.stack.failNext(0x80100016);
        EXPECT_EQ(b.zuva.decipherRsaPsoDec(2, M::RsaPkcs, buffer(Bytes(256, 1)), plain), 0xA0020012u);
        EXPECT_EQ(b.zuva.derive(2, M::EcdsaSha256, buffer(Bytes(65, 4)), plain), 0xA0020012u);
    }
}

// The card's r || s answer leaves the card as a DER signature that OpenSSL verifies with the
// card's public key; an answer that is no r || s is no signature.
TEST(ZuvaVova, EcdsaSignaturesVerifyWithOpenSsl) {
    const cardemu::PKey key = cardemu::generateEcKey("P-256");
    const Bytes digest(32, 0x42);
    // The card's side: sign, then give r || s.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
    ASSERT_EQ(EVP_PKEY_sign_init(ctx), 1);
    std::size_t n = 0;
    EVP_PKEY_sign(ctx, nullptr, &n, digest.data(), digest.size());
    Bytes der(n);
    ASSERT_EQ(EVP_PKEY_sign(ctx, der.data(), &n, digest.data(), digest.size()), 1);
    der.resize(n);
    EVP_PKEY_CTX_free(ctx);
    const unsigned char* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(sig, nullptr);
    Bytes raw(64);
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw.data() + 32, 32);
    ECDSA_SIG_free(sig);

    cardemu::ScriptedCard card;
    cardemu::CardStack stack(card);
    auto service = CardService::create(&stack, {}, {}, CardType::ZuvaVova, chipcore::card::CardProfile::Generic);
    card.answer(bytes("90 00"));
    card.answer(raw + bytes("90 00"));
    Bytes signature;
    ASSERT_EQ(service->digitalSignature(1, M::EcdsaSha256, false, digest, signature), 0u);
    EVP_PKEY_CTX* verify = EVP_PKEY_CTX_new(key.get(), nullptr);
    ASSERT_EQ(EVP_PKEY_verify_init(verify), 1);
    EXPECT_EQ(EVP_PKEY_verify(verify, signature.data(), signature.size(), digest.data(), digest.size()), 1);
    EVP_PKEY_CTX_free(verify);

    for (const char* answer : {"90 00", "01 02 03 90 00"}) {
        card.answer(bytes("90 00"));
        card.answer(bytes(answer));
        signature = {9};
        EXPECT_NE(service->sign(1, M::EcdsaSha256, digest, signature), 0u) << answer;
    }
}

TEST(ZuvaVova, AppletVersionAndBiometricReset) {
    for (const auto& [answer, status, version] : std::vector<std::tuple<const char*, uint32_t, uint32_t>>{
             {"00 00 00 00 02 05 00 00 00 00 90 00", 0u, 205u},
             {"00 00 00 00 02 05 00 00 00 90 00", 0xA0020000u, 0u},
             {"00 00 00 00 02 05 00 00 00 00 00 90 00", 0xA0020000u, 0u},
         }) {
        Bench b;
        b.card.answer(bytes(answer));
        uint32_t v = 7;
        EXPECT_EQ(b.zuva.getAppletVersion(v), status) << answer;
        if (status == 0) {
            EXPECT_EQ(v, version);
        }
    }
    Bench b;
    b.card.answer(bytes("63 C2"));
    EXPECT_EQ(b.zuva.resetRetryCounterBiometric(0x91, nullptr), 0xA002000Du);
    EXPECT_EQ(hex(b.stack.sent[0]), "00 2C 03 91");
}

// n / 8 + 1 challenges of eight bytes; a short challenge is an error, never zeros.
TEST(ZuvaVova, RandomBytes) {
    const struct {
        std::size_t length;
        int challenges;
    } cases[] = {{16, 3}, {5, 1}, {8, 2}, {17, 3}};
    for (const auto& c : cases) {
        cardemu::ScriptedCard card;
        cardemu::CardStack stack(card);
        auto service = CardService::create(&stack, {}, {}, CardType::ZuvaVova, chipcore::card::CardProfile::Generic);
        for (int i = 0; i < c.challenges; ++i) card.answer(Bytes(8, static_cast<uint8_t>(i + 1)) + bytes("90 00"));
        Bytes out;
        ASSERT_EQ(service->getRandom(out, c.length), 0u) << c.length;
        EXPECT_EQ(out.size(), c.length);
        EXPECT_EQ(stack.sent.size(), static_cast<std::size_t>(c.challenges));
        EXPECT_EQ(hex(stack.sent[0]), "00 84 00 00 08");
        EXPECT_EQ(out[0], 1);
        EXPECT_EQ(out.back(), static_cast<uint8_t>((c.length - 1) / 8 + 1));
    }
    cardemu::ScriptedCard card;
    cardemu::CardStack stack(card);
    auto service = CardService::create(&stack, {}, {}, CardType::ZuvaVova, chipcore::card::CardProfile::Generic);
    card.answer(Bytes(8, 1) + bytes("90 00"));
    card.answer(Bytes(4, 2) + bytes("90 00"));
    Bytes out;
    EXPECT_EQ(service->getRandom(out, 12), 0xA0020000u);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(service->getRandom(out, 0), 0xA002000Au);
}

// EF D003 is the unique number: read once from the card (never from the cache), then kept.
TEST(ZuvaVova, UniqueNumberAndCapabilities) {
    cardemu::FileSystemCard card;
    card.addEf({}, 0xD003, bytes("04 11 22 33 44 55 66"));
    cardemu::CardStack stack(card);
    MapCache cache;
    auto service = CardService::create(&stack, {}, {}, CardType::ZuvaVova, chipcore::card::CardProfile::Generic);
    cache.entries["!EF!:D003"] = bytes("DE AD");
    service->setCacheHandler(cache.handlers());
    Bytes number;
    ASSERT_EQ(service->getCardUniqueNumber(number), 0u);
    EXPECT_EQ(hex(number), "04 11 22 33 44 55 66");
    const std::size_t sent = stack.sent.size();
    ASSERT_EQ(service->getCardUniqueNumber(number), 0u);
    EXPECT_EQ(stack.sent.size(), sent);

    chipcore::card::CardCapabilities c;
    ASSERT_EQ(service->getCardCapabilities(c), 0u);
    // Random bytes come from the card's GET CHALLENGE; no token information asks for a log-in.
    const std::array<bool, 13> flags = {true, true, true, false, true, true, true,
                                        true, false, true, true, false, false};
    EXPECT_EQ(c.flags, flags);
    EXPECT_EQ(c.capabilityLevel, 1u);
    EXPECT_EQ(c.maxShortNe, 256u);
    EXPECT_EQ(c.maxExtendedNe, 65536u);
    EXPECT_EQ(c.maxRsaKeySize, 4096u);
    EXPECT_EQ(c.maxEccKeySize, 521u);
    EXPECT_EQ(c.maxRandomLength, 8u);
    EXPECT_EQ(c.keyEncodingVariant, 1u);

}

// The combined card of the bench: its keys sign through the card's own dialect, and OpenSSL
// verifies the signatures with the card's public keys; its RSA key deciphers what OpenSSL
// enciphered to it.
TEST(ZuvaVova, CombinedCardOfTheBench) {
    cardemu::CombinedIcaoCard card;
    cardemu::CardStack stack(card);
    auto service = CardService::create(&stack, chipcore::iso7816::Aid(cardemu::Pkcs15TestCard::kAppletAid), {},
                                       CardType::ZuvaVova, chipcore::card::CardProfile::Generic);
    ZuvaVovaCard verifier(&stack, {}, {}, chipcore::card::CardProfile::Generic);
    Bytes pin = ascii(cardemu::Pkcs15TestCard::kUserPin);
    pin.resize(8, 0xFF);
    uint8_t tries = 0;
    ASSERT_EQ(verifier.verifyPIN(0x81, std::make_unique<chipcore::crypto::SecureBuffer>(pin), tries), 0u);

    const Bytes digest(32, 0x5C);
    auto verifies = [&](const cardemu::PKey& key, const Bytes& signature, bool rsa) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
        bool ok = EVP_PKEY_verify_init(ctx) == 1;
        if (rsa) ok = ok && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                      EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1;
        ok = ok && EVP_PKEY_verify(ctx, signature.data(), signature.size(), digest.data(), digest.size()) == 1;
        EVP_PKEY_CTX_free(ctx);
        return ok;
    };
    // The bench pairs under their references 81 and 82.
    Bytes signature;
    ASSERT_EQ(service->digitalSignature(0x81, M::Sha256RsaPkcs, false, digest, signature), 0u);
    EXPECT_TRUE(verifies(card.rsaKey(), signature, true));
    ASSERT_EQ(service->sign(0x82, M::EcdsaSha256, digest, signature), 0u);
    EXPECT_TRUE(verifies(card.ecKey(), signature, false));
    ASSERT_EQ(service->digitalSignature(0x82, M::EcdsaSha256, false, digest, signature), 0u);
    EXPECT_TRUE(verifies(card.ecKey(), signature, false));

    // RSA PKCS#1 v1.5 enciphered by OpenSSL, deciphered on the card behind the indicator 81.
    const Bytes message = ascii("travel document");
    EVP_PKEY_CTX* enc = EVP_PKEY_CTX_new(card.rsaKey().get(), nullptr);
    ASSERT_EQ(EVP_PKEY_encrypt_init(enc), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(enc, RSA_PKCS1_PADDING), 1);
    std::size_t n = 0;
    EVP_PKEY_encrypt(enc, nullptr, &n, message.data(), message.size());
    Bytes cryptogram(n);
    ASSERT_EQ(EVP_PKEY_encrypt(enc, cryptogram.data(), &n, message.data(), message.size()), 1);
    EVP_PKEY_CTX_free(enc);
    Bytes plain;
    ASSERT_EQ(service->decipher(0x81, M::RsaPkcs, cryptogram, plain, {}), 0u);
    EXPECT_EQ(plain, message);

    Bytes number;
    ASSERT_EQ(service->getCardUniqueNumber(number), 0u);
    EXPECT_EQ(number, cardemu::CombinedIcaoCard::kUniqueNumber);

    // Its token information asks for the log-in that shows the private keys.
    ASSERT_EQ(service->analyseCardContent(), 0u);
    chipcore::card::CardCapabilities caps;
    ASSERT_EQ(service->getCardCapabilities(caps), 0u);
    EXPECT_TRUE(caps.flags[chipcore::card::CardCapabilities::loginRequired]);
    EXPECT_TRUE(caps.flags[chipcore::card::CardCapabilities::hardwareRandomGenerator]);
    uint32_t version = 0;
    ASSERT_EQ(service->getAppletVersion(version), 0u);
    EXPECT_EQ(version, 205u);
}
