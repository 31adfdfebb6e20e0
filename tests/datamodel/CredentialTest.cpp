#include <gtest/gtest.h>

#include <ctime>

#include "chipcore/datamodel/Credential.h"

using namespace chipcore::datamodel;

namespace {

using Purpose = Credential::SecretPurpose;
using Type = Credential::SecretType;
using Info = Credential::BiometricInfo;

std::tm daysAgo(int days) {
    const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

std::unique_ptr<Credential> password(Purpose purpose, uint8_t id, uint8_t reference) {
    return std::make_unique<PasswordCredential>(purpose, id, reference, "pin", false, PinAttribute());
}

Info info(int32_t qualifier, int32_t type, int32_t subType) {
    return Info{qualifier, static_cast<Credential::eBioType>(type),
                static_cast<Credential::eBioSubType>(subType)};
}

}  // namespace

TEST(Credential, PinExpiry) {
    PinAttribute attribute;
    attribute.changeDelay = 90;
    attribute.initialized = true;
    PasswordCredential pin(Purpose::UserPin, 1, 0x81, "User PIN", false, attribute);
    EXPECT_TRUE(pin.needToBeChange());  // never changed, whatever delay and flag say
    attribute.changeDelay = 0;
    attribute.initialized = false;
    pin.setPinAttribut(attribute);
    EXPECT_TRUE(pin.needToBeChange());

    attribute.changeDelay = 90;
    attribute.initialized = true;
    attribute.lastUpdate = daysAgo(91);
    pin.setPinAttribut(attribute);
    EXPECT_TRUE(pin.needToBeChange());
    pin.setLastUpdate(daysAgo(89));
    EXPECT_FALSE(pin.needToBeChange());
    pin.setLastUpdate(daysAgo(91));
    pin.setInitialized(false);
    EXPECT_FALSE(pin.needToBeChange());
    pin.setInitialized(true);
    attribute = pin.getPinAttribut();
    attribute.changeDelay = 0;
    pin.setPinAttribut(attribute);
    EXPECT_FALSE(pin.needToBeChange());
}

TEST(Credential, SizeRequirement) {
    PinAttribute attribute;
    attribute.minSize = 4;
    PasswordCredential pin(Purpose::UserPin, 1, 1, "p", false, attribute);
    EXPECT_FALSE(pin.checkSizeRequirement(3));
    EXPECT_TRUE(pin.checkSizeRequirement(4));
    EXPECT_TRUE(pin.checkSizeRequirement(40));  // no maximum
    pin.setMaxSize(12);
    EXPECT_TRUE(pin.checkSizeRequirement(12));
    EXPECT_FALSE(pin.checkSizeRequirement(40));
}

TEST(Credential, CloneCopiesEveryFieldAndSharesNothing) {
    PinAttribute attribute;
    attribute.format = PinFormat::Utf8;
    attribute.lastUpdate = daysAgo(3);
    PasswordCredential pin(Purpose::SignaturePin, 4, 0x85, "Sig", true, attribute);
    pin.setUnblockingMode(static_cast<Credential::UnblockingMode>(2));
    pin.extendedID({0x01, 0x02});
    pin.addUnblockCredentialID(7);
    pin.addUnblockCredentialID(7);
    pin.changeCredentialID(9);
    pin.setSE(3);
    pin.setSMRequired(true, false, true);
    pin.setLifeCycleSate(LifeCycleState::State5);
    pin.setVirtualCredential(true);
    CardPath path;
    path.adfList = {{0x3F, 0x00}};
    pin.setPath(path);

    const auto copy = pin.clone();
    auto* clone = dynamic_cast<PasswordCredential*>(copy.get());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(static_cast<int>(clone->getUnblockingMode()), 2);
    EXPECT_EQ(std::mktime(&attribute.lastUpdate), [&] {
        std::tm t = clone->getLastUpdate();
        return std::mktime(&t);
    }());
    EXPECT_EQ(clone->format(), PinFormat::Utf8);
    EXPECT_EQ(clone->getExtendedID(), (std::vector<uint8_t>{0x01, 0x02}));
    EXPECT_EQ(clone->getUnblockCredentialIDs(), (std::vector<uint8_t>{7, 7}));
    EXPECT_EQ(clone->getChangeCredentialID(), 9);
    EXPECT_EQ(clone->getSE(), 3);
    EXPECT_TRUE(clone->useRequiredSM());
    EXPECT_FALSE(clone->changeRequiredSM());
    EXPECT_TRUE(clone->resetRequiredSM());
    EXPECT_EQ(clone->getLifeCycleState(), LifeCycleState::State5);
    EXPECT_TRUE(clone->isVirtualCredential());
    EXPECT_TRUE(clone->isLocal());
    EXPECT_EQ(clone->getPath().adfList, path.adfList);
    EXPECT_EQ(clone->getSecretPurpose(), Purpose::SignaturePin);
    pin.label("changed");
    EXPECT_EQ(clone->getLabel(), "Sig");

    BiometricCredential finger(Type::Fingerprint, Purpose::UserPin, 5, 0x91, "finger", false);
    finger.setBioInfoList({info(1, 8, 5)});
    auto fingerCopy = finger.clone();
    ASSERT_NE(dynamic_cast<BiometricCredential*>(fingerCopy.get()), nullptr);
    EXPECT_EQ(dynamic_cast<BiometricCredential*>(fingerCopy.get())->getBioInfoList().size(), 1u);

    ChallengeResponseCredential admin(Purpose::Administrator, 6, 0x01, "admin", false);
    EXPECT_EQ(admin.keyAlgo(), KeyType::Des);
    EXPECT_EQ(admin.getSecretType(), Type::ChallengeResponse);
    admin.setKeySize(0x1'0000'0080UL);
    admin.setAuthKeyId({0x0A});
    auto adminCopy = admin.clone();
    auto* cr = dynamic_cast<ChallengeResponseCredential*>(adminCopy.get());
    ASSERT_NE(cr, nullptr);
    EXPECT_EQ(cr->size(), 0x80u);
    EXPECT_EQ(cr->authKeyId(), std::vector<uint8_t>{0x0A});

    const Credential plain(Type::Iris, Purpose::UserPin, 2, 3, "iris", false,
                           static_cast<Credential::UnblockingMode>(1), 4, {5, 6});
    auto plainCopy = plain.clone();
    EXPECT_EQ(typeid(*plainCopy), typeid(Credential));
    EXPECT_EQ(plainCopy->getUnblockCredentialIDs(), (std::vector<uint8_t>{5, 6}));
    EXPECT_EQ(plainCopy->getChangeCredentialID(), 4);
}

TEST(Credential, MapLookups) {
    CredentialMap map;
    map[1] = password(Purpose::UserPin, 1, 0x81);
    map[2] = password(Purpose::Puk, 2, 0x82);
    map[3] = std::make_unique<ChallengeResponseCredential>(Purpose::Administrator, 3, 0x01, "admin", false);
    map[4] = password(Purpose::UserPin, 4, 0x81);  // emulates 1
    map[5] =
        std::make_unique<BiometricCredential>(Type::Fingerprint, Purpose::UserPin, 5, 0x81, "finger", false);
    map[6] = std::make_unique<Credential>(Type::Password, Purpose::SignaturePin, 6, 0x86, "plain", false,
                                          Credential::UnblockingMode::Default, 0, std::vector<uint8_t>{});
    map[7] = std::make_unique<ChallengeResponseCredential>(Purpose::Puk, 7, 0x02, "puk key", false);

    EXPECT_EQ(getCredentialFromId(&map, 4), map[4].get());
    EXPECT_EQ(getCredentialFromId(&map, 9), nullptr);
    EXPECT_EQ(getCredentialFromPurpose(&map, Purpose::Administrator), map[3].get());
    EXPECT_EQ(getCredentialFromCardCredentialID(&map, 0x81), map[1].get());
    EXPECT_EQ(getCredentialFromCardCredentialID(&map, 0x81, Type::Fingerprint), map[5].get());
    EXPECT_EQ(getUserPinCredential(&map), map[1].get());
    EXPECT_EQ(getAdminKeyCredential(&map), map[3].get());
    EXPECT_EQ(getPukCredential(&map), map[7].get());
    EXPECT_EQ(getFingerBiometricCredential(&map), map[5].get());
    EXPECT_EQ(getAdminPinCredential(&map), map[2].get());  // no admin password: the PUK
    // A match of another class than asked for gives null.
    EXPECT_EQ(getSignaturePinCredential(&map), nullptr);
    EXPECT_EQ(getSignaturePukCredential(&map), nullptr);
    EXPECT_EQ(getDigitalSignaturePinCredential(&map), nullptr);
    EXPECT_EQ(getDigitalSignaturePukCredential(&map), nullptr);
    EXPECT_EQ(getUserPinCredential(static_cast<const CredentialMap*>(nullptr)), nullptr);

    // The emulated credential is never the one asked about.
    EXPECT_EQ(getEmulatedCredentialFromId(&map, 1), map[4].get());
    EXPECT_EQ(getEmulatedCredentialFromId(&map, 4), map[1].get());
    EXPECT_EQ(getEmulatedCredentialFromId(&map, 5), nullptr);
    EXPECT_EQ(getEmulatedCredentialFromId(&map, 42), nullptr);

    map[8] = password(Purpose::Administrator, 8, 0x83);
    EXPECT_EQ(getAdminPinCredential(&map), map[8].get());
}

TEST(Credential, ListAndVectorLookups) {
    CredentialList list;
    list.push_back(std::make_unique<Credential>(Type::Password, Purpose::SignaturePin, 6, 0x86, "plain",
                                                false, Credential::UnblockingMode::Default, 0,
                                                std::vector<uint8_t>{}));
    list.push_back(password(Purpose::DigitalSignaturePin, 2, 0x87));
    list.push_back(
        std::make_unique<BiometricCredential>(Type::Fingerprint, Purpose::UserPin, 5, 0x91, "f", false));
    EXPECT_EQ(getSignaturePinCredential(list), list.front().get());  // the list overload does not cast
    EXPECT_NE(getDigitalSignaturePinCredential(list), nullptr);
    EXPECT_NE(getFingerBiometricCredential(list), nullptr);
    EXPECT_EQ(getUserPinCredential(list), nullptr);
    EXPECT_EQ(getAdminKeyCredential(list), nullptr);
    EXPECT_EQ(getPukCredential(list), nullptr);

    CredentialVector vector;
    vector.push_back(password(Purpose::UserPin, 1, 0x81));
    vector.push_back(password(Purpose::UserPin, 2, 0x82));
    vector[0]->extendedID({0x01});
    vector[1]->extendedID({0x01, 0x02});
    vector[1]->setSE(4);
    EXPECT_EQ(getCredentialFromCredentialId(vector, 2), vector[1].get());
    EXPECT_EQ(getCredentialFromCredentialAuthId(vector, {0x01, 0x02}), vector[1].get());
    EXPECT_EQ(getCredentialFromCredentialAuthId(vector, {0x02}), nullptr);
    EXPECT_EQ(getCredentialFromCredentialSE(vector, 4), vector[1].get());
    EXPECT_EQ(getCredentialFromCredentialSE(vector, 5), nullptr);
}

TEST(Credential, PinPolicy) {
    struct Case {
        PinFormat format;
        bool padded;
        uint8_t padChar;
        uint32_t code;
    };
    const Case cases[] = {
        {PinFormat::AsciiNumeric, true, 0xFF, 0x10},  {PinFormat::AsciiNumeric, true, 0x00, 0x00},
        {PinFormat::Utf8, true, 0xFF, 0x10},          {PinFormat::Utf8, false, 0xFF, 0x00},
        {PinFormat::Bcd, true, 0x00, 0x20},           {PinFormat::Bcd, false, 0xFF, 0x00},
        {PinFormat::HalfNibbleBcd, true, 0xFF, 0x00}, {PinFormat::Iso9564_1, true, 0xFF, 0x00},
    };
    for (const auto& c : cases) {
        PinAttribute attribute;
        attribute.format = c.format;
        attribute.padded = c.padded;
        attribute.paddingChar = c.padChar;
        attribute.minSize = 4;
        attribute.maxSize = 8;
        attribute.reservedSize = 12;
        attribute.caseSensitive = true;
        PasswordCredential pin(Purpose::UserPin, 1, 1, "p", false, attribute);
        const auto policy = buildPinPolicy(pin);
        EXPECT_EQ(policy.format, c.code) << static_cast<int>(c.format);
        EXPECT_EQ(policy.minSize, 4);
        EXPECT_EQ(policy.maxSize, 8);
        EXPECT_EQ(policy.reservedSize, 12);
        EXPECT_TRUE(policy.caseSensitive);
    }
}

TEST(Credential, BiometricListsCompareAsMultisets) {
    EXPECT_TRUE(isEqual({info(1, 8, 5), info(2, 8, 6)}, {info(2, 8, 6), info(1, 8, 5)}));
    EXPECT_FALSE(isEqual({info(1, 8, 5), info(1, 8, 5)}, {info(1, 8, 5), info(2, 8, 6)}));
    EXPECT_FALSE(isEqual({info(1, 8, 5)}, {info(1, 8, 5), info(1, 8, 5)}));
    EXPECT_FALSE(isEqual({info(1, 8, 5)}, {info(1, 8, 6)}));
    EXPECT_TRUE(isEqual({}, {}));
}

TEST(Credential, FingerPositionsAndKinds) {
    const std::pair<int, int> table[] = {{5, 1},  {9, 2},  {13, 3}, {17, 4},  {21, 5}, {6, 6},
                                         {10, 7}, {14, 8}, {18, 9}, {22, 10}, {7, 0},  {0, 0}};
    for (const auto& [subType, position] : table)
        EXPECT_EQ(Credential::toFingerPosition(static_cast<Credential::eBioSubType>(subType)), position)
            << subType;
    for (int t = 0; t <= 5; ++t)
        EXPECT_EQ(Credential::isBiometricCredential(static_cast<Type>(t)), t == 1 || t == 3 || t == 4) << t;
}
