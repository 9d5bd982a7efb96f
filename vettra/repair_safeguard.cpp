#include "repair_safeguard.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "find_self_intersections.h"
#include "orb_mnmesh.h"
#include "orb_trimesh.h"

namespace {

// The self-intersection search's defaults: "crossing" as a validation says.
constexpr double kGuardCoplanarityRelTol = 0.001;
constexpr double kGuardIntersectionRelTol = -0.005;
// A repair of a sound surface may change its volume by at most this share.
constexpr double kGuardVolumeShare = 0.01;

bool GuardFinite(const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

std::wstring GuardNumber(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", x);
  return std::wstring(text, text + std::char_traits<char>::length(text));
}

}  // namespace

SurfaceFacts MeasureSurface(const std::vector<std::vector<int>>& faces, const std::vector<Point3>& positions) {
  SurfaceFacts facts;
  const int nv = static_cast<int>(positions.size());
  bool usable = true;
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  bool any = false;
  for (const std::vector<int>& f : faces) {
    if (f.empty()) continue;
    ++facts.faces;
    if (f.size() < 3) usable = false;
    for (std::size_t j = 0; j < f.size(); ++j) {
      const int v = f[j];
      if (v < 0 || v >= nv || !GuardFinite(positions[static_cast<std::size_t>(v)]) ||
          std::find(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(j), v) != f.begin() + static_cast<std::ptrdiff_t>(j)) {
        usable = false;
        continue;
      }
      const Point3& p = positions[static_cast<std::size_t>(v)];
      for (int k = 0; k < 3; ++k) {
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
  auto key = [](int a, int b) { return (std::uint64_t(std::uint32_t(a)) << 32) | std::uint32_t(b); };
  for (const std::vector<int>& f : faces)
    for (std::size_t j = 0; j < f.size(); ++j) ++directed[key(f[j], f[(j + 1) % f.size()])];
  for (const auto& [k, count] : directed) {
    if (count > 1) usable = false;
    const auto reverse = directed.find((k << 32) | (k >> 32));
    if (reverse == directed.end()) ++facts.borderEdges;
  }
  facts.closedSound = usable && facts.faces > 0 && facts.borderEdges == 0;
  if (!facts.closedSound) return facts;
  // Signed volume about the box centre, in double.
  const double c[3] = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
  auto at = [&](int v, int k) { return double(positions[static_cast<std::size_t>(v)][k]) - c[k]; };
  double sixTimes = 0.0;
  for (const std::vector<int>& f : faces)
    for (std::size_t j = 1; j + 1 < f.size(); ++j) {
      const int a = f[0], b = f[j], d = f[j + 1];
      sixTimes += at(a, 0) * (at(b, 1) * at(d, 2) - at(b, 2) * at(d, 1)) -
                  at(a, 1) * (at(b, 0) * at(d, 2) - at(b, 2) * at(d, 0)) +
                  at(a, 2) * (at(b, 0) * at(d, 1) - at(b, 1) * at(d, 0));
    }
  facts.volume = sixTimes / 6.0;
  return facts;
}

SurfaceFacts MeasureSurface(const Mesh& mesh) {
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
  return before.closedSound && (facesNow <= 0 || 2 * static_cast<std::int64_t>(facesNow) < before.faces);
}

std::wstring RepairRefusal(const SurfaceFacts& before, const SurfaceFacts& after,
                           const std::function<int()>& crossingsBefore, const std::function<int()>& crossingsAfter,
                           const std::wstring& thresholds) {
  if (!before.closedSound) return {};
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
    why = L"it would turn the model inside out";
  } else if (std::abs(after.volume - before.volume) > kGuardVolumeShare * std::abs(before.volume)) {
    why = L"it would change the volume by " +
          GuardNumber(100.0 * (after.volume - before.volume) / std::abs(before.volume)) + L" %";
  } else {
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
    text += L" " + GuardNumber(static_cast<float>(value));
  };
  if (options.checkCoincidentFaceVertices) add(L"coincidentOverlapThreshold", options.coincidentOverlapThreshold);
  if (options.checkSmallFaces) add(L"smallFaceAreaThreshold", options.smallFaceAreaThreshold);
  return text.empty() ? std::wstring(L"no threshold") : text;
}
