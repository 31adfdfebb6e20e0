// Security infos of EF.CardAccess: the open SecurityInfo, its re-decoding by
// protocol, and the protocol-specific infos.
#include <cstring>
#include <string>

#include "Tr031xxTestUtil.h"
#include "chipcore/framework-asn1/framework-asn1-runtime/Asn1Runtime.h"
#include "chipcore/framework-asn1/framework-asn1-tr031xx/src/tr03111.h"
#include "framework-asn1/Asn1TestUtil.h"

using namespace asn1test;
using namespace tr031xxtest;
using namespace chipcore::tr031xx;

namespace {

const char* const kSource = "framework-asn1/framework-asn1-tr031xx/src/tr03111";

std::string oid(const SNACC::AsnOid& o) {
    return static_cast<const char*>(o);
}

Bytes anyBytes(const SNACC::AsnAny& a) {
    SNACC::AsnBuf buf;
    a.BEnc(buf);
    return bufBytes(buf);
}

// The worked example of ICAO Doc 9303 Part 11 (PACE, ECDH generic mapping,
// AES-128, domain parameters 13): EF.CardAccess with one PACEInfo.
TEST(SecurityInfos, IcaoCardAccessExample) {
    const Bytes file = hex("31 14 30 12 06 0A 04 00 7F 00 07 02 02 04 02 02 02 01 02 02 01 0D");
    SecurityInfos infos;
    decodeAll(infos, file);
    ASSERT_EQ(infos.size(), 1u);
    const SecurityInfo& info = infos.front();
    EXPECT_EQ(oid(info.protocol), "0.4.0.127.0.7.2.2.4.2.2");
    EXPECT_STREQ(id_PACE_ECDH_GM_AES_CBC_CMAC_128, "0.4.0.127.0.7.2.2.4.2.2");
    EXPECT_EQ(toHex(anyBytes(info.requiredData)), "02 01 02");
    ASSERT_NE(info.optionalData, nullptr);
    EXPECT_EQ(toHex(anyBytes(*info.optionalData)), "02 01 0D");

    const Bytes again = encode(info);
    EXPECT_EQ(again, Bytes(file.begin() + 2, file.end()));
    PACEInfo pace;
    decodeAll(pace, again);
    EXPECT_EQ(oid(pace.protocol), id_PACE_ECDH_GM_AES_CBC_CMAC_128);
    EXPECT_EQ(static_cast<long>(pace.version), 2);
    ASSERT_NE(pace.parameterId, nullptr);
    EXPECT_EQ(static_cast<long>(*pace.parameterId), 13);
    EXPECT_EQ(encode(pace), again);

    // Without the optional element.
    SecurityInfo shortInfo;
    decodeAll(shortInfo, hex("30 0F 06 0A 04 00 7F 00 07 02 02 04 02 02 02 01 02"));
    EXPECT_EQ(shortInfo.optionalData, nullptr);
    PACEInfo shortPace;
    decodeAll(shortPace, encode(shortInfo));
    EXPECT_EQ(shortPace.parameterId, nullptr);

    // Indefinite lengths are read; the re-encoding is definite.
    SecurityInfo indef;
    decodeAll(indef, hex("30 80 06 0A 04 00 7F 00 07 02 02 04 02 02 02 01 02 02 01 0D 00 00"));
    EXPECT_EQ(encode(indef), again);
}

// An EF.CardAccess in the structures of BSI TR-03110 Part 3 (fixture made with
// openssl asn1parse -genconf): every element re-encodes to its own octets and
// decodes as the info type that its protocol names.
TEST(SecurityInfos, Tr03110CardAccess) {
    const Bytes file = readFile(dataDir() / "cardaccess.der");
    ASSERT_FALSE(file.empty());
    SecurityInfos infos;
    decodeAll(infos, file);
    ASSERT_EQ(infos.size(), 9u);
    const Tlv set = tlvAt(file, 0);
    const std::vector<Tlv> elements = children(file, set);
    std::size_t i = 0;
    int seen = 0;
    for (const SecurityInfo& info : infos) {
        const std::string protocol = oid(info.protocol);
        SCOPED_TRACE(protocol);
        const Bytes element = encode(info);
        EXPECT_EQ(element, slice(file, elements.at(i++)));
        if (protocol == id_PACE_ECDH_GM_AES_CBC_CMAC_128) {
            PACEInfo v;
            decodeAll(v, element);
            EXPECT_EQ(static_cast<long>(v.version), 2);
            EXPECT_EQ(static_cast<long>(*v.parameterId), 13);
        } else if (protocol == id_PACE_ECDH_GM || protocol == id_CA_ECDH) {
            // Domain parameters by reference: the parameters are an INTEGER
            // read from their undecoded encoding.
            auto check = [](const chipcore::asn1::AlgorithmIdentifier& dp) {
                EXPECT_EQ(oid(dp.algorithm), standardizedDomainParameters);
                ASSERT_NE(dp.parameters, nullptr);
                EXPECT_EQ(toHex(anyBytes(*dp.parameters)), "02 01 0D");
            };
            if (protocol == id_PACE_ECDH_GM) {
                PACEDomainParameterInfo v;
                decodeAll(v, element);
                check(v.domainParameter);
                EXPECT_EQ(v.parameterId, nullptr);
            } else {
                ChipAuthenticationDomainParameterInfo v;
                decodeAll(v, element);
                check(v.domainParameter);
                EXPECT_EQ(static_cast<long>(*v.keyId), 65);
            }
        } else if (protocol == id_CA_ECDH_AES_CBC_CMAC_128) {
            ChipAuthenticationInfo v;
            decodeAll(v, element);
            EXPECT_EQ(static_cast<long>(v.version), 2);
            EXPECT_EQ(static_cast<long>(*v.keyId), 65);
        } else if (protocol == id_PK_ECDH) {
            ChipAuthenticationPublicKeyInfo v;
            decodeAll(v, element);
            EXPECT_EQ(oid(v.chipAuthenticationPublicKey.algorithm.algorithm), "1.2.840.10045.2.1");
            ASSERT_NE(v.chipAuthenticationPublicKey.algorithm.parameters, nullptr);
            EXPECT_EQ(toHex(anyBytes(*v.chipAuthenticationPublicKey.algorithm.parameters)),
                      "30 0C 06 07 04 00 7F 00 07 01 02 02 01 0D");
            EXPECT_EQ(v.chipAuthenticationPublicKey.subjectPublicKey.BitLen(), 128u);
            EXPECT_EQ(static_cast<long>(*v.keyId), 65);
        } else if (protocol == id_CAN) {
            PasswordInfo v;
            decodeAll(v, element);
            EXPECT_EQ(static_cast<long>(v.requiredPwdData.pwdIdPwdId), 2);
            ASSERT_NE(v.optionalPwdData, nullptr);
            EXPECT_TRUE(v.optionalPwdData->pwdFlags.GetBit(0));
            EXPECT_TRUE(v.optionalPwdData->pwdFlags.GetBit(3));
            EXPECT_EQ(static_cast<long>(*v.optionalPwdData->pwdType), 1);
            EXPECT_EQ(static_cast<long>(*v.optionalPwdData->minLength), 6);
            EXPECT_EQ(v.optionalPwdData->storedLength, nullptr);
        } else if (protocol == id_TA) {
            TerminalAuthenticationInfo v;
            decodeAll(v, element);
            ASSERT_NE(v.efCVCA, nullptr);
            EXPECT_EQ(toHex(bytes(v.efCVCA->fid)), "01 1C");
            EXPECT_EQ(toHex(bytes(*v.efCVCA->sfid)), "1C");
        } else if (protocol == id_CI) {
            CardInfo v;
            decodeAll(v, element);
            EXPECT_EQ(std::string(v.urlCardInfo), "http://bsi.bund.de/cif/npa.xml");
            ASSERT_NE(v.optionalCardInfoData, nullptr);
            EXPECT_EQ(v.optionalCardInfoData->choiceId, OptionalCardInfoData::efCardInfoCid);
            EXPECT_EQ(toHex(bytes(v.optionalCardInfoData->efCardInfo->fid)), "01 1D");
        } else if (protocol == id_PT) {
            PrivilegedTerminalInfo v;
            decodeAll(v, element);
            ASSERT_EQ(v.privilegedTerminalInfos.size(), 1u);
            const SecurityInfo& nested = v.privilegedTerminalInfos.front();
            EXPECT_EQ(oid(nested.protocol), id_CA_ECDH_AES_CBC_CMAC_128);
            EXPECT_EQ(toHex(anyBytes(*nested.optionalData)), "02 01 42");
        } else {
            ADD_FAILURE() << "unexpected protocol";
            continue;
        }
        ++seen;
    }
    EXPECT_EQ(seen, 9);
}

TEST(SecurityInfos, SecurityInfoErrors) {
    const struct {
        const char* in;
        const char* what;
    } cases[] = {
        // requiredData is required.
        {"30 0C 06 0A 04 00 7F 00 07 02 02 04 02 02",
         "SEQUENCE is missing non-optional root elmt (requiredData)"},
        {"30 03 02 01 02", "SEQUENCE is missing non-optional root elmt (protocol)"},
        {"30 15 06 0A 04 00 7F 00 07 02 02 04 02 02 02 01 02 02 01 0D 01 01 FF",
         "Length discrepancy on sequence"},
        // The second element of the set has an element after optionalData.
        {"31 2B 30 12 06 0A 04 00 7F 00 07 02 02 04 02 02 02 01 02 02 01 0D"
         " 30 15 06 0A 04 00 7F 00 07 02 02 04 02 02 02 01 02 02 01 0D 01 01 FF",
         "Length discrepancy on sequence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const Bytes in = hex(c.in);
        const Failure f = failure([&] {
            if (in[0] == 0x31) {
                SecurityInfos v;
                chipcore::asn1rt::safeBDec(v, in);
            } else {
                SecurityInfo v;
                chipcore::asn1rt::safeBDec(v, in);
            }
        });
        ASSERT_TRUE(f.thrown);
        EXPECT_EQ(f.code, 6005);
        EXPECT_EQ(f.what, c.what);
    }
    // A value built and never filled has no open value to write.
    const Failure empty = failure([] {
        SecurityInfo v;
        encode(v);
    });
    ASSERT_TRUE(empty.thrown);
    EXPECT_EQ(empty.what, "Unknown any with no value");

    // A wrong outer tag names the type.
    const Failure tag = failure([] {
        PACEInfo v;
        decode(v, hex("31 03 02 01 02"));
    });
    ASSERT_TRUE(tag.invalidTag);
    EXPECT_EQ(tag.code, 6003);
    EXPECT_NE(tag.what.find("PACEInfo"), std::string::npos);
    EXPECT_EQ(tag.function, " PACEInfo::BDec");
    EXPECT_EQ(tag.file.rfind(kSource, 0), 0u) << tag.file;
}

TEST(SecurityInfos, InfoTypes) {
    // Decodes and re-encodes to the same octets, or fails with the message.
    const struct {
        const char* type;
        const char* in;
        const char* what;  // nullptr: decodes
    } cases[] = {
        {"PACEInfo", "30 0F 06 0A 04 00 7F 00 07 02 02 04 02 02 02 01 07", nullptr},  // any version
        {"PACEInfo", "30 12 06 0A 04 00 7F 00 07 02 02 04 02 02 02 01 02 01 01 FF",
         "Length discrepancy on sequence"},
        // The protocol is not checked against the type.
        {"PACEInfo", "30 0F 06 0A 04 00 7F 00 07 02 02 03 02 02 02 01 02", nullptr},
        {"TerminalAuthenticationInfo", "30 0D 06 08 04 00 7F 00 07 02 02 02 02 01 02", nullptr},
        {"TerminalAuthenticationInfo",
         "30 16 06 08 04 00 7F 00 07 02 02 02 02 01 02 30 07 04 02 01 1C 04 01 1C", nullptr},
        {"PrivilegedTerminalInfo", "30 0C 06 08 04 00 7F 00 07 02 02 08 31 00", nullptr},
        {"CardInfo", "30 0F 06 08 04 00 7F 00 07 02 02 06 16 03 61 62 63", nullptr},
        {"CardInfo", "30 15 06 08 04 00 7F 00 07 02 02 06 16 03 61 62 63 30 04 04 02 01 1C", nullptr},
        {"CardInfo", "30 11 06 08 04 00 7F 00 07 02 02 06 16 03 61 62 63 A0 00", nullptr},
        {"CardInfo", "30 11 06 08 04 00 7F 00 07 02 02 06 16 03 61 62 63 A1 00",
         "Length discrepancy on sequence"},
        {"CardInfo", "30 0F 06 08 04 00 7F 00 07 02 02 06 04 03 61 62 63",
         "SEQUENCE is missing non-optional root elmt (urlCardInfo)"},
        {"ExtCardInfoData", "30 00", nullptr},
        {"ExtCardInfoData", "30 03 84 01 FF", nullptr},
        {"ExtCardInfoData",
         "30 2D A0 04 04 02 01 1D 81 03 32 2E 32 A2 1A 30 18 06 08 04 00 7F 00 07 03 01 02 31 0C 06 0A 04 00 "
         "7F 00"
         " 07 03 01 02 02 01 83 01 02 84 01 00",
         nullptr},
        {"ExtCardInfoData", "30 06 83 01 02 81 01 41", "Length discrepancy on sequence"},
        {"ExtCardInfoData", "30 06 84 01 FF 84 01 FF", "Length discrepancy on sequence"},
        {"ProtocolParams", "30 09 02 01 01 02 01 02 01 01 FF", nullptr},
        {"ProtocolParams", "30 06 02 01 01 02 01 02",
         "SEQUENCE is missing non-optional root elmt (authorizedOnly)"},
        {"RestrictedIdentificationInfo",
         "30 1B 06 0A 04 00 7F 00 07 02 02 05 02 03 30 09 02 01 01 02 01 02 01 01 00 02 02 01 00", nullptr},
        {"RestrictedIdentificationDomainParameterInfo",
         "30 19 06 09 04 00 7F 00 07 02 02 05 02 30 0C 06 07 04 00 7F 00 07 01 02 02 01 0D", nullptr},
        {"EIDSecurityInfo",
         "30 2C 06 08 04 00 7F 00 07 02 02 07 30 14 30 0B 06 09 60 86 48 01 65 03 04 02 01 30 05 30 03 02 01 "
         "01 30 0A"
         " 13 03 32 2E 30 13 03 35 2E 32",
         "SEQUENCE is missing non-optional root elmt (dataGroupHashValue)"},
        {"EIDSecurityInfo",
         "30 2E 06 08 04 00 7F 00 07 02 02 07 30 16 30 0B 06 09 60 86 48 01 65 03 04 02 01 30 07 30 05 02 01 "
         "01 04 00"
         " 30 0A 13 03 32 2E 30 13 03 35 2E 32",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + ": " + c.in);
        const Bytes in = hex(c.in);
        Bytes out;
        const Failure f = failure([&] {
            auto run = [&](auto value) {
                decodeAll(value, in);
                out = encode(value);
            };
            const std::string t = c.type;
            if (t == "PACEInfo") run(PACEInfo());
            if (t == "TerminalAuthenticationInfo") run(TerminalAuthenticationInfo());
            if (t == "PrivilegedTerminalInfo") run(PrivilegedTerminalInfo());
            if (t == "CardInfo") run(CardInfo());
            if (t == "ExtCardInfoData") run(ExtCardInfoData());
            if (t == "ProtocolParams") run(ProtocolParams());
            if (t == "RestrictedIdentificationInfo") run(RestrictedIdentificationInfo());
            if (t == "RestrictedIdentificationDomainParameterInfo")
                run(RestrictedIdentificationDomainParameterInfo());
            if (t == "EIDSecurityInfo") run(EIDSecurityInfo());
        });
        if (c.what) {
            ASSERT_TRUE(f.thrown);
            EXPECT_EQ(f.what, c.what);
        } else {
            ASSERT_FALSE(f.thrown) << f.what;
            EXPECT_EQ(toHex(out), toHex(in));
        }
    }
}

TEST(SecurityInfos, CardInfoAlternatives) {
    CardInfo fileRef;
    decodeAll(fileRef, hex("30 15 06 08 04 00 7F 00 07 02 02 06 16 03 61 62 63 30 04 04 02 01 1C"));
    ASSERT_NE(fileRef.optionalCardInfoData, nullptr);
    EXPECT_EQ(fileRef.optionalCardInfoData->choiceId, OptionalCardInfoData::efCardInfoCid);
    EXPECT_EQ(toHex(bytes(fileRef.optionalCardInfoData->efCardInfo->fid)), "01 1C");

    CardInfo ext;
    decodeAll(ext, hex("30 11 06 08 04 00 7F 00 07 02 02 06 16 03 61 62 63 A0 00"));
    ASSERT_NE(ext.optionalCardInfoData, nullptr);
    EXPECT_EQ(ext.optionalCardInfoData->choiceId, OptionalCardInfoData::extCardInfoDataCid);
    const ExtCardInfoData& e = *ext.optionalCardInfoData->extCardInfoData;
    EXPECT_TRUE(!e.efCardInfo && !e.supportedTRVersion && !e.suppTerminalTypes && !e.maxSCNo && !e.envInfo);

    ExtCardInfoData env;
    decodeAll(env, hex("30 03 84 01 FF"));
    ASSERT_NE(env.envInfo, nullptr);
    EXPECT_TRUE(static_cast<bool>(*env.envInfo));
    EXPECT_EQ(env.maxSCNo, nullptr);

    ExtCardInfoData version;
    decodeAll(version, hex("30 09 A1 07 04 02 32 2E 04 01 32"));
    ASSERT_NE(version.supportedTRVersion, nullptr);
    std::string text;
    version.supportedTRVersion->getAsUTF8(text);
    EXPECT_EQ(text, "2.2");

    CardInfo constructed;
    decodeAll(constructed, hex("30 13 06 08 04 00 7F 00 07 02 02 06 36 07 04 01 61 04 02 62 63"));
    EXPECT_EQ(std::string(constructed.urlCardInfo), "abc");

    // A choice without its alternative cannot be written.
    const Failure f = failure([] {
        OptionalCardInfoData v;
        v.choiceId = OptionalCardInfoData::extCardInfoDataCid;
        encode(v);
    });
    ASSERT_TRUE(f.thrown);
    EXPECT_EQ(f.what, "Choice is empty");
    EXPECT_EQ(f.code, 6012);

    // Decoding into a used info drops its optional member.
    CardInfo reused;
    decodeAll(reused, hex("30 15 06 08 04 00 7F 00 07 02 02 06 16 03 61 62 63 30 04 04 02 01 1C"));
    decodeAll(reused, hex("30 0F 06 08 04 00 7F 00 07 02 02 06 16 03 61 62 63"));
    EXPECT_EQ(reused.optionalCardInfoData, nullptr);
}

// The open values of a SecurityInfo print as a hex dump; members are separated
// by exactly one comma.
TEST(SecurityInfos, Print) {
    SecurityInfo info;
    decodeAll(info, hex("30 12 06 0A 04 00 7F 00 07 02 02 04 02 02 02 01 02 02 01 0D"));
    const std::string p = printed(info);
    EXPECT_NE(p.find("UNKNOWN ANY hex dump: "), std::string::npos) << p;
    EXPECT_EQ(p.find(",\n,"), std::string::npos) << p;

    PACEInfo pace;
    decodeAll(pace, hex("30 0F 06 0A 04 00 7F 00 07 02 02 04 02 02 02 01 02"));
    const std::string q = printed(pace);
    EXPECT_EQ(std::count(q.begin(), q.end(), ','), 1) << q;
    EXPECT_EQ(q.find("version "), q.find(",\n") + 2 + q.substr(q.find(",\n") + 2).find("version ")) << q;
    EXPECT_EQ(q.substr(q.size() - 2), "}\n");
    EXPECT_EQ(q.find(",\n}"), std::string::npos);
    const std::string x = xml(pace, "pace");
    EXPECT_EQ(x.rfind("<pace typeName=\"PACEInfo\" type=\"SEQUENCE\">", 0), 0u) << x;
}

}  // namespace

// A file decoded again into the same object holds its own entries only, at the top and in
// lists held by value.
TEST(SecurityInfos, DecodingAgainKeepsOnlyTheNewEntries) {
    const Bytes file = hex("31 14 30 12 06 0A 04 00 7F 00 07 02 02 04 02 02 02 01 02 02 01 0D");
    SecurityInfos infos;
    decodeAll(infos, file);
    decodeAll(infos, file);
    EXPECT_EQ(infos.size(), 1u);
    EXPECT_EQ(encode(infos), file);

    // Two data-group hashes, then one.
    EIDSecurityObject object;
    decodeAll(object, hex("30 17 30 05 06 03 2A 03 04 30 0E 30 05 02 01 01 04 00 30 05 02 01 02 04 00"));
    decodeAll(object, hex("30 10 30 05 06 03 2A 03 04 30 07 30 05 02 01 03 04 00"));
    ASSERT_EQ(object.dataGroupHashValues.size(), 1u);
    EXPECT_EQ(static_cast<long>(object.dataGroupHashValues.front().dataGroupNumber), 3);
}
