// The card image's applications, mechanisms and credentials, and the
// rewrites of token information and AOD.
#include <ctime>

#include "asn1/Asn1HelperTestUtil.h"
#include "asn1/P15CardImage.h"
#include "chipcore/asn1/ApplicationMecanismHelper.h"
#include "chipcore/asn1/ApplicationTemplateHelper.h"
#include "chipcore/asn1/AuthenticationObjectHelpher.h"
#include "chipcore/asn1/CiaInfoHelpher.h"

namespace {

using namespace p15maptest;
using namespace chipcore::asn1;
namespace dm = chipcore::datamodel;
namespace p15 = chipcore::iso7816_15;
using Purpose = dm::Credential::SecretPurpose;
using SecretType = dm::Credential::SecretType;
using Mechanism = dm::CryptoMechanism;
using Capability = dm::MechanismCapability;

TEST(CardImage, ApplicationsFromTheDirectory) {
    const auto apps = ApplicationTemplateHelper::toApplications(p15image::efDir(), false);
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0]->getName(), "PKCS#15 Ü");
    EXPECT_EQ(apps[0]->getAid(), p15image::kAidP15);
    const dm::CardPath path = apps[0]->getPath();
    ASSERT_EQ(path.adfList.size(), 2u);
    EXPECT_EQ(hexOf(path.adfList.back()), "50 15");
    EXPECT_EQ(apps[1]->getName(), "eSign");
    EXPECT_EQ(apps[1]->getAid(), p15image::kAidEsign);
    // Without paths, and past a record of another tag.
    Bytes withForeign = hex("62 03 04 01 00");
    p15image::append(withForeign, p15image::efDir());
    const auto noPath = ApplicationTemplateHelper::toApplications(withForeign, true);
    ASSERT_EQ(noPath.size(), 2u);
    EXPECT_EQ(hexOf(noPath[0]->getPath().adfList.front()), hexOf(p15image::kAidP15));
    EXPECT_NE(thrownText([] { ApplicationTemplateHelper::toApplications(hex("61 0A 4F 08 A0"), false); }), "");
}

TEST(CardImage, ObjectDirectoryNamesTheAod) {
    // As the card service reads EF.OD: wrapped as one indefinite-length list.
    Bytes wrapped = hex("30 80");
    p15image::append(wrapped, p15image::efOd());
    p15image::append(wrapped, hex("00 00"));
    const p15::ODContent od = decoded<p15::ODContent>(hexOf(wrapped));
    ASSERT_EQ(od.size(), 2u);
    EXPECT_EQ(od.front().choiceId, p15::CIOChoice::authObjectsCid);
    dm::CardPath aod;
    bool ok = false;
    P15Helper::P15PathToCardPath(od.front().authObjects->path, aod, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(aod.id, 0x4401);
}

TEST(CardImage, MechanismsAndReferences) {
    const p15::CIAInfo info = decoded<p15::CIAInfo>(hexOf(p15image::tokenInfo(false)));
    const auto mechanisms = ApplicationMecanismHelper::toMechanismList(info, 521, 4096);
    ASSERT_EQ(mechanisms.size(), 4u);
    const dm::CryptoMechanismProperty& ecdsa = mechanisms.at(Mechanism::Ecdsa);
    EXPECT_EQ(ecdsa.minKeySize, 256u);
    EXPECT_EQ(ecdsa.maxKeySize, 521u);
    EXPECT_EQ(ecdsa.mechanismCapabilities, std::set<Capability>{Capability::Sign});
    const dm::CryptoMechanismProperty& rsa = mechanisms.at(Mechanism::RsaPkcs);
    EXPECT_EQ(rsa.minKeySize, 1024u);
    EXPECT_EQ(rsa.maxKeySize, 4096u);
    EXPECT_EQ(rsa.mechanismCapabilities, (std::set<Capability>{Capability::Sign, Capability::Decrypt, Capability::Unwrap}));
    EXPECT_EQ(mechanisms.count(Mechanism::Sha3_224RsaPkcsPss), 1u);
    EXPECT_EQ(mechanisms.at(Mechanism::EcdsaSha512).minKeySize, 512u);
    EXPECT_EQ(mechanisms.at(Mechanism::EcdsaSha512).mechanismCapabilities,
              (std::set<Capability>{Capability::Sign, Capability::GenerateKeyPair}));

    // A card that gives no maximum: the family's largest keys, never below the minimum.
    const auto unbounded = ApplicationMecanismHelper::toMechanismList(info, 0, 0);
    EXPECT_EQ(unbounded.at(Mechanism::RsaPkcs).maxKeySize, 4096u);
    EXPECT_EQ(unbounded.at(Mechanism::Ecdsa).maxKeySize, 521u);
    const auto small = ApplicationMecanismHelper::toMechanismList(info, 256, 4096);
    EXPECT_EQ(small.at(Mechanism::EcdsaSha512).maxKeySize, 512u);

    const auto refs = ApplicationMecanismHelper::toMapReferenceAlgorithm(info.supportedAlgorithms);
    const std::map<unsigned, Mechanism> expected = {{1, Mechanism::Ecdsa},
                                                    {2, Mechanism::Ecdsa},
                                                    {3, Mechanism::RsaPkcs},
                                                    {4, Mechanism::Sha3_224RsaPkcsPss},
                                                    {6, Mechanism::EcdsaSha512}};
    EXPECT_EQ(refs, expected);
    const auto back = ApplicationMecanismHelper::toMapAlgorithmReference(info.supportedAlgorithms);
    EXPECT_EQ(back.at(Mechanism::Ecdsa), 1u);
    EXPECT_EQ(back.size(), 4u);
    EXPECT_TRUE(ApplicationMecanismHelper::toMapReferenceAlgorithm(nullptr).empty());
}

TEST(CardImage, TokenInformationFields) {
    const Bytes info = p15image::tokenInfo(false);
    Bytes time;
    dm::CardPath path;
    ASSERT_TRUE(CiaInfoHelpher::getLastUpdate(info, time, path));
    EXPECT_EQ(std::string(time.begin(), time.end()), "20240131120000Z");
    ASSERT_FALSE(CiaInfoHelpher::getLastUpdate(hex("30 06 02 01 00 03 01 00"), time, path));
    EXPECT_TRUE(time.empty());
    ASSERT_TRUE(CiaInfoHelpher::getLastUpdate(p15image::tokenInfo(true), time, path));
    EXPECT_TRUE(time.empty());
    EXPECT_EQ(path.id, 0x4410);
    EXPECT_EQ(CiaInfoHelpher::getPreferredLanguage(info), "fr");
    // The serial number; none when absent or when the content does not decode.
    EXPECT_EQ(CiaInfoHelpher::getSerialNumber(info), hex("12 34 56"));
    EXPECT_TRUE(CiaInfoHelpher::getSerialNumber(Bytes(info.begin(), info.begin() + 10)).empty());
    EXPECT_TRUE(CiaInfoHelpher::getSerialNumber(hex("30 06 02 01 00 03 01 00")).empty());
    EXPECT_TRUE(CiaInfoHelpher::getSerialNumber(hex("04 02 12")).empty());
    EXPECT_EQ(CiaInfoHelpher::getPreferredLanguage(hex("30 06 02 01 00 03 01 00")), "");
    // The card flags: readOnly (0), authRequired (1).
    EXPECT_TRUE(CiaInfoHelpher::isLoginRequired(hex("30 07 02 01 00 03 02 06 40")));
    EXPECT_TRUE(CiaInfoHelpher::isLoginRequired(hex("30 07 02 01 00 03 02 05 E0")));
    EXPECT_FALSE(CiaInfoHelpher::isLoginRequired(hex("30 07 02 01 00 03 02 07 80")));
    EXPECT_FALSE(CiaInfoHelpher::isLoginRequired(hex("30 06 02 01 00 03 01 00")));
    EXPECT_FALSE(CiaInfoHelpher::isLoginRequired(hex("30 03 02 01")));
}

TEST(CardImage, LabelRewriteKeepsUtf8AndComesBackByteForByte) {
    const Bytes info = p15image::tokenInfo(false);
    EXPECT_EQ(CiaInfoHelpher::updateLabel(info, p15image::kTokenLabel), info);
    const Bytes renamed = CiaInfoHelpher::updateLabel(info, "Jeton ✓ ß");
    const p15::CIAInfo read = decoded<p15::CIAInfo>(hexOf(renamed));
    EXPECT_EQ(chipcore::core::wstring_to_utf8(*read.label), "Jeton ✓ ß");
    // The label's octets on the card are the UTF-8 text itself.
    const std::string utf8 = "Jeton ✓ ß";
    EXPECT_NE(hexOf(renamed).find(hexOf(Bytes(utf8.begin(), utf8.end()))), std::string::npos);
    EXPECT_EQ(CiaInfoHelpher::updateLabel(renamed, p15image::kTokenLabel), info);
    // A token information without label gets one.
    const p15::CIAInfo labelled = decoded<p15::CIAInfo>(hexOf(CiaInfoHelpher::updateLabel(hex("30 06 02 01 00 03 01 00"), "L")));
    ASSERT_NE(labelled.label, nullptr);
}

TEST(CardImage, LastUpdateIsTheCurrentUtcTime) {
    const Bytes info = p15image::tokenInfo(false);
    Bytes newTime;
    dm::CardPath path;
    const time_t before = std::time(nullptr);
    const Bytes updated = CiaInfoHelpher::updateLastUpdate(info, newTime, path);
    const time_t after = std::time(nullptr);
    ASSERT_EQ(newTime.size(), 15u);
    const std::string text(newTime.begin(), newTime.end());
    tm t{};
    ASSERT_TRUE(Asn1Helper::toTime(SNACC::GeneralizedTime(text), t));
    const time_t written = timegm(&t);
    EXPECT_GE(written, before - 1);
    EXPECT_LE(written, after + 1);
    Bytes readBack;
    ASSERT_TRUE(CiaInfoHelpher::getLastUpdate(updated, readBack, path));
    EXPECT_EQ(readBack, newTime);

    // A time kept in a file: the content stays, the path says where to write.
    const Bytes byFile = p15image::tokenInfo(true);
    newTime.clear();
    EXPECT_EQ(CiaInfoHelpher::updateLastUpdate(byFile, newTime, path), byFile);
    EXPECT_EQ(path.id, 0x4410);
    EXPECT_EQ(newTime.size(), 15u);
    const Bytes none = hex("30 06 02 01 00 03 01 00");
    EXPECT_EQ(CiaInfoHelpher::updateLastUpdate(none, newTime, path), none);
    EXPECT_EQ(CiaInfoHelpher::updateLastUpdate(hex("30 03 02 01"), newTime, path), hex("30 03 02 01"));
}

// Two updates within one second leave two markers: the second is a second past the first, and
// a marker ahead of the clock is passed too; a marker of another form is left behind.
TEST(CardImage, LastUpdateAlwaysChangesTheMarker) {
    Bytes first, second;
    dm::CardPath path;
    const Bytes once = CiaInfoHelpher::updateLastUpdate(p15image::tokenInfo(false), first, path);
    CiaInfoHelpher::updateLastUpdate(once, second, path);
    EXPECT_GT(std::string(second.begin(), second.end()), std::string(first.begin(), first.end()));
    const std::string ahead = "20991231235959Z";
    EXPECT_EQ(CiaInfoHelpher::nextUpdateTime(Bytes(ahead.begin(), ahead.end())), "21000101000000Z");
    const std::string other = "2099";
    EXPECT_EQ(CiaInfoHelpher::nextUpdateTime(Bytes(other.begin(), other.end())).size(), 15u);
    // A time kept in a file: the caller names the file's time.
    Bytes fromFile;
    CiaInfoHelpher::updateLastUpdate(p15image::tokenInfo(true), fromFile, path, Bytes(ahead.begin(), ahead.end()));
    EXPECT_EQ(std::string(fromFile.begin(), fromFile.end()), "21000101000000Z");
}

struct ReadAod {
    AuthIdMap authIds;
    SecurityEnvMap environments;
    dm::CredentialVector credentials;
    explicit ReadAod(const Bytes& aod) {
        AuthenticationObjectHelpher::fillAuthIdMap(aod, authIds, environments);
        credentials = AuthenticationObjectHelpher::toCredentials(aod, authIds, environments, appPath());
    }
    static dm::CardPath appPath() { return dm::CardPath{{{0x3F, 0x00}, {0x50, 0x15}}, 0}; }
};

TEST(CardImage, CredentialsAreNumberedInFileOrder) {
    const ReadAod r(p15image::aod());
    ASSERT_EQ(r.credentials.size(), 4u);
    EXPECT_EQ(r.authIds, (AuthIdMap{{{0x01}, 1}, {{0x02}, 2}, {{0x05}, 3}, {{0x07}, 4}}));

    const auto* user = dynamic_cast<const dm::PasswordCredential*>(r.credentials[0].get());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->getCredentialID(), 1);
    EXPECT_EQ(user->getCardCredentialID(), 0x81);
    EXPECT_EQ(user->getLabel(), "User PIN");
    EXPECT_EQ(user->getSecretPurpose(), Purpose::SignaturePin);  // local
    EXPECT_TRUE(user->isLocal());
    EXPECT_TRUE(user->isInitialized());
    EXPECT_EQ(user->getPath().adfList.size(), 2u);
    EXPECT_EQ(user->minSize(), 4);
    EXPECT_EQ(user->maxSize(), 12);
    EXPECT_EQ(user->reservedSize(), 8);
    EXPECT_EQ(user->format(), dm::PinFormat::AsciiNumeric);
    EXPECT_EQ(user->paddingChar(), 0xFF);
    EXPECT_EQ(user->getChangeCredentialID(), 2);
    EXPECT_EQ(user->getUnblockCredentialIDs(), std::vector<uint8_t>{2});
    EXPECT_EQ(user->getExtendedID(), Bytes{0x01});
    const std::tm changed = user->getLastUpdate();
    EXPECT_EQ(changed.tm_year, 124);
    EXPECT_EQ(changed.tm_mday, 31);
    EXPECT_EQ(changed.tm_hour, 12);

    const auto* so = dynamic_cast<const dm::PasswordCredential*>(r.credentials[1].get());
    ASSERT_NE(so, nullptr);
    EXPECT_EQ(so->getCredentialID(), 2);
    EXPECT_EQ(so->getSecretPurpose(), Purpose::Administrator);
    EXPECT_FALSE(so->isLocal());
    EXPECT_TRUE(so->getPath().adfList.empty());
    // No time of last change on the card: set now, so nothing asks to change it.
    EXPECT_GE(so->getLastUpdate().tm_year, 125);
    EXPECT_FALSE(so->needToBeChange());

    const auto* bio = dynamic_cast<const dm::BiometricCredential*>(r.credentials[2].get());
    ASSERT_NE(bio, nullptr);
    EXPECT_EQ(bio->getCredentialID(), 3);
    EXPECT_EQ(bio->getSecretType(), SecretType::Iris);
    EXPECT_EQ(bio->getCardCredentialID(), 0x90);
    const std::list<dm::Credential::BiometricInfo> infos = bio->getBioInfoList();
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos.front().referenceQualifier, 0x91);
    EXPECT_EQ(static_cast<int>(infos.front().bioType), 8);
    EXPECT_EQ(static_cast<int>(infos.front().bioSubType), 9);
    EXPECT_EQ(static_cast<int>(infos.back().bioType), 16);
    EXPECT_EQ(static_cast<int>(infos.back().bioSubType), 0);

    const auto* key = dynamic_cast<const dm::ChallengeResponseCredential*>(r.credentials[3].get());
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->getCredentialID(), 4);
    EXPECT_EQ(key->getSecretPurpose(), Purpose::Puk);
    EXPECT_EQ(key->getCardCredentialID(), 2);
    EXPECT_EQ(key->authKeyId(), (Bytes{0x4B, 0x01}));
}

TEST(CardImage, NumberingContinuesAndStopsAt255) {
    AuthIdMap authIds;
    SecurityEnvMap environments;
    AuthenticationObjectHelpher::fillAuthIdMap(p15image::aod(), authIds, environments);
    // An additional AOD: a known authId keeps its number, a new one continues.
    Bytes more = p15image::pin("Again", 0x02, {}, 1, nullptr, 0);
    p15image::append(more, p15image::pin("Extra", 0x09, {}, 1, nullptr, 0));
    AuthenticationObjectHelpher::fillAuthIdMap(more, authIds, environments);
    EXPECT_EQ(authIds.at({0x02}), 2);
    EXPECT_EQ(authIds.at({0x09}), 5);

    AuthIdMap big;
    SecurityEnvMap env;
    Bytes aod;
    for (int i = 0; i < 300; ++i) {
        p15::AuthenticationObjectChoice c = decoded<p15::AuthenticationObjectChoice>(
            hexOf(p15image::pin("P", 1, {}, 1, nullptr, 0)));
        p15image::setOcts(*c.pwd->classAttributes.authId, {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)});
        p15image::append(aod, p15image::der(c));
    }
    AuthenticationObjectHelpher::fillAuthIdMap(aod, big, env);
    EXPECT_EQ(big.size(), 255u);
    std::set<uint8_t> numbers;
    for (const auto& [id, n] : big) numbers.insert(n);
    EXPECT_EQ(numbers.size(), 255u);
    EXPECT_EQ(numbers.count(0), 0u);
    EXPECT_EQ(big.count({0x01, 0x00}), 0u);  // the 257th stays unknown
}

TEST(CardImage, SecurityEnvironmentsAndOtherEntries) {
    // Two objects of environment 1: the first one's authId stays; an external
    // authentication object is numbered by nobody and kept by the rewrite.
    auto withSe = [](uint8_t authId) {
        p15::AuthenticationObjectChoice c =
            decoded<p15::AuthenticationObjectChoice>(hexOf(p15image::pin("P", authId, {}, 1, nullptr, 0)));
        c.pwd->classAttributes.seIdentifier = new p15::Reference(1);
        return p15image::der(c);
    };
    Bytes aod = withSe(0x01);
    p15image::append(aod, withSe(0x02));
    p15image::append(aod, hex("A2 0F 30 00 30 03 04 01 04 A1 06 A0 04 04 02 01 02"));
    AuthIdMap authIds;
    SecurityEnvMap environments;
    AuthenticationObjectHelpher::fillAuthIdMap(aod, authIds, environments);
    EXPECT_EQ(environments, (SecurityEnvMap{{1, {0x01}}}));
    EXPECT_EQ(authIds.size(), 2u);
    const auto credentials = AuthenticationObjectHelpher::toCredentials(aod, authIds, environments, {});
    ASSERT_EQ(credentials.size(), 2u);
    EXPECT_EQ(credentials[1]->getSE(), 1);
    const Bytes updated = AuthenticationObjectHelpher::updateAOD(aod, *credentials[0], std::bitset<3>("001"));
    EXPECT_NE(hexOf(updated).find("A2 0F 30 00 30 03 04 01 04 A1 06 A0 04 04 02 01 02"), std::string::npos);
    const auto again = AuthenticationObjectHelpher::toCredentials(updated, authIds, environments, {});
    ASSERT_EQ(again.size(), 2u);
    EXPECT_TRUE(dynamic_cast<const dm::PasswordCredential&>(*again[0]).isInitialized());
    EXPECT_FALSE(dynamic_cast<const dm::PasswordCredential&>(*again[1]).isInitialized());
}

TEST(CardImage, ValuesThatDoNotFitAreRefused) {
    auto withChange = [](auto change) {
        p15::AuthenticationObjectChoice c =
            decoded<p15::AuthenticationObjectChoice>(hexOf(p15image::pin("P", 1, {5}, 1, nullptr, 0)));
        change(*c.pwd);
        return AuthenticationObjectHelpher::toCredential(p15image::der(c), {{{1}, 1}}, {}, {});
    };
    EXPECT_NE(withChange([](p15::AuthenticationObjectPwd&) {}), nullptr);
    EXPECT_EQ(withChange([](p15::AuthenticationObjectPwd& p) { p.typeAttributesPwd.storedLength.Set(256); }), nullptr);
    EXPECT_EQ(withChange([](p15::AuthenticationObjectPwd& p) { p.typeAttributesPwd.maxLength->Set(300); }), nullptr);
    EXPECT_EQ(withChange([](p15::AuthenticationObjectPwd& p) { p15image::setOcts(*p.typeAttributesPwd.padChar, {1, 0}); }),
              nullptr);
    EXPECT_EQ(withChange([](p15::AuthenticationObjectPwd& p) { p.classAttributes.seIdentifier = new p15::Reference(0x100); }),
              nullptr);
    // Padding character 00 with the padding flag.
    const auto padded = withChange([](p15::AuthenticationObjectPwd& p) { p15image::setOcts(*p.typeAttributesPwd.padChar, {0}); });
    ASSERT_NE(padded, nullptr);
    EXPECT_EQ(dynamic_cast<const dm::PasswordCredential&>(*padded).paddingChar(), 0);
}

TEST(CardImage, PurposesFromLabelsAndFlags) {
    const struct {
        const char* label;
        std::initializer_list<std::size_t> flags;
        Purpose purpose;
    } cases[] = {
        {"User PIN", {1, 4}, Purpose::SignaturePin},
        {"Advanced Signature PIN", {}, Purpose::DigitalSignaturePin},
        {"Advanced Signature PUC", {}, Purpose::DigitalSignaturePuk},
        {"sscd puc", {}, Purpose::SignaturePuk},
        {"QSCD PIN", {}, Purpose::SignaturePin},
        {"PUK", {6}, Purpose::Puk},
        {"Local PUK", {1, 6}, Purpose::SignaturePuk},
        {"Admin", {7}, Purpose::Administrator},
        {"Card PIN", {}, Purpose::UserPin},
    };
    for (const auto& c : cases) {
        const auto cred = AuthenticationObjectHelpher::toCredential(p15image::pin(c.label, 1, c.flags, 1, nullptr, 0),
                                                                    {{{1}, 1}}, {}, {});
        ASSERT_NE(cred, nullptr) << c.label;
        EXPECT_EQ(cred->getSecretPurpose(), c.purpose) << c.label;
    }
}

dm::Credential& byId(ReadAod& r, uint8_t id) {
    for (auto& c : r.credentials) {
        if (c->getCredentialID() == id) return *c;
    }
    throw std::runtime_error("no credential");
}

TEST(CardImage, PinStateWrittenBackIntoTheAod) {
    const Bytes aod = p15image::aod();
    ReadAod r(aod);
    dm::Credential& user = byId(r, 1);
    // Nothing to change: the AOD comes back octet for octet.
    EXPECT_EQ(AuthenticationObjectHelpher::updateAOD(aod, user, std::bitset<3>("011")), aod);

    auto& password = dynamic_cast<dm::PasswordCredential&>(user);
    tm changed{};
    changed.tm_year = 125;
    changed.tm_mon = 5;
    changed.tm_mday = 2;
    changed.tm_hour = 8;
    changed.tm_min = 30;
    password.setLastUpdate(changed);
    user.setLifeCycleSate(dm::LifeCycleState::State5);
    const Bytes updated = AuthenticationObjectHelpher::updateAOD(aod, user, std::bitset<3>("111"));
    ReadAod again(updated);
    const auto& reread = dynamic_cast<const dm::PasswordCredential&>(byId(again, 1));
    EXPECT_EQ(reread.getLastUpdate().tm_year, 125);
    EXPECT_EQ(reread.getLastUpdate().tm_hour, 8);
    EXPECT_EQ(reread.getLifeCycleState(), dm::LifeCycleState::State5);
    EXPECT_NE(hexOf(updated).find(hexOf(Bytes{'2', '0', '2', '5', '0', '6', '0', '2', '0', '8', '3', '0', '0', '0', 'Z'})),
              std::string::npos);
    // And back: the first AOD again, byte for byte.
    password.setLastUpdate([] {
        tm t{};
        t.tm_year = 124;
        t.tm_mday = 31;
        t.tm_hour = 12;
        return t;
    }());
    user.setLifeCycleSate(dm::LifeCycleState::None);
    // The shorter content is padded to the length of the file it replaces.
    ASSERT_GT(updated.size(), aod.size());
    EXPECT_EQ(AuthenticationObjectHelpher::updateAOD(updated, user, std::bitset<3>("111")),
              Asn1Helper::padToLength(aod, updated.size()));
    EXPECT_EQ(AuthenticationObjectHelpher::toCredentials(Asn1Helper::padToLength(aod, updated.size()), r.authIds,
                                                         r.environments, ReadAod::appPath())
                  .size(),
              4u);

    // The SO PIN has no time on the card: none is added.
    dm::Credential& so = byId(r, 2);
    dynamic_cast<dm::PasswordCredential&>(so).setLastUpdate(changed);
    const Bytes soUpdated = AuthenticationObjectHelpher::updateAOD(aod, so, std::bitset<3>("011"));
    EXPECT_EQ(soUpdated, aod);
    EXPECT_TRUE(AuthenticationObjectHelpher::updateAOD(hex("30 05 30 03 04 01"), user, std::bitset<3>("001")).empty());
    EXPECT_TRUE(AuthenticationObjectHelpher::updateAOD(Bytes{}, user, std::bitset<3>("001")).empty());
}

TEST(CardImage, UnknownLastChangeIsNotWritten) {
    const Bytes aod = p15image::aod();
    ReadAod r(aod);
    dm::Credential& user = byId(r, 1);
    dynamic_cast<dm::PasswordCredential&>(user).setLastUpdate(tm{});
    EXPECT_EQ(AuthenticationObjectHelpher::updateAOD(aod, user, std::bitset<3>("010")), aod);
}

TEST(CardImage, InitializedFlagIsSet) {
    const Bytes aod = p15image::pin("P", 0x01, {1}, 1, nullptr, 0);
    ReadAod r(aod);
    ASSERT_FALSE(dynamic_cast<const dm::PasswordCredential&>(byId(r, 1)).isInitialized());
    ReadAod again(AuthenticationObjectHelpher::updateAOD(aod, byId(r, 1), std::bitset<3>("001")));
    EXPECT_TRUE(dynamic_cast<const dm::PasswordCredential&>(byId(again, 1)).isInitialized());
}

TEST(CardImage, BiometricTemplatesWrittenBackIntoTheAod) {
    const Bytes aod = p15image::aod();
    ReadAod r(aod);
    dm::Credential& bio = byId(r, 3);
    std::list<dm::Credential::BiometricInfo> same = dynamic_cast<dm::BiometricCredential&>(bio).getBioInfoList();
    same.reverse();
    EXPECT_EQ(AuthenticationObjectHelpher::updateAOD(aod, &bio, same), aod);

    using Info = dm::Credential::BiometricInfo;
    const std::list<Info> fresh = {
        {0x93, dm::Credential::eBioType::Fingerprint, dm::Credential::eBioSubType::LeftThumb},
        {0, static_cast<dm::Credential::eBioType>(16), dm::Credential::eBioSubType::None},
    };
    const Bytes updated = AuthenticationObjectHelpher::updateAOD(aod, &bio, fresh);
    ReadAod again(updated);
    const auto& reread = dynamic_cast<const dm::BiometricCredential&>(byId(again, 3));
    EXPECT_EQ(reread.getBioInfoList(), fresh);  // 0 comes back as 0
    EXPECT_EQ(reread.getSecretType(), SecretType::Iris);
    // The other entries are untouched.
    EXPECT_EQ(again.credentials.size(), 4u);
    EXPECT_EQ(byId(again, 1).getLabel(), "User PIN");
    // Back to the card's own templates: the first AOD again.
    ReadAod third(updated);
    EXPECT_EQ(AuthenticationObjectHelpher::updateAOD(updated, &byId(third, 3),
                                                     dynamic_cast<dm::BiometricCredential&>(bio).getBioInfoList()),
              aod);

    // An empty list: one template for the card's reference.
    ReadAod fourth(aod);
    const Bytes emptied = AuthenticationObjectHelpher::updateAOD(aod, &byId(fourth, 3), {});
    ReadAod fifth(emptied);
    const auto list = dynamic_cast<const dm::BiometricCredential&>(byId(fifth, 3)).getBioInfoList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front().referenceQualifier, 0x90);
    EXPECT_EQ(static_cast<int>(list.front().bioType), 16);
    EXPECT_TRUE(AuthenticationObjectHelpher::updateAOD(hex("A0 05 30 03 04 01"), &bio, fresh).empty());
}

}  // namespace
