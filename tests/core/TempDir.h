// A private directory for one test in the temporary directory ($TMPDIR, else /tmp), removed with
// everything in it afterwards.
#pragma once

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace chipcore::test {

class TempDir {
public:
    TempDir() : TempDir(root()) {}
    // Below `parent` instead: "/tmp" for a folder that other users can reach wherever the build
    // tree lives.
    explicit TempDir(const std::string& parent) {
        std::string tmpl = parent + "/chipcore_test_XXXXXX";
        if (::mkdtemp(tmpl.data()) != nullptr) m_path = tmpl;
    }
    ~TempDir() {
        if (!m_path.empty())
            ::nftw(
                m_path.c_str(),
                [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
                FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Where temporary files of tests go: $TMPDIR (CTest sets one in the build tree, so that a test
    // killed at its time-out leaves nothing in /tmp), else /tmp.
    static std::string root() {
        const char* dir = std::getenv("TMPDIR");
        return dir != nullptr && dir[0] == '/' ? dir : "/tmp";
    }

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

    static void write(const std::string& path, const std::string& content) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string m_path;
};

}  // namespace chipcore::test
