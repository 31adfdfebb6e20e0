// Linked in when the module's relative relocations are packed by a linker that does not mark it
// itself: a reference to the C library's version of the packed form, so that a loader without it
// refuses the module instead of leaving its pointers unrelocated.
__asm__(".symver corvex_relr_mark, GLIBC_ABI_DT_RELR@GLIBC_ABI_DT_RELR");
extern "C" const char corvex_relr_mark;
extern "C" __attribute__((used, visibility("hidden"))) const void* const corvex_relr_mark_kept = &corvex_relr_mark;
