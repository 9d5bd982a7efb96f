/*
 * Keeps collision trees alive while placed items use them and finds which items cross. UpdateItem
 * builds a tree on first sight of an ID and afterwards only refreshes matrices; CheckCollisions
 * then compares two trees in the coordinates of one. Items count references on their tree object,
 * and the last release makes the store free it, so the store must outlive its items.
 */
#include "Unit_OBBPacker.h"

#include "Unit_Assert.h"

namespace {
constexpr const char* kModule = "Unit_OBBPacker";
}  // namespace

TOBBPackerObject::TOBBPackerObject(TOBBPacker* Owner, TOBBTree* Tree, bool OwnsTree, const TMMatrix* Matrix)
    : Owner(Owner), Tree(Tree), OwnsTree(OwnsTree) {
  LUM_ASSERT(Owner != nullptr, kModule);
  LUM_ASSERT(Tree != nullptr, kModule);
  if (Matrix != nullptr) this->Matrix = *Matrix;
  InverseMatrix = TMMatrix::CreateInverse(this->Matrix);
}

std::unique_ptr<TOBBPackerObject> TOBBPackerObject::CreateFromMesh(TOBBPacker* Owner, TQGM_VirtualMesh* Mesh,
                                                                   const TMMatrix* Matrix, std::int32_t MaxDepth,
                                                                   float Epsilon) {
  LUM_ASSERT(Mesh != nullptr, kModule);
  auto tree = std::make_unique<TOBBTree>(Mesh, Matrix, MaxDepth, Epsilon);
  auto object = std::make_unique<TOBBPackerObject>(Owner, tree.get(), true, Matrix);
  // Ownership passes only now: if the object's constructor throws, its destructor does not run,
  // and the local pointer still frees the tree.
  tree.release();
  return object;
}

TOBBPackerObject::~TOBBPackerObject() {
  if (OwnsTree) delete Tree;
}

void TOBBPackerObject::Release() {
  --RefCount;
  if (RefCount <= 0) Owner->RemoveObject(this);  // frees this object
}

TOBBPacker::TOBBPacker(std::int32_t MaxDepth, float Epsilon) : MaxDepth(MaxDepth), Epsilon(Epsilon) {
  LUM_ASSERT(MaxDepth >= 1, kModule);
  LUM_ASSERT(Epsilon > 0.0f, kModule);
}

TOBBPackerObject* TOBBPacker::AddObject(TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix) {
  _objects.push_back(TOBBPackerObject::CreateFromMesh(this, Mesh, Matrix, MaxDepth, Epsilon));
  return _objects.back().get();
}

void TOBBPacker::RemoveObject(TOBBPackerObject* Object) {
  LUM_ASSERT(Object != nullptr, kModule);
  for (auto it = _objects.rbegin(); it != _objects.rend(); ++it) {
    if (it->get() == Object) {
      // A reverse iterator's base() points one past its element, so step on first: for the last of
      // three, base() is index 3 and std::next(it).base() is index 2.
      _objects.erase(std::next(it).base());
      return;
    }
  }
}

TOBBPackerItem::TOBBPackerItem(TOBBPackerObject* Obj, std::int32_t ID, bool NoBuildZone)
    : Obj(Obj), ID(ID), NoBuildZone(NoBuildZone) {
  LUM_ASSERT(Obj != nullptr, kModule);
  Obj->AddRef();
}

TOBBPackerItem::~TOBBPackerItem() { Obj->Release(); }

void TOBBPackerItem::SetMatrix(const TMMatrix& M) {
  Matrix = M;
  // The tree's points already include the build placement, so it is taken out here: built at x = 5
  // and now at x = 8, the item shifts by 3.
  Matrix.Multiply(Obj->InverseMatrix);
  InverseMatrix = TMMatrix::CreateInverse(Matrix);
}

TOBBPackerState::TOBBPackerState() : _store(std::make_unique<TOBBPacker>(kMaxDepth, kEpsilon)) {}

TOBBPackerState::~TOBBPackerState() { _items.clear(); }

TOBBPackerItem* TOBBPackerState::AddItem(TOBBPackerObject* Obj, std::int32_t ID, bool NoBuildZone) {
  LUM_ASSERT(Obj != nullptr, kModule);
  _items.push_back(std::make_unique<TOBBPackerItem>(Obj, ID, NoBuildZone));
  return _items.back().get();
}

TOBBPackerItem* TOBBPackerState::FindItem(std::int32_t ID) const {
  for (const auto& item : _items)
    if (item->ID == ID) return item.get();
  return nullptr;
}

void TOBBPackerState::MarkAllItemsUnused() {
  for (const auto& item : _items) item->Unused = true;
}

TOBBPackerItem* TOBBPackerState::UpdateItem(TQGM_VirtualMesh* Mesh, const TMMatrix& M, std::int32_t ID,
                                            bool NoBuildZone) {
  LUM_ASSERT(Mesh != nullptr, kModule);
  TOBBPackerItem* item = FindItem(ID);
  if (item == nullptr) {
    TOBBPackerObject* object = _store->AddObject(Mesh, &M);
    try {
      item = AddItem(object, ID, NoBuildZone);
    } catch (...) {
      // If the failed item had taken its reference, releasing it already freed the object;
      // RemoveObject only compares the pointer and then finds nothing.
      _store->RemoveObject(object);
      throw;
    }
  }
  item->Unused = false;
  item->NoBuildZone = NoBuildZone;
  item->SetMatrix(M);
  return item;
}

void TOBBPackerState::RemoveUnusedItems() {
  // Going backwards keeps the indices still to visit valid after an erase.
  for (std::size_t i = _items.size(); i-- > 0;)
    if (_items[i]->Unused) _items.erase(_items.begin() + static_cast<std::ptrdiff_t>(i));
}

bool TOBBPackerState::CheckCollisions(float Distance) {
  for (const auto& item : _items) item->Colliding = false;
  bool result = false;
  for (std::size_t i = 0; i < _items.size(); ++i) {
    TOBBPackerItem& a = *_items[i];
    for (std::size_t j = i + 1; j < _items.size(); ++j) {
      TOBBPackerItem& b = *_items[j];
      if (a.NoBuildZone && b.NoBuildZone) continue;
      // Takes B's tree coordinates to world and then into A's, so neither tree is rebuilt; shifts
      // of 3 for A and 10 for B give 7.
      TMMatrix m = a.InverseMatrix;
      m.Multiply(b.Matrix);
      if (a.Obj->Tree->Collides(*b.Obj->Tree, m, Distance)) {
        // There is no early return, because every crossing item must get its flag.
        a.Colliding = true;
        b.Colliding = true;
        result = true;
      }
    }
  }
  return result;
}
