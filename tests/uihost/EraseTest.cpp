// The host's reply leaves no copy of an entered value in a released block: every block freed
// while the reply is built, wrapped and written must not hold the value.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "core-erase/ReleaseHook.h"
#include "uihost/Exchange.h"

namespace {
thread_local bool g_watching = false;
thread_local int g_released = 0;
thread_local int g_holding = 0;
const char kValue[] = "pin-7391-secret";

void inspect(void* p, std::size_t n) {
    if (!g_watching || !p) return;
    ++g_released;
    const auto* b = static_cast<const unsigned char*>(p);
    if (n >= sizeof kValue - 1 && memmem(b, n, kValue, sizeof kValue - 1) != nullptr) ++g_holding;
}
}  // namespace

void onRelease(void* p, std::size_t n) { inspect(p, n); }

TEST(HostErase, ReplyReleasesNoCopyOfTheValue) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    {
        corvex::uihost::Secret pin(reinterpret_cast<const uint8_t*>(kValue), sizeof kValue - 1);
        corvex::uihost::Secret repeated(pin);
        g_watching = true;
        EXPECT_TRUE(corvex::uihost::writeReply(fds[1], 0, {{"pin1", &pin}, {"pin2", &repeated}}));
        std::string text;
        corvex::uihost::replyText(0, {{"pin", &pin}}, text);
        EXPECT_NE(text.find(kValue), std::string::npos);
        std::memset(text.data(), 0, text.size());
    }
    g_watching = false;
    EXPECT_GT(g_released, 0);
    EXPECT_EQ(g_holding, 0);
    close(fds[0]);
    close(fds[1]);
}
