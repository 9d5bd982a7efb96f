/*
 * Groups 3D points around centres held in one vector, with each point storing the index of its
 * centre there. Callers add points, seed the centres with Initialise and then let Iterate
 * alternate assignment and averaging. Initialise rebuilds the centre vector but leaves the points'
 * labels alone, so labels from an earlier run mean nothing until AssignPoints runs again.
 */
#include "Unit_KMeans.h"

#include <algorithm>
#include <cmath>

#include "Unit_Assert.h"

namespace {
constexpr const char* kModule = "Unit_KMeans";

// Coordinates are widened to double before subtracting, so close floats keep their difference.
// Comparing squares avoids a root per centre.
double Distance2(const TVector3f& A, const TVector3f& B) {
  const double dx = double(A[0]) - B[0], dy = double(A[1]) - B[1], dz = double(A[2]) - B[2];
  return dx * dx + dy * dy + dz * dz;
}
}  // namespace

// The reference lasts only until the next AddPoint, which may reallocate the vector.
TKMeansPoint& TKMeans::AddPoint(const TVector3f& Position) {
  _points.push_back({Position, -1});
  return _points.back();
}

std::int32_t TKMeans::LabelOf(std::int32_t PointIndex) const {
  if (PointIndex < 0 || PointIndex >= PointCount()) return -1;
  return _points[static_cast<std::size_t>(PointIndex)].Label;
}

const TKMeansPoint& TKMeans::GetPoint(std::int32_t Index) const {
  LUM_ASSERT(Index >= 0 && Index < PointCount(), kModule);
  return _points[static_cast<std::size_t>(Index)];
}

const TKMeansCentre& TKMeans::GetCentre(std::int32_t Index) const {
  LUM_ASSERT(Index >= 0 && Index < ClusterCount(), kModule);
  return _centres[static_cast<std::size_t>(Index)];
}

// Best is 0 when there are no centres, so callers must test the returned index before trusting the
// distance.
std::int32_t TKMeans::Nearest(const TVector3f& P, double& Best) const {
  std::int32_t Found = -1;
  Best = 0;
  for (std::size_t c = 0; c < _centres.size(); ++c) {
    const double D = Distance2(P, _centres[c].Position);
    if (Found < 0 || D < Best) {
      Best = D;
      Found = static_cast<std::int32_t>(c);
    }
  }
  return Found;
}

void TKMeans::Initialise(double MinDistance, std::int32_t MaxCentres) {
  _centres.clear();
  const auto NewCentre = [this](const TVector3f& P) {
    const auto Label = static_cast<std::int32_t>(_centres.size());
    _centres.push_back({P, Label, {0, 0, 0}, 0});
  };
  for (const TKMeansPoint& P : _points) {
    if (MaxCentres >= 0 && ClusterCount() >= MaxCentres) break;
    double D2 = 0;
    // With MinDistance 1, points at x = 0, 0.5 and 2 seed centres at 0 and 2; the middle one is
    // only 0.5 away. The strict comparison drops duplicates even at MinDistance 0.
    if (Nearest(P.Position, D2) < 0 || std::sqrt(D2) > MinDistance) NewCentre(P.Position);
  }
  if (_points.empty() || MaxCentres < 0) return;
  TVector3f Lo = _points.front().Position, Hi = Lo;
  for (const TKMeansPoint& P : _points)
    for (int k = 0; k < 3; ++k) {
      Lo[k] = std::min(Lo[k], P.Position[k]);
      Hi[k] = std::max(Hi[k], P.Position[k]);
    }
  std::uniform_real_distribution<double> Unit(0.0, 1.0);
  while (ClusterCount() < MaxCentres) {
    TVector3f R;
    for (int k = 0; k < 3; ++k) {
      const double t = Unit(_random);
      R[k] = static_cast<float>((1 - t) * Hi[k] + t * Lo[k]);
    }
    NewCentre(R);
  }
}

void TKMeans::AssignPoints() {
  for (TKMeansPoint& P : _points) {
    double D2 = 0;
    P.Label = Nearest(P.Position, D2);
  }
}

void TKMeans::UpdateCentres() {
  for (TKMeansCentre& C : _centres) {
    C.Sum = {0, 0, 0};
    C.Count = 0;
  }
  for (const TKMeansPoint& P : _points) {
    // Points added since the last assignment still carry -1 and must not index the centres.
    if (P.Label < 0 || P.Label >= ClusterCount()) continue;
    TKMeansCentre& C = _centres[static_cast<std::size_t>(P.Label)];
    for (int k = 0; k < 3; ++k) C.Sum[k] += P.Position[k];
    ++C.Count;
  }
  for (TKMeansCentre& C : _centres)
    if (C.Count > 0)
      for (int k = 0; k < 3; ++k) C.Position[k] = C.Sum[k] / static_cast<float>(C.Count);
}

void TKMeans::Iterate(std::int32_t Count) {
  for (std::int32_t i = 0; i < Count; ++i) {
    // After the last round the labels reflect the centres before their final move; AssignPoints
    // brings them up to date.
    AssignPoints();
    UpdateCentres();
  }
}
