// Every block released while a watch is active must hold only zeros.
#include "chipcore/core/IntBuffer.h"
#include "core-erase/ReleaseHook.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <numeric>

namespace {
thread_local bool g_watching = false;
thread_local int g_released = 0;
thread_local int g_dirty = 0;

void inspect(void* p, std::size_t n) {
    if (!g_watching || !p) return;
    ++g_released;
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i)
        if (b[i]) {
            ++g_dirty;
            return;
        }
}

struct Watch {
    Watch() { g_watching = true, g_released = 0, g_dirty = 0; }
    ~Watch() { g_watching = false; }
};

std::vector<uint8_t> seq(std::size_t n, uint8_t start = 1) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}
}  // namespace

void onRelease(void* p, std::size_t n) { inspect(p, n); }

using chipcore::core::IntBuffer;
namespace core = chipcore::core;

TEST(EraseOnRelease, BufferOperationsReleaseOnlyZeroedBlocks) {
    auto ten = seq(10), five = seq(5), three = seq(3), four = seq(4);
    std::vector<uint32_t> words{0xFFFFFFFF, 0x12345678};
    int released = 0, dirty = 0;
    {
        Watch w;
        {
            IntBuffer<uint8_t> a(ten);
            a.resize(40);  // keep-content growth
            IntBuffer<uint8_t> b(five);
            b = a;  // copy assignment past capacity
            IntBuffer<uint8_t> c(three);
            c = std::move(b);  // move assignment
            IntBuffer<uint8_t> d(four);
            d.moveFrom(std::vector<uint8_t>(ten));  // movable vector
            IntBuffer<uint32_t> wb(words);
            wb.resize(9);
            std::vector<uint8_t> v(five);
            core::secureResize(v, 64, false);
            std::vector<uint8_t> t(four);
            core::secureMove(t, std::vector<uint8_t>(three));
            // Plain vectors are the caller's to erase.
            core::secureErase(v);
            core::secureErase(t);
        }
        released = g_released;
        dirty = g_dirty;
    }
    EXPECT_GE(released, 10);
    EXPECT_EQ(dirty, 0);
}

TEST(EraseOnRelease, WatchSeesAPlainVector) {
    // The check itself can fail: a plain vector releases its data as it is.
    int dirty = 0;
    {
        Watch w;
        { std::vector<uint8_t> v = seq(8); }
        dirty = g_dirty;
    }
    EXPECT_EQ(dirty, 1);
}
