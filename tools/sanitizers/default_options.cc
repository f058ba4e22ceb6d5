// Linked into every program and test of the AddressSanitizer build: options
// the sanitizer takes before those of ASAN_OPTIONS, so that a test run by
// hand (ctest in build-asan) behaves as in CI.
//
// intercept_tls_get_addr=0: when a thread first touches a thread-local
// variable of a library loaded at run time, the sanitizer's hook on
// __tls_get_addr guesses where the library's block lies. One of its guesses,
// for a block that starts 16 bytes into a page, reads a header that today's
// C library no longer writes there, and records a range made of whatever
// the heap held (seen: 0x1256-0x1800002358, in the main thread). At
// exit, the leak check scans that range and dies on its first page
// ("Tracer caught signal 11" / "LeakSanitizer has encountered a fatal
// error"): now and then, whenever the heap happens to put such a block at
// that offset, as in the launcher's page screenshots under load. Without the
// hook, those blocks are ordinary heap blocks reached from the thread's own
// table of them, so the leak check still finds what they point to.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
