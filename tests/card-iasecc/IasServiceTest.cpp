// The IAS-ECC card service on the IAS-ECC card of the bench with its PKCS#15 application: the
// content it analyses (against a golden export), the serial number, random bytes, free key
// numbers, and keys created and imported as SDOs, with OpenSSL checking what the card signs.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <fstream>
#include <sstream>

#include "card-iasecc/IasBench.h"
#include "cardemu/VpcdCards.h"
#include "chipcore/card/iasecc/IasKeyBuilders.h"
#include "chipcore/card/iasecc/IasService.h"

using namespace iastest;
using chipcore::ias::IasService;
namespace dm = chipcore::datamodel;

namespace {

constexpr uint32_t kOk = 0;
const Bytes kApplet = bytes("A0 00 00 09 5E 01 08 00 07 00 00 FE 00 00 01 00");

struct ServiceBench {
    ServiceBench()
        : card(cardemu::IasEccCard::withPkcs15(kApplet)),
          counting(card),
          stack(counting, 2),
          service(&stack, chipcore::iso7816::Aid(kApplet), chipcore::iso7816::Aid(), chipcore::card::CardProfile{}) {}
    std::shared_ptr<cardemu::IasEccCard> card;
    cardemu::CountingCard counting;
    cardemu::CardStack stack;
    IasService service;

    uint8_t userPin() {
        auto* pin = dm::getUserPinCredential(&service.getCredentials());
        return pin ? pin->getCredentialID() : 0;
    }
    void login() {
        uint8_t tries = 0;
        auto pin = secret(cardemu::IasEccCard::kUserPin);
        ASSERT_EQ(service.authenticateCredential(userPin(), pin.get(), tries), kOk);
    }
    int count(const std::string& header) {
        int n = 0;
        for (const auto& h : counting.headers()) n += h.rfind(header, 0) == 0;
        return n;
    }
};

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

dm::CardPath keyPath(uint16_t id) {
    dm::CardPath p;
    p.adfList.push_back(cardemu::IasEccCard::kPkcs15Aid);
    p.id = id;
    return p;
}

std::unique_ptr<dm::RsaPrivateKeyObject> rsaPrivateKey(uint16_t id, const cardemu::PKey& key, uint8_t pin) {
    dm::KeyOperationSet sign;
    sign.set(dm::bitOf(dm::KeyOperation::Sign));
    auto k = std::make_unique<dm::RsaPrivateKeyObject>(Bytes{0x77, 0x01}, keyPath(id), dm::KeyPropertySet(0x1B), sign,
                                                       "imported", true, false, false, true);
    k->setKeySize(2048);
    k->setDefaultCredentialId(pin);
    k->setAllowedMechanisms({dm::CryptoMechanism::Sha256RsaPkcs});
    if (key) {
        k->setPrimeP(Buffer(bnParam(key, OSSL_PKEY_PARAM_RSA_FACTOR1)));
        k->setPrimeQ(Buffer(bnParam(key, OSSL_PKEY_PARAM_RSA_FACTOR2)));
        k->setExponentP(Buffer(bnParam(key, OSSL_PKEY_PARAM_RSA_EXPONENT1)));
        k->setExponentQ(Buffer(bnParam(key, OSSL_PKEY_PARAM_RSA_EXPONENT2)));
        k->setCoefficient(Buffer(bnParam(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1)));
    }
    return k;
}

std::unique_ptr<dm::RsaPublicKeyObject> rsaPublicKey(uint16_t id) {
    dm::KeyOperationSet verify;
    verify.set(dm::bitOf(dm::KeyOperation::Verify));
    auto k = std::make_unique<dm::RsaPublicKeyObject>(Bytes{0x77, 0x01}, keyPath(id), dm::KeyPropertySet(), verify,
                                                      "generated", false, false, false, true);
    k->setKeySize(2048);
    k->setPublicExponent({0x01, 0x00, 0x01});
    return k;
}

cardemu::PKey newRsaKey() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    return cardemu::PKey(key, EVP_PKEY_free);
}

}  // namespace

TEST(IasService, ContentAnalysisMatchesTheGoldenExport) {
    ServiceBench b;
    ASSERT_EQ(b.service.analyseCardContent(), kOk);
    std::string exported;
    b.service.exportProfile(IasService::ProfileInfo::Content, exported);
    const std::string golden = readText(CORVEX_IASECC_DATA "/iasecc-content.json");
    if (std::getenv("CORVEX_WRITE_GOLDEN")) std::ofstream(CORVEX_IASECC_DATA "/iasecc-content.json") << exported;
    EXPECT_EQ(exported, golden);
    // The IAS-ECC profile adds the administrator key to the PINs of the AOD.
    EXPECT_NE(b.service.getCredentials().find(0xF2), b.service.getCredentials().end());
    EXPECT_EQ(b.service.getCardType(), chipcore::card::CardType::Ias);
}

TEST(IasService, SerialNumberFromEfD003) {
    // EF D003 as the card holds it and the serial number the analysis keeps.
    const struct {
        const char* file;
        const char* serial;
    } cases[] = {
        {"5A 08 01 02 03 04 05 06 07 08", "01 02 03 04 05 06 07 08"},
        {"04 08 01 02 03 04 05 06 07 08", "01 02 03 04 05 06 07 08"},
        {"04 05 01 02 03 04 05 06 07 08", "04 05 01 02 03 04 05 06 07 08"},
        {"5A 01", "5A 01"},
    };
    for (const auto& c : cases) {
        // The card without PKCS#15 content: the serial number is kept whatever the analysis finds.
        auto card = cardemu::IasEccCard::personalised();
        card->addEf({}, 0xD003, bytes(c.file));
        cardemu::CardStack stack(*card, 2);
        const chipcore::iso7816::Aid applet(cardemu::IasEccCard::kAppletAid);
        IasService service(&stack, applet, chipcore::iso7816::Aid(), chipcore::card::CardProfile{});
        service.analyseCardContent();
        Bytes serial;
        chipcore::card::SerialNumberFormatType format{};
        EXPECT_EQ(service.getSerialNumber(serial, format, chipcore::card::SerialNumberOrigin::Default), kOk);
        EXPECT_EQ(hex(serial), hex(bytes(c.serial))) << c.file;
        EXPECT_EQ(format, chipcore::card::SerialNumberFormatType::Ias);
    }
}

TEST(IasService, RandomBytesInChallengeBlocksAndBounded) {
    ServiceBench b;
    const struct {
        std::size_t length;
        uint32_t status;
        int challenges;
    } cases[] = {
        {16, kOk, 2},
        {15, kOk, 1},
        {0, 0xA002000A, 0},
        {IasService::kMaxRandomRequest + 1, 0xA0020014, 0},
        {IasService::kMaxRandomRequest, kOk, static_cast<int>(IasService::kMaxRandomRequest / 16 + 1)},
    };
    for (const auto& c : cases) {
        b.counting.clearCounts();
        Bytes out;
        EXPECT_EQ(b.service.getRandom(out, c.length), c.status) << c.length;
        EXPECT_EQ(b.count("00840000"), c.challenges) << c.length;
        if (c.status == kOk) {
            EXPECT_EQ(out.size(), c.length);
        }
    }
}

TEST(IasService, FirstFreeKeyNumberHeldByNoKeyOfAnyType) {
    ServiceBench b;
    ASSERT_EQ(b.service.analyseCardContent(), kOk);
    // The card holds RSA 81 and EC 82; MSE SET names a key by its number only, so a new key of
    // either type takes 83.
    auto rsaKey = rsaPrivateKey(0, nullptr, b.userPin());
    uint16_t index = 0;
    ASSERT_TRUE(b.service.firstKeyIndex(rsaKey.get(), index));
    EXPECT_EQ(index, 0x83);
    dm::EcPrivateKeyObject ecKey(Bytes{0x01}, keyPath(0), dm::KeyPropertySet(), dm::KeyOperationSet(),
                                 bytes("06 08 2A 86 48 CE 3D 03 01 07"), "ec", true, false, false, true);
    ASSERT_TRUE(b.service.firstKeyIndex(&ecKey, index));
    EXPECT_EQ(index, 0x83);
    EXPECT_FALSE(b.service.firstKeyIndex(nullptr, index));
}

TEST(IasService, CreatedDirectoryIsFoundByItsIdentifier) {
    ServiceBench b;
    ASSERT_EQ(b.service.analyseCardContent(), kOk);
    // The PKCS#15 DF takes new DFs after the user PIN as well: delete never, create DF and EF 11.
    b.card->setFileRules({cardemu::IasEccCard::kPkcs15Df}, bytes("46 FF 11 11"));
    // The file-system description the service rewrites after the creation.
    b.card->addEf({cardemu::IasEccCard::kPkcs15Df}, chipcore::ias::IasCard::EF_FILESYSTEM_EFID, {}, 512);
    b.login();
    ASSERT_EQ(b.service.createDirKsp(dm::Directory("keys", 0)), kOk);
    dm::Application* generic = b.service.getGenericApplication();
    ASSERT_NE(generic, nullptr);
    ASSERT_EQ(generic->getRoot().getDirectories().size(), 1u);
    const uint16_t id = generic->getRoot().getDirectories().begin()->second.id();
    ASSERT_NE(id, 0);
    // The card holds a DF of the identifier the model records: a SELECT of it finds it.
    cardemu::FileSystemCard::FilePath where;
    for (const cardemu::FileSystemCard::FilePath& candidate :
         {cardemu::FileSystemCard::FilePath{id}, cardemu::FileSystemCard::FilePath{cardemu::IasEccCard::kPkcs15Df, id}})
        if (b.card->exists(candidate)) where = candidate;
    ASSERT_FALSE(where.empty()) << std::hex << id;
    const Bytes select = {0x00, 0xA4, 0x00, 0x0C, 0x02, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
    if (where.size() == 2) {
        ASSERT_EQ(hex(b.card->process(bytes("00 A4 00 0C 02 50 15"))), "90 00");
    }
    EXPECT_EQ(hex(b.card->process(select)), "90 00");
}

TEST(IasService, ImportWithUserConsentVerifiesAfterEachComponent) {
    ServiceBench b;
    ASSERT_EQ(b.service.analyseCardContent(), kOk);
    b.login();
    const cardemu::PKey key = newRsaKey();
    auto object = rsaPrivateKey(0x83, key, b.userPin());
    object->setUserConsent(1);
    auto pin = secret(cardemu::IasEccCard::kUserPin);
    const int before = b.card->verifyCount();
    b.counting.clearCounts();
    ASSERT_EQ(b.service.createRsaKey(object.get(), b.userPin(), pin.get()), kOk);
    EXPECT_EQ(b.card->verifyCount() - before, 5);
    // Control parameters, algorithm, then each of the five components followed by its VERIFY.
    std::vector<std::string> order;
    for (const auto& h : b.counting.headers())
        if (h.rfind("00DB", 0) == 0 || h.rfind("10DB", 0) == 0 || h.rfind("0020", 0) == 0) order.push_back(h.substr(0, 4));
    const std::vector<std::string> expected = {"00DB", "00DB", "00DB", "0020", "00DB", "0020", "00DB",
                                               "0020", "00DB", "0020", "00DB", "0020"};
    EXPECT_EQ(order, expected);
    // The card holds the imported key.
    ASSERT_NE(b.card->keyOf(0x03), nullptr);
    EXPECT_EQ(EVP_PKEY_eq(b.card->keyOf(0x03).get(), key.get()), 1);
}

TEST(IasService, ImportRefusedHalfWayReportsTheFailure) {
    ServiceBench b;
    ASSERT_EQ(b.service.analyseCardContent(), kOk);
    b.login();
    auto object = rsaPrivateKey(0x83, newRsaKey(), b.userPin());
    // The algorithm and p go in, q is refused.
    b.card->failComponentWriteAfter(2);
    EXPECT_NE(b.service.createRsaKey(object.get(), 0, nullptr), kOk);
    EXPECT_EQ(b.card->keyOf(0x03), nullptr);
}

TEST(IasService, FailedPairRemovesOnlyWhatItWrote) {
    ServiceBench b;
    ASSERT_EQ(b.service.analyseCardContent(), kOk);
    b.login();
    // Refused half-way: the public SDO was created, its first component refused; the public SDO
    // goes again and the card is as before.
    b.card->failComponentWriteAfter(0);
    auto priv = rsaPrivateKey(0x84, nullptr, 0);
    auto pub = rsaPublicKey(0x84);
    EXPECT_NE(b.service.createRsaKeyPair(priv.get(), pub.get()), kOk);
    EXPECT_FALSE(b.card->hasSdo(0xA0, 0x04));
    EXPECT_FALSE(b.card->hasSdo(0x90, 0x04));
    // A pair the card holds already under the number: the creation is refused and the pair stays.
    const cardemu::PKey existing = newRsaKey();
    b.card->addKeyPairSdo(0x05, existing, {});
    auto priv5 = rsaPrivateKey(0x85, nullptr, 0);
    auto pub5 = rsaPublicKey(0x85);
    EXPECT_NE(b.service.createRsaKeyPair(priv5.get(), pub5.get()), kOk);
    EXPECT_TRUE(b.card->hasSdo(0xA0, 0x05));
    EXPECT_TRUE(b.card->hasSdo(0x90, 0x05));
    EXPECT_EQ(b.card->keyOf(0x05), existing);
    // Missing halves: nothing is sent.
    b.counting.clearCounts();
    EXPECT_EQ(b.service.createRsaKeyPair(nullptr, pub5.get()), 0xA0020011u);
    EXPECT_TRUE(b.counting.headers().empty());
}

TEST(IasService, AlgorithmIdentifiers) {
    using M = dm::CryptoMechanism;
    EXPECT_EQ(hex(chipcore::ias::toAlgoIdentifier(M::Sha256RsaPkcs)), hex(bytes("FF 14 01 00")));
    EXPECT_EQ(hex(chipcore::ias::toAlgoIdentifier(static_cast<M>(0x80000002))), hex(bytes("FF 34 02 00")));
    EXPECT_EQ(hex(chipcore::ias::toAlgoIdentifier(static_cast<M>(0x1050))), hex(bytes("FF 30 04 00")));
    EXPECT_EQ(hex(chipcore::ias::toAlgoIdentifier(static_cast<M>(0x1047))), hex(bytes("00")));
}

TEST(IasService, AdministratorKeyWrittenInOneLayoutOnly) {
    cardemu::ScriptedCard card;
    cardemu::CardStack stack(card, 2);
    IasService service(&stack, chipcore::iso7816::Aid(kApplet), chipcore::iso7816::Aid(), chipcore::card::CardProfile{});
    dm::ChallengeResponseCredential admin(dm::Credential::SecretPurpose::Administrator, 0xF2, 0x01, "Admin SOKEY",
                                          false);
    admin.setKeyAlgo(dm::KeyType::Des);
    // A triple-DES value of 16 bytes is refused before any command.
    auto shortKey = std::make_unique<chipcore::crypto::SecureBuffer>(Bytes(16, 0x11));
    EXPECT_EQ(service.changeKeyCredential(admin, shortKey.get()), 0xA0020000u);
    EXPECT_TRUE(card.received().empty());
    // The card refuses the value: the failure is reported, no second layout is written.
    card.answer(bytes("90 00"));  // SELECT MF
    card.answer(bytes("6A 80"));  // PUT DATA of the key set
    card.answer(bytes("90 00"));  // SELECT of the applet
    auto key = std::make_unique<chipcore::crypto::SecureBuffer>(Bytes(24, 0x22));
    EXPECT_NE(service.changeKeyCredential(admin, key.get()), 0u);
    int puts = 0;
    for (const auto& apdu : card.received()) puts += apdu.size() > 2 && apdu[1] == 0xDB;
    EXPECT_EQ(puts, 1);
    ASSERT_EQ(card.received().size(), 3u);
    EXPECT_EQ(hex(Bytes(card.received()[1].begin(), card.received()[1].begin() + 4)), hex(bytes("00 DB 3F FF")));
    // The whole value as the first (90) and the third (91) component of SDO 8A 01.
    Bytes first = bytes("90 18"), third = bytes("91 18");
    first.insert(first.end(), 24, 0x22);
    third.insert(third.end(), 24, 0x22);
    const std::string put = hex(card.received()[1]);
    EXPECT_NE(put.find(hex(bytes("BF 8A 01"))), std::string::npos) << put;
    EXPECT_NE(put.find(hex(first)), std::string::npos) << put;
    EXPECT_NE(put.find(hex(third)), std::string::npos) << put;
}

TEST(IasService, CredentialStateFromThePinSdo) {
    ServiceBench b;
    ASSERT_EQ(b.service.analyseCardContent(), kOk);
    chipcore::card::CredentialInfo info;
    ASSERT_EQ(b.service.credentialInfo(b.userPin(), info), kOk);
    EXPECT_EQ(info.maxTries, 3);
    EXPECT_EQ(info.remainingTries, 3);
    EXPECT_EQ(info.state, 2u);  // life cycle 05
    EXPECT_EQ(b.service.credentialInfo(0x77, info), 0xA002000Au);
}
