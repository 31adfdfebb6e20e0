/*
 * Checks two ways of making a PKCS#11 object: create() from an attribute template, and the chained
 * setters followed by build(). One table runs both ways over the same object class, key type and
 * certificate type, and compares the class of the results, which is empty where nothing can be
 * made. Further tests pin down how the setters behave when repeated or called in another order,
 * and how copy() merges a new template with an existing object. Results are owned by the caller,
 * so the tests look into them through borrowed raw pointers.
 */
#include <gtest/gtest.h>

#include <typeinfo>

#include "ObjectTestUtil.h"
#include "pkcs11/objectbuilder/Pkcs11ObjectBuilder.h"
#include "pkcs11/objects/CertificateObjects.h"
#include "pkcs11/objects/NonStorageObjects.h"
#include "pkcs11/objects/PrivateKeyObjects.h"
#include "pkcs11/objects/PublicKeyObjects.h"

using namespace corvex::pkcs11;
using objtest::hex;

namespace {

// Marks a table field as not given. The loop then leaves out the attribute and the setter call, so
// that the object sees a missing type and not this number.
constexpr CK_ULONG kNone = CK_UNAVAILABLE_INFORMATION;

// "" for the empty result, else the dynamic type's name without namespace.
std::string kind(const std::unique_ptr<Pkcs11Object>& o) {
    // Must come before typeid: dereferencing an empty unique_ptr is undefined.
    if (!o) return "";
    std::string name = typeid(*o).name();
    // GCC and Clang put the length before a class name in the mangled name, so the search is for
    // length and name together. "10DataObject" is not found in "18PersonalDataObject", though a
    // plain search for "DataObject" would match it.
    for (const char* cls : {"RSAPublicKeyObject", "ECPublicKeyObject", "RSAPrivateKeyObject", "ECPrivateKeyObject",
                            "SecretKeyObject", "X509CertificateObject", "CertificateAttributeObject",
                            "WTLSCertificateObject", "HardwareFeatureObject", "MechanismObject", "ProfileObject",
                            "CredentialObject", "FeatureObject", "ICAODataGroupObject", "PersonalDataObject",
                            "DataObject", "Pkcs11Object"})
        if (name.find(std::to_string(std::string(cls).size()) + cls) != std::string::npos) return cls;
    // With no match the raw name is returned, so a failed comparison prints the type that turned
    // up.
    return name;
}

}  // namespace

TEST(ObjectBuilder, ClassChoiceTable) {
    struct Case {
        CK_ULONG cls, keyType, certType;
        // The two ways are allowed to differ, so each has its own column. For CKO_MECHANISM the
        // template gives nothing and the builder a MechanismObject; for CKO_ICAO_DATA the template
        // gives a plain Pkcs11Object and the builder the specific class.
        const char* templateRoad;
        const char* builderRoad;
        // Read only where the template gives an object. In a row with an empty templateRoad, such
        // as CKO_PRIVATE_KEY without a key type, the value here has no effect.
        bool privateFlag;  // of the template road's object
    } cases[] = {
        {CKO_DATA, kNone, kNone, "DataObject", "DataObject", false},
        {CKO_CERTIFICATE, kNone, CKC_X_509, "X509CertificateObject", "X509CertificateObject", false},
        {CKO_CERTIFICATE, kNone, CKC_X_509_ATTR_CERT, "CertificateAttributeObject", "CertificateAttributeObject", false},
        {CKO_CERTIFICATE, kNone, CKC_WTLS, "WTLSCertificateObject", "WTLSCertificateObject", false},
        {CKO_CERTIFICATE, kNone, kNone, "", "", false},
        {CKO_CERTIFICATE, kNone, 7, "", "", false},
        {CKO_PUBLIC_KEY, CKK_RSA, kNone, "RSAPublicKeyObject", "RSAPublicKeyObject", false},
        {CKO_PUBLIC_KEY, CKK_EC, kNone, "ECPublicKeyObject", "ECPublicKeyObject", false},
        {CKO_PUBLIC_KEY, CKK_DSA, kNone, "", "", false},
        {CKO_PRIVATE_KEY, CKK_RSA, kNone, "RSAPrivateKeyObject", "RSAPrivateKeyObject", true},
        {CKO_PRIVATE_KEY, CKK_EC, kNone, "ECPrivateKeyObject", "ECPrivateKeyObject", true},
        {CKO_PRIVATE_KEY, kNone, kNone, "", "", false},
        {CKO_SECRET_KEY, kNone, kNone, "SecretKeyObject", "SecretKeyObject", true},
        {CKO_SECRET_KEY, CKK_DES3, kNone, "SecretKeyObject", "SecretKeyObject", true},
        {CKO_HW_FEATURE, kNone, kNone, "HardwareFeatureObject", "HardwareFeatureObject", false},
        {CKO_DOMAIN_PARAMETERS, kNone, kNone, "", "", false},
        {CKO_MECHANISM, kNone, kNone, "", "MechanismObject", false},
        {CKO_OTP_KEY, kNone, kNone, "", "", false},
        {CKO_PROFILE, kNone, kNone, "ProfileObject", "ProfileObject", false},
        {CKO_CREDENTIAL, kNone, kNone, "CredentialObject", "CredentialObject", false},
        {CKO_PIN_HISTORY_CHECK, kNone, kNone, "", "", false},
        {CKO_PIN_EXPIRED, kNone, kNone, "Pkcs11Object", "FeatureObject", true},
        {CKO_NEW_CARD_STATUS, kNone, kNone, "Pkcs11Object", "FeatureObject", false},
        {CKO_ICAO_DATA, kNone, kNone, "Pkcs11Object", "ICAODataGroupObject", false},
        {CKO_PERSONAL_INFORMATION_DATA, kNone, kNone, "Pkcs11Object", "PersonalDataObject", false},
        {CKO_VENDOR_DEFINED, kNone, kNone, "", "", false},
    };
    for (const auto& c : cases) {
        // Rows that share a class print the same number, so the expected names are needed to tell
        // the failing row.
        SCOPED_TRACE(c.cls);
        objtest::Tmpl t;
        t.ulong(CKA_CLASS, c.cls);
        if (c.keyType != kNone) t.ulong(CKA_KEY_TYPE, c.keyType);
        if (c.certType != kNone) t.ulong(CKA_CERTIFICATE_TYPE, c.certType);
        auto fromTemplate = Pkcs11ObjectBuilder::create(t.data(), t.count());
        EXPECT_EQ(kind(fromTemplate), c.templateRoad);
        // Some rows expect an empty result, which must not be dereferenced for isPrivate().
        if (fromTemplate) {
            EXPECT_EQ(fromTemplate->isPrivate(), c.privateFlag);
        }

        // A fresh builder for each row keeps a key or certificate type from leaking into the next
        // one.
        Pkcs11ObjectBuilder b;
        b.objectClass(c.cls);
        if (c.keyType != kNone) b.keyType(c.keyType);
        if (c.certType != kNone) b.certificateType(c.certType);
        auto built = b.build();
        EXPECT_EQ(kind(built), c.builderRoad);
    }
    // A null template gives an empty result even when the count claims three entries.
    EXPECT_FALSE(Pkcs11ObjectBuilder::create(nullptr, 3));
    // Without CKA_CLASS there is nothing to choose a type by, so a label alone gives no object.
    objtest::Tmpl noClass;
    noClass.text(CKA_LABEL, "x");
    EXPECT_FALSE(Pkcs11ObjectBuilder::create(noClass.data(), noClass.count()));
    // The first CKA_CLASS decides.
    objtest::Tmpl twice;
    twice.ulong(CKA_CLASS, CKO_DATA).ulong(CKA_CLASS, CKO_SECRET_KEY);
    EXPECT_EQ(kind(Pkcs11ObjectBuilder::create(twice.data(), twice.count())), "DataObject");
    // The PIN-expired object from the builder road is not private.
    EXPECT_FALSE(Pkcs11ObjectBuilder().objectClass(CKO_PIN_EXPIRED).build()->isPrivate());
}

TEST(ObjectBuilder, BuilderRoadKeepsItsLists) {
    chipcore::datamodel::AccessCondition pin(2, 0x81, 0);
    // The two maps have no key in common, which lets the checks below tell replacing from merging.
    AccessConditionMap first{{chipcore::datamodel::KeyOperation::Sign, pin}};
    AccessConditionMap second{{chipcore::datamodel::KeyOperation::Decipher, pin}};
    Pkcs11ObjectBuilder b;
    b.objectClass(CKO_DATA).label("one").label("two").token(true).ac(first).ac(second);
    auto a = b.build();
    // A second build() on the same builder must give a separate object with the same settings, so
    // build() may not use up what the setters stored.
    auto c = b.build();
    ASSERT_TRUE(a && c);
    EXPECT_NE(a.get(), c.get());
    auto* data = static_cast<DataObject*>(a.get());
    EXPECT_EQ(data->getLabel(), "two");
    // Sign stood only in the first map and now reads as 0, while Decipher from the second map has
    // its credential. A later ac() replaces the earlier map, as the second label replaces the
    // first.
    EXPECT_EQ(data->getAc(chipcore::datamodel::KeyOperation::Sign).acByte, 0);
    EXPECT_EQ(data->getAc(chipcore::datamodel::KeyOperation::Decipher).credentialID, 0x81);
    EXPECT_FALSE(data->isReady());  // a token object waits for its card values
    EXPECT_EQ(static_cast<DataObject*>(c.get())->getLabel(), "two");

    // Credentials: the life cycle has its own attribute, apart from the flags.
    auto credential = Pkcs11ObjectBuilder().objectClass(CKO_CREDENTIAL).credentialFlags(5).credentialLifeCycle(2)
                          .pinPaddedChar(0xFF).credentialMaxLength(12).build();
    EXPECT_EQ(credential->getAttribute(CKA_CREDENTIAL_FLAGS)->asInteger(), 5u);
    EXPECT_EQ(credential->getAttribute(CKA_CREDENTIAL_LIFE_CYCLE_STATE)->asInteger(), CKC_LCS_ACTIVATED);
    // The padding byte must come back as 255. A sign-extended byte would read as a huge unsigned
    // number.
    EXPECT_EQ(credential->getAttribute(CKA_CREDENTIAL_PIN_PADDED_CHAR)->asInteger(), 0xFFu);
    EXPECT_EQ(credential->getAttribute(CKA_CREDENTIAL_MAX_LENGT)->asInteger(), 12u);

    // A map for a class outside the storage objects is ignored; nothing breaks.
    EXPECT_TRUE(Pkcs11ObjectBuilder().objectClass(CKO_HW_FEATURE).ac(first).build());

    // A secret key takes CKA_VALUE_LEN only once its key type is known.
    auto late = Pkcs11ObjectBuilder().objectClass(CKO_SECRET_KEY).keySize(16).keyType(CKK_AES).build();
    // keySize(16) comes while the type is still unset, and the later keyType() does not bring it
    // back. Callers must set the key type first.
    EXPECT_FALSE(late->isAttributeDefined(CKA_VALUE_LEN));
    auto early = Pkcs11ObjectBuilder().objectClass(CKO_SECRET_KEY).keyType(CKK_AES).keySize(16).build();
    EXPECT_TRUE(early->isAttributeDefined(CKA_VALUE_LEN));

    auto mechanisms = Pkcs11ObjectBuilder().objectClass(CKO_PUBLIC_KEY).keyType(CKK_RSA)
                          .allowMechanisms({CKM_RSA_PKCS, CKM_SHA256_RSA_PKCS}).build();
    // Comparing vectors checks the order too, so the mechanisms must come back in the order they
    // were given.
    EXPECT_EQ(static_cast<KeyObject*>(mechanisms.get())->allowMechanisms(),
              (std::vector<CK_MECHANISM_TYPE>{CKM_RSA_PKCS, CKM_SHA256_RSA_PKCS}));
}

// Copying merges two sources: an attribute in the caller's template wins, and the original fills
// in what the template leaves out.
TEST(ObjectBuilder, CopyTakesTheTemplateFirstAndTheSourceForTheRest) {
    objtest::Tmpl source;
    source.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET).add(CKA_VALUE, hex("0A0B0C"))
        .text(CKA_LABEL, "source").boolean(CKA_SENSITIVE, true);
    auto original = Pkcs11ObjectBuilder::create(source.data(), source.count());

    objtest::Tmpl label;
    label.text(CKA_LABEL, "copy");
    auto copy = Pkcs11ObjectBuilder::copy(original.get(), label.data(), label.count());
    ASSERT_EQ(kind(copy), "SecretKeyObject");
    auto* key = static_cast<SecretKeyObject*>(copy.get());
    EXPECT_EQ(key->getLabel(), "copy");
    EXPECT_EQ(key->getKeyValue().data(), hex("0A0B0C"));  // withheld from readers, copied all the same
    EXPECT_TRUE(key->isSensitive());

    // Changing the class on copy makes an object of another type. The label passes over from the
    // key, but CKA_KEY_TYPE is dropped in the data object.
    objtest::Tmpl toData;
    toData.ulong(CKA_CLASS, CKO_DATA);
    auto data = Pkcs11ObjectBuilder::copy(original.get(), toData.data(), toData.count());
    ASSERT_EQ(kind(data), "DataObject");
    EXPECT_EQ(static_cast<DataObject*>(data.get())->getLabel(), "source");
    EXPECT_FALSE(data->isAttributeDefined(CKA_KEY_TYPE));
    // The template is a usable one here, so the empty result comes from the null source alone.
    EXPECT_FALSE(Pkcs11ObjectBuilder::copy(nullptr, label.data(), label.count()));
}
