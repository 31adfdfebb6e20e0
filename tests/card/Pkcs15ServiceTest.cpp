// The PKCS#15 card service and profiles against the PKCS#15 card of the bench: the analysed
// model, the rewrite of the directory files after object changes (seen by a fresh analysis), the
// undo when a rewrite fails, the family profiles and the fixed national eID model.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "CardBench.h"
#include "cardemu/Pkcs15TestCard.h"
#include "chipcore/asn1/FileSystemHelper.h"
#include "chipcore/card/ferroprofile/FerroProfile.h"
#include "chipcore/card/iasprofile/IasProfile.h"
#include "chipcore/card/moroccoeidprofile/MoroccoEidProfile.h"
#include "chipcore/card/pkcs15service/PKCS15Service.h"
#include "chipcore/card/scprofile/SCProfile.h"

using namespace cardtest;
using namespace chipcore::datamodel;
using chipcore::card::CardProfile;
using chipcore::card::PKCS15Service;
using cardemu::Pkcs15TestCard;
using Status = chipcore::card::CardServiceInterface::Status;
using Purpose = Credential::SecretPurpose;

namespace {

constexpr Status kOk = 0;
// A reference: the card bench defines the value in another translation unit.
const Bytes& kAid = Pkcs15TestCard::kApplicationAid;

CardPath at(uint16_t id) {
    CardPath p;
    p.adfList.push_back(kAid);
    p.id = id;
    return p;
}

Bytes cborProfile(const nlohmann::json& value) {
    return nlohmann::json::to_cbor(value);
}

// A service whose writes of one file fail, to show the undo of a failed directory rewrite.
struct FailingWrites : PKCS15Service {
    using PKCS15Service::PKCS15Service;
    Status updateFile(const CardPath& p, const Bytes& data, uint64_t max, bool noStore, bool current) override {
        if (p.id == failing) return 0xA0020010;
        return PKCS15Service::updateFile(p, data, max, noStore, current);
    }
    Status buildEFControlProperties(const FileAccessConditions&, const CardPath& p, uint16_t size,
                                    Bytes& fcp) override {
        fcp = {0x62, 0x0B, 0x82, 0x01, 0x01, 0x83, 0x02, uint8_t(p.id >> 8), uint8_t(p.id),
               0x80, 0x02, uint8_t(size >> 8), uint8_t(size)};
        return kOk;
    }
    // Key generation as a family would do it: reference 3, the pair taken from the bench's
    // RSA key (the card object records the deletions).
    bool firstKeyIndex(KeyObject*, uint16_t& index) override {
        index = 3;
        return true;
    }
    Status createRsaKeyPair(RsaPrivateKeyObject*, RsaPublicKeyObject*) override { return kOk; }
    Status generateRsaKeyPair(uint8_t) override { return kOk; }
    Status readRsaPublicKey(uint8_t, Bytes& out) override {
        out = modulus;
        return kOk;
    }
    Status destroyKey(ObjectType, KeyType, CardPath path) override {
        destroyed.push_back(path.id);
        return kOk;
    }
    uint16_t failing = 0;
    Bytes modulus;
    std::vector<uint16_t> destroyed;
};

struct P15Bench {
    explicit P15Bench(const Bytes& ee00 = {})
        : card(Pkcs15TestCard::defaultFixtures(), ee00),
          stack(card),
          service(&stack, chipcore::iso7816::Aid(Pkcs15TestCard::kAppletAid), {}, CardProfile::Generic) {}
    Application& application() { return *service.getCardObjects()->getApplications().front(); }
    // A second service on the same card analyses it afresh (no shared cache).
    std::unique_ptr<FailingWrites> fresh() {
        auto other = std::make_unique<FailingWrites>(&stack, chipcore::iso7816::Aid(Pkcs15TestCard::kAppletAid),
                                                     chipcore::iso7816::Aid(), CardProfile::Generic);
        EXPECT_EQ(other->analyseCardContent(), kOk);
        return other;
    }
    Pkcs15TestCard card;
    KnowingStack stack;
    FailingWrites service;
};

}  // namespace

TEST(Pkcs15Service, AnalysesTheTestCard) {
    P15Bench b;
    ASSERT_EQ(b.service.analyseCardContent(), kOk);
    SmartCard* content = b.service.getCardObjects();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->getLabel(), "Corvex Test Card");
    EXPECT_EQ(hex(content->getSerialNumber()), "43 56 58 00 01");
    EXPECT_EQ(content->getManufacturerID(), "Corvex");
    const Bytes stamp = content->getLastUpdate();
    EXPECT_EQ(std::string(stamp.begin(), stamp.end()), "20260101120000Z");
    ASSERT_EQ(content->getApplicationsCount(), 1u);
    Application& app = b.application();
    EXPECT_EQ(app.getAid(), kAid);
    const struct {
        const char* name;
        uint16_t id;
    } paths[] = {{"OD", 0x5031},  {"CIAinfo", 0x5032}, {"AOD", 0x4401}, {"PrKD", 0x4402},
                 {"PuKD", 0x4403}, {"CD", 0x4404},      {"DCOD", 0x4405}, {"SKD", 0}};
    for (const auto& p : paths) {
        EXPECT_EQ(app.getTechnicalPath(p.name).id, p.id) << p.name;
        EXPECT_EQ(app.getTechnicalPath(p.name).adfList.front(), kAid) << p.name;
    }

    // Credentials: both PINs global; the derived signature PIN in the application, numbered
    // after the two authIds (2 + 15), on the user PIN's reference.
    ASSERT_EQ(content->getCredentials().size(), 2u);
    auto* user = dynamic_cast<PasswordCredential*>(getUserPinCredential(content->getCredentials()));
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->getCardCredentialID(), 0x81);
    ASSERT_EQ(app.getCredentials().size(), 1u);
    const Credential& signature = *app.getCredentials().front();
    EXPECT_EQ(signature.getLabel(), "Signature PIN");
    EXPECT_EQ(signature.getCredentialID(), 17);
    EXPECT_EQ(signature.getCardCredentialID(), 0x81);
    EXPECT_EQ(signature.getSecretPurpose(), Purpose::SignaturePin);
    EXPECT_TRUE(signature.isVirtualCredential());

    ASSERT_EQ(app.getPrivateKeys().size(), 2u);
    EXPECT_EQ(app.getPublicKeys().size(), 2u);
    ASSERT_EQ(app.getCertificates().size(), 2u);
    EXPECT_EQ(app.getCertificates().front()->getPath().id, 0x4601);
    ASSERT_EQ(app.getOpaqueDataObjects().size(), 1u);
    EXPECT_EQ(app.getOpaqueDataObjects().front()->getLabel(), "Demo data");
    // The non-repudiation key is guarded by the derived PIN.
    KeyObject& rsa = *app.getPrivateKeys().front();
    EXPECT_TRUE(rsa.canNonRepudiate());
    EXPECT_EQ(rsa.getAc()[KeyOperation::NonRepudiation].credentialID, 17);

    std::string label;
    ASSERT_EQ(b.service.getTokenLabel(label), kOk);
    EXPECT_EQ(label, "Corvex Test Card");
    Bytes serial;
    chipcore::card::SerialNumberFormatType format{};
    ASSERT_EQ(b.service.getSerialNumber(serial, format, {}), kOk);
    EXPECT_EQ(hex(serial), "43 56 58 00 01");
}

// A second analysis over the cache the first one filled asks the card nothing: its files come
// from the cache, and so do the files it does not have (2F01, read only to leave the applet
// selected, and EE00). Before the analysis the serial number is the card's, read each time.
TEST(Pkcs15Service, SecondAnalysisOverTheCacheAsksNothing) {
    P15Bench b;
    MapCache cache;
    b.service.setCacheHandler(cache.handlers());
    Bytes serial;
    chipcore::card::SerialNumberFormatType format{};
    for (int i = 0; i < 2; ++i) {
        const std::size_t sent = b.stack.sent.size();
        ASSERT_EQ(b.service.getSerialNumber(serial, format, {}), kOk);
        EXPECT_EQ(hex(serial), "43 56 58 00 01");
        EXPECT_GE(b.stack.sent.size(), sent + 3) << "the token information is read from the card";
    }
    ASSERT_EQ(b.service.analyseCardContent(), kOk);
    EXPECT_EQ(cache.entries.count("!EF!:2F01!ABSENT"), 1u);
    EXPECT_EQ(cache.entries.count(PKCS15Service::absentFileKey(at(0xEE00))), 1u);

    FailingWrites second(&b.stack, chipcore::iso7816::Aid(Pkcs15TestCard::kAppletAid), {},
                         CardProfile::Generic);
    second.setCacheHandler(cache.handlers());
    const std::size_t sent = b.stack.sent.size();
    ASSERT_EQ(second.analyseCardContent(), kOk);
    EXPECT_EQ(b.stack.sent.size(), sent) << sentHex(b.stack).back();
    EXPECT_EQ(second.getCardObjects()->getApplications().front()->getPrivateKeys().size(), 2u);

    // A card that has 2F01 under the applet leaves no such entry.
    P15Bench with;
    with.card.addEf({}, 0x2F01, bytes("01"));
    MapCache other;
    with.service.setCacheHandler(other.handlers());
    ASSERT_EQ(with.service.analyseCardContent(), kOk);
    EXPECT_EQ(other.entries.count("!EF!:2F01!ABSENT"), 0u);
}

// One follow of the card (its marker read from the card, then the reload from the card, both
// with the follow's reads kept) reads the token information once, with and without the cache.
// After another service moved the marker, the next follow reads it from the card again and the
// content takes the new marker; so does a reload with nothing kept.
TEST(Pkcs15Service, AFollowReadsTheTokenInformationOnce) {
    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "with the cache" : "without the cache");
        P15Bench b;
        MapCache cache;
        if (cached) b.service.setCacheHandler(cache.handlers());
        ASSERT_EQ(b.service.analyseCardContent(), kOk);
        const auto tokenInfoReads = [&b] {
            return std::count_if(b.stack.sent.begin(), b.stack.sent.end(), [](const Bytes& a) {
                return a.size() > 6 && a[1] == 0xA4 && a[2] == 0x02 && a[4] == 2 && a[5] == 0x50 && a[6] == 0x32;
            });
        };
        Bytes moved;
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "unchanged" : "marker moved by another service");
            b.stack.sent.clear();
            b.service.keepFollowReads(true);
            Bytes stamp;
            ASSERT_EQ(b.service.getLastUpdate(stamp, true), kOk);
            ASSERT_EQ(b.service.reloadDataAndCertificates(true), kOk);
            b.service.keepFollowReads(false);
            EXPECT_EQ(tokenInfoReads(), 1);
            EXPECT_EQ(b.service.getCardObjects()->getLastUpdate(), stamp);
            if (round == 1) {
                EXPECT_EQ(stamp, moved);
            }
            auto other = b.fresh();
            ASSERT_EQ(other->updateLastUpdate(kAid), kOk);
            moved = other->getCardObjects()->getLastUpdate();
            ASSERT_NE(moved, ascii("20260101120000Z"));
        }
        b.stack.sent.clear();
        ASSERT_EQ(b.service.reloadDataAndCertificates(true), kOk);
        EXPECT_EQ(b.service.getCardObjects()->getLastUpdate(), moved);
        EXPECT_GE(tokenInfoReads(), 1);
    }
}

// 2F01 read where the analysis starts and, when it is not there, under the applet: where the
// card is known to be at the applet the first answer is the applet's, and the SELECT of the
// applet and the second read are left out. A card that has the file gets it read and cached.
TEST(Pkcs15Service, TheSecond2F01ReadOnlyWhereTheFirstWasNotTheApplets) {
    for (bool known : {false, true}) {
        for (bool has : {false, true}) {
            SCOPED_TRACE(std::string(known ? "known at the applet" : "not known where") +
                         (has ? ", with 2F01" : ", without 2F01"));
            P15Bench b;
            if (has) b.card.addEf({}, 0x2F01, bytes("61 02 4F 00"));
            ASSERT_EQ(b.service.selectApplet(false), kOk);
            if (known) b.stack.current = Pkcs15TestCard::kAppletAid;
            MapCache cache;
            b.service.setCacheHandler(cache.handlers());
            b.stack.sent.clear();
            ASSERT_EQ(b.service.analyseCardContent(), kOk);
            const auto reads = std::count_if(b.stack.sent.begin(), b.stack.sent.end(), [](const Bytes& a) {
                return a.size() > 6 && a[1] == 0xA4 && a[2] == 0x02 && a[4] == 2 && a[5] == 0x2F && a[6] == 0x01;
            });
            EXPECT_EQ(reads, has || known ? 1 : 2) << hex(b.stack.sent.front());
            EXPECT_EQ(cache.entries.count("!EF!:2F01!ABSENT"), has ? 0u : 1u);
            if (has) {
                EXPECT_EQ(hex(cache.entries["!EF!:2F01"]), "61 02 4F 00");
            }
            EXPECT_EQ(b.service.getCardObjects()->getApplications().front()->getPrivateKeys().size(), 2u);
        }
    }
}

// The test card's EF.TokenInfo says its private functions need a login.
TEST(Pkcs15Service, LoginRequiredFromTheTokenInformation) {
    P15Bench b;
    chipcore::card::CardCapabilities before;
    ASSERT_EQ(b.service.getCardCapabilities(before), kOk);
    EXPECT_FALSE(before.flags[chipcore::card::CardCapabilities::loginRequired]) << "not analysed yet";
    ASSERT_EQ(b.service.analyseCardContent(), kOk);
    chipcore::card::CardCapabilities caps;
    ASSERT_EQ(b.service.getCardCapabilities(caps), kOk);
    EXPECT_TRUE(caps.flags[chipcore::card::CardCapabilities::loginRequired]);
    EXPECT_TRUE(caps.flags[chipcore::card::CardCapabilities::tokenInitialized]);
}

TEST(Pkcs15Service, UserPinOfTheTestCard) {
    P15Bench b;
    ASSERT_EQ(b.service.analyseCardContent(), kOk);
    uint8_t tries = 0;
    auto* user = getUserPinCredential(&b.service.getCredentials());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(b.service.authenticateCredential(user->getCredentialID(), secret("123456").get(), tries), kOk);
    EXPECT_EQ(b.service.authenticateCredential(user->getCredentialID(), secret("654321").get(), tries), 0xA002000Bu);
    EXPECT_EQ(tries, 2);
}

TEST(Pkcs15Service, ChangesRewriteTheDirectoryFiles) {
    P15Bench b;
    ASSERT_EQ(b.service.analyseCardContent(), kOk);
    const Bytes oldCd = b.card.content({Pkcs15TestCard::kDf, 0x4404});

    // A new data object: the DCOD lists it for the next analysis.
    OpaqueDataObject data(at(0), "Corvex", "More data", false, true, false, true);
    data.setValue(bytes("01 02 03"));
    ASSERT_EQ(b.service.create(&data, 0, nullptr), kOk);
    EXPECT_EQ(data.getPath().id, 0x3000);
    {
        auto again = b.fresh();
        auto& objects = again->getCardObjects()->getApplications().front()->getOpaqueDataObjects();
        ASSERT_EQ(objects.size(), 2u);
        EXPECT_EQ(objects.back()->getLabel(), "More data");
        EXPECT_EQ(objects.back()->getPath().id, 0x3000);
    }

    // Deleting both certificates leaves a CD without entries (zero bytes to its size: this card
    // cannot resize files).
    ASSERT_EQ(b.service.deleteObject(ObjectType::X509Certificate, at(0x4601)), kOk);
    ASSERT_EQ(b.service.deleteObject(ObjectType::X509Certificate, at(0x4602)), kOk);
    EXPECT_EQ(b.card.content({Pkcs15TestCard::kDf, 0x4404}), Bytes(oldCd.size(), 0x00));
    EXPECT_FALSE(b.card.exists({Pkcs15TestCard::kDf, 0x4601}));
    EXPECT_TRUE(b.fresh()->getCardObjects()->getApplications().front()->getCertificates().empty());
}

TEST(Pkcs15Service, GeneratedKeysAreListed) {
    P15Bench b;
    ASSERT_EQ(b.service.analyseCardContent(), kOk);
    b.service.modulus = bytes("C5");
    b.service.modulus.resize(256, 0x5A);
    RsaPrivateKeyObject priv("new key", true, false, false, true);
    RsaPublicKeyObject pub("new key", false, false, false, true);
    priv.setPath(at(0));
    pub.setPath(at(0));
    pub.setKeySize(2048);
    pub.setPublicExponent(bytes("01 00 01"));
    ASSERT_EQ(b.service.generateKeyPair(&priv, &pub, 0, nullptr), kOk);
    {
        auto again = b.fresh();
        Application& app = *again->getCardObjects()->getApplications().front();
        ASSERT_EQ(app.getPrivateKeys().size(), 3u);
        EXPECT_EQ(app.getPrivateKeys().back()->getLabel(), "new key");
        EXPECT_EQ(app.getPrivateKeys().back()->getId(), priv.getId());
        EXPECT_EQ(app.getPublicKeys().size(), 3u);
    }

    // A public-key directory that cannot be written: both new keys go, from the card and the
    // content.
    P15Bench failing;
    ASSERT_EQ(failing.service.analyseCardContent(), kOk);
    failing.service.modulus = b.service.modulus;
    failing.service.failing = 0x4403;
    RsaPrivateKeyObject priv2("new key", true, false, false, true);
    RsaPublicKeyObject pub2("new key", false, false, false, true);
    priv2.setPath(at(0));
    pub2.setPath(at(0));
    EXPECT_EQ(failing.service.generateKeyPair(&priv2, &pub2, 0, nullptr), 0xA0020010u);
    EXPECT_EQ(failing.service.destroyed, (std::vector<uint16_t>{3, 3}));
    EXPECT_EQ(failing.application().getPrivateKeys().size(), 2u);
    EXPECT_EQ(failing.application().getPublicKeys().size(), 2u);
}

TEST(Pkcs15Service, FailedRewriteLeavesTheOldFiles) {
    P15Bench b;
    ASSERT_EQ(b.service.analyseCardContent(), kOk);
    const Bytes oldDcod = b.card.content({Pkcs15TestCard::kDf, 0x4405});
    b.service.failing = 0x4405;
    OpaqueDataObject data(at(0), "Corvex", "More data", false, true, false, true);
    data.setValue(bytes("01 02 03"));
    EXPECT_EQ(b.service.create(&data, 0, nullptr), 0xA0020010u);
    EXPECT_EQ(b.card.content({Pkcs15TestCard::kDf, 0x4405}), oldDcod);
    EXPECT_FALSE(b.card.exists({Pkcs15TestCard::kDf, 0x3000})) << "the new object's file is removed again";
    EXPECT_EQ(b.application().getOpaqueDataObjects().size(), 1u);
}

TEST(Pkcs15Service, DamagedObjectDirectoryIsAnError) {
    P15Bench b;
    // An EF.OD that does not decode: a failure status, never an exception.
    b.service.selectApplet(false);
    ASSERT_EQ(b.service.goToLocation(at(0x5031), false), kOk);
    Bytes damaged = bytes("A8 FF 30 06 04");
    damaged.resize(b.card.content({Pkcs15TestCard::kDf, 0x5031}).size(), 0xFF);
    chipcore::card::Iso7816Card iso(&b.stack);
    ASSERT_EQ(iso.updateBinary(chipcore::core::IntBuffer<uint8_t>(damaged)), kOk);
    EXPECT_EQ(b.service.analyseCardContent(), 0xA0020000u);
    EXPECT_EQ(b.service.getCardObjects(), nullptr);
}

TEST(Pkcs15Profile, AnalysisRules) {
    const std::string guid3 = "adb50da1-56d9-48c2-9b79-4d3c1cd9a288";
    const struct {
        const char* name;
        Bytes ee00;
        bool disabledVirtualPin;
        uint32_t policy;
        std::string guid;
        bool signaturePin;
    } cases[] = {
        {"no profile file", {}, false, 1, "", true},
        {"lower-case GUID 3", cborProfile({{"guid", guid3}, {"description", "fingerprint"}}), false, 2, guid3, true},
        {"array instead of map", cborProfile(nlohmann::json::array({1, 2})), false, 1, "", true},
        {"integer GUID", cborProfile({{"guid", 7}}), false, 1, "", true},
        {"virtual PIN disabled", {}, true, 1, "", false},
    };
    for (const auto& c : cases) {
        P15Bench b(c.ee00);
        chipcore::card::Settings settings;
        settings.disabledVirtualPIN = c.disabledVirtualPin;
        b.service.setSettings(settings);
        ASSERT_EQ(b.service.analyseCardContent(), kOk) << c.name;
        EXPECT_EQ(static_cast<uint32_t>(b.application().getCredObjectCreationPolicy()), c.policy) << c.name;
        EXPECT_EQ(b.service.getCardObjects()->getProfileGuid(), c.guid) << c.name;
        EXPECT_EQ(b.application().getCredentials().size(), c.signaturePin ? 1u : 0u) << c.name;
    }
}

TEST(Pkcs15Profile, FamilyProfiles) {
    // IAS-ECC: the administrator key unblocks the user PIN.
    {
        P15Bench b;
        auto card = chipcore::card::IasProfile::create(b.service, true, true);
        ASSERT_NE(card, nullptr);
        Credential* admin = getAdminKeyCredential(card->getCredentials());
        ASSERT_NE(admin, nullptr);
        EXPECT_EQ(admin->getLabel(), "Admin SOKEY");
        EXPECT_EQ(admin->getCredentialID(), 0xF2);
        EXPECT_EQ(admin->getCardCredentialID(), 1);
        Credential* user = getUserPinCredential(card->getCredentials());
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(user->getUnblockCredentialIDs().back(), 0xF2);
    }
    // Notary card with profile GUID 11 in lower case: the organisation keys follow the PKCS#15
    // application; no administrator key.
    {
        P15Bench b(cborProfile({{"guid", "669ee171-6398-4d5d-86d5-bc273e8f8f7e"}}));
        auto card = chipcore::card::FerroProfile::create(b.service, true, true);
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(getAdminKeyCredential(card->getCredentials()), nullptr);
        ASSERT_EQ(card->getApplicationsCount(), 2u);
        Application& org = *card->getApplications().back();
        EXPECT_EQ(org.getName(), "ORG ADF");
        ASSERT_EQ(org.getCredentials().size(), 10u);
        std::vector<int> references;
        for (const auto& c : org.getCredentials()) references.push_back(c->getCardCredentialID());
        EXPECT_EQ(references, (std::vector<int>{0x82, 0x83, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C}));
        EXPECT_EQ(org.getCredentials().front()->getLabel(), "ORG1 KEY");
        EXPECT_EQ(org.getCredentials().back()->getCredentialID(), 0xFF);
    }
    EXPECT_EQ(chipcore::card::SCProfile::create(CardProfile::Sscd), nullptr);
}

TEST(FixedEidProfile, Model) {
    auto card = chipcore::card::SCProfile::create(CardProfile::Morocco);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->getLabel(), "Morocco EID Card");
    ASSERT_EQ(card->getApplicationsCount(), 2u);
    ASSERT_EQ(card->getCredentials().size(), 1u);
    EXPECT_EQ(card->getCredentials().front()->getLabel(), "PUK");
    EXPECT_EQ(card->getCredentials().front()->getCardCredentialID(), 3);
    Application& epki = *card->getApplications().front();
    Application& qscd = *card->getApplications().back();
    EXPECT_EQ(epki.getName(), "ePKI");
    EXPECT_EQ(hex(epki.getAid()), "E8 28 BD 08 0F F2 50 51 58 20 5A 55 51");
    EXPECT_TRUE(epki.isReadOnly() && qscd.isReadOnly());
    EXPECT_EQ(epki.getTechnicalPath("CIAinfo").id, 0x5032);
    EXPECT_EQ(epki.getPrivateKeys().size(), 2u);
    EXPECT_EQ(epki.getPublicKeys().size(), 2u);
    EXPECT_EQ(epki.getCertificates().size(), 2u);
    EXPECT_EQ(epki.getOpaqueDataObjects().size(), 6u);
    EXPECT_EQ(epki.getCryptoMechanisms().size(), 8u);
    EXPECT_EQ(epki.getCryptoMechanisms()[CryptoMechanism::EcdsaSha512].minKeySize, 512u);
    ASSERT_EQ(epki.getCredentials().size(), 2u);
    EXPECT_FALSE(epki.getCredentials().front()->isLocal()) << "PIN is not local";
    EXPECT_EQ(epki.getCredentials().back()->getCredentialID(), 8);

    // Access conditions: authentication keys by PIN (1) and biometric (8), the signature key's
    // non-repudiation by the signature PIN (3); only the qualified objects can be destroyed.
    KeyObject& pinKey = *epki.getPrivateKeys().front();
    KeyObject& mocKey = *epki.getPrivateKeys().back();
    KeyObject& signKey = *qscd.getPrivateKeys().front();
    EXPECT_EQ(pinKey.getAc()[KeyOperation::Sign].credentialID, 1);
    EXPECT_EQ(mocKey.getAc()[KeyOperation::Sign].acByte, 0x0A);
    EXPECT_EQ(mocKey.getAc()[KeyOperation::Sign].credentialID, 8);
    EXPECT_EQ(signKey.getAc()[KeyOperation::NonRepudiation].credentialID, 3);
    EXPECT_EQ(signKey.getKeyOperations().to_ulong(), 0x204u);
    EXPECT_EQ(pinKey.getKeyProperties().to_ulong(), 0x1Bu);
    EXPECT_EQ(epki.getPublicKeys().front()->getKeyProperties().to_ulong(), 0x14u);
    EXPECT_EQ(hex(signKey.getId()), "D6 E7 DE D1 0E 67 6A 0B 3C 7E 58 2E 7C 92 90 77");
    EXPECT_TRUE(signKey.isDestroyable() && qscd.getCertificates().front()->isDestroyable());
    EXPECT_FALSE(pinKey.isDestroyable() || epki.getCertificates().front()->isDestroyable());
    const Credential& signaturePin = *qscd.getCredentials().front();
    EXPECT_EQ(signaturePin.getCredentialID(), 3);
    EXPECT_EQ(signaturePin.getCardCredentialID(), 0x84);
    EXPECT_EQ(qscd.getCryptoMechanisms().size(), 1u);
    EXPECT_EQ(qscd.getCryptoMechanisms()[CryptoMechanism::EcdsaSha384].mechanismCapabilities.size(), 2u);

    // A service of that profile takes the model without reading the card's directory files.
    P15Bench b;
    PKCS15Service morocco(&b.stack, chipcore::iso7816::Aid(), chipcore::iso7816::Aid(), CardProfile::Morocco);
    ASSERT_EQ(morocco.analyseCardContent(), kOk);
    EXPECT_EQ(morocco.getCardObjects()->getLabel(), "Morocco EID Card");
    chipcore::card::CardService base(&b.stack, chipcore::iso7816::Aid(), chipcore::iso7816::Aid(), CardProfile::Morocco);
    ASSERT_EQ(base.analyseCardContent(), kOk);
    ASSERT_NE(base.getCardObjects(), nullptr);
    EXPECT_EQ(base.getCardObjects()->getApplicationsCount(), 2u);
    EXPECT_EQ(base.getCredentials().size(), 4u) << "PUK, PIN, Biometric and Signature PIN in the credential map";
    EXPECT_EQ(b.card.count(0xB0), 0) << "no file read for a fixed model";
}

TEST(Pkcs15Service, MaintenanceOfTheCardFiles) {
    // The cardcf freshness counters: a 4-byte file is padded before the counters move; the
    // container counter wraps.
    {
        P15Bench b;
        ASSERT_EQ(b.service.analyseCardContent(), kOk);
        const Bytes stored = chipcore::asn1::FileSystemHelper::toKSPDataValue(bytes("01 00 FF FF"));
        const Bytes expected = chipcore::asn1::FileSystemHelper::toKSPDataValue(bytes("01 00 00 00 01 00"));
        b.card.addEf({Pkcs15TestCard::kDf}, 0x4801, stored, expected.size());
        b.application().getRoot().addFile(File("cardcf", 0x4801));
        ASSERT_EQ(b.service.goToLocation(at(0), true), kOk);
        EXPECT_EQ(b.service.updateCacheFileKsp(), kOk);
        EXPECT_EQ(hex(b.card.content({Pkcs15TestCard::kDf, 0x4801})), hex(expected));
    }
    // A wipe keeps the minidriver's identity and cache files, whatever their case, and removes
    // every other data object.
    {
        P15Bench b;
        ASSERT_EQ(b.service.analyseCardContent(), kOk);
        const struct {
            const char* application;
            const char* label;
            uint16_t file;
            bool kept;
        } objects[] = {{"MiniDriver", "cardid", 0x4811, true},
                       {"MINIDRIVER", "CardCF", 0x4812, true},
                       {"MiniDriver", "cmapfile", 0x4813, false}};
        for (const auto& o : objects) {
            b.card.addEf({Pkcs15TestCard::kDf}, o.file, bytes("01"));
            b.application().addOpaqueDataObject(
                std::make_unique<OpaqueDataObject>(at(o.file), o.application, o.label, false, true, false, true));
        }
        EXPECT_EQ(b.service.cleanCardContent(), kOk);
        for (const auto& o : objects) EXPECT_EQ(b.card.exists({Pkcs15TestCard::kDf, o.file}), o.kept) << o.label;
        EXPECT_FALSE(b.card.exists({Pkcs15TestCard::kDf, 0x4701})) << "the demo data object goes";
        EXPECT_FALSE(b.card.exists({Pkcs15TestCard::kDf, 0x4601})) << "certificates go";
        EXPECT_EQ(b.application().getOpaqueDataObjects().size(), 2u);
        EXPECT_TRUE(b.application().getCertificates().empty());
        EXPECT_TRUE(b.application().getPrivateKeys().empty());
    }
    // A direct update of the selected file stores the new content under the path's key.
    {
        P15Bench b;
        std::map<std::string, Bytes> cache;
        b.service.setCacheHandler({[&](const std::string& k, Bytes& out) {
                                       if (!cache.count(k)) return false;
                                       out = cache[k];
                                       return true;
                                   },
                                   [&](const std::string& k, const Bytes& v) { return cache[k] = v, true; },
                                   [&](const std::string& k, const Bytes& v) { return cache[k] = v, true; },
                                   [&](const std::string& k) { return cache.erase(k) == 1; }});
        ASSERT_EQ(b.service.goToLocation(at(0x4701), false), kOk);
        ASSERT_EQ(b.service.updateBinary(at(0x4701), bytes("AA BB")), kOk);
        EXPECT_EQ(hex(cache["!EF!:A000000063504B43532D3135:4701"]), "AA BB");
    }
}
