// libFuzzer target over secure messaging past its checksum: the harness holds the session keys,
// so the answers it builds from the input carry a valid MAC and reach the decryption and the
// padding removal; and over a session resumed from what the shared cache hands back.
//
// Input: a mode byte, then (for an answer) the counter's last byte, the inner status word and the
// rest; mode % 4: 0 the rest is a cryptogram as the card sends it, 1 the rest is a plaintext the
// harness enciphers (odd mode bit 2: in '85' instead of '87'), 2 a status-only answer, 3 a stored
// session (active flag, algorithms, key and counter lengths from the input) and card answers.
#include <openssl/crypto.h>

#include "chipcore/core/BerTlvHelpers.h"
#include "chipcore/framework-crypto/Iso9797.h"
#include "secure-channel-fuzz/fuzz/SecureChannelFuzz.h"

namespace {

using namespace chipcore;
using Bytes = std::vector<uint8_t>;

[[noreturn]] void fail() { __builtin_trap(); }

const uint8_t kEncKey[16] = {0x68, 0x40, 0x6B, 0x41, 0x62, 0x10, 0x21, 0x78,
                             0x1F, 0x57, 0x8C, 0x3A, 0x4B, 0x2E, 0x19, 0xA5};
const uint8_t kMacKey[16] = {0x73, 0xFF, 0x26, 0x8D, 0x3B, 0x6C, 0xA1, 0x02,
                             0x48, 0x9E, 0x55, 0xD4, 0x0F, 0x7B, 0x91, 0x30};

std::unique_ptr<crypto::SymmetricCipher> cipherOf(bool aes) {
    auto key = crypto::CipherKey::create(aes ? crypto::Cipher::AES128 : crypto::Cipher::TDES112, crypto::Cipher::CBC,
                                         crypto::Cipher::NONE, core::IntBuffer<uint8_t>(kEncKey, sizeof kEncKey));
    auto cipher = crypto::Cipher::create(std::move(key), crypto::Cipher::NONE);
    auto* symmetric = dynamic_cast<crypto::SymmetricCipher*>(cipher.get());
    if (!symmetric) fail();
    cipher.release();
    return std::unique_ptr<crypto::SymmetricCipher>(symmetric);
}

std::unique_ptr<crypto::Hash> macOf(bool aes) {
    return crypto::Hash::create(aes ? crypto::Hash::MAC_AES128_CMAC : crypto::Hash::MAC_ISO9797_ALG3,
                                core::IntBuffer<uint8_t>(kMacKey, sizeof kMacKey));
}

// The card's side of one answer: enciphers under IV = E(K, counter) (zero for two-key triple DES)
// and computes the checksum over counter, data object and status object.
struct Card {
    bool aes;
    Bytes counter;

    Bytes encipher(const Bytes& plain) const {
        auto cipher = cipherOf(aes);
        const Bytes zero(cipher->ivSize(), 0);
        cipher->setIV(zero.data(), zero.size());
        if (aes) {
            const Bytes iv = cipher->encrypt(counter, crypto::Cipher::BINARY);
            cipher->setIV(iv.data(), iv.size());
        }
        return cipher->encrypt(plain, crypto::Cipher::BINARY);
    }

    Bytes answer(securefuzz::Layer& layer, const Bytes& dataObject, uint8_t sw1, uint8_t sw2) const {
        const Bytes status{0x99, 0x02, sw1, sw2};
        crypto::ISO9797Padding padder(crypto::ISO9797Padding::METHOD_2, aes ? 16 : 8);
        const Bytes input =
            layer.buildCryptographicChecksumData(aes ? &padder : nullptr, {}, counter, dataObject, status);
        Bytes mac = macOf(aes)->computeHash(input);
        mac.resize(8);
        Bytes out = dataObject;
        out.insert(out.end(), status.begin(), status.end());
        out.push_back(0x8E);
        out.push_back(0x08);
        out.insert(out.end(), mac.begin(), mac.end());
        return out;
    }
};

Bytes tlv(uint8_t tag, const Bytes& value) {
    Bytes out{tag};
    const Bytes length = core::encodeBerLength(value.size());
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// What the layer must make of a deciphered plaintext: ISO padding removed, else 6988.
bool unpadded(const Bytes& plain, Bytes& out) {
    std::size_t n = plain.size();
    while (n > 0 && plain[n - 1] == 0x00) --n;
    if (n == 0 || plain[n - 1] != 0x80) return false;
    out.assign(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(n - 1));
    return true;
}

void answerOnce(uint8_t mode, const uint8_t* data, std::size_t size) {
    if (size < 3) return;
    const bool aes = (mode & 0x10) != 0;
    const bool odd = (mode & 0x04) != 0;
    const std::size_t block = aes ? 16 : 8;
    Card card{aes, Bytes(block, 0)};
    // The stored counter the step hands back: its last byte from the input, the others FF, so
    // stepping carries across the whole counter at times.
    card.counter.assign(block, 0xFF);
    card.counter.back() = data[0];
    const uint8_t sw1 = data[1];
    const uint8_t sw2 = data[2];
    const Bytes rest(data + 3, data + size);

    securefuzz::NullStack stack;
    securefuzz::Layer layer(stack);
    layer.setKeys(std::unique_ptr<crypto::Cipher>(cipherOf(aes).release()), macOf(aes));
    layer.startWrapping();
    iso7816::SmParamsHandler params;
    Bytes stored = card.counter;
    params.step = [&stored](bool& active, Bytes& counter) {
        active = true;
        if (stored.size() == counter.size()) counter = stored;
        iso7816::incrementCounter(counter);
        stored = counter;
        return true;
    };
    layer.setSmParamsHandler(params);
    iso7816::incrementCounter(card.counter);

    Bytes plain;
    Bytes dataObject;
    switch (mode % 4) {
        case 0: {
            Bytes value{0x01};
            value.insert(value.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(rest.size() / 8 * 8));
            dataObject = tlv(odd ? 0x85 : 0x87, odd ? Bytes(value.begin() + 1, value.end()) : value);
            break;
        }
        case 1: {
            plain.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(rest.size() / block * block));
            if (plain.empty()) return;
            Bytes value = card.encipher(plain);
            if (!odd) value.insert(value.begin(), 0x01);
            dataObject = tlv(odd ? 0x85 : 0x87, value);
            break;
        }
        default:
            break;
    }
    const Bytes answer = card.answer(layer, dataObject, sw1, sw2);
    iso7816::ResponseApduBuffer response(core::IntBuffer<uint8_t>(answer.data(), answer.size()), 0x9000, false);
    auto out = layer.unwrap(response);
    if (!out) fail();
    const uint16_t sw = static_cast<uint16_t>((sw1 << 8) | sw2);
    if (mode % 4 == 2) {
        // A valid status-only answer gives its inner status and no data.
        if (out->getSw() != sw || out->hasRData()) fail();
    } else if (mode % 4 == 1) {
        Bytes expected;
        if (unpadded(plain, expected)) {
            const core::IntBuffer<uint8_t> got = out->getRData();
            if (out->getSw() != sw || got.size() != expected.size() ||
                (!expected.empty() && CRYPTO_memcmp(got.ptr(), expected.data(), expected.size()) != 0)) {
                fail();
            }
        } else if (out->getSw() != iso7816::SmEncapsulationLayer::kSmError) {
            fail();
        }
    }
    // The counter the layer used is the one the card answered under.
    if (stored != card.counter) fail();
}

// A session another process left in the shared cache: the stored flag, algorithms, keys and
// counter come from the input, then commands go through the resumed channel to card answers.
void resumedOnce(const uint8_t* data, std::size_t size) {
    if (size < 6) return;
    const bool active = data[0] & 1;
    const int cipherAlgorithm = static_cast<int8_t>(data[1]);
    const int macAlgorithm = static_cast<int8_t>(data[2]);
    const std::size_t cipherKeyLength = data[3] % 40;
    const std::size_t macKeyLength = data[4] % 40;
    const std::size_t counterLength = data[5] % 24;
    data += 6;
    size -= 6;
    auto take = [&](std::size_t n) {
        const std::size_t k = n < size ? n : size;
        Bytes out(data, data + k);
        data += k;
        size -= k;
        return out;
    };
    const Bytes cipherKey = take(cipherKeyLength);
    const Bytes macKey = take(macKeyLength);
    Bytes stored = take(counterLength);

    securefuzz::NullStack stack;
    for (std::size_t i = 0; i + 2 <= size && stack.answers.size() < 8;) {
        const std::size_t n = data[i];
        i += 1;
        const std::size_t k = n < size - i ? n : size - i;
        stack.answers.emplace_back(data + i, data + i + k);
        i += k;
    }
    pace::PaceStack paceStack(stack);
    iso7816::SmParamsHandler params;
    params.get = [&](bool& on, Bytes& counter, Bytes&) {
        on = active;
        if (!stored.empty()) counter = stored;
    };
    params.put = [&](bool, const Bytes& counter, const Bytes&) {
        if (!counter.empty()) stored = counter;
    };
    params.step = [&](bool& on, Bytes& counter) {
        on = active;
        if (stored.size() == counter.size()) counter = stored;
        iso7816::incrementCounter(counter);
        stored = counter;
        return true;
    };
    iso7816::SmKeyHandler keys;
    keys.get = [&](int& c, core::IntBuffer<uint8_t>& ck, int& m, core::IntBuffer<uint8_t>& mk) {
        c = cipherAlgorithm;
        m = macAlgorithm;
        if (!cipherKey.empty()) ck = core::IntBuffer<uint8_t>(cipherKey.data(), cipherKey.size());
        if (!macKey.empty()) mk = core::IntBuffer<uint8_t>(macKey.data(), macKey.size());
    };
    keys.put = [](int, const core::IntBuffer<uint8_t>&, int, const core::IntBuffer<uint8_t>&) {};
    paceStack.addSMParamsHandler(params);
    paceStack.addSMKeyHandler(keys);
    pace::PaceParameters context;
    context.credentialType = eac::CAN;
    const std::string can = "123456";
    context.credentialValue = core::IntBuffer<uint8_t>(reinterpret_cast<const uint8_t*>(can.data()), can.size());
    paceStack.setContext(&context);
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<iso7816::ResponseApdu> response;
        const uint8_t body[4] = {0x3F, 0x00, 0x50, 0x15};
        paceStack.transmit(iso7816::CommandApduBuffer(0x00, 0xA4, 0x08, 0x0C, sizeof body, body, 0), response,
                           false);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    if (mode % 4 == 3) {
        resumedOnce(data + 1, size - 1);
    } else {
        answerOnce(mode, data + 1, size - 1);
    }
    return 0;
}
