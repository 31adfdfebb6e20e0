// The card service: status conversion, mechanism families, the factory, and the base content.
#include <gtest/gtest.h>

#include "CardBench.h"
#include "chipcore/card/ferro/FerroService.h"
#include "chipcore/card/iasecc/IasService.h"
#include "chipcore/card/piv/PivService.h"
#include "chipcore/card/pkcs15service/PKCS15Service.h"
#include "chipcore/card/veritra/VeritraService.h"

using namespace cardtest;
using chipcore::card::CardService;
using chipcore::card::CardType;
using chipcore::datamodel::Application;
using chipcore::datamodel::CryptoMechanism;
using chipcore::datamodel::PasswordCredential;
using chipcore::datamodel::SmartCard;
using Purpose = chipcore::datamodel::Credential::SecretPurpose;

// Card codes and service codes use the same number range with different meanings, so a status may
// be converted only once: 0xA0020008 becomes 0xA0020006, and converting that again gives
// 0xA0020000. The mapping cannot be reversed either, since 0xA002000B and 0xA002000C both become
// 0xA002000A. The last rows show that codes from other ranges end as the general 0xA0020000.
TEST(CardService, ConvertStatus) {
    // Conversion needs no card, so the service is built with a null stack.
    CardService service(nullptr, {}, {}, chipcore::card::CardProfile::Generic);
    const struct {
        uint32_t card;
        uint32_t service;
    } cases[] = {
        {0, 0},
        {0xA0020000, 0xA0020000},
        {0xA0020001, 0xA0020001},
        {0xA0020004, 0xA0020004},
        {0xA0020005, 0xA0020000},
        {0xA0020006, 0xA0020000},
        {0xA0020007, 0xA0020005},
        {0xA0020008, 0xA0020006},
        {0xA0020009, 0xA0020007},
        {0xA002000A, 0xA0020009},
        {0xA002000B, 0xA002000A},
        {0xA002000C, 0xA002000A},
        {0xA002000D, 0xA002000B},
        {0xA002000E, 0xA002000C},
        {0xA002000F, 0xA002000F},
        {0xA0020011, 0xA0020011},
        {0xA0020013, 0xA0020013},
        {0xA0020014, 0xA0020000},
        {0xA0020016, 0xA0020000},
        {0xA0020017, 0xA0020015},
        {0xA0026A87, 0xA0020000},
        {0x1234, 0xA0020000},
        {0x80100068, 0xA0020000},
    };
    for (const auto& c : cases) EXPECT_EQ(service.convertStatus(c.card), c.service) << std::hex << c.card;
}

// The values lie on both sides of the range ends: 0x47 is accepted and 0x48 refused, 0x67 and 0x68
// likewise, and 0x80000004 and 0x80000005 at the top. Widening a range in the code means moving
// these pairs.
TEST(CardService, MechanismFamilies) {
    using chipcore::card::isEccCryptoMechanism;
    using chipcore::card::isEcdsaCryptoMechanism;
    using chipcore::card::isRsaCryptoMechanism;
    // The cast lets the test pass numbers whether or not the enumeration has a name for them.
    const auto m = [](uint32_t v) { return static_cast<CryptoMechanism>(v); };
    for (uint32_t v : {0x1u, 0x3u, 0x9u, 0xDu, 0xEu, 0x40u, 0x47u, 0x60u, 0x67u, 0x80000001u, 0x80000004u})
        EXPECT_TRUE(isRsaCryptoMechanism(m(v))) << std::hex << v;
    for (uint32_t v : {0x0u, 0x2u, 0xAu, 0xCu, 0xFu, 0x48u, 0x68u, 0x1041u, 0x80000005u})
        EXPECT_FALSE(isRsaCryptoMechanism(m(v))) << std::hex << v;
    EXPECT_TRUE(isEccCryptoMechanism(m(0x1041)));
    EXPECT_TRUE(isEccCryptoMechanism(m(0x1046)));
    // The ECC family ends at 0x1046 while the ECDSA family runs on to 0x104A. 0x1047 is thus ECDSA
    // but not ECC, and a caller must not take one answer for the other.
    EXPECT_FALSE(isEccCryptoMechanism(m(0x1047)));
    EXPECT_TRUE(isEcdsaCryptoMechanism(m(0x1047)));
    EXPECT_TRUE(isEcdsaCryptoMechanism(m(0x104A)));
    EXPECT_FALSE(isEcdsaCryptoMechanism(m(0x104B)));
    EXPECT_FALSE(isEcdsaCryptoMechanism(m(0x1040)));
}

TEST(CardService, FactoryAndConstruction) {
    cardemu::ScriptedCard scripted;
    cardemu::CardStack stack(scripted);
    const chipcore::iso7816::Aid applet(bytes("A0 00 00 00 01"));
    const chipcore::iso7816::Aid application(bytes("A0 00 00 00 02"));
    // Every family gets its own service: the IAS-ECC types (2 and 5) the IAS-ECC service, whose
    // card type is 2, the maker's line (3), PIV (4, whose edition, unknown from an answer to reset
    // without historical bytes, gives the NPIVP profile), the combined ICAO card (6), the notary
    // card (7) and LDS (8) theirs; the plain ISO card and unknown types the base, card type 0.
    for (uint32_t t : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 0xFFFFFFFFu}) {
        // Each type is asked for with the EBadge profile, so the profile check below shows which
        // service keeps the caller's choice and which sets its own.
        auto service = CardService::create(&stack, applet, application, static_cast<CardType>(t),
                                           chipcore::card::CardProfile::EBadge);
        ASSERT_NE(service, nullptr);
        EXPECT_NE(dynamic_cast<CardService*>(service.get()), nullptr);
        const bool pkcs15 = t == 2 || t == 3 || t == 5 || t == 6 || t == 7;
        // The dynamic casts check the class actually built, which the card type alone would not
        // show: types 2 and 5 report the same type.
        EXPECT_EQ(dynamic_cast<chipcore::card::PKCS15Service*>(service.get()) != nullptr, pkcs15) << t;
        // The families report their own type (5 that of IAS-ECC); the lds service keeps its own
        // identifiers whatever it is given.
        const CardType family = t == 5 ? CardType::Ias
                                : (t >= 2 && t <= 8) ? static_cast<CardType>(t)
                                                     : CardType::None;
        EXPECT_EQ(service->getCardType(), family) << t;
        // The notary service is one of the IAS-ECC family.
        EXPECT_EQ(dynamic_cast<chipcore::ias::IasService*>(service.get()) != nullptr, t == 2 || t == 5 || t == 7) << t;
        EXPECT_EQ(dynamic_cast<chipcore::veritra::VeritraService*>(service.get()) != nullptr, t == 3) << t;
        EXPECT_EQ(dynamic_cast<chipcore::piv::PivService*>(service.get()) != nullptr, t == 4) << t;
        EXPECT_EQ(dynamic_cast<chipcore::ferro::FerroService*>(service.get()) != nullptr, t == 7) << t;
        EXPECT_EQ(service->getCardProfile(),
                  t == 4 ? chipcore::card::CardProfile::Npivp : chipcore::card::CardProfile::EBadge);
        if (t != 8) {
            EXPECT_EQ(service->getAppletAid().data(), applet.data());
            EXPECT_EQ(service->getApplicationAid().data(), application.data());
        }
        // Construction loads nothing. Content, credentials and mechanisms stay empty until
        // analyseCardContent or setCardContent is called.
        EXPECT_EQ(service->getCardObjects(), nullptr);
        EXPECT_TRUE(service->getCredentials().empty());
        EXPECT_TRUE(service->getCryptoMechanisms().empty());
        EXPECT_EQ(service->getSettings().pinHistorySize, 3u);
        EXPECT_FALSE(service->getSettings().displayPivSecretKeys);
    }
    CardService service(&stack, applet, application, chipcore::card::CardProfile::Generic);
    chipcore::card::Settings settings;
    settings.ignoreAttestationKey = true;
    settings.pinHistorySize = 5;
    service.setSettings(settings);
    EXPECT_TRUE(service.getSettings().ignoreAttestationKey);
    EXPECT_EQ(service.getSettings().pinHistorySize, 5u);
    // Holds for all services made in the loop as well as for the last one, as they share the
    // stack: neither creating a service nor changing its settings talks to the card.
    EXPECT_TRUE(scripted.received().empty());
}

TEST(CardService, GenericContent) {
    ServiceBench b;
    ASSERT_EQ(b.service.analyseCardContent(), 0u);
    // The generic analysis fills the two maps but makes no card model, so callers must expect a
    // null pointer here even after success.
    EXPECT_EQ(b.service.getCardObjects(), nullptr);
    // A reference to the service's own map, not a copy, so the checks after the second run see its
    // current state.
    auto& credentials = b.service.getCredentials();
    ASSERT_EQ(credentials.size(), 2u);
    EXPECT_EQ(credentials.at(1)->getLabel(), "User PIN");
    EXPECT_EQ(credentials.at(1)->getSecretPurpose(), Purpose::UserPin);
    EXPECT_EQ(credentials.at(1)->getCardCredentialID(), 1);
    EXPECT_TRUE(credentials.at(1)->isLocal());
    EXPECT_EQ(credentials.at(2)->getLabel(), "Admin PIN");
    EXPECT_EQ(credentials.at(2)->getSecretPurpose(), Purpose::Administrator);
    const auto* pin = dynamic_cast<PasswordCredential*>(credentials.at(1).get());
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->minSize(), 4);
    EXPECT_EQ(pin->maxSize(), 12);
    EXPECT_EQ(pin->reservedSize(), 12);
    EXPECT_TRUE(pin->isInitialized());
    auto& mechanisms = b.service.getCryptoMechanisms();
    // The base offers one RSA and one ECDSA mechanism, with sizes in bits. The ECDSA limits 384
    // and 521 let in P-384 and P-521 but not P-256.
    ASSERT_EQ(mechanisms.size(), 2u);
    EXPECT_EQ(mechanisms.at(CryptoMechanism::RsaX509).minKeySize, 1024u);
    EXPECT_EQ(mechanisms.at(CryptoMechanism::RsaX509).maxKeySize, 2048u);
    EXPECT_EQ(mechanisms.at(CryptoMechanism::RsaX509).mechanismCapabilities.size(), 4u);
    EXPECT_EQ(mechanisms.at(CryptoMechanism::Ecdsa).minKeySize, 384u);
    EXPECT_EQ(mechanisms.at(CryptoMechanism::Ecdsa).maxKeySize, 521u);
    EXPECT_EQ(mechanisms.at(CryptoMechanism::Ecdsa).mechanismCapabilities.size(), 2u);

    // A second run finds its entries and keeps them.
    chipcore::datamodel::Credential* first = credentials.at(1).get();
    credentials.at(2)->label("changed");
    ASSERT_EQ(b.service.analyseCardContent(), 0u);
    EXPECT_EQ(credentials.at(1).get(), first);
    EXPECT_EQ(credentials.at(2)->getLabel(), "changed");
    // Both runs got by without a single command, so the generic entries are fixed values and not
    // read from the card.
    EXPECT_TRUE(b.stack.sent.empty());

    // The name is the applet identifier as upper-case hex without separators; an empty identifier
    // gives an empty name.
    EXPECT_EQ(b.service.getApplicationName(), "A0000000010203");
    CardService unnamed(nullptr, {}, {}, chipcore::card::CardProfile::Generic);
    EXPECT_EQ(unnamed.getApplicationName(), "");
    EXPECT_EQ(b.service.cleanCardContent(), 0xA0020011u);
}

namespace {

// The same number is passed for both identifier arguments, so the number a test looks up in the
// map is also the one the card would be given.
std::unique_ptr<PasswordCredential> pinCredential(uint8_t id, const std::string& label) {
    chipcore::datamodel::PinAttribute a;
    a.minSize = 4;
    a.maxSize = 8;
    return std::make_unique<PasswordCredential>(Purpose::UserPin, id, id, label, false, a);
}

// Builds a model with deliberate clashes: credential 1 exists on the card and in the first
// application, and RsaPkcs is in both applications with different smallest sizes. The read-only
// application comes first, so that the current and the generic application are two different ones.
std::unique_ptr<SmartCard> twoApplications() {
    auto model = std::make_unique<SmartCard>("model");
    model->addCredential(pinCredential(1, "card PIN"));
    auto readOnly = std::make_unique<Application>("read only", bytes("A0 00 00 00 01"));
    readOnly->setReadOnly(true);
    readOnly->addCredential(pinCredential(1, "application PIN"));
    readOnly->addCredential(pinCredential(3, "signature PIN"));
    chipcore::datamodel::CryptoMechanismProperty p;
    p.minKeySize = 2048;
    p.maxKeySize = 4096;
    readOnly->addMechanism(CryptoMechanism::RsaPkcs, p);
    auto writable = std::make_unique<Application>("writable", bytes("A0 00 00 00 02"));
    // The property is reused with a new minimum, and its maximum stays 4096. InstalledModel
    // expects 2048 for the first application, so the entry added earlier must have kept its own
    // values.
    p.minKeySize = 1024;
    writable->addMechanism(CryptoMechanism::RsaPkcs, p);
    writable->addMechanism(CryptoMechanism::Ecdsa, p);
    model->addApplication(std::move(readOnly), false);
    model->addApplication(std::move(writable), false);
    return model;
}

}  // namespace

TEST(CardService, InstalledModel) {
    ServiceBench b;
    // Puts the generic entries in first, so that the test can see them disappear when a model is
    // installed.
    b.service.analyseCardContent();
    b.service.setCardContent(twoApplications());
    ASSERT_NE(b.service.getCardObjects(), nullptr);
    auto& credentials = b.service.getCredentials();
    // Three credentials with two numbers make two entries. For number 1 the card's own credential
    // wins over the application's, as the label below shows.
    ASSERT_EQ(credentials.size(), 2u);  // the generic ones are gone
    EXPECT_EQ(credentials.at(1)->getLabel(), "card PIN");
    EXPECT_EQ(credentials.at(3)->getLabel(), "signature PIN");
    auto& mechanisms = b.service.getCryptoMechanisms();
    // Three mechanism entries merge into two, RsaPkcs and Ecdsa.
    ASSERT_EQ(mechanisms.size(), 2u);
    EXPECT_EQ(mechanisms.at(CryptoMechanism::RsaPkcs).minKeySize, 2048u);  // the first application's

    Application* current = b.service.getCurrentApplication();
    Application* generic = b.service.getGenericApplication();
    ASSERT_NE(current, nullptr);
    ASSERT_NE(generic, nullptr);
    // The current application is the first in the model, read-only or not. The generic one is the
    // first that can be written to, so here it is the second.
    EXPECT_EQ(current->getName(), "read only");
    EXPECT_EQ(generic->getName(), "writable");
    Bytes aid;
    EXPECT_TRUE(b.service.getGenericApplicationAid(aid));
    EXPECT_EQ(aid, bytes("A0 00 00 00 02"));
    chipcore::datamodel::CardPath path;
    path.id = 7;
    EXPECT_TRUE(b.service.getGenericApplicationPath(path));
    // The path is rebuilt and not just extended: its directory becomes the generic application,
    // and the 7 set before the call is cleared to 0.
    EXPECT_EQ(path.adfList.front(), bytes("A0 00 00 00 02"));
    EXPECT_EQ(path.id, 0);

    bool isCurrent = false;
    // The flag tells whether the returned application is the current one, so it is set to false
    // here as well as to true further down.
    EXPECT_EQ(b.service.getApplication(bytes("A0 00 00 00 02"), isCurrent), generic);
    EXPECT_FALSE(isCurrent);
    EXPECT_EQ(b.service.getApplication(bytes("A0 00 00 00 01"), isCurrent), current);
    EXPECT_TRUE(isCurrent);
    // Reset first, so that the true below must come from the next call.
    isCurrent = false;
    // An identifier that matches nothing gives the current application and not null, and so does
    // an empty one. A caller who needs an exact match has to compare the identifier itself.
    EXPECT_EQ(b.service.getApplication(bytes("A0 00 00 00 09"), isCurrent), current);
    EXPECT_TRUE(isCurrent);
    EXPECT_EQ(b.service.getApplication({}, isCurrent), current);

    // Installed once, the content stays.
    EXPECT_EQ(b.service.analyseCardContent(), 0u);
    // With a model installed, the analysis adds no generic entries to the map; otherwise number 2
    // would be back and the size would be 3.
    EXPECT_EQ(credentials.size(), 2u);
    EXPECT_EQ(b.service.cleanCardContent(), 0xA0020011u);
    EXPECT_EQ(b.service.getGenericApplication(), generic);
    // Another model replaces this one and its maps.
    b.service.setCardContent(std::make_unique<SmartCard>("empty"));
    // The two references still refer to the service's maps, now empty, and no generic entries fill
    // the gap. The pointers current and generic belonged to the replaced model and must not be
    // used from here on.
    EXPECT_TRUE(credentials.empty());
    EXPECT_TRUE(mechanisms.empty());
    EXPECT_EQ(b.service.getCurrentApplication(), nullptr);
}

TEST(CardService, NoContent) {
    CardService service(nullptr, {}, {}, chipcore::card::CardProfile::Generic);
    // The outputs start with contents, so the checks can tell a call that clears them on failure
    // from one that leaves them untouched.
    Bytes aid = {1};
    chipcore::datamodel::CardPath path;
    path.adfList.push_back({1, 2});
    path.id = 3;
    EXPECT_EQ(service.getCurrentApplication(), nullptr);
    EXPECT_EQ(service.getGenericApplication(), nullptr);
    EXPECT_FALSE(service.getGenericApplicationAid(aid));
    EXPECT_TRUE(aid.empty());
    EXPECT_FALSE(service.getGenericApplicationPath(path));
    EXPECT_TRUE(path.adfList.empty());
    EXPECT_EQ(path.id, 0);
    bool current = false;
    // Without a model there is no current application to fall back on, so here the result is null.
    EXPECT_EQ(service.getApplication(bytes("A0"), current), nullptr);
}
