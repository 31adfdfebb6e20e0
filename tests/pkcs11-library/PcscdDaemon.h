// The running pcscd, to stop and start it again as it was under a library process: for the
// tests that restart the service.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace corvex::test {

inline constexpr char kPidFile[] = "/run/pcscd/pcscd.pid";

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The running pcscd: its id, command line and working directory, to start it again as it was.
struct Daemon {
    pid_t pid = 0;
    std::vector<std::string> argv;
    std::string cwd;
    std::string copiedEntries;
    std::shared_ptr<bool> started = std::make_shared<bool>(false);

    // A configuration directory given with -c may hold more than reader entries by now (a log
    // beside them): the new one reads a copy of the reader entries alone. A directory of reader
    // entries alone (such a copy, a replaced pcscd's) serves as it is.
    void keepReaderEntriesOnly() {
        for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
            if (argv[i] != "-c" && argv[i] != "--config") continue;
            struct stat st{};
            if (::stat(argv[i + 1].c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
            std::vector<std::pair<std::string, std::string>> entries;
            bool others = false;
            if (DIR* d = ::opendir(argv[i + 1].c_str())) {
                while (const dirent* e = ::readdir(d)) {
                    if (e->d_name[0] == '.') continue;
                    const std::string text = readFile(argv[i + 1] + "/" + e->d_name);
                    if (text.find("DEVICENAME") != std::string::npos)
                        entries.emplace_back(e->d_name, text);
                    else
                        others = true;
                }
                ::closedir(d);
            }
            if (!others) return;
            // In the test's temporary directory (the build tree's under CTest).
            const char* tmp = std::getenv("TMPDIR");
            std::string dir = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/pcscd-restart-XXXXXX";
            if (::mkdtemp(dir.data()) == nullptr) return;
            for (const auto& [name, text] : entries) std::ofstream(dir + "/" + name) << text;
            argv[i + 1] = dir;
            copiedEntries = dir;
        }
    }
    // Unless a pcscd was started from them: a later restart starts its replacement from them.
    void removeCopiedEntries() const {
        if (copiedEntries.empty() || *started) return;
        if (DIR* d = ::opendir(copiedEntries.c_str())) {
            while (const dirent* e = ::readdir(d))
                if (e->d_name[0] != '.') ::unlink((copiedEntries + "/" + e->d_name).c_str());
            ::closedir(d);
        }
        ::rmdir(copiedEntries.c_str());
    }

    static Daemon running() {
        Daemon d;
        d.pid = static_cast<pid_t>(std::atol(readFile(kPidFile).c_str()));
        if (d.pid <= 0) return d;
        const std::string cmdline = readFile("/proc/" + std::to_string(d.pid) + "/cmdline");
        for (std::size_t start = 0; start < cmdline.size();) {
            const std::size_t end = cmdline.find('\0', start);
            d.argv.push_back(cmdline.substr(start, end - start));
            start = end == std::string::npos ? cmdline.size() : end + 1;
        }
        char cwd[4096] = {};
        const ssize_t n = ::readlink(("/proc/" + std::to_string(d.pid) + "/cwd").c_str(), cwd, sizeof cwd - 1);
        if (n > 0) d.cwd.assign(cwd, static_cast<std::size_t>(n));
        d.keepReaderEntriesOnly();
        return d;
    }

    bool stop() const {
        if (::kill(pid, SIGTERM) != 0) return false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return ::kill(pid, 0) != 0;
    }

    // Killed as a crash would end it: what it leaves (its socket, its id file) is removed, so
    // that a new one starts in its place.
    bool kill() const {
        if (::kill(pid, SIGKILL) != 0) return false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until &&
               readFile("/proc/" + std::to_string(pid) + "/stat").find(") Z") == std::string::npos &&
               ::kill(pid, 0) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::unlink("/run/pcscd/pcscd.comm");
        ::unlink(kPidFile);
        return true;
    }

    // A new pcscd with the same command line, in a session of its own so that it outlives the test
    // as the one it replaces would have; its log goes where the old one's went.
    pid_t start() const {
        const pid_t child = ::fork();
        if (child > 0) *started = true;
        if (child != 0) return child;
        ::setsid();
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
};

}  // namespace corvex::test
