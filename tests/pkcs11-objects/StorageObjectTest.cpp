/*
 * Exercises the PKCS#11 object classes in memory, with no token or session behind them. The tests
 * build an object, add or change attributes, in some cases run computeAttributes, and read the
 * outcome through typed getters or getAttribute. Between them they fix the defaults of fresh
 * objects, the derived identifiers, the access conditions, which attributes a class refuses, and
 * how a template is matched. The private flag is checked on its own, because it can differ from
 * the stored CKA_PRIVATE.
 */
#include <gtest/gtest.h>

#include <set>

#include "ObjectTestUtil.h"
#include "pkcs11/objectbuilder/Pkcs11ObjectBuilder.h"
#include "pkcs11/objects/NonStorageObjects.h"
#include "pkcs11/objects/PrivateKeyObjects.h"

using namespace corvex::pkcs11;
using objtest::hex;

TEST(StorageObject, FreshDataObjectHoldsEveryAllowedAttribute) {
    DataObject d;
    auto list = d.getAttributes(true);
    std::set<CK_ATTRIBUTE_TYPE> types;
    // Only the type numbers are kept, so the comparison below still works after cleanTemplate has
    // released the values of the list.
    for (const auto& a : list) types.insert(a.type);
    cleanTemplate(list);
    // The sets must be equal, so a missing attribute fails as well as an extra one.
    EXPECT_EQ(types, AllowedAttributesByClass.at(CKO_DATA));
    EXPECT_FALSE(d.isToken());
    EXPECT_FALSE(d.isPrivate());
    EXPECT_TRUE(d.isModifiable() && d.isCopyable() && d.isDestroyable());
    EXPECT_TRUE(d.getLabel().empty() && d.getUniqueId().empty() && d.getApplication().empty());
    EXPECT_TRUE(d.getObjectId().empty() && d.getValue().empty());
    EXPECT_TRUE(d.isReady());
}

TEST(StorageObject, UniqueIdOfSessionAndTokenObjects) {
    DataObject session;
    // A session object gets a made-up identifier of 16 upper-case hex digits. Each further
    // computeAttributes replaces it, so a caller must not hold on to an earlier one.
    session.computeAttributes(false);
    const auto first = session.getUniqueId();
    ASSERT_EQ(first.size(), 16u);
    EXPECT_EQ(first.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    session.computeAttributes(false);
    EXPECT_NE(session.getUniqueId(), first);
    EXPECT_TRUE(session.isReady());

    DataObject token;
    token.addAttribute(CKA_TOKEN, true);
    // With CKA_TOKEN set and an identifier present, computeAttributes leaves the identifier alone,
    // unlike in the session case above.
    token.addAttribute(CKA_UNIQUE_ID, std::vector<uint8_t>{'k', 'e', 'p', 't'});
    token.computeAttributes(false);
    EXPECT_EQ(token.getUniqueId(), "kept");
    // The same computeAttributes(false) call that leaves the session object ready does not make
    // this token object ready.
    EXPECT_FALSE(token.isReady());

    RSAPrivateKeyObject key;
    key.addAttribute(CKA_TOKEN, true);
    chipcore::datamodel::CardPath path;
    path.id = 0x0102;
    // Setting the path also sets the identifier: class number 3 for a private key, a colon, and
    // the file id 0x0102 as four hex digits. getPath then returns that text as bytes, not the
    // binary path.
    key.setPath(path);
    EXPECT_EQ(key.getUniqueId(), "3:0102");
    EXPECT_EQ(key.getPath(), (std::vector<uint8_t>{'3', ':', '0', '1', '0', '2'}));
}

TEST(StorageObject, ObjectIdentifierEndsUpDerEncoded) {
    struct Case {
        const char* given;
        const char* stored;
    } cases[] = {
        {"2A8648", "06032A8648"},          // bare content octets get the tag
        {"06032A8648", "06032A8648"},      // already encoded
        {"0605FFFF", "06040605FFFF"},      // starts with 06 but does not parse
    };
    for (const auto& c : cases) {
        DataObject d;
        d.addAttribute(CKA_OBJECT_ID, hex(c.given));
        // The wrapping happens here, not in addAttribute's caller. 0605FFFF announces five content
        // octets but only two follow, so all four octets count as content and get the header 06
        // 04.
        d.computeAttributes(false);
        EXPECT_EQ(d.getObjectId(), hex(c.stored)) << c.given;
    }
}

TEST(StorageObject, AccessConditionsFallBackToAlways) {
    DataObject d;
    const auto k = chipcore::datamodel::KeyOperation::Sign;
    // No condition has been set for Sign yet, so getAc answers with the always condition instead
    // of failing.
    EXPECT_EQ(d.getAc(k).acByte, chipcore::datamodel::AccessCondition::always.acByte);
    d.setAc({{k, chipcore::datamodel::AccessCondition(2, 0x81, 0)}});
    EXPECT_EQ(d.getAc(k).acByte, 2);
    EXPECT_EQ(d.getAc(k).credentialID, 0x81);
}

TEST(NonStorageObjects, DefaultsAndPrivateFlag) {
    CredentialObject credential;
    // These defaults are there without computeAttributes. Unknown numbers read
    // CK_UNAVAILABLE_INFORMATION, while CKA_BIOMETRIC_TYPE below is not held at all, which is a
    // different state.
    EXPECT_EQ(credential.getAttribute(CKA_CREDENTIAL_TYPE)->asInteger(), CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(credential.getAttribute(CKA_CREDENTIAL_LIFE_CYCLE_STATE)->asInteger(), CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(credential.getAttribute(CKA_CREDENTIAL_UNBLOCK_CREDENTIAL_ID)->asInteger(), CK_UNAVAILABLE_INFORMATION);
    EXPECT_FALSE(credential.getAttribute(CKA_CREDENTIAL_VALIDATED)->asBool());
    EXPECT_TRUE(credential.getAttribute(CKA_TOKEN)->asBool());
    EXPECT_FALSE(credential.isAttributeDefined(CKA_BIOMETRIC_TYPE));

    // The PIN-expired class stores no CKA_PRIVATE but keeps the flag.
    Pkcs11Object expired(CKO_PIN_EXPIRED, true);
    EXPECT_TRUE(expired.isPrivate());
    EXPECT_FALSE(expired.isAttributeDefined(CKA_PRIVATE));

    PersonalDataObject personal;
    EXPECT_TRUE(personal.addAttribute(CKA_CARDHOLDER_NAME, std::vector<uint8_t>{'A', 'n', 'n'}));
    EXPECT_TRUE(personal.addAttribute(CKA_EXT_RESIDENCE_ADDRESS, std::vector<uint8_t>{'x'}));
    // addAttribute reports through its result whether the class takes the type; CKA_ID is refused
    // here.
    EXPECT_FALSE(personal.addAttribute(CKA_ID, std::vector<uint8_t>{'x'}));
    EXPECT_EQ(personal.cardholderName(), "Ann");
    // An item that was never added reads as empty text.
    EXPECT_TRUE(personal.documentCode().empty());

    HardwareFeatureObject hw;
    EXPECT_FALSE(hw.isAttributeDefined(CKA_PRIVATE));
    // The refusal comes although the value equals the object's own class.
    EXPECT_FALSE(Pkcs11Object(CKO_OTP_KEY, false).addAttribute(CKA_CLASS, CK_ULONG(CKO_OTP_KEY)));
}

TEST(Pkcs11Object, MatchAndClassLookups) {
    objtest::Tmpl t;
    t.ulong(CKA_CLASS, CKO_DATA).text(CKA_LABEL, "a");
    auto d = Pkcs11ObjectBuilder::create(t.data(), t.count());
    // A null template or a count of zero sets no condition and so matches; with null, the count of
    // 3 is not followed.
    EXPECT_TRUE(d->isAttributesMatch(nullptr, 3));
    EXPECT_TRUE(d->isAttributesMatch(t.data(), 0));
    EXPECT_TRUE(d->isAttributesMatch(t.data(), t.count()));
    objtest::Tmpl other;
    other.text(CKA_LABEL, "b");
    EXPECT_FALSE(d->isAttributesMatch(other.data(), other.count()));
    objtest::Tmpl emptyValue;
    emptyValue.empty(CKA_VALUE);
    // The object was created without a value, so an empty CKA_VALUE matches it. A type the object
    // does not hold, as below, is a mismatch.
    EXPECT_TRUE(d->isAttributesMatch(emptyValue.data(), emptyValue.count()));
    objtest::Tmpl notHeld;
    notHeld.ulong(CKA_KEY_TYPE, CKK_AES);
    EXPECT_FALSE(d->isAttributesMatch(notHeld.data(), notHeld.count()));
    objtest::Tmpl twice;
    // A type named twice must match both times: two values match nothing.
    twice.text(CKA_LABEL, "a").text(CKA_LABEL, "b");
    EXPECT_FALSE(d->isAttributesMatch(twice.data(), twice.count()));
    objtest::Tmpl same;
    same.text(CKA_LABEL, "a").text(CKA_LABEL, "a");
    EXPECT_TRUE(d->isAttributesMatch(same.data(), same.count()));

    objtest::Tmpl classes;
    classes.text(CKA_LABEL, "x").ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_CLASS, CKO_DATA);
    // The class is found by type, not by position, and the first of two wins. A missing key type
    // must not read as 0, since that is CKK_RSA.
    EXPECT_EQ(Pkcs11Object::getClass(classes.vector()), CKO_SECRET_KEY);
    EXPECT_EQ(Pkcs11Object::getKeyType(classes.vector()), CK_UNAVAILABLE_INFORMATION);

    // Private flag follows CKA_PRIVATE through the byte and record overloads.
    DataObject flag;
    const uint8_t one = 1;
    flag.setAttribute(CKA_PRIVATE, &one, 1);
    EXPECT_TRUE(flag.isPrivate());
    // Neither an empty value nor deleting the attribute resets the flag: once private, the object
    // stays private through both.
    flag.setAttribute(CKA_PRIVATE, nullptr, 0);
    EXPECT_TRUE(flag.isPrivate());
    flag.deleteAttribute(CKA_PRIVATE);
    EXPECT_TRUE(flag.isPrivate());
    // With the attribute deleted, setAttribute reports false.
    EXPECT_FALSE(flag.setAttribute(CKA_PRIVATE, false));
    // A length no value can have leaves the flag alone.
    DataObject guarded;
    guarded.addAttribute(CKA_PRIVATE, true);
    // The pointer is a real one, so only the length says that there is no value to read.
    CK_ATTRIBUTE bogus{CKA_PRIVATE, const_cast<uint8_t*>(&one), CK_UNAVAILABLE_INFORMATION};
    guarded.setAttribute(bogus);
    EXPECT_TRUE(guarded.isPrivate());
}
