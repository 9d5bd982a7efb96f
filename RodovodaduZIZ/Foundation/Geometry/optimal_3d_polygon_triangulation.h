// optimal_3d_polygon_triangulation: triangulations of polygons in space.
//
// optimal_polygon_triangulation: the triangulation of a closed polygon with
// the least total area that uses only allowed diagonals; optionally, among
// those within a relative tolerance of the least area, the one whose worst
// triangle has the widest smallest angle. Dynamic programming over
// sub-polygons: O(n^3) time, O(n^2) memory, allocated per call.
//
// FanDeviation: the exact largest distance from a segment to the fan of
// triangles around a vertex (centre plus ring), by lower envelopes of
// squared-distance quadratics. O(n log n) per query; scratch reused, also
// across rings through reset().
//
// triangulate_vertex_hole: closes the hole of a removed vertex with the
// n - 2 triangles that stray least from its old fan, under forbidden (0),
// allowed (1) and required (2) diagonals and a minimum angle; best-first
// search with backtracking, at most 10000 attempts. Diagonals are compared
// by bounds of their deviations, O(n) each; exact deviations are computed
// only where the bounds cannot decide (a small fraction of the holes). Safe
// to call from several threads (per-thread scratch).
//
// Triangles list their corners in the polygon's cyclic order, so they keep
// its orientation. Not thread-safe per object; free functions are
// reentrant.
#pragma once

#include <array>
#include <vector>

#include "Math/ge_point.h"

namespace Nomo {

// Bit matrix of allowed diagonals indexed by polygon positions; empty allows all.
using AllowedEdges = std::vector<std::vector<bool>>;

// Writes n - 2 triangles of point indices (positions mapped through
// vertex_indices when not empty) to `output`; false when no triangulation
// uses only allowed diagonals (output untouched).
bool optimal_polygon_triangulation(int n, const std::vector<int>& vertex_indices, const GePoint3<float>* points,
                                   const AllowedEdges& allowed_edges, bool use_min_angle,
                                   double tolerance_for_min_angle, std::array<int, 3>* output);

// The table search for n >= 5 on n centred points, writing positions.
bool min_area_triangulation(int n, const GePoint3<float>* points, const AllowedEdges& allowed_edges,
                            bool use_min_angle, double tolerance_for_min_angle, std::array<int, 3>* output);

class FanDeviation {
 public:
  struct FanEdge {
    GeVector3<double> p, q, d;
    double d2 = 0;
    double dp = 0;
    GeVector3<double> u, v;
  };
  struct Plane {
    GeVector3<float> normal;
    double offset = 0;
  };
  struct FanPrism {
    Plane sides[3];
    Plane base;
  };
  struct QuadraticPiece {
    double a = 0, b = 0, c = 0;
    double t0 = 0, t1 = 0;
    double t_min = 0;
    double at(double t) const { return (a * t + b) * t + c; }
  };
  struct EnvelopeEntry {
    double t0 = 0, t1 = 0;
    const QuadraticPiece* piece = nullptr;
  };
  using Envelope = std::vector<EnvelopeEntry>;

  // Ring of n points around `centre`; `closed` when the ring encloses it.
  FanDeviation(int n, const GePoint3<float>* ring, bool closed, const GePoint3<float>& centre);
  // An empty fan, to be given its ring by reset().
  FanDeviation() = default;
  // Makes this the fan of another ring, keeping the buffers already grown.
  void reset(int n, const GePoint3<float>* ring, bool closed, const GePoint3<float>& centre);

  // Largest distance from segment p0-p1 to the fan; infinity when the fan or
  // the segment has a non-finite coordinate.
  double segment_deviation(const GePoint3<float>& p0, const GePoint3<float>& p1);

  int num_edges() const { return static_cast<int>(_edges.size()); }
  int num_prisms() const { return static_cast<int>(_prisms.size()); }

 private:
  bool _closed = true;
  bool _finite = true;  // every fan point finite
  std::vector<GeVector3<double>> _points;  // ring points, then the centre
  std::vector<FanEdge> _edges;
  std::vector<FanPrism> _prisms;
  std::vector<QuadraticPiece> _point_pieces;
  std::vector<QuadraticPiece> _other_pieces;
  // Entry buffers, grown as needed: a pair per halving level of the envelope
  // build, then the point, other and final envelopes.
  std::vector<Envelope> _scratch;
  Envelope _point_envelope, _other_envelope, _envelope;
};

// Closes the hole of a removed vertex. `ring_ids`/`ring_points` in ring
// order (n >= 3); `kinds` [j][k] (j < k) of 0 forbidden, 1 allowed, 2
// required, or empty for all allowed. On success `output` holds n - 2
// triangles of ring vertex ids.
bool triangulate_vertex_hole(const std::vector<int>& ring_ids, const std::vector<GePoint3<float>>& ring_points,
                             const GePoint3<float>& centre, bool closed, const std::vector<std::vector<int>>& kinds,
                             double min_angle_degrees, std::vector<std::array<int, 3>>& output);

}  // namespace Nomo
