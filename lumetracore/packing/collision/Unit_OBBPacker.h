// The scene collision checker: collision trees of placed meshes kept between
// checks, and the pairwise check of the placed items.
//
// TOBBPacker: the store of tree objects (MaxDepth >= 1, Epsilon > 0).
// TOBBPackerObject: one tree with the matrix it was built in and its
// inverse; reference counted by the items using it, removed from its store
// when the last one lets go.
// TOBBPackerItem: one placed item (the scene item's id); Matrix maps tree
// coordinates to world coordinates (the placement times the inverse of the
// build matrix).
// TOBBPackerState: what a scene owns. A check marks all items unused,
// updates the items to check (an item met for the first time gets a tree
// built from its mesh in its current placement; a known item keeps its tree
// and only takes the new matrix), removes the items not updated, and runs
// CheckCollisions: every pair is tested except pairs of two no-build zones;
// both items of a crossing pair are flagged Colliding.
// Meshes are not owned: a mesh must outlive every tree built from it.
// Thread safety: none; one thread at a time per state.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_Matrix.h"
#include "Unit_OBBTree.h"
#include "Unit_Object.h"

class TQGM_VirtualMesh;
class TOBBPacker;

class TOBBPackerObject : public TObject {
 public:
  // Owner and Tree required; Matrix null means the identity.
  TOBBPackerObject(TOBBPacker* Owner, TOBBTree* Tree, bool OwnsTree, const TMMatrix* Matrix);
  static std::unique_ptr<TOBBPackerObject> CreateFromMesh(TOBBPacker* Owner, TQGM_VirtualMesh* Mesh,
                                                          const TMMatrix* Matrix, std::int32_t MaxDepth,
                                                          float Epsilon);
  ~TOBBPackerObject() override;
  TOBBPackerObject(const TOBBPackerObject&) = delete;
  TOBBPackerObject& operator=(const TOBBPackerObject&) = delete;

  void AddRef() { ++RefCount; }
  // Drops one reference; at none left the owner removes and frees this object.
  void Release();

  TOBBPacker* const Owner;
  TOBBTree* const Tree;
  TMMatrix Matrix;
  TMMatrix InverseMatrix;
  const bool OwnsTree;
  std::int32_t RefCount = 0;
};

class TOBBPacker : public TObject {
 public:
  TOBBPacker(std::int32_t MaxDepth, float Epsilon);

  TOBBPackerObject* AddObject(TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix);
  // Frees the last stored match of Object.
  void RemoveObject(TOBBPackerObject* Object);
  std::int32_t GetObjectCount() const { return static_cast<std::int32_t>(_objects.size()); }

  const std::int32_t MaxDepth;
  const float Epsilon;

 private:
  std::vector<std::unique_ptr<TOBBPackerObject>> _objects;
};

class TOBBPackerItem : public TObject {
 public:
  // Obj required; takes one reference on it.
  TOBBPackerItem(TOBBPackerObject* Obj, std::int32_t ID, bool NoBuildZone);
  ~TOBBPackerItem() override;
  TOBBPackerItem(const TOBBPackerItem&) = delete;
  TOBBPackerItem& operator=(const TOBBPackerItem&) = delete;

  // Matrix := M · Obj.InverseMatrix, InverseMatrix := its inverse.
  void SetMatrix(const TMMatrix& M);

  TOBBPackerObject* const Obj;
  TMMatrix Matrix;
  TMMatrix InverseMatrix;
  const std::int32_t ID;
  bool Unused = false;
  bool Colliding = false;
  bool NoBuildZone;
};

class TOBBPackerState : public TObject {
 public:
  static constexpr std::int32_t kMaxDepth = 12;
  static constexpr float kEpsilon = 0.01f;
  // The distance the scene passes to CheckCollisions.
  static constexpr float kSceneDistance = 0.2f;

  TOBBPackerState();
  ~TOBBPackerState() override;
  TOBBPackerState(const TOBBPackerState&) = delete;
  TOBBPackerState& operator=(const TOBBPackerState&) = delete;

  TOBBPackerItem* AddItem(TOBBPackerObject* Obj, std::int32_t ID, bool NoBuildZone);
  std::int32_t GetItemCount() const { return static_cast<std::int32_t>(_items.size()); }
  TOBBPackerItem* GetItem(std::int32_t Index) const { return _items.at(static_cast<std::size_t>(Index)).get(); }
  TOBBPackerItem* FindItem(std::int32_t ID) const;
  void MarkAllItemsUnused();
  // Mesh required.
  TOBBPackerItem* UpdateItem(TQGM_VirtualMesh* Mesh, const TMMatrix& M, std::int32_t ID, bool NoBuildZone);
  void RemoveUnusedItems();
  // Distance > 0; true when any pair collides.
  bool CheckCollisions(float Distance);

  TOBBPacker& Store() { return *_store; }

 private:
  // Items go first: freeing one releases its object in the store.
  std::unique_ptr<TOBBPacker> _store;
  std::vector<std::unique_ptr<TOBBPackerItem>> _items;
};
