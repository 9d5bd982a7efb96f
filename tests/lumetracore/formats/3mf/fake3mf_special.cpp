// The hand-written part of the stand-in lib3mf: the interface version from
// FAKE3MF_VERSION ("major.minor", default 1.8), handles that point at one
// token, a package of four bytes, a failing call without error text (an
// object named "fail"), and a log of the load-case calls (fake3mf_log).
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// The address of this one variable serves as every handle, so handles are non-null, all equal and
// never need freeing. A test can't tell two objects apart by handle.
int gToken = 0;
// Collects one line per logged call, in call order, until fake3mf_clear empties it. Calls made
// while setting up a test stay in it too, so a test clears it before the part it measures.
std::string gLog;
std::uint32_t Out(void** handle) {
  *handle = &gToken;
  return 0;
}
// Declared apart from its definition because GCC takes the attribute in this place on a
// declaration but not on a definition. It lets the compiler check the arguments against the
// format.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  // Text beyond 255 characters is cut and still terminated. The newline is added afterwards, so a
  // cut line still ends properly.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  gLog += line;
  gLog += "\n";
}
}  // namespace

#define FAKE_EXPORT __attribute__((visibility("default")))

extern "C" {
// The pointer leads into gLog and goes stale with the next logged call or fake3mf_clear, so the
// caller copies the text first.
FAKE_EXPORT const char* fake3mf_log() { return gLog.c_str(); }
FAKE_EXPORT void fake3mf_clear() { gLog.clear(); }

FAKE_EXPORT std::uint32_t lib3mf_getinterfaceversion(std::uint32_t* major, std::uint32_t* minor,
                                                     std::uint32_t* micro) {
  const char* v = std::getenv("FAKE3MF_VERSION");
  unsigned a = 1, b = 8;
  // Numbers that sscanf can't read keep their defaults: "2.1" gives 2.1, "2" gives 2.8 and "x"
  // gives 1.8.
  if (v != nullptr) std::sscanf(v, "%u.%u", &a, &b);
  *major = a, *minor = b, *micro = 0;
  return 0;
}
FAKE_EXPORT std::uint32_t lib3mf_createmodel(void** model) { return Out(model); }
FAKE_EXPORT std::uint32_t lib3mf_release(void*) { return 0; }
// Succeeds but hands back a null text, so the binding has to supply its own wording. The load-case
// test expects "1234 (unknown error)" from this.
FAKE_EXPORT std::uint32_t lib3mf_getlasterror(void*, std::uint32_t* code, const char** text) {
  *code = 0x1234;
  if (text != nullptr) *text = nullptr;
  return 0;
}
FAKE_EXPORT std::uint32_t lib3mf_writer_writetocallback(void*, void* write, void*, void* user) {
  auto w = reinterpret_cast<std::uint32_t (*)(const std::uint8_t*, std::uint32_t, void*)>(write);
  static const std::uint8_t bytes[4] = {'f', 'a', 'k', 'e'};
  // All four bytes go out in one call, and the callback's result becomes the result of the write.
  return w(bytes, 4, user);
}
FAKE_EXPORT std::uint32_t lib3mf_model_addmeshobject(void*, void** out) { return Out(out); }
FAKE_EXPORT std::uint32_t lib3mf_meshobject_createpropertyhandler(void*, void** out) { return Out(out); }
FAKE_EXPORT std::uint32_t lib3mf_object_createdefaultpropertyhandler(void*, void** out) { return Out(out); }
FAKE_EXPORT std::uint32_t lib3mf_model_addbuilditem(void*, void*, void*, void** out) { return Out(out); }
FAKE_EXPORT std::uint32_t lib3mf_model_querywriter(void*, const char*, void** out) { return Out(out); }
FAKE_EXPORT std::uint32_t lib3mf_model_addattachmentutf8(void*, const char*, const char*, void** out) {
  return Out(out);
}
FAKE_EXPORT std::uint32_t lib3mf_model_getpackagethumbnailattachment(void*, std::int32_t, void** out) {
  return Out(out);
}
FAKE_EXPORT std::uint32_t lib3mf_model_addcomponentsobject(void*, void** out) { return Out(out); }
FAKE_EXPORT std::uint32_t lib3mf_componentsobject_addcomponent(void*, void*, void*, void** out) { return Out(out); }
FAKE_EXPORT std::uint32_t lib3mf_meshobject_createloadcasehandlerutf8(void*, const char* name, const char* id,
                                                                      void** out) {
  Log("loadcase %s %s", name, id);
  return Out(out);
}
FAKE_EXPORT std::uint32_t lib3mf_object_setnameutf8(void*, const char* name) {
  // The one stub here that reports a failure by itself. The nonzero result sends the caller on to
  // lib3mf_getlasterror.
  return std::strcmp(name, "fail") == 0 ? 0x8000FFFFu : 0;
}
FAKE_EXPORT std::uint32_t lib3mf_loadcasehandler_setglobalpressure(void*, std::uint32_t j, float x, float y, float z) {
  // %g prints six significant digits without trailing zeros, so float rounding stays hidden:
  // 0.002f appears as 0.002.
  Log("global %u %g %g %g", j, x, y, z);
  return 0;
}
FAKE_EXPORT std::uint32_t lib3mf_loadcasehandler_setnormalpressure(void*, std::uint32_t j, float p) {
  Log("normal %u %g", j, p);
  return 0;
}
FAKE_EXPORT std::uint32_t lib3mf_loadcasehandler_settriangleforce(void*, std::uint32_t j, std::uint32_t k, float x,
                                                                  float y, float z) {
  Log("force %u %u %g %g %g", j, k, x, y, z);
  return 0;
}
FAKE_EXPORT std::uint32_t lib3mf_loadcasehandler_settrianglerestraint(void*, std::uint32_t j, std::uint32_t k,
                                                                      std::uint32_t r, std::uint8_t value) {
  // Zero values are left out, so a caller may set every restraint slot and the log still shows
  // just the active ones.
  if (value != 0) Log("restraint %u %u %u %u", j, k, r, value);
  return 0;
}
FAKE_EXPORT std::uint32_t lib3mf_loadcasehandler_settriangletag(void*, std::uint32_t j, std::int32_t tag) {
  Log("tag %u %d", j, tag);
  return 0;
}
}
