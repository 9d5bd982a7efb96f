// Plug-in module entry of the retopology modifier: the six exports the host
// looks up by name. Class descriptors are added with the host framework.
#include <cstdint>

#define RETOPOLOGY_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr std::uint32_t kHostSdkVersion = 0x55F03700u;
constexpr int kNumberOfClasses = 3;
}  // namespace

RETOPOLOGY_EXPORT const wchar_t* LibDescription() { return nullptr; }
RETOPOLOGY_EXPORT int LibNumberClasses() { return kNumberOfClasses; }
RETOPOLOGY_EXPORT void* LibClassDesc(int /*index*/) { return nullptr; }
RETOPOLOGY_EXPORT std::uint32_t LibVersion() { return kHostSdkVersion; }
RETOPOLOGY_EXPORT int LibInitialize() { return 1; }
RETOPOLOGY_EXPORT int LibShutdown() { return 1; }
