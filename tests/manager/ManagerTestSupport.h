// What the manager's tests share: fixture paths, file reading and the fake module's controls.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/manager/fake/FakeModule.h"

namespace corvex::manager::test {

inline std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string readText(const std::string& path) {
    const std::vector<unsigned char> b = readFile(path);
    return std::string(b.begin(), b.end());
}

// A directory of this test process in the temporary directory, made on first use and removed
// with everything in it when the process ends.
inline std::filesystem::path processDirectory(const std::string& prefix) {
    struct Dir {
        std::filesystem::path path;
        ~Dir() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static std::vector<std::unique_ptr<Dir>> dirs;
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()));
    for (const auto& d : dirs)
        if (d->path == path) return path;
    std::filesystem::create_directories(path);
    dirs.push_back(std::make_unique<Dir>());
    dirs.back()->path = path;
    return path;
}

// A file name of this test process in the temporary directory (test processes run side by side),
// removed with the process's directory.
inline std::string tempPath(const std::string& name) {
    return (processDirectory("manager-files") / name).string();
}

// The file at the destination as a hard link of the source (no copy of a large library for each
// test process), or as a copy where the two lie on different file systems.
inline void linkOrCopy(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::remove(to, ec);
    std::filesystem::create_hard_link(from, to, ec);
    if (ec) std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

inline std::string dataPath(const std::string& name) {
    return std::string(CORVEX_MANAGER_DATA) + "/" + name;
}

// The fake module's controls, from the module the manager loads (one copy in the process).
struct Fake {
#define FAKE_CONTROL_(name) \
    decltype(&::name) name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));
    void* handle = ::dlopen(CORVEX_MANAGER_FAKE_MODULE, RTLD_NOW | RTLD_LOCAL);
    FAKE_CONTROL_(fake_reset)
    FAKE_CONTROL_(fake_add_slot)
    FAKE_CONTROL_(fake_set_token)
    FAKE_CONTROL_(fake_set_pins)
    FAKE_CONTROL_(fake_add_mechanism)
    FAKE_CONTROL_(fake_add_credential)
    FAKE_CONTROL_(fake_fail)
    FAKE_CONTROL_(fake_hold)
    FAKE_CONTROL_(fake_holding)
    FAKE_CONTROL_(fake_set_empty_pin_login)
    FAKE_CONTROL_(fake_set_wait_result)
    FAKE_CONTROL_(fake_insert)
    FAKE_CONTROL_(fake_remove)
    FAKE_CONTROL_(fake_end_login)
    FAKE_CONTROL_(fake_drop_slot)
    FAKE_CONTROL_(fake_add_object)
    FAKE_CONTROL_(fake_object_attribute)
    FAKE_CONTROL_(fake_object_count)
    FAKE_CONTROL_(fake_calls)
    FAKE_CONTROL_(fake_wait_calls)
    FAKE_CONTROL_(fake_watch_thread)
    FAKE_CONTROL_(fake_watched_calls)
#undef FAKE_CONTROL_

    static Fake& get() {
        static Fake f;
        return f;
    }
    std::string calls() { return text(fake_calls); }
    std::string watchedCalls() { return text(fake_watched_calls); }
    static std::string text(unsigned long (*read)(char*, unsigned long)) {
        std::vector<char> buffer(1 << 16);
        read(buffer.data(), buffer.size());
        return buffer.data();
    }
    std::vector<unsigned char> attribute(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type) {
        std::vector<unsigned char> v(8192);
        const long n = fake_object_attribute(h, type, v.data(), v.size());
        if (n < 0) return {};
        v.resize(static_cast<std::size_t>(n));
        return v;
    }
};

}  // namespace corvex::manager::test
