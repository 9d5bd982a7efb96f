// Plug-in module entry of the Vettra utility and the MeshCleaner modifier:
// the six exports the host looks up by name.
#include <cstdint>

#include "validator_script.h"

#define VETTRA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr std::uint32_t kHostSdkVersion = 0x55F03700u;
constexpr int kNumberOfClasses = 2;

// Scripts reach it by name from module load to unload.
VettraStaticInterface theVettraInterface;
}  // namespace

VETTRA_EXPORT const wchar_t* LibDescription() { return nullptr; }
VETTRA_EXPORT int LibNumberClasses() { return kNumberOfClasses; }
VETTRA_EXPORT void* LibClassDesc(int /*index*/) { return nullptr; }
VETTRA_EXPORT std::uint32_t LibVersion() { return kHostSdkVersion; }
VETTRA_EXPORT int LibInitialize() { return 1; }
VETTRA_EXPORT int LibShutdown() { return 1; }
