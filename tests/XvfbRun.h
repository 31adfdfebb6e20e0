// GUI test programs start their own virtual display: the program runs itself again under
// xvfb-run, so the tests need no display of the machine. Listing the tests needs none.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace xvfbrun {

// Whether the program was asked to list its tests.
inline bool listing(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) return true;
    return false;
}

// Runs the program again under xvfb-run unless marker is set (it then is, in the new process);
// returns only in the process that is to run the tests.
inline void runUnderXvfb(int argc, char** argv, const char* marker) {
    if (listing(argc, argv) || std::getenv(marker)) return;
    setenv(marker, "1", 1);
    std::vector<char*> args;
    args.push_back(const_cast<char*>("xvfb-run"));
    args.push_back(const_cast<char*>("-a"));
    args.push_back(const_cast<char*>("-s"));
    args.push_back(const_cast<char*>("-screen 0 1280x1024x24 -nolisten tcp"));
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    args.push_back(const_cast<char*>(self.c_str()));
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("xvfb-run", args.data());
    std::perror("xvfb-run (package xvfb) could not be started");
    std::exit(2);
}

}  // namespace xvfbrun
