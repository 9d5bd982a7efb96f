// RetopologyComponentData: the retopology modifier's local data of one
// node. It holds the node's input split into connected mesh elements, per
// element three kinds of host mesh (the input element, a remeshed element,
// the retopology result) in element coordinates (object coordinates plus
// the element's offset, which centres it), their joined forms in object
// coordinates, the element areas and status bits, the angle at every edge
// and the hard-edge candidates of seven sources per element.
//
// Every element operation requires an element below NumElements(), except
// PrepareElementMesh and SetElementMesh, which first grow the slots. A bad
// index raises OrbSDK::Util::TabOutOfRangeException; a missing mesh is
// never an error: accessors answer null or empty runs.
//
// The meshes are owned and deleted with the data; a clone shares nothing.
// Thread safety: main thread only.
#pragma once

#include <utility>
#include <vector>

#include <orb_bitarray.h>
#include <orb_math.h>
#include <orb_mnmesh.h>
#include <orb_objects.h>
#include <orb_tab.h>

namespace Nomo {
class MeshTopology;
}

// The kinds of mesh kept per element; also the values of displayedMeshType.
enum class MeshKind : int { Original = 0, Remeshed = 1, Retopology = 2 };
constexpr int kNumMeshKinds = 3;

// The sources of hard-edge candidates, in the order of every per-source table.
enum class HardEdgeSource : int {
  SmoothingGroups = 0,
  MaterialID = 1,
  UVSeams = 2,
  BooleanSeams = 3,
  SpecifiedNormals = 4,
  Selection = 5,
  SpecifiedAngle = 6,
};
constexpr int kNumHardEdgeSources = 7;

using EdgePair = std::pair<int, int>;

class RetopologyComponentData : public LocalModData {
 public:
  RetopologyComponentData();
  ~RetopologyComponentData() override;
  RetopologyComponentData(const RetopologyComponentData&) = delete;
  RetopologyComponentData& operator=(const RetopologyComponentData&) = delete;
  // A deep copy; its node still names this data's node.
  LocalModData* Clone() override;

  INode* GetNode() const { return _node; }
  void SetNode(INode* node) { _node = node; }
  int NumElements() const { return _numElements; }

  // The mesh of a kind; with fallback the next lower kind that exists
  // (Retopology, then Remeshed, then Original), or null.
  MNMesh* GetCombinedMesh(MeshKind kind, bool fallback) const;
  MNMesh* GetElementMesh(MeshKind kind, int element, bool fallback) const;
  // The mesh that the editors are fed and the hard edges are computed on.
  MNMesh* GetWorkingMesh(int element) const { return GetElementMesh(MeshKind::Remeshed, element, true); }

  // World-space area, in double: the square of a length in a very small or
  // very large unit is not a normal float.
  double GetElementArea(int element) const;
  Point3 GetElementOffset(int element) const;
  // Elements outside the bit array read false and ignore writes.
  bool IsElementOk(int element) const;
  void SetElementOk(bool value, int element);

  // The element's run of edge angles (radians, per edge of its working
  // mesh); null and 0 when empty.
  void GetEdgeAngles(int element, const float*& angles, int& count) const;
  // Per source the element's run of hard edges (edge indices of its working
  // mesh, or their vertex pairs, smaller first); null and 0 when empty. The
  // UV-seam run is narrowed to mapChannel when the element data knows that
  // channel, else it holds the seams of all channels.
  void GetHardEdges(const int* edges[kNumHardEdgeSources], int counts[kNumHardEdgeSources], int mapChannel,
                    int element) const;
  void GetHardEdgePairs(const EdgePair* pairs[kNumHardEdgeSources], int counts[kNumHardEdgeSources], int mapChannel,
                        int element) const;

  // Deletes element meshes of kind `first` (through Retopology when
  // `throughHighest`) and the combined meshes of the kinds from `first` below
  // `combinedCount`; empties the data when no other element mesh is left.
  void Invalidate(MeshKind first, bool throughHighest, int combinedCount);
  void InvalidateAll() { Invalidate(MeshKind::Original, true, kNumMeshKinds); }
  // Grows every per-element table to `count` elements (never shrinks).
  void GrowElements(int count);
  // Gives the element slot an empty mesh of the kind (used by loading).
  MNMesh* PrepareElementMesh(MeshKind kind, int element);
  // Stores a toolkit mesh as the element's mesh of the kind (inactive
  // vertices and empty faces dropped); with dropHigher the element's meshes
  // of the higher kinds go.
  void SetElementMesh(const Nomo::MeshTopology& mesh, MeshKind kind, int element, bool dropHigher);
  // Joins the element meshes of a kind (with fallback) into its combined
  // mesh, without map channels or specified normals; with moveBack in
  // object coordinates.
  void RebuildCombinedMesh(MeshKind kind, bool moveBack);

  // Replaces the original element meshes and the combined original mesh by
  // the prepared input, split into connected pieces (faces sharing an edge)
  // and centred on their bounding boxes. An input without faces is one
  // element. A face with the same corners as an earlier one (in either
  // order) does not change the surface: the element meshes leave it out
  // (see GetRepeatedFaces); the combined original keeps it.
  void SplitInput(const MNMesh& input, bool split, bool centre);
  // Faces the last SplitInput left out of an element as repeats: how many,
  // and the first of them with the earlier face it repeats (face indices of
  // the input). None for an element out of range or after loading.
  struct RepeatedFaces {
    int count = 0;
    int face = -1;
    int repeats = -1;
  };
  RepeatedFaces GetRepeatedFaces(int element) const;
  // Rebuilds the edge angles and all seven hard-edge sources of every
  // element. `seams` (may be null) gives the points of Boolean seams in
  // object coordinates; `degrees` is the angle of the SpecifiedAngle source.
  void ExtractHardEdges(const LinearShape* seams, float degrees);
  // Rebuilds the SpecifiedAngle source: edges bent more than `degrees`
  // (clamped to 0..180).
  void ComputeAngleHardEdges(float degrees);
  // World-space area of each element's original mesh under `tm`.
  void ComputeElementAreas(const Matrix3& tm);

 private:
  void ClearTables();
  // Refuses an element index that no table can reach (negative, INT_MAX).
  void CheckNewElement(int element) const;
  void SetOkWhenWorking(int element, const MNMesh* mesh);
  // A new original element mesh: no offset, no faces left out.
  void ResetOriginalRecord(int element);
  void GetRuns(int mapChannel, int element, int starts[kNumHardEdgeSources], int counts[kNumHardEdgeSources]) const;
  Tab<MNMesh*>& Meshes(MeshKind kind) { return _elementMeshes[static_cast<int>(kind)]; }

  int _numElements = 0;
  Tab<int> _hardEdgeStart[kNumHardEdgeSources];
  Tab<int> _hardEdgeIndices[kNumHardEdgeSources];
  std::vector<EdgePair> _hardEdgePairs[kNumHardEdgeSources];
  Tab<int> _uvSeamChannelStart;
  Tab<int> _edgeAngleStart;
  Tab<float> _edgeAngles;
  Tab<double> _elementAreas;
  Tab<Point3> _elementOffsets;
  BitArray _elementOk;
  std::vector<RepeatedFaces> _repeatedFaces;
  MNMesh* _combinedMeshes[kNumMeshKinds] = {nullptr, nullptr, nullptr};
  Tab<MNMesh*> _elementMeshes[kNumMeshKinds];
  INode* _node = nullptr;
};

// The element feed of the editors: every vertex of `mesh` in order at its
// position, every face not flagged dead, without normals, uvs or groups.
Nomo::MeshTopology ElementMeshToTopology(const MNMesh& mesh);
