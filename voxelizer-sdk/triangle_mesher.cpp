// Advancing-front meshing of single triangles.
#include "triangle_mesher.h"

#include <algorithm>
#include <cmath>

// Splits a triangle into smaller ones with edges near a target length. MeshTriangle sets the
// corners, FillFront divides the three sides and opens one corner into a four-sided front, and
// AdvanceFront moves the shortest side inward again and again, filling each strip with triangles.
// The arrays counts, lengths, steps, corners and stepVectors are that front and change in place,
// so one triangle must be finished before the next starts. The derived mesher steers the division
// through the virtual SubdivideEdge.
TriangleMesher::TriangleMesher(double targetLength, int budget, PointLocator* pointLocator)
    : ApiObject(HandleKind::TriangleMesher), edgeLength(targetLength), locator(pointLocator) {
  if (locator != nullptr) locator->AddReference();
  // Reserve up front, but never more than a modest block: vectors grow on.
  const std::size_t room = static_cast<std::size_t>(std::clamp(budget, 0, 1 << 22));
  triangles.reserve(3 * room);
  tags.reserve(room);
}

TriangleMesher::~TriangleMesher() { DropLocator(); }

void TriangleMesher::DropLocator() {
  PointLocator::Release(locator);
  // A null pointer keeps the destructor, which comes here too, from giving the same reference back
  // twice. Meshing is not possible afterwards, since Insert and Degenerate read the locator.
  locator = nullptr;
}

void TriangleMesher::AddTriangle(int i, int j, int k) {
  // Welding can give two corners the same index. Such a triangle is dropped before its tag is
  // stored, so tags[n] keeps belonging to indices 3n to 3n + 2 of triangles.
  if (i == j || j == k || i == k) return;
  triangles.insert(triangles.end(), {i, j, k});
  tags.push_back(currentTag);
}

void TriangleMesher::AddTriangleByPoints(const MPoint& a, const MPoint& b, const MPoint& c) {
  const int i = Insert(a);
  const int j = Insert(b);
  const int k = Insert(c);
  AddTriangle(i, j, k);
}

void TriangleMesher::SubdivideEdge(int i) { SubdivideEdgeAt(i, edgeLength); }

void TriangleMesher::SubdivideEdgeAt(int i, double target) {
  MPoint& sv = stepVectors[i];
  sv = corners[(i + 1) % 4] - corners[i];
  const double len = sv.Length();
  lengths[i] = len;
  if (len == 0.0) {
    counts[i] = 0;
    steps[i] = 0.0;
    return;
  }
  if (len < target) {
    counts[i] = 1;
    steps[i] = len;
    return;
  }
  const double ratio = len / target;
  const int n = ratio < 1e9 ? static_cast<int>(ratio) : 1000000000;
  const double h = len / (n + 1);
  // Takes the step closer to the target: a length of 2.6 at target 1 gives 3 steps of 0.867 rather
  // than 2 of 1.3, while 2.2 gives 2 steps of 1.1. n is at least 1 here, because shorter edges
  // returned above.
  if (target - h <= len / n - target) {
    counts[i] = n + 1;
    steps[i] = h;
  } else {
    counts[i] = n;
    steps[i] = len / n;
  }
  sv *= 1.0 / counts[i];
}

bool TriangleMesher::Degenerate(const MPoint& a, const MPoint& b, const MPoint& c) const {
  const double weld = locator->matchTolerance;
  return (b - a).Cross(c - a).SquaredLength() == 0.0 || (b - a).Length() <= weld || (c - b).Length() <= weld ||
         (a - c).Length() <= weld;
}

void TriangleMesher::MeshTriangle(const MPoint& a, const MPoint& b, const MPoint& c) {
  if (Degenerate(a, b, c)) return;
  corners[0] = a;
  corners[1] = b;
  corners[2] = c;
  corners[3] = a;
  FillFront();
}

void TriangleMesher::FillFront() {
  const MPoint a = corners[0], b = corners[1], c = corners[2];
  for (int i = 0; i < 3; ++i) SubdivideEdge(i);
  const int s = counts[0] + counts[1] + counts[2];
  if (s == 3) {
    AddTriangleByPoints(a, b, c);
    return;
  }
  int shortest = 0;
  if (lengths[1] < lengths[0]) shortest = 1;
  if (lengths[2] < lengths[shortest]) shortest = 2;
  // Edge 0 runs from corner 0 to 1, edge 1 from 1 to 2 and edge 2 from 2 to 0, so a shortest edge
  // 1 gives corner 0.
  int p = shortest == 1 ? 0 : (shortest == 2 ? 1 : 2);
  // Open the corner opposite the shortest edge: edge p gets length 0.
  for (int k = 3; k > p; --k) {
    counts[k] = counts[k - 1];
    lengths[k] = lengths[k - 1];
    steps[k] = steps[k - 1];
    corners[k] = corners[k - 1];
    stepVectors[k] = stepVectors[k - 1];
  }
  counts[p] = 0;
  lengths[p] = 0.0;
  if (s <= 2) return;
  int total = counts[0] + counts[1] + counts[2] + counts[3];
  // Each advance takes a step off a side; the cap only guards against a
  // front that keeps regrowing on degenerate input.
  for (long guard = 8L * total + 64; total > 2 && guard > 0; --guard) {
    AdvanceFront(p);
    const int next = counts[0] + counts[1] + counts[2] + counts[3];
    // Neither neighbour of the front had a step left: nothing more to zip.
    if (next == total && counts[(p + 3) % 4] == 0 && counts[(p + 1) % 4] == 0) break;
    total = next;
    p = 0;
    for (int k = 1; k < 4; ++k)
      if (lengths[k] < lengths[p]) p = k;
  }
}

void TriangleMesher::AdvanceFront(int p) {
  const int g = (p + 1) % 4;
  const int t = (p + 3) % 4;
  // Copied now, because shrinkT moves corners[p] and the old row still has to start here.
  const MPoint oldStart = corners[p];
  int curOld = Insert(oldStart);
  int oldCount = counts[p];
  const MPoint u = stepVectors[p];

  const MPoint A = corners[t] - stepVectors[t];
  const MPoint B = corners[g] + stepVectors[g];
  const double X = 0.75 * (A - B).Length() - steps[p];
  const double V = (corners[t] - B).Length();
  const double W = (A - corners[g]).Length();
  auto shrinkT = [&] {
    --counts[t];
    lengths[t] -= steps[t];
    corners[p] -= stepVectors[t];
  };
  auto shrinkG = [&] {
    --counts[g];
    lengths[g] -= steps[g];
    corners[g] += stepVectors[g];
  };
  if (X > V && counts[t] > 0) {
    shrinkT();
  } else if (W < X && counts[g] > 0) {
    shrinkG();
  } else {
    if (counts[g] > 0) shrinkG();
    if (counts[t] > 0) shrinkT();
  }
  const MPoint newStart = corners[p];
  int curNew = Insert(newStart);
  SubdivideEdge(p);
  int newCount = counts[p];
  const MPoint v = stepVectors[p];

  int oldDone = 0, newDone = 0;
  auto advanceOld = [&] {
    ++oldDone;
    const int q = Insert(oldStart + u * oldDone);
    AddTriangle(curNew, curOld, q);
    --oldCount;
    curOld = q;
  };
  auto advanceNew = [&] {
    ++newDone;
    const int n = Insert(newStart + v * newDone);
    AddTriangle(curOld, n, curNew);
    --newCount;
    curNew = n;
  };
  // A negative dot product means an acute angle at the start of the front; the first triangle then
  // uses up an old step.
  if (oldCount > 0 && u.Dot(stepVectors[t]) < 0.0) advanceOld();
  // The row with more steps left moves on, so both run out together: 3 old and 2 new steps go old,
  // new, old, new, old and give 5 triangles. Without old steps, as at an opened corner, the new
  // row fans out from one point.
  while (newCount + oldCount > 0) {
    if (newCount < oldCount) {
      advanceOld();
    } else {
      advanceNew();
      if (newCount < oldCount) advanceOld();
    }
  }
}

double TriangleMesherVD::ValueAt(int index) {
  if (index >= static_cast<int>(values.size()))
    values.resize(static_cast<std::size_t>(std::max(locator->PointCount(), index + 1)), edgeLength);
  return values[static_cast<std::size_t>(index)];
}

void TriangleMesherVD::SetPointValue(int index, double value) {
  ValueAt(index);
  if (index > maxIndex) maxIndex = index;
  // Points up to lastKnownIndex keep their value, so a vertex shared with an earlier triangle is
  // not changed by a later one.
  if (index > lastKnownIndex) values[static_cast<std::size_t>(index)] = value;
}

void TriangleMesherVD::SubdivideEdge(int i) {
  const MPoint start = corners[i];
  const MPoint end = corners[(i + 1) % 4];
  const int ia = Insert(start);
  const double va = ValueAt(ia);
  const int ib = Insert(end);
  const double vb = ValueAt(ib);
  // An edge of length 3 with end values 1 and 4 is divided at target 1, and its two inner points
  // get the values 2 and 3.
  SubdivideEdgeAt(i, std::min(va, vb));
  const int n = counts[i];
  if (n <= 1) return;
  for (int k = 1; k < n; ++k) SetPointValue(Insert(start + stepVectors[i] * k), va + k * (vb - va) / n);
  lastKnownIndex = maxIndex;
}

void TriangleMesherVD::MeshTriangle(const MPoint& a, const MPoint& b, const MPoint& c, double va, double vb,
                                    double vc) {
  if (Degenerate(a, b, c)) return;
  edgeLength = vc >= vb ? vc : vb;
  if (va < edgeLength) edgeLength = va;
  SetPointValue(Insert(a), va);
  SetPointValue(Insert(b), vb);
  SetPointValue(Insert(c), vc);
  lastKnownIndex = maxIndex;
  TriangleMesher::MeshTriangle(a, b, c);
}

double EstimateMeshedTriangles(const MPoint& a, const MPoint& b, const MPoint& c, double targetLength) {
  const double perimeter = (b - a).Length() + (c - b).Length() + (a - c).Length();
  const double doubleArea = (b - a).Cross(c - a).Length();
  const double l = targetLength;
  // A right triangle with legs 10 at target 1 gives 200 from the area, 68.3 from the perimeter and
  // 1 on top, about 269.
  return 2.0 * doubleArea / (l * l) + 2.0 * perimeter / l + 1.0;
}
