// Library processes one after the other over the machine-wide cache, with the PKCS#15 card in the
// vpcd reader of a real pcscd: a process that comes while the cache is warm lists the same
// objects for the same card with the few commands that prove it is that card, and another card
// (same ATR, other serial number and keys) put in while no library ran is read afresh, for the
// PKCS#15 card and for the PIV card, whose number the cache holds as well.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "cardemu/PivTestCard.h"
#include "cardemu/Pkcs15TestCard.h"
#include "cardemu/VpcdCards.h"
#include "cardemu/VpcdClient.h"
#include "chipcore/cache/SharedMemoryCache.h"
#include "chipcore/core/Conversions.h"
#include "pkcs11-library/CardInReader.h"

namespace {

using cardemu::Bytes;
using cardemu::CountingCard;
using cardemu::PivTestCard;
using cardemu::Pkcs15TestCard;
using cardemu::VpcdClient;

const std::string kReader = VpcdClient::kDefaultReader;
// The cache entry of the card's RSA certificate (file 4601 of the PKCS#15 application).
const std::string kCertificateKey = "!EF!:A000000063504B43532D3135:4601";

struct Listing {
    int status = -1;
    std::vector<std::string> lines;  // sorted
    bool has(const std::string& text) const {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
    }
};

// A library process of its own lists the reader's tokens and their objects.
Listing listInAnotherProcess() {
    Listing listing;
    FILE* pipe = ::popen((std::string(CORVEX_TOKEN_LISTING) + " '" + kReader + "'").c_str(), "r");
    if (pipe == nullptr) return listing;
    std::string line;
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        listing.lines.push_back(line);
        line.clear();
    }
    const int status = ::pclose(pipe);
    listing.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::sort(listing.lines.begin(), listing.lines.end());
    return listing;
}

// A library process of its own logged in on the user's token runs the object writer's commands
// and exits; its answers, one line each, after its "ready".
std::vector<std::string> writeInAnotherProcess(const std::string& commands) {
    const std::string line = "printf '" + commands + "' | " + CORVEX_OBJECT_WRITER + " '" + kReader +
                             "' 'Corvex Test Card (User PIN)' " + Pkcs15TestCard::kUserPin;
    std::vector<std::string> answers;
    FILE* pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr) return answers;
    char text[256];
    while (std::fgets(text, sizeof text, pipe) != nullptr) {
        std::string answer(text);
        if (!answer.empty() && answer.back() == '\n') answer.pop_back();
        answers.push_back(answer);
    }
    ::pclose(pipe);
    return answers;
}

int count(const std::vector<std::string>& headers, const std::string& prefix) {
    return static_cast<int>(
        std::count_if(headers.begin(), headers.end(), [&](const std::string& h) { return h.rfind(prefix, 0) == 0; }));
}

std::string lines(const std::vector<std::string>& all) {
    std::string text;
    for (const std::string& l : all) text += l.substr(0, 120) + "\n";
    return text;
}

using InReader = corvex::test::CardInReader;
using corvex::test::fixtureBytes;

}  // namespace

// The cache holds the PIV card's unique number (EF 03) and CHUID with its files: the number that
// proves which card is in the reader is read from the card, not from there.
TEST(SharedCachePcscd, PivCardOfTheSameAtrIsNotTakenForTheCachedOne) {
    chipcore::cache::SharedMemoryCache holder({kReader}, 0xFFFFFFFF);
    ASSERT_TRUE(holder.isValid());
    holder.removeAll(kReader);
    const std::string firstCertificate =
        chipcore::core::hexToString(fixtureBytes(PivTestCard::defaultFixtures() + "/9a-rsa2048-cert.der"));
    const std::string secondCertificate =
        chipcore::core::hexToString(fixtureBytes(std::string(CORVEX_PIV_OTHER_FIXTURES) + "/9a-rsa2048-cert.der"));
    ASSERT_FALSE(firstCertificate.empty());
    ASSERT_NE(firstCertificate, secondCertificate);

    auto first = std::make_shared<PivTestCard>();
    InReader a(first);
    ASSERT_TRUE(a.inserted) << "is pcscd with vpcd running?";
    const Listing cold = listInAnotherProcess();
    ASSERT_EQ(cold.status, 0);
    ASSERT_TRUE(cold.has(firstCertificate)) << lines(cold.lines);
    a.remove();

    auto second = std::make_shared<PivTestCard>(cardemu::IsoCard::Protocol::T1, PivTestCard::Flavour::Npivp,
                                                CORVEX_PIV_OTHER_FIXTURES);
    second->setCardNumber({0x43, 0x56, 0x58, 0x50, 0x49, 0x56, 0x00, 0x02});
    ASSERT_EQ(second->atr(), first->atr());
    auto counted = std::make_shared<CountingCard>(second);
    InReader b(counted);
    ASSERT_TRUE(b.inserted);
    const Listing other = listInAnotherProcess();
    ASSERT_EQ(other.status, 0);
    EXPECT_TRUE(other.has(secondCertificate)) << lines(other.lines);
    EXPECT_FALSE(other.has(firstCertificate)) << lines(other.lines);
    // The certificates came from this card.
    EXPECT_GE(count(counted->headers(), "00CB"), 4) << lines(counted->lines());
}

TEST(SharedCachePcscd, WarmListingOnlyForTheCardTheCacheWasFilledFor) {
    // Another process keeps the cache while the library processes come and go (the cache goes
    // with its last user); it runs no library, so a card change reaches no library either.
    chipcore::cache::SharedMemoryCache holder({kReader}, 0xFFFFFFFF);
    ASSERT_TRUE(holder.isValid());
    holder.removeAll(kReader);

    auto first = std::make_shared<Pkcs15TestCard>();
    auto counted = std::make_shared<CountingCard>(first);
    InReader a(counted);
    ASSERT_TRUE(a.inserted) << "is pcscd with vpcd running?";
    const Listing cold = listInAnotherProcess();
    ASSERT_EQ(cold.status, 0);
    const std::string firstCertificate = chipcore::core::hexToString(first->rsaCertificate());
    ASSERT_TRUE(cold.has(firstCertificate)) << lines(cold.lines);
    ASSERT_TRUE(cold.has("token Corvex Test Card")) << lines(cold.lines);
    Bytes certificate;
    ASSERT_EQ(holder.get(kReader, kCertificateKey, certificate), 0u) << "the cache is warm";

    // The same card, the cache warm: the same objects, for the proof that it is that card.
    counted->clearCounts();
    const Listing warm = listInAnotherProcess();
    ASSERT_EQ(warm.status, 0);
    EXPECT_EQ(warm.lines, cold.lines);
    const std::vector<std::string> sent = counted->headers();
    EXPECT_EQ(count(sent, "00B0"), 2) << lines(counted->lines())
                                      << "two READ BINARY: the serial number and the marker of the last update";
    EXPECT_EQ(count(sent, "FFCA"), 0) << lines(counted->lines()) << "the reader's answer of this insertion is known";
    // The IAS-ECC service of the card's row: the proof from EF D003 and the application's info
    // file, the applet probe and the PIN SDO states of each token (13 under the PKCS#15 service).
    EXPECT_LE(sent.size(), 17u) << lines(counted->lines());

    // Another card with the same ATR comes while no library runs: the cache still holds the first
    // card's files, and none of them is served for it.
    a.remove();
    ASSERT_EQ(holder.get(kReader, kCertificateKey, certificate), 0u);
    auto second = std::make_shared<Pkcs15TestCard>(Pkcs15TestCard::otherFixtures(), Bytes(),
                                                   Bytes{0x43, 0x56, 0x58, 0x00, 0x02});
    ASSERT_EQ(second->atr(), first->atr());
    auto counted2 = std::make_shared<CountingCard>(second);
    InReader b(counted2);
    ASSERT_TRUE(b.inserted);
    const Listing other = listInAnotherProcess();
    ASSERT_EQ(other.status, 0);
    EXPECT_TRUE(other.has(chipcore::core::hexToString(second->rsaCertificate()))) << lines(other.lines);
    EXPECT_TRUE(other.has(chipcore::core::hexToString(second->ecCertificate()))) << lines(other.lines);
    EXPECT_FALSE(other.has(firstCertificate)) << lines(other.lines);
    EXPECT_FALSE(other.has(chipcore::core::hexToString(first->ecCertificate()))) << lines(other.lines);
    EXPECT_NE(other.lines, cold.lines);
    // A new insertion: the reader is asked for a UID again; the card's files are read from it.
    EXPECT_GE(count(counted2->headers(), "FFCA"), 1) << lines(counted2->lines());
    EXPECT_GE(count(counted2->headers(), "00B0"), 10) << lines(counted2->lines());
    Bytes secondCertificate;
    ASSERT_EQ(holder.get(kReader, kCertificateKey, secondCertificate), 0u);
    EXPECT_EQ(secondCertificate, second->rsaCertificate());
    EXPECT_EQ(certificate, first->rsaCertificate());

    // And that card in turn lists warm with the same objects.
    counted2->clearCounts();
    const Listing again = listInAnotherProcess();
    ASSERT_EQ(again.status, 0);
    EXPECT_EQ(again.lines, other.lines);
    EXPECT_EQ(count(counted2->headers(), "00B0"), 2) << lines(counted2->lines());
}

// The card put back with the content it had before another process's write (the same card
// restored, or one whose content another computer put back: same ATR and number) while no
// library ran: the machine-wide record holds the files of the card after the write, and the
// card's marker of its last update tells that they are not this card's.
TEST(SharedCachePcscd, CardPutBackWithItsOlderContentIsReadAfresh) {
    chipcore::cache::SharedMemoryCache holder({kReader}, 0xFFFFFFFF);
    ASSERT_TRUE(holder.isValid());
    holder.removeAll(kReader);

    InReader a(std::make_shared<Pkcs15TestCard>());
    ASSERT_TRUE(a.inserted) << "is pcscd with vpcd running?";
    const Listing cold = listInAnotherProcess();
    ASSERT_EQ(cold.status, 0);
    ASSERT_TRUE(cold.has("EC certificate")) << lines(cold.lines);
    ASSERT_TRUE(cold.has("EC key")) << lines(cold.lines);
    // The EC certificate deleted with its key pair.
    const std::vector<std::string> answers = writeInAnotherProcess("destroyid 02\\n");
    ASSERT_EQ(answers, (std::vector<std::string>{"ready", "ok 3"})) << lines(answers);
    const Listing written = listInAnotherProcess();
    ASSERT_EQ(written.status, 0);
    ASSERT_FALSE(written.has("EC certificate")) << lines(written.lines);
    a.remove();

    InReader b(std::make_shared<Pkcs15TestCard>());
    ASSERT_TRUE(b.inserted);
    const Listing back = listInAnotherProcess();
    ASSERT_EQ(back.status, 0);
    EXPECT_EQ(back.lines, cold.lines) << lines(back.lines);
    // And warm again for the card as it is now.
    const Listing warm = listInAnotherProcess();
    ASSERT_EQ(warm.status, 0);
    EXPECT_EQ(warm.lines, cold.lines) << lines(warm.lines);
}
