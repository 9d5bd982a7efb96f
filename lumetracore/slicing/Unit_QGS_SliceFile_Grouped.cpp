/*
 * Builds the layers of a group on demand from its member slice files and stores no contours
 * itself. Construction fills _members, from the XML in the stream or from a copied list, and then
 * calls Rebuild, which derives the layer map and the box that later queries read. LoadLayer hands
 * each member to LoadMemberLayer, which turns the group's z into a member layer index and places
 * the result.
 */
#include "Unit_QGS_SliceFile_Grouped.h"

#include <vector>

#include "Unit_Assert.h"
#include "Unit_FastMemoryStream.h"

namespace {
constexpr float kBoxExtentMin = 0.0001f;

// One axis longer than 0.0001 is enough, so a flat box still counts and a point does not.
bool HasExtent(const TOutbox& box) {
  for (int k = 0; k < 3; ++k) {
    if (box.Upper[k] - box.Lower[k] > kBoxExtentMin) return true;
  }
  return false;
}
}  // namespace

TQGS_SliceFile_Grouped::TQGS_SliceFile_Grouped(TStream* stream, bool ownsStream, void* /*reserved*/,
                                               ISliceManagerLookup* lookup)
    : TQGS_SliceFile_Grouped(stream, ownsStream, lookup, TLoadParameters()) {}

// loadParameters runs inside this base constructor, before the fields of a derived class exist, so
// it must write to storage that is already alive.
TQGS_SliceFile_Grouped::TQGS_SliceFile_Grouped(TStream* stream, bool ownsStream, ISliceManagerLookup* lookup,
                                               const TLoadParameters& loadParameters)
    : TQGS_SliceFile(stream, ownsStream, nullptr, lookup) {
  ReadStream(lookup, loadParameters);
}

// The base takes over the stream, which is not read back here: the members come straight from the
// list, so no lookup is needed. Invert and Tag are not arguments of AddEntry and are copied
// separately.
TQGS_SliceFile_Grouped::TQGS_SliceFile_Grouped(std::unique_ptr<TStream> stream, const TQGS_SliceFileList& list)
    : TQGS_SliceFile(stream.release(), true, nullptr, nullptr) {
  for (std::int32_t i = 0; i < list.GetCount(); ++i) {
    const TQGS_SliceFileListEntry* e = list.GetEntry(i);
    TQGS_SliceFileListEntry* copy = _members.AddEntry(e->ManagerEntry, e->Name, &e->Position);
    copy->Invert = e->Invert;
    copy->Tag = e->Tag;
  }
  Rebuild();
}

std::unique_ptr<TQGS_SliceFile_Grouped> TQGS_SliceFile_Grouped::CreateFromList(const TQGS_SliceFileList& list) {
  // The constructor is protected and thus out of reach for std::make_unique, hence the plain new.
  return std::unique_ptr<TQGS_SliceFile_Grouped>(
      new TQGS_SliceFile_Grouped(WriteListStream(list, TSaveParameters()), list));
}

std::unique_ptr<TStream> TQGS_SliceFile_Grouped::WriteListStream(const TQGS_SliceFileList& list,
                                                                 const TSaveParameters& saveParameters) {
  TXMLFile document;
  list.SaveToXML(document.Root.get());
  if (saveParameters) saveParameters(document.Root.get());
  auto stream = std::make_unique<TFastMemoryStream>();
  document.SaveToStream(stream.get(), false);
  stream->SetPosition(0);
  return stream;
}

void TQGS_SliceFile_Grouped::ReadStream(ISliceManagerLookup* lookup, const TLoadParameters& loadParameters) {
  LUM_ASSERT(lookup != nullptr, "Unit_QGS_SliceFile_Grouped");
  TQGS_SliceStreamLock lock(*this);
  // The stream may arrive at any position, while the XML is read from 0.
  lock.Stream->SetPosition(0);
  const std::unique_ptr<TXMLFile> document = TXMLFile::CreateFromStream(lock.Stream, 0, false);
  _members.LoadFromXML(document->Root.get(), lookup);
  // Runs before Rebuild, so a throw for bad parameters ends construction before the map and box
  // are derived.
  if (loadParameters) loadParameters(document->Root.get());
  Rebuild();
}

void TQGS_SliceFile_Grouped::Rebuild() {
  std::vector<std::int32_t> keys;
  _box = TOutbox{};
  bool boxSet = false;
  for (std::int32_t i = 0; i < _members.GetCount(); ++i) {
    const TQGS_SliceFileListEntry* e = _members.GetEntry(i);
    LUM_ASSERT(e->GetLayerMap() != nullptr, "Unit_QGS_SliceFile_Grouped");
    e->GetLayerMap()->AddKeysTo(keys, nullptr);
    TOutbox box{};
    e->SliceFile()->GetOutbox(box);
    TOutbox placed{};
    e->Position.TransformOutbox(placed, box);
    if (!HasExtent(placed)) continue;
    if (boxSet) {
      ExtendOutbox(_box, placed);
    } else {
      // The first placed box is copied, not merged. Merging it with the zero box would pull in the
      // origin: a member from x 10 to 20 would give 0 to 20.
      _box = placed;
      boxSet = true;
    }
  }
  _layerMap.SetFromList(std::move(keys));
}

void TQGS_SliceFile_Grouped::LoadMemberLayer(std::int32_t member, std::int32_t groupIndex, TQGS_Slice* layer,
                                             bool compute, const TQGS_Position* position,
                                             TProgressHandler* progress, bool honourInvert) {
  const TQGS_SliceFileListEntry* e = _members.GetEntry(member);
  const std::int32_t m = e->GetLayerMap()->FindLayerIndex(_layerMap.GetLayerZ(groupIndex));
  if (m < 0) return;
  TQGS_Position placed;
  // The placement is built in a copy, because the entry's own Position serves later loads too. The
  // member's position goes in first, then the caller's.
  placed.Assign(&e->Position);
  if (position != nullptr) placed.Concatenate(position);
  if (!honourInvert || e->Invert == 0) {
    e->SliceFile()->LoadLayer(m, layer, compute, &placed, progress);
    return;
  }
  // Only this member may be reversed, and layer can already hold others, so it is loaded apart.
  // Contours and hatches are then moved separately to keep the hatches as they are.
  TQGS_Slice temporary;
  e->SliceFile()->LoadLayer(m, &temporary, compute, &placed, progress);
  temporary.CopyContoursTo(layer, true);
  layer->AddHatchesFrom(&temporary);
}

void TQGS_SliceFile_Grouped::LoadLayer(std::int32_t index, TQGS_Slice* layer, bool compute,
                                       const TQGS_Position* position, TProgressHandler* progress) {
  LUM_ASSERT(layer != nullptr, "Unit_QGS_SliceFile_Grouped");
  if (index < 0 || index >= GetLayerCount()) return;
  const std::int32_t count = _members.GetCount();
  for (std::int32_t i = 0; i < count; ++i) {
    // With four members the intervals are pushed with 25, 50, 75 and 100.
    if (progress != nullptr) progress->PushInterval(static_cast<float>(i + 1) * 100.0f / static_cast<float>(count));
    LoadMemberLayer(i, index, layer, compute, position, progress, true);
    if (progress != nullptr) progress->PopInterval();
  }
}

// Stops at the first member with content. A member without a layer at this z counts as empty, and
// so does an index out of range. Invert is not looked at, since it changes the order of points and
// not their presence.
bool TQGS_SliceFile_Grouped::IsLayerEmpty(std::int32_t index) {
  if (index < 0 || index >= GetLayerCount()) return true;
  const float z = _layerMap.GetLayerZ(index);
  for (std::int32_t i = 0; i < _members.GetCount(); ++i) {
    const TQGS_SliceFileListEntry* e = _members.GetEntry(i);
    const std::int32_t m = e->GetLayerMap()->FindLayerIndex(z);
    if (m >= 0 && !e->SliceFile()->IsLayerEmpty(m)) return false;
  }
  return true;
}

void QGS_RegisterGroupedKind() {
  TQGS_SliceFileClassRegistrator* registry = SliceFileRegistry();
  LUM_ASSERT(registry != nullptr, "Unit_QGS_SliceFile_Grouped");
  registry->RegisterClass(SliceFileClassOf<TQGS_SliceFile_Grouped>());
}
