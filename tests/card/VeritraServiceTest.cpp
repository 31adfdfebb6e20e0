// The card line's service over its emulated card in process: content analysis and the serial
// number, credentials, signatures and decipherment, key generation and import with their key
// containers, secret keys, key destruction, KSP files and the wipe.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "CardBench.h"
#include "cardemu/Pkcs15TestCard.h"
#include "cardemu/VeritraTestCard.h"
#include "chipcore/asn1/P15Helper.h"
#include "chipcore/card/veritra/VeritraService.h"
#include "chipcore/datamodel/Builders.h"

using namespace cardtest;
using cardemu::VeritraTestCard;
using chipcore::veritra::VeritraService;
using M = chipcore::datamodel::CryptoMechanism;
namespace dm = chipcore::datamodel;

namespace {

struct VeritraBench {
    explicit VeritraBench(VeritraTestCard::CardManager mode = VeritraTestCard::CardManager::FciOnly)
        : card(VeritraTestCard::defaultFixtures(), mode),
          stack(card),
          service(&stack, chipcore::iso7816::Aid(VeritraTestCard::kAppletAid), chipcore::iso7816::Aid(),
                  chipcore::card::CardProfile::Generic) {}
    void analyse(bool withCache = true) {
        if (withCache) service.setCacheHandler(cache.handlers());
        ASSERT_EQ(service.selectApplet(false), 0u);
        ASSERT_EQ(service.analyseCardContent(), 0u);
    }
    uint8_t credential(uint8_t reference) {
        for (const auto& [id, c] : service.getCredentials())
            if (c && c->getCardCredentialID() == reference) return id;
        return 0;
    }
    void login(const char* pin = VeritraTestCard::kUserPin, uint8_t reference = 0x01) {
        chipcore::crypto::SecureBuffer value(ascii(pin));
        uint8_t tries = 0;
        ASSERT_EQ(service.authenticateCredential(credential(reference), &value, tries), 0u);
    }
    dm::Application& application() { return *service.getCardObjects()->getApplications().front(); }
    // A second service that reads the card afresh: what the card keeps.
    std::unique_ptr<VeritraService> fresh() {
        auto other = std::make_unique<VeritraService>(&stack, chipcore::iso7816::Aid(VeritraTestCard::kAppletAid),
                                                      chipcore::iso7816::Aid(), chipcore::card::CardProfile::Generic);
        other->selectApplet(false);
        other->analyseCardContent();
        return other;
    }
    static std::size_t containers(VeritraService& s) {
        std::size_t n = 0;
        for (const auto& o : s.getCardObjects()->getApplications().front()->getOpaqueDataObjects())
            n += o->getApplication() == "CSP";
        return n;
    }
    std::size_t sentWith(uint8_t ins) const {
        std::size_t n = 0;
        for (const auto& a : stack.sent) n += a.size() > 1 && a[1] == ins;
        return n;
    }
    VeritraTestCard card;
    cardemu::CardStack stack;
    MapCache cache;
    VeritraService service;
};

Bytes sha256(const Bytes& data) {
    Bytes out(32);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr);
    return out;
}

const Bytes kSha256Info = bytes("30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20");

// RSA-PSS with SHA-256, MGF1-SHA-256 and a 32-byte salt, named explicitly.
bool pssVerifies(const cardemu::PKey& key, const Bytes& digest, const Bytes& signature) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    const bool ok = ctx && EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
                    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1 &&
                    EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1 &&
                    EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, 32) == 1 &&
                    EVP_PKEY_verify(ctx, signature.data(), signature.size(), digest.data(), digest.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

}  // namespace

TEST(VeritraService, AnalysisReadsTheSerialFromTheCardManager) {
    const struct {
        const char* name;
        VeritraTestCard::CardManager mode;
        bool serial;
    } cases[] = {{"plain", VeritraTestCard::CardManager::Plain, true},
                 {"FCI form", VeritraTestCard::CardManager::FciOnly, true},
                 {"legacy identifier", VeritraTestCard::CardManager::Legacy, true},
                 {"no card manager", VeritraTestCard::CardManager::None, false}};
    for (const auto& c : cases) {
        VeritraBench b(c.mode);
        b.analyse();
        Bytes serial;
        chipcore::card::SerialNumberFormatType format{};
        ASSERT_EQ(b.service.getSerialNumber(serial, format, chipcore::card::SerialNumberOrigin::Chip), 0u) << c.name;
        EXPECT_EQ(format, chipcore::card::SerialNumberFormatType::Maker) << c.name;
        if (c.serial) {
            EXPECT_EQ(hex(serial), "00 00 00 00 00 00 00 00 00 00 00 00 12 34 56 78") << c.name;
            EXPECT_EQ(hex(b.cache.entries.at("!CARD_SERIAL_NUMBER!")), hex(serial)) << c.name;
        } else {
            // The token information's number, once the content is known.
            EXPECT_EQ(hex(serial), "56 45 52 00 01") << c.name;
        }
        EXPECT_EQ(b.application().getPrivateKeys().size(), 2u) << c.name;
        EXPECT_TRUE(b.service.getCryptoMechanisms().count(M::AesCbc)) << c.name;
        EXPECT_TRUE(b.service.getCryptoMechanisms().count(M::AesEcb)) << c.name;
    }
    // With the number in the shared cache the card manager is not asked.
    VeritraBench cached;
    cached.cache.entries["!CARD_SERIAL_NUMBER!"] = bytes("01 02");
    cached.analyse();
    for (const auto& a : cached.stack.sent) EXPECT_NE(hex(a).substr(0, 14), "80 CA 9F 7F 00") << "no CPLC read";
    EXPECT_EQ(hex(cached.cache.entries.at("!CARD_SERIAL_NUMBER!")), "01 02");
}

// The identity proof's number comes from the card before the content is known, never from the
// copy in the cache (here another card's): the card manager's CPLC serial, which the analysis
// then takes without asking again.
TEST(VeritraService, IdentityReadFromTheCard) {
    const struct {
        const char* name;
        VeritraTestCard::CardManager mode;
    } cases[] = {{"plain", VeritraTestCard::CardManager::Plain},
                 {"FCI form", VeritraTestCard::CardManager::FciOnly},
                 {"legacy identifier", VeritraTestCard::CardManager::Legacy}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VeritraBench b(c.mode);
        b.cache.entries["!CARD_SERIAL_NUMBER!"] = bytes("01 02");
        b.service.setCacheHandler(b.cache.handlers());
        ASSERT_EQ(b.service.selectApplet(false), 0u);
        Bytes number;
        ASSERT_EQ(b.service.readCardIdentity(number), 0u);
        EXPECT_EQ(hex(number), "00 00 00 00 00 00 00 00 00 00 00 00 12 34 56 78");
        ASSERT_EQ(b.service.analyseCardContent(), 0u);
        std::size_t cplc = 0;
        for (const auto& a : b.stack.sent) cplc += hex(a).substr(0, 11) == "80 CA 9F 7F";
        EXPECT_EQ(cplc, 1u);
        Bytes serial;
        chipcore::card::SerialNumberFormatType format{};
        ASSERT_EQ(b.service.getSerialNumber(serial, format, chipcore::card::SerialNumberOrigin::Chip), 0u);
        EXPECT_EQ(serial, number);
    }
}

TEST(VeritraService, SignaturesAndDecipherment) {
    VeritraBench b;
    b.analyse();
    Bytes signature;
    Bytes digestInfo = kSha256Info;
    const Bytes digest = sha256(ascii("to be signed"));
    digestInfo.insert(digestInfo.end(), digest.begin(), digest.end());
    EXPECT_EQ(b.service.sign(0x81, M::Sha256RsaPkcs, digestInfo, signature), 0xA0020009u) << "no PIN yet";
    b.login();
    ASSERT_EQ(b.service.sign(0x81, M::Sha256RsaPkcs, digestInfo, signature), 0u);
    EXPECT_TRUE(verifies(b.card.rsaKey(), digestInfo, signature, nullptr));
    ASSERT_EQ(b.service.sign(0x82, M::EcdsaSha256, digest, signature), 0u);
    EXPECT_TRUE(verifies(b.card.ecKey(), digest, signature, EVP_sha256()));

    // PSS: the card's raw RSA (reference 12, PSO DECIPHER in two parts) over the block encoded here.
    b.stack.sent.clear();
    ASSERT_EQ(b.service.sign(0x81, M::Sha256RsaPkcsPss, digest, signature), 0u);
    EXPECT_TRUE(pssVerifies(b.card.rsaKey(), digest, signature));
    ASSERT_EQ(b.stack.sent.size(), 3u);
    EXPECT_EQ(hex(b.stack.sent[0]), "00 22 41 B8 06 80 01 12 83 01 01");
    EXPECT_EQ(hex(b.stack.sent[1]).substr(0, 14), "10 2A 80 86 FF");
    EXPECT_EQ(hex(b.stack.sent[2]).substr(0, 14), "00 2A 80 86 01");
    // A digest of another length, and PSS without its hash, are refused with nothing sent.
    b.stack.sent.clear();
    EXPECT_NE(b.service.sign(0x81, M::Sha256RsaPkcsPss, Bytes(20, 0x11), signature), 0u);
    EXPECT_NE(b.service.sign(0x81, M::RsaPkcsPss, digest, signature), 0u);
    EXPECT_TRUE(b.stack.sent.empty());

    // A 2048-bit cryptogram goes in two DECIPHER commands.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, b.card.rsaKey().get(), nullptr);
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    const Bytes secretText = ascii("session key");
    Bytes cryptogram(256);
    std::size_t n = cryptogram.size();
    EVP_PKEY_encrypt(ctx, cryptogram.data(), &n, secretText.data(), secretText.size());
    EVP_PKEY_CTX_free(ctx);
    b.stack.sent.clear();
    Bytes plain;
    ASSERT_EQ(b.service.decipher(0x81, M::RsaPkcs, cryptogram, plain, {}), 0u);
    EXPECT_EQ(plain, secretText);
    ASSERT_EQ(b.stack.sent.size(), 3u);
    EXPECT_EQ(hex(b.stack.sent[1]).substr(0, 14), "10 2A 80 86 FF");
    EXPECT_EQ(hex(b.stack.sent[2]).substr(0, 14), "00 2A 80 86 01");

    // After logging out the card refuses the key again.
    ASSERT_EQ(b.service.deAuthenticateCredential(b.credential(0x01)), 0u);
    EXPECT_EQ(b.service.sign(0x81, M::Sha256RsaPkcs, digestInfo, signature), 0xA0020009u);
}

TEST(VeritraService, CredentialInfo) {
    VeritraBench b;
    b.analyse();
    chipcore::card::CredentialInfo info;
    ASSERT_EQ(b.service.credentialInfo(b.credential(0x01), info), 0u);
    EXPECT_EQ(info.maxTries, 3);
    EXPECT_EQ(info.remainingTries, 3);
    EXPECT_EQ(info.state, 2u);
    chipcore::crypto::SecureBuffer wrong(ascii("000000"));
    uint8_t tries = 0;
    b.service.authenticateCredential(b.credential(0x01), &wrong, tries);
    ASSERT_EQ(b.service.credentialInfo(b.credential(0x01), info), 0u);
    EXPECT_EQ(info.remainingTries, 2);
    EXPECT_EQ(b.service.credentialInfo(0xEE, info), 0xA002000Au);
}

TEST(VeritraService, RandomNumbers) {
    VeritraBench b;
    b.analyse();
    const struct {
        std::size_t length;
        std::size_t challenges;
    } cases[] = {{5, 1}, {8, 2}, {16, 3}};
    for (const auto& c : cases) {
        b.stack.sent.clear();
        Bytes out;
        ASSERT_EQ(b.service.getRandom(out, c.length), 0u);
        EXPECT_EQ(out.size(), c.length);
        EXPECT_EQ(b.sentWith(0x84), c.challenges) << c.length;
    }
    Bytes out;
    EXPECT_EQ(b.service.getRandom(out, 0), 0xA002000Au);
}

TEST(VeritraService, KeyPairGeneration) {
    VeritraBench b;
    b.analyse();
    b.login();
    dm::RsaPrivateKeyObject priv("new RSA", true, false, false, true);
    dm::RsaPublicKeyObject pub("new RSA", false, false, false, true);
    pub.setKeySize(2048);
    dm::KeyOperationSet operations;
    operations.set(dm::bitOf(dm::KeyOperation::Sign));
    priv.setKeyOperations(operations);
    ASSERT_EQ(b.service.generateKeyPair(&priv, &pub, 0, nullptr), 0u);
    // 81 and 82 are taken: reference 03 with identifier 12.
    EXPECT_EQ(priv.getPath().id, 0x83);
    EXPECT_TRUE(b.card.hasKeyObject(0x03, 12));
    const cardemu::PKey onCard = b.card.keyAt(0x03);
    ASSERT_TRUE(onCard);
    EXPECT_EQ(pub.getPublicModulus(), cardemu::bnParam(onCard, OSSL_PKEY_PARAM_RSA_N));
    EXPECT_EQ(pub.getPublicExponent(), cardemu::bnParam(onCard, OSSL_PKEY_PARAM_RSA_E));
    EXPECT_EQ(priv.getId(), pub.getId());
    EXPECT_EQ(priv.getId().size(), 20u);
    {
        auto again = b.fresh();
        auto& app = *again->getCardObjects()->getApplications().front();
        ASSERT_EQ(app.getPrivateKeys().size(), 3u);
        EXPECT_EQ(app.getPrivateKeys().back()->getId(), priv.getId());
        EXPECT_EQ(app.getPublicKeys().size(), 3u);
        ASSERT_EQ(VeritraBench::containers(*again), 1u);
        for (const auto& o : app.getOpaqueDataObjects()) {
            if (o->getApplication() != "CSP") continue;
            Bytes value = o->getValue();
            if (value.empty()) again->readFile(o->getPath(), value, true, true);
            uint8_t index = 9;
            Bytes keyId;
            unsigned spec = 0;
            bool flags = false;
            ASSERT_TRUE(chipcore::asn1::P15Helper::toCSPKeyContainer(value, index, keyId, spec, flags));
            EXPECT_EQ(index, 0);
            EXPECT_EQ(keyId, priv.getId());
            EXPECT_EQ(spec, 2u) << "a signature key";
        }
    }
    Bytes digestInfo = kSha256Info;
    const Bytes digest = sha256(ascii("x"));
    digestInfo.insert(digestInfo.end(), digest.begin(), digest.end());
    Bytes signature;
    ASSERT_EQ(b.service.sign(0x83, M::Sha256RsaPkcs, digestInfo, signature), 0u);
    EXPECT_TRUE(verifies(onCard, digestInfo, signature, nullptr));

    // An EC pair takes the next index.
    dm::EcPrivateKeyObject ecPriv("new EC", true, false, false, true);
    dm::EcPublicKeyObject ecPub("new EC", false, false, false, true);
    ecPub.setEcParams(bytes("06 08 2A 86 48 CE 3D 03 01 07"));
    ASSERT_EQ(b.service.generateKeyPair(&ecPriv, &ecPub, 0, nullptr), 0u);
    EXPECT_EQ(ecPriv.getPath().id, 0x84);
    EXPECT_TRUE(b.card.hasKeyObject(0x04, 13));
    EXPECT_EQ(ecPub.getEcPoint(), cardemu::ecPoint(b.card.keyAt(0x04)));

    // The card makes its 256-bit curve whatever the parameters name: a point off the curve asked
    // for is no key, and nothing stays behind.
    dm::EcPrivateKeyObject bpPriv("brainpool", true, false, false, true);
    dm::EcPublicKeyObject bpPub("brainpool", false, false, false, true);
    bpPub.setEcParams(bytes("06 09 2B 24 03 03 02 08 01 01 07"));
    const std::size_t generations = b.sentWith(0x47);
    EXPECT_NE(b.service.generateKeyPair(&bpPriv, &bpPub, 0, nullptr), 0u);
    EXPECT_EQ(b.sentWith(0x47), generations + 1) << "the card was asked";
    EXPECT_FALSE(b.card.hasKeyObject(0x05, 13));
    EXPECT_EQ(b.application().getPrivateKeys().size(), 4u);
}

TEST(VeritraService, FailedGenerationLeavesCardAndTokenAsBefore) {
    const struct {
        const char* name;
        std::function<void(VeritraTestCard&)> fault;
    } cases[] = {
        {"generation refused", [](VeritraTestCard& c) { c.failNextGeneration(0x6A84); }},
        {"public-key directory not written", [](VeritraTestCard& c) { c.failNextUpdate(0x6581); }},
    };
    for (const auto& c : cases) {
        VeritraBench b;
        b.analyse();
        b.login();
        c.fault(b.card);
        const std::size_t keys = b.application().getPrivateKeys().size();
        dm::RsaPrivateKeyObject priv("new", true, false, false, true);
        dm::RsaPublicKeyObject pub("new", false, false, false, true);
        pub.setKeySize(2048);
        EXPECT_NE(b.service.generateKeyPair(&priv, &pub, 0, nullptr), 0u) << c.name;
        EXPECT_FALSE(b.card.hasKeyObject(0x03, 12)) << c.name;
        EXPECT_FALSE(b.card.keyAt(0x03)) << c.name;
        EXPECT_EQ(b.application().getPrivateKeys().size(), keys) << c.name;
        EXPECT_EQ(b.application().getPublicKeys().size(), keys) << c.name;
        EXPECT_EQ(VeritraBench::containers(b.service), 0u) << c.name;
        EXPECT_EQ(b.fresh()->getCardObjects()->getApplications().front()->getPrivateKeys().size(), keys) << c.name;
    }
}

TEST(VeritraService, PrivateKeyImport) {
    VeritraBench b;
    b.analyse();
    b.login();
    const cardemu::PKey rsa = cardemu::generateRsaKey(2048);
    dm::RsaPrivateKeyObject priv("imported RSA", true, false, false, true);
    priv.setKeySize(2048);
    priv.setPublicModulus(cardemu::bnParam(rsa, OSSL_PKEY_PARAM_RSA_N));
    priv.setPublicExponent(cardemu::bnParam(rsa, OSSL_PKEY_PARAM_RSA_E));
    priv.setPrimeP(Buffer(cardemu::bnParam(rsa, OSSL_PKEY_PARAM_RSA_FACTOR1)));
    priv.setPrimeQ(Buffer(cardemu::bnParam(rsa, OSSL_PKEY_PARAM_RSA_FACTOR2)));
    priv.setExponentP(Buffer(cardemu::bnParam(rsa, OSSL_PKEY_PARAM_RSA_EXPONENT1)));
    priv.setExponentQ(Buffer(cardemu::bnParam(rsa, OSSL_PKEY_PARAM_RSA_EXPONENT2)));
    priv.setCoefficient(Buffer(cardemu::bnParam(rsa, OSSL_PKEY_PARAM_RSA_COEFFICIENT1)));
    dm::KeyOperationSet decipher;
    decipher.set(dm::bitOf(dm::KeyOperation::Decipher));
    priv.setKeyOperations(decipher);
    ASSERT_EQ(b.service.create(&priv, 0, nullptr), 0u);
    EXPECT_EQ(priv.getPath().id, 0x83);
    ASSERT_TRUE(b.card.keyAt(0x03));
    EXPECT_EQ(EVP_PKEY_eq(b.card.keyAt(0x03).get(), rsa.get()), 1);
    EXPECT_EQ(VeritraBench::containers(b.service), 1u);

    const cardemu::PKey ec = cardemu::generateEcKey("P-256");
    dm::EcPrivateKeyObject ecPriv("imported EC", true, false, false, true);
    ecPriv.setKeySize(256);
    ecPriv.setEcParams(bytes("06 08 2A 86 48 CE 3D 03 01 07"));
    Bytes scalar = cardemu::bnParam(ec, OSSL_PKEY_PARAM_PRIV_KEY);
    ecPriv.setValue(Buffer(scalar));
    ASSERT_EQ(b.service.create(&ecPriv, 0, nullptr), 0u);
    EXPECT_EQ(ecPriv.getPath().id, 0x84);
    ASSERT_TRUE(b.card.keyAt(0x04));
    EXPECT_EQ(EVP_PKEY_eq(b.card.keyAt(0x04).get(), ec.get()), 1);
    EXPECT_EQ(ecPriv.getId().size(), 20u);
    EXPECT_EQ(VeritraBench::containers(b.service), 2u);

    // Content the card refuses: the reference is not left behind, nor is the key listed.
    b.card.failNextKeyContent(0x6A80);
    dm::EcPrivateKeyObject refused("refused", true, false, false, true);
    refused.setKeySize(256);
    refused.setEcParams(bytes("06 08 2A 86 48 CE 3D 03 01 07"));
    refused.setValue(Buffer(scalar));
    EXPECT_NE(b.service.create(&refused, 0, nullptr), 0u);
    EXPECT_FALSE(b.card.hasKeyObject(0x05, 13));
    EXPECT_EQ(b.application().getPrivateKeys().size(), 4u);
}

TEST(VeritraService, SecretKeys) {
    VeritraBench b;
    b.analyse();
    b.login();
    dm::SecretKeyObject aes("AES", true, false, false, true);
    aes.setKeyType(dm::KeyType::Aes);
    aes.setKeySize(128);
    ASSERT_EQ(b.service.generateSecretKey(&aes), 0u);
    // 81 and 82 hold the card's key pairs: a secret key takes a number no key holds.
    EXPECT_EQ(aes.getPath().id, 0x83);
    const Bytes value = b.card.secretAt(0x03, 5);
    ASSERT_EQ(value.size(), 16u);
    EXPECT_TRUE(aes.getValue().empty()) << "no copy of the key stays in the model";
    dm::SecretKeyObject second("AES 2", true, false, false, true);
    second.setKeyType(dm::KeyType::Aes);
    second.setKeySize(256);
    ASSERT_EQ(b.service.generateSecretKey(&second), 0u);
    EXPECT_EQ(second.getPath().id, 0x84);
    EXPECT_EQ(b.card.secretAt(0x04, 7).size(), 32u);

    // The card enciphers with the generated key.
    const Bytes iv = pattern(16), plain = pattern(32);
    Bytes cryptogram, back;
    ASSERT_EQ(b.service.encipher(0x83, M::AesCbc, plain, cryptogram, iv), 0u);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes expected(48);
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, value.data(), iv.data());
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, expected.data(), &n, plain.data(), static_cast<int>(plain.size()));
    EVP_CIPHER_CTX_free(ctx);
    expected.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(cryptogram, expected);
    ASSERT_EQ(b.service.decipher(0x83, M::AesCbc, cryptogram, back, iv), 0u);
    EXPECT_EQ(back, plain);
    dm::SecretKeyObject des("DES", true, false, false, true);
    des.setKeyType(dm::KeyType::Des);
    des.setKeySize(192);
    des.setValue(Buffer(bytes("01 23 45 67 89 AB CD EF FE DC BA 98 76 54 32 10 89 AB CD EF 01 23 45 67")));
    ASSERT_EQ(b.service.create(&des, 0, nullptr), 0u);
    EXPECT_EQ(des.getPath().id, 0x85) << "another key type never shares a number";
    EXPECT_EQ(hex(b.card.secretAt(0x05, 4)), "01 23 45 67 89 AB CD EF FE DC BA 98 76 54 32 10 89 AB CD EF 01 23 45 67");
    // The AES key still is the only key under its reference.
    EXPECT_EQ(b.service.encipher(0x83, M::AesCbc, plain, cryptogram, iv), 0u);
    // A key without a value: the header alone.
    dm::SecretKeyObject empty("empty", true, false, false, true);
    empty.setKeyType(dm::KeyType::Aes);
    empty.setKeySize(192);
    b.stack.sent.clear();
    ASSERT_EQ(b.service.create(&empty, 0, nullptr), 0u);
    EXPECT_TRUE(b.card.hasKeyObject(0x06, 6));
    EXPECT_TRUE(b.card.secretAt(0x06, 6).empty());
}

TEST(VeritraService, RefusedHeaderLeavesTheKeyThatHoldsTheReference) {
    VeritraBench b;
    b.analyse();
    b.login();
    // 83, the first number the model leaves free, holds an AES-128 key no directory lists.
    const Bytes unlisted = pattern(16);
    b.card.addUnlistedSecret(0x03, 5, unlisted);
    dm::SecretKeyObject aes("AES", true, false, false, true);
    aes.setKeyType(dm::KeyType::Aes);
    aes.setKeySize(128);
    EXPECT_NE(b.service.generateSecretKey(&aes), 0u);
    EXPECT_EQ(b.card.secretAt(0x03, 5), unlisted) << "the card's key is not this call's to delete";
}

TEST(VeritraService, KeyDestruction) {
    VeritraBench b;
    b.analyse();
    b.login();
    dm::RsaPrivateKeyObject priv("gone", true, false, false, true);
    dm::RsaPublicKeyObject pub("gone", false, false, false, true);
    pub.setKeySize(1024);
    ASSERT_EQ(b.service.generateKeyPair(&priv, &pub, 0, nullptr), 0u);
    ASSERT_TRUE(b.card.hasKeyObject(0x03, 8));
    ASSERT_EQ(VeritraBench::containers(b.service), 1u);
    ASSERT_EQ(b.service.deleteKey(dm::ObjectType::PrivateKey, dm::KeyType::Rsa, priv.getPath()), 0u);
    EXPECT_FALSE(b.card.hasKeyObject(0x03, 8));
    EXPECT_EQ(VeritraBench::containers(b.service), 0u);
    EXPECT_EQ(b.fresh()->getCardObjects()->getApplications().front()->getPrivateKeys().size(), 2u);
    ASSERT_EQ(b.service.deleteKey(dm::ObjectType::PublicKey, dm::KeyType::Rsa, pub.getPath()), 0u);

    // A key the card already lost counts as destroyed.
    chipcore::veritra::VeritraCard direct(&b.stack, {}, {}, chipcore::card::CardProfile::Generic);
    ASSERT_EQ(direct.deleteKey(0x02, 13), 0u);
    const dm::CardPath ec = b.application().getPrivateKeys().back()->getPath();
    EXPECT_EQ(b.service.deleteKey(dm::ObjectType::PrivateKey, dm::KeyType::Ec, ec), 0u);
    EXPECT_EQ(b.application().getPrivateKeys().size(), 1u);

    // A size the card line has no identifier for sends nothing and is not reported as done.
    auto& rsa = *b.application().getPrivateKeys().front();
    rsa.setKeySize(3072);
    b.stack.sent.clear();
    EXPECT_EQ(b.service.deleteKey(dm::ObjectType::PrivateKey, dm::KeyType::Rsa, rsa.getPath()), 0xA0020012u);
    EXPECT_TRUE(b.stack.sent.empty());
    EXPECT_TRUE(b.card.hasKeyObject(0x01, 12));
    EXPECT_EQ(b.application().getPrivateKeys().size(), 1u);
}

TEST(VeritraService, FileControlParameters) {
    VeritraBench b;
    dm::FileAccessConditions conditions;
    conditions.read = dm::AccessCondition::always;
    conditions.update = dm::AccessCondition(1, 6, 0);
    conditions.deletion = dm::AccessCondition(1, 9, 0);
    dm::CardPath path;
    path.id = 0xFD00;
    Bytes fcp;
    ASSERT_EQ(b.service.buildEFControlProperties(conditions, path, 0x0100, fcp), 0u);
    EXPECT_EQ(hex(fcp), "62 15 80 02 01 00 82 01 01 83 02 FD 00 86 08 00 00 00 07 00 06 00 06");
    const struct {
        dm::AccessCondition condition;
        uint16_t word;
    } words[] = {{dm::AccessCondition::always, 0x0000}, {dm::AccessCondition::never, 0xFF00},
                 {dm::AccessCondition(1, 10, 0), 0x0080}, {dm::AccessCondition(1, 2, 0), 0x0087}};
    for (const auto& w : words) EXPECT_EQ(VeritraService::encodeFileAccessConditionValue(w.condition), w.word);
}

TEST(VeritraService, KspDirectoriesAndFiles) {
    VeritraBench b;
    b.analyse();
    b.login();
    ASSERT_EQ(b.service.createDirKsp(dm::Directory("keys", 0)), 0u);
    dm::Directory* created = b.service.getGenericApplication()->getRoot().getDir(0xFC00);
    ASSERT_NE(created, nullptr);
    dm::CardPath path;
    b.service.getGenericApplicationPath(path);
    path.adfList.push_back({0xFC, 0x00});
    ASSERT_EQ(b.service.createFileKsp(path, dm::File("blob", 0, 64, dm::FileAccessConditions(), dm::FileAccessConditions())), 0u);
    EXPECT_TRUE(b.card.exists({VeritraTestCard::kDf, 0xFD00}));
    {
        auto again = b.fresh();
        dm::Directory* read = again->getGenericApplication()->getRoot().getDir(0xFC00);
        ASSERT_NE(read, nullptr);
        ASSERT_EQ(read->countFiles(), 1u);
        EXPECT_EQ(read->getFiles().begin()->second.id(), 0xFD00);
    }
    // A second file in the root takes the next identifier.
    dm::CardPath rootPath;
    b.service.getGenericApplicationPath(rootPath);
    ASSERT_EQ(b.service.createFileKsp(rootPath, dm::File("other", 0, 32, dm::FileAccessConditions(), dm::FileAccessConditions())), 0u);
    EXPECT_TRUE(b.card.exists({VeritraTestCard::kDf, 0xFD01}));

    dm::CardPath file = path;
    file.id = 0xFD00;
    ASSERT_EQ(b.service.deleteFileKsp(file), 0u);
    EXPECT_FALSE(b.card.exists({VeritraTestCard::kDf, 0xFD00}));
    EXPECT_EQ(b.fresh()->getGenericApplication()->getRoot().getDir(0xFC00)->countFiles(), 0u);
    ASSERT_EQ(b.service.deleteDirKsp(path), 0u);
    EXPECT_EQ(b.fresh()->getGenericApplication()->getRoot().getDir(0xFC00), nullptr);
}

TEST(VeritraService, DeletedFilesLeaveTheCache) {
    VeritraBench b;
    b.analyse();
    dm::CardPath path;
    path.adfList.push_back({0x3F, 0x00});
    path.id = 0x3401;
    b.cache.entries["!EF!:3F00:3401"] = bytes("01");
    ASSERT_EQ(b.service.selectMF(), 0u);
    EXPECT_EQ(b.service.deleteFile(path), 0xA0020001u) << "not in the MF";
    EXPECT_EQ(b.cache.entries.count("!EF!:3F00:3401"), 0u) << "an absent file is gone as well";
}

TEST(VeritraService, WipeRemovesEveryKeyAndFile) {
    VeritraBench b;
    b.analyse();
    b.login();
    dm::SecretKeyObject aes("AES", true, false, false, true);
    aes.setKeyType(dm::KeyType::Aes);
    aes.setKeySize(128);
    ASSERT_EQ(b.service.generateSecretKey(&aes), 0u);
    ASSERT_EQ(b.service.cleanCardContent(), 0u);
    EXPECT_FALSE(b.card.keyAt(0x01));
    EXPECT_FALSE(b.card.keyAt(0x02));
    EXPECT_TRUE(b.card.secretAt(0x01, 5).empty());
    EXPECT_FALSE(b.card.exists({VeritraTestCard::kDf, 0x3401}));
    EXPECT_FALSE(b.card.exists({VeritraTestCard::kDf, 0x3402}));
    auto again = b.fresh();
    ASSERT_FALSE(again->getCardObjects()->getApplications().empty());
    auto& app = *again->getCardObjects()->getApplications().front();
    EXPECT_TRUE(app.getPrivateKeys().empty());
    EXPECT_TRUE(app.getCertificates().empty());
    EXPECT_TRUE(app.getSecretKeys().empty());
    // Without the right to delete, the wipe says so instead of reporting success.
    VeritraBench locked;
    locked.analyse();
    EXPECT_NE(locked.service.removeKnwownObjects(), 0u);
}

TEST(VeritraService, ContentAnalysisExport) {
    VeritraBench b;
    b.analyse();
    auto golden = [](const std::string& name) {
        std::ifstream in(std::string(CORVEX_CARD_DATA) + "/" + name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    std::string out;
    b.service.exportProfile(chipcore::card::CardServiceInterface::ProfileInfo::Content, out);
    EXPECT_EQ(out, golden("veritra-content.json"));
    b.service.exportProfile(chipcore::card::CardServiceInterface::ProfileInfo::Credentials, out);
    EXPECT_EQ(out, golden("veritra-credentials.json"));
    if (std::getenv("CORVEX_WRITE_GOLDEN")) {
        std::string text;
        b.service.exportProfile(chipcore::card::CardServiceInterface::ProfileInfo::Content, text);
        std::ofstream(std::string(CORVEX_CARD_DATA) + "/veritra-content.json") << text;
        b.service.exportProfile(chipcore::card::CardServiceInterface::ProfileInfo::Credentials, text);
        std::ofstream(std::string(CORVEX_CARD_DATA) + "/veritra-credentials.json") << text;
    }
}

TEST(VeritraService, KeyCredentialChangeAndChallenge) {
    VeritraBench b;
    b.analyse();
    b.login(VeritraTestCard::kSoPin, 0x02);
    dm::ChallengeResponseCredential credential(dm::Credential::SecretPurpose::Administrator, 9, 0x03, "admin key", false);
    const Bytes key = bytes("01 23 45 67 89 AB CD EF FE DC BA 98 76 54 32 10 89 AB CD EF 01 23 45 67");
    chipcore::crypto::SecureBuffer value(key);
    ASSERT_EQ(b.service.changeKeyCredential(credential, &value), 0u);
    EXPECT_EQ(b.card.secretAt(0x03, 4), key);
    const Bytes& sent = b.stack.sent.back();
    // A0 { 80 04, 83 03, A5 { 87 key, 88 check value } }: the check value of triple DES over zeros.
    ASSERT_GE(sent.size(), 5u + 2 + 6 + 2 + 26 + 5);
    EXPECT_EQ(hex(Bytes(sent.begin(), sent.begin() + 13)), "00 DB 3F FF 29 A0 27 80 01 04 83 01 03");
    EXPECT_EQ(hex(Bytes(sent.end() - 5, sent.end())), "88 03 " + hex(Bytes(sent.end() - 3, sent.end())));

    // The card's challenge answered with the key.
    Bytes challenge(8);
    ASSERT_EQ(b.service.getAuthenticateChallenge(9, challenge), 0u);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes answer(16);
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, answer.data(), &n, challenge.data(), 8);
    EVP_CIPHER_CTX_free(ctx);
    answer.resize(8);
    chipcore::veritra::VeritraCard direct(&b.stack, {}, {}, chipcore::card::CardProfile::Generic);
    chipcore::crypto::SecureBuffer response(answer);
    uint8_t tries = 0;
    EXPECT_EQ(direct.authenticateChallenge(0x03, 0, &response, tries), 0u);
    EXPECT_EQ(b.service.deAuthenticateChallengeResponseCredential(credential), 0u);
    EXPECT_EQ(hex(b.stack.sent.back()), "00 21 00 83");
    EXPECT_EQ(b.service.changeKeyCredential(credential, nullptr), 0xA0020000u);
}

TEST(VeritraService, CapabilitiesAndLocations) {
    VeritraBench b;
    b.analyse();
    chipcore::card::CardCapabilities c;
    ASSERT_EQ(b.service.getCardCapabilities(c), 0u);
    using F = chipcore::card::CardCapabilities;
    EXPECT_FALSE(c.flags[F::readOnly]);
    EXPECT_TRUE(c.flags[F::hardwareRandomGenerator]);
    EXPECT_TRUE(c.flags[F::loginRequired]);
    EXPECT_TRUE(c.flags[F::biometricCapture]);
    EXPECT_TRUE(c.flags[F::resizeFileSupported]);
    EXPECT_FALSE(c.flags[F::extendedLengthSupported]);
    EXPECT_EQ(c.maxRsaKeySize, 2048u);
    EXPECT_EQ(c.maxEccKeySize, 384u);
    EXPECT_EQ(c.maxRandomLength, 8u);
    EXPECT_EQ(b.service.getCardType(), chipcore::card::CardType::Veritra);

    b.stack.sent.clear();
    ASSERT_EQ(b.service.goToLocation(dm::CardPath(), true), 0u);
    EXPECT_EQ(hex(b.stack.sent.back()), "00 A4 01 0C 02 50 15") << "a path without elements is the DF 5015";
    dm::CardPath certificate;
    certificate.adfList.push_back({0x50, 0x15});
    certificate.id = 0x3401;
    std::size_t size = 0;
    ASSERT_EQ(b.service.goToLocation(certificate, size), 0u);
    EXPECT_EQ(size, b.card.content({VeritraTestCard::kDf, 0x3401}).size());
}

TEST(VeritraService, FileResizeAndDeletion) {
    VeritraBench b;
    b.analyse();
    dm::CardPath dodf;
    dodf.adfList.push_back({0x50, 0x15});
    dodf.id = 0x4405;
    ASSERT_EQ(b.service.goToLocation(dodf, true), 0u);
    ASSERT_EQ(b.service.resizeFile(0x4405, 100), 0u);
    EXPECT_EQ(b.card.content({VeritraTestCard::kDf, 0x4405}).size(), 100u);
    EXPECT_EQ(b.service.resizeFile(0x4499, 100), 0xA0020001u);
    dm::CardPath certificate = dodf;
    certificate.id = 0x3402;
    const std::string key = chipcore::card::CardService::fileCacheKey(certificate);
    b.cache.entries[key] = bytes("30 00");
    ASSERT_EQ(b.service.deleteFile(certificate), 0u);
    EXPECT_FALSE(b.card.exists({VeritraTestCard::kDf, 0x3402}));
    EXPECT_EQ(b.cache.entries.count(key), 0u);
}

// The card line keeps no time of its last update: another service's writes show in what the
// object directories hold, and the writer's own content keeps the marker its writes left.
TEST(VeritraService, ObjectDirectoriesTellAnotherServicesWrites) {
    VeritraBench b;
    b.analyse();
    b.login();
    auto reader = b.fresh();
    ASSERT_TRUE(reader->reloadsDataAndCertificates());
    auto onCard = [&](VeritraService& s) {
        Bytes stamp;
        EXPECT_EQ(s.getLastUpdate(stamp, true), 0u);
        return stamp;
    };
    auto held = [](VeritraService& s) { return s.getCardObjects()->getLastUpdate(); };
    auto dataLabels = [](VeritraService& s) {
        std::vector<std::string> labels;
        for (const auto& o : s.getCardObjects()->getApplications().front()->getOpaqueDataObjects())
            labels.push_back(o->getLabel());
        return labels;
    };
    const Bytes before = held(*reader);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(onCard(*reader), before);
    EXPECT_EQ(held(b.service), before) << "the same card read by two services";
    // No time reaches the token's information.
    Bytes time;
    EXPECT_NE(reader->getLastUpdate(time, false), 0u);

    dm::OpaqueDataObject written("written", false, true, true, true);
    written.setApplication("test");
    written.setValue(bytes("01 02 03"));
    ASSERT_EQ(b.service.create(&written, 0, nullptr), 0u);
    EXPECT_EQ(held(b.service), onCard(b.service)) << "the writer's own write";
    const Bytes created = onCard(*reader);
    EXPECT_NE(created, before);
    ASSERT_EQ(reader->reloadDataAndCertificates(), 0u);
    EXPECT_EQ(held(*reader), created);
    EXPECT_EQ(dataLabels(*reader), std::vector<std::string>{"written"});

    ASSERT_EQ(b.service.deleteObject(dm::ObjectType::OpaqueData, written.getPath()), 0u);
    EXPECT_EQ(held(b.service), onCard(b.service));
    EXPECT_NE(onCard(*reader), created);
    ASSERT_EQ(reader->reloadDataAndCertificates(), 0u);
    EXPECT_TRUE(dataLabels(*reader).empty());

    // Keys are in the directories too: a generation moves the card's marker and the writer's.
    const Bytes emptied = onCard(*reader);
    dm::RsaPrivateKeyObject priv("new RSA", true, false, false, true);
    dm::RsaPublicKeyObject pub("new RSA", false, false, false, true);
    pub.setKeySize(1024);
    ASSERT_EQ(b.service.generateKeyPair(&priv, &pub, 0, nullptr), 0u);
    EXPECT_EQ(held(b.service), onCard(b.service));
    EXPECT_NE(onCard(*reader), emptied);
}
