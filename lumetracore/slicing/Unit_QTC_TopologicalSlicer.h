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
// ThreadCount: worker threads (0: one per processor, 1: the caller's thread
// only); the file does not depend on it.
// SliceToUSF writes the whole file at stream position 0 (the stream stays
// the caller's), reports progress (g + 1) x 100 div n after layer g, and asks
// Cancel before each section of 64 layers (ECalculationTerminated; the
// stream then holds an incomplete file). Progress and Cancel are called on
// the caller's thread only, and the writer gets the layers in order.
// Cost: the constructor reads the mesh once in parallel face and edge
// passes, O(faces + edges), and keeps the face crossings with their edges'
// lines (48 bytes each) sorted by section; SliceToUSF runs the sections in
// parallel, O(crossings + output), with a few sections of scratch per
// thread. Large scratch lives on transparent huge pages where the system
// offers them.
// Thread safety: one call at a time per slicer; the mesh is read (never
// changed) from several threads at once, so no one may change it meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_Matrix.h"
#include "Unit_Progress.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_Stream.h"

class TQTCTopologySlicer {
 public:
  TQTCTopologySlicer(float layerHeight, float precision, TQGM_VirtualMesh* mesh, const TMMatrix* matrix,
                     float zStart, float zEnd);
  // All settings: sub-steps per layer (>= 2), reduction tolerance (> 0),
  // section size (>= 2) and thread count (>= 0).
  TQTCTopologySlicer(float layerHeight, float precision, TQGM_VirtualMesh* mesh, const TMMatrix* matrix,
                     float zStart, float zEnd, std::int32_t subSteps, float tolerance, std::int32_t sectionSize,
                     std::int32_t threadCount = 0);
  ~TQTCTopologySlicer();
  TQTCTopologySlicer(const TQTCTopologySlicer&) = delete;
  TQTCTopologySlicer& operator=(const TQTCTopologySlicer&) = delete;

  void SliceToUSF(TStream* stream, TProgressHandler* progress, const TCancelQuery& cancel);

  std::int32_t LayerCount() const { return _layerCount; }
  float FirstLayerZ() const { return _z0; }
  std::int32_t ThreadCount() const { return _threadCount; }

 private:
  struct TEdgeLine;
  struct TCrossing;
  struct TWorkspace;
  struct TSectionOutput;
  class TRegion;
  struct TChunk {
    const TCrossing* crossings;
    std::int32_t count;
  };
  // Snapped: a mark per edge index whose nodes the face pass snapped.
  void CheckEdges(std::int32_t begin, std::int32_t end, const std::uint8_t* snapped) const;
  void FindCrossings(std::int32_t chunk, TWorkspace& work, std::uint8_t* snapped);
  // Section S's layers into Out (file units).
  void SliceSection(std::int32_t s, TWorkspace& work, TSectionOutput& out) const;
  void ExtractLayer(const TCrossing* items, std::int32_t count, std::int32_t g, TWorkspace& work,
                    TSectionOutput& out) const;

  float _h, _p, _tolerance;
  std::int32_t _subSteps, _sectionSize, _threadCount;
  TQGM_VirtualMesh* _mesh;
  const TMMatrix* _matrix;
  std::int32_t _layerCount = 1;
  float _z0 = 0.0f;
  std::int32_t _sectionCount = 1;

  // The face crossings with their edges' lines, per chunk of faces: sorted
  // by section (in face order within a section), chunk c's crossings of
  // section s at _chunkStarts[c x (sections + 1) + s] onwards; they live in
  // the region.
  std::unique_ptr<TRegion> _region;
  std::int32_t _faceChunkSize = 1;
  std::vector<TChunk> _chunks;
  std::vector<std::int32_t> _chunkStarts;
  // The most crossing copies (one per layer cut) of any section.
  std::size_t _maxSectionItems = 0;
};
