// Defaults of the address sanitizer's runtime for every program of the sanitizer build; the
// ASAN_OPTIONS of the environment still set each flag it names.
//
// intercept_tls_get_addr=0: on glibc 2.25 and later this runtime (GCC 12's) takes a dynamic TLS
// block that malloc placed at offset 16 of a page for a glibc 2.19 block and reads the allocator's
// chunk header in front of it as the block's start and size. The leak check at exit then scans
// that made-up range and its tracer dies on SIGSEGV ("Tracer caught signal 11", no leak
// reported). Programs that load the PKCS#11 library get such blocks for the TLS of the library and
// of libpcsclite or libuuid when they do not link them themselves, one in a hundred runs or so at
// that offset. Every other block the interception records has size 0 on this glibc, so turning it
// off hides nothing from the leak check: the blocks are heap chunks reached through the thread's
// vector of TLS blocks.
extern "C" const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
