// TriangleMesher: remeshes triangles of any size into triangles whose edges
// are close to a target length.
//
// Every input triangle is meshed on its own: its edges are divided into
// equal steps near the target length and the triangle is filled by
// advancing fronts that zip two point rows. All points go through one
// PointLocator, whose find-or-insert welds coinciding points, so that
// neighbouring triangles share the points of their common edge.
// TriangleMesherVD reads the target length per vertex and interpolates the
// values onto the new points.
// Input: finite corners and a positive, finite target length (the slots
// check both). Triangles with two equal point indices are dropped.
// Ownership: the mesher holds one reference on its locator and gives it
// back when destroyed.
// Cost: linear in the number of output points (locator lookups are expected
// constant). Thread safety: none; one thread per mesher.
#pragma once

#include <cstdint>
#include <vector>

#include "api_object.h"
#include "emmpoint.h"
#include "point_locator.h"

class TriangleMesher : public ApiObject {
 public:
  // locator may be null only for a mesher that never meshes.
  TriangleMesher(double targetLength, int budget, PointLocator* pointLocator);
  TriangleMesher(const TriangleMesher&) = delete;
  TriangleMesher& operator=(const TriangleMesher&) = delete;
  ~TriangleMesher() override;

  // Meshes one triangle with tag currentTag.
  void MeshTriangle(const MPoint& a, const MPoint& b, const MPoint& c);
  virtual void AddTriangle(int i, int j, int k);
  void AddTriangleByPoints(const MPoint& a, const MPoint& b, const MPoint& c);
  // Gives up the locator reference now (the destroy slot of a mesher that
  // owns its locator).
  void DropLocator();

  int32_t counts[4] = {0, 0, 0, 0};
  double lengths[4] = {0.0, 0.0, 0.0, 0.0};
  double steps[4] = {0.0, 0.0, 0.0, 0.0};
  MPoint corners[4];
  MPoint stepVectors[4];
  double edgeLength;
  PointLocator* locator;
  std::vector<int32_t> triangles;
  int32_t currentTag = -1;
  std::vector<int32_t> tags;

 protected:
  virtual void SubdivideEdge(int i);
  // Divides edge i into steps near the length target.
  void SubdivideEdgeAt(int i, double target);
  int Insert(const MPoint& p) { return locator->InsertPoint(p.x, p.y, p.z); }
  // The front polygon, filled from the current corners.
  void FillFront();
  // True for a triangle without area or with corners the locator welds:
  // meshing it would only give slivers along its line.
  bool Degenerate(const MPoint& a, const MPoint& b, const MPoint& c) const;

 private:
  void AdvanceFront(int p);
};

class TriangleMesherVD : public TriangleMesher {
 public:
  TriangleMesherVD(double targetLength, int budget, PointLocator* pointLocator)
      : TriangleMesher(targetLength, budget, pointLocator) {}

  // Meshes one triangle whose corners ask for the target lengths va, vb, vc.
  void MeshTriangle(const MPoint& a, const MPoint& b, const MPoint& c, double va, double vb, double vc);
  void SetPointValue(int index, double value);
  // The value of a point (the current edgeLength for one not yet given a value).
  double ValueAt(int index);

  int32_t lastKnownIndex = -1;
  int32_t maxIndex = 0;
  std::vector<double> values;

 protected:
  void SubdivideEdge(int i) override;
};

// Upper estimate of the triangles that meshing (a, b, c) at target length
// produces; used to refuse requests that cannot fit an index array.
double EstimateMeshedTriangles(const MPoint& a, const MPoint& b, const MPoint& c, double targetLength);
