// TDynamicLibraryWrapper: the base of every binding to an outside library
// loaded at run time (dlopen) and resolved by entry-point name (dlsym).
// A bare file name goes through the dynamic loader's standard search (which
// never includes the current folder); a path is used as given.
// Load failure: "could not load dll file: <name>(<dlerror text>)"; for a list:
// "could not load dll files: <a> / <b>(<text>)"; a missing required entry
// point: "could not find function <name>".
// A binding class is described by a TDynamicLibraryClass (its id and its
// constructor from a file name), the counterpart of a class reference.
// Thread safety: a binding is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Unit_Object.h"

class TDynamicLibraryWrapper : public TObject {
 public:
  explicit TDynamicLibraryWrapper(const std::string& fileName);
  explicit TDynamicLibraryWrapper(const std::vector<std::string>& names);
  ~TDynamicLibraryWrapper() override;

  virtual bool CheckLibrary(const std::string&) { return true; }
  // The entry point, or null when absent and not Required.
  void* GetFunction(const std::string& name, bool required);

  template <class F>
  void Resolve(F& slot, const char* name) {
    slot = reinterpret_cast<F>(GetFunction(name, true));
  }

  void* Handle = nullptr;
  std::string LoadedFileName;

 protected:
  // For bindings that load in their own constructor (see Load).
  TDynamicLibraryWrapper() = default;
  // Loads FileName; raises the load failure text.
  void Load(const std::string& fileName);
};

struct TDynamicLibraryClass {
  std::int32_t (*LibraryID)();
  std::unique_ptr<TDynamicLibraryWrapper> (*Create)(const std::string& fileName);
};

// The class reference of a binding type with a static LibraryID() and a
// constructor from a file name.
template <class T>
const TDynamicLibraryClass* LibraryClassOf() {
  static const TDynamicLibraryClass cls{
      &T::LibraryID, [](const std::string& fileName) -> std::unique_ptr<TDynamicLibraryWrapper> {
        return std::make_unique<T>(fileName);
      }};
  return &cls;
}
