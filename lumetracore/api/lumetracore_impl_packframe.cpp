/*
 * Carries the selected items of a scene into a pack and brings the results back. A session checks
 * the scene box, resets the result texts and builds one platform part per selected item. The
 * scan-line packers work on copies of those parts, so a result travels from copy to platform part
 * to scene item, and each hop matches by position. The scene walks share one cursor held by the
 * scene, so a walk must finish before another starts.
 */
#include "lumetracore_impl_packframe.h"

#include <cmath>
#include <locale>
#include <sstream>
#include <string>

#include "lumetracore_exception.h"

TOutbox ScenePlatformBox(const TLumetraCoreScene& Scene) {
  TOutbox Box{};
  for (int a = 0; a < 3; ++a) {
    Box.Lower[a] = Scene.BoxMinimum[a];
    Box.Upper[a] = Scene.BoxMaximum[a];
  }
  return Box;
}

// Returns its input so that a setter can check and assign in one expression; the raise comes
// before the assignment. The finite test is needed beside Ok because a check such as V >= 0 lets
// infinity through.
float CheckedPackParameter(float Value, bool Ok) {
  if (!std::isfinite(Value) || !Ok) RaiseCode(LUMETRACORE_ERROR_INVALIDPARAM);
  return Value;
}

// Keeps only a reference to Source, so that list must outlive this object and keep its length and
// order until WriteBack.
TScanlinePartCopies::TScanlinePartCopies(const TPackPartList& Source, bool ComputeBoxes) : _source(Source) {
  Parts.reserve(Source.size());
  for (TQGM_Part* P : Source) {
    // The group takes over the copy; Parts holds plain pointers that end with this object.
    scanline::TQGM_Part* S = _root.AddPart(
        std::make_unique<scanline::TQGM_Part>(P->GetID(), P->GetMeshEntry(), P->GetMatrix(), ComputeBoxes));
    S->Options.Restriction = P->PackingOptions.Restriction == prLocked ? scanline::TPackingRestriction::Locked
                                                                        : scanline::TPackingRestriction::None;
    S->Options.Priority = P->PackingOptions.Priority;
    S->MoveLock = !P->IsMovable();
    Parts.push_back(S);
  }
}

void TScanlinePartCopies::WriteBack() const {
  for (std::size_t i = 0; i < Parts.size(); ++i) {
    TQGM_Part* P = _source[i];
    P->SetMatrix(&Parts[i]->Matrix);
    // The cast goes by number, so both state enums must give equal states equal values.
    P->PackingOptions.State = static_cast<TPackingState>(static_cast<std::uint8_t>(Parts[i]->Options.State));
  }
}

void ResetScenePackingStates(TLumetraCoreScene& Scene) {
  Scene.ResetItemCursor();
  while (TLumetraCoreSceneItem* Item = Scene.GetNextActiveItem())
    if (Item->Selected) Item->PackingResult = "notpacked";
}

void AddScenePartsToPlatform(TPackPartList& Parts, TLumetraCoreScene& Scene, TQGM_MeshManager& Manager,
                             TQGM_BuildPlatform& Platform) {
  Scene.ResetItemCursor();
  while (TLumetraCoreSceneItem* Item = Scene.GetNextActiveItem()) {
    if (!Item->Selected) continue;
    TQGM_BasicMesh* Mesh = Scene.FindMesh(Item->MeshIdentifier);
    auto UUID = TUUID::CreateNew();
    TQGM_MeshManagerEntry* Entry = Manager.AddMesh(Mesh, UUID.get(), false);
    TQGM_Part* Part = Platform.GetRootGroup()->AddPart(Entry, "", 1, false, UUID.get(), nullptr);
    Part->SetMatrix(&Item->Matrix);
    Part->PackingOptions.Assign(&Item->PackingOptions);
    Parts.push_back(Part);
  }
}

bool ApplyPackingResultsToScene(const TPackPartList& Parts, TLumetraCoreScene& Scene) {
  bool AllPacked = true;
  std::size_t K = 0;
  Scene.ResetItemCursor();
  while (TLumetraCoreSceneItem* Item = Scene.GetNextActiveItem()) {
    if (!Item->Selected) continue;
    // K counts selected items only, the same filter as when the parts were built. With A selected,
    // B not and C selected, A reads Parts[0] and C reads Parts[1].
    const TQGM_Part* Part = K < Parts.size() ? Parts[K] : nullptr;
    ++K;
    if (Part == nullptr) continue;
    Item->Matrix = Part->GetMatrix();
    Item->PackingOptions.State = Part->PackingOptions.State;
    // A locked item gets its matrix and state back, but keeps the text "notpacked" from the reset
    // and has no say in the return value.
    if (Item->PackingOptions.Restriction == prLocked) continue;
    if (Part->PackingOptions.State == psPacked)
      Item->PackingResult = "packed";
    else
      AllPacked = false;
  }
  return AllPacked;
}

namespace {

std::string SceneBoxText(const TLumetraCoreScene& Scene) {
  std::ostringstream Text;
  // The classic locale keeps the decimal point and leaves out digit grouping, whatever the
  // program's global locale is.
  Text.imbue(std::locale::classic());
  Text << "the scene box (" << Scene.BoxMinimum[0] << ", " << Scene.BoxMinimum[1] << ", " << Scene.BoxMinimum[2]
       << ") to (" << Scene.BoxMaximum[0] << ", " << Scene.BoxMaximum[1] << ", " << Scene.BoxMaximum[2] << ")";
  return Text.str();
}

}  // namespace

TVector3f CheckedSceneSize(const TLumetraCoreScene& Scene) {
  TVector3f Size{0, 0, 0};
  for (int I = 0; I < 3; ++I) {
    const float Lo = Scene.BoxMinimum[I];
    const float Hi = Scene.BoxMaximum[I];
    // The difference is tested too: -3e38 and 3e38 are both finite floats, but their distance of
    // 6e38 overflows to infinity.
    const bool Finite = std::isfinite(Lo) && std::isfinite(Hi) && std::isfinite(Hi - Lo);
    // Equal corners pass and give a size of 0 on that axis.
    if (!Finite || Hi < Lo) {
      ELumetraCoreException e(LUMETRACORE_ERROR_INVALIDPARAM);
      e.SupplementaryMessage = SceneBoxText(Scene) + (Finite ? " is inverted on the " : " is not finite on the ") +
                               "xyz"[I] + " axis: set a finite scene size whose maximum is not below its minimum";
      throw e;
    }
    Size[I] = Hi - Lo;
  }
  return Size;
}

TScenePackSession::TScenePackSession(TLumetraCoreScene& Scene) : _scene(Scene) {
  const TVector3f Size = CheckedSceneSize(Scene);
  ResetScenePackingStates(Scene);
  auto UUID = TUUID::CreateNew();
  _manager = TQGM_MeshManager::Create(false);
  _handler = std::make_unique<TQGM_PlatformHandler>();
  Platform = _handler->GetPlatform(UUID.get());
  Platform->Size.SetSize(Size);
  _handler->AddActivePlatform(Platform);
  AddScenePartsToPlatform(Parts, Scene, *_manager, *Platform);
}

TScenePackSession::~TScenePackSession() {
  // These are plain pointers to the platform's parts, so they are dropped before the handler goes.
  Parts.clear();
  _handler.reset();
  _manager.reset();
}
