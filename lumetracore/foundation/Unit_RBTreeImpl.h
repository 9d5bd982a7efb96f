// TRBTree: the generic red-black tree behind every ordered map and set of the
// mesh library. An instance fixes the record (key fields, then values), the
// compare callback and the node heap class. Nodes come from a TElementHeap
// (own or shared between trees), records sit inline in the nodes, and a node
// keeps its address from insertion until its own removal (deletion relinks
// nodes, never copies records).
// Input: compare callbacks return <0, 0, >0; equal keys are never stored twice.
// Cost: insert, find, remove O(log n) with one compare per level; Next
// amortised O(1); Clear O(1) on an owned heap for trivially destructible records.
// Thread safety: none; a tree, its heap and every tree sharing that heap are
// used by one thread at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "Unit_Assert.h"
#include "Unit_ElementHeapImpl.h"
#include "Unit_Object.h"

// Black is zero, so memory blanked with memset reads as a black node.
enum TNodeColor : std::uint8_t { ncBlack = 0, ncRed = 1 };

template <class TRecord>
struct TRBTreeNode {
  TRBTreeNode* Left;
  TRBTreeNode* Right;
  TRBTreeNode* Parent;
  TNodeColor Color;
  // The union keeps the compiler from constructing or destroying Data. The tree does both by hand,
  // since nodes come from the heap as raw memory and the Sentinel never holds a record.
  union {
    TRecord Data;
  };
  TRBTreeNode() {}
  ~TRBTreeNode() {}
};

namespace rbtree_detail {
constexpr const char* kModule = "Unit_RBTreeImpl";
}

// The key order of an instance, known at compile time so that the tree's own
// compare is inlined (it is still installed as the Compare callback).
template <auto CompareFn>
struct TStaticCompare {
  template <class... A>
  static std::int32_t Call(A... a) {
    return CompareFn(a...);
  }
  // InsertRecord and FindNodeWith compare the given callback with this pointer to decide whether
  // the inlined compare may be used.
  static constexpr auto Pointer = CompareFn;
};

// Missing children point to the tree's own Sentinel, while a missing parent is null. The usual
// red-black rules hold between calls: the root is black, a red node has no red child, and each
// path down to the Sentinel passes equally many black nodes.
template <class TRecord, class THeap = TTypedElementHeap<TRBTreeNode<TRecord>>, class TKeyOrder = void>
class TRBTree : public TObject {
 public:
  using TNode = TRBTreeNode<TRecord>;
  using TNodePtr = TNode*;
  using TRecordCompare = std::int32_t (*)(void* context, const TRecord* a, const TRecord* b);
  using TNodeCompare = std::int32_t (*)(void* context, const TNode* a, const TNode* b);

  // Equals &Sentinel, not null, when the tree is empty.
  TNodePtr Root;
  TNode Sentinel;
  std::int32_t Count = 0;
  TRecordCompare Compare;
  // Falls back to this tree when the creator passes no context.
  void* CompareContext;
  bool SharedHeap;
  TElementHeap* NodeHeap;

  // Compare is called with Context first; NodeHeap null creates an owned heap.
  TRBTree(TRecordCompare compare, TElementHeap* nodeHeap, void* context = nullptr)
      : Compare(compare), CompareContext(context ? context : this), SharedHeap(nodeHeap != nullptr) {
    // The Sentinel is black and its own child, so the fixups can read the colour of a missing
    // uncle, sibling or nephew without a test.
    std::memset(static_cast<void*>(&Sentinel), 0, sizeof(Sentinel));
    Sentinel.Left = Sentinel.Right = &Sentinel;
    Sentinel.Parent = nullptr;
    Sentinel.Color = ncBlack;
    Root = &Sentinel;
    NodeHeap = nodeHeap ? nodeHeap : new THeap();
  }
  // Root and the nodes hold the address of this object's Sentinel, so a copied tree would point
  // into the original.
  TRBTree(const TRBTree&) = delete;
  TRBTree& operator=(const TRBTree&) = delete;

  ~TRBTree() override {
    // Records go first, because the walk over them needs the nodes' links.
    DestroyRecords();
    ClearNodes();
    if (!SharedHeap) delete NodeHeap;
  }

  // Copies Src into the raw Data of a node taken from the heap.
  virtual void CopyRecord(TRecord* dest, const TRecord* src) { new (dest) TRecord(*src); }

  // Returns false for an equal key and leaves the stored record as it was.
  virtual bool Add(const TRecord& rec) {
    TNodePtr n;
    return InsertRecord(rec, Compare, n);
  }
  virtual bool AddGetNode(const TRecord& rec, TNodePtr& node) { return InsertRecord(rec, Compare, node); }
  // fn must agree with the order in which the stored records were placed, or the descent takes
  // wrong turns and can miss an equal key.
  virtual bool AddWith(const TRecord& rec, TRecordCompare fn) {
    TNodePtr n;
    return InsertRecord(rec, fn, n);
  }
  virtual bool InsertRecord(const TRecord& rec, TRecordCompare fn, TNodePtr& node) {
    if constexpr (!std::is_void_v<TKeyOrder>) {
      // When fn is the compile-time order, a lambda replaces the pointer so that the compare can
      // be inlined; the result is the same.
      if (fn == TKeyOrder::Pointer) return InsertImpl(rec, [](void* c, const TRecord* a, const TRecord* b) {
          return TKeyOrder::Call(c, a, b);
        }, node);
    }
    return InsertImpl(rec, fn, node);
  }
  virtual bool AddWithNodeCompare(const TRecord& rec, TNodeCompare fn) {
    TNodePtr n;
    return InsertRecordNodeCompare(rec, fn, n);
  }
  // The callback compares nodes, so the new node must be allocated and filled before the search.
  // On a duplicate it is given back and node becomes null, whereas InsertRecord returns the stored
  // node.
  virtual bool InsertRecordNodeCompare(const TRecord& rec, TNodeCompare fn, TNodePtr& node) {
    TNodePtr z = static_cast<TNodePtr>(NodeHeap->AllocElement());
    z->Left = z->Right = &Sentinel;
    z->Parent = nullptr;
    z->Color = ncRed;
    CopyRecord(&z->Data, &rec);
    TNodePtr parent = nullptr;
    TNodePtr x = Root;
    std::int32_t c = 0;
    while (x != &Sentinel) {
      parent = x;
      c = fn(CompareContext, z, x);
      if (c == 0) {
        if constexpr (!std::is_trivially_destructible_v<TRecord>) z->Data.~TRecord();
        NodeHeap->FreeElement(z);
        node = nullptr;
        return false;
      }
      x = c < 0 ? x->Left : x->Right;
    }
    Link(z, parent, c);
    node = z;
    return true;
  }
  virtual TNodePtr FindNode(const TRecord& rec) { return FindNodeWith(rec, Compare); }
  virtual TNodePtr FindNodeWith(const TRecord& rec, TRecordCompare fn) {
    if constexpr (!std::is_void_v<TKeyOrder>) {
      if (fn == TKeyOrder::Pointer) return FindImpl(rec, [](void* c, const TRecord* a, const TRecord* b) {
          return TKeyOrder::Call(c, a, b);
        });
    }
    return FindImpl(rec, fn);
  }
  virtual TNodePtr FindNodeWithNodeCompare(const TRecord& rec, TNodeCompare fn) {
    TNode probe;
    probe.Left = probe.Right = probe.Parent = nullptr;
    probe.Color = ncBlack;
    // The probe is a stack node that is never linked; its record is built here and destroyed by
    // hand below because of the union.
    new (&probe.Data) TRecord(rec);
    TNodePtr x = Root;
    TNodePtr found = nullptr;
    while (x != &Sentinel) {
      std::int32_t c = fn(CompareContext, &probe, x);
      if (c == 0) {
        found = x;
        break;
      }
      x = c < 0 ? x->Left : x->Right;
    }
    probe.Data.~TRecord();
    return found;
  }
  virtual bool Remove(const TRecord& rec) { return RemoveWith(rec, Compare); }
  virtual bool RemoveWith(const TRecord& rec, TRecordCompare fn) {
    TNodePtr n = FindNodeWith(rec, fn);
    if (!n) return false;
    DeleteNode(n);
    return true;
  }
  virtual bool RemoveWithNodeCompare(const TRecord& rec, TNodeCompare fn) {
    TNodePtr n = FindNodeWithNodeCompare(rec, fn);
    if (!n) return false;
    DeleteNode(n);
    return true;
  }
  virtual void DeleteNode(TNodePtr z) {
    if (z == nullptr || z == &Sentinel) return;
    if constexpr (!std::is_trivially_destructible_v<TRecord>) z->Data.~TRecord();
    // y is the node that leaves its position: z itself if it lacks a child, otherwise z's
    // successor, which has no left child. So y has at most one child, x, which may be the
    // Sentinel.
    TNodePtr y = (z->Left == &Sentinel || z->Right == &Sentinel) ? z : Leftmost(z->Right);
    TNodePtr x = y->Left != &Sentinel ? y->Left : y->Right;
    // Done even when x is the Sentinel: DeleteFixup climbs from x through Parent.
    x->Parent = y->Parent;
    ReplaceChild(y, x);
    // Saved now, because y takes over z's colour below, and the black count changes where y left,
    // not where z was.
    TNodeColor removedColor = y->Color;
    if (y != z) {
      // y takes z's place: relink, never copy records.
      y->Parent = z->Parent;
      ReplaceChild(z, y);
      y->Left = z->Left;
      y->Right = z->Right;
      y->Color = z->Color;
      if (y->Left != &Sentinel) y->Left->Parent = y;
      if (y->Right != &Sentinel) y->Right->Parent = y;
      // Needed when y was z's direct right child and x is the Sentinel, which the two tests above
      // skip. Deleting 2 from a black 2 with red children 1 and 3 makes 3 the black root, and the
      // Sentinel's parent moves from 2 to 3.
      if (x->Parent == z) x->Parent = y;
    }
    // Losing a red node changes no black count, so only a black one needs repair.
    if (removedColor == ncBlack) DeleteFixup(x);
    // Drops the temporary link left by the deletion.
    Sentinel.Parent = nullptr;
    std::memset(static_cast<void*>(z), 0, sizeof(TNode));
    NodeHeap->FreeElement(z);
    --Count;
  }
  virtual void Clear() {
    DestroyRecords();
    ClearNodes();
  }

  TNodePtr First() const {
    if (Root == &Sentinel) return nullptr;
    return Leftmost(Root);
  }
  TNodePtr Last() const {
    if (Root == &Sentinel) return nullptr;
    TNodePtr n = Root;
    while (n->Right != &Sentinel) n = n->Right;
    return n;
  }
  // With a right subtree, the successor is its leftmost node. Otherwise the climb ends at the
  // first ancestor reached from its left side. In the tree 2 with children 1 and 3, Next(1) is 2
  // and Next(3) climbs past the root to null.
  TNodePtr Next(TNodePtr n) const {
    LUM_ASSERT(n != nullptr, rbtree_detail::kModule);
    if (n->Right != &Sentinel) return Leftmost(n->Right);
    TNodePtr p = n->Parent;
    while (p && n == p->Right) {
      n = p;
      p = p->Parent;
    }
    return p;
  }
  TNodePtr Prev(TNodePtr n) const {
    LUM_ASSERT(n != nullptr, rbtree_detail::kModule);
    if (n->Left != &Sentinel) {
      n = n->Left;
      while (n->Right != &Sentinel) n = n->Right;
      return n;
    }
    TNodePtr p = n->Parent;
    while (p && n == p->Left) {
      n = p;
      p = p->Parent;
    }
    return p;
  }
  void MoveNext(TNodePtr& n) const { n = Next(n); }
  void MovePrev(TNodePtr& n) const { n = Prev(n); }

  bool ExtractFirst(TRecord& rec) {
    TNodePtr n = First();
    if (!n) return false;
    // Copied out first, since DeleteNode destroys the record and blanks the node.
    rec = n->Data;
    DeleteNode(n);
    return true;
  }

 protected:
  TNodePtr Leftmost(TNodePtr n) const {
    while (n->Left != &Sentinel) n = n->Left;
    return n;
  }

 private:
  template <class F>
  bool InsertImpl(const TRecord& rec, F fn, TNodePtr& node) {
    TNodePtr parent = nullptr;
    TNodePtr x = Root;
    std::int32_t c = 0;
    while (x != &Sentinel) {
      parent = x;
      c = fn(CompareContext, &rec, &x->Data);
      if (c == 0) {
        node = x;
        return false;
      }
      x = c < 0 ? x->Left : x->Right;
    }
    // Allocated only after the search, so a duplicate costs no node and leaves the heap alone.
    TNodePtr z = static_cast<TNodePtr>(NodeHeap->AllocElement());
    z->Left = z->Right = &Sentinel;
    // A red leaf keeps all black counts equal; at worst it sits under a red parent, which
    // InsertFixup repairs.
    z->Color = ncRed;
    try {
      CopyRecord(&z->Data, &rec);
    } catch (...) {
      // Nothing is linked yet, so returning the node is enough to leave the tree unchanged when
      // the copy throws.
      NodeHeap->FreeElement(z);
      throw;
    }
    Link(z, parent, c);
    node = z;
    return true;
  }

  template <class F>
  TNodePtr FindImpl(const TRecord& rec, F fn) const {
    TNodePtr x = Root;
    while (x != &Sentinel) {
      std::int32_t c = fn(CompareContext, &rec, &x->Data);
      if (c == 0) return x;
      x = c < 0 ? x->Left : x->Right;
    }
    return nullptr;
  }

  void Link(TNodePtr z, TNodePtr parent, std::int32_t lastCompare) {
    // parent is null only for an empty tree; otherwise lastCompare is the nonzero result against
    // parent and picks the side.
    z->Parent = parent;
    if (!parent)
      Root = z;
    else if (lastCompare > 0)
      parent->Right = z;
    else
      parent->Left = z;
    ++Count;
    InsertFixup(z);
  }

  // Puts n in old's place under old's parent (or as Root).
  void ReplaceChild(TNodePtr old, TNodePtr n) {
    TNodePtr p = old->Parent;
    if (!p) {
      Root = n;
    } else if (p->Left == old) {
      p->Left = n;
    } else {
      LUM_ASSERT(p->Right == old, rbtree_detail::kModule);
      p->Right = n;
    }
  }

  void RotateLeft(TNodePtr x) {
    TNodePtr y = x->Right;
    x->Right = y->Left;
    // The Sentinel is skipped because its Parent may be in use by a running DeleteFixup.
    if (y->Left != &Sentinel) y->Left->Parent = x;
    y->Parent = x->Parent;
    if (!x->Parent)
      Root = y;
    else if (x == x->Parent->Left)
      x->Parent->Left = y;
    else
      x->Parent->Right = y;
    y->Left = x;
    x->Parent = y;
  }

  void RotateRight(TNodePtr x) {
    TNodePtr y = x->Left;
    x->Left = y->Right;
    if (y->Right != &Sentinel) y->Right->Parent = x;
    y->Parent = x->Parent;
    if (!x->Parent)
      Root = y;
    else if (x == x->Parent->Right)
      x->Parent->Right = y;
    else
      x->Parent->Left = y;
    y->Right = x;
    x->Parent = y;
  }

  void InsertFixup(TNodePtr x) {
    // x is red, and a red parent is the only rule that can be broken. Such a parent is not the
    // root, which is black, so the grandparent exists.
    while (x != Root && x->Parent->Color == ncRed) {
      TNodePtr p = x->Parent;
      TNodePtr g = p->Parent;
      LUM_ASSERT(g != nullptr, rbtree_detail::kModule);
      if (p == g->Left) {
        TNodePtr u = g->Right;
        // With a red uncle, recolouring passes one black level down from g, and the conflict may
        // reappear two levels higher.
        if (u->Color == ncRed) {
          p->Color = ncBlack;
          u->Color = ncBlack;
          g->Color = ncRed;
          x = g;
        } else {
          // An inner child is first turned into an outer one. Inserting 3, 1, 2 rotates 1 left, so
          // that 2 lies between 3 and 1, and the rotation below makes 2 the root.
          if (x == p->Right) {
            x = p;
            RotateLeft(x);
          }
          x->Parent->Color = ncBlack;
          x->Parent->Parent->Color = ncRed;
          RotateRight(x->Parent->Parent);
        }
      } else {
        TNodePtr u = g->Left;
        if (u->Color == ncRed) {
          p->Color = ncBlack;
          u->Color = ncBlack;
          g->Color = ncRed;
          x = g;
        } else {
          if (x == p->Left) {
            x = p;
            RotateRight(x);
          }
          // The mirrored outer case: inserting 1, 2, 3 turns 2 black and 1 red, then rotates 1
          // left, leaving 2 above 1 and 3. The parent is now black and the loop ends.
          x->Parent->Color = ncBlack;
          x->Parent->Parent->Color = ncRed;
          RotateLeft(x->Parent->Parent);
        }
      }
    }
    // The recolouring may have turned the root red; blackening it adds one to each path alike.
    Root->Color = ncBlack;
  }

  // Paths through x are one black node short. The loop moves that shortage up or settles it by
  // rotation; a red x settles it by turning black at the end.
  void DeleteFixup(TNodePtr x) {
    while (x != Root && x->Color == ncBlack) {
      TNodePtr p = x->Parent;
      if (x == p->Left) {
        TNodePtr w = p->Right;
        // A red sibling is rotated above p, which gives x a black sibling for the cases below. The
        // sibling is a real node, since its side holds more black nodes than x's.
        if (w->Color == ncRed) {
          w->Color = ncBlack;
          p->Color = ncRed;
          RotateLeft(p);
          w = p->Right;
        }
        if (w->Left->Color == ncBlack && w->Right->Color == ncBlack) {
          // Both sides of p are now short by one, so the shortage moves up to p.
          w->Color = ncRed;
          x = p;
        } else {
          // Only the near nephew is red; rotating w moves the red node to the far side, where the
          // last step needs it.
          if (w->Right->Color == ncBlack) {
            w->Left->Color = ncBlack;
            w->Color = ncRed;
            RotateRight(w);
            w = p->Right;
          }
          w->Color = p->Color;
          p->Color = ncBlack;
          w->Right->Color = ncBlack;
          RotateLeft(p);
          // The rotation gave x's side its missing black, so setting x to Root ends the loop.
          x = Root;
        }
      } else {
        TNodePtr w = p->Left;
        if (w->Color == ncRed) {
          w->Color = ncBlack;
          p->Color = ncRed;
          RotateRight(p);
          w = p->Left;
        }
        if (w->Right->Color == ncBlack && w->Left->Color == ncBlack) {
          w->Color = ncRed;
          x = p;
        } else {
          if (w->Left->Color == ncBlack) {
            w->Right->Color = ncBlack;
            w->Color = ncRed;
            RotateLeft(w);
            w = p->Left;
          }
          w->Color = p->Color;
          p->Color = ncBlack;
          w->Left->Color = ncBlack;
          RotateRight(p);
          x = Root;
        }
      }
    }
    x->Color = ncBlack;
  }

  void DestroyRecords() {
    if constexpr (!std::is_trivially_destructible_v<TRecord>) {
      TNodePtr n = First();
      // Counts instead of testing for null, so the assertion catches a Count that disagrees with
      // the links. Next reads only links, so it still works after the record is destroyed.
      for (std::int32_t i = 0; i < Count; ++i) {
        LUM_ASSERT(n != nullptr, rbtree_detail::kModule);
        n->Data.~TRecord();
        n = Next(n);
      }
    }
  }

  // Returns the nodes to the heap without touching records.
  void ClearNodes() {
    // A shared heap may hold other trees' nodes, so these are returned one by one; an owned heap
    // is released as a whole.
    if (Root != &Sentinel) {
      if (SharedHeap)
        FreeSubtree(Root);
      else
        NodeHeap->ReleaseAll();
    }
    Root = &Sentinel;
    Sentinel.Parent = nullptr;
    Count = 0;
  }

  void FreeSubtree(TNodePtr n) {
    // Iterative: node, then left subtree, then right subtree.
    LUM_ASSERT(n != nullptr && n != &Sentinel, rbtree_detail::kModule);
    // The stack holds at most one waiting right child per level plus the current path. A 32-bit
    // Count limits the height to about 62, well under 128 entries.
    TNodePtr stackBuf[128];
    int top = 0;
    stackBuf[top++] = n;
    while (top > 0) {
      TNodePtr cur = stackBuf[--top];
      // The links must be read before FreeElement, after which the node belongs to the heap.
      TNodePtr l = cur->Left, r = cur->Right;
      NodeHeap->FreeElement(cur);
      if (r != &Sentinel) stackBuf[top++] = r;
      if (l != &Sentinel) stackBuf[top++] = l;
    }
  }
};
