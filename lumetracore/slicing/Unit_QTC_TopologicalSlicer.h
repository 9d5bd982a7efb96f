// TQTCTopologySlicer: cuts a triangle mesh into horizontal layers of
// polylines and streams them as a USF slice file (units 0.001, records in
// the order written).
//
// Nodes are snapped to an integer grid first: x and y in units of the
// precision p, z in sub-steps of h / 100 above the lowest layer z0; a node
// on a layer plane moves one sub-step up, so no node lies on a plane. The
// polylines of a layer then follow from the face topology alone (which face
// crosses the plane, through which two edges), so each layer gives
// consistent chains even for large or slightly degenerate meshes. Closed,
// outward-oriented meshes give counter-clockwise outer contours (seen from
// above, closed by repeating the first point) and clockwise holes; open
// meshes give open polylines; two-point polylines go into the layer's hatch
// record. Every polyline is simplified (Ramer-Douglas-Peucker, 5 p).
// Layers: n = ceil((zEnd - zStart) / h), at least 1, layer i at z0 + i h with
// z0 = floor(zStart / h + 0.001) h.
//
// Arguments: LayerHeight h > 0 and Precision p > 0 in mesh units
// (assertions); Mesh not null, unchanged until SliceToUSF ends; Matrix
// (optional) transforms every node first; mesh and matrix stay the
// caller's. A layer count, z range or coordinate that does not fit the
// integer grids (or is not a number) raises "slicing range exceeded".
// SliceToUSF writes the whole file at stream position 0 (the stream stays
// the caller's), reports progress (g + 1) x 100 div n after layer g, and asks
// Cancel before each section of 64 layers (ECalculationTerminated; the
// stream then holds an incomplete file).
// Cost: O(faces + edges) per section plus the output; memory bounded by the
// section. Thread safety: one call at a time per slicer.
#pragma once

#include <cstdint>
#include <vector>

#include "Unit_Matrix.h"
#include "Unit_Progress.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_Stream.h"

struct TQTCSlicerGridNode {
  std::int32_t x;
  std::int32_t y;
  std::int32_t zs;
};

struct TQTCSlicerEdgeLine {
  float baseX;
  float baseY;
  float slopeX;
  float slopeY;
};

struct TQTCSlicerFaceCrossing {
  std::int32_t firstLayer;
  std::int32_t lastLayer;
  std::int32_t edgeA;
  std::int32_t edgeB;
};

class TQTCTopologySlicer {
 public:
  TQTCTopologySlicer(float layerHeight, float precision, TQGM_VirtualMesh* mesh, const TMMatrix* matrix,
                     float zStart, float zEnd);
  // All settings: sub-steps per layer (>= 2), reduction tolerance (> 0) and
  // section size (>= 2).
  TQTCTopologySlicer(float layerHeight, float precision, TQGM_VirtualMesh* mesh, const TMMatrix* matrix,
                     float zStart, float zEnd, std::int32_t subSteps, float tolerance, std::int32_t sectionSize);

  void SliceToUSF(TStream* stream, TProgressHandler* progress, const TCancelQuery& cancel);

  std::int32_t LayerCount() const { return _layerCount; }
  float FirstLayerZ() const { return _z0; }

 private:
  struct TSection;
  TQTCSlicerGridNode Snap(const TQGM_Node* node) const;
  // The number of the layer plane just below the snapped node.
  std::int32_t SnapLevel(const TQGM_Node* node) const;
  void BuildEdges();
  void BuildCrossings();
  void BuildSection(TSection& section) const;
  // Appends layer G's polylines (file units) to the buffers.
  void ExtractLayer(const TSection& section, std::int32_t g, float units);
  std::int32_t TouchLink(std::int32_t edge);
  void EmitPoint(std::int32_t edge, float zs, float scale);

  float _h, _p, _tolerance;
  std::int32_t _subSteps, _sectionSize;
  TQGM_VirtualMesh* _mesh;
  const TMMatrix* _matrix;
  std::int32_t _layerCount = 1;
  float _z0 = 0.0f;

  std::vector<TQTCSlicerEdgeLine> _lines;
  std::vector<TQTCSlicerFaceCrossing> _crossings;

  // Edge links, valid for the current layer while their stamp is current.
  struct TEdgeLink {
    std::int32_t next, prev, mark, stamp;
  };
  std::vector<TEdgeLink> _links;
  std::int32_t _extractionStamp = 0;

  // Buffers of the current layer.
  std::vector<std::int32_t> _touched;
  std::vector<std::int32_t> _points;
  std::vector<std::int32_t> _counts;
  std::vector<std::int32_t> _reductionMarks;
  std::int32_t _reductionStamp = 1;
};
