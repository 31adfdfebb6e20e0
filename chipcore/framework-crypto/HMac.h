// HMAC (RFC 2104) over one of the digests, behind the Hash interface.
#pragma once

#include <algorithm>

#include "chipcore/framework-crypto/Hash.h"

namespace chipcore::crypto {

template <typename H>
class HMac : public Hash {
public:
    static constexpr size_t B = H::blockLength;
    static constexpr size_t L = H::hashLength;

    // Any key length, 0 included. The object is started at once.
    HMac(const uint8_t* key, size_t keyLength) : m_key(adjustedKey(key, keyLength)) { insertInnerPadding(); }

    // The key zero-padded to the block length, or its digest when longer.
    static core::IntBuffer<uint8_t> adjustedKey(const uint8_t* key, size_t keyLength) {
        core::IntBuffer<uint8_t> k(B);
        if (keyLength <= B) {
            if (keyLength) std::copy(key, key + keyLength, k.begin());
        } else {
            H digest;
            digest.insert(key, keyLength);
            digest.finish(k.ptr());
        }
        return k;
    }

    size_t size() const override { return L; }
    size_t hashSizeInBits() const override { return 8 * L; }
    std::string name() const override { return "HMAC-" + m_inner.name(); }

    void insert(const std::vector<uint8_t>& data) override { insert(data.data(), data.size()); }
    void insert(const uint8_t* data, size_t length) override {
        if (length == 0) return;
        m_inner.insert(data, length);
        m_onlyPad = false;
    }
    void insert(core::IntBuffer<uint8_t> data) override { insert(data.ptr(), data.size()); }

    void finish(uint8_t* out) override {
        m_inner.finish(out);
        insertPad(0x5c);
        m_inner.insert(out, L);
        m_inner.finish(out);
        m_onlyPad = false;
        reset();
    }

    void reset() override {
        if (m_onlyPad) return;
        m_inner.reset();
        insertInnerPadding();
    }

    void insertInnerPadding() {
        insertPad(0x36);
        m_onlyPad = true;
    }

private:
    void insertPad(uint8_t pad) {
        core::IntBuffer<uint8_t> block(B);
        for (size_t i = 0; i < B; ++i) block.ptr()[i] = m_key.ptr()[i] ^ pad;
        m_inner.insert(block.ptr(), B);
    }

    core::IntBuffer<uint8_t> m_key;
    H m_inner;
    // The inner digest holds the inner pad and nothing else.
    bool m_onlyPad = false;
};

}  // namespace chipcore::crypto
