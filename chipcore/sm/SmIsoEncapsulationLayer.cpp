/*
 * Protects commands and checks responses with a checksum that covers a running counter. Each
 * direction steps the counter first, because both the encryption IV and the checksum depend on the
 * new value. wrap then encrypts and computes the checksum over the cryptogram; unwrap goes the
 * other way and decrypts only after the checksum has matched. Two-key triple DES takes its own
 * path: no IV from the counter and no padding of the checksum input.
 */
#include "chipcore/sm/SmIsoEncapsulationLayer.h"

#include <openssl/crypto.h>

#include "chipcore/core/BerTlvHelpers.h"
#include "chipcore/framework-crypto/Iso9797.h"

namespace chipcore::iso7816 {

namespace {

constexpr std::size_t kMacLength = 8;
constexpr std::size_t kTrailerLength = 14;

void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& part) {
    out.insert(out.end(), part.begin(), part.end());
}

// Tag, DER length and value.
std::vector<uint8_t> tlv(uint8_t tag, const std::vector<uint8_t>& value) {
    std::vector<uint8_t> out{tag};
    append(out, core::encodeBerLength(value.size()));
    append(out, value);
    return out;
}

}  // namespace

SmIsoEncapsulationLayer::~SmIsoEncapsulationLayer() = default;

void SmIsoEncapsulationLayer::stopWrapping() {
    SmEncapsulationLayer::stopWrapping();
    // The base class has already zeroed the counter, so the cache receives zeros together with the
    // inactive flag.
    if (m_smParamsHandler.put) m_smParamsHandler.put(false, m_sendSequenceCounter, {});
}

bool SmIsoEncapsulationLayer::isTdes112() const {
    return m_cipher && m_cipher->getAlgorithm() == crypto::Cipher::TDES112;
}

// Prefers the handler's atomic step. Without one it falls back to separate get and put calls,
// which do not exclude another process in between.
bool SmIsoEncapsulationLayer::stepCounter() {
    bool active = false;
    if (m_smParamsHandler.step) return m_smParamsHandler.step(active, m_sendSequenceCounter);
    if (m_smParamsHandler.get) {
        std::vector<uint8_t> stored = m_sendSequenceCounter;
        std::vector<uint8_t> scratch;
        m_smParamsHandler.get(active, stored, scratch);
        // A stored counter of another width belongs to no session of these keys.
        if (stored.size() == m_sendSequenceCounter.size()) m_sendSequenceCounter = stored;
    }
    incrementCounter(m_sendSequenceCounter);
    if (m_smParamsHandler.put) m_smParamsHandler.put(active, m_sendSequenceCounter, {});
    return true;
}

void SmIsoEncapsulationLayer::setCounterIv(crypto::SymmetricCipher& cipher) {
    if (isTdes112()) return;
    // The cipher may still carry the IV of the previous message, so it is reset to zero before the
    // counter is encrypted.
    const std::vector<uint8_t> zero(cipher.ivSize(), 0);
    cipher.setIV(zero.data(), zero.size());
    const std::vector<uint8_t> iv = cipher.encrypt(m_sendSequenceCounter, crypto::Cipher::BINARY);
    cipher.setIV(iv.data(), iv.size());
}

std::vector<uint8_t> SmIsoEncapsulationLayer::macOf(const std::vector<uint8_t>& input) {
    std::vector<uint8_t> mac = m_mac->computeHash(input);
    // Longer checksums are cut to their first 8 bytes, such as the 16 bytes of an AES CMAC. A
    // shorter one is left as it is, and both callers reject it by its size.
    if (mac.size() > kMacLength) mac.resize(kMacLength);
    return mac;
}

std::vector<uint8_t> SmIsoEncapsulationLayer::encryptedData(crypto::SymmetricCipher& cipher,
                                                            crypto::Padder& padder, uint8_t ins,
                                                            const core::IntBuffer<uint8_t>& data) {
    const bool even = (ins & 1) == 0;
    setCounterIv(cipher);
    std::vector<uint8_t> plain(data.begin(), data.end());
    std::vector<uint8_t> padded = padder.pad(plain);
    core::secureErase(plain);
    std::vector<uint8_t> value;
    // The 01 byte names the padding method and exists only in '87'. With a 16-byte block, 5 data
    // bytes are padded to 16, giving 87 11 01 and the cryptogram; an odd INS gives 85 10 and the
    // cryptogram.
    if (even) value.push_back(0x01);
    append(value, cipher.encrypt(padded, crypto::Cipher::BINARY));
    core::secureErase(padded);
    return tlv(even ? 0x87 : 0x85, value);
}

std::vector<uint8_t> SmIsoEncapsulationLayer::buildCryptographicChecksumData(
    crypto::Padder* padder, const std::vector<uint8_t>& header, const std::vector<uint8_t>& counter,
    const std::vector<uint8_t>& dataObject, const std::vector<uint8_t>& lengthObject) {
    std::vector<uint8_t> input = counter;
    append(input, header);
    append(input, dataObject);
    append(input, lengthObject);
    return padder ? padder->pad(input) : input;
}

std::unique_ptr<CommandApdu> SmIsoEncapsulationLayer::wrap(const CommandApdu& command) {
    auto* cipher = dynamic_cast<crypto::SymmetricCipher*>(m_cipher.get());
    if (!cipher || !m_mac) return nullptr;
    // These class bits announce secure messaging with an authenticated header, so the changed CLA
    // must also be the one in the checksum input.
    const uint8_t cla = command.getCla() | 0x0C;
    crypto::ISO9797Padding padder(crypto::ISO9797Padding::METHOD_2, cipher->blockSize());
    const std::vector<uint8_t> header{cla, command.getIns(), command.getP1(), command.getP2()};
    // The header is padded to a full block of its own, separately from the data objects that
    // follow it.
    const std::vector<uint8_t> paddedHeader = padder.pad(header);

    // Must come before encryptedData and the checksum, which both read the counter.
    if (!stepCounter()) return nullptr;

    std::vector<uint8_t> dataObject;
    std::vector<uint8_t> lengthObject;
    if (command.hasCData()) {
        core::IntBuffer<uint8_t> data(command.getNc());
        command.getCData(data.ptr());
        dataObject = encryptedData(*cipher, padder, command.getIns(), data);
    }
    lengthObject = lengthObjectOf(command);
    const std::vector<uint8_t> macInput = buildCryptographicChecksumData(
        isTdes112() ? nullptr : &padder, paddedHeader, m_sendSequenceCounter, dataObject, lengthObject);
    return protectedCommand(command, cla, dataObject, lengthObject, macOf(macInput));
}

std::vector<uint8_t> SmIsoEncapsulationLayer::lengthObjectOf(const CommandApdu& command) {
    if (command.hasCData() && !command.hasNe()) return {};
    const std::size_t ne = command.getNe();
    // The largest value of each form is written as zeros: 256 gives 97 01 00 and 65536 gives 97 02
    // 00 00, while 300 gives 97 02 01 2C.
    if (ne <= 256) return {0x97, 0x01, static_cast<uint8_t>(ne & 0xFF)};
    return {0x97, 0x02, static_cast<uint8_t>((ne >> 8) & 0xFF), static_cast<uint8_t>(ne & 0xFF)};
}

std::unique_ptr<CommandApdu> SmIsoEncapsulationLayer::protectedCommand(const CommandApdu& plain, uint8_t cla,
                                                                      const std::vector<uint8_t>& dataObject,
                                                                      const std::vector<uint8_t>& lengthObject,
                                                                      const std::vector<uint8_t>& mac) {
    if (mac.size() < kMacLength) return nullptr;
    std::vector<uint8_t> newData = dataObject;
    append(newData, lengthObject);
    newData.push_back(0x8E);
    newData.push_back(static_cast<uint8_t>(kMacLength));
    newData.insert(newData.end(), mac.begin(), mac.begin() + kMacLength);
    // Checked after wrapping, since padding and the added objects make the data longer than the
    // plain command's.
    if (newData.size() > CommandApdu::kMaxNc) return nullptr;

    // 240 data bytes under AES become a 261-byte '87' object; with a 3-byte '97' and the 10-byte
    // '8E' that is 274, so the extended form is used even for a small Ne.
    const std::size_t newNe = (plain.getNe() >= 257 || newData.size() >= 256) ? 65536 : 256;
    auto out = std::make_unique<CommandApduBuffer>(cla, plain.getIns(), plain.getP1(), plain.getP2(), newData.size(),
                                                   newData.data(), newNe);
    out->hideCommandData = plain.hideCommandData;
    out->hideResponseData = plain.hideResponseData;
    return out;
}

std::unique_ptr<ResponseApdu> SmIsoEncapsulationLayer::unwrap(const ResponseApdu& response) {
    auto* cipher = dynamic_cast<crypto::SymmetricCipher*>(m_cipher.get());
    if (!cipher || !m_mac) return smError();
    // The buffer must live until the end of the method, because the cryptogram pointer points into
    // it.
    const core::IntBuffer<uint8_t> data = response.getRData();
    if (!stepCounter()) return smError();

    const uint8_t* const begin = data.ptr();
    const uint8_t* const end = begin + data.size();
    const uint8_t* p = begin;
    std::vector<uint8_t> dataObject;
    const uint8_t* cryptogram = nullptr;
    std::size_t cryptogramLength = 0;
    if (p < end && (*p == 0x87 || *p == 0x85)) {
        const uint8_t tag = *p++;
        uint32_t length = 0;
        const uint8_t* value = core::decodeBerLength(p, end, length);
        // An unchanged pointer means the length could not be decoded. The second test keeps the
        // value inside the received bytes before it is read.
        if (value == p || static_cast<std::size_t>(end - value) < length) return smError();
        p = value;
        // Whole blocks of the session's cipher (16 bytes for AES), else the decryption would fail.
        const std::size_t block = cipher->blockSize();
        if (tag == 0x85) {
            if (length == 0 || length % block != 0) return smError();
            cryptogram = p;
            cryptogramLength = length;
        } else {
            // The 01 byte is not part of the cryptogram: length 17 leaves 16 bytes, one AES block.
            if (length < 1 || p[0] != 0x01 || (length - 1) == 0 || (length - 1) % block != 0) return smError();
            cryptogram = p + 1;
            cryptogramLength = length - 1;
        }
        p += length;
        // Copied with tag and length exactly as received, since the checksum covers the encoded
        // object.
        dataObject.assign(begin, p);
    }
    // Exactly 14 bytes must remain: 99 02 and the status (4), then 8E 08 and the checksum (10).
    // The size test comes first, so the indexed reads stay in bounds, and extra or reordered
    // objects are refused.
    if (static_cast<std::size_t>(end - p) != kTrailerLength || p[0] != 0x99 || p[1] != 0x02 || p[4] != 0x8E ||
        p[5] != kMacLength) {
        return smError();
    }
    const std::vector<uint8_t> statusObject(p, p + 4);
    crypto::ISO9797Padding padder(crypto::ISO9797Padding::METHOD_2, cipher->blockSize());
    // A response has no header, and its status object takes the place of the length object.
    const std::vector<uint8_t> macInput = buildCryptographicChecksumData(
        isTdes112() ? nullptr : &padder, {}, m_sendSequenceCounter, dataObject, statusObject);
    const std::vector<uint8_t> mac = macOf(macInput);
    // The size is tested first because the comparison reads 8 bytes; its running time does not
    // depend on where the bytes differ.
    if (mac.size() != kMacLength || CRYPTO_memcmp(mac.data(), p + 6, kMacLength) != 0) return smError();
    // The status is taken from the authenticated object, not from the unprotected trailer of the
    // response.
    const uint16_t sw = static_cast<uint16_t>((p[2] << 8) | p[3]);

    if (!cryptogram) return std::make_unique<ResponseApduBuffer>(sw, response.hideData);

    // Uses the counter already stepped for this response, so the IV differs from the command's.
    setCounterIv(*cipher);
    return decryptedResponse(*cipher, cryptogram, cryptogramLength, sw, response.hideData);
}

std::unique_ptr<ResponseApdu> SmIsoEncapsulationLayer::decryptedResponse(crypto::SymmetricCipher& cipher,
                                                                        const uint8_t* cryptogram, std::size_t length,
                                                                        uint16_t sw, bool hide) {
    std::vector<uint8_t> plain = cipher.decrypt(cryptogram, length, crypto::Cipher::BINARY);
    // Scans back over the zeros to the 80 marker: 41 42 80 00 00 stops at n = 3 and yields 41 42.
    // Zeros that belong to the data stay, as they lie before the marker.
    std::size_t n = plain.size();
    while (n > 0 && plain[n - 1] == 0x00) --n;
    if (n == 0 || plain[n - 1] != 0x80) {
        core::secureErase(plain);
        return smError();
    }
    core::IntBuffer<uint8_t> out(plain.data(), n - 1);
    core::secureErase(plain);
    return std::make_unique<ResponseApduBuffer>(std::move(out), sw, hide);
}

}  // namespace chipcore::iso7816
