// The process-wide registry of run-time libraries: one entry per library id
// with the file to load it from; the binding is loaded on first request and
// stays loaded until the mesh library unloads. A client may change the file
// until the library has been loaded. Texts: "library class %d already
// registered", "library class %d not found", "library manager singleton not
// found", "library not registered: <id>", "library has already been loaded:
// <path>", "could not load library: <path>".
// Thread safety: every operation runs under the registry's lock (a load too).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Unit_DynamicLibraryWrapper.h"

struct TDynamicLibraryManagerEntry : TObject {
  std::string Path;
  bool Loaded = false;
  std::unique_ptr<TDynamicLibraryWrapper> Instance;
  const TDynamicLibraryClass* LibraryClass = nullptr;
};

TDynamicLibraryManagerEntry* RegisterDynamicLibrary(const TDynamicLibraryClass* libraryClass, const std::string& path);
TDynamicLibraryWrapper* GetDynamicLibrary(std::int32_t libraryID);
void SetDynamicLibraryPath(std::int32_t libraryID, const std::string& path);
