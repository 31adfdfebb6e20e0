#include "chipcore/framework-crypto-secure/SecureBuffer.h"

#include <cstring>

#include "chipcore/framework-crypto-secure/MemoryProtection.h"

namespace chipcore::crypto {

namespace {

constexpr std::size_t protectedLength(std::size_t n) {
    return (n & ~static_cast<std::size_t>(15)) + 16;
}

}  // namespace

SecureBuffer::SecureBuffer(const uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr || length == 0) return;
    size = length;
    protect(bytes, length);
}

SecureBuffer::SecureBuffer(const std::vector<uint8_t>& value) {
    size = value.size();
    protect(value);
}

SecureBuffer::SecureBuffer(const core::IntBuffer<uint8_t>& value) : SecureBuffer(value.ptr(), value.size()) {}

SecureBuffer::SecureBuffer(core::IntBuffer<uint8_t>&& value) : SecureBuffer(value.ptr(), value.size()) {}

SecureBuffer::SecureBuffer(const SecureBuffer& other) : data(other.data), size(other.size) {}

SecureBuffer::SecureBuffer(SecureBuffer&& other) noexcept : data(std::move(other.data)), size(other.size) {
    other.data = std::vector<uint8_t>();
    other.size = 0;
}

SecureBuffer& SecureBuffer::operator=(const SecureBuffer& other) {
    if (this != &other) {
        core::secureCopy(data, other.data);
        size = other.size;
    }
    return *this;
}

SecureBuffer& SecureBuffer::operator=(SecureBuffer&& other) noexcept {
    if (this != &other) {
        core::secureMove(data, std::move(other.data));
        size = other.size;
        other.size = 0;
    }
    return *this;
}

SecureBuffer::~SecureBuffer() {
    wipe();
}

void SecureBuffer::wipe() {
    core::secureErase(data);
    std::vector<uint8_t>().swap(data);
}

bool SecureBuffer::protect(const uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr || length == 0) return false;
    if (length > UINT32_MAX - 16) {
        clean();
        return false;
    }
    // Fresh storage of the final size, so no regrowth leaves a clear copy behind.
    std::vector<uint8_t> fresh;
    fresh.reserve(protectedLength(length));
    fresh.assign(bytes, bytes + length);
    fresh.resize(protectedLength(length), 0);
    if (!CryptProtectMemory(fresh.data(), static_cast<uint32_t>(length), 0)) {
        core::secureErase(fresh);
        clean();
        return false;
    }
    core::secureMove(data, std::move(fresh));
    return true;
}

bool SecureBuffer::protect(const std::vector<uint8_t>& value) {
    if (value.empty()) {
        wipe();
        return true;
    }
    return protect(value.data(), value.size());
}

bool SecureBuffer::setValue(const std::vector<uint8_t>& value) {
    size = value.size();
    return protect(value);
}

bool SecureBuffer::getValue(std::vector<uint8_t>& out) {
    core::secureErase(out);
    out.clear();
    if (size == 0) return true;
    if (data.size() != protectedLength(size)) return false;
    // Deciphered straight into `out`: the protected form is never touched by a read, so threads
    // may read one value at the same time (deciphering in place let a second reader decipher the
    // clear bytes of the first).
    if (!unprotectInto(data.data(), data.size(), out)) return false;
    if (out.size() != size) {
        eraseBytes(out);
        return false;
    }
    return true;
}

bool SecureBuffer::getValue(core::IntBuffer<uint8_t>& out) {
    out.clear();
    std::vector<uint8_t> clear;
    clear.reserve(protectedLength(size));  // what deciphering needs: no copy left by a regrowth
    bool ok = getValue(clear);
    out.moveFrom(std::move(clear));
    return ok;
}

bool SecureBuffer::unProtect() {
    if (data.empty()) return false;
    return CryptUnprotectMemory(data.data(), static_cast<uint32_t>(data.size()), 0);
}

void SecureBuffer::clean() {
    wipe();
    size = 0;
}

}  // namespace chipcore::crypto
