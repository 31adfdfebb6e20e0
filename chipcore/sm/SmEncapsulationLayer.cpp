/*
 * Runs commands through wrap and unwrap while a session is on and decides which answers end it.
 * setKeys sizes the counter and startWrapping zeroes it and turns protection on; both are needed
 * before a command can be protected. stopWrapping keeps the key objects, dropKeys destroys them
 * too.
 */
#include "chipcore/sm/SmEncapsulationLayer.h"

#include <algorithm>

#include "chipcore/framework-crypto/SymmetricCipher.h"

namespace chipcore::iso7816 {

SmEncapsulationLayer::~SmEncapsulationLayer() {
    zeroBuffers();
}

void SmEncapsulationLayer::zeroBuffers() {
    // Only the contents are cleared; the length set by setKeys must survive, because a stored
    // counter is accepted by its length.
    std::fill(m_sendSequenceCounter.begin(), m_sendSequenceCounter.end(), 0);
    std::fill(m_auxiliaryBuffer.begin(), m_auxiliaryBuffer.end(), 0);
}

void SmEncapsulationLayer::startWrapping() {
    m_smOn = true;
    zeroBuffers();
}

void SmEncapsulationLayer::stopWrapping() {
    m_smOn = false;
    zeroBuffers();
}

void SmEncapsulationLayer::dropKeys() {
    stopWrapping();
    m_cipher.reset();
    m_mac.reset();
}

void SmEncapsulationLayer::setKeys(std::unique_ptr<crypto::Cipher> cipher, std::unique_ptr<crypto::Hash> mac) {
    m_cipher = std::move(cipher);
    m_mac = std::move(mac);
    std::size_t ivSize = 0;
    // A cipher that is not symmetric leaves the size 0 and both buffers empty.
    if (auto* symmetric = dynamic_cast<crypto::SymmetricCipher*>(m_cipher.get())) ivSize = symmetric->ivSize();
    m_sendSequenceCounter.assign(ivSize, 0);
    m_auxiliaryBuffer.assign(ivSize, 0);
}

std::unique_ptr<ResponseApdu> SmEncapsulationLayer::smError() {
    return std::make_unique<ResponseApduBuffer>(kSmError, false);
}

uint32_t SmEncapsulationLayer::transmit(const CommandApdu& command, std::unique_ptr<ResponseApdu>& response,
                                        bool inTransaction) {
    if (!m_smOn) return lower().transmit(command, response, inTransaction);
    std::unique_ptr<CommandApdu> wrapped;
    if (m_cipher && m_mac) wrapped = wrap(command);
    if (!wrapped) {
        // Never sent in clear: the session cannot protect it.
        stopWrapping();
        response = smError();
        // The refusal is reported through the status word; the return value 0 says only that no
        // transport error occurred.
        return 0;
    }
    std::unique_ptr<ResponseApdu> raw;
    const uint32_t result = lower().transmit(*wrapped, raw, inTransaction);
    if (result != 0 || !raw) {
        response = std::move(raw);
        return result;
    }
    const uint16_t sw = raw->getSw();
    if (raw->hasRData() && sw != kSmError) {
        response = unwrap(*raw);
        // A card may also send 6988 as its protected status, which ends the session just like a
        // failed check.
        if (!response || response->getSw() == kSmError) {
            stopWrapping();
            if (!response) response = smError();
        }
        return result;
    }
    if (sw == 0x9000 || raw->getSw1() == 0x61) {
        // Success must be authenticated: an unprotected one may be forged.
        stopWrapping();
        response = smError();
        return result;
    }
    if (sw == kSmError) stopWrapping();
    response = std::move(raw);
    return result;
}

SmStackLayer::~SmStackLayer() = default;

}  // namespace chipcore::iso7816
