/*
 * Checks IntBuffer and the free functions for secure resizing and moving. Unlike a plain vector,
 * they set the bytes they give up to zero, and moving from an rvalue leaves its source without
 * storage. Several tests keep the address of the first block, both to see whether storage is
 * reused and to look at what remains beyond the current size.
 */
#include "chipcore/core/IntBuffer.h"

#include <gtest/gtest.h>

#include <numeric>

using chipcore::core::IntBuffer;
namespace core = chipcore::core;

namespace {

std::vector<uint8_t> seq(std::size_t n, uint8_t start = 1) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

}  // namespace

TEST(IntBuffer, ResizeCases) {
    IntBuffer<uint8_t> b(seq(10));
    const uint8_t* block = b.ptr();
    b.resize(10);
    EXPECT_EQ(b.ptr(), block);

    b.resize(4);
    EXPECT_EQ(b.ptr(), block);
    EXPECT_EQ(b.data(), seq(4));
    // Shrinking keeps the block, so the dropped elements can still be inspected through the old
    // pointer and must have been zeroed.
    for (int i = 4; i < 10; ++i) EXPECT_EQ(block[i], 0) << i;

    b.resize(8);  // within capacity: content kept, zeros appended
    EXPECT_EQ(b.ptr(), block);
    EXPECT_EQ(b.data(), (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 0}));

    b.resize(20);  // past capacity, keep content: exact capacity
    EXPECT_EQ(b.capacity(), 20u);
    EXPECT_EQ(b.size(), 20u);
    EXPECT_EQ(b.data()[3], 4);
    EXPECT_EQ(b.data()[19], 0);

    b.resize(0);
    // ptr() is null for an empty buffer even while capacity remains, so null does not mean that no
    // storage is held.
    EXPECT_EQ(b.ptr(), nullptr);
    EXPECT_EQ(b.capacity(), 20u);
}

TEST(IntBuffer, SecureResizeWithoutKeepingContent) {
    std::vector<uint8_t> v = seq(4);
    // Capacity is forced down to 4 so that 16 elements need a new block, the case in which the
    // false flag discards the content.
    v.shrink_to_fit();
    core::secureResize(v, 16, false);
    EXPECT_EQ(v, std::vector<uint8_t>(16, 0));

    std::vector<uint8_t> w = seq(4);
    w.reserve(16);
    core::secureResize(w, 8, false);  // within capacity the content stays
    EXPECT_EQ(w, (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 0}));
}

TEST(IntBuffer, MovesLeaveSourceWithoutStorage) {
    IntBuffer<uint8_t> a(seq(6));
    IntBuffer<uint8_t> b(std::move(a));
    EXPECT_EQ(a.capacity(), 0u);
    EXPECT_EQ(b.data(), seq(6));

    IntBuffer<uint8_t> c(seq(2));
    c = std::move(b);
    EXPECT_EQ(b.capacity(), 0u);
    EXPECT_EQ(c.data(), seq(6));

    std::vector<uint8_t> v = seq(3);
    c.moveFrom(std::move(v));
    EXPECT_EQ(v.capacity(), 0u);
    EXPECT_EQ(c.data(), seq(3));

    std::vector<uint8_t> t = seq(5), s = seq(2, 9);
    core::secureMove(t, std::move(s));
    EXPECT_EQ(s.capacity(), 0u);
    EXPECT_EQ(t, seq(2, 9));
}

// A named vector is wiped but keeps its size of 7, whereas an rvalue source ends with capacity 0.
TEST(IntBuffer, MoveFromNamedVectorZeroesSource) {
    IntBuffer<uint8_t> b(seq(2));
    std::vector<uint8_t> v = seq(7);
    b.moveFrom(v);
    EXPECT_EQ(b.data(), seq(7));
    EXPECT_EQ(v, std::vector<uint8_t>(7, 0));
}

TEST(IntBuffer, AssignCopyAndCompare) {
    IntBuffer<uint8_t> b(seq(8));
    const uint8_t* block = b.ptr();
    b.assign(nullptr, 0);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b.capacity(), 8u);
    EXPECT_EQ(block[0], 0);

    const uint32_t words[3] = {1, 0xDEADBEEF, 3};
    IntBuffer<uint32_t> w;
    w.assign(words, 3);
    EXPECT_EQ(w.data(), (std::vector<uint32_t>{1, 0xDEADBEEF, 3}));

    IntBuffer<uint8_t> c(seq(5));
    auto copy = c.data();
    copy[0] = 99;
    EXPECT_EQ(c.data(), seq(5));

    std::vector<uint8_t> outBuf(128);
    uint8_t* out = outBuf.data();
    EXPECT_EQ(c.copy(5, 9, out), 0u);
    // The count is clamped to what follows the offset: 5 - 3 leaves two elements, the first being
    // 4. An offset equal to the size copies nothing.
    EXPECT_EQ(c.copy(3, 99, out), 2u);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(c.copy(out), 5u);

    EXPECT_TRUE(c == c);
    EXPECT_FALSE(c == IntBuffer<uint8_t>(seq(4)));
    EXPECT_TRUE(c == IntBuffer<uint8_t>(seq(5)));
    EXPECT_TRUE(c != IntBuffer<uint8_t>(seq(5, 2)));
    EXPECT_TRUE(core::concat<uint8_t>({}, {}).empty());
    EXPECT_EQ(core::concat<uint8_t>({1}, {2, 3}), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(IntBuffer, OversizeCountThrows) {
    std::vector<uint8_t> v = seq(4);
    v.shrink_to_fit();
    // The impossible count is rejected before the vector changes, so its content survives the
    // exception.
    EXPECT_THROW(core::secureResize(v, static_cast<std::size_t>(-1), true), std::length_error);
    EXPECT_EQ(v, seq(4));
}
