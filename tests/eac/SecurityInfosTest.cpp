/*
 * Checks how the security infos of a card and its DG2 are parsed from encoded bytes. Small
 * builders nest tag, length and value into a SET of entries, parseEfSecurityInfos sorts these into
 * typed lists, and the tests compare the lists. Some results depend on several entries together:
 * domain parameters are attached to the protocols of their family, and chip authentication infos
 * are derived from public keys. Malformed entries are mixed with good ones to show that only the
 * bad ones drop out.
 */
#include "chipcore/eac/SecurityInfos.h"

#include <gtest/gtest.h>

#include "chipcore/eac/DG2.h"
#include "iso7816/HexBytes.h"

using namespace chipcore;
using namespace chipcore::eac;
using hexbytes::bytes;
using hexbytes::hex;

namespace {

using Bytes = std::vector<uint8_t>;

// Joins the parts and puts a one-octet tag and the shortest length form in front. Lengths below
// 0x80 take one octet, those up to 0xFF take 81 and one octet, larger ones 82 and two. A value of
// 0x123 octets gets 82 01 23, and 0xFFFF is the most this can express.
Bytes tlv(uint8_t tag, std::initializer_list<Bytes> parts) {
    Bytes value;
    for (const Bytes& p : parts) value.insert(value.end(), p.begin(), p.end());
    Bytes out{tag};
    if (value.size() >= 0x100) {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(value.size() >> 8));
    } else if (value.size() >= 0x80) {
        out.push_back(0x81);
    }
    // Shared by the three forms: it is the whole short length or the low octet of a long one, the
    // cast dropping the rest.
    out.push_back(static_cast<uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
    return out;
}
Bytes seq(std::initializer_list<Bytes> parts) { return tlv(0x30, parts); }
Bytes set(std::initializer_list<Bytes> parts) { return tlv(0x31, parts); }
// An identifier under 0.4.0.127.0.7.2.2.
Bytes bsi(const std::string& rest) { return tlv(0x06, {bytes("04007F00070202"), bytes(rest)}); }
// Takes the content octets as they are, so a test can also build integers that are too long or
// negative.
Bytes integer(const std::string& content) { return tlv(0x02, {bytes(content)}); }

// 0.4.0.127.0.7.1.2, which marks parameters given by a standardized number.
const Bytes kStandardized = tlv(0x06, {bytes("04007F00070102")});
const Bytes kEcPublicKey = tlv(0x06, {bytes("2A8648CE3D0201")});
// 1.3.36.3.3.2.8.1.1.7, the named curve that the keys below refer to.
const Bytes kBrainpoolP256r1 = tlv(0x06, {bytes("2B2403030208010107")});
const Bytes kDhKeyAgreement = tlv(0x06, {bytes("2A864886F70D010301")});

// An empty parameterId leaves the third element out altogether, where integer("") would write an
// INTEGER without content.
Bytes paceInfo(const std::string& protocol, const std::string& version, const std::string& parameterId = "") {
    if (parameterId.empty()) return seq({bsi(protocol), integer(version)});
    return seq({bsi(protocol), integer(version), integer(parameterId)});
}

// The BIT STRING holds its count of unused bits, then one more 00, then 04 and 64 octets of
// coordinates. The parser has to drop that additional zero: 66 octets go in and 65 come out.
Bytes ecKey(const std::string& keyId) {
    Bytes point = bytes("00 04");
    point.resize(2 + 64, 0x11);
    return seq({bsi("0102"), seq({seq({kEcPublicKey, kBrainpoolP256r1}), tlv(0x03, {Bytes{0x00}, point})}),
                integer(keyId)});
}

}  // namespace

// The EF.CardAccess of the ICAO Doc 9303 Part 11 PACE example.
TEST(EfCardAccess, IcaoCardAccessExample) {
    const SecurityInfos infos =
        parseEfSecurityInfos(bytes("31 14 30 12 06 0A 04 00 7F 00 07 02 02 04 02 02 02 01 02 02 01 0D"));
    // An assert, because the lines below index into the vector.
    ASSERT_EQ(1u, infos.paceInfos.size());
    EXPECT_EQ("0.4.0.127.0.7.2.2.4.2.2", infos.paceInfos[0].protocol);
    EXPECT_EQ(2, infos.paceInfos[0].version);
    // The last INTEGER, 0D, which is brainpoolP256r1 in the standardized table.
    EXPECT_EQ(13, infos.paceInfos[0].parameterId);
    EXPECT_TRUE(infos.paceInfos[0].isGenericMapping());
    EXPECT_TRUE(infos.paceInfos[0].isECDH());
    EXPECT_FALSE(infos.paceInfos[0].domainParameterInfo);
    EXPECT_TRUE(infos.chipAuthenticationInfos.empty());
    EXPECT_TRUE(infos.passwordInfos.empty());
    EXPECT_FALSE(infos.terminalAuthentication);
    EXPECT_FALSE(infos.cardInfo);
}

TEST(EfCardAccess, PaceInfosAndDomainParameters) {
    const SecurityInfos infos = parseEfSecurityInfos(set({
        paceInfo("040202", "02", "0D"),
        paceInfo("040304", "02"),
        paceInfo("040101", "02", "80"),
        seq({bsi("0402"), seq({kStandardized, integer("0D")})}),
        // Explicit domain parameters are not kept.
        seq({bsi("0403"), seq({kEcPublicKey, kBrainpoolP256r1})}),
    }));
    ASSERT_EQ(3u, infos.paceInfos.size());
    EXPECT_EQ("0.4.0.127.0.7.2.2.4.2.2", infos.paceInfos[0].protocol);
    EXPECT_EQ("0.4.0.127.0.7.2.2.4.3.4", infos.paceInfos[1].protocol);
    // A missing number reads as 0, so the field alone does not tell it from a number 0 in the
    // file.
    EXPECT_EQ(0, infos.paceInfos[1].parameterId);
    // One octet 80 is read as two's complement, with its sign.
    EXPECT_EQ(-128, infos.paceInfos[2].parameterId);
    // The mapping family's standardized parameters go with its protocols.
    ASSERT_TRUE(infos.paceInfos[0].domainParameterInfo);
    EXPECT_EQ("0.4.0.127.0.7.1.2", infos.paceInfos[0].domainParameterInfo->domainParameter.algorithm);
    // The number 13 is kept as four octets, low one first, and not as the INTEGER 02 01 0D it came
    // from.
    EXPECT_EQ(bytes("0D000000"), infos.paceInfos[0].domainParameterInfo->domainParameter.parameters);
    // The entry for family 4.3 has explicit parameters, which are dropped, so its protocol is left
    // without any.
    EXPECT_FALSE(infos.paceInfos[1].domainParameterInfo);
}

TEST(EfCardAccess, PasswordInfos) {
    const SecurityInfos infos = parseEfSecurityInfos(set({
        seq({bsi("0C02"), seq({integer("02")})}),
        seq({bsi("0C02"), seq({integer("07")})}),
        seq({bsi("0C03"), seq({integer("03")}), seq({tlv(0x03, {bytes("04 F0")})})}),
        seq({bsi("0C01"), seq({integer("01")}),
             seq({tlv(0x03, {bytes("03 00 08")}), tlv(0x83, {bytes("00")}), tlv(0x84, {bytes("06")})})}),
    }));
    // Four entries give three: the second one under 0C02, with id 07, does not displace the CAN
    // entry that came first.
    ASSERT_EQ(3u, infos.passwordInfos.size());
    const PasswordInfo& can = infos.passwordInfos.at(CAN);
    EXPECT_EQ(2, can.pwdId);
    // This entry has no second sequence at all, so lengths 4, 8 and 8, type 1 and no flags stand
    // in.
    EXPECT_EQ(4, can.minLength);
    EXPECT_EQ(8, can.maxLength);
    EXPECT_EQ(8, can.storedLength);
    EXPECT_EQ(0u, can.pwdFlags);
    EXPECT_EQ(1, can.pwdType);
    const PasswordInfo& pin = infos.passwordInfos.at(PIN);
    // 04 F0 has four unused bits and the first four set. The first bit of the string becomes the
    // lowest flag: 1 + 2 + 4 + 8 = 0xF.
    EXPECT_EQ(0xFu, pin.pwdFlags);
    EXPECT_EQ(-1, pin.minLength);
    EXPECT_EQ(-1, pin.maxLength);
    EXPECT_EQ(-1, pin.storedLength);
    EXPECT_EQ(2, pin.pwdType);
    const PasswordInfo& mrz = infos.passwordInfos.at(MRZ);
    // Bit 12 is beyond the kept flags.
    EXPECT_EQ(0u, mrz.pwdFlags);
    EXPECT_EQ(0, mrz.pwdType);
    EXPECT_EQ(6, mrz.minLength);
}

TEST(EfCardAccess, ChipAuthenticationAndOthers) {
    // The first three entries take 109 + 109 + 44 = 262 octets, so this SET also uses the
    // two-octet length form.
    const SecurityInfos infos = parseEfSecurityInfos(set({
        ecKey("01"),
        ecKey("02"),
        seq({bsi("0101"), seq({seq({kDhKeyAgreement, seq({integer("17"), integer("05")})}),
                               tlv(0x03, {bytes("00 02 03 00 AB CD")})})}),
        // A key of an algorithm the parser does not know.
        seq({bsi("0102"), seq({seq({tlv(0x06, {bytes("2A864886F70D010101")})}), tlv(0x03, {bytes("00 01")})})}),
        seq({bsi("0301"), seq({kStandardized, integer("02")}), integer("05")}),
        seq({bsi("02"), integer("01")}),
        seq({bsi("06"), tlv(0x16, {bytes("6874")})}),
        seq({bsi("06"), tlv(0x16, {bytes("6874747073")})}),
        seq({bsi("0501"), seq({integer("01"), integer("01"), tlv(0x01, {bytes("FF")})})}),
    }));
    // Two EC keys and one DH key in file order; the key of the unknown algorithm leaves no gap, so
    // DH is at index 2.
    ASSERT_EQ(3u, infos.chipAuthenticationPublicKeyInfos.size());
    const auto& ec = infos.chipAuthenticationPublicKeyInfos[0];
    EXPECT_EQ("0.4.0.127.0.7.2.2.1.2", ec.protocol);
    EXPECT_EQ("1.2.840.10045.2.1", ec.algorithm);
    EXPECT_EQ(65u, ec.publicKey.size());
    EXPECT_EQ(0x04, ec.publicKey[0]);
    EXPECT_TRUE(ec.ecParameter.sameDomain(crypto::ECParameter::brainpoolP256r1));
    const auto& dh = infos.chipAuthenticationPublicKeyInfos[2];
    // The key is the INTEGER 02 03 00 AB CD inside the BIT STRING; its leading 00 only keeps the
    // number positive and is dropped.
    EXPECT_EQ(bytes("AB CD"), dh.publicKey);
    EXPECT_EQ(0, dh.dhParameter.p.compare(crypto::BigInteger(23)));
    EXPECT_EQ(0, dh.dhParameter.g.compare(crypto::BigInteger(5)));
    // No chip authentication info: one is derived per public key, in order.
    ASSERT_EQ(3u, infos.chipAuthenticationInfos.size());
    EXPECT_EQ(1, infos.chipAuthenticationInfos[0].keyId);
    EXPECT_EQ(2, infos.chipAuthenticationInfos[1].keyId);
    // A derived info takes its key id from the public key, but there is no version to read, so
    // that stays 0.
    EXPECT_EQ(0, infos.chipAuthenticationInfos[1].version);
    ASSERT_EQ(1u, infos.chipAuthenticationDomainParameterInfos.size());
    EXPECT_EQ(5, infos.chipAuthenticationDomainParameterInfos[0].keyId);
    EXPECT_TRUE(infos.terminalAuthentication);
    ASSERT_TRUE(infos.cardInfo);
    // Of two card infos the later one wins: the first holds just "ht".
    EXPECT_EQ("https", infos.cardInfo->url);
}

// Bad card data never throws: the entry is left out, the others stay.
TEST(EfCardAccess, BadEntriesAreSkipped) {
    // In order: a version of five octets, the one good entry, an OCTET STRING where the version
    // belongs, a password id of five octets, a DH key that is no INTEGER and an EC key on an
    // unknown curve.
    const SecurityInfos infos = parseEfSecurityInfos(set({
        paceInfo("040202", "0100000000", "0D"),
        paceInfo("040202", "02", "0D"),
        seq({bsi("040203"), tlv(0x04, {bytes("02")})}),
        seq({bsi("0C02"), seq({integer("0102030405")})}),
        seq({bsi("0101"), seq({seq({kDhKeyAgreement, seq({integer("17"), integer("05")})}),
                               tlv(0x03, {bytes("00 FF FF")})})}),
        seq({bsi("0102"), seq({seq({kEcPublicKey, tlv(0x06, {bytes("2B06")})}), tlv(0x03, {bytes("00 04 01 02")})})}),
    }));
    ASSERT_EQ(1u, infos.paceInfos.size());
    EXPECT_EQ(2, infos.paceInfos[0].version);
    EXPECT_TRUE(infos.passwordInfos.empty());
    EXPECT_TRUE(infos.chipAuthenticationPublicKeyInfos.empty());

    // Nothing at all, a tag without length, a length of 5 with 4 octets behind it, other outer
    // tags, and an indefinite length.
    for (const char* garbage : {"", "31", "31 05 30 03 06 01", "30 00", "04 02 01 02", "31 80 00 00", "FF FF FF"}) {
        SCOPED_TRACE(garbage);
        EXPECT_TRUE(parseEfSecurityInfos(bytes(garbage)).paceInfos.empty());
    }
    // Five octets do not fit the result and throw; parseEfSecurityInfos turns such a failure into
    // a skipped entry. The temporary vector lives until the call is over, so the pointer stays
    // valid.
    EXPECT_THROW(toInteger(bytes("0102030405").data(), 5), std::exception);
    EXPECT_EQ(-1, toInteger(bytes("FF").data(), 1));
    // With length 0 the pointer is not read, so null is allowed.
    EXPECT_EQ(0, toInteger(nullptr, 0));
}

TEST(DG2, OnlyTag75) {
    EXPECT_EQ(nullptr, icao::DG2::fromEncoded(hexbytes::buffer("61 03 01 02 03")));
    // The length promises three octets and two are there.
    EXPECT_EQ(nullptr, icao::DG2::fromEncoded(hexbytes::buffer("75 03 01 02")));
    // 7F61 { 02 01 00 }: a group without templates.
    auto dg2 = icao::DG2::fromEncoded(hexbytes::buffer("75 06 7F 61 03 02 01 00"));
    ASSERT_NE(nullptr, dg2);
    ASSERT_NE(nullptr, dg2->group());
    EXPECT_TRUE(dg2->group()->getTemplates().empty());
    EXPECT_EQ(0u, dg2->encodedSize());
    // The outer tag is enough for an object, but its content is no 7F61, so group() is null.
    // Callers have to test both pointers.
    EXPECT_EQ(nullptr, icao::DG2::fromEncoded(hexbytes::buffer("75 03 01 02 03"))->group());
}
