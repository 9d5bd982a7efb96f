/*
 * Keeps a single slice manager behind accessor functions, each holding a function-local static.
 * The mutex is recursive, so a thread that already holds the store's lock can still file an entry.
 */
#include "Unit_ShellSliceStore.h"

#include "Unit_Assert.h"

namespace {
std::recursive_mutex& StoreMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}
std::unique_ptr<TQGS_SliceManager>& Store() {
  static std::unique_ptr<TQGS_SliceManager> store;
  return store;
}
}  // namespace

void ShellSliceStore_Create() {
  std::lock_guard<std::recursive_mutex> lock(StoreMutex());
  if (!Store()) Store() = std::make_unique<TQGS_SliceManager>();
}

void ShellSliceStore_Free() {
  std::lock_guard<std::recursive_mutex> lock(StoreMutex());
  Store().reset();
}

TQGS_SliceManager* ShellSliceStore_Get() { return Store().get(); }

std::unique_lock<std::recursive_mutex> ShellSliceStore_Lock() {
  return std::unique_lock<std::recursive_mutex>(StoreMutex());
}

TQGS_SliceManagerEntry* ShellSliceStore_AddSliceFile(std::unique_ptr<TQGS_SliceFile> sliceFile) {
  std::lock_guard<std::recursive_mutex> lock(StoreMutex());
  // Tested under the lock, so ShellSliceStore_Free on another thread cannot drop the store between
  // this check and the filing.
  LUM_ASSERT(Store() != nullptr, "Unit_ShellSliceStore");
  return Store()->AddSliceFile(std::move(sliceFile));
}
