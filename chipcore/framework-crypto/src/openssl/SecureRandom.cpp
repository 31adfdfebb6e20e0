#include "chipcore/framework-crypto/SecureRandom.h"

#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

#include "chipcore/framework-crypto/src/openssl/OsslContext.h"

namespace chipcore::crypto {

void SecureRandom::generate(uint8_t* data, size_t length) {
    if (length == 0) return;
    if (RAND_bytes_ex(OsslContext::instance().libctx(), data, length, 0) != 1)
        throw std::runtime_error("Random bytes error");
}

void SecureRandom::generateFromKernel(uint8_t* data, size_t length) {
    // getrandom blocks only until the kernel's pool is first seeded; a read of up to 256 bytes is
    // whole, longer ones may come in parts or be interrupted by a signal.
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::getrandom(data + done, length - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            OPENSSL_cleanse(data, done);
            throw std::runtime_error("Random bytes error");
        }
        done += static_cast<size_t>(n);
    }
}

core::IntBuffer<uint8_t> SecureRandom::generate(size_t length) {
    core::IntBuffer<uint8_t> out(length);
    // On a throw the buffer's destructor wipes what was written.
    generate(out.ptr(), length);
    return out;
}

void SecureRandom::setSeed(const uint8_t*, size_t) {}

std::string SecureRandom::generateRandomString(size_t length) {
    static const std::string alphabet = "123456789BCDFGHJKLMNPQRSTVWXZbcdfghjklmnpqrstvwxz";
    const size_t n = alphabet.size();
    // Bytes at or above the largest multiple of n are drawn again, so every
    // character is equally likely.
    const unsigned limit = 256 - 256 % n;
    if (length == 0) length = 32;
    std::string out;
    out.reserve(length);
    uint8_t pool[64];
    while (out.size() < length) {
        generate(pool, sizeof pool);
        for (uint8_t b : pool) {
            if (b >= limit) continue;
            out.push_back(alphabet[b % n]);
            if (out.size() == length) break;
        }
    }
    OPENSSL_cleanse(pool, sizeof pool);
    return out;
}

}  // namespace chipcore::crypto
