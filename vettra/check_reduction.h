// The ordered parallel reduction behind every per-element check: the index
// range [0, n) is cut with a simple partitioner into pieces of at most
// `grain` indices, each piece is tested in ascending order into a list of
// its own, and split lists are joined left piece first. The findings are
// therefore in ascending element order at any thread count.
//
// A test is a copyable functor void(int i, ValidationResultList& found,
// Tab<int>& marks) const; `marks` collects indices for a later whole-list
// step (edges to weld, channels to kill). Private to the check sources.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cmath>

#include "orb_math.h"
#include "orb_tab.h"
#include "validation_model.h"

namespace vettra_detail {

template <typename Test>
class FindingReducer {
 public:
  explicit FindingReducer(const Test& t) : test(t) {}
  FindingReducer(FindingReducer& other, tbb::split) : test(other.test) {}

  void operator()(const tbb::blocked_range<int>& r) {
    for (int i = r.begin(); i != r.end(); ++i) test(i, found, marks);
  }
  void join(FindingReducer& right) {
    found.Append(right.found.Count(), right.found.data());
    marks.Append(right.marks.Count(), right.marks.data());
  }

  Test test;
  ValidationResultList found;
  Tab<int> marks;
};

// Runs the test over [0, n); nothing runs when n <= 0.
template <typename Test>
FindingReducer<Test> Reduce(int n, int grain, const Test& test) {
  FindingReducer<Test> reducer(test);
  if (n > 0) {
    tbb::task_group_context context;
    tbb::parallel_reduce(tbb::blocked_range<int>(0, n, static_cast<std::size_t>(std::max(grain, 1))), reducer,
                         tbb::simple_partitioner(), context);
  }
  return reducer;
}

inline void AppendAll(ValidationResultList& results, const ValidationResultList& found) {
  results.Append(found.Count(), found.data());
}

inline bool IsFinite(const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// The header tests of one map channel, in their fixed order; true when one
// held. "has" means the array is present, the counts are the stored ones.
inline bool CheckMapChannelHeader(int channel, bool hasFaces, int faceCount, bool hasVerts, int vertCount,
                                  int meshFaceCount, ValidationResultList& results) {
  const int before = results.Count();
  auto add = [&](MeshValidationResults::ErrorType type) {
    ValidationResult r;
    r.errorType = type;
    r.mapChannel = channel;
    results.Append(r);
  };
  if (!hasFaces && faceCount > 0) add(MeshValidationResults::MapChannelFacesUnallocated);
  if (!hasVerts && vertCount > 0) add(MeshValidationResults::MapChannelVerticesUnallocated);
  if (hasFaces && faceCount <= 0) add(MeshValidationResults::MapChannelFacesOverAllocated);
  if (hasVerts && vertCount <= 0) add(MeshValidationResults::MapChannelVerticesOverAllocated);
  if (faceCount < meshFaceCount)
    add(MeshValidationResults::MapChannelFacesUnderAllocated);
  else if (faceCount > meshFaceCount)
    add(MeshValidationResults::MapChannelFacesOverAllocated);
  return results.Count() > before;
}

// Specified normals with a component that is not finite: NormalValueInvalid
// with the normal's index; zeroed in fix mode.
inline void CheckNormalValues(Tab<Point3>& normals, bool validateOnly, ValidationResultList& results) {
  Tab<Point3>* list = &normals;
  auto test = [list, validateOnly](int i, ValidationResultList& found, Tab<int>&) {
    Point3& n = (*list)[i];
    if (IsFinite(n)) return;
    if (!validateOnly) n = Point3(0.0f, 0.0f, 0.0f);
    found.Append(ValidationResult::OfVertex(MeshValidationResults::NormalValueInvalid, i));
  };
  AppendAll(results, Reduce(normals.Count(), 10000, test).found);
}

}  // namespace vettra_detail
