#include "chipcore/core/SharedMemory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "chipcore/core/IpcName.h"
#include "core/ChildProcess.h"

namespace core = chipcore::core;
using chipcore::test::ChildProcess;
using Shm = chipcore::core::SharedMemory;

namespace {

bool regionExists(const std::string& name) {
    struct stat st {};
    return stat(("/dev/shm" + core::IpcName::sharedMemoryName(name)).c_str(), &st) == 0;
}

bool guardExists(const std::string& name) {
    struct stat st {};
    return lstat(core::IpcName::mutexKeyPath(Shm::guardName(name)).c_str(), &st) == 0;
}

std::vector<unsigned char> bytes(std::size_t n, unsigned char start) {
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(start + i);
    return v;
}

class SharedMemoryTest : public ::testing::Test {
protected:
    std::string make() {
        names_.push_back(chipcore::test::uniqueName("shm"));
        return names_.back();
    }
    void TearDown() override {
        for (const auto& name : names_) {
            shm_unlink(core::IpcName::sharedMemoryName(name).c_str());
            unlink(core::IpcName::mutexKeyPath(Shm::guardName(name)).c_str());
        }
    }
    std::vector<std::string> names_;
};

TEST_F(SharedMemoryTest, RegionIsSharedAcrossProcesses) {
    const std::string name = make();
    Shm first(name, 0, 64, true);
    ASSERT_TRUE(first.checkValid());
    const auto hello = bytes(16, 1);
    ASSERT_EQ(first.write(hello.data(), hello.size()), 0);

    ChildProcess child([&](const ChildProcess::Channel& ch) {
        Shm other(false, name, 64, nullptr);
        if (!other.checkValid()) return 1;
        std::vector<unsigned char> seen(64);
        other.read(seen.data(), seen.size());
        if (!std::equal(hello.begin(), hello.end(), seen.begin())) return 2;
        const auto reply = bytes(8, 100);
        if (other.write(reply.data(), reply.size()) != 0) return 3;
        ch.send('w');
        ch.receive();
        return 0;
    });
    ASSERT_EQ(child.receive(), 'w');
    std::vector<unsigned char> seen(64);
    ASSERT_EQ(first.read(seen.data(), seen.size()), 0);
    EXPECT_EQ(std::vector<unsigned char>(seen.begin(), seen.begin() + 8), bytes(8, 100));
    EXPECT_EQ(std::vector<unsigned char>(seen.begin() + 8, seen.end()), std::vector<unsigned char>(56, 0));
    child.send('x');
    EXPECT_EQ(child.wait(), 0);

    // The result codes of creating and opening.
    Shm opener(name, 0, 64, false);
    EXPECT_FALSE(opener.checkValid());
    EXPECT_EQ(opener.open(), Shm::kOpened);
    const std::string fresh = make();
    Shm creator(fresh, 0, 32, false);
    EXPECT_EQ(creator.create(), Shm::kCreated);
}

TEST_F(SharedMemoryTest, MissingRegionAndUnmappedObject) {
    const std::string name = make();
    Shm missing(true, name, 100, nullptr);
    EXPECT_FALSE(missing.checkValid());
    EXPECT_EQ(missing.address(), nullptr);
    EXPECT_EQ(missing.open(), Shm::kNotFound);
    EXPECT_FALSE(missing.checkValid());
    EXPECT_FALSE(regionExists(name));

    unsigned char buf[4] = {1, 2, 3, 4};
    std::size_t len = sizeof buf;
    EXPECT_EQ(missing.write(buf, len), Shm::kNotMapped);
    EXPECT_EQ(missing.read(buf, len), Shm::kNotMapped);
    EXPECT_EQ(missing.clear(), Shm::kNotMapped);
    EXPECT_EQ(missing.write(buf, 0), Shm::kBadArgument);
    EXPECT_EQ(missing.write(nullptr, 4), Shm::kBadArgument);
    EXPECT_EQ(missing.read(nullptr, len), Shm::kBadArgument);
}

TEST_F(SharedMemoryTest, WriteFillsReadAndBounds) {
    const std::string name = make();
    Shm region(name, 0, 100, true);
    ASSERT_TRUE(region.checkValid());
    const auto full = std::vector<unsigned char>(100, 0xAA);
    ASSERT_EQ(region.write(full.data(), full.size()), 0);
    const auto ten = bytes(10, 1);
    ASSERT_EQ(region.write(ten.data(), ten.size()), 0);

    // Larger destination: only the region's 100 bytes are copied.
    std::vector<unsigned char> out(150, 0x55);
    std::size_t len = out.size();
    ASSERT_EQ(region.read(out.data(), len), 0);
    EXPECT_EQ(len, 150u);
    EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + 10), ten);
    EXPECT_EQ(std::vector<unsigned char>(out.begin() + 10, out.begin() + 100),
              std::vector<unsigned char>(90, 0));
    EXPECT_EQ(std::vector<unsigned char>(out.begin() + 100, out.end()), std::vector<unsigned char>(50, 0x55));

    // More than the region holds is refused and changes nothing.
    const auto tooLong = std::vector<unsigned char>(101, 0xEE);
    EXPECT_EQ(region.write(tooLong.data(), tooLong.size()), Shm::kBadArgument);
    EXPECT_EQ(region.address()[0], 1);
    EXPECT_EQ(region.address()[99], 0);

    EXPECT_EQ(region.clear(), 0);
    EXPECT_EQ(std::vector<unsigned char>(region.address(), region.address() + 100),
              std::vector<unsigned char>(100, 0));
}

// The name stays while any user has the region mapped: a process that comes
// later sees the same bytes, not a fresh region.
TEST_F(SharedMemoryTest, LastUserRemovesTheName) {
    const std::string name = make();
    auto first = std::make_unique<Shm>(name, 0, 32, true);
    ASSERT_TRUE(first->checkValid());

    ChildProcess holder([&](const ChildProcess::Channel& ch) {
        Shm mine(name, 0, 32, true);
        if (!mine.checkValid()) return 1;
        const auto data = bytes(4, 7);
        mine.write(data.data(), data.size());
        ch.send('h');
        ch.receive();
        return 0;
    });
    ASSERT_EQ(holder.receive(), 'h');
    first.reset();
    EXPECT_TRUE(regionExists(name));

    ChildProcess late([&](const ChildProcess::Channel&) {
        Shm mine(true, name, 32, nullptr);
        if (!mine.checkValid()) return 1;
        return mine.address()[0] == 7 && mine.address()[3] == 10 ? 0 : 2;
    });
    EXPECT_EQ(late.wait(), 0);
    EXPECT_TRUE(regionExists(name));

    holder.send('x');
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_FALSE(regionExists(name));
    EXPECT_FALSE(guardExists(name));
    Shm gone(true, name, 32, nullptr);
    EXPECT_FALSE(gone.checkValid());
}

// A user that ends without closing (killed, or exiting without destructors)
// gives its attachment back with its process: the last user that closes
// still removes the name and the guard.
TEST_F(SharedMemoryTest, UserThatDiesWithoutClosingDoesNotKeepTheName) {
    struct Case {
        const char* how;
        bool kill;
    } cases[] = {{"killed", true}, {"exits without destructors", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const std::string name = make();
        auto first = std::make_unique<Shm>(name, 0, 64, true);
        ASSERT_TRUE(first->checkValid());
        ChildProcess second([&](const ChildProcess::Channel& ch) {
            auto* mine = new Shm(false, name, 64, nullptr);  // never closed
            if (!mine->checkValid()) return 1;
            ch.send('o');
            if (c.kill) pause();
            return 0;
        });
        ASSERT_EQ(second.receive(), 'o');
        if (c.kill) second.kill(SIGKILL);
        EXPECT_EQ(second.wait(), c.kill ? 128 + SIGKILL : 0);
        EXPECT_TRUE(regionExists(name));
        first.reset();
        EXPECT_FALSE(regionExists(name));
        EXPECT_FALSE(guardExists(name));
    }
}

// A later opener asking for less must not cut the region under a user that
// mapped more (that user would fault on its last bytes).
TEST_F(SharedMemoryTest, OpeningNeverShrinks) {
    const std::string name = make();
    constexpr std::size_t kBig = 1 << 16;
    Shm big(name, 0, kBig, true);
    ASSERT_TRUE(big.checkValid());
    big.address()[kBig - 1] = 0x5A;
    Shm small(name, 0, 16, true);
    ASSERT_TRUE(small.checkValid());

    // The child touches the first object's mapping, inherited across fork: a cut
    // region would kill it with SIGBUS.
    ChildProcess toucher(
        [&](const ChildProcess::Channel&) { return big.address()[kBig - 1] == 0x5A ? 0 : 1; });
    EXPECT_EQ(toucher.wait(), 0);
}

TEST_F(SharedMemoryTest, RegionsArePrivateToTheUser) {
    const std::string name = make() + "/../x";
    names_.push_back(name);
    Shm region(name, 0, 8, true);
    ASSERT_TRUE(region.checkValid());
    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm" + core::IpcName::sharedMemoryName(name)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(core::IpcName::sharedMemoryName(name).find('/', 1), std::string::npos);

    // A region planted under our name with open permissions is not used.
    const std::string planted = make();
    int fd = shm_open(core::IpcName::sharedMemoryName(planted).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, 0666), 0);
    close(fd);
    Shm victim(planted, 0, 8, false);
    EXPECT_EQ(victim.create(), Shm::kCreateFailed);
    EXPECT_FALSE(victim.checkValid());
}

}  // namespace

// A reader that takes no lock copies the region while another process rewrites it back to front,
// one fill per change: a copy framed by the same even count is one fill, and copies torn between
// two fills are told by the count. write and clear count their changes too.
TEST_F(SharedMemoryTest, ChangeCountTellsAWholeCopyFromATornOne) {
    const std::string name = make();
    constexpr std::size_t kSize = 1 << 20;
    constexpr int kFills = 200;
    Shm region(name, 0, kSize, true);
    ASSERT_TRUE(region.checkValid());
    EXPECT_EQ(region.changes(), 0u);
    const auto first = bytes(8, 0);
    ASSERT_EQ(region.write(first.data(), first.size()), 0);
    EXPECT_EQ(region.changes(), 2u);
    ASSERT_EQ(region.clear(), 0);
    EXPECT_EQ(region.changes(), 4u);

    ChildProcess writer([&](const ChildProcess::Channel& ch) {
        Shm mine(false, name, kSize, nullptr);
        if (!mine.checkValid() || !ch.send('r')) return 1;
        for (int fill = 1; fill <= kFills; ++fill) {
            mine.beginChange();
            for (std::size_t i = kSize; i-- > 0;) mine.address()[i] = static_cast<unsigned char>(fill);
            mine.endChange();
        }
        return 0;
    });
    ASSERT_EQ(writer.receive(), 'r');
    std::vector<unsigned char> copy(kSize);
    int whole = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (uint64_t last = 0; last != 4 + 2 * kFills;) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        const uint64_t before = region.changes();
        if ((before & 1) != 0) continue;
        std::memcpy(copy.data(), region.address(), kSize);
        const uint64_t after = region.changes();
        if (after != before) continue;
        ++whole;
        last = after;
        ASSERT_TRUE(std::all_of(copy.begin(), copy.end(), [&](unsigned char b) { return b == copy[0]; }))
            << "a copy at count " << after << " mixes two fills";
    }
    EXPECT_EQ(copy[0], static_cast<unsigned char>(kFills));
    EXPECT_EQ(writer.wait(), 0);
    EXPECT_GT(whole, 0);
    // A writer that died within its change leaves the count odd; the next change makes it even again.
    region.beginChange();
    EXPECT_EQ(region.changes() & 1, 1u);
    ASSERT_EQ(region.clear(), 0);
    EXPECT_EQ(region.changes() & 1, 0u);
}
