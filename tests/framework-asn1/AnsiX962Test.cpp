// ANSI X9.62 elliptic-curve parameters.
#include <openssl/ec.h>
#include <openssl/objects.h>

#include <openssl/obj_mac.h>
#include <functional>
#include <memory>

#include "Asn1TestUtil.h"
#include "chipcore/framework-asn1/framework-asn1-ansi-x9-62/src/ansi-x9-62.h"
#include "chipcore/framework-asn1/framework-asn1-runtime/Asn1Runtime.h"

using namespace asn1test;
using namespace chipcore::ansi_x9_62;

namespace {

// Decodes X9.62 values from fixture files and inline hex, then checks the fields, the octets
// written back and the details of exceptions. In most tests hex or readFile supplies the octets,
// decode or safeBDec fills a value, and encode writes it out again for comparison. The parameters
// of a field stay as raw elements on that path, so a test that needs them encodes the open value
// and decodes the result as a second type. Bad input runs inside failure(), which turns the throw
// into a record; the constant here is the prefix its source file must have.
const char* const kSource = "framework-asn1/framework-asn1-ansi-x9-62/src/ansi-x9-62";

// BN_num_bytes gives the shortest length, so leading zero octets are lost and zero gives an empty
// vector. The result therefore matches a fixed-width field only when the top octet is not zero, as
// with the primes compared below.
Bytes bigEndian(const BIGNUM* bn) {
    Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    return out;
}

// The explicit parameters openssl writes for named curves decode field by field
// into the values openssl itself holds for the curve, and encode back unchanged.
TEST(AnsiX962, ExplicitPrimeCurvesMatchOpenssl) {
    const struct {
        const char* file;
        int nid;
    } cases[] = {{"ec-prime256v1-explicit.der", NID_X9_62_prime256v1},
                 {"ec-brainpoolP384r1-explicit.der", NID_brainpoolP384r1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes in = readFile(dataDir() / c.file);
        ECParameters params;
        // safeBDec returns the octets consumed, so equality with the size also rules out leftover
        // octets. ASSERT ends the test here because the checks below read the decoded fields.
        ASSERT_EQ(chipcore::asn1rt::safeBDec(params, in), in.size());
        EXPECT_EQ(encode(params), in);

        EC_GROUP* group = EC_GROUP_new_by_curve_name(c.nid);
        ASSERT_NE(group, nullptr);
        BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new();
        // Fills the three numbers with openssl's own copy of the curve, the reference for the
        // checks below. The last argument is an optional scratch context, and null is allowed.
        EC_GROUP_get_curve(group, p, a, b, nullptr);
        // The prime sets the width of a field element: 32 octets for prime256v1 and 48 for
        // brainpoolP384r1.
        const std::size_t fieldLen = static_cast<std::size_t>(BN_num_bytes(p));

        EXPECT_EQ(static_cast<long>(params.version), 1);
        EXPECT_TRUE(params.fieldID.fieldType == prime_field);
        // The prime stays as its complete undecoded INTEGER element.
        const Bytes prime = encode(params.fieldID.parameters);
        // Tag, length and one content octet make three, the least an INTEGER with a value can
        // have. The check must come before the indexing below.
        ASSERT_GE(prime.size(), 3u);
        EXPECT_EQ(prime[0], 0x02);
        // Counting back from the end skips the tag, the length and the 00 sign octet that DER puts
        // before a value whose top bit is set. For prime256v1 the element is 02 21 00 followed by
        // 32 octets, and just those 32 remain.
        Bytes primeValue(prime.end() - static_cast<long>(fieldLen), prime.end());
        EXPECT_EQ(primeValue, bigEndian(p));
        // a and b are field elements padded to the field length.
        Bytes aBytes = bytes(params.curve.a), bBytes = bytes(params.curve.b);
        EXPECT_EQ(aBytes.size(), fieldLen);
        // The coefficients are compared as numbers, not octets, since their padding to the field
        // length would not match the shortest form that bigEndian gives.
        BIGNUM* aRead = BN_bin2bn(aBytes.data(), static_cast<int>(aBytes.size()), nullptr);
        BIGNUM* bRead = BN_bin2bn(bBytes.data(), static_cast<int>(bBytes.size()), nullptr);
        EXPECT_EQ(BN_cmp(aRead, a), 0);
        EXPECT_EQ(BN_cmp(bRead, b), 0);
        // Uncompressed base point, order and cofactor.
        const Bytes base = bytes(params.base);
        // One form octet, 04, is followed by x and y at full field width, which gives 65 octets
        // for a 32-octet field and 97 for a 48-octet one.
        EXPECT_EQ(base.size(), 2 * fieldLen + 1);
        EXPECT_EQ(base[0], 0x04);
        Bytes order = bytes(params.order);
        // BN_bin2bn ignores leading zeros, so a sign octet in front of the order does not affect
        // the comparison.
        BIGNUM* orderRead = BN_bin2bn(order.data(), static_cast<int>(order.size()), nullptr);
        // The group owns the order returned here. It is not freed separately and must be read
        // before EC_GROUP_free.
        EXPECT_EQ(BN_cmp(orderRead, EC_GROUP_get0_order(group)), 0);
        // The cofactor is optional and held by pointer, so it must be known to exist before the
        // next line dereferences it.
        ASSERT_NE(params.cofactor, nullptr);
        EXPECT_EQ(static_cast<long>(*params.cofactor), 1);

        BN_free(aRead);
        BN_free(bRead);
        BN_free(orderRead);
        BN_free(p);
        BN_free(a);
        BN_free(b);
        EC_GROUP_free(group);
    }
}

TEST(AnsiX962, CharacteristicTwoCurve) {
    const Bytes in = readFile(dataDir() / "ec-sect163k1-explicit.der");
    EcpkParameters choice;
    chipcore::asn1rt::safeBDec(choice, in);
    // The choice must be known to hold ecParameters before the pointer is dereferenced below,
    // hence ASSERT and not EXPECT.
    ASSERT_EQ(choice.choiceId, EcpkParameters::ecParametersCid);
    const ECParameters& params = *choice.ecParameters;
    EXPECT_TRUE(params.fieldID.fieldType == characteristic_two_field);
    EXPECT_EQ(encode(choice), in);

    // The caller decodes the field's Characteristic-two itself; its basis
    // parameters stay undecoded too.
    const Bytes field = encode(params.fieldID.parameters);
    Characteristic_two two;
    decode(two, field);
    EXPECT_EQ(static_cast<long>(two.m), 163);
    EXPECT_TRUE(two.basis == ppBasis);
    Pentanomial penta;
    // Second step of the same pattern: the basis identifier says which type the open element has,
    // here a Pentanomial, and the element is encoded and decoded as that type.
    decode(penta, encode(two.parameters));
    // The three exponents are in rising order and stand for the polynomial x^163 + x^7 + x^6 + x^3
    // + 1.
    EXPECT_EQ(static_cast<long>(penta.k1), 3);
    EXPECT_EQ(static_cast<long>(penta.k2), 6);
    EXPECT_EQ(static_cast<long>(penta.k3), 7);
    EXPECT_EQ(encode(two), field);
}

TEST(AnsiX962, DecodingAgainReleasesTheBasisParameters) {
    // Run under the leak checker: the first decode's open field must be freed.
    Characteristic_two two;
    // An indefinite-length sequence with an INTEGER of no content, a one-octet identifier, the
    // open element 20 00 and the closing 00 00. The closing pair counts towards the eleven octets
    // consumed.
    const Bytes in = hex("30 80 02 00 06 01 00 20 00 00 00");
    // The second pass decodes into an object that already holds an open element from the first,
    // which is the situation under test.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(chipcore::asn1rt::safeBDec(two, in), in.size());
    EXPECT_EQ(toHex(encode(two.parameters)), "20 00");
    // A different open element now replaces 20 00. The check after it would fail if the old one
    // were kept or the two were joined.
    decode(two, hex("30 0A 02 01 03 06 01 00 30 02 05 00"));
    EXPECT_EQ(toHex(encode(two.parameters)), "30 02 05 00");
}

TEST(AnsiX962, EcpkParametersAlternatives) {
    const struct {
        const char* in;
        int choice;
    } cases[] = {
        {"06 08 2A 86 48 CE 3D 03 01 07", EcpkParameters::namedCurveCid},
        {"05 00", EcpkParameters::implicitlyCACid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EcpkParameters p;
        decode(p, hex(c.in));
        EXPECT_EQ(p.choiceId, c.choice);
        EXPECT_EQ(toHex(encode(p)), c.in);
    }
    EcpkParameters named;
    decode(named, readFile(dataDir() / "ec-secp384r1-named.der"));
    ASSERT_EQ(named.choiceId, EcpkParameters::namedCurveCid);
    EXPECT_TRUE(*named.namedCurve == secp384r1);

    // implicitlyCA is written whether or not it holds a value object.
    EcpkParameters implicit;
    // Only the identifier is set and no value object is created. NULL has no content, so 05 00 can
    // be written from the identifier alone.
    implicit.choiceId = EcpkParameters::implicitlyCACid;
    EXPECT_EQ(toHex(encode(implicit)), "05 00");

    // 04 is the tag of no alternative. 25 and 26 are NULL and OBJECT IDENTIFIER with the
    // constructed bit 20 added, so the last two show that the choice takes those types in
    // primitive form only.
    for (const char* bad : {"04 01 00", "25 00", "26 00"}) {
        SCOPED_TRACE(bad);
        const Failure f = failure([&] {
            EcpkParameters p;
            decode(p, hex(bad));
        });
        EXPECT_TRUE(f.invalidTag);
        EXPECT_EQ(f.function, "EcpkParameters::BDecContent()");
        // rfind with position 0 tests for a prefix, so the file's extension and whatever follows
        // it are left open.
        EXPECT_EQ(f.file.rfind(kSource, 0), 0u);
    }
    EcpkParameters three;
    // The cast makes an identifier that matches no alternative. Encoding it must end in the same
    // exception text as a valid identifier with no value, which the noValue case below checks.
    three.choiceId = static_cast<EcpkParameters::ChoiceIdEnum>(3);
    Failure f = failure([&] { encode(three); });
    EXPECT_EQ(f.code, 6012);
    EXPECT_EQ(f.what, "Choice is empty");
    EXPECT_EQ(f.function, "EcpkParameters::BEncContent (AsnBuf &_b)");
    EcpkParameters noValue;  // ecParameters chosen, nothing held
    f = failure([&] { encode(noValue); });
    EXPECT_EQ(f.what, "Choice is empty");
}

// A minimal ECParameters: version 1, prime field 23, a = 1, b = 1, base, order 7.
const char* const kSmall =
    "30 1F 02 01 01 30 0C 06 07 2A 86 48 CE 3D 01 01 02 01 17 30 06 04 01 01 04 01 01 04 01 00 02 01 07";

TEST(AnsiX962, OptionalAndMissingComponents) {
    ECParameters noCofactor;
    // kSmall stops after the order. Its length 1F is 31: 3 for the version, 14 for the field, 8
    // for the curve, 3 for the base and 3 for the order, so the cofactor pointer stays null.
    decode(noCofactor, hex(kSmall));
    EXPECT_EQ(noCofactor.cofactor, nullptr);
    EXPECT_EQ(toHex(encode(noCofactor)), kSmall);
    EXPECT_EQ(toHex(encode(noCofactor.fieldID.parameters)), "02 01 17");

    const std::string m = "SEQUENCE is missing non-optional root elmt ";
    // The types under test differ, so a row carries its own decoding step as a function, next to
    // the text and function name that the exception must show.
    const struct {
        const char* in;
        std::function<void(const Bytes&)> dec;
        std::string what;
        const char* function;
    } cases[] = {
        // An element after order that is not an INTEGER.
        {"30 22 02 01 01 30 0C 06 07 2A 86 48 CE 3D 01 01 02 01 17 30 06 04 01 01 04 01 01 04 01 00 02 01 07 "
         "04 01 "
         "01",
         [](const Bytes& b) {
             // The outer length grows from 31 to 34 for the extra 04 01 01. It is no INTEGER, so
             // it is not taken as the cofactor, and it is left over when the sequence should end.
             ECParameters v;
             decode(v, b);
         },
         "Length discrepancy on sequence", " ECParameters::BDecContent"},
        {"30 06 04 01 01 02 01 01",
         [](const Bytes& b) {
             // a is read, then an INTEGER stands where the OCTET STRING b is due. A wrong tag for
             // a required component is reported just like the absent one in the next row.
             Curve v;
             decode(v, b);
         },
         m + "(b)", " Curve::BDecContent"},
        {"30 03 04 01 01",
         [](const Bytes& b) {
             Curve v;
             decode(v, b);
         },
         m + "(b)", " Curve::BDecContent"},
        {"30 03 02 01 01",
         [](const Bytes& b) {
             FieldID v;
             decode(v, b);
         },
         m + "(fieldType)", " FieldID::BDecContent"},
        {"30 03 02 01 01",
         [](const Bytes& b) {
             // The INTEGER is accepted as the version, so the first component reported missing is
             // the fieldID after it.
             ECParameters v;
             decode(v, b);
         },
         m + "(fieldID)", " ECParameters::BDecContent"},
        {"30 06 02 01 03 02 01 06",
         [](const Bytes& b) {
             Pentanomial v;
             decode(v, b);
         },
         m + "(k3)", " Pentanomial::BDecContent"},
        {"30 06 02 01 03 04 01 06",
         [](const Bytes& b) {
             // m takes the value 3; the element after it has tag 04 and not 06, so the basis
             // counts as missing.
             Characteristic_two v;
             decode(v, b);
         },
         m + "(basis)", " Characteristic_two::BDecContent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const Failure f = failure([&] { c.dec(hex(c.in)); });
        EXPECT_EQ(f.code, 6005);
        EXPECT_EQ(f.what, c.what);
        // The leading space belongs to the expected name and must be kept when a row is added.
        EXPECT_EQ(f.function, c.function);
        EXPECT_EQ(f.file.rfind(kSource, 0), 0u) << f.file;
    }
    const Failure tag = failure([] {
        FieldID v;
        decode(v, hex("31 00"));
    });
    EXPECT_TRUE(tag.invalidTag);
    // A wrong outer tag, here SET instead of SEQUENCE, is reported from BDec, before the content
    // is entered. Errors inside the sequence name BDecContent instead.
    EXPECT_EQ(tag.function, " FieldID::BDec");
}

TEST(AnsiX962, CurveSeedForms) {
    Curve plain;
    decode(plain, hex("30 06 04 01 01 04 01 02"));
    EXPECT_EQ(plain.seed, nullptr);
    EXPECT_EQ(toHex(encode(plain)), "30 06 04 01 01 04 01 02");

    Curve cons;
    // The seed comes as a constructed BIT STRING of two segments, both starting with their own
    // count of unused bits. Without those counts they join to 01 02 03 04, which is 32 bits.
    decode(cons, hex("30 12 04 01 01 04 01 02 23 0A 03 03 00 01 02 03 03 00 03 04"));
    ASSERT_NE(cons.seed, nullptr);
    EXPECT_EQ(cons.seed->BitLen(), 32u);
    // The joined seed is written as one primitive element with a single count octet, so the
    // sequence shrinks from 18 content octets to 13.
    EXPECT_EQ(toHex(encode(cons)), "30 0D 04 01 01 04 01 02 03 05 00 01 02 03 04");
}

TEST(AnsiX962, VersionAndPrinting) {
    // The version type adds no class of its own: its type name and the dynamic type of its clone
    // are both the runtime's AsnInt. A new value reads as 0.
    ECPVer v;
    EXPECT_EQ(static_cast<long>(v), 0);
    EXPECT_STREQ(v.typeName(), "AsnInt");
    std::unique_ptr<SNACC::AsnType> clone(v.Clone());
    EXPECT_EQ(typeid(*clone), typeid(SNACC::AsnInt));

    ECParameters params;
    decode(params,
           hex("30 22 02 01 01 30 0C 06 07 2A 86 48 CE 3D 01 01 02 01 17 30 06 04 01 01 04 01 01 04 01 00 "
               "02 01 07 02 01 01"));
    ASSERT_NE(params.cofactor, nullptr);
    const std::string p = printed(params);
    const auto order = p.find("order ");
    const auto cofactor = p.find("cofactor ");
    ASSERT_NE(order, std::string::npos);
    ASSERT_NE(cofactor, std::string::npos);
    // A line holding only a comma is what printing puts ahead of a trailing optional component.
    // Both positions are asserted first because substr throws when its start is npos.
    EXPECT_NE(p.substr(order, cofactor - order).find(",\n,\n"), std::string::npos) << p;
    const std::string x = xml(params);
    // The expected text stops before the tag's closing bracket, so it matches whether or not
    // attributes follow.
    EXPECT_EQ(x.rfind("<ECParameters><version", 0), 0u) << x;
    EXPECT_NE(x.find("<fieldID><fieldType"), std::string::npos) << x;
}

TEST(AnsiX962, ObjectIdentifierConstants) {
    const struct {
        const char* value;
        const char* expected;
    } cases[] = {
        {ansi_X9_62, "1.2.840.10045"},
        {id_fieldType, "1.2.840.10045.1"},
        {prime_field, "1.2.840.10045.1.1"},
        {characteristic_two_field, "1.2.840.10045.1.2"},
        {id_characteristic_two_basis, "1.2.840.10045.1.2.3"},
        {gnBasis, "1.2.840.10045.1.2.3.1"},
        {tpBasis, "1.2.840.10045.1.2.3.2"},
        {ppBasis, "1.2.840.10045.1.2.3.3"},
        {id_publicKeyType, "1.2.840.10045.2"},
        {id_ecPublicKey, "1.2.840.10045.2.1"},
        {certicom_arc, "1.3.132"},
        {ellipticCurve, "1.3.132.0"},
        {secp192r1, "1.2.840.10045.3.1.1"},
        {secp256r1, "1.2.840.10045.3.1.7"},
        {sect163k1, "1.3.132.0.1"},
        {sect113r1, "1.3.132.0.4"},
        {secp256k1, "1.3.132.0.10"},
        {sect163r2, "1.3.132.0.15"},
        {sect131r1, "1.3.132.0.22"},
        {secp128r1, "1.3.132.0.28"},
        {secp160r2, "1.3.132.0.30"},
        {secp224r1, "1.3.132.0.33"},
        {secp384r1, "1.3.132.0.34"},
        {secp521r1, "1.3.132.0.35"},
        {sect571r1, "1.3.132.0.39"},
    };
    // STREQ compares the characters; EXPECT_EQ on these pointers would compare addresses.
    for (const auto& c : cases) EXPECT_STREQ(c.value, c.expected);

    // Every SEC 2 curve openssl knows by one of these names has the same identifier.
    const struct {
        const char* value;
        int nid;
    } sec2[] = {
        {sect163k1, NID_sect163k1}, {sect163r1, NID_sect163r1},        {sect239k1, NID_sect239k1},
        {sect113r1, NID_sect113r1}, {sect113r2, NID_sect113r2},        {secp112r1, NID_secp112r1},
        {secp112r2, NID_secp112r2}, {secp160r1, NID_secp160r1},        {secp160k1, NID_secp160k1},
        {secp256k1, NID_secp256k1}, {sect163r2, NID_sect163r2},        {sect283k1, NID_sect283k1},
        {sect283r1, NID_sect283r1}, {sect131r1, NID_sect131r1},        {sect131r2, NID_sect131r2},
        {sect193r1, NID_sect193r1}, {sect193r2, NID_sect193r2},        {sect233k1, NID_sect233k1},
        {sect233r1, NID_sect233r1}, {secp128r1, NID_secp128r1},        {secp128r2, NID_secp128r2},
        {secp160r2, NID_secp160r2}, {secp192k1, NID_secp192k1},        {secp224k1, NID_secp224k1},
        {secp224r1, NID_secp224r1}, {secp384r1, NID_secp384r1},        {secp521r1, NID_secp521r1},
        {sect409k1, NID_sect409k1}, {sect409r1, NID_sect409r1},        {sect571k1, NID_sect571k1},
        {sect571r1, NID_sect571r1}, {secp192r1, NID_X9_62_prime192v1}, {secp256r1, NID_X9_62_prime256v1}};
    for (const auto& c : sec2) {
        char text[64];
        // The final 1 asks for the dotted numbers; with 0 openssl would write a name where it
        // knows one. The object from OBJ_nid2obj belongs to openssl's table and is not freed.
        OBJ_obj2txt(text, sizeof text, OBJ_nid2obj(c.nid), 1);
        EXPECT_STREQ(c.value, text);
    }
}

}  // namespace
