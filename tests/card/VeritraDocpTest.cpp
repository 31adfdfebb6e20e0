// The key, status, generation and public key templates of the maker's card line, byte for byte
// in both directions.
#include <gtest/gtest.h>

#include "chipcore/card/veritra/Docp.h"
#include "tests/iso7816/HexBytes.h"

using namespace chipcore::veritra;
using hexbytes::buffer;
using hexbytes::bytes;
using hexbytes::hex;
using Bytes = std::vector<uint8_t>;

namespace {

std::string encoded(const chipcore::iso7816::DataObject& o) {
    const auto b = o.encoded();
    EXPECT_EQ(b.size(), o.encodedSize());
    return hex(b);
}

}  // namespace

TEST(VeritraDocp, Encodings) {
    const Buffer ac3 = buffer("00 81 00");
    const struct {
        const char* name;
        std::string actual;
        const char* expected;
    } cases[] = {
        {"elliptic-curve header", encoded(*EccDOCPBuilder().id(1).algoId(0x0C).accessCondition(ac3).build()),
         "A1 0B 80 01 0C 83 01 01 86 03 00 81 00"},
        {"header with scp and usage counter",
         encoded(*RsaDOCPBuilder().id(2).algoId(0x0C).scp(0x01).keyUsageCounter(0x0102).accessCondition(ac3)
                      .privateP(buffer("11")).build()),
         "A1 12 80 01 0C 83 01 02 86 03 00 81 00 87 01 01 90 02 01 02"},
        {"RSA content without parts ignores scp and counter",
         encoded(*RsaDOCPBuilder().id(1).algoId(8).scp(1).keyUsageCounter(2).build()),
         "A1 1C 80 01 08 83 01 01 A5 14 7F 48 0A 92 00 93 00 94 00 95 00 96 00 7F 49 04 81 00 82 00"},
        {"RSA content",
         encoded(*RsaDOCPBuilder().id(1).algoId(8).privateP(buffer("01")).privateQ(buffer("02 02"))
                      .privatePQ(buffer("03")).privateDP1(buffer("04")).privateDQ1(buffer("05"))
                      .publicModulus(buffer("C1 C2")).publicExponent(buffer("01 00 01")).build()),
         "A1 27 80 01 08 83 01 01 A5 1F 7F 48 10 92 01 01 93 02 02 02 94 01 03 95 01 04 96 01 05 7F 49 09 81 02 C1 C2 "
         "82 03 01 00 01"},
        {"EC content", encoded(*EccDOCPBuilder().id(3).algoId(0x0D).privateKey(buffer("AA BB")).publicKey(buffer("04 01 02")).build()),
         "A1 17 80 01 0D 83 01 03 A5 0F 7F 48 04 92 02 AA BB 7F 49 05 86 03 04 01 02"},
        {"secret-key header",
         encoded(*SymmetricKeyDOCPBuilder().id(0x05).algoId(5).accessCondition(buffer("00 81 00 83 00 81 00 81 00 81 00 81 00 81")).build()),
         "A1 16 80 01 05 83 01 05 86 0E 00 81 00 83 00 81 00 81 00 81 00 81 00 81"},
        {"secret-key content",
         encoded(*SymmetricKeyDOCPBuilder().id(0x05).algoId(2).keyValue(buffer("01 02 03 04 05 06 07 08")).kcv(buffer("AA BB CC")).build()),
         "A1 17 80 01 02 83 01 05 A5 0F 87 08 01 02 03 04 05 06 07 08 88 03 AA BB CC"},
        {"credential key", encoded(*CredentialKeyDOCPBuilder().id(0x81).algoId(4).keyValue(buffer("10 20")).kcv(buffer("01 02 03")).build()),
         "A0 11 80 01 04 83 01 81 A5 09 87 02 10 20 88 03 01 02 03"},
        {"generation parameters", encoded(AsymmetricGenerationParameterElement(2, 7)), "AC 06 80 01 07 83 01 02"},
        {"generation parameters with a parameter",
         encoded(AsymmetricGenerationParameterElement(2, 7, buffer("01 02"))), "AC 0A 80 01 07 81 02 01 02 83 01 02"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(VeritraDocp, LongContentUsesLongLengths) {
    Buffer modulus(256);
    for (std::size_t i = 0; i < modulus.size(); ++i) modulus[i] = static_cast<uint8_t>(i);
    const auto b = RsaDOCPBuilder().id(1).algoId(12).publicModulus(modulus).publicExponent(buffer("01 00 01")).build()->encoded();
    // A1 82 L, 80, 83, A5 82 L, 7F48 0A { five empty }, 7F49 82 L { 81 82 01 00 n, 82 03 e }.
    EXPECT_EQ(hex(b.ptr(), 13), "A1 82 01 25 80 01 0C 83 01 01 A5 82 01");
    const std::string tail = hex(b.ptr() + 13, 24);
    EXPECT_EQ(tail, "1B 7F 48 0A 92 00 93 00 94 00 95 00 96 00 7F 49 82 01 09 81 82 01 00 00");
    EXPECT_EQ(b.size(), 4u + 0x125);
}

TEST(VeritraDocp, PinStatus) {
    const char* complete = "7F 73 15 80 01 01 83 01 03 86 01 00 90 01 00 91 01 05 A1 06 83 01 04 84 01 0C";
    auto s = CredentialPinStatus::fromEncoded(buffer(complete));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->getPinTag(), 0x7F73);
    EXPECT_EQ(s->getTryLimit(), 5);
    EXPECT_EQ(s->getMinSize(), 4);
    EXPECT_EQ(s->getMaxSize(), 12);

    auto reordered = CredentialPinStatus::fromEncoded(
        buffer("7F 71 18 A1 09 85 01 FF 84 01 08 83 01 06 91 00 90 01 00 86 00 83 01 01 80 01 01"));
    ASSERT_TRUE(reordered);
    EXPECT_EQ(reordered->getTryLimit(), 0);
    EXPECT_EQ(reordered->getMinSize(), 6);

    const struct {
        const char* name;
        const char* input;
    } refused[] = {
        {"too short", "7F"},
        {"no A1", "7F 71 0F 80 01 01 83 01 03 86 01 00 90 01 00 91 01 05"},
        {"A1 without 84", "7F 71 12 80 01 01 83 01 03 86 01 00 90 01 00 91 01 05 A1 03 83 01 04"},
        {"91 of two bytes", "7F 71 16 80 01 01 83 01 03 86 01 00 90 01 00 91 02 00 05 A1 06 83 01 04 84 01 0C"},
        {"undeclared child", "7F 71 18 80 01 01 83 01 03 86 01 00 90 01 00 91 01 05 A1 06 83 01 04 84 01 0C 99 01 00"},
        {"repeated child", "7F 71 18 80 01 01 80 01 01 83 01 03 86 01 00 90 01 00 91 01 05 A1 06 83 01 04 84 01 0C"},
        {"child past the end", "7F 71 15 80 01 01 83 01 03 86 01 00 90 01 00 91 01 05 A1 06 83 01 04 84 05 0C"},
        {"not a 7F template", "5F 71 15 80 01 01 83 01 03 86 01 00 90 01 00 91 01 05 A1 06 83 01 04 84 01 0C"},
    };
    for (const auto& c : refused) EXPECT_FALSE(CredentialPinStatus::fromEncoded(buffer(c.input))) << c.name;
}

TEST(VeritraDocp, BioStatus) {
    const std::string body =
        "80 01 01 83 01 05 86 00 90 01 00 5F 01 01 00 9F 17 01 02 91 01 03 41 01 00 42 02 00 01 43 02 00 02 "
        "46 02 00 03 47 02 00 04";
    const std::size_t length = bytes(body).size();
    char head[16];
    std::snprintf(head, sizeof head, "7F 78 %02zX ", length);
    auto s = CredentialBioStatus::fromEncoded(buffer(head + body));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->getBioTag(), 0x7F78);
    EXPECT_EQ(s->getTryLimit(), 3);
    EXPECT_EQ(s->getRemainingTries(), 2);
    std::snprintf(head, sizeof head, "7F 79 %02zX ", length);
    EXPECT_FALSE(CredentialBioStatus::fromEncoded(buffer(head + body))) << "only 7F78";
    std::snprintf(head, sizeof head, "7F 78 %02zX ", length - 4);
    EXPECT_FALSE(CredentialBioStatus::fromEncoded(buffer(head + body.substr(0, body.size() - 12))))
        << "47 missing";
}

TEST(VeritraDocp, PublicKey) {
    auto rsa = PublicKeyElement::fromEncoded(buffer("7F 49 09 82 03 01 00 01 81 02 C1 C2"));
    ASSERT_TRUE(rsa);
    EXPECT_TRUE(rsa->isRsaPublicKey());
    EXPECT_EQ(hex(rsa->modulus()), "C1 C2");
    EXPECT_EQ(hex(rsa->exponent()), "01 00 01");
    auto ec = PublicKeyElement::fromEncoded(buffer("7F 49 05 86 03 04 01 02"));
    ASSERT_TRUE(ec);
    EXPECT_TRUE(ec->isEccPublicKey());
    for (const char* refused : {"7F 49 0C 81 01 01 82 01 01 86 04 04 01 02 03", "7F 49 03 82 01 03",
                                "7F 49 06 81 01 01 81 01 01", "7F 48 03 86 01 04", "7F 49 03 87 01 00", ""})
        EXPECT_FALSE(PublicKeyElement::fromEncoded(buffer(refused))) << refused;

    EXPECT_STREQ(PublicKeyElement::curveForPoint(65), "prime256v1");
    EXPECT_STREQ(PublicKeyElement::curveForPoint(131), "secp521r1");
    EXPECT_EQ(PublicKeyElement::curveForPoint(66), nullptr);
    // Short coordinates of the largest curve are padded back to 66 bytes each.
    Buffer point(131);
    point[0] = 0x04;
    for (std::size_t i = 1; i < 131; ++i) point[i] = 0xEE;
    Buffer full(7 + 131);
    const Bytes head = bytes("7F 49 81 86 86 81 83");
    std::copy(head.begin(), head.end(), full.ptr());
    std::copy(point.ptr(), point.ptr() + 131, full.ptr() + 7);
    auto big = PublicKeyElement::fromEncoded(std::move(full));
    ASSERT_TRUE(big);
    const Buffer padded = big->normalisedPoint();
    ASSERT_EQ(padded.size(), 133u);
    EXPECT_EQ(padded[1], 0x00);
    EXPECT_EQ(padded[2], 0xEE);
    EXPECT_EQ(padded[67], 0x00);
    EXPECT_EQ(padded[68], 0xEE);
}

TEST(VeritraDocp, PublicKeyAsKey) {
    // The P-256 generator as the point: on the curve.
    const std::string g = "04 6B 17 D1 F2 E1 2C 42 47 F8 BC E6 E5 63 A4 40 F2 77 03 7D 81 2D EB 33 A0 F4 A1 39 45 D8 98 C2 96 "
                          "4F E3 42 E2 FE 1A 7F 9B 8E E7 EB 4A 7C 0F 9E 16 2B CE 33 57 6B 31 5E CE CB B6 40 68 37 BF 51 F5";
    auto ec = PublicKeyElement::fromEncoded(buffer("7F 49 43 86 41 " + g));
    ASSERT_TRUE(ec);
    EXPECT_TRUE(ec->asEccPublicKey());
    EXPECT_FALSE(ec->asRsaPublicKey());
    // The same length off the curve gives no key.
    auto off = PublicKeyElement::fromEncoded(buffer("7F 49 43 86 41 " + g.substr(0, g.size() - 2) + "F6"));
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->asEccPublicKey());
    auto rsa = PublicKeyElement::fromEncoded(buffer("7F 49 09 81 02 C1 C3 82 03 01 00 01"));
    ASSERT_TRUE(rsa);
    EXPECT_FALSE(rsa->asEccPublicKey());
}
