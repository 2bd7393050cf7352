// For the sanitizer build only. The font library keeps what its start-up allocates until
// FcFini, which nothing may call while the toolkit still draws text. GTK 2's file chooser
// keeps names it copies while loading its icons (g_strdup inside gtk_icon_info_load_icon);
// GLib is built without frame pointers, so the leak checker's stack of such a block ends in
// GLib and only GLib can be named. The leak checker is told so, and reports the leaks of our
// own code only.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libglib-2.0.so\n";
}
#endif
