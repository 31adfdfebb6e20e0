#include "chipcore/iso7816/tlv/CertificateSignerElement.h"

#include <gtest/gtest.h>

#include "HexBytes.h"
#include "chipcore/iso7816/tlv/AppletVersionElement.h"
#include "chipcore/iso7816/tlv/AsymmetricGenerationParameterElement.h"

using namespace chipcore::iso7816;
using hexbytes::buffer;
using hexbytes::hex;

TEST(CertificateSignerElement, KeepsTheCertificateBeforeUnknownTrailers) {
    std::unique_ptr<CertificateSignerElement> e =
        CertificateSignerElement::fromEncoded(buffer("53 0B 70 04 30 02 05 00 71 01 00 FE 00"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(hex(*e->getX509Certificate()), "30 02 05 00");
    EXPECT_EQ(e->getIntermediateCvc(), nullptr);
    EXPECT_EQ(e->encodedSize(), 0u);

    e = CertificateSignerElement::fromEncoded(buffer("53 0E 70 02 30 00 71 01 00 7F 21 03 7F 4E 00"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(hex(*e->getIntermediateCvc()), "7F 4E 00");
    e = CertificateSignerElement::fromEncoded(buffer("53 02 70 02 30 00"));  // no 71
    ASSERT_NE(e, nullptr);

    EXPECT_EQ(CertificateSignerElement::fromEncoded(buffer("53 09 71 01 00 7F 21 03 7F 4E 00")), nullptr);
    EXPECT_EQ(CertificateSignerElement::fromEncoded(buffer("54 04 70 02 30 00")), nullptr);
    EXPECT_EQ(CertificateSignerElement::fromEncoded(buffer("53 04 70 05 30 00")), nullptr);
    EXPECT_EQ(CertificateSignerElement::fromEncoded(buffer("")), nullptr);
}

TEST(AsymmetricGenerationParameterElement, Encodings) {
    EXPECT_EQ(hex(AsymmetricGenerationParameterElement(0x11).encoded()), "AC 03 80 01 11");
    const std::vector<uint8_t> e = hexbytes::bytes("01 00 01");
    EXPECT_EQ(hex(AsymmetricGenerationParameterElement(0x07, e.data(), e.size()).encoded()),
              "AC 08 80 01 07 81 03 01 00 01");
    EXPECT_EQ(hex(AsymmetricGenerationParameterElement(0x07, buffer("")).encoded()), "AC 05 80 01 07 81 00");
}

TEST(AppletVersionElement, TwoBytesOnly) {
    std::unique_ptr<AppletVersionElement> v = AppletVersionElement::fromEncoded(buffer("01 00"));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(static_cast<unsigned short>(*v), 0x0100);
    EXPECT_EQ(*v->asAppletVersion(), 256u);
    EXPECT_EQ(AppletVersionElement::fromEncoded(buffer("01 00 00")), nullptr);
    EXPECT_EQ(AppletVersionElement::fromEncoded(buffer("")), nullptr);
}
