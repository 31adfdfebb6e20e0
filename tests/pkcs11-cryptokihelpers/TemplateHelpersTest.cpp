// Template values, mechanism checks and object visibility.
#include <gtest/gtest.h>

#include "pkcs11/cryptokihelpers/TemplateHelpers.h"
#include "pkcs11/settings/ConfigurationLoader.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "core/TempDir.h"
#include "slot/SlotBench.h"

namespace corvex::pkcs11 {
namespace {

// Builds attribute templates, a mechanism table and an in-memory token by hand and checks what the
// template helpers answer for them. Values are looked up by attribute type, with a fixed answer or
// the caller's default when the type is absent. The mechanism check weighs the table, the key's
// allowed list and the operation together. Objects are fetched by handle before and after the
// token's user flag is set.
TEST(TemplateHelpersTest, ValuesByTheirConversions) {
    CK_BBOOL yes = CK_TRUE, two = 2;
    CK_BYTE truePlus[] = {0x01, 0x07};
    CK_ULONG rsa = CKK_RSA, data = CKO_DATA, cert = CKO_CERTIFICATE;
    uint32_t bits = 2048;
    CK_BYTE nine[9] = {1};
    CK_BYTE id[] = {0xAB, 0xCD};
    // The defaults passed below are true, so each false comes from the entry itself: an attribute
    // that is present without a usable value does not fall back to the default.
    CK_ATTRIBUTE noValue[] = {{CKA_TOKEN, nullptr, 0}, {CKA_PRIVATE, &two, 1}, {CKA_KEY_TYPE, nine, 9}};
    EXPECT_FALSE(isToken(noValue, 3, true)) << "present without a value";
    EXPECT_FALSE(isPrivate(noValue, 3, true)) << "only 0x01 is true";
    EXPECT_EQ(getKeyType(noValue, 3), 0u) << "more than 8 bytes";
    EXPECT_FALSE(isClass(noValue, 3));
    EXPECT_EQ(getObjectClass(noValue, 3), CKO_VENDOR_DEFINED);

    // CKA_CLASS stands here twice, CKA_TOKEN is two bytes long with 0x01 first, and
    // CKA_MODULUS_BITS has 4 bytes, fewer than a CK_ULONG where that has 8.
    CK_ATTRIBUTE t[] = {
        {CKA_TOKEN, truePlus, 2},      {CKA_CLASS, &data, sizeof(data)}, {CKA_CLASS, &cert, sizeof(cert)},
        {CKA_KEY_TYPE, &rsa, sizeof(rsa)}, {CKA_MODULUS_BITS, &bits, 4},  {CKA_ID, id, 2},
        {CKA_PRIVATE, &yes, 1},
    };
    EXPECT_TRUE(isToken(t, 7, false));
    EXPECT_TRUE(isPrivate(t, 7, false));
    EXPECT_EQ(getObjectClass(t, 7), CKO_DATA) << "the first entry counts";
    EXPECT_FALSE(isCkoMechanism(t, 7));
    EXPECT_EQ(getKeyType(t, 7), CKK_RSA);
    EXPECT_EQ(getModulusBits(t, 7), 2048u);
    EXPECT_EQ(getId(t, 7).size(), 2u);
    EXPECT_EQ(getValue(t, 7).size(), 0u);
    EXPECT_EQ(getValueLen(t, 7), 0u);
    EXPECT_TRUE(isAttributePresent(t, 7, CKA_ID));
    // An empty template leaves the caller's default as the answer.
    EXPECT_FALSE(isToken(nullptr, 0, false));
    EXPECT_TRUE(isToken(nullptr, 0, true));
}

TEST(TemplateHelpersTest, ValuesThatMayStillBeOnTheCard) {
    CK_ATTRIBUTE known[] = {{CKA_CLASS, nullptr, 0}, {CKA_LABEL, nullptr, 0}, {CKA_ID, nullptr, 0},
                            {CKA_SIGN, nullptr, 0},  {CKA_DESTROYABLE, nullptr, 0}};
    EXPECT_FALSE(hasReadySensibleAttributes(known, 5));
    // CKA_CLASS is among the five types that give false above, so the true here is due to the
    // second entry. The null values show that the type decides, not the content.
    for (CK_ATTRIBUTE_TYPE more : {CKA_VALUE, CKA_SUBJECT, CKA_KEY_TYPE, CKA_MODULUS, 0xD15807D1UL}) {
        CK_ATTRIBUTE t[] = {{CKA_CLASS, nullptr, 0}, {more, nullptr, 0}};
        EXPECT_TRUE(hasReadySensibleAttributes(t, 2)) << more;
    }
    EXPECT_FALSE(hasReadySensibleAttributes(nullptr, 0));
}

TEST(TemplateHelpersTest, MechanismChecks) {
    // Each row gives the smallest and largest key size and the flags of the offered operations.
    // CKM_SHA256 has no CKF_HW, which matters for token keys below.
    const MechanismTable table = {
        {CKM_RSA_PKCS, {1024, 4096, CKF_HW | CKF_SIGN | CKF_DECRYPT}},
        {CKM_SHA256_RSA_PKCS, {1024, 4096, CKF_HW | CKF_SIGN}},
        {CKM_SHA256, {0, 0, CKF_DIGEST}},
    };
    CK_MECHANISM raw{CKM_RSA_PKCS, nullptr, 0}, sha{CKM_SHA256_RSA_PKCS, nullptr, 0}, digest{CKM_SHA256, nullptr, 0},
        ecdsa{CKM_ECDSA, nullptr, 0};
    struct Case {
        const char* name;
        const CK_MECHANISM* mechanism;
        std::vector<CK_MECHANISM_TYPE> allowed;
        CK_FLAGS operation;
        bool tokenKey;
        bool expected;
    };
    // The two digest rows differ only in tokenKey. An empty allowed list restricts nothing:
    // CKM_RSA_PKCS signs with {} but is refused once the list names CKM_SHA256_RSA_PKCS alone.
    const Case cases[] = {
        {"not the token's", &ecdsa, {}, CKF_SIGN, true, false},
        {"operation not offered", &sha, {}, CKF_DECRYPT, true, false},
        {"token key needs the card", &digest, {}, CKF_DIGEST, true, false},
        {"session key in software", &digest, {}, CKF_DIGEST, false, true},
        {"no allowed list", &raw, {}, CKF_SIGN, true, true},
        {"in the allowed list", &sha, {CKM_SHA256_RSA_PKCS}, CKF_SIGN, true, true},
        {"raw RSA outside the list", &raw, {CKM_SHA256_RSA_PKCS}, CKF_SIGN, true, false},
        {"decryption outside the list", &raw, {CKM_SHA256_RSA_PKCS}, CKF_DECRYPT, true, false},
        {"no mechanism", nullptr, {}, CKF_SIGN, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isMechanismAllowed(table, c.allowed, c.mechanism, c.operation, c.tokenKey), c.expected) << c.name;

    // Both limits belong to the range: 1024 and 4096 pass, 1023 does not.
    EXPECT_TRUE(isMechanismSizeAllowed(table, &raw, 1024));
    EXPECT_TRUE(isMechanismSizeAllowed(table, &raw, 4096));
    EXPECT_FALSE(isMechanismSizeAllowed(table, &raw, 1023));
    EXPECT_FALSE(isMechanismSizeAllowed(table, &ecdsa, 2048));

    chipcore::test::TempDir dir;
    chipcore::test::TempDir::write(dir.file("c.cfg"),
                                   "<Settings><Property Name=\"MechanismCheckDisabled\">true</Property></Settings>");
    // With the check switched off, the ECDSA call refused in the first case above passes.
    // gSettings is global, so it is reset at the end to keep this setting out of later tests.
    gSettings = std::make_unique<Pkcs11Settings>(ConfigurationLoader::getInstance().loadConfiguration({dir.file("c.cfg")}));
    EXPECT_TRUE(isMechanismAllowed(table, {}, &ecdsa, CKF_SIGN, true));
    gSettings.reset();
}

TEST(TemplateHelpersTest, PrivateObjectsAreInvisibleBeforeLogin) {
    slottest::Token token({0x3B, 0x00});
    auto privateCertificate = std::make_shared<slottest::Object>();
    privateCertificate->cls = CKO_CERTIFICATE;
    privateCertificate->priv = true;
    auto personalData = std::make_shared<slottest::Object>();
    // Private like the certificate, yet expected before login: the private flag alone does not
    // hide an object, its class counts too.
    personalData->cls = 0xD1580018UL;
    personalData->priv = true;
    auto publicData = std::make_shared<slottest::Object>();
    token.objects = {{1, privateCertificate}, {2, personalData}, {3, publicData}};

    EXPECT_EQ(getObject(1, nullptr, &token), nullptr);
    EXPECT_EQ(getObject(2, nullptr, &token), personalData);
    EXPECT_EQ(getObject(3, nullptr, &token), publicData);
    EXPECT_EQ(getObject(4, nullptr, &token), nullptr);
    token.user = true;
    EXPECT_EQ(getObject(1, nullptr, &token), privateCertificate);
    EXPECT_EQ(getObject(1, nullptr, nullptr), nullptr);
}

}  // namespace
}  // namespace corvex::pkcs11
