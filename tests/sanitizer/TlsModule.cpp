// A module loaded with dlopen whose one thread-local byte lives in a dynamic TLS block.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) std::uintptr_t tlsByte() {
    static thread_local unsigned char byte = 0;
    ++byte;
    return reinterpret_cast<std::uintptr_t>(&byte);
}
