// RFC 3279 module: signature values, keys, domain parameters and identifiers.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <functional>

#include "Asn1TestUtil.h"
#include "chipcore/framework-asn1/framework-asn1-rfc3279/src/rfc3279.h"
#include "chipcore/framework-asn1/framework-asn1-runtime/Asn1Runtime.h"

using namespace asn1test;
using namespace chipcore::rfc3279;

namespace {

// Start of the source path that failures in this module must report, given without an extension.
const char* const kSource = "framework-asn1/framework-asn1-rfc3279/src/rfc3279";

// r and s as the signers set them: unsigned big-endian magnitudes.
Bytes encodeSig(const Bytes& r, const Bytes& s) {
    ECDSA_Sig_Value v;
    v.Init();
    // The true flag marks the octets as unsigned. A magnitude of 80 therefore becomes 00 80, since
    // 80 alone would read as -128 in an INTEGER, and surplus leading zeros are dropped, so 00 00
    // 7F becomes 7F.
    v.r.Set(r.data(), r.size(), true);
    v.s.Set(s.data(), s.size(), true);
    return encode(v);
}

TEST(Rfc3279, EcdsaSigValueVectors) {
    ECDSA_Sig_Value v;
    const Bytes in = hex("30 06 02 01 01 02 01 02");
    decode(v, in);
    EXPECT_EQ(toHex(bytes(v.r)), "01");
    EXPECT_EQ(toHex(bytes(v.s)), "02");
    EXPECT_EQ(encode(v), in);

    ECDSA_Sig_Value signBit;
    // The 00 before 80 is the sign octet and part of the shortest form, so it must survive
    // decoding. Code that wants a bare magnitude has to expect this extra octet.
    decode(signBit, hex("30 07 02 02 00 80 02 01 01"));
    EXPECT_EQ(toHex(bytes(signBit.r)), "00 80");

    // Redundant leading octets of a non-DER input are gone after decoding.
    const struct {
        const char* in;
        const char* r;
        const char* out;
    } lax[] = {
        {"30 08 02 03 00 00 80 02 01 01", "00 80", "30 07 02 02 00 80 02 01 01"},
        {"30 07 02 02 00 7F 02 01 01", "7F", "30 06 02 01 7F 02 01 01"},
        {"30 07 02 02 FF FF 02 01 01", "FF", "30 06 02 01 FF 02 01 01"},
    };
    for (const auto& c : lax) {
        SCOPED_TRACE(c.in);
        ECDSA_Sig_Value l;
        decode(l, hex(c.in));
        EXPECT_EQ(toHex(bytes(l.r)), c.r);
        EXPECT_EQ(toHex(encode(l)), c.out);
    }

    // The rows cover a sign octet that must be added, zeros that must be removed, and a zero that
    // is already right: 00 FF 01 stays three octets because FF has its top bit set.
    const struct {
        const char* r;
        const char* out;
    } cases[] = {
        {"80", "30 07 02 02 00 80 02 01 01"},
        {"00 00 7F", "30 06 02 01 7F 02 01 01"},
        {"00 FF 01", "30 08 02 03 00 FF 01 02 01 01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.r);
        EXPECT_EQ(toHex(encodeSig(hex(c.r), hex("01"))), c.out);
    }

    // Indefinite outer length decodes like the definite form.
    ECDSA_Sig_Value indef;
    decode(indef, hex("30 80 02 01 01 02 01 02 00 00"));
    // The encoder writes definite lengths, so 30 80 with its closing 00 00 comes back as 30 06.
    EXPECT_EQ(encode(indef), in);
}

TEST(Rfc3279, EcdsaSigValueErrors) {
    // An element with an unexpected tag counts as a missing component here, not as a tag error: 04
    // in place of s gives the message for s, and the constructed INTEGER 22 gives the one for r. A
    // third INTEGER leaves content over and is a length discrepancy. Only the outer tag 31 yields
    // the tag error. The function names of this module begin with a blank, which the comparison
    // includes.
    const struct {
        const char* in;
        bool invalidTag;
        // For tag errors this is the type name looked for in the message, for the others the
        // entire message.
        std::string what;
        const char* function;
    } cases[] = {
        {"30 06 02 01 01 04 01 02", false, "SEQUENCE is missing non-optional root elmt (s)",
         " ECDSA_Sig_Value::BDecContent"},
        {"30 03 02 01 01", false, "SEQUENCE is missing non-optional root elmt (s)",
         " ECDSA_Sig_Value::BDecContent"},
        {"30 00", false, "SEQUENCE is missing non-optional root elmt (r)", " ECDSA_Sig_Value::BDecContent"},
        {"30 09 02 01 01 02 01 02 02 01 03", false, "Length discrepancy on sequence",
         " ECDSA_Sig_Value::BDecContent"},
        {"31 06 02 01 01 02 01 02", true, "ECDSA_Sig_Value", " ECDSA_Sig_Value::BDec"},
        {"30 08 22 02 02 01 01 02 01 02", false, "SEQUENCE is missing non-optional root elmt (r)",
         " ECDSA_Sig_Value::BDecContent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const Failure f = failure([&] {
            ECDSA_Sig_Value v;
            decode(v, hex(c.in));
        });
        // Stops the test at the first input that is accepted, as the fields of f would have
        // nothing to say then.
        ASSERT_TRUE(f.thrown);
        EXPECT_EQ(f.invalidTag, c.invalidTag);
        if (c.invalidTag) {
            EXPECT_EQ(f.code, 6003);
            EXPECT_NE(f.what.find("is invalid for type " + c.what), std::string::npos) << f.what;
        } else {
            EXPECT_EQ(f.code, 6005);
            EXPECT_EQ(f.what, c.what);
        }
        EXPECT_EQ(f.function, c.function);
        EXPECT_EQ(f.file.rfind(kSource, 0), 0u) << f.file;
    }
}

// A signature made by openssl decodes into r and s that openssl reads from it,
// and r and s encoded by us verify with openssl.
TEST(Rfc3279, EcdsaSigValueInteropWithOpenssl) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    ASSERT_NE(key, nullptr);
    const Bytes msg = hex("01 02 03 04");
    // ECDSA signatures of one message normally differ from run to run, because each takes a new
    // random value. Sixteen rounds make it likely that r and s turn up both with and without a
    // sign octet.
    for (int i = 0; i < 16; ++i) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        size_t len = 0;
        ASSERT_EQ(EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key), 1);
        // The call with a null buffer gives the largest possible size. The second call stores the
        // real size in len, which can be smaller, so der is cut to it before it is decoded.
        ASSERT_EQ(EVP_DigestSign(ctx, nullptr, &len, msg.data(), msg.size()), 1);
        Bytes der(len);
        ASSERT_EQ(EVP_DigestSign(ctx, der.data(), &len, msg.data(), msg.size()), 1);
        der.resize(len);
        EVP_MD_CTX_free(ctx);

        ECDSA_Sig_Value v;
        v.Init();
        chipcore::asn1rt::safeBDec(v, der);
        // d2i_ECDSA_SIG advances the pointer it is given, so it gets a separate variable.
        const unsigned char* p = der.data();
        ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
        ASSERT_NE(sig, nullptr);
        const Bytes r = bytes(v.r), s = bytes(v.s);
        // BN_bin2bn reads unsigned big-endian octets, so a leading sign octet 00 in r or s does
        // not change the number.
        BIGNUM* rRead = BN_bin2bn(r.data(), static_cast<int>(r.size()), nullptr);
        BIGNUM* sRead = BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr);
        // The get0 functions return pointers that still belong to sig. They are not freed here and
        // are valid until ECDSA_SIG_free.
        EXPECT_EQ(BN_cmp(rRead, ECDSA_SIG_get0_r(sig)), 0);
        EXPECT_EQ(BN_cmp(sRead, ECDSA_SIG_get0_s(sig)), 0);

        // Our encoding from fixed-size (zero-padded) magnitudes is the same DER.
        Bytes r32(32), s32(32);
        // P-256 values fit into 32 octets, and shorter ones are padded with zeros on the left.
        // encodeSig has to remove that padding and add a sign octet where the top bit is set, or
        // the result would differ from the DER made by openssl.
        BN_bn2binpad(ECDSA_SIG_get0_r(sig), r32.data(), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(sig), s32.data(), 32);
        const Bytes ours = encodeSig(r32, s32);
        EXPECT_EQ(ours, der);
        EVP_MD_CTX* vctx = EVP_MD_CTX_new();
        ASSERT_EQ(EVP_DigestVerifyInit(vctx, nullptr, EVP_sha256(), nullptr, key), 1);
        EXPECT_EQ(EVP_DigestVerify(vctx, ours.data(), ours.size(), msg.data(), msg.size()), 1);
        EVP_MD_CTX_free(vctx);
        BN_free(rRead);
        BN_free(sRead);
        ECDSA_SIG_free(sig);
    }
    // Freed after the loop because every round signs and verifies with this one key.
    EVP_PKEY_free(key);

    // The fixture signature made with the openssl command.
    const Bytes fixture = readFile(dataDir() / "ecdsa-sig.der");
    ECDSA_Sig_Value v;
    chipcore::asn1rt::safeBDec(v, fixture);
    EXPECT_EQ(encode(v), fixture);
}

// Decodes and encodes again as T. A return value below in.size() would mean that octets after the
// value were ignored. The expectation does not end the function, so the caller still gets an
// encoding to compare.
template <class T>
Bytes roundTrip(const Bytes& in) {
    T value;
    EXPECT_EQ(chipcore::asn1rt::safeBDec(value, in), in.size());
    return encode(value);
}

TEST(Rfc3279, OpensslEncodingsRoundTrip) {
    // DER allows one encoding per value, so equal octets show that no component was lost or
    // changed. The struct member shares the name of the function template, but the initialisers
    // stand outside the struct and so refer to the template.
    const struct {
        const char* file;
        std::function<Bytes(const Bytes&)> roundTrip;
    } cases[] = {
        {"dsa-params.der", roundTrip<Dss_Parms>},
        {"dsa-sig.der", roundTrip<Dss_Sig_Value>},
        {"rsa-pkcs1.der", roundTrip<RSAPublicKey>},
        {"dhx-x942.der", roundTrip<DomainParameters>},
        {"ec-prime256v1-explicit.der", roundTrip<ECParameters>},
        {"ec-sect163k1-explicit.der", roundTrip<EcpkParameters>},
        {"ec-secp384r1-named.der", roundTrip<EcpkParameters>},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes in = readFile(dataDir() / c.file);
        // Compared as hex text so that a mismatch prints readable octets.
        EXPECT_EQ(toHex(c.roundTrip(in)), toHex(in));
    }
}

TEST(Rfc3279, DomainParametersOptionalComponents) {
    // X9.42 parameters from openssl: p, g, q, no j, validation parameters.
    DomainParameters x942;
    decode(x942, readFile(dataDir() / "dhx-x942.der"));
    EXPECT_EQ(x942.j, nullptr);
    ASSERT_NE(x942.validationParms, nullptr);
    // 160 bits are the 20 octets of the seed, with the unused-bits octet of the BIT STRING not
    // counted.
    EXPECT_EQ(x942.validationParms->seed.BitLen(), 160u);

    // Both trailing components are optional and are told apart by their tags: 02 is j, 30 is the
    // validation parameters. The rows go through the four combinations with p = 23, g = 5, q = 11
    // and, where present, j = 2. A decoder that went by position would take the 30 element of the
    // third row for j.
    const struct {
        const char* in;
        bool j;
        bool validation;
    } cases[] = {
        {"30 09 02 01 17 02 01 05 02 01 0B", false, false},
        {"30 0C 02 01 17 02 01 05 02 01 0B 02 01 02", true, false},
        {"30 12 02 01 17 02 01 05 02 01 0B 30 07 03 02 00 AA 02 01 01", false, true},
        {"30 15 02 01 17 02 01 05 02 01 0B 02 01 02 30 07 03 02 00 AA 02 01 01", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        DomainParameters d;
        decode(d, hex(c.in));
        EXPECT_EQ(d.j != nullptr, c.j);
        EXPECT_EQ(d.validationParms != nullptr, c.validation);
        EXPECT_EQ(toHex(encode(d)), c.in);
    }
    // Two INTEGERs fill p and g, so q is the first component reported as missing.
    const Failure f = failure([] {
        DomainParameters d;
        decode(d, hex("30 06 02 01 17 02 01 05"));
    });
    EXPECT_EQ(f.what, "SEQUENCE is missing non-optional root elmt (q)");
}

TEST(Rfc3279, EcpkParametersAndCurve) {
    EcpkParameters named;
    decode(named, hex("06 08 2A 86 48 CE 3D 03 01 07"));
    // An assertion, since the following lines use the pointer of this alternative.
    ASSERT_EQ(named.choiceId, EcpkParameters::namedCurveCid);
    EXPECT_TRUE(*named.namedCurve == prime256v1);
    // The octets trace as follows: 2A is 42 = 1 * 40 + 2, giving 1.2; 86 48 is 6 * 128 + 72 = 840;
    // CE 3D is 78 * 128 + 61 = 10045; then come 3, 1 and 7.
    EXPECT_STREQ(static_cast<const char*>(*named.namedCurve), "1.2.840.10045.3.1.7");
    EcpkParameters implicit;
    decode(implicit, hex("05 00"));
    EXPECT_EQ(implicit.choiceId, EcpkParameters::implicitlyCACid);
    EXPECT_EQ(toHex(encode(implicit)), "05 00");
    // An OCTET STRING matches none of the alternatives, so the choice itself reports the invalid
    // tag.
    const Failure f = failure([] {
        EcpkParameters p;
        decode(p, hex("04 01 00"));
    });
    EXPECT_TRUE(f.invalidTag);
    EXPECT_NE(f.what.find("is invalid for type EcpkParameters"), std::string::npos);
    // A new object has no alternative selected. Encoding it throws with a code of its own, 6012,
    // instead of writing nothing.
    const Failure empty = failure([] { encode(EcpkParameters()); });
    EXPECT_EQ(empty.what, "Choice is empty");
    EXPECT_EQ(empty.code, 6012);

    Curve noSeed;
    decode(noSeed, hex("30 06 04 01 01 04 01 02"));
    EXPECT_EQ(noSeed.seed, nullptr);
    EXPECT_EQ(toHex(encode(noSeed)), "30 06 04 01 01 04 01 02");
    Curve cons;
    // The 24 element wraps the segment 04 02 01 02. It is written back as that primitive string,
    // which saves two octets and takes the outer length from 0A to 08.
    decode(cons, hex("30 0A 24 04 04 02 01 02 04 02 03 04"));
    EXPECT_EQ(toHex(bytes(cons.a)), "01 02");
    EXPECT_EQ(toHex(encode(cons)), "30 08 04 02 01 02 04 02 03 04");

    // The field's prime travels as its kept encoding.
    FieldID field;
    // 0C is 9 octets of object identifier plus 3 for the INTEGER 23, which is held in parameters.
    const Bytes fieldIn = hex("30 0C 06 07 2A 86 48 CE 3D 01 01 02 01 17");
    decode(field, fieldIn);
    EXPECT_TRUE(field.fieldType == prime_field);
    EXPECT_EQ(toHex(encode(field.parameters)), "02 01 17");
    EXPECT_EQ(encode(field), fieldIn);

    // Both objects are read straight after construction, so 0 is the starting value of a version
    // that has been neither set nor decoded.
    ECPVer version;
    EXPECT_EQ(static_cast<long>(version), 0);
    ECParameters params;
    EXPECT_EQ(static_cast<long>(params.version), 0);
}

TEST(Rfc3279, LongXmlAndPrint) {
    ECDSA_Sig_Value v;
    decode(v, hex("30 06 02 01 01 02 01 02"));
    const std::string titled = xml(v, "sig");
    EXPECT_EQ(titled.rfind("<sig typeName=\"ECDSA_Sig_Value\" type=\"SEQUENCE\">\n", 0), 0u) << titled;
    // Seven characters are the six of </sig> and the line break. The 19 below are the 18 of
    // </ECDSA_Sig_Value> and its line break.
    EXPECT_EQ(titled.substr(titled.size() - 7), "</sig>\n");
    const std::string plain = xml(v);
    EXPECT_EQ(plain.rfind("<ECDSA_Sig_Value type=\"SEQUENCE\">\n", 0), 0u) << plain;
    EXPECT_EQ(plain.substr(plain.size() - 19), "</ECDSA_Sig_Value>\n");
    const std::string p = printed(v);
    EXPECT_EQ(p.rfind("{ -- SEQUENCE --\n", 0), 0u);
    EXPECT_NE(p.find("r "), std::string::npos);
    EXPECT_NE(p.find("s "), std::string::npos);
    // Zero means that no constraint is reported as violated.
    EXPECT_EQ(v.checkConstraints(nullptr), 0);

    EcpkParameters named;
    decode(named, hex("06 03 2A 03 04"));
    EXPECT_EQ(xml(named).rfind("<EcpkParameters type=\"CHOICE\">", 0), 0u) << xml(named);
}

TEST(Rfc3279, ObjectIdentifierConstants) {
    // The order matters, because the loops at the end reach the curves by index: c2pnb163v1 must
    // stay at 26 and prime192v1 at 47. A constant inserted before them shifts both.
    const char* const all[] = {md2,
                               md5,
                               id_sha1,
                               id_dsa,
                               id_dsa_with_sha1,
                               pkcs_1,
                               rsaEncryption,
                               md2WithRSAEncryption,
                               md5WithRSAEncryption,
                               sha1WithRSAEncryption,
                               dhpublicnumber,
                               id_keyExchangeAlgorithm,
                               ansi_X9_62,
                               id_ecSigType,
                               ecdsa_with_SHA1,
                               id_fieldType,
                               prime_field,
                               characteristic_two_field,
                               id_characteristic_two_basis,
                               gnBasis,
                               tpBasis,
                               ppBasis,
                               id_publicKeyType,
                               id_ecPublicKey,
                               ellipticCurve,
                               c_TwoCurve,
                               c2pnb163v1,
                               c2pnb163v2,
                               c2pnb163v3,
                               c2pnb176w1,
                               c2tnb191v1,
                               c2tnb191v2,
                               c2tnb191v3,
                               c2onb191v4,
                               c2onb191v5,
                               c2pnb208w1,
                               c2tnb239v1,
                               c2tnb239v2,
                               c2tnb239v3,
                               c2onb239v4,
                               c2onb239v5,
                               c2pnb272w1,
                               c2pnb304w1,
                               c2tnb359v1,
                               c2pnb368w1,
                               c2tnb431r1,
                               primeCurve,
                               prime192v1,
                               prime192v2,
                               prime192v3,
                               prime239v1,
                               prime239v2,
                               prime239v3,
                               prime256v1};
    // Catches an entry added or dropped before the index arithmetic below relies on the list. It
    // does not notice two entries that changed places.
    ASSERT_EQ(std::size(all), 54u);
    const struct {
        const char* value;
        const char* expected;
    } fixed[] = {
        {id_sha1, "1.3.14.3.2.26"},
        {rsaEncryption, "1.2.840.113549.1.1.1"},
        {id_dsa, "1.2.840.10040.4.1"},
        {dhpublicnumber, "1.2.840.10046.2.1"},
        {id_keyExchangeAlgorithm, "2.16.840.1.101.2.1.1.22"},
        {ansi_X9_62, "1.2.840.10045"},
        {prime_field, "1.2.840.10045.1.1"},
        {characteristic_two_field, "1.2.840.10045.1.2"},
        {id_ecPublicKey, "1.2.840.10045.2.1"},
        {ecdsa_with_SHA1, "1.2.840.10045.4.1"},
        {c2pnb163v1, "1.2.840.10045.3.0.1"},
        {c2tnb431r1, "1.2.840.10045.3.0.20"},
        {prime192v1, "1.2.840.10045.3.1.1"},
        {prime256v1, "1.2.840.10045.3.1.7"},
        {md2, "1.2.840.113549.2.2"},
        {md5, "1.2.840.113549.2.5"},
        {sha1WithRSAEncryption, "1.2.840.113549.1.1.5"},
        {id_dsa_with_sha1, "1.2.840.10040.4.3"},
    };
    // EXPECT_STREQ compares the text, where EXPECT_EQ on two const char pointers would compare
    // addresses.
    for (const auto& c : fixed) EXPECT_STREQ(c.value, c.expected);
    // The curve lists run consecutively.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(std::string(all[26 + i]), "1.2.840.10045.3.0." + std::to_string(i + 1));
    // Entries 47 to 53 end in 1 to 7. The last, 47 + 6 = 53, is prime256v1 with the ending 7,
    // which agrees with the fixed table above.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(std::string(all[47 + i]), "1.2.840.10045.3.1." + std::to_string(i + 1));
}

}  // namespace
