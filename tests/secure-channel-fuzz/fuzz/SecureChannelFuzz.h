// One fuzz input through the parsers of card data on the secure channels: the first
// byte picks the path (0 triple-DES unwrap, 1 AES unwrap, 2 EF.CardAccess, 3 MRZ, 4 a
// PACE set-up, FF a PACE set-up on the emulated PACE card), the rest is the card's bytes (for
// an unwrap, response data and status word; for PACE, the card's answers, each with a two-byte
// length in front; on the emulated card, a patch script of its answers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chipcore/eac/MRZInfo.h"
#include "chipcore/eac/SecurityInfos.h"
#include "chipcore/framework-crypto/CipherKey.h"
#include "chipcore/pace/PaceStack.h"
#include "cardemu/CardStack.h"
#include "cardemu/PaceCard.h"
#include "cardemu/PatchedCard.h"
#include "chipcore/sm/SmIsoEncapsulationLayer.h"

namespace securefuzz {

// A protection layer whose unwrap can be driven directly.
class Layer : public chipcore::iso7816::SmIsoEncapsulationLayer {
public:
    using SmIsoEncapsulationLayer::SmIsoEncapsulationLayer;
};

class NullStack : public chipcore::iso7816::ApduStack {
public:
    // Answers in order; then transport failures.
    std::vector<std::vector<uint8_t>> answers;
    std::size_t next = 0;

public:
    uint32_t beginTransaction() override { return 0; }
    uint32_t endTransaction() override { return 0; }
    int32_t getContext() override { return 0; }
    int32_t getCardHandle() override { return 0; }
    void setPCSCContext(int32_t, int32_t) override {}
    uint32_t getProtocol() const override { return 2; }
    uint32_t getProtocol(bool) const override { return 2; }
    uint32_t getActiveStatus() const override { return 0; }
    chipcore::core::IntBuffer<uint8_t> getAtr() const override { return {}; }
    uint32_t reconnect(uint32_t&, uint32_t) override { return 0; }
    uint32_t reconnect2(uint32_t&, uint32_t, uint32_t, uint32_t, bool) override { return 0; }
    uint32_t reset(uint32_t) override { return 0; }
    bool isContactless() override { return false; }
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
};

inline void unwrapOnce(bool aes, const uint8_t* data, std::size_t size) {
    using namespace chipcore;
    static const uint8_t key[16] = {0x97, 0x9E, 0xC1, 0x3B, 0x1C, 0xBF, 0xE9, 0xDC,
                                    0xD0, 0x1A, 0xB0, 0xFE, 0xD3, 0x07, 0xEA, 0xE5};
    NullStack stack;
    Layer layer(stack);
    const core::IntBuffer<uint8_t> k(key, sizeof key);
    layer.setKeys(crypto::Cipher::create(crypto::CipherKey::create(aes ? crypto::Cipher::AES128 : crypto::Cipher::TDES112,
                                                                   crypto::Cipher::CBC, crypto::Cipher::NONE, k),
                                         crypto::Cipher::NONE),
                  crypto::Hash::create(aes ? crypto::Hash::MAC_AES128_CMAC : crypto::Hash::MAC_ISO9797_ALG3, k));
    layer.startWrapping();
    if (size < 2) return;
    const uint16_t sw = static_cast<uint16_t>((data[size - 2] << 8) | data[size - 1]);
    iso7816::ResponseApduBuffer response(core::IntBuffer<uint8_t>(data, size - 2), sw, false);
    auto plain = layer.unwrap(response);
    if (!plain) __builtin_trap();
}

inline void paceOnce(const uint8_t* data, std::size_t size) {
    using namespace chipcore;
    NullStack stack;
    for (std::size_t i = 0; i + 2 <= size && stack.answers.size() < 32;) {
        const std::size_t n = (static_cast<std::size_t>(data[i]) << 8) | data[i + 1];
        i += 2;
        const std::size_t take = n < size - i ? n : size - i;
        stack.answers.emplace_back(data + i, data + i + take);
        i += take;
    }
    pace::PaceStack paceStack(stack);
    pace::PaceParameters context;
    context.credentialType = eac::CAN;
    const std::string can = "123456";
    context.credentialValue = core::IntBuffer<uint8_t>(reinterpret_cast<const uint8_t*>(can.data()), can.size());
    paceStack.setContext(&context);
    std::unique_ptr<iso7816::ResponseApdu> response;
    paceStack.transmit(iso7816::CommandApduBuffer(0x00, 0xB0, 0x00, 0x00, 16), response, false);
}

// A PACE set-up with the card access number on the emulated PACE card, whose answers the input
// changes as a patch script (cardemu/PatchedCard.h): the card's own answers reach the accepted
// set-up and the protected command after it, a patched one any step's refusal. The first byte
// (after the mode) picks the emulated card's protocol and the password given.
inline void paceOnCard(const uint8_t* data, std::size_t size) {
    using namespace chipcore;
    static const char* const kProtocols[] = {"0.4.0.127.0.7.2.2.4.2.2", "0.4.0.127.0.7.2.2.4.2.4",
                                             "0.4.0.127.0.7.2.2.4.1.2", "0.4.0.127.0.7.2.2.4.6.2"};
    static const int kParameters[] = {13, 13, 0, 13};
    const uint8_t pick = size ? data[0] : 0;
    cardemu::PaceCard::Config config;
    config.protocol = kProtocols[pick & 3];
    config.parameterId = kParameters[pick & 3];
    config.tries = {{2, 3}};
    cardemu::PaceCard card(config);
    card.inner().setData(0x0101, {0x01, 0x02, 0x03});
    cardemu::PatchedCard patched(card, size ? data + 1 : data, size ? size - 1 : 0);
    cardemu::CardStack lower(patched);
    pace::PaceStack paceStack(lower);
    pace::PaceParameters context;
    context.credentialType = eac::CAN;
    const std::string can = (pick & 4) ? "654321" : "123456";
    context.credentialValue = core::IntBuffer<uint8_t>(reinterpret_cast<const uint8_t*>(can.data()), can.size());
    paceStack.setContext(&context);
    bool accepted = false;
    paceStack.setPasswordVerdictHandler([&accepted](int, bool refused, int) { accepted = !refused; });
    std::unique_ptr<iso7816::ResponseApdu> response;
    const uint32_t rc = paceStack.transmit(iso7816::CommandApduBuffer(0x00, 0xCA, 0x01, 0x01, 256), response, false);
    // A wrong card access number is never taken.
    if (accepted && (pick & 4)) __builtin_trap();
    if (rc == 0 && response) paceStack.transmit(iso7816::CommandApduBuffer(0x00, 0xCA, 0x01, 0x01, 256), response, false);
}

inline int fuzzOne(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] == 0xFF) {
        paceOnCard(data + 1, size - 1);
        return 0;
    }
    const uint8_t mode = data[0] % 5;
    ++data;
    --size;
    switch (mode) {
        case 0: unwrapOnce(false, data, size); break;
        case 1: unwrapOnce(true, data, size); break;
        case 2: chipcore::eac::parseEfSecurityInfos(std::vector<uint8_t>(data, data + size)); break;
        case 4: paceOnce(data, size); break;
        default: {
            chipcore::icao::MRZInfo mrz;
            mrz.init(std::string(reinterpret_cast<const char*>(data), size));
            break;
        }
    }
    return 0;
}

}  // namespace securefuzz
