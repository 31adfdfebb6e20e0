#include <gtest/gtest.h>

#include <stdexcept>

#include "chipcore/datamodel/AccessCondition.h"
#include "chipcore/datamodel/DataObject.h"
#include "tests/datamodel/OperationSets.h"

using namespace chipcore::datamodel;

namespace {

void expectCondition(const AccessCondition& c, uint8_t ac, uint8_t id, uint8_t alt) {
    EXPECT_EQ(c.acByte, ac);
    EXPECT_EQ(c.credentialID, id);
    EXPECT_EQ(c.credentialAltID, alt);
}

CardPath pathOf(std::list<std::vector<uint8_t>> list, uint16_t id) {
    CardPath p;
    p.adfList = std::move(list);
    p.id = id;
    return p;
}

}  // namespace

TEST(AccessCondition, ConstantsAndDefaults) {
    expectCondition(AccessCondition(), 0, 0, 0);
    expectCondition(AccessCondition::always, 0x00, 0, 0);
    expectCondition(AccessCondition::never, 0xFF, 0, 0);
    const AccessConditionRule rule;
    EXPECT_TRUE(rule.getOperations().none());
    expectCondition(rule.getAccessCondition(), 0, 0, 0);
}

TEST(AccessCondition, LookupOverRules) {
    // An empty sequence answers kind 1 for any operation, out-of-range values included.
    for (uint32_t op : {0u, 10u, 11u, 200u}) {
        expectCondition(getAccesConditionFromACRs(static_cast<OperationValue>(op), {}), 1, 0, 0);
    }

    const std::vector<AccessConditionRule> rules = {
        AccessConditionRule(ops({OperationValue::Update, OperationValue::Read}), AccessCondition(2, 3, 0)),
        AccessConditionRule(ops({OperationValue::Read, OperationValue::PsoCds}), AccessCondition(4, 5, 6)),
    };
    expectCondition(getAccesConditionFromACRs(OperationValue::Read, rules), 2, 3, 0);
    expectCondition(getAccesConditionFromACRs(OperationValue::PsoCds, rules), 4, 5, 6);
    expectCondition(getAccesConditionFromACRs(OperationValue::ExtAuth, rules), 1, 0, 0);
    EXPECT_THROW(getAccesConditionFromACRs(static_cast<OperationValue>(11), rules), std::out_of_range);

    OpaqueDataObject object;
    AccessCondition out(9, 9, 9);
    EXPECT_FALSE(object.getAccessCondition(OperationValue::Read, out));
    EXPECT_FALSE(object.getAccessCondition(static_cast<OperationValue>(11), out));
    object.addAccessConditionRules(rules);
    EXPECT_FALSE(object.getAccessCondition(OperationValue::Delete, out));
    expectCondition(out, 9, 9, 9);
    EXPECT_TRUE(object.getAccessCondition(OperationValue::Read, out));
    expectCondition(out, 2, 3, 0);
    EXPECT_THROW(object.getAccessCondition(static_cast<OperationValue>(11), out), std::out_of_range);

    // Handing the object its own rules changes nothing.
    const auto& own = object.getAccessConditionRules();
    object.addAccessConditionRules(own);
    EXPECT_EQ(object.getAccessConditionRules().size(), 2u);
}

TEST(AccessCondition, BuildAc) {
    struct Case {
        bool priv;
        uint8_t id, alt;
        uint8_t ac, wantId, wantAlt;
    };
    const Case cases[] = {
        {false, 5, 6, 0, 0, 0},
        {true, 5, 6, 2, 5, 6},
        {true, 5, 5, 2, 5, 0},
        {true, 5, 0, 2, 5, 0},
    };
    for (const auto& c : cases) {
        const auto rules = buildAc(c.priv, c.id, c.alt);
        ASSERT_EQ(rules.size(), 1u);
        EXPECT_EQ(rules[0].getOperations().to_ulong(), 11u);
        expectCondition(rules[0].getAccessCondition(), c.ac, c.wantId, c.wantAlt);
    }
}

TEST(DataObject, DefaultsOfNewObjects) {
    const OpaqueDataObject opaque;
    EXPECT_FALSE(opaque.isPrivate());
    EXPECT_TRUE(opaque.isModifiable());
    EXPECT_TRUE(opaque.isCopyable());
    EXPECT_TRUE(opaque.isDestroyable());
    EXPECT_EQ(opaque.getLifeCycleState(), LifeCycleState::None);
    EXPECT_EQ(opaque.getDefaultSize(), 0u);
    EXPECT_TRUE(opaque.getId().empty());
    EXPECT_EQ(opaque.getObjectType(), ObjectType::OpaqueData);
    EXPECT_EQ(opaque.getDefaultCredentialId(), 0);
    EXPECT_EQ(opaque.getUserConsent(), 0);

    const X509CertificateObject cert(std::vector<uint8_t>{0x45}, "c", true, false, false, false);
    EXPECT_FALSE(cert.isTrusted());
    EXPECT_TRUE(cert.isStoredInCard());
    EXPECT_EQ(cert.getCategory(), CertificateCategory::Unspecified);
    EXPECT_EQ(cert.getId(), std::vector<uint8_t>{0x45});
    EXPECT_TRUE(cert.getValue().empty());  // the constructor's bytes are the identifier
    EXPECT_TRUE(cert.isPrivate());
    EXPECT_FALSE(cert.isModifiable());

    const OpaqueDataObject full(buildAc(true, 1, 0), pathOf({{0x50, 0x15}}, 0x5031), {0xAB}, "app", "label",
                                true, false, true, false);
    EXPECT_EQ(full.getApplication(), "app");
    EXPECT_EQ(full.getValue(), std::vector<uint8_t>{0xAB});
    EXPECT_EQ(full.getAccessConditionRules().size(), 1u);
    EXPECT_TRUE(full.isMatching(pathOf({{0x50, 0x15}}, 0x5031)));
}

TEST(DataObject, ObjectTypes) {
    X509CertificateObject cert("c", false, true, true, true);
    const std::pair<CertificateCategory, ObjectType> cases[] = {
        {CertificateCategory::Unspecified, ObjectType::X509Certificate},
        {CertificateCategory::TokenUser, ObjectType::X509Certificate},
        {CertificateCategory::Authority, ObjectType::TrustedCertificate},
        {CertificateCategory::OtherEntity, ObjectType::UsefulCertificate},
        {static_cast<CertificateCategory>(9), ObjectType::X509Certificate},
    };
    for (const auto& [category, type] : cases) {
        cert.setCategory(category);
        EXPECT_EQ(cert.getObjectType(), type) << static_cast<int>(category);
    }
    EXPECT_EQ(CertificateObject("c", false, true, true, true).getObjectType(), ObjectType::Other);
    EXPECT_EQ(CertificateAttributObject("c", false, true, true, true).getObjectType(),
              ObjectType::AttributeCertificate);
}

TEST(DataObject, PathMatching) {
    const std::vector<uint8_t> aid = {0xA0, 0x00, 0x00, 0x00, 0x63};
    OpaqueDataObject object;
    EXPECT_TRUE(object.isMatching(CardPath()));  // two empty lists, equal ids

    object.setPath(pathOf({aid, {0x50, 0x15}}, 0x4401));
    struct Case {
        CardPath path;
        bool match;
    };
    const Case cases[] = {
        {pathOf({aid, {0x50, 0x15}}, 0x4401), true},
        {pathOf({aid, {0x50, 0x15}}, 0x4402), false},          // other id
        {pathOf({aid}, 0x4401), false},                        // fewer elements
        {pathOf({aid, {0x50, 0x15}, {0x01}}, 0x4401), false},  // more elements
        {pathOf({aid, {0x50, 0x15, 0x00}}, 0x4401), false},    // one pair differs only in length
        {pathOf({aid, {0x50, 0x16}}, 0x4401), false},          // one byte differs
        {pathOf({{0x50, 0x15}, aid}, 0x4401), false},          // order counts
    };
    for (const auto& c : cases) EXPECT_EQ(object.isMatching(c.path), c.match);

    // A copied path keeps its elements in order with their lengths.
    const CardPath copy = object.getPath();
    ASSERT_EQ(copy.adfList.size(), 2u);
    EXPECT_EQ(copy.adfList.front(), aid);
    EXPECT_EQ(copy.adfList.back(), (std::vector<uint8_t>{0x50, 0x15}));
    EXPECT_EQ(copy.id, 0x4401);
}

TEST(DataObject, DefaultSizeKeepsLow32Bits) {
    OpaqueDataObject object;
    object.setDefaultSize(0x1'2345'6789UL);
    EXPECT_EQ(object.getDefaultSize(), 0x2345'6789u);
}
