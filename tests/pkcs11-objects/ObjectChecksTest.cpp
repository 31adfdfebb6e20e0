// The CK_RV matrix of the template checks: creation, generation, copy,
// modification and unwrapping, one table per object class.
#include <gtest/gtest.h>

#include "KeyMaterial.h"
#include "ObjectTestUtil.h"
#include "pkcs11/objectbuilder/Pkcs11ObjectBuilder.h"
#include "pkcs11/objects/KeyObject.h"

using namespace corvex::pkcs11;
using objtest::hex;
using objtest::Tmpl;

namespace {

// Selects the check that runTable calls. Create and CreateRelaxed call the same method with a
// different mode, and Modify and ModifyAsSo differ just in the last flag. The first four run on an
// object built from the row's template, the other three on the table's base object.
enum Op { Create, CreateRelaxed, Generate, Unwrap, Copy, Modify, ModifyAsSo };

// The row holds its template by value, so the attribute bytes stay valid while the check reads
// them. The expected code is compared for equality, so a refusal for a different reason fails the
// row too.
struct Row {
    const char* name;
    Op op;
    Tmpl t;
    CK_RV rv;
};

// Creation, generation and unwrapping check the object built from the row's
// own template (as the front end does); copy and modification check the
// object built from the base template. A row template without a class is
// checked on the base object.
void runTable(Tmpl base, std::vector<Row> rows) {
    // One base object serves the whole table, so the copy and modify rows share a single instance
    // and run against it in table order. The assertion after it leaves runTable alone; a test that
    // calls runTable carries on with its next statement.
    auto baseObject = Pkcs11ObjectBuilder::create(base.data(), base.count());
    ASSERT_TRUE(baseObject);
    // The reference is not const because data() and count() rebuild the attribute records inside
    // the template.
    for (auto& row : rows) {
        std::unique_ptr<Pkcs11Object> own;
        Pkcs11Object* object = baseObject.get();
        // These operations bring an object into being, so its class and key type have to come from
        // the row. The unique_ptr is declared inside the loop, which frees the row's object before
        // the next row starts.
        if (row.op == Create || row.op == CreateRelaxed || row.op == Generate || row.op == Unwrap) {
            own = Pkcs11ObjectBuilder::create(row.t.data(), row.t.count());
            // When the builder returns null the base object stays selected, so the row still
            // reaches a check and can state which error a template without a class gets.
            if (own) object = own.get();
        }
        CK_RV rv = 0;
        switch (row.op) {
            case Create: rv = object->checkCreationConsistency(row.t.data(), row.t.count(), Pkcs11Object::Regular); break;
            case CreateRelaxed:
                rv = object->checkCreationConsistency(row.t.data(), row.t.count(), Pkcs11Object::Relaxed);
                break;
            case Generate: rv = object->checkGenerationConsistency(row.t.data(), row.t.count()); break;
            case Unwrap: rv = object->checkUnWrapConsistency(row.t.data(), row.t.count()); break;
            case Copy: rv = object->checkCopyConsistency(row.t.data(), row.t.count()); break;
            case Modify: rv = object->checkModificationConsistency(row.t.data(), row.t.count(), false); break;
            case ModifyAsSo: rv = object->checkModificationConsistency(row.t.data(), row.t.count(), true); break;
        }
        // EXPECT lets the remaining rows run after a mismatch, and the streamed name is what tells
        // the rows apart, since they all fail on this same line.
        EXPECT_EQ(rv, row.rv) << row.name;
    }
}

// The builder calls return an lvalue reference to the temporary. The move hands its contents to
// the returned object before the temporary dies; without it the vectors would be copied.
Tmpl data() {
    return std::move(Tmpl().ulong(CKA_CLASS, CKO_DATA));
}

}  // namespace

// These rows fix which error wins when a template breaks several rules. A type the class does not
// allow is reported first, even with the class missing. After that the lowest attribute type
// number decides: the missing CKA_CLASS is type 0 and CKA_UNIQUE_ID is type 4, so a template
// holding just the unique id yields CKR_TEMPLATE_INCOMPLETE and not CKR_ATTRIBUTE_READ_ONLY.
TEST(ObjectChecks, DataObject) {
    Tmpl privateBase = data();
    // The base must be private for the copy rows to have something to lose. Against it,
    // CKA_PRIVATE given as false, as an empty value or as the byte 2 is refused, and just the byte
    // 1 passes.
    privateBase.boolean(CKA_PRIVATE, true);
    // Gives the row with the impossible length a pointer that is not null, so the length is what
    // gets refused. record() keeps the bare pointer, so this variable has to outlive the runTable
    // call.
    char one = 1;
    // The duplicate label shows that creation and generation differ: the same template is
    // CKR_TEMPLATE_INCONSISTENT for Create and CKR_OK for Generate. For copies, CKA_TOKEN,
    // CKA_MODIFIABLE and CKA_DESTROYABLE may be changed, while CKA_COPYABLE is read-only even when
    // set to true. For modification, an attribute the class has but fixes is read-only, and one it
    // cannot hold is an invalid type.
    runTable(privateBase,
             {
                 {"minimal", Create, data(), CKR_OK},
                 {"empty template", Create, Tmpl(), CKR_TEMPLATE_INCOMPLETE},
                 {"type named twice", Create, data().text(CKA_LABEL, "a").text(CKA_LABEL, "b"),
                  CKR_TEMPLATE_INCONSISTENT},
                 {"type not allowed", Create, data().ulong(CKA_KEY_TYPE, CKK_AES), CKR_ATTRIBUTE_TYPE_INVALID},
                 {"type not allowed beats missing class", Create, Tmpl().ulong(CKA_KEY_TYPE, CKK_AES),
                  CKR_ATTRIBUTE_TYPE_INVALID},
                 {"forbidden on create", Create, data().text(CKA_UNIQUE_ID, "1"), CKR_ATTRIBUTE_READ_ONLY},
                 {"lower type decides: missing class before unique id", Create, Tmpl().text(CKA_UNIQUE_ID, "1"),
                  CKR_TEMPLATE_INCOMPLETE},
                 {"length that no value has", Create, data().record(CKA_VALUE, &one, CK_UNAVAILABLE_INFORMATION),
                  CKR_ATTRIBUTE_VALUE_INVALID},
                 {"generate", Generate, data(), CKR_OK},
                 {"generate duplicate is not checked", Generate, data().text(CKA_LABEL, "a").text(CKA_LABEL, "b"),
                  CKR_OK},
                 {"unwrap type not allowed", Unwrap, data().ulong(CKA_MODULUS_BITS, 1), CKR_ATTRIBUTE_TYPE_INVALID},
                 {"copy label", Copy, Tmpl().text(CKA_LABEL, "x"), CKR_OK},
                 {"copy token, modifiable, destroyable", Copy,
                  Tmpl().boolean(CKA_TOKEN, true).boolean(CKA_MODIFIABLE, false).boolean(CKA_DESTROYABLE, false),
                  CKR_OK},
                 {"copy copyable", Copy, Tmpl().boolean(CKA_COPYABLE, true), CKR_ATTRIBUTE_READ_ONLY},
                 {"copy private into public", Copy, Tmpl().boolean(CKA_PRIVATE, false), CKR_TEMPLATE_INCONSISTENT},
                 {"copy private, empty value", Copy, Tmpl().empty(CKA_PRIVATE), CKR_TEMPLATE_INCONSISTENT},
                 {"copy private, byte 2", Copy, Tmpl().add(CKA_PRIVATE, {2}), CKR_TEMPLATE_INCONSISTENT},
                 {"copy private stays private", Copy, Tmpl().boolean(CKA_PRIVATE, true), CKR_OK},
                 {"modify label", Modify, Tmpl().text(CKA_LABEL, "x"), CKR_OK},
                 {"modify class", Modify, Tmpl().ulong(CKA_CLASS, CKO_DATA), CKR_ATTRIBUTE_READ_ONLY},
                 {"modify a type the class cannot hold", Modify, Tmpl().ulong(CKA_KEY_TYPE, CKK_AES),
                  CKR_ATTRIBUTE_TYPE_INVALID},
             });
    // A null template with a non-zero count.
    auto object = Pkcs11ObjectBuilder::create(data().data(), 1);
    // The null pointer must be refused before a record is read. Compare the "empty template" row,
    // where the pointer is null as well but the count is 0: that one is a valid, empty template
    // and fails later, for its missing class, with CKR_TEMPLATE_INCOMPLETE.
    EXPECT_EQ(object->checkCreationConsistency(nullptr, 2, Pkcs11Object::Regular), CKR_TEMPLATE_INCONSISTENT);
}

// Creation and generation mirror each other here. Creation needs CKA_VALUE and refuses
// CKA_VALUE_LEN, generation needs the length and refuses the value, and unwrapping refuses the
// value but does need the key type.
TEST(ObjectChecks, SecretKey) {
    // The auto return type drops the reference that std::move yields, so the lambda returns a Tmpl
    // by value and not a reference to a dead temporary. Each call makes a fresh template, so what
    // one row adds does not reach another.
    auto aes = [] { return std::move(Tmpl().ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, CKK_AES)); };
    const auto zero16 = std::vector<uint8_t>(16, 0);
    Tmpl base = aes();
    // Both flags start in their strict position, so the modify rows can show that they move one
    // way: sensitive cannot go back to false, nor extractable back to true.
    base.add(CKA_VALUE, zero16).boolean(CKA_SENSITIVE, true).boolean(CKA_EXTRACTABLE, false);
    // CKA_VALUE_LEN gets a different answer by operation: read-only in regular creation and in a
    // copy, accepted in relaxed creation and in generation, an invalid type when modifying the
    // base key. A check value must match in exactly 3 bytes, so 66E9 and 66E94BD4 fail although
    // they agree with 66E94B as far as they go, while an empty one passes. For a token key,
    // extractable true is refused whatever the sensitivity, and so is a request for
    // never-extractable false. CKA_TRUSTED can be set by the security officer but not by the user.
    runTable(base,
             {
                 {"create", Create, aes().add(CKA_VALUE, zero16), CKR_OK},
                 {"create without value", Create, aes(), CKR_TEMPLATE_INCOMPLETE},
                 {"create with value length", Create, aes().add(CKA_VALUE, zero16).ulong(CKA_VALUE_LEN, 16),
                  CKR_ATTRIBUTE_READ_ONLY},
                 {"relaxed create with value length", CreateRelaxed,
                  aes().add(CKA_VALUE, zero16).ulong(CKA_VALUE_LEN, 16), CKR_OK},
                 {"check value matches", Create, aes().add(CKA_VALUE, zero16).add(CKA_CHECK_VALUE, hex("66E94B")),
                  CKR_OK},
                 {"check value differs", Create, aes().add(CKA_VALUE, zero16).add(CKA_CHECK_VALUE, hex("66E94C")),
                  CKR_ATTRIBUTE_VALUE_INVALID},
                 {"check value of 2 bytes", Create, aes().add(CKA_VALUE, zero16).add(CKA_CHECK_VALUE, hex("66E9")),
                  CKR_ATTRIBUTE_VALUE_INVALID},
                 {"check value of 4 bytes", Create,
                  aes().add(CKA_VALUE, zero16).add(CKA_CHECK_VALUE, hex("66E94BD4")), CKR_ATTRIBUTE_VALUE_INVALID},
                 {"empty check value", Create, aes().add(CKA_VALUE, zero16).empty(CKA_CHECK_VALUE), CKR_OK},
                 {"session key may be extractable", Create,
                  aes().add(CKA_VALUE, zero16).boolean(CKA_SENSITIVE, false).boolean(CKA_EXTRACTABLE, true), CKR_OK},
                 {"token key may not be extractable", Create,
                  aes().add(CKA_VALUE, zero16).boolean(CKA_TOKEN, true).boolean(CKA_EXTRACTABLE, true),
                  CKR_TEMPLATE_INCONSISTENT},
                 // pkcs11-tool's template: not sensitive, not extractable.
                 {"token key non-sensitive and unextractable", Generate,
                  aes().ulong(CKA_VALUE_LEN, 16).boolean(CKA_TOKEN, true).boolean(CKA_SENSITIVE, false)
                      .boolean(CKA_EXTRACTABLE, false),
                  CKR_OK},
                 {"token key non-sensitive and extractable", Generate,
                  aes().ulong(CKA_VALUE_LEN, 16).boolean(CKA_TOKEN, true).boolean(CKA_SENSITIVE, false)
                      .boolean(CKA_EXTRACTABLE, true),
                  CKR_TEMPLATE_INCONSISTENT},
                 {"token key asked never-extractable false", Generate,
                  aes().ulong(CKA_VALUE_LEN, 16).boolean(CKA_TOKEN, true).boolean(CKA_NEVER_EXTRACTABLE, false),
                  CKR_TEMPLATE_INCONSISTENT},
                 {"token key silent on sensitivity", Generate, aes().ulong(CKA_VALUE_LEN, 16).boolean(CKA_TOKEN, true),
                  CKR_OK},
                 {"generate", Generate, aes().ulong(CKA_VALUE_LEN, 32), CKR_OK},
                 {"generate without length", Generate, aes(), CKR_TEMPLATE_INCOMPLETE},
                 {"generate with value", Generate, aes().ulong(CKA_VALUE_LEN, 16).add(CKA_VALUE, zero16),
                  CKR_ATTRIBUTE_READ_ONLY},
                 {"generate check value without value", Generate,
                  aes().ulong(CKA_VALUE_LEN, 16).add(CKA_CHECK_VALUE, hex("66E94B")), CKR_ATTRIBUTE_VALUE_INVALID},
                 {"unwrap", Unwrap, aes(), CKR_OK},
                 {"unwrap without key type", Unwrap, Tmpl().ulong(CKA_CLASS, CKO_SECRET_KEY), CKR_TEMPLATE_INCOMPLETE},
                 {"unwrap with value", Unwrap, aes().add(CKA_VALUE, zero16), CKR_ATTRIBUTE_READ_ONLY},
                 {"modify sensitive once true", Modify, Tmpl().boolean(CKA_SENSITIVE, false), CKR_ATTRIBUTE_READ_ONLY},
                 {"modify extractable once false", Modify, Tmpl().boolean(CKA_EXTRACTABLE, true),
                  CKR_ATTRIBUTE_READ_ONLY},
                 {"modify trusted as user", Modify, Tmpl().boolean(CKA_TRUSTED, true), CKR_ATTRIBUTE_READ_ONLY},
                 {"modify trusted as officer", ModifyAsSo, Tmpl().boolean(CKA_TRUSTED, true), CKR_OK},
                 {"modify derive", Modify, Tmpl().boolean(CKA_DERIVE, true), CKR_ATTRIBUTE_READ_ONLY},
                 {"modify encrypt", Modify, Tmpl().boolean(CKA_ENCRYPT, false), CKR_OK},
                 {"modify check value", Modify, Tmpl().add(CKA_VALUE, zero16).add(CKA_CHECK_VALUE, hex("000000")),
                  CKR_ATTRIBUTE_VALUE_INVALID},
                 {"modify a type the key does not hold", Modify, Tmpl().ulong(CKA_VALUE_LEN, 16),
                  CKR_ATTRIBUTE_TYPE_INVALID},
                 {"copy value length", Copy, Tmpl().ulong(CKA_VALUE_LEN, 16), CKR_ATTRIBUTE_READ_ONLY},
                 {"copy sensitive", Copy, Tmpl().boolean(CKA_SENSITIVE, true), CKR_ATTRIBUTE_READ_ONLY},
             });
}

// A card key asked not to be sensitive keeps that flag and, unextractable, still withholds its value;
// a template silent on it makes the usual sensitive card key.
TEST(ObjectChecks, TokenSecretKeySensitivity) {
    // Runs the two steps of generation that matter here, building the object and checking it
    // against the same template, and hands the object to the caller, who must keep it alive while
    // using the cast pointer.
    auto generated = [](Tmpl t) {
        auto key = Pkcs11ObjectBuilder::create(t.data(), t.count());
        // A dynamic_cast of null gives null, so a failed build and an object of another class both
        // end in the expectation below.
        auto* secret = dynamic_cast<SecretKeyObject*>(key.get());
        // ASSERT_TRUE needs a function returning void, so the lambda uses EXPECT_TRUE with an
        // explicit null test before the dereference.
        EXPECT_TRUE(secret);
        if (secret) {
            EXPECT_EQ(secret->checkGenerationConsistency(t.data(), t.count()), CKR_OK);
        }
        return key;
    };
    // Length and token flag are already in place, so the two keys below differ just in whether the
    // template speaks about sensitivity and extractability.
    auto aes = [] {
        return std::move(Tmpl().ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, CKK_AES).ulong(CKA_VALUE_LEN, 16)
                             .boolean(CKA_TOKEN, true));
    };
    auto asked = generated(aes().boolean(CKA_SENSITIVE, false).boolean(CKA_EXTRACTABLE, false));
    auto* key = dynamic_cast<SecretKeyObject*>(asked.get());
    ASSERT_TRUE(key);
    // The flags are read after this second computation, so the test also proves that recomputing
    // does not turn the explicit false into the default true.
    key->computeAttributes(true);  // as the token does again before writing
    EXPECT_FALSE(key->isSensitive());
    // The history flags follow from the values at generation: the key was not sensitive then, so
    // always-sensitive is false, and it was not extractable then, so never-extractable is true.
    EXPECT_FALSE(key->isAlwaysSensitive());
    EXPECT_FALSE(key->isExtractable());
    EXPECT_TRUE(key->isNeverExtractable());
    // Being unextractable is enough to withhold the value; the key is known not to be sensitive at
    // this point.
    EXPECT_TRUE(key->isAttributeWithheld(CKA_VALUE));

    auto silent = generated(aes());
    auto* usual = dynamic_cast<SecretKeyObject*>(silent.get());
    ASSERT_TRUE(usual);
    // The template named neither flag, so these values are the defaults of a generated token key.
    EXPECT_TRUE(usual->isSensitive() && usual->isAlwaysSensitive() && !usual->isExtractable());
}

// A certificate table has one base object, and a trusted base would refuse the label change that
// the second table expects to pass. Hence two tables, with a trusted base first and one without
// the flag after it.
TEST(ObjectChecks, Certificate) {
    const auto der = objtest::fixture("rsa2048-sha256.cert.der");
    // Index 5 counts from 0 through version, serial number, signature algorithm, issuer and
    // validity to the subject. It relies on the certificate carrying an explicit version field.
    const auto subject = objtest::tbsElement("rsa2048-sha256", 5);
    auto x509 = [] { return std::move(Tmpl().ulong(CKA_CLASS, CKO_CERTIFICATE).ulong(CKA_CERTIFICATE_TYPE, CKC_X_509)); };
    Tmpl trusted = x509();
    trusted.add(CKA_SUBJECT, subject).add(CKA_VALUE, der).boolean(CKA_TRUSTED, true);
    // The value is looked at before the other rules: without it, even a forbidden CKA_UNIQUE_ID
    // ends in CKR_TEMPLATE_INCOMPLETE. With the value present the lowest type number decides
    // again, so the unique id, type 4, is reported before the missing subject, type 0x101. An
    // empty value is accepted when a URL stands in for it, and a URL together with an empty
    // subject key hash is inconsistent. The last row uses the officer's rights to show that not
    // even those can change a trusted certificate.
    runTable(trusted,
             {
                 {"create", Create, x509().add(CKA_SUBJECT, subject).add(CKA_VALUE, der), CKR_OK},
                 {"create without value", Create, x509().add(CKA_SUBJECT, subject), CKR_TEMPLATE_INCOMPLETE},
                 {"value required before any other rule", Create, x509().text(CKA_UNIQUE_ID, "x"),
                  CKR_TEMPLATE_INCOMPLETE},
                 {"lower type decides: unique id before subject", Create,
                  x509().add(CKA_VALUE, der).text(CKA_UNIQUE_ID, "x"), CKR_ATTRIBUTE_READ_ONLY},
                 {"missing subject", Create, x509().add(CKA_VALUE, der), CKR_TEMPLATE_INCOMPLETE},
                 {"empty value and empty url", Create, x509().add(CKA_SUBJECT, subject).empty(CKA_VALUE).empty(CKA_URL),
                  CKR_TEMPLATE_INCONSISTENT},
                 {"empty value with url", Create,
                  x509().add(CKA_SUBJECT, subject).empty(CKA_VALUE).text(CKA_URL, "http://example.com/c.der"), CKR_OK},
                 {"empty key hash with url", Create,
                  x509().add(CKA_SUBJECT, subject).add(CKA_VALUE, der).text(CKA_URL, "http://example.com/c.der")
                      .empty(CKA_HASH_OF_SUBJECT_PUBLIC_KEY),
                  CKR_TEMPLATE_INCONSISTENT},
                 {"attribute type of another certificate type", Create,
                  x509().add(CKA_SUBJECT, subject).add(CKA_VALUE, der).text(CKA_OWNER, "o"),
                  CKR_ATTRIBUTE_TYPE_INVALID},
                 {"trusted certificate cannot change", ModifyAsSo, Tmpl().text(CKA_LABEL, "x"),
                  CKR_ATTRIBUTE_READ_ONLY},
             });
    Tmpl untrusted = x509();
    untrusted.add(CKA_SUBJECT, subject).add(CKA_VALUE, der);
    // The value may be replaced here but the subject may not, even when the new bytes equal the
    // old ones: the check goes by attribute type and does not compare contents.
    runTable(untrusted, {
                            {"label", Modify, Tmpl().text(CKA_LABEL, "x"), CKR_OK},
                            {"value may change while not trusted", Modify, Tmpl().add(CKA_VALUE, der), CKR_OK},
                            {"subject", Modify, Tmpl().add(CKA_SUBJECT, subject), CKR_ATTRIBUTE_READ_ONLY},
                        });
}

// Public keys show the same split as secret keys: creation takes the finished key material,
// generation takes the parameters from which it is made and refuses the result.
TEST(ObjectChecks, PublicKeys) {
    const auto rsa = objtest::rsaMaterial();
    auto rsaPub = [] { return std::move(Tmpl().ulong(CKA_CLASS, CKO_PUBLIC_KEY).ulong(CKA_KEY_TYPE, CKK_RSA)); };
    Tmpl rsaBase = rsaPub();
    rsaBase.add(CKA_MODULUS, rsa.n).add(CKA_PUBLIC_EXPONENT, rsa.e);
    // CKA_MODULUS_BITS is required for generation and read-only at creation, even when it states
    // the true size. The exponent is required at creation but may be left out of a generation
    // template. An empty modulus counts as present, so it is an invalid value and not an
    // incomplete template.
    runTable(rsaBase,
             {
                 {"create", Create, rsaPub().add(CKA_MODULUS, rsa.n).add(CKA_PUBLIC_EXPONENT, rsa.e), CKR_OK},
                 {"no exponent", Create, rsaPub().add(CKA_MODULUS, rsa.n), CKR_TEMPLATE_INCOMPLETE},
                 {"empty modulus", Create, rsaPub().empty(CKA_MODULUS).add(CKA_PUBLIC_EXPONENT, rsa.e),
                  CKR_ATTRIBUTE_VALUE_INVALID},
                 {"modulus bits at creation", Create,
                  rsaPub().add(CKA_MODULUS, rsa.n).add(CKA_PUBLIC_EXPONENT, rsa.e).ulong(CKA_MODULUS_BITS, 2048),
                  CKR_ATTRIBUTE_READ_ONLY},
                 {"generate", Generate, rsaPub().ulong(CKA_MODULUS_BITS, 2048), CKR_OK},
                 {"generate without bits", Generate, rsaPub(), CKR_TEMPLATE_INCOMPLETE},
                 {"generate with modulus", Generate, rsaPub().ulong(CKA_MODULUS_BITS, 2048).add(CKA_MODULUS, rsa.n),
                  CKR_ATTRIBUTE_READ_ONLY},
                 {"modify modulus", Modify, Tmpl().add(CKA_MODULUS, rsa.n), CKR_ATTRIBUTE_READ_ONLY},
             });

    const auto ec = objtest::ecMaterial("ec-p256", objtest::kP256Params);
    auto ecPub = [] { return std::move(Tmpl().ulong(CKA_CLASS, CKO_PUBLIC_KEY).ulong(CKA_KEY_TYPE, CKK_EC)); };
    // Wraps the point in a DER OCTET STRING: tag 04, then the length. An uncompressed P-256 point
    // has 65 bytes, so one length byte, 0x41, is enough and the result has 67 bytes. The raw point
    // also begins with 04, its marker for the uncompressed form, so the first byte alone does not
    // tell the two forms apart.
    auto wrapped = ec.point;
    wrapped.insert(wrapped.begin(), {0x04, static_cast<uint8_t>(ec.point.size())});
    // Flipping the lowest bit of Y leaves the length, the marker and X intact, so just the curve
    // equation can expose the point.
    auto offCurve = ec.point;
    offCurve.back() ^= 1;
    // The compressed form is one marker byte and the 32 bytes of X, 33 in all. X belongs to a real
    // point, so the marker 02 describes a point that exists, and the refusal is about the form.
    auto compressed = std::vector<uint8_t>(ec.point.begin(), ec.point.begin() + 33);
    compressed[0] = 0x02;
    Tmpl ecBase = ecPub();
    ecBase.add(CKA_EC_PARAMS, ec.params).add(CKA_EC_POINT, ec.point);
    // Parameters that are present but name no supported curve give CKR_CURVE_NOT_SUPPORTED,
    // whether they start with the SEQUENCE tag 30 or the object identifier tag 06. Empty
    // parameters are an invalid value, and absent ones make the template incomplete.
    runTable(ecBase,
             {
                 {"raw point", Create, ecPub().add(CKA_EC_PARAMS, ec.params).add(CKA_EC_POINT, ec.point), CKR_OK},
                 {"wrapped point", Create, ecPub().add(CKA_EC_PARAMS, ec.params).add(CKA_EC_POINT, wrapped), CKR_OK},
                 {"point off the curve", Create, ecPub().add(CKA_EC_PARAMS, ec.params).add(CKA_EC_POINT, offCurve),
                  CKR_ATTRIBUTE_VALUE_INVALID},
                 {"compressed point", Create, ecPub().add(CKA_EC_PARAMS, ec.params).add(CKA_EC_POINT, compressed),
                  CKR_ATTRIBUTE_VALUE_INVALID},
                 {"explicit parameters", Create,
                  ecPub().add(CKA_EC_PARAMS, hex("3003020101")).add(CKA_EC_POINT, ec.point), CKR_CURVE_NOT_SUPPORTED},
                 {"unknown curve", Create,
                  ecPub().add(CKA_EC_PARAMS, hex("06032A0304")).add(CKA_EC_POINT, ec.point), CKR_CURVE_NOT_SUPPORTED},
                 {"no point", Create, ecPub().add(CKA_EC_PARAMS, ec.params), CKR_TEMPLATE_INCOMPLETE},
                 {"empty parameters", Create, ecPub().empty(CKA_EC_PARAMS).add(CKA_EC_POINT, ec.point),
                  CKR_ATTRIBUTE_VALUE_INVALID},
                 {"generate", Generate, ecPub().add(CKA_EC_PARAMS, ec.params), CKR_OK},
                 {"generate without parameters", Generate, ecPub(), CKR_TEMPLATE_INCOMPLETE},
                 {"generate with point", Generate, ecPub().add(CKA_EC_PARAMS, ec.params).add(CKA_EC_POINT, ec.point),
                  CKR_ATTRIBUTE_READ_ONLY},
             });
}

// An RSA private key may come in two forms: modulus with private exponent, or modulus with all
// five CRT values. Rows for both forms check that the numbers belong together, not just that they
// are there.
TEST(ObjectChecks, PrivateKeys) {
    const auto k = objtest::rsaMaterial();
    auto rsa = [] { return std::move(Tmpl().ulong(CKA_CLASS, CKO_PRIVATE_KEY).ulong(CKA_KEY_TYPE, CKK_RSA)); };
    // Adds the five CRT values to whatever the caller started with. It adds no private exponent,
    // so the rows built with it pass or fail on the CRT values together with the modulus and the
    // public exponent, if given.
    auto crt = [&](Tmpl t) {
        return std::move(t.add(CKA_PRIME_1, k.p).add(CKA_PRIME_2, k.q).add(CKA_EXPONENT_1, k.dp)
                             .add(CKA_EXPONENT_2, k.dq).add(CKA_COEFFICIENT, k.qinv));
    };
    auto otherModulus = k.n;
    // Flipping bit 1 changes the modulus by 2 and keeps it odd and of the same length, so it still
    // looks like a modulus and fails just because it is not the product of the primes.
    otherModulus[otherModulus.size() - 1] ^= 2;
    auto wrongD = k.d;
    // A valid private exponent is odd, so this flip makes it d - 1, close to the right number but
    // no longer the inverse of the public exponent.
    wrongD.back() ^= 1;
    Tmpl base = rsa();
    base.add(CKA_MODULUS, k.n).add(CKA_PUBLIC_EXPONENT, k.e).add(CKA_PRIVATE_EXPONENT, k.d);
    // The code tells the two kinds of mismatch apart: a wrong private exponent is an invalid
    // value, while primes that disagree with the modulus or the public exponent make the template
    // inconsistent. Two of the five CRT values without a private exponent are incomplete.
    // CKA_ALWAYS_AUTHENTICATE true needs CKA_PRIVATE true in the same template, at creation as at
    // generation; leaving CKA_PRIVATE out does not satisfy it.
    runTable(base,
             {
                 {"plain form", Create,
                  rsa().add(CKA_MODULUS, k.n).add(CKA_PUBLIC_EXPONENT, k.e).add(CKA_PRIVATE_EXPONENT, k.d), CKR_OK},
                 {"plain form with the default exponent", Create,
                  rsa().add(CKA_MODULUS, k.n).add(CKA_PRIVATE_EXPONENT, k.d), CKR_OK},
                 {"wrong private exponent", Create,
                  rsa().add(CKA_MODULUS, k.n).add(CKA_PUBLIC_EXPONENT, k.e).add(CKA_PRIVATE_EXPONENT, wrongD),
                  CKR_ATTRIBUTE_VALUE_INVALID},
                 {"CRT form", Create, crt(rsa().add(CKA_MODULUS, k.n)), CKR_OK},
                 {"modulus not the product of the primes", Create, crt(rsa().add(CKA_MODULUS, otherModulus)),
                  CKR_TEMPLATE_INCONSISTENT},
                 {"primes of another key beside the plain form", Create,
                  crt(rsa().add(CKA_MODULUS, otherModulus).add(CKA_PUBLIC_EXPONENT, k.e)),
                  CKR_TEMPLATE_INCONSISTENT},
                 {"exponent that does not belong to the primes", Create,
                  crt(rsa().add(CKA_MODULUS, k.n).add(CKA_PUBLIC_EXPONENT, hex("03"))), CKR_TEMPLATE_INCONSISTENT},
                 {"only some CRT values", Create,
                  rsa().add(CKA_MODULUS, k.n).add(CKA_PRIME_1, k.p).add(CKA_PRIME_2, k.q), CKR_TEMPLATE_INCOMPLETE},
                 {"no modulus", Create, rsa().add(CKA_PRIVATE_EXPONENT, k.d), CKR_TEMPLATE_INCOMPLETE},
                 {"always authenticate without private", Create,
                  rsa().add(CKA_MODULUS, k.n).add(CKA_PRIVATE_EXPONENT, k.d).boolean(CKA_ALWAYS_AUTHENTICATE, true),
                  CKR_ATTRIBUTE_VALUE_INVALID},
                 {"always authenticate with private", Create,
                  rsa().add(CKA_MODULUS, k.n).add(CKA_PRIVATE_EXPONENT, k.d).boolean(CKA_ALWAYS_AUTHENTICATE, true)
                      .boolean(CKA_PRIVATE, true),
                  CKR_OK},
                 {"generate always authenticate without private", Generate,
                  rsa().boolean(CKA_ALWAYS_AUTHENTICATE, true), CKR_ATTRIBUTE_VALUE_INVALID},
                 {"generate always authenticate false", Generate, rsa().boolean(CKA_ALWAYS_AUTHENTICATE, false),
                  CKR_OK},
                 {"generate with modulus", Generate, rsa().add(CKA_MODULUS, k.n), CKR_ATTRIBUTE_READ_ONLY},
                 {"unwrap with private exponent", Unwrap, rsa().add(CKA_PRIVATE_EXPONENT, k.d),
                  CKR_ATTRIBUTE_READ_ONLY},
                 {"unwrap", Unwrap, rsa().text(CKA_LABEL, "k"), CKR_OK},
             });

    const auto ec = objtest::ecMaterial("ec-p256", objtest::kP256Params);
    auto ecKey = [] { return std::move(Tmpl().ulong(CKA_CLASS, CKO_PRIVATE_KEY).ulong(CKA_KEY_TYPE, CKK_EC)); };
    // A private value must lie between 1 and the order minus 1, so the order itself is the
    // smallest number that is too large. It has the usual 32 bytes, which leaves the range as the
    // reason for refusal.
    const auto order = hex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");
    Tmpl ecBase = ecKey();
    ecBase.add(CKA_EC_PARAMS, ec.params).add(CKA_VALUE, ec.value);
    // The unknown curve that gave CKR_CURVE_NOT_SUPPORTED for a public key is
    // CKR_ATTRIBUTE_VALUE_INVALID here. Generation refuses the parameters in the private template;
    // in the public key table they are mandatory, so a key pair takes its curve from the public
    // half.
    runTable(ecBase,
             {
                 {"create", Create, ecKey().add(CKA_EC_PARAMS, ec.params).add(CKA_VALUE, ec.value), CKR_OK},
                 {"unknown curve", Create, ecKey().add(CKA_EC_PARAMS, hex("06032A0304")).add(CKA_VALUE, ec.value),
                  CKR_ATTRIBUTE_VALUE_INVALID},
                 {"value of the group order", Create, ecKey().add(CKA_EC_PARAMS, ec.params).add(CKA_VALUE, order),
                  CKR_ATTRIBUTE_VALUE_INVALID},
                 {"no value", Create, ecKey().add(CKA_EC_PARAMS, ec.params), CKR_TEMPLATE_INCOMPLETE},
                 {"generate with parameters", Generate, ecKey().add(CKA_EC_PARAMS, ec.params),
                  CKR_ATTRIBUTE_READ_ONLY},
             });
}

// The value may be read just when the key is extractable and not sensitive. Of the four flag
// combinations one is readable, and a change to either rule shows up in the table.
TEST(ObjectChecks, SensitiveOrUnextractableValuesAreWithheld) {
    auto make = [](bool sensitive, bool extractable) {
        Tmpl t;
        t.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET).add(CKA_VALUE, hex("0102030405"))
            .boolean(CKA_SENSITIVE, sensitive).boolean(CKA_EXTRACTABLE, extractable);
        return Pkcs11ObjectBuilder::create(t.data(), t.count());
    };
    struct Case {
        bool sensitive, extractable, withheld;
    } cases[] = {{false, true, false}, {true, true, true}, {false, false, true}, {true, false, true}};
    for (const auto& c : cases) {
        auto key = make(c.sensitive, c.extractable);
        auto* secret = dynamic_cast<SecretKeyObject*>(key.get());
        ASSERT_NE(secret, nullptr);
        // Streams the two flags as digits, so a failure ending in 10 means sensitive and not
        // extractable.
        EXPECT_EQ(secret->isAttributeWithheld(CKA_VALUE), c.withheld) << c.sensitive << c.extractable;
        // getValue follows the withholding rule and returns nothing, while getKeyValue below
        // yields the 5 bytes for all four combinations, so code that has to compute with the key
        // can still get it.
        EXPECT_EQ(secret->getValue().empty(), c.withheld);
        EXPECT_FALSE(secret->isAttributeWithheld(CKA_LABEL));
        EXPECT_EQ(secret->getKeyValue().size(), 5u);
    }
    // Without the sensitive values, CKA_VALUE comes without value whatever the object.
    auto key = make(false, true);
    // The key is one whose value may be read, so the missing value below is due to the false
    // argument and not to the key's flags.
    auto list = key->getAttributes(false);
    for (const auto& a : list) {
        if (a.type == CKA_VALUE) {
            EXPECT_EQ(a.pValue, nullptr);
            // The unavailable length marks a value held back. The unset label below reports length
            // 0 instead, so a caller can tell withheld from empty.
            EXPECT_EQ(a.ulValueLen, CK_UNAVAILABLE_INFORMATION);
        }
        if (a.type == CKA_LABEL) {
            EXPECT_EQ(a.ulValueLen, 0u);
        }
    }
    // CK_ATTRIBUTE holds a plain pointer, which the vector does not manage, so the list goes
    // through cleanTemplate before the next assignment overwrites its records.
    cleanTemplate(list);
    list = key->getAttributes(true);
    // Without this flag a list that lacks CKA_VALUE altogether would pass, because the loop would
    // have nothing to check.
    bool found = false;
    for (const auto& a : list)
        if (a.type == CKA_VALUE) found = a.ulValueLen == 5 && a.pValue;
    EXPECT_TRUE(found);
    cleanTemplate(list);
}
