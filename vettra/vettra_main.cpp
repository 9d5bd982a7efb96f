// Plug-in module entry of the Vettra utility and the MeshCleaner modifier:
// the load hook and the six exports the host looks up by name. Everything
// else is reached through the class descriptors that LibClassDesc returns.
#include <cstdint>

#include <orb_core.h>

#include "mesh_cleaner.h"
#include "validator_script.h"
#include "vettra_texts.h"
#include "vettra_utility.h"

#define VETTRA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::uint32_t kHostSdkVersion = 0x55F03700u;
constexpr int kNumberOfClasses = 2;
constexpr int kDescriptionText = 1;

// Scripts reach it by name from module load to unload.
VettraStaticInterface theVettraInterface;

// Runs when the module is loaded: the host's language pack for this
// module, then the handle for text lookups.
__attribute__((constructor)) void attach_module() {
  HINSTANCE module = OrbSDK::Util::GetModuleHandleFromAddress(reinterpret_cast<const void*>(&attach_module));
  OrbSDK::Util::UseLanguagePackLocale(module);
  SetVettraModuleHandle(module);
}

}  // namespace

VETTRA_EXPORT const wchar_t* LibDescription() { return LoadResourceText(kDescriptionText); }

VETTRA_EXPORT int LibNumberClasses() { return kNumberOfClasses; }

VETTRA_EXPORT void* LibClassDesc(int index) {
  switch (index) {
    case 0: return static_cast<ClassDesc*>(GetVettraDesc());
    case 1: return static_cast<ClassDesc*>(GetMeshCleanerDesc());
    default: return nullptr;
  }
}

VETTRA_EXPORT std::uint32_t LibVersion() { return kHostSdkVersion; }
VETTRA_EXPORT int LibInitialize() { return 1; }
VETTRA_EXPORT int LibShutdown() { return 1; }
