// The PIV service over the bench's PIV card in process: the card model of each edition (its
// credentials, keys, certificates and data objects, and a golden export of the whole model),
// certificates in plain, zlib and gzip containers and a container that does not decode, the
// card's identity, and the service without a card.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "card-piv/PivBench.h"
#include "cardemu/FakePcsc.h"
#include "chipcore/card/piv/PivService.h"
#include "chipcore/card/piv/PivTables.h"
#include "tests/iso7816/HexBytes.h"
#include "chipcore/core/GZip.h"
#include "chipcore/core/Logger.h"

using cardemu::IsoCard;
using cardemu::PivTestCard;
using chipcore::card::CardProfile;
using chipcore::piv::PivService;
using Flavour = PivTestCard::Flavour;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr const char* kReader = "PIV Service Reader 00 00";

struct Bench {
    explicit Bench(Flavour flavour, std::function<void(PivTestCard&)> prepare = {},
                   std::function<void(chipcore::card::Settings&)> configure = {}, const PivTestCard::Shape& shape = {},
                   IsoCard::Protocol protocol = IsoCard::Protocol::T1) {
        fake.addReader(kReader);
        card = std::make_shared<PivTestCard>(protocol, flavour, shape);
        if (prepare) prepare(*card);
        fake.insertCard(kReader, card);
        reader = std::make_unique<pivbench::Reader>(kReader);
        service = std::make_unique<PivService>(reader->reader.get(), chipcore::iso7816::Aid(chipcore::piv::PIV_DEFAULT_AID),
                                               chipcore::iso7816::Aid(), CardProfile::Generic);
        chipcore::card::Settings settings;
        settings.displayPivDataObjects = true;
        if (configure) configure(settings);
        service->setSettings(settings);
        EXPECT_EQ(service->selectPivApplication(), 0u);
    }
    ~Bench() {
        service.reset();
        reader.reset();
    }
    cardemu::FakePcsc fake;
    std::shared_ptr<PivTestCard> card;
    std::unique_ptr<pivbench::Reader> reader;
    std::unique_ptr<PivService> service;
};

// Analyses the card's content with a logger of warnings and gives what it logged; false when
// the analysis failed.
bool analyseLogged(Bench& b, std::string& logged) {
    char dir[] = "piv-log-XXXXXX";
    if (mkdtemp(dir) == nullptr) return false;
    bool analysed = false;
    {
        chipcore::core::Logger log(dir, "test", chipcore::core::Logger::Warning);
        chipcore::card::Settings settings = b.service->getSettings();
        settings.logger = &log;
        b.service->setSettings(settings);
        analysed = b.service->analyseCardContent() == 0;
        settings.logger = nullptr;
        b.service->setSettings(settings);
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path());
        logged.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove_all(dir);
    return analysed;
}

std::string hexId(const Bytes& id) {
    std::string s;
    char b[3];
    for (uint8_t v : id) {
        std::snprintf(b, sizeof b, "%02x", v);
        s += b;
    }
    return s;
}

// The model in short: credentials "id:label:reference", private keys "id:type:operations",
// certificates by identifier, data objects by container.
struct Summary {
    std::string label;
    std::vector<std::string> credentials, keys, certificates, data;
};

Summary summarise(PivService& service) {
    Summary s;
    auto* content = service.getCardObjects();
    if (!content) return s;
    s.label = content->getLabel();
    auto& application = *content->getApplications().front();
    for (const auto& c : application.getCredentials()) {
        char b[8];
        std::snprintf(b, sizeof b, "%02X", c->getCardCredentialID());
        s.credentials.push_back(std::to_string(c->getCredentialID()) + ":" + c->getLabel() + ":" + b);
    }
    for (const auto& k : application.getPrivateKeys()) {
        char b[8];
        std::snprintf(b, sizeof b, "%03lX", k->getKeyOperations().to_ulong());
        s.keys.push_back(hexId(k->getId()) + ":" + (k->keyType() == chipcore::datamodel::KeyType::Rsa ? "RSA" : "EC") +
                         ":" + b);
    }
    for (const auto& c : application.getCertificates()) s.certificates.push_back(hexId(c->getId()));
    for (const auto& d : application.getOpaqueDataObjects()) {
        char b[8];
        std::snprintf(b, sizeof b, "%04X", d->getPath().id);
        s.data.push_back(b);
    }
    return s;
}

std::string normalised(std::string json) {
    // The credentials' time of last change is the time of the analysis.
    // The certificates' bytes are checked against the fixtures elsewhere: their count stands for
    // them here.
    static const std::regex lastUpdate("\"lastUpdate\": \\{[^}]*\\}");
    std::string out = std::regex_replace(json, lastUpdate, "\"lastUpdate\": {}");
    const std::string open = "\"value\": [";
    std::string counted;
    std::size_t at = 0;
    for (std::size_t p; (p = out.find(open, at)) != std::string::npos;) {
        const std::size_t close = out.find(']', p);
        if (close == std::string::npos) break;
        const std::string inside = out.substr(p + open.size(), close - p - open.size());
        const bool empty = inside.find_first_of("0123456789") == std::string::npos;
        const auto n = empty ? 0 : std::count(inside.begin(), inside.end(), ',') + 1;
        counted += out.substr(at, p - at) + "\"value\": \"" + std::to_string(n) + " bytes\"";
        at = close + 1;
    }
    return counted + out.substr(at);
}

std::string golden(const std::string& name, const std::string& actual) {
    const std::string path = std::string(CORVEX_PIV_GOLDEN) + "/" + name + ".json";
    if (std::getenv("CORVEX_UPDATE_GOLDEN")) std::ofstream(path) << actual;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Bytes fixtureCertificate(const char* name) { return pivbench::fixture(name); }

Bytes gzip(const Bytes& in) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    Bytes out(in.size() + 64);
    z.next_in = const_cast<Bytes::value_type*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes container(const Bytes& body, uint8_t info) {
    Bytes v = {0x70};
    if (body.size() > 255) {
        v.insert(v.end(), {0x82, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())});
    } else {
        v.insert(v.end(), {0x81, static_cast<uint8_t>(body.size())});
    }
    v.insert(v.end(), body.begin(), body.end());
    v.insert(v.end(), {0x71, 0x01, info, 0xFE, 0x00});
    return v;
}

}  // namespace

TEST(PivService, ModelOfEachEdition) {
    using V = std::vector<std::string>;
    const V maker = {"1:PIN:80", "6:Signature PIN:80", "2:Admin SOKEY:9B", "4:SO PIN:82", "5:PUK:81"};
    // 9A: sign, decrypt, unwrap; 9C: sign, non-repudiation; 9D (key establishment): derive; 9E:
    // sign and derive (its certificate allows key agreement).
    const V makerKeys = {"9a:RSA:026", "9c:EC:204", "9d:EC:100", "9e:EC:104"};
    const V makerData = {"3000", "DB00", "6050", "6060", "3001"};
    struct Case {
        Flavour flavour;
        const char* name;
        const char* label;
        int32_t configuration;
        CardProfile profile;
        V credentials, keys, data;
    };
    const Case cases[] = {
        {Flavour::Nist, "nist", "NPIVP SmartCard", 2, CardProfile::Npivp,
         {"1:PIN:80", "6:Signature PIN:80", "4:PUK:81"},
         {"9a:RSA:026", "9c:EC:204", "9d:EC:104", "9e:EC:104"},
         // Only the data objects the card has.
         {"DB00", "3000", "6050", "6060"}},
        {Flavour::Civ, "civ", "CIV SmartCard", 0, CardProfile::Civ, maker, makerKeys, makerData},
        {Flavour::Kwe, "kwe", "KWE & KWE-EP SmartCard", 1, CardProfile::Kwe, maker, makerKeys, makerData},
        {Flavour::Npivp, "npivp", "NPIVP SmartCard", 2, CardProfile::Npivp,
         {"1:PIN:80", "6:Signature PIN:80", "4:PUK:81"}, makerKeys, makerData},
        {Flavour::KweOrlan, "kwe-orlan", "Orlan KWE SmartCard", 3, CardProfile::KweOrlan, maker, makerKeys, makerData},
        {Flavour::Edition4, "edition4", "CIV SmartCard", 4, CardProfile::Npivp, maker, makerKeys, makerData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(c.flavour);
        EXPECT_EQ(b.service->getInstanceConfiguration(), c.configuration);
        EXPECT_EQ(b.service->getCardProfile(), c.profile);
        ASSERT_EQ(b.service->analyseCardContent(), 0u);
        const Summary s = summarise(*b.service);
        EXPECT_EQ(s.label, c.label);
        EXPECT_EQ(s.credentials, c.credentials);
        EXPECT_EQ(s.keys, c.keys);
        EXPECT_EQ(s.certificates, (V{"9a", "9c", "9d", "9e"}));
        EXPECT_EQ(s.data, c.data);
        std::string label;
        EXPECT_EQ(b.service->getTokenLabel(label), 0u);
        EXPECT_EQ(label, c.label);
        std::string json;
        b.service->exportProfile(chipcore::card::CardServiceInterface::ProfileInfo::Content, json);
        json = normalised(json);
        EXPECT_EQ(json, golden(c.name, json));
    }
}

// The card algorithms the application lists bound the mechanisms: RSA-2048 and P-256 only.
TEST(PivService, MechanismsOfTheListedAlgorithms) {
    using M = chipcore::datamodel::CryptoMechanism;
    for (const bool listed : {false, true}) {
        SCOPED_TRACE(listed);
        Bench b(Flavour::Nist, {}, [&](chipcore::card::Settings& s) {
            if (listed) s.cardAlgorithms = {0x03, 0x07, 0x11};
        });
        ASSERT_EQ(b.service->analyseCardContent(), 0u);
        auto& mechanisms = b.service->getCardObjects()->getApplications().front()->getCryptoMechanisms();
        const auto range = [&](M m) {
            const auto it = mechanisms.find(m);
            return it == mechanisms.end() ? std::pair<uint32_t, uint32_t>{0, 0}
                                          : std::pair<uint32_t, uint32_t>{it->second.minKeySize, it->second.maxKeySize};
        };
        using R = std::pair<uint32_t, uint32_t>;
        EXPECT_EQ(range(M::RsaPkcs), listed ? R(2048, 2048) : R(1024, 2048));
        EXPECT_EQ(range(M::Ecdsa), listed ? R(256, 256) : R(224, 384));
        EXPECT_EQ(range(M::Ecdh1Derive), listed ? R(256, 256) : R(224, 384));
        EXPECT_EQ(range(M::EcdsaSha384), listed ? R(0, 0) : R(384, 384));
    }
}

TEST(PivService, SettingsOfTheConfiguration) {
    using S = chipcore::card::Settings;
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        Flavour flavour;
        std::function<void(S&)> configure;
        V credentials, keys, certificates;
        std::size_t data;
    };
    const V maker = {"1:PIN:80", "6:Signature PIN:80", "2:Admin SOKEY:9B", "4:SO PIN:82", "5:PUK:81"};
    const V keys = {"9a:RSA:026", "9c:EC:204", "9d:EC:100", "9e:EC:104"};
    const V certificates = {"9a", "9c", "9d", "9e"};
    const Case cases[] = {
        {"IgnoreCardAuthenticationKey", Flavour::Civ, [](S& s) { s.ignoreCardAuthenticationKey = true; }, maker,
         {"9a:RSA:026", "9c:EC:204", "9d:EC:100"}, {"9a", "9c", "9d"}, 5},
        {"DisableVirtualPIN", Flavour::Civ, [](S& s) { s.disabledVirtualPIN = true; },
         {"1:PIN:80", "2:Admin SOKEY:9B", "4:SO PIN:82", "5:PUK:81"}, keys, certificates, 5},
        {"DisableVirtualPIN, NIST card", Flavour::Nist, [](S& s) { s.disabledVirtualPIN = true; },
         {"1:PIN:80", "4:PUK:81"}, {"9a:RSA:026", "9c:EC:204", "9d:EC:104", "9e:EC:104"}, certificates, 4},
        {"PIV data objects hidden", Flavour::Civ, [](S& s) { s.displayPivDataObjects = false; }, maker, keys,
         certificates, 0},
        // The card-management key (3DES) as a secret key.
        {"PIV secret keys shown", Flavour::Civ, [](S& s) { s.displayPivSecretKeys = true; }, maker, keys,
         certificates, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(c.flavour, {}, c.configure);
        ASSERT_EQ(b.service->analyseCardContent(), 0u);
        const Summary s = summarise(*b.service);
        EXPECT_EQ(s.credentials, c.credentials);
        EXPECT_EQ(s.keys, c.keys);
        EXPECT_EQ(s.certificates, c.certificates);
        EXPECT_EQ(s.data.size(), c.data);
        auto& application = *b.service->getCardObjects()->getApplications().front();
        EXPECT_EQ(application.getSecretKeys().size(), std::string(c.name) == "PIV secret keys shown" ? 1u : 0u);
    }
}

TEST(PivService, DiscoveryObjectAndPrimaryPin) {
    using V = std::vector<std::string>;
    const auto discovery = [](uint8_t first, uint8_t second) {
        return Bytes{0x7E, 0x12, 0x4F, 0x0B, 0xA0, 0x00, 0x00, 0x03, 0x08, 0x00, 0x00, 0x10, 0x00, 0x01,
                     0x00, 0x5F, 0x2F, 0x02, first, second};
    };
    struct Case {
        const char* name;
        Flavour flavour;
        std::function<void(PivTestCard&)> prepare;
        V credentials;
    };
    const Case cases[] = {
        // No Discovery Object: the defaults of a card without one, the analysis goes on.
        {"none, NIST card", Flavour::Nist, [](PivTestCard& c) { c.removeObject(0x7E); },
         {"1:PIN:80", "6:Signature PIN:80", "4:PUK:81"}},
        {"none, maker card", Flavour::Npivp, [](PivTestCard& c) { c.removeObject(0x7E); },
         {"1:PIN:80", "6:Signature PIN:80", "4:PUK:81"}},
        {"global PIN primary, NIST card", Flavour::Nist, [&](PivTestCard& c) { c.setObject(0x7E, discovery(0x60, 0x20)); },
         {"1:PIN:00", "6:Signature PIN:00", "4:PUK:81"}},
        {"global PIN not primary", Flavour::Nist, [&](PivTestCard& c) { c.setObject(0x7E, discovery(0x20, 0x00)); },
         {"1:PIN:80", "6:Signature PIN:80", "4:PUK:81"}},
        // With the PIN management record: the global PIN and PUK, no SO PIN.
        {"global PIN primary, maker card", Flavour::Civ, [&](PivTestCard& c) { c.setObject(0x7E, discovery(0x60, 0x20)); },
         {"1:PIN:00", "6:Signature PIN:00", "2:Admin SOKEY:9B", "5:PUK:01"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(c.flavour, c.prepare);
        ASSERT_EQ(b.service->analyseCardContent(), 0u);
        EXPECT_EQ(summarise(*b.service).credentials, c.credentials);
    }
}

TEST(PivService, CertificateContainers) {
    const Bytes key = fixtureCertificate("9d-p384-cert.der");
    const Bytes cardAuth = fixtureCertificate("9e-p256-cert.der");
    Bytes zlib;
    ASSERT_TRUE(chipcore::compress::GZip::compress(key, zlib));
    Bench b(Flavour::Nist, [&](PivTestCard& card) {
        card.setObject(0x5FC10B, container(zlib, 0x01));
        card.setObject(0x5FC101, container(gzip(cardAuth), 0x01));
        // Marked compressed, but not a compressed stream: skipped, no key either.
        card.setObject(0x5FC10A, container(fixtureCertificate("9c-p256-cert.der"), 0x01));
    });
    // The skipped container is in the library's log, which the service has from its settings.
    std::string logged;
    ASSERT_TRUE(analyseLogged(b, logged));
    EXPECT_NE(logged.find("PIV container 0100: no certificate could be taken out; skipped"), std::string::npos)
        << logged;
    auto& application = *b.service->getCardObjects()->getApplications().front();
    std::map<std::string, Bytes> values;
    for (const auto& c : application.getCertificates())
        values[hexId(c->getId())] = static_cast<chipcore::datamodel::X509CertificateObject&>(*c).getValue();
    EXPECT_EQ(values.size(), 3u);
    EXPECT_EQ(values["9a"], fixtureCertificate("9a-rsa2048-cert.der"));
    EXPECT_EQ(values["9d"], key);
    EXPECT_EQ(values["9e"], cardAuth);
    EXPECT_EQ(values.count("9c"), 0u);
    EXPECT_EQ(summarise(*b.service).keys, (std::vector<std::string>{"9a:RSA:026", "9d:EC:104", "9e:EC:104"}));

    // Certificates out of containers: plain, zlib, gzip; refused when empty, not decoding or
    // inflating to nothing.
    Bytes out;
    EXPECT_TRUE(chipcore::piv::certificateFromContainer(container(key, 0x00), out));
    EXPECT_EQ(out, key);
    EXPECT_FALSE(chipcore::piv::certificateFromContainer({0x70, 0x00, 0x71, 0x01, 0x00}, out));
    EXPECT_FALSE(chipcore::piv::certificateFromContainer({0x70, 0x05, 0x01}, out));
    EXPECT_FALSE(chipcore::piv::certificateFromContainer(container({0x78, 0x9C, 0x03, 0x00}, 0x01), out));
}

// A card of short lengths hands a 31 KB certificate out in 124 GET RESPONSE rounds: it is read
// whole, and its key is listed. A container whose answer runs past the bound of a chain (over
// 64 KB) is in the log and listed without a value (unreadable), never taken for absent: on the
// NIST card and on the maker's, whose keys come from its key containers.
TEST(PivService, LargeCertificatesAndUnreadableContainers) {
    for (const Flavour flavour : {Flavour::Nist, Flavour::Npivp}) {
        SCOPED_TRACE(flavour == Flavour::Nist ? "NIST" : "maker");
        PivTestCard::Shape shape;
        shape.extendedLength = false;
        shape.largeCertificate = 31 * 1024;
        Bench b(
            flavour, [](PivTestCard& card) { card.setObject(0x5FC10A, Bytes(70000, 0x30)); }, {}, shape);
        std::string logged;
        ASSERT_TRUE(analyseLogged(b, logged));
        EXPECT_NE(logged.find("PIV container 0100 could not be read"), std::string::npos) << logged;
        auto& application = *b.service->getCardObjects()->getApplications().front();
        std::map<std::string, Bytes> values;
        for (const auto& c : application.getCertificates())
            values[hexId(c->getId())] = static_cast<chipcore::datamodel::X509CertificateObject&>(*c).getValue();
        ASSERT_EQ(values.size(), 4u);
        // The container: 70 82 LL LL, the certificate, 71 01 00, FE 00.
        const Bytes container = *b.card->object(0x5FC105);
        EXPECT_EQ(values["9a"], Bytes(container.begin() + 4, container.end() - 5));
        EXPECT_GT(values["9a"].size(), 30u * 1024);
        EXPECT_TRUE(values["9c"].empty());
        std::vector<std::string> keys;
        for (const std::string& k : summarise(*b.service).keys) keys.push_back(k.substr(0, k.find(':', 3)));
        EXPECT_NE(std::find(keys.begin(), keys.end(), "9a:RSA"), keys.end());
        if (flavour == Flavour::Nist) {
            EXPECT_EQ(keys, (std::vector<std::string>{"9a:RSA", "9d:EC", "9e:EC"}));
        }
    }
}

TEST(PivService, Identity) {
    Bench b(Flavour::Npivp);
    Bytes serial;
    auto format = chipcore::card::SerialNumberFormatType::Default;
    ASSERT_EQ(b.service->getSerialNumber(serial, format, chipcore::card::SerialNumberOrigin::Default), 0u);
    EXPECT_EQ(static_cast<uint32_t>(format), 3u);
    EXPECT_EQ(serial, (Bytes{0x43, 0x56, 0x58, 0x50, 0x49, 0x56, 0x00, 0x01}));
    uint32_t version = 0;
    ASSERT_EQ(b.service->getAppletVersion(version), 0u);
    EXPECT_EQ(version, 242u);
    EXPECT_EQ(b.service->getPivAppletVersion(), 0x0242u);
    chipcore::card::CardCapabilities c{};
    ASSERT_EQ(b.service->getCardCapabilities(c), 0u);
    EXPECT_TRUE(c.flags[chipcore::card::CardCapabilities::readOnly]);
    EXPECT_EQ(c.maxRsaKeySize, 4096u);
    EXPECT_EQ(c.maxEccKeySize, 521u);
    std::string label;
    EXPECT_EQ(b.service->getTokenLabel(label), 0u);
    EXPECT_EQ(label, "PIV SmartCard");

    // The CHUID: the card UUID unless it is all zero, then the FASC-N whole for agency 9999.
    using chipcore::piv::extractSerialFromCHUID;
    Bytes fascn = {0xD4, 0xE7, 0x39, 0xDA};
    fascn.resize(25, 0x21);
    Bytes uuid(16, 0x00);
    Bytes chuid = {0x30, 25};
    chuid.insert(chuid.end(), fascn.begin(), fascn.end());
    chuid.insert(chuid.end(), {0x34, 16});
    chuid.insert(chuid.end(), uuid.begin(), uuid.end());
    EXPECT_EQ(extractSerialFromCHUID(chuid), fascn);
    chuid[5] = 0x5A;
    EXPECT_EQ(extractSerialFromCHUID(chuid), Bytes(chuid.begin() + 2, chuid.begin() + 18));
    chuid[chuid.size() - 1] = 0x01;
    EXPECT_EQ(extractSerialFromCHUID(chuid), Bytes(chuid.end() - 16, chuid.end()));
    EXPECT_TRUE(extractSerialFromCHUID({0x30, 0x05, 0x01}).empty());
}

TEST(PivService, WithoutCard) {
    PivService service(nullptr, {}, {}, CardProfile::Civ);
    EXPECT_EQ(service.getInstanceConfiguration(), 0);
    EXPECT_EQ(service.getCardProfile(), CardProfile::Civ);
    PivService unknown(nullptr, {}, {}, CardProfile::Generic);
    EXPECT_EQ(unknown.getInstanceConfiguration(), -1);
    EXPECT_EQ(unknown.getCardProfile(), CardProfile::Generic);
    Bytes out;
    EXPECT_EQ(service.readFile(uint8_t(3), out, true, true), 0xA0020000u);
    // The card object has no reader: its GET DATA fails.
    uint32_t version = 0;
    EXPECT_EQ(service.getAppletVersion(version), 0xA0020000u);
    EXPECT_EQ(service.getRandom(out, 0), 0xA002000Au);
    EXPECT_EQ(service.getRandom(out, 24), 0u);
    EXPECT_EQ(out.size(), 24u);
}

// ---- credentials, keys and objects through the service

namespace {

namespace dm = chipcore::datamodel;
using S = PivService;
using chipcore::datamodel::CryptoMechanism;

std::unique_ptr<chipcore::crypto::SecureBuffer> text(const std::string& s) {
    return pivbench::secret(Bytes(s.begin(), s.end()));
}

uint8_t pinId(PivService& service) { return dm::getUserPinCredential(&service.getCredentials())->getCredentialID(); }

uint8_t pukId(PivService& service) {
    return dm::getCredentialFromCardCredentialID(&service.getCredentials(), 0x81)->getCredentialID();
}

// The card-management key's answer to the card's challenge: 3DES-ECB of it under the default key.
Bytes managementResponse(const Bytes& challenge) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(challenge.size() + 8);
    int n = 0, m = 0;
    EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, PivTestCard::kManagementKey.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, challenge.data(), static_cast<int>(challenge.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

struct AdminBench : Bench {
    // The KWE edition has the card-management key among its credentials, the NPIVP one not.
    explicit AdminBench(Flavour flavour = Flavour::Kwe, std::function<void(PivTestCard&)> prepare = {})
        : Bench(flavour, std::move(prepare), [](chipcore::card::Settings& s) { s.displayPivSecretKeys = true; }) {
        EXPECT_EQ(service->analyseCardContent(), 0u);
    }
    uint8_t adminId() {
        auto* c = dm::getCredentialFromCardCredentialID(&service->getCredentials(), 0x9B);
        return c ? c->getCredentialID() : 0;
    }
    // Logs in with the card-management key.
    S::Status admin() {
        Bytes challenge(8);
        if (const auto s = service->getAuthenticateChallenge(adminId(), challenge); s != 0) return s;
        uint8_t tries = 0;
        return service->authenticateCredential(adminId(), pivbench::secret(managementResponse(challenge)).get(), tries);
    }
    S::Status login() {
        uint8_t tries = 0;
        return service->authenticateCredential(pinId(*service), text(PivTestCard::kPin).get(), tries);
    }
};

std::size_t commandsSent(PivTestCard& card) { return card.received().size(); }

// A cache of the service's entries in a map.
PivService::CacheHandlers mapCache(std::map<std::string, Bytes>& cache) {
    return {[&cache](const std::string& k, Bytes& v) {
                const auto it = cache.find(k);
                if (it == cache.end()) return false;
                v = it->second;
                return true;
            },
            [&cache](const std::string& k, const Bytes& v) { return cache.insert_or_assign(k, v), true; },
            [&cache](const std::string& k, const Bytes& v) { return cache.insert_or_assign(k, v), true; },
            [&cache](const std::string& k) { return cache.erase(k) > 0; }};
}

// The GET DATA commands the card received since a count that name the tag.
std::size_t statusReads(PivTestCard& card, std::size_t since, uint32_t tag) {
    const Bytes named = {0x5C, 0x02, static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag)};
    std::size_t n = 0;
    const std::vector<Bytes> received = card.received();
    for (std::size_t i = since; i < received.size(); ++i) {
        const Bytes& c = received[i];
        if (c.size() >= 9 && c[1] == 0xCB && std::search(c.begin(), c.end(), named.begin(), named.end()) != c.end()) ++n;
    }
    return n;
}

}  // namespace

// The maker's PIN and PUK status objects come from the cache, the PIN's counter from the card:
// a verification of the PIN drops the PIN's object only, the PUK's judgement and the unblock
// drop both, and a wrong PIN entered in between shows in the counter read at once.
TEST(PivService, PinStatusObjectsFromTheCache) {
    AdminBench b(Flavour::Npivp);
    std::map<std::string, Bytes> cache;
    b.service->setCacheHandler(mapCache(cache));
    const uint8_t pin = pinId(*b.service), puk = pukId(*b.service);
    chipcore::card::CredentialInfo info;
    std::size_t sent = commandsSent(*b.card);
    ASSERT_EQ(b.service->credentialInfo(pin, info), 0u);
    ASSERT_EQ(b.service->credentialInfo(puk, info), 0u);
    EXPECT_EQ(statusReads(*b.card, sent, 0x7F72), 1u);
    EXPECT_EQ(statusReads(*b.card, sent, 0x7F73), 1u);

    sent = commandsSent(*b.card);
    info = {};
    ASSERT_EQ(b.service->credentialInfo(pin, info), 0u);
    EXPECT_EQ(info.remainingTries, 3);
    EXPECT_EQ(info.maxTries, 3);
    info = {};
    ASSERT_EQ(b.service->credentialInfo(puk, info), 0u);
    EXPECT_EQ(info.remainingTries, 3);
    EXPECT_EQ(info.maxTries, 3);
    EXPECT_EQ(statusReads(*b.card, sent, 0x7F72) + statusReads(*b.card, sent, 0x7F73), 0u) << "both from the cache";

    uint8_t tries = 0;
    EXPECT_EQ(b.service->authenticateCredential(pin, text("654321").get(), tries), S::kWrongPin);
    sent = commandsSent(*b.card);
    info = {};
    ASSERT_EQ(b.service->credentialInfo(pin, info), 0u);
    EXPECT_EQ(info.remainingTries, 2);
    ASSERT_EQ(b.service->credentialInfo(puk, info), 0u);
    EXPECT_EQ(statusReads(*b.card, sent, 0x7F72), 1u) << "the PIN's object again after its verification";
    EXPECT_EQ(statusReads(*b.card, sent, 0x7F73), 0u) << "the PUK's object stays";

    // A wrong PIN the service did not send (another program): the counter read shows it.
    const uint8_t wrong[] = {'6', '5', '4', '3', '2', '1', 0xFF, 0xFF};
    std::unique_ptr<chipcore::iso7816::ResponseApdu> answer;
    ASSERT_EQ(b.reader->reader->transmit(chipcore::iso7816::CommandApduBuffer(0x00, 0x20, 0x00, 0x80, 8, wrong), answer,
                                         false),
              0u);
    ASSERT_EQ(b.card->pinTries(), 1);
    info = {};
    ASSERT_EQ(b.service->credentialInfo(pin, info), 0u);
    EXPECT_EQ(info.remainingTries, 1);

    EXPECT_EQ(b.service->authenticateCredential(puk, text("87654321").get(), tries), S::kWrongPin);
    sent = commandsSent(*b.card);
    info = {};
    ASSERT_EQ(b.service->credentialInfo(puk, info), 0u);
    EXPECT_EQ(info.remainingTries, 2);
    ASSERT_EQ(b.service->credentialInfo(pin, info), 0u);
    EXPECT_EQ(statusReads(*b.card, sent, 0x7F72), 1u);
    EXPECT_EQ(statusReads(*b.card, sent, 0x7F73), 1u);
}

// The state of the PIN and the PUK as credentialInfo shows them: not verified with all tries,
// a wrong PIN with the counter down, verified, blocked; the PUK judged and held, never verified.
TEST(PivService, CredentialStates) {
    AdminBench b(Flavour::Npivp);
    const uint8_t pin = pinId(*b.service);
    chipcore::card::CredentialInfo info;
    ASSERT_EQ(b.service->credentialInfo(pin, info), 0u);
    EXPECT_FALSE(info.verified);
    EXPECT_EQ(info.remainingTries, 3);
    EXPECT_EQ(info.maxTries, 3);
    EXPECT_EQ(info.state, 2u);

    uint8_t tries = 0;
    EXPECT_EQ(b.service->authenticateCredential(pin, text("654321").get(), tries), S::kWrongPin);
    EXPECT_EQ(tries, 2);
    ASSERT_EQ(b.service->credentialInfo(pin, info), 0u);
    EXPECT_EQ(info.remainingTries, 2);
    EXPECT_FALSE(info.verified);

    EXPECT_EQ(b.login(), 0u);
    ASSERT_EQ(b.service->credentialInfo(pin, info), 0u);
    EXPECT_TRUE(info.verified);
    EXPECT_EQ(info.remainingTries, 3);

    for (int i = 0; i < 3; ++i) b.service->authenticateCredential(pin, text("654321").get(), tries);
    ASSERT_EQ(b.service->credentialInfo(pin, info), 0u);
    EXPECT_EQ(info.remainingTries, 0);
    EXPECT_FALSE(info.verified);
    EXPECT_EQ(b.service->authenticateCredential(pin, text(PivTestCard::kPin).get(), tries), S::kCredentialBlocked);

    // A PUK presented is judged by the card (PIV has no VERIFY for it: CHANGE REFERENCE DATA to
    // its own value), then held for the unblock.
    const uint8_t puk = pukId(*b.service);
    const std::size_t before = commandsSent(*b.card);
    EXPECT_EQ(b.service->authenticateCredential(puk, text(PivTestCard::kPuk).get(), tries), 0u);
    EXPECT_TRUE(b.service->holdsPuk());
    Bytes judged = {0x00, 0x24, 0x00, 0x81, 0x10};
    for (int i = 0; i < 2; ++i) judged.insert(judged.end(), PivTestCard::kPuk, PivTestCard::kPuk + 8);
    ASSERT_EQ(commandsSent(*b.card), before + 1);
    EXPECT_EQ(b.card->received().back(), judged);
    ASSERT_EQ(b.service->credentialInfo(puk, info), 0u);
    EXPECT_FALSE(info.verified);
    EXPECT_EQ(info.remainingTries, 3);

    // A plain SP 800-73 card, without the maker's status objects: the PIN's counter of VERIFY;
    // the PUK's is not known (the standard has no VERIFY of the PUK), and none is sent for it.
    AdminBench nist(Flavour::Nist);
    info = {};
    ASSERT_EQ(nist.service->credentialInfo(pinId(*nist.service), info), 0u);
    EXPECT_EQ(info.remainingTries, 3);
    EXPECT_FALSE(info.verified);
    info = {};
    info.remainingTries = chipcore::card::CredentialInfo::kNoCounter;
    const std::size_t sentBefore = commandsSent(*nist.card);
    ASSERT_EQ(nist.service->credentialInfo(pukId(*nist.service), info), 0u);
    EXPECT_EQ(info.remainingTries, chipcore::card::CredentialInfo::kNoCounter);
    EXPECT_FALSE(info.verified);
    for (std::size_t i = sentBefore; i < commandsSent(*nist.card); ++i)
        EXPECT_NE(hexbytes::hex(nist.card->received()[i]).substr(0, 11), "00 20 00 81");
}

// A card made before the PIN status query answers VERIFY without data 6700 or 6A80: the PIN is
// there to be verified with its tries unknown, the query is not asked again (nor by another
// service of the card sharing its cache), a wrong PIN's 63Cx tells the tries, the right PIN
// verifies. Short and extended lengths.
TEST(PivService, CardWithoutThePinStatusQuery) {
    for (const uint16_t refusal : {uint16_t{0x6700}, uint16_t{0x6A80}}) {
        for (const Flavour flavour : {Flavour::Nist}) {
            for (const bool extended : {false, true}) {
                SCOPED_TRACE(testing::Message() << std::hex << refusal << ", flavour " << static_cast<int>(flavour)
                                                << (extended ? ", extended" : ", short"));
                PivTestCard::Shape shape;
                shape.extendedLength = extended;
                shape.pinStatusAnswer = refusal;
                std::map<std::string, Bytes> cache;
                Bench b(flavour, {}, {}, shape);
                b.service->setCacheHandler(mapCache(cache));
                const std::size_t start = commandsSent(*b.card);
                ASSERT_EQ(b.service->analyseCardContent(), 0u);
                const uint8_t pin = pinId(*b.service);
                auto statusQueries = [&](std::size_t from) {
                    std::size_t n = 0;
                    const std::vector<Bytes> sent = b.card->received();
                    for (std::size_t i = from; i < sent.size(); ++i)
                        if (sent[i].size() <= 5 && sent[i].size() >= 4 && sent[i][1] == 0x20 && sent[i][2] == 0x00) ++n;
                    return n;
                };
                chipcore::card::CredentialInfo info;
                info.remainingTries = chipcore::card::CredentialInfo::kNoCounter;
                ASSERT_EQ(b.service->getCredentialInfo(pin, info, false), 0u);
                EXPECT_TRUE(info.initialized);
                EXPECT_FALSE(info.verified);
                EXPECT_EQ(info.remainingTries, chipcore::card::CredentialInfo::kNoCounter);
                EXPECT_GE(statusQueries(start), 1u);
                const std::size_t known = commandsSent(*b.card);
                ASSERT_EQ(b.service->getCredentialInfo(pin, info, false), 0u);
                uint8_t tries = 0;
                ASSERT_EQ(b.service->getCredentialInfo(pin, info, true), 0u);
                ASSERT_EQ(b.service->getCredentialCounter(pin, tries), 0u);
                EXPECT_EQ(tries, chipcore::card::CredentialInfo::kNoCounter);
                EXPECT_EQ(statusQueries(known), 0u) << "the refused query asked again";

                EXPECT_EQ(b.service->authenticateCredential(pin, text("654321").get(), tries), S::kWrongPin);
                EXPECT_EQ(tries, 2);
                info = {};
                ASSERT_EQ(b.service->credentialInfo(pin, info), 0u);
                EXPECT_EQ(info.remainingTries, 2);
                EXPECT_FALSE(info.verified);
                ASSERT_EQ(b.service->getCredentialCounter(pin, tries), 0u);
                EXPECT_EQ(tries, 2);
                EXPECT_EQ(b.service->authenticateCredential(pin, text(PivTestCard::kPin).get(), tries), 0u);
                EXPECT_EQ(b.card->pinTries(), 3);
                EXPECT_EQ(statusQueries(known), 0u);

                // Another service of the card (its other token, a later process) takes the refusal
                // kept with the card's record.
                pivbench::Reader again(kReader);
                PivService other(again.reader.get(), chipcore::iso7816::Aid(chipcore::piv::PIV_DEFAULT_AID),
                                 chipcore::iso7816::Aid(), CardProfile::Generic);
                other.setCacheHandler(mapCache(cache));
                ASSERT_EQ(other.selectPivApplication(), 0u);
                ASSERT_EQ(other.analyseCardContent(), 0u);
                const std::size_t second = commandsSent(*b.card);
                info = {};
                ASSERT_EQ(other.getCredentialInfo(pinId(other), info, false), 0u);
                EXPECT_TRUE(info.initialized);
                EXPECT_EQ(statusQueries(second), 0u);
            }
        }
    }
}

// A card reset by another program without this process learning of it: the applet is no longer
// selected and answers 6985 to its commands. The status check (as the log-in and the token
// information read it), the full state and the PIN's verification each select the applet once and
// ask again; a 6985 is never their answer. On both plain SP 800-73 cards and the maker's editions.
TEST(PivService, ApplicationSelectedAgainAfterAResetNotTold) {
    using Ask = std::function<S::Status(PivService&, uint8_t)>;
    const struct {
        const char* name;
        Ask ask;
    } asks[] = {
        {"status check",
         [](PivService& s, uint8_t pin) {
             uint8_t tries = 0;
             return s.getCredentialCounter(pin, tries);
         }},
        {"state",
         [](PivService& s, uint8_t pin) {
             chipcore::card::CredentialInfo info;
             return s.credentialInfo(pin, info);
         }},
        {"state by the counter",
         [](PivService& s, uint8_t pin) {
             chipcore::card::CredentialInfo info;
             return s.getCredentialInfo(pin, info, true);
         }},
        {"verification",
         [](PivService& s, uint8_t pin) {
             uint8_t tries = 0;
             return s.authenticateCredential(pin, text(PivTestCard::kPin).get(), tries);
         }},
    };
    for (const Flavour flavour : {Flavour::Nist, Flavour::Npivp, Flavour::Kwe}) {
        for (const auto& a : asks) {
            SCOPED_TRACE(testing::Message() << a.name << ", flavour " << static_cast<int>(flavour));
            AdminBench b(flavour);
            const uint8_t pin = pinId(*b.service);
            b.card->reset();
            const std::size_t before = commandsSent(*b.card);
            EXPECT_EQ(a.ask(*b.service, pin), 0u);
            std::size_t selects = 0;
            for (std::size_t i = before; i < commandsSent(*b.card); ++i)
                if (b.card->received()[i].size() > 2 && b.card->received()[i][1] == 0xA4) ++selects;
            EXPECT_EQ(selects, 1u);
            // The card is at its application again: the next call selects nothing.
            const std::size_t after = commandsSent(*b.card);
            EXPECT_EQ(a.ask(*b.service, pin), 0u);
            for (std::size_t i = after; i < commandsSent(*b.card); ++i)
                EXPECT_NE(b.card->received()[i][1], 0xA4);
        }
    }
}

// Unblock: the PUK judged by the card, then held for one RESET RETRY COUNTER with the new PIN; a
// wrong PUK answers kWrongPin with the card's counter and is not held (without a PUK the NPIVP
// card sends nothing); a PUK changed on the card between the log-in and the unblock is refused
// there as a wrong PIN; a PUK too short for its credential sends nothing.
TEST(PivService, UnblockWithHeldPuk) {
    AdminBench b(Flavour::Npivp);
    const uint8_t pin = pinId(*b.service), puk = pukId(*b.service);
    auto* credential = dynamic_cast<dm::PasswordCredential*>(b.service->getCredentials().at(pin).get());
    uint8_t tries = 0;
    for (int i = 0; i < 3; ++i) b.service->authenticateCredential(pin, text("654321").get(), tries);

    EXPECT_EQ(b.service->authenticateCredential(puk, text("87654321").get(), tries), S::kWrongPin);
    EXPECT_EQ(tries, 2);
    EXPECT_FALSE(b.service->holdsPuk());
    chipcore::card::CredentialInfo info;
    ASSERT_EQ(b.service->credentialInfo(puk, info), 0u);
    EXPECT_EQ(info.remainingTries, 2);

    std::size_t before = commandsSent(*b.card);
    EXPECT_EQ(b.service->authenticateCredential(puk, text("1234").get(), tries), S::kPinLengthRange);
    EXPECT_EQ(b.service->resetInitPinCredential(*credential, text("111111").get()), S::kWrongParameters);
    EXPECT_EQ(commandsSent(*b.card), before);

    // The right PUK restores its tries; the unblock uses it once.
    EXPECT_EQ(b.service->authenticateCredential(puk, text(PivTestCard::kPuk).get(), tries), 0u);
    ASSERT_EQ(b.service->credentialInfo(puk, info), 0u);
    EXPECT_EQ(info.remainingTries, 3);
    EXPECT_TRUE(b.service->holdsPuk());
    EXPECT_EQ(b.service->resetInitPinCredential(*credential, text("111111").get()), 0u);
    EXPECT_FALSE(b.service->holdsPuk());
    EXPECT_EQ(b.service->authenticateCredential(pin, text("111111").get(), tries), 0u);

    // The PUK changed by another connection after it was judged: RESET RETRY COUNTER refuses it.
    EXPECT_EQ(b.service->authenticateCredential(puk, text(PivTestCard::kPuk).get(), tries), 0u);
    Bytes change = {0x00, 0x24, 0x00, 0x81, 0x10};
    change.insert(change.end(), PivTestCard::kPuk, PivTestCard::kPuk + 8);
    for (const char c : std::string("87654321")) change.push_back(static_cast<uint8_t>(c));
    EXPECT_EQ(b.card->process(change), Bytes({0x90, 0x00}));
    EXPECT_EQ(b.service->resetInitPinCredential(*credential, text("333333").get()), S::kWrongPin);
    EXPECT_FALSE(b.service->holdsPuk());
    EXPECT_EQ(b.service->authenticateCredential(pin, text("111111").get(), tries), 0u);

    // Change and the counter after it.
    EXPECT_EQ(b.service->changeCredential(pin, text("111111").get(), text("222222").get()), 0u);
    EXPECT_EQ(b.service->authenticateCredential(pin, text("111111").get(), tries), S::kWrongPin);
    EXPECT_EQ(b.service->authenticateCredential(pin, text("222222").get(), tries), 0u);
}

// The card-management key: a success gives 20 tries, each wrong answer one less, and a blocked
// key reports no try left (never 0xFF, which reads as verified).
TEST(PivService, ManagementKeyTries) {
    AdminBench b;
    EXPECT_EQ(b.admin(), 0u);
    EXPECT_EQ(b.service->adminKeyTries(), 20);
    Bytes challenge(8);
    uint8_t tries = 0xEE;
    ASSERT_EQ(b.service->getAuthenticateChallenge(b.adminId(), challenge), 0u);
    Bytes wrong = managementResponse(challenge);
    wrong[0] ^= 1;
    EXPECT_EQ(b.service->authenticateCredential(b.adminId(), pivbench::secret(wrong).get(), tries), S::kWrongPin);
    EXPECT_EQ(tries, 19);
    for (int i = 0; i < 19; ++i) b.service->authenticateCredential(b.adminId(), pivbench::secret(wrong).get(), tries);
    EXPECT_EQ(tries, 0);
    EXPECT_EQ(b.service->authenticateCredential(b.adminId(), pivbench::secret(wrong).get(), tries), S::kCredentialBlocked);
    EXPECT_EQ(tries, 0);
    EXPECT_EQ(b.admin(), 0u);
    EXPECT_EQ(b.service->adminKeyTries(), 20);
}

// Signatures, decryption and agreement judged by OpenSSL with the card's own keys.
TEST(PivService, PrivateKeyOperations) {
    AdminBench b;
    ASSERT_EQ(b.login(), 0u);
    const Bytes digest = pivbench::sha256(Bytes{'a', 'b', 'c'});
    Bytes digestInfo = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01,
                        0x05, 0x00, 0x04, 0x20};
    digestInfo.insert(digestInfo.end(), digest.begin(), digest.end());
    Bytes signature;
    ASSERT_EQ(b.service->sign(0x9A, CryptoMechanism(0x1), digestInfo, signature), 0u);
    EXPECT_TRUE(pivbench::verifiesSha256(b.card->key(0x9A).get(), digest, signature));

    // PSS over SHA-256: the digest of the hash's length only.
    ASSERT_EQ(b.login(), 0u);
    ASSERT_EQ(b.service->sign(0x9A, CryptoMechanism(0x43), digest, signature), 0u);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(b.card->key(0x9A).get(), nullptr);
    EVP_PKEY_verify_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
    EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, RSA_PSS_SALTLEN_AUTO);
    EXPECT_EQ(EVP_PKEY_verify(ctx, signature.data(), signature.size(), digest.data(), digest.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    // Nothing is signed unpadded: an input too long for PKCS #1, a PSS input of another length.
    const std::size_t before = commandsSent(*b.card);
    EXPECT_EQ(b.service->sign(0x9A, CryptoMechanism(0x1), Bytes(250, 1), signature), S::kWrongParameters);
    EXPECT_EQ(b.service->sign(0x9A, CryptoMechanism(0x43), Bytes(20, 1), signature), S::kWrongParameters);
    EXPECT_EQ(b.service->sign(0x9B, CryptoMechanism(0x1), digestInfo, signature), S::kGeneralError);
    EXPECT_EQ(commandsSent(*b.card), before);

    // ECDSA on 9C (the PIN before each use).
    ASSERT_EQ(b.login(), 0u);
    ASSERT_EQ(b.service->sign(0x9C, CryptoMechanism(0x1041), digest, signature), 0u);
    EXPECT_TRUE(pivbench::verifiesSha256(b.card->key(0x9C).get(), digest, signature));

    // RSA decryption: PKCS #1 v1.5 unpadded; a block that does not unpad is an error, not data.
    const Bytes message = {'s', 'e', 'c', 'r', 'e', 't'};
    ctx = EVP_PKEY_CTX_new(b.card->key(0x9A).get(), nullptr);
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    std::size_t n = 512;
    Bytes cryptogram(n);
    EVP_PKEY_encrypt(ctx, cryptogram.data(), &n, message.data(), message.size());
    cryptogram.resize(n);
    EVP_PKEY_CTX_free(ctx);
    Bytes plain;
    ASSERT_EQ(b.login(), 0u);
    ASSERT_EQ(b.service->decipher(0x9A, CryptoMechanism(0x1), cryptogram, plain, {}), 0u);
    EXPECT_EQ(plain, message);
    Bytes untouched = {1, 2, 3};
    ASSERT_EQ(b.login(), 0u);
    EXPECT_EQ(b.service->decipher(0x9A, CryptoMechanism(0x9), cryptogram, untouched, {}), S::kSecurityRefusal);
    EXPECT_EQ(untouched, (Bytes{1, 2, 3}));

    // Raw RSA (CKM_RSA_X_509) with the algorithm of the key: a short input is signed as the
    // left-zero-padded block, whose public operation OpenSSL undoes; the decryption gives the
    // whole block.
    ASSERT_EQ(b.login(), 0u);
    ASSERT_EQ(b.service->sign(0x9A, CryptoMechanism(0x3), message, signature), 0u);
    ctx = EVP_PKEY_CTX_new(b.card->key(0x9A).get(), nullptr);
    EVP_PKEY_verify_recover_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    n = 512;
    Bytes recovered(n);
    EXPECT_EQ(EVP_PKEY_verify_recover(ctx, recovered.data(), &n, signature.data(), signature.size()), 1);
    recovered.resize(n);
    EVP_PKEY_CTX_free(ctx);
    Bytes block(256 - message.size(), 0);
    block.insert(block.end(), message.begin(), message.end());
    EXPECT_EQ(recovered, block);
    ASSERT_EQ(b.login(), 0u);
    ASSERT_EQ(b.service->decipher(0x9A, CryptoMechanism(0x3), signature, plain, {}), 0u);
    EXPECT_EQ(plain.size(), 256u);

    // ECDH on 9D (P-384) against a peer key of OpenSSL's.
    auto peer = std::shared_ptr<EVP_PKEY>(EVP_EC_gen("P-384"), EVP_PKEY_free);
    Bytes secret;
    ASSERT_EQ(b.login(), 0u);
    ASSERT_EQ(b.service->derive(0x9D, CryptoMechanism(0x1050), pivbench::ecPoint(peer.get()), secret), 0u);
    EXPECT_EQ(secret, pivbench::derive(peer.get(), b.card->key(0x9D).get()));
}

// Generation into the first free slot, its certificate, the key history; a taken slot refused;
// a certificate write the card refuses leaves card and model as they were; deletion.
TEST(PivService, KeySlotsGenerationAndHistory) {
    // A key history with its URL object (no off-card certificates yet).
    AdminBench b(Flavour::Kwe, [](PivTestCard& card) {
        card.setObject(0x5FC10C, {0xC1, 0x01, 0x00, 0xC2, 0x01, 0x00, 0xF3, 0x00, 0xFE, 0x00});
    });
    ASSERT_EQ(b.admin(), 0u);
    auto* application = b.service->getCardObjects()->getApplications().front().get();
    const std::size_t keys = application->getPrivateKeys().size();

    dm::RsaPrivateKeyObject privateKey("new", true, false, false, true);
    dm::RsaPublicKeyObject publicKey("new", false, false, false, true);
    publicKey.setKeySize(2048);
    ASSERT_EQ(b.service->generateKeyPair(&privateKey, &publicKey, 0, nullptr), 0u);
    EXPECT_EQ(privateKey.getId(), Bytes{0x82});
    EXPECT_EQ(application->getPrivateKeys().size(), keys + 1);
    ASSERT_TRUE(b.card->key(0x82));
    EXPECT_EQ(publicKey.getPublicModulus(), pivbench::rsaModulus(b.card->key(0x82).get()));
    // The history counts the retired key, off card (the data containers list no container for it).
    EXPECT_EQ(b.card->object(0x5FC10C), (Bytes{0xC1, 0x01, 0x00, 0xC2, 0x01, 0x01, 0xF3, 0x00, 0xFE, 0x00}));

    // The slot of a present key is never generated over.
    dm::RsaPrivateKeyObject again("again", true, false, false, true);
    dm::RsaPublicKeyObject againPublic("again", false, false, false, true);
    again.setId({0x9A});
    againPublic.setKeySize(2048);
    const auto before = pivbench::rsaModulus(b.card->key(0x9A).get());
    EXPECT_EQ(b.service->generateKeyPair(&again, &againPublic, 0, nullptr), S::kAlreadyExists);
    EXPECT_EQ(pivbench::rsaModulus(b.card->key(0x9A).get()), before);

    // The certificate of the new key goes to its container (82 → 5FC10D).
    const Bytes certificate = fixtureCertificate("9a-rsa2048-cert.der");
    dm::X509CertificateObject cert({0x82}, "new", false, true, false, true);
    cert.setValue(certificate);
    ASSERT_EQ(b.service->create(&cert, 0, nullptr), 0u);
    ASSERT_TRUE(b.card->object(0x5FC10D));
    Bytes read;
    ASSERT_EQ(b.service->readFile(dm::CardPath{{}, 0x1001}, read, true, false), 0u);
    EXPECT_EQ(read, certificate);

    // An empty certificate is refused and adds nothing.
    const std::size_t certificates = application->getCertificates().size();
    dm::X509CertificateObject empty({0x83}, "empty", false, true, false, true);
    EXPECT_EQ(b.service->create(&empty, 0, nullptr), S::kWrongParameters);
    // A write the card refuses half-way: no certificate in the model nor on the card.
    b.card->refusePutData(0x5FC10E);
    dm::X509CertificateObject refused({0x83}, "refused", false, true, false, true);
    refused.setValue(certificate);
    EXPECT_NE(b.service->create(&refused, 0, nullptr), 0u);
    EXPECT_EQ(application->getCertificates().size(), certificates);
    EXPECT_FALSE(b.card->object(0x5FC10E));

    // Container writes take offsets 0 and all-ones only.
    EXPECT_EQ(b.service->updateFile(dm::CardPath{{}, 0x1001}, certificate, 10, false, false), S::kDataTooLong);

    // Deletion of the key and its certificate; the history follows.
    EXPECT_EQ(b.service->deleteObject(dm::ObjectType::X509Certificate, dm::CardPath{{}, 0x1001}), 0u);
    EXPECT_FALSE(b.card->object(0x5FC10D));
    EXPECT_EQ(b.service->deleteKey(dm::ObjectType::PrivateKey, dm::KeyType::Rsa, privateKey.getPath()), 0u);
    EXPECT_FALSE(b.card->key(0x82));
    EXPECT_EQ(b.card->object(0x5FC10C), (Bytes{0xC1, 0x01, 0x00, 0xC2, 0x01, 0x00, 0xF3, 0x00, 0xFE, 0x00}));
}

// Import of an EC key into a free slot, chunk by chunk; a refused import leaves nothing behind.
TEST(PivService, EcImport) {
    AdminBench b;
    ASSERT_EQ(b.admin(), 0u);
    auto made = std::shared_ptr<EVP_PKEY>(EVP_EC_gen("P-256"), EVP_PKEY_free);
    BIGNUM* d = nullptr;
    EVP_PKEY_get_bn_param(made.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d);
    Bytes scalar(32);
    BN_bn2binpad(d, scalar.data(), 32);
    BN_free(d);
    dm::EcPrivateKeyObject key("imported", true, false, false, true);
    key.setEcParams({0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07});
    key.setValue(dm::SecretBytes(scalar));
    key.setKeySize(256);
    key.setId({0x83});
    ASSERT_EQ(b.service->create(&key, 0, nullptr), 0u);
    ASSERT_TRUE(b.card->key(0x83));
    EXPECT_EQ(pivbench::ecPoint(b.card->key(0x83).get()), pivbench::ecPoint(made.get()));
    // The slot holds a key now: a second import is refused and the key stays.
    dm::EcPrivateKeyObject second("second", true, false, false, true);
    second.setEcParams(key.getEcParams());
    second.setValue(dm::SecretBytes(scalar));
    second.setKeySize(256);
    second.setId({0x83});
    EXPECT_EQ(b.service->create(&second, 0, nullptr), S::kAlreadyExists);
    EXPECT_TRUE(b.card->key(0x83));
}

namespace {

// The PIV service with PIN-history and card-status records of its own: the verdict on the
// history as the test sets it, one-byte records.
class RecordService : public PivService {
public:
    using PivService::PivService;
    using PivService::HistoryVerdict;
    HistoryVerdict verdict = HistoryVerdict::Fresh;

protected:
    HistoryVerdict pinHistoryVerdict(const Bytes&, chipcore::crypto::SecureBuffer*) override { return verdict; }
    bool updatedPinHistory(const Bytes&, chipcore::crypto::SecureBuffer*, Bytes& record) override {
        record = {0xAA};
        return true;
    }
    bool updatedCardStatus(bool, Bytes& record) override {
        record = {0xBB};
        return true;
    }
    bool decodeCardStatus(const Bytes& value, bool& isNew) override {
        isNew = value == Bytes{0x01};
        return true;
    }
};

struct OrlanBench : Bench {
    explicit OrlanBench(RecordService::HistoryVerdict verdict)
        : Bench(Flavour::KweOrlan, [](PivTestCard& card) {
              // The global PIN is the primary one; the card holds a PIN history.
              card.setObject(0x7E, {0x7E, 0x12, 0x4F, 0x0B, 0xA0, 0x00, 0x00, 0x03, 0x08, 0x00, 0x00, 0x10, 0x00,
                                    0x01, 0x00, 0x5F, 0x2F, 0x02, 0x60, 0x20});
              card.setObject(0xD1, {0xD1, 0x01, 0x11});
          }) {
        auto records = std::make_unique<RecordService>(reader->reader.get(),
                                                       chipcore::iso7816::Aid(chipcore::piv::PIV_DEFAULT_AID),
                                                       chipcore::iso7816::Aid(), CardProfile::Generic);
        records->verdict = verdict;
        records->setSettings(service->getSettings());
        service = std::move(records);
        EXPECT_EQ(service->selectPivApplication(), 0u);
        EXPECT_EQ(service->analyseCardContent(), 0u);
        pin = dynamic_cast<dm::PasswordCredential*>(dm::getUserPinCredential(&service->getCredentials()));
    }
    S::Status change(const std::string& from, const std::string& to) {
        return service->changePinCredential(*pin, text(from).get(), text(to).get());
    }
    // The last SELECT the card got names the e-Badge application.
    bool eBadgeSelectedLast() {
        const std::vector<Bytes> received = card->received();
        for (auto it = received.rbegin(); it != received.rend(); ++it) {
            if (it->size() <= 5 || (*it)[1] != 0xA4) continue;
            const std::size_t n = (*it)[4];
            return it->size() >= 5 + n && Bytes(it->begin() + 5, it->begin() + 5 + static_cast<std::ptrdiff_t>(n)) ==
                                              PivTestCard::kEBadgeAid;
        }
        return false;
    }
    dm::PasswordCredential* pin = nullptr;
};

}  // namespace

// The KWE-Orlan global PIN: the same PIN again is refused before anything is sent; a PIN the
// history holds is refused after the current one is verified; a history that cannot be judged is
// kept and the change refused; a fresh PIN is changed and both records written, and a record the
// card refuses to write makes the change an error. Each ends at the e-Badge application.
TEST(PivService, OrlanGlobalPinChange) {
    using V = RecordService::HistoryVerdict;
    {
        OrlanBench b(V::Reused);
        ASSERT_TRUE(b.pin);
        EXPECT_EQ(b.pin->getCardCredentialID(), 0x00);
        const std::size_t before = commandsSent(*b.card);
        EXPECT_EQ(b.change(PivTestCard::kPin, PivTestCard::kPin), S::kPinReused);
        EXPECT_EQ(commandsSent(*b.card), before);
        EXPECT_EQ(b.change(PivTestCard::kPin, "111111"), S::kPinReused);
        EXPECT_TRUE(b.eBadgeSelectedLast());
        uint8_t tries = 0;
        EXPECT_EQ(b.service->authenticateCredential(b.pin->getCredentialID(), text(PivTestCard::kPin).get(), tries), 0u);
    }
    {
        OrlanBench b(V::Unjudged);
        EXPECT_EQ(b.change(PivTestCard::kPin, "111111"), S::kSecurityRefusal);
        EXPECT_EQ(b.card->object(0xD1), (Bytes{0xD1, 0x01, 0x11}));
        EXPECT_TRUE(b.eBadgeSelectedLast());
    }
    {
        OrlanBench b(V::Fresh);
        EXPECT_EQ(b.change(PivTestCard::kPin, "111111"), 0u);
        EXPECT_EQ(b.card->object(0xD1), Bytes{0xAA});
        EXPECT_EQ(b.card->object(0xD2), Bytes{0xBB});
        EXPECT_TRUE(b.eBadgeSelectedLast());
    }
    {
        OrlanBench b(V::Fresh);
        b.card->refusePutData(0xD2);
        EXPECT_NE(b.change(PivTestCard::kPin, "111111"), 0u);
        EXPECT_EQ(b.card->object(0xD1), Bytes{0xAA});
        EXPECT_FALSE(b.card->object(0xD2));
        EXPECT_TRUE(b.eBadgeSelectedLast());
    }
}

// Import of an RSA key into the first free slot (no identifier: the retired slot 82) in its nine
// chunks; a key without its coefficient is refused before anything is sent; an import the card
// refuses half-way leaves no key in the slot and no object in the model.
TEST(PivService, RsaImport) {
    AdminBench b;
    ASSERT_EQ(b.admin(), 0u);
    auto made = std::shared_ptr<EVP_PKEY>(EVP_RSA_gen(2048), EVP_PKEY_free);
    auto rsaKey = [&](bool coefficient) {
        auto key = std::make_unique<dm::RsaPrivateKeyObject>("imported", true, false, false, true);
        key->setKeySize(2048);
        key->setPublicModulus(pivbench::bnParam(made.get(), OSSL_PKEY_PARAM_RSA_N));
        key->setPublicExponent(pivbench::bnParam(made.get(), OSSL_PKEY_PARAM_RSA_E));
        key->setPrimeP(dm::SecretBytes(pivbench::bnParam(made.get(), OSSL_PKEY_PARAM_RSA_FACTOR1)));
        key->setPrimeQ(dm::SecretBytes(pivbench::bnParam(made.get(), OSSL_PKEY_PARAM_RSA_FACTOR2)));
        key->setExponentP(dm::SecretBytes(pivbench::bnParam(made.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1)));
        key->setExponentQ(dm::SecretBytes(pivbench::bnParam(made.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2)));
        if (coefficient) key->setCoefficient(dm::SecretBytes(pivbench::bnParam(made.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1)));
        return key;
    };
    auto* application = b.service->getCardObjects()->getApplications().front().get();
    const std::size_t keys = application->getPrivateKeys().size();

    auto incomplete = rsaKey(false);
    const std::size_t before = commandsSent(*b.card);
    EXPECT_EQ(b.service->create(incomplete.get(), 0, nullptr), S::kWrongParameters);
    EXPECT_EQ(commandsSent(*b.card), before);

    // The management key lost half-way (a reset): the card refuses the chunks, nothing stays.
    auto refused = rsaKey(true);
    b.card->reset();
    EXPECT_EQ(b.service->selectPivApplication(), 0u);
    EXPECT_NE(b.service->create(refused.get(), 0, nullptr), 0u);
    EXPECT_FALSE(b.card->key(0x82));
    EXPECT_EQ(application->getPrivateKeys().size(), keys);

    ASSERT_EQ(b.admin(), 0u);
    auto key = rsaKey(true);
    ASSERT_EQ(b.service->create(key.get(), 0, nullptr), 0u);
    EXPECT_EQ(key->getId(), Bytes{0x82});
    ASSERT_TRUE(b.card->key(0x82));
    EXPECT_EQ(pivbench::rsaModulus(b.card->key(0x82).get()), pivbench::bnParam(made.get(), OSSL_PKEY_PARAM_RSA_N));
    EXPECT_EQ(application->getPrivateKeys().size(), keys + 1);
}

// The change marker's counters, and the wipe: every key and its certificate container go, and a
// wipe the card refuses reports the refusal (a key that stays is never reported gone).
TEST(PivService, ChangeMarkerAndWipe) {
    {
        // Without the card-management key the card refuses the wipe.
        AdminBench refused;
        EXPECT_NE(refused.service->cleanCardContent(), 0u);
        EXPECT_TRUE(refused.card->key(0x9A));
    }
    AdminBench b;
    ASSERT_EQ(b.admin(), 0u);
    const std::pair<Bytes, Bytes> counters[] = {
        {Bytes(6, 0x00), {0x01, 0x00, 0x01, 0x00, 0x01, 0x00}},
        {{0x01, 0x00, 0xFF, 0xFF, 0x02, 0x00}, {0x01, 0x00, 0x00, 0x00, 0x03, 0x00}},
    };
    for (const auto& [before, after] : counters) {
        ASSERT_EQ(b.service->updateFile(2, before, 0, true), 0u);
        ASSERT_EQ(b.service->updateCacheFileKsp(), 0u);
        Bytes read;
        ASSERT_EQ(b.service->readFile(2, read, true, true), 0u);
        // The card's file is longer than the six bytes the counters take.
        read.resize(std::min(read.size(), after.size()));
        EXPECT_EQ(read, after);
    }
    EXPECT_EQ(b.service->updateFile(2, Bytes(6, 0), 3, true), S::kDataTooLong);

    EXPECT_EQ(b.service->cleanCardContent(), 0u);
    for (uint8_t reference : {0x9A, 0x9C, 0x9D, 0x9E}) EXPECT_FALSE(b.card->key(reference));
    EXPECT_FALSE(b.card->object(0x5FC105));
    EXPECT_TRUE(b.service->getCardObjects()->getApplications().front()->getPrivateKeys().empty());
}

// A container the PIV application answers "not found" for is marked absent in the cache and not
// asked for again; the mark is not made where the card's place is not known, a bypassed cache
// asks the card, and a write of the container drops the mark.
TEST(PivService, AbsentContainerKeptUntilWritten) {
    AdminBench b(Flavour::Kwe, [](PivTestCard& card) { card.removeObject(0x5FC109); });
    std::map<std::string, Bytes> cache;
    b.service->setCacheHandler(mapCache(cache));
    const std::string mark = b.service->absentDataObjectKey(0x5FC109);
    chipcore::datamodel::CardPath printed;
    printed.id = 0x3001;
    Bytes out{0x01};

    // Outside a transaction the reader does not follow the card's application: no mark.
    EXPECT_EQ(b.service->readFile(printed, out, false, false), S::kNotFound);
    EXPECT_EQ(cache.count(mark), 0u);

    ASSERT_EQ(b.reader->reader->beginTransaction(), 0u);
    ASSERT_EQ(b.service->selectPivApplication(), 0u);
    EXPECT_EQ(b.service->readFile(printed, out, false, false), S::kNotFound);
    EXPECT_EQ(cache.count(mark), 1u);
    std::size_t sent = commandsSent(*b.card);
    EXPECT_EQ(b.service->readFile(printed, out, false, false), S::kNotFound);
    EXPECT_EQ(commandsSent(*b.card), sent) << "the absence is known";
    EXPECT_EQ(b.service->readFile(printed, out, true, false), S::kNotFound);
    EXPECT_EQ(commandsSent(*b.card), sent + 1) << "a bypassed cache asks the card";

    // The write goes (the card refuses it without the card-management key) and the mark with it.
    EXPECT_NE(b.service->updateFile(printed, Bytes{0x01, 0x02}, 0, false, false), 0u);
    EXPECT_EQ(cache.count(mark), 0u);
    // After the refused write (the reader does not judge PUT DATA) the reader no longer knows
    // where the card is; the card-management key's GENERAL AUTHENTICATE does not select it: no
    // mark until the application is selected again.
    ASSERT_EQ(b.admin(), 0u);
    EXPECT_EQ(b.service->readFile(printed, out, false, false), S::kNotFound);
    EXPECT_EQ(cache.count(mark), 0u);
    ASSERT_EQ(b.service->selectPivApplication(), 0u);
    EXPECT_EQ(b.service->readFile(printed, out, false, false), S::kNotFound);
    ASSERT_EQ(cache.count(mark), 1u);
    ASSERT_EQ(b.service->updateFile(printed, Bytes{0x01, 0x02}, 0, false, false), 0u);
    EXPECT_EQ(cache.count(mark), 0u);
    // What was written comes from the cache; the card has it too (read after the PIN).
    sent = commandsSent(*b.card);
    EXPECT_EQ(b.service->readFile(printed, out, false, false), 0u);
    EXPECT_EQ(out, (Bytes{0x01, 0x02}));
    EXPECT_EQ(commandsSent(*b.card), sent);
    ASSERT_EQ(b.login(), 0u);
    out.clear();
    EXPECT_EQ(b.service->readFile(printed, out, true, false), 0u);
    EXPECT_EQ(out, (Bytes{0x01, 0x02}));
    b.reader->reader->endTransaction();
}

// A card may answer GET DATA of an object it lacks as a tag it does not know (6A80), an
// unsupported function (6A81), absent (6A82, 6A88) or an unknown command (6D00). For the objects
// a card may lack (the key history, the printed information, the applet version; the maker's
// PIN and PUK status objects are not asked without it) each is an absence: the PIN state comes
// from its counter,
// and every absence is asked once, then known to this service and through the cache to others.
// An object each card holds keeps its error. An empty discovery object is no discovery object.
TEST(PivService, AbsenceAnswersOfObjectsACardMayLack) {
    for (const uint16_t sw : {0x6A80, 0x6A81, 0x6A82, 0x6A88, 0x6D00}) {
        SCOPED_TRACE(testing::Message() << std::hex << sw);
        PivTestCard::Shape shape;
        shape.absentAnswer = sw;
        shape.emptyDiscovery = true;
        // Nor EF 03: the serial number would come from there.
        shape.noBinary = true;
        Bench b(Flavour::Nist, [](PivTestCard& card) { card.removeObject(0x5FC102); }, {}, shape);
        std::map<std::string, Bytes> cache;
        b.service->setCacheHandler(mapCache(cache));
        ASSERT_EQ(b.reader->reader->beginTransaction(), 0u);
        ASSERT_EQ(b.service->selectPivApplication(), 0u);
        ASSERT_EQ(b.service->analyseCardContent(), 0u);
        const uint8_t pin = pinId(*b.service), puk = pukId(*b.service);
        std::size_t sent = commandsSent(*b.card);
        for (int round = 0; round < 2; ++round) {
            chipcore::card::CredentialInfo info;
            ASSERT_EQ(b.service->credentialInfo(pin, info), 0u);
            EXPECT_EQ(info.remainingTries, 3);
            EXPECT_EQ(info.state, 2) << "initialised";
            ASSERT_EQ(b.service->credentialInfo(puk, info), 0u);
        }
        // The card has no applet version: none of the maker's status objects is asked for.
        EXPECT_EQ(statusReads(*b.card, sent, 0x7F72), 0u);
        EXPECT_EQ(statusReads(*b.card, sent, 0x7F73), 0u);
        Bytes out;
        sent = commandsSent(*b.card);
        EXPECT_EQ(b.service->getData(0x5FC109, out, false, false), S::kNotFound);
        EXPECT_LE(commandsSent(*b.card), sent + 1);
        for (uint32_t tag : {0x5FC109u, 0x7Eu})
            EXPECT_EQ(cache.count(b.service->absentDataObjectKey(tag)), 1u) << std::hex << tag;

        // Each was asked once: the discovery object by the analysis.
        sent = commandsSent(*b.card);
        EXPECT_EQ(b.service->getDiscoveryObjectInfo(), nullptr);
        std::unique_ptr<chipcore::piv::DiscoveryObjectInfo> discovery;
        EXPECT_EQ(b.service->getDiscoveryObjectInfo(discovery), S::kNotFound);
        EXPECT_EQ(b.service->getData(0x5FC109, out, false, false), S::kNotFound);
        EXPECT_EQ(commandsSent(*b.card), sent);

        // Another service on the same cache asks the card for none of them.
        PivService other(b.reader->reader.get(), chipcore::iso7816::Aid(chipcore::piv::PIV_DEFAULT_AID),
                         chipcore::iso7816::Aid(), CardProfile::Generic);
        other.setCacheHandler(mapCache(cache));
        for (uint32_t tag : {0x5FC109u, 0x7Eu})
            EXPECT_EQ(other.getData(tag, out, false, false), S::kNotFound) << std::hex << tag;
        EXPECT_EQ(commandsSent(*b.card), sent);

        // A card without a CHUID (freshly personalised ones) answers it as any absence: asked
        // once, for this service and, through the cache, for others.
        EXPECT_EQ(b.service->getData(0x5FC102, out, false, false), S::kNotFound);
        Bytes serial;
        auto format = chipcore::card::SerialNumberFormatType::Default;
        // EF 03 once: no READ BINARY.
        EXPECT_NE(b.service->getSerialNumber(serial, format, chipcore::card::SerialNumberOrigin::Default), 0u);
        sent = commandsSent(*b.card);
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(b.service->getData(0x5FC102, out, false, false), S::kNotFound);
            EXPECT_NE(b.service->getSerialNumber(serial, format, chipcore::card::SerialNumberOrigin::Default), 0u);
            EXPECT_EQ(other.getData(0x5FC102, out, false, false), S::kNotFound);
        }
        EXPECT_EQ(commandsSent(*b.card), sent) << "the CHUID's absence is known";
        b.reader->reader->endTransaction();
    }
}

// Answers of other card operating systems that mean "not here": an object answered 9000 without
// data, a card capability container answered 6A80, READ BINARY answered 6986. Each is an absence,
// asked once, then known to this service and through the cache to another (the card's other
// token, a later process); no empty object is listed.
TEST(PivService, AnswersThatMeanNotHereAreAbsences) {
    struct Case {
        const char* name;
        uint16_t absentAnswer, binaryAnswer;
        bool withoutCapabilities;
        std::vector<uint32_t> tags;
    };
    const Case cases[] = {
        {"empty answers", 0x9000, 0x6D00, false, {0x5FC109u, 0x5FC103u, 0x5FC106u, 0x5FC108u}},
        {"capability container 6A80", 0x6A80, 0x6D00, true, {0x5FC107u, 0x5FC109u}},
        {"READ BINARY 6986", 0x6A82, 0x6986, false, {0x5FC109u}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PivTestCard::Shape shape;
        shape.absentAnswer = c.absentAnswer;
        shape.noBinary = true;
        shape.binaryAnswer = c.binaryAnswer;
        Bench b(Flavour::Nist, [&](PivTestCard& card) {
            if (c.withoutCapabilities) card.removeObject(0x5FC107);
        }, {}, shape);
        std::map<std::string, Bytes> cache;
        b.service->setCacheHandler(mapCache(cache));
        ASSERT_EQ(b.reader->reader->beginTransaction(), 0u);
        ASSERT_EQ(b.service->selectPivApplication(), 0u);
        ASSERT_EQ(b.service->analyseCardContent(), 0u);
        Bytes serial;
        auto format = chipcore::card::SerialNumberFormatType::Default;
        b.service->getSerialNumber(serial, format, chipcore::card::SerialNumberOrigin::Default);
        for (const auto& d : b.service->getCardObjects()->getApplications().front()->getOpaqueDataObjects())
            EXPECT_FALSE(c.withoutCapabilities && d->getPath().id == 0xDB00) << "the refused capability container listed";
        Bytes out;
        for (uint32_t tag : c.tags) {
            EXPECT_EQ(b.service->getData(tag, out, false, false), S::kNotFound) << std::hex << tag;
            EXPECT_EQ(cache.count(b.service->absentDataObjectKey(tag)), 1u) << std::hex << tag;
        }
        EXPECT_EQ(cache.count("!EF!03!ABSENT"), 1u);
        const std::size_t sent = commandsSent(*b.card);
        for (uint32_t tag : c.tags) EXPECT_EQ(b.service->getData(tag, out, false, false), S::kNotFound);
        Bytes data;
        EXPECT_EQ(b.service->readFile(3, data, true, false), S::kNotFound);
        PivService other(b.reader->reader.get(), chipcore::iso7816::Aid(chipcore::piv::PIV_DEFAULT_AID),
                         chipcore::iso7816::Aid(), CardProfile::Generic);
        other.setCacheHandler(mapCache(cache));
        for (uint32_t tag : c.tags) EXPECT_EQ(other.getData(tag, out, false, false), S::kNotFound);
        EXPECT_EQ(other.readFile(3, data, true, false), S::kNotFound);
        EXPECT_EQ(commandsSent(*b.card), sent) << "an absence asked again";
        b.reader->reader->endTransaction();
    }
}

namespace {

// The field's default shape: short APDUs only (or with extended lengths), no READ BINARY, a
// CHUID with its issuer's signature.
PivTestCard::Shape fieldShape(bool extended) {
    PivTestCard::Shape shape;
    shape.extendedLength = extended;
    shape.noBinary = true;
    shape.signedChuid = true;
    return shape;
}

}  // namespace

// The card's identity on the field's shape: EF 03 (answered 6D00), then the CHUID's first answer
// alone, not the issuer's signature after it, on T=1 short and extended and on T=0 (GET DATA and
// one GET RESPONSE); another service on the same cache knows EF 03 is not there. The identity is
// every byte read; the serial number stays the CHUID's GUID, and the cut answer leaves nothing
// behind that the next reads take up: the whole CHUID is read when asked for.
TEST(PivService, IdentityProofReadsTheChuidsFirstAnswerOnly) {
    struct Case {
        IsoCard::Protocol protocol;
        bool extended;
        std::size_t first, again;
    };
    for (const Case& c : {Case{IsoCard::Protocol::T1, false, 3, 2}, Case{IsoCard::Protocol::T1, true, 3, 2},
                          Case{IsoCard::Protocol::T0, false, 5, 4}}) {
        SCOPED_TRACE(testing::Message() << (c.protocol == IsoCard::Protocol::T0 ? "T=0" : "T=1")
                                        << (c.extended ? " extended" : " short"));
        Bench b(Flavour::Nist, {}, {}, fieldShape(c.extended), c.protocol);
        const Bytes chuid = b.card->object(0x5FC102).value_or(Bytes{});
        ASSERT_GT(chuid.size(), 1200u) << "the issuer's signature is in it";
        std::map<std::string, Bytes> cache;
        b.service->setCacheHandler(mapCache(cache));
        ASSERT_EQ(b.reader->reader->beginTransaction(), 0u);
        ASSERT_EQ(b.service->selectPivApplication(), 0u);
        std::size_t sent = commandsSent(*b.card);
        Bytes number;
        ASSERT_EQ(b.service->readCardIdentity(number), 0u);
        EXPECT_EQ(commandsSent(*b.card) - sent, c.first);
        // The CHUID's first answer after its length, then the first certificate container's.
        const Bytes container = b.card->object(0x5FC105).value_or(Bytes{});
        ASSERT_GT(container.size(), 256u);
        ASSERT_EQ(number.size(), 2u + 256u + 256u);
        EXPECT_EQ(Bytes(number.begin(), number.begin() + 4), (Bytes{0x01, 0x00, 0x53, 0x82}));
        EXPECT_TRUE(std::equal(number.begin() + 6, number.begin() + 258, chuid.begin()));
        EXPECT_EQ(Bytes(number.begin() + 258, number.begin() + 260), (Bytes{0x53, 0x82}));
        EXPECT_TRUE(std::equal(number.begin() + 262, number.end(), container.begin()));
        sent = commandsSent(*b.card);
        Bytes serial;
        auto format = chipcore::card::SerialNumberFormatType::Default;
        ASSERT_EQ(b.service->getSerialNumber(serial, format, chipcore::card::SerialNumberOrigin::Default), 0u);
        EXPECT_EQ(serial, (Bytes{0x43, 0x56, 0x58, 0x50, 0x49, 0x56, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                 0x08, 0x09}));
        EXPECT_EQ(commandsSent(*b.card), sent);
        Bytes whole;
        ASSERT_EQ(b.service->getData(0x5FC102, whole, false, true), 0u);
        ASSERT_GT(whole.size(), 4u);
        EXPECT_EQ(Bytes(whole.begin() + 4, whole.end()), chuid);

        PivService other(b.reader->reader.get(), chipcore::iso7816::Aid(chipcore::piv::PIV_DEFAULT_AID),
                         chipcore::iso7816::Aid(), CardProfile::Generic);
        other.setCacheHandler(mapCache(cache));
        sent = commandsSent(*b.card);
        Bytes again;
        ASSERT_EQ(other.readCardIdentity(again), 0u);
        EXPECT_EQ(again, number);
        EXPECT_EQ(commandsSent(*b.card) - sent, c.again);
        b.reader->reader->endTransaction();
    }
}

// A card with one certificate (9E's, or 9C's): the containers the identity proof finds absent
// are kept absent as every other absence is, in this service (its reads after the proof ask
// nothing) and in the cache another service takes (its proof asks the CHUID and the one
// certificate only).
TEST(PivService, IdentityProofKeepsTheAbsentContainers) {
    struct Case {
        const char* name;
        std::vector<uint32_t> absent;
        uint32_t present;
    };
    for (const Case& c : {Case{"9E only", {0x5FC105, 0x5FC10A, 0x5FC10B}, 0x5FC101},
                          Case{"9C only", {0x5FC105}, 0x5FC10A}}) {
        SCOPED_TRACE(c.name);
        Bench b(Flavour::Nist, [&](PivTestCard& card) {
            for (uint32_t tag : {0x5FC105u, 0x5FC10Au, 0x5FC10Bu})
                if (tag != c.present) card.removeObject(tag);
        }, {}, fieldShape(false));
        std::map<std::string, Bytes> cache;
        b.service->setCacheHandler(mapCache(cache));
        ASSERT_EQ(b.reader->reader->beginTransaction(), 0u);
        ASSERT_EQ(b.service->selectPivApplication(), 0u);
        std::size_t sent = commandsSent(*b.card);
        Bytes number;
        ASSERT_EQ(b.service->readCardIdentity(number), 0u);
        // EF 03, the CHUID's first answer, each absent container and the present one's.
        EXPECT_EQ(commandsSent(*b.card) - sent, 3 + c.absent.size());
        sent = commandsSent(*b.card);
        Bytes out;
        for (uint32_t tag : c.absent) {
            EXPECT_EQ(b.service->getData(tag, out, false, false), S::kNotFound);
            EXPECT_EQ(cache.count(b.service->absentDataObjectKey(tag)), 1u);
        }
        EXPECT_EQ(commandsSent(*b.card), sent) << "an absent container asked again";

        PivService other(b.reader->reader.get(), chipcore::iso7816::Aid(chipcore::piv::PIV_DEFAULT_AID),
                         chipcore::iso7816::Aid(), CardProfile::Generic);
        other.setCacheHandler(mapCache(cache));
        sent = commandsSent(*b.card);
        Bytes again;
        ASSERT_EQ(other.readCardIdentity(again), 0u);
        EXPECT_EQ(again, number);
        EXPECT_EQ(commandsSent(*b.card) - sent, 2u) << "another process asks the absent containers again";
        b.reader->reader->endTransaction();
    }
}

// Two cards whose CHUIDs carry the same number but differ after it give different identities,
// and so do two cards with the same whole CHUID (their certificates differ).
TEST(PivService, IdentityOfCardsWithTheSameChuidNumber) {
    const Bytes chuid = PivTestCard(IsoCard::Protocol::T1, Flavour::Nist, fieldShape(false)).object(0x5FC102).value_or(Bytes{});
    ASSERT_FALSE(chuid.empty());
    auto identity = [](const std::string& fixtures, const Bytes& chuid = {}) {
        cardemu::FakePcsc fake;
        fake.addReader(kReader);
        auto card = std::make_shared<PivTestCard>(IsoCard::Protocol::T1, Flavour::Nist, fieldShape(false), fixtures);
        if (!chuid.empty()) card->setObject(0x5FC102, chuid);
        fake.insertCard(kReader, card);
        pivbench::Reader reader(kReader);
        PivService service(reader.reader.get(), chipcore::iso7816::Aid(chipcore::piv::PIV_DEFAULT_AID),
                           chipcore::iso7816::Aid(), CardProfile::Generic);
        Bytes number, serial;
        EXPECT_EQ(service.selectPivApplication(), 0u);
        EXPECT_EQ(service.readCardIdentity(number), 0u);
        auto format = chipcore::card::SerialNumberFormatType::Default;
        EXPECT_EQ(service.getSerialNumber(serial, format, chipcore::card::SerialNumberOrigin::Default), 0u);
        return std::make_pair(number, serial);
    };
    const auto first = identity({});
    const auto second = identity(CORVEX_PIV_OTHER_FIXTURES);
    EXPECT_EQ(first.second, second.second) << "the same GUID";
    EXPECT_NE(first.first, second.first);
    const auto twin = identity(CORVEX_PIV_OTHER_FIXTURES, chuid);
    ASSERT_FALSE(twin.first.empty());
    EXPECT_NE(twin.first, first.first) << "the same whole CHUID";
}

// A CHUID emptied on the card (PUT DATA of an empty value, as a container is deleted: the card
// then answers 53 00) holds no number: two such cards of one ATR must not give one identity,
// or the second is served what the cache holds of the first. No number at all (the insertion is
// the proof then) or numbers that differ.
TEST(PivService, CardsWithAnEmptiedChuidAreNotOneCard) {
    auto identity = [](const std::string& fixtures) {
        cardemu::FakePcsc fake;
        fake.addReader(kReader);
        auto card = std::make_shared<PivTestCard>(IsoCard::Protocol::T1, Flavour::Nist, fieldShape(false), fixtures);
        card->setObject(0x5FC102, {});
        fake.insertCard(kReader, card);
        pivbench::Reader reader(kReader);
        PivService service(reader.reader.get(), chipcore::iso7816::Aid(chipcore::piv::PIV_DEFAULT_AID),
                           chipcore::iso7816::Aid(), CardProfile::Generic);
        Bytes number;
        EXPECT_EQ(service.selectPivApplication(), 0u);
        if (service.readCardIdentity(number) != 0u) number.clear();
        return number;
    };
    const Bytes first = identity({});
    const Bytes second = identity(CORVEX_PIV_OTHER_FIXTURES);
    // Their certificates tell them apart.
    EXPECT_FALSE(first.empty());
    EXPECT_NE(first, second) << "two cards with an emptied CHUID both prove the identity "
                             << ::testing::PrintToString(first);
}

// The CHUID elements that lie whole in a cut answer: the 53 wrapper's length may run past it,
// an element cut or malformed ends them.
TEST(PivService, WholeChuidElementsOfACutAnswer) {
    using chipcore::piv::wholeChuidElements;
    const Bytes fascn = {0x30, 0x03, 0x01, 0x02, 0x03};
    const Bytes guid = {0x34, 0x02, 0x0A, 0x0B};
    Bytes head = {0x53, 0x82, 0x06, 0x40};
    head.insert(head.end(), fascn.begin(), fascn.end());
    head.insert(head.end(), guid.begin(), guid.end());
    Bytes both = fascn;
    both.insert(both.end(), guid.begin(), guid.end());
    struct Case {
        Bytes in, out;
    };
    Bytes cutSignature = head;
    cutSignature.insert(cutSignature.end(), {0x3E, 0x82, 0x05, 0xDC, 0x30, 0x82});
    Bytes bare = both;
    bare.insert(bare.end(), {0x35, 0x08, '2', '0'});
    for (const Case& c : {Case{head, both}, Case{cutSignature, both}, Case{bare, both},
                          Case{Bytes(head.begin(), head.end() - 1), fascn}, Case{{0x53, 0x82, 0x06}, {}},
                          Case{{0x53, 0x02, 0x30, 0x05, 0x01}, {}}, Case{{0x53, 0x03, 0x30, 0x01, 0x07, 0x34}, {0x30, 0x01, 0x07}},
                          Case{{0x30, 0x84, 0x00, 0x00, 0x00, 0x01, 0x00}, {}}, Case{{0x5F, 0xFF, 0xFF, 0xFF, 0x01, 0x00}, {}},
                          Case{{}, {}}}) {
        EXPECT_EQ(wholeChuidElements(c.in), c.out) << ::testing::PrintToString(c.in);
    }
}

// An emptied container (53 00) is kept in the cache like any answer: another service on it asks
// the card nothing.
TEST(PivService, EmptiedContainerKept) {
    Bench b(Flavour::Nist, [](PivTestCard& card) { card.setObject(0x5FC10A, {}); });
    std::map<std::string, Bytes> cache;
    b.service->setCacheHandler(mapCache(cache));
    chipcore::datamodel::CardPath signature;
    signature.id = 0x0100;
    Bytes out{0x01};
    ASSERT_EQ(b.service->readFile(signature, out, false, false), 0u);
    EXPECT_TRUE(out.empty());
    PivService other(b.reader->reader.get(), chipcore::iso7816::Aid(chipcore::piv::PIV_DEFAULT_AID),
                     chipcore::iso7816::Aid(), CardProfile::Generic);
    other.setCacheHandler(mapCache(cache));
    const std::size_t sent = commandsSent(*b.card);
    out = {0x01};
    ASSERT_EQ(other.readFile(signature, out, false, false), 0u);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(commandsSent(*b.card), sent);
}
