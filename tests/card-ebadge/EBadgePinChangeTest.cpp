// The PIN change of an e-Badge card's global PIN under its PIN history, on the bench's e-Badge
// card in process: the records written after each change, a reused PIN refused before any
// change reaches the card, the same PIN refused at once, and a history that does not verify
// refused without being replaced.
#include <gtest/gtest.h>

#include "card-piv/PivBench.h"
#include "cardemu/FakePcsc.h"
#include "chipcore/card/cardservice/CardService.h"
#include "chipcore/card/ebadge/EBadgeService.h"
#include "chipcore/card/ebadge/EBadgeUtils.h"
#include "chipcore/card/piv/PivTables.h"
#include "framework-crypto/CryptoFixtures.h"

using cardemu::IsoCard;
using cardemu::PivTestCard;
using chipcore::card::CardProfile;
using Service = chipcore::card::CardServiceInterface;
using Bytes = std::vector<uint8_t>;
namespace ebadge = chipcore::ebadge;

namespace {

constexpr const char* kReader = "e-Badge PIN Reader 00 00";
constexpr uint8_t kPinId = 1;

struct Bench {
    Bench() {
        ebadge::setHistoryKeyFile(cryptotest::dataDir() + "ec-p384.pem");
        fake.addReader(kReader);
        card = std::make_shared<PivTestCard>(IsoCard::Protocol::T1, PivTestCard::Flavour::EBadge);
        fake.insertCard(kReader, card);
        reader = std::make_unique<pivbench::Reader>(kReader);
        service = chipcore::card::CardService::createPivBadgeCardService(
            reader->reader.get(), chipcore::iso7816::Aid(chipcore::piv::EBADGE_DEFAULT_AID), chipcore::iso7816::Aid(),
            CardProfile::Generic);
        chipcore::card::Settings settings;
        settings.pinHistorySize = 3;
        service->setSettings(settings);
        EXPECT_EQ(service->getCardProfile(), CardProfile::KweOrlan);
        // As the token does before the analysis.
        service->selectApplet(false);
        EXPECT_EQ(service->analyseCardContent(), 0u);
    }
    ~Bench() {
        service.reset();
        reader.reset();
        ebadge::setHistoryKeyFile({});
    }
    Service::Status change(const std::string& from, const std::string& to) {
        chipcore::crypto::SecureBuffer a(Bytes(from.begin(), from.end())), b(Bytes(to.begin(), to.end()));
        return service->changeCredential(kPinId, &a, &b);
    }
    // The stored entries of the card's history, newest first.
    std::size_t entries() {
        const auto record = card->object(0xD1);
        if (!record) return 0;
        const nlohmann::json list = ebadge::getPinHistory(*record);
        return list.is_array() ? list.size() : 0;
    }
    bool pinIs(const std::string& pin) {
        chipcore::crypto::SecureBuffer value(Bytes(pin.begin(), pin.end()));
        uint8_t tries = 0;
        return service->authenticateCredential(kPinId, &value, tries) == Service::kOk;
    }
    cardemu::FakePcsc fake;
    std::shared_ptr<PivTestCard> card;
    std::unique_ptr<pivbench::Reader> reader;
    std::unique_ptr<Service> service;
};

}  // namespace

TEST(EBadgePinChange, HistoryRefusesReusedPins) {
    Bench b;
    ASSERT_FALSE(b.card->object(0xD1));
    // No history yet: the change goes on, and the records are written.
    ASSERT_EQ(b.change("123456", "111111"), Service::kOk);
    EXPECT_EQ(b.entries(), 1u);
    EXPECT_EQ(b.card->object(0xD2), ebadge::updateCardStatus(false));
    std::string lastUpdate;
    ASSERT_TRUE(ebadge::getLastPinUpdate(*b.card->object(0xD1), lastUpdate));
    EXPECT_EQ(lastUpdate.back(), 'Z');

    // Back to the replaced PIN: refused, the card keeps the current one and the history.
    const Bytes before = *b.card->object(0xD1);
    EXPECT_EQ(b.change("111111", "123456"), Service::kPinReused);
    EXPECT_EQ(*b.card->object(0xD1), before);
    EXPECT_EQ(b.change("111111", "111111"), Service::kPinReused);
    EXPECT_TRUE(b.pinIs("111111"));

    ASSERT_EQ(b.change("111111", "222222"), Service::kOk);
    ASSERT_EQ(b.change("222222", "333333"), Service::kOk);
    ASSERT_EQ(b.change("333333", "444444"), Service::kOk);
    EXPECT_EQ(b.entries(), 3u);
    // 123456 has left the three newest entries; 222222 has not.
    EXPECT_EQ(b.change("444444", "222222"), Service::kPinReused);
    ASSERT_EQ(b.change("444444", "123456"), Service::kOk);
    EXPECT_TRUE(b.pinIs("123456"));
}

// A new card (D2 says so) takes its first change with both PINs in the card's format, then
// holds a signed history and says it is new no more.
TEST(EBadgePinChange, FirstChangeOfANewCard) {
    Bench b;
    b.card->setObject(0xD2, ebadge::updateCardStatus(true));
    ASSERT_EQ(b.change("123456", "111111"), Service::kOk);
    EXPECT_TRUE(b.pinIs("111111"));
    EXPECT_EQ(b.card->object(0xD2), ebadge::updateCardStatus(false));
    ASSERT_TRUE(b.card->object(0xD1));
    std::string lastUpdate;
    EXPECT_TRUE(ebadge::getLastPinUpdate(*b.card->object(0xD1), lastUpdate));
    // The next change goes under that history.
    ASSERT_EQ(b.change("111111", "222222"), Service::kOk);
    EXPECT_EQ(b.entries(), 1u);
    EXPECT_EQ(b.change("222222", "111111"), Service::kPinReused);
}

TEST(EBadgePinChange, HistoryThatDoesNotVerifyIsNotReplaced) {
    Bench b;
    ASSERT_EQ(b.change("123456", "111111"), Service::kOk);
    const Bytes good = *b.card->object(0xD1);
    Bytes tampered = good;
    tampered[tampered.size() - 110] ^= 0x01;
    b.card->setObject(0xD1, tampered);
    EXPECT_EQ(b.change("111111", "555555"), Service::kSecurityRefusal);
    EXPECT_EQ(*b.card->object(0xD1), tampered);
    EXPECT_TRUE(b.pinIs("111111"));

    // Without the history key no record verifies either.
    b.card->setObject(0xD1, good);
    ebadge::setHistoryKeyFile({});
    EXPECT_EQ(b.change("111111", "555555"), Service::kSecurityRefusal);
    EXPECT_EQ(*b.card->object(0xD1), good);
    EXPECT_TRUE(b.pinIs("111111"));
}
