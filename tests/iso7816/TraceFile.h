// A trace logger writing into a private directory, with the text it wrote.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "chipcore/core/Logger.h"

class TraceFile {
public:
    explicit TraceFile(const char* name) {
        // A writable array, since mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/chipcore_trace_XXXXXX";
        dir = ::mkdtemp(tmpl);
        logger = std::make_unique<chipcore::core::Logger>(dir.c_str(), name, 6);
    }
    ~TraceFile() {
        // The logger goes first so that it no longer uses the files being removed. They must all
        // be gone before rmdir, which only removes an empty directory.
        logger.reset();
        for (const auto& f : files()) ::unlink(f.c_str());
        ::rmdir(dir.c_str());
    }
    std::string text() {
        std::string all;
        for (const auto& f : files()) {
            std::ifstream in(f);
            std::stringstream s;
            s << in.rdbuf();
            all += s.str();
        }
        return all;
    }
    std::unique_ptr<chipcore::core::Logger> logger;

private:
    // Skips names starting with a dot, which keeps the entries . and .. out of reading and
    // unlinking. The order is whatever readdir delivers.
    std::vector<std::string> files() {
        std::vector<std::string> out;
        if (DIR* d = ::opendir(dir.c_str())) {
            while (dirent* e = ::readdir(d))
                if (e->d_name[0] != '.') out.push_back(dir + "/" + e->d_name);
            ::closedir(d);
        }
        return out;
    }
    std::string dir;
};
