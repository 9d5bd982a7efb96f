// Element tables of RetopologyComponentData: invalidation, growth, element
// and combined meshes, hard-edge runs and the deep clone. The analysis of
// the input (split, hard edges, areas, conversions) is in
// host_mesh_conversion.cpp.
#include "retopology_component_data.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace {

int kind_index(MeshKind kind) { return static_cast<int>(kind); }
bool valid_kind(int k) { return k >= 0 && k < kNumMeshKinds; }

// Grows a start table of n + 1 entries to k + 1, the new entries at `fill`.
void grow_start_table(Tab<int>& table, int n, int k, int fill) {
  // New entries all take `fill`, and callers pass the count of stored items, so every added
  // element starts with an empty run. With n = 2, k = 4 and fill = 5, {0, 3, 5} becomes {0, 3, 5,
  // 5, 5}.
  table.SetCount(k + 1);
  // A cleared table has lost even its leading 0, so growth from zero elements has to write it
  // again.
  if (n == 0) table[0] = 0;
  for (int i = n + 1; i <= k; ++i) table[i] = fill;
}

}  // namespace

void RetopologyComponentData::CheckNewElement(int element) const {
  // INT_MAX is refused as well because growth asks for element + 1 slots, which would overflow.
  if (element < 0 || element == INT_MAX) throw OrbSDK::Util::TabOutOfRangeException(element, _numElements);
}

RetopologyComponentData::RetopologyComponentData() = default;

// Starting at Original and going through the highest kind covers every element slot and all three
// combined meshes, so the data's owned meshes are all deleted here.
RetopologyComponentData::~RetopologyComponentData() { InvalidateAll(); }

MNMesh* RetopologyComponentData::GetCombinedMesh(MeshKind kind, bool fallback) const {
  const int k = kind_index(kind);
  if (!valid_kind(k)) return nullptr;
  for (int i = k; i >= 0; --i) {
    if (_combinedMeshes[i] != nullptr) return _combinedMeshes[i];
    if (!fallback) break;
  }
  return nullptr;
}

MNMesh* RetopologyComponentData::GetElementMesh(MeshKind kind, int element, bool fallback) const {
  const int k = kind_index(kind);
  if (!valid_kind(k)) return nullptr;
  for (int i = k; i >= 0; --i) {
    if (MNMesh* m = _elementMeshes[i][element]) return m;
    if (!fallback) break;
  }
  return nullptr;
}

double RetopologyComponentData::GetElementArea(int element) const { return _elementAreas[element]; }

Point3 RetopologyComponentData::GetElementOffset(int element) const { return _elementOffsets[element]; }

RetopologyComponentData::RepeatedFaces RetopologyComponentData::GetRepeatedFaces(int element) const {
  if (element < 0 || static_cast<std::size_t>(element) >= _repeatedFaces.size()) return {};
  return _repeatedFaces[static_cast<std::size_t>(element)];
}

bool RetopologyComponentData::IsElementOk(int element) const {
  return element >= 0 && element < _elementOk.GetSize() && _elementOk[element];
}

void RetopologyComponentData::ResetOriginalRecord(int element) {
  _elementOffsets[element] = Point3();
  // GrowElements does not extend this table, so it can be shorter than the element count; a
  // missing entry already reads as no repeats.
  if (static_cast<std::size_t>(element) < _repeatedFaces.size())
    _repeatedFaces[static_cast<std::size_t>(element)] = RepeatedFaces();
}

void RetopologyComponentData::SetElementOk(bool value, int element) {
  if (element >= 0 && element < _elementOk.GetSize()) _elementOk.Set(element, value);
}

// The status bit describes the working mesh only. Replacing a Retopology mesh, or an Original
// hidden behind a Remeshed one, leaves the bit as it was.
void RetopologyComponentData::SetOkWhenWorking(int element, const MNMesh* mesh) {
  if (mesh != nullptr && GetWorkingMesh(element) == mesh) SetElementOk(true, element);
}

void RetopologyComponentData::GetEdgeAngles(int element, const float*& angles, int& count) const {
  const int start = _edgeAngleStart[element];
  count = _edgeAngleStart[element + 1] - start;
  // The address is taken only for a non-empty run, since the start of an empty one may lie just
  // past the last stored angle.
  angles = count > 0 ? _edgeAngles.Addr(start) : nullptr;
  if (count <= 0) count = 0;
}

void RetopologyComponentData::GetRuns(int mapChannel, int element, int starts[kNumHardEdgeSources],
                                      int counts[kNumHardEdgeSources]) const {
  for (int s = 0; s < kNumHardEdgeSources; ++s) {
    starts[s] = _hardEdgeStart[s][element];
    counts[s] = std::max(0, _hardEdgeStart[s][element + 1] - starts[s]);
  }
  // The UV-seam run narrowed to one channel that the data knows.
  const int uv = static_cast<int>(HardEdgeSource::UVSeams);
  // The channel table holds `stride` entries per element, so the stride follows from its size.
  // Entries c and c + 1 bound channel c, which leaves stride - 1 channels; any other mapChannel
  // keeps the whole run.
  const int stride = _numElements > 0 ? _uvSeamChannelStart.Count() / _numElements : 0;
  if (mapChannel >= 0 && mapChannel < stride - 1) {
    const int at = element * stride + mapChannel;
    // Channel bounds count from the start of the element's own UV run and are clamped to it. If
    // that run starts at 20 with 10 edges and the bounds are 3 and 8, the result starts at 23 with
    // 5 edges.
    const int begin = std::clamp(_uvSeamChannelStart[at], 0, counts[uv]);
    const int end = std::clamp(_uvSeamChannelStart[at + 1], begin, counts[uv]);
    starts[uv] += begin;
    counts[uv] = end - begin;
  }
}

void RetopologyComponentData::GetHardEdges(const int* edges[kNumHardEdgeSources], int counts[kNumHardEdgeSources],
                                           int mapChannel, int element) const {
  int starts[kNumHardEdgeSources];
  GetRuns(mapChannel, element, starts, counts);
  for (int s = 0; s < kNumHardEdgeSources; ++s) edges[s] = counts[s] > 0 ? _hardEdgeIndices[s].Addr(starts[s]) : nullptr;
}

// Edge indices and vertex pairs share one start table per source, so both arrays must keep the
// same length and order.
void RetopologyComponentData::GetHardEdgePairs(const EdgePair* pairs[kNumHardEdgeSources],
                                               int counts[kNumHardEdgeSources], int mapChannel, int element) const {
  int starts[kNumHardEdgeSources];
  GetRuns(mapChannel, element, starts, counts);
  for (int s = 0; s < kNumHardEdgeSources; ++s)
    pairs[s] = counts[s] > 0 ? &_hardEdgePairs[s].at(static_cast<std::size_t>(starts[s])) : nullptr;
}

void RetopologyComponentData::Invalidate(MeshKind first, bool throughHighest, int combinedCount) {
  const int f = kind_index(first);
  if (!valid_kind(f)) return;
  const int affected = throughHighest ? kNumMeshKinds - f : 1;
  // For first = Remeshed through the highest kind, affected is 2. A combinedCount of 3 then
  // deletes both combined meshes, while 1 gives 0 and keeps them.
  const int combined = std::clamp(combinedCount - f, 0, affected);
  // The working meshes are recorded before anything is deleted, because the fallback lookup would
  // answer a different mesh once a slot is null.
  std::vector<MNMesh*> working(static_cast<std::size_t>(_numElements));
  for (int e = 0; e < _numElements; ++e) working[static_cast<std::size_t>(e)] = GetWorkingMesh(e);
  for (int k = f; k < f + affected; ++k) {
    for (int e = 0; e < _numElements; ++e) {
      MNMesh*& slot = _elementMeshes[k][e];
      if (slot == nullptr) continue;
      // A status set on the mesh being deleted says nothing about the one that takes its place, so
      // the bit returns to ok.
      if (slot == working[static_cast<std::size_t>(e)]) SetElementOk(true, e);
      delete slot;
      slot = nullptr;
    }
  }
  for (int k = f; k < f + combined; ++k) {
    delete _combinedMeshes[k];
    _combinedMeshes[k] = nullptr;
  }
  if (f == kind_index(MeshKind::Original)) {
    for (int e = 0; e < _numElements; ++e) _elementOffsets[e] = Point3();
    _repeatedFaces.clear();
  }
  // Empty the data when no element mesh of the other kinds is left.
  for (int k = 0; k < kNumMeshKinds; ++k) {
    // The affected kinds have just been emptied, so only the others can still hold a mesh that
    // keeps the tables alive.
    if (k >= f && k < f + affected) continue;
    for (int e = 0; e < _numElements; ++e)
      if (_elementMeshes[k][e] != nullptr) return;
  }
  ClearTables();
}

// Drops the mesh pointers without deleting them, so the element meshes must be gone before this is
// called. The combined meshes and the node are left alone.
void RetopologyComponentData::ClearTables() {
  for (auto& meshes : _elementMeshes) meshes.ZeroCount();
  _elementOffsets.ZeroCount();
  _elementAreas.ZeroCount();
  _elementOk.SetSize(0);
  _repeatedFaces.clear();
  _edgeAngleStart.ZeroCount();
  _edgeAngles.ZeroCount();
  _uvSeamChannelStart.ZeroCount();
  for (int s = 0; s < kNumHardEdgeSources; ++s) {
    _hardEdgeStart[s].ZeroCount();
    _hardEdgeIndices[s].ZeroCount();
    _hardEdgePairs[s].clear();
  }
  _numElements = 0;
}

void RetopologyComponentData::GrowElements(int count) {
  const int n = _numElements;
  if (count <= n) return;
  const int stride = n > 0 ? _uvSeamChannelStart.Count() / n : 0;
  // Both limits are tested before any table changes. The product is formed in 64 bits because it
  // can overflow when count does not: stride 101 with 30,000,000 elements needs 3,030,000,000
  // entries.
  if (count == INT_MAX || static_cast<long long>(stride) * count > INT_MAX)
    throw std::length_error("too many mesh elements");
  for (auto& meshes : _elementMeshes) meshes.SetCount(count);
  grow_start_table(_edgeAngleStart, n, count, _edgeAngles.Count());
  _elementAreas.SetCount(count);
  _elementOffsets.SetCount(count);
  for (int e = n; e < count; ++e) {
    _elementAreas[e] = 0.0;
    _elementOffsets[e] = Point3();
  }
  _elementOk.SetSize(count, 1);
  for (int e = n; e < count; ++e) _elementOk.Set(e);
  for (int s = 0; s < kNumHardEdgeSources; ++s)
    grow_start_table(_hardEdgeStart[s], n, count, _hardEdgeIndices[s].Count());
  if (n > 0) {
    // Zero bounds give a new element an empty run for each known channel. With no earlier elements
    // there is no stride to extend, so the table stays as it is.
    _uvSeamChannelStart.SetCount(stride * count);
    for (int i = stride * n; i < stride * count; ++i) _uvSeamChannelStart[i] = 0;
  }
  _numElements = count;
}

MNMesh* RetopologyComponentData::PrepareElementMesh(MeshKind kind, int element) {
  const int k = kind_index(kind);
  if (!valid_kind(k)) return nullptr;
  CheckNewElement(element);
  GrowElements(element + 1);
  MNMesh*& slot = _elementMeshes[k][element];
  // An existing mesh object is emptied and reused, so pointers to it stay valid but lose their
  // content.
  if (slot == nullptr) slot = new MNMesh;
  slot->Clear();
  if (kind == MeshKind::Original) ResetOriginalRecord(element);
  SetOkWhenWorking(element, slot);
  return slot;
}

void RetopologyComponentData::RebuildCombinedMesh(MeshKind kind, bool moveBack) {
  const int k = kind_index(kind);
  if (!valid_kind(k)) return;
  MNMesh*& combined = _combinedMeshes[k];
  if (combined == nullptr) combined = new MNMesh;
  combined->Clear();
  // Records where each element's vertices begin, plus one end entry: elements of 8 and 12 vertices
  // give {0, 8, 20}. An element without a mesh gets an empty range.
  std::vector<int> firstVertex(static_cast<std::size_t>(_numElements) + 1, 0);
  for (int e = 0; e < _numElements; ++e) {
    firstVertex[static_cast<std::size_t>(e)] = combined->numv;
    if (const MNMesh* m = GetElementMesh(kind, e, true)) *combined += *m;
  }
  firstVertex[static_cast<std::size_t>(_numElements)] = combined->numv;
  // Element coordinates are object coordinates plus the offset, so subtracting it restores them.
  // This must precede the cleanup below, which can renumber vertices and break the recorded
  // ranges.
  if (moveBack) {
    for (int e = 0; e < _numElements; ++e)
      for (int v = firstVertex[static_cast<std::size_t>(e)]; v < firstVertex[static_cast<std::size_t>(e) + 1]; ++v)
        combined->P(v) -= _elementOffsets[e];
  }
  // Starts at -2 so that the channels with negative indices are dropped too.
  for (int mp = -2; mp < combined->MNum(); ++mp) combined->M(mp)->SetFlag(MN_DEAD);
  combined->ClearSpecifiedNormals();
  combined->InvalidateGeomCache();
  combined->InvalidateTopoCache(true);
  combined->MakePolyMesh(0, true);
  combined->OrderVerts();
  combined->CollapseDeadStructs();
}

LocalModData* RetopologyComponentData::Clone() {
  auto* copy = new RetopologyComponentData;
  // The slots must exist before meshes are stored by index; the table assignments further down
  // then replace the default values that growth wrote.
  copy->GrowElements(_numElements);
  for (int k = 0; k < kNumMeshKinds; ++k) {
    if (_combinedMeshes[k] != nullptr) copy->_combinedMeshes[k] = new MNMesh(*_combinedMeshes[k]);
    // Copies only what each slot itself holds, without fallback, so that no mesh appears under a
    // second kind and each data deletes its own objects.
    for (int e = 0; e < _numElements; ++e)
      if (const MNMesh* m = _elementMeshes[k][e]) copy->_elementMeshes[k][e] = new MNMesh(*m);
  }
  copy->_uvSeamChannelStart = _uvSeamChannelStart;
  for (int s = 0; s < kNumHardEdgeSources; ++s) {
    copy->_hardEdgeIndices[s] = _hardEdgeIndices[s];
    copy->_hardEdgePairs[s] = _hardEdgePairs[s];
    copy->_hardEdgeStart[s] = _hardEdgeStart[s];
  }
  copy->_edgeAngleStart = _edgeAngleStart;
  copy->_edgeAngles = _edgeAngles;
  copy->_elementAreas = _elementAreas;
  copy->_elementOffsets = _elementOffsets;
  copy->_elementOk = _elementOk;
  copy->_repeatedFaces = _repeatedFaces;
  copy->_node = _node;
  return copy;
}
