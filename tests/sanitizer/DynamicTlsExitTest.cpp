// A dynamic TLS block that malloc places at offset 16 of a page: this runtime took it for a glibc
// 2.19 block and read its start and size from the allocator's chunk header, and the leak check at
// exit crashed in its tracer. The program runs with more and more allocations before the block
// until one run puts it there; that run must end as every other one does.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct ExitRun {
    int status = -1;
    long offset = -1;
    std::string output;
};

ExitRun run(int count) {
    ExitRun r;
    const std::string command = std::string(CORVEX_TLS_EXIT) + " " + CORVEX_TLS_MODULE + " " + std::to_string(count) + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return r;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.output.append(buffer, n);
    const int status = ::pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::size_t at = r.output.find("offset ");
    if (at != std::string::npos) r.offset = std::stol(r.output.substr(at + 7));
    return r;
}

TEST(SanitizerRuntime, LeakCheckAtExitWithADynamicTlsBlockAtPageOffset16) {
    int hits = 0;
    for (int count = 0; count <= 1000 && hits < 2; ++count) {
        const ExitRun r = run(count);
        SCOPED_TRACE("allocations before the block: " + std::to_string(count));
        ASSERT_NE(r.offset, -1) << r.output;
        if (r.offset != 16) {
            ASSERT_EQ(r.status, 0) << r.output;
            continue;
        }
        ++hits;
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find("Tracer caught"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("LeakSanitizer"), std::string::npos) << r.output;
    }
    EXPECT_EQ(hits, 2) << "no run placed the block at offset 16";
}

}  // namespace
