// A byte buffer that holds its value only in protected form (MemoryProtection)
// and hands out clear copies on request. Its bytes are overwritten when it is
// cleaned, refilled or destroyed. Reading deciphers and re-enciphers in
// place, so one buffer belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "chipcore/core/IntBuffer.h"

namespace chipcore::crypto {

class SecureBuffer {
public:
    SecureBuffer() = default;
    SecureBuffer(const uint8_t* bytes, std::size_t length);
    explicit SecureBuffer(const std::vector<uint8_t>& value);
    explicit SecureBuffer(const core::IntBuffer<uint8_t>& value);
    // The source keeps its bytes.
    explicit SecureBuffer(core::IntBuffer<uint8_t>&& value);
    SecureBuffer(const SecureBuffer& other);
    SecureBuffer(SecureBuffer&& other) noexcept;
    SecureBuffer& operator=(const SecureBuffer& other);
    SecureBuffer& operator=(SecureBuffer&& other) noexcept;
    ~SecureBuffer();

    // Replaces `data` by the protected form of the bytes; `size` is the
    // caller's to set. When protection fails the buffer is left empty (size 0)
    // and false is returned: it never keeps a clear value.
    bool protect(const uint8_t* bytes, std::size_t length);
    bool protect(const std::vector<uint8_t>& value);
    bool setValue(const std::vector<uint8_t>& value);

    // Clear copy of the value; false (output empty) when it cannot be deciphered.
    bool getValue(std::vector<uint8_t>& out);
    bool getValue(core::IntBuffer<uint8_t>& out);

    uint64_t getSize() const { return size; }
    std::vector<uint8_t> getEncryptedData() const { return data; }
    // Deciphers `data` in place and leaves it so; `size` is unchanged.
    bool unProtect();
    void clean();

private:
    void wipe();

    std::vector<uint8_t> data;
    uint64_t size = 0;
};

}  // namespace chipcore::crypto
