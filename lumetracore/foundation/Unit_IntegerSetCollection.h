// TIntegerSetCollection: integer sets (TIntRBTree) addressed by a set id, all
// drawing nodes from one shared heap owned by the collection, so removing a
// set makes its nodes available to the others. Thread safety: none.
#pragma once

#include "Unit_IntObjectMap.h"
#include "Unit_IntRBTree.h"

class TIntegerSetCollection {
 public:
  TIntegerSetCollection() = default;
  TIntegerSetCollection(const TIntegerSetCollection&) = delete;
  TIntegerSetCollection& operator=(const TIntegerSetCollection&) = delete;
  ~TIntegerSetCollection();

  // The set under SetId; null when missing, unless CreateIfMissing.
  TIntRBTree* GetSet(std::int32_t setId, bool createIfMissing);
  void AddToSet(std::int32_t setId, std::int32_t value);
  void RemoveSet(std::int32_t setId);
  // Adds FromId's values to ToId (created when missing); nothing when FromId is missing.
  void MergeSet(std::int32_t fromId, std::int32_t toId);
  void CopySet(std::int32_t fromId, std::int32_t toId);

  TIntObjectMap& Sets() { return _sets; }

 private:
  TIntRBTNodeHeap _heap;  // declared first: destroyed after every set
  TIntObjectMap _sets;
};
