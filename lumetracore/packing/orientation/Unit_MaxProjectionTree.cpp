/*
 * Answers repeated largest-dot-product queries over a fixed point set. The constructor takes over
 * the points and Build reorders them in place, so a node describes its points by a start and a
 * count and its children by indices into _nodes. MaxProjection then walks from node 0, the root,
 * and passes over boxes that cannot raise the best value.
 */
#include "Unit_MaxProjectionTree.h"

#include <algorithm>
#include <utility>

namespace {

// Takes the box corner farthest along D, axis by axis. With D = (1, -2, 0), Lo = (0, 0, 0) and Hi
// = (3, 4, 5) it gives 1 * 3 + -2 * 0 = 3.
float Bound(const TVector3f& Lo, const TVector3f& Hi, const TVector3f& D) {
  float r = 0.0f;
  for (int k = 0; k < 3; ++k) {
    if (D[k] > 0.0f) r += D[k] * Hi[k];
    if (D[k] < 0.0f) r += D[k] * Lo[k];
  }
  return r;
}

}  // namespace

TMaxProjectionTree::TMaxProjectionTree(std::vector<TVector3f> Points) : _points(std::move(Points)) {
  if (_points.empty()) return;
  // Only counts above 8 are split, so a split leaves at least 4 points per side (9 gives 4 and 5).
  // That bounds the nodes by about half the points, which this reserve covers.
  _nodes.reserve(4 * _points.size() / kLeafSize + 2);
  Build(0, static_cast<std::int32_t>(_points.size()));
}

std::int32_t TMaxProjectionTree::Build(std::int32_t First, std::int32_t Count) {
  TVector3f lo = _points[First], hi = _points[First];
  for (std::int32_t i = First + 1; i < First + Count; ++i)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], _points[i][k]);
      hi[k] = std::max(hi[k], _points[i][k]);
    }
  const std::int32_t index = static_cast<std::int32_t>(_nodes.size());
  _nodes.push_back(TNode{lo, hi, First, Count, -1, -1});
  if (Count <= kLeafSize) return index;

  int axis = 0;
  for (int k = 1; k < 3; ++k)
    if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
  const std::int32_t half = Count / 2;
  const auto begin = _points.begin() + First;
  // Splits by position and not by coordinate value, so the halves shrink and the recursion ends
  // even when many points coincide.
  std::nth_element(begin, begin + half, begin + Count,
                   [axis](const TVector3f& a, const TVector3f& b) { return a[axis] < b[axis]; });
  const std::int32_t left = Build(First, half);
  const std::int32_t right = Build(First + half, Count - half);
  _nodes[index].Left = left;
  _nodes[index].Right = right;
  return index;
}

float TMaxProjectionTree::MaxProjection(const TVector3f& Direction, float Start) const {
  TVector3f d = {0.0f, 0.0f, 0.0f};
  VectorNormalizedRobust3f(Direction, d);
  float best = Start;
  if (_nodes.empty()) return best;
  // Depth first, the child of the greater bound first; the depth is about
  // log2(n / kLeafSize), so a small fixed stack holds the pending children.
  std::int32_t stack[128];
  std::int32_t top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const TNode& node = _nodes[stack[--top]];
    // Tested again on leaving the stack, because best may have risen since the node was pushed.
    if (!(Bound(node.Lo, node.Hi, d) > best)) continue;
    if (node.Left < 0) {
      for (std::int32_t i = node.First; i < node.First + node.Count; ++i)
        best = std::max(best, VectorDot3f(d, _points[i]));
      continue;
    }
    std::int32_t near = node.Left, far = node.Right;
    const float boundLeft = Bound(_nodes[near].Lo, _nodes[near].Hi, d);
    const float boundRight = Bound(_nodes[far].Lo, _nodes[far].Hi, d);
    if (boundRight > boundLeft) std::swap(near, far);
    if (top + 2 > 128) {
      // Not reached for any count that fits in memory; stay exact anyway.
      for (std::int32_t i = node.First; i < node.First + node.Count; ++i)
        best = std::max(best, VectorDot3f(d, _points[i]));
      continue;
    }
    stack[top++] = far;
    stack[top++] = near;
  }
  return best;
}
