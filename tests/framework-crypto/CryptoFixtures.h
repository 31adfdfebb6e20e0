// Fixture files and independent peers (the openssl command, python3 with the
// cryptography and cbor2 modules) for the public-key tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "chipcore/core/IntBuffer.h"
#include "core/TempDir.h"

namespace cryptotest {

inline std::string dataDir() {
    std::string here = __FILE__;
    return here.substr(0, here.rfind("/tests/")) + "/tests/data/framework-crypto/";
}

// The python peer script next to the tests.
inline std::string rsaPeer() {
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/rsa_peer.py";
}

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> fixture(const std::string& name) {
    return readFile(dataDir() + name);
}

// A fixture that must exist and hold something.
inline chipcore::core::IntBuffer<uint8_t> fixtureBuffer(const std::string& name) {
    std::vector<uint8_t> v = fixture(name);
    EXPECT_FALSE(v.empty()) << name;
    return chipcore::core::IntBuffer<uint8_t>(v);
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Runs a shell command; its standard output and exit status.
inline int run(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::array<char, 4096> chunk;
    std::string text;
    size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) text.append(chunk.data(), n);
    int status = pclose(pipe);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The Debian interpreter first: its modules are the ones the setup installs.
inline std::string python() {
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

inline bool pythonHas(const std::string& modules) {
    return run(python() + " -c 'import " + modules + "' 2>/dev/null") == 0;
}

// A scratch directory removed with the object.
class TempDir {
public:
    TempDir() {
        std::string name = chipcore::test::TempDir::root() + "/corvex-crypto-XXXXXX";
        if (mkdtemp(name.data())) m_path = name;
    }
    ~TempDir() {
        if (!m_path.empty()) run("rm -rf '" + m_path + "'");
    }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

}  // namespace cryptotest
