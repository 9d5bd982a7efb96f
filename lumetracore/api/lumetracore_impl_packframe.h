// The pack frame shared by the scene pack functions: it copies a scene's
// selected items onto a fresh build platform, and carries the packers'
// matrices and states back. Part k of a part list belongs to the k-th
// selected active item in scene order; the list must not be reordered
// between building and writing back. Unselected items are never touched.
//
// TScenePackSession holds what one pack builds (platform handler with its
// platform under a fresh UUID, a mesh manager that shares the scene's meshes,
// the part list) and frees it whatever happens. Its constructor checks the
// scene box first: a box that is not finite, or whose maximum lies below its
// minimum on an axis, raises result code 3 before anything changes.
// Thread safety: one pack per scene at a time.
#pragma once

#include <memory>
#include <vector>

#include "Unit_QGM_MeshManager.h"
#include "Unit_QGM_MeshTree.h"
#include "Unit_QGM_PartTree.h"
#include "lumetracore_impl_scene.h"

using TPackPartList = std::vector<TQGM_Part*>;

// Sets every selected item's result text to "notpacked".
void ResetScenePackingStates(TLumetraCoreScene& Scene);
// One part per selected item: its mesh shared under a fresh UUID, its
// matrix, its packing options (state left indefinite).
void AddScenePartsToPlatform(TPackPartList& Parts, TLumetraCoreScene& Scene, TQGM_MeshManager& Manager,
                             TQGM_BuildPlatform& Platform);
// Matrix and state back to every selected item; "packed" for packed unlocked
// items. True when every selected unlocked item ended packed.
bool ApplyPackingResultsToScene(const TPackPartList& Parts, TLumetraCoreScene& Scene);
// The scene box size; 3 for a box that is not finite or is inverted.
TVector3f CheckedSceneSize(const TLumetraCoreScene& Scene);

// The scene's platform box (minimum and maximum corner).
TOutbox ScenePlatformBox(const TLumetraCoreScene& Scene);
// A packer setter's value: code 3 when it is not finite or not Ok.
float CheckedPackParameter(float Value, bool Ok);

// The setter frame of a packer family K: Body runs on the live instance.
template <class K, class Handle, class Body>
LumetraCoreResult PackerSetter(Handle Packer, Body&& Set) noexcept {
  return InstanceCall(Packer, [&] { Set(RequireInstance<K>(Packer)); });
}

// The scan-line packers work on their own part tree: one copy per platform
// part (id, mesh entry, matrix, lock, priority), in list order. WriteBack
// carries each copy's matrix and packing state back to its platform part.
// Without ComputeBoxes the copies' boxes are left empty (for a packer that
// computes the boxes it needs itself).
class TScanlinePartCopies {
 public:
  explicit TScanlinePartCopies(const TPackPartList& Source, bool ComputeBoxes = true);
  void WriteBack() const;

  std::vector<scanline::TQGM_Part*> Parts;

 private:
  const TPackPartList& _source;
  scanline::TQGM_PartGroup _root{-1};
};

class TScenePackSession {
 public:
  // Checks the box, resets the states and builds the platform.
  explicit TScenePackSession(TLumetraCoreScene& Scene);
  TScenePackSession(const TScenePackSession&) = delete;
  TScenePackSession& operator=(const TScenePackSession&) = delete;
  ~TScenePackSession();

  bool ApplyResults() { return ApplyPackingResultsToScene(Parts, _scene); }

  TPackPartList Parts;
  TQGM_BuildPlatform* Platform = nullptr;

 private:
  TLumetraCoreScene& _scene;
  // The manager goes after the handler: parts hold manager entries.
  std::unique_ptr<TQGM_MeshManager> _manager;
  std::unique_ptr<TQGM_PlatformHandler> _handler;
};
