// One fuzz input through what an OPACITY host reads from a card: the first byte picks the path
// (4 the emulated card with secure messaging; else by its value modulo 4: 0 a protected response
// to unwrap, 1 a key establishment against the card's answers, 2 the card-verifiable certificate
// and public-key helpers, 3 protected commands whose answers, 61xx included, come from the
// input); the rest is the card's bytes (answers each with a two-byte length in front, the last
// two bytes of an answer its status word) or, for path 4, a cardemu::FuzzInput (see cardOnce).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cardemu/CardStack.h"
#include "cardemu/PatchedCard.h"
#include "cardemu/PivSmCard.h"
#include "chipcore/card/piv/SMCardVerifiableCertificate.h"
#include "chipcore/framework-crypto/CipherKey.h"
#include "chipcore/opacity/OpacityCertificates.h"
#include "chipcore/opacity/OpacityStack.h"

namespace opacityfuzz {

class ScriptStack : public chipcore::iso7816::ApduStack {
public:
    std::vector<std::vector<uint8_t>> answers;
    std::size_t next = 0;

    uint32_t beginTransaction() override { return 0; }
    uint32_t endTransaction() override { return 0; }
    int32_t getContext() override { return 0; }
    int32_t getCardHandle() override { return 0; }
    void setPCSCContext(int32_t, int32_t) override {}
    uint32_t getProtocol() const override { return protocol; }
    uint32_t getProtocol(bool) const override { return protocol; }
    uint32_t getActiveStatus() const override { return 0; }
    chipcore::core::IntBuffer<uint8_t> getAtr() const override { return {}; }
    uint32_t reconnect(uint32_t&, uint32_t) override { return 0; }
    uint32_t reconnect2(uint32_t&, uint32_t, uint32_t, uint32_t, bool) override { return 0; }
    uint32_t reset(uint32_t) override { return 0; }
    bool isContactless() override { return contactless; }
    uint32_t transmit(const chipcore::iso7816::CommandApdu&, std::unique_ptr<chipcore::iso7816::ResponseApdu>& response,
                      bool) override {
        if (next >= answers.size()) return 0x80100016;
        const std::vector<uint8_t>& a = answers[next++];
        if (a.size() < 2) return 0x80100016;
        const uint16_t sw = static_cast<uint16_t>((a[a.size() - 2] << 8) | a.back());
        response = std::make_unique<chipcore::iso7816::ResponseApduBuffer>(
            chipcore::core::IntBuffer<uint8_t>(a.data(), a.size() - 2), sw, false);
        return 0;
    }
    std::string getDeviceInstanceIdName() override { return {}; }
    std::string getDeviceSerial() override { return {}; }

    uint32_t protocol = 2;
    bool contactless = false;
};

inline void split(ScriptStack& stack, const uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i + 2 <= size && stack.answers.size() < 32;) {
        const std::size_t n = (static_cast<std::size_t>(data[i]) << 8) | data[i + 1];
        i += 2;
        const std::size_t take = n < size - i ? n : size - i;
        stack.answers.emplace_back(data + i, data + i + take);
        i += take;
    }
}

// A layer with fixed session keys (AES-128), secure messaging on.
inline void keyed(chipcore::opacity::SmPivEncapsulationLayer& layer) {
    using namespace chipcore;
    static const uint8_t key[16] = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6,
                                    0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};
    const core::IntBuffer<uint8_t> k(key, sizeof key);
    layer.startWrapping();
    layer.setKeys(crypto::Cipher::create(crypto::CipherKey::create(crypto::Cipher::AES128, crypto::Cipher::CBC, k),
                                         crypto::Cipher::NONE),
                  crypto::Hash::create(crypto::Hash::MAC_AES128_CMAC, k));
    layer.setResponseMac(crypto::Hash::create(crypto::Hash::MAC_AES128_CMAC, k));
}

inline void unwrapOnce(const uint8_t* data, std::size_t size) {
    using namespace chipcore;
    ScriptStack stack;
    opacity::SmPivEncapsulationLayer layer(stack);
    keyed(layer);
    // A wrap first: the response counter block and the chaining value of a real exchange.
    auto wrapped = layer.wrap(iso7816::CommandApduBuffer(0x00, 0xCB, 0x3F, 0xFF, 256));
    if (!wrapped || size < 2) return;
    const uint16_t sw = static_cast<uint16_t>((data[size - 2] << 8) | data[size - 1]);
    iso7816::ResponseApduBuffer response(core::IntBuffer<uint8_t>(data, size - 2), sw, false);
    if (!layer.unwrap(response)) __builtin_trap();
}

inline void establishOnce(const uint8_t* data, std::size_t size) {
    using namespace chipcore;
    ScriptStack stack;
    if (size > 0) {
        stack.protocol = (data[0] & 1) ? 2 : 1;
        stack.contactless = (data[0] & 2) != 0;
        ++data, --size;
    }
    split(stack, data, size);
    opacity::OpacityStack channel(stack);
    channel.addCredentialUIHandler([](core::IntBuffer<uint8_t>& code, iso7816::ApduStack*) {
        code = core::IntBuffer<uint8_t>(std::vector<uint8_t>{'1', '2', '3', '4', '5', '6', '7', '8'});
        return true;
    });
    std::unique_ptr<iso7816::ResponseApdu> response;
    channel.transmit(iso7816::CommandApduBuffer(0x00, 0xCB, 0x3F, 0xFF, 256), response, false);
}

inline void certificatesOnce(const uint8_t* data, std::size_t size) {
    using namespace chipcore;
    const std::vector<uint8_t> bytes(data, data + size);
    std::vector<uint8_t> signedPart, signature, key, raw, spki;
    opacity::parseCVC(bytes, signedPart, signature, key, true);
    opacity::parseCVC(bytes, signedPart, signature, key, false);
    opacity::extractSignature(signature.empty() ? bytes : signature, raw);
    opacity::buildSubjectPublicKeyInfo(key.empty() ? bytes : key, spki);
    piv::SMCardVerifiableCertificate::fromEncoded(core::IntBuffer<uint8_t>(bytes));
    opacity::unzipCertificate(std::make_unique<core::IntBuffer<uint8_t>>(bytes));
}

inline void protectedOnce(const uint8_t* data, std::size_t size) {
    using namespace chipcore;
    ScriptStack stack;
    if (size > 0) {
        stack.protocol = (data[0] & 1) ? 2 : 1;
        ++data, --size;
    }
    split(stack, data, size);
    opacity::SmPivEncapsulationLayer layer(stack);
    keyed(layer);
    std::vector<uint8_t> chunk(600, 0x5A);
    for (int i = 0; i < 3 && stack.next < stack.answers.size(); ++i) {
        std::unique_ptr<iso7816::ResponseApdu> response;
        if (i == 1)
            layer.transmit(iso7816::CommandApduBuffer(0x00, 0xDB, 0x3F, 0xFF, chunk.size(), chunk.data()), response,
                           false);
        else
            layer.transmit(iso7816::CommandApduBuffer(0x00, 0xCB, 0x3F, 0xFF, 65536), response, false);
    }
}

// The emulated PIV card with secure messaging (its card-verifiable certificate signed under the
// test root, so the establishment gets past the signature check and the host's key agreement,
// key derivation and cryptogram check run), whose answers the patch script changes
// (cardemu/PatchedCard.h). Head byte 0: the card (low two bits: 1, 2, or 3 the RSA content
// signer with an intermediate CVC), T=0 (bit 2), contactless (bit 3), no trust anchors (bit 4),
// the pairing code required on the contactless interface (bit 5), the user refusing to give the
// code (bit 6), a code cached for the card (bit 7); head bytes 1 on, the code the user gives
// (the card's own when none). Then a PIN verification, a CHUID read, a signature and a read of
// a certificate object, each through the channel, and one more after the channel's retry as a
// log-in after a refusal asks for it (the user giving the code this time). forced: mode bits set whatever the input says.
inline void cardOnce(const uint8_t* data, std::size_t size, uint8_t forced = 0) {
    using namespace chipcore;
    const cardemu::FuzzInput input(data, size);
    const uint8_t mode = input.at(0) | forced;
    const int number = (mode & 3) == 0 ? 1 : (mode & 3);
    cardemu::PivSmCard card(number);
    const bool pairing = (mode & 0x20) != 0;
    if (pairing) card.setPairingRequired(true);
    cardemu::PatchedCard patched(card, input.script, input.scriptSize);
    cardemu::CardStack lower(patched, (mode & 0x04) ? 1 : 2);
    lower.setContactless(pairing || (mode & 0x08) != 0);
    opacity::OpacityStack channel(lower);
    if (!(mode & 0x10)) channel.setTrustAnchors(cardemu::PivSmCard::defaultFixtures() + "/root-ca.pem");
    std::vector<uint8_t> given(cardemu::PivSmCard::kPairingCode, cardemu::PivSmCard::kPairingCode + 8);
    if (input.headSize > 1) given.assign(input.head + 1, input.head + input.headSize);
    bool refuse = (mode & 0x40) != 0;
    channel.addCredentialUIHandler([&given, &refuse](core::IntBuffer<uint8_t>& code, iso7816::ApduStack*) {
        if (refuse) return false;
        code = core::IntBuffer<uint8_t>(given);
        return true;
    });
    std::map<std::string, std::vector<uint8_t>> cached;
    opacity::PairingCodeHandler store;
    store.get = [&cached, &given, &mode](const std::string& id, core::IntBuffer<uint8_t>& code) {
        if (mode & 0x80) code = core::IntBuffer<uint8_t>(cached.count(id) ? cached[id] : given);
    };
    store.put = [&cached](const std::string& id, const core::IntBuffer<uint8_t>& code) {
        if (code.empty()) cached.erase(id); else cached[id] = code.data();
    };
    channel.addCredentialHandler(store);

    std::vector<uint8_t> pin(cardemu::PivTestCard::kPin, cardemu::PivTestCard::kPin + 6);
    pin.resize(8, 0xFF);
    std::vector<uint8_t> signature = {0x7C, 0x24, 0x82, 0x00, 0x81, 0x20};
    signature.resize(signature.size() + 32, 0x5A);
    const std::vector<uint8_t> chuid = {0x5C, 0x03, 0x5F, 0xC1, 0x02};
    const std::vector<uint8_t> certificate = {0x5C, 0x03, 0x5F, 0xC1, 0x05};
    const iso7816::CommandApduBuffer commands[] = {
        iso7816::CommandApduBuffer(0x00, 0x20, 0x00, 0x80, pin.size(), pin.data()),
        iso7816::CommandApduBuffer(0x00, 0xCB, 0x3F, 0xFF, chuid.size(), chuid.data(), 256),
        iso7816::CommandApduBuffer(0x00, 0x87, 0x11, 0x9E, signature.size(), signature.data(), 256),
        iso7816::CommandApduBuffer(0x00, 0xCB, 0x3F, 0xFF, certificate.size(), certificate.data(), 65536),
    };
    for (const auto& command : commands) {
        std::unique_ptr<iso7816::ResponseApdu> response;
        channel.transmit(command, response, false);
    }
    // A log-in after the refusal asks again, and this time the user gives the code.
    refuse = false;
    if (channel.retryAfterRefusal()) {
        std::unique_ptr<iso7816::ResponseApdu> response;
        channel.transmit(commands[1], response, false);
    }
}

inline int fuzzOne(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const uint8_t first = data[0];
    ++data;
    --size;
    if (first == 4) {
        cardOnce(data, size);
        return 0;
    }
    switch (first % 4) {
        case 0: unwrapOnce(data, size); break;
        case 1: establishOnce(data, size); break;
        case 2: certificatesOnce(data, size); break;
        default: protectedOnce(data, size); break;
    }
    return 0;
}

}  // namespace opacityfuzz
