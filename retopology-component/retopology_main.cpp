// Plug-in module entry of the retopology modifier: the load hook and the
// six exports the host looks up by name. Everything else is reached
// through the class descriptors that LibClassDesc returns.
#include <cstdint>

#include <orb_core.h>

#include "class_descriptors.h"
#include "retopology_module.h"

#define RETOPOLOGY_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::uint32_t kHostSdkVersion = 0x55F03700u;
constexpr int kNumberOfClasses = 3;

// Runs when the module is loaded: the host's language pack for this
// module, then the handle for text lookups.
__attribute__((constructor)) void attach_module() {
  HINSTANCE module = OrbSDK::Util::GetModuleHandleFromAddress(reinterpret_cast<const void*>(&attach_module));
  OrbSDK::Util::UseLanguagePackLocale(module);
  AttachRetopologyModule(module);
}

}  // namespace

RETOPOLOGY_EXPORT const wchar_t* LibDescription() { return LoadModuleText(kDescriptionText); }

RETOPOLOGY_EXPORT int LibNumberClasses() { return kNumberOfClasses; }

RETOPOLOGY_EXPORT void* LibClassDesc(int index) {
  switch (index) {
    case 0: return static_cast<ClassDesc*>(GetRetopologyComponentDesc());
    case 1: return GetComputeRetopologyHelperDesc();
    case 2: return GetResetMeshHelperDesc();
    default: return nullptr;
  }
}

RETOPOLOGY_EXPORT std::uint32_t LibVersion() { return kHostSdkVersion; }
RETOPOLOGY_EXPORT int LibInitialize() { return 1; }
RETOPOLOGY_EXPORT int LibShutdown() { return 1; }
