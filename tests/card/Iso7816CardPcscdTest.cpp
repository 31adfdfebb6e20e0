// The card object through a real pcscd: the file-system card sits in the vpcd virtual reader
// below the reader's stack (GET RESPONSE collection and command chaining).
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "CardBench.h"
#include "cardemu/VpcdClient.h"
#include "chipcore/iso7816/SCardReader.h"

using namespace cardtest;
using namespace std::chrono_literals;
using cardemu::FileSystemCard;
using cardemu::VpcdClient;
using M = chipcore::datamodel::CryptoMechanism;

namespace {

// The same card operations run here through real PC/SC, once over T=1 and once over T=0. The
// fixture puts an emulated card into the virtual reader, connects to it, and stacks response
// collection and command chaining between the reader and the card object. The test then reads,
// updates, verifies a PIN, signs and fetches a challenge in one session, so each step relies on
// the selection and login state left by the earlier ones. Results are checked against the emulated
// card's own content and counters.
const Bytes kAid = bytes("A0 00 00 00 63 50 4B 43 53 2D 31 35");

class PcscdCard : public ::testing::TestWithParam<cardemu::IsoCard::Protocol> {
protected:
    // Built from the bottom up, because each layer takes the one below it when it is constructed.
    void SetUp() override {
        card = std::make_shared<FileSystemCard>(GetParam());
        card->addDf({}, 0x5015, kAid);
        card->addEf({0x5015}, 0x4401, pattern(600));
        card->addPin(0x81, ascii("123456"));
        key = cardemu::generateRsaKey(2048);
        card->addKey(0x82, key, 0x81);
        client = std::make_unique<VpcdClient>(card);
        ASSERT_TRUE(client->insertAndWait(VpcdClient::kDefaultReader, 15s)) << "no card in the vpcd reader";
        reader = std::make_unique<chipcore::iso7816::SCardReader>(VpcdClient::kDefaultReader, nullptr);
        ASSERT_EQ(reader->connect(3, false), 0u);
        aggregation = std::make_unique<chipcore::iso7816::ResponseAggregationLayer>(*reader);
        chaining = std::make_unique<chipcore::iso7816::CommandChainingLayer>(*aggregation, 255, false);
        // Without extended lengths the transfers are split into short chunks, which the command
        // counts in the test rely on.
        chaining->canUseExtendedLength(false);
        iso = std::make_unique<Iso7816Card>(chaining.get());
    }
    // Released in reverse order, so no layer outlives the one it uses. The null checks matter
    // because googletest also runs TearDown after a failed assertion in SetUp. Waiting for the
    // empty reader keeps the next protocol's run from finding the old card.
    void TearDown() override {
        iso.reset();
        chaining.reset();
        aggregation.reset();
        if (reader) reader->disconnect(0);
        reader.reset();
        if (client) {
            client->remove();
            VpcdClient::waitForCard(VpcdClient::kDefaultReader, false, 10s);
        }
    }

    std::shared_ptr<FileSystemCard> card;
    cardemu::PKey key;
    std::unique_ptr<VpcdClient> client;
    std::unique_ptr<chipcore::iso7816::SCardReader> reader;
    std::unique_ptr<chipcore::iso7816::ResponseAggregationLayer> aggregation;
    std::unique_ptr<chipcore::iso7816::CommandChainingLayer> chaining;
    std::unique_ptr<Iso7816Card> iso;
};

}  // namespace

TEST_P(PcscdCard, FilesPinAndSignature) {
    EXPECT_EQ(iso->getAtr(), card->atr());
    ASSERT_EQ(iso->selectApplication(chipcore::iso7816::Aid(kAid)), 0u);
    card->clearLog();
    Buffer content;
    ASSERT_EQ(iso->readFile(0x4401, content, SIZE_MAX), 0u);
    EXPECT_EQ(content.data(), pattern(600));
    EXPECT_EQ(card->count(0xB0), 3);  // 256, 256, 88 bytes

    // Writes to 4401, still selected by readFile. 500 bytes go out as 255 and 245, hence two
    // commands.
    ASSERT_EQ(iso->updateBinary(Buffer(pattern(500, 9))), 0u);
    EXPECT_EQ(card->count(0xD6), 2);
    Bytes expected = pattern(500, 9);
    const Bytes rest = pattern(600);
    // An update replaces bytes in place and does not shorten the file: the last 100 of the 600
    // bytes must survive.
    expected.insert(expected.end(), rest.begin() + 500, rest.end());
    EXPECT_EQ(card->content({0x5015, 0x4401}), expected);

    uint8_t tries = 0;
    EXPECT_EQ(iso->verifyPIN(0x81, secret("000000"), tries), 0xA002000Du);
    EXPECT_EQ(tries, 2);
    uint8_t counter = 0;
    ASSERT_EQ(iso->getCredentialCounter(0x81, chipcore::datamodel::Credential::SecretType::Password, counter), 0u);
    // Still 2 after the query, so asking for the counter costs no attempt.
    EXPECT_EQ(counter, 2);
    // The key was added with PIN 0x81 as its guard, so this login has to come before the
    // signature.
    ASSERT_EQ(iso->verifyPIN(0x81, secret("123456"), tries), 0u);

    Bytes digest(32);
    unsigned int n = 0;
    const Bytes message = ascii("through pcscd");
    EVP_Digest(message.data(), message.size(), digest.data(), &n, EVP_sha256(), nullptr);
    Buffer signature;
    ASSERT_EQ(iso->signRsaPsoCDS(0x82, M::Sha256RsaPkcs, false, Buffer(digest), signature), 0u);
    EXPECT_TRUE(verifies(key, digest, signature.data(), EVP_sha256()));

    Bytes challenge;
    ASSERT_EQ(iso->getChallenge(challenge, 16), 0u);
    EXPECT_EQ(challenge, card->lastChallenge());
}

INSTANTIATE_TEST_SUITE_P(Protocols, PcscdCard,
                         ::testing::Values(cardemu::IsoCard::Protocol::T1, cardemu::IsoCard::Protocol::T0),
                         [](const auto& info) {
                             return info.param == cardemu::IsoCard::Protocol::T1 ? std::string("T1")
                                                                                : std::string("T0");
                         });
