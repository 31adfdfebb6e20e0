// The security data object codecs: control parameters and key components, each byte example a
// row that is encoded and decoded.
#include <gtest/gtest.h>

#include "chipcore/card/iasecc/Docp.h"
#include "chipcore/card/iasecc/Doup.h"
#include "tests/iso7816/HexBytes.h"

using namespace chipcore::ias;
using hexbytes::bytes;
using hexbytes::hex;
using Bytes = std::vector<uint8_t>;
using Buffer = chipcore::core::IntBuffer<uint8_t>;

namespace {

Bytes encoded(const DOCPPrivateKey& k) {
    Bytes out(k.encodedValueSize());
    EXPECT_EQ(k.encodedValue(out.data()), out.size());
    return out;
}

Bytes encoded(const DOCPPublicKey& k) {
    Bytes out(k.encodedValueSize());
    EXPECT_EQ(k.encodedValue(out.data()), out.size());
    return out;
}

Buffer buf(const std::string& h) {
    return Buffer(bytes(h));
}

}  // namespace

TEST(IasDocp, KeyEncodingsReadBack) {
    struct Row {
        const char* name;
        bool privateKey;
        std::string objectName;
        uint16_t maxUses, uses;
        uint8_t nonRepudiation;
        int16_t length;
        std::string contact, contactless;
        std::string expected;
    };
    const Row rows[] = {
        {"rsa private, one rule byte each", true, "", 0, 0, 0x01, 256, "AA", "BB",
         "70 15 BF 90 01 11 A0 0F 9E 01 01 80 02 01 00 A1 06 8C 01 AA 9C 01 BB"},
        {"contact rules only", true, "", 0, 0, 0x00, 256, "AB 13", "",
         "70 13 BF 90 01 0F A0 0D 9E 01 00 80 02 01 00 A1 04 8C 02 AB 13"},
        {"no rules", false, "", 0, 0, 0, 2048, "", "", "70 0C BF A0 01 08 A0 06 80 02 08 00 A1 00"},
        {"name and uses", false, "K", 5, 4, 0, 2048, "", "",
         "70 17 BF A0 01 13 A0 11 54 01 4B 9C 02 00 05 9D 02 00 04 80 02 08 00 A1 00"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Bytes out;
        if (r.privateKey) {
            DOCPRsaPrivateKey k(0x01, r.objectName, 0, 0, r.maxUses, r.uses, r.nonRepudiation, r.length,
                                bytes(r.contact), bytes(r.contactless), {}, {});
            out = encoded(k);
            EXPECT_EQ(k.computeBFYYZZSize() + 2, out.size());
            const auto back = DOCPPrivateKey::fromEncoded(out.data(), out.size());
            ASSERT_TRUE(back);
            EXPECT_EQ(back->getNonRepudiationFlag(), r.nonRepudiation);
            EXPECT_EQ(back->getObjectLength(), r.length);
            EXPECT_EQ(back->getAcContact(), bytes(r.contact));
            EXPECT_EQ(back->getAcContactless(), bytes(r.contactless));
        } else {
            DOCPRsaPublicKey k(0x01, r.objectName, 0, 0, r.maxUses, r.uses, 0, r.length, bytes(r.contact),
                               bytes(r.contactless), {}, {});
            out = encoded(k);
            const auto back = DOCPPublicKey::fromEncoded(out.data(), out.size());
            ASSERT_TRUE(back);
            EXPECT_EQ(back->getObjectClass(), 0xA0);
            EXPECT_EQ(back->getMaxNumberOfUses(), r.maxUses);
            EXPECT_EQ(back->getRemainingUsages(), r.uses);
            EXPECT_EQ(back->getObjectLength(), r.length);
        }
        EXPECT_EQ(hex(out), hex(bytes(r.expected)));
    }
    DOCPRsaPrivateKey rsa(0x01, "", 0, 0, 0, 0, 1, 256, {0xAA}, {0xBB}, {}, {});
    EXPECT_EQ(rsa.encodedValueSize(), 23u);
    EXPECT_EQ(rsa.getSdoTag(), 0xBF9001u);
    EXPECT_EQ(DOCPEcPrivateKey(0x02, "", 0, 0, 0, 0, 0, 256, {}, {}, {}, {}).getObjectClass(), 0x92);
    EXPECT_EQ(DOCPEcPublicKey(0x02, "", 0, 0, 0, 0, 0, 256, {}, {}, {}, {}).getObjectClass(), 0xA2);
}

TEST(IasDocp, IssuerDataGoInsideA0WhenEncoded) {
    DOCPEcPrivateKey k(0x03, "", 0, 0, 0, 0, 0, 256, {}, {}, bytes("01"), bytes("02 03"));
    EXPECT_EQ(hex(encoded(k)),
              hex(bytes("70 16 BF 92 03 12 A0 10 9E 01 00 80 02 01 00 A1 00 A5 01 01 85 02 02 03")));
}

TEST(IasDocp, CardAnswers) {
    struct Row {
        const char* name;
        int kind;  // 0 authentication object, 1 private key, 2 public key
        std::string answer;
        bool parses;
        uint8_t maxTries, tries;
        uint16_t maxUses, uses;
        int16_t length;
        uint8_t lifeCycle;
        std::string objectName;
    };
    const Row rows[] = {
        {"pin without 80", 0, "70 14 BF 81 01 10 A0 0E 9A 01 03 9B 01 02 8A 01 05 A1 03 8C 01 12", true, 3, 2,
         0xFFFF, 0xFFFF, 0, 5, ""},
        {"biometric without 80", 0, "70 14 BF 82 01 10 A0 0E 9A 01 03 9B 01 02 8A 01 05 A1 03 8C 01 12",
         false, 0, 0, 0, 0, 0, 0, ""},
        {"biometric with 80", 0, "70 12 BF 82 01 0E A0 0C 9A 01 03 9B 01 02 80 02 00 10 A1 00", true, 3, 2,
         0xFFFF, 0xFFFF, 16, 0, ""},
        {"no counted tries", 0, "70 0E BF 81 01 0A A0 08 9A 01 00 9B 01 00 A1 00", true, 0xFF, 0xFF, 0xFFFF,
         0xFFFF, 0, 0, ""},
        {"blocked", 0, "70 0E BF 81 01 0A A0 08 9A 01 03 9B 01 00 A1 00", true, 3, 0, 0xFFFF, 0xFFFF, 0, 0,
         ""},
        {"empty tries", 0, "70 0D BF 81 01 09 A0 07 9A 00 9B 01 01 A1 00", true, 0xFF, 1, 0xFFFF, 0xFFFF, 0,
         0, ""},
        {"uses", 0, "70 16 BF 81 01 12 A0 10 9A 01 03 9B 01 03 9C 02 00 0A 9D 02 00 09 A1 00", true, 3, 3, 10,
         9, 0, 0, ""},
        {"tries of two bytes", 0, "70 0F BF 81 01 0B A0 09 9A 02 00 03 9B 01 00 A1 00", false, 0, 0, 0, 0, 0,
         0, ""},
        {"tag not listed", 0, "70 11 BF 81 01 0D A0 0B 9A 01 03 9B 01 03 9E 01 00 A1 00", false, 0, 0, 0, 0,
         0, 0, ""},
        {"tag repeated", 0, "70 11 BF 81 01 0D A0 0B 9A 01 03 9B 01 03 9B 01 03 A1 00", false, 0, 0, 0, 0, 0,
         0, ""},
        {"no A1", 0, "70 0C BF 81 01 08 A0 06 9A 01 03 9B 01 03", false, 0, 0, 0, 0, 0, 0, ""},
        {"A1 with another tag", 0, "70 11 BF 81 01 0D A0 0B 9A 01 03 9B 01 03 A1 03 8D 01 00", false, 0, 0, 0,
         0, 0, 0, ""},
        {"outer length 81 xx", 0, "70 81 0E BF 81 01 0A A0 08 9A 01 03 9B 01 00 A1 00", false, 0, 0, 0, 0, 0,
         0, ""},
        {"wrong outer tag", 0, "71 0E BF 81 01 0A A0 08 9A 01 03 9B 01 00 A1 00", false, 0, 0, 0, 0, 0, 0,
         ""},
        {"too short", 0, "70 03 BF 81", false, 0, 0, 0, 0, 0, 0, ""},
        {"private key name", 1, "70 16 BF 90 01 12 A0 10 54 02 41 42 9E 01 01 80 02 01 00 A1 03 8C 01 12",
         true, 0, 0, 0xFFFF, 0xFFFF, 256, 0, "4142"},
        {"private key without 9E", 1, "70 0F BF 90 01 0B A0 09 80 02 01 00 A1 03 8C 01 12", false, 0, 0, 0, 0,
         0, 0, ""},
        {"private key of a public class", 1, "70 12 BF A0 01 0E A0 0C 9E 01 01 80 02 01 00 A1 03 8C 01 12",
         false, 0, 0, 0, 0, 0, 0, ""},
        {"ec private key", 1, "70 0F BF 92 04 0B A0 09 9E 01 00 80 02 01 00 A1 00", true, 0, 0, 0xFFFF,
         0xFFFF, 256, 0, ""},
        {"public key", 2, "70 0C BF A2 04 08 A0 06 80 02 01 00 A1 00", true, 0, 0, 0, 0, 256, 0, ""},
        {"public key with 9E", 2, "70 0F BF A0 04 0B A0 09 9E 01 00 80 02 01 00 A1 00", false, 0, 0, 0, 0, 0,
         0, ""},
        {"public key of a private class", 2, "70 0C BF 90 04 08 A0 06 80 02 01 00 A1 00", false, 0, 0, 0, 0,
         0, 0, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Bytes in = bytes(r.answer);
        std::unique_ptr<DOCP> d;
        if (r.kind == 0) d = DOCPAuthenticationObject::fromEncoded(in.data(), in.size());
        if (r.kind == 1) d = DOCPPrivateKey::fromEncoded(in.data(), in.size());
        if (r.kind == 2) d = DOCPPublicKey::fromEncoded(in.data(), in.size());
        ASSERT_EQ(d != nullptr, r.parses);
        if (!d) continue;
        EXPECT_EQ(d->getObjectClass(), in[3]);
        EXPECT_EQ(d->getObjId(), in[4]);
        EXPECT_EQ(d->getMaxNumberTries(), r.maxTries);
        EXPECT_EQ(d->getRemainingTries(), r.tries);
        EXPECT_EQ(d->getMaxNumberOfUses(), r.maxUses);
        EXPECT_EQ(d->getRemainingUsages(), r.uses);
        EXPECT_EQ(d->getObjectLength(), r.length);
        EXPECT_EQ(d->getLifeCycle(), r.lifeCycle);
        EXPECT_EQ(d->getObjectName(), r.objectName);
    }
}

TEST(IasDocp, ParsedNameAndIssuerData) {
    // A parsed name is hexadecimal text; encoded, it is written as those characters.
    const Bytes in =
        bytes("70 1A BF 90 01 16 A0 10 54 02 41 42 9E 01 01 80 02 01 00 A1 03 8C 01 12 85 02 CA FE");
    const auto k = DOCPPrivateKey::fromEncoded(in.data(), in.size());
    ASSERT_TRUE(k);
    EXPECT_TRUE(k->getIssuerDiscretionaryBer().empty());
    EXPECT_EQ(k->getIssuerDiscretionaryNonBer(), bytes("CA FE"));
    DOCPRsaPrivateKey again(k->getObjId(), k->getObjectName(), 0, 0, 0, 0, k->getNonRepudiationFlag(),
                            k->getObjectLength(), k->getAcContact(), {}, {}, {});
    EXPECT_EQ(hex(encoded(again)),
              hex(bytes("70 18 BF 90 01 14 A0 12 54 04 34 31 34 32 9E 01 01 80 02 01 00 A1 03 8C 01 12")));
}

TEST(IasDoup, ComponentEncodings) {
    const DOUPRsaPrivateKey rsa(0x05, buf("01"));
    EXPECT_EQ(hex(rsa.getDataForDeleteKey().data()), hex(bytes("70 04 BF 90 05 00")));
    EXPECT_EQ(hex(rsa.getDataForGenerateKey().data()), hex(bytes("70 03 BF 90 05")));
    EXPECT_EQ(hex(DOUPEccPublicKey(0x07, {}).getDataForDeleteKey().data()), hex(bytes("70 04 BF A2 07 00")));

    const DOUPEccPrivateKey ec(0x01, buf("01 02"));
    EXPECT_EQ(hex(ec.encodeAlgoComponent().data()), hex(bytes("70 0B BF 92 01 07 7F 48 04 80 02 01 02")));
    EXPECT_EQ(ec.componentSize(buf("01 02")), 13u);

    Buffer modulus(256);
    for (std::size_t i = 0; i < 256; ++i) modulus.ptr()[i] = static_cast<uint8_t>(i);
    const DOUPRsaPublicKey pub(0x01, {}, modulus, buf("01 00 01"));
    const Buffer m = pub.encodeModulusComponent();
    ASSERT_EQ(m.size(), 275u);
    EXPECT_EQ(hex(Bytes(m.begin(), m.begin() + 19)),
              hex(bytes("70 82 01 0F BF A0 01 82 01 09 7F 49 82 01 04 81 82 01 00")));
    EXPECT_EQ(pub.componentSize(modulus), 275u);
    EXPECT_EQ(pub.getKeyBitsLength(), 2048);
    EXPECT_EQ(hex(pub.encodeComponentForkeyGeneration().data()),
              hex(bytes("70 0E BF A0 01 0A 7F 49 07 80 00 82 03 01 00 01")));

    // The import order of an RSA private key, each component in its own body.
    const DOUPRsaPrivateKey full(0x02, buf("8A"), buf("11"), buf("12"), buf("13"), buf("14"), buf("15"));
    const auto parts = full.encodeComponentForImport();
    const char* expected[] = {"70 0A BF 90 02 06 7F 48 03 80 01 8A", "70 0A BF 90 02 06 7F 48 03 92 01 11",
                              "70 0A BF 90 02 06 7F 48 03 93 01 12", "70 0A BF 90 02 06 7F 48 03 95 01 13",
                              "70 0A BF 90 02 06 7F 48 03 96 01 14", "70 0A BF 90 02 06 7F 48 03 94 01 15"};
    ASSERT_EQ(parts.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(hex(parts[i].data()), hex(bytes(expected[i])));
}

TEST(IasDoup, ComponentSelections) {
    const DOUPEccPrivateKey priv(0x01, Buffer(), buf("AA"), buf("81"), buf("82"), buf("83"), buf("84"),
                                 buf("85"), buf("87"), buf("90"));
    const DOUPEccPublicKey pub(0x01, {}, buf("AA"), buf("81"), buf("82"), buf("83"), buf("84"), buf("85"),
                               buf("86"), buf("87"));
    EXPECT_TRUE(priv.encodeComponents(0x100).empty());
    ASSERT_EQ(pub.encodeComponents(0x100).size(), 1u);
    EXPECT_EQ(hex(pub.encodeComponents(0x100)[0].data()), hex(bytes("70 0A BF A2 01 06 7F 49 03 87 01 87")));
    const auto p = priv.encodeComponents(0x081);
    const auto q = pub.encodeComponents(0x081);
    ASSERT_EQ(p.size(), 2u);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(hex(p[0].data()), hex(bytes("70 0A BF 92 01 06 7F 48 03 80 01 AA")));
    EXPECT_EQ(hex(p[1].data()), hex(bytes("70 0A BF 92 01 06 7F 48 03 87 01 87")));
    EXPECT_EQ(hex(q[1].data()), hex(bytes("70 0A BF A2 01 06 7F 49 03 86 01 86")));
    EXPECT_EQ(hex(priv.encodePrivateKeyComponent().data()),
              hex(bytes("70 0A BF 92 01 06 7F 48 03 90 01 90")));
    EXPECT_EQ(priv.encodeComponents(0x1FF).size(), 8u);
    EXPECT_EQ(pub.encodeComponents(0x1FF).size(), 9u);
}

TEST(IasDoup, SymmetricKey) {
    Bytes first(16, 0x11), third(16, 0x33);
    const DOUPSymmetricKey key(0x02, 0x8A, Buffer(first), {}, Buffer(third), {});
    Bytes expected = bytes("70 2A BF 8A 02 26 A2 24 90 10");
    expected.insert(expected.end(), first.begin(), first.end());
    expected.push_back(0x91);
    expected.push_back(0x10);
    expected.insert(expected.end(), third.begin(), third.end());
    const Buffer value = key.getValue();
    EXPECT_EQ(value.size(), 44u);
    EXPECT_EQ(hex(value.data()), hex(expected));
    EXPECT_EQ(hex(DOUPSymmetricKey(0x03, 0x8B, buf("01"), buf("02"), buf("03"), buf("04")).getValue().data()),
              hex(bytes("70 12 BF 8B 03 0E A2 0C 90 01 01 91 01 03 92 01 02 80 01 04")));
    // An A2 element of 128 bytes or more cannot be announced in one byte.
    EXPECT_TRUE(DOUPSymmetricKey(0x03, 0x8A, Buffer(Bytes(126, 1)), {}, {}, {}).getValue().empty());
}

TEST(IasDoup, PublicKeyAnswers) {
    struct Row {
        const char* name;
        bool ec;
        std::string answer;
        bool parses;
    };
    const Row rows[] = {
        {"rsa, short outer length", false, "70 10 BF A0 01 0C 7F 49 09 80 01 0A 81 01 C5 82 01 03", true},
        {"rsa, outer length 81", false, "70 81 10 BF A0 01 0C 7F 49 09 80 01 0A 81 01 C5 82 01 03", true},
        {"rsa without 80", false, "70 0D BF A0 01 09 7F 49 06 81 01 C5 82 01 03", true},
        {"rsa without 82", false, "70 0D BF A0 01 09 7F 49 06 80 01 0A 81 01 C5", false},
        {"rsa with an unlisted tag", false, "70 10 BF A0 01 0C 7F 49 09 83 01 0A 81 01 C5 82 01 03", false},
        {"rsa with 82 twice", false, "70 10 BF A0 01 0C 7F 49 09 82 01 0A 81 01 C5 82 01 03", false},
        {"rsa private class", false, "70 0D BF 90 01 09 7F 49 06 81 01 C5 82 01 03", false},
        {"rsa beside 7F49", false, "70 10 BF A0 01 0C 7F 49 06 81 01 C5 82 01 03 80 01 00", false},
        {"too short for the identifier", false, "70 0D BF A0", false},
        {"ec without curve identifier", true,
         "70 1F BF A2 03 1B 7F 49 18 80 01 00 81 01 01 82 01 02 83 01 03 84 01 04 85 01 05 86 01 06 87 01 07",
         true},
        {"ec with curve identifier", true,
         "70 22 BF A2 03 1E 7F 49 1B 06 01 2A 80 01 00 81 01 01 82 01 02 83 01 03 84 01 04 85 01 05 86 01 06 "
         "87 01 "
         "07",
         true},
        {"ec without 87", true,
         "70 1C BF A2 03 18 7F 49 15 80 01 00 81 01 01 82 01 02 83 01 03 84 01 04 85 01 05 86 01 06", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Bytes in = bytes(r.answer);
        if (!r.ec) {
            const auto k = DOUPRsaPublicKey::fromEncoded(in.data(), in.size());
            ASSERT_EQ(k != nullptr, r.parses);
            if (!k) continue;
            EXPECT_EQ(k->getObjClass(), 0xA0);
            EXPECT_EQ(k->getObjId(), 0x01);
            EXPECT_EQ(k->getModulusN().data(), bytes("C5"));
            EXPECT_EQ(k->getExponentE().data(), bytes("03"));
            EXPECT_EQ(k->getKeyBitsLength(), 8);
            // Written back as one body, the components give the answer again.
            const Buffer values = Buffer(chipcore::core::concat(
                k->encodeAlgoComponentValue().data(),
                chipcore::core::concat(k->encodeModulusComponentValue().data(),
                                       k->encodePublicExponentComponentValue().data())));
            if (!k->getAlgo().empty() && in[1] < 0x80) {
                EXPECT_EQ(hex(k->encodeComponent(values).data()), hex(in));
            }
            if (k->getAlgo().empty()) {
                EXPECT_EQ(hex(k->encodeAlgoComponentValue().data()), "80 00");
            }
        } else {
            const auto k = DOUPEccPublicKey::fromEncoded(in.data(), in.size());
            ASSERT_EQ(k != nullptr, r.parses);
            if (!k) continue;
            EXPECT_EQ(k->getObjClass(), 0xA2);
            EXPECT_EQ(k->getObjId(), 0x03);
            EXPECT_EQ(k->getPointQ().data(), bytes("06"));
            EXPECT_EQ(k->getCofactorH().data(), bytes("07"));
            EXPECT_EQ(k->getOidCurve().empty(),
                      std::string(r.name).find("without curve") != std::string::npos);
        }
    }
}
