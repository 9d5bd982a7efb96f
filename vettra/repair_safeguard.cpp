/*
 * Measures a surface before and after a repair and puts into words why the repair must not stand.
 * The overloads for the two mesh types copy faces and positions into plain lists and pass them to
 * one shared MeasureSurface, which fills a SurfaceFacts. RepairRefusal compares two such records;
 * closedSound of the earlier one chooses between the strict tests and DefectiveRefusal, and an
 * empty text lets the repair stand. Crossing counts come through callbacks and run last, so the
 * one for the old state must still be able to count the unrepaired mesh at that point.
 */
#include "repair_safeguard.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <array>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "find_self_intersections.h"
#include "orb_mnmesh.h"
#include "orb_trimesh.h"

namespace {

// The self-intersection search's defaults: "crossing" as a validation says.
constexpr double kGuardCoplanarityRelTol = 0.001;
// Both overloads of CountCrossingPairs pass the same two tolerances, so counts from before and
// after a repair can be compared.
constexpr double kGuardIntersectionRelTol = -0.005;
// A repair of a sound surface may change its volume by at most this share,
// one of a surface with defects its distinct area.
constexpr double kGuardVolumeShare = 0.01;
// With an area of 200 before, anything under 198 afterwards is refused.
constexpr double kGuardAreaShare = 0.01;

bool GuardFinite(const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

std::wstring GuardNumber(double x) {
  char text[32];
  // Three significant digits, so 12.3456 reads 12.3 and 0.000001 reads 1e-06; the buffer is ample
  // for that.
  std::snprintf(text, sizeof text, "%.3g", x);
  return std::wstring(text, text + std::char_traits<char>::length(text));
}

// Area and signed volume (about Centre) of the faces with usable corners,
// each set of corner positions once.
void MeasureDistinct(const std::vector<std::vector<int>>& faces, const std::vector<Point3>& positions,
                     const double (&centre)[3], SurfaceFacts& facts) {
  const std::size_t nv = positions.size();
  std::unordered_set<std::string> seen;
  std::vector<std::array<float, 3>> corners;
  double area = 0.0, sixTimes = 0.0;
  for (const std::vector<int>& f : faces) {
    if (f.size() < 3) continue;
    corners.clear();
    bool usable = true;
    for (const int v : f) {
      // One corner out of range or not finite leaves out the whole face, so it adds neither area
      // nor volume.
      if (v < 0 || std::size_t(v) >= nv || !GuardFinite(positions[std::size_t(v)])) usable = false;
      if (!usable) break;
      const Point3& p = positions[std::size_t(v)];
      corners.push_back({p.x, p.y, p.z});
    }
    if (!usable) continue;
    // Sorted copy for the key only, so the same positions match whatever corner the face starts at
    // and whichever way it winds. The unsorted corners are still needed for the fan, whose sign
    // depends on their order.
    std::vector<std::array<float, 3>> key = corners;
    std::sort(key.begin(), key.end());
    // Keys are the raw bytes of the positions, not vertex numbers, so a copy on vertices of its
    // own counts as a repeat too. The match is exact, without tolerance, and the first face met
    // sets the orientation that counts.
    if (!seen.emplace(reinterpret_cast<const char*>(key.data()), key.size() * sizeof(key[0])).second) continue;
    // Fan from the first corner, in double, about the centre.
    const auto at = [&](std::size_t j, int k) { return double(corners[j][std::size_t(k)]) - centre[k]; };
    // A face of n corners gives n - 2 triangles, all sharing corner 0.
    for (std::size_t j = 1; j + 1 < corners.size(); ++j) {
      const double a[3] = {at(0, 0), at(0, 1), at(0, 2)};
      const double b[3] = {at(j, 0), at(j, 1), at(j, 2)};
      const double c[3] = {at(j + 1, 0), at(j + 1, 1), at(j + 1, 2)};
      const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
      const double w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
      area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      // This triple product is six times the signed volume of the tetrahedron from the centre to
      // the triangle. On a closed surface the choice of centre cancels out; one near the surface
      // keeps the terms small, so a model far from the origin loses fewer digits.
      sixTimes += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                  a[2] * (b[0] * c[1] - b[1] * c[0]);
    }
  }
  facts.area = area;
  facts.distinctVolume = sixTimes / 6.0;
}

// Why the repair of a surface with defects must not stand, or an empty text.
std::wstring DefectiveRefusal(const SurfaceFacts& before, const SurfaceFacts& after) {
  // A surface made up only of faces without area may vanish completely.
  if (before.area > 0.0 && after.faces <= 0) return L"it would remove all " + std::to_wstring(before.faces) + L" faces";
  // An edge of three faces counts 3 before, and split into three single edges it still counts 3,
  // so such a split passes.
  if (after.openSides > before.openSides)
    return L"it would leave " + std::to_wstring(after.openSides) + L" open or non-manifold edge sides where there were " +
           std::to_wstring(before.openSides);
  // With no area before, the condition is 0 < 0 at most and fails, so the division below is not
  // reached.
  if (after.area < (1.0 - kGuardAreaShare) * before.area)
    return L"it would remove " + GuardNumber(100.0 * (before.area - after.area) / before.area) +
           L" % of the area with faces that are not repeats";
  // Closed before and after (repeats aside): the volume may not change.
  if (before.borderEdges == 0 && after.borderEdges == 0 && before.distinctVolume != 0.0 &&
      std::abs(after.distinctVolume - before.distinctVolume) > kGuardVolumeShare * std::abs(before.distinctVolume))
    return L"it would change the volume by " +
           GuardNumber(100.0 * (after.distinctVolume - before.distinctVolume) / std::abs(before.distinctVolume)) + L" %";
  return {};
}

}  // namespace

SurfaceFacts MeasureSurface(const std::vector<std::vector<int>>& faces, const std::vector<Point3>& positions) {
  SurfaceFacts facts;
  const int nv = static_cast<int>(positions.size());
  bool usable = true;
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  bool any = false;
  for (const std::vector<int>& f : faces) {
    // An empty list stands for a dead face and is not counted.
    if (f.empty()) continue;
    ++facts.faces;
    // Such a face rules out closedSound but is still counted, and its valid corners still widen
    // the box.
    if (f.size() < 3) usable = false;
    for (std::size_t j = 0; j < f.size(); ++j) {
      const int v = f[j];
      if (v < 0 || v >= nv || !GuardFinite(positions[static_cast<std::size_t>(v)]) ||
          std::find(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(j), v) != f.begin() + static_cast<std::ptrdiff_t>(j)) {
        // Reached for a corner that is out of range, not finite or already seen in this face. It
        // is left out of the box, which a repeated corner has widened already.
        usable = false;
        continue;
      }
      const Point3& p = positions[static_cast<std::size_t>(v)];
      for (int k = 0; k < 3; ++k) {
        // The first valid corner sets the box, so the zeros it starts with do not pull it towards
        // the origin.
        lo[k] = any ? std::min(lo[k], double(p[k])) : p[k];
        hi[k] = any ? std::max(hi[k], double(p[k])) : p[k];
      }
      any = true;
    }
  }
  if (any) facts.diagonal = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                      (hi[2] - lo[2]) * (hi[2] - lo[2]));
  // Directed edges: each must occur once, with its reverse once.
  std::unordered_map<std::uint64_t, int> directed;
  // The start vertex goes in the upper half and the end vertex in the lower: 1 to 2 gives
  // 0x0000000100000002. The step through 32 bits keeps a negative index from spilling into the
  // other half.
  auto key = [](int a, int b) { return (std::uint64_t(std::uint32_t(a)) << 32) | std::uint32_t(b); };
  for (const std::vector<int>& f : faces)
    for (std::size_t j = 0; j < f.size(); ++j) ++directed[key(f[j], f[(j + 1) % f.size()])];
  std::unordered_map<std::uint64_t, int> undirected;
  for (const auto& [k, count] : directed) {
    // Two faces running along an edge in the same direction are either wound against each other or
    // crowd it.
    if (count > 1) usable = false;
    // Swapping the halves of the key gives the edge in the other direction.
    const auto reverse = directed.find((k << 32) | (k >> 32));
    if (reverse == directed.end()) ++facts.borderEdges;
    // The smaller of the two keys stands for both directions, so the sum is the number of face
    // sides on the edge.
    undirected[std::min(k, (k << 32) | (k >> 32))] += count;
  }
  // One side adds 1, a regular pair adds 0 and four sides add 4.
  for (const auto& [k, count] : undirected) facts.openSides += count == 1 ? 1 : count >= 3 ? count : 0;
  const double c[3] = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
  // Must run before the early return below, because DefectiveRefusal compares area and distinct
  // volume of surfaces that are not sound.
  MeasureDistinct(faces, positions, c, facts);
  // The face count is needed: an empty surface has no border edges and would otherwise pass as
  // closed.
  facts.closedSound = usable && facts.faces > 0 && facts.borderEdges == 0;
  if (!facts.closedSound) return facts;
  // Signed volume about the box centre, in double.
  auto at = [&](int v, int k) { return double(positions[static_cast<std::size_t>(v)][k]) - c[k]; };
  double sixTimes = 0.0;
  for (const std::vector<int>& f : faces)
    for (std::size_t j = 1; j + 1 < f.size(); ++j) {
      // closedSound has shown every index to be in range, so at() reads positions without a test.
      const int a = f[0], b = f[j], d = f[j + 1];
      sixTimes += at(a, 0) * (at(b, 1) * at(d, 2) - at(b, 2) * at(d, 1)) -
                  at(a, 1) * (at(b, 0) * at(d, 2) - at(b, 2) * at(d, 0)) +
                  at(a, 2) * (at(b, 0) * at(d, 1) - at(b, 1) * at(d, 0));
    }
  facts.volume = sixTimes / 6.0;
  return facts;
}

SurfaceFacts MeasureSurface(const Mesh& mesh) {
  // The smaller of the stated and the stored count, never negative, so both loops stay within the
  // arrays.
  const int nf = std::max(0, std::min(mesh.numFaces, mesh.faces.Count()));
  const int nv = std::max(0, std::min(mesh.numVerts, mesh.verts.Count()));
  std::vector<std::vector<int>> faces(static_cast<std::size_t>(nf));
  for (int i = 0; i < nf; ++i) {
    const Face& f = mesh.faces[i];
    faces[std::size_t(i)] = {int(f.v[0]), int(f.v[1]), int(f.v[2])};
  }
  std::vector<Point3> positions(static_cast<std::size_t>(nv));
  for (int v = 0; v < nv; ++v) positions[std::size_t(v)] = mesh.verts[v];
  return MeasureSurface(faces, positions);
}

SurfaceFacts MeasureSurface(const MNMesh& mesh) {
  const int nf = std::max(0, std::min(mesh.numf, mesh.f.Count()));
  const int nv = std::max(0, std::min(mesh.numv, mesh.v.Count()));
  std::vector<std::vector<int>> faces(static_cast<std::size_t>(nf));
  for (int i = 0; i < nf; ++i) {
    const MNFace& f = mesh.f[i];
    if (f.GetFlag(MN_DEAD)) continue;
    // A live face that cannot be read becomes the single corner -1: it still counts as a face and
    // keeps the surface from being sound, while a dead face leaves its list empty.
    if (f.deg < 3 || f.vtx.Count() < f.deg) faces[std::size_t(i)] = {-1};
    else faces[std::size_t(i)].assign(f.vtx.begin(), f.vtx.begin() + f.deg);
  }
  std::vector<Point3> positions(static_cast<std::size_t>(nv));
  for (int v = 0; v < nv; ++v) positions[std::size_t(v)] = mesh.v[v].p;
  return MeasureSurface(faces, positions);
}

int CountCrossingPairs(const Mesh& mesh) {
  return static_cast<int>(FindSelfIntersectingPairs(mesh, kGuardCoplanarityRelTol, kGuardIntersectionRelTol).size());
}

int CountCrossingPairs(const MNMesh& mesh) {
  return static_cast<int>(FindSelfIntersectingPairs(mesh, kGuardCoplanarityRelTol, kGuardIntersectionRelTol).size());
}

bool RepairRemovedTooMuch(const SurfaceFacts& before, int facesNow) {
  // Exactly half may stay: of 100 faces, 50 pass and 49 do not. The doubling is done in 64 bits so
  // that it cannot overflow.
  return before.closedSound && (facesNow <= 0 || 2 * static_cast<std::int64_t>(facesNow) < before.faces);
}

std::wstring RepairRefusal(const SurfaceFacts& before, const SurfaceFacts& after,
                           const std::function<int()>& crossingsBefore, const std::function<int()>& crossingsAfter,
                           const std::wstring& thresholds) {
  if (!before.closedSound) {
    const std::wstring why = DefectiveRefusal(before, after);
    if (why.empty()) return {};
    return L"Repair refused, mesh left unchanged: " + why + L" of a model with defects " +
           GuardNumber(before.diagonal) + L" across (" + thresholds + L")";
  }
  std::wstring why;
  if (after.faces <= 0) {
    why = L"it would remove all " + std::to_wstring(before.faces) + L" faces";
  } else if (RepairRemovedTooMuch(before, after.faces)) {
    why = L"it would remove " + std::to_wstring(before.faces - after.faces) + L" of " +
          std::to_wstring(before.faces) + L" faces";
  } else if (after.borderEdges > 0) {
    why = L"it would open " + std::to_wstring(after.borderEdges) + L" border edges";
  } else if (!after.closedSound) {
    why = L"it would leave edges of more than two faces or broken faces";
  } else if (before.volume != 0.0 && (after.volume > 0.0) != (before.volume > 0.0)) {
    // By this branch the surface after the repair has proved closed and sound, so its volume has
    // been computed and its sign can be compared.
    why = L"it would turn the model inside out";
  } else if (std::abs(after.volume - before.volume) > kGuardVolumeShare * std::abs(before.volume)) {
    // A volume of 8 that falls to 7.9 has changed by 1.25 % and is refused; 7.95 is 0.625 % and
    // passes.
    why = L"it would change the volume by " +
          GuardNumber(100.0 * (after.volume - before.volume) / std::abs(before.volume)) + L" %";
  } else {
    // The repaired mesh is searched first: without crossings there, the second costly search is
    // not needed. Crossings that existed before are allowed, so 2 before and 5 after are worded as
    // 3 added.
    const int now = crossingsAfter();
    if (now > 0) {
      const int was = crossingsBefore();
      if (now > was) why = L"it would add " + std::to_wstring(now - was) + L" crossing face pairs";
    }
  }
  if (why.empty()) return {};
  return L"Repair refused, mesh left unchanged: " + why + L" of a closed model " + GuardNumber(before.diagonal) +
         L" across (" + thresholds + L")";
}

std::wstring ThresholdsText(const ValidationOptions& options) {
  std::wstring text;
  auto add = [&](const wchar_t* name, double value) {
    if (!text.empty()) text += L", ";
    text += name;
    // The cast to float shows the value as ValidatePolyMesh passes it to the checks.
    text += L" " + GuardNumber(static_cast<float>(value));
  };
  if (options.checkCoincidentFaceVertices) add(L"coincidentOverlapThreshold", options.coincidentOverlapThreshold);
  if (options.checkSmallFaces) add(L"smallFaceAreaThreshold", options.smallFaceAreaThreshold);
  return text.empty() ? std::wstring(L"no threshold") : text;
}
