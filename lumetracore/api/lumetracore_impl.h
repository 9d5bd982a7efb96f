// TLumetraCoreWrapper: the global operations of the C interface (never
// instantiated). Library version 1.0.0, build "948", release information "",
// the source revision as 40 lower-case hex digits (zeros when the library
// was built outside a checkout). Journaling is not implemented (2).
// Failures raise ELumetraCoreException; the exports turn them into codes.
// Thread safety: all operations may run on any thread; releasing an
// instance that another thread is using is not allowed.
#pragma once

#include <cstdint>

#include "lumetracore_impl_base.h"

class TLumetraCoreWrapper {
 public:
  TLumetraCoreWrapper() = delete;

  // Starts the library once (its registries), then makes a new context.
  static void* CreateContext();
  // 4 for a value that is no live instance; frees it when FreeOnRelease is set.
  static void ReleaseInstance(void* instance);
  static void GetLastError(std::uint8_t* hasError, void* instance, std::uint32_t bufferSize, std::uint32_t* needed,
                           char* buffer);
  static void GetLibraryVersion(std::uint32_t* major, std::uint32_t* minor, std::uint32_t* micro);
  static void GetBuildVersion(std::uint32_t bufferSize, std::uint32_t* needed, char* buffer);
  static void GetReleaseInfo(std::uint32_t bufferSize, std::uint32_t* needed, char* buffer);
  static void GetGitHash(std::uint32_t bufferSize, std::uint32_t* needed, char* buffer);
  static void SetJournal(const char* fileName);
};
