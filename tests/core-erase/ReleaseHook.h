// Replaces the global operator new and the sized operator delete of the test program: every
// block released through the sized delete is shown to onRelease (the program defines it) before
// it is freed. Included by one source of a test program only.
#pragma once

#include <cstdlib>
#include <new>

void onRelease(void* p, std::size_t n);

void* operator new(std::size_t n) {
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p, std::size_t n) noexcept {
    onRelease(p, n);
    std::free(p);
}
void operator delete(void* p) noexcept { std::free(p); }
