/*
 * Turns a plain command into a protected one, sends it through the lower stack, and hands back
 * only a success answer whose MAC it has checked. Control runs from transmit through wrap to the
 * lower stack, in pieces when the command is long, then through the collection of the answer to
 * unwrap. The two halves share the MAC chaining value and the response counter block: wrap leaves
 * both ready for the one answer that belongs to its command. Each command must therefore be
 * answered and unwrapped before the next is wrapped. The cipher and the two MACs must be in place
 * first; without them commands are not sent and answers are not accepted.
 */
#include "chipcore/opacity/SmPivEncapsulationLayer.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "chipcore/core/BerTlvHelpers.h"
#include "chipcore/framework-crypto/Iso9797.h"

namespace chipcore::opacity {

namespace {

using iso7816::CommandApdu;
using iso7816::CommandApduBuffer;
using iso7816::ResponseApdu;
using iso7816::ResponseApduBuffer;

constexpr std::size_t kBlock = 16;
// Status object 99 02 SW1 SW2 (4 bytes), then 8E 08 (2 bytes) and the 8-byte MAC: 4 + 2 + 8 = 14.
constexpr std::size_t kTrailerLength = 14;
constexpr uint32_t kT0 = 1;
constexpr uint32_t kT1 = 2;

void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& part) {
    out.insert(out.end(), part.begin(), part.end());
}

// Takes the length after wrapping, not the caller's. With T=0, 222 bytes go out as one command and
// 223 take the chained path; with T=1 the change comes between 974 and 975. Other instructions and
// protocols are never split here.
bool chains(uint8_t ins, uint32_t protocol, std::size_t nc) {
    if (ins != 0xDB && ins != 0x87) return false;
    if (protocol == kT0) return nc > 222;
    if (protocol == kT1) return nc >= 975;
    return false;
}

}  // namespace

// The first command of a session is chained over a block of zeros. The response counter stays
// empty until the first wrap, so an unwrap before it fails on the size check.
SmPivEncapsulationLayer::SmPivEncapsulationLayer(iso7816::ApduStack& lower)
    : SmIsoEncapsulationLayer(lower), m_mcv(kBlock, 0) {}

SmPivEncapsulationLayer::~SmPivEncapsulationLayer() {
    clearChaining();
}

OpacityEncapsulationLayer::~OpacityEncapsulationLayer() = default;

// Overwrites in place, so both vectors keep their sizes; wrap relies on the size of the chaining
// value when it compares it with the cached one.
void SmPivEncapsulationLayer::clearChaining() {
    std::fill(m_mcv.begin(), m_mcv.end(), 0);
    std::fill(m_responseCounter.begin(), m_responseCounter.end(), 0);
}

// The response MAC belongs to this class, so the base cannot release it. Once it is gone, unwrap
// rejects every answer.
void SmPivEncapsulationLayer::dropKeys() {
    SmIsoEncapsulationLayer::dropKeys();
    m_responseMac.reset();
}

void SmPivEncapsulationLayer::stopWrapping() {
    clearChaining();
    SmIsoEncapsulationLayer::stopWrapping();
}

// Leaves the derived IV set in the cipher, so the data must be encrypted or decrypted right after
// this call. The block has to be one cipher block long, as the result serves as the IV.
void SmPivEncapsulationLayer::setIvFrom(crypto::SymmetricCipher& cipher, const std::vector<uint8_t>& block) {
    const std::vector<uint8_t> zero(cipher.ivSize(), 0);
    cipher.setIV(zero.data(), zero.size());
    const std::vector<uint8_t> iv = cipher.encrypt(block, crypto::Cipher::BINARY);
    cipher.setIV(iv.data(), iv.size());
}

// Builds 87, length, 01, cryptogram, where 01 says the plaintext was padded. With a 16-byte block,
// 20 data bytes are padded to 32, so the value is 33 bytes long and the object starts 87 21 01.
// Both plaintext copies made here are erased once used.
std::vector<uint8_t> SmPivEncapsulationLayer::encryptedData(crypto::SymmetricCipher& cipher, crypto::Padder& padder,
                                                           uint8_t, const core::IntBuffer<uint8_t>& data) {
    setIvFrom(cipher, m_sendSequenceCounter);
    std::vector<uint8_t> plain(data.begin(), data.end());
    std::vector<uint8_t> padded = padder.pad(plain);
    core::secureErase(plain);
    std::vector<uint8_t> value{0x01};
    append(value, cipher.encrypt(padded, crypto::Cipher::BINARY));
    core::secureErase(padded);
    std::vector<uint8_t> out{0x87};
    append(out, core::encodeBerLength(value.size()));
    append(out, value);
    return out;
}

// The counter reaches the MAC only indirectly, through the IV that encrypted the data object.
// Absent objects are empty vectors and add nothing.
std::vector<uint8_t> SmPivEncapsulationLayer::buildCryptographicChecksumData(crypto::Padder*,
                                                                            const std::vector<uint8_t>& header,
                                                                            const std::vector<uint8_t>&,
                                                                            const std::vector<uint8_t>& dataObject,
                                                                            const std::vector<uint8_t>& lengthObject) {
    std::vector<uint8_t> input = m_mcv;
    append(input, header);
    append(input, dataObject);
    append(input, lengthObject);
    return input;
}

std::unique_ptr<CommandApdu> SmPivEncapsulationLayer::wrap(const CommandApdu& command) {
    auto* cipher = dynamic_cast<crypto::SymmetricCipher*>(m_cipher.get());
    if (!cipher || !m_mac) return nullptr;
    // The MAC covers this class byte. The chaining bit sendChained adds to the leading pieces is
    // not in it, because the MAC is computed once over the whole command.
    const uint8_t cla = command.getCla() | 0x0C;
    crypto::ISO9797Padding padder(crypto::ISO9797Padding::METHOD_2, cipher->blockSize());
    const std::vector<uint8_t> paddedHeader = padder.pad({cla, command.getIns(), command.getP1(), command.getP2()});

    // The counter is read, stepped and stored as one operation of the shared cache; the chaining
    // value is the cache's when it holds one of this session.
    bool active = false;
    // The cached counter is taken only when there is no step handler; otherwise step supplies it,
    // and two sessions cannot both use the same value.
    if (m_smParamsHandler.get) {
        std::vector<uint8_t> counter;
        std::vector<uint8_t> chaining;
        m_smParamsHandler.get(active, counter, chaining);
        if (chaining.size() == m_mcv.size()) m_mcv = chaining;
        if (!m_smParamsHandler.step && counter.size() == m_sendSequenceCounter.size()) m_sendSequenceCounter = counter;
    }
    if (m_smParamsHandler.step) {
        if (!m_smParamsHandler.step(active, m_sendSequenceCounter)) return nullptr;
    } else {
        iso7816::incrementCounter(m_sendSequenceCounter);
    }
    if (m_sendSequenceCounter.empty()) return nullptr;
    // The answer's IV comes from the same counter with its first byte set to 80, so a command and
    // its answer never share an IV block: a counter ending in 05 gives 80 00 ... 05.
    m_responseCounter = m_sendSequenceCounter;
    m_responseCounter[0] = 0x80;
    // Without a step handler the new counter is stored before it is used, so a failure further
    // down cannot lead to the same value being used again.
    if (m_smParamsHandler.put && !m_smParamsHandler.step) m_smParamsHandler.put(active, m_sendSequenceCounter, m_mcv);

    std::vector<uint8_t> dataObject;
    if (command.hasCData()) {
        core::IntBuffer<uint8_t> data(command.getNc());
        command.getCData(data.ptr());
        dataObject = encryptedData(*cipher, padder, command.getIns(), data);
    }
    const std::vector<uint8_t> lengthObject = lengthObjectOf(command);
    const std::vector<uint8_t> macInput =
        buildCryptographicChecksumData(nullptr, paddedHeader, m_sendSequenceCounter, dataObject, lengthObject);
    const std::vector<uint8_t> mac = m_mac->computeHash(macInput);
    if (mac.size() < kMacLength) return nullptr;
    // The whole MAC is kept, not the 8 bytes that are compared on the wire. It is replaced before
    // the command is sent, because unwrap needs this command's MAC to tie the answer to it.
    m_mcv = mac;
    if (m_smParamsHandler.put) m_smParamsHandler.put(true, m_sendSequenceCounter, m_mcv);
    return protectedCommand(command, cla, dataObject, lengthObject, mac);
}

// Expects an optional 85 or 87 object followed by exactly the 14-byte trailer, and returns the
// error answer for anything else. The MAC is checked before anything is decrypted.
std::unique_ptr<ResponseApdu> SmPivEncapsulationLayer::unwrap(const ResponseApdu& response) {
    auto* cipher = dynamic_cast<crypto::SymmetricCipher*>(m_cipher.get());
    // Without the response-MAC key an answer cannot be authenticated: never taken.
    if (!cipher || !m_responseMac || m_responseCounter.size() != cipher->ivSize()) return smError();
    const core::IntBuffer<uint8_t> data = response.getRData();
    const uint8_t* const begin = data.ptr();
    const uint8_t* const end = begin + data.size();
    const uint8_t* p = begin;
    const uint8_t* cryptogram = nullptr;
    std::size_t cryptogramLength = 0;
    std::vector<uint8_t> dataObject;
    if (p < end && (*p == 0x85 || *p == 0x87)) {
        const uint8_t tag = *p++;
        uint32_t length = 0;
        const uint8_t* value = core::decodeBerLength(p, end, length);
        if (value == p || static_cast<std::size_t>(end - value) < length) return smError();
        if (tag == 0x85) {
            if (length == 0 || length % 8 != 0) return smError();
            cryptogram = value;
            cryptogramLength = length;
        } else {
            // The 01 padding indicator is counted in the length of 87 but is not ciphertext: 87 21
            // 01 leaves 32 bytes to decrypt. An 85 object has no indicator.
            if (length < 1 || value[0] != 0x01 || (length - 1) == 0 || (length - 1) % 8 != 0) return smError();
            cryptogram = value + 1;
            cryptogramLength = length - 1;
        }
        // The cipher takes whole blocks only.
        if (cryptogramLength % cipher->blockSize() != 0) return smError();
        p = value + length;
        dataObject.assign(begin, p);
    }
    // The length is compared first, so the indexed reads after it stay inside the data. Requiring
    // equality also rejects extra bytes after the MAC.
    if (static_cast<std::size_t>(end - p) != kTrailerLength || p[0] != 0x99 || p[1] != 0x02 || p[4] != 0x8E ||
        p[5] != kMacLength) {
        return smError();
    }
    std::vector<uint8_t> macInput = m_mcv;
    append(macInput, dataObject);
    macInput.insert(macInput.end(), p, p + 4);
    const std::vector<uint8_t> mac = m_responseMac->computeHash(macInput);
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not show how
    // much of a MAC was right.
    if (mac.size() < kMacLength || CRYPTO_memcmp(mac.data(), p + 6, kMacLength) != 0) return smError();
    // The status comes from the authenticated 99 object, not from the unprotected status word of
    // the answer.
    const uint16_t sw = static_cast<uint16_t>((p[2] << 8) | p[3]);
    if (!cryptogram) return std::make_unique<ResponseApduBuffer>(sw, response.hideData);

    setIvFrom(*cipher, m_responseCounter);
    return decryptedResponse(*cipher, cryptogram, cryptogramLength, sw, response.hideData);
}

// Splits an already wrapped command, so the card joins the pieces before it checks the one MAC.
// Sets refused when a leading piece fails; the caller must then pass the answer on without
// unwrapping it.
uint32_t SmPivEncapsulationLayer::sendChained(const CommandApdu& plain, const CommandApdu& wrapped,
                                              std::unique_ptr<ResponseApdu>& response, bool inTransaction,
                                              bool& refused) {
    refused = false;
    const std::size_t nc = wrapped.getNc();
    core::IntBuffer<uint8_t> data(nc);
    wrapped.getCData(data.ptr());
    std::size_t last = nc % kChainPiece;
    // The last piece is never empty: 510 bytes give one leading piece and a last one of 255, while
    // 600 give two and a last one of 90. The length must not be zero, which the thresholds in
    // chains ensure.
    if (last == 0) last = kChainPiece;
    const std::size_t leading = (nc - last) / kChainPiece;
    for (std::size_t i = 0; i < leading; ++i) {
        CommandApduBuffer piece(wrapped.getCla() | 0x10, wrapped.getIns(), wrapped.getP1(), wrapped.getP2(),
                                kChainPiece, data.ptr() + i * kChainPiece, plain.getNe());
        piece.hideCommandData = wrapped.hideCommandData;
        std::unique_ptr<ResponseApdu> answer;
        // Leading pieces are sent with the transaction flag set, whatever the caller asked; only
        // the last piece carries the caller's own flag.
        const uint32_t result = lower().transmit(piece, answer, true);
        if (result != 0 || !answer || answer->getSw() != 0x9000) {
            data.fillWithZero();
            // The refused piece's answer, or the transport error.
            response = std::move(answer);
            refused = true;
            return result;
        }
    }
    CommandApduBuffer tail(wrapped.getCla(), wrapped.getIns(), wrapped.getP1(), wrapped.getP2(), last,
                           data.ptr() + leading * kChainPiece, 256);
    tail.hideCommandData = wrapped.hideCommandData;
    tail.hideResponseData = wrapped.hideResponseData;
    data.fillWithZero();
    return lower().transmit(tail, response, inTransaction);
}

uint32_t SmPivEncapsulationLayer::transmit(const CommandApdu& command, std::unique_ptr<ResponseApdu>& response,
                                           bool inTransaction) {
    if (!m_smOn) return lower().transmit(command, response, inTransaction);
    std::unique_ptr<CommandApdu> wrapped;
    if (m_cipher && m_mac) wrapped = wrap(command);
    if (!wrapped) {
        // Never sent in clear: the session cannot protect it.
        response = smError();
        return 0;
    }
    std::unique_ptr<ResponseApdu> raw;
    uint32_t result = 0;
    if (chains(command.getIns(), lower().getProtocol(), wrapped->getNc())) {
        bool refused = false;
        result = sendChained(command, *wrapped, raw, inTransaction, refused);
        if (refused) {
            if (result == 0 && !raw) response = smError(); else response = std::move(raw);
            return result;
        }
    } else {
        result = lower().transmit(*wrapped, raw, inTransaction);
    }
    if (result != 0 || !raw) {
        response = std::move(raw);
        return result;
    }
    // An error status sent in clear passes unchanged, since the card may be unable to protect it.
    // It proves nothing about the session.
    if (raw->getSw() != 0x9000 && raw->getSw1() != 0x61) {
        response = std::move(raw);
        return 0;
    }
    auto collected = std::make_unique<ResponseApduBuffer>(*raw);
    // The empty rounds are counted over the whole answer and not reset when data arrives. Both
    // limits are tested before each request, so the total can pass the size limit by one part.
    for (int emptyRounds = 0; collected->getSw1() == 0x61;) {
        if (emptyRounds >= kMaxEmptyRounds || collected->getNa() > kMaxResponse) {
            response = smError();
            return 0;
        }
        // SW2 gives the number of bytes waiting: 61 20 asks for 32. With 61 00 the command's own
        // expected length is used, or 256 if it has none.
        const std::size_t le = collected->getSw2() != 0 ? collected->getSw2() : (command.getNe() ? command.getNe() : 256);
        CommandApduBuffer getResponse(0x00, 0xC0, 0x00, 0x00, le);
        getResponse.hideResponseData = command.hideResponseData;
        std::unique_ptr<ResponseApdu> part;
        // Goes straight to the lower stack: it only fetches more of an answer already protected,
        // and wrapping it would step the counter and replace the chaining value that unwrap still
        // needs.
        result = lower().transmit(getResponse, part, true);
        if (result != 0) {
            response = std::move(part);
            return result;
        }
        if (!part) break;
        const core::IntBuffer<uint8_t> more = part->getRData();
        if (!more.empty())
            collected->addRData(more.ptr(), more.size());
        else
            ++emptyRounds;
        collected->setSw(part->getSw());
    }
    if (!collected->hasRData()) {
        // A plain success answer to a protected command may be forged.
        response = smError();
        return 0;
    }
    response = unwrap(*collected);
    return 0;
}

}  // namespace chipcore::opacity
