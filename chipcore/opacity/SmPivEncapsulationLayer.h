// PIV secure messaging (NIST SP 800-73-4) once an OPACITY establishment has given the session
// keys: command data encrypted in 87, the expected length in 97, a CMAC chained over the MAC of
// the previous command (the MAC chaining value) truncated in 8E; answers authenticated under the
// response-MAC key. Long protected PUT DATA and GENERAL AUTHENTICATE commands are chained to fit
// the protocol, and 61xx answers collected before the unwrap.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "chipcore/sm/SmIsoEncapsulationLayer.h"

namespace chipcore::opacity {

class SmPivEncapsulationLayer : public iso7816::SmIsoEncapsulationLayer {
public:
    static constexpr std::size_t kMacLength = 8;
    static constexpr std::size_t kChainPiece = 255;
    // A card still answering 61xx is given up once the bytes collected are over kMaxResponse
    // (a 64 KB object, its wrapping and a part) or after kMaxEmptyRounds rounds that brought none.
    static constexpr std::size_t kMaxResponse = 65536 + 256;
    static constexpr int kMaxEmptyRounds = 64;

    explicit SmPivEncapsulationLayer(iso7816::ApduStack& lower);
    ~SmPivEncapsulationLayer() override;

    // Off: the command passes. On: wrap, send (chained where needed), collect, unwrap. A protected
    // command answered with a plain 9000 or 61xx reaches the caller as 6988: success must be
    // authenticated. Other plain status words (errors) pass as the card sent them.
    uint32_t transmit(const iso7816::CommandApdu& command, std::unique_ptr<iso7816::ResponseApdu>& response,
                      bool inTransaction) override;
    void stopWrapping() override;
    std::unique_ptr<iso7816::CommandApdu> wrap(const iso7816::CommandApdu& command) override;
    std::unique_ptr<iso7816::ResponseApdu> unwrap(const iso7816::ResponseApdu& response) override;
    std::vector<uint8_t> encryptedData(crypto::SymmetricCipher& cipher, crypto::Padder& padder, uint8_t ins,
                                       const core::IntBuffer<uint8_t>& data) override;
    // MCV || padded header || 87 || 97; the counter is not part of it.
    std::vector<uint8_t> buildCryptographicChecksumData(crypto::Padder* padder, const std::vector<uint8_t>& header,
                                                        const std::vector<uint8_t>& counter,
                                                        const std::vector<uint8_t>& dataObject,
                                                        const std::vector<uint8_t>& lengthObject) override;

    void setResponseMac(std::unique_ptr<crypto::Hash> mac) { m_responseMac = std::move(mac); }
    void dropKeys() override;
    bool hasResponseMac() const { return m_responseMac != nullptr; }
    const std::vector<uint8_t>& chainingValue() const { return m_mcv; }
    // Zeroes the MAC chaining value and the response counter block.
    void clearChaining();

private:
    // IV := E(K, block) under a zero IV.
    void setIvFrom(crypto::SymmetricCipher& cipher, const std::vector<uint8_t>& block);
    uint32_t sendChained(const iso7816::CommandApdu& plain, const iso7816::CommandApdu& wrapped,
                         std::unique_ptr<iso7816::ResponseApdu>& response, bool inTransaction, bool& refused);

    std::vector<uint8_t> m_mcv;
    std::vector<uint8_t> m_responseCounter;
    std::unique_ptr<crypto::Hash> m_responseMac;
};

class OpacityEncapsulationLayer : public SmPivEncapsulationLayer {
public:
    using SmPivEncapsulationLayer::SmPivEncapsulationLayer;
    ~OpacityEncapsulationLayer() override;
};

}  // namespace chipcore::opacity
