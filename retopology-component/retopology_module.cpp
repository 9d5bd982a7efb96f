/*
 * Keeps the plug-in's module-wide state: one handle, one shared text buffer and one lock.
 */
#include "retopology_module.h"

#include <orb_core.h>

namespace {

HINSTANCE g_module = nullptr;
constexpr int kTextBufferSize = 256;
wchar_t g_text[kTextBufferSize];
std::mutex g_kalvor_mutex;  // constant-initialised when the module loads

}  // namespace

void AttachRetopologyModule(HINSTANCE module) { g_module = module; }

HINSTANCE RetopologyModuleHandle() { return g_module; }

const wchar_t* LoadModuleText(int id) {
  // A negative id is refused before the cast, which would turn -1 into a huge unsigned id.
  if (g_module == nullptr || id < 0) return nullptr;
  if (LoadStringW(g_module, static_cast<unsigned>(id), g_text, kTextBufferSize) == 0) return nullptr;
  return g_text;
}

std::mutex& RetopologyKalvorMutex() { return g_kalvor_mutex; }
