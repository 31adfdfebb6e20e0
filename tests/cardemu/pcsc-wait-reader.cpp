// Waits until PC/SC lists a reader whose name starts with the given text.
// Usage: pcsc-wait-reader <name> [seconds]. Exit 0 when listed, 1 on time-out.
#include <PCSC/winscard.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

static bool listed(const std::string& wanted) {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return false;
    bool found = false;
    DWORD length = 0;
    if (SCardListReaders(context, nullptr, nullptr, &length) == SCARD_S_SUCCESS && length > 0) {
        std::vector<char> names(length, '\0');
        if (SCardListReaders(context, nullptr, names.data(), &length) == SCARD_S_SUCCESS) {
            for (const char* p = names.data(); *p != '\0'; p += std::strlen(p) + 1)
                if (std::string(p).rfind(wanted, 0) == 0) found = true;
        }
    }
    SCardReleaseContext(context);
    return found;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: pcsc-wait-reader <name> [seconds]\n";
        return 2;
    }
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        if (listed(argv[1])) return 0;
        if (std::chrono::steady_clock::now() >= deadline) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}
