// bvh: a bounding-volume tree of axis-aligned boxes over a set of items
// (typically mesh faces), searched for the item closest to a point.
//
// Build: BVH(n, minima, maxima, leaf_size) with two arrays of n float
// triples (each item's box). Top-down with a surface-area cost: nodes of
// 100 items or more are split by bisecting their box along an axis until
// 40 to 60 percent of the items lie left; smaller ones (or when no
// bisection qualifies) by the cheapest split of the items sorted along an
// axis. Nodes of at most leaf_size items stay leaves. Cost O(n log n).
//
// Search: closest_item_search(p, best, visit) walks the tree depth-first,
// nearer child first, and calls visit(item, best) for every item of every
// leaf whose box is strictly nearer than the current best squared distance;
// the visitor lowers `best` when it finds something nearer. Start `best`
// at the square of the distance limit, or infinity.
//
// Thread safety: building and freeing are single-threaded; any number of
// threads may search one tree while nobody rebuilds it.
//
// The tree knows nothing about meshes: the visitor supplies the per-item
// distance.
#pragma once

#include <memory>
#include <vector>

#include "Programming/message.h"

namespace Nomo {

class BVH {
 public:
  struct Node {
    float box_min[3] = {0, 0, 0};
    float box_max[3] = {0, 0, 0};
    int count = 0;              // 0 for an inner node
    int* items = nullptr;       // first entry of the node's run; null for an inner node
    std::unique_ptr<Node> left;
    std::unique_ptr<Node> right;
  };

  BVH() = default;
  BVH(int n, const float* minima, const float* maxima, int leaf_size);
  BVH(const BVH& other);
  BVH& operator=(const BVH& other);
  BVH(BVH&&) noexcept = default;
  BVH& operator=(BVH&&) noexcept = default;
  ~BVH();

  // Frees any tree and builds a new one over the n boxes.
  void build(int n, const float* minima, const float* maxima, int leaf_size);

  int num_nodes() const;
  const Node* root() const { return _root.get(); }
  const std::vector<int>& item_indices() const { return _items; }

  // Depth-first search; visit(int item, double& best) lowers best.
  template <typename Visit>
  void closest_item_search(const float p[3], double& best, Visit&& visit) const {
    if (_root) search_node(_root.get(), p, best, visit);
  }

  // Squared distance from p to the node's box (0 inside), in double.
  static double box_distance2(const Node& node, const float p[3]) {
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) {
      double e = 0.0;
      if (p[k] < node.box_min[k])
        e = double(node.box_min[k]) - p[k];
      else if (p[k] > node.box_max[k])
        e = double(p[k]) - node.box_max[k];
      sum += e * e;
    }
    return sum;
  }

 private:
  template <typename Visit>
  static void search_node(const Node* node, const float p[3], double& best, Visit& visit) {
    while (node != nullptr) {
      if (!node->left) {
        for (int i = 0; i < node->count; ++i) visit(node->items[i], best);
        return;
      }
      NOMO_ASSERT(node->right != 0);
      if (!node->right) return;
      const Node* l = node->left.get();
      const Node* r = node->right.get();
      double d_left = box_distance2(*l, p);
      double d_right = box_distance2(*r, p);
      if (d_left <= d_right) {
        if (d_left < best) search_node(l, p, best, visit);
        if (best > d_right)
          node = r;
        else
          return;
      } else {
        if (d_right < best) search_node(r, p, best, visit);
        if (best > d_left)
          node = l;
        else
          return;
      }
    }
  }

  std::vector<int> _items;
  std::unique_ptr<Node> _root;
};

}  // namespace Nomo
