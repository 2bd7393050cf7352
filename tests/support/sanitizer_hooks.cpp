// For the sanitizer build only: the leak checker's suppressions for every test program. The
// user interface library carries the same list for the programs that link it, but a test
// that only loads it later (the filter's property page opens it on first use) starts the
// leak checker before the library's list could be found, so the test program names it too.
// The font library keeps what its start-up allocates until FcFini; GLib's blocks end their
// stacks in GLib (it is built without frame pointers). Both are reported nowhere else.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libglib-2.0.so\n";
}
#endif
