// Qt's font lookup keeps fontconfig caches for the life of the process: the
// leak check of the programs that open the module's panels ignores them.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\n";
}
