// Facts about the running process: executable location and name, process and thread ids.
#pragma once

#include <cstdint>
#include <string>

namespace chipcore::core {

class Process {
public:
    Process() = delete;

    // Full path of the running executable; empty when it cannot be read.
    static std::string getExeFileName();
    // Directory of the executable: the full path up to its last '/' or '\\'.
    static std::string getExePath();
    // File name of the executable (extension included).
    static std::string getExeName();
    static int getProcessId();
    // System-wide numeric id of the calling thread, low 32 bits.
    static uint32_t getThreadId();
};

}  // namespace chipcore::core
