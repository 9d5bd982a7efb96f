/*
 * Keeps a scene's mesh copies and placed items, and puts a flat C interface in front of them.
 * Meshes sit in two parallel lists plus a lookup map, and items refer to them by identifier, so a
 * mesh is looked up again at each use. Removing an item only clears its active flag, and the
 * counting, walking, export and collision code skips inactive items. Export and collision checking
 * share one item cursor, which they reset before walking. The exported functions go through small
 * wrappers that check arguments, resolve the handle and then run the scene or item method.
 */
#include "lumetracore_impl_scene.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGM_STL.h"
#include "Unit_UniCode.h"
#include "lumetracore_impl_mesh.h"

namespace {

// A new file beside Target under an unused name (created exclusively, with
// the permissions a plain new file gets); deleted again unless Commit
// renames it over Target.
class TSiblingFileStream : public TUniCodeFileStream {
 public:
  // Create runs before the base class is built, so the stream starts with a descriptor that is
  // already open and a name that is already reserved.
  explicit TSiblingFileStream(const std::string& Target) : TSiblingFileStream(Target, Create(Target)) {}
  ~TSiblingFileStream() override {
    // Reached with the flag unset whenever an exception unwinds the export, so the half-written
    // sibling goes away and the target is not touched.
    if (!_committed) DeleteFileUTF8Name(FileName);
  }
  TSiblingFileStream(const TSiblingFileStream&) = delete;
  TSiblingFileStream& operator=(const TSiblingFileStream&) = delete;

  // Flushes nothing itself: the caller has written everything.
  void Commit() {
    // The data is forced to disk before the rename; otherwise a crash could leave the target name
    // pointing at incomplete contents. The short-circuit means a failed fsync never renames.
    if (::fsync(Handle()) != 0 || std::rename(FileName.c_str(), _target.c_str()) != 0)
      throw EFCreateError("Unable to create file \"" + _target + "\"");
    // Set only after the rename, since from then on the temporary name no longer exists and the
    // destructor must not try to delete it.
    _committed = true;
  }

 private:
  TSiblingFileStream(const std::string& Target, std::pair<std::string, int> Created)
      : TUniCodeFileStream(Created.first, TOpenedHandle{Created.second}), _target(Target) {}

  static std::pair<std::string, int> Create(const std::string& Target) {
    std::random_device entropy;
    std::uniform_int_distribution<std::uint32_t> draw;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[32];
      // The suffix is 2 + 8 + 4 = 14 characters plus the terminator, well within the 32 bytes. For
      // a draw of 255 the name ends in .~000000ff.tmp.
      std::snprintf(suffix, sizeof suffix, ".~%08x.tmp", draw(entropy));
      const std::string name = Target + suffix;
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) return {name, fd};
      // Only a name collision is worth another draw. Other errors, such as a missing directory or
      // lacking permission, would fail the same way for every name, so the loop ends at once.
      if (errno != EEXIST) break;
    }
    throw EFCreateError("Unable to create file \"" + Target + "\"");
  }

  std::string _target;
  bool _committed = false;
};

// Reads 16 floats in row order: element i goes to row i / 4, column i % 4. Element 7, for example,
// lands in row 1, column 3, which is the y translation. The caller must supply all 16 values, as
// no length is passed.
TMMatrix MatrixFromRows(const float* elements) {
  TMMatrix m;
  for (int i = 0; i < 16; ++i) m.SetField(i / 4, i % 4, elements[i]);
  return m;
}

}  // namespace

// ---------------------------------------------------------------------------
// Items

TLumetraCoreSceneItem::TLumetraCoreSceneItem(TLumetraCoreScene* Scene, std::shared_ptr<TQCContext> context,
                                             std::int32_t ID, std::string MeshIdentifier)
    : TLumetraCoreBase(std::move(context)), ID(ID), Scene(Scene), MeshIdentifier(std::move(MeshIdentifier)) {}

void TLumetraCoreSceneItem::RequireActive() const {
  if (!Active) RaiseCode(LUMETRACORE_ERROR_ITEMREMOVED);
}

// Returns an independent mesh in platform coordinates: the filed mesh is copied first and the
// item's matrix is applied to the copy, because other items may place the same filed mesh.
std::unique_ptr<TLumetraCoreBase> TLumetraCoreSceneItem::GetMesh() {
  TQGM_BasicMesh* filed = Scene->FindMesh(MeshIdentifier);
  if (filed == nullptr) RaiseCode(LUMETRACORE_ERROR_MESHNOTFOUND);
  std::unique_ptr<TQGM_BasicMesh> copy = TQGM_BasicMesh::CreateFromMesh(filed);
  copy->Transform(&Matrix);
  // Ownership of the copy moves to the advanced mesh here, hence the release; the unique_ptr must
  // not free it as well.
  return TLumetraCoreMesh::Create(Context, TQGM_Mesh_Advanced::CreateFromBasicMesh(copy.release(), true));
}

namespace {

// Runs an option access and turns the packer's own exception into the interface's invalid
// parameter error, keeping the packer's text as the supplementary message. Other exceptions pass
// through unchanged. The deduced return type lets the same helper serve the getter, which returns
// a string, and the setter, which returns nothing.
template <class Body>
auto PackingOptionCall(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const EPackerException& e) {
    ELumetraCoreException coded(LUMETRACORE_ERROR_INVALIDPARAM);
    coded.SupplementaryMessage = e.Message();
    throw coded;
  }
}

}  // namespace

std::string TLumetraCoreSceneItem::GetPackingOption(const std::string& Key) const {
  return PackingOptionCall([&] { return PackingOptions.GetOptionValue(Key); });
}

void TLumetraCoreSceneItem::SetPackingOption(const std::string& Key, const std::string& Value) {
  PackingOptionCall([&] { PackingOptions.SetOptionValue(Key, Value); });
}

// ---------------------------------------------------------------------------
// Scene

TLumetraCoreScene::TLumetraCoreScene(std::shared_ptr<TQCContext> context) : TLumetraCoreBase(std::move(context)) {}

TLumetraCoreScene::~TLumetraCoreScene() = default;

// An index outside 0 to count - 1 raises, unlike GetItem, which answers null. The reference points
// into the list and is valid only until meshes are added or removed.
const std::string& TLumetraCoreScene::GetMeshIdentifier(std::int32_t Index) const {
  if (Index < 0 || Index >= GetMeshCount())
    throw EGeneralException("List index out of bounds (" + std::to_string(Index) + ")");
  return _identifiers[static_cast<std::size_t>(Index)];
}

// Answers null for an unknown identifier instead of raising, so each caller picks its own error.
// The scene keeps ownership of the returned mesh.
TQGM_BasicMesh* TLumetraCoreScene::FindMesh(const std::string& Identifier) const {
  const auto it = _meshMap.find(Identifier);
  return it == _meshMap.end() ? nullptr : it->second;
}

// Files a copy, so the caller's mesh stays its own and later changes to it do not reach the scene.
// A duplicate identifier is refused before the possibly large copy is made.
void TLumetraCoreScene::AddMesh(TQGM_VirtualMesh* Mesh, const std::string& Identifier) {
  if (_meshMap.count(Identifier) != 0) RaiseCode(LUMETRACORE_ERROR_DUPLICATEMESHIDENTIFIER);
  std::unique_ptr<TQGM_BasicMesh> copy = TQGM_BasicMesh::CreateFromMesh(Mesh);
  // Reserve first so that filing cannot fail half-way.
  _meshes.reserve(_meshes.size() + 1);
  _identifiers.reserve(_identifiers.size() + 1);
  // The map holds a plain pointer to the mesh. It stays valid when the unique_ptr is moved into
  // the list below, because the mesh itself does not move.
  const auto entry = _meshMap.emplace(Identifier, copy.get());
  try {
    _identifiers.push_back(Identifier);
  } catch (...) {
    // Copying the identifier string can still run out of memory even with the slot reserved; the
    // map entry is then taken back so that it does not outlive the mesh.
    _meshMap.erase(entry.first);
    throw;
  }
  _meshes.push_back(std::move(copy));
}

// The map answers quickly whether the identifier is filed, and the linear search then finds its
// position. That position serves both lists, which must stay parallel; a mismatch between lists
// and map is reported as an internal error rather than used as an index.
std::size_t TLumetraCoreScene::FiledPosition(const std::string& Identifier) const {
  if (_meshMap.count(Identifier) == 0) RaiseCode(LUMETRACORE_ERROR_INVALIDMESHIDENTIFIER);
  if (_meshes.size() != _identifiers.size()) throw EGeneralException("scene mesh lists disagree");
  for (std::size_t i = 0; i < _identifiers.size(); ++i)
    if (_identifiers[i] == Identifier) return i;
  throw EGeneralException("scene mesh lists disagree");
}

std::size_t TLumetraCoreScene::RemovablePosition(const std::string& Identifier) const {
  const std::size_t position = FiledPosition(Identifier);
  // Only active items block removal. Removed items still carry the identifier but no longer use
  // the mesh.
  for (const auto& item : _items)
    if (item->Active && item->MeshIdentifier == Identifier) RaiseCode(LUMETRACORE_ERROR_MESHINUSE);
  return position;
}

// Takes the mesh out of the map and both lists and hands ownership to the caller. Position must
// come from RemovablePosition, as it is not checked here. Later entries move down by one, so
// positions obtained earlier become stale.
std::unique_ptr<TQGM_BasicMesh> TLumetraCoreScene::Unfile(std::size_t Position) {
  std::unique_ptr<TQGM_BasicMesh> mesh = std::move(_meshes[Position]);
  // The map entry goes first because its key is read from the identifier list, which the next line
  // shortens.
  _meshMap.erase(_identifiers[Position]);
  _identifiers.erase(_identifiers.begin() + static_cast<std::ptrdiff_t>(Position));
  _meshes.erase(_meshes.begin() + static_cast<std::ptrdiff_t>(Position));
  return mesh;
}

// The returned unique_ptr is dropped at once, which frees the mesh.
void TLumetraCoreScene::RemoveMesh(const std::string& Identifier) { Unfile(RemovablePosition(Identifier)); }

std::unique_ptr<TLumetraCoreBase> TLumetraCoreScene::ExtractMesh(const std::string& Identifier) {
  // Unfiling cannot fail; from then on the advanced mesh owns the mesh (and
  // frees it should the instance not come about).
  TQGM_BasicMesh* taken = Unfile(RemovablePosition(Identifier)).release();
  return TLumetraCoreMesh::Create(Context, TQGM_Mesh_Advanced::CreateFromBasicMesh(taken, true));
}

std::int32_t TLumetraCoreScene::GetItemCount() const {
  std::int32_t count = 0;
  for (const auto& item : _items)
    if (item->Active) ++count;
  return count;
}

// Index counts active items only and is not the item's ID. With items 0, 1 and 2 and item 1
// removed, index 1 gives item 2. A negative index or one past the last active item gives null.
TLumetraCoreSceneItem* TLumetraCoreScene::GetItem(std::int32_t Index) const {
  std::int32_t count = 0;
  for (const auto& item : _items) {
    if (!item->Active) continue;
    if (count == Index) return item.get();
    ++count;
  }
  return nullptr;
}

TLumetraCoreSceneItem* TLumetraCoreScene::AddItem(const std::string& Identifier, const float* Matrix) {
  if (_meshMap.count(Identifier) == 0) RaiseCode(LUMETRACORE_ERROR_INVALIDMESHIDENTIFIER);
  auto item = std::make_unique<TLumetraCoreSceneItem>(this, Context, _nextItemID, Identifier);
  // The scene's list owns the item, so releasing its handle must not delete it.
  item->FreeOnRelease = false;
  item->Matrix = MatrixFromRows(Matrix);
  // With room reserved, the push_back below cannot fail and leave the map pointing at an item that
  // has been freed.
  _items.reserve(_items.size() + 1);
  _itemMap.emplace(item->ID, item.get());
  _items.push_back(std::move(item));
  // Advanced only once the item is in place, so a failed add uses up no ID.
  ++_nextItemID;
  return _items.back().get();
}

void TLumetraCoreScene::RemoveItem(std::int32_t ID) {
  const auto it = _itemMap.find(ID);
  if (it == _itemMap.end()) RaiseCode(LUMETRACORE_ERROR_INVALIDITEMID);
  // The entry stays in the map, so removing the same ID twice succeeds quietly, while an ID that
  // was never given out raises an error.
  it->second->Active = false;
}

// Steps the shared cursor past inactive items and answers null at the end of the list. Call
// ResetItemCursor before a walk, and do not start another walk inside the loop, since both would
// move the same cursor.
TLumetraCoreSceneItem* TLumetraCoreScene::GetNextActiveItem() {
  while (_cursor < _items.size()) {
    TLumetraCoreSceneItem* item = _items[_cursor++].get();
    if (item->Active) return item;
  }
  return nullptr;
}

void TLumetraCoreScene::ExportToSTL(const std::string& FileName) {
  TSiblingFileStream stream(FileName);
  {
    // The inner block ends the writer's life before Commit, so nothing can reach the stream
    // through it after the rename.
    TSTLWriter writer(&stream, false);
    ResetItemCursor();
    while (TLumetraCoreSceneItem* item = GetNextActiveItem()) {
      TQGM_BasicMesh* mesh = FindMesh(item->MeshIdentifier);
      // Raising here unwinds through the stream's destructor, which deletes the temporary file.
      if (mesh == nullptr) RaiseCode(LUMETRACORE_ERROR_MESHNOTFOUND);
      mesh->SaveToSTLStream(&writer, &item->Matrix, TProgressEvent(), false);
    }
    writer.Finish();
  }
  stream.Commit();
}

bool TLumetraCoreScene::CheckForCollision() {
  // The checker's entries survive between calls. All are marked unused, the walk updates those
  // still active and selected, and the leftovers are dropped before testing, so deselected or
  // removed items do not take part.
  _checker.MarkAllItemsUnused();
  ResetItemCursor();
  while (TLumetraCoreSceneItem* item = GetNextActiveItem()) {
    if (!item->Selected) continue;
    TQGM_BasicMesh* mesh = FindMesh(item->MeshIdentifier);
    if (mesh == nullptr) RaiseCode(LUMETRACORE_ERROR_MESHNOTFOUND);
    const bool noBuildZone = item->PackingOptions.GetOptionValue("itemtype") == "nobuildzone";
    _checker.UpdateItem(mesh, item->Matrix, item->ID, noBuildZone);
  }
  _checker.RemoveUnusedItems();
  const bool result = _checker.CheckCollisions(TOBBPackerState::kSceneDistance);
  // Results are carried back by item ID, because the checker's order need not match the scene's
  // list. Items that were not handed to the checker are not visited and keep their earlier text.
  for (std::int32_t i = 0; i < _checker.GetItemCount(); ++i) {
    const TOBBPackerItem* entry = _checker.GetItem(i);
    const auto it = _itemMap.find(entry->ID);
    if (it != _itemMap.end()) it->second->CollisionResult = entry->Colliding ? "collision" : "nocollision";
  }
  return result;
}

// ---------------------------------------------------------------------------
// Exports

namespace {

// Argument checks first, then the scene (null 3, not a scene 4).
template <class Checks, class Body>
LumetraCoreResult SceneCall(void* handle, Checks&& checks, Body&& body) noexcept {
  // The wrapper is noexcept, so errors raised in the lambda have to be turned into a result inside
  // InstanceCall; one that escaped would end the process.
  return InstanceCall(handle, [&] {
    checks();
    body(RequireInstance<TLumetraCoreScene>(handle));
  });
}

// Argument checks first, then the item (null 3, not an item 4), then 303
// for a removed item unless AnyState.
template <class Checks, class Body>
LumetraCoreResult ItemCall(void* handle, Checks&& checks, Body&& body, bool AnyState = false) noexcept {
  return InstanceCall(handle, [&] {
    checks();
    TLumetraCoreSceneItem& item = RequireInstance<TLumetraCoreSceneItem>(handle);
    // Tested after the handle is resolved and before the body, so a removed item is neither read
    // nor changed unless the caller passes AnyState.
    if (!AnyState) item.RequireActive();
    body(item);
  });
}

template <class Read>
LumetraCoreResult ItemText(void* handle, std::uint32_t bufferSize, std::uint32_t* needed, char* buffer,
                           Read&& read) noexcept {
  return ItemCall(
      handle, [&] { CheckTextOut(needed, buffer); },
      [&](TLumetraCoreSceneItem& item) { WriteTextOut(read(item), bufferSize, needed, buffer); });
}

template <class... Pointers>
void CheckPointers(const Pointers*... pointers) {
  (CheckPointer(pointers), ...);
}

void CopyVector(const TVector3f& from, float* to) {
  for (int i = 0; i < 3; ++i) to[i] = from[i];
}

}  // namespace

LumetraCoreResult lumetracore_scene_setscenesize(LumetraCore_Scene pScene, const float* pMinimum,
                                                 const float* pMaximum) {
  // Both pointers are checked before either corner is assigned, so a null one leaves the box as it
  // was.
  return SceneCall(
      pScene,
      [&] { CheckPointers(pMinimum, pMaximum); },
      [&](TLumetraCoreScene& s) {
        s.BoxMinimum = {pMinimum[0], pMinimum[1], pMinimum[2]};
        s.BoxMaximum = {pMaximum[0], pMaximum[1], pMaximum[2]};
      });
}
LumetraCoreResult lumetracore_scene_getscenesize(LumetraCore_Scene pScene, float* pMinimum, float* pMaximum) {
  return SceneCall(
      pScene,
      [&] { CheckPointers(pMinimum, pMaximum); },
      [&](TLumetraCoreScene& s) {
        CopyVector(s.BoxMinimum, pMinimum);
        CopyVector(s.BoxMaximum, pMaximum);
      });
}
LumetraCoreResult lumetracore_scene_getmeshcount(LumetraCore_Scene pScene, int32_t* pCount) {
  return InstanceQuery<TLumetraCoreScene>(pScene, pCount, [](TLumetraCoreScene& s) { return s.GetMeshCount(); });
}
LumetraCoreResult lumetracore_scene_getmeshidentifier(LumetraCore_Scene pScene, uint32_t nBufferSize,
                                                      uint32_t* pNeeded, char* pBuffer, int32_t nIndex) {
  return SceneCall(
      pScene, [&] { CheckTextOut(pNeeded, pBuffer); },
      [&](TLumetraCoreScene& s) { WriteTextOut(s.GetMeshIdentifier(nIndex), nBufferSize, pNeeded, pBuffer); });
}
LumetraCoreResult lumetracore_scene_addmesh(LumetraCore_Scene pScene, LumetraCore_Mesh pMesh,
                                            const char* pIdentifier) {
  return SceneCall(
      pScene,
      [&] {
        // The mesh handle is resolved here only to report a bad one before the scene is looked at;
        // the body resolves it again to use it.
        RequireHandle<TLumetraCoreMesh>(pMesh);
        CheckPointer(pIdentifier);
      },
      [&](TLumetraCoreScene& s) { s.AddMesh(&RequireHandle<TLumetraCoreMesh>(pMesh).Mesh(), pIdentifier); });
}
LumetraCoreResult lumetracore_scene_removemesh(LumetraCore_Scene pScene, const char* pIdentifier) {
  return SceneCall(pScene, [&] { CheckPointer(pIdentifier); },
                   [&](TLumetraCoreScene& s) { s.RemoveMesh(pIdentifier); });
}
LumetraCoreResult lumetracore_scene_extractmesh(LumetraCore_Scene pScene, LumetraCore_Mesh* pMesh,
                                                const char* pIdentifier) {
  return SceneCall(
      pScene,
      [&] { CheckPointers(pMesh, pIdentifier); },
      [&](TLumetraCoreScene& s) { *pMesh = HandOut(s.ExtractMesh(pIdentifier)); });
}
LumetraCoreResult lumetracore_scene_getitemcount(LumetraCore_Scene pScene, int32_t* pCount) {
  return InstanceQuery<TLumetraCoreScene>(pScene, pCount, [](TLumetraCoreScene& s) { return s.GetItemCount(); });
}
LumetraCoreResult lumetracore_scene_getitem(LumetraCore_Scene pScene, LumetraCore_SceneItem* pItem, int32_t nIndex) {
  return InstanceQuery<TLumetraCoreScene>(pScene, pItem, [&](TLumetraCoreScene& s) -> void* {
    TLumetraCoreSceneItem* item = s.GetItem(nIndex);
    // An index without an active item is not an error: the call hands back a null handle.
    return item != nullptr ? item->Handle() : nullptr;
  });
}
LumetraCoreResult lumetracore_scene_additem(LumetraCore_Scene pScene, LumetraCore_SceneItem* pItem,
                                            const char* pMeshIdentifier, const float* pMatrix) {
  return SceneCall(
      pScene,
      [&] { CheckPointers(pItem, pMeshIdentifier, pMatrix); },
      [&](TLumetraCoreScene& s) { *pItem = s.AddItem(pMeshIdentifier, pMatrix)->Handle(); });
}
LumetraCoreResult lumetracore_scene_removeitem(LumetraCore_Scene pScene, int32_t nItemID) {
  return SceneCall(pScene, [] {}, [&](TLumetraCoreScene& s) { s.RemoveItem(nItemID); });
}
LumetraCoreResult lumetracore_scene_exporttostl(LumetraCore_Scene pScene, const char* pFileName) {
  return SceneCall(pScene, [&] { CheckPointer(pFileName); },
                   [&](TLumetraCoreScene& s) { s.ExportToSTL(pFileName); });
}
LumetraCoreResult lumetracore_scene_checkforcollision(LumetraCore_Scene pScene, uint8_t* pCollision) {
  return InstanceQuery<TLumetraCoreScene>(
      pScene, pCollision, [](TLumetraCoreScene& s) { return static_cast<uint8_t>(s.CheckForCollision() ? 1 : 0); });
}

LumetraCoreResult lumetracore_sceneitem_getid(LumetraCore_SceneItem pSceneItem, int32_t* pID) {
  return ItemCall(pSceneItem, [&] { CheckPointer(pID); }, [&](TLumetraCoreSceneItem& i) { *pID = i.ID; });
}
LumetraCoreResult lumetracore_sceneitem_getmeshidentifier(LumetraCore_SceneItem pSceneItem, uint32_t nBufferSize,
                                                          uint32_t* pNeeded, char* pBuffer) {
  return ItemText(pSceneItem, nBufferSize, pNeeded, pBuffer,
                  [](TLumetraCoreSceneItem& i) { return i.MeshIdentifier; });
}
LumetraCoreResult lumetracore_sceneitem_getmatrix(LumetraCore_SceneItem pSceneItem, float* pMatrix) {
  return ItemCall(pSceneItem, [&] { CheckPointer(pMatrix); }, [&](TLumetraCoreSceneItem& i) {
    // Mirrors MatrixFromRows, so a matrix that is read and set again is unchanged. Element 11
    // comes from row 2, column 3, the z translation.
    for (int k = 0; k < 16; ++k) pMatrix[k] = i.Matrix.GetField(k / 4, k % 4);
  });
}
LumetraCoreResult lumetracore_sceneitem_setmatrix(LumetraCore_SceneItem pSceneItem, const float* pMatrix) {
  return ItemCall(pSceneItem, [&] { CheckPointer(pMatrix); },
                  [&](TLumetraCoreSceneItem& i) { i.Matrix = MatrixFromRows(pMatrix); });
}
LumetraCoreResult lumetracore_sceneitem_getmesh(LumetraCore_SceneItem pSceneItem, LumetraCore_Mesh* pMesh) {
  return ItemCall(pSceneItem, [&] { CheckPointer(pMesh); },
                  [&](TLumetraCoreSceneItem& i) { *pMesh = HandOut(i.GetMesh()); });
}
LumetraCoreResult lumetracore_sceneitem_setselectionflag(LumetraCore_SceneItem pSceneItem, uint8_t bSelected) {
  // The final true lets the flag be changed on a removed item too. Any nonzero byte selects.
  return ItemCall(
      pSceneItem, [] {}, [&](TLumetraCoreSceneItem& i) { i.Selected = bSelected != 0; }, true);
}
LumetraCoreResult lumetracore_sceneitem_getselectionflag(LumetraCore_SceneItem pSceneItem, uint8_t* pSelected) {
  return ItemCall(
      pSceneItem, [&] { CheckPointer(pSelected); },
      [&](TLumetraCoreSceneItem& i) { *pSelected = i.Selected ? 1 : 0; }, true);
}
LumetraCoreResult lumetracore_sceneitem_getpackingoption(LumetraCore_SceneItem pSceneItem, uint32_t nBufferSize,
                                                         uint32_t* pNeeded, char* pBuffer, const char* pOptionName) {
  return ItemCall(
      pSceneItem,
      [&] {
        CheckTextOut(pNeeded, pBuffer);
        CheckPointer(pOptionName);
      },
      [&](TLumetraCoreSceneItem& i) { WriteTextOut(i.GetPackingOption(pOptionName), nBufferSize, pNeeded, pBuffer); });
}
LumetraCoreResult lumetracore_sceneitem_setpackingoption(LumetraCore_SceneItem pSceneItem, const char* pOptionName,
                                                         const char* pValue) {
  return ItemCall(
      pSceneItem,
      [&] { CheckPointers(pOptionName, pValue); },
      [&](TLumetraCoreSceneItem& i) { i.SetPackingOption(pOptionName, pValue); });
}
LumetraCoreResult lumetracore_sceneitem_getpackingresult(LumetraCore_SceneItem pSceneItem, uint32_t nBufferSize,
                                                         uint32_t* pNeeded, char* pBuffer) {
  return ItemText(pSceneItem, nBufferSize, pNeeded, pBuffer,
                  [](TLumetraCoreSceneItem& i) { return i.PackingResult; });
}
LumetraCoreResult lumetracore_sceneitem_getcollisionresult(LumetraCore_SceneItem pSceneItem, uint32_t nBufferSize,
                                                           uint32_t* pNeeded, char* pBuffer) {
  // Reads "notchecked" until a collision check has included the item. It is the text of the last
  // such check and is not reset when the matrix changes.
  return ItemText(pSceneItem, nBufferSize, pNeeded, pBuffer,
                  [](TLumetraCoreSceneItem& i) { return i.CollisionResult; });
}
