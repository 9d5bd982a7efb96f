// The last check of a repair: a repair may not hand back a closed, sound
// surface emptied, opened, crossing itself where it did not, turned inside
// out, with more than half of its faces gone or with its volume changed by
// more than 1 %. The script's RepairMesh and the panel's Repair Mesh run it
// on every repair; a refused repair puts the mesh back as it was.
//
// "Closed and sound": at least one face; every face has three or more
// distinct corners inside the vertices, all at finite positions; every
// directed edge occurs once and its reverse once (closed, two faces per
// edge, consistently oriented). Only such surfaces are guarded: a repair of
// a mesh with defects may change it as much as the defects ask.
//
// Crossings are face pairs of the self-intersection search with its default
// tolerances, counted only when the other tests pass (the search is the
// costly part: O(n log n)). Everything else is linear in the mesh. Main
// thread; the mesh is only read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "orb_math.h"
#include "validation_model.h"

class MNMesh;
class Mesh;

struct SurfaceFacts {
  int faces = 0;                  // live faces
  bool closedSound = false;       // see above
  std::int64_t borderEdges = 0;   // directed edges without a reverse
  double volume = 0.0;            // signed volume (meaningful when closed)
  double diagonal = 0.0;          // of the box around the faces' corners
};

SurfaceFacts MeasureSurface(const std::vector<std::vector<int>>& faces, const std::vector<Point3>& positions);
SurfaceFacts MeasureSurface(const Mesh& mesh);
SurfaceFacts MeasureSurface(const MNMesh& mesh);

// Face pairs that cross, by the self-intersection search's defaults.
int CountCrossingPairs(const Mesh& mesh);
int CountCrossingPairs(const MNMesh& mesh);

// True when a repair that has left `facesNow` of a closed, sound surface of
// `before` faces has already gone too far (the final check would refuse).
bool RepairRemovedTooMuch(const SurfaceFacts& before, int facesNow);

// Why the repair from `before` to `after` must not stand, or an empty text.
// The crossing counts are asked for only when needed. `thresholds` names
// the limits the repair used (ThresholdsText).
std::wstring RepairRefusal(const SurfaceFacts& before, const SurfaceFacts& after,
                           const std::function<int()>& crossingsBefore, const std::function<int()>& crossingsAfter,
                           const std::wstring& thresholds);

// "coincidentOverlapThreshold 1e-06, smallFaceAreaThreshold 1e-07": the
// limits of the switched-on checks that have one ("no threshold" when none).
std::wstring ThresholdsText(const ValidationOptions& options);
