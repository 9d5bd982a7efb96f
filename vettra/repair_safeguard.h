// The last check of a repair: a repair may not hand back a closed, sound
// surface emptied, opened, crossing itself where it did not, turned inside
// out, with more than half of its faces gone or with its volume changed by
// more than 1 %; nor a surface with defects emptied (of faces with area),
// with more open edge sides than it had (an edge of one face is one, an
// edge of k >= 3 faces k: splitting it may leave them open), with more than
// 1 % of its distinct area gone or, closed
// before and after, its distinct volume changed by more than 1 % (a face
// repeated on the same corner positions counts once: a mesh stored twice
// may lose its copy, and faces without area cost nothing). The script's
// RepairMesh and the panel's Repair Mesh run it on every repair; a refused
// repair puts the mesh back as it was.
//
// "Closed and sound": at least one face; every face has three or more
// distinct corners inside the vertices, all at finite positions; every
// directed edge occurs once and its reverse once (closed, two faces per
// edge, consistently oriented).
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
  double area = 0.0;              // of the distinct faces (see above), fan-split
  double distinctVolume = 0.0;    // signed, of the distinct faces (meaningful without border edges)
  // Edges of one face, and the faces of edges of three or more: the sides a
  // repair may leave open when it splits such an edge.
  std::int64_t openSides = 0;
};

SurfaceFacts MeasureSurface(const std::vector<std::vector<int>>& faces, const std::vector<Point3>& positions);
SurfaceFacts MeasureSurface(const Mesh& mesh);
SurfaceFacts MeasureSurface(const MNMesh& mesh);

// Face pairs that cross, by the self-intersection search's defaults.
int CountCrossingPairs(const Mesh& mesh);
int CountCrossingPairs(const MNMesh& mesh);

// True when a repair that has left `facesNow` of a closed, sound surface of
// `before` faces has already gone too far (the final check would refuse);
// false for a surface with defects (it may rightly lose half its faces).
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
