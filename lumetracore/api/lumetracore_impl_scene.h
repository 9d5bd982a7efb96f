// TLumetraCoreScene and TLumetraCoreSceneItem: the C interface's build
// platform. A scene holds a box (default (0,0,0)-(100,100,100)), copies of
// meshes filed under text identifiers (any text, the empty one included;
// compared exactly) and an ordered list of items, each placing one filed
// mesh with a 4x4 matrix (16 singles, row order, translation in column 3).
//
// Items: ids 0, 1, 2, ... in adding order, never reused. A removed item
// stays in the list (its handle stays valid until the scene is freed) but no
// longer counts, walks, exports, checks or packs; every item function but
// the two selection functions answers 303 on it. The scene owns its items:
// releasing an item handle does nothing.
// Filed meshes are the scene's own copies and never change; a mesh used by
// an active item cannot be removed or extracted (301).
// ExportToSTL writes every active item's mesh under its matrix as one
// binary STL file. The file is written beside the target under a temporary
// name and renamed over it once complete, so a failure leaves an existing
// file untouched.
// CheckForCollision tests the active, selected items pairwise (no-build
// zones are not tested against each other) with exact triangle crossings;
// the collision trees are kept between checks. Each checked item's
// collision text becomes "collision" or "nocollision"; others keep theirs.
// Thread safety: a scene and its items are used by one call at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Unit_Matrix.h"
#include "Unit_OBBPacker.h"
#include "Unit_PackingPartsOption.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "lumetracore_impl_base.h"

class TLumetraCoreScene;

class TLumetraCoreSceneItem : public TLumetraCoreBase, public ILumetraCoreSceneItem {
 public:
  TLumetraCoreSceneItem(TLumetraCoreScene* Scene, std::shared_ptr<TQCContext> context, std::int32_t ID,
                        std::string MeshIdentifier);

  // 303 when the item has been removed.
  void RequireActive() const;
  std::unique_ptr<TLumetraCoreBase> GetMesh();
  // A rejected key or value gives 3 with the packer's message.
  std::string GetPackingOption(const std::string& Key) const;
  void SetPackingOption(const std::string& Key, const std::string& Value);

  bool Selected = true;
  TPackingPartOptions PackingOptions;
  std::string PackingResult = "notpacked";
  std::string CollisionResult = "notchecked";
  const std::int32_t ID;
  bool Active = true;
  TLumetraCoreScene* const Scene;
  const std::string MeshIdentifier;
  TMMatrix Matrix;
};

class TLumetraCoreScene : public TLumetraCoreBase, public ILumetraCoreScene {
 public:
  explicit TLumetraCoreScene(std::shared_ptr<TQCContext> context);
  ~TLumetraCoreScene() override;

  TVector3f BoxMinimum{0.0f, 0.0f, 0.0f};
  TVector3f BoxMaximum{100.0f, 100.0f, 100.0f};

  std::int32_t GetMeshCount() const { return static_cast<std::int32_t>(_meshes.size()); }
  const std::string& GetMeshIdentifier(std::int32_t Index) const;
  void AddMesh(TQGM_VirtualMesh* Mesh, const std::string& Identifier);
  void RemoveMesh(const std::string& Identifier);
  std::unique_ptr<TLumetraCoreBase> ExtractMesh(const std::string& Identifier);
  TQGM_BasicMesh* FindMesh(const std::string& Identifier) const;

  std::int32_t GetItemCount() const;
  // The Index-th active item, or null.
  TLumetraCoreSceneItem* GetItem(std::int32_t Index) const;
  TLumetraCoreSceneItem* AddItem(const std::string& Identifier, const float* Matrix);
  void RemoveItem(std::int32_t ID);

  void ResetItemCursor() { _cursor = 0; }
  TLumetraCoreSceneItem* GetNextActiveItem();

  void ExportToSTL(const std::string& FileName);
  bool CheckForCollision();

 private:
  // Position of Identifier in the filing lists; 302 when not filed.
  std::size_t FiledPosition(const std::string& Identifier) const;
  // 302 when not filed, 301 when an active item uses it.
  std::size_t RemovablePosition(const std::string& Identifier) const;
  std::unique_ptr<TQGM_BasicMesh> Unfile(std::size_t Position);

  // Declared first, freed last: the checker's trees were built from the meshes.
  std::vector<std::unique_ptr<TQGM_BasicMesh>> _meshes;
  std::vector<std::string> _identifiers;
  std::map<std::string, TQGM_BasicMesh*> _meshMap;
  std::vector<std::unique_ptr<TLumetraCoreSceneItem>> _items;
  std::map<std::int32_t, TLumetraCoreSceneItem*> _itemMap;
  TOBBPackerState _checker;
  std::int32_t _nextItemID = 0;
  std::size_t _cursor = 0;
};
