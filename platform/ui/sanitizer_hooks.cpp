// For the sanitizer build only. The font library keeps what its start-up allocates until
// FcFini, which nothing may call while the toolkit still draws text; the leak checker is told
// so, and reports the leaks of our own code only.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
