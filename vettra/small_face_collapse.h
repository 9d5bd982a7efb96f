// SmallFaceCollapser: collapses small faces of a polygon list into single
// vertices without damaging the surface around them.
//
// Collapse(face) merges every corner of the face into its first corner,
// placed at the mean of the corners, and drops the faces that are left with
// fewer than three corners. Faces marked small that share an edge with the
// face are merged with it when that passes the tests below. A face is collapsed only when it is small in
// every direction (every corner within sqrt(area) of the mean) and when the
// merge leaves the neighbourhood sound:
//   - no face with one vertex at two corners, no directed edge twice, no
//     more boundary edges at the merged vertex than before (closed stays
//     closed), no vertex with more fans than before or left without faces;
//   - no surviving face turned over, newly small (area at most `area`) or
//     given a new edge shorter than sqrt(minEdge2);
//   - no pair of faces crossing that did not cross before (the validator's
//     triangle test with its default tolerances, on positions scaled as the
//     search scales them, so the answer does not depend on the unit).
// Otherwise nothing changes and Collapse answers false (a sliver or a
// collapse that would pinch stays where it is).
//
// Input: the corner lists of the faces (an empty list for a face that is
// absent, dead or deleted; lists with an index outside the positions or a
// repeated vertex are treated as absent) and the vertex positions. The
// caller writes the outcome back: Root(v) is the vertex that v was merged
// into (v itself when it was not), Position(v) its place, Corners(f) the
// face's corners after the merges (empty when the face died) and Touched()
// the faces whose corners changed.
//
// Cost: building is O(n log n) (a box tree over the faces); a collapse is
// proportional to the size of its neighbourhood, the faces whose boxes
// touch it and the faces changed since the tree was last built, which are
// tested from a list with their current boxes; the tree is built again
// once that list holds more than max(256, 4 sqrt(n log2 n)) faces. So a
// collapse never searches with stale, grown boxes, and a mesh of only
// small faces costs about n^1.5 per pass instead of n^2. Not thread-safe;
// one collapser per mesh.
#pragma once

#include <memory>
#include <vector>

#include "orb_math.h"

namespace Nomo {
class BVH;
}

class SmallFaceCollapser {
 public:
  SmallFaceCollapser(std::vector<std::vector<int>> faces, std::vector<Point3> positions, float area,
                     float minEdge2);
  ~SmallFaceCollapser();
  SmallFaceCollapser(const SmallFaceCollapser&) = delete;
  SmallFaceCollapser& operator=(const SmallFaceCollapser&) = delete;

  // Marks a face as small: Collapse takes the small faces that share an
  // edge with its face along when it can.
  void MarkSmall(int face);
  // True when the face is gone after the call (collapsed now or earlier).
  bool Collapse(int face);

  int Root(int vertex) const;
  const Point3& Position(int vertex) const { return _pos[static_cast<std::size_t>(vertex)]; }
  const std::vector<int>& Corners(int face) const { return _faces[static_cast<std::size_t>(face)]; }
  const std::vector<int>& Touched() const { return _touched; }
  int NumFaces() const { return static_cast<int>(_faces.size()); }

 private:
  struct Plan;
  bool MakePlan(const std::vector<int>& corners, Plan& plan) const;
  bool Sound(const Plan& plan) const;
  bool ShortEdge(const Plan& plan, int x) const;
  bool Crosses(const Plan& plan) const;
  int CountFans(int vertex, const Plan* plan) const;
  const std::vector<int>& ListOf(int face, const Plan* plan) const;
  Point3 At(int vertex, const Plan* plan) const;
  void Candidates(const Point3& lo, const Point3& hi, std::vector<int>& out) const;
  bool FaceBox(int face, Point3& lo, Point3& hi) const;
  void BuildTree();

  std::vector<std::vector<int>> _faces;
  std::vector<Point3> _pos;
  std::vector<std::vector<int>> _vertexFaces;
  std::vector<int> _parent;
  std::vector<char> _touchedFlag;
  std::vector<char> _small;
  std::vector<char> _stale;   // faces changed since the tree was built
  std::vector<int> _recent;   // the same faces, as a list
  std::vector<Point3> _boxLo, _boxHi;  // current box of every face (empty: lo > hi)
  std::size_t _rebuildAfter = 256;
  std::vector<int> _touched;
  float _area;
  float _minEdge2;
  float _unitScale = 1.0f;  // positions' scale in the crossing test
  std::unique_ptr<Nomo::BVH> _tree;
};
