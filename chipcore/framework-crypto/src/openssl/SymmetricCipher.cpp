/*
 * Runs a CipherKey over whole buffers, hex strings, streams or caller-driven chunks. The key
 * object does the cipher work and holds the IV, AAD and tag, while this class sizes the output
 * buffers and trims them to what was written. Each operation goes init, then update, then final,
 * and the IV and other settings are passed straight to the key. Operations that need a key throw
 * without one, whereas the setters and size queries do nothing or return an empty or zero value.
 */
#include "chipcore/framework-crypto/SymmetricCipher.h"

#include <istream>
#include <ostream>
#include <stdexcept>

#include "chipcore/core/Conversions.h"

namespace chipcore::crypto {

std::unique_ptr<Cipher> Cipher::create(std::unique_ptr<CipherKey> key, Padding padding) {
    if (!key) return nullptr;
    return std::make_unique<SymmetricCipher>(std::move(key), padding);
}

// The base class is initialised before m_key, so key is still readable in the first initialiser
// and is moved from afterwards. A null key gives the base class the algorithm RSA.
SymmetricCipher::SymmetricCipher(std::unique_ptr<CipherKey> key, Padding padding)
    : Cipher(key ? key->getAlgo() : RSA, padding), m_key(std::move(key)) {}

SymmetricCipher::SymmetricCipher(Algorithm algorithm, Padding padding) : Cipher(algorithm, padding) {}

CipherKey& SymmetricCipher::requireKey() const {
    if (!m_key) throw std::runtime_error("Cipher has no key");
    return *m_key;
}

std::vector<uint8_t> SymmetricCipher::encrypt(const std::vector<uint8_t>& data, Encoding encoding) {
    return encrypt(data.data(), data.size(), encoding);
}

std::vector<uint8_t> SymmetricCipher::encrypt(const uint8_t* data, size_t length, Encoding) {
    CipherKey& key = requireKey();
    // The result is its own work buffer: input plus one block, cut to what
    // the cipher wrote.
    std::vector<uint8_t> out(length + key.getBlockSize());
    size_t u = 0, f = 0;
    key.encryptInit();
    key.encryptUpdate(data, length, out.data(), u);
    // The final step writes directly behind the u bytes of the update, so the two parts form one
    // contiguous result.
    key.encryptFinal(out.data() + u, f);
    out.resize(u + f);
    return out;
}

std::vector<uint8_t> SymmetricCipher::decrypt(const std::vector<uint8_t>& data, Encoding encoding) {
    return decrypt(data.data(), data.size(), encoding);
}

std::vector<uint8_t> SymmetricCipher::decrypt(const uint8_t* data, size_t length, Encoding) {
    CipherKey& key = requireKey();
    // One block more than the input: OpenSSL may be handed a whole block in
    // the final step. On failure the partial plaintext is wiped.
    std::vector<uint8_t> out(length + key.getBlockSize());
    size_t u = 0, f = 0;
    try {
        key.decryptInit();
        key.decryptUpdate(data, length, out.data(), u);
        key.decryptFinal(out.data() + u, f);
    } catch (...) {
        core::secureErase(out);
        throw;
    }
    out.resize(u + f);
    return out;
}

std::string SymmetricCipher::encryptString(const std::string& hex, Encoding) {
    // The input is hex text, and the Encoding argument has no effect on the result.
    return core::hexToString(encrypt(core::hexStringToBytes(hex), BINARY));
}

std::string SymmetricCipher::decryptString(const std::string& hex, Encoding) {
    std::vector<uint8_t> plain = decrypt(core::hexStringToBytes(hex), BINARY);
    std::string text = core::hexToString(plain);
    // The byte copy of the plaintext is wiped once the text exists; the returned string is the
    // caller's to wipe.
    core::secureErase(plain);
    return text;
}

void SymmetricCipher::runStream(std::istream& in, std::ostream& out, bool encrypt) {
    CipherKey& key = requireKey();
    const size_t block = key.getBlockSize();
    // A multiple of the block size, with 1 standing in for a block size of 0. A 16-byte block
    // gives 4096 bytes in and room for 4112 out, since an update may also release a block held
    // back from the chunk before.
    const size_t chunk = 256 * (block ? block : 1);
    core::IntBuffer<uint8_t> input(chunk);
    core::IntBuffer<uint8_t> output(chunk + block);
    size_t n = 0;
    if (encrypt)
        key.encryptInit();
    else
        key.decryptInit();
    while (in) {
        in.read(reinterpret_cast<char*>(input.ptr()), static_cast<std::streamsize>(chunk));
        // The last read usually hits the end and sets the stream's fail state, yet gcount still
        // reports the tail. That tail is processed first, and the loop condition then ends the
        // loop.
        const size_t got = static_cast<size_t>(in.gcount());
        if (got == 0) break;
        if (encrypt)
            key.encryptUpdate(input.ptr(), got, output.ptr(), n);
        else
            key.decryptUpdate(input.ptr(), got, output.ptr(), n);
        out.write(reinterpret_cast<const char*>(output.ptr()), static_cast<std::streamsize>(n));
    }
    // A read error also ends the loop. Without this check, input cut short would be finalised as
    // if it were complete.
    if (in.bad()) throw std::runtime_error("Stream read error");
    if (encrypt)
        key.encryptFinal(output.ptr(), n);
    else
        key.decryptFinal(output.ptr(), n);
    out.write(reinterpret_cast<const char*>(output.ptr()), static_cast<std::streamsize>(n));
}

void SymmetricCipher::encrypt(std::istream& in, std::ostream& out, Encoding) {
    runStream(in, out, true);
}

void SymmetricCipher::decrypt(std::istream& in, std::ostream& out, Encoding) {
    runStream(in, out, false);
}

// True for ECB and CBC alone; a block algorithm running in another mode answers false.
bool SymmetricCipher::isBlockCipher() const {
    // RC4 has no block mode at all; its block size is 1.
    if (!m_key || m_key->getBlockSize() <= 1) return false;
    const Mode m = m_key->mode();
    return m == ECB || m == CBC;
}

size_t SymmetricCipher::blockSize() const {
    return m_key ? m_key->getBlockSize() : 0;
}

size_t SymmetricCipher::ivSize() const {
    return m_key ? m_key->ivSize() : 0;
}

void SymmetricCipher::setIV(const uint8_t* iv, size_t length) {
    if (m_key) m_key->setIV(iv, length);
}

void SymmetricCipher::setIV(const core::IntBuffer<uint8_t>& iv) {
    if (m_key) m_key->setIV(iv);
}

void SymmetricCipher::setAAD(const std::vector<uint8_t>& aad) {
    if (m_key) m_key->setAAD(aad);
}

std::vector<uint8_t> SymmetricCipher::getAuthenticationTag() {
    return m_key ? m_key->getAuthenticationTag() : std::vector<uint8_t>();
}

void SymmetricCipher::setAuthenticationTag(const std::vector<uint8_t>& tag) {
    if (m_key) m_key->setAuthenticationTag(tag);
}

void SymmetricCipher::encryptInit() {
    m_pending = 0;
    requireKey().encryptInit();
}

void SymmetricCipher::encryptUpdate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    runUpdate(in, out, true);
}

void SymmetricCipher::encryptFinal(std::vector<uint8_t>& out) {
    runFinal(out, true);
}

void SymmetricCipher::decryptInit() {
    m_pending = 0;
    requireKey().decryptInit();
}

void SymmetricCipher::decryptUpdate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    runUpdate(in, out, false);
}

void SymmetricCipher::decryptFinal(std::vector<uint8_t>& out) {
    runFinal(out, false);
}

// The vectors must be distinct objects, because out is resized before in is read.
void SymmetricCipher::runUpdate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, bool encrypt) {
    CipherKey& key = requireKey();
    out.resize(in.size() + key.getBlockSize());
    size_t n = 0;
    m_pending += in.size();
    if (encrypt)
        key.encryptUpdate(in.data(), in.size(), out.data(), n);
    else
        key.decryptUpdate(in.data(), in.size(), out.data(), n);
    // m_pending counts bytes taken in but not yet given out: after 20 bytes in and 16 out it is 4.
    // The min keeps the unsigned count from wrapping below zero.
    m_pending -= std::min(n, m_pending);
    out.resize(n);
}

void SymmetricCipher::runFinal(std::vector<uint8_t>& out, bool encrypt) {
    CipherKey& key = requireKey();
    // A cipher may hold back all input until the final step, so the buffer covers everything
    // pending plus one block of padding.
    out.resize(m_pending + key.getBlockSize());
    size_t n = 0;
    if (encrypt)
        key.encryptFinal(out.data(), n);
    else
        key.decryptFinal(out.data(), n);
    out.resize(n);
    m_pending = 0;
}

}  // namespace chipcore::crypto
