/*
 * Builds, copies and frees a tree of boxes over an array of item indices. Building starts with one
 * root over the whole array; Builder then chooses a split, reorders the node's run in place so
 * that the left part comes first, and gives both children their share of the same array. Leaves
 * therefore hold pointers into the index array instead of owning items, so that array must keep
 * its storage while the tree lives, and a copy must redirect the pointers to its own array.
 * Freeing, cloning and counting walk the tree with an explicit stack.
 */
#include "bvh.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace Nomo {

namespace {

constexpr int kBisectionMinItems = 100;
constexpr int kBisectionTries = 10;

struct Box {
  float lo[3];
  float hi[3];
};

// Leaves the box inverted, low ends above high ends, so that the first item grown into it replaces
// both; the area means something only after at least one grow.
void box_reset(Box& b) {
  for (int k = 0; k < 3; ++k) {
    b.lo[k] = 3.4e38f;
    b.hi[k] = -3.4e38f;
  }
}

double box_area(const Box& b) {
  double dx = double(b.hi[0]) - b.lo[0], dy = double(b.hi[1]) - b.lo[1], dz = double(b.hi[2]) - b.lo[2];
  return 2.0 * (dx * dy + dy * dz + dx * dz);
}

class Builder {
 public:
  Builder(const float* minima, const float* maxima, int n, int leaf_size)
      : _min(minima), _max(maxima), _leaf(leaf_size), _pre_lo(static_cast<std::size_t>(n) * 3),
        _pre_hi(static_cast<std::size_t>(n) * 3) {}

  // Node over items [first, first + count) of `base`.
  std::unique_ptr<BVH::Node> make_node(int* base, int first, int count) {
    auto node = std::make_unique<BVH::Node>();
    Box b;
    box_reset(b);
    for (int i = 0; i < count; ++i) grow(b, base[first + i]);
    // An empty run would keep the inverted box, so it gets a zero box at the origin; build reaches
    // this with n = 0.
    if (count == 0) {
      for (int k = 0; k < 3; ++k) b.lo[k] = b.hi[k] = 0.0f;
    }
    for (int k = 0; k < 3; ++k) {
      node->box_min[k] = b.lo[k];
      node->box_max[k] = b.hi[k];
    }
    node->count = count;
    node->items = base + first;
    return node;
  }

  // Splits `node` (whose run starts at `first` of `base`) down to leaves.
  void split(BVH::Node* node, int* base, int first) {
    // Recurses into the left child and loops on the right one, so only left turns deepen the call
    // stack.
    while (node != nullptr) {
      const int c = node->count;
      if (c <= _leaf) return;
      int* items = node->items;
      int k = 0;
      bool done = false;
      if (c >= kBisectionMinItems) {
        int axis;
        float s;
        if (bisection(node, items, c, axis, s)) {
          k = partition(items, c, axis, s);
          done = true;
        }
      }
      if (!done) {
        k = sorted_split(node, items, c, first);
        // No split beat keeping the run whole, so the node stays a leaf although it holds more
        // than _leaf items.
        if (k <= 0 || k >= c) return;
      }
      node->left = make_node(base, first, k);
      node->right = make_node(base, first + k, c - k);
      node->count = 0;
      node->items = nullptr;
      split(node->left.get(), base, first);
      first += k;
      node = node->right.get();
    }
  }

 private:
  void grow(Box& b, int item) const {
    for (int k = 0; k < 3; ++k) {
      b.lo[k] = std::min(b.lo[k], _min[item * 3 + k]);
      b.hi[k] = std::max(b.hi[k], _max[item * 3 + k]);
    }
  }

  bool bisection(const BVH::Node* node, const int* items, int c, int& best_axis, float& best_s) const {
    double best_cost = 1e30;
    best_axis = -1;
    for (int axis = 0; axis < 3; ++axis) {
      float lo = node->box_min[axis], hi = node->box_max[axis];
      for (int attempt = 0; attempt < kBisectionTries; ++attempt) {
        // With a box from 0 to 8 and 70 of 100 items ending at or below s = 4, the ratio 0.7 moves
        // hi to 4 and the next try uses s = 2. An axis that finds no balance within
        // kBisectionTries offers no candidate.
        float s = (lo + hi) / 2;
        // Count first: the boxes are needed only when the split is balanced enough.
        int left = 0;
        for (int i = 0; i < c; ++i) left += _max[items[i] * 3 + axis] <= s ? 1 : 0;
        double ratio = double(left) / c;
        if (ratio < 0.4) {
          lo = s;
          continue;
        }
        if (ratio > 0.6) {
          hi = s;
          continue;
        }
        Box bl, br;
        box_reset(bl);
        box_reset(br);
        for (int i = 0; i < c; ++i) {
          const int item = items[i];
          if (_max[item * 3 + axis] <= s)
            grow(bl, item);
          else
            grow(br, item);
        }
        if (left > 0 && left < c) {
          // The cost is compared between axes only, unlike in sorted_split, which also demands a
          // gain over not splitting.
          double cost = left * box_area(bl) + (c - left) * box_area(br);
          if (cost < best_cost) {
            best_cost = cost;
            best_axis = axis;
            best_s = s;
          }
        }
        break;
      }
    }
    return best_axis >= 0;
  }

  // Applies the same test as the count in bisection, so the result equals the left count found
  // there and neither child is empty. The order within each side is not kept.
  int partition(int* items, int c, int axis, float s) const {
    int i = 0, j = c - 1;
    while (true) {
      while (i <= j && _max[items[i] * 3 + axis] <= s) ++i;
      while (i <= j && !(_max[items[j] * 3 + axis] <= s)) --j;
      if (i >= j) break;
      std::swap(items[i], items[j]);
      ++i;
      --j;
    }
    return i;
  }

  // Candidates 0 to 5 pair an axis with a box end: 3, for instance, is axis 1 by maximum. Equal
  // keys fall back to the item index, so sorting again by the same candidate restores the exact
  // order in which its split position was measured.
  void sort_items(int* items, int c, int candidate) const {
    const int axis = candidate / 2;
    const float* key = (candidate % 2 == 0) ? _min : _max;
    std::sort(items, items + c, [&](int a, int b) {
      float ka = key[a * 3 + axis], kb = key[b * 3 + axis];
      return ka < kb || (ka == kb && a < b);
    });
  }

  // Cheapest split position over the six sorted candidates; c means none.
  int sorted_split(const BVH::Node* node, int* items, int c, int first) {
    Box whole;
    for (int k = 0; k < 3; ++k) {
      whole.lo[k] = node->box_min[k];
      whole.hi[k] = node->box_max[k];
    }
    // A split must cost less than this. Ten identical boxes of area 6 give 60 here and 6k + 6(10 -
    // k) = 60 for every k, so they are not split.
    const double no_split = c * box_area(whole);
    double best_cost = no_split;
    int best_candidate = -1, best_k = c;
    float* pre_lo = _pre_lo.data() + static_cast<std::size_t>(first) * 3;
    float* pre_hi = _pre_hi.data() + static_cast<std::size_t>(first) * 3;
    for (int candidate = 0; candidate < 6; ++candidate) {
      sort_items(items, c, candidate);
      Box b;
      box_reset(b);
      for (int i = 0; i < c; ++i) {
        grow(b, items[i]);
        for (int k = 0; k < 3; ++k) {
          pre_lo[i * 3 + k] = b.lo[k];
          pre_hi[i * 3 + k] = b.hi[k];
        }
      }
      double cand_cost = no_split;
      int cand_k = c;
      Box suffix;
      box_reset(suffix);
      // Going downwards lets the suffix box grow by one item per step, while the box of items 0 to
      // k - 1 is read from the prefix table.
      for (int k = c - 1; k >= 1; --k) {
        grow(suffix, items[k]);
        Box prefix;
        for (int a = 0; a < 3; ++a) {
          prefix.lo[a] = pre_lo[(k - 1) * 3 + a];
          prefix.hi[a] = pre_hi[(k - 1) * 3 + a];
        }
        double cost = k * box_area(prefix) + (c - k) * box_area(suffix);
        if (cost < cand_cost) {
          cand_cost = cost;
          cand_k = k;
        }
      }
      if (cand_cost < best_cost) {
        best_cost = cand_cost;
        best_candidate = candidate;
        best_k = cand_k;
      }
    }
    if (best_candidate < 0 || best_k <= 0 || best_k >= c) return c;
    // The run is still in the order of candidate 5, the last one tried; any other winner must be
    // sorted again before best_k fits the items.
    if (best_candidate != 5) sort_items(items, c, best_candidate);
    return best_k;
  }

  const float* _min;
  const float* _max;
  int _leaf;
  // Prefix boxes for sorted_split, three floats per item. A run starting at first uses the slots
  // from first * 3 on, which fits because no run reaches past n.
  std::vector<float> _pre_lo;
  std::vector<float> _pre_hi;
};

// Frees a subtree without recursion, so that deep trees cannot exhaust the stack.
void free_tree(std::unique_ptr<BVH::Node> root) {
  std::vector<std::unique_ptr<BVH::Node>> stack;
  if (root) stack.push_back(std::move(root));
  while (!stack.empty()) {
    std::unique_ptr<BVH::Node> node = std::move(stack.back());
    stack.pop_back();
    // With its children taken out first, the node dies with null links and its destructor has
    // nothing to recurse into.
    if (node->left) stack.push_back(std::move(node->left));
    if (node->right) stack.push_back(std::move(node->right));
  }
}

std::unique_ptr<BVH::Node> clone(const BVH::Node* src, const int* old_base, int* new_base) {
  auto root = std::make_unique<BVH::Node>();
  std::vector<std::pair<const BVH::Node*, BVH::Node*>> stack{{src, root.get()}};
  while (!stack.empty()) {
    auto [from, to] = stack.back();
    stack.pop_back();
    std::copy(from->box_min, from->box_min + 3, to->box_min);
    std::copy(from->box_max, from->box_max + 3, to->box_max);
    to->count = from->count;
    // Keeps the offset and swaps the base: a run starting 12 entries into the old array starts 12
    // entries into the new one.
    to->items = from->items ? new_base + (from->items - old_base) : nullptr;
    if (from->left) {
      to->left = std::make_unique<BVH::Node>();
      stack.push_back({from->left.get(), to->left.get()});
    }
    if (from->right) {
      to->right = std::make_unique<BVH::Node>();
      stack.push_back({from->right.get(), to->right.get()});
    }
  }
  return root;
}

}  // namespace

BVH::BVH(int n, const float* minima, const float* maxima, int leaf_size) { build(n, minima, maxima, leaf_size); }

BVH::BVH(const BVH& other) : _items(other._items) {
  if (other._root) _root = clone(other._root.get(), other._items.data(), _items.data());
}

BVH& BVH::operator=(const BVH& other) {
  if (this != &other) {
    // The copy is complete before the old tree is touched, so a failed allocation leaves this
    // object as it was. Moving the vector hands over its storage, which keeps the item pointers of
    // the copied nodes valid.
    BVH copy(other);
    *this = std::move(copy);
  }
  return *this;
}

BVH::~BVH() { free_tree(std::move(_root)); }

void BVH::build(int n, const float* minima, const float* maxima, int leaf_size) {
  // The old nodes point into _items, so they go before the resize can move or shrink it.
  free_tree(std::move(_root));
  if (n < 0) n = 0;
  _items.resize(static_cast<std::size_t>(n));
  std::iota(_items.begin(), _items.end(), 0);
  // The builder only borrows minima and maxima, so the caller may release them once build returns.
  Builder builder(minima, maxima, n, leaf_size < 1 ? 1 : leaf_size);
  _root = builder.make_node(_items.data(), 0, n);
  builder.split(_root.get(), _items.data(), 0);
}

// An unbuilt tree has 0 nodes, while one built over no items has 1, its empty root.
int BVH::num_nodes() const {
  if (!_root) return 0;
  int count = 0;
  std::vector<const Node*> stack{_root.get()};
  while (!stack.empty()) {
    const Node* node = stack.back();
    stack.pop_back();
    ++count;
    if (node->left) stack.push_back(node->left.get());
    if (node->right) stack.push_back(node->right.get());
  }
  return count;
}

}  // namespace Nomo
