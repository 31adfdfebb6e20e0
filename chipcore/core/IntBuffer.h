// Erasing buffers: element storage is overwritten with zero before it is
// released, cut off or handed to another owner.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string.h>
#include <stdexcept>
#include <vector>

namespace chipcore::core {

namespace detail {

// explicit_bzero writes at memset's speed and is never optimised away.
inline void zeroize(void* p, std::size_t bytes) {
    if (p != nullptr && bytes != 0) ::explicit_bzero(p, bytes);
}

}  // namespace detail

template <typename T>
void secureErase(std::vector<T>& v) {
    if (!v.empty()) detail::zeroize(v.data(), v.size() * sizeof(T));
}

template <typename T>
void secureResize(std::vector<T>& v, std::size_t n, bool keepContent) {
    const std::size_t s = v.size();
    const std::size_t c = v.capacity();
    if (n == s) return;
    if (n > v.max_size()) {
        if (!keepContent) secureErase(v);
        throw std::length_error("secureResize");
    }
    if (n == 0) {
        secureErase(v);
        v.clear();
        return;
    }
    if (s > 0 && n > c) {
        if (keepContent) {
            std::vector<T> grown;
            grown.reserve(n);
            grown.resize(n, T(0));
            std::copy(v.begin(), v.end(), grown.begin());
            secureErase(v);
            v.swap(grown);
        } else {
            secureErase(v);
            // The old block holds only zeros now; ordinary growth releases it.
            v.resize(n, T(0));
        }
        return;
    }
    if (n < s) {
        detail::zeroize(v.data() + n, (s - n) * sizeof(T));
        v.resize(n);
    } else {
        // s < n <= c, or s == 0 and n > c (old block holds no elements).
        v.resize(n, T(0));
    }
}

template <typename T>
void secureCopy(std::vector<T>& target, const std::vector<T>& source) {
    if (&target == &source) return;
    secureResize(target, source.size(), false);
    std::copy(source.begin(), source.end(), target.begin());
}

template <typename T>
void secureMove(std::vector<T>& target, std::vector<T>&& source) {
    if (&target == &source) return;
    secureErase(target);
    std::vector<T>().swap(target);
    target.swap(source);
}

template <typename T>
std::vector<T> concat(const std::vector<T>& a, const std::vector<T>& b) {
    std::vector<T> r;
    r.insert(r.end(), a.begin(), a.end());
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

template <typename T>
class IntBuffer {
    static_assert(std::is_same_v<T, uint8_t> || std::is_same_v<T, uint32_t>,
                  "IntBuffer holds bytes or 32-bit words");

public:
    using value_type = T;
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;
    using reverse_iterator = typename std::vector<T>::reverse_iterator;
    using const_reverse_iterator = typename std::vector<T>::const_reverse_iterator;

    IntBuffer() = default;
    explicit IntBuffer(std::size_t n) {
        if (n) {
            m_data.reserve(n);
            m_data.resize(n, T(0));
        }
    }
    IntBuffer(const T* p, std::size_t n) {
        if (n) {
            m_data.reserve(n);
            m_data.assign(p, p + n);
        }
    }
    IntBuffer(const std::vector<T>& v) : IntBuffer(v.data(), v.size()) {}
    IntBuffer(std::vector<T>&& v) noexcept : m_data(std::move(v)) { v = std::vector<T>(); }
    IntBuffer(const IntBuffer& o) : IntBuffer(o.m_data.data(), o.m_data.size()) {}
    IntBuffer(IntBuffer&& o) noexcept : m_data(std::move(o.m_data)) { o.m_data = std::vector<T>(); }

    virtual ~IntBuffer() { core::secureErase(m_data); }

    IntBuffer& operator=(const IntBuffer& o) {
        if (this != &o) secureCopy(m_data, o.m_data);
        return *this;
    }
    IntBuffer& operator=(IntBuffer&& o) noexcept {
        if (this != &o) secureMove(m_data, std::move(o.m_data));
        return *this;
    }

    void assign(const T* p, std::size_t n) {
        if (n == 0) {
            clear();
            return;
        }
        secureResize(m_data, n, true);
        std::memmove(m_data.data(), p, n * sizeof(T));
    }
    void resize(std::size_t n) { secureResize(m_data, n, true); }
    void clear() {
        core::secureErase(m_data);
        m_data.clear();
    }
    void secureErase() { core::secureErase(m_data); }
    void fillWithZero() { std::fill(m_data.begin(), m_data.end(), T(0)); }

    void moveFrom(std::vector<T>& v) {
        core::secureErase(m_data);
        if (&v != &m_data) {
            m_data = v;
            core::secureErase(v);
        }
    }
    void moveFrom(std::vector<T>&& v) { secureMove(m_data, std::move(v)); }

    std::size_t size() const { return m_data.size(); }
    bool empty() const { return m_data.empty(); }
    std::size_t capacity() const { return m_data.capacity(); }

    T* ptr() { return m_data.empty() ? nullptr : m_data.data(); }
    const T* ptr() const { return m_data.empty() ? nullptr : m_data.data(); }
    operator T*() { return ptr(); }
    operator const T*() const { return ptr(); }

    std::vector<T> data() const { return m_data; }

    std::size_t copy(T* dest) const {
        if (!m_data.empty() && dest != m_data.data())
            std::memmove(dest, m_data.data(), m_data.size() * sizeof(T));
        return m_data.size();
    }
    std::size_t copy(std::size_t first, std::size_t end, T* dest) const {
        const std::size_t limit = std::min(end, m_data.size());
        if (first >= limit) return 0;
        const std::size_t n = limit - first;
        if (dest != m_data.data() + first) std::copy(m_data.begin() + first, m_data.begin() + limit, dest);
        return n;
    }

    iterator begin() { return m_data.begin(); }
    iterator end() { return m_data.end(); }
    const_iterator begin() const { return m_data.begin(); }
    const_iterator end() const { return m_data.end(); }
    reverse_iterator rbegin() { return m_data.rbegin(); }
    reverse_iterator rend() { return m_data.rend(); }
    const_reverse_iterator rbegin() const { return m_data.rbegin(); }
    const_reverse_iterator rend() const { return m_data.rend(); }

    bool operator==(const IntBuffer& o) const {
        if (this == &o) return true;
        return m_data.size() == o.m_data.size() &&
               (m_data.empty() ||
                std::memcmp(m_data.data(), o.m_data.data(), m_data.size() * sizeof(T)) == 0);
    }
    bool operator!=(const IntBuffer& o) const { return !(*this == o); }

private:
    std::vector<T> m_data;
};

using ByteBuffer = IntBuffer<uint8_t>;
using WordBuffer = IntBuffer<uint32_t>;

}  // namespace chipcore::core
