// The bench of the token tests: the file-system card of the card bench in a reader of the
// scripted PC/SC service, library settings written as a configuration file, and tokens made by
// the factory or over a card service the test extends with the card information it needs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cardemu/FakePcsc.h"
#include "cardemu/FileSystemCard.h"
#include "chipcore/card/cardservice/CardService.h"
#include "chipcore/core/Conversions.h"
#include "chipcore/core/Time.h"
#include "chipcore/iso7816/SCardReader.h"
#include "core/TempDir.h"
#include "pkcs11/settings/ConfigurationLoader.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/settings/Pkcs11Settings.h"
#include "pkcs11/token/Token.h"
#include "tests/iso7816/HexBytes.h"

namespace tokentest {

using Bytes = std::vector<uint8_t>;
using chipcore::card::CardProfile;
using chipcore::card::CardService;
using chipcore::card::CardType;
using corvex::pkcs11::Token;
using hexbytes::bytes;
using hexbytes::hex;

inline const std::string kReader = "Bench Reader 0";
inline const Bytes kApplet = bytes("A0 00 00 00 01 02 03");

inline Bytes operator+(const Bytes& a, const Bytes& b) {
    Bytes out(a.size() + b.size());
    std::copy(a.begin(), a.end(), out.begin());
    std::copy(b.begin(), b.end(), out.begin() + static_cast<std::ptrdiff_t>(a.size()));
    return out;
}

inline std::string property(const std::string& name, const std::string& text) {
    return "<Property Name=\"" + name + "\">" + text + "</Property>";
}

inline std::string cardRow(const std::string& body) {
    return "<Class Type=\"SmartCard\" Version=\"1.0\">" + body + "</Class>";
}

inline std::string collection(const std::string& name, const std::string& items) {
    return "<Collection Name=\"" + name + "\">" + items + "</Collection>";
}

// The bench card is found by its applet.
inline std::string aidRecognition() {
    return collection("SmartCardsAidDB", cardRow(property("Applet", "iso7816") + property("Aid", "A0000000010203")));
}

inline std::unique_ptr<chipcore::crypto::SecureBuffer> secret(const std::string& text) {
    return std::make_unique<chipcore::crypto::SecureBuffer>(Bytes(text.begin(), text.end()));
}

// The PIN block of the generic credentials: the text in a 12-byte field padded with FF.
inline Bytes pinBlock(const std::string& pin) {
    Bytes b(pin.begin(), pin.end());
    b.resize(12, 0xFF);
    return b;
}

// The library settings of a configuration file in dir with these properties.
inline void librarySettings(const chipcore::test::TempDir& dir, const std::string& body) {
    chipcore::test::TempDir::write(dir.file("corvex.cfg"), "<Settings Type=\"Settings\" Version=\"1.0\">" +
                                                               property("LogLevel", "0") +
                                                               property("EnableVirtualSlot", "false") + body +
                                                               "</Settings>");
    corvex::pkcs11::gSettings = std::make_unique<corvex::pkcs11::Pkcs11Settings>(
        corvex::pkcs11::ConfigurationLoader::getInstance().loadConfiguration({dir.file("corvex.cfg")}));
}

struct Bench {
    chipcore::test::TempDir dir;
    cardemu::FakePcsc pcsc;
    std::shared_ptr<cardemu::FileSystemCard> card = std::make_shared<cardemu::FileSystemCard>();
    std::shared_ptr<chipcore::iso7816::SCardReader> reader;

    // The user PIN 1 ("1234", 3 tries) is reset by the administrator PIN 2 ("87654321", 5 tries).
    explicit Bench(const std::string& settingsBody = aidRecognition()) {
        settings(settingsBody);
        card->addDf({}, 0x5000, kApplet);
        card->addPin(0x01, pinBlock("1234"), 3, 0x02);
        card->addPin(0x02, pinBlock("87654321"), 5);
        pcsc.addReader(kReader);
        pcsc.insertCard(kReader, card);
        reader = std::make_shared<chipcore::iso7816::SCardReader>(kReader, nullptr);
        EXPECT_EQ(reader->connect(3, false), 0u);
    }
    ~Bench() { corvex::pkcs11::gSettings.reset(); }

    void settings(const std::string& body) { librarySettings(dir, body); }

    // The token the slot layer would get, initialised as the slot does.
    std::shared_ptr<Token> make(corvex::pkcs11::CtxManager* context = nullptr) {
        auto token = Token::create(reader, context);
        if (token) token->initialize();
        return token;
    }

    // A token over a service of the test's own class (constructed from the stack).
    template <class Service>
    std::shared_ptr<Token> makeWith(Service** out = nullptr, corvex::pkcs11::CtxManager* context = nullptr,
                                    uint8_t slotCredential = 0) {
        auto mgr = std::make_unique<corvex::pkcs11::SmApduStackMgr>(
            kReader, context, reader, std::make_unique<corvex::pkcs11::ApduLoggingLayer>(*reader, nullptr),
            CardType::Iso7816, CardProfile::Generic, false);
        auto service = std::make_unique<Service>(mgr->getStack());
        if (out) *out = service.get();
        auto token = std::make_shared<Token>(context, std::move(service), std::move(mgr), kReader, false);
        token->startAnalyseCardContent();
        token->setMainCredentialID(slotCredential);
        token->initialize();
        return token;
    }

    int sent() const { return pcsc.count(cardemu::FakePcsc::Transmit); }
};

// The base service over the bench card.
struct BaseService : CardService {
    explicit BaseService(chipcore::iso7816::ApduStack* stack)
        : CardService(stack, chipcore::iso7816::Aid(kApplet), chipcore::iso7816::Aid(), CardProfile::Generic) {}
};

// The base service with a card content: the user PIN 1, reset by the administrator PIN 2, in
// the content the PIN resets work on.
struct PinCardService : BaseService {
    using BaseService::BaseService;
    Status analyseCardContent() override {
        using Purpose = chipcore::datamodel::Credential::SecretPurpose;
        chipcore::datamodel::PinAttribute a;
        a.minSize = 4;
        a.maxSize = 12;
        a.reservedSize = 12;
        a.format = chipcore::datamodel::PinFormat::AsciiNumeric;
        a.padded = true;
        a.paddingChar = 0xFF;
        a.initialized = true;
        a.lastUpdate = chipcore::core::Time::toLocalTime(chipcore::core::Time::now());
        auto card = std::make_unique<chipcore::datamodel::SmartCard>("Bench");
        auto user = std::make_unique<chipcore::datamodel::PasswordCredential>(Purpose::UserPin, 1, 1, "User PIN", true, a);
        user->addUnblockCredentialID(2);
        card->addCredential(std::move(user));
        card->addCredential(
            std::make_unique<chipcore::datamodel::PasswordCredential>(Purpose::Administrator, 2, 2, "Admin PIN", true, a));
        card->addApplication(std::make_unique<chipcore::datamodel::Application>("App", kApplet), true);
        addCredentials(*card, a);
        setCardContent(std::move(card));
        return kOk;
    }
    // Further credentials of a test's content, with the PIN attributes of the two.
    virtual void addCredentials(chipcore::datamodel::SmartCard&, const chipcore::datamodel::PinAttribute&) {}
};

}  // namespace tokentest
