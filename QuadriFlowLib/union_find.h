// Union-finds of the QuadriFlow quad construction.
//
// MergeSets: plain disjoint sets over 0..n-1 with union by size (on equal
// sizes the first argument's root stays root) and full path compression;
// `compact` numbers the roots 0..k-1 in increasing element order.
// OrientedUnionFind: disjoint sets of triangles where every node also keeps
// its quarter-turn rotation (0..3) relative to its root.
// Both: O(alpha(n)) per operation amortised; indices outside 0..n-1 are a
// programming error (asserted). Not thread-safe.
#pragma once

#include <cassert>
#include <vector>

namespace qflow {

struct MergeSets {
  int group_count = 0;
  std::vector<int> parent;
  std::vector<int> group_of;
  std::vector<int> group_root;
  std::vector<int> set_size;

  explicit MergeSets(int n) : parent(n), group_of(n, 0), set_size(n, 1) {
    for (int i = 0; i < n; ++i) parent[i] = i;
  }

  int find(int i) {
    assert(i >= 0 && i < static_cast<int>(parent.size()));
    int root = i;
    while (parent[root] != root) root = parent[root];
    while (parent[i] != root) {
      const int up = parent[i];
      parent[i] = root;
      i = up;
    }
    return root;
  }

  void merge(int a, int b) {
    const int ra = find(a), rb = find(b);
    if (ra == rb) return;
    if (set_size[ra] < set_size[rb]) {
      set_size[rb] += set_size[ra];
      parent[ra] = rb;
    } else {
      set_size[ra] += set_size[rb];
      parent[rb] = ra;
    }
  }

  void compact() {
    const int n = static_cast<int>(parent.size());
    group_count = 0;
    group_root.clear();
    std::vector<int> index(n, -1);
    for (int i = 0; i < n; ++i)
      if (parent[i] == i) {
        index[i] = group_count++;
        group_root.push_back(i);
      }
    for (int i = 0; i < n; ++i) group_of[i] = index[find(i)];
  }
};

class OrientedUnionFind {
 public:
  explicit OrientedUnionFind(int n) : parent_(n), rotation_(n, 0), size_(n, 1) {
    for (int i = 0; i < n; ++i) parent_[i] = i;
  }

  // Root of x; the path is re-linked to the root with rotations to it.
  int Find(int x) {
    assert(x >= 0 && x < static_cast<int>(parent_.size()));
    std::vector<int>& path = path_;
    path.clear();
    while (parent_[x] != x) {
      path.push_back(x);
      x = parent_[x];
    }
    // Nearest to the root first: its parent's rotation is already final.
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      const int up = parent_[*it];
      if (up != x) rotation_[*it] = (rotation_[*it] + rotation_[up]) % 4;
      parent_[*it] = x;
    }
    return x;
  }

  // Rotation of x relative to its root.
  int Rotation(int x) const {
    int r = 0;
    while (parent_[x] != x) {
      r = (r + rotation_[x]) % 4;
      x = parent_[x];
    }
    return r;
  }

  void Merge(int a, int b, int ra, int rb) {
    const int A = Find(a), B = Find(b);
    if (A == B) return;
    const int fa = Rotation(a), fb = Rotation(b);
    if (size_[B] < size_[A]) {
      parent_[B] = A;
      size_[A] += size_[B];
      rotation_[B] = (rb + fa - fb - ra + 8) % 4;
    } else {
      parent_[A] = B;
      size_[B] += size_[A];
      rotation_[A] = (ra + fb - fa - rb + 8) % 4;
    }
  }

 private:
  std::vector<int> parent_, rotation_, size_;
  std::vector<int> path_;  // Find's path, kept to save its allocation
};

}  // namespace qflow
