// The module-wide slice store of the hollowing pipeline: one TQGS_SliceManager
// made when the library starts (ShellSliceStore_Create, idempotent) and freed
// when it unloads (ShellSliceStore_Free, also at process exit). The manager
// itself has no lock, so every use goes through ShellSliceStore_Lock: hold
// the returned lock while filing, finding or releasing entries.
// ShellSliceStore_Get is null before Create and after Free.
#pragma once

#include <memory>
#include <mutex>

#include "Unit_QGS_SliceManager.h"

void ShellSliceStore_Create();
void ShellSliceStore_Free();
TQGS_SliceManager* ShellSliceStore_Get();
std::unique_lock<std::recursive_mutex> ShellSliceStore_Lock();
// Files SliceFile under the lock; the store owns it from now on. The store
// must exist (assertion).
TQGS_SliceManagerEntry* ShellSliceStore_AddSliceFile(std::unique_ptr<TQGS_SliceFile> sliceFile);
