// TKMeans: groups 3D points into k clusters (Lloyd's iterations).
//
// Initialise(MinDistance, MaxCentres) seeds centres from the points in
// order: a point farther than MinDistance from every centre so far becomes a
// centre (seeding stops when MaxCentres >= 0 is reached); while fewer than
// MaxCentres exist, the rest are placed uniformly at random in the points'
// box. Iterate(Count) then assigns every point to its nearest centre and
// moves every centre to the mean of its points, Count times; a centre
// without points keeps its position.
// Randomness: one generator per object with a fixed seed, so equal inputs
// give equal results on every run and thread.
// Nearest searches scan the centres (ties go to the lower centre index).
// Cost: O(points x centres) per iteration. Threads: one caller per object.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "Unit_GeometryFunctions.h"
#include "Unit_Object.h"

struct TKMeansPoint {
  TVector3f Position;
  std::int32_t Label;  // index of the point's centre, -1 until assigned
};

struct TKMeansCentre {
  TVector3f Position;
  std::int32_t Label;  // its own index
  TVector3f Sum;
  std::int32_t Count;
};

class TKMeans : public TObject {
 public:
  static constexpr std::uint32_t kSeed = 5489u;

  TKMeans() : _random(kSeed) {}

  TKMeansPoint& AddPoint(const TVector3f& Position);
  std::int32_t PointCount() const { return static_cast<std::int32_t>(_points.size()); }
  std::int32_t ClusterCount() const { return static_cast<std::int32_t>(_centres.size()); }
  // -1 for an index out of range or an unassigned point.
  std::int32_t LabelOf(std::int32_t PointIndex) const;
  const TKMeansPoint& GetPoint(std::int32_t Index) const;
  const TKMeansCentre& GetCentre(std::int32_t Index) const;

  // MaxCentres negative: no limit. Clears earlier centres.
  void Initialise(double MinDistance, std::int32_t MaxCentres);
  void Iterate(std::int32_t Count);
  void AssignPoints();
  void UpdateCentres();

 private:
  // Nearest centre to P (-1 without centres) and its squared distance.
  std::int32_t Nearest(const TVector3f& P, double& Distance2) const;

  std::vector<TKMeansPoint> _points;
  std::vector<TKMeansCentre> _centres;
  std::mt19937 _random;
};
