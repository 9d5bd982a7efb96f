/*
 * Opens a shared library with dlopen, holds its handle for symbol lookups and closes it on
 * destruction. A binding is opened either from one name through Load, or from a list of names
 * tried in order until one opens.
 */
#include "Unit_DynamicLibraryWrapper.h"

#include <dlfcn.h>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"

namespace {
std::string LastLoadError() {
  // dlerror clears the stored error as it returns it, so it must be read once, straight after the
  // failing call.
  const char* e = dlerror();
  return e ? e : "unknown error";
}
}  // namespace

TDynamicLibraryWrapper::TDynamicLibraryWrapper(const std::string& fileName) { Load(fileName); }

void TDynamicLibraryWrapper::Load(const std::string& fileName) {
  // RTLD_NOW resolves the library's undefined symbols here, so a missing one fails the load rather
  // than a later call.
  Handle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!Handle) throw EGeneralException("could not load dll file: " + fileName + "(" + LastLoadError() + ")");
  LoadedFileName = fileName;
}

TDynamicLibraryWrapper::TDynamicLibraryWrapper(const std::vector<std::string>& names) {
  LUM_ASSERT(!names.empty(), "Unit_DynamicLibraryWrapper");
  std::string lastError;
  for (const auto& n : names) {
    Handle = dlopen(n.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (Handle) {
      LoadedFileName = n;
      return;
    }
    // Overwritten on each failure, so the final message lists every name but carries only the last
    // name's error.
    lastError = LastLoadError();
  }
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? " / " : "") + names[i];
  throw EGeneralException("could not load dll files: " + joined + "(" + lastError + ")");
}

TDynamicLibraryWrapper::~TDynamicLibraryWrapper() {
  if (Handle) dlclose(Handle);
}

void* TDynamicLibraryWrapper::GetFunction(const std::string& name, bool required) {
  void* f = Handle ? dlsym(Handle, name.c_str()) : nullptr;
  if (!f && required) throw EGeneralException("could not find function " + name);
  return f;
}
