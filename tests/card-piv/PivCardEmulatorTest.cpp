// The PIV card object against the bench's PIV card in process, behind the reader stack of the
// library over the scripted PC/SC service, on T=0 and on T=1.
#include <gtest/gtest.h>

#include "card-piv/PivBench.h"
#include "cardemu/FakePcsc.h"
#include "tests/iso7816/HexBytes.h"

using cardemu::IsoCard;
using cardemu::PivTestCard;

namespace {

constexpr const char* kReader = "PIV Bench Reader 00 00";

class PivEmulator : public testing::TestWithParam<IsoCard::Protocol> {
protected:
    void SetUp() override {
        fake.addReader(kReader);
        card = std::make_shared<PivTestCard>(GetParam());
        fake.insertCard(kReader, card);
        reader = std::make_unique<pivbench::Reader>(kReader);
        ASSERT_EQ(reader->reader->getProtocol(), t0() ? 1u : 2u);
    }
    void TearDown() override { reader.reset(); }
    bool t0() const { return GetParam() == IsoCard::Protocol::T0; }

    cardemu::FakePcsc fake;
    std::shared_ptr<PivTestCard> card;
    std::unique_ptr<pivbench::Reader> reader;
};

}  // namespace

TEST_P(PivEmulator, ExactBytes) {
    pivbench::exactBytes(*reader, *card, t0());
}

TEST_P(PivEmulator, SelectionAndContainers) {
    pivbench::selectionAndContainers(*reader, *card);
}

TEST_P(PivEmulator, PinCounterAndReferenceData) {
    pivbench::pinCounterAndReferenceData(*reader, *card);
}

TEST_P(PivEmulator, ManagementKeyTripleDesAndAes) {
    pivbench::managementKey(*reader, *card, 0x03, PivTestCard::kManagementKey);
    pivbench::managementKey(*reader, *card, 0x08, pivbench::Bytes(16, 0x5A));
    pivbench::managementKey(*reader, *card, 0x0C, pivbench::Bytes(32, 0xC3));
}

TEST_P(PivEmulator, SignaturesAndAgreement) {
    pivbench::signaturesAndAgreement(*reader, *card, t0());
}

TEST_P(PivEmulator, GenerationImportAndDeletion) {
    pivbench::generationImportAndDeletion(*reader, *card);
}

INSTANTIATE_TEST_SUITE_P(Protocols, PivEmulator, testing::Values(IsoCard::Protocol::T0, IsoCard::Protocol::T1),
                         [](const auto& info) { return info.param == IsoCard::Protocol::T0 ? "T0" : "T1"; });

// The transport of the card itself: 6Cxx for a wrong Le and 61xx pieces on T=0, a short answer's
// worth and 61xx for a command without Le on T=1, extended answers whole.
TEST(PivTestCardTransport, AnswersAsTheProtocolDelivers) {
    using hexbytes::bytes;
    using hexbytes::hex;
    PivTestCard t0(IsoCard::Protocol::T0);
    EXPECT_EQ(hex(t0.process(bytes("00 A4 04 0C 05 A0 00 00 03 08"))), "90 00");
    EXPECT_EQ(hex(t0.process(bytes("00 CB 3F FF 03 5C 01 7E 00"))), "6C 14");
    EXPECT_EQ(hex(t0.process(bytes("00 CB 3F FF 03 5C 01 7E 14"))),
              "7E 12 4F 0B A0 00 00 03 08 00 00 10 00 01 00 5F 2F 02 40 00 90 00");
    const auto certificate = t0.process(bytes("00 CB 3F FF 05 5C 03 5F C1 05 00"));
    ASSERT_EQ(certificate.size(), 258u);
    EXPECT_EQ(certificate[256], 0x61);
    EXPECT_EQ(hex(t0.process(bytes("00 A4 04 00 05 A0 00 00 03 09"))), "6A 82");
    // A failed selection keeps the PIV application selected.
    EXPECT_EQ(hex(t0.process(bytes("00 20 00 80"))), "63 C3");

    PivTestCard t1(IsoCard::Protocol::T1);
    t1.process(bytes("00 A4 04 0C 0B A0 00 00 03 08 00 00 10 00 01 00"));
    const auto piece = t1.process(bytes("00 CB 3F FF 05 5C 03 5F C1 05"));
    ASSERT_EQ(piece.size(), 258u);
    EXPECT_EQ(piece[256], 0x61);
    const auto whole = t1.process(bytes("00 CB 3F FF 00 00 05 5C 03 5F C1 05 00 00"));
    EXPECT_GT(whole.size(), 258u);
    EXPECT_EQ(hex(pivbench::Bytes(whole.end() - 2, whole.end())), "90 00");
    // The e-Badge application answers its property template.
    const auto badge = t1.process(bytes("00 A4 04 00 0B A0 00 00 09 5E 53 54 4F 52 01 01 00"));
    ASSERT_GT(badge.size(), 2u);
    EXPECT_EQ(badge[0], 0x61);
    EXPECT_EQ(hex(pivbench::Bytes(badge.end() - 2, badge.end())), "90 00");
}

// Mutual authentication with the card-management key as clients run it (witness, then witness
// and challenge), with 3DES and AES keys: the card's answer is checked with OpenSSL.
TEST(PivTestCardTransport, MutualAuthenticationWithTheManagementKey) {
    using hexbytes::bytes;
    using pivbench::Bytes;
    auto cipher = [](uint8_t algorithm, const Bytes& key, const Bytes& in, bool encrypt) {
        const EVP_CIPHER* c = algorithm == 0x03 ? EVP_des_ede3_ecb() : EVP_aes_256_ecb();
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        Bytes out(in.size() + 32);
        int n = 0, m = 0;
        EVP_CipherInit_ex(ctx, c, nullptr, key.data(), nullptr, encrypt);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
        EVP_CipherFinal_ex(ctx, out.data() + n, &m);
        EVP_CIPHER_CTX_free(ctx);
        out.resize(std::size_t(n + m));
        return out;
    };
    const struct {
        uint8_t algorithm;
        Bytes key;
    } keys[] = {{0x03, PivTestCard::kManagementKey}, {0x0C, Bytes(32, 0x3C)}};
    for (const auto& k : keys) {
        PivTestCard card(IsoCard::Protocol::T1);
        card.setManagementKey(k.algorithm, k.key);
        card.process(bytes("00 A4 04 0C 05 A0 00 00 03 08"));
        const std::size_t block = k.algorithm == 0x03 ? 8 : 16;
        const Bytes header = {0x00, 0x87, k.algorithm, 0x9B};
        Bytes request = header;
        request.insert(request.end(), {0x04, 0x7C, 0x02, 0x80, 0x00, 0x00});
        const Bytes witnessAnswer = card.process(request);
        ASSERT_EQ(witnessAnswer.size(), 4 + block + 2);
        const Bytes witness = cipher(k.algorithm, k.key, Bytes(witnessAnswer.begin() + 4, witnessAnswer.end() - 2), false);
        const Bytes challenge(block, 0x5A);
        Bytes mutual = header;
        mutual.push_back(uint8_t(6 + 2 * block));
        mutual.insert(mutual.end(), {0x7C, uint8_t(4 + 2 * block), 0x80, uint8_t(block)});
        mutual.insert(mutual.end(), witness.begin(), witness.end());
        mutual.insert(mutual.end(), {0x81, uint8_t(block)});
        mutual.insert(mutual.end(), challenge.begin(), challenge.end());
        mutual.push_back(0x00);
        const Bytes answer = card.process(mutual);
        ASSERT_EQ(answer.size(), 4 + block + 2) << int(k.algorithm);
        EXPECT_EQ(Bytes(answer.begin() + 4, answer.end() - 2), cipher(k.algorithm, k.key, challenge, true));
        EXPECT_TRUE(card.managementAuthenticated());
        // The witness serves once.
        EXPECT_EQ(hexbytes::hex(card.process(mutual)), "69 82");
        EXPECT_FALSE(card.managementAuthenticated());
    }
}

// The card whose answer to reset points at EF.ATR/INFO, through the library's reader stack: the
// file found the way the standard gives it, then RSA-2048 signatures (verified with OpenSSL) and
// a certificate read in the forms the file allows. Each case a card of its own answer to reset.
TEST(PivTestCardTransport, LengthsOfTheAtrInfo) {
    using hexbytes::bytes;
    using pivbench::Bytes;
    using Flavour = PivTestCard::Flavour;
    const struct {
        const char* name;
        Flavour flavour;
        const char* content;
        std::size_t maxCommand;
        std::size_t maxResponse;
        bool cardExtended;  // the card takes extended lengths
        bool extended;      // the library sends them
        bool chained;       // GENERAL AUTHENTICATE of RSA-2048 goes in pieces
    } cases[] = {
        {"1024 and 1026 bytes", Flavour::Nist, "47 03 80 00 C0 7F 66 08 02 02 04 00 02 02 04 02", 1024, 1026, true,
         true, false},
        {"commands of 256 bytes, answers of 1026", Flavour::Civ, "7F 66 08 02 02 01 00 02 02 04 02", 256, 1026, true,
         true, true},
        {"the short sizes", Flavour::Kwe, "7F 66 08 02 02 01 05 02 02 01 02", 0, 0, false, false, true},
        {"malformed", Flavour::Npivp, "7F 66 08 02 02 04 00 02", 0, 0, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cardemu::FakePcsc fake;
        fake.addReader(kReader);
        PivTestCard::Shape shape;
        shape.atrInfo = bytes(c.content);
        shape.maxCommand = c.maxCommand;
        shape.maxResponse = c.maxResponse;
        shape.extendedLength = c.cardExtended;
        auto card = std::make_shared<PivTestCard>(IsoCard::Protocol::T1, c.flavour, shape);
        fake.insertCard(kReader, card);
        pivbench::Reader r(kReader);
        ASSERT_EQ(r.piv->selectApplication(chipcore::iso7816::Aid(chipcore::piv::PivCard::AID_PIV)), 0u);
        uint8_t tries = 0;
        ASSERT_EQ(r.piv->verifyPIN(0x80, pivbench::secret(pivbench::pinBlock(PivTestCard::kPin)), tries), 0u);
        const Bytes digest = pivbench::sha256({'A', 'T', 'R'});
        chipcore::core::IntBuffer<uint8_t> out;
        card->clearLog();
        ASSERT_EQ(r.piv->generalAuthenticateInternalAuthentication(0x9A, chipcore::datamodel::CryptoMechanism::RsaPkcs,
                                                                   2048, pivbench::pkcs1Sha256Block(digest, 256), out),
                  0u);
        EXPECT_TRUE(pivbench::verifiesSha256(card->key(0x9A).get(), digest, out.data()));
        Bytes certificate;
        EXPECT_EQ(r.piv->getData(0x5FC105, certificate, false), 0u);
        EXPECT_GT(certificate.size(), 600u);
        bool chained = false, extended = false;
        for (const Bytes& a : card->received()) {
            if (a[1] == 0x87 && (a[0] & 0x10)) chained = true;
            if (a.size() > 5 && a[4] == 0x00) extended = true;
            if (c.maxCommand) {
                EXPECT_LE(a.size(), c.maxCommand);
            }
        }
        EXPECT_EQ(r.piv->isExtendedLengthSupported(), c.extended);
        EXPECT_EQ(chained, c.chained);
        EXPECT_EQ(extended, c.extended);
    }
}
