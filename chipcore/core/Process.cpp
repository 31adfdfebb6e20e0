#include "chipcore/core/Process.h"

#include <unistd.h>

#include <vector>

namespace chipcore::core {

namespace {
constexpr std::size_t kExePathBuffer = 1024;
constexpr std::size_t kExePathLimit = 65536;
constexpr std::size_t kNameLimit = 255;
}  // namespace

std::string Process::getExeFileName() {
    // Grow the buffer when the path does not fit: a cut path would name another file.
    for (std::size_t size = kExePathBuffer; size <= kExePathLimit; size *= 2) {
        std::vector<char> buf(size);
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return std::string();
        if (static_cast<std::size_t>(n) < buf.size())
            return std::string(buf.data(), static_cast<std::size_t>(n));
    }
    return std::string();
}

std::string Process::getExePath() {
    const std::string full = getExeFileName();
    const std::size_t pos = full.find_last_of("/\\");
    if (pos == std::string::npos) return full;
    return full.substr(0, pos);
}

std::string Process::getExeName() {
    const std::string full = getExeFileName();
    const std::size_t pos = full.rfind('/');
    std::string name = pos == std::string::npos ? full : full.substr(pos + 1);
    if (name.size() > kNameLimit) name.resize(kNameLimit);
    return name;
}

int Process::getProcessId() {
    return static_cast<int>(::getpid());
}

uint32_t Process::getThreadId() {
    return static_cast<uint32_t>(::gettid());
}

}  // namespace chipcore::core
