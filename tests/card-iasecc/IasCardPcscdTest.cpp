// The IAS-ECC card object through a real pcscd: the IAS-ECC card of the bench in the vpcd
// virtual reader, over T=1 and T=0.
#include <gtest/gtest.h>

#include <openssl/core_names.h>

#include <cstdlib>

#include "card-iasecc/IasBench.h"
#include "cardemu/VpcdClient.h"
#include "chipcore/card/iasecc/Docp.h"
#include "chipcore/iso7816/SCardReader.h"

using namespace iastest;
using namespace std::chrono_literals;
using cardemu::VpcdClient;
using M = chipcore::datamodel::CryptoMechanism;
using Protocol = cardemu::IsoCard::Protocol;

namespace {

// The vpcd port of the reader: VPCD_PORT when set (a private pcscd beside others), else the
// driver's default.
uint16_t vpcdPort() {
    const char* port = std::getenv("VPCD_PORT");
    return port ? static_cast<uint16_t>(std::strtoul(port, nullptr, 10)) : VpcdClient::kDefaultPort;
}

class PcscdIasCard : public ::testing::TestWithParam<Protocol> {
protected:
    // The card has to be in the virtual reader before SCardReader connects, hence the wait of up
    // to 15 s. A failed ASSERT leaves SetUp early with the later members still null, which is why
    // TearDown tests client and reader.
    void SetUp() override {
        card = cardemu::IasEccCard::personalised(GetParam());
        client = std::make_unique<VpcdClient>(card, vpcdPort());
        ASSERT_TRUE(client->insertAndWait(VpcdClient::kDefaultReader, 15s)) << "no card in the vpcd reader";
        reader = std::make_unique<chipcore::iso7816::SCardReader>(VpcdClient::kDefaultReader, nullptr);
        ASSERT_EQ(reader->connect(3, false), 0u);
        ias = makeCard(reader.get());
    }
    // Undoes SetUp backwards: ias works through the raw reader pointer, so it goes first. The wait
    // at the end lets the reader report empty before the next protocol's test inserts its own
    // card.
    void TearDown() override {
        ias.reset();
        if (reader) reader->disconnect(0);
        reader.reset();
        if (client) {
            client->remove();
            VpcdClient::waitForCard(VpcdClient::kDefaultReader, false, 10s);
        }
    }

    std::shared_ptr<cardemu::IasEccCard> card;
    std::unique_ptr<VpcdClient> client;
    std::unique_ptr<chipcore::iso7816::SCardReader> reader;
    std::unique_ptr<chipcore::ias::IasCard> ias;
};

}  // namespace

TEST_P(PcscdIasCard, KeyPairPinAndChainedDecipher) {
    EXPECT_EQ(ias->getAtr(), card->atr());
    ASSERT_EQ(ias->selectApplication(chipcore::iso7816::Aid(cardemu::IasEccCard::kAppletAid)), 0u);
    EXPECT_EQ(ias->checkAppletQume(), 0u);
    EXPECT_FALSE(ias->isExtendedLengthSupported());
    uint32_t version = 0;
    ASSERT_EQ(ias->getAppletVersion(version), 0u);
    EXPECT_EQ(version, 105u);

    uint8_t tries = 0, maxTries = 0, life = 0;
    uint16_t uses = 0, maxUses = 0;
    // A wrong PIN costs one of the three tries; the counters read next must show the 2 that are
    // left.
    EXPECT_EQ(ias->verifyPIN(0x81, secret("9999"), tries), 0xA002000Du);
    ASSERT_EQ(ias->getCredentialPinInfo(0x01, tries, maxTries, uses, maxUses, life), 0u);
    EXPECT_EQ(tries, 2);
    ASSERT_EQ(ias->verifyPIN(0x81, secret(cardemu::IasEccCard::kUserPin), tries), 0u);

    const Bytes rules = bytes("FB 11 11 11 11 11 00");
    // The card needs the control parameters of the key before it can generate it. The length is in
    // bytes for RSA: 256 gives a 2048-bit modulus.
    chipcore::ias::DOCPRsaPrivateKey docp(0x01, "", 0, 0, 0, 0, 0, 256, rules, rules, {}, {});
    Bytes body(docp.encodedValueSize());
    docp.encodedValue(body.data());
    ASSERT_EQ(ias->putDataSDO(Buffer(body), false), 0u);
    ASSERT_EQ(ias->generateRsaKeyPair(0x81), 0u);
    // Taken straight from the emulated card, past the reader, so OpenSSL checks against the key
    // the card really holds.
    const cardemu::PKey key = card->keyOf(0x01);
    ASSERT_TRUE(key);
    Buffer modulus;
    Bytes exponent;
    ASSERT_EQ(ias->readRsaPublicKey(0x81, modulus, exponent), 0u);
    EXPECT_EQ(modulus.data(), bnParam(key, OSSL_PKEY_PARAM_RSA_N));

    const Bytes digest = sha256(bytes("through pcscd"));
    Buffer signature;
    ASSERT_EQ(ias->signRsaPsoCDS(0x81, M::Sha256RsaPkcs, false, Buffer(digest), signature), 0u);
    EXPECT_TRUE(verifies(key, digest, signature.data(), EVP_sha256()));

    const Bytes message = bytes("0A 0B 0C 0D");
    Buffer plain;
    // The 256-byte cryptogram and its leading indicator byte make 257 bytes, too many for one
    // short command, so the decipher goes through pcscd as a chain.
    ASSERT_EQ(ias->decipherRsaPsoDec(0x81, M::RsaPkcs, Buffer(encryptFor(key, message)), plain), 0u);
    EXPECT_EQ(plain.data(), message);

    // A failed verification also withdraws the earlier success: the same signature that worked
    // above is now refused with the security status.
    ASSERT_EQ(ias->verifyPIN(0x81, secret("9999"), tries), 0xA002000Du);
    EXPECT_EQ(ias->signRsaPsoCDS(0x81, M::Sha256RsaPkcs, false, Buffer(digest), signature), 0xA002000Au);
}

INSTANTIATE_TEST_SUITE_P(Protocols, PcscdIasCard, ::testing::Values(Protocol::T1, Protocol::T0),
                         [](const auto& info) { return info.param == Protocol::T1 ? "T1" : "T0"; });
