// The e-Badge service over the bench's e-Badge card in process: the named factory, the card
// model (credentials, containers as opaque objects with their labels, object identifiers and
// user consent) as a golden export, the profile's rules on a card without PIN management
// record and over the contactless interface, and an analysis whose reads fail.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "card-piv/PivBench.h"
#include "cardemu/FakePcsc.h"
#include "chipcore/card/cardservice/CardService.h"
#include "chipcore/card/ebadge/EBadgeProfile.h"
#include "chipcore/card/ebadge/EBadgeService.h"
#include "chipcore/card/piv/PivTables.h"
#include <openssl/objects.h>

using cardemu::IsoCard;
using cardemu::PivTestCard;
using chipcore::card::CardProfile;
using chipcore::card::CardService;
using chipcore::ebadge::eBadgeService;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr const char* kReader = "e-Badge Reader 00 00";

// One card in one reader with a service on top. The application is already selected, but the
// analysis is left to the tests, since some change the card around it. The fake PC/SC layer is
// declared first, so it is destroyed last, after the objects that use it.
struct Bench {
    explicit Bench(std::function<void(PivTestCard&)> prepare = {}) {
        fake.addReader(kReader);
        card = std::make_shared<PivTestCard>(IsoCard::Protocol::T1, PivTestCard::Flavour::EBadge);
        // Runs before the card is inserted, so the service meets the card in its prepared state
        // from the first command on.
        if (prepare) prepare(*card);
        fake.insertCard(kReader, card);
        reader = std::make_unique<pivbench::Reader>(kReader);
        service = CardService::createPivBadgeCardService(reader->reader.get(),
                                                         chipcore::iso7816::Aid(chipcore::piv::EBADGE_DEFAULT_AID),
                                                         chipcore::iso7816::Aid(), CardProfile::Generic);
        // A second view of the object that service owns. It must not be deleted and is valid only
        // as long as service is.
        badge = dynamic_cast<eBadgeService*>(service.get());
        EXPECT_NE(badge, nullptr);
        if (badge) {
            EXPECT_EQ(badge->selecteBadgeApplication(), 0u);
        }
    }
    ~Bench() {
        // The service was built on a raw pointer to the reader, so it has to go first.
        service.reset();
        reader.reset();
    }
    cardemu::FakePcsc fake;
    std::shared_ptr<PivTestCard> card;
    std::unique_ptr<pivbench::Reader> reader;
    std::unique_ptr<chipcore::card::CardServiceInterface> service;
    eBadgeService* badge = nullptr;
};

// Returns the stored text for the caller to compare. With the update variable set, the file is
// written first and then read back; the temporary stream closes at the end of its statement, so
// the text is complete on disk by then. A missing file gives an empty string, which fails the
// comparison.
std::string golden(const std::string& name, const std::string& actual) {
    const std::string path = std::string(CORVEX_EBADGE_GOLDEN) + "/" + name + ".json";
    if (std::getenv("CORVEX_UPDATE_GOLDEN")) std::ofstream(path) << actual;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The credentials' time of last change is the time of the analysis.
std::string normalised(const std::string& json) {
    // Matches up to the first closing brace, so it relies on the lastUpdate object holding no
    // nested object.
    static const std::regex lastUpdate("\"lastUpdate\": \\{[^}]*\\}");
    return std::regex_replace(json, lastUpdate, "\"lastUpdate\": {}");
}

// One "identifier:label:card reference" text per credential, in the order of the model, for
// example "2:Admin SOKEY:9B" with the reference in hex. Needs a successful analysis first, since
// it takes the first application without a check.
std::vector<std::string> credentials(chipcore::card::CardServiceInterface& service) {
    std::vector<std::string> out;
    for (const auto& c : service.getCardObjects()->getApplications().front()->getCredentials()) {
        char b[8];
        std::snprintf(b, sizeof b, "%02X", c->getCardCredentialID());
        out.push_back(std::to_string(c->getCredentialID()) + ":" + c->getLabel() + ":" + b);
    }
    return out;
}

// The DER of a dotted object identifier, by OpenSSL.
Bytes der(const char* dotted) {
    // The 1 allows the dotted form only, so a name from OpenSSL's table is not accepted.
    ASN1_OBJECT* object = OBJ_txt2obj(dotted, 1);
    if (!object) return {};
    unsigned char* out = nullptr;
    // With a null output pointer OpenSSL allocates the buffer itself, and it has to be released
    // with OPENSSL_free.
    const int n = i2d_ASN1_OBJECT(object, &out);
    // A failed encoding gives a negative length, which is raised to 0 and yields an empty result.
    Bytes bytes(out, out + std::max(n, 0));
    OPENSSL_free(out);
    ASN1_OBJECT_free(object);
    return bytes;
}

}  // namespace

TEST(EBadgeService, OnlyTheNamedFactoryMakesIt) {
    cardemu::FakePcsc fake;
    fake.addReader(kReader);
    fake.insertCard(kReader, std::make_shared<PivTestCard>(IsoCard::Protocol::T1, PivTestCard::Flavour::EBadge));
    pivbench::Reader reader(kReader);
    const chipcore::iso7816::Aid aid(chipcore::piv::EBADGE_DEFAULT_AID);
    // Even the EBadge profile does not make the general factory return an eBadgeService; the
    // choice of factory decides. The profile must not matter to the named factory either, and its
    // service still reports the PIV card type.
    for (CardProfile profile : {CardProfile::Generic, CardProfile::KweOrlan, CardProfile::EBadge}) {
        auto piv = CardService::create(reader.reader.get(), aid, {}, chipcore::card::CardType::Piv, profile);
        EXPECT_EQ(dynamic_cast<eBadgeService*>(piv.get()), nullptr);
        auto badge = CardService::createPivBadgeCardService(reader.reader.get(), aid, {}, profile);
        ASSERT_NE(dynamic_cast<eBadgeService*>(badge.get()), nullptr);
        EXPECT_EQ(badge->getCardType(), chipcore::card::CardType::Piv);
    }
}

TEST(EBadgeService, ContentModel) {
    Bench b;
    ASSERT_EQ(b.service->analyseCardContent(), 0u);
    auto* content = b.service->getCardObjects();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->getLabel(), "e-Badge");
    ASSERT_EQ(content->getApplications().size(), 1u);
    auto& application = *content->getApplications().front();
    EXPECT_EQ(application.getName(), "e-Badge");
    EXPECT_TRUE(application.getPrivateKeys().empty());
    EXPECT_TRUE(application.getCertificates().empty());
    // Global PIN primary: PIN 00 and SO PIN 02, the card-management key, no PUK.
    EXPECT_EQ(credentials(*b.service), (std::vector<std::string>{"1:PIN:00", "2:Admin SOKEY:9B", "4:SO PIN:02"}));

    // The label counts from 0xE0 in decimal, so 0xEF is #15, while the last arc of the object
    // identifier is the whole id, 239 for 0xEF. Consent and privacy are separate: 0xEF is private
    // and asks for no consent.
    struct Row {
        uint16_t id;
        const char* label;
        const char* oid;
        int consent;
        bool priv;
    };
    const Row rows[] = {
        {0xE0, "e-Badges #00", "1.3.6.1.4.1.64999.7.2.20.224", 0, false},
        {0xE2, "e-Badges #02", "1.3.6.1.4.1.64999.7.2.20.226", 1, true},
        {0xE3, "e-Badges #03", "1.3.6.1.4.1.64999.7.2.20.227", 4, true},
        {0xEF, "e-Badges #15", "1.3.6.1.4.1.64999.7.2.20.239", 0, true},
    };
    const auto& objects = application.getOpaqueDataObjects();
    ASSERT_EQ(objects.size(), 16u);
    for (const Row& r : rows) {
        auto it = std::find_if(objects.begin(), objects.end(), [&](const auto& o) { return o->getPath().id == r.id; });
        // Must stop the test here, because the lines below dereference the iterator.
        ASSERT_NE(it, objects.end()) << r.label;
        EXPECT_EQ((*it)->getLabel(), r.label);
        EXPECT_EQ((*it)->getApplicationOID(), der(r.oid)) << r.label;
        EXPECT_EQ((*it)->getUserConsent(), r.consent) << r.label;
        EXPECT_EQ((*it)->isPrivate(), r.priv) << r.label;
        EXPECT_EQ((*it)->getApplication(), "e-Badge");
    }

    std::string json;
    b.service->exportProfile(chipcore::card::CardServiceInterface::ProfileInfo::Content, json);
    // Normalised before the golden file is read or updated, so the stored file holds no time of a
    // particular run.
    json = normalised(json);
    EXPECT_EQ(json, golden("ebadge", json));
}

TEST(EBadgeService, ContactlessCodesOverTheContactlessInterface) {
    Bench b;
    ASSERT_EQ(b.service->analyseCardContent(), 0u);
    auto* piv = dynamic_cast<chipcore::piv::PivService*>(b.service.get());
    ASSERT_NE(piv, nullptr);
    struct Row {
        uint16_t id;
        bool contactless;
        bool priv;
        int consent;
    };
    // E3: PIN before each use and update on contact (consent 4); never on the contactless side.
    for (const Row& r : {Row{0xE3, false, true, 4}, Row{0xE3, true, false, 0}, Row{0xE1, false, true, 0},
                         Row{0xE1, true, false, 0}}) {
        // Builds a second model from the same service with the interface given as a flag, so the
        // contactless rules can be checked without a contactless reader. The model held by the
        // service is not the one examined here.
        auto card = chipcore::ebadge::eBadgeProfile::create(*piv, b.service->getSettings(), r.contactless);
        ASSERT_TRUE(card);
        const auto& objects = card->getApplications().front()->getOpaqueDataObjects();
        auto it = std::find_if(objects.begin(), objects.end(), [&](const auto& o) { return o->getPath().id == r.id; });
        ASSERT_NE(it, objects.end());
        EXPECT_EQ((*it)->isPrivate(), r.priv) << r.id << " contactless " << r.contactless;
        EXPECT_EQ((*it)->getUserConsent(), r.consent) << r.id << " contactless " << r.contactless;
    }
}

TEST(EBadgeService, LabelsOfContainers) {
    EXPECT_EQ(chipcore::ebadge::containerLabel(0xE3), "e-Badges #03");
    EXPECT_EQ(chipcore::ebadge::containerOid(0xE3), "1.3.6.1.4.1.64999.7.2.20.227");
    // Outside the e-Badge range the label shows the full tag in hex, and the last arc of the
    // identifier is the same tag in decimal: 0x5FFF00 is 6291200.
    EXPECT_EQ(chipcore::ebadge::containerLabel(0x5FFF00), "e-Badges #5FFF00");
    EXPECT_EQ(chipcore::ebadge::containerOid(0x5FFF00), "1.3.6.1.4.1.64999.7.2.20.6291200");
    // A container of the PIV table keeps its name and identifier.
    const auto& chuid = chipcore::piv::pivContainerMap.at(0x3000);
    EXPECT_EQ(chipcore::ebadge::containerLabel(static_cast<uint32_t>(chuid.tag)), chuid.name);
    EXPECT_EQ(chipcore::ebadge::containerOid(static_cast<uint32_t>(chuid.tag)), chuid.oid);
}

TEST(EBadgeService, CardWithoutPinManagementOrKeys) {
    // Taken away before the card is inserted, so the analysis never sees these two objects.
    Bench b([](PivTestCard& card) {
        card.removeObject(0x3FF3);
        card.removeObject(0x3FF7);
    });
    ASSERT_EQ(b.service->analyseCardContent(), 0u);
    // Without the record: application PIN 80 and SO PIN 82 of 8 bytes; no key, no Admin SOKEY.
    EXPECT_EQ(credentials(*b.service), (std::vector<std::string>{"1:PIN:80", "4:SO PIN:82"}));
    const auto& list = b.service->getCardObjects()->getApplications().front()->getCredentials();
    // The SO PIN is the last credential, as the list compared above shows. The cast gives access
    // to the length limits, which belong to the password type.
    const auto* so = dynamic_cast<const chipcore::datamodel::PasswordCredential*>(list.back().get());
    ASSERT_NE(so, nullptr);
    // Equal limits mean a fixed length of 8.
    EXPECT_EQ(so->getPinAttribut().minSize, 8u);
    EXPECT_EQ(so->getPinAttribut().maxSize, 8u);
    EXPECT_FALSE(so->useRequiredSM());
}

TEST(EBadgeService, FailedReadsKeepThePreviousContent) {
    Bench b;
    ASSERT_EQ(b.service->analyseCardContent(), 0u);
    auto* before = b.service->getCardObjects();
    // Removed after a good analysis, so there is earlier content that the failing one could
    // damage.
    b.card->removeObject(0x3FF6);
    EXPECT_EQ(b.service->analyseCardContent(), chipcore::card::CardServiceInterface::kNotFound);
    // Compares the pointers: the failed analysis must leave the very same object in place, so that
    // pointers callers took from it stay usable.
    EXPECT_EQ(b.service->getCardObjects(), before);
    // The first object stays removed, so this analysis runs with both missing and must still end
    // in the same status and content.
    b.card->removeObject(0x7E);
    EXPECT_EQ(b.service->analyseCardContent(), chipcore::card::CardServiceInterface::kNotFound);
    EXPECT_EQ(b.service->getCardObjects(), before);
}
