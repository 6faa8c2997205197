// clang's shared ThreadSanitizer runtime starts itself from its own
// initialiser, which runs after the standard library's; that one already
// registers its exit routine through the runtime (__cxa_atexit), which then
// crashes. A program's pre-initialisers run before any library's, so each
// test program starts the runtime here, as g++ links the same entry into
// every program it builds with ThreadSanitizer.
extern "C" void __tsan_init();

namespace {
__attribute__((section(".preinit_array"), used)) void (*const gTsanPreinit)() = __tsan_init;
}  // namespace
