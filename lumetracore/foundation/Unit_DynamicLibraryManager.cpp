/*
 * Keeps one entry per library id, holding the class that can create the binding, the file path
 * and, once loaded, the binding itself. Registration adds the entry, a path change edits it while
 * it is still unloaded, and the first request runs the class's Create and keeps the result. All
 * three operations take one lock before touching the shared manager, which registration and lookup
 * create on demand.
 */
#include "Unit_DynamicLibraryManager.h"

#include <mutex>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"
#include "Unit_IntObjectMap.h"

namespace {

// Entries owns the records and EntryMap holds plain pointers to them. Each record is a separate
// heap object, so growth of the vector does not invalidate the map's pointers.
struct TDynamicLibraryManager {
  std::vector<std::unique_ptr<TDynamicLibraryManagerEntry>> Entries;
  TIntObjectMap EntryMap;

  TDynamicLibraryManagerEntry* Find(std::int32_t id) {
    return static_cast<TDynamicLibraryManagerEntry*>(EntryMap.Lookup(id));
  }
};

std::mutex& RegistryLock() {
  static std::mutex m;
  return m;
}

// Freed when the mesh library unloads, and with it every loaded binding.
std::unique_ptr<TDynamicLibraryManager>& Manager() {
  static std::unique_ptr<TDynamicLibraryManager> m;
  return m;
}

TDynamicLibraryManager& EnsureManager() {
  auto& m = Manager();
  if (!m) m = std::make_unique<TDynamicLibraryManager>();
  return *m;
}

}  // namespace

TDynamicLibraryManagerEntry* RegisterDynamicLibrary(const TDynamicLibraryClass* libraryClass, const std::string& path) {
  std::lock_guard<std::mutex> g(RegistryLock());
  TDynamicLibraryManager& m = EnsureManager();
  LUM_ASSERT(libraryClass != nullptr, "Unit_DynamicLibraryManager");
  const std::int32_t id = libraryClass->LibraryID();
  if (m.Find(id)) throw EGeneralException("library class " + std::to_string(id) + " already registered");
  auto entry = std::make_unique<TDynamicLibraryManagerEntry>();
  entry->Path = path;
  entry->LibraryClass = libraryClass;
  TDynamicLibraryManagerEntry* e = entry.get();
  m.Entries.push_back(std::move(entry));
  m.EntryMap.Insert(id, e);
  return e;
}

TDynamicLibraryWrapper* GetDynamicLibrary(std::int32_t libraryID) {
  std::lock_guard<std::mutex> g(RegistryLock());
  TDynamicLibraryManagerEntry* e = EnsureManager().Find(libraryID);
  if (!e) throw EGeneralException("library class " + std::to_string(libraryID) + " not found");
  if (!e->Loaded) {
    // Loaded is set only after Create returns. If Create throws, the entry stays unloaded, so a
    // later request tries again and the path can still be changed. A null result does count as
    // loaded, and every later request then raises the error below.
    e->Instance = e->LibraryClass->Create(e->Path);
    e->Loaded = true;
  }
  if (!e->Instance) throw EGeneralException("could not load library: " + e->Path);
  return e->Instance.get();
}

void SetDynamicLibraryPath(std::int32_t libraryID, const std::string& path) {
  std::lock_guard<std::mutex> g(RegistryLock());
  if (!Manager()) throw EGeneralException("library manager singleton not found");
  TDynamicLibraryManagerEntry* e = Manager()->Find(libraryID);
  if (!e) throw EGeneralException("library not registered: " + std::to_string(libraryID));
  // Compared before the Loaded test, so setting the current path again is accepted even after
  // loading.
  if (path == e->Path) return;
  if (e->Loaded) throw EGeneralException("library has already been loaded: " + path);
  e->Path = path;
}
