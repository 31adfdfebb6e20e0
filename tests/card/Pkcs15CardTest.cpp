// The PKCS#15 family's key commands and PSS references: the public key template parser, the
// commands the card receives, and the replay of the template fuzz corpus.
#include <gtest/gtest.h>

#include "FuzzCorpus.h"
#include "card/fuzz/KeyTemplateFuzz.h"
#include "cardemu/CardStack.h"
#include "chipcore/card/pkcs15card/Pkcs15Card.h"
#include "tests/iso7816/HexBytes.h"

using chipcore::card::Pkcs15Card;
using chipcore::card::parsePublicKeyTemplate;
using hexbytes::bytes;
using hexbytes::hex;

TEST(Pkcs15Card, PublicKeyTemplates) {
    struct Case {
        const char* name;
        const char* input;
        bool parsed;
        const char* modulus;
        const char* exponent;
        const char* point;
    };
    const Case cases[] = {
        {"RSA", "7F 49 08 81 03 C1 C2 C3 82 01 03", true, "C1 C2 C3", "03", ""},
        {"EC, unknown member passed over", "7F 49 07 86 02 04 AA 99 01 00", true, "", "", "04 AA"},
        {"two-byte length", "7F 49 82 00 04 82 02 01 01", true, "", "01 01", ""},
        {"empty template", "7F 49 00", true, "", "", ""},
        {"other outer tag", "7F 4A 03 81 01 01", false, "", "", ""},
        {"bytes after the template", "7F 49 03 81 01 01 00", false, "", "", ""},
        {"member longer than the template", "7F 49 03 81 05 01", false, "", "", ""},
        {"template longer than the answer", "7F 49 05 81 01 01", false, "", "", ""},
        {"member cut in its length", "7F 49 02 81 82", false, "", "", ""},
        {"nothing", "", false, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto input = bytes(c.input);
        const auto t = parsePublicKeyTemplate(input.data(), input.size());
        ASSERT_EQ(t.has_value(), c.parsed);
        if (!t) continue;
        EXPECT_EQ(hex(t->modulus), hex(bytes(c.modulus)));
        EXPECT_EQ(hex(t->exponent), hex(bytes(c.exponent)));
        EXPECT_EQ(hex(t->point), hex(bytes(c.point)));
    }
}

TEST(Pkcs15Card, KeyCommands) {
    cardemu::ScriptedCard scripted;
    cardemu::CardStack stack(scripted);
    Pkcs15Card card(&stack);
    // Nothing to generate with until the service named the key.
    EXPECT_EQ(card.generateRsaKeyPair(3), Pkcs15Card::kWrongParameters);
    EXPECT_TRUE(scripted.received().empty());

    scripted.answer(bytes("7F 49 08 81 03 C1 C2 C3 82 01 03 90 00"));
    card.setRsaGeneration(2048, bytes("01 00 01"));
    EXPECT_EQ(card.generateRsaKeyPair(3), Pkcs15Card::kOk);
    scripted.answer(bytes("69 82"));
    card.setEcGeneration(bytes("06 08 2A 86 48 CE 3D 03 01 07"));
    EXPECT_NE(card.generateEccKeyPair(4), Pkcs15Card::kOk);
    scripted.answer(bytes("7F 49 04 86 02 04 AA 90 00"));
    chipcore::core::IntBuffer<uint8_t> point;
    EXPECT_EQ(card.readEccPublicKey(4, point), Pkcs15Card::kOk);
    EXPECT_EQ(hex(point.data()), "04 AA");
    // An answer that is no template is an error, never a key.
    scripted.answer(bytes("04 AA 90 00"));
    EXPECT_EQ(card.readEccPublicKey(4, point), Pkcs15Card::kGeneralError);
    EXPECT_TRUE(point.empty());
    scripted.answer(bytes("90 00"));
    EXPECT_EQ(card.deleteKeyPair(3, chipcore::datamodel::KeyType::Rsa, true, true), Pkcs15Card::kOk);

    const auto& sent = scripted.received();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(hex(sent[0]), "00 46 00 03 0C AC 0A 80 01 01 81 05 08 00 01 00 01 00");
    EXPECT_EQ(hex(sent[1]), "00 46 00 04 11 AC 0F 80 01 02 81 0A 06 08 2A 86 48 CE 3D 03 01 07 00");
    EXPECT_EQ(hex(sent[2]), "00 46 81 04 00");
    EXPECT_EQ(hex(sent[4]), "80 E4 03 03");
}

// PSS references name the hash; the other RSA mechanisms keep the base card's references.
TEST(Pkcs15Card, SecurityEnvironmentOfPss) {
    using M = chipcore::datamodel::CryptoMechanism;
    using Buffer = Pkcs15Card::Buffer;
    const auto data = bytes("01 02 03");
    const struct {
        const char* name;
        bool pso;
        M mechanism;
        const char* mse;  // empty: nothing is sent
    } cases[] = {
        {"SHA-256 PSS by PSO", true, M::Sha256RsaPkcsPss, "00 22 41 B6 06 80 01 45 84 01 82"},
        {"SHA-384 PSS by PSO", true, M::Sha384RsaPkcsPss, "00 22 41 B6 06 80 01 55 84 01 82"},
        {"SHA-1 PSS by internal authenticate", false, M::Sha1RsaPkcsPss, "00 22 41 A4 06 80 01 15 84 01 82"},
        {"SHA-224 PSS by internal authenticate", false, M::Sha224RsaPkcsPss, "00 22 41 A4 06 80 01 35 84 01 82"},
        {"SHA-512 PSS by internal authenticate", false, M::Sha512RsaPkcsPss, "00 22 41 A4 06 80 01 65 84 01 82"},
        {"PKCS#1 keeps the base reference", true, M::Sha256RsaPkcs, "00 22 41 B6 06 80 01 42 84 01 82"},
        {"PSS without a hash", true, M::RsaPkcsPss, ""},
        {"PSS with SHA3", false, M::Sha3_256RsaPkcsPss, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cardemu::ScriptedCard scripted;
        scripted.answer(bytes("90 00"));
        scripted.answer(bytes("AA 90 00"));
        cardemu::CardStack stack(scripted);
        Pkcs15Card card(&stack);
        Buffer signature;
        const auto status = c.pso ? card.signRsaPsoCDS(0x82, c.mechanism, false, Buffer(data), signature)
                                  : card.signRsaInternalAuth(0x82, c.mechanism, Buffer(data), signature);
        if (*c.mse == 0) {
            EXPECT_EQ(status, Pkcs15Card::kMechanismNotSupported);
            EXPECT_TRUE(scripted.received().empty());
            continue;
        }
        EXPECT_EQ(status, Pkcs15Card::kOk);
        ASSERT_EQ(scripted.received().size(), 2u);
        EXPECT_EQ(hex(scripted.received()[0]), c.mse);
        EXPECT_EQ(hex(scripted.received()[1]), c.pso ? "00 2A 9E 9A 03 01 02 03 00" : "00 88 00 00 03 01 02 03 00");
        EXPECT_EQ(hex(signature.data()), "AA");
    }
}

TEST(Pkcs15Card, KeyTemplateCorpus) {
    const auto inputs = fuzzcorpus::read(CORVEX_KEY_TEMPLATE_CORPUS);
    for (const auto& in : inputs) fuzzcorpus::damage(in, keytemplatefuzz::run);
    EXPECT_GE(inputs.size(), 4u);
}
