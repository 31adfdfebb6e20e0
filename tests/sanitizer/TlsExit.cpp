// Makes COUNT one-byte allocations, loads the module, touches its thread-local byte on the main
// thread (glibc allocates its block then, with malloc) and prints "offset N", the block's offset
// in its page; exits 0 with the module still loaded, as applications do.
//
//   sanitizer-tls-exit MODULE COUNT
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
void* kept[1000];  // reachable until the end (no destructor frees it first): no leak
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const long count = std::strtol(argv[2], nullptr, 10);
    if (count < 0 || count > 1000) return 2;
    for (long i = 0; i < count; ++i) kept[i] = std::malloc(1);
    void* module = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return 3;
    auto tlsByte = reinterpret_cast<std::uintptr_t (*)()>(::dlsym(module, "tlsByte"));
    if (tlsByte == nullptr) return 3;
    std::printf("offset %lu\n", static_cast<unsigned long>(tlsByte() % 4096));
    std::fflush(stdout);
    return 0;
}
